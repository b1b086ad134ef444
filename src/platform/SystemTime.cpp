/*
 * Converts between broken-down UTC dates and 100 ns ticks since 1601-01-01. Both directions go
 * through day counts relative to 1970-01-01, computed by daysFromCivil and civilFromDays, and
 * shifted by the fixed distance from 1601 to 1970. Time of day is handled separately as
 * milliseconds.
 */
#include "platform/SystemTime.h"

namespace qv::systime {
namespace {

constexpr int64_t kTicksPerMs = 10000;
// 864,000,000,000 ticks of 100 ns in one day.
constexpr int64_t kTicksPerDay = 86400LL * 1000 * kTicksPerMs;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day falls at the end of the year: January and February
    // belong to the previous year. 1970-01-01 gives 0 and 1601-01-01 gives -134774.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: day 0 gives 1970-01-01, and the March-based month is shifted back to
// January-based at the end.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 134774 days from 1601-01-01 to 1970-01-01.
const int64_t kDays1601To1970 = -daysFromCivil(1601, 1, 1);

}  // namespace

bool systemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    static const unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // wDayOfWeek is ignored here; only the date and time fields are checked and used.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1) return false;
    // February gets 29 days only in leap years, so 1900-02-29 is refused and 2000-02-29 is
    // accepted.
    unsigned mdays = kMonthDays[st.wMonth - 1] + (st.wMonth == 2 && isLeap(st.wYear) ? 1 : 0);
    if (st.wDay > mdays || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    int64_t days = daysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
    int64_t ms =
        ((static_cast<int64_t>(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
    ft = fromU64(static_cast<uint64_t>(days * kTicksPerDay + ms * kTicksPerMs));
    return true;
}

bool fileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    uint64_t v = toU64(ft);
    // Values with the top bit set would be negative as int64_t.
    if (v >= 0x8000000000000000ULL) return false;
    int64_t ticks = static_cast<int64_t>(v);
    int64_t days = ticks / kTicksPerDay;
    int64_t msOfDay = (ticks % kTicksPerDay) / kTicksPerMs;
    int64_t y;
    unsigned m, d;
    civilFromDays(days - kDays1601To1970, y, m, d);
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    // 1601-01-01 was a Monday.
    st.wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);
    st.wHour = static_cast<uint16_t>(msOfDay / 3600000);
    st.wMinute = static_cast<uint16_t>(msOfDay / 60000 % 60);
    st.wSecond = static_cast<uint16_t>(msOfDay / 1000 % 60);
    st.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return true;
}

}  // namespace qv::systime
