/*
 * Turns mouse events on the video area into the two callbacks given at construction; every event,
 * handled here or not, still goes on to the base window.
 */
#include "qv_player/widgets/VideoPlayerWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Button.H>

#include <utility>

VideoPlayerWindow::VideoPlayerWindow(int X, int Y, int W, int H, std::function<void()> toggleFullScreen,
                                     std::function<Fl_Menu_Button*()> contextMenu)
    : Fl_Double_Window(X, Y, W, H),
      toggleFullScreen(std::move(toggleFullScreen)),
      contextMenu(std::move(contextMenu)) {}

VideoPlayerWindow::~VideoPlayerWindow() = default;

int VideoPlayerWindow::handle(int event) {
    // Fl::event_clicks() is non-zero on both the press and the release of a double click; testing
    // only the release makes the toggle fire once.
    if (event == FL_RELEASE && Fl::event_clicks() != 0) {
        if (toggleFullScreen) toggleFullScreen();
    } else if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
        Fl_Menu_Button* menu = contextMenu ? contextMenu() : nullptr;
        if (menu) {
            menu->resize(Fl::event_x(), Fl::event_y(), menu->w(), menu->h());
            menu->show();
            menu->popup();
        }
    }
    return Fl_Double_Window::handle(event);
}
