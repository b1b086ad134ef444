#pragma once
// Window-manager calls over Xlib: find a top-level window by its title, keep
// it above the others, give it the input focus, test that it still exists.
// Every calling thread uses its own connection to the X server, opened on
// first use and closed when the thread ends; without a display every call
// finds nothing and does nothing.
#include <functional>
#include <string>

class Fl_Window;

namespace qv::gui {

using NativeWindow = unsigned long;  // an X window id; 0 is no window

// The top-most viewable top-level window whose UTF-8 title satisfies
// `matches`, or 0.
NativeWindow findTopLevelWindow(const std::function<bool(const std::string& utf8Title)>& matches);

bool isWindow(NativeWindow window);

// Puts the window in, or takes it out of, the "above" layer without moving
// or resizing it; entering the layer also raises it to the top.
void setTopmost(NativeWindow window, bool topmost);

// Asks for the window to become the active one (raised, input focus).
void bringToForeground(NativeWindow window);

// Marks the window as belonging to `owner` (WM_TRANSIENT_FOR): a window
// manager keeps it above its owner. An owner of 0 removes the mark.
void setTransientFor(NativeWindow window, NativeWindow owner);
// The window's owner as marked, or 0.
NativeWindow transientFor(NativeWindow window);

// State queries, as another program would observe them.
bool isTopmost(NativeWindow window);
bool isTopOfStack(NativeWindow window);
NativeWindow focusedWindow();
std::string windowTitle(NativeWindow window);

// Mouse buttons held down now: bit 0 left, bit 1 middle, bit 2 right.
unsigned pointerButtonsDown();

// The X window of a shown toolkit window, or 0. GUI thread only.
NativeWindow nativeHandle(const Fl_Window* window);

// Closes the calling thread's own display connection now, instead of at the
// thread's end (a thread that must be done with the display before the
// process exits calls it last).
void releaseThreadConnection();

}  // namespace qv::gui
