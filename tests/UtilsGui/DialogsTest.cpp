/*
 * Exercises the standard dialogs against a live display: confirmation, alerts, text and password
 * input, choice, login, link alerts, the execUISync hand-off and the dialog lock. Each test first
 * uses whenShown to register a reaction for a window with a given title, then calls the dialog
 * function. The call blocks until the reaction clicks a button, sends keys through xdotool or
 * closes the window. The test thread acts as the GUI thread, and onWorker or std::async put calls
 * on other threads while pumpUntil keeps the toolkit loop running. A log capture lets tests check
 * the activator's popup requests.
 */
#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
// The toolkit's drawing header brings Xlib's macros along.
#undef None
#undef Status
#undef Bool

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "support/DialogsThread.h"
#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"
#include "UtilsGui/PlatformHooks.h"
#include "UtilsGui/StandardDialogs.h"
#include "Utils/StringUtils.h"
#include "platform/gui/Display.h"
#include "platform/gui/WindowManager.h"
#include "support/TestEnv.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

// The test's own thread is the GUI thread: it holds the toolkit lock except
// while the toolkit waits, as a program's main loop does.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when there is no display. Otherwise each test runs with a fresh log capture and a
        // 15 s watchdog, which TearDown removes so it cannot fire during the next test.
        if (!guitest::startDialogsThread()) GTEST_SKIP() << "no display";
        log.emplace(true);
        Fl::add_timeout(15.0, closeForgottenDialogs);
    }
    void TearDown() override {
        Fl::remove_timeout(closeForgottenDialogs);
        log.reset();
    }

    // A dialog that nothing answered fails the test instead of hanging it.
    static void closeForgottenDialogs(void*) {
        ADD_FAILURE() << "a dialog was left open";
        // Setting g_ExitPlugin as well as hiding windows makes dialogs that watch the exit flag
        // return their cancel answer, as the ExitRequested choice case shows.
        g_ExitPlugin = true;
        hideAllWindows();
    }

    // Runs `call` on a worker thread while this thread runs the toolkit's loop.
    template <class R>
    R onWorker(std::function<R()> call) {
        // launch::async forces a new thread. This thread pumps the loop for up to 15 s, because a
        // dialog asked for on the worker is shown here. If the limit passes, get still blocks
        // until the worker finishes.
        std::future<R> result = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 15));
        return result.get();
    }

    std::optional<qvtest::LogCapture> log;
};

void click(Fl_Window* window, const char* label) {
    // do_callback runs the button's action directly, with no pointer events, so it works whatever
    // window has the focus.
    Fl_Button* button = findButton(window, label);
    ASSERT_NE(button, nullptr) << label;
    button->do_callback();
}

// Hidden widgets are skipped, so only the input the dialog currently shows is returned; null if
// there is none.
Fl_Input* visibleInput(Fl_Window* window) {
    return static_cast<Fl_Input*>(
        findWidget(window, [](Fl_Widget* w) { return w->visible() && dynamic_cast<Fl_Input*>(w); }));
}

// Whether a thread other than this one holds the dialog lock.
bool dialogLockTakenElsewhere() {
    // The attempt runs on a fresh thread, so it reports whether any thread other than the caller
    // holds the lock; if the attempt succeeds, the lock is released at once.
    bool taken = false;
    std::thread([&] {
        taken = !getDialogLock().try_lock();
        if (!taken) getDialogLock().unlock();
    }).join();
    return taken;
}

// Polls `done` without running the toolkit's loop, for up to ten seconds.
bool waitUntil(const std::function<bool()>& done) {
    // Unlike pumpUntil this does not run the toolkit loop, so a dialog a worker wants shown stays
    // pending while the check runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool hasLabel(Fl_Window* window, const std::string& label) {
    for (const std::string& shown : visibleLabels(window))
        if (shown == label) return true;
    return false;
}

TEST_F(DialogsTest, ButtonLabelsAreRussian) {
    // The toolkit's global button labels are replaced. Close and OK share the label OK, which is
    // what the alert tests click.
    EXPECT_STREQ(fl_yes, "Да");
    EXPECT_STREQ(fl_no, "Нет");
    EXPECT_STREQ(fl_cancel, "Отмена");
    EXPECT_STREQ(fl_close, "OK");
    EXPECT_STREQ(fl_ok, "OK");
}

// One way to answer a confirmation. needFocus asks whenShown to wait for keyboard focus before
// keys are sent, and expected is confirmDialog's result.
struct ConfirmCase {
    const char* name;
    std::function<void(Fl_Window*)> answer;
    bool needFocus;
    bool expected;
};
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class ConfirmDialogAnswers : public DialogsTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmDialogAnswers, OnlyYesConfirms) {
    whenShown("Подтверждение", GetParam().answer, GetParam().needFocus);
    EXPECT_EQ(confirmDialog(ansi("Подтверждение"), ansi("Удалить запись?")), GetParam().expected);
}

// Only the Yes button, or Return with Yes as the default, confirms; No, Escape and closing the
// window all answer false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmDialogAnswers,
    ::testing::Values(ConfirmCase{"Yes", [](Fl_Window* w) { click(w, "Да"); }, false, true},
                      ConfirmCase{"No", [](Fl_Window* w) { click(w, "Нет"); }, false, false},
                      ConfirmCase{"EscapeKey", [](Fl_Window*) { xdotool("key Escape"); }, true, false},
                      ConfirmCase{"EnterKeyOnYes", [](Fl_Window*) { xdotool("key Return"); }, true, true},
                      ConfirmCase{"WindowClosed", [](Fl_Window* w) { w->do_callback(); }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog is asked for on a worker but must be shown on this GUI thread, and the worker gets
// the clicked answer back. The activator is asked to pop the dialog up for 5 seconds.
TEST_F(DialogsTest, ConfirmFromWorkerRunsOnGuiThreadAndReturnsAnswer) {
    std::thread::id shownOn;
    whenShown("Вопрос", [&](Fl_Window* w) {
        shownOn = std::this_thread::get_id();
        click(w, "Да");
    });
    EXPECT_TRUE(onWorker<bool>([] { return confirmDialog(ansi("Вопрос"), ansi("Продолжить?")); }));
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    EXPECT_TRUE(log->waitFor("Popup window: 'Вопрос' for seconds: 5"));
}

// Titles and texts holding at signs and printf directives.
enum class Box { Confirm, Info, Error, Input, Password };
// Box selects which dialog function a case calls. shownText is the label the dialog must show, and
// closeWith is the button that ends it.
struct LiteralCase {
    const char* name;
    Box box;
    const char* shownText;  // the label the toolkit gets
    const char* closeWith;
};
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class DialogTextsShownLiterally : public DialogsTest, public ::testing::WithParamInterface<LiteralCase> {};

// Message-style dialogs show each @ doubled as @@, the toolkit's escape that draws a literal @
// rather than starting a symbol. The %d and %s must arrive as written, so the text is never used
// as a format.
TEST_P(DialogTextsShownLiterally, AtSignsAndDirectives) {
    const LiteralCase& c = GetParam();
    const std::string title = ansi("Письмо @ 100%d");
    const std::string text = ansi("Адрес user@example.ru, скидка 50%d %s");
    bool checked = false;
    whenShown("Письмо @ 100%d", [&](Fl_Window* w) {
        EXPECT_TRUE(hasLabel(w, c.shownText)) << ::testing::PrintToString(visibleLabels(w));
        if (c.box == Box::Confirm) {
            // Let it be placed and drawn first.
            pumpEvents(15);
            EXPECT_FALSE(screenshot("gui_confirm_dialog").empty());
        }
        if (c.box == Box::Password) {
            ASSERT_NE(visibleInput(w), nullptr);
            EXPECT_EQ(visibleInput(w)->input_type(), FL_SECRET_INPUT);
        }
        checked = true;
        click(w, c.closeWith);
    });
    // Each call blocks until the reaction clicks closeWith; checked proves the reaction ran before
    // the call returned.
    switch (c.box) {
        case Box::Confirm:
            confirmDialog(title, text);
            break;
        case Box::Info:
            infoAlert(title, text);
            break;
        case Box::Error:
            errorAlert(title, text, true, true);
            break;
        case Box::Input:
            askInput(title, text);
            break;
        case Box::Password:
            askPassword(title, text);
            break;
    }
    EXPECT_TRUE(checked);
}

// Only errorAlert passes the text on unchanged, so there its @ keeps the toolkit's symbol meaning.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogTextsShownLiterally,
    ::testing::Values(
        LiteralCase{"Confirm", Box::Confirm, "Адрес user@@example.ru, скидка 50%d %s", "Нет"},
        LiteralCase{"Info", Box::Info, "Адрес user@@example.ru, скидка 50%d %s", "OK"},
        LiteralCase{"ErrorKeepsSymbolMeaning", Box::Error, "Адрес user@example.ru, скидка 50%d %s", "OK"},
        LiteralCase{"Input", Box::Input, "Адрес user@@example.ru, скидка 50%d %s", "Отмена"},
        LiteralCase{"Password", Box::Password, "Адрес user@@example.ru, скидка 50%d %s", "Отмена"}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits (a few tries) for the box to be centred on the screen, then closes it.
void checkCentredThenClose(void* data) {
    // tries is static, so every call counts toward one limit: at most 50 checks, 20 ms apart, are
    // made before the box is closed, centred or not.
    static int tries = 0;
    auto* centred = static_cast<bool*>(data);
    Fl_Window* box = findShownWindow("Центр");
    if (!box) return;
    // The box's centre must be within one pixel of the screen's centre. For example, a 400-wide
    // box on a 1920-wide screen at x 0 must have x between 759 and 761.
    int sx = 0, sy = 0, sw = 0, sh = 0;
    Fl::screen_xywh(sx, sy, sw, sh);
    *centred = std::abs(box->x() + box->w() / 2 - (sx + sw / 2)) <= 1 &&
               std::abs(box->y() + box->h() / 2 - (sy + sh / 2)) <= 1;
    if (!*centred && ++tries < 50) {
        Fl::repeat_timeout(0.02, checkCentredThenClose, data);
        return;
    }
    click(box, "OK");
}

TEST_F(DialogsTest, MessageBoxIsCentredOnScreen) {
    bool centred = false;
    // The first check is deferred by 50 ms, giving the window manager time to place the box.
    whenShown("Центр", [&](Fl_Window*) { Fl::add_timeout(0.05, checkCentredThenClose, &centred); });
    infoAlert(ansi("Центр"), ansi("Текст"));
    EXPECT_TRUE(centred);
}

// A null typed leaves the field empty. expected is the returned text, which is empty after Cancel.
struct InputCase {
    const char* name;
    bool secret;
    const char* typed;  // null: leave empty
    const char* button;
    const char* expected;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class AskTextAnswers : public DialogsTest, public ::testing::WithParamInterface<InputCase> {};

// value() fills the field directly. The result must be the same UTF-8 text, and Cancel must give
// an empty string rather than what was typed.
TEST_P(AskTextAnswers, ReturnsUtf8TextOrEmpty) {
    const InputCase& c = GetParam();
    whenShown("Ввод", [&](Fl_Window* w) {
        Fl_Input* input = visibleInput(w);
        ASSERT_NE(input, nullptr);
        if (c.typed) input->value(c.typed);
        click(w, c.button);
    });
    const std::string answer =
        c.secret ? askPassword(ansi("Ввод"), ansi("Введите:")) : askInput(ansi("Ввод"), ansi("Введите:"));
    EXPECT_EQ(answer, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AskTextAnswers,
                         ::testing::Values(InputCase{"InputConfirmed", false, "Текст 1", "OK", "Текст 1"},
                                           InputCase{"InputCancelled", false, "Текст 1", "Отмена", ""},
                                           InputCase{"InputConfirmedEmpty", false, nullptr, "OK", ""},
                                           InputCase{"PasswordConfirmed", true, "пароль", "OK", "пароль"},
                                           InputCase{"PasswordCancelled", true, "пароль", "Отмена", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogsTest, AskInputTakesTypedKeys) {
    // The argument chains a second xdotool run through the shell, which presses Return after
    // typing; needFocus makes sure the keys reach the dialog.
    whenShown(
        "Клавиатура", [](Fl_Window*) { xdotool("type --delay 20 hello && xdotool key Return"); }, true);
    EXPECT_EQ(askInput(ansi("Клавиатура"), ansi("Введите слово:")), "hello");
}

TEST_F(DialogsTest, AskInputCutsAt1024Characters) {
    // 1500 characters go into the field, but only the first 1024 come back.
    whenShown("Длинный", [](Fl_Window* w) {
        visibleInput(w)->value(std::string(1500, 'z').c_str());
        click(w, "OK");
    });
    EXPECT_EQ(askInput(ansi("Длинный"), ansi("Текст:")), std::string(1024, 'z'));
}

// While the first worker's dialog is open, a second worker is started, and its dialog may only
// appear after the first is answered. seen records the order the dialogs appeared in.
// lockFreeWhileShown records any moment when another thread could take the lock while a dialog was
// shown.
TEST_F(DialogsTest, DialogLockSerialisesWorkers) {
    std::vector<std::string> seen;
    std::atomic<bool> lockFreeWhileShown{false};
    std::future<bool> second;
    auto answer = [&](const char* title, const char* button, std::function<void()> whileShown) {
        // title, button and whileShown are copied because the reaction runs after answer has
        // returned; seen and lockFreeWhileShown are shared by reference and outlive it.
        whenShown(title, [&, title, button, whileShown](Fl_Window* w) {
            seen.push_back(title);
            // Another thread cannot take the lock while a dialog is open.
            if (!dialogLockTakenElsewhere()) lockFreeWhileShown = true;
            if (whileShown) whileShown();
            click(w, button);
        });
    };
    // The second worker asks while the first one's dialog is open.
    answer("Первый", "Да", [&] {
        second = std::async(std::launch::async, [] { return confirmDialog(ansi("Второй"), ansi("2")); });
    });
    answer("Второй", "Нет", nullptr);
    // Both reactions are registered before the first worker starts, so each dialog is answered as
    // soon as it shows.
    auto first = std::async(std::launch::async, [] { return confirmDialog(ansi("Первый"), ansi("1")); });
    // second.valid() guards the wait, since second is only assigned inside the first dialog's
    // reaction.
    ASSERT_TRUE(pumpUntil([&] {
        return first.wait_for(0s) == std::future_status::ready && second.valid() &&
               second.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"Первый", "Второй"}));
    EXPECT_FALSE(lockFreeWhileShown);
}

TEST_F(DialogsTest, GuiThreadDialogWaitsForWorkerDialogWithoutDeadlock) {
    whenShown("Рабочий", [](Fl_Window* w) { click(w, "Да"); });
    whenShown("Главный", [](Fl_Window* w) { click(w, "OK"); });
    auto worker = std::async(std::launch::async, [] { return confirmDialog(ansi("Рабочий"), ansi("1")); });
    // The worker holds the lock, its dialog waiting for this thread, before
    // this thread asks for a dialog of its own.
    ASSERT_TRUE(waitUntil(dialogLockTakenElsewhere));
    // If this call waited for the lock without running the loop, the worker's dialog could never
    // show and neither call would return.
    infoAlert(ansi("Главный"), ansi("2"));
    ASSERT_TRUE(pumpUntil([&] { return worker.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
}

// ---- execUISync -------------------------------------------------------------

TEST_F(DialogsTest, ExecUISyncOnGuiThreadRunsAtOnce) {
    // On the GUI thread the function runs before execUISync returns, and an empty function throws
    // bad_function_call here too.
    bool ran = false;
    execUISync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(execUISync(std::function<void()>()), std::bad_function_call);
}

TEST_F(DialogsTest, ExecUISyncFromWorkerReturnsAfterRun) {
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    // The 100 ms sleep shows whether execUISync waits: ran is read only after execUISync returns
    // and must already be true. The function must run on this GUI thread.
    const bool sawRun = onWorker<bool>([&] {
        execUISync([&] {
            std::this_thread::sleep_for(100ms);
            ranOn = std::this_thread::get_id();
            ran = true;
        });
        return ran.load();
    });
    EXPECT_TRUE(sawRun);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DialogsTest, ExecUISyncHandsExceptionBackToWorker) {
    // An exception thrown by the function on the GUI thread is rethrown on the worker with its
    // message, here boom. An empty function gives bad_function_call on the worker as well.
    const std::string what = onWorker<std::string>([] {
        try {
            execUISync([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    });
    EXPECT_EQ(what, "boom");
    const bool badCall = onWorker<bool>([] {
        try {
            execUISync(std::function<void()>());
        } catch (const std::bad_function_call&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(badCall);
}

TEST_F(DialogsTest, ExecUISyncWithFullAwakeQueueThrows) {
    // Nothing drains the queue while this thread fills it.
    int refused = 0;
    // Fl::awake returns nonzero when it refuses a post. The assertion checks that at least one of
    // the 2000 posts was refused, so the queue is full.
    for (int i = 0; i < 2000; ++i)
        if (Fl::awake([](void*) {}, nullptr) != 0) ++refused;
    ASSERT_GT(refused, 0);
    // With no room to post its request, execUISync on a worker throws runtime_error, and it must
    // do so within 5 s.
    auto worker = std::async(std::launch::async, [] {
        try {
            execUISync([] {});
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(worker.get());
    // The queue is emptied for the next test: a mark put in once there is
    // room runs after everything queued before it.
    std::atomic<bool> drained{false};
    bool marked = false;
    // The mark is tried again on each poll until awake accepts it by returning 0; the loop then
    // waits until the mark has run.
    EXPECT_TRUE(pumpUntil([&] {
        if (!marked)
            marked =
                Fl::awake([](void* flag) { *static_cast<std::atomic<bool>*>(flag) = true; }, &drained) == 0;
        return drained.load();
    }));
}

// ---- custom dialogs -----------------------------------------------------------

Fl_Choice* choiceOf(Fl_Window* w) {
    return static_cast<Fl_Choice*>(findWidget(w, [](Fl_Widget* x) { return dynamic_cast<Fl_Choice*>(x); }));
}

// The choice starts on the first entry with OK enabled, and its menu has one item more than the
// list: the end mark. Picking entry 2 returns 2. The window size is checked against fixed values.
TEST_F(DialogsTest, ChoiceWithEntriesReturnsSelectedIndex) {
    whenShown("Выбор сертификата", [](Fl_Window* w) {
        Fl_Choice* choice = choiceOf(w);
        ASSERT_NE(choice, nullptr);
        EXPECT_EQ(choice->value(), 0);
        EXPECT_TRUE(findButton(w, "OK")->active());
        ASSERT_EQ(choice->size(), 4);  // three items and the end mark
        EXPECT_STREQ(choice->menu()[0].label(), "Иванов/ООО \"Ромашка\"");
        EXPECT_EQ(w->w(), 870);
        EXPECT_EQ(w->h(), 103);
        choice->value(2);
        click(w, "OK");
    });
    // Unlike the other dialogs, choiceDialog gets its title and entries without ansi.
    EXPECT_EQ(choiceDialog("Выбор сертификата", {"Иванов/ООО \"Ромашка\"", "Петров", "Сидоров"}), 2);
}

struct ChoiceCancelCase {
    const char* name;
    std::function<void(Fl_Window*)> cancel;
    bool needFocus;
};
void PrintTo(const ChoiceCancelCase& c, std::ostream* os) { *os << c.name; }

class ChoiceCancelled : public DialogsTest, public ::testing::WithParamInterface<ChoiceCancelCase> {};

TEST_P(ChoiceCancelled, GivesMinusOne) {
    whenShown("Выбор", GetParam().cancel, GetParam().needFocus);
    EXPECT_EQ(choiceDialog("Выбор", {"один", "два"}), -1);
}

// Cancel, Escape, closing the window and setting g_ExitPlugin all give -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceCancelled,
    ::testing::Values(ChoiceCancelCase{"CancelButton", [](Fl_Window* w) { click(w, "Отмена"); }, false},
                      ChoiceCancelCase{"EscapeKey", [](Fl_Window*) { xdotool("key Escape"); }, true},
                      ChoiceCancelCase{"WindowClosed", [](Fl_Window* w) { w->do_callback(); }, false},
                      ChoiceCancelCase{"ExitRequested", [](Fl_Window*) { g_ExitPlugin = true; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// With an empty list OK stays disabled, so only Cancel can close the dialog.
TEST_F(DialogsTest, ChoiceWithoutEntriesOnlyCancels) {
    whenShown("Пусто", [](Fl_Window* w) {
        EXPECT_FALSE(findButton(w, "OK")->active());
        click(w, "Отмена");
    });
    EXPECT_EQ(choiceDialog("Пусто", {}), -1);
}

// Closes the dialog once the request to come to the front was handled.
void closeAfterPopup(void* data) {
    // Reschedules itself every 20 ms while g_popup is still set or the window cannot be found.
    Fl_Window* w = findShownWindow("Выбор окна");
    if (g_popup || !w) {
        Fl::repeat_timeout(0.02, closeAfterPopup, data);
        return;
    }
    *static_cast<bool*>(data) = true;
    click(w, "OK");
}

TEST_F(DialogsTest, PopupRequestBringsOpenDialogToFront) {
    bool poppedUp = false;
    whenShown("Выбор окна", [&](Fl_Window*) {
        // popupStandardDialog is called from another thread, as a worker would call it, and that
        // thread is joined before the close check is scheduled.
        std::thread([] { popupStandardDialog(); }).join();
        Fl::add_timeout(0.05, closeAfterPopup, &poppedUp);
    });
    // The selection is never changed, so OK returns entry 0.
    EXPECT_EQ(choiceDialog("Выбор окна", {"a", "b"}), 0);
    EXPECT_TRUE(poppedUp);
    // One request when it opened, one when it came to the front again.
    const std::string line = "Popup window: 'Выбор окна' for seconds: 5";
    auto count = [&] {
        int n = 0;
        for (const qvtest::LoggedMessage& m : log->messages()) n += m.utf8() == line;
        return n;
    };
    // The second log line may arrive after the dialog has closed, so the loop waits up to 3 s for
    // it.
    pumpUntil([&] { return count() == 2; }, 3);
    EXPECT_EQ(count(), 2);
}

// OK stays disabled until both fields hold typed text. Keys are real input, with 0.5 s between
// steps so the toolkit handles them before each check. The window size is checked against fixed
// values.
TEST_F(DialogsTest, LoginPasswordNeedsBothFieldsTyped) {
    std::string login, password;
    whenShown(
        "Вход",
        [](Fl_Window* w) {
            EXPECT_FALSE(findButton(w, "OK")->active());
            EXPECT_EQ(w->w(), 470);
            EXPECT_EQ(w->h(), 118);
            xdotool("type --delay 20 user");
            // The timeouts are chained, each getting the window through data, because the reaction
            // must return to the loop before the typed keys can be handled.
            Fl::add_timeout(
                0.5,
                [](void* data) {
                    Fl_Window* win = static_cast<Fl_Window*>(data);
                    EXPECT_FALSE(findButton(win, "OK")->active());
                    xdotool("key Tab && xdotool type --delay 20 pw");
                    Fl::add_timeout(
                        0.5,
                        [](void* d) {
                            Fl_Window* win2 = static_cast<Fl_Window*>(d);
                            EXPECT_TRUE(findButton(win2, "OK")->active());
                            screenshot("gui_login_dialog");
                            xdotool("key Return");
                        },
                        win);
                },
                w);
        },
        true);
    EXPECT_TRUE(askLoginPassword(ansi("Вход"), login, password));
    EXPECT_EQ(login, "user");
    EXPECT_EQ(password, "pw");
}

TEST_F(DialogsTest, LoginPasswordCancelKeepsValues) {
    // OK is already active because both fields start filled. The changed login is discarded on
    // Cancel, and both strings keep their old values.
    std::string login = "старый", password = "секрет";
    whenShown("Вход", [](Fl_Window* w) {
        EXPECT_TRUE(findButton(w, "OK")->active());
        // The login field is found by its label.
        static_cast<Fl_Input*>(findWidget(w, [](Fl_Widget* x) {
            return x->label() && std::string(x->label()) == "Логин:";
        }))->value("новый");
        click(w, "Отмена");
    });
    EXPECT_FALSE(askLoginPassword(ansi("Вход"), login, password));
    EXPECT_EQ(login, "старый");
    EXPECT_EQ(password, "секрет");
}

// ---- urlAlert -------------------------------------------------------------------

class UrlAlertTest : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        if (IsSkipped()) return;
        // The system's URL handler stands in as a script that records its argument.
        bin = qvtest::freshDir("bin");
        opened = bin / "opened.txt";
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        script.close();
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        // Prepending the directory makes this script found before any installed xdg-open; setenv
        // with 1 overwrites PATH for the rest of the process.
        setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    }

    // A missing file gives empty text, which means no link has been opened yet.
    std::string openedUrls() {
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Clicks the link with the real pointer, then closes the dialog.
    void clickLinkAndClose(const char* title, const std::string& expectedUrls,
                           std::function<void(Fl_Window*)> check = nullptr) {
        // Everything is captured by value because the reaction runs later, inside urlAlert.
        whenShown(title, [this, expectedUrls, check](Fl_Window* w) {
            if (check) check(w);
            // Mapped and placed before the pointer goes there.
            pumpEvents(10);
            Fl_Widget* link =
                findWidget(w, [](Fl_Widget* x) { return dynamic_cast<Fl_Underscored_Box*>(x) != nullptr; });
            ASSERT_NE(link, nullptr);
            // The coordinates are relative to the window and point 10 px inside the link's
            // top-left corner, so the click lands on its label.
            const std::string command = "mousemove --window " + std::to_string(qv::gui::nativeHandle(w)) +
                                        " " + std::to_string(link->x() + 10) + " " +
                                        std::to_string(link->y() + 10) + " click 1";
            xdotool(command);
            // The comparison is with every line recorded so far, so each later call must expect
            // the full list.
            const bool ok = pumpUntil([&] { return openedUrls() == expectedUrls; }, 5);
            EXPECT_TRUE(ok) << openedUrls();
            click(w, "OK");
        });
    }

    std::filesystem::path bin, opened;
};

TEST_F(UrlAlertTest, LaysOutTextsAndOpensItsOwnUrl) {
    // The expected layout, with label widths mw and lw: the message is mw+5 wide and the link
    // starts at mw+65 with width 120. OK sits at mw+lw+10 and the window is mw+lw+75 wide. For
    // example, mw 200 and lw 80 give a link at 265, OK at 290 and a window 355 wide.
    auto checkLayout = [](Fl_Window* w) {
        Fl_Widget* link =
            findWidget(w, [](Fl_Widget* x) { return dynamic_cast<Fl_Underscored_Box*>(x) != nullptr; });
        Fl_Widget* message = findWidget(w, [](Fl_Widget* x) {
            return x->label() && std::string(x->label()) == "Доступна новая версия @@ 100%d";
        });
        ASSERT_NE(link, nullptr);
        ASSERT_NE(message, nullptr);
        // The link's @ is doubled just like the message's.
        EXPECT_STREQ(link->label(), "скачать@@");
        int mw = 0, mh = 0, lw = 0, lh = 0;
        message->measure_label(mw, mh);
        link->measure_label(lw, lh);
        EXPECT_EQ(message->w(), mw + 5);
        EXPECT_EQ(link->x(), mw + 65);
        EXPECT_EQ(link->w(), 120);
        EXPECT_EQ(findButton(w, "OK")->x(), mw + lw + 10);
        EXPECT_EQ(w->w(), mw + lw + 75);
        EXPECT_EQ(w->h(), 103);
        pumpEvents(15);
        EXPECT_FALSE(screenshot("gui_url_alert").empty());
    };
    // The reaction is registered before urlAlert blocks, and the URL must reach the script whole,
    // query string and & included.
    clickLinkAndClose("Обновление", "http://127.0.0.1/first?a=1&b=2\n", checkLayout);
    urlAlert(ansi("Обновление"), ansi("Доступна новая версия @ 100%d"), ansi("скачать@"),
             "http://127.0.0.1/first?a=1&b=2", true);
    EXPECT_TRUE(log->waitFor("Popup window: 'Обновление' for seconds: 5"));

    // The second alert appends to the same file, so both URLs are expected.
    clickLinkAndClose(
        "Другое", "http://127.0.0.1/first?a=1&b=2\nhttp://127.0.0.1/second\n", [](Fl_Window* w) {
            EXPECT_NE(
                findWidget(
                    w, [](Fl_Widget* x) { return x->label() && std::string(x->label()) == "Второй текст"; }),
                nullptr);
        });
    urlAlert(ansi("Другое"), ansi("Второй текст"), ansi("ссылка"), "http://127.0.0.1/second", true);
}

// With the last argument false the dialog neither holds the dialog lock while it is shown nor asks
// the activator to pop it up.
TEST_F(UrlAlertTest, WithoutLockTakesNoLockAndNoActivator) {
    std::atomic<bool> lockFree{false};
    whenShown("Без блокировки", [&](Fl_Window* w) {
        std::thread([&] {
            if (getDialogLock().try_lock()) {
                lockFree = true;
                getDialogLock().unlock();
            }
        }).join();
        click(w, "OK");
    });
    urlAlert(ansi("Без блокировки"), ansi("Текст"), ansi("ссылка"), "http://127.0.0.1/", false);
    EXPECT_TRUE(lockFree);
    // The activator is asked on the dialog's own thread, before the dialog:
    // what the log holds once the dialog has returned is all there is.
    EXPECT_FALSE(log->anyContains("Popup window: 'Без блокировки'"));
}

// ---- widgets -----------------------------------------------------------------------

TEST_F(DialogsTest, UnderscoredBoxDrawsLineAndRunsCallbackOnRelease) {
    // A link-style box: blue text with an underline drawn in the label colour, whose callback runs
    // when it is clicked.
    Fl_Window window(300, 100, "Ссылка");
    Fl_Underscored_Box box(FL_FLAT_BOX, 20, 30, 150, 24, "ссылка");
    box.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    box.labelcolor(fl_rgb_color(0, 97, 217));
    int clicks = 0;
    box.callback([](Fl_Widget*, void* data) { ++*static_cast<int*>(data); }, &clicks);
    window.end();
    window.show();
    // The window must be exposed and its drawing flushed before pixels are read back.
    ASSERT_TRUE(pumpUntil([&] { return exposed(&window); }));
    Fl::flush();

    window.make_current();
    int lw = 0, lh = 0;
    box.measure_label(lw, lh);
    // Reads one row of pixels 5 px above the box's bottom edge, starting 3 px in and spanning the
    // label width. The first pixel must be the label colour (0, 97, 217), so the underline lies on
    // that row.
    uchar* line = fl_read_image(nullptr, box.x() + 3, box.y() + box.h() - 5, lw, 1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[1], 97);
    EXPECT_EQ(line[2], 217);
    delete[] line;

    // Point 40,40 in window coordinates lies inside the box, which spans 20 to 170 across and 30
    // to 54 down.
    xdotool("mousemove --window " + std::to_string(qv::gui::nativeHandle(&window)) + " 40 40 click 1");
    EXPECT_TRUE(pumpUntil([&] { return clicks == 1; }, 5));
    window.hide();
}

// A window larger than the screen goes to the screen's top-left corner, and a 200x100 one is
// centred. On a 1920x1080 screen at 0,0 the small one lands at 860,490.
TEST_F(DialogsTest, CenterWindowKeepsLargeWindowOnScreen) {
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h);
    Fl_Window big(w + 100, h + 100);
    centerWindow(&big);
    EXPECT_EQ(big.x(), x);
    EXPECT_EQ(big.y(), y);
    Fl_Window small(200, 100);
    centerWindow(&small);
    EXPECT_EQ(small.x(), x + w / 2 - 100);
    EXPECT_EQ(small.y(), y + h / 2 - 50);
}

// ---- without a display or before set-up ---------------------------------------------

TEST(DialogsUnavailable, WithoutDisplayGiveCancelAnswers) {
    // DISPLAY is unset before initStandardDialogs, so it finds no display. Every dialog then gives
    // its cancel answer, login and password stay unchanged, and the alerts only log.
    unsetenv("DISPLAY");
    initStandardDialogs();
    qvtest::LogCapture log(true);
    EXPECT_FALSE(confirmDialog("t", "x"));
    EXPECT_EQ(askInput("t", "x"), "");
    EXPECT_EQ(askPassword("t", "x"), "");
    EXPECT_EQ(choiceDialog("t", {"a"}), -1);
    std::string login = "l", password = "p";
    EXPECT_FALSE(askLoginPassword("t", login, password));
    EXPECT_EQ(login, "l");
    errorAlert("t", "error text", true, true);
    infoAlert("t", "x");
    urlAlert("t", "m", "l", "http://127.0.0.1/");
    // The error alert is logged with both its title and its text.
    EXPECT_TRUE(log.waitFor("No display for dialog errorAlert: 't' 'error text'"));
}

// Dialogs called here return cancel answers and log the call, and execUISync throws logic_error.
TEST(DialogsUnavailable, BeforeInitGiveCancelAnswers) {
    qvtest::LogCapture log(true);
    EXPECT_FALSE(confirmDialog("t", "x"));
    EXPECT_EQ(choiceDialog("t", {"a"}), -1);
    EXPECT_THROW(execUISync([] {}), std::logic_error);
    EXPECT_TRUE(log.waitFor("before initStandardDialogs"));
}

}  // namespace
