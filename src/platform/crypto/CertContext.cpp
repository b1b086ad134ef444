/*
 * Wraps a parsed X509 in a reference-counted context that also keeps the certificate's DER and a
 * property map, seeded with the SHA-1 of that DER. Creation from bytes or from an X509 both go
 * through makeContext. Duplicating and freeing move an atomic count, and property access locks the
 * context's mutex.
 */
#include "platform/crypto/CertContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/crypto/CertStore.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

// Runs only on the last release in CertFreeCertificateContext.
CERT_CONTEXT::~CERT_CONTEXT() { X509_free(x509); }

namespace qv::crypto {

std::string oidText(const ASN1_OBJECT* obj) {
    if (!obj) return std::string();
    char buf[128];
    // n is the full text length, so n >= 128 means truncated text, which gives an empty string
    // rather than a partial OID.
    int n = OBJ_obj2txt(buf, sizeof(buf), obj, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof(buf))) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

namespace {

// Takes the reference on x509 over. `der`, when given, is the encoding the
// certificate was read from and stays its encoding byte for byte.
CERT_CONTEXT* makeContext(X509Ptr x509, binary_data_t der = binary_data_t()) {
    // Without given bytes the certificate is re-encoded; the thumbprint always covers the stored
    // encoding.
    if (der.empty() && !encodeDer(i2d_X509, x509.get(), der)) {
        ERR_clear_error();
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    auto* ctx = new CERT_CONTEXT();
    ctx->x509 = x509.release();
    ctx->encoded = std::move(der);
    ctx->properties[CERT_HASH_PROP_ID] = sha1Of(ctx->encoded);
    return ctx;
}

}  // namespace

binary_data_t sha1Of(const binary_data_t& data) {
    binary_data_t out(20);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr);
    out.resize(len);
    return out;
}

const CERT_CONTEXT* CertCreateCertificateContext(DWORD encoding, const uint8_t* der, size_t size) {
    // A zero size reports end of data even when der is null; a missing encoding flag or null
    // pointer reports a bad argument.
    if (!(encoding & X509_ASN_ENCODING) || !der || size == 0) {
        SetLastError(size == 0 ? CRYPT_E_ASN1_EOD : E_INVALIDARG_CODE);
        return nullptr;
    }
    const unsigned char* p = der;
    // d2i moves p past the certificate, and only the consumed bytes [der, p) are kept, so trailing
    // bytes are dropped.
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(size)));
    if (!x) {
        unsigned long err = ERR_peek_last_error();
        ERR_clear_error();
        // Truncated input maps to end of data, any other parse failure to a bad tag.
        SetLastError(ERR_GET_REASON(err) == ASN1_R_TOO_LONG || ERR_GET_REASON(err) == ASN1_R_HEADER_TOO_LONG
                         ? CRYPT_E_ASN1_EOD
                         : CRYPT_E_ASN1_BADTAG);
        return nullptr;
    }
    // A re-encoding may differ from the bytes given (unused bits of a bit string).
    return makeContext(std::move(x), binary_data_t(der, p));
}

const CERT_CONTEXT* certContextFromX509(X509* x509) {
    if (!x509) {
        SetLastError(E_INVALIDARG_CODE);
        return nullptr;
    }
    // The caller keeps its own reference; if makeContext fails, X509Ptr drops the one taken here.
    X509_up_ref(x509);
    return makeContext(X509Ptr(x509));
}

const CERT_CONTEXT* CertDuplicateCertificateContext(const CERT_CONTEXT* cert) {
    if (cert) cert->refs.fetch_add(1);
    return cert;
}

BOOL CertFreeCertificateContext(const CERT_CONTEXT* cert) {
    // fetch_sub returns the old count, so 1 means the last reference; TRUE even for null.
    if (cert && cert->refs.fetch_sub(1) == 1) delete cert;
    return TRUE;
}

bool CertGetCertificateContextProperty(const CERT_CONTEXT& cert, DWORD propId, binary_data_t& value) {
    std::lock_guard<std::mutex> lock(cert.mutex);
    auto it = cert.properties.find(propId);
    if (it == cert.properties.end()) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return false;
    }
    // The caller gets a copy made under the lock.
    value = it->second;
    return true;
}

bool CertSetCertificateContextProperty(const CERT_CONTEXT& cert, DWORD propId, const binary_data_t* value) {
    std::lock_guard<std::mutex> lock(cert.mutex);
    if (value)
        cert.properties[propId] = *value;
    else
        cert.properties.erase(propId);
    return true;
}

std::string certSignatureAlgorithmOid(const CERT_CONTEXT& cert) {
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(nullptr, &alg, cert.x509);
    const ASN1_OBJECT* obj = nullptr;
    if (alg) X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    return oidText(obj);
}

std::string certPublicKeyAlgorithmOid(const CERT_CONTEXT& cert) {
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.x509);
    ASN1_OBJECT* obj = nullptr;
    if (!pub || !X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, pub)) return std::string();
    return oidText(obj);
}

}  // namespace qv::crypto
