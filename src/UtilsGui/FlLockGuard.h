#pragma once
#include <FL/Fl.H>

// Holds the toolkit's global lock (Fl::lock) for its lifetime. Threads other
// than the GUI thread take it around every touch of widgets or toolkit
// globals. The GUI thread must have called Fl::lock() once before its event
// loop, as the toolkit requires.
class FlLockGuard {
public:
    FlLockGuard() { Fl::lock(); }
    ~FlLockGuard() { Fl::unlock(); }
    FlLockGuard(const FlLockGuard&) = delete;
    FlLockGuard& operator=(const FlLockGuard&) = delete;
};
