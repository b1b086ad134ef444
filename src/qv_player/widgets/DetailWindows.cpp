/*
 * Helpers that build and place the detail windows' shared widgets, using the host's main window
 * and menu bar for placement.
 */
#include "qv_player/widgets/DetailWindows.h"

#include "Utils/StringUtils.h"
#include "platform/Utf8.h"
#include "qv_player/widgets/DetailHost.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace detail {

Fl_Box* caption(int x, int y, const char* text) {
    auto* box = new Fl_Box(FL_NO_BOX, x, y, 125, 15, text);
    box->labelfont(FL_HELVETICA_BOLD);
    box->labelsize(12);
    box->labelcolor(FL_BLACK);
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    return box;
}

Fl_Button* okButton(int x, int y, Fl_Callback* callback, void* data) {
    auto* button = new Fl_Button(x, y, 50, 25, "OK");
    button->color(FL_WHITE);
    button->box(FL_PLASTIC_DOWN_BOX);
    button->down_box(FL_PLASTIC_DOWN_BOX);
    button->selection_color(FL_BLACK);
    button->clear_visible_focus();
    button->shortcut(FL_Escape);
    button->callback(callback, data);
    return button;
}

void placeUnderMenuBar(Fl_Window* window, int dx) {
    DetailHost& host = detailHost();
    Fl_Window* main = host.mainWindow();
    Fl_Widget* menu = host.menuBar();
    if (!main || !menu) return;
    // With the main window at (100, 50), its menu bar at (0, 0) and 25 high, and dx = 410, the
    // window goes to (510, 75).
    window->position(main->x() + menu->x() + dx, main->y() + menu->y() + menu->h());
}

void showModalWindow(Fl_Window* window) {
    window->set_modal();
    window->clear_border();
    // Unlike ArchiveSelectWindow, these windows are override-redirect and so sit outside the
    // window manager's stacking.
    window->set_override();
    window->show();
}

std::string commentText(const std::string& comment) {
    // A string that survives the UTF-8 to wide to UTF-8 round trip unchanged is kept as UTF-8. Any
    // other string is converted from the ANSI code page.
    if (qv::utf8::wideToUtf8(qv::utf8::utf8ToWide(comment)) == comment) return comment;
    return convertToUtf8(comment);
}

}  // namespace detail
