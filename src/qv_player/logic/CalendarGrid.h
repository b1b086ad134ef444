#pragma once
// Calendar arithmetic of the date picker, kept apart from its widgets.
// Dates are local days held as 32-bit Unix seconds; a typed or picked date is
// local midnight. Weeks start on `firstDayOfWeek` (0 Monday ... 6 Sunday).
#include <cstdint>
#include <ctime>
#include <string>

namespace calendar {

constexpr int32_t kDaySeconds = 86400;
constexpr int32_t kWeekSeconds = 7 * kDaySeconds;

// "%d.%m.%Y" of the local time of t.
std::string formatDate(int32_t t);
// The local midnight of a "%d.%m.%Y" text; -1 when the text is not a date
// (or lies outside the 32-bit range).
int32_t parseDate(const std::string& text);
// Local midnight of the day of t.
int32_t midnightOf(int32_t t);
// Local midnight of the current day.
int32_t today();

// The date of a cell of the days table.
inline int32_t cellDate(int32_t gridStart, int row, int column) {
    return gridStart + (row * 7 + column) * kDaySeconds;
}
// Weekday (0 Sunday) named in a column's header.
inline int headerWeekday(int column, int firstDayOfWeek) { return (column + firstDayOfWeek + 1) % 7; }

// The days table of the month of `current`: its top-left date, its number of
// week rows (4 to 6) and the cell of `current`.
struct Grid {
    int32_t gridStart = 0;
    int rows = 0;
    int selectedRow = 0;
    int selectedColumn = 0;
};
Grid computeGrid(int32_t current, int firstDayOfWeek);

// Row height of a table of height `tableHeight` with a header of
// `headerHeight`: room for six weeks whatever the month.
inline int rowHeight(int tableHeight, int headerHeight) { return (tableHeight - headerHeight - 5) / 6; }

// The month the popup shows and the day selected in it.
class MonthView {
public:
    explicit MonthView(int32_t when);

    // A negative month or year leaves that part as it is. The day is kept,
    // or becomes the last day of the month asked for when that month is
    // shorter. Returns the selected date.
    int32_t setMonthYear(int month, int year);
    int32_t previousMonth();
    int32_t nextMonth();
    int32_t previousYear();
    int32_t nextYear();

    int month() const { return shown.tm_mon; }
    int year() const { return shown.tm_year + 1900; }
    const std::tm& shownMonth() const { return shown; }

private:
    std::tm shown{};
};

}  // namespace calendar
