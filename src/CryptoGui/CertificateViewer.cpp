/*
 * Shows one certificate in a modal FLTK window with two tabs. One tab lists the labeled fields
 * from describeCertificateForViewer; the other lists the certification path, indented one level
 * per step. A local event loop runs the window until OK or closing hides it.
 */
#include "CryptoGui/CertificateViewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Tabs.H>

#include <cstdlib>

#include "cryptov2/CertificateView.h"

namespace qv::crypto {
namespace {

void closeWindow(Fl_Widget* w, void*) { w->window()->hide(); }

}  // namespace

bool showCertificateWindow(const CERT_CONTEXT& cert, HWND owner) {
    const char* display = std::getenv("DISPLAY");
    // Without an X display no window can open; false reports that nothing was shown.
    if (!display || !*display) return false;
    const CertificateView view = describeCertificateForViewer(cert);

    Fl_Double_Window win(640, 460);
    win.copy_label(view.title.c_str());
    Fl_Tabs tabs(10, 10, 620, 400);
    Fl_Group general(10, 35, 620, 375, "Общие");
    Fl_Browser fields(20, 45, 600, 355);
    // Static because Fl_Browser keeps the pointer to this array rather than a copy; the 0 ends the
    // list and gives the value column the rest of the width.
    static int widths[] = {190, 0};
    fields.column_widths(widths);
    fields.column_char('\t');
    // Turns off '@' format codes, so a field text that starts with '@' shows as written.
    fields.format_char('\0');
    for (const auto& f : view.fields) fields.add((f.first + "\t" + f.second).c_str());
    general.end();
    Fl_Group pathGroup(10, 35, 620, 375, "Путь сертификации");
    pathGroup.hide();
    Fl_Browser pathList(20, 45, 600, 355);
    pathList.format_char('\0');
    std::string indent;
    for (const std::string& name : view.path) {
        pathList.add((indent + name).c_str());
        indent += "    ";
    }
    pathGroup.end();
    tabs.end();
    Fl_Return_Button ok(530, 420, 100, 30, "ОК");
    ok.callback(closeWindow);
    win.end();
    win.set_modal();
    if (owner) {
        Fl_Window* o = reinterpret_cast<Fl_Window*>(owner);
        // Centers the window on its owner: an owner at x 100 and 800 wide gives x = 100 + (800 -
        // 640) / 2 = 180.
        win.position(o->x() + (o->w() - win.w()) / 2, o->y() + (o->h() - win.h()) / 2);
    }
    win.show();
    while (win.shown()) Fl::wait();
    return true;
}

}  // namespace qv::crypto
