#pragma once
// The private key of a certificate: found through the certificate's
// key-provider property, opened without any prompt, optionally cached on the
// certificate context (then released with its last reference).
#include <functional>
#include <memory>
#include <string>

#include "platform/crypto/CertContext.h"
#include "platform/crypto/keys/KeyHandle.h"

namespace qv::crypto::keys {

// False with CRYPT_E_NOT_FOUND (absent) or CRYPT_E_ASN1_BADTAG (damaged) as last error.
bool getKeyProvInfo(const CERT_CONTEXT& cert, KeyProvInfo& info);
bool setKeyProvInfo(const CERT_CONTEXT& cert, const KeyProvInfo& info);

// The key handle of the certificate: the one cached on the context, else one
// opened from the key-provider property (its public key must match the
// certificate's), cached when `cache` is set. 0 or the error code.
DWORD acquireCertificateKey(const CERT_CONTEXT& cert, bool cache, std::shared_ptr<PrivateKeyHandle>& handle);

// The unlocked private key for a signature or a decryption (caller frees).
DWORD certificatePrivateKey(const CERT_CONTEXT& cert, EVP_PKEY*& key);

// Asks the user for the PIN of a key: the PIN typed, or "" when the user
// cancels. `again` is set after a PIN that did not open the key.
typedef std::function<std::string(bool again)> PinPrompt;

// The private key of the certificate (caller frees), opened through the key
// handle cached on the context. A key that needs a PIN asks `prompt` (none:
// as if cancelled) until a PIN opens it; the handle keeps that PIN for the
// context's later uses. A cancel gives ERROR_CANCELLED_CODE, or
// SCARD_W_WRONG_CHV when a wrong PIN was typed before it.
DWORD certificatePrivateKeyAsking(const CERT_CONTEXT& cert, const PinPrompt& prompt, EVP_PKEY*& key);

// DER SubjectPublicKeyInfo of the certificate.
std::vector<uint8_t> certificatePublicKeyInfo(const CERT_CONTEXT& cert);

}  // namespace qv::crypto::keys
