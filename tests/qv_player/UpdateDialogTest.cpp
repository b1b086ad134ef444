/*
 * Runs checkPlayerUpdate with a display against the server's published version. A newer version
 * shows a modal notice inside the call, which the test reads and closes from a whenShown hook. A
 * malformed or equal version shows nothing and returns quickly. SetUp skips when there is no
 * display, and otherwise initialises the platform, the toolkit lock and the standard dialogs
 * first.
 */
#include <gtest/gtest.h>

#include <FL/Fl.H>

#include <chrono>

#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/StandardDialogs.h"
#include "VerifyServerFixture.h"
#include "platform/gui/Display.h"
#include "qv_player/widgets/PlayerUpdateCheck.h"
#include "support/GuiTestSupport.h"

using namespace verifytest;
using namespace guitest;

namespace {

class UpdateDialog : public ServerFixture {
public:
    void SetUp() override {
        // Skipping before ServerFixture::SetUp means no server starts when there is no display.
        if (!qv::gui::displayAvailable()) GTEST_SKIP() << "no display";
        ServerFixture::SetUp();
        xplatformInit();
        // Fl::lock turns on the toolkit's thread support before the dialogs are initialised.
        Fl::lock();
        initStandardDialogs();
    }
};

TEST_F(UpdateDialog, NewerVersionShowsTheNoticeUntilClosed) {
    server.setPublishedVersion("6.4.10.0");
    std::vector<std::string> labels;
    bool closed = false;
    whenShown("Доступно обновление", [&](Fl_Window* window) {
        labels = visibleLabels(window);
        // A few short waits let the window draw before the screenshot.
        for (int i = 0; i < 10; ++i) Fl::wait(0.02);
        screenshot("player_update_notice");
        Fl_Button* ok = findButton(window, "OK");
        ASSERT_NE(ok, nullptr);
        // closed is set before the callback, because pressing OK closes the notice and lets
        // checkPlayerUpdate return.
        closed = true;
        ok->do_callback();
    });
    checkPlayerUpdate(CVersion("6.4.2.0"));
    EXPECT_TRUE(closed);
    auto has = [&](const std::string& text) {
        for (const std::string& l : labels)
            if (l.find(text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("Новая версия видеоплеера доступна для скачивания на"));
    EXPECT_TRUE(has("сайте ЕИС"));
}

TEST_F(UpdateDialog, GarbageOrSameVersionShowsNothing) {
    for (const char* published : {"garbage", "6.4.2.0"}) {
        SCOPED_TRACE(published);
        server.setPublishedVersion(published);
        bool shown = false;
        whenShown("Доступно обновление", [&](Fl_Window* window) {
            shown = true;
            window->hide();
        });
        const auto start = std::chrono::steady_clock::now();
        checkPlayerUpdate(CVersion("6.4.2.0"));
        // The 4-second limit shows that no hidden wait for a notice happens on these answers.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        // The notice is shown inside the call (the test above closes it
        // before the call returns): nothing is left to wait for.
        EXPECT_FALSE(shown);
    }
}

}  // namespace
