#pragma once
// The two views of the current fragment's bookmarks: the thin line along the
// top of the indicator strip with a mark per bookmark, and the modal "Метки"
// window listing them as links that seek playback. Both live on the GUI
// thread.
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <cstdint>
#include <memory>
#include <set>

class Fl_Pack;
class Fl_Scroll;

class BookmarksLineView : public Fl_Group {
public:
    BookmarksLineView(int X, int Y, int W, int H, const char* label);
    ~BookmarksLineView() override;
    void draw() override;

    // Rebuilds the marks from the current fragment's bookmarks; those
    // outside the fragment's span get none.
    void refreshBookmarks();
};

class ViewBookmarksWindow : public Fl_Double_Window {
public:
    ViewBookmarksWindow();
    ~ViewBookmarksWindow() override;
    int handle(int event) override;

    // Places the window under the menu bar, rebuilds the list, pauses a
    // playing fragment and shows the window modally.
    void showModal();
    void rebuildTree();
    // Hides the window and resumes what showModal paused.
    void hideModal();

    Fl_Pack* bookmarkList = nullptr;
    Fl_Scroll* bookmarkScroll = nullptr;

private:
    // User data of the two links of one list item.
    struct LinkTarget {
        ViewBookmarksWindow* window;
        int32_t time;
    };
    static void bookmarkClicked(Fl_Widget* widget, void* data);
    static void okClicked(Fl_Widget* widget, void* data);

    // The targets of the current list; replaced at each rebuild.
    std::set<std::unique_ptr<LinkTarget>> params;
};
