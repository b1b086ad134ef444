/*
 * Drives the signing-log viewer's window on a real display. The ViewerWindow fixture builds the
 * window for a log, presses buttons by calling their callbacks, and reads back page-button
 * captions, which buttons are active, which page is bold and the table cell text. Tests cover
 * paging within and between blocks of ten pages, a missing or deleted log with Refresh, appended
 * lines, '@' in names compared pixel by pixel with plain text drawing, local time display, and the
 * alert when no file is given. Every test is skipped without an X display.
 */
#include <gtest/gtest.h>

#include "SignLogTestUtil.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnv.h"
#include "Utils/TimeUtils.h"
#include "platform/gui/Display.h"
#include "signlog_viewer/SignLogViewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Image_Surface.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace signlogtest;

namespace {

// Whether there is a display; if so, the toolkit has opened it.
bool openToolkitDisplay() { return qv::gui::displayAvailable() && qv::gui::ensureToolkitDisplay(); }

using guitest::settle;

// Saves the whole screen for a person to look at.
void screenshot(const std::string& name) { EXPECT_FALSE(guitest::screenshot(name).empty()) << name; }

// Holds one viewer per test; open() must run first, since every helper reads through viewer.
class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body, so viewer resources are only initialised when a
        // display exists.
        if (!openToolkitDisplay()) GTEST_SKIP() << "no X display";
        initViewerResources();
    }

    void open(const fs::path& log) {
        path = log;
        viewer = std::make_unique<SignLogViewer>(path.string());
        viewer->load();
        MyWindow* window = viewer->buildWindow();
        window->position(0, 0);
        window->show();
        // Waiting for the expose and settling lets the first drawing finish before buttons or
        // cells are inspected.
        window->wait_for_expose();
        settle();
    }

    void click(Fl_Button* button) {
        ASSERT_TRUE(button->active()) << "'" << button->label() << "' is inactive";
        // do_callback runs the handler directly, without a mouse event, so window position and
        // other windows do not matter. The ASSERT keeps a test from pressing a button a user could
        // not press.
        button->do_callback();
        settle();
    }

    std::string captions() {
        std::string text;
        // Labels of the ten page buttons joined by spaces, e.g. '1 2 3 4 5 6 7 8 9 10' in the
        // first block.
        for (int i = 0; i < 10; ++i) text += std::string(i ? " " : "") + viewer->pageButton(i)->label();
        return text;
    }

    std::string activePages() {
        std::string text;
        // One character per page button, '1' if active; '1110000000' means the block has three
        // pages.
        for (int i = 0; i < 10; ++i) text += viewer->pageButton(i)->active() ? '1' : '0';
        return text;
    }

    int boldPage() {
        // Returns the index of the one page button in bold at size 18, or -1 if none. Every other
        // button must be size 14, and at most one may be bold.
        int bold = -1;
        for (int i = 0; i < 10; ++i)
            if (viewer->pageButton(i)->labelfont() == bold_ui_font) {
                EXPECT_EQ(viewer->pageButton(i)->labelsize(), 18);
                EXPECT_EQ(bold, -1) << "two bold page buttons";
                bold = i;
            } else {
                EXPECT_EQ(viewer->pageButton(i)->labelsize(), 14);
            }
        return bold;
    }

    // "<<", "<< 10", ">>", "10 >>" as 0/1.
    std::string navigation() {
        // The order is next, next10, previous, previous10. For example, '0010' on a short log's
        // first page means only the older-page button works.
        std::string text;
        for (Fl_Button* b : {viewer->nextButton(), viewer->next10Button(), viewer->previousButton(),
                             viewer->previous10Button()})
            text += b->active() ? '1' : '0';
        return text;
    }

    fs::path path;
    std::unique_ptr<SignLogViewer> viewer;
};

TEST_F(ViewerWindow, FortyFiveEntriesFirstPage) {
    open(writeLog(qvtest::freshDir(), 45));
    MyWindow* window = viewer->window();
    EXPECT_STREQ(window->label(), "Журнал подписания данных");
    EXPECT_EQ(window->w(), 1000);
    EXPECT_EQ(window->h(), 520);
    MyTable* table = viewer->table();
    EXPECT_EQ(table->rows(), 20);
    EXPECT_EQ(table->cols(), 3);
    // Three columns of 329, 329 and 320 pixels, with rows 20 pixels high and 20 rows to a page.
    EXPECT_EQ(table->col_width(0), 329);
    EXPECT_EQ(table->col_width(1), 329);
    EXPECT_EQ(table->col_width(2), 320);
    EXPECT_EQ(table->row_height(0), 20);

    // Row 0 is the newest line, 45: column 0 holds the time, column 1 the name and column 2 the
    // result.
    EXPECT_EQ(table->cellText(0, 1), fileNameOf(45));
    EXPECT_EQ(table->cellText(0, 0), printUnixtime(BASE_TIME + 45, "%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(table->cellText(0, 0), "2020-09-13 15:27:25");  // Moscow time of the generated entry
    EXPECT_EQ(table->cellText(0, 2), "OK");
    EXPECT_EQ(table->cellText(3, 2), "Ошибка");  // line 42 is a failure
    EXPECT_EQ(captions(), "1 2 3 4 5 6 7 8 9 10");
    // 45 entries make pages of 20, 20 and 5, so three page buttons are active and only the
    // older-page button can move.
    EXPECT_EQ(activePages(), "1110000000");
    EXPECT_EQ(navigation(), "0010");
    EXPECT_EQ(boldPage(), 0);
    EXPECT_TRUE(viewer->refreshButton()->active());
    EXPECT_STREQ(viewer->refreshButton()->label(), "Обновить");
    screenshot("signlog_viewer_page1");

    click(viewer->previousButton());
    click(viewer->previousButton());
    EXPECT_EQ(table->cellText(0, 1), fileNameOf(5));
    EXPECT_EQ(table->cellText(4, 1), fileNameOf(1));
    EXPECT_EQ(table->cellText(5, 1), "");
    EXPECT_EQ(navigation(), "1000");
    EXPECT_EQ(boldPage(), 2);

    click(viewer->pageButton(1));
    EXPECT_EQ(table->cellText(0, 1), fileNameOf(25));
    EXPECT_EQ(navigation(), "1010");
    click(viewer->nextButton());
    EXPECT_EQ(table->cellText(0, 1), fileNameOf(45));
    EXPECT_EQ(boldPage(), 0);
}

TEST_F(ViewerWindow, OlderAndNewerBlocks) {
    open(writeLog(qvtest::freshDir(), 250));
    EXPECT_EQ(navigation(), "0011");
    click(viewer->pageButton(6));
    click(viewer->previous10Button());  // page 17 does not exist: page 13
    EXPECT_EQ(captions(), "11 12 13 14 15 16 17 18 19 20");
    EXPECT_EQ(activePages(), "1110000000");
    EXPECT_EQ(boldPage(), 2);
    EXPECT_EQ(navigation(), "1100");
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(10));
    screenshot("signlog_viewer_page13");

    click(viewer->next10Button());  // back to page 3
    EXPECT_EQ(captions(), "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(boldPage(), 2);
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(210));
    EXPECT_EQ(navigation(), "1011");

    click(viewer->pageButton(9));
    click(viewer->previousButton());  // page 11
    EXPECT_EQ(boldPage(), 0);
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(50));
    click(viewer->nextButton());  // page 10
    EXPECT_EQ(captions(), "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(boldPage(), 9);
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(70));
}

TEST_F(ViewerWindow, MissingLogThenRefresh) {
    const fs::path dir = qvtest::freshDir();
    open(dir / "sign.log");
    // With no log, captions count from 0 and no button is active or bold.
    EXPECT_EQ(captions(), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(activePages(), "0000000000");
    EXPECT_EQ(navigation(), "0000");
    EXPECT_EQ(boldPage(), -1);
    EXPECT_EQ(viewer->table()->LogEntries(), nullptr);
    screenshot("signlog_viewer_missing");

    writeFile(dir / "sign.log", logLines(1, 3));
    // Refresh reloads from the file that now exists.
    click(viewer->refreshButton());
    EXPECT_EQ(captions(), "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(3));
}

TEST_F(ViewerWindow, AppendedLinesAfterRefreshAndDeletedLog) {
    open(writeLog(qvtest::freshDir(), 30));
    writeFile(path, logLines(31, 32), true);
    click(viewer->previousButton());
    click(viewer->nextButton());
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(30));
    click(viewer->refreshButton());
    EXPECT_EQ(viewer->table()->cellText(0, 1), fileNameOf(32));

    // After the file is deleted, the next page move finds no log and the window returns to the
    // missing-log state.
    fs::remove(path);
    click(viewer->previousButton());
    EXPECT_EQ(captions(), "0 1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(navigation(), "0000");
    EXPECT_EQ(viewer->table()->cellText(0, 1), "");
}

// Pixels (RGB) of a widget drawn into an image, so that other windows on the display do not matter.
std::vector<unsigned char> rgbOf(Fl_Image_Surface& surface) {
    // The surface's image is owned here, and drawing is switched back to the display so later
    // drawing does not target the surface.
    std::unique_ptr<Fl_RGB_Image> image(surface.image());
    Fl_Display_Device::display_device()->set_current();
    const int depth = image->d();
    // An ld() of 0 means rows are packed, w * depth bytes each.
    const int line = image->ld() ? image->ld() : image->w() * depth;
    const auto* data = reinterpret_cast<const unsigned char*>(image->data()[0]);
    std::vector<unsigned char> rgb;
    for (int row = 0; row < image->h(); ++row)
        for (int col = 0; col < image->w(); ++col)
            for (int c = 0; c < 3; ++c) rgb.push_back(data[row * line + col * depth + (depth >= 3 ? c : 0)]);
    return rgb;
}

// Inner part (one pixel of border off) of a table cell as drawn.
std::vector<unsigned char> cellPixels(MyTable* table, int row, int column) {
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(table->cellRect(row, column, x, y, w, h));
    Fl_Image_Surface surface(table->w(), table->h());
    surface.set_current();
    // The whole table is drawn off screen and the cell cut out of it. The table's x and y are
    // subtracted from the cell rectangle, and one pixel is dropped on each side to leave out the
    // cell borders.
    surface.draw(table);
    const std::vector<unsigned char> all = rgbOf(surface);
    std::vector<unsigned char> cell;
    for (int r = y - table->y() + 1; r < y - table->y() + h - 1; ++r)
        for (int c = x - table->x() + 1; c < x - table->x() + w - 1; ++c)
            for (int k = 0; k < 3; ++k)
                cell.push_back(all[static_cast<size_t>((r * table->w() + c) * 3 + k)]);
    return cell;
}

// The same text drawn by the toolkit into a cell-sized image, with or without its '@' symbols.
std::vector<unsigned char> textPixels(MyTable* table, int row, int column, const char* text, bool symbols) {
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_TRUE(table->cellRect(row, column, x, y, w, h));
    // Draws on a white cell-sized surface in the cell's font and colour; fl_draw's last argument
    // chooses whether '@' sequences are drawn as symbols.
    Fl_Image_Surface surface(w, h);
    surface.set_current();
    fl_color(FL_WHITE);
    fl_rectf(0, 0, w, h);
    fl_font(normal_ui_font, 14);
    fl_color(FL_GRAY0);
    fl_draw(text, 0, 0, w, h, FL_ALIGN_CENTER, nullptr, symbols ? 1 : 0);
    const std::vector<unsigned char> all = rgbOf(surface);
    std::vector<unsigned char> inner;
    // The same one-pixel border is trimmed as in cellPixels, so the two vectors compare pixel for
    // pixel.
    for (int r = 1; r < h - 1; ++r)
        for (int c = 1; c < w - 1; ++c)
            for (int k = 0; k < 3; ++k) inner.push_back(all[static_cast<size_t>((r * w + c) * 3 + k)]);
    return inner;
}

TEST_F(ViewerWindow, AtSignsInFileNamesAreDrawnAsTheyAre) {
    const fs::path dir = qvtest::freshDir();
    // The names are written oldest first, so the table lists them in reverse, with '@->x' on row
    // 0.
    writeFile(dir / "sign.log", "a@@b@;1;OK\n@@;2;OK\n@->x;3;OK\n");
    open(dir / "sign.log");
    MyTable* table = viewer->table();
    const char* names[] = {"@->x", "@@", "a@@b@"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(table->cellText(row, 1), names[row]);
        const std::vector<unsigned char> drawn = cellPixels(table, row, 1);
        // A match with text drawn with symbols off shows the cell draws the name literally.
        EXPECT_EQ(drawn, textPixels(table, row, 1, names[row], false)) << names[row];
    }
    // As symbols these names would look different.
    EXPECT_NE(textPixels(table, 0, 1, names[0], false), textPixels(table, 0, 1, names[0], true));
    screenshot("signlog_viewer_at_signs");
}

TEST_F(ViewerWindow, EpochIsShownInLocalTime) {
    const fs::path dir = qvtest::freshDir();
    writeFile(dir / "sign.log", "zero.mp4;0;OK\n");
    open(dir / "sign.log");
    // Time 0 shows as 03:00 on 1 January 1970, because the tests' time zone is three hours ahead
    // of UTC at the epoch.
    EXPECT_EQ(viewer->table()->cellText(0, 0), "1970-01-01 03:00:00");
}

TEST(SignLogViewerProgram, WithoutArgumentAlertsAndExitsWithOne) {
    if (!openToolkitDisplay()) GTEST_SKIP() << "no X display";
    // These are static because the timeout callback is a captureless lambda turned into a function
    // pointer, so it can only reach statics.
    static bool alertSeen = false;
    static bool otherWindow = false;
    // After 0.3 s the callback inspects the shown windows. A MyWindow means the viewer opened
    // anyway; a widget with the missing-file label means the alert is up. Hiding every window then
    // lets runSignlogViewer return.
    Fl::add_timeout(0.3, [](void*) {
        // The windows are collected before any is hidden, since hiding changes the list that
        // first_window and next_window walk.
        std::vector<Fl_Window*> shown;
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) shown.push_back(w);
        for (Fl_Window* w : shown) {
            if (dynamic_cast<MyWindow*>(w)) otherWindow = true;
            if (guitest::findWidget(w, [](Fl_Widget* x) {
                    return x->label() && std::string(x->label()) == "Не указан входной файл";
                }))
                alertSeen = true;
        }
        if (alertSeen) screenshot("signlog_viewer_no_argument");
        for (Fl_Window* w : shown) w->hide();
    });
    char program[] = "signlog_viewer";
    char* argv[] = {program, nullptr};
    // Only the program name is passed, so argc is 1.
    EXPECT_EQ(runSignlogViewer(1, argv), 1);
    EXPECT_TRUE(alertSeen);
    EXPECT_FALSE(otherWindow);
}

}  // namespace
