/*
 * Drives showSystemNotification against a RecordingTray placed in the global G_tray, and checks
 * the log line, the tray modifications and the redraws each call produces. Across these cases, a
 * call logs and then shows a balloon. When the status differs from the last one recorded, the call
 * also sets the tooltip and first entry text (where there are entries) and redraws. The fixture
 * gives each test its own log capture and, in TearDown, deletes and nulls G_tray so no tray
 * survives into the next test. The free tests cover the tray's field truncation, its failure
 * errors, its message loop and the release hook.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"
#include "UtilsGui/PlatformHooks.h"
#include "Utils/ProductConstants.h"
#include "UtilsGui/Tray.h"

using guitest::ansi;

namespace {

class NotificationTest : public ::testing::Test {
protected:
    // A fresh capture is built per test; std::optional lets TearDown end it explicitly after the
    // tray is gone.
    void SetUp() override { log.emplace(true); }
    void TearDown() override {
        // Deleting a null G_tray is a no-op, so tests that already released the tray are covered
        // too.
        delete G_tray;
        G_tray = nullptr;
        log.reset();
    }

    // A tray with one menu entry, owned through G_tray.
    Tray::RecordingTray* makeTray() {
        // entryText reads front(), so it may only be called on a tray made here, which has one
        // entry.
        auto* tray = new Tray::RecordingTray;
        tray->addEntry("entry");
        G_tray = tray;
        return tray;
    }

    std::string entryText() { return G_tray->getEntries().front()->getText(); }

    std::optional<qvtest::LogCapture> log;
};

TEST_F(NotificationTest, WithoutTrayOnlyLogsAndRecordsStatus) {
    showSystemNotification(ansi("Запись начата"), NotificationStatus::VideoRecording);
    EXPECT_TRUE(log->waitFor("Show system notification text='Запись начата' title='Плагин RUR IZ'"));
    // With no tray installed, release leaves G_tray null.
    xplatformRelease();
    EXPECT_EQ(G_tray, nullptr);

    // The status was recorded: the same status later changes no text.
    Tray::RecordingTray* tray = makeTray();
    showSystemNotification("again", NotificationStatus::VideoRecording);
    EXPECT_EQ(entryText(), "entry");
    // Only the balloon was sent: no tooltip record and no redraw, because the status was already
    // recorded.
    EXPECT_EQ(tray->updateCount(), 0);
    EXPECT_EQ(tray->modifications().size(), 1u);
}

TEST_F(NotificationTest, BalloonRecordIsFilledThenCleared) {
    Tray::RecordingTray* tray = makeTray();
    showSystemNotification("text", NotificationStatus::PluginWorks);
    const std::vector<Tray::NotifyIconRecord> calls = tray->modifications();
    ASSERT_EQ(calls.size(), 2u);  // balloon, tooltip
    const Tray::NotifyIconRecord& balloon = calls[0];
    EXPECT_EQ(balloon.flags, Tray::NIF_INFO);
    EXPECT_STREQ(balloon.info, "text");
    EXPECT_EQ(std::string(balloon.infoTitle), PRODUCT_NAME);
    // showBalloon takes seconds (3 becomes 3000 ms below), so this record corresponds to a 10 s
    // timeout.
    EXPECT_EQ(balloon.timeoutMs, 10000u);
    EXPECT_EQ(balloon.infoFlags, 0x24u);
    EXPECT_EQ(balloon.balloonIcon, "icon");
    const Tray::NotifyIconRecord& tooltip = calls[1];
    // The second record carries the tooltip with its info fields emptied, so the balloon text is
    // not sent again.
    EXPECT_EQ(tooltip.flags, 7u);
    EXPECT_STREQ(tooltip.info, "");
    EXPECT_STREQ(tooltip.infoTitle, "");
    EXPECT_EQ(std::string(tooltip.tip), ansi("Плагин RUR IZ: Плагин работает"));
    EXPECT_EQ(entryText(), ansi("Плагин RUR IZ: Плагин работает"));
    EXPECT_EQ(tray->updateCount(), 1);
}

TEST_F(NotificationTest, SameStatusTwiceChangesTextsOnce) {
    Tray::RecordingTray* tray = makeTray();
    showSystemNotification("one", NotificationStatus::PluginError);
    // The entry text is changed behind the notifier's back. The second call with the same status
    // leaves it as is, which shows that no text was rewritten.
    G_tray->getEntries().front()->setText("changed elsewhere");
    showSystemNotification("two", NotificationStatus::PluginError);
    EXPECT_EQ(entryText(), "changed elsewhere");
    EXPECT_EQ(tray->updateCount(), 1);
    const std::vector<Tray::NotifyIconRecord> calls = tray->modifications();
    ASSERT_EQ(calls.size(), 3u);  // balloon, tooltip, balloon
    EXPECT_STREQ(calls[2].info, "two");
}

TEST_F(NotificationTest, UnknownStatusShowsBalloonAndRedrawsOnly) {
    Tray::RecordingTray* tray = makeTray();
    // Value 5 is outside the enum and has no status text, so the entry stays and no tooltip record
    // appears, but the tray is still redrawn. The repeat does not redraw again, so the unknown
    // status was recorded as well.
    showSystemNotification("five", static_cast<NotificationStatus::Value>(5));
    EXPECT_EQ(entryText(), "entry");
    EXPECT_EQ(tray->modifications().size(), 1u);
    EXPECT_EQ(tray->updateCount(), 1);
    showSystemNotification("five again", static_cast<NotificationStatus::Value>(5));
    EXPECT_EQ(tray->updateCount(), 1);
}

TEST_F(NotificationTest, TrayWithoutEntriesIsRedrawnOnly) {
    // With no entries, only the balloon record is made, then one redraw.
    auto* tray = new Tray::RecordingTray;
    G_tray = tray;
    showSystemNotification("x", NotificationStatus::PluginWorks);
    EXPECT_EQ(tray->modifications().size(), 1u);
    EXPECT_EQ(tray->updateCount(), 1);
}

TEST_F(NotificationTest, FailedBalloonReachesCallerAfterLogLine) {
    Tray::RecordingTray* tray = makeTray();
    // Every modification now fails with this code, which the thrown message carries.
    tray->failModifications(1460);
    try {
        showSystemNotification("fails", NotificationStatus::PluginWorks);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to show balloon: 1460");
    }
    // The log line is written even though the balloon failed.
    EXPECT_TRUE(log->waitFor("Show system notification text='fails'"));
    // After the failure, the tray's current record has the tooltip shape with the info text
    // emptied.
    EXPECT_EQ(tray->record().flags, 7u);
    EXPECT_STREQ(tray->record().info, "");
    // The status was not recorded: the next notification changes the texts.
    tray->failModifications(0);
    showSystemNotification("works", NotificationStatus::PluginWorks);
    EXPECT_EQ(entryText(), ansi("Плагин RUR IZ: Плагин работает"));
}

TEST(Tray, TooltipIsCutTo127Characters) {
    Tray::RecordingTray tray;
    tray.setTooltipText(std::string(200, 'a'));
    EXPECT_EQ(std::string(tray.record().tip), std::string(127, 'a'));
    tray.failModifications(5);
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception.
    EXPECT_THROW(
        {
            try {
                tray.setTooltipText("x");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed to show tooltip: 5");
                throw;
            }
        },
        std::runtime_error);
}

TEST(Tray, BalloonTextsAreCutToTheirFields) {
    Tray::RecordingTray tray;
    // A 300-character text is cut to 255 and a null title becomes empty. infoFlags comes out 0x24
    // whatever is passed, as in the notifier's own balloon.
    tray.showBalloon(std::string(300, 'b').c_str(), nullptr, 0xFF, 3);
    const Tray::NotifyIconRecord shown = tray.modifications().at(0);
    EXPECT_EQ(std::strlen(shown.info), 255u);
    EXPECT_STREQ(shown.infoTitle, "");
    EXPECT_EQ(shown.timeoutMs, 3000u);
    EXPECT_EQ(shown.infoFlags, 0x24u);
}

TEST(Tray, RunNonBlockingHandlesOneMessage) {
    Tray::RecordingTray tray;
    // The message is posted from another thread. runNonBlocking returns after handling one
    // message.
    std::thread poster([&] { tray.postMessage({0x400, 7}); });
    tray.runNonBlocking();
    poster.join();
    ASSERT_EQ(tray.dispatched().size(), 1u);
    EXPECT_EQ(tray.dispatched()[0].param, 7u);
    tray.postMessage({0, 0});  // quit
    // The quit message ends the loop without being dispatched, so the count stays at 1.
    tray.runNonBlocking();
    EXPECT_EQ(tray.dispatched().size(), 1u);
}

TEST(PlatformHooksRelease, EndsAndFreesTray) {
    auto* tray = new Tray::RecordingTray;
    G_tray = tray;
    int exits = -1;
    // Observe the exit through a tray that outlives the hook.
    struct Observed : Tray::RecordingTray {
        int* exits;
        explicit Observed(int* e) : exits(e) {}
        void exit() override { *exits = 1; }
    };
    // The plain tray is replaced, so release acts on the observing one.
    delete tray;
    G_tray = new Observed(&exits);
    xplatformRelease();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(G_tray, nullptr);
    // A second release with G_tray already null must do nothing harmful.
    xplatformRelease();
}

}  // namespace
