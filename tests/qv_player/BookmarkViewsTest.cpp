// The bookmark line over the strip and the "Метки" window: marks and their
// tooltips, the list and its links, seeking by a click.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>

#include <string>

namespace {

constexpr int32_t kStart = 1692615600;  // 2023-08-21 14:00:00 in Moscow
// Mark widgets and link labels are both expected in this colour: one test reads it back as a drawn
// pixel, another as a link's label colour.
constexpr unsigned kLink = 0x0061D900u;

// Shows a 670×14 bookmark line at (15,10) in its own window; the host supplies a 100-second
// fragment and the marks that each test sets before calling refreshBookmarks.
class BookmarkLine : public testing::Test {
protected:
    void SetUp() override {
        top = new Fl_Double_Window(100, 100, 700, 40, "line");
        line = new BookmarksLineView(15, 10, 670, 14, nullptr);
        line->color(0x76767A00u);
        // Closing the line's group here keeps widgets added later from landing in it by accident.
        line->end();
        top->end();
        top->show();
        host.setFragment("f.ogg", kStart, kStart + 100);
    }
    void TearDown() override { delete top; }

    TestDetailHost host;
    Fl_Double_Window* top = nullptr;
    BookmarksLineView* line = nullptr;
};

TEST_F(BookmarkLine, MarksSitAtTheirTimesWithTimeAndCommentAsTooltip) {
    // Of these five marks, the last two fall one second outside the fragment, so only three
    // widgets are expected. The comments go through guitest::ansi, while the tooltips are checked
    // against plain literals, so the view must convert the stored text for display.
    host.marks = {DbBookmark("f.ogg", kStart, guitest::ansi("Начало")),
                  DbBookmark("f.ogg", kStart + 50, guitest::ansi("Середина\nвторая строка")),
                  DbBookmark("f.ogg", kStart + 100, "end"), DbBookmark("f.ogg", kStart + 101, "after"),
                  DbBookmark("f.ogg", kStart - 1, "before")};
    line->refreshBookmarks();
    EXPECT_EQ(Fl_Group::current(), nullptr);
    ASSERT_EQ(line->children(), 3);
    // Marks map time linearly over 668 pixels. At kStart the 4-pixel mark starts at 14. At +50 it
    // starts at 15+334-1. At +100 it starts at 682 and covers 682..685.
    EXPECT_EQ(line->child(0)->x(), 15 - 1);        // one pixel left of the line
    EXPECT_EQ(line->child(1)->x(), 15 + 334 - 1);  // half of 668
    EXPECT_EQ(line->child(2)->x(), 15 + 670 - 3);  // last column one beyond the line
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(line->child(i)->w(), 4);
        EXPECT_EQ(line->child(i)->h(), 12);
        // The line's middle row is 10+14/2 = 17, and the 12-pixel mark starts 6 rows above it.
        EXPECT_EQ(line->child(i)->y(), 10 + 7 - 6);
    }
    EXPECT_STREQ(line->child(0)->tooltip(), "14:00:00\nНачало");
    EXPECT_STREQ(line->child(1)->tooltip(), "14:00:50\nСередина\nвторая строка");

    guitest::screenshot("bookmark_line");
    // Column 349 lies inside the middle mark, which is drawn over the bar.
    EXPECT_EQ(pixelAt(top, 15 + 334, 17), kLink);   // the mark
    EXPECT_EQ(pixelAt(top, 300, 17), 0x76767A00u);  // the 4-pixel bar
    EXPECT_NE(pixelAt(top, 300, 12), 0x76767A00u);  // above the bar
}

TEST_F(BookmarkLine, NoFragmentOrNoBookmarksLeaveOnlyTheBar) {
    host.marks = {DbBookmark("f.ogg", kStart + 10, "x")};
    // The single in-range mark must give one child. Clearing the fragment afterwards must remove
    // it, not leave stale marks.
    line->refreshBookmarks();
    ASSERT_EQ(line->children(), 1);
    host.fragment.reset();
    line->refreshBookmarks();
    EXPECT_EQ(line->children(), 0);
}

TEST_F(BookmarkLine, FragmentOfNoLengthCountsAsOneSecond) {
    // A zero-length fragment would divide by zero when mapping time to pixels. It is treated as
    // one second, so a mark at its start still lands at x = 14.
    host.setFragment("f.ogg", kStart, kStart);
    host.marks = {DbBookmark("f.ogg", kStart, "x")};
    line->refreshBookmarks();
    ASSERT_EQ(line->children(), 1);
    EXPECT_EQ(line->child(0)->x(), 15 - 1);
}

class BookmarksWindow : public testing::Test {
protected:
    void SetUp() override {
        // The main window sits at (40,50), and the bookmark window is placed relative to it, as
        // the position checks below expect.
        main = host.showMainWindow(40, 50, 900, 500);
        // The record as the player has it: read from the playlist title,
        // whose file name is UTF-8.
        qvtest::RecordedFragment recorded;
        recorded.fileName = "фрагмент_1.ogg";
        recorded.startTime = kStart;
        recorded.endTime = kStart + 100;
        std::string guid;
        // The fragment is built the way the player reads it, from a playlist title with a UTF-8
        // file name. The guid filled in by fromExtInf is not used.
        host.fragment.reset(DbVideoMetaData::fromExtInf(qvtest::playlistTitle(recorded), guid));
        window = new ViewBookmarksWindow();
    }
    void TearDown() override {
        delete window;
        delete main;
    }

    // Visible labels of the list, top to bottom.
    std::vector<std::string> listLabels() const { return guitest::visibleLabels(window->bookmarkList); }

    Fl_Widget* linkLabelled(const std::string& label) const {
        return guitest::findWidget(window->bookmarkList, [&](Fl_Widget* w) {
            // Only labelled widgets with their own callback count as links, so plain labels such
            // as the fragment name are never matched.
            return w->label() && label == w->label() && w->callback() != Fl_Widget::default_callback;
        });
    }

    // The pointer is on the link (--sync) and the window drawn before the click.
    void clickOn(Fl_Widget* widget) {
        settle();
        // The pointer goes 8 pixels in from the link's left edge, at half its height, in screen
        // coordinates.
        guitest::xdotool("mousemove --sync " + std::to_string(window->x() + widget->x() + 8) + " " +
                         std::to_string(window->y() + widget->y() + widget->h() / 2));
        settle();
        guitest::xdotool("click 1");
    }

    TestDetailHost host;
    Fl_Window* main = nullptr;
    ViewBookmarksWindow* window = nullptr;
};

TEST_F(BookmarksWindow, WithoutBookmarksItNamesTheFragmentAndSaysThereAreNone) {
    window->showModal();
    settle();
    guitest::screenshot("bookmarks_none");
    EXPECT_EQ(window->x(), 40 + 10 + 410);
    EXPECT_EQ(window->y(), 50 + 30);
    EXPECT_TRUE(window->modal());
    EXPECT_TRUE(window->override());
    const std::vector<std::string> labels = listLabels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0], "фрагмент_1.ogg");
    EXPECT_EQ(labels[1], "Отсутствуют метки для текущего видео");
    // Opening the window pauses playback and nothing else.
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});
}

TEST_F(BookmarksWindow, ListsEachBookmarkWithItsTimeAndShortenedComment) {
    const std::string two = guitest::ansi("Первая строка\nвторая");
    // The marks are given out of time order, and the list must show kStart+5 first. Five labels
    // are expected: the fragment name, then a time and a comment for each mark.
    host.marks = {DbBookmark("f", kStart + 30, two), DbBookmark("f", kStart + 5, guitest::ansi("Коротко"))};
    window->showModal();
    settle();
    guitest::screenshot("bookmarks_list");
    const std::vector<std::string> labels = listLabels();
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[1], "14:00:05");
    EXPECT_EQ(labels[2], "Коротко");
    EXPECT_EQ(labels[3], "14:00:30");
    // A multi-line comment is cut to its first line plus " ...", while the tooltip keeps the whole
    // text.
    EXPECT_EQ(labels[4], "Первая строка ...");
    Fl_Widget* comment = linkLabelled("Первая строка ...");
    ASSERT_NE(comment, nullptr);
    EXPECT_STREQ(comment->tooltip(), "Первая строка\nвторая");
    EXPECT_STREQ(linkLabelled("14:00:30")->tooltip(), "Время метки");
    EXPECT_EQ(comment->labelcolor(), kLink);
}

TEST_F(BookmarksWindow, ClickingALinkClosesResumesAndSeeksToTheBookmark) {
    host.marks = {DbBookmark("f", kStart + 5, "a"), DbBookmark("f", kStart + 42, guitest::ansi("Метка"))};
    window->showModal();
    settle();
    clickOn(linkLabelled("Метка"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    // Closing through a link resumes playback. The seek is in seconds from the fragment's start,
    // so kStart+42 gives 42.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
    EXPECT_EQ(host.seeks, std::vector<double>{42});

    window->showModal();
    settle();
    // Time links seek as well as comment links.
    clickOn(linkLabelled("14:00:05"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_EQ(host.seeks, (std::vector<double>{42, 5}));
}

TEST_F(BookmarksWindow, ABookmarkBeforeTheFragmentIsListedButDoesNotSeek) {
    // A mark 60 seconds before the start is listed but gives no seek. One 500 seconds in lies past
    // the 100-second fragment, yet it still seeks to 500.
    host.marks = {DbBookmark("f", kStart - 60, "early"), DbBookmark("f", kStart + 500, "late")};
    window->showModal();
    settle();
    ASSERT_EQ(listLabels().size(), 5u);
    clickOn(linkLabelled("13:59:00"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_TRUE(host.seeks.empty());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
    window->showModal();
    settle();
    clickOn(linkLabelled("late"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_EQ(host.seeks, std::vector<double>{500});
}

TEST_F(BookmarksWindow, EachOpeningShowsTheCurrentBookmarksOnly) {
    host.marks = {DbBookmark("f", kStart + 1, "one"), DbBookmark("f", kStart + 2, "two")};
    window->showModal();
    // Each showModal rebuilds the list, so marks from the earlier opening must not remain.
    window->hideModal();
    host.marks = {DbBookmark("f", kStart + 3, "three")};
    window->showModal();
    settle();
    EXPECT_EQ(listLabels(), (std::vector<std::string>{"фрагмент_1.ogg", "14:00:03", "three"}));
    // Building the list leaves no group open for the widgets created next.
    EXPECT_EQ(Fl_Group::current(), nullptr);
    // The new links work after the old ones were freed.
    clickOn(linkLabelled("three"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_EQ(host.seeks, std::vector<double>{3});
}

TEST_F(BookmarksWindow, AnotherWindowsRebuildLeavesThisWindowsLinksWorking) {
    host.marks = {DbBookmark("f", kStart + 7, "seven")};
    window->showModal();
    settle();
    // A second window rebuilding its own list must not disturb this one's links. Whatever those
    // callbacks refer to therefore has to belong to each window rather than be shared.
    ViewBookmarksWindow other;
    host.marks = {DbBookmark("f", kStart + 9, "nine")};
    other.rebuildTree();
    clickOn(linkLabelled("seven"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_EQ(host.seeks, std::vector<double>{7});
}

TEST_F(BookmarksWindow, OkClosesAndResumesWithoutSeeking) {
    host.marks = {DbBookmark("f", kStart + 1, "one")};
    window->showModal();
    settle();
    Fl_Button* ok = guitest::findButton(window, "OK");
    ASSERT_NE(ok, nullptr);
    // The click lands 20 pixels in and 12 down from the OK button's corner.
    guitest::xdotool("mousemove " + std::to_string(window->x() + ok->x() + 20) + " " +
                     std::to_string(window->y() + ok->y() + 12) + " click 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !window->shown(); }, 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
    EXPECT_TRUE(host.seeks.empty());
}

TEST_F(BookmarksWindow, WithoutAFragmentTheListIsEmpty) {
    // Without a fragment the list stays completely empty, with not even the name row, even though
    // marks exist.
    host.fragment.reset();
    host.marks = {DbBookmark("f", kStart + 1, "one")};
    window->showModal();
    EXPECT_EQ(window->bookmarkList->children(), 0);
    window->hideModal();
}

}  // namespace
