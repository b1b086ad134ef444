#pragma once
// The player's date input: a "%d.%m.%Y" text field and a button that opens a
// popup month calendar under it. Days with stored video (as the data
// accessor reports them) are emphasised, and only they can be picked. GUI
// thread only.
#include "qv_player/logic/CalendarGrid.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Table.H>

#include <cstdint>
#include <set>
#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Image;
class Fl_Input;
class Fl_Calendar;
class Fl_Calendar_Box;
class Fl_Days_Table;

// The parts of the popup, shared by every calendar.
struct calendar_widgets {
    Fl_Calendar* calendar = nullptr;  // the calendar the popup serves
    Fl_Button* prevMonth = nullptr;
    Fl_Button* nextMonth = nullptr;
    Fl_Button* prevYear = nullptr;
    Fl_Button* nextYear = nullptr;
    Fl_Button* closeButton = nullptr;
    Fl_Box* yearBox = nullptr;
    Fl_Box* monthBox = nullptr;
    Fl_Days_Table* days = nullptr;
    calendar::MonthView shownMonth{0};
};

using Fl_Calendar_Callback = void (*)(Fl_Calendar*, void*);

class Fl_Calendar : public Fl_Group {
public:
    Fl_Calendar(int X, int Y, int W, int H, Fl_Image* image);
    ~Fl_Calendar() override;
    int handle(int event) override;

    int32_t value() const { return timeValue; }
    // Sets the date and writes it into the field.
    void value(int32_t t);
    // Parses the field, stores and returns the date (-1 when not a date).
    int32_t parseTime();

    static void input_cb(Fl_Widget* widget, void* data);
    static void on_button(Fl_Widget* widget, void* data);
    void on_button(Fl_Widget* widget);
    // Shows the popup at the month of `when` and returns when it closed.
    void show_calendar_wnd(int32_t when);

    Fl_Calendar_Callback changeCallback = nullptr;
    void* changeData = nullptr;
    Fl_Calendar_Callback openCallback = nullptr;
    void* openData = nullptr;
    Fl_Calendar_Callback closeCallback = nullptr;
    void* closeData = nullptr;
    Fl_Input* input = nullptr;
    Fl_Button* button = nullptr;
    int32_t timeValue = 0;

    // Created by the first opening and kept until the process ends.
    static calendar_widgets* widgets_;
    static Fl_Calendar_Box* popup_wnd_;
};

// The month grid: a row per week, a column per weekday.
class Fl_Days_Table : public Fl_Table {
public:
    Fl_Days_Table(int X, int Y, int W, int H, const char* label = nullptr);
    ~Fl_Days_Table() override;
    int handle(int event) override;

    static void event_callback(Fl_Widget* widget, void* data);
    void event_callback2();
    // Refills videoDates from the data accessor.
    void reloadVideoDates();
    // Lays the grid out for the month of `current` and selects its cell.
    void computeGrid();

    int32_t current = 0;
    int32_t gridStart = 0;
    int firstDayOfWeek = 0;
    std::set<std::string> videoDates;

protected:
    void draw_cell(TableContext context, int R, int C, int X, int Y, int W, int H) override;

private:
    void selectCurrent();
};

class Fl_Calendar_Box : public Fl_Double_Window {
public:
    explicit Fl_Calendar_Box(calendar_widgets* widgets);
    ~Fl_Calendar_Box() override;
    void draw() override;
    int handle(int event) override;

    calendar_widgets* widgets = nullptr;
};

void set_monyear(calendar_widgets* widgets, int month, int year);
void on_month_dec(Fl_Widget* widget, void* data);
void on_month_inc(Fl_Widget* widget, void* data);
void on_year_dec(Fl_Widget* widget, void* data);
void on_year_inc(Fl_Widget* widget, void* data);
void on_close_calendar(Fl_Widget* widget, void* data);
