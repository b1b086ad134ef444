/*
 * Checks the general string helpers, such as printf-style formatting, trimming, splitting and
 * replacement, along with random values, GUIDs, size and rate formatting, local-time conversion,
 * and named side streams attached to files. Each side-stream test gets a fresh directory from
 * qvtest::freshDir holding one small file.
 */
#include "Utils/StringUtils.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>

namespace {

TEST(ComposeString, FormatsExactly) {
    EXPECT_EQ(composeString("%s", ""), "");
    // The full uint64 maximum and, below, a 100000-character argument show that the result is
    // never cut to a fixed-size buffer.
    EXPECT_EQ(composeString("%llu", 18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(composeString("%d-%s-%zu", -5, "x", static_cast<size_t>(7)), "-5-x-7");
    const std::string big(100000, 'q');
    EXPECT_EQ(composeString("<%s>", big.c_str()), "<" + big + ">");
}

TEST(ComposeString, FormattingErrorIsInvalidString) {
    // A null format, like a failing printf, yields the fixed text "Invalid string" instead of
    // throwing.
    EXPECT_EQ(composeString(nullptr), "Invalid string");
    // A wide character the C locale cannot encode makes printf fail.
    EXPECT_EQ(composeString("%ls", L"\u0416"), "Invalid string");
}

TEST(Trim, StripsBothEnds) {
    // Characters of the set are removed only from the two ends, so "xax" trimmed of x gives "a",
    // and a string made only of set characters becomes empty.
    EXPECT_EQ(trim("  a b \r\n", " \r\n"), "a b");
    EXPECT_EQ(trim("\"\"", "\""), "");
    EXPECT_EQ(trim("", " "), "");
    EXPECT_EQ(trim("xax", "x"), "a");
}

TEST(Split, KeepsInnerEmptyPiecesOnly) {
    // Empty pieces before or between separators are kept, but a trailing separator adds none. So
    // "a;;b;" gives three pieces, and an empty input gives none.
    EXPECT_EQ(split("a;;b;", ';'), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(split(";a", ';'), (std::vector<std::string>{"", "a"}));
    EXPECT_TRUE(split("", ';').empty());
}

TEST(ReplaceAll, NeverSearchesInsertedText) {
    // The search resumes after the inserted text, so replacing "-" with "--" doubles each hyphen
    // once instead of looping. An empty pattern leaves the input unchanged.
    EXPECT_EQ(ReplaceAll("a-b-", "-", "--"), "a--b--");
    EXPECT_EQ(ReplaceAll("line1\nline2\r", "\n", "\\n"), "line1\\nline2\r");
    EXPECT_EQ(ReplaceAll("aaa", "a", ""), "");
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(RemoveSymbols, RemovesEveryCharacterOfTheSet) { EXPECT_EQ(removeSymbols("a-b_c-d", "-_"), "abcd"); }

TEST(IsNumber, DigitsOnly) {
    // Only non-empty strings made entirely of digits pass. A sign or a blank makes the result
    // false, while leading zeros are allowed.
    EXPECT_FALSE(is_number(""));
    EXPECT_FALSE(is_number("-1"));
    EXPECT_FALSE(is_number("1 "));
    EXPECT_TRUE(is_number("007"));
}

TEST(Icasecmp, NarrowAndWide) {
    // Strings of different lengths are never equal, even when one is a prefix of the other.
    EXPECT_TRUE(icasecmp(std::string("abc"), std::string("ABC")));
    EXPECT_FALSE(icasecmp(std::string("abc"), std::string("abcd")));
    EXPECT_TRUE(icasecmp(std::wstring(L"abc"), std::wstring(L"aBc")));
    EXPECT_FALSE(icasecmp(std::wstring(L"abc"), std::wstring(L"abd")));
}

TEST(RandUint, SameSecondGivesSameValue) {
    // Retried once in case the two calls straddle a second boundary.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Two calls within one second return the same value, and that value lies in the inclusive
        // range [10, 100].
        unsigned a = randUint(10, 100), b = randUint(10, 100);
        if (a == b) {
            EXPECT_GE(a, 10u);
            EXPECT_LE(a, 100u);
            return;
        }
    }
    FAIL() << "two calls within a second differed";
}

TEST(RandUint, DegenerateRangesDoNotCrash) {
    // A single-point range returns that point, and a reversed range returns the first argument. A
    // range reaching near the 32-bit limit stays within its upper bound.
    EXPECT_EQ(randUint(5, 5), 5u);
    EXPECT_EQ(randUint(9, 2), 9u);
    EXPECT_LE(randUint(0, 4000000000u), 4000000000u);
}

TEST(CreateGuid, UpperCaseWithHyphens) {
    const std::string g = CreateGuid();
    ASSERT_EQ(g.size(), 36u);
    for (size_t i = 0; i < g.size(); ++i) {
        // Checks the 8-4-4-4-12 layout: hyphens at offsets 8, 13, 18 and 23 and upper-case hex
        // digits everywhere else. A second call must give a different value.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(g[i], '-');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(g[i])) &&
                        !std::islower(static_cast<unsigned char>(g[i])))
                << g;
        }
    }
    EXPECT_NE(CreateGuid(), g);
}

// One input, with the text it is expected to produce from pretty_bytes and from pretty_bps.
struct PrettyCase {
    const char* name;
    uint32_t value;
    const char* bytes;
    const char* bps;
};

void PrintTo(const PrettyCase& c, std::ostream* os) { *os << c.name; }

class Pretty : public ::testing::TestWithParam<PrettyCase> {};

TEST_P(Pretty, Formats) {
    EXPECT_EQ(pretty_bytes(GetParam().value), GetParam().bytes);
    EXPECT_EQ(pretty_bps(GetParam().value), GetParam().bps);
}

// pretty_bps multiplies the value by 8 and uses 1024 steps, so 128 bytes is 1024 bits, shown as "1
// Kbits/s". Whole results print without a fraction and others with one decimal. The unit is chosen
// before rounding: 1023 bytes is 8184 bits, 7.99 Kbits, shown as "8.0 Kbits/s", and 1048575 bytes
// stays "1024.0 KB".
INSTANTIATE_TEST_SUITE_P(Cases, Pretty,
                         ::testing::Values(PrettyCase{"Zero", 0, "0 B", "0 bits/s"},
                                           PrettyCase{"Hundred", 100, "100 B", "800 bits/s"},
                                           PrettyCase{"OneTwentyEight", 128, "128 B", "1 Kbits/s"},
                                           PrettyCase{"BelowKilo", 1023, "1023 B", "8.0 Kbits/s"},
                                           PrettyCase{"Kilo", 1024, "1 KB", "8 Kbits/s"},
                                           PrettyCase{"KiloAndHalf", 1536, "1.5 KB", "12 Kbits/s"},
                                           PrettyCase{"AlmostMega", 1048575, "1024.0 KB", "8.0 Mbits/s"},
                                           PrettyCase{"Mega", 1048576, "1 MB", "8 Mbits/s"},
                                           PrettyCase{"HalfGiga", 536870912, "512 MB", "4 Gbits/s"},
                                           PrettyCase{"Max", 4294967295u, "4.0 GB", "32.0 Gbits/s"}),
                         [](const auto& info) { return info.param.name; });

TEST(System2Utc, ReadsFieldsAsLocalStandardTime) {
    SYSTEMTIME st;
    st.wYear = 1970;
    st.wMonth = 1;
    st.wDay = 1;
    st.wHour = 3;
    // system2utc treats the fields as local standard time, so 03:00 on 1970-01-01 in a UTC+3 zone
    // is epoch 0.
    EXPECT_EQ(system2utc(st), 0);  // TZ=Europe/Moscow, UTC+3 in 1970
}

class FileStreams : public ::testing::Test {
protected:
    // Each test gets a fresh directory holding a small file, 12345.ogg, to which the named streams
    // are attached.
    void SetUp() override {
        dir = qvtest::freshDir("streams");
        file = dir / "12345.ogg";
        std::ofstream(file) << "video";
    }
    std::filesystem::path dir, file;
};

TEST_F(FileStreams, WriteThenReadGivesBytesBack) {
    const binary_data_t data{1, 2, 3, 0, 255};
    writeFileStream(file, "Times", data);
    EXPECT_EQ(readFileStream(file, "Times"), data);
    // Writing a stream name again replaces its content instead of appending, so a one-byte second
    // write reads back as one byte.
    writeFileStream(file, "Times", binary_data_t{9});
    EXPECT_EQ(readFileStream(file, "Times"), binary_data_t{9});
}

TEST_F(FileStreams, EmptyStreamReadsEmpty) {
    writeFileStream(file, "Empty", binary_data_t{});
    EXPECT_TRUE(readFileStream(file, "Empty").empty());
}

// A missing stream on an existing file throws FileStreamError. The error carries the path, the
// stream name and error code 2.
TEST_F(FileStreams, MissingStreamThrowsOpenErrorTwo) {
    try {
        readFileStream(file, "Times");
        FAIL();
    } catch (const FileStreamError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open [" + file.string() + ":Times], err is 2");
        EXPECT_EQ(e.code(), 2);
    }
}

// A missing file gives the same message with code 2 and is catchable as std::runtime_error.
TEST_F(FileStreams, MissingFileThrowsOpenErrorTwo) {
    EXPECT_THROW(
        {
            try {
                readFileStream(dir / "none", "Times");
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Failed to open [" + (dir / "none").string() + ":Times], err is 2");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(FileStreams, WriteIntoMissingDirectoryFails) {
    EXPECT_THROW(writeFileStream(dir / "no" / "file", "Times", binary_data_t{1}), std::runtime_error);
}

}  // namespace
