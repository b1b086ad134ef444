#pragma once
// Sleeping, Windows time structures and Unix time, local-time formatting.
#include "platform/SystemTime.h"

#include <cstdint>
#include <string>

// Sleeps the given milliseconds with 0.1 us granularity.
void SleepShort(float ms);
// Sleeps in 1 ms steps until at least `seconds` have passed by the system clock.
void precise_sleep_for(double seconds);
SYSTEMTIME AddSecondsToSystemTime(SYSTEMTIME time, double seconds);
int64_t FileTime_to_POSIX(FILETIME ft);
int64_t timeMilliseconds();
// The Unix time as local time formatted with strftime; empty when the time
// cannot be converted or the text exceeds 1023 characters.
std::string printUnixtime(int32_t time, const std::string& format);
// Local standard time minus UTC, read once per process.
int getTimeZoneSeconds();
int getTimeZoneHours();

namespace qv {

// The relative delay of SleepShort in 100 ns intervals.
int64_t shortSleepIntervals(float ms);

struct timeval32 {
    int32_t tv_sec;
    int32_t tv_usec;
};
// The system clock as seconds and microseconds; the zone record is ignored.
int gettimeofday(timeval32* tv, void* tz);

}  // namespace qv
