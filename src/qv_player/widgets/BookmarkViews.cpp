/*
 * Builds the bookmark views from the installed DetailHost. Both views rebuild their child widgets
 * from scratch on each refresh. The line view places one mark per bookmark, at the position
 * strip::bookmarkMarkLeft gives. The list window packs a title, separators and one row of two
 * links per bookmark. Each row's links share one heap-held LinkTarget, kept in params until the
 * next rebuild. A click on either link hides the window, resumes playback and seeks to the
 * bookmark.
 */
#include "qv_player/widgets/BookmarkViews.h"

#include "Utils/StringUtils.h"
#include "Utils/TimeUtils.h"
#include "UtilsGui/StandardDialogs.h"
#include "qv_player/widgets/DetailHost.h"
#include "qv_player/widgets/DetailWindows.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/logic/StripModel.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>

namespace {

constexpr Fl_Color kLinkColour = 0x0061D900u;
constexpr Fl_Color kSeparatorColour = 0xA7A7A700u;
constexpr int kCommentLength = 35;

// A widget added to `group`, leaving the group being built (if any) as it
// was; a new group is closed at once.
template <class W, class... Args>
W* addTo(Fl_Group* group, Args&&... args) {
    // FLTK adds a new widget to Fl_Group::current(). Clearing it first keeps the widget out of
    // whatever group is being built. A new group makes itself current, so end() closes it, and the
    // saved group is then restored.
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    W* widget = new W(std::forward<Args>(args)...);
    if (Fl_Group* inner = widget->as_group()) inner->end();
    Fl_Group::current(current);
    group->add(widget);
    return widget;
}

}  // namespace

BookmarksLineView::BookmarksLineView(int X, int Y, int W, int H, const char* label)
    : Fl_Group(X, Y, W, H, label) {}

BookmarksLineView::~BookmarksLineView() = default;

void BookmarksLineView::draw() {
    // A 4-pixel bar centred vertically in the group's colour, drawn under the marks. With h = 20
    // the bar covers y+8 to y+12, and each 12-pixel mark covers y+4 to y+16.
    fl_rectf(x(), y() + h() / 2 - 2, w(), 4, color());
    draw_children();
}

void BookmarksLineView::refreshBookmarks() {
    // Removes the old marks and repaints before the fragment check, so no stale marks remain when
    // there is no fragment.
    clear();
    redraw();
    DetailHost& host = detailHost();
    const std::shared_ptr<DbVideoMetaData> fragment = host.currentFragment();
    if (!fragment) return;
    for (const DbBookmark& bookmark : host.bookmarks()) {
        int left = 0;
        if (!strip::bookmarkMarkLeft(bookmark.time, fragment->startTime, fragment->endTime, w(), left))
            continue;
        // The mark's x comes from bookmarkMarkLeft, relative to the group's left edge, hence the
        // added x().
        auto* mark = addTo<Fl_Box>(this, FL_FLAT_BOX, x() + left, y() + h() / 2 - 6, 4, 12, nullptr);
        mark->color(strip::kBookmarkColour);
        mark->copy_tooltip(composeString("%s\n%s", printUnixtime(bookmark.time, "%H:%M:%S").c_str(),
                                         convertToUtf8(bookmark.comment).c_str())
                               .c_str());
    }
}

ViewBookmarksWindow::ViewBookmarksWindow() : Fl_Double_Window(390, 215) {
    box(FL_BORDER_BOX);
    color(detail::kPanelColour);
    detail::caption(5, 5, "Метки");
    // The pack inside the scroll stacks its children vertically, so the y of 0 given to added rows
    // is replaced by their place in the stack.
    bookmarkScroll = new Fl_Scroll(5, 30, 380, 140);
    bookmarkScroll->type(Fl_Scroll::VERTICAL);
    bookmarkScroll->box(FL_EMBOSSED_BOX);
    bookmarkScroll->color(detail::kPanelColour);
    bookmarkList = new Fl_Pack(5, 30, 380, 140);
    bookmarkList->color(detail::kPanelColour);
    bookmarkList->end();
    bookmarkScroll->resizable(bookmarkList);
    bookmarkScroll->end();
    // The OK button also takes Escape as its shortcut and closes through hideModal, which undoes
    // the pause.
    detail::okButton(335, 180, okClicked, this);
    end();
    // Created hidden; only showModal shows it.
    hide();
}

ViewBookmarksWindow::~ViewBookmarksWindow() = default;

void ViewBookmarksWindow::showModal() {
    // The list is rebuilt before the pause and the show, so the window opens with the current
    // fragment's bookmarks.
    detail::placeUnderMenuBar(this, 410);
    rebuildTree();
    detailHost().modalPause();
    detail::showModalWindow(this);
}

void ViewBookmarksWindow::hideModal() {
    hide();
    detailHost().modalUnpause();
}

void ViewBookmarksWindow::rebuildTree() {
    // Deletes the old rows. The old LinkTargets are released later, at params.clear(), once no
    // widget refers to them.
    bookmarkList->clear();
    DetailHost& host = detailHost();
    const std::shared_ptr<DbVideoMetaData> fragment = host.currentFragment();
    if (fragment) {
        const std::set<DbBookmark> bookmarks = host.bookmarks();
        const int X = bookmarkList->x(), W = bookmarkList->w();
        auto separator = [&] {
            auto* line = addTo<Fl_Box>(bookmarkList, FL_FLAT_BOX, X, 0, W, 1, nullptr);
            line->color(kSeparatorColour);
        };
        auto* title = addTo<Fl_Box>(bookmarkList, FL_FLAT_BOX, X, 0, W, 18, nullptr);
        // The player's record comes from the playlist title: already UTF-8.
        title->copy_label(fragment->fileName.c_str());
        title->color(detail::kPanelColour);
        title->labelfont(FL_HELVETICA_BOLD);
        title->labelsize(12);
        title->labelcolor(FL_BLACK);
        title->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        separator();
        // An empty list still shows the title and a single italic notice row.
        if (bookmarks.empty()) {
            auto* group = addTo<Fl_Group>(bookmarkList, X, 0, W, 22);
            auto* text =
                addTo<Fl_Box>(group, FL_NO_BOX, X + 15, 0, 110, 22, "Отсутствуют метки для текущего видео");
            text->labelfont(FL_HELVETICA_ITALIC);
            text->labelsize(14);
            text->labelcolor(FL_BLACK);
            text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        }
        params.clear();
        for (const DbBookmark& bookmark : bookmarks) {
            // Each target is heap-allocated, so its address stays valid as user data while the set
            // grows. Both links of a row share it.
            LinkTarget* target =
                params.insert(std::make_unique<LinkTarget>(LinkTarget{this, bookmark.time})).first->get();
            auto* group = addTo<Fl_Group>(bookmarkList, X, 0, W, 22);
            group->box(FL_FLAT_BOX);
            group->color(detail::kPanelColour);
            auto* time = addTo<Fl_Underscored_Box>(group, FL_FLAT_BOX, X + 10, 0, 65, 22, nullptr);
            time->copy_label(printUnixtime(bookmark.time, "%H:%M:%S").c_str());
            time->tooltip("Время метки");
            auto* comment = addTo<Fl_Underscored_Box>(group, FL_NO_BOX, X + 75, 0, 280, 22, nullptr);
            // The label is cut to kCommentLength by stripBookmarkText, while the tooltip carries
            // the full comment.
            comment->copy_label(convertToUtf8(stripBookmarkText(bookmark.comment, kCommentLength)).c_str());
            comment->copy_tooltip(convertToUtf8(bookmark.comment).c_str());
            comment->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
            for (Fl_Underscored_Box* link : {time, comment}) {
                link->labelfont(FL_HELVETICA);
                link->labelsize(12);
                link->labelcolor(kLinkColour);
                link->color(detail::kPanelColour);
                if (link == time) link->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
                link->callback(bookmarkClicked, target);
            }
            separator();
        }
    }
    bookmarkScroll->resizable(bookmarkList);
    redraw();
    bookmarkList->redraw();
    bookmarkScroll->scroll_to(-3, -3);
}

void ViewBookmarksWindow::bookmarkClicked(Fl_Widget*, void* data) {
    // Copied before the window is hidden and playback resumed.
    const LinkTarget target = *static_cast<LinkTarget*>(data);
    target.window->hide();
    DetailHost& host = detailHost();
    host.modalUnpause();
    const std::shared_ptr<DbVideoMetaData> fragment = host.currentFragment();
    if (!fragment) return;
    // 64-bit subtraction cannot overflow. For a start of 1000 and a bookmark at 1065, the seek
    // goes to 65.0 s. A bookmark before the start does not seek.
    const int64_t offset = static_cast<int64_t>(target.time) - fragment->startTime;
    if (offset >= 0) host.seek(static_cast<double>(offset));
}

void ViewBookmarksWindow::okClicked(Fl_Widget*, void* data) {
    static_cast<ViewBookmarksWindow*>(data)->hideModal();
}

int ViewBookmarksWindow::handle(int event) {
    if (event == FL_RELEASE) {
        Fl_Widget* below = Fl::belowmouse();
        // On a mouse release, runs the callback of the widget under the pointer if it lies inside
        // this window and has its own callback. This lets the link boxes react to a click.
        if (below && below != this && contains(below) && below->callback() != Fl_Widget::default_callback) {
            below->do_callback(below, below->user_data());
            return 1;
        }
    }
    return Fl_Double_Window::handle(event);
}
