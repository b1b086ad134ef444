#pragma once
// What the player's modal detail windows share: the panel colour, the bold
// captions, the "OK" button, the place under the main window's menu bar and
// the modal, borderless showing.
#include <FL/Fl_Widget.H>

#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Window;

namespace detail {

constexpr Fl_Color kPanelColour = 0xF5F5F700u;

// A caption of 125 x 15 at (x, y): no box, Helvetica bold 12, black.
Fl_Box* caption(int x, int y, const char* text);
// The white "OK" button of 50 x 25 at (x, y), closed also by Escape.
Fl_Button* okButton(int x, int y, Fl_Callback* callback, void* data);
// Moves the window, size unchanged, just under the main window's menu bar,
// `dx` pixels right of the menu bar's left edge; stays put without a main
// window.
void placeUnderMenuBar(Fl_Window* window, int dx);
// Shows the window modal, without border and override-redirect.
void showModalWindow(Fl_Window* window);
// A fragment's comment as toolkit text: well-formed UTF-8 (as metadata files
// carry it) is kept, anything else is taken as the ANSI code page.
std::string commentText(const std::string& comment);

}  // namespace detail
