#include "support/GuiTestSupport.h"

#include <FL/Fl.H>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"

namespace guitest {

namespace {
LogCapture* g_capture = nullptr;
}

LogCapture* LogCapture::install() {
    if (!g_capture) {
        g_capture = new LogCapture;
        LogThread::Instance()->InitLogObject(g_capture);
        LogThread::Instance()->start();
    }
    return g_capture;
}

void LogCapture::uninstall() {
    LogThread::Instance()->stop();
    g_capture = nullptr;
}

bool LogCapture::ImplAddMiniDump(const std::string&, const std::string&) { return true; }

bool LogCapture::ImplAddMessage(long, const std::string&, const std::string&, const std::string& message,
                                int) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(message);
    return true;
}

bool LogCapture::contains(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& message : received)
        if (message.find(part) != std::string::npos) return true;
    return false;
}

bool LogCapture::waitFor(const std::string& part, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains(part)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return contains(part);
}

std::vector<std::string> LogCapture::messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Fl::wait(0.02);
    }
    return true;
}

Fl_Window* findShownWindow(const std::string& utf8Label) {
    for (Fl_Window* window = Fl::first_window(); window; window = Fl::next_window(window))
        if (window->shown() && window->label() && utf8Label == window->label()) return window;
    return nullptr;
}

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
        return w->visible() && w->label() && utf8Label == w->label() && dynamic_cast<Fl_Button*>(w);
    }));
}

std::vector<std::string> visibleLabels(Fl_Group* group) {
    std::vector<std::string> labels;
    findWidget(group, [&](Fl_Widget* w) {
        if (w->visible() && w->label()) labels.push_back(w->label());
        return false;
    });
    return labels;
}

namespace {
struct Pending {
    std::string label;
    std::function<void(Fl_Window*)> action;
    bool needFocus;
};

void poll(void* data) {
    auto* pending = static_cast<Pending*>(data);
    Fl_Window* window = findShownWindow(pending->label);
    if (window && pending->needFocus && qv::gui::focusedWindow() != qv::gui::nativeHandle(window))
        window = nullptr;
    if (!window) {
        Fl::repeat_timeout(0.02, poll, data);
        return;
    }
    pending->action(window);
    delete pending;
}
}  // namespace

void whenShown(const std::string& utf8Label, std::function<void(Fl_Window*)> action, bool needFocus) {
    Fl::add_timeout(0.02, poll, new Pending{utf8Label, std::move(action), needFocus});
}

int xdotool(const std::string& arguments) {
    const int status = std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
    return status;
}

std::string screenshot(const std::string& name) {
    qv::gui::syncToolkitDisplay();
    const std::filesystem::path dir = std::filesystem::path(QV_TEST_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (name + ".png");
    const std::string command =
        "xwd -root -display \"$DISPLAY\" | /usr/bin/convert xwd:- '" + file.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return file.string();
}

std::string ansi(const char* utf8) { return convertFromUtf8(utf8); }

}  // namespace guitest
