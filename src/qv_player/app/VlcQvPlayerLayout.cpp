// The controller's side of the main window: what its buttons, menus, strip
// and playlist run, the upkeep of the buttons and the change notifications.
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/app/MainWindow.h"
#include "qv_player/app/MainWindowView.h"
#include "qv_player/widgets/PlaylistTable.h"

#include <FL/Fl_Menu_Bar.H>

void VlcQvPlayer::drawMainWindow() {
    MainWindowView::Actions actions;
    actions.playPause = [] { playPauseVideo(); };
    actions.fullscreen = [this] { switchFullscreenMode(false); };
    // libvlc calls that may block run on the controller's executor, never on
    // the GUI thread.
    actions.previous = [this] { actionExecutor.add([this] { prev(); }); };
    actions.next = [this] { actionExecutor.add([this] { next(); }); };
    actions.openFile = [] { openFileCb(nullptr, nullptr); };
    actions.videoInfo = [this] { showVideoInfo(); };
    actions.certificate = [this] { showCert(); };
    actions.signatureCheck = [] { openGosuslugiCb(nullptr, nullptr); };
    actions.bookmarks = [this] { showBookmarks(); };
    actions.help = [] { showHelpCb(nullptr, nullptr); };
    actions.close = [this] { hidePlayer(); };
    actions.seek = [this](double seconds) { seekFromStrip(seconds); };
    // The table's clicks reach the list player from its own worker, through
    // withPlayers as every use of the players off the GUI thread.
    actions.playlist.clickWait = clickWait;
    // No pause on the first picture: also not for a start whose Playing
    // event has already taken the flag (a double click that came late).
    actions.playlist.setPauseOnStart = [this](bool pause) {
        pauseOnStart = pause;
        if (!pause) firstPicturePause = 0;
    };
    actions.playlist.pauseOnStartPending = [this] {
        return pauseOnStart.load() || firstPicturePause.load() != 0;
    };
    actions.playlist.listPlayerStopped = [this] {
        return !listPlayer || listPlayer->state() == VLC::State::Stopped;
    };
    actions.playlist.withListPlayer = [this](const std::function<void(VLC::MediaListPlayer&)>& action) {
        withPlayers([&action](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { action(list); });
    };
    actions.playlist.unpause = [this] { unpause(); };
    view.build(std::move(actions));
    view.playlistTable->checkColumnShown = false;
    view.playlistTable->SetColSizes();
    // The buttons follow the list player's state.
    subscribe([this] { redrawButtons(); });
}

void VlcQvPlayer::redrawButtons() {
    // The state as the list player's events told it: no libvlc call.
    if (!listPlayer) return;
    const VLC::State state = listPlayer->state();
    view.showPlaybackState(state == VLC::State::Playing, state == VLC::State::Paused);
}

VLC::State VlcQvPlayer::playbackState() const {
    std::shared_ptr<VLC::MediaListPlayer> list;
    {
        std::lock_guard<std::mutex> lock(playersMutex);
        list = listPlayer;
    }
    return list ? list->state() : VLC::State::NothingSpecial;
}

void VlcQvPlayer::subscribe(std::function<void()> listener) {
    listeners.push_back(std::move(listener));
}

void VlcQvPlayer::notifyStateChanged() {
    for (const std::function<void()>& listener : listeners) listener();
}

Fl_Window* VlcQvPlayer::window() const { return view.mainWindow; }

Fl_Widget* VlcQvPlayer::menu() const { return view.menuBar; }
