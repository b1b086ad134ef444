#include "ExtractFixture.h"
#include "support/LogCapture.h"
#include "UtilsGui/StandardDialogs.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "platform/gui/WindowManager.h"
#include "support/ArchiveFixture.h"
#include "platform/gui/Display.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/x.H>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace qvtest;

namespace {

void copyArchive(const fs::path& from, const fs::path& to) { fs::copy_file(from, to); }

// Archives beside an "executable directory", in its parent, in a current
// directory elsewhere and in that one's parent, with the look-alikes that
// must not be listed.
class ArchiveSearchTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        root = freshDir("search");
        app = root / "app" / "bin";
        cur = root / "cur" / "here";
        fs::create_directories(app);
        fs::create_directories(cur);
        const fs::path good = makeGoodArchive(work, "good.zip");
        copyArchive(good, app / "a.zip");
        copyArchive(good, app.parent_path() / "b.zip");
        copyArchive(good, cur / "c.zip");
        copyArchive(good, cur.parent_path() / "d.zip");
        copyArchive(good, app / "UPPER.ZIP");
        copyArchive(good, app / "a.zip.bak");
        fs::create_directory(app / "dir.zip");
        makeArchiveWithoutPlaylist(app, "no_playlist.zip");
        makeWrongCasePlaylistArchive(app, "capital_v.zip");
        makeNotZip(app, "text.zip");
        makeEmptyFile(app, "empty.zip");
        fs::create_symlink(app / "a.zip", cur / "link.zip");
        fs::create_symlink(app / "gone.zip", cur / "dangling.zip");
    }
    fs::path root, app, cur;
};

}  // namespace

TEST_F(ArchiveSearchTest, FindsRecordedArchivesInFourPlaces) {
    const std::set<fs::path> found = ArchiveSelectWindow::findArchives(app, cur);
    const std::set<fs::path> expected{
        fs::canonical(app / "a.zip"), fs::canonical(app.parent_path() / "b.zip"),
        fs::canonical(cur / "c.zip"), fs::canonical(cur.parent_path() / "d.zip")};
    EXPECT_EQ(expected, found);
}

TEST_F(ArchiveSearchTest, ParentOfTheExecutableAsCurrentDirectoryListsOnce) {
    const std::set<fs::path> found = ArchiveSelectWindow::findArchives(app, app.parent_path());
    const std::set<fs::path> expected{fs::canonical(app / "a.zip"),
                                      fs::canonical(app.parent_path() / "b.zip")};
    EXPECT_EQ(expected, found);
}

TEST_F(ArchiveSearchTest, UnlistableDirectoryIsSkippedAndLogged) {
    qvtest::LogCapture log(true);
    std::set<fs::path> found;
    ArchiveSelectWindow::GetVideoArchives(root / "does-not-exist", found);
    ArchiveSelectWindow::GetVideoArchives(app / "a.zip", found);  // not a directory
    ArchiveSelectWindow::GetVideoArchives(app, found);
    EXPECT_EQ(std::set<fs::path>{fs::canonical(app / "a.zip")}, found);
    EXPECT_EQ(2, log.countStartingWith("Cannot list directory '", 2));
}

namespace {

// Runs the toolkit until `done` holds or a few seconds pass.
template <class Pred>
bool runUntil(Pred done, double seconds = 5.0) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Fl::wait(0.02);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 15; ++i) Fl::wait(0.02);
    Fl::flush();
}

// Saves a picture of the screen with the window for a person to look at.
void screenshot(Fl_Window*, const std::string& name) { guitest::screenshot(name); }

Fl_Window* windowLabelled(const char* utf8Label) {
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
        if (w->label() && std::string(w->label()) == utf8Label) return w;
    return nullptr;
}

// Looks at the alert shown above the selection window, then closes it.
void closeAlert(void* seen) {
    Fl_Window* alert = nullptr;
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
        if (w->modal() && !dynamic_cast<ArchiveSelectWindow*>(w)) alert = w;
    if (!alert) {
        Fl::repeat_timeout(0.2, closeAlert, seen);
        return;
    }
    *static_cast<bool*>(seen) = true;
    settle();
    screenshot(alert, "archive_select_unsupported_alert");
    alert->hide();
}

// Looks at the open-file dialog, then cancels it.
void closeChooser(void* seen) {
    Fl_Window* chooser = windowLabelled("Выберите архив видео");
    if (!chooser) {
        Fl::repeat_timeout(0.2, closeChooser, seen);
        return;
    }
    *static_cast<bool*>(seen) = true;
    settle();
    screenshot(chooser, "archive_file_chooser");
    chooser->hide();
}

// The selection window over archives placed in the current directory.
class SelectionWindowTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        if (!qv::gui::displayAvailable()) GTEST_SKIP() << "no display";
        Fl::lock();
        initStandardDialogs();
        Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
        fs::path cur = freshDir("cwd");
        makeGoodArchive(cur, "good.zip");
        makeGoodArchive(cur, "future.zip", std::string("3"));
        ASSERT_EQ(0, ::chdir(cur.c_str()));
        window = new ArchiveSelectWindow(ArchiveSelectWindow::Actions{
            [](const fs::path& archive) { return VlcQvPlayer::Instance()->extractAndPlayArchive(archive); },
            [] { openFileCb(nullptr, nullptr); },
            [] { return static_cast<Fl_Window*>(VlcQvPlayer::Instance()->window()); }});
    }
    void TearDown() override {
        if (window) {
            window->hide();
            delete window;
        }
        VlcQvPlayer::Instance()->clearTmpDir();
    }

    ArchiveSelectWindow* window = nullptr;
};

}  // namespace

TEST_F(SelectionWindowTest, ListsArchivesAndOpensTheChosenOne) {
    window->showModal();
    ASSERT_TRUE(runUntil([&] { return window->shown() && window->visible(); }));
    EXPECT_EQ(ArchiveSelectWindow::WIDTH, window->w());
    EXPECT_EQ(ArchiveSelectWindow::HEIGHT, window->h());
    EXPECT_TRUE(window->modal());
    EXPECT_FALSE(window->border());

    Fl_Hold_Browser* list = window->archiveList();
    ASSERT_EQ(2, list->size());
    EXPECT_EQ(fs::canonical("future.zip").string(), list->text(1));
    EXPECT_EQ(fs::canonical("good.zip").string(), list->text(2));
    EXPECT_FALSE(window->selectButton()->active());
    settle();
    screenshot(window, "archive_select_window");

    list->select(2);
    list->do_callback();
    EXPECT_TRUE(window->selectButton()->active());
    settle();
    screenshot(window, "archive_select_window_selected");

    window->selectButton()->do_callback();
    EXPECT_FALSE(window->shown());
    EXPECT_EQ(fs::canonical("good.zip"), VlcQvPlayer::Instance()->archive());
    EXPECT_TRUE(fs::is_regular_file(VlcQvPlayer::Instance()->getTmpPath() / "video/playlist.m3u"));
}

TEST_F(SelectionWindowTest, DeselectingDisablesSelectAndEnterDoesNothing) {
    window->showModal();
    ASSERT_TRUE(runUntil([&] { return window->visible() != 0; }));
    Fl_Hold_Browser* list = window->archiveList();
    list->select(1);
    list->do_callback();
    EXPECT_TRUE(window->selectButton()->active());
    list->deselect();
    list->do_callback();
    EXPECT_FALSE(window->selectButton()->active());

    // Enter, as the toolkit offers an unused key to the shortcuts of the window.
    Fl::e_keysym = FL_Enter;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>("\r");
    Fl::e_length = 1;
    Fl::handle(FL_SHORTCUT, window);
    EXPECT_TRUE(window->shown());
    EXPECT_TRUE(VlcQvPlayer::Instance()->getTmpPath().empty());

    Fl::e_keysym = FL_Escape;
    Fl::e_text = const_cast<char*>("\x1b");
    Fl::handle(FL_SHORTCUT, window);
    EXPECT_FALSE(window->shown());
    EXPECT_TRUE(VlcQvPlayer::Instance()->getTmpPath().empty());
}

TEST_F(SelectionWindowTest, UnsupportedVersionKeepsTheWindowOpen) {
    window->showModal();
    ASSERT_TRUE(runUntil([&] { return window->visible() != 0; }));
    window->archiveList()->select(1);  // future.zip, version 3
    window->archiveList()->do_callback();
    window->selectButton()->do_callback();
    EXPECT_TRUE(window->shown());
    EXPECT_TRUE(VlcQvPlayer::Instance()->getTmpPath().empty());

    // The posted alert appears when the toolkit next runs; close it after a look.
    bool alertSeen = false;
    Fl::add_timeout(1.0, closeAlert, &alertSeen);
    ASSERT_TRUE(runUntil([&] { return alertSeen; }));
    EXPECT_TRUE(window->shown());
    window->closeButton()->do_callback();
    EXPECT_FALSE(window->shown());
}

namespace {

// The child of the root window that holds `window` (its window manager's
// frame, or the window itself).
Window rootChildOf(Window window) {
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(fl_display, window, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
}

// Whether `upper` is stacked above `lower` among the screen's top-level windows.
bool stackedAbove(Fl_Window* upper, Fl_Window* lower) {
    XSync(fl_display, False);
    const Window a = rootChildOf(fl_xid(upper)), b = rootChildOf(fl_xid(lower));
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, DefaultRootWindow(fl_display), &root, &parent, &children, &count)) return false;
    int ia = -1, ib = -1;  // bottom first
    for (unsigned i = 0; i < count; ++i) {
        if (children[i] == a) ia = static_cast<int>(i);
        if (children[i] == b) ib = static_cast<int>(i);
    }
    if (children) XFree(children);
    return ia >= 0 && ib >= 0 && ia > ib;
}

}  // namespace

// Under a window manager the modal selection window stays above the main
// window: it is the main window's own, is raised again once the alert about
// an unsupported archive closed, and a click on the main window does not
// bury it.
TEST_F(SelectionWindowTest, StaysAboveTheMainWindowUnderAWindowManager) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running());
    Fl_Window* main = VlcQvPlayer::Instance()->window();
    main->position(0, 0);
    main->show();
    ASSERT_TRUE(runUntil([&] { return main->visible() != 0; }));
    settle();

    window->showModal();
    ASSERT_TRUE(runUntil([&] { return window->visible() != 0; }));
    settle();
    EXPECT_EQ(qv::gui::transientFor(qv::gui::nativeHandle(window)), qv::gui::nativeHandle(main));
    EXPECT_TRUE(runUntil([&] { return stackedAbove(window, main); }));

    window->archiveList()->select(1);  // future.zip, version 3
    window->archiveList()->do_callback();
    window->selectButton()->do_callback();
    bool alertSeen = false;
    Fl::add_timeout(1.0, closeAlert, &alertSeen);
    ASSERT_TRUE(runUntil([&] { return alertSeen; }));
    settle();
    ASSERT_TRUE(window->shown());
    EXPECT_TRUE(stackedAbove(window, main));

    // The main window activated (as the window manager does when the user
    // clicks it, or gives it the focus back after the alert), then clicked.
    qv::gui::bringToForeground(qv::gui::nativeHandle(main));
    runUntil([] { return false; }, 0.5);
    settle();
    EXPECT_TRUE(stackedAbove(window, main));
    guitest::xdotool("mousemove " + std::to_string(main->x() + 60) + " " + std::to_string(main->y() + 200) +
                     " click 1");
    runUntil([] { return false; }, 0.5);
    settle();
    guitest::screenshot("archive_select_above_main_window");
    EXPECT_TRUE(stackedAbove(window, main));
    main->hide();
}

TEST_F(SelectionWindowTest, NoArchiveOpensTheFileChooserInstead) {
    ASSERT_EQ(0, ::chdir(freshDir("empty").c_str()));
    bool chooserSeen = false;
    Fl::add_timeout(0.5, closeChooser, &chooserSeen);
    window->showModal();  // returns when the chooser closes
    EXPECT_TRUE(chooserSeen);
    EXPECT_FALSE(window->shown());
    EXPECT_TRUE(VlcQvPlayer::Instance()->getTmpPath().empty());
}
