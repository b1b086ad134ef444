#pragma once
// The private key of a certificate: found through the certificate's
// key-provider property, opened without any prompt, optionally cached on the
// certificate context (then released with its last reference).
#include <memory>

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

// DER SubjectPublicKeyInfo of the certificate.
std::vector<uint8_t> certificatePublicKeyInfo(const CERT_CONTEXT& cert);

}  // namespace qv::crypto::keys
