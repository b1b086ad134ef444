/*
 * Links a certificate context to the private key in its key container. The key-provider property
 * is kept on the certificate as JSON text. acquireCertificateKey reads it, opens the named
 * container (whose stored public key must equal the certificate's SPKI) and can cache the handle
 * on the context under the context's mutex. certificatePrivateKeyAsking adds a PIN loop on top of
 * that handle.
 */
#include "platform/crypto/keys/CertKey.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/Utf8.h"

namespace qv::crypto::keys {

bool getKeyProvInfo(const CERT_CONTEXT& cert, KeyProvInfo& info) {
    binary_data_t raw;
    // A property that is present but empty counts as absent.
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, raw) || raw.empty()) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return false;
    }
    // The property bytes are JSON text, parsed by keyProvInfoFromJson.
    if (!keyProvInfoFromJson(std::string(raw.begin(), raw.end()), info)) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    return true;
}

bool setKeyProvInfo(const CERT_CONTEXT& cert, const KeyProvInfo& info) {
    const std::string json = keyProvInfoToJson(info);
    const binary_data_t raw(json.begin(), json.end());
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, &raw);
}

std::vector<uint8_t> certificatePublicKeyInfo(const CERT_CONTEXT& cert) {
    std::vector<uint8_t> spki;
    // A context without x509 gives an empty SPKI, which no stored public key can match.
    if (cert.x509) encodeDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(cert.x509), spki);
    return spki;
}

DWORD acquireCertificateKey(const CERT_CONTEXT& cert, bool cache, std::shared_ptr<PrivateKeyHandle>& handle) {
    handle.reset();
    {
        std::lock_guard<std::mutex> lock(cert.mutex);
        // The lock covers only the cache check: the container is opened without it held.
        if (cert.cachedKey) {
            handle = std::static_pointer_cast<PrivateKeyHandle>(cert.cachedKey);
            return 0;
        }
    }
    KeyProvInfo info;
    if (!getKeyProvInfo(cert, info)) return GetLastError();
    const std::string container = qv::utf8::wideToUtf8(info.containerName);
    const std::vector<uint8_t> spki = certificatePublicKeyInfo(cert);
    std::shared_ptr<PrivateKeyHandle> opened;
    if (DWORD rc = PrivateKeyHandle::open(container, &spki, opened)) return rc;
    if (cache) {
        std::lock_guard<std::mutex> lock(cert.mutex);
        // Another thread may have cached a handle while this one was opening. Its handle wins, so
        // all users of the context share one handle and one PIN.
        if (cert.cachedKey)
            opened = std::static_pointer_cast<PrivateKeyHandle>(cert.cachedKey);
        else
            cert.cachedKey = opened;
    }
    handle = opened;
    return 0;
}

DWORD certificatePrivateKey(const CERT_CONTEXT& cert, EVP_PKEY*& key) {
    key = nullptr;
    std::shared_ptr<PrivateKeyHandle> handle;
    // With cache false, a handle already cached is still used, but a newly opened one is dropped
    // after this call along with any state it held.
    if (DWORD rc = acquireCertificateKey(cert, false, handle)) return rc;
    return handle->privateKey(key);
}

DWORD certificatePrivateKeyAsking(const CERT_CONTEXT& cert, const PinPrompt& prompt, EVP_PKEY*& key) {
    key = nullptr;
    std::shared_ptr<PrivateKeyHandle> handle;
    if (DWORD rc = acquireCertificateKey(cert, true, handle)) return rc;
    DWORD rc = handle->privateKey(key);
    // Only the two PIN codes start the prompt loop; success and every other error go straight
    // back.
    if (rc != kErrSilentContext && rc != kErrWrongPin) return rc;
    DWORD refusal = ERROR_CANCELLED_CODE;
    // `again` is false for the first prompt and true after each wrong PIN.
    for (bool again = false;; again = true) {
        std::string pin = prompt ? prompt(again) : std::string();
        // No prompt, or an empty answer, counts as a cancel.
        if (pin.empty()) break;
        handle->setPin(pin);
        // Wipes the local copy; the handle holds its own.
        OPENSSL_cleanse(&pin[0], pin.size());
        rc = handle->privateKey(key);
        if (rc == kOk) return kOk;
        // Example: a wrong PIN and then a cancel returns SCARD_W_WRONG_CHV, while a cancel at the
        // first prompt returns ERROR_CANCELLED_CODE.
        refusal = rc == kErrWrongPin ? SCARD_W_WRONG_CHV : rc;
        if (rc != kErrWrongPin) break;
    }
    // A PIN that opened nothing is not kept.
    handle->setPin(std::string());
    return refusal;
}

}  // namespace qv::crypto::keys
