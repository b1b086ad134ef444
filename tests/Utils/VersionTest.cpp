/*
 * Checks how CVersion parses four dot-separated numbers, along with its text form, its emptiness
 * test and its ordering. The valid rows show how lenient the parser is, and the invalid rows show
 * where it throws "Invalid version format".
 */
#include "Utils/Version.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Parsed {
    const char* name;
    const char* text;
    uint32_t major, minor, build, revision;
};
void PrintTo(const Parsed& row, std::ostream* os) { *os << row.name; }

class VersionParse : public ::testing::TestWithParam<Parsed> {};

TEST_P(VersionParse, GivesTheFourNumbers) {
    CVersion v(GetParam().text);
    EXPECT_EQ(GetParam().major, v.major);
    EXPECT_EQ(GetParam().minor, v.minor);
    EXPECT_EQ(GetParam().build, v.build);
    EXPECT_EQ(GetParam().revision, v.revision);
}

// Parts beyond the fourth are ignored, and blanks and line ends around numbers are tolerated. An
// empty or non-numeric part reads as 0, and letters after digits are dropped. A part too large for
// int32 is clamped to 2147483647, while -1 wraps to 4294967295 in the unsigned field.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionParse,
    ::testing::Values(Parsed{"Plain", "6.4.2.0", 6, 4, 2, 0}, Parsed{"FiveNumbers", "1.2.3.4.5", 1, 2, 3, 4},
                      Parsed{"LineEnd", "6.4.3.0\r\n", 6, 4, 3, 0},
                      Parsed{"Blanks", " 1. 2. 3. 4", 1, 2, 3, 4}, Parsed{"DotsAlone", "...", 0, 0, 0, 0},
                      Parsed{"LetterFirst", "a1.2.3.4", 0, 2, 3, 4},
                      Parsed{"LetterAfterDigits", "1x.2.3.4", 1, 2, 3, 4},
                      Parsed{"MinusOne", "-1.0.0.0", 4294967295u, 0, 0, 0},
                      Parsed{"BeyondInt32", "99999999999.0.0.0", 2147483647u, 0, 0, 0}),
    [](const ::testing::TestParamInfo<Parsed>& info) { return std::string(info.param.name); });

struct InvalidVersion {
    const char* name;
    const char* text;
};
void PrintTo(const InvalidVersion& row, std::ostream* os) { *os << row.name; }

class VersionInvalid : public ::testing::TestWithParam<InvalidVersion> {};

TEST_P(VersionInvalid, Throws) {
    try {
        CVersion v(GetParam().text);
        FAIL() << "accepted " << GetParam().text;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Invalid version format", e.what());
    }
}

// Text without four dot-separated parts is rejected, including other separators, an empty string
// and a bare word. By contrast, "..." above is accepted.
INSTANTIATE_TEST_SUITE_P(Rows, VersionInvalid,
                         ::testing::Values(InvalidVersion{"ThreeParts", "1.2.3"},
                                           InvalidVersion{"HyphensNotDots", "1-2-3-4"},
                                           InvalidVersion{"Empty", ""}, InvalidVersion{"Word", "word"}),
                         [](const ::testing::TestParamInfo<InvalidVersion>& i) {
                             return std::string(i.param.name);
                         });

// asString prints a stored 4294967295 back as -1, so that text survives a round trip. A default
// CVersion and "..." are both empty, meaning all zero.
TEST(Version, TextFormAndEmptiness) {
    EXPECT_EQ("6.4.2.0", CVersion("6.4.2.0").asString());
    EXPECT_EQ("-1.0.0.0", CVersion("-1.0.0.0").asString());
    EXPECT_TRUE(CVersion().empty());
    EXPECT_TRUE(CVersion("...").empty());
    EXPECT_FALSE(CVersion("0.0.0.1").empty());
}

// Parts are compared numerically one after another, not as text, so 10 beats 9. Because -1 is
// stored as 4294967295, it is larger than 100.
TEST(Version, OrderingComparesNumbersPartByPart) {
    EXPECT_TRUE(CVersion("1.10.0.0") > CVersion("1.9.0.0"));
    EXPECT_TRUE(CVersion("-1.0.0.0") > CVersion("100.0.0.0"));
    EXPECT_TRUE(CVersion() < CVersion("0.0.0.1"));
    CVersion a("2.3.4.5"), b("2.3.4.5");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a >= b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a != b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a < b);
}

}  // namespace
