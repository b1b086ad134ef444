#pragma once
#include <cstdint>

// The Windows time structures the time helpers speak: a broken-down calendar
// time (UTC unless a function says otherwise) and a 64-bit count of 100 ns
// intervals since 1601-01-01 UTC split into two halves.
struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

namespace qv::systime {

// Fails (false) for a field out of range or a year outside 1601..30827.
bool systemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
// Fails (false) for a value at or beyond 0x8000000000000000.
bool fileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);

inline uint64_t toU64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME fromU64(uint64_t v) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<uint32_t>(v);
    ft.dwHighDateTime = static_cast<uint32_t>(v >> 32);
    return ft;
}

}  // namespace qv::systime
