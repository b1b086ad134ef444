/*
 * Checks, against a live display, the activator that finds top-level windows by title and holds
 * them topmost for a number of seconds. Each test shows real toolkit windows through showWindow
 * and asks DialogActivatorThread to pop one up by title. It then polls the window manager with
 * pumpUntil while the toolkit loop runs, so the activator's own thread and the window manager get
 * to act. Titles are passed through ansi and are matched whatever their letter case, as the
 * requests written in other cases show. A per-test LogCapture lets the tests wait for the
 * activator's log line.
 */
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"
#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/WindowActivator.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

class ActivatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qv::gui::displayAvailable()) GTEST_SKIP() << "no display";
        xplatformInit();
        // The capture is made only after the display check and platform init, and TearDown resets
        // it, so each test gets its own.
        log.emplace(true);
    }
    void TearDown() override {
        log.reset();
    }

    // Shows a 300x200 window at (x, 100) and waits until the window manager knows its native
    // handle. It then runs the loop a further 0.2 s with a never-true predicate, so the window is
    // placed before the test looks at stacking order.
    std::unique_ptr<Fl_Window> showWindow(const char* title, int x) {
        auto window = std::make_unique<Fl_Window>(x, 100, 300, 200, title);
        window->end();
        window->show();
        // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
        // value; a window that never appears fails the test but is still returned.
        EXPECT_TRUE(pumpUntil([&] { return qv::gui::isWindow(qv::gui::nativeHandle(window.get())); }));
        pumpUntil([] { return false; }, 0.2);
        return window;
    }

    // Kept in an optional so the capture is built only for tests that are not skipped, and is
    // destroyed at a known point in TearDown.
    std::optional<qvtest::LogCapture> log;
};

TEST_F(ActivatorTest, KeepsWindowAboveOthersForThePeriod) {
    auto target = showWindow("Окно активатора", 100);
    auto other = showWindow("Другое окно", 150);
    const WindowHandle handle = qv::gui::nativeHandle(target.get());
    // The other window was shown later, so the target must start below it; otherwise the raising
    // checked next would prove nothing.
    ASSERT_FALSE(qv::gui::isTopOfStack(handle));

    // The requested title differs in case from the window's own title, and the hold period is 3 s.
    // Within 2 s the window must be both on top and topmost, and within a further 1 s it must hold
    // the focus.
    DialogActivatorThread::popupWindowSeconds(ansi("окно АКТИВАТОРА"), 3);
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::isTopOfStack(handle) && qv::gui::isTopmost(handle); }, 2));
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::focusedWindow() == handle; }, 1));

    // Another window pushed in front is overtaken again within a search.
    xdotool("windowraise " + std::to_string(qv::gui::nativeHandle(other.get())));
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::isTopOfStack(handle); }, 1));

    // Afterwards it is back in the normal order and was given the focus again.
    EXPECT_TRUE(pumpUntil([&] { return !qv::gui::isTopmost(handle); }, 5));
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::focusedWindow() == handle; }, 1));
    // The log line carries the title as it was requested, not the window's own title.
    EXPECT_TRUE(log->waitFor("Popup window: 'окно АКТИВАТОРА' for seconds: 3"));
}

// A request without a positive period: seconds is what gets passed, and logged is the text the log
// line must show for it.
struct NoPeriodCase {
    const char* name;
    int seconds;
    const char* logged;
};
void PrintTo(const NoPeriodCase& c, std::ostream* os) { *os << c.name; }

class ActivatorWithoutPeriod : public ActivatorTest, public ::testing::WithParamInterface<NoPeriodCase> {};

TEST_P(ActivatorWithoutPeriod, LogsAndRaisesNothing) {
    auto target = showWindow("Без срока", 100);
    const WindowHandle handle = qv::gui::nativeHandle(target.get());
    DialogActivatorThread::popupWindowSeconds(ansi("Без срока"), GetParam().seconds);
    EXPECT_TRUE(log->waitFor("Popup window: 'Без срока' for seconds: " + std::string(GetParam().logged)));
    // Until its thread (and any left by earlier tests) has ended, the window is never raised.
    bool raised = false;
    // raised latches to true if any poll sees the window topmost. The loop ends once no popup
    // thread is running, within 20 s, and the final check also covers the moment after the last
    // poll.
    EXPECT_TRUE(pumpUntil(
        [&] {
            raised = raised || qv::gui::isTopmost(handle);
            return DialogActivatorThread::runningPopupThreads() == 0;
        },
        20));
    EXPECT_FALSE(raised || qv::gui::isTopmost(handle));
}

// The text expected for -1 is its value read as an unsigned 64-bit number.
INSTANTIATE_TEST_SUITE_P(Cases, ActivatorWithoutPeriod,
                         ::testing::Values(NoPeriodCase{"Zero", 0, "0"},
                                           NoPeriodCase{"Negative", -1, "18446744073709551615"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActivatorTest, WindowOpeningLateIsRaisedAndReleased) {
    // The request comes a second before any window with this title exists. The activator must go
    // on looking during its period, raise the window once it appears, and release it within 4 s.
    DialogActivatorThread::popupWindowSeconds(ansi("Позднее окно"), 3);
    pumpUntil([] { return false; }, 1.0);
    auto target = showWindow("Позднее окно", 100);
    const WindowHandle handle = qv::gui::nativeHandle(target.get());
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::isTopmost(handle); }, 1));
    EXPECT_TRUE(pumpUntil([&] { return !qv::gui::isTopmost(handle); }, 4));
}

// After the first window is hidden, a second window with the same title appears; it too must be
// made topmost and then released.
TEST_F(ActivatorTest, EachWindowOfTheTitleIsReleasedIfStillThere) {
    DialogActivatorThread::popupWindowSeconds(ansi("Повтор"), 3);
    auto first = showWindow("Повтор", 100);
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::isTopmost(qv::gui::nativeHandle(first.get())); }, 1));
    first->hide();
    auto second = showWindow("Повтор", 200);
    const WindowHandle handle = qv::gui::nativeHandle(second.get());
    EXPECT_TRUE(pumpUntil([&] { return qv::gui::isTopmost(handle); }, 1));
    EXPECT_TRUE(pumpUntil([&] { return !qv::gui::isTopmost(handle); }, 4));
}

TEST_F(ActivatorTest, PopupWindowFindsByTitleOnly) {
    auto target = showWindow("Найти меня", 100);
    // popupWindow returns 0 when no window has the title; otherwise it returns the handle of the
    // window it made topmost. unpopupWindow takes that topmost state away again, and here it is
    // also called with 0.
    EXPECT_EQ(DialogActivatorThread::popupWindow(ansi("Нет такого окна")), 0u);
    const WindowHandle handle = DialogActivatorThread::popupWindow(ansi("НАЙТИ МЕНЯ"));
    EXPECT_EQ(handle, qv::gui::nativeHandle(target.get()));
    EXPECT_TRUE(qv::gui::isTopmost(handle));
    DialogActivatorThread::unpopupWindow(handle);
    EXPECT_FALSE(qv::gui::isTopmost(handle));
    DialogActivatorThread::unpopupWindow(0);
}

// The shared instance's thread is expected not to be running, even though the static popup calls
// above have started their own threads.
TEST_F(ActivatorTest, InstanceIsNotStarted) { EXPECT_FALSE(DialogActivatorThread::Instance()->isRunning()); }

}  // namespace
