/*
 * Tests SignLogParser against generated signing logs. It covers parseLogLine on single lines, then
 * reading pages and ten-page blocks backwards from the end of the file and forwards again, using
 * the low and high file positions the parser keeps between calls. Each test writes a fresh
 * sign.log through the SignLogTestUtil.h helpers, whose line i carries file_i.mp4 and time
 * BASE_TIME + i, so an entry's time tells which line it came from. Later sections check line ends,
 * invalid lines, and missing, empty, shrunk and replaced files.
 */
#include "SignLogTestUtil.h"
#include "support/TestEnv.h"
#include "signlog_viewer/SignLogParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <vector>

namespace fs = std::filesystem;
using namespace signlogtest;

namespace {

// Passed as both constructor positions in every test here, so the parser starts with no held
// offsets and its first backward read begins at the newest line.
constexpr uint64_t NONE = SignLogParser::NO_POSITION;

// Entry count of each page in a block, e.g. {20, 20, 5} for a 45-line log, compared with the
// expected page layout.
std::vector<size_t> pageSizes(const SignLogBlock& block) {
    std::vector<size_t> sizes;
    for (const auto& page : block) sizes.push_back(page.size());
    return sizes;
}

// The line numbers of a block's entries in display order (newest first).
std::vector<int> lineNumbers(const SignLogBlock& block) {
    // Subtracting BASE_TIME recovers the generated line number, since logLine(i) writes time
    // BASE_TIME + i; the result only means a line number for lines made by logLine.
    std::vector<int> numbers;
    for (const auto& page : block)
        for (const auto& entry : page) numbers.push_back(entry.time - BASE_TIME);
    return numbers;
}

// Inclusive run from `from` down to `to`, e.g. descending(5, 3) is {5, 4, 3}; empty when from <
// to.
std::vector<int> descending(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i >= to; --i) numbers.push_back(i);
    return numbers;
}

// ---- single lines -------------------------------------------------------------------------

struct LineCase {
    // name labels the instantiated test; valid is what parseLogLine must return, and the last
    // three fields are only compared when valid is true.
    const char* name;
    std::string line;
    bool valid;
    std::string fileName;
    int32_t time;
    std::string result;
};

// Lets gtest print a failing case by its name instead of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ParseLogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParseLogLine, GivesEntryOrRejects) {
    const LineCase& c = GetParam();
    SignLogEntry entry;
    // ASSERT stops at a wrong return value, so the fields of an entry the parser rejected are
    // never compared.
    ASSERT_EQ(SignLogParser::parseLogLine(c.line, entry), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(entry.fileName, c.fileName);
    EXPECT_EQ(entry.time, c.time);
    EXPECT_EQ(entry.result, c.result);
}

// Any result other than OK, bare or quoted, comes out as Ошибка: FAIL, empty, a leading blank,
// lower case. A quoted field may hold semicolons and doubled quotes. A CR ends the line, so a
// third field after it is lost (CrBeforeThirdField). The time may have surrounding blanks but no
// tab, plus sign, fraction or exponent, and must lie in -2147483647..2147483647. Names are kept
// untrimmed, with '@' and UTF-8 intact.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLogLine,
    ::testing::Values(LineCase{"Ok", "a.mp4;100;OK", true, "a.mp4", 100, "OK"},
                      LineCase{"Fail", "a.mp4;100;FAIL", true, "a.mp4", 100, "Ошибка"},
                      LineCase{"EmptyResult", "a.mp4;100;", true, "a.mp4", 100, "Ошибка"},
                      LineCase{"BlankBeforeOk", "a.mp4;100; OK", true, "a.mp4", 100, "Ошибка"},
                      LineCase{"LowerCaseOk", "a.mp4;100;ok", true, "a.mp4", 100, "Ошибка"},
                      LineCase{"QuotedSemicolon", "\"a;b.mp4\";100;OK", true, "a;b.mp4", 100, "OK"},
                      LineCase{"DoubledQuote", "\"say \"\"hi\"\".mp4\";5;OK", true, "say \"hi\".mp4", 5,
                               "OK"},
                      LineCase{"QuotedResult", "a.mp4;100;\"OK\"", true, "a.mp4", 100, "OK"},
                      LineCase{"FourthFieldIgnored", "a.mp4;100;OK;extra;more", true, "a.mp4", 100, "OK"},
                      LineCase{"CrEndsFields", "a.mp4;100;OK\r", true, "a.mp4", 100, "OK"},
                      LineCase{"AfterCrIgnored", "a.mp4;100;OK\rb;2;FAIL", true, "a.mp4", 100, "OK"},
                      LineCase{"BlanksAroundTime", "a.mp4;  42  ;OK", true, "a.mp4", 42, "OK"},
                      LineCase{"NegativeTime", "a.mp4;-42;OK", true, "a.mp4", -42, "OK"},
                      LineCase{"MaxTime", "a.mp4;2147483647;OK", true, "a.mp4", 2147483647, "OK"},
                      LineCase{"MinAllowedTime", "a.mp4;-2147483647;OK", true, "a.mp4", -2147483647, "OK"},
                      LineCase{"NameKeptUntrimmed", " a b ;1;OK", true, " a b ", 1, "OK"},
                      LineCase{"AtSignInName", "@->a@@.mp4;1;OK", true, "@->a@@.mp4", 1, "OK"},
                      LineCase{"Utf8Name", "видео.mp4;1;OK", true, "видео.mp4", 1, "OK"},
                      LineCase{"DecimalTime", "a.mp4;1.5;OK", false, "", 0, ""},
                      LineCase{"EmptyTime", "a.mp4;;OK", false, "", 0, ""},
                      LineCase{"BlankTime", "a.mp4;   ;OK", false, "", 0, ""},
                      LineCase{"LetterTime", "a.mp4;abc;OK", false, "", 0, ""},
                      LineCase{"PlusTime", "a.mp4;+5;OK", false, "", 0, ""},
                      LineCase{"ExponentTime", "a.mp4;1e3;OK", false, "", 0, ""},
                      LineCase{"TabBeforeTime", "a.mp4;\t5;OK", false, "", 0, ""},
                      LineCase{"TimeOverflow", "a.mp4;2147483648;OK", false, "", 0, ""},
                      LineCase{"TimeUnderflow", "a.mp4;-2147483648;OK", false, "", 0, ""},
                      LineCase{"HugeTime", "a.mp4;99999999999999999999999;OK", false, "", 0, ""},
                      LineCase{"TwoFields", "a.mp4;100", false, "", 0, ""},
                      LineCase{"EmptyLine", "", false, "", 0, ""},
                      LineCase{"CrBeforeThirdField", "a.mp4;100\r;OK", false, "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- blocks of generated logs -----------------------------------------------------------------

struct BlockCase {
    // firstBlock and secondBlock are the page sizes from the first and second
    // parse10EntriesBackward calls. startReached says the first block already reached offset 0;
    // then the second block is not read.
    const char* name;
    int lines;
    std::vector<size_t> firstBlock;
    bool startReached;
    std::vector<size_t> secondBlock;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockRead : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRead, PagesNewestFirst) {
    const BlockCase& c = GetParam();
    SignLogParser parser(writeLog(qvtest::freshDir(), c.lines).string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    EXPECT_EQ(pageSizes(block), c.firstBlock);
    const size_t firstCount = lineNumbers(block).size();
    EXPECT_EQ(lineNumbers(block), descending(c.lines, c.lines - static_cast<int>(firstCount) + 1));
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0][0].fileName, fileNameOf(c.lines));
    // The low position is 0 once the read covered the first line of the file. Lines200 reaches it
    // with exactly ten full pages, while Lines201 leaves one line behind.
    EXPECT_EQ(parser.getLowFilePosition() == 0, c.startReached);

    SignLogBlock older;
    if (!c.startReached) {
        parser.parse10EntriesBackward(older);
        EXPECT_EQ(pageSizes(older), c.secondBlock);
        EXPECT_EQ(lineNumbers(older), descending(c.lines - static_cast<int>(firstCount), 1));
        EXPECT_EQ(parser.getLowFilePosition(), 0u);
    }
}

// Ten pages of 20 make one block. 45 lines fit in three pages and 200 fill a block exactly. 201
// spill one entry, and 250 spill 50 entries as {20, 20, 10}.
INSTANTIATE_TEST_SUITE_P(
    Logs, BlockRead,
    ::testing::Values(BlockCase{"Lines45", 45, {20, 20, 5}, true, {}},
                      BlockCase{"Lines200", 200, std::vector<size_t>(10, 20), true, {}},
                      BlockCase{"Lines201", 201, std::vector<size_t>(10, 20), false, {1}},
                      BlockCase{"Lines250", 250, std::vector<size_t>(10, 20), false, {20, 20, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- positions and direction changes ----------------------------------------------------------

TEST(SignLogParser, ForwardReadJoinsBackwardPages) {
    const fs::path path = writeLog(qvtest::freshDir(), 100);
    SignLogParser parser(path.string(), NONE, NONE);
    std::vector<SignLogEntry> page1, page2, page3, forward;
    ASSERT_TRUE(parser.parseBackward(page1, 20));
    // After the first page, high equals the initial size, which is one byte short of the file: the
    // final line feed is not counted.
    EXPECT_EQ(parser.getHighFilePosition(), parser.getInitialFileSize());
    EXPECT_EQ(parser.getInitialFileSize(), fs::file_size(path) - 1);
    ASSERT_TRUE(parser.parseBackward(page2, 20));
    ASSERT_TRUE(parser.parseBackward(page3, 20));
    EXPECT_EQ(page3.front().time - BASE_TIME, 60);
    EXPECT_EQ(page3.back().time - BASE_TIME, 41);

    // high bounds the newer side of page 3: reading forwards gives page 2 again.
    ASSERT_TRUE(parser.parseForward(forward, 20));
    ASSERT_EQ(forward.size(), 20u);
    // Forward pages come in the same newest-first order as backward ones, so they match page2
    // element by element.
    for (size_t i = 0; i < forward.size(); ++i) EXPECT_EQ(forward[i].time, page2[i].time);
    // and backwards from its low again page 3.
    std::vector<SignLogEntry> again;
    ASSERT_TRUE(parser.parseBackward(again, 20));
    ASSERT_EQ(again.size(), 20u);
    EXPECT_EQ(again.front().time, page3.front().time);
}

TEST(SignLogParser, ForwardBlockAfterSkipsReturnsNewerBlock) {
    SignLogParser parser(writeLog(qvtest::freshDir(), 250).string(), NONE, NONE);
    SignLogBlock newest, older, newer;
    parser.parse10EntriesBackward(newest);
    parser.parse10EntriesBackward(older);
    for (size_t i = 0; i + 1 < older.size(); ++i) parser.skipForward(static_cast<int>(older[i].size()));
    parser.parse10EntriesForward(newer);
    EXPECT_EQ(lineNumbers(newer), lineNumbers(newest));
    EXPECT_EQ(pageSizes(newer), std::vector<size_t>(10, 20));
    // The forward block ends at the size noted at construction, so high ends no lower than the
    // initial size.
    EXPECT_FALSE(parser.getHighFilePosition() < parser.getInitialFileSize());
}

TEST(SignLogParser, ForwardReadWithoutPositionFails) {
    SignLogParser parser(writeLog(qvtest::freshDir(), 5).string(), NONE, NONE);
    std::vector<SignLogEntry> entries;
    // With NO_POSITION as the high bound and no backward read yet, parseForward has no start,
    // returns false and adds nothing.
    EXPECT_FALSE(parser.parseForward(entries, 20));
    EXPECT_TRUE(entries.empty());
}

// ---- line ends and invalid lines ----------------------------------------------------------------

TEST(SignLogParser, CrLfLinesKeepOkResult) {
    // CR LF endings: the CR must not stay in the result field, or an OK would come out as Ошибка.
    SignLogParser parser(writeLog(qvtest::freshDir(), 30, "\r\n").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    ASSERT_EQ(pageSizes(block), (std::vector<size_t>{20, 10}));
    EXPECT_EQ(block[0][0].result, "OK");
    EXPECT_EQ(block[0][0].fileName, fileNameOf(30));
    EXPECT_EQ(lineNumbers(block), descending(30, 1));
}

TEST(SignLogParser, LastLineWithoutLineFeedIsNewest) {
    const fs::path dir = qvtest::freshDir();
    // The newest line has no line feed and a time of 5, unlike the generated ones; it must still
    // be parsed and shown first.
    writeFile(dir / "sign.log", logLines(1, 24) + "last.mp4;5;OK");
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    ASSERT_EQ(pageSizes(block), (std::vector<size_t>{20, 5}));
    EXPECT_EQ(block[0][0].fileName, "last.mp4");
    // The last entry of the last page is the oldest line, file_1.mp4.
    EXPECT_EQ(block[1].back().fileName, fileNameOf(1));
}

TEST(SignLogParser, MixedValidAndInvalidLines) {
    // Every third line is broken in a different way; valid ones fill the pages.
    const char* broken[] = {"", "x;1.5;OK", "x;;OK", "x;abc;OK", "x;9999999999;OK", "x;5", "\r", "garbage"};
    std::string text;
    int valid = 0, n = 0;
    for (int i = 1; i <= 90; ++i) {
        if (i % 3 == 0)
            text += std::string(broken[n++ % 8]) + "\n";
        else
            text += logLine(++valid);
    }
    const fs::path dir = qvtest::freshDir();
    writeFile(dir / "sign.log", text);
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    // Sixty valid entries fill three pages exactly; invalid lines take no place on a page.
    EXPECT_EQ(pageSizes(block), (std::vector<size_t>{20, 20, 20}));
    EXPECT_EQ(lineNumbers(block), descending(valid, 1));
    EXPECT_EQ(parser.getLowFilePosition(), 0u);
}

TEST(SignLogParser, FirstLineInvalidStillReachesStart) {
    const fs::path dir = qvtest::freshDir();
    writeFile(dir / "sign.log", "broken;line\n" + logLines(2, 22));
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    ASSERT_EQ(pageSizes(block), (std::vector<size_t>{20, 1}));
    EXPECT_EQ(block[1][0].fileName, fileNameOf(2));
    // The start counts as reached even though the last line read was invalid.
    EXPECT_EQ(parser.getLowFilePosition(), 0u);
}

TEST(SignLogParser, OnlyInvalidLinesGiveOneEmptyPage) {
    const fs::path dir = qvtest::freshDir();
    // Four lines, each rejected: a non-numeric time, an empty line, an empty time and a single
    // field.
    writeFile(dir / "sign.log", "a;b;c\n\n;;\nx\n");
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    // Unlike a missing file, a readable file with no valid entries yields one page, and it is
    // empty.
    ASSERT_EQ(block.size(), 1u);
    EXPECT_TRUE(block[0].empty());
    EXPECT_EQ(parser.getLowFilePosition(), 0u);
}

TEST(SignLogParser, AppendedLinesAppearOnlyAfterReset) {
    const fs::path path = writeLog(qvtest::freshDir(), 250);
    SignLogParser parser(path.string(), NONE, NONE);
    SignLogBlock newest, older, newer;
    parser.parse10EntriesBackward(newest);
    writeFile(path, logLines(251, 255), true);
    parser.parse10EntriesBackward(older);
    EXPECT_EQ(lineNumbers(older), descending(50, 1));
    for (size_t i = 0; i + 1 < older.size(); ++i) parser.skipForward(static_cast<int>(older[i].size()));
    parser.parse10EntriesForward(newer);
    // Forward reading stops at the size seen at construction, so the appended lines are not
    // returned.
    EXPECT_EQ(lineNumbers(newer), descending(250, 51));

    parser.reset();
    parser.parse10EntriesBackward(newest);
    EXPECT_EQ(newest[0][0].fileName, fileNameOf(255));
    EXPECT_EQ(lineNumbers(newest), descending(255, 56));
}

TEST(SignLogParser, MissingLog) {
    SignLogParser parser((qvtest::freshDir() / "none.log").string(), NONE, NONE);
    EXPECT_FALSE(parser.fileExists());
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    // A missing file gives no pages at all in either direction, unlike the one empty page of a
    // zero-byte file.
    EXPECT_TRUE(block.empty());
    parser.parse10EntriesForward(block);
    EXPECT_TRUE(block.empty());
}

TEST(SignLogParser, DirectoryIsNoLog) {
    // A directory path is not taken as an existing log, and backward reading reports failure.
    SignLogParser parser(qvtest::freshDir().string(), NONE, NONE);
    EXPECT_FALSE(parser.fileExists());
    std::vector<SignLogEntry> entries;
    EXPECT_FALSE(parser.parseBackward(entries, 20));
}

// ---- damaged and changing files ---------------------------------------------------------------

TEST(SignLogParser, ZeroByteLogGivesOneEmptyPageAndStart) {
    const fs::path dir = qvtest::freshDir();
    writeFile(dir / "sign.log", "");
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    EXPECT_TRUE(parser.fileExists());
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_TRUE(block[0].empty());
    // On an empty file the start is reached at once. A forward read then succeeds with nothing
    // added, unlike a forward read before any backward read.
    EXPECT_EQ(parser.getLowFilePosition(), 0u);
    std::vector<SignLogEntry> entries;
    EXPECT_TRUE(parser.parseForward(entries, 20));
    EXPECT_TRUE(entries.empty());
}

struct LeadingCase {
    const char* name;
    std::string prefix;
};

void PrintTo(const LeadingCase& c, std::ostream* os) { *os << c.name; }

class LeadingLineFeeds : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingLineFeeds, FirstLineIsKept) {
    const fs::path dir = qvtest::freshDir();
    writeFile(dir / "sign.log", GetParam().prefix + logLines(1, 21));
    SignLogParser parser((dir / "sign.log").string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    // The leading line feeds are passed over like invalid lines: all 21 entries still appear and
    // offset 0 is reached.
    EXPECT_EQ(pageSizes(block), (std::vector<size_t>{20, 1}));
    EXPECT_EQ(lineNumbers(block), descending(21, 1));
    EXPECT_EQ(parser.getLowFilePosition(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, LeadingLineFeeds,
                         ::testing::Values(LeadingCase{"OneLineFeed", "\n"},
                                           LeadingCase{"TwoLineFeeds", "\n\n"}, LeadingCase{"CrLf", "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SignLogParser, ShrunkLogBetweenReadsEndsSoundly) {
    const fs::path path = writeLog(qvtest::freshDir(), 250);
    SignLogParser parser(path.string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    writeFile(path, logLines(1, 10));  // now far shorter than the positions held
    SignLogBlock older;
    parser.parse10EntriesBackward(older);
    // Reading below positions that now lie past the end gives only empty pages and still ends at
    // offset 0.
    for (const auto& page : older) EXPECT_TRUE(page.empty());
    EXPECT_EQ(parser.getLowFilePosition(), 0u);

    std::vector<SignLogEntry> forward;
    parser.setHighFilePosition(fs::file_size(path) + 100);
    // A high bound beyond the end of the file makes parseForward fail without adding entries.
    EXPECT_FALSE(parser.parseForward(forward, 20));
    EXPECT_TRUE(forward.empty());

    parser.reset();
    parser.parse10EntriesBackward(block);
    EXPECT_EQ(lineNumbers(block), descending(10, 1));
}

TEST(SignLogParser, ReplacedLogNeverYieldsLineFragments) {
    const fs::path path = writeLog(qvtest::freshDir(), 250);
    SignLogParser parser(path.string(), NONE, NONE);
    SignLogBlock block;
    parser.parse10EntriesBackward(block);
    // Same size, other line lengths: the held offsets now fall inside lines.
    std::string text;
    int i = 0;
    // The loop stops once the text reaches the old size, so the new text may be up to one line
    // longer.
    while (text.size() < fs::file_size(path)) {
        ++i;
        text += "other_" + std::to_string(i) + "_x.mp4;" + std::to_string(i) + ";OK\n";
    }
    writeFile(path, text);

    SignLogBlock older;
    parser.parse10EntriesBackward(older);
    for (const auto& page : older)
        for (const auto& entry : page) {
            // A line read from an offset inside it would lose its head. For example,
            // 'r_12_x.mp4;12;OK' gives a name that does not match other_12_x.mp4, so this check
            // catches any fragment.
            EXPECT_EQ(entry.fileName, "other_" + std::to_string(entry.time) + "_x.mp4");
            EXPECT_EQ(entry.result, "OK");
        }
    std::vector<SignLogEntry> forward;
    parser.setHighFilePosition(1000);  // inside some line of the new text
    parser.parseForward(forward, 20);
    // Whole lines must still follow a start that falls mid-line.
    EXPECT_FALSE(forward.empty());
    for (const auto& entry : forward)
        EXPECT_EQ(entry.fileName, "other_" + std::to_string(entry.time) + "_x.mp4");
}

TEST(SignLogParser, SkipOfNoEntriesMovesNothing) {
    SignLogParser parser(writeLog(qvtest::freshDir(), 60).string(), NONE, NONE);
    std::vector<SignLogEntry> page;
    parser.parseBackward(page, 20);
    // Positions after one backward page of a 60-line log are the reference that both zero-length
    // skips must leave unchanged.
    const uint64_t low = parser.getLowFilePosition(), high = parser.getHighFilePosition();
    parser.skipBackward(0);
    parser.skipForward(0);
    EXPECT_EQ(parser.getLowFilePosition(), low);
    EXPECT_EQ(parser.getHighFilePosition(), high);
}

}  // namespace
