#include "UtilsGui/GuiThread.h"

#include "Utils/Log.h"

#include <FL/Fl.H>

#include <deque>
#include <mutex>

namespace {

// Work waiting for the GUI thread. The queue is never destroyed: the
// controller, a static that may be destroyed after any other, still posts to
// it while it stops playback at exit.
struct GuiQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
};

GuiQueue& guiQueue() {
    static GuiQueue* queue = new GuiQueue;
    return *queue;
}

// One awake callback runs everything queued so far, in order.
void drainGuiQueue(void*) {
    GuiQueue& queue = guiQueue();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.work.empty()) return;
            next = std::move(queue.work.front());
            queue.work.pop_front();
        }
        // A failure of one piece of work never leaves the toolkit's loop.
        try {
            next();
        } catch (const std::exception& e) {
            LOG_ERROR("%s", e.what());
        }
    }
}

}  // namespace

void postToGui(std::function<void()> work) {
    GuiQueue& queue = guiQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.work.push_back(std::move(work));
    }
    // The toolkit creates its awake ring on first use without a lock of its
    // own; posters take turns. (Not the queue's mutex: the GUI thread takes
    // that one, and a full awake pipe waits for the GUI thread.)
    static std::mutex* awakeMutex = new std::mutex;
    std::lock_guard<std::mutex> lock(*awakeMutex);
    Fl::awake(drainGuiQueue, nullptr);
}

