#include "PlaybackFixture.h"

#include "PlayerWaits.h"
#include "Utils/ActionExecutorThread.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayerStartup.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace fs = std::filesystem;

namespace playtest {

const Colour RED{220, 30, 30}, GREEN{30, 200, 30}, BLUE{30, 30, 220}, YELLOW{220, 220, 30},
    CYAN{30, 200, 200}, MAGENTA{200, 30, 200};

void PlayerFixture::SetUp() {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    server.pointOverridesHere();
    ActionExecutorThread::Instance()->start();
    dir = qvtest::freshDir("player");
    // The archive selection window looks here (and finds the test's archives).
    fs::current_path(dir);
    Fl::lock();
    initFltk();
    player = VlcQvPlayer::Instance();
    player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
}

void PlayerFixture::TearDown() {
    if (!player) return;
    if (player->shown()) player->hidePlayer();
    inside(player).finishLibvlcWork();
    Fl::unlock();
    // Its thread ends now, with the per-thread state of the libraries it used.
    ActionExecutorThread::Instance()->stop();
}

fs::path PlayerFixture::makeArchive(const std::vector<Colour>& colours, int frames, const std::string& name) {
    std::vector<qvtest::RecordedFragment> fragments;
    for (size_t i = 0; i < colours.size(); ++i) {
        qvtest::RecordedFragment f;
        f.fileName = "frag" + std::to_string(i) + ".ogg";
        f.startTime = 1692600000 + static_cast<int32_t>(i) * 60;
        f.endTime = f.startTime + 60;
        f.video = qvtest::makeSolidOggVideo(colours[i].r, colours[i].g, colours[i].b, clipWidth, clipHeight,
                                            frames, 10);
        fragments.push_back(f);
    }
    const fs::path archive = dir / name;
    qvtest::writeZip(archive, qvtest::recordedMembers(fragments));
    return archive;
}

void PlayerFixture::show() {
    player->showPlayer("");
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
        if (dynamic_cast<ArchiveSelectWindow*>(w)) {
            w->hide();
            break;
        }
    guitest::settle();
}

void PlayerFixture::showAndOpen(const fs::path& archive) {
    show();
    ASSERT_TRUE(player->extractAndPlayArchive(archive));
    guitest::settle();
}

bool PlayerFixture::pumpUntil(const std::function<bool()>& done, double seconds) {
    return guitest::pumpUntil(done, seconds);
}

VLC::State PlayerFixture::state() { return player->playbackState(); }

Colour PlayerFixture::videoPixel() {
    return screenPixel(viewOf(player).mainWindow->x() + viewOf(player).videoWindow->x() +
                           viewOf(player).videoWindow->w() / 2,
                       viewOf(player).mainWindow->y() + viewOf(player).videoWindow->y() +
                           viewOf(player).videoWindow->h() / 2);
}

int64_t PlayerFixture::timeNow() {
    const std::shared_ptr<VLC::MediaPlayer> media = inside(player).mediaPlayer();
    return media ? media->time() : -1;
}

bool PlayerFixture::playsOn(int64_t ms, const Colour& colour) {
    return pumpUntil([&] { return state() == VLC::State::Playing && timeNow() >= ms && videoShows(colour); },
                     60);
}

void PlayerFixture::expectPlayingOn(const Colour& colour) {
    EXPECT_TRUE(playsOn(timeNow() + 1000, colour))
        << "state " << static_cast<int>(state()) << ", time " << timeNow() << ", colour shown " << videoShows(colour);
    EXPECT_FALSE(pumpUntil([&] { return state() != VLC::State::Playing; }, playertest::kFaultWatchSeconds))
        << "state " << static_cast<int>(state());
}

void PlayerFixture::rowPosition(int row, int& x, int& y) {
    // The table sits at (902, 15) with 18 pixels of column headers and rows
    // of 25 pixels; the file-name column starts at its left edge.
    x = viewOf(player).mainWindow->x() + 902 + 40;
    y = viewOf(player).mainWindow->y() + 15 + 18 + 25 * row + 12;
}

void PlayerFixture::clickRow(int row, int clicks) {
    int x, y;
    rowPosition(row, x, y);
    Fl::flush();
    guitest::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                     std::to_string(clicks) + " --delay 60 1");
}

namespace {

// Closes a message box other than the main window, keeping the longest
// label of its boxes (the message); tries again until one shows up.
void closeMessageBox(void* data) {
    auto* text = static_cast<std::string*>(data);
    for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win)) {
        if (win == VlcQvPlayer::Instance()->window() || !win->shown()) continue;
        std::string longest;
        guitest::findWidget(win, [&](Fl_Widget* widget) {
            if (dynamic_cast<Fl_Box*>(widget) && widget->label() &&
                std::string(widget->label()).size() > longest.size())
                longest = widget->label();
            return false;
        });
        if (!longest.empty() && longest.size() > 1) {
            *text = longest;
            win->hide();
            return;
        }
    }
    Fl::repeat_timeout(0.05, closeMessageBox, data);
}

}  // namespace

std::string PlayerFixture::closeMessageOf(const std::function<void()>& action, double seconds) {
    std::string text;
    // A message box runs a loop of its own: a timeout inside it closes it.
    Fl::add_timeout(0.05, closeMessageBox, &text);
    action();
    // A message the action posted to the GUI thread, itself or through work
    // it queued on an executor, has been shown (and closed) by the time the
    // marks posted after it have run.
    auto marks = std::make_shared<std::atomic<int>>(0);
    postToGui([marks] { ++*marks; });
    for (ActionExecutorThread* executor : {&inside(player).executor(), ActionExecutorThread::Instance()})
        executor->add([marks] { postToGui([marks] { ++*marks; }); });
    pumpUntil([&] { return !text.empty() || *marks == 3; }, seconds);
    Fl::remove_timeout(closeMessageBox, &text);
    return text;
}

}  // namespace playtest
