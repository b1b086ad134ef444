#pragma once
// Certificate handle: a reference-counted, immutable X.509 certificate with
// mutable context properties. Created with CertCreateCertificateContext (one
// reference), shared with CertDuplicateCertificateContext, released with
// CertFreeCertificateContext. Property access is thread-safe.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/OpenSslHandles.h"

typedef struct x509_st X509;

struct CERT_STORE;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType = qv::crypto::X509_ASN_ENCODING;
    X509* x509 = nullptr;   // owned by the context
    binary_data_t encoded;  // DER of the certificate
    // Store the certificate came from, or the certificates that came with it
    // (those of a signed message); may be null.
    std::shared_ptr<CERT_STORE> hCertStore;

    mutable std::mutex mutex;
    mutable std::map<DWORD, binary_data_t> properties;
    // Private key handle cached on the context by the key layer; released with
    // the context's last reference.
    mutable std::shared_ptr<void> cachedKey;
    mutable std::atomic<int> refs{1};

    CERT_CONTEXT() = default;
    ~CERT_CONTEXT();
    CERT_CONTEXT(const CERT_CONTEXT&) = delete;
    CERT_CONTEXT& operator=(const CERT_CONTEXT&) = delete;
};

namespace qv::crypto {

// Null (CRYPT_E_ASN1_BADTAG / CRYPT_E_ASN1_EOD as last error) when the bytes are no certificate.
const CERT_CONTEXT* CertCreateCertificateContext(DWORD encoding, const uint8_t* der, size_t size);
// Takes its own reference on x509.
const CERT_CONTEXT* certContextFromX509(X509* x509);
const CERT_CONTEXT* CertDuplicateCertificateContext(const CERT_CONTEXT* cert);
BOOL CertFreeCertificateContext(const CERT_CONTEXT* cert);

// Holds one reference to a certificate context.
struct CertContextFree {
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
typedef std::unique_ptr<const CERT_CONTEXT, CertContextFree> CertContextPtr;
typedef std::vector<CertContextPtr> CertContextList;

// Properties: CERT_HASH_PROP_ID (SHA-1 of the DER) is present from creation.
// Absent property: false with CRYPT_E_NOT_FOUND.
bool CertGetCertificateContextProperty(const CERT_CONTEXT& cert, DWORD propId, binary_data_t& value);
// A null value removes the property.
bool CertSetCertificateContextProperty(const CERT_CONTEXT& cert, DWORD propId, const binary_data_t* value);

binary_data_t sha1Of(const binary_data_t& data);

// Object identifiers in dotted form (empty for none).
std::string oidText(const ASN1_OBJECT* oid);
std::string certSignatureAlgorithmOid(const CERT_CONTEXT& cert);
std::string certPublicKeyAlgorithmOid(const CERT_CONTEXT& cert);

}  // namespace qv::crypto
