// The date picker's calendar arithmetic: parsing, grids, month stepping.
#include "qv_player/logic/CalendarGrid.h"

#include <gtest/gtest.h>

namespace {

// Index of the first day of the week passed to computeGrid: 0 puts Monday first and 6 puts Sunday
// first.
constexpr int kMonday = 0;
constexpr int kSunday = 6;

// Parses a test date and fails the current test when parseDate returns -1.
int32_t date(const char* text) {
    const int32_t t = calendar::parseDate(text);
    EXPECT_NE(t, -1) << text;
    return t;
}

TEST(DatePickerText, ParsesToLocalMidnightAndFormatsBack) {
    EXPECT_EQ(calendar::parseDate("15.03.2023"), 1678827600);  // 2023-03-15 00:00 Moscow
    EXPECT_EQ(calendar::formatDate(1678827600), "15.03.2023");
    // Any time up to 86399 seconds after midnight still formats as the same day, and midnightOf
    // drops the time of day.
    EXPECT_EQ(calendar::formatDate(1678827600 + 86399), "15.03.2023");
    EXPECT_EQ(calendar::midnightOf(1678827600 + 45000), 1678827600);
}

TEST(DatePickerText, TextThatIsNotADateGivesMinusOne) {
    // Empty text, text that is not a date, a date missing its year, the wrong separator, and an
    // impossible day and month all give -1.
    for (const char* text : {"", "abc", "15.03", "15/03/2023", "99.99.9999"})
        EXPECT_EQ(calendar::parseDate(text), -1) << text;
}

TEST(DatePickerText, TodayIsLocalMidnight) {
    const int32_t today = calendar::today();
    EXPECT_EQ(calendar::midnightOf(today), today);
    // today() is the local midnight of the current day, so the current time lies within the day
    // that starts there.
    EXPECT_LE(today, static_cast<int32_t>(time(nullptr)));
    EXPECT_GT(today + calendar::kDaySeconds, static_cast<int32_t>(time(nullptr)));
}

// One grid case: the selected date, the first day of the week, the number of week rows, the date
// shown in the top-left cell, and the row and column of the selected date.
struct GridCase {
    const char* name;
    const char* current;
    int firstDayOfWeek;
    int rows;
    const char* gridStart;
    int selectedRow, selectedColumn;
};

class DatePickerGrid : public testing::TestWithParam<GridCase> {};

// Compares the grid that computeGrid builds with the case's expected rows, first cell and selected
// cell.
TEST_P(DatePickerGrid, StartsOnTheFirstWeekdayAndCountsTheWeeks) {
    const GridCase& c = GetParam();
    const calendar::Grid grid = calendar::computeGrid(date(c.current), c.firstDayOfWeek);
    EXPECT_EQ(grid.rows, c.rows);
    EXPECT_EQ(calendar::formatDate(grid.gridStart), c.gridStart);
    EXPECT_EQ(grid.selectedRow, c.selectedRow);
    EXPECT_EQ(grid.selectedColumn, c.selectedColumn);
}

// A month needs 4 to 6 rows, depending on its length and the weekday it starts on. With Monday
// first, a month starting on a Sunday puts that Sunday in column 6. Its grid then starts six days
// earlier, and 31 days need 6 rows; with Sunday first, the same month fits in 5 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatePickerGrid,
    testing::Values(
        // February 2021 has 28 days and starts on a Monday.
        GridCase{"ShortMonthStartingOnFirstWeekday", "10.02.2021", kMonday, 4, "01.02.2021", 1, 2},
        // January 2023 has 31 days and starts on a Sunday.
        GridCase{"LongMonthStartingOnLastWeekday", "15.01.2023", kMonday, 6, "26.12.2022", 2, 6},
        GridCase{"SameMonthWeekStartingSunday", "15.01.2023", kSunday, 5, "01.01.2023", 2, 0},
        GridCase{"SundayFirstShortMonth", "01.02.2015", kSunday, 4, "01.02.2015", 0, 0},
        GridCase{"SelectedOnTheLastCell", "31.12.2023", kMonday, 5, "27.11.2023", 4, 6}),
    [](const testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

TEST(DatePickerGrid, HeaderWeekdaysFollowTheFirstDayOfTheWeek) {
    // Columns count from the chosen first day, but the returned weekday counts Sunday as 0. So
    // with Monday first, column 0 is 1 and column 6 is 0.
    EXPECT_EQ(calendar::headerWeekday(0, kMonday), 1);
    EXPECT_EQ(calendar::headerWeekday(6, kMonday), 0);
    EXPECT_EQ(calendar::headerWeekday(0, kSunday), 0);
    EXPECT_EQ(calendar::rowHeight(144, 20), 19);
    const int32_t start = date("26.12.2022");
    // cellDate adds row * 7 + column days to the grid start: row 2, column 6 is 20 days after the
    // start, which reaches the selected date.
    EXPECT_EQ(calendar::formatDate(calendar::cellDate(start, 2, 6)), "15.01.2023");
}

// Stepping to a shorter month clamps the day to that month's last day, which is 28 or 29 in
// February depending on the leap year. nextYear from a leap day clamps the same way.
TEST(DatePickerMonths, NextMonthFromTheThirtyFirstTakesTheMonthsLastDay) {
    calendar::MonthView view(date("31.01.2023"));
    EXPECT_EQ(calendar::formatDate(view.nextMonth()), "28.02.2023");
    calendar::MonthView leap(date("31.01.2024"));
    EXPECT_EQ(calendar::formatDate(leap.nextMonth()), "29.02.2024");
    calendar::MonthView leapDay(date("29.02.2024"));
    EXPECT_EQ(calendar::formatDate(leapDay.nextYear()), "28.02.2025");
}

// The view changes with each step. month() counts from 0, so 11 is December, and stepping back
// from January also moves year() back.
TEST(DatePickerMonths, StepsAcrossTheYearBoundaries) {
    calendar::MonthView january(date("15.01.2024"));
    EXPECT_EQ(calendar::formatDate(january.previousMonth()), "15.12.2023");
    EXPECT_EQ(january.year(), 2023);
    EXPECT_EQ(january.month(), 11);
    EXPECT_EQ(calendar::formatDate(january.nextMonth()), "15.01.2024");
    EXPECT_EQ(january.year(), 2024);
    EXPECT_EQ(calendar::formatDate(january.previousYear()), "15.01.2023");
    EXPECT_EQ(calendar::formatDate(january.nextYear()), "15.01.2024");
}

// A negative month or year keeps the view's current value for that part. month() counts from 0, so
// month 2 is March.
TEST(DatePickerMonths, NegativeMonthOrYearKeepsThatPart) {
    calendar::MonthView view(date("15.06.2023"));
    EXPECT_EQ(calendar::formatDate(view.setMonthYear(-1, 2020)), "15.06.2020");
    EXPECT_EQ(calendar::formatDate(view.setMonthYear(2, -1)), "15.03.2020");
}

}  // namespace
