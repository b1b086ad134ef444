#include "platform/LocaleInfo.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>

namespace {

// Weekday (0 Sunday) of a date written as the number YYYYMMDD.
int weekdayOf(unsigned int yyyymmdd) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(yyyymmdd / 10000) - 1900;
    tm.tm_mon = static_cast<int>(yyyymmdd / 100 % 100) - 1;
    tm.tm_mday = static_cast<int>(yyyymmdd % 100);
    tm.tm_hour = 12;
    if (timegm(&tm) == -1) return -1;
    return tm.tm_wday;
}

}  // namespace

int userFirstDayOfWeek() {
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale) return 0;
    // glibc counts the first weekday from 1 at the locale's reference day.
    const int firstWeekday = nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale)[0];
    union {
        const char* text;
        unsigned int word;
    } referenceDay;
    referenceDay.text = nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale);
    const int reference = weekdayOf(referenceDay.word);
    freelocale(locale);
    if (reference < 0 || firstWeekday < 1 || firstWeekday > 7) return 0;
    const int sundayBased = (reference + firstWeekday - 1) % 7;
    return (sundayBased + 6) % 7;
}
