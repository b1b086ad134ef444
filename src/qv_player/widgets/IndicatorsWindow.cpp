/*
 * Builds and updates the telemetry strip. The constructor adds, in drawing order, the bookmark
 * line, the five MulticolorBarGraph rows, the box-less IndicatorsSlider covering everything and
 * the two period labels. setPeriod stores the period that setTelemetry then uses to turn the
 * records into row segments through strip::telemetryRows. A user's move of the slider reaches
 * positionChanged through sliderCallback, while sliderValue moves it from outside. handle lets a
 * row or a bookmark mark count as under the mouse although the slider covers them.
 */
#include "qv_player/widgets/IndicatorsWindow.h"

#include "qv_player/widgets/BookmarkViews.h"
#include "qv_player/widgets/IndicatorsSlider.h"
#include "qv_player/logic/StripModel.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

MulticolorBarGraph::MulticolorBarGraph(int x, int y, int w, int h, const char* label)
    : Fl_Box(x, y, w, h, label) {}

MulticolorBarGraph::~MulticolorBarGraph() = default;

// The whole area first takes the row's own colour, meaning no information; segments are then
// painted from the last to the first, so earlier ones end on top; colours needs at least as many
// entries as segments.
void MulticolorBarGraph::draw() {
    Fl_Box::draw();
    fl_rectf(x(), y(), w(), h(), color());
    for (size_t i = segments.size(); i-- > 0;) {
        // Turns the segment's start and end fractions into a pixel span of the row's width; a span
        // thinner than a pixel has width 0 and is skipped.
        const strip::PixelSpan span = strip::segmentPixels(w(), segments[i].first, segments[i].second);
        if (span.width > 0) fl_rectf(x() + span.x0, y(), span.width, h(), colours[i]);
    }
}

IndicatorsWindow::IndicatorsWindow(int x, int y, int w, int h, const char* label)
    : Fl_Double_Window(x, y, w, h, label) {
    color(strip::kBackground);
    begin();
    // The top 14 pixels; its children are the marks that handle looks for.
    bookmarkLine = new BookmarksLineView(0, 0, w, 14, nullptr);
    bookmarkLine->color(strip::kBookmarkLineBackground);
    bookmarkLine->end();
    for (int i = 0; i < strip::kRows; ++i) {
        // Two pixels shorter than the row pitch, leaving a gap between rows; shown as no
        // information until setTelemetry.
        rows[i] = new MulticolorBarGraph(0, strip::rowTop(h, i), w, strip::rowPitch(h) - 2);
        rows[i]->color(strip::noInformationColour());
    }
    // Added after the rows and as large as the window, so it is drawn over them and gets the
    // pointer events there; having no box, only its marker shows.
    slider = new IndicatorsSlider(0, 0, w, h, nullptr);
    slider->type(FL_HOR_SLIDER);
    // Values are whole seconds from the period's start.
    slider->range(0, 40);
    slider->step(1);
    slider->box(FL_NO_BOX);
    slider->slider(FL_FLAT_BOX);
    slider->selection_color(strip::kSliderColour);
    slider->slider_size(0.003);
    slider->callback(sliderCallback, this);

    // 100 by 10 pixels, one at each top corner; the end label is right-aligned against the
    // window's right edge.
    startLabel = new Fl_Box(FL_NO_BOX, 0, 10, 100, 10, "");
    endLabel = new Fl_Box(FL_NO_BOX, w - 100, 10, 100, 10, "");
    for (Fl_Box* label : {startLabel, endLabel}) {
        label->labelsize(10);
        label->labelcolor(FL_BLACK);
    }
    startLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    endLabel->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE);
    // Closing the group keeps later widgets out of it; the window resizes all of its children with
    // it.
    end();
    resizable(this);
}

IndicatorsWindow::~IndicatorsWindow() = default;

void IndicatorsWindow::draw() { Fl_Double_Window::draw(); }

// The period is stored first, because the slider's tip and setTelemetry read it from here.
void IndicatorsWindow::setPeriod(int32_t start, int32_t end) {
    periodStart = start;
    periodEnd = end;
    if (!strip::periodShown(start, end)) {
        slider->deactivate();
        // copy_label keeps its own copy, so the temporary strings from periodLabel may go.
        startLabel->copy_label("");
        endLabel->copy_label("");
    } else {
        slider->activate();
        startLabel->copy_label(strip::periodLabel(start).c_str());
        endLabel->copy_label(strip::periodLabel(end).c_str());
    }
    startLabel->redraw();
    endLabel->redraw();
}

// Uses the stored period, so new records must follow the setPeriod of their period; each row gets
// its own copy of the segments and colours.
void IndicatorsWindow::setTelemetry(const std::vector<TelemetryData>& records, bool internetOk) {
    const std::array<strip::RowBars, strip::kRows> bars =
        strip::telemetryRows(records, periodStart, periodEnd, internetOk);
    for (int i = 0; i < strip::kRows; ++i) {
        rows[i]->segments = bars[i].segments;
        rows[i]->colours.assign(bars[i].colours.begin(), bars[i].colours.end());
    }
    redraw();
}

void IndicatorsWindow::sliderValue(double value, bool force) {
    const double old = slider->value();
    slider->value(value);
    // NaN compares unequal, so it counts as a change.
    if (!(old == value) || force) redraw();
}

// The slider draws no background, so only a redraw of the whole window clears the marker's old
// place.
void IndicatorsWindow::sliderCallback(Fl_Widget*, void* data) {
    auto* self = static_cast<IndicatorsWindow*>(data);
    self->slider->updateTooltip();
    if (self->positionChanged) self->positionChanged(self->slider->value());
    self->redraw();
}

// Without this, the slider over the strip would be under the mouse everywhere; returning 1 keeps
// the move from the slider.
int IndicatorsWindow::handle(int event) {
    if (event == FL_ENTER || event == FL_MOVE) {
        for (MulticolorBarGraph* row : rows) {
            if (Fl::event_inside(row)) {
                Fl::belowmouse(row);
                return 1;
            }
        }
        for (int i = 0; i < bookmarkLine->children(); ++i) {
            Fl_Widget* mark = bookmarkLine->child(i);
            if (Fl::event_inside(mark)) {
                Fl::belowmouse(mark);
                return 1;
            }
        }
    }
    return Fl_Double_Window::handle(event);
}
