/*
 * Loads a client certificate from the current user's "MY" store by SHA-1 thumbprint, unlocks its
 * private key through the key layer (which may ask for a PIN), and puts both into an OpenSSL
 * SSL_CTX. A successful load has to come first, since only it builds a credential. The credential
 * owns one reference to the X509 and one to the key; useIn leaves both owned by the credential.
 */
#include "platform/crypto/TlsClientCert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/crypto/CertStore.h"
#include "platform/crypto/LastError.h"

namespace qv::crypto {
namespace {

// GOST R 34.10-2001 and both GOST R 34.10-2012 key sizes count as GOST; every other base id does
// not.
bool isGostKey(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case NID_id_GostR3410_2012_256:
        case NID_id_GostR3410_2012_512:
        case NID_id_GostR3410_2001:
            return true;
        default:
            return false;
    }
}

}  // namespace

DWORD TlsClientCredential::load(const binary_data_t& sha1, const keys::PinPrompt& prompt,
                                std::shared_ptr<TlsClientCredential>& out) {
    out.reset();
    HCERTSTORE store = CertOpenSystemStoreByName("MY");
    if (!store) return GetLastError();
    const CertContextPtr cert(CertFindCertificateBySha1(store, sha1));
    CertCloseStore(store, 0);
    if (!cert || !cert->x509) return CRYPT_E_NOT_FOUND;
    EVP_PKEY* rawKey = nullptr;
    if (DWORD rc = keys::certificatePrivateKeyAsking(*cert, prompt, rawKey)) return rc;
    EvpPkeyPtr key(rawKey);
    // The context keeps its own reference to the X509, so the credential takes one more for
    // X509Ptr to free.
    X509_up_ref(cert->x509);
    X509Ptr x509(cert->x509);
    out.reset(new TlsClientCredential(std::move(x509), std::move(key)));
    return 0;
}

bool TlsClientCredential::useIn(void* sslContext) const {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
    // Each step runs only if the one before it succeeded. The certificate stays in the context
    // when the key is refused later. The version cap is tried only for a GOST key.
    const bool used = ctx && SSL_CTX_use_certificate(ctx, cert_.get()) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, key_.get()) == 1 &&
                      (!isGostKey(key_.get()) || SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1);
    // Empties OpenSSL's error queue on success and on failure, so later OpenSSL calls on this
    // thread find no leftover entries.
    ERR_clear_error();
    return used;
}

}  // namespace qv::crypto
