#pragma once
// The one way work crosses to the GUI thread: workers post, the GUI thread
// runs what was posted when it next handles its awake callbacks.
#include <functional>

// Runs `work` on the GUI thread in posting order. Any thread; never waits
// and takes no toolkit lock. A std::exception from the work is logged. Work
// still queued when the process ends is dropped.
void postToGui(std::function<void()> work);
