#pragma once
// The certificate viewer window: what the certificate is (subject, issuer,
// validity, serial number, thumbprint, algorithms, subject attributes) and
// its certification path as far as the certificates that came with it reach.
// The user can neither edit the certificate nor add it to a store here.
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qvcrypto {

struct CertificateView {
    std::string title;                                        // UTF-8
    std::vector<std::pair<std::string, std::string>> fields;  // label, value (UTF-8)
    std::vector<std::string> path;                            // root first, the certificate last
};

CertificateView describeCertificateForViewer(const CERT_CONTEXT& cert);

// Runs the modal window on the calling (GUI) thread until the user closes
// it. False when no display is available.
bool showCertificateWindow(const CERT_CONTEXT& cert, HWND owner);

}  // namespace qvcrypto
