// The main window of the player: its layout, its two menus and the upkeep of
// the buttons that follow the list player's state.
#include "qv_player/app/VlcQvPlayer.h"

#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoPlayerWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/Fl_Valuator.H>

const char* const icon[] = {"16 16 5 1",        ". c None",         "# c #303030",      "a c #2E9E4A",
                            "b c #45B862",      "c c #F2FFF5",      ".......##.......", "....########....",
                            "...##bbbbbb##...", "..#bbbbbbbbbb#..", ".##bbccbbbbbb##.", ".#bbbcccbbbbbb#.",
                            ".#bbbcccccbbbb#.", "##bbbcccccccbb##", "##aaacccccccaa##", ".#aaacccccaaaa#.",
                            ".#aaacccaaaaaa#.", ".##aaccaaaaaa##.", "..#aaaaaaaaaa#..", "...##aaaaaa##...",
                            "....########....", ".......##......."};

namespace {

const Fl_Color PANEL_COLOUR = 0xF5F5F700;
const Fl_Color LOADING_COLOUR = 0xE52E2E00;

const char* const PLAY_TOOLTIP = "Начать проигрывание видео (Пробел)";
const char* const PAUSE_TOOLTIP = "Приостановить проигрывание видео (Пробел)";

// libvlc calls that may block run on the controller's executor, never on the
// GUI thread.
void queueOnPlayer(void (*action)(VlcQvPlayer*)) {
    VlcQvPlayer::Instance()->actionExecutor.add([action] { action(VlcQvPlayer::Instance()); });
}

bool playingOrPaused() {
    std::shared_ptr<VLC::MediaListPlayer> listPlayer = VlcQvPlayer::Instance()->listPlayer;
    if (!listPlayer) return false;
    const VLC::State state = listPlayer->state();
    return state == VLC::State::Playing || state == VLC::State::Paused;
}

void playPauseCb(Fl_Widget*, void*) { VlcQvPlayer::playPauseVideo(); }
void fullscreenCb(Fl_Widget*, void*) {
    if (playingOrPaused()) VlcQvPlayer::Instance()->switchFullscreenMode(false);
}
void previousCb(Fl_Widget*, void*) {
    queueOnPlayer([](VlcQvPlayer* player) { player->prev(); });
}
void nextCb(Fl_Widget*, void*) {
    queueOnPlayer([](VlcQvPlayer* player) { player->next(); });
}
void videoInfoCb(Fl_Widget*, void*) { VlcQvPlayer::Instance()->showVideoInfo(); }
void certificateCb(Fl_Widget*, void*) { VlcQvPlayer::Instance()->showCert(); }
void bookmarksCb(Fl_Widget*, void*) { VlcQvPlayer::Instance()->showBookmarks(); }
void hidePlayerCb(Fl_Widget*, void*) { VlcQvPlayer::Instance()->hidePlayer(); }
void stripPositionCb(Fl_Widget* slider, void*) {
    VlcQvPlayer::seekFromStrip(static_cast<Fl_Valuator*>(slider)->value());
}

Fl_Menu_Item mainMenu[] = {
    {"Открыть видео", FL_ALT + 'o', openFileCb, nullptr, 0, 0, 0, 0, 0},
    {"Сведения о видео", 0, videoInfoCb, nullptr, 0, 0, 0, 0, 0},
    {"Сертификат", 0, certificateCb, nullptr, 0, 0, 0, 0, 0},
    {"Проверка ЭП", 0, openGosuslugiCb, nullptr, 0, 0, 0, 0, 0},
    {"Метки", 0, bookmarksCb, nullptr, 0, 0, 0, 0, 0},
    {"Справка", 0, showHelpCb, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

Fl_Menu_Item popupMenuItems[] = {
    {"Воспроизвести", 0, playPauseCb, nullptr, 0, 0, 0, 0, 0},
    {"Полноэкранный режим", FL_CTRL + 'f', fullscreenCb, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

Fl_Button* controlButton(int x, const char* label, const char* tooltip, Fl_Callback* callback) {
    Fl_Button* button = new Fl_Button(x, 610, 20, 20, label);
    button->box(FL_FLAT_BOX);
    button->down_box(FL_FLAT_BOX);
    button->color(PANEL_COLOUR);
    button->labelcolor(39);
    button->selection_color(32);
    button->tooltip(tooltip);
    button->callback(callback);
    return button;
}

Fl_Group* flatGroup(int x, int y, int w, int h) {
    Fl_Group* group = new Fl_Group(x, y, w, h);
    group->box(FL_FLAT_BOX);
    group->color(PANEL_COLOUR);
    return group;
}

// A box without frame whose label is a copy of `text`.
Fl_Box* textBox(int x, int y, int w, int h, const char* text, Fl_Align align, int size) {
    Fl_Box* box = new Fl_Box(x, y, w, h);
    box->box(FL_NO_BOX);
    if (text) box->copy_label(text);
    box->align(align | FL_ALIGN_INSIDE);
    box->labelsize(size);
    return box;
}

}  // namespace

void VlcQvPlayer::drawMainWindow() {
    mainWindow = new MyWindow(1200, 715);
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
    mainWindow->color(255);
    mainWindow->callback(hidePlayerCb);

    menuBar = new Fl_Menu_Bar(10, 0, 880, 30);
    menuBar->box(FL_FLAT_BOX);
    menuBar->color(PANEL_COLOUR);
    menuBar->menu(mainMenu);
    for (const char* label : {"Сведения о видео", "Сертификат", "Метки"}) {
        Fl_Menu_Item* item = const_cast<Fl_Menu_Item*>(menuBar->find_item(label));
        if (item) item->deactivate();
    }

    videoWindow = new VideoPlayerWindow(
        10, 30, 880, 577, [this] { switchFullscreenMode(false); }, [this] { return popupMenu; });
    videoWindow->box(FL_BORDER_BOX);
    videoWindow->color(56);
    videoWindow->end();

    controlsGroup = flatGroup(10, 610, 880, 80);
    {
        Fl_Group* buttons = new Fl_Group(10, 610, 120, 80);
        buttons->box(FL_NO_BOX);
        prevButton = controlButton(30, "@|<", "Предыдущее видео", previousCb);
        prevButton->visible_focus(0);
        playButton = controlButton(60, "@>", PLAY_TOOLTIP, playPauseCb);
        playButton->shortcut(' ');
        nextButton = controlButton(90, "@>|", "Следующее видео", nextCb);
        nextButton->visible_focus(0);

        // The row titles end at the strip; the longest ("Доступность
        // интернета") needs 100 of the 105 pixels inside the inner margins.
        indicatorTitles = flatGroup(12, 628, 111, 61);
        for (int k = 0; k < 5; ++k)
            textBox(12, 629 + 12 * k, 111, 12, cIndicators[k].c_str(), FL_ALIGN_RIGHT, 9);
        indicatorTitles->resizable(nullptr);
        indicatorTitles->end();
        buttons->resizable(nullptr);
        buttons->end();

        indicatorsWindow = new IndicatorsWindow(125, 610, 670, 80);
        indicatorsWindow->positionCallback = stripPositionCb;
        controlsGroup->begin();

        Fl_Group* right = new Fl_Group(795, 610, 95, 80);
        right->box(FL_NO_BOX);
        fullscreenButton = new Fl_Button(870, 610, 20, 20);
        fullscreenButton->image(getCacheImg("images/fullscreen.png"));
        fullscreenButton->box(FL_FLAT_BOX);
        fullscreenButton->down_box(FL_FLAT_BOX);
        fullscreenButton->color(PANEL_COLOUR);
        fullscreenButton->selection_color(32);
        fullscreenButton->visible_focus(0);
        fullscreenButton->tooltip("Полноэкранный режим (Ctrl+F)");
        fullscreenButton->callback(fullscreenCb);

        // The legend takes the whole width beside the strip: "НЕТ ИНТЕРНЕТА"
        // needs 78 of the 78 pixels its boxes have inside their margins, and
        // ends before the controls group does.
        legend = flatGroup(797, 630, 92, 49);
        for (int k = 0; k < 4; ++k) {
            const int y = 631 + 12 * k;
            Fl_Box* square = new Fl_Box(797, y, 10, 10);
            square->box(FL_FLAT_BOX);
            square->color(cStatusColors[k]);
            textBox(805, y, 84, 12, cStatuses[k].c_str(), FL_ALIGN_LEFT, 9);
        }
        legend->resizable(nullptr);
        legend->end();
        right->resizable(nullptr);
        right->end();
    }
    controlsGroup->resizable(indicatorsWindow);
    controlsGroup->end();

    statusGroup = flatGroup(10, 690, 880, 15);
    {
        // A right-aligned caption from `x` up to its value; the group ends
        // with the value.
        auto statusPair = [](int x, const char* caption, int valueX, int valueW) {
            Fl_Group* group = new Fl_Group(x, 690, valueX + valueW - x, 15);
            Fl_Box* label = textBox(x, 690, valueX - x, 15, caption, FL_ALIGN_RIGHT, 10);
            label->labelfont(0);
            Fl_Box* value = textBox(valueX, 690, valueW, 15, nullptr, FL_ALIGN_LEFT, 10);
            value->labelfont(0);
            group->resizable(nullptr);
            group->end();
            return value;
        };
        // Each caption and value has the room its longest text needs
        // ("НЕТ ДАННЫХ" for the hash), the values staying where they were.
        hashStatus = statusPair(110, "Подлинность видео:", 225, 85);
        hashStatus->color(videoWindow->color());
        signatureStatus = statusPair(390, "Проверка подписи:", 498, 70);
        timestampStatus = statusPair(660, "Штамп времени:", 755, 50);
        // Its text ends at x 890 as laid out (800, 690, 90, 15); the box
        // reaches 10 pixels further left so that a redraw also clears what
        // overflows there (and the end of a long timestamp status).
        loadingLabel = textBox(790, 690, 100, 15, nullptr, FL_ALIGN_RIGHT, 10);
        loadingLabel->labelfont(0);
        loadingLabel->labelcolor(LOADING_COLOUR);
    }
    statusGroup->end();

    playlistPanel = new Fl_Group(900, 0, 290, 705);
    playlistPanel->box(FL_NO_BOX);
    {
        Fl_Group* inner = flatGroup(900, 0, 290, 705);
        Fl_Box* caption = textBox(900, 0, 200, 15, "Список воспроизведения", FL_ALIGN_LEFT, 12);
        caption->labelcolor(56);
        caption->labelfont(1);
        // The table's clicks reach the list player from its own worker,
        // through withPlayers as every use of the players off the GUI thread.
        auto withListPlayer = [this](const std::function<void(VLC::MediaListPlayer&)>& action) {
            withPlayers([&action](VLC::MediaPlayer&, VLC::MediaListPlayer& list) { action(list); });
        };
        playlistTable = new PlaylistTable(
            902, 15, 286, 690,
            PlaylistTable::Host{clickWait, pauseOnStart,
                                [this] { return !listPlayer || listPlayer->state() == VLC::State::Stopped; },
                                withListPlayer, [this] { unpause(); }});
        playlistTable->checkColumnShown = false;
        playlistTable->SetColSizes();
        playlistTable->color(PANEL_COLOUR);
        inner->resizable(playlistTable);
        inner->end();
        playlistPanel->resizable(inner);
    }
    playlistPanel->end();

    mainWindow->end();
    mainWindow->resizable(videoWindow);

    Fl_Group::current(nullptr);
    popupMenu = new Fl_Menu_Button(0, 0, 600, 400);
    popupMenu->type(Fl_Menu_Button::POPUP3);
    popupMenu->box(FL_NO_BOX);
    popupMenu->menu(popupMenuItems);
}

void VlcQvPlayer::redrawButtons() {
    // The state as the list player's events told it: no libvlc call.
    const std::shared_ptr<VLC::MediaListPlayer> player = listPlayer;
    if (!player) return;
    const VLC::State state = player->state();
    const bool playing = state == VLC::State::Playing;
    const bool active = playing || state == VLC::State::Paused;
    playButton->label(playing ? "@||" : "@>");
    playButton->tooltip(playing ? PAUSE_TOOLTIP : PLAY_TOOLTIP);
    for (Fl_Widget* widget :
         {static_cast<Fl_Widget*>(indicatorsWindow), static_cast<Fl_Widget*>(fullscreenButton)}) {
        if (active)
            widget->activate();
        else
            widget->deactivate();
    }
    Fl_Menu_Item* items = const_cast<Fl_Menu_Item*>(popupMenu->menu());
    items[0].activate();
    items[0].label(playing ? "Пауза" : "Воспроизвести");
    if (active)
        items[1].activate();
    else
        items[1].deactivate();
    playButton->redraw();
    fullscreenButton->redraw();
}
