// The indicator strip drawn under Xvfb: its layout, the colours of its rows,
// its labels and slider, and which widget the pointer is over.
#include <gtest/gtest.h>

#include "StripTestHost.h"
#include "StripTestRecords.h"
#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cmath>

namespace {

// The colours use the 0xRRGGBB00 form that pixelAt returns, so a read pixel compares with them
// directly.
constexpr unsigned kGreen = 0x0061D900u;
constexpr unsigned kRed = 0xE52E2E00u;
constexpr unsigned kDark = 0x33333300u;
constexpr unsigned kGrey = 0xA7A8AB00u;
constexpr unsigned kStripBackground = 0xF5F5F700u;
constexpr unsigned kBookmarkBar = 0x76767A00u;
constexpr unsigned kMarker = 0x2E92F500u;

constexpr int32_t kStart = 1692615600;  // 2023-08-21 14:00:00 in Moscow

// Row i's middle line, in strip coordinates.
int rowY(int i) { return 21 + 12 * i + 5; }

// Each test gets a freshly shown strip and a TestDetailHost. The host registers itself as the
// detail host when built and unregisters when destroyed.
class StripWidget : public testing::Test {
protected:
    void SetUp() override {
        // settle lets the window map and draw before a test reads pixels or damage.
        strip = showStrip(top);
        settle();
    }
    // Deleting the top window also deletes the strip, because a toolkit group owns its children.
    void TearDown() override { delete top; }

    TestDetailHost host;
    Fl_Window* top = nullptr;
    IndicatorsWindow* strip = nullptr;
};

TEST_F(StripWidget, ChildrenAreLaidOutInDrawingOrder) {
    // The nine children are the bookmark line, five rows, the slider and two labels, in drawing
    // order. The slider comes after the rows, so its marker paints over them.
    ASSERT_EQ(strip->children(), 9);
    EXPECT_EQ(strip->child(0), strip->bookmarkLine);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(strip->child(1 + i), strip->rows[i]);
        // Rows start at y 21 and step by 12. For example, row 2 sits at y 45, and rowY(2) gives
        // 50, the middle of its 10 pixels.
        EXPECT_EQ(strip->rows[i]->y(), 21 + 12 * i);
        EXPECT_EQ(strip->rows[i]->h(), 10);
        EXPECT_EQ(strip->rows[i]->w(), 670);
        EXPECT_EQ(strip->rows[i]->color(), kDark);
    }
    EXPECT_EQ(strip->child(6), strip->slider);
    EXPECT_EQ(strip->child(7), strip->startLabel);
    EXPECT_EQ(strip->child(8), strip->endLabel);
    EXPECT_EQ(strip->bookmarkLine->h(), 14);
    EXPECT_EQ(strip->bookmarkLine->color(), kBookmarkBar);
    EXPECT_EQ(strip->slider->w(), 670);
    EXPECT_EQ(strip->slider->h(), 80);
    EXPECT_EQ(strip->slider->maximum(), 40);
    EXPECT_EQ(strip->slider->selection_color(), kMarker);
    EXPECT_EQ(strip->endLabel->x(), 570);
    EXPECT_EQ(strip->resizable(), strip);
}

TEST_F(StripWidget, RowsShowTheStatesOverTheirShareOfThePeriod) {
    strip->setPeriod(kStart, kStart + 100);
    // With a 100-second period and a slider maximum of 100, one slider unit is one second, so the
    // value 50 puts the marker in the middle.
    strip->slider->maximum(100);
    strip->sliderValue(50, true);
    TelemetryData firstHalf = telemetryRecord(kStart, kStart + 50, true);
    // With no marketplace state, row 1 stays dark. The false cryptoState is what turns row 3 red.
    firstHalf.hasMarketplace = false;
    firstHalf.cryptoState = false;
    strip->setTelemetry({firstHalf}, true);
    guitest::screenshot("strip_first_half");

    // The record covers 0 to 50 s of 100 s on a 670-pixel row, so x 100 falls inside it and x 500
    // falls past it.
    EXPECT_EQ(pixelAt(strip, 100, rowY(0)), kGreen);
    EXPECT_EQ(pixelAt(strip, 500, rowY(0)), kDark);  // no information for the second half
    EXPECT_EQ(pixelAt(strip, 100, rowY(1)), kDark);  // platform: no state
    EXPECT_EQ(pixelAt(strip, 100, rowY(3)), kRed);   // signature
    // A segment starts one pixel right of the row's left edge.
    EXPECT_EQ(pixelAt(strip, 0, rowY(0)), kDark);
    EXPECT_EQ(pixelAt(strip, 1, rowY(0)), kGreen);
    EXPECT_EQ(pixelAt(strip, 300, 17), kStripBackground);
    EXPECT_EQ(pixelAt(strip, 300, 6), kBookmarkBar);
    // The marker at 50 of 100 s, full height, over the rows.
    EXPECT_EQ(pixelAt(strip, 334, rowY(4)), kMarker);
    EXPECT_EQ(pixelAt(strip, 335, 78), kMarker);
    EXPECT_EQ(pixelAt(strip, 330, 3), kMarker);  // the cap, 10 x 8
    EXPECT_EQ(pixelAt(strip, 339, 7), kMarker);
    EXPECT_NE(pixelAt(strip, 339, 9), kMarker);
}

TEST_F(StripWidget, WithoutInternetEveryRowIsOneGreyBar) {
    strip->setPeriod(kStart, kStart + 100);
    // The false second argument means no internet, so each row becomes one grey bar whatever the
    // record holds.
    strip->setTelemetry({telemetryRecord(kStart, kStart + 100, true)}, false);
    guitest::screenshot("strip_no_internet");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pixelAt(strip, 200, rowY(i)), kGrey) << "row " << i;
        EXPECT_EQ(pixelAt(strip, 660, rowY(i)), kGrey) << "row " << i;
    }
}

TEST_F(StripWidget, EarlierRecordIsPaintedOverALaterOneWhereTheyOverlap) {
    // The records cover 20–60 s and 40–80 s. At x 335 (50 s) both apply and the earlier one's
    // green shows; at x 469 (70 s) only the later one's red shows.
    strip->setPeriod(kStart, kStart + 100);
    strip->sliderValue(0, true);
    strip->setTelemetry(
        {telemetryRecord(kStart + 20, kStart + 60, true), telemetryRecord(kStart + 40, kStart + 80, false)},
        true);
    EXPECT_EQ(pixelAt(strip, 335, rowY(2)), kGreen);  // 50 s: both records
    EXPECT_EQ(pixelAt(strip, 469, rowY(2)), kRed);    // 70 s: only the later
}

TEST_F(StripWidget, PeriodSetsTheLabelsAndTheSliderState) {
    strip->setPeriod(3600, 7200);
    EXPECT_STREQ(strip->startLabel->label(), "04:00:00");
    EXPECT_STREQ(strip->endLabel->label(), "05:00:00");
    EXPECT_TRUE(strip->slider->active());
    // When start equals end, both labels are emptied and the slider is deactivated.
    strip->setPeriod(10, 10);
    EXPECT_STREQ(strip->startLabel->label(), "");
    EXPECT_STREQ(strip->endLabel->label(), "");
    EXPECT_FALSE(strip->slider->active());
    // A zero end keeps the rows empty even without internet.
    strip->setPeriod(0, 0);
    strip->setTelemetry({telemetryRecord(kStart, kStart + 100, true)}, false);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(strip->rows[i]->segments.empty());
}

TEST_F(StripWidget, SliderValueRedrawsOnlyWhenItChangesOrIsForced) {
    // A forced call followed by settle leaves no damage, which is the baseline for the checks
    // below.
    strip->sliderValue(10, true);
    settle();
    ASSERT_EQ(strip->damage(), 0);
    // The same value without forcing schedules no redraw.
    strip->sliderValue(10, false);
    EXPECT_EQ(strip->damage(), 0);
    strip->sliderValue(11, false);
    EXPECT_NE(strip->damage(), 0);
    settle();
    strip->sliderValue(11, true);
    EXPECT_NE(strip->damage(), 0);
    settle();
    // NaN compares unequal to every value, and the test expects it to schedule a redraw.
    strip->sliderValue(std::nan(""), false);
    EXPECT_NE(strip->damage(), 0);
}

TEST_F(StripWidget, SliderMoveTellsTheSlidersPosition) {
    std::vector<double> seen;
    strip->positionChanged = [&seen](double seconds) { seen.push_back(seconds); };
    // A 40-second period leaves the slider's maximum at 40. The callback gets 17, the offset from
    // the period's start, not an absolute time.
    strip->setPeriod(kStart, kStart + 40);
    strip->slider->value(17);
    // do_callback runs the slider's callback as a user drag would, without moving the pointer.
    strip->slider->do_callback();
    EXPECT_EQ(seen, std::vector<double>{17});
}

TEST_F(StripWidget, PointerOverARowOrAMarkMakesItTheWidgetBelowTheMouse) {
    host.setFragment("f.ogg", kStart, kStart + 100);
    // One bookmark at 50 s. refreshBookmarks reads the host's fragment and marks, and here it
    // builds one mark widget.
    host.marks = {DbBookmark("f.ogg", kStart + 50, guitest::ansi("Метка"))};
    strip->bookmarkLine->refreshBookmarks();
    ASSERT_EQ(strip->bookmarkLine->children(), 1);
    Fl_Widget* mark = strip->bookmarkLine->child(0);
    settle();

    // Adding the window and strip offsets turns strip coordinates into screen coordinates for
    // xdotool. Adding the mark's own x and y aims 2 and 5 pixels inside it.
    const int rootX = top->x() + strip->x(), rootY = top->y() + strip->y();
    guitest::xdotool("mousemove " + std::to_string(rootX + mark->x() + 2) + " " +
                     std::to_string(rootY + mark->y() + 5));
    // The pointer's widget changes only once the motion event arrives, so pumpUntil runs the event
    // loop with a limit of 3 until it does.
    EXPECT_TRUE(guitest::pumpUntil([&] { return Fl::belowmouse() == mark; }, 3));
    guitest::xdotool("mousemove " + std::to_string(rootX + 200) + " " + std::to_string(rootY + rowY(2)));
    EXPECT_TRUE(guitest::pumpUntil([&] { return Fl::belowmouse() == strip->rows[2]; }, 3));
}

}  // namespace
