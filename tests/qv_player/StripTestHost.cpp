/*
 * Implements the test host's fragment and main-window helpers and the free helpers the strip tests
 * share. showStrip builds a shown window holding one IndicatorsWindow. settle runs the toolkit
 * event loop for a set time and then syncs the display. pixelAt calls settle before it reads one
 * pixel back, so a test sees what was drawn after its last change.
 */
#include "StripTestHost.h"

#include "platform/gui/Display.h"
#include "qv_player/widgets/IndicatorsWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/fl_draw.H>

#include <chrono>

void TestDetailHost::setFragment(const std::string& fileName, int32_t start, int32_t end) {
    // Only the file name and the span vary between calls; every other field gets a fixed value,
    // including an empty byte vector and two empty trailing strings.
    fragment = std::make_shared<DbVideoMetaData>(fileName, start, end, "EA", "7700000000;na;1027700000000",
                                                 std::vector<unsigned char>{}, "", "");
}

Fl_Window* TestDetailHost::showMainWindow(int x, int y, int w, int h) {
    main = new Fl_Double_Window(x, y, w, h, "main");
    menu = new Fl_Menu_Bar(10, 0, w - 20, 30);
    main->end();
    main->show();
    return main;
}

IndicatorsWindow* showStrip(Fl_Window*& top) {
    top = new Fl_Double_Window(100, 100, 700, 120, "strip");
    auto* strip = new IndicatorsWindow(10, 20, 670, 80);
    strip->end();
    top->end();
    top->show();
    return strip;
}

void settle(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        Fl::flush();
        // Each wait lasts at most 0.02 s, so the loop checks the deadline often and returns soon
        // after it passes.
        Fl::wait(0.02);
    }
    Fl::flush();
    qv::gui::syncToolkitDisplay();
}

unsigned pixelAt(Fl_Window* window, int x, int y) {
    settle(0.05);
    window->make_current();
    unsigned char rgb[3] = {0, 0, 0};
    fl_read_image(rgb, x, y, 1, 1);
    // Puts red, green and blue in the top three bytes and leaves the low byte zero. Pure red reads
    // 0xFF000000, the same form as the colour constants the tests compare with.
    return (unsigned(rgb[0]) << 24) | (unsigned(rgb[1]) << 16) | (unsigned(rgb[2]) << 8);
}
