#pragma once
// The class of the player's main window and its built-in window icon.
#include <FL/Fl_Double_Window.H>

class MyWindow : public Fl_Double_Window {
public:
    MyWindow(int W, int H, const char* label = nullptr) : Fl_Double_Window(W, H, label) {}
    void resize(int x, int y, int w, int h) override { Fl_Double_Window::resize(x, y, w, h); }
};

// The 16x16 window icon in XPM form: a green play mark on a transparent field.
extern const char* const icon[];
