/*
 * Tests the conversion helpers of StringUtils: the single-byte Cp1251 code page to and from UTF-8
 * and wide strings, UTF-8 to and from UTF-16 buffers, Base64 in plain, armoured and URL forms, and
 * hex. bytes builds strings from byte values, so non-ASCII input needs no escapes. Parameterised
 * suites list input and output pairs, with PrintTo making gtest show only the case name.
 */
#include "Utils/StringUtils.h"

#include <gtest/gtest.h>

namespace {

// Each value is cut to a char, so values up to 0xFF become single bytes.
std::string bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Byte 0 is left out. Every other byte becomes exactly one wide character and comes back unchanged
// through both UTF-8 and wide, including unassigned bytes.
TEST(Cp1251, EveryByteRoundTripsThroughUtf8AndWide) {
    for (unsigned b = 1; b < 256; ++b) {
        const std::string ansi(1, static_cast<char>(b));
        const std::string utf8 = convertToUtf8(ansi);
        EXPECT_EQ(convertFromUtf8(utf8), ansi) << "byte " << b;
        const std::wstring wide = string2Wide(ansi);
        ASSERT_EQ(wide.size(), 1u);
        EXPECT_EQ(wide2String(wide), ansi) << "byte " << b;
    }
}

// The zero is treated as a character, not as a terminator, and it is counted in the sizes.
TEST(Cp1251, EmbeddedZeroIsConverted) {
    const std::string ansi("a\0b", 3);
    EXPECT_EQ(convertToUtf8(ansi), ansi);
    EXPECT_EQ(string2Wide(ansi).size(), 3u);
    EXPECT_EQ(wide2String(string2Wide(ansi)), ansi);
}

// 0xB9 is the number sign, U+2116, which takes three UTF-8 bytes in place of one.
TEST(Cp1251, NumberSignIsThreeUtf8Bytes) {
    EXPECT_EQ(convertToUtf8(bytes({0xB9})), bytes({0xE2, 0x84, 0x96}));
    EXPECT_EQ(convertToUtf8("N" + bytes({0xB9}) + "5"), "N" + bytes({0xE2, 0x84, 0x96}) + "5");
    EXPECT_EQ(convertFromUtf8("№"), bytes({0xB9}));
}

// 0x98 has no letter in the code page. It maps to the C1 control U+0098 (UTF-8 C2 98), not to '?',
// which keeps the round trip above intact.
TEST(Cp1251, UndefinedByteMapsToC1Control) {
    EXPECT_EQ(convertToUtf8(bytes({0x98})), bytes({0xC2, 0x98}));
    EXPECT_EQ(string2Wide(bytes({0x98})), std::wstring(1, L'\u0098'));
}

// Cyrillic letters, Ё and ё included, take two UTF-8 bytes each, so 8 bytes become 16.
TEST(Cp1251, CyrillicLettersAreTwoBytesEach) {
    const std::string ansi = bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0xA8, 0xB8});
    EXPECT_EQ(convertToUtf8(ansi), "ПриветЁё");
    EXPECT_EQ(convertToUtf8(ansi).size(), 2 * ansi.size());
    EXPECT_EQ(string2Wide(ansi), L"ПриветЁё");
    EXPECT_EQ(wide2String(L"ПриветЁё"), ansi);
}

// The euro sign exists in the code page as 0x88, while a CJK character becomes '?'. A code point
// above 0xFFFF becomes a single '?'.
TEST(Cp1251, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(convertFromUtf8("a€b"), "a" + bytes({0x88}) + "b");
    EXPECT_EQ(convertFromUtf8("a中b"), "a?b");
    EXPECT_EQ(wide2String(L"x中y"), "x?y");
    EXPECT_EQ(wide2String(std::wstring(1, static_cast<wchar_t>(0x1F600))), "?");
}

struct FromUtf8Case {
    const char* name;
    std::string in;
    std::string out;
};

void PrintTo(const FromUtf8Case& c, std::ostream* os) { *os << c.name; }

class ConvertFromUtf8 : public ::testing::TestWithParam<FromUtf8Case> {};

TEST_P(ConvertFromUtf8, Converts) { EXPECT_EQ(convertFromUtf8(GetParam().in), GetParam().out); }

// A BOM before text is dropped, but a BOM alone gives '?'. A four-byte sequence vanishes without a
// '?'. Stray continuation bytes, sequences cut off at the end and invalid lead bytes are skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertFromUtf8,
    ::testing::Values(FromUtf8Case{"Empty", "", ""},
                      FromUtf8Case{"BomBeforeText", bytes({0xEF, 0xBB, 0xBF, 0x41}), "A"},
                      FromUtf8Case{"BomAlone", bytes({0xEF, 0xBB, 0xBF}), "?"},
                      FromUtf8Case{"FourByteSequenceVanishes", "a" + bytes({0xF0, 0x9F, 0x98, 0x80}) + "b",
                                   "ab"},
                      FromUtf8Case{"StrayContinuationSkipped", "a" + bytes({0x80}) + "b", "ab"},
                      FromUtf8Case{"TruncatedTwoByteAtEnd", "ab" + bytes({0xD0}), "ab"},
                      FromUtf8Case{"TruncatedThreeByteAtEnd", "ab" + bytes({0xE2, 0x84}), "ab"},
                      FromUtf8Case{"InvalidLeadBytes", bytes({0xF8, 0xFF, 0x41}), "A"}),
    [](const auto& info) { return info.param.name; });

// With no output buffer, the call returns the number of UTF-16 units needed (3). A buffer too
// small for them gives 0, and so does empty input.
TEST(Utf16, Utf8ToUnicodeCountsAndFills) {
    const std::string text = "aЖ№";
    EXPECT_EQ(Utf8ToUnicode(text.data(), text.size(), nullptr, 0), 3u);
    char16_t units[3];
    EXPECT_EQ(Utf8ToUnicode(text.data(), text.size(), units, 3), 3u);
    EXPECT_EQ(units[0], u'a');
    EXPECT_EQ(units[1], u'Ж');
    EXPECT_EQ(units[2], u'№');
    EXPECT_EQ(Utf8ToUnicode(text.data(), text.size(), units, 2), 0u);
    EXPECT_EQ(Utf8ToUnicode(text.data(), 0, units, 3), 0u);
}

// Each UTF-16 unit is encoded on its own and surrogates are not paired, so 0xD83D and 0xDE00 take
// three bytes each (first byte ED): 1 + 2 + 3 + 3 = 9. An 8-byte buffer is too small and gives 0.
TEST(Utf16, Unicode2Utf8EncodesEachUnitOnItsOwn) {
    const char16_t units[] = {u'a', u'Ж', 0xD83D, 0xDE00};
    EXPECT_EQ(unicode2utf8(units, 4, nullptr, 0), 1u + 2u + 3u + 3u);
    char out[9];
    EXPECT_EQ(unicode2utf8(units, 4, out, sizeof out), 9u);
    EXPECT_EQ(std::string(out, 3), "aЖ");
    EXPECT_EQ(static_cast<unsigned char>(out[3]), 0xED);
    EXPECT_EQ(unicode2utf8(units, 4, out, 8), 0u);
    EXPECT_EQ(unicode2utf8(units, 0, out, 8), 0u);
}

// RFC 4648 section 10 test vectors.
struct Rfc4648Case {
    const char* name;
    std::string plain;
    std::string encoded;
};

void PrintTo(const Rfc4648Case& c, std::ostream* os) { *os << c.name; }

class Base64Rfc4648 : public ::testing::TestWithParam<Rfc4648Case> {};

// All three encoders must give the same text, and decoding must give back the original bytes.
TEST_P(Base64Rfc4648, EncodesAndDecodes) {
    const binary_data_t plain(GetParam().plain.begin(), GetParam().plain.end());
    EXPECT_EQ(base64encode(plain), GetParam().encoded);
    EXPECT_EQ(fast_base64encode(plain), GetParam().encoded);
    EXPECT_EQ(base64encodeStr(GetParam().plain), GetParam().encoded);
    EXPECT_EQ(base64decode(GetParam().encoded), plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc4648,
                         ::testing::Values(Rfc4648Case{"Empty", "", ""}, Rfc4648Case{"f", "f", "Zg=="},
                                           Rfc4648Case{"fo", "fo", "Zm8="}, Rfc4648Case{"foo", "foo", "Zm9v"},
                                           Rfc4648Case{"foob", "foob", "Zm9vYg=="},
                                           Rfc4648Case{"fooba", "fooba", "Zm9vYmE="},
                                           Rfc4648Case{"foobar", "foobar", "Zm9vYmFy"}),
                         [](const auto& info) { return info.param.name; });

// The armoured form is header, CRLF, body lines, CRLF, footer, CRLF. 48 bytes give exactly 64
// characters, one line. The decoder skips the armour lines.
TEST(Base64, ArmouredLinesOf64) {
    const binary_data_t data(48, 0xAB);
    const std::string text = base64encode(data, "-----BEGIN X-----", "-----END X-----");
    const std::string body = base64encode(data);
    ASSERT_EQ(body.size(), 64u);
    EXPECT_EQ(text, "-----BEGIN X-----\r\n" + body + "\r\n-----END X-----\r\n");
    EXPECT_EQ(base64decode(text), data);
}

// 100 bytes encode to 4 × 34 = 136 characters, broken into lines of 64, 64 and 8 with CRLF. An
// empty header writes no header line.
TEST(Base64, ArmouredLongerTextBreaksEvery64Characters) {
    const binary_data_t data(100, 0x5A);
    const std::string text = base64encode(data, "", "F");
    const std::string body = base64encode(data);
    ASSERT_EQ(body.size(), 136u);
    EXPECT_EQ(text,
              body.substr(0, 64) + "\r\n" + body.substr(64, 64) + "\r\n" + body.substr(128) + "\r\nF\r\n");
}

TEST(Base64, ThreeBytesWithoutArmourHaveNoLineBreak) {
    EXPECT_EQ(base64encode(binary_data_t{1, 2, 3}), "AQID");
}

// With no bytes, neither header nor footer is written.
TEST(Base64, NoBytesGiveEmptyTextEvenWithHeader) {
    EXPECT_EQ(base64encode(binary_data_t{}, "HEADER", "FOOTER"), "");
}

struct DecodeCase {
    const char* name;
    std::string in;
    binary_data_t out;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, Decodes) { EXPECT_EQ(base64decode(GetParam().in), GetParam().out); }

// Padding may be missing, and blanks are ignored. An armour line of dashes is skipped up to its
// line feed. Without a line feed, everything is dropped, including the text before the dashes in
// "QUJD-----". Three characters give two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(DecodeCase{"Unpadded", "QQ", {0x41}}, DecodeCase{"Padded", "QQ==", {0x41}},
                      DecodeCase{"Spaced", " Q Q = = ", {0x41}},
                      DecodeCase{"ThreeChars", "QUI", {0x41, 0x42}},
                      DecodeCase{"Armoured", "-----BEGIN-----\nQUJD\n-----END-----\n", {0x41, 0x42, 0x43}},
                      DecodeCase{"HeaderWithoutLineFeed", "-----BEGIN-----", {}},
                      DecodeCase{"FooterWithoutLineFeed", "QUJD-----", {}}, DecodeCase{"Empty", "", {}},
                      DecodeCase{"OnlySpace", " \r\n\t", {}},
                      DecodeCase{"PaddingCountsForTheWholeText", "QQ==QUJD", {0x41, 0x41}}),
    [](const auto& info) { return info.param.name; });

// For 4096 bytes of varied input, the output is at most 3 bytes per 4 characters, rounded up:
// 3072.
TEST(Base64, DecoderSurvivesArbitraryBytes) {
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    binary_data_t out = base64decode(junk);
    EXPECT_LE(out.size(), ((junk.size() + 3) / 4) * 3);
}

// '=' and blanks make the text fail, while '+', '/' and the empty text pass.
TEST(Base64, IsBase64) {
    EXPECT_FALSE(isBase64("QQ=="));
    EXPECT_TRUE(isBase64(""));
    EXPECT_TRUE(isBase64("QUJD+/09"));
    EXPECT_FALSE(isBase64("QU JD"));
}

// The URL alphabet uses '-' and '_' and writes no padding, so 0xFB 0xFF gives "-_8" in place of
// "+/8=".
TEST(Base64Url, EncodesWithoutPadding) {
    EXPECT_EQ(base64_url_encode(binary_data_t{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(base64_url_encode(binary_data_t{}), "");
    EXPECT_EQ(base64_url_encode(binary_data_t{'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy");
}

// Decoding stops at the first character outside the URL alphabet: '=' ends "-_8=", and '+' leaves
// only "foo".
TEST(Base64Url, DecodeStopsAtFirstForeignCharacter) {
    EXPECT_EQ(base64_url_decode("-_8="), (binary_data_t{0xFB, 0xFF}));
    EXPECT_EQ(base64_url_decode("Zm9v+YmFy"), (binary_data_t{'f', 'o', 'o'}));
    EXPECT_EQ(base64_url_decode(""), binary_data_t{});
}

// Digits are written in upper case, two per byte.
TEST(Hex, BufferToHexIsUpperCase) {
    EXPECT_EQ(BufferToHex(binary_data_t{0x0A, 0xFF}), "0AFF");
    EXPECT_EQ(BufferToHex(binary_data_t{}), "");
}

struct HexCase {
    const char* name;
    std::string in;
    binary_data_t out;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexDecode : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexDecode, Decodes) { EXPECT_EQ(HexToBuffer(GetParam().in), GetParam().out); }

// With an odd length, the first digit is dropped ("ABC" gives 0xBC), so one digit gives nothing.
// Non-hex characters count as zero, and either case is read.
INSTANTIATE_TEST_SUITE_P(Cases, HexDecode,
                         ::testing::Values(HexCase{"OddLengthDropsFirst", "ABC", {0xBC}},
                                           HexCase{"ForeignDigitsAreZero", "zz", {0x00}},
                                           HexCase{"MixedCase", "0a0B", {0x0A, 0x0B}},
                                           HexCase{"Empty", "", {}}, HexCase{"Single", "F", {}}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
