// Logs damaged the way a crash or an odd path leaves them: runs of NUL bytes (a file system
// that zero-fills after a power loss), long runs of blank lines, lines too long to be an entry,
// and paths that are no regular file.
#include "SignLogTestUtil.h"
#include "support/TestEnv.h"
#include "signlog_viewer/SignLogNavigator.h"
#include "signlog_viewer/SignLogParser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace signlogtest;

namespace {

constexpr uint64_t NONE = SignLogParser::NO_POSITION;
constexpr size_t MIB = 1 << 20;

std::string repeat(const std::string& part, size_t bytes) {
    std::string text;
    text.reserve(bytes + part.size());
    while (text.size() < bytes) text += part;
    return text;
}

std::string nuls(size_t n) { return std::string(n, '\0'); }

// "name;time;result" of an entry, for comparing sequences.
std::vector<std::string> describe(const std::vector<SignLogEntry>& entries) {
    std::vector<std::string> out;
    for (const SignLogEntry& e : entries)
        out.push_back(e.fileName + ";" + std::to_string(e.time) + ";" + e.result);
    return out;
}

// The entries of a log text, oldest first: its lines split at line feeds and NUL bytes, each one
// that is no longer than an entry may be and parses.
std::vector<SignLogEntry> entriesOf(const std::string& text) {
    std::vector<SignLogEntry> entries;
    size_t from = 0;
    while (from <= text.size()) {
        size_t feed = text.find_first_of(std::string("\n\0", 2), from);
        if (feed == std::string::npos) feed = text.size();
        SignLogEntry entry;
        if (feed - from <= SignLogParser::MAX_LINE_LENGTH &&
            SignLogParser::parseLogLine(text.substr(from, feed - from), entry))
            entries.push_back(entry);
        from = feed + 1;
    }
    return entries;
}

// Backward pages from the end, forward pages from the start and the viewer's paging between
// blocks all give the log's entries (`oldestFirst`, as "name;time;result"), whatever lies
// between them; no name read holds a NUL byte.
void expectEveryEntryBothWays(const fs::path& path, const std::vector<std::string>& oldestFirst) {
    const std::vector<std::string> newestFirst(oldestFirst.rbegin(), oldestFirst.rend());
    auto expectNoNul = [](const std::vector<std::string>& read) {
        for (const std::string& e : read) EXPECT_EQ(e.find('\0'), std::string::npos) << "in " << e;
    };

    SignLogParser backward(path.string(), NONE, NONE);
    std::vector<std::string> seen;
    for (int reads = 0; reads < 100; ++reads) {
        std::vector<SignLogEntry> page;
        ASSERT_TRUE(backward.parseBackward(page, SignLogParser::PAGE_SIZE));
        for (const std::string& e : describe(page)) seen.push_back(e);
        if (backward.getLowFilePosition() == 0) break;
        EXPECT_EQ(page.size(), SignLogParser::PAGE_SIZE);
    }
    expectNoNul(seen);
    EXPECT_EQ(seen, newestFirst);

    SignLogParser forward(path.string(), NONE, NONE);
    std::vector<SignLogEntry> none;
    ASSERT_TRUE(forward.parseBackward(none, 0));
    forward.setHighFilePosition(0);
    seen.clear();
    for (int reads = 0; reads < 100; ++reads) {
        std::vector<SignLogEntry> page;
        if (!forward.parseForward(page, SignLogParser::PAGE_SIZE) || page.empty()) break;
        const std::vector<std::string> newest = describe(page);
        seen.insert(seen.end(), newest.rbegin(), newest.rend());
    }
    expectNoNul(seen);
    EXPECT_EQ(seen, oldestFirst);

    // The viewer: every block down to the start, then back up; each page shows the same lines
    // both times.
    SignLogParser parser(path.string(), NONE, NONE);
    SignLogNavigator nav(parser);
    nav.start();
    std::vector<std::vector<std::string>> down, up;
    auto shown = [&] {
        const SignLogPage* page = nav.pageToShow();
        return page ? describe(*page) : std::vector<std::string>();
    };
    for (;;) {
        down.push_back(shown());
        const uint32_t before = nav.currentPageNumber();
        if (!nav.view().previousActive) break;
        nav.previous();
        ASSERT_EQ(nav.currentPageNumber(), before + 1);
    }
    while (nav.currentPageNumber() > 1) {
        up.insert(up.begin(), shown());
        nav.next();
    }
    up.insert(up.begin(), shown());
    EXPECT_EQ(up, down);
    std::vector<std::string> all;
    for (const auto& page : down) all.insert(all.end(), page.begin(), page.end());
    expectNoNul(all);
    EXPECT_EQ(all, newestFirst);
}

struct DamageCase {
    const char* name;
    std::function<std::string()> text;
    size_t entries;  // valid entries in the text, as a check of the case itself
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedLog : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedLog, PagingGivesEveryEntryBothWays) {
    const std::string text = GetParam().text();
    const fs::path path = qvtest::freshDir() / "sign.log";
    writeFile(path, text);
    const std::vector<SignLogEntry> expected = entriesOf(text);
    ASSERT_EQ(expected.size(), GetParam().entries);
    expectEveryEntryBothWays(path, describe(expected));
}

const std::string kOverlongName(SignLogParser::MAX_LINE_LENGTH, 'n');
// A valid line exactly as long as an entry may be.
const std::string kLongestEntry = std::string(SignLogParser::MAX_LINE_LENGTH - 5, 'm') + ";9;OK";

INSTANTIATE_TEST_SUITE_P(
    Logs, DamagedLog,
    ::testing::Values(
        DamageCase{"NulTailWithoutLineFeed", [] { return logLines(1, 45) + nuls(3 * MIB); }, 45},
        DamageCase{"NulTailAfterCutLine", [] { return logLines(1, 45) + "cut.mp4;16" + nuls(3 * MIB); }, 45},
        DamageCase{"ShortNulTail", [] { return logLines(1, 45) + nuls(1000); }, 45},
        DamageCase{"NulRunBetweenEntries",
                   [] { return logLines(1, 30) + nuls(3 * MIB) + "\n" + logLines(31, 250); }, 250},
        DamageCase{"BlankLinesBetweenEntries",
                   [] { return logLines(1, 30) + std::string(3 * MIB, '\n') + logLines(31, 250); }, 250},
        DamageCase{"BlankLinesAtEnd", [] { return logLines(1, 230) + std::string(3 * MIB, '\n'); }, 230},
        DamageCase{"NulsAndBlankLinesMixed",
                   [] {
                       return logLines(1, 30) + repeat(std::string("\0\0\n\n\0", 5), 2 * MIB) +
                              logLines(31, 70) + repeat(std::string("\n\0", 2), 3 * MIB);
                   },
                   70},
        DamageCase{"EntriesWithNulsAroundThem",
                   [] {
                       return logLines(1, 21) + nuls(70000) + "\n" + nuls(10) + "x.mp4;5;OK\n" +
                              "y.mp4;6;OK" + nuls(10) + "\n" + logLines(22, 50);
                   },
                   52},
        // Many lines in a row that end at NUL bytes, some at line feeds, with short runs of both.
        DamageCase{"EntriesEndedByNulBytes",
                   [] {
                       std::string text;
                       for (int i = 1; i <= 1900; ++i) {
                           text += logLine(i, i % 3 == 0 ? "\n" : "");
                           if (i % 3 != 0) text += '\0';
                           if (i % 5 == 0) text += std::string("\0\0\n\0", 4);
                       }
                       return text;
                   },
                   1900},
        DamageCase{"OverlongLineBetweenEntries",
                   [] { return logLines(1, 30) + kOverlongName + ";1;OK\n" + logLines(31, 70); }, 70},
        DamageCase{"OverlongLastLine", [] { return logLines(1, 45) + std::string(2 * MIB, 'y'); }, 45},
        DamageCase{"LongestEntryIsKept",
                   [] { return logLines(1, 30) + kLongestEntry + "\n" + logLines(31, 50); }, 51}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- logs larger than 4 GiB ------------------------------------------------------------------

// Entries, then a run of NUL bytes left as a hole of the file (no disk space taken), then what
// follows the run.
struct LargeCase {
    const char* name;
    std::string before;
    uint64_t nulBytes;
    std::string after;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class LargeLog : public ::testing::TestWithParam<LargeCase> {};

// Writes `before`, a hole of `nulBytes` (read as NUL bytes, no disk space taken) and `after`.
bool writeWithHole(const fs::path& path, const std::string& before, uint64_t nulBytes,
                   const std::string& after) {
    writeFile(path, before);
    const uint64_t runEnd = before.size() + nulBytes;
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool extended = ::ftruncate(fd, static_cast<off_t>(runEnd)) == 0;
    const bool written = ::pwrite(fd, after.data(), after.size(), static_cast<off_t>(runEnd)) ==
                         static_cast<ssize_t>(after.size());
    ::close(fd);
    return extended && written && fs::file_size(path) == runEnd + after.size();
}

// The viewer shows the newest entries first and pages down to the oldest and back up again,
// however far into the file the entries and the page boundaries lie.
TEST_P(LargeLog, ViewerPagesThroughEveryEntry) {
    const LargeCase& c = GetParam();
    const fs::path path = qvtest::freshDir() / "sign.log";
    ASSERT_TRUE(writeWithHole(path, c.before, c.nulBytes, c.after));
    const uint64_t runEnd = c.before.size() + c.nulBytes;

    std::vector<std::string> newestFirst = describe(entriesOf(c.before));
    const std::vector<std::string> later = describe(entriesOf(c.after));
    newestFirst.insert(newestFirst.end(), later.begin(), later.end());
    std::reverse(newestFirst.begin(), newestFirst.end());

    SignLogParser parser(path.string(), NONE, NONE);
    SignLogNavigator nav(parser);
    nav.start();
    EXPECT_EQ(parser.getInitialFileSize(), runEnd + c.after.size() - 1);
    std::vector<std::vector<std::string>> down, up;
    auto shown = [&] {
        const SignLogPage* page = nav.pageToShow();
        return page ? describe(*page) : std::vector<std::string>();
    };
    ASSERT_EQ(nav.currentPageNumber(), 1u);
    for (;;) {
        down.push_back(shown());
        if (!nav.view().previousActive) break;
        nav.previous();
    }
    while (nav.currentPageNumber() > 1) {
        up.insert(up.begin(), shown());
        nav.next();
    }
    up.insert(up.begin(), shown());
    ASSERT_EQ(down.front().size(), SignLogParser::PAGE_SIZE);
    EXPECT_EQ(down.front().front(), newestFirst.front());
    EXPECT_EQ(up, down);
    std::vector<std::string> all;
    for (const auto& page : down) all.insert(all.end(), page.begin(), page.end());
    EXPECT_EQ(all, newestFirst);
}

constexpr uint64_t GIB = uint64_t{1} << 30;

INSTANTIATE_TEST_SUITE_P(
    Logs, LargeLog,
    ::testing::Values(LargeCase{"NulTailOfThreeGiB", logLines(1, 45), 3 * GIB, ""},
                      LargeCase{"NulTailOfFourGiBAndOneMiB", logLines(1, 45), 4 * GIB + MIB, ""},
                      // The newest block lies wholly above 4 GiB; paging crosses the run both ways.
                      LargeCase{"NulRunOfFourGiBAndOneMiBBetweenEntries", logLines(1, 30), 4 * GIB + MIB,
                                "\n" + logLines(31, 250)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- an entry written straight after a run of NUL bytes ---------------------------------------

// After a crash zeroed the log's tail, the recorder's next entry follows the NUL bytes without a
// line feed. It ends with a line feed or, when it is the newest, at the end of the file; in the
// middle of the log newer entries follow it, after a line feed or straight after one NUL byte.
struct NulRun {
    const char* name;
    uint64_t bytes;
};

const NulRun kNulRuns[] = {{"OneNul", 1},
                           {"SeventeenNuls", 17},
                           {"FourKiBOfNuls", 4096},
                           {"OneMiBOfNuls", MIB},
                           {"FourGiBAnd17Nuls", 4 * GIB + 17}};

void PrintTo(const NulRun& r, std::ostream* os) { *os << r.name; }

class EntryAfterNulRun : public ::testing::TestWithParam<std::tuple<NulRun, bool, bool>> {};

TEST_P(EntryAfterNulRun, ShowsWithItsOwnNameBothWays) {
    const NulRun run = std::get<0>(GetParam());
    const bool middle = std::get<1>(GetParam());
    const bool feedAfter = std::get<2>(GetParam());
    const std::string entry = "after_crash.ogg;1700000000;OK";
    const std::string before = middle ? logLines(1, 30) : logLines(1, 45);
    const std::string newer = middle ? logLines(31, 250) : "";
    const std::string after = entry + (feedAfter ? "\n" : middle ? std::string(1, '\0') : "") + newer;
    const fs::path path = qvtest::freshDir() / "sign.log";
    ASSERT_TRUE(writeWithHole(path, before, run.bytes, after));

    std::vector<std::string> oldestFirst = describe(entriesOf(before));
    oldestFirst.push_back(entry);
    const std::vector<std::string> later = describe(entriesOf(newer));
    oldestFirst.insert(oldestFirst.end(), later.begin(), later.end());
    ASSERT_EQ(oldestFirst.size(), middle ? 251u : 46u);
    expectEveryEntryBothWays(path, oldestFirst);
}

INSTANTIATE_TEST_SUITE_P(Logs, EntryAfterNulRun,
                         ::testing::Combine(::testing::ValuesIn(kNulRuns), ::testing::Values(false, true),
                                            ::testing::Values(true, false)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_InTheMiddle" : "_AtTheEnd") +
                                    (std::get<2>(info.param) ? "_LineFeedAfter" : "_NoLineFeedAfter");
                         });

// ---- paths that are no regular file ---------------------------------------------------------

struct PathCase {
    const char* name;
    std::function<fs::path()> make;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class NotARegularFile : public ::testing::TestWithParam<PathCase> {};

// Read on another thread: a reader that waits for a writer is let go by opening the FIFO for
// writing once the watchdog gave up, so that a failure does not hang the test program.
TEST_P(NotARegularFile, IsAnUnreadableLogAtOnce) {
    const fs::path path = GetParam().make();
    struct Outcome {
        bool exists = true;
        bool backward = true;
        uint32_t page = 99;
        const SignLogPage* shown = nullptr;
    };
    auto reading = std::async(std::launch::async, [path] {
        Outcome o;
        SignLogParser parser(path.string(), NONE, NONE);
        o.exists = parser.fileExists();
        std::vector<SignLogEntry> entries;
        o.backward = parser.parseBackward(entries, 20);
        SignLogNavigator nav(parser);
        nav.start();
        o.shown = nav.pageToShow();
        o.page = nav.currentPageNumber();
        return o;
    });
    const bool answered = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!answered) {
        for (int i = 0;
             i < 100 && reading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    ASSERT_TRUE(answered) << "the viewer waited on " << path;
    const Outcome o = reading.get();
    EXPECT_FALSE(o.exists);
    EXPECT_FALSE(o.backward);
    EXPECT_EQ(o.shown, nullptr);
    EXPECT_EQ(o.page, 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, NotARegularFile,
                         ::testing::Values(PathCase{"Fifo",
                                                    [] {
                                                        const fs::path p = qvtest::freshDir() / "sign.log";
                                                        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                                                        return p;
                                                    }},
                                           PathCase{"CharacterDevice", [] { return fs::path("/dev/zero"); }},
                                           PathCase{"Directory", [] { return qvtest::freshDir(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
