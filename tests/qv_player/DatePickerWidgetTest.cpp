// The date picker under Xvfb: typing a date, the popup month calendar, its
// navigation and picking a day with stored video by a real click.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "qv_player/logic/CalendarGrid.h"
#include "qv_player/widgets/Fl_Calendar.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_RGB_Image.H>

#include <functional>
#include <string>

namespace {

// Set by countChange. The change callback is a plain function pointer, so the tests read its calls
// through these globals.
int g_changes = 0;
Fl_Calendar* g_changed = nullptr;
void countChange(Fl_Calendar* calendar, void*) {
    ++g_changes;
    g_changed = calendar;
}

class DatePicker : public testing::Test {
protected:
    // Resets the change counters, then shows a window holding one picker whose button carries a
    // 16x16 icon. settle() lets the window appear before the test starts.
    void SetUp() override {
        g_changes = 0;
        g_changed = nullptr;
        static const unsigned char pixels[16 * 16 * 3] = {};
        icon = new Fl_RGB_Image(pixels, 16, 16, 3);
        top = new Fl_Double_Window(120, 110, 300, 60, "dates");
        picker = new Fl_Calendar(20, 15, 150, 26, icon);
        top->end();
        top->show();
        settle();
    }
    // The window owns the picker, so deleting it deletes the picker. The icon is not owned by the
    // picker and is deleted after it.
    void TearDown() override {
        delete top;
        delete icon;
    }

    // Runs `steps` one after another while the popup is open, each once the
    // previous one's effects had time to arrive, then closes the popup.
    void withPopup(std::vector<std::function<void()>> steps) {
        pending = std::move(steps);
        next = 0;
        Fl::add_timeout(0.3, runStep, this);
        Fl_Calendar::on_button(picker->button, picker);
        Fl::remove_timeout(runStep, this);
    }

    // Runs one step and re-arms itself 0.3 s later. When no steps are left, it closes the popup
    // with its close button if it is still shown.
    static void runStep(void* data) {
        auto* self = static_cast<DatePicker*>(data);
        if (self->next < self->pending.size()) {
            self->pending[self->next++]();
            Fl::add_timeout(0.3, runStep, data);
        } else if (Fl_Calendar::popup_wnd_->shown()) {
            Fl_Calendar::widgets_->closeButton->do_callback();
        }
    }

    // Screen position of the middle of a cell of the popup's table.
    std::string cellAt(int row, int column) const {
        // Adds the popup's screen origin, the table's offset and header, and whole cells. The +15
        // and +9 land inside the cell rather than on its border, and the result is formatted as "x
        // y" for xdotool.
        Fl_Days_Table* days = Fl_Calendar::widgets_->days;
        const int x = Fl_Calendar::popup_wnd_->x() + days->x() + column * days->col_width(0) + 15;
        const int y = Fl_Calendar::popup_wnd_->y() + days->y() + days->col_header_height() +
                      row * days->row_height(0) + 9;
        return std::to_string(x) + " " + std::to_string(y);
    }

    // The host whose dates list the days that have stored video (see the click test).
    TestDetailHost host;
    Fl_RGB_Image* icon = nullptr;
    Fl_Double_Window* top = nullptr;
    Fl_Calendar* picker = nullptr;
    std::vector<std::function<void()>> pending;
    size_t next = 0;
};

// Layout traced from the picker at 20, 15 with width 150. The field starts at 28 and is 150 - 16 -
// 11 = 123 wide. The button sits at 20 + 150 - 16 - 3 = 151, five pixels below the picker's top,
// and shows the given icon.
TEST_F(DatePicker, StartsOnTodayAndLaysOutFieldAndButton) {
    EXPECT_EQ(picker->value(), calendar::today());
    EXPECT_EQ(std::string(picker->input->value()), calendar::formatDate(calendar::today()));
    EXPECT_EQ(picker->input->x(), 28);
    EXPECT_EQ(picker->input->w(), 150 - 16 - 11);
    EXPECT_EQ(picker->button->x(), 20 + 150 - 16 - 3);
    EXPECT_EQ(picker->button->y(), 20);
    EXPECT_EQ(picker->button->image(), icon);
}

// Typing a date and running the field's callback stores local midnight and calls changeCallback
// once with the picker.
TEST_F(DatePicker, TypedDateIsTakenAtLocalMidnightAndReported) {
    picker->changeCallback = countChange;
    picker->input->value("15.03.2023");
    picker->input->do_callback();
    EXPECT_EQ(picker->value(), 1678827600);
    EXPECT_EQ(g_changes, 1);
    EXPECT_EQ(g_changed, picker);

    // Without a change callback the widget's own callback runs.
    picker->changeCallback = nullptr;
    // With changeCallback cleared, the same edit runs the picker's own callback instead.
    int own = 0;
    picker->callback([](Fl_Widget*, void* d) { ++*static_cast<int*>(d); }, &own);
    picker->input->value("16.03.2023");
    picker->input->do_callback();
    EXPECT_EQ(own, 1);

    // With when() zero the change is only flagged.
    picker->when(0);
    picker->clear_changed();
    // Text that cannot be parsed sets the value to -1. With when() at zero, no callback runs, but
    // the widget is still marked changed.
    picker->input->value("garbage");
    picker->input->do_callback();
    EXPECT_EQ(own, 1);
    EXPECT_TRUE(picker->changed());
    EXPECT_EQ(picker->value(), -1);
}

// Text that cannot be parsed opens the popup on the current month with today selected. The popup
// opens just below the picker. The open and close callbacks each run once, and closing without
// picking sets the value to today.
TEST_F(DatePicker, UnparsableTextOpensTheCurrentMonthWithTodaySelected) {
    picker->input->value("not a date");
    int opened = 0, closed = 0;
    picker->openCallback = [](Fl_Calendar*, void* d) { ++*static_cast<int*>(d); };
    picker->openData = &opened;
    picker->closeCallback = [](Fl_Calendar*, void* d) { ++*static_cast<int*>(d); };
    picker->closeData = &closed;
    bool checked = false;
    withPopup({[&] {
        Fl_Calendar_Box* popup = Fl_Calendar::popup_wnd_;
        ASSERT_TRUE(popup->shown());
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(popup->x(), top->x() + picker->x());
        EXPECT_EQ(popup->y(), top->y() + picker->y() + picker->h());
        const time_t now = time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        EXPECT_EQ(std::atoi(Fl_Calendar::widgets_->yearBox->label()), tm.tm_year + 1900);
        Fl_Days_Table* days = Fl_Calendar::widgets_->days;
        const calendar::Grid grid = calendar::computeGrid(calendar::today(), days->firstDayOfWeek);
        EXPECT_TRUE(days->is_selected(grid.selectedRow, grid.selectedColumn));
        EXPECT_EQ(days->rows(), grid.rows);
        guitest::screenshot("date_picker_today");
        checked = true;
    }});
    EXPECT_TRUE(checked);
    EXPECT_FALSE(Fl_Calendar::popup_wnd_->shown());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(picker->value(), calendar::today());
}

// Stepping from 31 January gives 28 February, and the day stays 28 when stepping back: two steps
// back land on 28 December. The year label follows each step, and the picker's own value does not
// change.
TEST_F(DatePicker, MonthButtonsStepAcrossYearsAndKeepTheDayInTheMonth) {
    picker->value(calendar::parseDate("31.01.2023"));
    calendar_widgets* w = nullptr;
    withPopup({[&] {
                   w = Fl_Calendar::widgets_;
                   EXPECT_STREQ(w->yearBox->label(), "2023");
                   w->nextMonth->do_callback();
                   EXPECT_EQ(calendar::formatDate(w->days->current), "28.02.2023");
                   EXPECT_EQ(w->days->rows(), 5);
               },
               [&] {
                   w->prevMonth->do_callback();  // back to January, day 28
                   w->prevMonth->do_callback();
                   EXPECT_EQ(calendar::formatDate(w->days->current), "28.12.2022");
                   EXPECT_STREQ(w->yearBox->label(), "2022");
                   w->nextMonth->do_callback();
                   EXPECT_STREQ(w->yearBox->label(), "2023");
                   w->nextYear->do_callback();
                   EXPECT_EQ(calendar::formatDate(w->days->current), "28.01.2024");
               }});
    ASSERT_NE(w, nullptr);
    // Browsing months picks nothing.
    EXPECT_EQ(picker->value(), calendar::parseDate("31.01.2023"));
}

// Only dates listed in the host can be picked. A click on a day without video leaves the popup
// open, keeps the old selection and reports nothing. A click on a listed day closes the popup,
// sets the field, and reports exactly one change.
TEST_F(DatePicker, OnlyADayWithVideoCanBePickedByAClick) {
    host.dates = {"15.03.2023"};
    picker->changeCallback = countChange;
    picker->value(calendar::parseDate("01.03.2023"));
    int firstDay = 0;
    withPopup(
        {[&] {
             Fl_Days_Table* days = Fl_Calendar::widgets_->days;
             firstDay = days->firstDayOfWeek;
             const calendar::Grid grid = calendar::computeGrid(calendar::parseDate("20.03.2023"), firstDay);
             // Click 20 March, a day without video.
             guitest::xdotool("mousemove " + cellAt(grid.selectedRow, grid.selectedColumn) + " click 1");
         },
         [&] {
             EXPECT_TRUE(Fl_Calendar::popup_wnd_->shown());
             Fl_Days_Table* days = Fl_Calendar::widgets_->days;
             const calendar::Grid first = calendar::computeGrid(calendar::parseDate("01.03.2023"), firstDay);
             EXPECT_TRUE(days->is_selected(first.selectedRow, first.selectedColumn));
             guitest::screenshot("date_picker_march");
             EXPECT_EQ(g_changes, 0);
             const calendar::Grid grid = calendar::computeGrid(calendar::parseDate("15.03.2023"), firstDay);
             guitest::xdotool("mousemove " + cellAt(grid.selectedRow, grid.selectedColumn) + " click 1");
         },
         [&] { EXPECT_FALSE(Fl_Calendar::popup_wnd_->shown()); }});
    EXPECT_EQ(picker->value(), calendar::parseDate("15.03.2023"));
    EXPECT_STREQ(picker->input->value(), "15.03.2023");
    EXPECT_EQ(g_changes, 1);
}

// The pixel is sampled 3 pixels inside the selected cell, so it reads the cell's fill rather than
// its border. Escape is sent to the popup as a shortcut event, which closes the popup and leaves
// the value as it was.
TEST_F(DatePicker, SelectedDayIsFilledBlueAndEscapeCloses) {
    picker->value(calendar::parseDate("10.05.2023"));
    withPopup({[&] {
                   Fl_Days_Table* days = Fl_Calendar::widgets_->days;
                   const calendar::Grid grid = calendar::computeGrid(days->current, days->firstDayOfWeek);
                   const int x = days->x() + grid.selectedColumn * days->col_width(0) + 3;
                   const int y =
                       days->y() + days->col_header_height() + grid.selectedRow * days->row_height(0) + 3;
                   EXPECT_EQ(pixelAt(Fl_Calendar::popup_wnd_, x, y), 0x0061D900u);
                   Fl::e_keysym = FL_Escape;
                   Fl::e_state = 0;
                   Fl::handle(FL_SHORTCUT, Fl_Calendar::popup_wnd_);
               },
               [&] { EXPECT_FALSE(Fl_Calendar::popup_wnd_->shown()); }});
    EXPECT_EQ(picker->value(), calendar::parseDate("10.05.2023"));
}

}  // namespace
