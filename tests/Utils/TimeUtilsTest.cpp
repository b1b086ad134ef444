/*
 * Checks the time helpers in a process running with TZ set to a UTC+3 zone. It covers local-time
 * formatting, conversion from 100-nanosecond file times to Unix seconds, adding seconds to a
 * SYSTEMTIME, the zone offset, sleeps, and the millisecond clock. SYSTEMTIME values are built
 * field by field through makeTime.
 */
#include "Utils/TimeUtils.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(PrintUnixtime, FormatsLocalTime) {
    // Tests run with TZ=Europe/Moscow (UTC+3 in 1970 and since 2014).
    EXPECT_EQ(printUnixtime(0, "%Y-%m-%d %H:%M:%S"), "1970-01-01 03:00:00");
    EXPECT_EQ(printUnixtime(0, "%d.%m.%Y"), "01.01.1970");
    // 1692600000 is 06:40 UTC on 2023-08-21, shown as 09:40 local time.
    EXPECT_EQ(printUnixtime(1692600000, "%H:%M:%S"), "09:40:00");
    EXPECT_EQ(printUnixtime(1692600000, "%Y%m%d"), "20230821");
}

TEST(PrintUnixtime, OverlongResultIsEmpty) {
    // A result of 1100 characters gives an empty string, while 1023 characters come back whole, so
    // the length limit lies between the two.
    EXPECT_EQ(printUnixtime(0, std::string(1100, 'x')), "");
    EXPECT_EQ(printUnixtime(0, std::string(1023, 'x')).size(), 1023u);
}

TEST(FileTimeToPosix, EpochAndNeighbours) {
    // 116444736000000000 is the well-known FILETIME count of 100-ns intervals from 1601 to 1970,
    // and 10000000 intervals make one second.
    const uint64_t epoch = 116444736000000000ULL;
    EXPECT_EQ(FileTime_to_POSIX(qv::systime::fromU64(epoch)), 0);
    EXPECT_EQ(FileTime_to_POSIX(qv::systime::fromU64(epoch + 10000000)), 1);
    EXPECT_EQ(FileTime_to_POSIX(qv::systime::fromU64(epoch - 10000000)), -1);
}

// Sets only the fields the tests compare; wDayOfWeek is left unset.
SYSTEMTIME makeTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(mo);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(mi);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    return st;
}

struct AddCase {
    const char* name;
    double seconds;
    SYSTEMTIME expected;
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddSeconds : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddSeconds, AddsWithOneIntervalShortPerSecond) {
    const SYSTEMTIME r = AddSecondsToSystemTime(makeTime(2020, 2, 28, 23, 59, 59, 0), GetParam().seconds);
    const SYSTEMTIME& e = GetParam().expected;
    EXPECT_EQ(r.wYear, e.wYear);
    EXPECT_EQ(r.wMonth, e.wMonth);
    EXPECT_EQ(r.wDay, e.wDay);
    EXPECT_EQ(r.wHour, e.wHour);
    EXPECT_EQ(r.wMinute, e.wMinute);
    EXPECT_EQ(r.wSecond, e.wSecond);
    EXPECT_EQ(r.wMilliseconds, e.wMilliseconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, AddSeconds,
                         ::testing::Values(AddCase{"OneSecond", 1.0, makeTime(2020, 2, 28, 23, 59, 59, 999)},
                                           AddCase{"OneAndHalf", 1.5, makeTime(2020, 2, 29, 0, 0, 0, 499)},
                                           AddCase{"MinusMinute", -60.0,
                                                   makeTime(2020, 2, 28, 23, 58, 59, 0)}),
                         [](const auto& info) { return info.param.name; });

// wDayOfWeek counts from Sunday as 0, so Saturday is 6.
TEST(AddSeconds, DayOfWeekIsComputed) {
    // 2020-02-29 was a Saturday.
    EXPECT_EQ(AddSecondsToSystemTime(makeTime(2020, 2, 28, 23, 59, 59, 0), 2.0).wDayOfWeek, 6);
}

TEST(AddSeconds, InvalidTimeIsReturnedUnchanged) {
    // 30 February 2021 does not exist, so the input comes back unchanged with its day still 30.
    const SYSTEMTIME bad = makeTime(2021, 2, 30, 0, 0, 0, 0);
    EXPECT_EQ(AddSecondsToSystemTime(bad, 5).wDay, 30);
}

TEST(TimeZone, StandardOffsetOfMoscow) {
    // The standard offset is three hours, that is, 10800 seconds.
    EXPECT_EQ(getTimeZoneSeconds(), 10800);
    EXPECT_EQ(getTimeZoneHours(), 3);
}

TEST(Sleep, PreciseSleepWaitsAtLeastTheRequest) {
    auto t0 = std::chrono::system_clock::now();
    // The argument is in seconds, so 0.0025 waits at least 2.5 ms. Zero and negative requests
    // return without error.
    precise_sleep_for(0.0025);
    EXPECT_GE(std::chrono::system_clock::now() - t0, std::chrono::microseconds(2500));
    precise_sleep_for(0);
    precise_sleep_for(-1);
}

TEST(Sleep, ShortSleepIntervals) {
    // The argument is in milliseconds counted in 100-ns intervals: 0.5 ms is 500 µs, or 5000
    // intervals, and SleepShort(0.5) waits at least 500 µs.
    EXPECT_EQ(qv::shortSleepIntervals(0.5f), 5000);
    auto t0 = std::chrono::steady_clock::now();
    SleepShort(0.5f);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(500));
}

TEST(Clock, MillisecondsAndTimeOfDayAgree) {
    qv::timeval32 tv{};
    EXPECT_EQ(qv::gettimeofday(&tv, nullptr), 0);
    const int64_t ms = timeMilliseconds();
    // The two readings are taken at different moments and may straddle a second boundary, hence
    // the two-second tolerance. tv_usec must stay within [0, 1000000).
    EXPECT_NEAR(static_cast<double>(ms / 1000), static_cast<double>(tv.tv_sec), 2.0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

}  // namespace
