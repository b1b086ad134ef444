// Certificates from outside bytes (signatures, the TSP configuration, the
// stores): a certificate made from bytes holds those bytes, reads the same
// from its own encoding and from Base64, has the SHA-1 of its encoding as
// thumbprint, and gives its names and printable details without failing.
#include "support/FuzzSupport.h"

#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace {

struct CertRef {
    const CERT_CONTEXT* cert;
    explicit CertRef(const CERT_CONTEXT* c) : cert(c) {}
    ~CertRef() {
        if (cert) qv::crypto::CertFreeCertificateContext(cert);
    }
    CertRef(const CertRef&) = delete;
    CertRef& operator=(const CertRef&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::crypto;
    const binary_data_t der(data, data + size);
    CertRef made(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der.size()));
    CertRef fromBase64(CryptoV2::base64ToCertContext(base64encode(der)));
    FUZZ_CHECK(!made.cert == !fromBase64.cert);
    if (!made.cert) return 0;
    const CERT_CONTEXT& cert = *made.cert;

    FUZZ_CHECK(cert.x509 != nullptr);
    FUZZ_CHECK(!cert.encoded.empty() && cert.encoded.size() <= der.size());
    FUZZ_CHECK(std::equal(cert.encoded.begin(), cert.encoded.end(), der.begin()));
    FUZZ_CHECK(fromBase64.cert->encoded == cert.encoded);
    CertRef again(CertCreateCertificateContext(X509_ASN_ENCODING, cert.encoded.data(), cert.encoded.size()));
    FUZZ_CHECK(again.cert && again.cert->encoded == cert.encoded);

    binary_data_t thumbprint;
    CryptoV2::getCertificateThumbprint(cert, thumbprint);
    FUZZ_CHECK(thumbprint == sha1Of(cert.encoded));

    const CERT_CONTEXT* copy = CertDuplicateCertificateContext(&cert);
    FUZZ_CHECK(copy == &cert && cert.refs.load() == 2);
    CertFreeCertificateContext(copy);

    for (const char* oid : {"2.5.4.3", "2.5.4.4", "2.5.4.10", "1.2.643.3.131.1.1", "1.2.643.100.1"})
        CryptoV2::getCertificateNameString(cert, oid);
    FUZZ_CHECK(!CryptoV2::getCertPrintableInfo(cert).empty());
    certSignatureAlgorithmOid(cert);
    certPublicKeyAlgorithmOid(cert);
    CryptoV2::getCrlDistPointUrls(&cert);
    std::free(CryptoV2::GetKeyUsagePeriod(&cert));
    return 0;
}
