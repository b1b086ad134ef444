// The player controller with real libvlc playback in a virtual X server:
// clicks in the playlist, auto-advance, stopping, hiding while libvlc works,
// the list player's locks under pressure, opening archives and the keys.
#include "PlaybackFixture.h"
#include "PlayerWaits.h"

#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/PlaylistTable.h"
#include <FL/Fl_Button.H>
#include "qv_player/widgets/VideoPlayerWindow.h"
#include <FL/Fl_Group.H>
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/app/VlcQvPlayerStartup.h"
#include "platform/gui/WindowManager.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace playtest;
using namespace std::chrono_literals;

namespace {

bool isPlaying(VLC::State s) { return s == VLC::State::Playing; }

// The bound of a wait for libvlc to start, pause or stop: under a thread
// sanitizer on a busy machine that takes tens of seconds.
constexpr double kLibvlcWaitSeconds = 60;
// Clips of a minute: a loaded machine may take seconds to show a start's
// first picture and to pause it, and a shorter clip would end meanwhile
// (it plays on, or counts as no video), which is not what the test checks.
constexpr int kMinuteOfFrames = 600;

// A gate that the thread it holds waits at until opened (at the latest when
// the holder goes).
class Held {
public:
    ~Held() { open(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool held() const { return gate->held; }
    void open() { gate->open = true; }

protected:
    Held() = default;
    struct Gate {
        std::atomic<bool> armed{true}, held{false}, open{false};
        // On the held thread.
        void wait() {
            held = true;
            while (!open) std::this_thread::sleep_for(1ms);
        }
    };
    const std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

// Holds the controller's executor, at once or from the next Playing the list
// player tells on, until opened: the commands given meanwhile run one after
// another once it opens, before libvlc can tell what the first of them did.
class ExecutorHeld : public Held {
public:
    enum When { Now, FromNextPlaying };
    ExecutorHeld(VlcQvPlayer* player, When when) {
        ActionExecutorThread* executor = &inside(player).executor();
        auto hold = [gate = gate, executor] { executor->add([gate] { gate->wait(); }); };
        if (when == Now) {
            hold();
            return;
        }
        inside(player).listPlayer()->eventManager().onPlaying([gate = gate, hold] {
            if (gate->armed.exchange(false)) hold();
        });
    }
};

// Holds libvlc's input thread in the media player's next Playing event until
// opened: the entry neither decodes nor shows a picture meanwhile, while the
// commands given run on the executor.
class PlayingHeld : public Held {
public:
    explicit PlayingHeld(VlcQvPlayer* player) {
        inside(player).mediaPlayer()->eventManager().onPlaying([gate = gate] {
            if (gate->armed.exchange(false)) gate->wait();
        });
    }
};

// The first picture of each start the list player tells, counted for as long
// as it lives.
std::shared_ptr<std::atomic<int>> countPictures(VLC::MediaListPlayer& list) {
    auto pictures = std::make_shared<std::atomic<int>>(0);
    list.eventManager().onVout([pictures] { ++*pictures; });
    return pictures;
}

}  // namespace

// A single click loads the row's fragment stopped on its first frame (a
// picture, not a black window); a double click plays a fragment.
TEST_F(PlayerFixture, PlaybackSingleClickShowsFirstFramePausedDoubleClickPlays) {
    showAndOpen(makeArchive({RED, GREEN, BLUE}, kMinuteOfFrames));
    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());

    clickRow(1, 1);
    ASSERT_TRUE(pumpUntil([&] { return state() == VLC::State::Paused; }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
    EXPECT_TRUE(pumpUntil([&] { return videoShows(GREEN); }, kLibvlcWaitSeconds))
        << "black or wrong picture after a single click";
    // Once the click's work and the commands it gave have run, nothing
    // starts again and the picture stays.
    const int starts = events->starts();
    ASSERT_TRUE(playertest::queuedWorkDone(viewOf(player).playlistTable->executor));
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));
    EXPECT_FALSE(pumpUntil(
        [&] { return events->starts() != starts || state() != VLC::State::Paused || !videoShows(GREEN); },
        playertest::kFaultWatchSeconds))
        << "state " << static_cast<int>(state()) << ", starts " << starts << " then " << events->starts()
        << ", green shown " << videoShows(GREEN);
    EXPECT_EQ(1, viewOf(player).playlistTable->selectedRow());

    clickRow(2, 2);
    EXPECT_TRUE(pumpUntil([&] { return isPlaying(state()) && videoShows(BLUE); }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
    guitest::screenshot("player_double_click_plays");
}

// Play/pause toggles from the last press, not from the state libvlc told
// last. After a double click, two presses given before libvlc has told the
// first one's pause (the executor held from the start's Playing on) end
// playing with the picture shown; the space key is the same press, and a
// third press pauses.
TEST_F(PlayerFixture, PlaybackPlayPauseTwiceBeforeThePauseIsToldEndsPlaying) {
    showAndOpen(makeArchive({RED}, kMinuteOfFrames));
    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());
    ExecutorHeld executor(player, ExecutorHeld::FromNextPlaying);

    Fl::event_is_click(0);
    clickRow(0, 2);
    ASSERT_TRUE(pumpUntil([&] { return executor.held() && events->playing > 0; }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
    // The double click's resume is queued before the presses.
    ASSERT_TRUE(playertest::queuedWorkDone(viewOf(player).playlistTable->executor));
    ASSERT_EQ(0, events->paused.load());

    viewOf(player).playButton->do_callback();
    const qv::gui::NativeWindow window = qv::gui::nativeHandle(viewOf(player).mainWindow);
    qv::gui::bringToForeground(window);
    ASSERT_TRUE(pumpUntil([&] { return qv::gui::focusedWindow() == window; }, 30));
    Fl::flush();
    guitest::xdotool("key space");
    guitest::handleGivenInput();
    ASSERT_EQ(' ', Fl::event_key()) << "the key reached the player";
    executor.open();
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));

    // libvlc may tell the pause and the resume, or neither: the fragment
    // plays on with its picture shown.
    expectPlayingOn(RED);

    const int paused = events->paused;
    viewOf(player).playButton->do_callback();
    EXPECT_TRUE(pumpUntil([&] { return events->paused > paused && state() == VLC::State::Paused; },
                          kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
}

// A press while the fragment opens pauses it once it plays, on its first
// picture (held behind the start on the executor, the press runs before
// libvlc tells Playing); the next press plays it on.
TEST_F(PlayerFixture, PlaybackPlayPauseWhileOpeningPausesTheStart) {
    showAndOpen(makeArchive({RED}, kMinuteOfFrames));
    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());
    ExecutorHeld executor(player, ExecutorHeld::Now);
    ASSERT_TRUE(pumpUntil([&] { return executor.held(); }, 30));
    player->playEntry(0);
    VlcQvPlayer::playPauseVideo();
    executor.open();
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));

    EXPECT_TRUE(
        pumpUntil([&] { return events->paused > 0 && state() == VLC::State::Paused && videoShows(RED); },
                  kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state()) << ", red shown " << videoShows(RED);
    VlcQvPlayer::playPauseVideo();
    EXPECT_TRUE(playsOn(1000, RED)) << "state " << static_cast<int>(state()) << ", time " << timeNow()
                                    << ", red shown " << videoShows(RED);
}

// After a double click, a pause pressed once the start plays but before its
// first picture (libvlc held in the start's Playing until the press has run)
// shows that picture, paused, not a black window. The frames are big enough
// that libvlc is still decoding the first when a pause given at once lands.
TEST_F(PlayerFixture, PlaybackPauseBeforeTheFirstPictureShowsIt) {
    clipWidth = 640;
    clipHeight = 480;
    showAndOpen(makeArchive({RED}, 150));
    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());
    PlayingHeld libvlc(player);

    Fl::event_is_click(0);
    clickRow(0, 2);
    ASSERT_TRUE(pumpUntil([&] { return libvlc.held(); }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
    // The double click's resume is queued before the press.
    ASSERT_TRUE(playertest::queuedWorkDone(viewOf(player).playlistTable->executor));
    ASSERT_FALSE(inside(player).pauseOnStartPending()) << "taken for a single click";
    viewOf(player).playButton->do_callback();
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));
    libvlc.open();

    EXPECT_TRUE(
        pumpUntil([&] { return events->paused > 0 && state() == VLC::State::Paused && videoShows(RED); },
                  kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state()) << ", red shown " << videoShows(RED);
}

// The user's presses take over from a single click's pause on its first
// picture: they toggle from the start (a resume), so a pause and a resume
// pressed before that picture (libvlc held in the start's Playing until both
// have run) end playing.
TEST_F(PlayerFixture, PlaybackPressesDuringASingleClicksStartTakeOver) {
    showAndOpen(makeArchive({RED}, kMinuteOfFrames));
    PlayingHeld libvlc(player);

    Fl::event_is_click(0);
    clickRow(0, 1);
    ASSERT_TRUE(pumpUntil([&] { return libvlc.held(); }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());
    ASSERT_FALSE(inside(player).pauseOnStartPending()) << "the start took the single click's pause";
    viewOf(player).playButton->do_callback();
    viewOf(player).playButton->do_callback();
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));
    libvlc.open();

    expectPlayingOn(RED);
}

namespace {
// The toolkit's dispatch of a double click's second push waits (bounded)
// until the condition holds: the click reaches the table late.
std::function<bool()> secondPushWaitsFor;
bool secondPushCameLate = false;
int holdingSecondPush(int event, Fl_Window* window) {
    if (event == FL_PUSH && Fl::event_clicks() > 0 && secondPushWaitsFor) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(secondPushCameLate = secondPushWaitsFor()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        secondPushWaitsFor = nullptr;
    }
    return Fl::handle_(event, window);
}
struct SecondPushHeld {
    explicit SecondPushHeld(std::function<bool()> until) {
        secondPushWaitsFor = std::move(until);
        secondPushCameLate = false;
        Fl::event_dispatch(holdingSecondPush);
    }
    ~SecondPushHeld() {
        Fl::event_dispatch(nullptr);
        secondPushWaitsFor = nullptr;
    }
};
}  // namespace

// A double click whose second click reaches the table only once its first
// click's start has played and shown its first picture plays the entry: the
// resume it gives takes back the first-picture pause given before it that
// libvlc has not told yet (the executor held from the start's Playing on,
// so that both run before libvlc can tell the pause).
TEST_F(PlayerFixture, PlaybackLateDoubleClickPlays) {
    showAndOpen(makeArchive({RED}, kMinuteOfFrames));
    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());
    const std::shared_ptr<std::atomic<int>> pictures = countPictures(*inside(player).listPlayer());
    ExecutorHeld executor(player, ExecutorHeld::FromNextPlaying);
    // The single click's wait runs out, its start plays and shows its first
    // picture, and the first-picture pause is queued: then the second click.
    SecondPushHeld held([&] {
        return executor.held() && state() == VLC::State::Playing && !inside(player).pauseOnStartPending() &&
               *pictures > 0;
    });

    Fl::event_is_click(0);
    clickRow(0, 2);
    ASSERT_TRUE(pumpUntil([&] { return !secondPushWaitsFor && *pictures > 0; }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state()) << ", pictures " << *pictures;
    ASSERT_TRUE(secondPushCameLate) << "state " << static_cast<int>(state()) << ", pictures " << *pictures;
    // The double click's resume is queued behind the first-picture pause.
    ASSERT_TRUE(playertest::queuedWorkDone(viewOf(player).playlistTable->executor));
    executor.open();
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));

    expectPlayingOn(RED);
}

// Playback moves on to the next fragment by itself. Each fragment lasts
// long enough to be seen while the machine is busy.
TEST_F(PlayerFixture, PlaybackAdvancesToTheNextFragmentByItself) {
    showAndOpen(makeArchive({RED, GREEN, BLUE}, 30));
    VlcQvPlayer::playPauseVideo();
    std::vector<int> seen;
    const Colour colours[] = {RED, GREEN, BLUE};
    pumpUntil(
        [&] {
            const Colour now = videoPixel();
            for (int i = 0; i < 3; ++i)
                if (near(now, colours[i]) && (seen.empty() || seen.back() != i)) seen.push_back(i);
            return seen.size() >= 3;
        },
        60);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), seen);
}

// The list player emits its events while it holds its own lock, also inside
// next, stop or pause. Short fragments advance by themselves while the GUI
// thread gives a fixed number of commands as the user gives them: play/pause,
// next, previous, the strip pressed and released, stop, a row played. Every
// command completes (its work on the executor ran); a watchdog ends the
// process if the GUI thread hangs.
TEST_F(PlayerFixture, PlaybackCommandsDuringAutoAdvanceNeverHang) {
    showAndOpen(makeArchive({RED, GREEN, BLUE, YELLOW, CYAN, MAGENTA}, 3));

    std::atomic<long> heartbeat{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        long last = -1;
        auto lastChange = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(100ms);
            if (heartbeat != last) {
                last = heartbeat;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange > 60s) {
                std::fprintf(stderr, "GUI thread hung: deadlock\n");
                std::abort();
            }
        }
    });

    constexpr int COMMANDS = 60;
    std::atomic<int> completed{0};
    std::mt19937 random(13);
    for (int i = 0; i < COMMANDS; ++i) {
        switch (random() % 6) {
            case 0:
                viewOf(player).playButton->do_callback();
                break;
            case 1:
                viewOf(player).nextButton->do_callback();
                break;
            case 2:
                viewOf(player).prevButton->do_callback();
                break;
            case 3:
                player->modalPause();
                player->modalUnpause();
                break;
            case 4:
                player->stopVideo();
                break;
            default:
                viewOf(player).playlistTable->SetMediaPos(static_cast<int>(random() % 6));
                VlcQvPlayer::playPauseVideo();
                break;
        }
        // The command's libvlc calls were queued before this.
        inside(player).executor().add([&completed] { ++completed; });
        heartbeat = i + 1;
        Fl::wait(0.03);
    }
    EXPECT_TRUE(pumpUntil(
        [&] {
            ++heartbeat;
            return completed == COMMANDS;
        },
        120))
        << completed << " of " << COMMANDS << " commands completed";
    player->stopVideo();
    finished = true;
    watchdog.join();

    const VLC::State after = state();
    EXPECT_TRUE(after == VLC::State::Stopped || after == VLC::State::NothingSpecial)
        << static_cast<int>(after);
}

// Two single clicks on different rows in quick succession: each loads its
// row paused on its first frame, so the second row is left paused on its
// first frame and playback does not run on.
TEST_F(PlayerFixture, PlaybackTwoQuickSingleClicksEachPauseOnTheirFirstFrame) {
    showAndOpen(makeArchive({RED, GREEN, BLUE}, 40));
    int x0, y0, x1, y1;
    rowPosition(0, x0, y0);
    rowPosition(1, x1, y1);
    Fl::flush();
    // Both clicks in one go, well within the double-click time of each other.
    guitest::xdotool("mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " click 1 mousemove " +
                     std::to_string(x1) + " " + std::to_string(y1) + " click 1");
    ASSERT_TRUE(pumpUntil([&] { return viewOf(player).playlistTable->selectedRow() == 1; }, 30));
    ASSERT_TRUE(pumpUntil([&] { return state() == VLC::State::Paused && videoShows(GREEN); }, 30))
        << "state " << static_cast<int>(state());
    // Had it played on, it would leave Paused or the picture would change,
    // at the latest some time after the clicks' work and its commands ran.
    ASSERT_TRUE(playertest::queuedWorkDone(viewOf(player).playlistTable->executor));
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor()));
    EXPECT_FALSE(pumpUntil([&] { return state() != VLC::State::Paused || !videoShows(GREEN); },
                           playertest::kFaultWatchSeconds))
        << "state " << static_cast<int>(state());
}

struct QueuedCase {
    const char* name;
    std::function<void(VlcQvPlayer*)> command;
    // Returns once the command's effect is there.
    std::function<bool(VLC::State)> done;
};
void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class PlaybackQueued : public PlayerFixture, public ::testing::WithParamInterface<QueuedCase> {};

// Pressing the strip and stopping call libvlc, which may hold its own locks
// for long in a command queued before (closing an input): they run on the
// controller's executor after it, never on the GUI thread before it. The
// earlier command here notes the list player's state at its end.
TEST_P(PlaybackQueued, WaitsItsTurnOnTheExecutor) {
    showAndOpen(makeArchive({RED, GREEN}, 100));
    VlcQvPlayer::playPauseVideo();
    ASSERT_TRUE(pumpUntil([&] { return isPlaying(state()); }, kLibvlcWaitSeconds));

    std::atomic<bool> busy{false}, release{false};
    std::atomic<int> stateAtEnd{-1};
    inside(player).executor().add([&] {
        busy = true;
        while (!release) std::this_thread::sleep_for(1ms);
        inside(player).withPlayers([&](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
            stateAtEnd = static_cast<int>(list.state());
        });
    });
    ASSERT_TRUE(pumpUntil([&] { return busy.load(); }, kLibvlcWaitSeconds));
    // The earlier command lasts until the new one has returned and half a
    // second has passed (its effect had time to show), or two seconds.
    std::atomic<bool> returned{false};
    std::thread releaser([&] {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto passed = std::chrono::steady_clock::now() - start;
            if ((returned && passed >= 500ms) || passed >= 2s) break;
            std::this_thread::sleep_for(5ms);
        }
        release = true;
    });
    GetParam().command(player);
    returned = true;
    EXPECT_TRUE(pumpUntil([&] { return GetParam().done(state()); }, kLibvlcWaitSeconds))
        << static_cast<int>(state());
    releaser.join();
    ASSERT_TRUE(pumpUntil([&] { return stateAtEnd != -1; }, kLibvlcWaitSeconds));
    EXPECT_EQ(static_cast<int>(VLC::State::Playing), stateAtEnd.load())
        << "the command ran before the one queued earlier";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PlaybackQueued,
    ::testing::Values(
        QueuedCase{"StripPressed", [](VlcQvPlayer* p) { p->modalPause(); },
                   [](VLC::State s) { return s == VLC::State::Paused; }},
        QueuedCase{"Stop", [](VlcQvPlayer* p) { p->stopVideo(); },
                   [](VLC::State s) { return s == VLC::State::Stopped; }}),
    [](const ::testing::TestParamInfo<QueuedCase>& info) { return std::string(info.param.name); });

// Closing right after single clicks and next/previous: the exit-time
// destruction of the controller ends the playlist's worker before clickWait
// and the players go. In a child process that exits at once; a race there
// (ThreadSanitizer's report) or a crash fails the child's exit status.
TEST_F(PlayerFixture, PlaybackExitRightAfterClicksEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            showAndOpen(makeArchive({RED, GREEN, BLUE}, 40));
            viewOf(player).nextButton->do_callback();
            viewOf(player).prevButton->do_callback();
            clickRow(1, 1);
            pumpUntil([&] { return viewOf(player).playlistTable->selectedRow() == 1; }, 30);
            viewOf(player).nextButton->do_callback();
            clickRow(2, 1);
            pumpUntil([&] { return viewOf(player).playlistTable->selectedRow() == 2; }, 30);
            // Closing the window releases the players (libvlc's threads end,
            // as they must before the libraries' statics go); the click
            // worker may still be waiting when the process exits.
            player->hidePlayer();
            inside(player).finishLibvlcWork();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// After stopVideo the list player holds the archive's list again: the play
// command starts it anew.
TEST_F(PlayerFixture, PlaybackStopThenPlayStartsAgain) {
    showAndOpen(makeArchive({RED, GREEN}, kMinuteOfFrames));
    player->playEntry(1);
    ASSERT_TRUE(pumpUntil([&] { return isPlaying(state()); }, kLibvlcWaitSeconds));

    // The stop's wait is bounded: on a busy machine libvlc may stop after it.
    player->stopVideo();
    ASSERT_TRUE(pumpUntil([&] { return state() == VLC::State::Stopped; }, kLibvlcWaitSeconds))
        << "state " << static_cast<int>(state());

    VlcQvPlayer::playPauseVideo();
    EXPECT_TRUE(pumpUntil([&] { return isPlaying(state()); }, kLibvlcWaitSeconds));
}

// Hiding the player while libvlc still opens the fragment stops playback
// while the window is still there.
TEST_F(PlayerFixture, PlaybackHideWhileOpeningStopsBeforeTheWindowGoes) {
    showAndOpen(makeArchive({RED}, 40));
    // The handler may outlive the test (a stop later than the close's wait):
    // it holds only what it shares with the test and the window, which the
    // controller keeps for the process.
    struct Stop {
        std::atomic<bool> stopped{false}, shownAtStop{false};
    };
    const auto stop = std::make_shared<Stop>();
    Fl_Window* const window = viewOf(player).mainWindow;
    inside(player).mediaPlayer()->eventManager().onStopped([stop, window] {
        if (stop->stopped) return;
        stop->shownAtStop = window->shown();
        stop->stopped = true;
    });
    player->playEntry(0);
    ASSERT_NE(VLC::State::Playing, state());
    player->hidePlayer();
    EXPECT_TRUE(stop->stopped);
    EXPECT_TRUE(stop->shownAtStop);
    EXPECT_FALSE(viewOf(player).mainWindow->shown());
    EXPECT_FALSE(inside(player).listPlayer());
}

// Escape outside full-screen mode is taken by the player and does not close
// the main window; Ctrl+F while stopped does nothing.
TEST_F(PlayerFixture, PlaybackEscapeAndCtrlFOutsidePlayback) {
    showAndOpen(makeArchive({RED}, 10));
    // The keys go to the main window: it has the input focus (the archive
    // selection window had it until it was hidden).
    const qv::gui::NativeWindow window = qv::gui::nativeHandle(viewOf(player).mainWindow);
    qv::gui::bringToForeground(window);
    ASSERT_TRUE(pumpUntil([&] { return qv::gui::focusedWindow() == window; }, 30));
    viewOf(player).mainWindow->take_focus();
    Fl::flush();
    guitest::xdotool("key Escape");
    guitest::xdotool("key ctrl+f");
    guitest::handleGivenInput();
    ASSERT_EQ('f', Fl::event_key()) << "the keys reached the player";
    // And whatever the keys gave the player to do has been done.
    ASSERT_TRUE(playertest::queuedWorkShown(inside(player).executor()));
    EXPECT_TRUE(viewOf(player).mainWindow->shown());
    EXPECT_TRUE(player->shown());
    EXPECT_EQ(1200, viewOf(player).mainWindow->w());
    EXPECT_FALSE(viewOf(player).mainWindow->fullscreen_active());
}

struct OpenCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    const char* alert;  // null: opens
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class PlaybackOpen : public PlayerFixture, public ::testing::WithParamInterface<OpenCase> {};

// A failed opening leaves no archive open: empty playlist, no extraction
// directory (the previous one removed too) and the alert.
TEST_P(PlaybackOpen, OpensOrTellsWhy) {
    const OpenCase& c = GetParam();
    showAndOpen(makeArchive({RED, GREEN, BLUE}, 10, "first.zip"));
    const fs::path first = player->getTmpPath();
    ASSERT_TRUE(fs::exists(first / "video" / "playlist.m3u"));
    EXPECT_EQ(3, viewOf(player).playlistTable->rows());

    bool opened = false;
    const std::string alert = closeMessageOf([&] { opened = player->extractAndPlayArchive(c.make(dir)); });
    EXPECT_FALSE(fs::exists(first));
    if (!c.alert) {
        EXPECT_TRUE(opened);
        EXPECT_NE(first, player->getTmpPath());
        EXPECT_TRUE(fs::exists(player->getTmpPath() / "video" / "playlist.m3u"));
        EXPECT_EQ(3, viewOf(player).playlistTable->rows());
        EXPECT_EQ("", alert);
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_TRUE(player->getTmpPath().empty());
    EXPECT_EQ(0, viewOf(player).playlistTable->rows());
    EXPECT_EQ(c.alert, alert);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackOpen,
    ::testing::Values(OpenCase{"SameArchiveAgain", [](const fs::path& dir) { return dir / "first.zip"; },
                               nullptr},
                      OpenCase{"UnsupportedVersion",
                               [](const fs::path& dir) {
                                   qvtest::RecordedFragment f;
                                   qvtest::writeZip(dir / "v999.zip",
                                                    qvtest::recordedMembers({f}, std::string("999")));
                                   return dir / "v999.zip";
                               },
                               "Неподдерживаемая версия архива"},
                      OpenCase{"NotAZip", [](const fs::path& dir) { return qvtest::makeNotZip(dir); },
                               "Ошибка обработки архива видео"}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// A missing help document is logged and told; the player goes on.
TEST_F(PlayerFixture, ControllerMissingHelpDocumentDoesNotEndThePlayer) {
    qvtest::LogCapture log;
    makeArchive({RED}, 10);  // so that the selection window opens, not the file chooser
    show();
    const std::string text = closeMessageOf([] { showHelpCb(nullptr, nullptr); });
    EXPECT_NE(std::string::npos, text.find("help_player.pdf")) << text;
    EXPECT_TRUE(log.anyContains("Help file not found"));
    EXPECT_TRUE(viewOf(player).mainWindow->shown());
}

TEST_F(PlayerFixture, ControllerEmptyPlaylistOfTheAccessor) {
    const auto list = player->dataAccessor()->getPlaylist(0, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(0, list->count());
}

struct ArgCase {
    const char* name;
    const char* arg;
    bool consumed;
};
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ControllerArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ControllerArgs, OnlyExactSlashLogTurnsFileLoggingOn) {
    const ArgCase& c = GetParam();
    useLog = false;
    char program[] = "qv_player";
    std::string arg = c.arg;
    char* argv[] = {program, arg.data(), nullptr};
    int i = 1;
    EXPECT_EQ(c.consumed ? 1 : 0, arg_callback(2, argv, i));
    EXPECT_EQ(c.consumed, useLog);
    EXPECT_EQ(c.consumed ? 2 : 1, i);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerArgs,
    ::testing::Values(ArgCase{"SlashLog", "/log", true}, ArgCase{"UpperCase", "/LOG", false},
                      ArgCase{"DashPrefix", "-log", false}, ArgCase{"Longer", "/logs", false}),
    [](const ::testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

// Full-screen mode needs a window manager in the virtual X server: without
// one the toolkit re-creates the window and libvlc loses its drawable.
class PlaybackFullscreen : public PlayerFixture {
protected:
    void SetUp() override {
        PlayerFixture::SetUp();
        if (IsSkipped()) return;
        wm = std::make_unique<guitest::WindowManager>();
        if (!wm->running()) GTEST_SKIP() << "no window manager (jwm)";
    }
    void TearDown() override {
        PlayerFixture::TearDown();
        wm.reset();
    }
    std::unique_ptr<guitest::WindowManager> wm;
};

// Entering covers the screen with the video; playback that stops in
// full-screen mode leaves it and restores the window.
TEST_F(PlaybackFullscreen, PlaybackStopLeavesFullScreenAndRestoresTheWindow) {
    showAndOpen(makeArchive({RED}, 40));
    player->playEntry(0);
    ASSERT_TRUE(pumpUntil([&] { return isPlaying(state()); }, kLibvlcWaitSeconds));

    // Where the window manager has put the window by now.
    const int x = viewOf(player).mainWindow->x();
    player->switchFullscreenMode(false);
    EXPECT_TRUE(pumpUntil(
        [&] {
            return viewOf(player).mainWindow->w() == Fl::w() &&
                   viewOf(player).mainWindow->fullscreen_active();
        },
        30));
    EXPECT_TRUE(inside(player).mediaPlayer()->fullscreen());
    EXPECT_FALSE(viewOf(player).controlsGroup->visible());
    EXPECT_EQ(Fl::w(), viewOf(player).videoWindow->w());
    EXPECT_EQ(x, viewOf(player).savedWindowGeometry.x);
    EXPECT_EQ(1200, viewOf(player).savedWindowGeometry.w);
    EXPECT_TRUE(pumpUntil([&] { return videoShows(RED); }, 30))
        << "the video is not drawn in full-screen mode";
    guitest::screenshot("player_fullscreen");

    player->stopVideo();
    ASSERT_TRUE(pumpUntil([&] { return !viewOf(player).mainWindow->fullscreen_active(); }, 30));
    pumpUntil([&] { return viewOf(player).mainWindow->w() == 1200; }, 30);
    EXPECT_EQ(1200, viewOf(player).mainWindow->w());
    EXPECT_EQ(715, viewOf(player).mainWindow->h());
    EXPECT_FALSE(inside(player).mediaPlayer()->fullscreen());
    EXPECT_TRUE(viewOf(player).controlsGroup->visible());
    EXPECT_EQ(880, viewOf(player).videoWindow->w());
    EXPECT_EQ(-1, viewOf(player).savedWindowGeometry.x);
}
