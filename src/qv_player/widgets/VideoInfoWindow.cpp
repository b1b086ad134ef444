#include "qv_player/widgets/VideoInfoWindow.h"

#include "qv_player/widgets/DetailHost.h"
#include "qv_player/widgets/DetailWindows.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

#include <algorithm>

namespace {

// The verdict rows start under the three fields, each at least as tall as
// laid out; the panel ends a little below the last one.
constexpr int kFirstVerdictY = 72;
constexpr int kVerdictMinHeights[3] = {90, 30, 30};
constexpr int kPanelTop = 25;
constexpr int kPanelBottomMargin = 8;
// The comment's caption and display follow the panel; the display ends
// above the OK button and keeps at least three lines.
constexpr int kCommentCaptionGap = 7;
constexpr int kCommentDisplayGap = 15;
constexpr int kCommentDisplayBottom = 382;
constexpr int kCommentDisplayMinHeight = 45;

// The height a verdict's wrapped text takes in its box (the label is drawn
// 3 pixels in from each side).
int verdictTextHeight(Fl_Box* box) {
    if (!box->label() || !*box->label()) return 0;
    int w = box->w() - 6, h = 0;
    box->measure_label(w, h);
    return h;
}

// A right-aligned bold field label.
Fl_Box* fieldLabel(int y, int h, const char* text, Fl_Align vertical) {
    auto* box = new Fl_Box(FL_NO_BOX, 10, y, 125, h, text);
    box->labelfont(FL_HELVETICA_BOLD);
    box->labelsize(12);
    box->labelcolor(FL_BLACK);
    box->align(FL_ALIGN_RIGHT | FL_ALIGN_INSIDE | vertical);
    return box;
}

Fl_Output* fieldOutput(int y) {
    auto* output = new Fl_Output(135, y, 235, 15);
    output->box(FL_FLAT_BOX);
    output->color(FL_WHITE);
    output->textfont(FL_HELVETICA);
    output->textsize(12);
    // The field is read-only: the toolkit still draws a caret where the
    // focus is, so it is drawn in the field's own colour. Text stays
    // selectable for copying.
    output->cursor_color(output->color());
    return output;
}

Fl_Box* verdictBox(int y, int h) {
    auto* box = new Fl_Box(FL_NO_BOX, 135, y, 235, h, nullptr);
    box->labelfont(FL_HELVETICA);
    box->labelsize(12);
    box->labelcolor(FL_BLACK);
    box->align(FL_ALIGN_TOP | FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    return box;
}

}  // namespace

VideoInfoWindow::VideoInfoWindow() : Fl_Double_Window(380, 420) {
    box(FL_BORDER_BOX);
    color(detail::kPanelColour);
    detail::caption(5, 5, "Сведения");

    auto* panel = new Fl_Group(5, kPanelTop, 370, 205);
    panel->box(FL_EMBOSSED_BOX);
    panel->color(FL_WHITE);
    // Rows keep their size and place when the panel grows (layoutRows).
    panel->resizable(nullptr);
    panel_ = panel;
    fieldLabel(27, 15, "Отправитель:", FL_ALIGN_CENTER);
    senderOutput = fieldOutput(27);
    fieldLabel(42, 15, "ИНН:", FL_ALIGN_CENTER);
    innOutput = fieldOutput(42);
    fieldLabel(57, 15, "КПП:", FL_ALIGN_CENTER);
    kppOutput = fieldOutput(57);
    verdictCaptions_[0] = fieldLabel(72, 90, "Подлинность:", FL_ALIGN_TOP);
    authenticityText = verdictBox(72, 90);
    verdictCaptions_[1] = fieldLabel(162, 30, "Подпись видео:", FL_ALIGN_TOP);
    signatureText = verdictBox(162, 30);
    verdictCaptions_[2] = fieldLabel(192, 30, "Штамп времени:", FL_ALIGN_TOP);
    timestampText = verdictBox(192, 30);
    panel->end();

    commentCaption_ = detail::caption(5, 237, "Комментарий");
    commentBuffer = new Fl_Text_Buffer(0, 1024);
    auto* comment = new Fl_Text_Display(5, 252, 370, 130);
    commentDisplay_ = comment;
    comment->buffer(commentBuffer);
    comment->box(FL_EMBOSSED_BOX);
    comment->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    comment->textfont(FL_COURIER);
    comment->textsize(12);

    detail::okButton(325, 387, okClicked, this);
    end();
    hide();
}

VideoInfoWindow::~VideoInfoWindow() {
    // The display leaves the buffer on destruction: the buffer goes last.
    clear();
    delete commentBuffer;
}

int VideoInfoWindow::handle(int event) { return Fl_Window::handle(event); }

void VideoInfoWindow::draw() {
    // The verdicts change while the window may be shown.
    layoutRows();
    Fl_Double_Window::draw();
}

void VideoInfoWindow::layoutRows() {
    Fl_Box* const verdicts[3] = {authenticityText, signatureText, timestampText};
    int y = kFirstVerdictY;
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
        const int h = std::max(kVerdictMinHeights[i], verdictTextHeight(verdicts[i]));
        for (Fl_Box* box : {verdictCaptions_[i], verdicts[i]}) {
            if (box->y() == y && box->h() == h) continue;
            box->resize(box->x(), y, box->w(), h);
            moved = true;
        }
        y += h;
    }
    const int panelHeight = y + kPanelBottomMargin - kPanelTop;
    if (panel_->h() != panelHeight) {
        panel_->resize(panel_->x(), panel_->y(), panel_->w(), panelHeight);
        moved = true;
    }
    const int captionY = panel_->y() + panel_->h() + kCommentCaptionGap;
    const int displayY = captionY + kCommentDisplayGap;
    const int displayH = std::max(kCommentDisplayMinHeight, kCommentDisplayBottom - displayY);
    if (commentCaption_->y() != captionY || commentDisplay_->y() != displayY || commentDisplay_->h() != displayH) {
        commentCaption_->position(commentCaption_->x(), captionY);
        commentDisplay_->resize(commentDisplay_->x(), displayY, commentDisplay_->w(), displayH);
        moved = true;
    }
    if (moved) damage(FL_DAMAGE_ALL);
}

void VideoInfoWindow::showModal() {
    DetailHost& host = detailHost();
    commentBuffer->text(detail::commentText(host.cause()).c_str());
    layoutRows();
    detail::placeUnderMenuBar(this, 110);
    host.modalPause();
    detail::showModalWindow(this);
}

void VideoInfoWindow::hideModal() {
    hide();
    detailHost().modalUnpause();
}

void VideoInfoWindow::okClicked(Fl_Widget*, void* data) { static_cast<VideoInfoWindow*>(data)->hideModal(); }
