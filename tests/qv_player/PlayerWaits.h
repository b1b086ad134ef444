#pragma once
// Waits of the player tests that end on the event that answers the question,
// not after a pause of fixed length: work queued on an executor has run, what
// it posted has reached the GUI thread, and libvlc's starts and pauses are
// counted as they come, so that a test can watch for the one that would show
// a fault.
#include <atomic>
#include <memory>

#include "Utils/ActionExecutorThread.h"
#include "platform/vlc/Vlc.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"
#include "support/GuiTestSupport.h"

namespace playertest {

// How long a test watches for the event that would show a fault once the work
// that could cause it has run: libvlc acts on a command on its own threads,
// and a loaded machine may take seconds.
constexpr double kFaultWatchSeconds = 5.0;

// Pumps the toolkit until an action queued on `executor` now has run, and so
// everything queued there before it; false when the time is up.
inline bool queuedWorkDone(ActionExecutorThread& executor, double seconds = 30) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    executor.add([ran] { *ran = true; });
    return guitest::pumpUntil([&] { return ran->load(); }, seconds);
}

// queuedWorkDone, and then everything that work posted to the GUI thread has
// run there too (the posts run in order).
inline bool queuedWorkShown(ActionExecutorThread& executor, double seconds = 30) {
    auto shown = std::make_shared<std::atomic<bool>>(false);
    executor.add([shown] { postToGui([shown] { *shown = true; }); });
    return guitest::pumpUntil([&] { return shown->load(); }, seconds);
}

// A media player's events from the call of countEvents on.
struct PlayerEvents {
    std::atomic<int> opening{0}, playing{0}, paused{0};
    // Media opened or started.
    int starts() const { return opening + playing; }
};

// Counts the player's events for as long as it lives (on libvlc's threads).
inline std::shared_ptr<PlayerEvents> countEvents(VLC::MediaPlayer& player) {
    auto events = std::make_shared<PlayerEvents>();
    VLC::MediaPlayerEventManager& manager = player.eventManager();
    manager.onOpening([events] { ++events->opening; });
    manager.onPlaying([events] { ++events->playing; });
    manager.onPaused([events] { ++events->paused; });
    return events;
}

}  // namespace playertest
