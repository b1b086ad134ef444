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

#include <gtest/gtest.h>

namespace playertest {

// Shows the main window at the screen's origin and, once it and its video
// window are exposed, makes the players over the video window; false (a
// failure recorded) when the windows did not come up.
inline bool showWithPlayers(VlcQvPlayer* player) {
    MainWindowView& view = viewOf(player);
    view.mainWindow->position(0, 0);
    view.mainWindow->show();
    if (!guitest::pumpUntil(
            [&] { return guitest::exposed(view.mainWindow) && guitest::exposed(view.videoWindow); })) {
        ADD_FAILURE() << "the player's windows did not come up";
        return false;
    }
    // Drawn once before the players are made: made before the first drawing,
    // the leak check at exit was seen to crash on a thread-local block of this
    // thread that it could not read.
    Fl::flush();
    inside(player).initVlc();
    return true;
}

// The player shown; null when its windows did not come up (a failure is recorded).
inline VlcQvPlayer* showPlayer() {
    Fl::lock();
    ActionExecutorThread::Instance()->start();
    VlcQvPlayer* player = VlcQvPlayer::Instance();
    if (!player->dataAccessor()) player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
    viewOf(player).buildDetailWindows();
    return showWithPlayers(player) ? player : nullptr;
}

// Releases the players; a verification still running shows its results
// through the toolkit, so the lock goes before its thread is joined.
inline void releasePlayer(VlcQvPlayer* player) {
    if (player) {
        player->hidePlayer();
        inside(player).finishLibvlcWork();
    }
    Fl::unlock();
    ActionExecutorThread::Instance()->stop();
}

}  // namespace playertest
