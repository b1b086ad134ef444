// The detail windows and the strip's slider with the real player: a recorded
// archive opened and played through libvlc, the windows pausing it while
// they are open, and a bookmark click seeking the fragment.
#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <atomic>

#include "Utils/ActionExecutorThread.h"
#include "platform/vlc/Vlc.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "PlayerWindowSetUp.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Text_Buffer.H>

#include "PlayerWaits.h"

namespace {

// libvlc stays loaded to the end of the process, so that what its plugins
// leak is still attributed to them (and suppressed) when leaks are checked.
VLC::Instance* g_keepLibvlc = nullptr;

constexpr int32_t kStart = 1692600000;  // 09:40:00 in Moscow

class InfoPlayback : public testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
        // Without a GL or EGL vendor libvlc draws through plain X11 in the
        // virtual server (Mesa's software drivers leak when unloaded).
        setenv("__GLX_VENDOR_LIBRARY_NAME", "qv-no-gl", 1);
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/qv-no-egl.json", 1);
        setenv("LIBGL_DRIVERS_PATH", "/nonexistent/qv-no-dri", 1);
        Fl::lock();
        ActionExecutorThread::Instance()->start();
        player = VlcQvPlayer::Instance();
        if (!g_keepLibvlc) g_keepLibvlc = new VLC::Instance(player->vlcInstance());
        if (!player->dataAccessor()) player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
        ASSERT_TRUE(playertest::showWithPlayers(player));
        events = playertest::countEvents(*inside(player).mediaPlayer());
        viewOf(player).buildDetailWindows();

        // A 15-second clip with two bookmarks and a comment, recorded for a
        // ten-minute period (the marker then moves about a pixel a second).
        qvtest::RecordedFragment fragment;
        fragment.endTime = kStart + 600;
        fragment.video = qvtest::makeSolidOggVideo(0, 0, 255, 64, 48, 150, 10);
        fragment.meta = std::string(
            "{\"bookmarks\":[{\"time\":1692600002,\"comment\":\"Начало торгов\"},"
            "{\"time\":1692600010,\"comment\":\"Итоги\"}],\"cause\":\"Причина записи\"}");
        const std::filesystem::path archive = qvtest::freshDir() / "archive.zip";
        qvtest::writeZip(archive, qvtest::recordedMembers({fragment}));
        ASSERT_TRUE(player->extractAndPlayArchive(archive));
    }

    void TearDown() override {
        if (player && inside(player).listPlayer()) {
            player->hidePlayer();
            inside(player).finishLibvlcWork();
        }
        // Its thread's OpenSSL state is released when the thread ends; a
        // verification still running may wait for the toolkit lock.
        Fl::unlock();
        ActionExecutorThread::Instance()->stop();
        Fl::lock();
    }

    VLC::State state() { return player->playbackState(); }
    bool waitState(VLC::State wanted, double seconds = 10) {
        return guitest::pumpUntil([&] { return state() == wanted; }, seconds);
    }
    // Plays the fragment and waits until its bookmarks were loaded.
    void playFragment() {
        VlcQvPlayer::playPauseVideo();
        ASSERT_TRUE(waitState(VLC::State::Playing));
        ASSERT_TRUE(guitest::pumpUntil([&] { return player->fragmentBookmarks().size() == 2; }, 10));
    }
    // Clicks once the toolkit has seen the pointer over the widget: the
    // bookmark links act on the release of whatever is below the pointer. The
    // pointer moves twice, so that it moves even when an earlier test left it
    // on the very spot.
    void clickOn(Fl_Window* window, Fl_Widget* widget) {
        const std::string x = std::to_string(window->x() + widget->x() + 8);
        const int y = window->y() + widget->y() + widget->h() / 2;
        guitest::xdotool("mousemove " + x + " " + std::to_string(y + 1) + " mousemove " + x + " " +
                         std::to_string(y));
        ASSERT_TRUE(guitest::pumpUntil([&] { return Fl::belowmouse() == widget; }, 10))
            << "the pointer is not seen over " << (widget->label() ? widget->label() : "the widget");
        guitest::xdotool("click 1");
    }
    // Paused since `starts` was counted, it stays so: once the commands
    // queued so far have run, no start comes within the watch.
    bool staysPausedSince(int starts) {
        if (!playertest::queuedWorkDone(inside(player).executor())) return false;
        return !guitest::pumpUntil(
            [&] { return events->starts() != starts || state() != VLC::State::Paused; },
            playertest::kFaultWatchSeconds);
    }

    VlcQvPlayer* player = nullptr;
    std::shared_ptr<playertest::PlayerEvents> events;
};

TEST_F(InfoPlayback, InformationWindowPausesPlaybackAndOkResumesOnlyWhatItPaused) {
    playFragment();
    VideoInfoWindow* info = viewOf(player).videoInfoWindow;
    info->showModal();
    EXPECT_EQ(info->x(), viewOf(player).mainWindow->x() + viewOf(player).menuBar->x() + 110);
    EXPECT_EQ(info->y(),
              viewOf(player).mainWindow->y() + viewOf(player).menuBar->y() + viewOf(player).menuBar->h());
    char* text = info->commentBuffer->text();
    EXPECT_STREQ(text, "Причина записи");
    free(text);
    ASSERT_TRUE(waitState(VLC::State::Paused));
    ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::exposed(info); }, 30));
    guitest::screenshot("info_over_player");
    Fl_Button* ok = guitest::findButton(info, "OK");
    ASSERT_NE(ok, nullptr);
    clickOn(info, ok);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !info->shown(); }, 10));
    EXPECT_TRUE(waitState(VLC::State::Playing));

    // Paused by the user: it stays paused after the window.
    VlcQvPlayer::playPauseVideo();
    ASSERT_TRUE(waitState(VLC::State::Paused));
    const int starts = events->starts();
    info->showModal();
    ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::exposed(info); }, 30));
    clickOn(info, ok);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !info->shown(); }, 10));
    EXPECT_TRUE(staysPausedSince(starts));
}

TEST_F(InfoPlayback, BookmarkClickClosesTheWindowResumesAndSeeks) {
    playFragment();
    // The latest time libvlc told, on its thread.
    auto seekedTo = std::make_shared<std::atomic<long long>>(-1);
    inside(player).mediaPlayer()->eventManager().attach(
        libvlc_MediaPlayerTimeChanged, [seekedTo](const libvlc_event_t* e) {
            *seekedTo = static_cast<long long>(e->u.media_player_time_changed.new_time);
        });
    ViewBookmarksWindow* window = viewOf(player).bookmarksWindow;
    window->showModal();
    ASSERT_TRUE(waitState(VLC::State::Paused));
    ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::exposed(window); }, 30));
    Fl_Widget* link = guitest::findWidget(
        window->bookmarkList, [](Fl_Widget* w) { return w->label() && std::string(w->label()) == "Итоги"; });
    ASSERT_NE(link, nullptr);
    guitest::screenshot("bookmarks_over_player");
    clickOn(window, link);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 10));
    // The modal pause was lifted and the fragment seeked to ten seconds from
    // its start.
    EXPECT_TRUE(inside(player).timerEnabled());
    // pausedByModal lives on the controller's executor: read there, after
    // the resume queued before.
    std::atomic<int> pausedByModal{-1};
    inside(player).executor().add([&] { pausedByModal = inside(player).pausedByModal() ? 1 : 0; });
    ASSERT_TRUE(guitest::pumpUntil([&] { return pausedByModal != -1; }, 10));
    EXPECT_EQ(0, pausedByModal.load());
    // libvlc tells the time reached (the short test clip may end at once
    // after the seek, and the list with it).
    EXPECT_TRUE(guitest::pumpUntil([&] { return seekedTo->load() >= 9500; }, 30)) << seekedTo->load();
}

// The play button takes the keyboard focus when playback starts; a start
// that comes while a detail window is open leaves the focus, and the window
// on top, where they are: the main window raised over the window that holds
// the input would leave the user facing a player that takes no click.
TEST_F(InfoPlayback, AStartUnderAnOpenDetailWindowLeavesItOnTop) {
    playFragment();
    VlcQvPlayer::playPauseVideo();
    ASSERT_TRUE(waitState(VLC::State::Paused));
    // The pointer away from the windows: what it crosses makes the toolkit
    // set the focus again, which would put the window back on top.
    guitest::xdotool("mousemove 1270 1010");
    guitest::handleGivenInput();
    ViewBookmarksWindow* window = viewOf(player).bookmarksWindow;
    window->showModal();
    // Closed at the end whatever happens: the player outlives the test.
    struct Closing {
        ViewBookmarksWindow* window;
        ~Closing() {
            if (window->shown()) window->hideModal();
        }
    } closing{window};
    ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::exposed(window); }, 30));
    ASSERT_TRUE(guitest::onTop(window));

    // A start while the window is open, as when the Playing event of a start
    // just asked for comes after the window opened.
    const int playing = events->playing;
    inside(player).withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.setPause(false); });
    ASSERT_TRUE(guitest::pumpUntil([&] { return events->playing > playing; }, 10));
    // The controller's handler of the event posted before the test's counter
    // saw it: once this post has run, so has that one.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    postToGui([shown] { *shown = true; });
    ASSERT_TRUE(guitest::pumpUntil([&] { return shown->load(); }, 10));

    EXPECT_TRUE(guitest::onTop(window));
    EXPECT_TRUE(window->contains(Fl::focus()));
}

TEST_F(InfoPlayback, PressingTheSliderPausesAndReleasingResumes) {
    playFragment();
    // The fragment's checks are done and drawn (the strip included), so that
    // nothing redraws the strip under the press.
    ASSERT_TRUE(guitest::pumpUntil(
        [&] {
            return viewOf(player).loadingLabel &&
                   (!viewOf(player).loadingLabel->label() || !*viewOf(player).loadingLabel->label());
        },
        30));
    guitest::settle();
    IndicatorsWindow* strip = viewOf(player).indicatorsWindow;
    ASSERT_TRUE(strip->slider->active());
    ASSERT_EQ(strip->slider->maximum(), 600);
    // A press on the marker moves nothing (a move would seek).
    const double before = strip->slider->value();
    const int marker = static_cast<int>(before / 600 * 668 + 0.5);
    const int x = viewOf(player).mainWindow->x() + strip->x() + marker + 1;
    const int y = viewOf(player).mainWindow->y() + strip->y() + 40;
    guitest::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
    ASSERT_TRUE(waitState(VLC::State::Paused));
    EXPECT_TRUE(strip->slider->tipWindow->shown());
    EXPECT_LE(strip->slider->value() - before, 1);
    guitest::screenshot("slider_over_player");
    guitest::xdotool("mouseup 1");
    EXPECT_TRUE(waitState(VLC::State::Playing));
    EXPECT_FALSE(strip->slider->tipWindow->shown());
}

}  // namespace
