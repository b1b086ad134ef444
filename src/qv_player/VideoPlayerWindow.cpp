/*
 * Routes mouse events of the video window to the player singleton: a double click switches
 * full-screen mode and a right press pops up its menu; every event still reaches the base handler.
 */
#include "qv_player/VideoPlayerWindow.h"

#include "qv_player/VlcQvPlayer.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Button.H>

VideoPlayerWindow::VideoPlayerWindow(int X, int Y, int W, int H, const char* label)
    : Fl_Double_Window(X, Y, W, H, label) {}

VideoPlayerWindow::~VideoPlayerWindow() = default;

int VideoPlayerWindow::handle(int event) {
    // event_clicks is non-zero on the release that ends a double click.
    if (event == FL_RELEASE && Fl::event_clicks() != 0) {
        VlcQvPlayer::Instance()->switchFullscreenMode(false);
    } else if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
        Fl_Menu_Button* menu = VlcQvPlayer::Instance()->popupMenu;
        if (menu) {
            // Moves the menu to the click point so that it opens there.
            menu->resize(Fl::event_x(), Fl::event_y(), menu->w(), menu->h());
            menu->show();
            menu->popup();
        }
    }
    return Fl_Double_Window::handle(event);
}
