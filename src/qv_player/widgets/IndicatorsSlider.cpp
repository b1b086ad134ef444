/*
 * Draws and drives the strip's position slider and its tip window. Each draw and pointer event
 * builds a slider::Track from the slider's current settings, which places the thumb and tracks the
 * pointer. Only the thumb is drawn, with a cap and, under the gtk+ scheme, gripper lines. A press
 * pauses playback through detailHost and shows a TipWin with the time at the slider's value;
 * release, leave or hide hides it and unpauses. Drags go through slider::trackPointer, and
 * handle_drag then sets the value, whose callback in IndicatorsWindow calls updateTooltip.
 */
#include "qv_player/widgets/IndicatorsSlider.h"

#include "qv_player/widgets/DetailHost.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/logic/SliderTrack.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/fl_draw.H>

namespace {

// The pointer's offset from the marker, shared by all sliders.
int g_offcenter = 0;

// Fill sliders draw a bar from the minimum to the value rather than a thumb, so the gripper lines
// are skipped for them.
bool isFillType(int type) { return type == FL_HOR_FILL_SLIDER || type == FL_VERT_FILL_SLIDER; }

// Rebuilt on every draw and pointer event so it always follows the current range and type;
// slider_size is the thumb's fraction of the track, 0.003 for the strip's slider.
slider::Track trackOf(Fl_Slider& s) {
    slider::Track track;
    track.horizontal = (s.type() & FL_HORIZONTAL) != 0;
    track.fill = isFillType(s.type());
    track.minimum = s.minimum();
    track.maximum = s.maximum();
    track.thumbSize = s.slider_size();
    return track;
}

}  // namespace

TipWin::TipWin(int w, int h, const char* label) : Fl_Menu_Window(w, h, label) {}

TipWin::~TipWin() = default;

void TipWin::draw() {
    // A bordered box over the whole window in a fixed palette colour; the text goes 3 pixels
    // inside it on each side.
    draw_box(FL_BORDER_BOX, 0, 0, w(), h(), Fl_Color(175));
    fl_color(FL_BLACK);
    fl_font(labelfont(), labelsize());
    fl_draw(text.c_str(), 3, 3, w() - 6, h() - 6, Fl_Align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE), nullptr, 1);
}

// The font must be set before fl_measure, which measures with the current font; the window keeps
// its position and becomes 8 pixels wider than the text and exactly as high.
void TipWin::value(int32_t base, double offset) {
    text = slider::tipText(base, offset);
    fl_font(labelfont(), labelsize());
    int W = 0, H = 0;
    fl_measure(text.c_str(), W, H, 0);
    resize(x(), y(), W + 8, H);
    redraw();
}

IndicatorsSlider::IndicatorsSlider(int x, int y, int w, int h, const char* label)
    : Fl_Slider(FL_HOR_SLIDER, x, y, w, h, label) {
    // A window created while a group is being built would become that group's child; clearing the
    // current group makes the tip a top-level window, and restoring it lets the caller's building
    // go on.
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    tipWindow = new TipWin(1, 1);
    tipWindow->text = "X.XX";
    tipWindow->clear_border();
    // Frameless and placed by the program rather than by the window manager.
    tipWindow->set_override();
    tipWindow->set_tooltip_window();
    tipWindow->end();
    Fl_Group::current(current);
    // Created hidden; only a press on the slider shows it.
    tipWindow->hide();
}

IndicatorsSlider::~IndicatorsSlider() { delete tipWindow; }

// The start comes from the IndicatorsWindow holding the slider; under any other parent it is 0, so
// the tip then counts from the Unix epoch.
int32_t IndicatorsSlider::periodStart() const {
    auto* strip = dynamic_cast<IndicatorsWindow*>(parent());
    return strip ? strip->periodStart : 0;
}

// Screen coordinates of the current event, 20 pixels below the pointer; meaningful only while an
// event is handled.
void IndicatorsSlider::placeTip() { tipWindow->position(Fl::event_x_root(), Fl::event_y_root() + 20); }

// Only a full redraw paints the box (FL_NO_BOX on the strip, so nothing); the thumb is drawn
// inside the box's insets.
void IndicatorsSlider::draw() {
    if (damage() & FL_DAMAGE_ALL) draw_box();
    drawInternal(x() + Fl::box_dx(box()), y() + Fl::box_dy(box()), w() - Fl::box_dw(box()),
                 h() - Fl::box_dh(box()));
}

void IndicatorsSlider::drawInternal(int X, int Y, int W, int H) {
    const slider::Rect thumb = trackOf(*this).thumb(X, Y, W, H, value());
    Fl_Boxtype box1 = slider();
    if (!box1) {
        // Falls back to the slider's own box with its lowest bit cleared, and to FL_UP_BOX when
        // that is no box at all.
        box1 = static_cast<Fl_Boxtype>(box() & -2);
        if (!box1) box1 = FL_UP_BOX;
    }
    const bool nice = type() == FL_HOR_NICE_SLIDER || type() == FL_VERT_NICE_SLIDER;
    if (nice) {
        // Never created by the program: drawn as the toolkit draws it.
        Fl_Slider::draw(X, Y, W, H);
        return;
    }
    // A thumb of zero width or height draws nothing, but the label is still placed.
    if (thumb.w > 0 && thumb.h > 0) {
        // The cap: 8 pixels high and 4 pixels wider than the thumb on each side, along its top, so
        // the thin marker stays visible.
        draw_box(box1, thumb.x - 4, thumb.y, thumb.w + 8, 8, selection_color());
        draw_box(box1, thumb.x, thumb.y, thumb.w, thumb.h, selection_color());
        if (!isFillType(type()) && Fl::is_scheme("gtk+")) {
            // The scheme's gripper lines across a long enough thumb.
            if (horizontal() && thumb.w > thumb.h + 8) {
                const int cx = thumb.x + thumb.w / 2, y1 = thumb.y + 2, y2 = thumb.y + thumb.h - 3;
                for (int dx = -4; dx <= 4; dx += 4) {
                    fl_color(fl_darker(selection_color()));
                    fl_line(cx + dx, y1, cx + dx, y2);
                }
            } else if (!horizontal() && thumb.h > thumb.w + 8) {
                const int cy = thumb.y + thumb.h / 2, x1 = thumb.x + 2, x2 = thumb.x + thumb.w - 3;
                for (int dy = -4; dy <= 4; dy += 4) {
                    fl_color(fl_darker(selection_color()));
                    fl_line(x1, cy + dy, x2, cy + dy);
                }
            }
        }
    }
    draw_label(thumb.x, thumb.y, thumb.w, thumb.h);
}

// The tip and the pause are handled first; every event then still goes to handleInternal with the
// box's insets.
int IndicatorsSlider::handle(int event) {
    switch (event) {
        case FL_PUSH:
            // Pauses before the tip is shown, so the tip's time matches a still picture.
            detailHost().modalPause();
            placeTip();
            tipWindow->value(periodStart(), value());
            tipWindow->show();
            // Takes keyboard focus only when the toolkit shows focus.
            if (Fl::visible_focus()) {
                Fl::focus(this);
                redraw();
            }
            break;
        case FL_RELEASE:
        case FL_LEAVE:
        case FL_HIDE:
            // Leave and hide also end a press, so a drag that leaves the slider hides the tip and
            // unpauses.
            tipWindow->hide();
            detailHost().modalUnpause();
            break;
        default:
            break;
    }
    return handleInternal(event, x() + Fl::box_dx(box()), y() + Fl::box_dy(box()), w() - Fl::box_dw(box()),
                          h() - Fl::box_dh(box()));
}

int IndicatorsSlider::handleInternal(int event, int X, int Y, int W, int H) {
    // Only presses and drags move the value; every other event keeps the toolkit slider's
    // handling.
    if (event != FL_PUSH && event != FL_DRAG) return Fl_Slider::handle(event);
    if (event == FL_PUSH) {
        // The tracker tells whether the slider was deleted during handle_push; the push then ends
        // without touching it.
        Fl_Widget_Tracker tracker(this);
        handle_push();
        if (tracker.deleted()) return 1;
    }
    // Track length and pointer offset along the slider's axis, both measured from the inner box.
    const int ww = horizontal() ? W : H;
    const int mx = horizontal() ? Fl::event_x() - X : Fl::event_y() - Y;
    // The lambda is the valuator's rounding to its step: with the strip's step of 1, a pointer at
    // 12.6 seconds gives 13; g_offcenter is handed over on every press and drag.
    const slider::PointerStep step = slider::trackPointer(
        trackOf(*this), event == FL_PUSH, mx, ww, value(), [this](double v) { return round(v); },
        g_offcenter);
    // An event the tracking does not use returns 0, so the toolkit can offer it to other widgets.
    if (!step.used) return 0;
    // handle_drag sets the value and runs the callback when it changed.
    if (step.moves) handle_drag(step.value);
    return 1;
}

// Called from the slider's callback during a press or drag, so the event's pointer position is
// current when the tip is placed.
void IndicatorsSlider::updateTooltip() {
    tipWindow->value(periodStart(), value());
    placeTip();
}
