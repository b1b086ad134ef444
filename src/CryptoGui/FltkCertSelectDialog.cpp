#include "CryptoGui/FltkCertSelectDialog.h"

#include "platform/crypto/CertContext.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Multiline_Output.H>
#include <FL/Fl_Return_Button.H>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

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
        if (Fl::event_clicks() > 0 && d->list->value() > 0) {
            Fl::event_clicks(0);
            d->finish(true);
        }
    }
    static void onOk(Fl_Widget*, void* p) { static_cast<Dialog*>(p)->finish(true); }
    static void onCancel(Fl_Widget*, void* p) { static_cast<Dialog*>(p)->finish(false); }
};

std::string nameText(const X509_NAME* name) {
    if (!name) return std::string();
    int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index >= 0) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
        unsigned char* utf8 = nullptr;
        int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (len >= 0) {
            std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
            OPENSSL_free(utf8);
            if (!text.empty()) return text;
        }
    }
    std::string text;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return text;
    if (X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) >= 0) {
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        if (len > 0) text.assign(data, static_cast<size_t>(len));
    }
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    struct tm tm {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::string();
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S UTC", &tm);
    return buf;
}

std::string hexText(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0xF];
    }
    return text;
}

}  // namespace

CertificateEntry describeCertificate(const CERT_CONTEXT& cert) {
    CertificateEntry e;
    const X509* x = cert.x509;
    if (!x) return e;
    e.subject = nameText(X509_get_subject_name(x));
    e.issuer = nameText(X509_get_issuer_name(x));
    e.notBefore = timeText(X509_get0_notBefore(x));
    e.notAfter = timeText(X509_get0_notAfter(x));
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(x))
        e.serial = hexText(ASN1_STRING_get0_data(serial), static_cast<size_t>(ASN1_STRING_length(serial)));
    binary_data_t sha1;
    if (CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, sha1))
        e.thumbprint = hexText(sha1.data(), sha1.size());
    return e;
}

const CERT_CONTEXT* FltkCertSelectDialog::select(const std::wstring& title,
                                                 const std::vector<const CERT_CONTEXT*>& offered) {
    popupSelectCertificateWindow();
    std::vector<CertificateEntry> entries;
    entries.reserve(offered.size());
    for (const CERT_CONTEXT* cert : offered)
        entries.push_back(cert ? describeCertificate(*cert) : CertificateEntry());
    int chosen = chooseCertificateEntry(qv::utf8::wideToUtf8(title), entries);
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

    window.callback(Dialog::onCancel, &d);
    window.end();
    window.set_modal();
    if (!entries.empty()) list.value(1);
    d.showDetails();
    window.show();
    while (!d.done && window.shown()) Fl::wait();
    if (!d.done) d.result = -1;
    return d.result;
}

}  // namespace qv::crypto
