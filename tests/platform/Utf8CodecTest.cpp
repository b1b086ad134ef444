/*
 * Checks UTF-8 decoding to wide strings and to UTF-16, and encoding from wide strings back to
 * UTF-8. Each malformed or out-of-range sequence becomes a single U+FFFD, and any bytes after it
 * are still decoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
    // The same text as UTF-16, where a code point above U+FFFF takes a surrogate pair.
    std::u16string utf16;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, DecodesToWideAndUtf16) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(qv::utf8::utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(qv::utf8::utf8ToUtf16(c.utf8), c.utf16);
}

// A sequence cut short yields one replacement, and the ASCII byte after it is kept, as in
// "CutOffThenAscii".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", L"", u""},
        DecodeCase{"Ascii", "abc", L"abc", u"abc"},
        DecodeCase{"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", L"\u041F\u0440\u0438", u"\u041F\u0440\u0438"},
        DecodeCase{"NumeroSign", "\xE2\x84\x96", L"\u2116", u"\u2116"},
        DecodeCase{"FourByteIsSurrogatePairInUtf16", "\xF0\x9F\x98\x80", L"\U0001F600", u"\U0001F600"},
        DecodeCase{"BadLeadByte", "a\xFF" "b", L"a\uFFFDb", u"a\uFFFDb"},
        DecodeCase{"OverlongSlash", "\xC0\xAF", L"\uFFFD", u"\uFFFD"},
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", L"\uFFFD", u"\uFFFD"},
        DecodeCase{"CutOffAtEnd", "ab\xD0", L"ab\uFFFD", u"ab\uFFFD"},
        DecodeCase{"CutOffThenAscii", "\xE2\x84" "z", L"\uFFFDz", u"\uFFFDz"},
        DecodeCase{"PastMaxCodePoint", "\xF4\x90\x80\x80", L"\uFFFD", u"\uFFFD"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// A lone surrogate and 0x110000 have no UTF-8 form, so each is written as the three bytes of
// U+FFFD.
TEST(Utf8Encode, RoundTripsAndReplacesWhatUtf8CannotCarry) {
    const std::wstring text = L"\u041F\u2116 \U0001F600";
    EXPECT_EQ(qv::utf8::utf8ToWide(qv::utf8::wideToUtf8(text)), text);
    EXPECT_EQ(qv::utf8::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(qv::utf8::wideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}

}  // namespace
