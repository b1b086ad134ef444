#pragma once
#include <cstdint>

// The ANSI code page of the suite, Windows-1251, as a total 256-entry table.
// Byte 0x98, undefined in the code page, maps to U+0098 so that every byte
// survives a round trip.
namespace qv::cp1251 {

// The Unicode code point of one Windows-1251 byte.
char32_t toUnicode(unsigned char byte);

// The Windows-1251 byte of a code point; false when the code page lacks it.
bool fromUnicode(char32_t cp, unsigned char& byte);

// The code page's default character for what it cannot hold.
constexpr char DEFAULT_CHAR = '?';

}  // namespace qv::cp1251
