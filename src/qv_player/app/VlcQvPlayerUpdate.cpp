// The update check at start-up and the banner of a running server request.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Shared_Image.H>
#include <FL/Fl_Window.H>

#include <algorithm>

#include "UtilsNet/CurlHttpRequest.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/widgets/PlayerUpdateCheck.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "qv_player/widgets/VlcQvPlayerSupport.h"

Fl_Window* VlcQvPlayer::g_bannerWin = nullptr;
Fl_Box* VlcQvPlayer::g_bannerBox = nullptr;
Fl_Button* VlcQvPlayer::g_cancelButton = nullptr;

namespace {

void cancelRequestCb(Fl_Widget*, void* request) {
    if (request) static_cast<CurlHttpRequest*>(request)->cancel();
}

void buildBanner() {
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    int X = 0, Y = 0, W = 0, H = 0;
    Fl::screen_xywh(X, Y, W, H);
    auto* win = new Fl_Window(X + std::max(0, W / 2 - 210), Y + std::max(0, H / 2 - 50), 420, 100);
    win->box(FL_BORDER_BOX);
    win->color(0xF5F5F700);
    Fl_Shared_Image* image = getCacheImg("images/strobe.png");
    auto* imageBox = new Fl_Box(FL_NO_BOX, 15, 20, image->w(), image->h(), nullptr);
    imageBox->image(image);
    imageBox->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    VlcQvPlayer::g_bannerBox = new Fl_Box(FL_NO_BOX, 70, 20, 300, 30, nullptr);
    VlcQvPlayer::g_bannerBox->labelfont(0);
    VlcQvPlayer::g_bannerBox->labelsize(14);
    VlcQvPlayer::g_bannerBox->align(FL_ALIGN_WRAP | FL_ALIGN_INSIDE);
    VlcQvPlayer::g_cancelButton = new Fl_Button(350, 64, 60, 25, "Отмена");
    VlcQvPlayer::g_cancelButton->visible_focus(0);
    VlcQvPlayer::g_cancelButton->shortcut(FL_Escape);
    VlcQvPlayer::g_cancelButton->color(255);
    VlcQvPlayer::g_cancelButton->box(FL_PLASTIC_DOWN_BOX);
    VlcQvPlayer::g_cancelButton->down_box(FL_PLASTIC_DOWN_BOX);
    VlcQvPlayer::g_cancelButton->selection_color(56);
    win->end();
    VlcQvPlayer::g_bannerWin = win;
    Fl_Group::current(current);
}

}  // namespace

void VlcQvPlayer::checkUpdate() {
    if (dataAccessor_) checkPlayerUpdate(dataAccessor_->version());
}

void VlcQvPlayer::showBanner(CurlHttpRequest* request) {
    if (!g_bannerWin) buildBanner();
    if (g_bannerWin->shown() && g_bannerWin->visible()) return;
    g_bannerBox->copy_label(bannerText.c_str());
    g_cancelButton->user_data(request);
    g_cancelButton->callback(cancelRequestCb, request);
    g_bannerWin->set_modal();
    g_bannerWin->clear_border();
    g_bannerWin->set_override();
    g_bannerWin->show();
    setWindowsCursor(FL_CURSOR_WAIT);
}

void VlcQvPlayer::hideBanner() {
    if (g_bannerWin) g_bannerWin->hide();
    setWindowsCursor(FL_CURSOR_DEFAULT);
}
