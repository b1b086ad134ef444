/*
 * Tests the EXTINF title form of DbVideoMetaData: extInfStr writes a record as seven fields joined
 * by " -- ", and fromExtInf parses such a line into a record plus the GUID out-parameter. A
 * parameterised suite feeds TitleCase rows to fromExtInf. Each row says whether the line must
 * parse and which times and file name it must yield, and on a failed parse the GUID must stay as
 * it was. Further tests cover UTF-8 conversion on write and read, ordering by file name, and the
 * full path in the video store.
 */
#include "Database/DbVideoMetaData.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// start and end are int32_t because the expected values are the wrapped results of parsing wider
// numbers.
struct TitleCase {
    const char* name;
    std::string line;
    bool parses;
    int32_t start;
    int32_t end;
    std::string fileName;
};

// Makes gtest show only the case name when it prints a parameter.
void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ExtInfTest : public ::testing::TestWithParam<TitleCase> {};

}  // namespace

// Field order is start, end, marketplace code, member id, sign error, GUID, file name. Fields are
// split only on " -- " with both blanks. The signature and documentId are not in the line and stay
// empty.
TEST_P(ExtInfTest, ParsesSevenFieldsWithTheNumberRules) {
    const TitleCase& c = GetParam();
    std::string guid = "previous";
    std::unique_ptr<DbVideoMetaData> record(DbVideoMetaData::fromExtInf(c.line, guid));
    if (!c.parses) {
        EXPECT_EQ(nullptr, record);
        EXPECT_EQ("previous", guid);
        return;
    }
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(c.start, record->startTime);
    EXPECT_EQ(c.end, record->endTime);
    EXPECT_EQ(c.fileName, record->fileName);
    EXPECT_TRUE(record->signature.empty());
    EXPECT_TRUE(record->documentId.empty());
}

// Numbers keep leading blanks, a sign and leading digits, and ignore the rest: "12abc" gives 12
// and "abc" gives 0. Values are cut to their low 32 bits: 4294967301 gives 5 and -4294967297 gives
// -1. Overlong values saturate first, to the 64-bit maximum (low bits -1) or minimum (low bits 0).
// In "1--2 -- m …" the first field is "1--2", which gives 1, so "m" is the end time (0) and "h" is
// the file name. Exactly seven fields are needed; six, eight or an empty line fail.
INSTANTIATE_TEST_SUITE_P(
    Titles, ExtInfTest,
    ::testing::Values(
        TitleCase{"full", "100 -- 200 -- ETP -- 1_na;2 --  -- {G} -- a.ogg", true, 100, 200, "a.ogg"},
        TitleCase{"empty_fields", " --  --  --  --  --  -- ", true, 0, 0, ""},
        TitleCase{"ends_with_sixth_separator", "1 -- 2 -- m -- i -- e -- g -- ", true, 1, 2, ""},
        TitleCase{"eight_fields", "1 -- 2 -- m -- i -- e -- g -- a.ogg -- x", false, 0, 0, ""},
        TitleCase{"six_fields", "1 -- 2 -- m -- i -- g -- a.ogg", false, 0, 0, ""},
        TitleCase{"empty_line", "", false, 0, 0, ""},
        TitleCase{"digits_then_letters", "12abc -- 7 -- m -- i -- e -- g -- f", true, 12, 7, "f"},
        TitleCase{"letters_only", "abc -- x1 -- m -- i -- e -- g -- f", true, 0, 0, "f"},
        TitleCase{"blanks_and_sign", "  -5 -- +9 -- m -- i -- e -- g -- f", true, -5, 9, "f"},
        TitleCase{"low_32_bits", "4294967301 -- -4294967297 -- m -- i -- e -- g -- f", true, 5, -1, "f"},
        TitleCase{"saturated_64_bits",
                  "99999999999999999999999 -- -99999999999999999999999 -- m -- i -- e -- g -- f", true, -1, 0,
                  "f"},
        TitleCase{"separator_without_blanks", "1--2 -- m -- i -- e -- g -- f -- h", true, 1, 0, "h"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

// extInfStr converts the file name and the sign error from the code page to UTF-8, places the
// given GUID sixth, and leaves out the signature and documentId.
TEST(ExtInfStrTest, WritesSevenFieldsWithUtf8NameAndError) {
    DbVideoMetaData record(convertFromUtf8("Фрагмент.ogg"), -20, 1692600060, "ETP", "7701_na;102", {1, 2, 3},
                           convertFromUtf8("Ошибка подписи"), "doc-1");
    EXPECT_EQ("-20 -- 1692600060 -- ETP -- 7701_na;102 -- Ошибка подписи -- {GUID} -- Фрагмент.ogg",
              record.extInfStr("{GUID}"));
}

// fromExtInf keeps the texts in UTF-8 and does not convert them back, so the name and the error
// are compared with UTF-8 literals. Both times fit 32 bits and survive unchanged.
TEST(ExtInfStrTest, RoundTripKeepsFieldsAndGivesUtf8Texts) {
    DbVideoMetaData record(convertFromUtf8("Фрагмент.ogg"), 1692600000, 1692600060, "ETP", "7701_na;102",
                           {1, 2, 3}, convertFromUtf8("Нет ключа"), "doc-1");
    std::string guid;
    std::unique_ptr<DbVideoMetaData> back(DbVideoMetaData::fromExtInf(record.extInfStr("{G-1}"), guid));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("{G-1}", guid);
    EXPECT_EQ(record.startTime, back->startTime);
    EXPECT_EQ(record.endTime, back->endTime);
    EXPECT_EQ("ETP", back->marketPlaceCode);
    EXPECT_EQ("7701_na;102", back->memberId);
    EXPECT_EQ("Фрагмент.ogg", back->fileName);
    EXPECT_EQ("Нет ключа", back->signError);
    EXPECT_TRUE(back->signature.empty());
    EXPECT_TRUE(back->documentId.empty());
}

// The separator inside the error is written as it stands, so the line has eight fields and the
// parse rejects it, leaving the GUID as it was.
TEST(ExtInfStrTest, SignErrorHoldingTheSeparatorIsRejectedOnParse) {
    DbVideoMetaData record("a.ogg", 1, 2, "m", "i", {}, "bad -- text", "");
    std::string guid = "keep";
    EXPECT_EQ(nullptr, DbVideoMetaData::fromExtInf(record.extInfStr("g"), guid));
    EXPECT_EQ("keep", guid);
}

// operator< compares only file names, as unsigned bytes, so 0xC0 sorts after 'b'. The set keeps
// the first a.ogg inserted (start 5) and drops the later one.
TEST(MetaDataRecordTest, OrdersByFileNameBytes) {
    DbVideoMetaData a("a.ogg", 5, 6, "", "", {}, "", "");
    DbVideoMetaData b("b.ogg", 1, 2, "", "", {}, "", "");
    DbVideoMetaData high("\xC0.ogg", 1, 2, "", "", {}, "", "");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < high);  // unsigned byte comparison
    std::set<DbVideoMetaData> set{b, a, DbVideoMetaData("a.ogg", 9, 9, "", "", {}, "", "")};
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ(5, set.begin()->startTime);
}

// fullPath appends the file name, converted from the code page via u8path, to the video storage
// directory.
TEST(MetaDataRecordTest, FullPathIsInTheVideoStore) {
    DbVideoMetaData plain("a.ogg", 1, 2, "", "", {}, "", "");
    EXPECT_EQ(GetVideoStoragePath() / "a.ogg", plain.fullPath());
    DbVideoMetaData russian(convertFromUtf8("Запись.ogg"), 1, 2, "", "", {}, "", "");
    EXPECT_EQ(GetVideoStoragePath() / std::filesystem::u8path("Запись.ogg"), russian.fullPath());
}
