// The program's run from start to exit, in a virtual X server, with the
// stand-in server behind every endpoint.
#include "qv_player/app/VlcQvPlayerStartup.h"
#include "Utils/ActionExecutorThread.h"
#include "UtilsGui/FlLockGuard.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoPrompts.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "support/ArchiveFixture.h"
#include "support/OggFixture.h"
#include "support/StandInServer.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"

namespace fs = std::filesystem;

namespace {

struct Session {
    std::string warning;
    bool closed = false;
};

// The shown window with a text box that starts with `prefix` (UTF-8), and that
// text; null when none.
Fl_Window* windowShowing(const std::string& prefix, std::string& text) {
    for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win)) {
        if (!win->shown()) continue;
        Fl_Widget* box = guitest::findWidget(win, [&](Fl_Widget* w) {
            return dynamic_cast<Fl_Box*>(w) && w->label() && std::string(w->label()).find(prefix) == 0;
        });
        if (box) {
            text = box->label();
            return win;
        }
    }
    return nullptr;
}

// Answers what start-up shows: closes a provider warning (keeping its text),
// then, once the archive selection window is up, closes it and the main
// window, which ends the main loop.
// The player starts in a folder of its own that holds one recorded archive.
void enterFolderWithOneArchive() {
    const fs::path dir = qvtest::freshDir("run");
    qvtest::writeZip(dir / "archive.zip", qvtest::recordedMembers({qvtest::RecordedFragment()}));
    fs::current_path(dir);
}

void driveSession(void* data) {
    auto* session = static_cast<Session*>(data);
    if (Fl_Window* warning = windowShowing("ВНИМАНИЕ", session->warning)) {
        warning->hide();
        Fl::repeat_timeout(0.1, driveSession, data);
        return;
    }
    for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win)) {
        if (!win->shown()) continue;
        if (dynamic_cast<ArchiveSelectWindow*>(win)) {
            win->hide();
            // The main window's close callback hides the player.
            for (Fl_Window* other = Fl::first_window(); other; other = Fl::first_window()) {
                other->do_callback();
                if (other == Fl::first_window()) other->hide();
            }
            session->closed = true;
            return;
        }
    }
    Fl::repeat_timeout(0.1, driveSession, data);
}

// A failure inside the main loop, with work on the global executor that
// takes the toolkit lock after the error message was closed.
struct Failure {
    std::atomic<bool> alertClosed{false};
    std::atomic<bool> workTookLock{false};
    std::string alert;
};

// Closes the error message that the failure shows, keeping its text.
void closeErrorMessage(void* data) {
    auto* failure = static_cast<Failure*>(data);
    if (Fl_Window* message = windowShowing("Ошибка: ", failure->alert)) {
        message->hide();
        failure->alertClosed = true;
        return;
    }
    Fl::repeat_timeout(0.1, closeErrorMessage, data);
}

// Once the archive selection window is up: queues the work and fails.
void failInTheMainLoop(void* data) {
    auto* failure = static_cast<Failure*>(data);
    for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win)) {
        if (!dynamic_cast<ArchiveSelectWindow*>(win) || !win->shown()) continue;
        ActionExecutorThread::Instance()->add([failure] {
            for (int i = 0; i < 2000 && !failure->alertClosed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            FlLockGuard lock;
            failure->workTookLock = true;
        });
        Fl::add_timeout(0.1, closeErrorMessage, data);
        throw std::runtime_error("failure in the main loop");
    }
    Fl::repeat_timeout(0.1, failInTheMainLoop, data);
}

}  // namespace

// The toolkit's set-up also installs the windows through which the
// cryptography layer asks the user (the "Сертификат" command needs them).
TEST(ControllerStartup, ToolkitSetUpInstallsTheCryptographyWindows) {
    qv::crypto::installCryptoPrompts(nullptr);
    const auto cancelling = qv::crypto::cryptoPrompts();
    initFltk();
    EXPECT_NE(qv::crypto::cryptoPrompts(), cancelling);
    qv::crypto::installCryptoPrompts(nullptr);
}

// A whole run with "/log": the daily log gets the start-up lines in order,
// a missing GOST provider is only a warning, and closing the main window
// ends the program with 0.
TEST(ControllerStartup, RunWithLogStartsInOrderAndEndsWhenTheWindowCloses) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    qvtest::StandInServer server;
    server.pointOverridesHere();
    enterFolderWithOneArchive();

    Session session;
    Fl::add_timeout(0.1, driveSession, &session);
    char program[] = "qv_player";
    char log[] = "/log";
    char* argv[] = {program, log, nullptr};
    EXPECT_EQ(0, runPlayer(2, argv));
    Fl::remove_timeout(driveSession, &session);

    EXPECT_TRUE(session.closed);
    if (!CryptoV2::haveGostCrypto()) {
        EXPECT_EQ(
            "ВНИМАНИЕ! Не установлен ГОСТ криптопровайдер. Некоторые функции видеоплеера будут недоступны.",
            session.warning);
    }
    const std::string text = qvtest::logFilesText();
    const auto scheduler = text.find("Starting periodic thread 'LogSchedulerThread'");
    const auto executor = text.find("Starting periodic thread 'ActionExecutorThread'");
    const auto version = text.find("Player version: ");
    ASSERT_NE(std::string::npos, scheduler) << text;
    ASSERT_NE(std::string::npos, executor);
    ASSERT_NE(std::string::npos, version);
    EXPECT_LT(scheduler, executor);
    EXPECT_LT(executor, version);
    EXPECT_NE(std::string::npos, text.find("OS version: "));
    EXPECT_NE(std::string::npos, text.find("Show archive select window"));
}

// A failure inside the main loop is told and the program still ends: the
// toolkit lock is let go before the executors are stopped, so that work of
// theirs waiting for it finishes. A watchdog ends the process if it hangs.
TEST(ControllerStartup, FailureInTheMainLoopLetsGoOfTheToolkitLockBeforeStopping) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    qvtest::StandInServer server;
    server.pointOverridesHere();
    enterFolderWithOneArchive();

    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            std::fprintf(stderr, "runPlayer did not return: the executor waits for the toolkit lock\n");
            std::abort();
        }
    });
    Failure failure;
    Fl::add_timeout(0.1, failInTheMainLoop, &failure);
    char program[] = "qv_player";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(0, runPlayer(1, argv));
    returned = true;
    watchdog.join();
    Fl::remove_timeout(failInTheMainLoop, &failure);
    Fl::remove_timeout(closeErrorMessage, &failure);

    EXPECT_TRUE(failure.alertClosed);
    EXPECT_NE(std::string::npos, failure.alert.find("failure in the main loop")) << failure.alert;
    EXPECT_TRUE(failure.workTookLock);
}
