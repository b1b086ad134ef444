// The time slider driven with real pointer presses under Xvfb: the tip
// window, the modal pause around a press, dragging the marker.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <string>

namespace {

constexpr int32_t kStart = 1692615600;  // 2023-08-21 14:00:00 in Moscow

class SliderWidget : public testing::Test {
protected:
    void SetUp() override {
        // The pointer leaves where an earlier test on this display put it
        // before the strip shows: leaving the slider later would reach the
        // host as a resume.
        guitest::xdotool("mousemove 0 0");
        strip = showStrip(top);
        strip->setPeriod(kStart, kStart + 668);
        strip->slider->maximum(668);  // one second per pixel
        strip->sliderValue(90.7, true);
        settle();
    }
    void TearDown() override {
        guitest::xdotool("mouseup 1");
        settle(0.05);
        delete top;
    }

    // Screen position of strip column x, row y.
    std::string at(int x, int y) const {
        return std::to_string(top->x() + strip->x() + x) + " " + std::to_string(top->y() + strip->y() + y);
    }

    TestDetailHost host;
    Fl_Window* top = nullptr;
    IndicatorsWindow* strip = nullptr;
};

TEST_F(SliderWidget, PressOnTheMarkerPausesAndShowsTheTimeReleaseResumes) {
    // Value 90.7 of 668 puts the marker's left edge on column 91.
    guitest::xdotool("mousemove " + at(91, 40) + " mousedown 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return strip->slider->tipWindow->shown(); }, 3));
    EXPECT_EQ(host.calls, std::vector<std::string>{"pause"});
    EXPECT_EQ(strip->slider->tipWindow->text, "2023-08-21 14:01:30");  // whole seconds only
    EXPECT_DOUBLE_EQ(strip->slider->value(), 90.7);                    // nothing moved

    TipWin* tip = strip->slider->tipWindow;
    EXPECT_EQ(tip->x(), top->x() + strip->x() + 91);
    EXPECT_EQ(tip->y(), top->y() + strip->y() + 40 + 20);
    fl_font(tip->labelfont(), tip->labelsize());
    int w = 0, h = 0;
    fl_measure(tip->text.c_str(), w, h, 0);
    EXPECT_EQ(tip->w(), w + 8);
    EXPECT_EQ(tip->h(), h);
    guitest::screenshot("slider_tip");

    guitest::xdotool("mouseup 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !tip->shown(); }, 3));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "unpause"}));
}

TEST_F(SliderWidget, DragMovesTheMarkerKeepingThePointersOffset) {
    struct Moves {
        int calls = 0;
        double last = -1;
    } moves;
    strip->positionChanged = [&moves](double seconds) {
        ++moves.calls;
        moves.last = seconds;
    };
    guitest::xdotool("mousemove " + at(92, 40) + " mousedown 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return strip->slider->tipWindow->shown(); }, 3));
    guitest::xdotool("mousemove " + at(192, 45));
    ASSERT_TRUE(guitest::pumpUntil([&] { return moves.calls > 0 && moves.last == 191; }, 3))
        << moves.last;  // the marker keeps its left edge 1 px left of the pointer
    EXPECT_EQ(strip->slider->tipWindow->text, "2023-08-21 14:03:11");
    EXPECT_EQ(strip->slider->tipWindow->x(), top->x() + strip->x() + 192);
    guitest::xdotool("mouseup 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return !strip->slider->tipWindow->shown(); }, 3));
    EXPECT_DOUBLE_EQ(strip->slider->value(), 191);
}

TEST_F(SliderWidget, PressAwayFromTheMarkerBringsItsNearEdgeToThePointer) {
    guitest::xdotool("mousemove " + at(400, 60) + " mousedown 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return strip->slider->value() == 398; }, 3))
        << strip->slider->value();
    guitest::xdotool("mouseup 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return host.calls.size() == 2; }, 3));
    guitest::xdotool("mousemove " + at(20, 60) + " mousedown 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return strip->slider->value() == 20; }, 3))
        << strip->slider->value();
    guitest::xdotool("mouseup 1");
    ASSERT_TRUE(guitest::pumpUntil([&] { return host.calls.size() == 4; }, 3));
}

}  // namespace
