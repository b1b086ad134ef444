/*
 * Talks to the X server, and to an EWMH window manager when one runs, on behalf of the suite's
 * windows. connection() gives each thread its own Display, registers it in a shared set and
 * installs trapErrors, which ignores errors on those displays and passes the rest to the handler
 * found before it. Lookups walk the root's children topmost first with collectTopLevel and read
 * titles with readTitle. State changes send client messages to the root when windowManagerRunning
 * finds a manager; otherwise they edit properties, raise or focus directly.
 */
#include "platform/gui/WindowManager.h"

#include "platform/gui/Display.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace qv::gui {
namespace {

// Errors on our own connections (a window that vanished between two calls)
// are expected and ignored; errors of other connections go to the handler
// that was installed before ours.
// Never destroyed: detached threads may still use them while the process exits.
std::mutex& connectionsMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::set<Display*>& connections() {
    static std::set<Display*>* set = new std::set<Display*>;
    return *set;
}
// The handler that trapErrors replaced; it is read from whichever thread receives an error.
std::atomic<XErrorHandler> g_previousHandler{nullptr};

int trapErrors(Display* display, XErrorEvent* event) {
    {
        std::lock_guard<std::mutex> lock(connectionsMutex());
        // Returning 0 ignores the error, where the Xlib default handler would print it and exit.
        if (connections().count(display)) return 0;
    }
    XErrorHandler previous = g_previousHandler.load();
    return previous ? previous(display, event) : 0;
}

void installErrorTrap() {
    XErrorHandler previous = XSetErrorHandler(trapErrors);
    // This runs on every connection() call because other code may install its own handler in the
    // meantime. While ours is still in place, XSetErrorHandler returns trapErrors itself; storing
    // that as the previous handler would make trapErrors call itself, so the saved handler is
    // kept.
    if (previous != trapErrors) g_previousHandler = previous;
}

struct ThreadConnection {
    Display* display = nullptr;
    ~ThreadConnection() { close(); }
    void close() {
        if (!display) return;
        {
            std::lock_guard<std::mutex> lock(connectionsMutex());
            connections().erase(display);
        }
        XCloseDisplay(display);
        display = nullptr;
    }
};

// Destroyed at thread exit, which closes the display and removes it from the set.
thread_local ThreadConnection t_connection;

Display* connection() {
    if (!t_connection.display) {
        initXThreads();
        Display* display = XOpenDisplay(nullptr);
        // With no X server reachable, callers get nullptr and return their empty result; the next
        // call tries again.
        if (!display) return nullptr;
        std::lock_guard<std::mutex> lock(connectionsMutex());
        connections().insert(display);
        t_connection.display = display;
    }
    installErrorTrap();
    return t_connection.display;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<unsigned long> readLongs(Display* display, Window window, Atom property, Atom type) {
    std::vector<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 32-bit items; any other type or format gives an empty result. Xlib
    // returns format-32 data as longs, hence unsigned long.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && actualType == type) {
        const unsigned long* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

bool readTitle(Display* display, Window window, std::string& title) {
    const Atom utf8 = atom(display, "UTF8_STRING");
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The EWMH UTF-8 title comes first; the 4096 is a length in 32-bit units.
    if (XGetWindowProperty(display, window, atom(display, "_NET_WM_NAME"), 0, 4096, False, utf8, &actualType,
                           &format, &count, &after, &data) == Success &&
        data && actualType == utf8 && format == 8) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return true;
    }
    if (data) XFree(data);

    XTextProperty property{};
    // Without WM_NAME the window counts as untitled, which makes collectTopLevel look inside it.
    if (!XGetWMName(display, window, &property) || !property.value) return false;
    char** list = nullptr;
    int listCount = 0;
    // Legacy WM_NAME is converted to UTF-8; if the conversion fails, its raw bytes are taken as
    // they are.
    if (Xutf8TextPropertyToTextList(display, &property, &list, &listCount) >= Success && list &&
        listCount > 0) {
        title = list[0];
        XFreeStringList(list);
    } else {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    }
    XFree(property.value);
    return true;
}

bool isViewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Viewable windows that carry a title, top of the stacking order first. A
// reparenting window manager's frames are looked through.
void collectTopLevel(Display* display, Window parent, int depth, std::vector<Window>& out) {
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOfParent, &children, &count)) return;
    // XQueryTree lists children bottom to top, so walking backwards yields the topmost first.
    for (unsigned int i = count; i-- > 0;) {
        const Window child = children[i];
        if (!isViewable(display, child)) continue;
        std::string title;
        // Untitled children, such as a reparenting manager's frames, are searched further: root
        // children are at depth 0, their children at 1, and those at depth 2 are checked but not
        // entered.
        if (readTitle(display, child, title))
            out.push_back(child);
        else if (depth < 2)
            collectTopLevel(display, child, depth + 1, out);
    }
    if (children) XFree(children);
}

bool windowManagerRunning(Display* display) {
    const Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<unsigned long> fromRoot =
        readLongs(display, DefaultRootWindow(display), check, XA_WINDOW);
    // The EWMH check: the root names a window whose own property names itself. A root property
    // left behind by a manager that has exited fails the second test.
    if (fromRoot.empty() || !fromRoot[0]) return false;
    const std::vector<unsigned long> fromChild = readLongs(display, fromRoot[0], check, XA_WINDOW);
    return !fromChild.empty() && fromChild[0] == fromRoot[0];
}

void sendToRoot(Display* display, Window window, Atom message, long l0, long l1, long l2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    // l0 to l2 depend on the message: for _NET_WM_STATE the action (1 add, 0 remove) and the atom;
    // for _NET_ACTIVE_WINDOW the source, the timestamp and the current active window.
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = 1;  // request from an application
    // Sent to the root with the substructure masks, as EWMH requires, so the window manager
    // receives it.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

}  // namespace

NativeWindow findTopLevelWindow(const std::function<bool(const std::string& utf8Title)>& matches) {
    Display* display = connection();
    if (!display) return 0;
    std::vector<Window> windows;
    collectTopLevel(display, DefaultRootWindow(display), 0, windows);
    for (Window window : windows) {
        std::string title;
        if (readTitle(display, window, title) && matches(title)) return window;
    }
    return 0;
}

bool isWindow(NativeWindow window) {
    Display* display = connection();
    if (!display || !window) return false;
    XWindowAttributes attributes{};
    // Any attribute reply means the id still names a window; the error for a vanished id is
    // ignored by trapErrors.
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

void setTopmost(NativeWindow window, bool topmost) {
    Display* display = connection();
    if (!display || !window) return;
    const Atom state = atom(display, "_NET_WM_STATE");
    const Atom above = atom(display, "_NET_WM_STATE_ABOVE");
    if (windowManagerRunning(display)) {
        sendToRoot(display, window, state, topmost ? 1 : 0, static_cast<long>(above), 0);
    } else {
        // Nobody manages the state: keep the property as a manager would.
        std::vector<unsigned long> atoms = readLongs(display, window, state, XA_ATOM);
        // Removing every ABOVE entry first keeps a repeated call from adding a duplicate.
        atoms.erase(std::remove(atoms.begin(), atoms.end(), above), atoms.end());
        if (topmost) atoms.push_back(above);
        XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    }
    // Entering the layer also raises the window directly, whichever branch set the state.
    if (topmost) XRaiseWindow(display, window);
    // Flushes and waits for the server to process the requests, so their errors are handled before
    // returning.
    XSync(display, False);
}

void bringToForeground(NativeWindow window) {
    Display* display = connection();
    if (!display || !window) return;
    if (windowManagerRunning(display)) {
        sendToRoot(display, window, atom(display, "_NET_ACTIVE_WINDOW"), 1, CurrentTime, 0);
    } else if (isViewable(display, window)) {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XSync(display, False);
}

void setTransientFor(NativeWindow window, NativeWindow owner) {
    Display* display = connection();
    if (!display || !window) return;
    if (owner)
        XSetTransientForHint(display, window, owner);
    else
        XDeleteProperty(display, window, XA_WM_TRANSIENT_FOR);
    XSync(display, False);
}

NativeWindow transientFor(NativeWindow window) {
    Display* display = connection();
    if (!display || !window) return 0;
    Window owner = 0;
    return XGetTransientForHint(display, window, &owner) ? owner : 0;
}

bool isTopmost(NativeWindow window) {
    Display* display = connection();
    if (!display || !window) return false;
    const std::vector<unsigned long> atoms =
        readLongs(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM);
    // Reads the state property directly, so it reflects only what a manager or setTopmost has
    // written.
    return std::find(atoms.begin(), atoms.end(), atom(display, "_NET_WM_STATE_ABOVE")) != atoms.end();
}

bool isTopOfStack(NativeWindow window) {
    Display* display = connection();
    if (!display || !window) return false;
    std::vector<Window> windows;
    collectTopLevel(display, DefaultRootWindow(display), 0, windows);
    // True only when the window heads collectTopLevel's topmost-first list of titled windows.
    return !windows.empty() && windows.front() == window;
}

NativeWindow focusedWindow() {
    Display* display = connection();
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot means the focus follows the pointer, with no single window; it comes back as 0,
    // like None.
    return focus == PointerRoot ? 0 : focus;
}

std::string windowTitle(NativeWindow window) {
    Display* display = connection();
    std::string title;
    if (display && window) readTitle(display, window, title);
    return title;
}

unsigned pointerButtonsDown() {
    Display* display = connection();
    if (!display) return 0;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return 0;
    // For example, left and right held together give 1 | 4 = 5.
    return ((mask & Button1Mask) ? 1u : 0u) | ((mask & Button2Mask) ? 2u : 0u) |
           ((mask & Button3Mask) ? 4u : 0u);
}

NativeWindow nativeHandle(const Fl_Window* window) {
    Fl_Window* shown = const_cast<Fl_Window*>(window);
    return shown && shown->shown() ? fl_xid(shown) : 0;
}

// A later call on the same thread opens a new connection, because connection() finds the display
// cleared.
void releaseThreadConnection() { t_connection.close(); }

}  // namespace qv::gui
