// Playback over libvlc: the players and their event handlers, the media
// list, stop, play and pause, the position timer, seeking, keys and
// full-screen mode.
//
// libvlc emits its events while it holds its own locks, also on the GUI
// thread inside a call such as next or stop. The handlers therefore never
// take the toolkit lock and never call libvlc: they post work to the GUI
// thread or queue it on the controller's executor.
#include "qv_player/app/VlcQvPlayer.h"

#include "Utils/Log.h"
#include "platform/gui/WindowManager.h"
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

// How long stopVideo waits for libvlc to report the stop.
constexpr std::chrono::milliseconds STOP_WAIT_LIMIT{3000};
// How much longer the GUI thread waits for a stop queued behind other commands.
constexpr std::chrono::milliseconds STOP_QUEUE_MARGIN{5000};
// A start to be shown paused waits this long for its first picture.
constexpr double FIRST_FRAME_FALLBACK_SECONDS = 0.5;

void setMenuItemActive(Fl_Menu_Bar* menuBar, const char* label, bool active) {
    if (!menuBar) return;
    for (int i = 0; i < menuBar->size(); ++i) {
        Fl_Menu_Item* item = const_cast<Fl_Menu_Item*>(&menuBar->menu()[i]);
        if (item->label() && std::string(item->label()) == label) {
            if (active)
                item->activate();
            else
                item->deactivate();
        }
    }
}

}  // namespace

// ---- Players and their events ----

void VlcQvPlayer::initVlc() {
    indicatorsWindow->setPeriod(0, 0);
    releasePlayers();

    auto player = std::make_unique<VLC::MediaPlayer>(vlcInstance_);
    player->setMouseInput(false);
    player->setKeyInput(false);
    VLC::MediaPlayerEventManager& events = player->eventManager();
    events.onPaused([this] { onPaused(); });
    events.onPlaying([this] { onPlaying(); });
    events.onStopped([this] { onStopped(); });
    events.onVout([this] { onVout(); });
    // libvlc 3.0's list player names the wrong item in NextItemSet; the
    // media player's MediaChanged names the one that plays.
    events.onMediaChanged([this](const std::shared_ptr<VLC::Media>& media) { onMediaChanged(media); });

    auto list = std::make_shared<VLC::MediaListPlayer>(vlcInstance_);
    list->setMediaPlayer(*player);
    if (mediaList) list->setMediaList(*mediaList);
    player->setXwindow(static_cast<uint32_t>(qv::gui::nativeHandle(videoWindow)));

    std::lock_guard<std::mutex> lock(playersMutex);
    mediaPlayer = std::move(player);
    listPlayer = std::move(list);
}

void VlcQvPlayer::releasePlayers() {
    std::unique_ptr<VLC::MediaPlayer> player;
    std::shared_ptr<VLC::MediaListPlayer> list;
    {
        std::lock_guard<std::mutex> lock(playersMutex);
        player = std::move(mediaPlayer);
        list = std::move(listPlayer);
    }
    // The list player first: it holds the media player.
    list.reset();
    player.reset();
}

void VlcQvPlayer::destroyVlc() { releasePlayers(); }

void VlcQvPlayer::withPlayers(const std::function<void(VLC::MediaPlayer&, VLC::MediaListPlayer&)>& action) {
    std::lock_guard<std::mutex> lock(playersMutex);
    if (mediaPlayer && listPlayer) action(*mediaPlayer, *listPlayer);
}

void VlcQvPlayer::onPaused() {
    postToGui([this] { redrawButtons(); });
}

void VlcQvPlayer::onPlaying() {
    if (pauseOnStart.exchange(false)) {
        // Pausing now would leave the window black: wait for the picture.
        pausePending = true;
        const unsigned start = ++startCount;
        postToGui([this, start] {
            Fl::add_timeout(
                FIRST_FRAME_FALLBACK_SECONDS,
                [](void* data) {
                    VlcQvPlayer* self = VlcQvPlayer::Instance();
                    if (self->startCount == static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)) &&
                        self->pausePending.exchange(false))
                        self->pauseOnFirstFrame();
                },
                reinterpret_cast<void*>(static_cast<uintptr_t>(start)));
        });
    }
    postToGui([this] {
        // A detail window that is open holds the input: the focus stays in
        // it (taken, it would raise the main window over that window).
        if (playButton && !Fl::modal()) playButton->take_focus();
        redrawButtons();
    });
}

void VlcQvPlayer::onVout() {
    if (pausePending.exchange(false)) pauseOnFirstFrame();
}

void VlcQvPlayer::pauseOnFirstFrame() {
    actionExecutor.add([this] {
        withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
            if (list.state() == VLC::State::Playing) list.setPause(true);
        });
    });
}

void VlcQvPlayer::onStopped() {
    pauseOnStart = false;
    pausePending = false;
    abandonVerification();
    postToGui([this] {
        if (mediaPlayer && mediaPlayer->fullscreen()) {
            switchFullscreenMode(true);
            mainWindow->redraw();
        }
        redrawButtons();
        stoppedPlayingMedia();
    });
}

void VlcQvPlayer::onMediaChanged(const std::shared_ptr<VLC::Media>& media) {
    abandonVerification();
    postToGui([this, media] { nextItemSet(media); });
}

// ---- Media list, stop, play and pause ----

void VlcQvPlayer::setMediaList(const std::shared_ptr<VLC::MediaList>& list, std::vector<std::string> refusals) {
    abandonVerification();
    entryRefusals = std::move(refusals);
    std::atomic_store(&mediaList, list);
    if (listPlayer && list) listPlayer->setMediaList(*list);
    std::atomic_store(&currentMetaData, std::shared_ptr<DbVideoMetaData>());
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        pluginGuid.clear();
    }
    loadBookmarks();
    playlistTable->SetMediaList(list);
    playlistTable->redraw();
    setMenuItemActive(menuBar, "Сведения о видео", false);
    setMenuItemActive(menuBar, "Метки", false);
    postToGui([this] { updateTitle(); });
}

void VlcQvPlayer::stopVideo() {
    // libvlc may hold its own locks for long inside a command queued earlier
    // (closing an input): the stop waits its turn on the executor, and the
    // GUI thread waits for it no longer than the stop's own limit and a margin.
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    try {
        actionExecutor.add([this, stopped] {
            stopPlayers();
            stopped->set_value();
        });
    } catch (const std::exception&) {
        // The executor no longer runs (the controller goes): nothing else
        // calls libvlc now.
        stopPlayers();
        return;
    }
    if (done.wait_for(STOP_WAIT_LIMIT + STOP_QUEUE_MARGIN) != std::future_status::ready)
        LOG_ERROR("Playback stop still waits for the player's executor");
}

void VlcQvPlayer::stopPlayers() {
    withPlayers([this](VLC::MediaPlayer& player, VLC::MediaListPlayer& list) {
        // Not only while playing or paused: also while libvlc opens or
        // buffers a media (its state may still read NothingSpecial then), so
        // that nothing goes on reading or drawing afterwards.
        if (list.state() == VLC::State::Stopped) return;
        // An empty list keeps the list player from moving on while it stops.
        VLC::MediaList empty(vlcInstance_);
        list.setMediaList(empty);
        player.stop();
        if (!waitUntil([&list] { return list.state() == VLC::State::Stopped; }, STOP_WAIT_LIMIT))
            LOG_ERROR("Playback did not stop within %d ms", static_cast<int>(STOP_WAIT_LIMIT.count()));
        // The archive's list as it is now: the GUI thread may have opened
        // another one meanwhile.
        if (const std::shared_ptr<VLC::MediaList> current = std::atomic_load(&mediaList))
            list.setMediaList(*current);
    });
}

void VlcQvPlayer::pause() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
        if (list.state() == VLC::State::Playing) list.setPause(true);
    });
}

void VlcQvPlayer::unpause() {
    withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
        if (list.state() == VLC::State::Paused) list.setPause(false);
    });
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
        withPlayers([](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
            if (list.state() == VLC::State::Paused) list.setPause(false);
        });
    });
}

void VlcQvPlayer::playPauseVideo() {
    VlcQvPlayer* self = Instance();
    // The row is read here, on the GUI thread, when the command is given.
    const int row = self->playlistTable ? self->playlistTable->selectedRow() : -1;
    self->actionExecutor.add([self, row] { self->playPauseAction(row); });
}

void VlcQvPlayer::playPauseAction(int selectedRow) {
    withPlayers([selectedRow](VLC::MediaPlayer&, VLC::MediaListPlayer& list) {
        const VLC::State state = list.state();
        if (state == VLC::State::Playing || state == VLC::State::Paused)
            list.pause();
        else if (selectedRow < 0)
            list.play();
        else
            list.playItemAtIndex(selectedRow);
    });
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
                if (!self->indicatorsWindow) return;
                const VLC::State state =
                    self->listPlayer ? self->listPlayer->state() : VLC::State::NothingSpecial;
                const double maximum =
                    self->indicatorsWindow->slider ? self->indicatorsWindow->slider->maximum() : 0;
                self->indicatorsWindow->sliderValue(sliderPositionFor(time, state, maximum), false);
            });
        });
    }
    Fl::repeat_timeout(0.2, g_timer_cb);
}

void VlcQvPlayer::seekFromStrip(double seconds) {
    VlcQvPlayer* self = Instance();
    if (!self->mediaPlayer) return;
    if (static_cast<double>(self->mediaPlayer->length()) / 1000.0 <= seconds) return;
    self->sliderValueChanged(seconds);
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
    Fl_Menu_Item* popupItems = popupMenu ? const_cast<Fl_Menu_Item*>(popupMenu->menu()) : nullptr;
    if (!mediaPlayer->fullscreen()) {
        savedWindowGeometry = {mainWindow->x(), mainWindow->y(), mainWindow->w(), mainWindow->h()};
        savedVideoGeometry = {videoWindow->x(), videoWindow->y(), videoWindow->w(), videoWindow->h()};
        mainWindow->resizable(nullptr);
        controlsGroup->hide();
        statusGroup->hide();
        playlistPanel->hide();
        int X, Y, W, H;
        Fl::screen_xywh(X, Y, W, H);
        mainWindow->resize(X, Y, W, H);
        videoWindow->resize(0, 0, mainWindow->w(), mainWindow->h());
        mainWindow->fullscreen();
        mediaPlayer->setFullscreen(true);
        if (popupItems) popupItems[1].label("Выход из полноэкранного режима");
    } else {
        const WindowGeometry window = savedWindowGeometry;
        const WindowGeometry video = savedVideoGeometry;
        mainWindow->fullscreen_off(window.x, window.y, window.w, window.h);
        mainWindow->resize(window.x, window.y, window.w, window.h);
        videoWindow->resize(video.x, video.y, video.w, video.h);
        controlsGroup->show();
        statusGroup->show();
        playlistPanel->show();
        mediaPlayer->setFullscreen(false);
        mainWindow->resizable(videoWindow);
        mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
        savedWindowGeometry = WindowGeometry();
        savedVideoGeometry = WindowGeometry();
        if (popupItems) popupItems[1].label("Полноэкранный режим");
    }
    mainWindow->init_sizes();
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
}

// ---- After playback stopped ----

void VlcQvPlayer::stoppedPlayingMedia() {
    // The Stopped handler already abandoned the verification: what it still
    // posts is dropped.
    resetVerificationDisplay(false);
    std::atomic_store(&currentMetaData, std::shared_ptr<DbVideoMetaData>());
    {
        std::lock_guard<std::mutex> lock(httpMutex);
        pluginGuid.clear();
    }
    setMenuItemActive(menuBar, "Сведения о видео", false);
    setMenuItemActive(menuBar, "Метки", false);
    if (menuBar) menuBar->redraw();
    updateTitle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (videoWindow) videoWindow->redraw();
}
