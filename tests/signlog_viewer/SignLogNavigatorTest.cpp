/*
 * Tests how SignLogNavigator pages through generated sign logs. Each test writes a log of numbered
 * entries, builds a SignLogParser with no start or end position and a navigator over it, and calls
 * start(). It then drives single steps, ten-page jumps and page buttons, checking the lines shown
 * and the button state. A page holds 20 entries, newest first: previous() moves to an older,
 * higher-numbered page and next() to a newer one. Page buttons come in blocks of ten, captioned
 * from the block's first page number.
 */
#include "SignLogTestUtil.h"
#include "support/TestEnv.h"
#include "signlog_viewer/SignLogNavigator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace signlogtest;

namespace {

// The view state one check expects: which step buttons are active, how many page buttons are
// active counting from the first, and the first button's caption, from which the other captions
// count up.
struct ExpectedButtons {
    bool next, next10, previous, previous10;
    int activePages;  // page buttons 0..activePages-1 active
    int firstCaption;
};

class Navigation : public ::testing::Test {
protected:
    // Writes a log of `lines` entries into a fresh directory and reads it whole; after start() the
    // newest entries are page 1.
    void open(int lines) {
        path = writeLog(qvtest::freshDir(), lines);
        parser = std::make_unique<SignLogParser>(path.string(), SignLogParser::NO_POSITION,
                                                 SignLogParser::NO_POSITION);
        nav = std::make_unique<SignLogNavigator>(*parser);
        nav->start();
    }

    // Line numbers of the page shown, newest first.
    std::vector<int> shown() {
        std::vector<int> numbers;
        if (const SignLogPage* page = nav->pageToShow())
            for (const auto& e : *page) numbers.push_back(e.time - BASE_TIME);
        return numbers;
    }

    // Lines of page p of a log with `lines` lines, newest first.
    static std::vector<int> expectedPage(int lines, int p) {
        std::vector<int> numbers;
        for (int i = lines - (p - 1) * 20; i > lines - p * 20 && i >= 1; --i) numbers.push_back(i);
        return numbers;
    }

    void expectButtons(const ExpectedButtons& e) {
        const NavigationView v = nav->view();
        EXPECT_EQ(v.nextActive, e.next) << "page " << nav->currentPageNumber();
        EXPECT_EQ(v.next10Active, e.next10) << "page " << nav->currentPageNumber();
        EXPECT_EQ(v.previousActive, e.previous) << "page " << nav->currentPageNumber();
        EXPECT_EQ(v.previous10Active, e.previous10) << "page " << nav->currentPageNumber();
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(v.pageActive[i], i < e.activePages) << "button " << i;
            EXPECT_EQ(v.pageCaptions[i], std::to_string(e.firstCaption + i));
        }
    }

    fs::path path;
    // Declared before nav, so nav is destroyed first; nav is built from *parser.
    std::unique_ptr<SignLogParser> parser;
    std::unique_ptr<SignLogNavigator> nav;
};

TEST_F(Navigation, FortyFiveEntries) {
    open(45);
    ASSERT_EQ(nav->currentPageNumber(), 1u);
    EXPECT_EQ(shown(), expectedPage(45, 1));
    // Nothing is newer than page 1, so next is inactive; the three pages of 45 entries make three
    // buttons active, and the first button is bold.
    expectButtons({false, false, true, false, 3, 1});
    EXPECT_EQ(nav->view().boldPage, 0);

    nav->previous();
    EXPECT_EQ(shown(), expectedPage(45, 2));
    expectButtons({true, false, true, false, 3, 1});

    nav->previous();
    EXPECT_EQ(nav->currentPageNumber(), 3u);
    EXPECT_EQ(shown(), expectedPage(45, 3));
    EXPECT_EQ(shown().size(), 5u);
    expectButtons({true, false, false, false, 3, 1});
    EXPECT_EQ(nav->view().boldPage, 2);

    // page(i) picks button i of the current block, so page(0) is page 1 and page(1) is page 2;
    // next() from page 2 returns to page 1.
    nav->page(0);
    EXPECT_EQ(nav->currentPageNumber(), 1u);
    nav->page(1);
    nav->next();
    EXPECT_EQ(nav->currentPageNumber(), 1u);
    EXPECT_EQ(shown(), expectedPage(45, 1));
}

TEST_F(Navigation, OlderBlockFromTenthPage) {
    open(250);
    // Button 9 is page 10, the last of the first block; 250 entries make 13 pages, so ten-older
    // stays active.
    nav->page(9);
    EXPECT_EQ(shown(), expectedPage(250, 10));
    expectButtons({true, false, true, true, 10, 1});
    // Stepping past page 10 opens the second block: captions start at 11 and only pages 11 to 13
    // exist, so three buttons are active.
    nav->previous();
    ASSERT_EQ(nav->currentPageNumber(), 11u);
    EXPECT_EQ(shown(), expectedPage(250, 11));
    expectButtons({true, true, true, false, 3, 11});
    EXPECT_EQ(nav->view().boldPage, 0);

    nav->next();  // from page 11 back to page 10
    EXPECT_EQ(nav->currentPageNumber(), 10u);
    EXPECT_EQ(shown(), expectedPage(250, 10));
    EXPECT_EQ(nav->view().boldPage, 9);
}

TEST_F(Navigation, TenOlderClampsToLastPage) {
    open(250);
    nav->page(6);
    // From page 7, ten older would be page 17, beyond the 13th and last, so it lands on 13.
    nav->previous10(true);
    EXPECT_EQ(nav->currentPageNumber(), 13u);
    EXPECT_EQ(shown(), expectedPage(250, 13));
    expectButtons({true, true, false, false, 3, 11});
}

TEST_F(Navigation, TenNewerKeepsPlace) {
    open(250);
    nav->page(6);
    nav->previous10(true);
    // Ten newer from 13 gives 3 rather than the 7 jumped from, and the view is back in the full
    // first block.
    nav->next10(true);
    EXPECT_EQ(nav->currentPageNumber(), 3u);
    EXPECT_EQ(shown(), expectedPage(250, 3));
    expectButtons({true, false, true, true, 10, 1});
    EXPECT_FALSE(nav->backwardDirection());
}

TEST_F(Navigation, PagingBetweenBlocksIsStable) {
    open(450);
    // 450 entries make 23 pages in three blocks; the route crosses the 10/11 and 20/21 boundaries
    // both ways and jumps across two blocks.
    const std::vector<unsigned> route = {1, 10, 11, 20, 21, 23, 20, 11, 10, 1, 11, 21, 13, 3, 23, 13};
    // Walk with single steps and ten-page jumps; every page shows the same lines every time.
    for (int round = 0; round < 2; ++round) {
        for (unsigned target : route) {
            while (nav->currentPageNumber() != target) {
                const unsigned p = nav->currentPageNumber();
                // Jumps ten when the target is at least ten pages away, else steps once; the
                // ASSERT_NE below ends the walk if a call leaves the page unchanged.
                if (target >= p + 10)
                    nav->previous10(true);
                else if (p >= target + 10)
                    nav->next10(true);
                else if (target > p)
                    nav->previous();
                else
                    nav->next();
                ASSERT_NE(nav->currentPageNumber(), p) << "stuck at " << p;
            }
            EXPECT_EQ(shown(), expectedPage(450, static_cast<int>(target))) << "page " << target;
        }
    }
}

TEST_F(Navigation, RefreshShowsAppendedLines) {
    open(30);
    writeFile(path, logLines(31, 33), true);
    nav->previous();
    nav->next();
    EXPECT_EQ(shown(), expectedPage(30, 1));
    nav->refresh();
    EXPECT_EQ(nav->currentPageNumber(), 1u);
    EXPECT_EQ(shown(), expectedPage(33, 1));
}

TEST_F(Navigation, MissingLogThenCreated) {
    path = qvtest::freshDir() / "sign.log";
    parser = std::make_unique<SignLogParser>(path.string(), SignLogParser::NO_POSITION,
                                             SignLogParser::NO_POSITION);
    nav = std::make_unique<SignLogNavigator>(*parser);
    nav->start();
    // A missing file gives page number 0, no page, captions 0 to 9 and boldPage -1, so no button
    // is bold.
    EXPECT_EQ(nav->currentPageNumber(), 0u);
    EXPECT_EQ(nav->pageToShow(), nullptr);
    const NavigationView v = nav->view();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(v.pageCaptions[i], std::to_string(i));
    EXPECT_EQ(v.boldPage, -1);
    expectButtons({false, false, false, false, 0, 0});

    writeFile(path, logLines(1, 5));
    nav->refresh();
    EXPECT_EQ(nav->currentPageNumber(), 1u);
    EXPECT_EQ(shown(), expectedPage(5, 1));
}

TEST_F(Navigation, LogDeletedWhileShown) {
    open(50);
    nav->previous();
    fs::remove(path);
    // Once the file is removed the navigator reports no page, page 0 and no entries, with no
    // refresh() call; after recreating it, refresh() shows it again.
    EXPECT_EQ(nav->pageToShow(), nullptr);
    EXPECT_EQ(nav->currentPageNumber(), 0u);
    EXPECT_TRUE(nav->entries().empty());
    expectButtons({false, false, false, false, 0, 0});
    writeFile(path, logLines(1, 3));
    nav->refresh();
    EXPECT_EQ(shown(), expectedPage(3, 1));
}

TEST_F(Navigation, ZeroByteLog) {
    path = qvtest::freshDir() / "sign.log";
    writeFile(path, "");
    parser = std::make_unique<SignLogParser>(path.string(), SignLogParser::NO_POSITION,
                                             SignLogParser::NO_POSITION);
    nav = std::make_unique<SignLogNavigator>(*parser);
    nav->start();
    // Unlike a missing file, an empty one gives page 1, which is empty, with its one button
    // active.
    EXPECT_EQ(nav->currentPageNumber(), 1u);
    EXPECT_TRUE(shown().empty());
    expectButtons({false, false, false, false, 1, 1});
}

// A log whose entries fill whole pages and that starts with lines that are no
// entries (separators, a title) offers no empty page after its oldest entries:
// ">>" and "10 >>" are active only while an entry follows.
struct LeadingCase {
    const char* name;
    const char* leading;
    int entries;
};
void PrintTo(const LeadingCase& c, std::ostream* os) { *os << c.name; }

class LogStartingWithNonEntries : public Navigation, public ::testing::WithParamInterface<LeadingCase> {};

TEST_P(LogStartingWithNonEntries, OffersNoEmptyPage) {
    const LeadingCase& c = GetParam();
    path = qvtest::freshDir() / "sign.log";
    writeFile(path, std::string(c.leading) + logLines(1, c.entries));
    parser = std::make_unique<SignLogParser>(path.string(), SignLogParser::NO_POSITION,
                                             SignLogParser::NO_POSITION);
    nav = std::make_unique<SignLogNavigator>(*parser);
    nav->start();
    // Entry counts are multiples of 20, so this is the exact number of pages with no short last
    // page.
    const int pages = c.entries / 20;
    for (int p = 1;; ++p) {
        ASSERT_EQ(nav->currentPageNumber(), static_cast<uint32_t>(p));
        EXPECT_EQ(shown(), expectedPage(c.entries, p)) << "page " << p;
        const NavigationView v = nav->view();
        // Pages before the current block are (p - 1) / 10 * 10. With 220 entries (11 pages) at
        // page 11, that is 10, so one button is active and ten-older is inactive; on the first
        // block 11 > 10 keeps ten-older active.
        const int inBlock = std::min(10, pages - (p - 1) / 10 * 10);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(v.pageActive[i], i < inBlock) << "page " << p << ", button " << i;
        EXPECT_EQ(v.previous10Active, pages - (p - 1) / 10 * 10 > 10) << "page " << p;
        if (!v.previousActive) break;
        nav->previous();
    }
    // The walk stops where no older page is offered, which must be the last page holding entries,
    // not an empty one after it.
    EXPECT_EQ(nav->currentPageNumber(), static_cast<uint32_t>(pages)) << "the oldest page is the last";
}

// The leading text is blank lines or a header line; neither parses as an entry.
INSTANTIATE_TEST_SUITE_P(Navigation, LogStartingWithNonEntries,
                         ::testing::Values(LeadingCase{"TwoSeparatorsOnePage", "\n\n", 20},
                                           LeadingCase{"TitleLineTwoPages", "date;name;result\n", 40},
                                           LeadingCase{"SeparatorsTenPages", "\n\n\n", 200},
                                           LeadingCase{"SeparatorsEleventhPage", "\n\n", 220}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
