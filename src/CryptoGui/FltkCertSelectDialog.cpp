/*
 * Offers certificates in a modal FLTK window and reports the user's choice.
 * selectCertificateWindow turns each offered certificate into a CertificateEntry of viewer texts.
 * chooseCertificateEntry builds the window, and a Dialog, shared with the widget callbacks through
 * their user-data pointer, records the choice and ends the local event loop. The caller receives a
 * duplicated context or null.
 */
#include "CryptoGui/FltkCertSelectDialog.h"

#include "cryptov2/CertificateView.h"
#include "platform/crypto/CertContext.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Return_Button.H>

#include <memory>
#include <utility>

#include "UtilsGui/StandardDialogs.h"
#include "platform/Utf8.h"

namespace qv::crypto {
namespace {

// Fl_Browser lines are tab-separated columns; tabs inside a text would shift them.
std::string cell(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string details(const CertificateEntry& e) {
    return "Кому выдан: " + e.subject + "\nКем выдан: " + e.issuer + "\nДействителен с: " + e.notBefore +
           "\nДействителен по: " + e.notAfter + "\nСерийный номер: " + e.serial +
           "\nОтпечаток: " + e.thumbprint;
}

// Holds non-owning pointers to the stack widgets of chooseCertificateEntry, so they are valid only
// while that call runs. result stays -1 until a choice is accepted.
struct Dialog {
    const std::vector<CertificateEntry>* entries = nullptr;
    Fl_Double_Window* window = nullptr;
    Fl_Hold_Browser* list = nullptr;
    Fl_Multiline_Output* info = nullptr;
    Fl_Return_Button* ok = nullptr;
    int result = -1;
    bool done = false;

    void showDetails() {
        int line = list->value();
        if (line >= 1 && line <= static_cast<int>(entries->size())) {
            info->value(details((*entries)[static_cast<size_t>(line - 1)]).c_str());
            ok->activate();
        } else {
            info->value("");
            ok->deactivate();
        }
    }

    void finish(bool accept) {
        int line = list->value();
        result = (accept && line >= 1 && line <= static_cast<int>(entries->size())) ? line - 1 : -1;
        done = true;
        window->hide();
    }

    static void onList(Fl_Widget*, void* p) {
        Dialog* d = static_cast<Dialog*>(p);
        d->showDetails();
        // A positive click count marks a double click; it is reset so that the next single click
        // does not choose as well.
        if (Fl::event_clicks() > 0 && d->list->value() > 0) {
            Fl::event_clicks(0);
            d->finish(true);
        }
    }
    static void onOk(Fl_Widget*, void* p) { static_cast<Dialog*>(p)->finish(true); }
    static void onCancel(Fl_Widget*, void* p) { static_cast<Dialog*>(p)->finish(false); }
};

}  // namespace

CertificateEntry describeCertificate(const CERT_CONTEXT& cert) {
    // The same texts as the certificate viewer shows (names, local times).
    const CertificateView view = describeCertificateForViewer(cert);
    CertificateEntry e;
    const std::pair<const char*, std::string*> wanted[] = {
        {"Кому выдан", &e.subject},        {"Кем выдан", &e.issuer},
        {"Действителен с", &e.notBefore},  {"Действителен по", &e.notAfter},
        {"Серийный номер", &e.serial},     {"Отпечаток (SHA-1)", &e.thumbprint},
    };
    // Fields are matched by exact label, so a member whose label is absent from the view stays
    // empty. The thumbprint comes from the "Отпечаток (SHA-1)" field.
    for (const auto& [label, value] : view.fields)
        for (const auto& [name, target] : wanted)
            if (label == name) *target = value;
    return e;
}

const CERT_CONTEXT* selectCertificateWindow(const std::wstring& title,
                                            const std::vector<const CERT_CONTEXT*>& offered) {
    popupSelectCertificateWindow();
    std::vector<CertificateEntry> entries;
    entries.reserve(offered.size());
    for (const CERT_CONTEXT* cert : offered)
        entries.push_back(cert ? describeCertificate(*cert) : CertificateEntry());
    int chosen = chooseCertificateEntry(qv::utf8::wideToUtf8(title), entries);
    // A result of -1, an index past the end or a null slot each give null.
    if (chosen < 0 || static_cast<size_t>(chosen) >= offered.size() || !offered[static_cast<size_t>(chosen)])
        return nullptr;
    return CertDuplicateCertificateContext(offered[static_cast<size_t>(chosen)]);
}

int chooseCertificateEntry(const std::string& title, const std::vector<CertificateEntry>& entries) {
    Dialog d;
    d.entries = &entries;
    const int W = 640, H = 440;
    Fl_Double_Window window(W, H);
    window.copy_label(title.c_str());
    d.window = &window;

    // Static because the browser keeps this pointer. The header boxes use the same widths, so the
    // third header starts at 10 + 220 + 180 = 410 and is 640 - 20 - 400 = 220 wide.
    static const int widths[] = {220, 180, 0};
    Fl_Box h1(10, 8, widths[0], 20, "Кому выдан");
    Fl_Box h2(10 + widths[0], 8, widths[1], 20, "Кем выдан");
    Fl_Box h3(10 + widths[0] + widths[1], 8, W - 20 - widths[0] - widths[1], 20, "Действителен по");
    for (Fl_Box* h : {&h1, &h2, &h3}) h->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    Fl_Hold_Browser list(10, 30, W - 20, 210);
    list.column_widths(widths);
    list.column_char('\t');
    list.format_char(0);
    list.callback(Dialog::onList, &d);
    // The callback also fires when the highlighted line is clicked again, so a double click on
    // that line still chooses.
    list.when(FL_WHEN_CHANGED | FL_WHEN_NOT_CHANGED);
    for (const CertificateEntry& e : entries)
        list.add((cell(e.subject) + "\t" + cell(e.issuer) + "\t" + cell(e.notAfter)).c_str());
    d.list = &list;

    Fl_Multiline_Output info(10, 250, W - 20, 140);
    info.textsize(13);
    d.info = &info;

    Fl_Return_Button ok(W - 220, H - 40, 100, 30, "OK");
    ok.callback(Dialog::onOk, &d);
    d.ok = &ok;
    Fl_Button cancel(W - 110, H - 40, 100, 30, "Отмена");
    cancel.callback(Dialog::onCancel, &d);

    // Closing the window or pressing Escape goes through the window callback and cancels.
    window.callback(Dialog::onCancel, &d);
    window.end();
    window.set_modal();
    // The first line starts highlighted, so OK is enabled whenever there is something to choose.
    if (!entries.empty()) list.value(1);
    d.showDetails();
    window.show();
    while (!d.done && window.shown()) Fl::wait();
    // The window can also disappear without finish having run; that counts as no choice.
    if (!d.done) d.result = -1;
    return d.result;
}

}  // namespace qv::crypto
