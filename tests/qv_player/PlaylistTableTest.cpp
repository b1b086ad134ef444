// The playlist table over real libvlc media lists: rows, columns, check
// boxes, selection, what it draws and what its row clicks ask of the player,
// in a shown window with a host of the test's own in place of the player.
#include "platform/vlc/Vlc.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/logic/TradersConfiguration.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnv.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Scroll.H>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The table's host: the player stopped or not as the test sets it, and
// without list player, so that a single-click action ends where it would
// reach it. It notes what reaches it from the table's worker: "load" (a
// single-click action after its wait) and "unpause", with their threads.
struct ClickHost {
    std::shared_ptr<Wait> clickWait = std::make_shared<Wait>();
    std::atomic<bool> pauseOnStart{false};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

    ClickHost() { clickWait->init(); }
    void note(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        threads.push_back(std::this_thread::get_id());
    }
    PlaylistTable::Host host() {
        return PlaylistTable::Host{
            clickWait,
            [this](bool pause) { pauseOnStart = pause; },
            [this] { return pauseOnStart.load(); },
            [this] { return stopped.load(); },
            [this](const std::function<void(VLC::MediaListPlayer&)>&) { note("load"); },
            [this] { note("unpause"); }};
    }
};

// The table's scrolling area, which the toolkit keeps to itself, and the
// pushes it handled.
class TestTable : public PlaylistTable {
public:
    using PlaylistTable::PlaylistTable;
    Fl_Scroll* area() { return table; }
    int top() { return toprow; }
    using PlaylistTable::find_cell;
    int handle(int event) override {
        if (event == FL_PUSH) ++pushes;
        return PlaylistTable::handle(event);
    }
    int pushes = 0;
};

std::vector<qvtest::RecordedFragment> fragments(int count) {
    std::vector<qvtest::RecordedFragment> out(count);
    for (int i = 0; i < count; ++i) {
        out[i].fileName = "frag" + std::to_string(i + 1) + ".ogg";
        out[i].startTime = 1692600000 + 60 * i;
        out[i].endTime = out[i].startTime + 60;
    }
    return out;
}

class PlaylistTableTest : public testing::Test {
protected:
    void SetUp() override {
        TradersConfiguration::Instance()->loadFromJson(
            R"([{"code":"ETP1","shortName":"Площадка один"},{"code":"ETP2","shortName":"Вторая"}])");
        window = new Fl_Double_Window(0, 0, 300, 330);
        table = new TestTable(2, 15, 286, 300, host.host());
        table->checkColumnShown = false;
        table->SetColSizes();
        table->color(0xF5F5F700);
        window->end();
    }
    void TearDown() override { delete window; }

    std::shared_ptr<VLC::MediaList> listOf(const std::string& playlistText) {
        const fs::path file = qvtest::freshDir() / "playlist.m3u";
        std::ofstream(file, std::ios::binary) << playlistText;
        return GetMediaList(instance, file.u8string());
    }
    std::shared_ptr<VLC::MediaList> listOf(const std::vector<qvtest::RecordedFragment>& f) {
        return listOf(qvtest::playlistText(f));
    }
    void show() {
        window->show();
        ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::exposed(window); }));
    }

    ClickHost host;
    VLC::Instance instance = [] {
        const char* args[] = {"--quiet", "--no-plugins-scan", "--vout=dummy", "--aout=dummy"};
        return VLC::Instance(4, args);
    }();
    Fl_Double_Window* window = nullptr;
    TestTable* table = nullptr;
};

TEST_F(PlaylistTableTest, RowsShowFileNamePlatformAndStartTime) {
    std::vector<qvtest::RecordedFragment> f = fragments(3);
    f[1].marketPlaceCode = "ETP2";
    f[2].marketPlaceCode = "UNKNOWN";
    table->SetMediaList(listOf(f));

    ASSERT_EQ(table->rows(), 3);
    EXPECT_EQ(table->cols(), 4);
    // 1692600000 is 09:40:00 in Moscow.
    const std::vector<std::vector<std::string>> expected = {{"frag1.ogg", "Площадка один", "09:40:00"},
                                                            {"frag2.ogg", "Вторая", "09:41:00"},
                                                            {"frag3.ogg", "UNKNOWN", "09:42:00"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_EQ(table->GetCellValue(r, c), expected[r][c - 1]) << r << "," << c;
    EXPECT_EQ(table->GetCellValue(3, 1), "");
    EXPECT_EQ(table->GetCellValue(0, 4), "");
    EXPECT_EQ(table->selectedRow(), -1);
    ASSERT_EQ(table->rowCheckBoxes.size(), 3u);
    EXPECT_EQ(table->countChecked(), 3);
    EXPECT_TRUE(table->isButtonChecked(2));
    EXPECT_FALSE(table->isButtonChecked(3));
    EXPECT_FALSE(table->isButtonChecked(-1));
}

TEST_F(PlaylistTableTest, ReopeningReplacesRowsAndBoxes) {
    table->SetMediaList(listOf(fragments(3)));
    table->SetMediaPos(1);
    table->SetMediaList(listOf(fragments(1)));

    EXPECT_EQ(table->rows(), 1);
    EXPECT_EQ(table->rowTexts.size(), 1u);
    EXPECT_EQ(table->rowCheckBoxes.size(), 1u);
    EXPECT_EQ(table->selectedRow(), -1);
    // The header box, one row box and the two scroll bars.
    EXPECT_EQ(table->area()->children(), 4);
}

// Rebuilding the rows opens the table's scrolling area and closes it again;
// the group being built before (none, or another one) is still the one being
// built, so that later widgets do not land in the table's window.
TEST_F(PlaylistTableTest, RebuildingLeavesTheGroupBeingBuiltAsItWas) {
    table->SetMediaList(listOf(fragments(2)));
    EXPECT_EQ(Fl_Group::current(), nullptr);

    Fl_Group* building = new Fl_Group(0, 0, 10, 10);
    ASSERT_EQ(Fl_Group::current(), building);
    table->SetMediaList(listOf(fragments(1)));
    EXPECT_EQ(Fl_Group::current(), building);
    building->end();
    delete building;
    EXPECT_EQ(table->rowCheckBoxes.size(), 1u);
}

TEST_F(PlaylistTableTest, TitleThatDoesNotParseGivesAnEmptyRow) {
    table->SetMediaList(
        listOf("#EXTM3U\n#EXTINF:60,only -- five -- fields -- here -- x\na.ogg\n"
               "#EXTINF:60," +
               qvtest::playlistTitle(fragments(1)[0]) + "\nfrag1.ogg\n"));
    ASSERT_EQ(table->rows(), 2);
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(table->GetCellValue(0, c), "");
    EXPECT_EQ(table->GetCellValue(1, 1), "frag1.ogg");
    EXPECT_EQ(table->rowCheckBoxes.size(), 2u);
}

TEST_F(PlaylistTableTest, EmptyListLeavesNoRows) {
    table->SetMediaList(listOf(fragments(2)));
    table->SetMediaList(std::make_shared<VLC::MediaList>(instance));
    EXPECT_EQ(table->rows(), 0);
    EXPECT_TRUE(table->rowCheckBoxes.empty());
}

struct WidthCase {
    const char* name;
    int width;
    bool checkColumnShown;
    std::array<int, 4> widths;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class PlaylistColumnWidths : public testing::TestWithParam<WidthCase> {};

TEST_P(PlaylistColumnWidths, ArePercentagesOfTheWidthLessTheScrollBar) {
    ClickHost host;
    PlaylistTable table(0, 0, GetParam().width, 200, host.host());
    table.checkColumnShown = GetParam().checkColumnShown;
    table.SetColSizes();
    for (int c = 0; c < 4; ++c) EXPECT_EQ(table.col_width(c), GetParam().widths[c]) << "column " << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaylistColumnWidths,
                         testing::Values(WidthCase{"MainWindowHidden", 286, false, {0, 108, 108, 54}},
                                         WidthCase{"MainWindowShown", 286, true, {18, 108, 100, 43}},
                                         WidthCase{"NarrowHidden", 115, false, {0, 40, 40, 20}},
                                         WidthCase{"TruncatedTowardZero", 114, true, {6, 39, 36, 15}}),
                         [](const testing::TestParamInfo<WidthCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PlaylistTableTest, SetMediaPosSelectsAndScrollsOnlyWhenNeeded) {
    table->SetMediaList(listOf(fragments(60)));
    show();
    table->SetMediaPos(-1);
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_EQ(table->row_position(), 0);

    table->SetMediaPos(30);
    EXPECT_EQ(table->selectedRow(), 30);
    EXPECT_EQ(table->top(), 30);

    // Well inside the visible rows: selected without scrolling.
    table->SetMediaPos(32);
    EXPECT_EQ(table->selectedRow(), 32);
    EXPECT_EQ(table->top(), 30);
    EXPECT_NE(table->row_selected(30), 1);
}

TEST_F(PlaylistTableTest, DrawsSelectedAndPlainRowsInTheirColours) {
    table->SetMediaList(listOf(fragments(3)));
    table->SetMediaPos(1);
    show();
    guitest::screenshot("playlist_table");
    int X = 0, Y = 0, W = 0, H = 0;
    // Right part of the time column: background only, no text.
    table->find_cell(Fl_Table::CONTEXT_CELL, 1, 3, X, Y, W, H);
    EXPECT_EQ(windowtest::pixel(window, X + W - 3, Y + H / 2), 0x76767Au);
    EXPECT_EQ(windowtest::pixel(window, X + W - 3, Y + H - 1), 0xFFFFFFu) << "white bottom line";
    table->find_cell(Fl_Table::CONTEXT_CELL, 0, 3, X, Y, W, H);
    EXPECT_EQ(windowtest::pixel(window, X + W - 3, Y + H / 2), 0xF5F5F7u);
    table->find_cell(Fl_Table::CONTEXT_COL_HEADER, 0, 2, X, Y, W, H);
    EXPECT_EQ(windowtest::pixel(window, X + W - 3, Y + H / 2), 0xC0C0C0u) << "default background";

    // The selected row's text is white, the others' near black (smoothed
    // glyph edges blend with the background).
    auto channelsAll = [](uint32_t colour, bool (*test)(uint32_t)) {
        return test(colour >> 16) && test((colour >> 8) & 0xFF) && test(colour & 0xFF);
    };
    table->find_cell(Fl_Table::CONTEXT_CELL, 1, 1, X, Y, W, H);
    bool white = false, dark = false;
    for (int x = X + 2; x < X + 50; ++x)
        white = white ||
                channelsAll(windowtest::pixel(window, x, Y + H / 2), [](uint32_t c) { return c >= 0xE8; });
    table->find_cell(Fl_Table::CONTEXT_CELL, 0, 1, X, Y, W, H);
    for (int x = X + 2; x < X + 50; ++x)
        dark = dark ||
               channelsAll(windowtest::pixel(window, x, Y + H / 2), [](uint32_t c) { return c <= 0x30; });
    EXPECT_TRUE(white);
    EXPECT_TRUE(dark);
}

// Clicks with xdotool on the check-box column, shown for this test.
TEST_F(PlaylistTableTest, HeaderBoxTicksAllAndFollowsTheRowBoxes) {
    table->checkColumnShown = true;
    table->SetMediaList(listOf(fragments(3)));
    int changes = 0;
    table->checkChangedCallback = [](PlaylistTable*, void* data) { ++*static_cast<int*>(data); };
    table->checkChangedData = &changes;
    show();

    auto click = [&](Fl_Table::TableContext context, int row) {
        int X = 0, Y = 0, W = 0, H = 0;
        table->find_cell(context, row, 0, X, Y, W, H);
        const int before = changes;
        guitest::xdotool("mousemove " + std::to_string(window->x() + X + W / 2) + " " +
                         std::to_string(window->y() + Y + H / 2) + " click 1");
        // Far enough apart that the toolkit sees no double click.
        ASSERT_TRUE(guitest::pumpUntil([&] { return changes > before; }, 30));
        guitest::pumpUntil([] { return false; }, 0.6);
    };

    click(Fl_Table::CONTEXT_COL_HEADER, 0);
    EXPECT_EQ(table->countChecked(), 0);
    EXPECT_EQ(table->allCheckBox->value(), 0);
    click(Fl_Table::CONTEXT_COL_HEADER, 0);
    EXPECT_EQ(table->countChecked(), 3);
    EXPECT_EQ(table->allCheckBox->value(), 1);

    click(Fl_Table::CONTEXT_CELL, 1);
    EXPECT_FALSE(table->isButtonChecked(1));
    EXPECT_EQ(table->allCheckBox->value(), 0);
    click(Fl_Table::CONTEXT_CELL, 1);
    EXPECT_TRUE(table->isButtonChecked(1));
    EXPECT_EQ(table->allCheckBox->value(), 1);
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(table->selectedRow(), -1) << "check-box clicks select nothing";
}

struct RowClickCase {
    const char* name;
    // Row selected before the click on row 1; -1: none.
    int selectedBefore;
    bool playerStopped;
    // 1: a single click, 2: a double click.
    int clicks;
    // What reaches the host, in order.
    std::vector<std::string> calls;
};

void PrintTo(const RowClickCase& c, std::ostream* os) { *os << c.name; }

class PlaylistRowClicks : public PlaylistTableTest, public testing::WithParamInterface<RowClickCase> {};

// A click on another row, or on the selected one while the player is
// stopped, selects the row and loads it; one on the selected row while the
// player runs is the toolkit's. A double click clears the pause of the start
// and resumes playback after the load. The player is reached from the
// table's worker, never from the GUI thread.
TEST_P(PlaylistRowClicks, ReachThePlayerAsTheRowAndPlayerStateSay) {
    const RowClickCase& c = GetParam();
    table->SetMediaList(listOf(fragments(3)));
    table->SetMediaPos(c.selectedBefore);
    host.stopped = c.playerStopped;
    host.pauseOnStart = true;
    show();

    int X = 0, Y = 0, W = 0, H = 0;
    table->find_cell(Fl_Table::CONTEXT_CELL, 1, 1, X, Y, W, H);
    // Whatever clicked before, this is a first click.
    Fl::event_is_click(0);
    guitest::xdotool("mousemove " + std::to_string(window->x() + X + W / 2) + " " +
                     std::to_string(window->y() + Y + H / 2) + " click --repeat " + std::to_string(c.clicks) +
                     " --delay 80 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return table->pushes == c.clicks; }, 10));
    EXPECT_EQ(table->selectedRow(), 1);
    // The executor runs in order: once a marker queued now has run, so has
    // whatever the clicks queued.
    std::atomic<bool> marker{false};
    table->executor.add([&marker] { marker = true; });
    ASSERT_TRUE(guitest::pumpUntil([&] { return marker.load(); }, 20));

    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.calls, c.calls);
    for (std::thread::id thread : host.threads) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(host.pauseOnStart.load(), c.clicks == 1) << "a double click clears the pause of the start";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistRowClicks,
    testing::Values(RowClickCase{"SingleOnAnotherRow", 0, false, 1, {"load"}},
                    RowClickCase{"SingleWithNoRowSelected", -1, false, 1, {"load"}},
                    RowClickCase{"SingleOnTheSelectedRowWhilePlaying", 1, false, 1, {}},
                    RowClickCase{"SingleOnTheSelectedRowWhenStopped", 1, true, 1, {"load"}},
                    RowClickCase{"DoubleOnAnotherRow", 0, false, 2, {"load", "unpause"}},
                    RowClickCase{"DoubleOnTheSelectedRowWhilePlaying", 1, false, 2, {"unpause"}},
                    RowClickCase{"DoubleOnTheSelectedRowWhenStopped", 1, true, 2, {"load", "unpause"}}),
    [](const testing::TestParamInfo<RowClickCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Closing the player settles the clicks: one given before gives up even when
// its worker only gets to it afterwards (here held behind a gate), and a
// click after the settling loads as before.
TEST_F(PlaylistTableTest, ClicksGivenBeforeSettlingGiveUpAndLaterOnesLoad) {
    table->SetMediaList(listOf(fragments(3)));
    table->SetMediaPos(0);
    show();

    auto clickRow = [&](int row) {
        int X = 0, Y = 0, W = 0, H = 0;
        table->find_cell(Fl_Table::CONTEXT_CELL, row, 1, X, Y, W, H);
        const int pushes = table->pushes;
        Fl::event_is_click(0);
        guitest::xdotool("mousemove " + std::to_string(window->x() + X + W / 2) + " " +
                         std::to_string(window->y() + Y + H / 2) + " click 1");
        return guitest::pumpUntil([&] { return table->pushes == pushes + 1; }, 10);
    };

    std::atomic<bool> held{false}, release{false};
    table->executor.add([&] {
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(guitest::pumpUntil([&] { return held.load(); }, 10));
    ASSERT_TRUE(clickRow(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release = true;
    });
    EXPECT_TRUE(table->settleClicks(std::chrono::seconds(30)));
    releaser.join();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_TRUE(host.calls.empty()) << "a click given before the settling went on to " << host.calls.front();
    }

    ASSERT_TRUE(clickRow(2));
    std::atomic<bool> marker{false};
    table->executor.add([&marker] { marker = true; });
    ASSERT_TRUE(guitest::pumpUntil([&] { return marker.load(); }, 20));
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.calls, std::vector<std::string>{"load"});
}

}  // namespace
