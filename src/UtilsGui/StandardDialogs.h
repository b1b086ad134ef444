#pragma once
// The shared modal dialogs. Any thread may call them: the dialog always runs
// on the GUI thread (recorded by initStandardDialogs), a worker hands it over
// with execUISync and waits for the answer. The dialog lock serialises them.
// Titles and texts are ANSI (Windows-1251) unless a function says otherwise.
#include <FL/Fl_Box.H>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UtilsGui/FlLockGuard.h"

class Fl_Window;

// The GUI thread; no thread until initStandardDialogs runs.
extern std::atomic<std::thread::id> G_main_tid;
// Asks the open custom dialog to come to the front again.
extern std::atomic<bool> g_popup;
// Asks the open custom dialogs to close.
extern std::atomic<bool> g_ExitPlugin;

// Sets the toolkit's button labels ("Да", "Нет", "Отмена", "OK") and records
// the calling thread as the GUI thread. Call on the GUI thread first.
void initStandardDialogs();

// Runs `func` on the GUI thread and returns when it has run: at once on the
// GUI thread, else through the toolkit's awake queue, waiting without a
// time-out. An exception of `func` reaches the caller; a full awake queue
// throws std::runtime_error. The GUI thread must have called Fl::lock() once
// and run the toolkit's event loop for a worker's call to complete.
void execUISync(const std::function<void()>& func);

std::recursive_mutex& getDialogLock();

// The toolkit's next message box opens centred on the screen under the mouse.
void centerMessagePosition();
// Moves the window, keeping its size, to the centre of the screen under the
// mouse. GUI thread only.
void centerWindow(Fl_Window* window);

void popupStandardDialog();
// Brings an open custom dialog to the front and keeps the two certificate
// dialogs of the system in front for 7 seconds. Returns at once.
void popupSelectCertificateWindow();

// Each dialog without a display (or before initStandardDialogs) logs and
// gives the cancel answer.
bool confirmDialog(const std::string& title, const std::string& text);
// An at sign in an error's title or text keeps the toolkit's symbol meaning.
void errorAlert(const std::string& title, const std::string& text, bool lock = true, bool popup = true);
void infoAlert(const std::string& title, const std::string& text);
void urlAlert(const std::string& title, const std::string& message, const std::string& linkText,
              const std::string& url, bool lock = true);
// Title and entries are taken as toolkit (UTF-8) text. Index of the chosen
// entry, or -1.
int choiceDialog(const std::string& title, const std::vector<std::string>& entries);
// Login and password are toolkit (UTF-8) text in both directions.
bool askLoginPassword(const std::string& title, std::string& login, std::string& password);
// The entered text in UTF-8 (at most 1024 characters); empty when cancelled.
std::string askInput(const std::string& title, const std::string& prompt);
std::string askPassword(const std::string& title, const std::string& prompt);

// A box whose label is drawn as an underlined link: hand cursor over it, its
// callback runs when a mouse button is released over it.
class Fl_Underscored_Box : public Fl_Box {
public:
    Fl_Underscored_Box(Fl_Boxtype type, int x, int y, int w, int h, const char* label = nullptr);
    void draw() override;
    int handle(int event) override;
};
