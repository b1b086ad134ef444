/*
 * Builds the modal details window: a white panel of bold right-aligned labels beside three
 * single-line outputs and three wrapping verdict boxes, a comment display and an OK button.
 * showModal fills the comment from the detail host's cause, places the window under the menu bar,
 * pauses the host and shows the window modally. OK hides it and unpauses the host. The window owns
 * the comment buffer, which the display only references.
 */
#include "qv_player/VideoInfoWindow.h"

#include "qv_player/DetailHost.h"
#include "qv_player/DetailWindows.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>

namespace {

// A right-aligned bold field label.
Fl_Box* fieldLabel(int y, int h, const char* text, Fl_Align vertical) {
    // Labels span x 10 to 135 and align right, so their text ends where the outputs at x 135
    // begin.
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
    return output;
}

Fl_Box* verdictBox(int y, int h) {
    // Starts with no text; the wrap flag makes long text break at the 235-pixel width from the top
    // left.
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

    auto* panel = new Fl_Group(5, 25, 370, 205);
    panel->box(FL_EMBOSSED_BOX);
    panel->color(FL_WHITE);
    // Each row starts at the previous row's y plus its height: 27+15=42, 42+15=57, 57+15=72,
    // 72+90=162, 162+30=192, ending at 222 inside a panel that reaches 230.
    fieldLabel(27, 15, "Отправитель:", FL_ALIGN_CENTER);
    senderOutput = fieldOutput(27);
    fieldLabel(42, 15, "ИНН:", FL_ALIGN_CENTER);
    innOutput = fieldOutput(42);
    fieldLabel(57, 15, "КПП:", FL_ALIGN_CENTER);
    kppOutput = fieldOutput(57);
    fieldLabel(72, 90, "Подлинность:", FL_ALIGN_TOP);
    authenticityText = verdictBox(72, 90);
    fieldLabel(162, 30, "Подпись видео:", FL_ALIGN_TOP);
    signatureText = verdictBox(162, 30);
    fieldLabel(192, 30, "Штамп времени:", FL_ALIGN_TOP);
    timestampText = verdictBox(192, 30);
    panel->end();

    detail::caption(5, 237, "Комментарий");
    // The buffer starts empty with a 1024-byte gap.
    commentBuffer = new Fl_Text_Buffer(0, 1024);
    auto* comment = new Fl_Text_Display(5, 252, 370, 130);
    comment->buffer(commentBuffer);
    comment->box(FL_EMBOSSED_BOX);
    comment->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    comment->textfont(FL_COURIER);
    comment->textsize(12);

    detail::okButton(325, 387, okClicked, this);
    end();
    // Built hidden; showModal is what displays it.
    hide();
}

VideoInfoWindow::~VideoInfoWindow() {
    // The display leaves the buffer on destruction: the buffer goes last.
    clear();
    delete commentBuffer;
}

int VideoInfoWindow::handle(int event) { return Fl_Window::handle(event); }

void VideoInfoWindow::showModal() {
    DetailHost& host = detailHost();
    // The comment is refreshed from the host's current cause each time the window is shown.
    commentBuffer->text(detail::commentText(host.cause()).c_str());
    detail::placeUnderMenuBar(this, 110);
    // The host is paused before the modal show; hideModal makes the matching unpause.
    host.modalPause();
    detail::showModalWindow(this);
}

void VideoInfoWindow::hideModal() {
    hide();
    detailHost().modalUnpause();
}

// The button's user data is this window, set when the OK button is created.
void VideoInfoWindow::okClicked(Fl_Widget*, void* data) { static_cast<VideoInfoWindow*>(data)->hideModal(); }
