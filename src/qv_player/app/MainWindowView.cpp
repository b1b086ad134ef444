// The player's main window: its layout, its two menus, the upkeep of the
// buttons, the verification's statuses, full-screen mode and the banner.
#include "qv_player/app/MainWindowView.h"

#include "qv_player/app/MainWindow.h"
#include "qv_player/logic/PlayerStatuses.h"
#include "qv_player/logic/TelemetryData.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/Fl_Valuator.H>
#include <FL/Fl_Window.H>

#include <algorithm>

// Icon data in XPM form: the first string is the header, the colour definitions follow it, and
// then there is one string per pixel row.
const char* const icon[] = {"16 16 5 1",        ". c None",         "# c #303030",      "a c #2E9E4A",
                            "b c #45B862",      "c c #F2FFF5",      ".......##.......", "....########....",
                            "...##bbbbbb##...", "..#bbbbbbbbbb#..", ".##bbccbbbbbb##.", ".#bbbcccbbbbbb#.",
                            ".#bbbcccccbbbb#.", "##bbbcccccccbb##", "##aaacccccccaa##", ".#aaacccccaaaa#.",
                            ".#aaacccaaaaaa#.", ".##aaccaaaaaa##.", "..#aaaaaaaaaa#..", "...##aaaaaa##...",
                            "....########....", ".......##......."};

namespace {

// FLTK's RGB encoding: 0xRRGGBB followed by a zero low byte.
const Fl_Color PANEL_COLOUR = 0xF5F5F700;
const Fl_Color LOADING_COLOUR = 0xE52E2E00;

// showPlaybackState swaps these two tooltips on the play button as playback starts and stops.
const char* const PLAY_TOOLTIP = "Начать проигрывание видео (Пробел)";
const char* const PAUSE_TOOLTIP = "Приостановить проигрывание видео (Пробел)";

// Every control button sits in the row at y 610 and is 20 by 20. Its callback receives the view as
// its data, so VIEW_ACTION callbacks work with it.
Fl_Button* controlButton(int x, const char* label, const char* tooltip, Fl_Callback* callback, void* view) {
    Fl_Button* button = new Fl_Button(x, 610, 20, 20, label);
    button->box(FL_FLAT_BOX);
    button->down_box(FL_FLAT_BOX);
    button->color(PANEL_COLOUR);
    button->labelcolor(39);
    button->selection_color(32);
    button->tooltip(tooltip);
    button->callback(callback, view);
    return button;
}

// Creating an Fl_Group makes it the current group, so the widgets built after it become its
// children until end() is called; every caller ends it.
Fl_Group* flatGroup(int x, int y, int w, int h) {
    Fl_Group* group = new Fl_Group(x, y, w, h);
    group->box(FL_FLAT_BOX);
    group->color(PANEL_COLOUR);
    return group;
}

// A box without frame whose label is a copy of `text`.
Fl_Box* textBox(int x, int y, int w, int h, const char* text, Fl_Align align, int size) {
    // With a null text the box has no label until one is set later, as is done for the status
    // values.
    Fl_Box* box = new Fl_Box(x, y, w, h);
    box->box(FL_NO_BOX);
    if (text) box->copy_label(text);
    box->align(align | FL_ALIGN_INSIDE);
    box->labelsize(size);
    return box;
}

}  // namespace

// The toolkit callbacks of the window: their data is the view.
#define VIEW_ACTION(member) \
    [](Fl_Widget*, void* view) { static_cast<MainWindowView*>(view)->actions.member(); }

// Widgets are added to the current group in the order they are created, so the order of these
// steps defines the nesting: each group is begun by its constructor and closed with end(). The
// menu arrays are locals; copy() duplicates them and gives every item the view as its user data,
// so the locals may go out of scope.
void MainWindowView::build(Actions given) {
    actions = std::move(given);
    // Copies of the menus whose items carry the view as their data.
    const Fl_Menu_Item mainMenu[] = {
        {"Открыть видео", FL_ALT + 'o', VIEW_ACTION(openFile), nullptr, 0, 0, 0, 0, 0},
        {"Сведения о видео", 0, VIEW_ACTION(videoInfo), nullptr, 0, 0, 0, 0, 0},
        {"Сертификат", 0, VIEW_ACTION(certificate), nullptr, 0, 0, 0, 0, 0},
        {"Проверка ЭП", 0, VIEW_ACTION(signatureCheck), nullptr, 0, 0, 0, 0, 0},
        {"Метки", 0, VIEW_ACTION(bookmarks), nullptr, 0, 0, 0, 0, 0},
        {"Справка", 0, VIEW_ACTION(help), nullptr, 0, 0, 0, 0, 0},
        {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    };
    // Item 0 is play/pause and item 1 is full-screen; showPlaybackState and the full-screen
    // methods change them by these indices.
    const Fl_Menu_Item popupMenuItems[] = {
        {"Воспроизвести", 0, VIEW_ACTION(playPause), nullptr, 0, 0, 0, 0, 0},
        {"Полноэкранный режим", FL_CTRL + 'f', VIEW_ACTION(fullscreen), nullptr, 0, 0, 0, 0, 0},
        {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    };

    mainWindow = new MyWindow(1200, 715);
    // The minimum size is 1200 by 715; zero maximums put no upper limit on it.
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
    mainWindow->color(255);
    // The close box runs the player's close action instead of only hiding the window.
    mainWindow->callback(VIEW_ACTION(close), this);

    menuBar = new Fl_Menu_Bar(10, 0, 880, 30);
    menuBar->box(FL_FLAT_BOX);
    menuBar->color(PANEL_COLOUR);
    menuBar->copy(mainMenu, this);
    // These items start inactive; the verification's results enable them later.
    for (const char* label : {"Сведения о видео", "Сертификат", "Метки"}) {
        Fl_Menu_Item* item = const_cast<Fl_Menu_Item*>(menuBar->find_item(label));
        if (item) item->deactivate();
    }

    videoWindow = new VideoPlayerWindow(
        10, 30, 880, 577, [this] { actions.fullscreen(); }, [this] { return popupMenu; });
    videoWindow->box(FL_BORDER_BOX);
    videoWindow->color(56);
    // Ends the video window, so the widgets that follow go into the main window and not into it.
    videoWindow->end();

    controlsGroup = flatGroup(10, 610, 880, 80);
    {
        Fl_Group* buttons = new Fl_Group(10, 610, 120, 80);
        buttons->box(FL_NO_BOX);
        prevButton = controlButton(30, "@|<", "Предыдущее видео", VIEW_ACTION(previous), this);
        prevButton->visible_focus(0);
        playButton = controlButton(60, "@>", PLAY_TOOLTIP, VIEW_ACTION(playPause), this);
        playButton->shortcut(' ');
        nextButton = controlButton(90, "@>|", "Следующее видео", VIEW_ACTION(next), this);
        nextButton->visible_focus(0);

        // The row titles end at the strip; the longest ("Доступность
        // интернета") needs 100 of the 105 pixels inside the inner margins.
        indicatorTitles = flatGroup(12, 628, 111, 61);
        // Row k is at y 629 + 12k: row 4 starts at 677 and ends at 689, inside the group's 628 to
        // 689.
        for (int k = 0; k < 5; ++k)
            textBox(12, 629 + 12 * k, 111, 12, cIndicators[k].c_str(), FL_ALIGN_RIGHT, 9);
        indicatorTitles->resizable(nullptr);
        indicatorTitles->end();
        buttons->resizable(nullptr);
        buttons->end();

        indicatorsWindow = new IndicatorsWindow(125, 610, 670, 80);
        indicatorsWindow->positionChanged = [this](double seconds) { actions.seek(seconds); };
        // Makes controlsGroup the current group again, so the right-hand group below is its child
        // whatever the strip's construction left current.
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
        fullscreenButton->callback(VIEW_ACTION(fullscreen), this);

        // The legend takes the whole width beside the strip: "НЕТ ИНТЕРНЕТА"
        // needs 78 of the 78 pixels its boxes have inside their margins, and
        // ends before the controls group does.
        legend = flatGroup(797, 630, 92, 49);
        for (int k = 0; k < 4; ++k) {
            // One square and one caption per status, 12 pixels apart from y 631, in the colour and
            // text at the same index.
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
    // Only the strip takes the extra width when the controls group grows.
    controlsGroup->resizable(indicatorsWindow);
    controlsGroup->end();

    statusGroup = flatGroup(10, 690, 880, 15);
    {
        // A right-aligned caption from `x` up to its value; the group ends
        // with the value.
        auto statusPair = [](int x, const char* caption, int valueX, int valueW) {
            // The group spans from the caption's left edge to the value's right edge: for the hash
            // it is 225 + 85 - 110 = 200 wide, of which the caption takes 115.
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
        playlistTable = new PlaylistTable(902, 15, 286, 690, actions.playlist);
        playlistTable->checkColumnShown = false;
        playlistTable->SetColSizes();
        playlistTable->color(PANEL_COLOUR);
        inner->resizable(playlistTable);
        inner->end();
        playlistPanel->resizable(inner);
    }
    playlistPanel->end();

    mainWindow->end();
    // Extra window size goes to the picture; the panels keep their size.
    mainWindow->resizable(videoWindow);

    // With no current group, the popup belongs to no window. Its POPUP3 type makes it open on the
    // right mouse button without drawing a button of its own.
    Fl_Group::current(nullptr);
    popupMenu = new Fl_Menu_Button(0, 0, 600, 400);
    popupMenu->type(Fl_Menu_Button::POPUP3);
    popupMenu->box(FL_NO_BOX);
    popupMenu->copy(popupMenuItems, this);
}

#undef VIEW_ACTION

// Each detail window is made only once; later calls leave the existing windows in place.
void MainWindowView::buildDetailWindows() {
    if (!videoInfoWindow) videoInfoWindow = new VideoInfoWindow();
    if (!bookmarksWindow) bookmarksWindow = new ViewBookmarksWindow();
}

// Only playButton is checked for null. The strip, the full-screen button and the popup are used
// unchecked, so build must have run first. The controls are active while playing or paused. Popup
// item 0 stays active and switches between play and pause; item 1 (full-screen) follows `active`.
void MainWindowView::showPlaybackState(bool playing, bool paused) {
    if (!playButton) return;
    const bool active = playing || paused;
    playButton->label(playing ? "@||" : "@>");
    playButton->tooltip(playing ? PAUSE_TOOLTIP : PLAY_TOOLTIP);
    for (Fl_Widget* widget :
         {static_cast<Fl_Widget*>(indicatorsWindow), static_cast<Fl_Widget*>(fullscreenButton)}) {
        if (active)
            widget->activate();
        else
            widget->deactivate();
    }
    // menu() gives the popup's own copy made in build, so writing through the cast changes the
    // items it shows.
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

void MainWindowView::setMenuItemActive(const char* label, bool active) {
    if (!menuBar) return;
    auto* item = const_cast<Fl_Menu_Item*>(menuBar->find_item(label));
    if (!item) return;
    if (active)
        item->activate();
    else
        item->deactivate();
}

void MainWindowView::setDetailMenusActive(bool active) {
    setMenuItemActive("Сведения о видео", active);
    setMenuItemActive("Метки", active);
    if (menuBar) menuBar->redraw();
}

void MainWindowView::setTitle(const std::string& utf8Text) {
    if (mainWindow) mainWindow->copy_label(utf8Text.c_str());
}

void MainWindowView::clearVerification(bool loading, bool internetOk) {
    // label("") points at a literal that lives for the whole run, so no copy is needed.
    for (Fl_Box* status : {signatureStatus, timestampStatus, hashStatus}) {
        if (!status) continue;
        status->label("");
        status->redraw();
    }
    setLoading(loading);
    // The info window's fields are emptied only when it has been built.
    if (videoInfoWindow) {
        videoInfoWindow->senderOutput->value("");
        videoInfoWindow->senderOutput->copy_tooltip(nullptr);
        videoInfoWindow->innOutput->value("");
        videoInfoWindow->kppOutput->value("");
        videoInfoWindow->authenticityText->label("");
        videoInfoWindow->signatureText->label("");
        videoInfoWindow->timestampText->label("");
    }
    setMenuItemActive("Сертификат", false);
    if (menuBar) menuBar->redraw();
    if (indicatorsWindow) indicatorsWindow->setTelemetry({}, internetOk);
}

void MainWindowView::setLoading(bool loading) {
    if (!loadingLabel) return;
    loadingLabel->label(loading ? PlayerStatus::kLoading : "");
    loadingLabel->redraw();
}

void MainWindowView::showStatus(Fl_Box* box, const VerificationDisplay::Status& status) {
    if (!box) return;
    box->copy_label(status.text.c_str());
    box->labelcolor(static_cast<Fl_Color>(status.color));
    box->redraw();
}

void MainWindowView::showIndicatorRows(bool shown) {
    std::vector<Fl_Widget*> widgets{indicatorTitles, legend};
    if (indicatorsWindow)
        for (MulticolorBarGraph* row : indicatorsWindow->rows) widgets.push_back(row);
    for (Fl_Widget* w : widgets) {
        if (!w) continue;
        if (shown)
            w->show();
        else
            w->hide();
    }
    if (indicatorsWindow) indicatorsWindow->redraw();
    if (mainWindow) mainWindow->redraw();
}

void MainWindowView::setStripTelemetry(const std::vector<TelemetryData>& records, bool internetOk) {
    if (indicatorsWindow) indicatorsWindow->setTelemetry(records, internetOk);
}

void MainWindowView::showPeriod(int32_t startTime, int32_t endTime) {
    if (!indicatorsWindow) return;
    // The slider's range is the period's length: a start of 1000 and an end of 1600 give a maximum
    // of 600.
    indicatorsWindow->setPeriod(startTime, endTime);
    if (indicatorsWindow->slider) indicatorsWindow->slider->maximum(static_cast<double>(endTime - startTime));
    indicatorsWindow->sliderValue(0.0, true);
}

// The slider's maximum is left as it was; only the period and the position are reset.
void MainWindowView::clearPeriod() {
    if (!indicatorsWindow) return;
    indicatorsWindow->setPeriod(0, 0);
    indicatorsWindow->sliderValue(0.0, true);
}

void MainWindowView::showPosition(double seconds) {
    // The period methods pass true with this call; a position update passes false.
    if (indicatorsWindow) indicatorsWindow->sliderValue(seconds, false);
}

// 0 when the strip or its slider is missing.
double MainWindowView::stripLength() const {
    return indicatorsWindow && indicatorsWindow->slider ? indicatorsWindow->slider->maximum() : 0;
}

void MainWindowView::refreshBookmarks() {
    if (indicatorsWindow && indicatorsWindow->bookmarkLine)
        indicatorsWindow->bookmarkLine->refreshBookmarks();
}

// The geometry is saved first so that leaveFullscreen can restore it. Calling this again before
// leaving would overwrite the saved values with the full-screen ones. Clearing resizable stops the
// resize to the screen from scaling the hidden panels. init_sizes makes the new layout the
// baseline for later resizes.
void MainWindowView::enterFullscreen() {
    savedWindowGeometry = {mainWindow->x(), mainWindow->y(), mainWindow->w(), mainWindow->h()};
    savedVideoGeometry = {videoWindow->x(), videoWindow->y(), videoWindow->w(), videoWindow->h()};
    mainWindow->resizable(nullptr);
    controlsGroup->hide();
    statusGroup->hide();
    playlistPanel->hide();
    int X, Y, W, H;
    Fl::screen_xywh(X, Y, W, H);
    mainWindow->resize(X, Y, W, H);
    videoWindow->resize(0, 0, mainWindow->w(), mainWindow->h());
    mainWindow->fullscreen();
    if (popupMenu) const_cast<Fl_Menu_Item*>(popupMenu->menu())[1].label("Выход из полноэкранного режима");
    mainWindow->init_sizes();
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
}

// The saved values are copied before they are reset to -1. The window is resized again after
// fullscreen_off and the video window is put back at its saved place, before the panels reappear.
// init_sizes then records the restored layout as the baseline for resizing.
void MainWindowView::leaveFullscreen() {
    const WindowGeometry window = savedWindowGeometry;
    const WindowGeometry video = savedVideoGeometry;
    mainWindow->fullscreen_off(window.x, window.y, window.w, window.h);
    mainWindow->resize(window.x, window.y, window.w, window.h);
    videoWindow->resize(video.x, video.y, video.w, video.h);
    controlsGroup->show();
    statusGroup->show();
    playlistPanel->show();
    mainWindow->resizable(videoWindow);
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
    savedWindowGeometry = WindowGeometry();
    savedVideoGeometry = WindowGeometry();
    if (popupMenu) const_cast<Fl_Menu_Item*>(popupMenu->menu())[1].label("Полноэкранный режим");
    mainWindow->init_sizes();
    mainWindow->size_range(1200, 715, 0, 0, 0, 0, 0);
}

// The current group is saved and restored, so the banner window does not become the child of a
// group that is still being built. The window is centred on the screen and clamped at its edge: a
// screen 1920 wide gives x = X + 960 - 210 = X + 750.
void MainWindowView::buildBanner() {
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    int X = 0, Y = 0, W = 0, H = 0;
    Fl::screen_xywh(X, Y, W, H);
    auto* win = new Fl_Window(X + std::max(0, W / 2 - 210), Y + std::max(0, H / 2 - 50), 420, 100);
    win->box(FL_BORDER_BOX);
    win->color(PANEL_COLOUR);
    Fl_Shared_Image* image = getCacheImg("images/strobe.png");
    auto* imageBox = new Fl_Box(FL_NO_BOX, 15, 20, image->w(), image->h(), nullptr);
    imageBox->image(image);
    imageBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    bannerBox = new Fl_Box(FL_NO_BOX, 70, 20, 300, 30, nullptr);
    bannerBox->labelfont(0);
    bannerBox->labelsize(14);
    bannerBox->align(FL_ALIGN_WRAP | FL_ALIGN_INSIDE);
    cancelButton = new Fl_Button(350, 64, 60, 25, "Отмена");
    cancelButton->visible_focus(0);
    cancelButton->shortcut(FL_Escape);
    cancelButton->color(255);
    cancelButton->box(FL_PLASTIC_DOWN_BOX);
    cancelButton->down_box(FL_PLASTIC_DOWN_BOX);
    cancelButton->selection_color(56);
    cancelButton->callback(
        [](Fl_Widget*, void* view) {
            MainWindowView* self = static_cast<MainWindowView*>(view);
            // The cancel button does nothing when no cancel action was given.
            if (self->cancelBanner) self->cancelBanner();
        },
        this);
    win->end();
    bannerWin = win;
    Fl_Group::current(current);
}

// The banner is built on first use. While it is already showing, the call returns without changing
// its text or its cancel action. The banner is modal, borderless and an override window, and the
// wait cursor stays until hideBanner.
void MainWindowView::showBanner(const std::string& utf8Text, std::function<void()> cancel) {
    if (!bannerWin) buildBanner();
    if (bannerWin->shown() && bannerWin->visible()) return;
    bannerBox->copy_label(utf8Text.c_str());
    cancelBanner = std::move(cancel);
    bannerWin->set_modal();
    bannerWin->clear_border();
    bannerWin->set_override();
    bannerWin->show();
    setWindowsCursor(FL_CURSOR_WAIT);
}

void MainWindowView::hideBanner() {
    // The default cursor comes back even when the banner was never built.
    if (bannerWin) bannerWin->hide();
    setWindowsCursor(FL_CURSOR_DEFAULT);
}
