/*
 * Converts between single Windows-1251 bytes and Unicode code points. Bytes below 0x80 map to
 * themselves and 0xC0..0xFF form one run starting at U+0410, so both directions handle those with
 * arithmetic; only 0x80..0xBF go through kHigh. The reverse direction searches a copy of that
 * table sorted by code point, built once on first use.
 */
#include "platform/Cp1251.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qv::cp1251 {
namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr char16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Pairs sort by code point first, so lower_bound over entries finds a code point in logarithmic
// time.
struct Reverse {
    std::array<std::pair<char16_t, unsigned char>, 64> entries{};
    Reverse() {
        for (unsigned i = 0; i < 64; ++i) entries[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
        std::sort(entries.begin(), entries.end());
    }
};

// A function-local static is built on the first call only, and that initialization is thread-safe
// in C++.
const Reverse& reverse() {
    static const Reverse r;
    return r;
}

}  // namespace

char32_t toUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    // For example, byte 0xC5 gives 0x0410 + 5 = U+0415.
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHigh[byte - 0x80];
}

bool fromUnicode(char32_t cp, unsigned char& byte) {
    if (cp < 0x80) {
        byte = static_cast<unsigned char>(cp);
        return true;
    }
    if (cp >= 0x0410 && cp <= 0x044F) {
        byte = static_cast<unsigned char>(0xC0 + (cp - 0x0410));
        return true;
    }
    // This must come before the search: a code point above 0xFFFF would be cut down to char16_t
    // and could then match a table entry wrongly.
    if (cp > 0xFFFF) return false;
    const auto& e = reverse().entries;
    // Pairing with byte 0 lands on the first entry whose code point is at least cp.
    auto it = std::lower_bound(e.begin(), e.end(),
                               std::make_pair(static_cast<char16_t>(cp), static_cast<unsigned char>(0)));
    if (it != e.end() && it->first == cp) {
        byte = it->second;
        return true;
    }
    return false;
}

}  // namespace qv::cp1251
