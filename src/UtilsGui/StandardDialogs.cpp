/*
 * Implements the shared modal dialogs on the toolkit. Each public dialog goes through runDialog,
 * which refuses when the GUI thread is unknown or there is no display, takes the recursive dialog
 * lock and asks the activator thread to raise the titled window. It then runs the dialog body on
 * the GUI thread through execUISync, which passes a function and a promise through the toolkit's
 * awake queue and blocks on the future. Message boxes use the toolkit's fl_ calls; the choice,
 * login and link dialogs are windows built on first use, reused afterwards and driven by
 * runCustomDialog's polling loop.
 */
#include "UtilsGui/StandardDialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/filename.H>

#include <future>
#include <map>
#include <stdexcept>

#include "UtilsGui/DialogLayout.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "UtilsGui/WindowActivator.h"
#include "platform/gui/Display.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/MessageBox.h"

std::atomic<std::thread::id> G_main_tid{std::thread::id()};
// Set by popupStandardDialog and popupSelectCertificateWindow; cleared when runCustomDialog starts
// a dialog and after each re-raise.
std::atomic<bool> g_popup{false};
// Never cleared in this file; while it stays set, every custom dialog closes as soon as it is
// shown, and the choice and login dialogs answer as cancelled.
std::atomic<bool> g_ExitPlugin{false};

namespace {

constexpr int POPUP_SECONDS = 5;
constexpr int INPUT_MAX_CHARS = 1024;

// The default thread id means initStandardDialogs has not run yet.
bool initialised() { return G_main_tid.load() != std::thread::id(); }
bool onGuiThread() { return std::this_thread::get_id() == G_main_tid.load(); }

// Runs on the GUI thread from the awake queue; whatever happens, the waiting
// thread is released with the result or the exception.
void runHandedOver(void* data) {
    // The record is the map built by execUISync on the waiting thread's stack, with "func" and
    // "promise" entries.
    auto& record = *static_cast<std::map<std::string, void*>*>(data);
    auto* func = static_cast<const std::function<void()>*>(record.at("func"));
    auto* promise = static_cast<std::promise<bool>*>(record.at("promise"));
    try {
        (*func)();
        promise->set_value(true);
    } catch (...) {
        // An exception from func is stored in the promise, and future.get() rethrows it on the
        // waiting thread.
        promise->set_exception(std::current_exception());
    }
}

// The dialog lock, when asked for. The GUI thread keeps handling events while
// it waits, so that a worker holding the lock can still get its dialog shown.
class DialogLock {
public:
    explicit DialogLock(bool take) {
        if (!take) return;
        std::recursive_mutex& mutex = getDialogLock();
        // The GUI thread polls with Fl::wait instead of blocking. A worker that holds the lock may
        // be waiting in execUISync for this thread; blocking here would deadlock.
        if (onGuiThread()) {
            while (!mutex.try_lock()) Fl::wait(0.01);
        } else {
            mutex.lock();
        }
        locked = true;
    }
    ~DialogLock() {
        // Unlocks only what the constructor took; with take false, nothing was taken.
        if (locked) getDialogLock().unlock();
    }
    DialogLock(const DialogLock&) = delete;
    DialogLock& operator=(const DialogLock&) = delete;

private:
    bool locked = false;
};

// Whether a dialog can be shown at all; otherwise it is logged and the caller
// gets the cancel answer.
bool dialogPossible(const char* dialog, const std::string& title, const std::string& text) {
    if (!initialised()) {
        LOG_ERROR("Dialog %s before initStandardDialogs: '%s' '%s'", dialog, title.c_str(), text.c_str());
        return false;
    }
    if (!qv::gui::displayAvailable()) {
        LOG_ERROR("No display for dialog %s: '%s' '%s'", dialog, title.c_str(), text.c_str());
        return false;
    }
    return true;
}

// On the GUI thread: the toolkit's display, opened here so that a failure is
// an answer rather than the end of the process.
bool toolkitDisplayReady(const char* dialog) {
    if (qv::gui::ensureToolkitDisplay()) return true;
    LOG_ERROR("No display for dialog %s", dialog);
    return false;
}

// What every standard dialog does around its window. ansiTitle is what the
// window activator looks for and what the log shows.
struct DialogCall {
    const char* name;
    // The two strings are held by reference, so a DialogCall must not outlive them. Each call here
    // builds it inside the same full expression as runDialog.
    const std::string& ansiTitle;
    const std::string& logText;
    bool lock = true;
    bool popup = true;
};

// Refuses (logged, false) when no dialog can be shown; otherwise holds the
// dialog lock, pops the window up and runs body on the GUI thread once the
// toolkit's display is ready, with the title in UTF-8.
bool runDialog(const DialogCall& call, const std::function<void(const std::string& titleUtf8)>& body) {
    if (!dialogPossible(call.name, call.ansiTitle, call.logText)) return false;
    DialogLock lock(call.lock);
    // The activator keeps a window with this ANSI title in front for up to five seconds.
    if (call.popup) DialogActivatorThread::popupWindowSeconds(call.ansiTitle, POPUP_SECONDS);
    const std::string titleUtf8 = convertToUtf8(call.ansiTitle);
    // The lambda captures call and body by reference; execUISync returns only after it has run.
    execUISync([&] {
        if (toolkitDisplayReady(call.name)) body(titleUtf8);
    });
    return true;
}

// ANSI text as a toolkit label: UTF-8, with "@" kept as a character.
std::string labelUtf8(const std::string& ansi) { return convertToUtf8(ReplaceAll(ansi, "@", "@@")); }

DialogRect screenUnderMouse() {
    DialogRect screen;
    Fl::screen_xywh(screen.x, screen.y, screen.w, screen.h);
    return screen;
}

void centreNextMessageBox() {
    const DialogPoint centre = screenCentre(screenUnderMouse());
    qv::gui::setMessagePosition(centre.x, centre.y, 1);
}

// Shared body of the toolkit message boxes, on the GUI thread.
void prepareMessageBox(const std::string& titleUtf8) {
    centreNextMessageBox();
    fl_message_title(titleUtf8.c_str());
}

// Show-and-wait body of the custom dialogs, on the GUI thread.
void runCustomDialog(Fl_Window* window) {
    // Any toolkit grab is released while the dialog runs, so the modal window receives events, and
    // it is restored on every exit path.
    Fl_Window* grabbed = Fl::grab();
    if (grabbed) Fl::grab(nullptr);
    g_popup = false;
    // window->show() can change the current group; the previous one is put back so later widget
    // creation is unaffected.
    Fl_Group* current = Fl_Group::current();
    window->show();
    Fl_Group::current(current);
    // If the window could not be shown, the function returns at once instead of looping.
    if (!window->shown()) {
        if (grabbed) Fl::grab(grabbed);
        return;
    }
    // Polls every 10 ms: g_ExitPlugin closes the window; g_popup re-raises it by hiding and
    // showing it again.
    while (window->shown()) {
        if (g_ExitPlugin) {
            window->hide();
            break;
        }
        if (g_popup) {
            window->hide();
            window->show();
            g_popup = false;
            // The window label is UTF-8 and the activator matches ANSI titles, so the label is
            // converted back; a null label becomes "".
            DialogActivatorThread::popupWindowSeconds(convertFromUtf8(window->label() ? window->label() : ""),
                                                      POPUP_SECONDS);
        }
        Fl::wait(0.01);
    }
    if (grabbed) Fl::grab(grabbed);
}

Fl_Box* makeMessageIcon() {
    Fl_Box* icon = new Fl_Box(10, 10, 50, 50);
    icon->box(FL_THIN_UP_BOX);
    icon->labelfont(FL_TIMES_BOLD);
    icon->labelsize(34);
    icon->color(FL_WHITE);
    icon->labelcolor(FL_BLUE);
    icon->label("!");
    return icon;
}

Fl_Button* makeOkButton(int x, int y) {
    Fl_Button* button = new Fl_Button(x, y, 60, 23, "OK");
    button->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    button->shortcut(FL_Enter);
    // OK only hides the window and leaves G_ok true; the cancel paths are the ones that set it to
    // false.
    button->callback([](Fl_Widget* w, void*) { w->window()->hide(); });
    return button;
}

Fl_Button* makeCancelButton(int x, int y, Fl_Callback* cancel) {
    Fl_Button* button = new Fl_Button(x, y, 60, 23, "Отмена");
    button->shortcut(FL_Escape);
    button->callback(cancel);
    return button;
}

// Ends a dialog window's widget list, makes it fixed-size and modal with the
// given close action, and restores the group that was current before it.
void finishModalWindow(Fl_Window* window, Fl_Callback* onClose, Fl_Group* previousCurrent) {
    window->end();
    window->resizable(nullptr);
    window->set_modal();
    window->callback(onClose);
    Fl_Group::current(previousCurrent);
}

void hideWindow(Fl_Widget* widget, void*) {
    // The callback may come from the window itself (the close action) or from a widget inside it.
    Fl_Window* window = widget->as_window() ? widget->as_window() : widget->window();
    window->hide();
}

// Menu texts are paths to the toolkit; a slash or backslash of an entry is
// kept as a character so that every entry stays one item.
std::string menuItemText(const std::string& entry) {
    std::string text;
    for (char c : entry) {
        // For example, "a/b" becomes "a\/b", so the toolkit adds one item and not a submenu.
        if (c == '/' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

namespace choice_dialog {
// Reset to true before each show; cancel, the Cancel button or closing the window sets it to
// false.
bool G_ok = true;
Fl_Window* g_w = nullptr;
Fl_Choice* g_choice = nullptr;
Fl_Button* g_okButton = nullptr;

void cancel(Fl_Widget* widget, void* data) {
    hideWindow(widget, data);
    G_ok = false;
}

// Built once and kept. Later calls only relabel and refill it, and it is centred only here, at
// build time.
void build() {
    Fl_Group* current = Fl_Group::current();
    g_w = new Fl_Window(870, 103);
    makeMessageIcon();
    g_choice = new Fl_Choice(90, 25, 760, 20);
    g_okButton = makeOkButton(90, 70);
    makeCancelButton(790, 70, cancel);
    finishModalWindow(g_w, cancel, current);
    centerWindow(g_w);
}
}  // namespace choice_dialog

namespace login_dialog {
bool G_ok = true;
Fl_Window* g_w = nullptr;
Fl_Input* g_login = nullptr;
Fl_Secret_Input* g_password = nullptr;
Fl_Button* g_okButton = nullptr;

void cancel(Fl_Widget* widget, void* data) {
    hideWindow(widget, data);
    G_ok = false;
}

// The default arguments let it serve as an input callback and also be called directly. OK is
// active only when both fields are non-empty.
void updateOk(Fl_Widget* = nullptr, void* = nullptr) {
    if (g_login->size() > 0 && g_password->size() > 0)
        g_okButton->activate();
    else
        g_okButton->deactivate();
}

void build() {
    Fl_Group* current = Fl_Group::current();
    g_w = new Fl_Window(470, 118);
    g_login = new Fl_Input(90, 25, 360, 20, "Логин:");
    g_login->box(FL_FLAT_BOX);
    // FL_WHEN_CHANGED runs updateOk on every keystroke, not only on Enter.
    g_login->when(FL_WHEN_CHANGED);
    g_login->callback(updateOk);
    g_password = new Fl_Secret_Input(90, 50, 360, 20, "Пароль:");
    g_password->box(FL_FLAT_BOX);
    g_password->when(FL_WHEN_CHANGED);
    g_password->callback(updateOk);
    g_okButton = makeOkButton(90, 80);
    makeCancelButton(390, 80, cancel);
    finishModalWindow(g_w, cancel, current);
    centerWindow(g_w);
}
}  // namespace login_dialog

namespace url_dialog {
Fl_Window* g_w = nullptr;
Fl_Box* g_messageBox = nullptr;
Fl_Underscored_Box* g_urlBox = nullptr;
Fl_Return_Button* g_Button = nullptr;
std::string g_url;

void openUrl(Fl_Widget*, void*) { fl_open_uri(g_url.c_str(), nullptr, 0); }

void build() {
    Fl_Group* current = Fl_Group::current();
    g_w = new Fl_Window(470, 103);
    makeMessageIcon();
    g_messageBox = new Fl_Box(60, 25, 320, 20);
    g_messageBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    g_messageBox->labelfont(FL_HELVETICA);
    g_messageBox->labelsize(12);
    // Starts at the message box's position; urlAlert moves it right of the measured message on
    // every call.
    g_urlBox = new Fl_Underscored_Box(FL_FLAT_BOX, 60, 25, 120, 20);
    g_urlBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    g_urlBox->labelfont(FL_HELVETICA);
    g_urlBox->labelsize(12);
    g_urlBox->labelcolor(fl_rgb_color(0, 97, 217));
    g_urlBox->callback(openUrl);
    g_Button = new Fl_Return_Button(10, 70, 60, 23, "OK");
    g_Button->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    // The return button already answers Enter; Escape is added so either key closes the dialog.
    g_Button->shortcut(FL_Escape);
    g_Button->callback(hideWindow);
    finishModalWindow(g_w, hideWindow, current);
}
}  // namespace url_dialog

}  // namespace

void initStandardDialogs() {
    qv::gui::initXThreads();
    qv::gui::bindSuiteFonts();
    fl_yes = "Да";
    fl_no = "Нет";
    fl_cancel = "Отмена";
    fl_close = "OK";
    // Recorded last. Until this runs, initialised() is false and every dialog refuses.
    G_main_tid = std::this_thread::get_id();
}

void execUISync(const std::function<void()>& func) {
    if (onGuiThread()) {
        // On the GUI thread an empty function throws at once. On a worker it throws inside
        // runHandedOver and comes back through the promise.
        if (!func) throw std::bad_function_call();
        func();
        return;
    }
    if (!initialised()) throw std::logic_error("execUISync: the GUI thread is not known yet");
    std::promise<bool> promise;
    std::future<bool> future = promise.get_future();
    // The record and promise live in this stack frame; future.get() below keeps the frame alive
    // until the GUI thread has set the promise.
    std::map<std::string, void*> record{{"func", const_cast<std::function<void()>*>(&func)},
                                        {"promise", &promise}};
    // Fl::awake returns non-zero when the message cannot be queued; the function is then never
    // run.
    if (Fl::awake(runHandedOver, &record) != 0)
        throw std::runtime_error("execUISync: the GUI thread's queue is full");
    future.get();
}

std::recursive_mutex& getDialogLock() {
    // Recursive, so a thread that already holds it can show a nested dialog without deadlocking
    // itself.
    static std::recursive_mutex g_dialogLock;
    return g_dialogLock;
}

void centerMessagePosition() {
    if (!qv::gui::displayAvailable()) return;
    execUISync([] {
        if (qv::gui::ensureToolkitDisplay()) centreNextMessageBox();
    });
}

void centerWindow(Fl_Window* window) {
    if (!window) return;
    // Uses the window's current size, so a window resized before this call is centred correctly.
    const DialogPoint position = centredWindowPosition(screenUnderMouse(), window->w(), window->h());
    window->position(position.x, position.y);
}

void popupStandardDialog() { g_popup = true; }

void popupSelectCertificateWindow() {
    g_popup = true;
    // Both titles are converted to ANSI for the activator, and each stays in front for 7 seconds.
    DialogActivatorThread::popupWindowSeconds(convertFromUtf8("Безопасность Windows"), 7);
    DialogActivatorThread::popupWindowSeconds(convertFromUtf8("Использовать сертификат"), 7);
}

bool confirmDialog(const std::string& title, const std::string& text) {
    const std::string textUtf8 = labelUtf8(text);
    int answer = 0;
    runDialog({"confirmDialog", title, text}, [&](const std::string& titleUtf8) {
        prepareMessageBox(titleUtf8);
        // fl_choice returns 0 for the first button (fl_no) and 1 for the second (fl_yes). A
        // refused dialog leaves answer at 0, so the result is false.
        answer = fl_choice("%s", fl_no, fl_yes, nullptr, textUtf8.c_str());
    });
    return answer == 1;
}

void errorAlert(const std::string& title, const std::string& text, bool lock, bool popup) {
    const std::string textUtf8 = convertToUtf8(text);
    runDialog({"errorAlert", title, text, lock, popup}, [&](const std::string& titleUtf8) {
        prepareMessageBox(titleUtf8);
        // The text is passed through "%s", so a "%" in it is shown and not read as a format.
        fl_alert("%s", textUtf8.c_str());
    });
}

void infoAlert(const std::string& title, const std::string& text) {
    const std::string textUtf8 = labelUtf8(text);
    runDialog({"infoAlert", title, text}, [&](const std::string& titleUtf8) {
        prepareMessageBox(titleUtf8);
        fl_message("%s", textUtf8.c_str());
    });
}

namespace {
std::string askText(const char* dialog, bool secret, const std::string& title, const std::string& prompt) {
    const std::string promptUtf8 = labelUtf8(prompt);
    std::string answer;
    runDialog({dialog, title, prompt}, [&](const std::string& titleUtf8) {
        prepareMessageBox(titleUtf8);
        answer = secret ? qv::gui::passwordStr(INPUT_MAX_CHARS, promptUtf8, "")
                        : qv::gui::inputStr(INPUT_MAX_CHARS, promptUtf8, "");
    });
    return answer;
}
}  // namespace

std::string askInput(const std::string& title, const std::string& prompt) {
    return askText("askInput", false, title, prompt);
}

std::string askPassword(const std::string& title, const std::string& prompt) {
    return askText("askPassword", true, title, prompt);
}

int choiceDialog(const std::string& title, const std::vector<std::string>& entries) {
    using namespace choice_dialog;
    // The title is toolkit text here; the activator looks windows up by ANSI titles.
    const std::string ansiTitle = convertFromUtf8(title);
    int result = -1;
    runDialog({"choiceDialog", ansiTitle, ""}, [&](const std::string&) {
        G_ok = true;
        if (!g_w) build();
        g_w->copy_label(title.c_str());
        g_choice->clear();
        for (const std::string& entry : entries) g_choice->add(menuItemText(entry).c_str());
        // With no entries OK is disabled, so only cancel or close remain and the result is −1.
        if (entries.empty()) {
            g_okButton->deactivate();
        } else {
            g_choice->value(0);
            g_okButton->activate();
        }
        runCustomDialog(g_w);
        // Closing through g_ExitPlugin also gives −1, even though G_ok is still true.
        result = (!G_ok || g_ExitPlugin) ? -1 : g_choice->value();
    });
    return result;
}

bool askLoginPassword(const std::string& title, std::string& login, std::string& password) {
    using namespace login_dialog;
    bool result = false;
    runDialog({"askLoginPassword", title, ""}, [&](const std::string& titleUtf8) {
        G_ok = true;
        if (!g_w) build();
        g_w->copy_label(titleUtf8.c_str());
        g_login->value(login.c_str());
        g_password->value(password.c_str());
        updateOk();
        runCustomDialog(g_w);
        // After a close through g_ExitPlugin, G_ok is still true, so the fields are copied back
        // while the result is false.
        if (G_ok) {
            login = g_login->value();
            password = g_password->value();
        }
        result = G_ok && !g_ExitPlugin;
    });
    return result;
}

void urlAlert(const std::string& title, const std::string& message, const std::string& linkText,
              const std::string& url, bool lock) {
    using namespace url_dialog;
    const std::string messageUtf8 = labelUtf8(message);
    const std::string linkUtf8 = labelUtf8(linkText);
    // lock is passed both as the dialog lock and as the activator popup flag.
    runDialog({"urlAlert", title, message, lock, lock}, [&](const std::string& titleUtf8) {
        if (!g_w) build();
        g_w->copy_label(titleUtf8.c_str());
        g_messageBox->copy_label(messageUtf8.c_str());
        g_urlBox->copy_label(linkUtf8.c_str());
        g_url = url;
        int mw = 0, mh = 0, lw = 0, lh = 0;
        g_messageBox->measure_label(mw, mh);
        g_urlBox->measure_label(lw, lh);
        // For example, a 200 px message and an 80 px link give message width 205, link x 265,
        // button x 290 and window width 355.
        const UrlAlertLayout layout = urlAlertLayout(mw, lw);
        g_messageBox->size(layout.messageWidth, g_messageBox->h());
        g_urlBox->position(layout.linkX, g_urlBox->y());
        g_Button->position(layout.buttonX, g_Button->y());
        g_w->size(layout.windowWidth, g_w->h());
        centerWindow(g_w);
        runCustomDialog(g_w);
    });
}

Fl_Underscored_Box::Fl_Underscored_Box(Fl_Boxtype type, int x, int y, int w, int h, const char* label)
    : Fl_Box(type, x, y, w, h, label) {}

void Fl_Underscored_Box::draw() {
    Fl_Box::draw();
    int w = 0, h = 0;
    measure_label(w, h);
    fl_color(labelcolor());
    // The underline runs the measured label width from 3 px inside the left edge, 5 px above the
    // box's bottom.
    fl_line(x() + 3, y() + this->h() - 5, x() + 3 + w, y() + this->h() - 5);
}

int Fl_Underscored_Box::handle(int event) {
    switch (event) {
        case FL_ENTER:
            if (window()) window()->cursor(FL_CURSOR_HAND);
            break;
        case FL_LEAVE:
            if (window()) window()->cursor(FL_CURSOR_DEFAULT);
            break;
        case FL_RELEASE:
            // Only a callback set by the caller runs on release; the box's default callback is
            // skipped.
            if (callback() != Fl_Widget::default_callback) do_callback();
            break;
        default:
            break;
    }
    return Fl_Box::handle(event);
}
