#pragma once
// What the certificate viewer shows of a certificate: subject, issuer,
// validity, serial number, thumbprint, algorithms, subject attributes, and
// its certification path as far as the certificates that came with it reach.
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

struct CertificateView {
    std::string title;                                        // UTF-8
    std::vector<std::pair<std::string, std::string>> fields;  // label, value (UTF-8)
    std::vector<std::string> path;                            // root first, the certificate last
};

CertificateView describeCertificateForViewer(const CERT_CONTEXT& cert);

}  // namespace qv::crypto
