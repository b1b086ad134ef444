#pragma once
// The player's main window: its widgets, their layout and their upkeep. The
// view knows neither libvlc nor how a fragment is verified: the controller
// hands it the actions its buttons, menus and strip run, and tells it what to
// show (the statuses as the verification's display has them). GUI thread
// only.
#include "qv_player/logic/FragmentVerification.h"
#include "qv_player/widgets/PlaylistTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Fl_Box;
class Fl_Button;
class Fl_Group;
class Fl_Menu_Bar;
class Fl_Menu_Button;
class Fl_Window;
class IndicatorsWindow;
class MyWindow;
struct TelemetryData;
class VideoInfoWindow;
class VideoPlayerWindow;
class ViewBookmarksWindow;

// x, y, w, h of a window; all -1 when nothing is saved.
struct WindowGeometry {
    int x = -1, y = -1, w = -1, h = -1;
};

class MainWindowView {
public:
    // What the window's buttons, menus and strip ask of the player.
    struct Actions {
        std::function<void()> playPause;
        // The button, the popup item and a double click on the picture.
        std::function<void()> fullscreen;
        std::function<void()> previous;
        std::function<void()> next;
        // The menu's "Открыть видео", "Сведения о видео", "Сертификат",
        // "Проверка ЭП", "Метки" and "Справка".
        std::function<void()> openFile;
        std::function<void()> videoInfo;
        std::function<void()> certificate;
        std::function<void()> signatureCheck;
        std::function<void()> bookmarks;
        std::function<void()> help;
        // The window's close box.
        std::function<void()> close;
        // The strip's slider moved to this many seconds into the fragment.
        std::function<void(double)> seek;
        // What the playlist's clicks use of the player.
        PlaylistTable::Host playlist;
    };

    MainWindowView() = default;
    MainWindowView(const MainWindowView&) = delete;
    MainWindowView& operator=(const MainWindowView&) = delete;

    // Builds the main window (not shown) with all its widgets, and the popup
    // menu. Once.
    void build(Actions actions);
    // Makes the detail windows ("Сведения о видео", "Метки") once.
    void buildDetailWindows();

    // Play button, full-screen button, strip and popup menu for a list player
    // that is playing, paused, or neither.
    void showPlaybackState(bool playing, bool paused);
    void setMenuItemActive(const char* label, bool active);
    // "Сведения о видео" and "Метки" together.
    void setDetailMenusActive(bool active);
    void setTitle(const std::string& utf8Text);

    // Every status, the verdicts, the sender, INN/KPP, "Сертификат" and the
    // strip's telemetry emptied; "Загрузка данных" shown while `loading`.
    void clearVerification(bool loading, bool internetOk);
    void setLoading(bool loading);
    void showStatus(Fl_Box* box, const VerificationDisplay::Status& status);
    // The indicator rows, their titles and the legend.
    void showIndicatorRows(bool shown);
    void setStripTelemetry(const std::vector<TelemetryData>& records, bool internetOk);
    // The strip's period (Unix seconds) with its slider at the start; and no
    // period.
    void showPeriod(int32_t startTime, int32_t endTime);
    void clearPeriod();
    void showPosition(double seconds);
    double stripLength() const;
    void refreshBookmarks();

    // The picture over the whole screen, the panels hidden; and back to the
    // geometry saved when it was entered.
    void enterFullscreen();
    void leaveFullscreen();

    // The banner of a running server request, with a button that cancels it.
    void showBanner(const std::string& utf8Text, std::function<void()> cancel);
    void hideBanner();

    // The widgets; owned by their windows. Null until build.
    Fl_Menu_Bar* menuBar = nullptr;
    Fl_Button* playButton = nullptr;
    Fl_Button* fullscreenButton = nullptr;
    Fl_Button* prevButton = nullptr;
    Fl_Button* nextButton = nullptr;
    PlaylistTable* playlistTable = nullptr;
    MyWindow* mainWindow = nullptr;
    VideoPlayerWindow* videoWindow = nullptr;
    Fl_Menu_Button* popupMenu = nullptr;
    Fl_Group* controlsGroup = nullptr;
    Fl_Group* statusGroup = nullptr;
    Fl_Group* playlistPanel = nullptr;
    Fl_Group* indicatorTitles = nullptr;
    Fl_Group* legend = nullptr;
    Fl_Box* signatureStatus = nullptr;
    Fl_Box* timestampStatus = nullptr;
    Fl_Box* hashStatus = nullptr;
    Fl_Box* loadingLabel = nullptr;
    IndicatorsWindow* indicatorsWindow = nullptr;
    // Null until buildDetailWindows.
    ViewBookmarksWindow* bookmarksWindow = nullptr;
    VideoInfoWindow* videoInfoWindow = nullptr;
    // The banner; null until first shown.
    Fl_Window* bannerWin = nullptr;
    Fl_Box* bannerBox = nullptr;
    Fl_Button* cancelButton = nullptr;
    // Geometry before full-screen mode.
    WindowGeometry savedWindowGeometry;
    WindowGeometry savedVideoGeometry;

private:
    void buildBanner();

    Actions actions;
    std::function<void()> cancelBanner;
};
