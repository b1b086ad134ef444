// The time slider's marker geometry, pointer tracking and tip text.
#include "qv_player/logic/SliderTrack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tests the time slider's geometry and pointer handling without any widget: Track::thumb places
// the marker inside a box, trackPointer turns a press or drag at a pixel column into a new value,
// and tipText formats the time shown over the slider. Every pointer test passes wholeSeconds to
// trackPointer for rounding, and one offcenter variable, the pointer's offset from the marker's
// left edge, is set by a press and read by the drags after it.
double wholeSeconds(double v) { return std::rint(v); }

// Default settings with only the upper bound changed; maximum 668 over a 670-pixel slider with a
// 2-pixel marker gives one second per free position.
slider::Track stripTrack(double maximum) {
    slider::Track track;
    track.maximum = maximum;
    return track;
}

TEST(SliderMarker, StripMarkerIsTwoPixelsWideAndFullHeight) {
    // Value 50 of 100 is half of the 668 pixels the marker can travel (670 less its width 2), so x
    // = 125 + int(0.5 * 668 + 0.5) = 459.
    const slider::Rect thumb = stripTrack(100).thumb(125, 610, 670, 80, 50);
    EXPECT_EQ(thumb.w, 2);  // int(0.003 * 670 + 0.5)
    EXPECT_EQ(thumb.h, 80);
    EXPECT_EQ(thumb.y, 610);
    EXPECT_EQ(thumb.x, 125 + 334);  // int(0.5 * 668 + 0.5)
}

TEST(SliderMarker, ValueIsClampedToTheRangeAndAnEmptyRangeSitsInTheMiddle) {
    const slider::Track track = stripTrack(100);
    // Values below 0 or above 100 are clamped, so the marker stops at 0 or at 668 = 670 - 2; a
    // range of no length puts it at 334, half of 668.
    EXPECT_EQ(track.thumb(0, 0, 670, 80, -20).x, 0);
    EXPECT_EQ(track.thumb(0, 0, 670, 80, 500).x, 668);
    EXPECT_EQ(stripTrack(0).thumb(0, 0, 670, 80, 0).x, 334);
}

TEST(SliderMarker, FillAndVerticalSliders) {
    slider::Track fill = stripTrack(100);
    fill.fill = true;
    // In fill mode the thumb is a bar from the left end: value 25 of 100 over 200 pixels gives 50
    // pixels starting at x 10.
    const slider::Rect f = fill.thumb(10, 0, 200, 20, 25);
    EXPECT_EQ(f.x, 10);
    EXPECT_EQ(f.w, 50);
    fill.minimum = 100;
    fill.maximum = 0;  // reversed range grows from the other end
    const slider::Rect r = fill.thumb(10, 0, 200, 20, 75);
    EXPECT_EQ(r.w, 150);
    EXPECT_EQ(r.x, 10 + 50);

    slider::Track vertical = stripTrack(100);
    vertical.horizontal = false;
    vertical.thumbSize = 0.1;
    // A thumbSize of 0.1 makes the marker 20 of the 200 pixels tall, and the largest value puts it
    // at the bottom, 180 below the top at 5.
    const slider::Rect v = vertical.thumb(0, 5, 20, 200, 100);
    EXPECT_EQ(v.h, 20);
    EXPECT_EQ(v.y, 5 + 180);
    EXPECT_EQ(v.w, 20);
}

TEST(SliderPointer, PressOnTheMarkerMovesNothingAndDragKeepsThePointersOffset) {
    const slider::Track track = stripTrack(668);  // one second per pixel
    int offcenter = -1;
    // Marker of value 100 covers columns 100 and 101.
    const slider::PointerStep press =
        slider::trackPointer(track, true, 101, 670, 100, wholeSeconds, offcenter);
    EXPECT_TRUE(press.used);
    EXPECT_FALSE(press.moves);
    EXPECT_EQ(offcenter, 1);
    const slider::PointerStep drag =
        slider::trackPointer(track, false, 301, 670, 100, wholeSeconds, offcenter);
    EXPECT_TRUE(drag.moves);
    EXPECT_DOUBLE_EQ(drag.value, 300);  // the marker's left edge stays one pixel left of the pointer
}

TEST(SliderPointer, PressAwayFromTheMarkerBringsItsNearerEdgeToThePointer) {
    const slider::Track track = stripTrack(668);
    int offcenter = 0;
    // The pointer at 400 is right of the marker (columns 100 and 101), so the right edge, offset
    // 2, goes to it: 400 - 2 = 398.
    const slider::PointerStep right =
        slider::trackPointer(track, true, 400, 670, 100, wholeSeconds, offcenter);
    EXPECT_TRUE(right.moves);
    EXPECT_DOUBLE_EQ(right.value, 398);  // right edge (offset 2) at the pointer
    const slider::PointerStep left = slider::trackPointer(track, true, 50, 670, 100, wholeSeconds, offcenter);
    EXPECT_DOUBLE_EQ(left.value, 50);  // left edge at the pointer
}

TEST(SliderPointer, PressThatWouldNotChangeTheValueCentresTheMarker) {
    // Ten seconds over 668 pixels: pixels 0..33 all round to second 0.
    const slider::Track track = stripTrack(10);
    int offcenter = 0;
    // Column 20 is about 0.3 s, which rounds to the current value 0, so the press is still used
    // and offcenter becomes half the marker's width.
    const slider::PointerStep step = slider::trackPointer(track, true, 20, 670, 0, wholeSeconds, offcenter);
    EXPECT_EQ(offcenter, 1);  // S / 2
    EXPECT_TRUE(step.used);
    EXPECT_DOUBLE_EQ(step.value, 0);
}

TEST(SliderPointer, DragBeyondTheEndsStopsAtTheRange) {
    const slider::Track track = stripTrack(668);
    int offcenter = 1;
    // The value clamps to 0 or 668, and offcenter takes the edge offset the clamped marker leaves:
    // 0 at the left end, 2 at the right.
    EXPECT_DOUBLE_EQ(slider::trackPointer(track, false, -50, 670, 100, wholeSeconds, offcenter).value, 0);
    EXPECT_EQ(offcenter, 0);
    offcenter = 1;
    EXPECT_DOUBLE_EQ(slider::trackPointer(track, false, 900, 670, 100, wholeSeconds, offcenter).value, 668);
    EXPECT_EQ(offcenter, 2);
}

TEST(SliderPointer, ThumbAsLongAsTheSliderIgnoresThePointer) {
    slider::Track track = stripTrack(100);
    track.thumbSize = 1.0;
    int offcenter = 0;
    // With the thumb as long as the slider there is no travel, so the press is not used.
    EXPECT_FALSE(slider::trackPointer(track, true, 10, 100, 0, wholeSeconds, offcenter).used);
}

TEST(SliderTip, ShowsTheWholeSecondsAfterThePeriodsStartInLocalTime) {
    // 2023-08-21 11:00:00 UTC is 14:00:00 in Moscow.
    EXPECT_EQ(slider::tipText(1692615600, 90.7), "2023-08-21 14:01:30");
    EXPECT_EQ(slider::tipText(1692615600, 0.0), "2023-08-21 14:00:00");
}

}  // namespace
