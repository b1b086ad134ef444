#pragma once
// Access to the X display shared by the toolkit and the window-manager calls.

namespace qv::gui {

// Makes Xlib thread-safe. Called before any X or toolkit call of the process;
// later calls do nothing.
void initXThreads();

// True when the display named by the environment can be opened. A display
// once reached is taken as available for the rest of the process.
bool displayAvailable();

// Opens the toolkit's display if it is not open yet, so that a display that
// cannot be reached gives false instead of ending the process. GUI thread only.
bool ensureToolkitDisplay();

// Waits until the X server has handled every request the toolkit sent.
// GUI thread only.
void syncToolkitDisplay();

}  // namespace qv::gui
