#pragma once
// The telemetry indicator strip under the video: five rows coloured by the
// workstation's states over the fragment's period, the bookmark line along
// the top, the period's start and end times and the position slider laid
// over the whole strip. GUI thread, or another thread holding the toolkit
// lock.
#include "qv_player/logic/TelemetryData.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class BookmarksLineView;
class IndicatorsSlider;

// One indicator row: its segments (fractions of the period) drawn in their
// colours over the box's own colour; earlier segments on top.
class MulticolorBarGraph : public Fl_Box {
public:
    MulticolorBarGraph(int x, int y, int w, int h, const char* label = nullptr);
    ~MulticolorBarGraph() override;
    void draw() override;

    std::vector<std::pair<float, float>> segments;
    std::vector<Fl_Color> colours;
};

class IndicatorsWindow : public Fl_Double_Window {
public:
    IndicatorsWindow(int x, int y, int w, int h, const char* label = nullptr);
    ~IndicatorsWindow() override;
    void draw() override;
    int handle(int event) override;

    // Sets the period (Unix seconds) and its labels; the slider is active
    // only for a positive period.
    void setPeriod(int32_t start, int32_t end);
    // Rebuilds the five rows from the records of the period.
    void setTelemetry(const std::vector<TelemetryData>& records, bool internetOk);
    // Moves the slider (seconds from the period's start); redraws when the
    // value changed or when forced.
    void sliderValue(double value, bool force);

    MulticolorBarGraph* rows[5] = {};
    BookmarksLineView* bookmarkLine = nullptr;
    IndicatorsSlider* slider = nullptr;
    Fl_Box* startLabel = nullptr;
    Fl_Box* endLabel = nullptr;
    // Called with the slider's value (seconds into the period) after the
    // user moved it.
    std::function<void(double)> positionChanged;
    int32_t periodStart = 0;
    int32_t periodEnd = 0;

private:
    static void sliderCallback(Fl_Widget* widget, void* data);
};
