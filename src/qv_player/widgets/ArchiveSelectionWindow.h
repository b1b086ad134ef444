#pragma once
// The start-up window that offers the recorded archives found near the player
// executable and near the current directory. When there is none it is not
// shown and the open-file action runs instead. GUI thread only.
#include <FL/Fl_Double_Window.H>

#include <filesystem>
#include <functional>
#include <set>

class Fl_Hold_Browser;
class Fl_Button;

class ArchiveSelectWindow : public Fl_Double_Window {
public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 170;

    // What the window asks of the player.
    struct Actions {
        // Extracts and plays the archive; true when it did (the window then closes).
        std::function<bool(const std::filesystem::path&)> openArchive;
        // The open-file action, run instead of the window when there is no archive.
        std::function<void()> chooseFile;
        // The main window, above which this one stays; null when none.
        std::function<Fl_Window*()> owner;
    };

    explicit ArchiveSelectWindow(Actions actions);

    // Adds the recorded archives (".zip" files holding "video/playlist.m3u")
    // directly inside `dir`, by canonical path. A directory that cannot be
    // listed or a file that vanishes meanwhile is skipped and logged.
    static void GetVideoArchives(const std::filesystem::path& dir, std::set<std::filesystem::path>& archives);
    // The archives of the executable's directory and its parent, and of the
    // current directory and its parent when it differs.
    static std::set<std::filesystem::path> findArchives(const std::filesystem::path& applicationDir,
                                                        const std::filesystem::path& currentDir);

    // Lists the archives and shows the window modally without waiting for it;
    // with none, runs the open-file action and returns when it ends.
    void showModal();

    int handle(int event) override;

    Fl_Hold_Browser* archiveList() const { return archives; }
    Fl_Button* selectButton() const { return selectBtn; }
    Fl_Button* closeButton() const { return closeBtn; }

private:
    static void selectionChangedCb(Fl_Widget* widget, void* data);
    static void closeCb(Fl_Widget* widget, void* data);
    static void selectCb(Fl_Widget* widget, void* data);

    Actions actions;
    Fl_Hold_Browser* archives;
    Fl_Button* selectBtn;
    Fl_Button* closeBtn;
};
