/*
 * Implements the date field (Fl_Calendar), its popup window (Fl_Calendar_Box) and the popup's
 * month grid (Fl_Days_Table). The first opening builds a single popup and a single
 * calendar_widgets set in statics; every calendar reuses them, and widgets_->calendar records
 * which calendar opened the popup. An opening runs a nested modal loop that returns only once the
 * popup is hidden. The navigation buttons all go through set_monyear, which moves the shown month,
 * reloads the dates with video and lays the grid out again. Clicking a day with video writes that
 * date back into the calendar that opened the popup and closes it.
 */
#include "qv_player/widgets/Fl_Calendar.h"

#include "platform/LocaleInfo.h"
#include "qv_player/widgets/DetailHost.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>

#include <cstdio>
#include <ctime>

// Both statics stay null until the first show_calendar_wnd.
calendar_widgets* Fl_Calendar::widgets_ = nullptr;
Fl_Calendar_Box* Fl_Calendar::popup_wnd_ = nullptr;

namespace {

constexpr Fl_Color kSelectedFill = 0x0061D900u;
constexpr Fl_Color kVideoDayText = 0x33333300u;
constexpr Fl_Color kEmptyDayText = 0xA7A8AB00u;
constexpr Fl_Color kHeaderLine = 0xA7A8AB00u;
constexpr Fl_Color kNavigationText = 0x76767A00u;

// strftime of `tm` in the user's locale, as UTF-8.
std::string localeText(const char* format, const std::tm& tm) {
    // strftime returns 0 when the text does not fit in 40 bytes, which yields an empty string.
    // fl_utf8from_mb then converts from the locale's multibyte encoding.
    char buf[40];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    buf[n] = '\0';
    char utf8[160];
    fl_utf8from_mb(utf8, sizeof utf8, buf, static_cast<unsigned>(n));
    return utf8;
}

// The button is added to whatever group is current, since FLTK parents new widgets that way. It is
// frameless, 25 px high at y=3, and shows no focus box.
Fl_Button* navigationButton(int x, int w, const char* label) {
    auto* button = new Fl_Button(x, 3, w, 25, label);
    button->box(FL_NO_BOX);
    button->down_box(FL_THIN_DOWN_FRAME);
    button->labelcolor(kNavigationText);
    button->color(FL_WHITE);
    button->clear_visible_focus();
    return button;
}

// The label is empty here; set_monyear fills it with the month name or the year.
Fl_Box* headerBox(int x, int w) {
    auto* box = new Fl_Box(FL_NO_BOX, x, 3, w, 25, nullptr);
    box->color(FL_WHITE);
    box->labelsize(12);
    box->align(FL_ALIGN_CENTER);
    return box;
}

// The Fl_Group constructor makes the group current, so the caller must end() it after adding its
// children, as Fl_Calendar_Box does.
Fl_Group* headerGroup(int x, int w) {
    auto* group = new Fl_Group(x, 3, w, 25);
    group->box(FL_PLASTIC_THIN_DOWN_BOX);
    group->color(FL_WHITE);
    return group;
}

}  // namespace

// ---- Fl_Calendar ----

Fl_Calendar::Fl_Calendar(int X, int Y, int W, int H, Fl_Image* image) : Fl_Group(X, Y, W, H) {
    box(FL_PLASTIC_THIN_DOWN_BOX);
    color(FL_WHITE);
    const int iw = image ? image->w() : 0;
    const int ih = image ? image->h() : 0;
    // The input takes the width left after the image and the margins. With W=120 and iw=16, the
    // input is 93 px wide at X+8 and ends at X+101, exactly where the button starts.
    input = new Fl_Input(X + 8, Y + 2, W - iw - 11, H - 4);
    input->box(FL_FLAT_BOX);
    input->callback(input_cb, this);
    // FL_WHEN_CHANGED makes input_cb run on every keystroke, not only when the field is committed.
    input->when(FL_WHEN_CHANGED);
    button = new Fl_Button(X + W - iw - 3, Y + 5, iw, ih);
    button->image(image);
    button->box(FL_FLAT_BOX);
    button->down_box(FL_THIN_DOWN_FRAME);
    button->clear_visible_focus();
    button->callback(static_cast<Fl_Callback*>(on_button), this);
    end();
    value(calendar::today());
}

// Clearing the popup's back-pointer makes event_callback2 return early instead of writing into a
// destroyed calendar.
Fl_Calendar::~Fl_Calendar() {
    if (widgets_ && widgets_->calendar == this) widgets_->calendar = nullptr;
}

int Fl_Calendar::handle(int event) { return Fl_Group::handle(event); }

void Fl_Calendar::value(int32_t t) {
    timeValue = t;
    input->value(calendar::formatDate(t).c_str());
}

int32_t Fl_Calendar::parseTime() {
    timeValue = calendar::parseDate(input->value());
    return timeValue;
}

// The field is reparsed after every edit, so timeValue is -1 while the text is not a complete
// date. When the group's when() is nonzero, changeCallback is preferred over the ordinary FLTK
// callback; when it is zero, the change is only marked.
void Fl_Calendar::input_cb(Fl_Widget*, void* data) {
    auto* self = static_cast<Fl_Calendar*>(data);
    self->parseTime();
    if (self->when()) {
        self->clear_changed();
        if (self->changeCallback)
            self->changeCallback(self, self->changeData);
        else
            self->do_callback(self, self->user_data());
    } else {
        self->set_changed();
    }
}

void Fl_Calendar::on_button(Fl_Widget* widget, void* data) {
    static_cast<Fl_Calendar*>(data)->on_button(widget);
}

void Fl_Calendar::on_button(Fl_Widget*) {
    // An empty or unparseable field opens the popup at today's month.
    if (parseTime() < 0) timeValue = calendar::today();
    show_calendar_wnd(timeValue);
}

void Fl_Calendar::show_calendar_wnd(int32_t when) {
    if (!widgets_ && !popup_wnd_) {
        widgets_ = new calendar_widgets();
        // The current group is set to null while the popup is built, so the popup is not added as
        // a child of whatever group is open; it is then restored. Callbacks are bound only once:
        // close receives the window and navigation receives the widget set.
        Fl_Group* current = Fl_Group::current();
        Fl_Group::current(nullptr);
        popup_wnd_ = new Fl_Calendar_Box(widgets_);
        Fl_Group::current(current);
        widgets_->closeButton->callback(on_close_calendar, popup_wnd_);
        widgets_->nextMonth->callback(on_month_inc, widgets_);
        widgets_->prevMonth->callback(on_month_dec, widgets_);
        widgets_->nextYear->callback(on_year_inc, widgets_);
        widgets_->prevYear->callback(on_year_dec, widgets_);
    }
    // Each opening serves the calendar that opened it.
    widgets_->calendar = this;

    Fl_Days_Table* days = widgets_->days;
    days->current = when;
    days->reloadVideoDates();
    days->computeGrid();

    widgets_->shownMonth = calendar::MonthView(when);
    set_monyear(widgets_, widgets_->shownMonth.month(), widgets_->shownMonth.year());

    // x() and y() are relative to the window, so the window's screen origin is added. A window at
    // (100,200) with the field at (10,40), 25 px high, places the popup at (110,265).
    Fl_Window* own = window();
    const int wx = own ? own->x_root() : 0;
    const int wy = own ? own->y_root() : 0;
    popup_wnd_->position(x() + wx, y() + wy + h());
    popup_wnd_->user_data(widgets_);
    if (openCallback) openCallback(this, openData);

    // The grab sends all events to the popup. The loop ends only when the popup is hidden by a
    // picked day, the close button or Escape, and only then is the grab released and closeCallback
    // called.
    popup_wnd_->show();
    Fl::grab(popup_wnd_);
    while (popup_wnd_->shown()) Fl::wait();
    Fl::grab(nullptr);
    if (closeCallback) closeCallback(this, closeData);
}

// ---- Fl_Days_Table ----

Fl_Days_Table::Fl_Days_Table(int X, int Y, int W, int H, const char* label) : Fl_Table(X, Y, W, H, label) {
    // end() stops later widgets from being added into the table. Seven columns of W/7: 240/7 = 34,
    // so the grid is 238 px wide.
    end();
    cols(7);
    col_width_all(W / 7);
    current = static_cast<int32_t>(std::time(nullptr));
    col_header(1);
    col_header_height(20);
    firstDayOfWeek = userFirstDayOfWeek();
    reloadVideoDates();
    computeGrid();
    callback(event_callback, this);
    when(FL_WHEN_CHANGED | FL_WHEN_RELEASE);
}

Fl_Days_Table::~Fl_Days_Table() = default;

int Fl_Days_Table::handle(int event) { return Fl_Table::handle(event); }

// Dates are compared as the strings calendar::formatDate produces.
void Fl_Days_Table::reloadVideoDates() { videoDates = detailHost().videoDates(); }

// The row count comes from the grid of `current`'s month, and the selection is moved to
// `current`'s cell.
void Fl_Days_Table::computeGrid() {
    const calendar::Grid grid = calendar::computeGrid(current, firstDayOfWeek);
    gridStart = grid.gridStart;
    rows(grid.rows);
    row_height_all(calendar::rowHeight(h(), col_header_height()));
    set_selection(grid.selectedRow, grid.selectedColumn, grid.selectedRow, grid.selectedColumn);
    redraw();
}

void Fl_Days_Table::selectCurrent() {
    // Whole days from gridStart, rounded down, locate the cell. A current 9 days after gridStart
    // gives d=9, which is row 1, column 2.
    const int32_t d = (current - gridStart) / calendar::kDaySeconds;
    set_selection(d / 7, d % 7, d / 7, d % 7);
    redraw();
}

void Fl_Days_Table::draw_cell(TableContext context, int R, int C, int X, int Y, int W, int H) {
    // buf is shared by every cell and header drawn.
    static char buf[40];
    switch (context) {
        case CONTEXT_STARTPAGE:
            fl_font(FL_HELVETICA, 12);
            return;
        case CONTEXT_COL_HEADER: {
            fl_push_clip(X, Y, W, H);
            fl_draw_box(FL_FLAT_BOX, X, Y, W, H, FL_WHITE);
            std::tm tm{};
            // Only tm_wday is set, because "%a" needs nothing else; headerWeekday maps the column
            // to a weekday using firstDayOfWeek.
            tm.tm_wday = calendar::headerWeekday(C, firstDayOfWeek);
            std::snprintf(buf, sizeof buf, "%s", localeText("%a", tm).c_str());
            fl_color(FL_BLACK);
            fl_draw(buf, X, Y, W, H, FL_ALIGN_CENTER);
            fl_color(kHeaderLine);
            fl_line(X, Y + H - 1, X + W, Y + H - 1);
            fl_pop_clip();
            return;
        }
        case CONTEXT_CELL: {
            fl_push_clip(X, Y, W, H);
            const int32_t day = calendar::cellDate(gridStart, R, C);
            const time_t t = day;
            std::tm tm{};
            // localtime_r gives the day number in local time for the "%d" label.
            localtime_r(&t, &tm);
            std::strftime(buf, sizeof buf, "%d", &tm);
            // Days with video are drawn bold and darker; the selected day gets the fill color with
            // white text.
            const bool hasVideo = videoDates.count(calendar::formatDate(day)) > 0;
            fl_font(hasVideo ? FL_HELVETICA_BOLD : FL_HELVETICA, 12);
            if (is_selected(R, C)) {
                fl_draw_box(FL_FLAT_BOX, X, Y, W, H, kSelectedFill);
                fl_color(FL_WHITE);
            } else {
                fl_draw_box(FL_FLAT_BOX, X, Y, W, H, color());
                fl_color(hasVideo ? kVideoDayText : kEmptyDayText);
            }
            fl_draw(buf, X, Y, W, H, FL_ALIGN_CENTER);
            fl_color(FL_BACKGROUND2_COLOR);
            // Each rectangle is grown by one pixel, except in the last column or row, so
            // neighbouring borders overlap into single lines.
            fl_rect(X, Y, W + (C < cols() - 1 ? 1 : 0), H + (R < rows() - 1 ? 1 : 0));
            fl_pop_clip();
            return;
        }
        default:
            return;
    }
}

void Fl_Days_Table::event_callback(Fl_Widget*, void* data) {
    static_cast<Fl_Days_Table*>(data)->event_callback2();
}

void Fl_Days_Table::event_callback2() {
    if (callback_context() != CONTEXT_CELL) return;
    const int R = callback_row(), C = callback_col();
    Fl_Window* popup = window();
    // show_calendar_wnd stores the widget set as the popup's user_data. With no owner calendar,
    // the click is ignored.
    auto* widgets = popup ? static_cast<calendar_widgets*>(popup->user_data()) : nullptr;
    if (!widgets || !widgets->calendar) return;
    const int32_t day = calendar::cellDate(gridStart, R, C);
    if (!videoDates.count(calendar::formatDate(day))) {
        // Not a pickable day: the selection stays where it was.
        selectCurrent();
        return;
    }
    // On a day with video, that day is selected and written into the owner's field.
    set_selection(R, C, R, C);
    Fl_Calendar* owner = widgets->calendar;
    const int32_t previous = owner->timeValue;
    owner->value(day);
    // changeCallback runs only when the date actually changed. The grab is released during the
    // call so that windows it opens receive events, then the grab is restored.
    if (day != previous && owner->changeCallback) {
        Fl::grab(nullptr);
        owner->changeCallback(owner, owner->changeData);
        Fl::grab(popup);
    }
    // Hiding the popup ends the wait loop in show_calendar_wnd.
    popup->hide();
}

// ---- Fl_Calendar_Box ----

Fl_Calendar_Box::Fl_Calendar_Box(calendar_widgets* w) : Fl_Double_Window(250, 180), widgets(w) {
    // The layout is a fixed 250x180: month controls at x 5–125, year controls at x 130–220, the
    // close button at x 220–245, and the day table below them at y 31.
    box(FL_BORDER_BOX);
    color(FL_WHITE);
    headerGroup(5, 120);
    widgets->prevMonth = navigationButton(5, 20, "@<");
    widgets->monthBox = headerBox(23, 82);
    widgets->nextMonth = navigationButton(105, 20, "@>");
    Fl_Group::current()->end();
    headerGroup(130, 90);
    widgets->prevYear = navigationButton(130, 20, "@<");
    widgets->yearBox = headerBox(148, 52);
    widgets->nextYear = navigationButton(200, 20, "@>");
    Fl_Group::current()->end();
    widgets->closeButton = new Fl_Button(220, 3, 25, 25, "@3plus");
    widgets->closeButton->box(FL_NO_BOX);
    widgets->closeButton->labelsize(12);
    widgets->closeButton->labelcolor(kNavigationText);
    widgets->closeButton->clear_visible_focus();
    widgets->closeButton->shortcut(FL_Escape);
    widgets->days = new Fl_Days_Table(5, 31, 240, 144);
    widgets->days->box(FL_NO_BOX);
    widgets->days->color(Fl_Color(55));
    widgets->days->selection_color(Fl_Color(15));
    widgets->days->labelfont(FL_HELVETICA);
    widgets->days->labelsize(12);
    widgets->days->align(FL_ALIGN_TOP);
    widgets->days->when(FL_WHEN_RELEASE);
    end();
    // Modal, borderless and override-redirect: the popup is drawn without window-manager
    // decoration.
    set_modal();
    clear_border();
    set_override();
}

Fl_Calendar_Box::~Fl_Calendar_Box() = default;

void Fl_Calendar_Box::draw() { Fl_Double_Window::draw(); }

int Fl_Calendar_Box::handle(int event) {
    // On every mouse move outside the year box, the cursor is reset to the default.
    if (event == FL_MOVE && Fl::belowmouse() != widgets->yearBox) cursor(FL_CURSOR_DEFAULT);
    return Fl_Double_Window::handle(event);
}

// ---- Popup navigation ----

void set_monyear(calendar_widgets* widgets, int month, int year) {
    // A negative month or year leaves that label as it is; the year buttons pass -1 as the month.
    // The returned date becomes the grid's current day, so the selection follows the shown month.
    const int32_t date = widgets->shownMonth.setMonthYear(month, year);
    if (year >= 0) widgets->yearBox->copy_label(std::to_string(year).c_str());
    if (month >= 0) widgets->monthBox->copy_label(localeText("%B", widgets->shownMonth.shownMonth()).c_str());
    Fl_Days_Table* days = widgets->days;
    days->current = date;
    days->reloadVideoDates();
    days->computeGrid();
}

namespace {
calendar_widgets* widgetsOf(void* data) { return static_cast<calendar_widgets*>(data); }
// The shown year is read back from the year label's text.
int shownYear(calendar_widgets* widgets) { return std::atoi(widgets->yearBox->label()); }
}  // namespace

void on_year_dec(Fl_Widget*, void* data) { set_monyear(widgetsOf(data), -1, shownYear(widgetsOf(data)) - 1); }

void on_year_inc(Fl_Widget*, void* data) { set_monyear(widgetsOf(data), -1, shownYear(widgetsOf(data)) + 1); }

void on_month_dec(Fl_Widget*, void* data) {
    calendar_widgets* widgets = widgetsOf(data);
    // Months are 0–11: from 0 the result is (0+11)%12 = 11, and the year goes down by one.
    const int month = (widgets->shownMonth.month() + 11) % 12;
    const int year = shownYear(widgets) - (month == 11 ? 1 : 0);
    set_monyear(widgets, month, year);
}

void on_month_inc(Fl_Widget*, void* data) {
    calendar_widgets* widgets = widgetsOf(data);
    // From 11 the result is (11+1)%12 = 0, and the year goes up by one.
    const int month = (widgets->shownMonth.month() + 1) % 12;
    const int year = shownYear(widgets) + (month == 0 ? 1 : 0);
    set_monyear(widgets, month, year);
}

// Hiding the popup ends the nested loop in show_calendar_wnd.
void on_close_calendar(Fl_Widget*, void* data) { static_cast<Fl_Window*>(data)->hide(); }
