// The toolkit's native window record (Fl_X), which tells whether a window has been exposed.
#define FL_INTERNALS
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"

namespace guitest {

// Checks `done` before each wait, so a condition that already holds returns true without pumping.
// Each turn waits at most 0.02 s, so the deadline can be overshot by about that much. With
// `seconds` 0 and `done` false, it returns false after one check.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The toolkit's loop runs on this thread, so timers and events that could make `done` true
        // only run here.
        Fl::wait(0.02);
    }
    return true;
}

void pumpEvents(int rounds, double each) {
    for (int i = 0; i < rounds; ++i) Fl::wait(each);
}

// The second flush and sync send the redraws that the five pumped rounds caused, so the server has
// them when this returns.
void settle() {
    Fl::flush();
    qv::gui::syncToolkitDisplay();
    pumpEvents(5);
    Fl::flush();
    qv::gui::syncToolkitDisplay();
}

// Hiding a window drops it from the toolkit's list of shown windows, so `first_window` moves on to
// the next one until none is left.
void hideAllWindows() {
    while (Fl_Window* window = Fl::first_window()) window->hide();
}

Fl_Window* findShownWindow(const std::string& utf8Label) {
    for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
        if (window->shown() && window->label() && utf8Label == window->label()) return window;
    return nullptr;
}

bool exposed(Fl_Window* window) {
    const Fl_X* native = window->shown() ? Fl_X::i(window) : nullptr;
    // `wait_for_expose` is cleared once the first Expose arrives. `Fl_X` is reachable only because
    // FL_INTERNALS is defined before the include.
    return native && !native->wait_for_expose;
}

bool onTop(Fl_Window* window) {
    if (!window->shown()) return false;
    // Without the sync, requests still buffered on this side could leave the queried stacking
    // order stale.
    XSync(fl_display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // X lists a window's children in stacking order, bottom-most first.
    if (!XQueryTree(fl_display, RootWindow(fl_display, fl_screen), &root, &parent, &children, &count)) return false;
    // Bottom-most first: the last window that is mapped is on top.
    Window top = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(fl_display, children[i], &attributes) && attributes.map_state == IsViewable)
            top = children[i];
    }
    if (children) XFree(children);
    // Under a window manager that reparents, the root's child is the frame rather than this
    // window, so the comparison is false.
    return top == fl_xid(window);
}

// Pre-order search: a child group is tested itself before its descendants, but `group` itself is
// never tested.
Fl_Widget* findWidget(Fl_Group* group, const std::function<bool(Fl_Widget*)>& matches) {
    if (!group) return nullptr;
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* child = group->child(i);
        if (matches(child)) return child;
        if (Fl_Group* inner = child->as_group())
            if (Fl_Widget* found = findWidget(inner, matches)) return found;
    }
    return nullptr;
}

Fl_Button* findButton(Fl_Group* group, const std::string& utf8Label) {
    return static_cast<Fl_Button*>(findWidget(group, [&](Fl_Widget* w) {
        // The dynamic_cast is in the predicate, so only buttons match and the static_cast above
        // receives a button or null. `visible()` tests the widget's own flag, not its parents'.
        return w->visible() && w->label() && utf8Label == w->label() && dynamic_cast<Fl_Button*>(w);
    }));
}

std::vector<std::string> visibleLabels(Fl_Group* group) {
    std::vector<std::string> labels;
    findWidget(group, [&](Fl_Widget* w) {
        if (w->visible() && w->label()) labels.push_back(w->label());
        // Returning false keeps the search going through the whole tree; the labels are gathered
        // as it goes.
        return false;
    });
    return labels;
}

namespace {
// Allocated in whenShown and passed through the timeouts as `void*`. It is deleted by whichever
// callback ends the chain.
struct Pending {
    std::string label;
    std::function<void(Fl_Window*)> action;
    bool needFocus;
    double settleSeconds;
};

void runSettled(void* data) {
    auto* pending = static_cast<Pending*>(data);
    // The window is looked up again by label because the one poll found may be gone after the
    // settle time. `pending` is deleted whether or not the action runs.
    if (Fl_Window* window = findShownWindow(pending->label)) pending->action(window);
    delete pending;
}

void poll(void* data) {
    auto* pending = static_cast<Pending*>(data);
    Fl_Window* window = findShownWindow(pending->label);
    if (window && pending->needFocus && qv::gui::focusedWindow() != qv::gui::nativeHandle(window))
        window = nullptr;
    if (window && pending->settleSeconds > 0 && !window->visible()) window = nullptr;
    if (!window) {
        // Polling goes on every 0.02 s with no limit, so the Pending lives until a matching window
        // turns up.
        Fl::repeat_timeout(0.02, poll, data);
        return;
    }
    if (pending->settleSeconds > 0) {
        // Ownership of `pending` passes to runSettled.
        Fl::add_timeout(pending->settleSeconds, runSettled, data);
        return;
    }
    pending->action(window);
    delete pending;
}
}  // namespace

void whenShown(const std::string& utf8Label, std::function<void(Fl_Window*)> action, bool needFocus,
               double settleSeconds) {
    // This returns at once. The action runs only while the caller pumps the toolkit's loop, for
    // example through pumpUntil.
    Fl::add_timeout(0.02, poll, new Pending{utf8Label, std::move(action), needFocus, settleSeconds});
}

int xdotool(const std::string& arguments) {
    // The arguments pass through the shell as they are, so the caller quotes them. The tool's
    // output is discarded.
    const int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    return status;
}

void handleGivenInput() {
    qv::gui::syncToolkitDisplay();
    // `check` handles the events already queued without waiting for more.
    Fl::check();
}

bool screenshotTo(const std::string& path) {
    qv::gui::syncToolkitDisplay();
    const std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    const std::string command = "xwd -root -silent -display \"$DISPLAY\" | /usr/bin/convert xwd:- png:'" +
                                file.string() + "' 2>/dev/null";
    // True only when the shell reports status 0 for the xwd-to-convert pipeline.
    return std::system(command.c_str()) == 0;
}

std::string screenshot(const std::string& name) {
    // QV_TEST_BINARY_DIR comes from the build's definitions.
    const std::filesystem::path file =
        std::filesystem::path(QV_TEST_BINARY_DIR) / "screenshots" / (name + ".png");
    if (!screenshotTo(file.string())) return {};
    return file.string();
}

std::string ansi(const char* utf8) { return convertFromUtf8(utf8); }

namespace {

// Root window properties of a window manager, which outlive it.
const char* const kManagerProperties[] = {"_NET_SUPPORTING_WM_CHECK", "_NET_ACTIVE_WINDOW",
                                          "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING",
                                          "_WIN_SUPPORTING_WM_CHECK"};

void deleteManagerProperties(Display* display) {
    const Window root = DefaultRootWindow(display);
    for (const char* name : kManagerProperties)
        XDeleteProperty(display, root, XInternAtom(display, name, False));
    // The sync applies the deletions before the display closes or jwm is started.
    XSync(display, False);
}

// Whether a window manager has named its check window on the root window.
bool managerAnnounced(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit item of type WINDOW. The property counts only when exactly one window id
    // comes back.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display),
                                          XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                          False, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) XFree(data);
    return status == Success && type == XA_WINDOW && items == 1;
}

}  // namespace

WindowManager::WindowManager() {
    Display* display = XOpenDisplay(nullptr);
    // Without a display, `pid_` stays -1 and running() is false.
    if (!display) return;
    // What an earlier window manager left would pass for this one's sign.
    deleteManagerProperties(display);
    char* const argv[] = {const_cast<char*>("jwm"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "jwm", nullptr, nullptr, argv, environ) == 0) {
        pid_ = pid;
        // It manages the screen once it has named its check window.
        pumpUntil([&] { return managerAnnounced(display); }, 30);
    }
    XCloseDisplay(display);
}

WindowManager::~WindowManager() {
    if (pid_ <= 0) return;
    // Asked to end, then made to: a window manager busy with a window may not
    // answer SIGTERM, and the test must not wait on it for ever.
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // `waitpid` returns the pid once jwm has ended, or -1 on error; either ends the loop. It polls
    // every 20 ms.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // A blocking wait after SIGKILL reaps the process.
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The toolkit asks the window named by _NET_SUPPORTING_WM_CHECK for its
    // properties; a window that is gone ends the next program with BadWindow.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // This runs only after jwm has ended, so it cannot write the properties back.
    deleteManagerProperties(display);
    XCloseDisplay(display);
}

}  // namespace guitest
