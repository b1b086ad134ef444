#pragma once
// The certificate and private key that a TLS client presents: a certificate
// of the current user's store "MY" with the key of its key container. Both
// are held from loading until the object goes; an OpenSSL TLS context takes
// references of its own.
#include <memory>

#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/keys/CertKey.h"

namespace qv::crypto {

class TlsClientCredential {
public:
    // The certificate of "MY" with this SHA-1 thumbprint and its unlocked key;
    // a key that needs a PIN asks `prompt` (keys::certificatePrivateKeyAsking).
    // 0, CRYPT_E_NOT_FOUND when "MY" holds no such certificate, or the key
    // layer's error.
    static DWORD load(const binary_data_t& sha1, const keys::PinPrompt& prompt,
                      std::shared_ptr<TlsClientCredential>& out);

    // Puts the certificate and key into an OpenSSL SSL_CTX (untyped, as libcurl
    // hands it over). A GOST key caps the context at TLS 1.2, the last version
    // whose signature schemes OpenSSL offers for it. False when refused.
    bool useIn(void* sslContext) const;

private:
    TlsClientCredential(X509Ptr cert, EvpPkeyPtr key) : cert_(std::move(cert)), key_(std::move(key)) {}

    X509Ptr cert_;
    EvpPkeyPtr key_;
};

}  // namespace qv::crypto
