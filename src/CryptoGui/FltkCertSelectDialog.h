#pragma once
// The certificate selection window of the GUI programs: a modal FLTK window
// with the offered certificates, the details of the highlighted one, "OK" and
// "Отмена" (double click chooses, Escape or closing cancels).
#include <string>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// What the window shows of one certificate; all texts UTF-8.
struct CertificateEntry {
    std::string subject;
    std::string issuer;
    std::string notBefore;
    std::string notAfter;
    std::string serial;
    std::string thumbprint;
};

CertificateEntry describeCertificate(const CERT_CONTEXT& cert);

// Runs the window on the calling (GUI) thread; the index chosen or -1.
int chooseCertificateEntry(const std::string& title, const std::vector<CertificateEntry>& entries);

// The selection: shows the offered certificates (on the GUI thread) and
// returns the chosen one duplicated (the caller owns it), or null.
const CERT_CONTEXT* selectCertificateWindow(const std::wstring& title,
                                            const std::vector<const CERT_CONTEXT*>& offered);

}  // namespace qv::crypto
