// Playback over libvlc: the players and their event handlers, the media
// list, stop, play and pause, the position timer, seeking, keys and
// full-screen mode.
//
// Every libvlc call of playback runs on the controller's executor: the list
// player's commands are queued there, as is the end of a fragment that it
// turns into the start of the next. Its event handlers never take a lock and
// never call libvlc: they post work to the GUI thread or queue it on the
// executor. The GUI thread reads the state, the length and the full-screen
// flag from what the events told.
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/PlayerServerRequests.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "platform/gui/WindowManager.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Output.H>

#include <future>
#include <thread>

namespace {

// How long the GUI thread waits for a stop queued behind other commands, and
// for the release of the players.
constexpr std::chrono::milliseconds STOP_WAIT_LIMIT{8000};
// The same when the window closes: the process ends within seconds.
constexpr std::chrono::milliseconds CLOSE_STOP_WAIT_LIMIT{3000};
constexpr std::chrono::milliseconds RELEASE_WAIT_LIMIT{1000};

}  // namespace

// ---- Players and their events ----

void VlcQvPlayer::initVlc() {
    view.clearPeriod();
    releasePlayers();

    auto player = std::make_shared<VLC::MediaPlayer>(vlcInstance_);
    player->setMouseInput(false);
    player->setKeyInput(false);
    auto list = std::make_shared<VLC::MediaListPlayer>(
        player, [this](std::function<void()> work) { actionExecutor.add(std::move(work)); });
    VLC::MediaListPlayerEventManager& events = list->eventManager();
    events.onPaused([this] { onPaused(); });
    events.onPlaying([this] { onPlaying(); });
    events.onStopped([this] { onStopped(); });
    events.onVout([this] { onVout(); });
    events.onNextItemSet(
        [this](int index, const std::shared_ptr<VLC::Media>& media) { onNextItem(index, media); });
    events.onEntryFailed([this](int) { onEntryFailed(); });
    if (mediaList) list->setMediaList(mediaList, entryOpener());
    player->setXwindow(static_cast<uint32_t>(qv::gui::nativeHandle(view.videoWindow)));

    {
        std::lock_guard<std::mutex> lock(playersMutex);
        mediaPlayer = std::move(player);
        listPlayer = std::move(list);
    }
    notifyStateChanged();
}

void VlcQvPlayer::releasePlayers() {
    std::shared_ptr<VLC::MediaPlayer> player;
    std::shared_ptr<VLC::MediaListPlayer> list;
    {
        std::lock_guard<std::mutex> lock(playersMutex);
        player = std::move(mediaPlayer);
        list = std::move(listPlayer);
    }
    if (!player && !list) return;
    // libvlc releases a player that may still close an input: on the
    // executor, the list player first (it drives the media player).
    auto release = [list, player]() mutable {
        list.reset();
        player.reset();
    };
    list.reset();
    player.reset();
    try {
        actionExecutor.add(std::move(release));
    } catch (const std::exception&) {
        // The executor no longer runs: nothing else calls libvlc now.
        release();
        return;
    }
    waitForExecutor(RELEASE_WAIT_LIMIT, "Player release");
}

bool VlcQvPlayer::waitForExecutor(std::chrono::milliseconds limit, const char* what) {
    if (stuckWork.valid()) {
        if (stuckWork.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        stuckWork = std::shared_future<void>();
    }
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> finished = done->get_future().share();
    try {
        actionExecutor.add([done] { done->set_value(); });
    } catch (const std::exception&) {
        return true;
    }
    if (finished.wait_for(limit) == std::future_status::ready) return true;
    LOG_ERROR("%s: a libvlc call on the player's executor has not returned within %d ms", what,
              static_cast<int>(limit.count()));
    stuckWork = finished;
    return false;
}

bool VlcQvPlayer::playerStuck() {
    if (!stuckWork.valid()) return false;
    if (stuckWork.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    stuckWork = std::shared_future<void>();
    return false;
}

void VlcQvPlayer::destroyVlc() { releasePlayers(); }

void VlcQvPlayer::withPlayers(const std::function<void(VLC::MediaPlayer&, VLC::MediaListPlayer&)>& action) {
    std::shared_ptr<VLC::MediaPlayer> player;
    std::shared_ptr<VLC::MediaListPlayer> list;
    {
        std::lock_guard<std::mutex> lock(playersMutex);
        player = mediaPlayer;
        list = listPlayer;
    }
    if (player && list) action(*player, *list);
}

VLC::MediaListPlayer::Opener VlcQvPlayer::entryOpener() const {
    VLC::Instance instance = vlcInstance_;
    const std::shared_ptr<VLC::MediaList> list = mediaList;
    const std::vector<std::string> refusals = entryRefusals;
    const std::vector<std::filesystem::path> files = entryFiles;
    return [instance, list, refusals, files](int index) mutable -> std::shared_ptr<VLC::Media> {
        const std::size_t i = static_cast<std::size_t>(index);
        // Refused when the list was read (and logged then).
        if (index < 0 || (i < refusals.size() && !refusals[i].empty())) return nullptr;
        std::filesystem::path file = i < files.size() ? files[i] : std::filesystem::path();
        if (file.empty() && i >= files.size() && list)
            if (const std::shared_ptr<VLC::Media> item = list->itemAtIndex(index))
                file = localPathOfMrl(item->mrl());
        std::string why;
        std::shared_ptr<VLC::Media> media = openFragmentMedia(instance, file, why);
        if (!media)
            LOG_ERROR("Playlist entry %d is not played: '%s': %s", index, ansiPath(file).c_str(), why.c_str());
        return media;
    };
}

void VlcQvPlayer::onPaused() {
    postToGui([this] { notifyStateChanged(); });
}

void VlcQvPlayer::onPlaying() {
    if (pauseOnStart.load()) {
        // Pausing now would leave the window black: the pause waits for the
        // picture. It is pending before the flag is taken, so that the two
        // are never both clear meanwhile; a double click that cleared the
        // flag first takes it back.
        unsigned start = ++startCount;
        if (start == 0) start = ++startCount;
        firstPicturePause = start;
        if (!pauseOnStart.exchange(false)) firstPicturePause.compare_exchange_strong(start, 0);
    }
    postToGui([this] {
        // A detail window that is open holds the input: the focus stays in
        // it (taken, it would raise the main window over that window).
        if (view.playButton && !Fl::modal()) view.playButton->take_focus();
        notifyStateChanged();
    });
}

void VlcQvPlayer::onVout() {
    unsigned start = firstPicturePause;
    if (!start) return;
    // On the executor, in the order of the commands: a press given before
    // this runs takes the pause over.
    try {
        actionExecutor.add([this, start]() mutable {
            if (!firstPicturePause.compare_exchange_strong(start, 0)) return;
            withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.pauseOnPicture(); });
        });
    } catch (const std::exception&) {
        // The executor no longer runs: nothing plays any more.
    }
}

void VlcQvPlayer::onStopped() {
    pauseOnStart = false;
    firstPicturePause = 0;
    abandonVerification();
    postToGui([this] {
        leaveFullscreen();
        notifyStateChanged();
        stoppedPlayingMedia();
    });
}

void VlcQvPlayer::onNextItem(int index, const std::shared_ptr<VLC::Media>& media) {
    abandonVerification();
    postToGui([this, index, media] { nextItemSet(index, media); });
}

void VlcQvPlayer::onEntryFailed() {
    // The entry stays shown with its statuses; the picture is cleared.
    pauseOnStart = false;
    firstPicturePause = 0;
    postToGui([this] {
        leaveFullscreen();
        notifyStateChanged();
        if (view.videoWindow) view.videoWindow->redraw();
    });
}

// ---- Media list, stop, play and pause ----

void VlcQvPlayer::setMediaList(const std::shared_ptr<VLC::MediaList>& list, std::vector<std::string> refusals,
                               std::vector<std::filesystem::path> files) {
    abandonVerification();
    entryRefusals = std::move(refusals);
    entryFiles = std::move(files);
    std::atomic_store(&mediaList, list);
    if (listPlayer && list) listPlayer->setMediaList(list, entryOpener());
    std::atomic_store(&currentMetaData, std::shared_ptr<DbVideoMetaData>());
    {
        std::lock_guard<std::mutex> lock(http->httpMutex);
        pluginGuid.clear();
    }
    loadBookmarks();
    view.playlistTable->SetMediaList(list);
    view.playlistTable->redraw();
    view.setDetailMenusActive(false);
    postToGui([this] { updateTitle(); });
}

void VlcQvPlayer::stopVideo(bool closing) {
    // The running verification serves the stopped entry no more from the
    // stop on, not only once libvlc has stopped: nothing it finds is shown,
    // and it asks the server nothing more.
    abandonVerification();
    // The stop is queued behind the commands given before; the GUI thread
    // waits for it a bounded time (libvlc may hold a call for long).
    if (const std::shared_ptr<VLC::MediaListPlayer> list = listPlayer) list->stop();
    waitForExecutor(closing ? CLOSE_STOP_WAIT_LIMIT : STOP_WAIT_LIMIT, "Playback stop");
}

void VlcQvPlayer::pause() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.setPause(true); });
}

void VlcQvPlayer::unpause() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.setPause(false); });
}

void VlcQvPlayer::modalPause() {
    timerEnabled = false;
    // On the executor, after the commands queued before; pausedByModal is
    // read and written there only.
    actionExecutor.add([this] {
        withPlayers([this](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
            if (list.state() != VLC::State::Playing) return;
            list.setPause(true);
            pausedByModal = true;
        });
    });
}

void VlcQvPlayer::modalUnpause() {
    timerEnabled = true;
    actionExecutor.add([this] {
        if (!pausedByModal) return;
        pausedByModal = false;
        withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.setPause(false); });
    });
}

void VlcQvPlayer::playPauseVideo() {
    VlcQvPlayer* self = Instance();
    // The row is read here, on the GUI thread, when the command is given.
    const int row = self->view.playlistTable ? self->view.playlistTable->selectedRow() : -1;
    // The press takes over from a single click's pause on the first picture
    // of a start already given: that pause is not given any more.
    self->pauseOnStart = false;
    self->firstPicturePause = 0;
    self->actionExecutor.add([self, row] { self->playPauseAction(row); });
}

void VlcQvPlayer::playPauseAction(int selectedRow) {
    withPlayers([selectedRow](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
        const VLC::State state = list.state();
        // The list player toggles from the last pause or resume given, not
        // from the state libvlc told last: two presses before a pause has
        // landed end playing. A press while the fragment opens toggles too;
        // a pause before the first picture pauses on that picture.
        if (state == VLC::State::Playing || state == VLC::State::Paused || state == VLC::State::Opening)
            list.pause();
        else if (selectedRow < 0)
            list.play();
        else
            list.playItemAtIndex(selectedRow);
    });
}

void VlcQvPlayer::playEntry(int index) {
    withPlayers([index](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.playItemAtIndex(index); });
}

void VlcQvPlayer::next() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.next(); });
}

void VlcQvPlayer::prev() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { list.previous(); });
}

// ---- Position timer and seeking ----

void VlcQvPlayer::g_timer_cb(void*) {
    VlcQvPlayer* self = Instance();
    if (self->playerShown && self->timerEnabled && self->actionExecutor.isRunning()) {
        self->actionExecutor.add([self] {
            int64_t time = -1;
            bool have = false;
            self->withPlayers([&](VLC::MediaPlayer& player, VLC::MediaListPlayer&) {
                time = player.time();
                have = true;
            });
            if (!have) return;
            postToGui([self, time] {
                self->view.showPosition(
                    sliderPositionFor(time, self->playbackState(), self->view.stripLength()));
            });
        });
    }
    Fl::repeat_timeout(0.2, g_timer_cb);
}

void VlcQvPlayer::seekFromStrip(double seconds) {
    if (!mediaPlayer || !listPlayer) return;
    // The length libvlc told for the fragment playing.
    if (static_cast<double>(listPlayer->length()) / 1000.0 <= seconds) return;
    sliderValueChanged(seconds);
}

void VlcQvPlayer::sliderValueChanged(double seconds) {
    if (!mediaPlayer) return;
    const int64_t target = seekMilliseconds(seconds);
    actionExecutor.add([this, target] {
        withPlayers(
            [target](VLC::MediaPlayer& player, VLC::MediaListPlayer&) { player.setTime(target, false); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// ---- Keys and full-screen mode ----

int VlcQvPlayer::keyHandler(int event) {
    VlcQvPlayer* self = Instance();
    if (!self->mediaPlayer || !self->listPlayer || event != FL_SHORTCUT) return 0;
    if (Fl::event_key() == FL_Escape) {
        if (self->mediaPlayer->fullscreen()) self->switchFullscreenMode(true);
        return 1;
    }
    if (Fl::event_key() == ' ') {
        playPauseVideo();
        return 1;
    }
    if (Fl::event_state(FL_CTRL) && Fl::event_key() == 'f') {
        self->switchFullscreenMode(false);
        return 1;
    }
    return 0;
}

void VlcQvPlayer::switchFullscreenMode(bool force) {
    if (!mediaPlayer || !listPlayer) return;
    if (!force) {
        const VLC::State state = listPlayer->state();
        if (state != VLC::State::Playing && state != VLC::State::Paused) return;
    }
    if (!mediaPlayer->fullscreen()) {
        view.enterFullscreen();
        mediaPlayer->setFullscreen(true);
    } else {
        view.leaveFullscreen();
        mediaPlayer->setFullscreen(false);
    }
}

void VlcQvPlayer::leaveFullscreen() {
    if (!mediaPlayer || !mediaPlayer->fullscreen()) return;
    switchFullscreenMode(true);
    view.mainWindow->redraw();
}

// ---- After playback stopped ----

void VlcQvPlayer::stoppedPlayingMedia() {
    // The Stopped handler already abandoned the verification: what it still
    // posts is dropped.
    resetVerificationDisplay(false);
    std::atomic_store(&currentMetaData, std::shared_ptr<DbVideoMetaData>());
    {
        std::lock_guard<std::mutex> lock(http->httpMutex);
        pluginGuid.clear();
    }
    view.setDetailMenusActive(false);
    updateTitle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (view.videoWindow) view.videoWindow->redraw();
}
