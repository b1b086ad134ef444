/*
 * Converts between local calendar days and 32-bit Unix seconds for the date picker, with mktime
 * normalising every field change. computeGrid lays out a month as week rows starting on the chosen
 * weekday. MonthView steps the shown month or year and keeps the day where that month has it.
 */
#include "qv_player/logic/CalendarGrid.h"

#include <limits>

namespace calendar {

namespace {

int32_t toInt32(time_t t) {
    // Times outside 32 bits map to -1.
    if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(t);
}

std::tm localOf(int32_t t) {
    const time_t value = t;
    std::tm tm{};
    localtime_r(&value, &tm);
    return tm;
}

}  // namespace

std::string formatDate(int32_t t) {
    const std::tm tm = localOf(t);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y", &tm);
    return std::string(text, n);
}

int32_t parseDate(const std::string& text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%d.%m.%Y", &tm)) return -1;
    // -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    return toInt32(mktime(&tm));
}

int32_t midnightOf(int32_t t) {
    std::tm tm = localOf(t);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return toInt32(mktime(&tm));
}

int32_t today() { return midnightOf(toInt32(time(nullptr))); }

Grid computeGrid(int32_t current, int firstDayOfWeek) {
    Grid grid;
    std::tm first = localOf(current);
    first.tm_mday = 1;
    const int32_t firstDay = toInt32(mktime(&first));
    const int shownMonth = first.tm_mon;
    // Cells before the 1st: with Monday first (0) and a month starting on a Wednesday (tm_wday 3),
    // (3+6-0)%7 gives 2.
    const int offset = (first.tm_wday + 6 - firstDayOfWeek) % 7;
    grid.gridStart = firstDay - offset * kDaySeconds;

    int rows = 1;
    while (localOf(grid.gridStart + rows * kWeekSeconds).tm_mon == shownMonth) ++rows;
    grid.rows = rows;

    const int32_t day = (current - grid.gridStart) / kDaySeconds;
    grid.selectedRow = day / 7;
    grid.selectedColumn = day % 7;
    return grid;
}

MonthView::MonthView(int32_t when) : shown(localOf(when)) {}

int32_t MonthView::setMonthYear(int month, int year) {
    if (month >= 0) shown.tm_mon = month;
    if (year >= 0) shown.tm_year = year - 1900;
    shown.tm_isdst = -1;
    std::tm copy = shown;
    const int32_t date = toInt32(mktime(&copy));
    if (copy.tm_mon == shown.tm_mon) return date;
    // The day does not exist in that month: take the month's last day.
    shown.tm_mday -= copy.tm_mday;
    return toInt32(mktime(&shown));
}

int32_t MonthView::previousMonth() {
    // January (0) steps back to 11, which also moves the year back.
    const int newMonth = (shown.tm_mon + 11) % 12;
    return setMonthYear(newMonth, newMonth == 11 ? year() - 1 : year());
}

int32_t MonthView::nextMonth() {
    const int newMonth = (shown.tm_mon + 1) % 12;
    return setMonthYear(newMonth, newMonth == 0 ? year() + 1 : year());
}

int32_t MonthView::previousYear() { return setMonthYear(-1, year() - 1); }

int32_t MonthView::nextYear() { return setMonthYear(-1, year() + 1); }

}  // namespace calendar
