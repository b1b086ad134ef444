// The player's main window built by the real controller in a virtual X
// server: layout, menus, colours, the buttons that follow libvlc's state, the
// video window's gestures and the playlist's clicks over real Ogg/Theora
// clips of one colour each.
#include "Utils/ActionExecutorThread.h"
#include "platform/vlc/Vlc.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "PlayerWindowSetUp.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Shared_Image.H>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <spawn.h>
#include <sys/wait.h>

#include "PlayerWaits.h"
#include "WindowTestSupport.h"

#include <FL/fl_draw.H>

namespace fs = std::filesystem;

namespace {

// libvlc stays loaded to the end of the process, so that what its plugins
// leak is still attributed to them (and suppressed) when leaks are checked.
VLC::Instance* g_keepLibvlc = nullptr;

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
Rect rectOf(const Fl_Widget* w) { return {w->x(), w->y(), w->w(), w->h()}; }

// A window position relative to the main window (subwindows have their own
// origin).
Rect inMainWindow(Fl_Widget* w) {
    Rect r = rectOf(w);
    if (w->as_window()) return r;
    for (Fl_Window* win = w->window(); win && win->window(); win = win->window()) {
        r.x += win->x();
        r.y += win->y();
    }
    return r;
}

class WindowMainTest : public testing::Test {
protected:
    void SetUp() override {
        // Mesa's software GL driver, which libvlc's GL outputs would load in
        // the virtual X server, frees memory its own thread still reads and
        // leaks when unloaded; without a driver libvlc draws through plain X11.
        setenv("LIBGL_DRIVERS_PATH", "/nonexistent", 1);
        setenv("__GLX_VENDOR_LIBRARY_NAME", "qv-no-gl", 1);
        Fl::lock();
        ActionExecutorThread::Instance()->start();
        player = VlcQvPlayer::Instance();
        if (!g_keepLibvlc) g_keepLibvlc = new VLC::Instance(player->vlcInstance());
        if (!player->dataAccessor()) player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
    }

    // Shows the main window at the screen's top-left corner and creates the
    // libvlc players over its video window.
    void showWithPlayers() { ASSERT_TRUE(playertest::showWithPlayers(player)); }

    // Three 4-second clips, red, green and blue, as the open archive.
    void openClips() {
        const fs::path dir = qvtest::freshDir();
        const unsigned char colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        std::vector<qvtest::RecordedFragment> fragments(3);
        for (int i = 0; i < 3; ++i) {
            fragments[i].fileName = "clip" + std::to_string(i) + ".ogg";
            fragments[i].startTime = 1692600000 + 60 * i;
            ASSERT_TRUE(qvtest::writeSolidOggVideo(dir / fragments[i].fileName, colours[i][0], colours[i][1],
                                                   colours[i][2], 64, 48, 40, 10));
        }
        const fs::path playlist = dir / "playlist.m3u";
        std::ofstream(playlist, std::ios::binary) << qvtest::playlistText(fragments);
        inside(player).setMediaList(GetMediaList(player->vlcInstance(), playlist.u8string()));
    }

    VLC::State state() { return player->playbackState(); }
    bool waitState(VLC::State wanted, double seconds = 30) {
        return guitest::pumpUntil([&] { return state() == wanted; }, seconds);
    }

    // Which clip the centre of the video window shows: 0 red, 1 green, 2 blue, -1 none.
    int shownClip() {
        const uint32_t c = windowtest::pixel(viewOf(player).videoWindow, viewOf(player).videoWindow->w() / 2,
                                             viewOf(player).videoWindow->h() / 2);
        const int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (r > 180 && g < 90 && b < 90) return 0;
        if (g > 180 && r < 90 && b < 90) return 1;
        if (b > 180 && r < 90 && g < 90) return 2;
        return -1;
    }

    void clickAt(Fl_Window* window, int x, int y, const std::string& clicks) {
        guitest::xdotool("mousemove " + std::to_string(window->x() + x) + " " +
                         std::to_string(window->y() + y) + " " + clicks);
    }

    void TearDown() override {
        // Playback ends, and the verifications' worker with its per-thread
        // crypto state, before the process's exit-time destruction (as the
        // program's own shutdown does).
        if (inside(player).listPlayer()) {
            player->hidePlayer();
            inside(player).finishLibvlcWork();
        }
        // A verification still running shows its results under the toolkit
        // lock: let it go before its thread is joined.
        Fl::unlock();
        ActionExecutorThread::Instance()->stop();
    }

    VlcQvPlayer* player = nullptr;
};

TEST_F(WindowMainTest, LayoutFollowsTheFixedGeometry) {
    EXPECT_EQ(rectOf(viewOf(player).mainWindow),
              (Rect{viewOf(player).mainWindow->x(), viewOf(player).mainWindow->y(), 1200, 715}));
    const std::vector<std::pair<Fl_Widget*, Rect>> expected = {
        {viewOf(player).menuBar, {10, 0, 880, 30}},
        {viewOf(player).videoWindow, {10, 30, 880, 577}},
        {viewOf(player).controlsGroup, {10, 610, 880, 80}},
        {viewOf(player).prevButton, {30, 610, 20, 20}},
        {viewOf(player).playButton, {60, 610, 20, 20}},
        {viewOf(player).nextButton, {90, 610, 20, 20}},
        {viewOf(player).indicatorTitles, {12, 628, 111, 61}},
        {viewOf(player).indicatorsWindow, {125, 610, 670, 80}},
        {viewOf(player).fullscreenButton, {870, 610, 20, 20}},
        {viewOf(player).legend, {797, 630, 92, 49}},
        {viewOf(player).statusGroup, {10, 690, 880, 15}},
        {viewOf(player).hashStatus, {225, 690, 85, 15}},
        {viewOf(player).signatureStatus, {498, 690, 70, 15}},
        {viewOf(player).timestampStatus, {755, 690, 50, 15}},
        {viewOf(player).loadingLabel, {790, 690, 100, 15}},
        {viewOf(player).playlistPanel, {900, 0, 290, 705}},
        {viewOf(player).playlistTable, {902, 15, 286, 690}},
    };
    for (const auto& [widget, rect] : expected) EXPECT_EQ(inMainWindow(widget), rect) << widget->label();

    for (int k = 0; k < 5; ++k) EXPECT_EQ(viewOf(player).indicatorTitles->child(k)->label(), cIndicators[k]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(viewOf(player).legend->child(2 * k)->color(), cStatusColors[k]);
        EXPECT_EQ(viewOf(player).legend->child(2 * k + 1)->label(), cStatuses[k]);
    }
    EXPECT_EQ(viewOf(player).playlistTable->col_width(0), 0);
    EXPECT_EQ(viewOf(player).playlistTable->col_width(1), 108);
    EXPECT_EQ(viewOf(player).playlistTable->col_width(3), 54);
    EXPECT_NE(viewOf(player).fullscreenButton->image(), nullptr);
    EXPECT_EQ(viewOf(player).fullscreenButton->image(),
              static_cast<Fl_Image*>(getCacheImg("images/fullscreen.png")));
    EXPECT_STREQ(viewOf(player).playButton->label(), "@>");
    EXPECT_EQ(viewOf(player).popupMenu->parent(), nullptr);
    EXPECT_EQ(viewOf(player).popupMenu->type(), Fl_Menu_Button::POPUP3);
}

// The width a label takes in the box's font, and whether it fits inside the
// box's margins (3 pixels each side for a left or right aligned label).
int labelWidth(const Fl_Widget* box, const char* text) {
    fl_font(box->labelfont(), box->labelsize());
    int w = 0, h = 0;
    fl_measure(text, w, h, 0);
    return w;
}

bool within(const Fl_Widget* inner, const Fl_Widget* outer) {
    const Rect i = inMainWindow(const_cast<Fl_Widget*>(inner)), o = inMainWindow(const_cast<Fl_Widget*>(outer));
    return i.x >= o.x && i.y >= o.y && i.x + i.w <= o.x + o.w && i.y + i.h <= o.y + o.h;
}

// Every text of the controls and the status row fits its box in the suite's
// face, and every box lies inside its group and the controls group: nothing
// is cut, reaches the window's edge or runs past the controls.
TEST_F(WindowMainTest, TextsFitTheirBoxesInsideTheirGroups) {
    showWithPlayers();
    struct Case {
        Fl_Widget* box;
        std::vector<const char*> texts;
        Fl_Widget* area;
    };
    std::vector<Case> cases;
    for (int k = 0; k < 5; ++k)
        cases.push_back({viewOf(player).indicatorTitles->child(k),
                         {cIndicators[k].c_str()},
                         viewOf(player).controlsGroup});
    for (int k = 0; k < 4; ++k)
        cases.push_back(
            {viewOf(player).legend->child(2 * k + 1), {cStatuses[k].c_str()}, viewOf(player).controlsGroup});
    using namespace PlayerStatus;
    cases.push_back({viewOf(player).hashStatus, {kOk, kError, kNoData}, viewOf(player).statusGroup});
    cases.push_back({viewOf(player).signatureStatus, {kOk, kError}, viewOf(player).statusGroup});
    cases.push_back({viewOf(player).timestampStatus, {kOk, kError}, viewOf(player).statusGroup});
    cases.push_back({viewOf(player).loadingLabel, {kLoading}, viewOf(player).statusGroup});
    for (Fl_Box* value :
         {viewOf(player).hashStatus, viewOf(player).signatureStatus, viewOf(player).timestampStatus}) {
        Fl_Group* pair = value->parent();
        Fl_Widget* caption = pair->child(0);
        cases.push_back({caption, {caption->label()}, viewOf(player).statusGroup});
        EXPECT_TRUE(within(pair, viewOf(player).statusGroup));
    }
    for (const Case& c : cases) {
        for (const char* text : c.texts) {
            EXPECT_LE(labelWidth(c.box, text) + 6, c.box->w()) << text << " in " << inMainWindow(c.box);
        }
        EXPECT_TRUE(within(c.box, c.box->parent())) << c.texts[0];
        EXPECT_TRUE(within(c.box, c.area)) << c.texts[0];
    }
    EXPECT_TRUE(within(viewOf(player).legend, viewOf(player).controlsGroup));
    EXPECT_TRUE(within(viewOf(player).indicatorTitles, viewOf(player).controlsGroup));
    // The status pairs do not overlap one another.
    for (Fl_Box* left : {viewOf(player).hashStatus, viewOf(player).signatureStatus}) {
        Fl_Group* a = left->parent();
        Fl_Group* b = (left == viewOf(player).hashStatus ? viewOf(player).signatureStatus
                                                         : viewOf(player).timestampStatus)
                          ->parent();
        EXPECT_LE(a->x() + a->w(), b->x());
    }
    viewOf(player).hashStatus->label(PlayerStatus::kNoData);
    viewOf(player).hashStatus->labelcolor(PlayerStatus::kErrorColor);
    viewOf(player).signatureStatus->label(PlayerStatus::kError);
    viewOf(player).timestampStatus->label(PlayerStatus::kOk);
    viewOf(player).mainWindow->redraw();
    guitest::settle();
    guitest::screenshot("player_main_window_statuses");
}

TEST_F(WindowMainTest, MenusBeforeAFragmentWasVerified) {
    const std::vector<std::pair<const char*, bool>> items = {
        {"Открыть видео", true}, {"Сведения о видео", false},
        {"Сертификат", false},   {"Проверка ЭП", true},
        {"Метки", false},        {"Справка", true}};
    const Fl_Menu_Item* menu = viewOf(player).menuBar->menu();
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_STREQ(menu[i].label(), items[i].first);
        EXPECT_EQ(menu[i].active() != 0, items[i].second) << items[i].first;
    }
    EXPECT_EQ(menu[0].shortcut(), FL_ALT + 'o');
    const Fl_Menu_Item* popup = viewOf(player).popupMenu->menu();
    EXPECT_STREQ(popup[0].label(), "Воспроизвести");
    EXPECT_STREQ(popup[1].label(), "Полноэкранный режим");
    EXPECT_EQ(popup[1].shortcut(), FL_CTRL + 'f');
}

// Growing the window grows the video, the strip and the table; the playlist
// panel keeps its width and the status row scales.
TEST_F(WindowMainTest, ResizingFollowsTheResizableWidgets) {
    showWithPlayers();
    viewOf(player).mainWindow->resize(0, 0, 1400, 815);
    // The X server's answer to the new size, handled.
    guitest::settle();
    EXPECT_EQ(inMainWindow(viewOf(player).videoWindow), (Rect{10, 30, 1080, 677}));
    EXPECT_EQ(inMainWindow(viewOf(player).playlistTable), (Rect{1102, 15, 286, 790}));
    EXPECT_EQ(viewOf(player).indicatorsWindow->w(), 870);
    EXPECT_EQ(viewOf(player).fullscreenButton->w(), 20);
    EXPECT_EQ(viewOf(player).statusGroup->w(), 1080);
    EXPECT_GT(viewOf(player).signatureStatus->x(), 498);
}

TEST_F(WindowMainTest, DrawsThePanelsAndTheLegendInTheirColours) {
    showWithPlayers();
    guitest::screenshot("player_main_window");
    MyWindow* w = viewOf(player).mainWindow;
    EXPECT_EQ(windowtest::pixel(w, 400, 300), 0x000000u) << "video window";
    EXPECT_EQ(windowtest::pixel(w, 895, 300), 0xFFFFFFu) << "main window between the columns";
    EXPECT_EQ(windowtest::pixel(w, 600, 20), 0xF5F5F7u) << "menu bar";
    EXPECT_EQ(windowtest::pixel(w, 350, 697), 0xF5F5F7u) << "status row";
    EXPECT_EQ(windowtest::pixel(w, 1150, 5), 0xF5F5F7u) << "playlist panel";
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(windowtest::pixel(w, 802, 636 + 12 * k), windowtest::rgb(cStatusColors[k]))
            << "legend " << k;
}

struct ButtonsCase {
    const char* name;
    int clicks;  // play/pause presses after the start
    VLC::State state;
    const char* playLabel;
    const char* tooltip;
    bool active;
    const char* firstPopupItem;
};

void PrintTo(const ButtonsCase& c, std::ostream* os) { *os << c.name; }

class WindowButtons : public WindowMainTest, public testing::WithParamInterface<ButtonsCase> {};

TEST_P(WindowButtons, FollowTheListPlayersState) {
    showWithPlayers();
    openClips();
    const ButtonsCase& c = GetParam();
    if (c.state != VLC::State::Stopped) {
        inside(player).listPlayer()->play();
        ASSERT_TRUE(waitState(VLC::State::Playing));
        if (c.state == VLC::State::Paused) {
            inside(player).listPlayer()->setPause(true);
            ASSERT_TRUE(waitState(VLC::State::Paused));
        }
    }
    // The buttons follow the state as its change is told.
    ASSERT_TRUE(guitest::pumpUntil(
        [&] { return std::string(viewOf(player).playButton->label()) == c.playLabel; }, 30));
    EXPECT_STREQ(viewOf(player).playButton->tooltip(), c.tooltip);
    EXPECT_EQ(viewOf(player).indicatorsWindow->active() != 0, c.active);
    EXPECT_EQ(viewOf(player).fullscreenButton->active() != 0, c.active);
    const Fl_Menu_Item* popup = viewOf(player).popupMenu->menu();
    EXPECT_TRUE(popup[0].active());
    EXPECT_STREQ(popup[0].label(), c.firstPopupItem);
    EXPECT_EQ(popup[1].active() != 0, c.active);
}

INSTANTIATE_TEST_SUITE_P(
    States, WindowButtons,
    testing::Values(ButtonsCase{"Playing", 0, VLC::State::Playing, "@||",
                                "Приостановить проигрывание видео (Пробел)", true, "Пауза"},
                    ButtonsCase{"Paused", 1, VLC::State::Paused, "@>", "Начать проигрывание видео (Пробел)",
                                true, "Воспроизвести"},
                    ButtonsCase{"Stopped", 0, VLC::State::Stopped, "@>", "Начать проигрывание видео (Пробел)",
                                false, "Воспроизвести"}),
    [](const testing::TestParamInfo<ButtonsCase>& info) { return std::string(info.param.name); });

// A menu runs its own loop inside the push that opens it: a timer of the
// toolkit polls for menu windows from the first click on, notes where each
// one opened and closes it.
namespace {
struct MenuWatch {
    int opened = 0;
    bool closing = false;
    int x = 0, y = 0, w = 0, h = 0;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(120);

    static void poll(void* data) {
        auto* watch = static_cast<MenuWatch*>(data);
        Fl_Window* menu = nullptr;
        for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
            if (w->menu_window() && w->shown()) menu = w;
        if (menu && !watch->closing) {
            watch->closing = true;
            ++watch->opened;
            watch->x = menu->x();
            watch->y = menu->y();
            watch->w = menu->w();
            watch->h = menu->h();
            guitest::screenshot("player_popup_menu");
            guitest::xdotool("key Escape");
        } else if (!menu) {
            watch->closing = false;
        }
        if (std::chrono::steady_clock::now() < watch->end) Fl::repeat_timeout(0.02, poll, data);
    }
    MenuWatch() { Fl::add_timeout(0.02, poll, this); }
    ~MenuWatch() { Fl::remove_timeout(poll, this); }
    MenuWatch(const MenuWatch&) = delete;
    MenuWatch& operator=(const MenuWatch&) = delete;
};
}  // namespace

TEST_F(WindowMainTest, RightButtonOpensThePopupAtTheMouseLeftButtonDoesNot) {
    showWithPlayers();
    VideoPlayerWindow* video = viewOf(player).videoWindow;
    const int rootX = viewOf(player).mainWindow->x() + video->x(),
              rootY = viewOf(player).mainWindow->y() + video->y();
    MenuWatch menus;

    clickAt(viewOf(player).mainWindow, video->x() + 200, video->y() + 150, "click 1");
    // The click's push and release handled: a menu it opened would have run
    // its loop in there, and the watch would have found and closed it.
    guitest::handleGivenInput();
    ASSERT_EQ(Fl::event_button(), FL_LEFT_MOUSE) << "the click reached the window";
    EXPECT_EQ(0, menus.opened) << "a left click opened a menu";
    EXPECT_EQ(viewOf(player).popupMenu->x(), 0) << "a left click moves no menu";

    clickAt(viewOf(player).mainWindow, video->x() + 200, video->y() + 150, "click 3");
    EXPECT_TRUE(guitest::pumpUntil([&] { return menus.opened > 0 && !menus.closing && !Fl::grab(); }, 60))
        << "menus opened " << menus.opened;
    EXPECT_EQ(1, menus.opened);
    EXPECT_EQ(viewOf(player).popupMenu->x(), 200);
    EXPECT_EQ(viewOf(player).popupMenu->y(), 150);
    // The toolkit opens a popup with its first item under the mouse.
    EXPECT_LE(menus.x, rootX + 200);
    EXPECT_GT(menus.x + menus.w, rootX + 200);
    EXPECT_LE(menus.y, rootY + 150);
    EXPECT_GT(menus.y + menus.h / 2, rootY + 150);
}

TEST_F(WindowMainTest, DoubleClickWithoutAFragmentKeepsTheWindowMode) {
    showWithPlayers();
    clickAt(viewOf(player).mainWindow, 300, 300, "click --repeat 2 --delay 80 1");
    guitest::handleGivenInput();
    ASSERT_GE(Fl::event_clicks(), 1) << "the double click reached the window";
    EXPECT_FALSE(inside(player).mediaPlayer()->fullscreen());
    EXPECT_EQ(viewOf(player).mainWindow->w(), 1200);
    EXPECT_TRUE(viewOf(player).playlistPanel->visible());
}

// A double click on the video while it plays enters full-screen mode; another
// one leaves it and brings the window back.
TEST_F(WindowMainTest, DoubleClickOnPlayingVideoTogglesFullScreen) {
    guitest::WindowManager wm;
    ASSERT_TRUE(wm.running()) << "needs jwm";
    showWithPlayers();
    openClips();
    inside(player).listPlayer()->play();
    ASSERT_TRUE(waitState(VLC::State::Playing));
    const int width = viewOf(player).mainWindow->w();

    int screenX, screenY, screenW, screenH;
    Fl::screen_xywh(screenX, screenY, screenW, screenH);
    clickAt(viewOf(player).mainWindow, viewOf(player).videoWindow->x() + 300,
            viewOf(player).videoWindow->y() + 300, "click --repeat 2 --delay 80 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return inside(player).mediaPlayer()->fullscreen(); }, 30));
    EXPECT_TRUE(guitest::pumpUntil([&] { return viewOf(player).mainWindow->w() == screenW; }, 30));
    EXPECT_FALSE(viewOf(player).playlistPanel->visible());
    guitest::screenshot("player_full_screen");

    guitest::xdotool("mousemove " + std::to_string(screenW / 2) + " " + std::to_string(screenH / 2) +
                     " click --repeat 2 --delay 80 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !inside(player).mediaPlayer()->fullscreen(); }, 30));
    EXPECT_TRUE(guitest::pumpUntil([&] { return viewOf(player).mainWindow->w() == width; }, 30));
    EXPECT_TRUE(viewOf(player).playlistPanel->visible());
}

// A single click shows the row's first frame paused; a double click plays.
TEST_F(WindowMainTest, PlaylistSingleClickLoadsPausedDoubleClickPlays) {
    showWithPlayers();
    openClips();
    PlaylistTable* table = viewOf(player).playlistTable;
    int X = 0, Y = 0;
    auto rowCentre = [&](int row) {
        // Cells of column 1, in the main window's coordinates.
        X = table->x() + 20;
        Y = table->y() + 18 + 25 * row + 12;
    };

    const std::shared_ptr<playertest::PlayerEvents> events =
        playertest::countEvents(*inside(player).mediaPlayer());
    // Once the clicks' work on the table's worker and the player's commands
    // have run, whatever they would start or pause next has been asked of
    // libvlc; its event is watched for from the moment the state was seen.
    auto clicksDone = [&] {
        return playertest::queuedWorkDone(table->executor) &&
               playertest::queuedWorkDone(inside(player).executor());
    };
    auto startsAfter = [&](int starts) {
        return guitest::pumpUntil([&] { return events->starts() != starts || state() != VLC::State::Paused; },
                                  playertest::kFaultWatchSeconds);
    };

    rowCentre(1);
    clickAt(viewOf(player).mainWindow, X, Y, "click 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return table->selectedRow() == 1; }, 30)) << "selected";
    ASSERT_TRUE(waitState(VLC::State::Paused)) << "loaded paused";
    ASSERT_TRUE(guitest::pumpUntil([&] { return shownClip() == 1; }, 30)) << "first frame of the second clip";
    int starts = events->starts();
    ASSERT_TRUE(clicksDone());
    EXPECT_FALSE(startsAfter(starts)) << "stays paused";
    guitest::screenshot("player_single_click");

    // The same row again while paused changes nothing.
    starts = events->starts();
    clickAt(viewOf(player).mainWindow, X, Y, "click 1");
    guitest::handleGivenInput();
    ASSERT_TRUE(clicksDone());
    EXPECT_FALSE(startsAfter(starts));
    EXPECT_EQ(state(), VLC::State::Paused);

    rowCentre(2);
    clickAt(viewOf(player).mainWindow, X, Y, "click --repeat 2 --delay 80 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return shownClip() == 2 && state() == VLC::State::Playing; }, 60))
        << "the third clip plays";
    const int pauses = events->paused;
    EXPECT_EQ(table->selectedRow(), 2);
    ASSERT_TRUE(clicksDone());
    EXPECT_FALSE(guitest::pumpUntil([&] { return events->paused != pauses; }, playertest::kFaultWatchSeconds))
        << "not paused afterwards";
}

}  // namespace
