#include "CryptoTestUtil.h"

#include "Utils/StringUtils.h"
#include "platform/crypto/CertContext.h"

namespace cryptotest {

qvtest::HttpAnswer answer(int status, const std::string& body, const std::string& contentType) {
    qvtest::HttpAnswer a;
    a.status = status;
    a.body = body;
    // No Content-Type header is added when the type is empty, which is the default in the header.
    if (!contentType.empty()) a.headers.emplace_back("Content-Type", contentType);
    return a;
}

std::string u8(const std::string& text) { return convertToUtf8(text); }
std::string ansi(const std::string& utf8) { return convertFromUtf8(utf8); }

const CERT_CONTEXT* contextOf(const qvtest::PkiCertPtr& cert) {
    const binary_data_t der = cert->der();
    return qv::crypto::CertCreateCertificateContext(qv::crypto::X509_ASN_ENCODING, der.data(), der.size());
}

// The PKI is built in the body because its CRL base URL needs the server's address, and the server
// member is declared, so constructed, first.
PkiWithCrlServer::PkiWithCrlServer() { pki = std::make_unique<qvtest::TestPki>(server.baseUrl() + "/crl"); }

std::string PkiWithCrlServer::crlPath(const qvtest::PkiCertPtr& issuer) const {
    return "/crl/" + issuer->name + ".crl";
}

void PkiWithCrlServer::serveCrls() {
    // The answers hold each issuer's CRL as it is at the time of the call, so revoking later needs
    // another call.
    server.setAnswer(crlPath(pki->root), answer(200, qvtest::toString(pki->crl(pki->root))));
    server.setAnswer(crlPath(pki->intermediate), answer(200, qvtest::toString(pki->crl(pki->intermediate))));
}

}  // namespace cryptotest
