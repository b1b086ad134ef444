#pragma once
// The strip's position slider: no background, a thin marker with a cap. While
// the mouse button is held on it a tip window shows the date and time at the
// slider's position and playback is paused. GUI thread.
#include <FL/Fl_Menu_Window.H>
#include <FL/Fl_Slider.H>

#include <cstdint>
#include <string>

// The slider's tip: the date and time at the slider's position.
class TipWin : public Fl_Menu_Window {
public:
    TipWin(int w, int h, const char* label = nullptr);
    ~TipWin() override;
    void draw() override;

    // Shows the local time `offset` whole seconds after `base`; the window
    // takes the size of the text plus a margin.
    void value(int32_t base, double offset);

    std::string text = "X.XX";
};

class IndicatorsSlider : public Fl_Slider {
public:
    IndicatorsSlider(int x, int y, int w, int h, const char* label = nullptr);
    ~IndicatorsSlider() override;
    void draw() override;
    int handle(int event) override;

    void drawInternal(int X, int Y, int W, int H);
    int handleInternal(int event, int X, int Y, int W, int H);
    // Refreshes the tip's text and moves it under the pointer.
    void updateTooltip();

    // Owned; lives as long as the slider.
    TipWin* tipWindow = nullptr;

private:
    int32_t periodStart() const;
    void placeTip();
};
