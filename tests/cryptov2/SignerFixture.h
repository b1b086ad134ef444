#pragma once
// A signer of the test PKI: its key in a key container and its certificate
// context linked to that container through the key-provider property.
#include <optional>
#include <string>

#include "StoreFixture.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/keys/CertKey.h"

namespace qvtest {

struct Signer {
    KeyPtr key;
    CertPtr cert;
    ContextPtr context;
};

inline Signer makeSigner(TestPki& pki, KeyKind kind, const std::string& container,
                         const std::string& pin = "", CertSpec spec = containerSignerSpec()) {
    Signer s;
    s.key = makeKey(kind);
    s.cert = pki.issueFor(s.key.get(), spec, pki.root);
    writeContainer(container, s.key.get(), pin, s.cert.get(), kind == KeyKind::Gost512 ? 81 : 80);
    s.context = context(s.cert.get());
    qv::crypto::keys::KeyProvInfo info;
    info.containerName = string2Wide(container);
    info.providerName = L"Test GOST provider";
    info.provType = 80;
    info.keySpec = 2;
    EXPECT_TRUE(qv::crypto::keys::setKeyProvInfo(*s.context, info));
    return s;
}

// Acquires the key of `context` with no PIN given; the exception that ends it
// (none when the key is acquired).
inline std::optional<CryptoException> acquireWithoutPin(const CERT_CONTEXT& context) {
    std::string usedPin, container;
    try {
        CryptoV2::acquirePrivateKey(context, nullptr, usedPin, container);
    } catch (const CryptoException& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace qvtest
