/*
 * Turns sleep requests into nanosleep calls, shifts SYSTEMTIME values through their FILETIME tick
 * counts, converts FILETIME and the system clock to Unix seconds and milliseconds, formats Unix
 * times as local time, and caches the local zone offset. The functions stand alone, except that
 * getTimeZoneHours reads the cached offset through getTimeZoneSeconds.
 */
#include "Utils/TimeUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

int64_t qv::shortSleepIntervals(float ms) {
    // Milliseconds times 10000 gives 100 ns intervals, truncated toward zero: 1.5 ms gives 15000,
    // and anything under 0.0001 ms gives 0.
    return static_cast<int64_t>(std::trunc(static_cast<double>(ms) * 10000.0));
}

void SleepShort(float ms) {
    int64_t intervals = qv::shortSleepIntervals(ms);
    if (intervals <= 0) return;
    // Splits the intervals into whole seconds and nanoseconds: 15000 gives 0 s and 1,500,000 ns.
    timespec req{static_cast<time_t>(intervals / 10000000), static_cast<long>((intervals % 10000000) * 100)};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void precise_sleep_for(double seconds) {
    using clock = std::chrono::system_clock;
    const auto start = clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count() / 1e9;
    };
    // Elapsed time is measured on system_clock, so a clock adjustment lengthens or shortens the
    // wait; each 1 ms step may overshoot the target by about one step.
    while (seconds > elapsed()) {
        timespec req{0, 1000000}, rem{};
        while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
    }
}

SYSTEMTIME AddSecondsToSystemTime(SYSTEMTIME time, double seconds) {
    FILETIME ft;
    if (!qv::systime::systemTimeToFileTime(time, ft)) return time;
    const double interval = 100 * 1e-9;
    // Seconds become 100 ns ticks: 1.5 gives 15,000,000. A negative count wraps when cast to
    // unsigned, so the addition subtracts.
    int64_t ticks =
        static_cast<int64_t>(static_cast<long double>(seconds) / static_cast<long double>(interval));
    uint64_t v = qv::systime::toU64(ft) + static_cast<uint64_t>(ticks);
    SYSTEMTIME out = time;
    qv::systime::fileTimeToSystemTime(qv::systime::fromU64(v), out);
    return out;
}

int64_t FileTime_to_POSIX(FILETIME ft) {
    // The constant is the Unix epoch counted in FILETIME's 100 ns ticks; the division truncates
    // toward zero and drops sub-second ticks.
    return (static_cast<int64_t>(qv::systime::toU64(ft)) - 116444736000000000LL) / 10000000LL;
}

int64_t timeMilliseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           1000000;
}

std::string printUnixtime(int32_t time, const std::string& format) {
    std::tm tm{};
    time_t t = time;
    if (!localtime_r(&t, &tm)) return std::string();
    char buf[1024] = {};
    size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tm);
    return std::string(buf, n);
}

namespace {
std::atomic<bool> g_tzRead{false};
std::atomic<int> g_tz{0};
}  // namespace

int getTimeZoneSeconds() {
    if (!g_tzRead.load()) {
        tzset();
        // After tzset, timezone holds seconds west of UTC, so negating it gives an east-positive
        // offset: UTC+3 yields 10800.
        g_tz.store(static_cast<int>(-timezone));
        g_tzRead.store(true);
    }
    return g_tz.load();
}

// Integer division truncates: a +5:30 zone gives 5.
int getTimeZoneHours() { return getTimeZoneSeconds() / 3600; }

int qv::gettimeofday(timeval32* tv, void*) {
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    if (tv) {
        tv->tv_sec = static_cast<int32_t>(ns / 1000000000);
        tv->tv_usec = static_cast<int32_t>((ns % 1000000000) / 1000);
    }
    return 0;
}
