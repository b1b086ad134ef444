#pragma once
// The real player for a window test: the global executor running, the main
// window shown at the screen's origin, the players made; and its release
// before the test's end. GUI thread, which holds the toolkit lock between
// the two.
#include <FL/Fl.H>

#include "Utils/ActionExecutorThread.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "support/GuiTestSupport.h"

namespace playertest {

// The player shown; null when its windows did not come up (a failure is recorded).
inline VlcQvPlayer* showPlayer() {
    Fl::lock();
    ActionExecutorThread::Instance()->start();
    VlcQvPlayer* player = VlcQvPlayer::Instance();
    if (!player->dataAccessor()) player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
    if (!viewOf(player).videoInfoWindow) viewOf(player).videoInfoWindow = new VideoInfoWindow();
    viewOf(player).mainWindow->position(0, 0);
    viewOf(player).mainWindow->show();
    if (!guitest::pumpUntil([&] { return viewOf(player).mainWindow->visible() && viewOf(player).videoWindow->visible(); })) {
        ADD_FAILURE() << "the player's windows did not come up";
        return nullptr;
    }
    inside(player).initVlc();
    return player;
}

// Releases the players; a verification still running shows its results
// through the toolkit, so the lock goes before its thread is joined.
inline void releasePlayer(VlcQvPlayer* player) {
    if (player) player->hidePlayer();
    Fl::unlock();
    ActionExecutorThread::Instance()->stop();
}

}  // namespace playertest
