#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include "Utils/Log.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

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

void setWindowsCursor(int cursor) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->cursor(static_cast<Fl_Cursor>(cursor));
}

WindowOrigin centeredOrigin(int X, int Y, int W, int H, int w, int h) {
    return {X + std::max(0, W / 2 - w / 2), Y + std::max(0, H / 2 - h / 2)};
}

double sliderPositionFor(int64_t milliseconds, VLC::State state, double maximum) {
    if (milliseconds > 150) return std::round(static_cast<double>(milliseconds) / 1000.0);
    if (state == VLC::State::Stopping) return maximum;
    return 0.0;
}

int64_t seekMilliseconds(double seconds) {
    if (seconds == 0.0) seconds = 0.001;
    return static_cast<int64_t>(seconds * 1000);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
