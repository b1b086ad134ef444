#pragma once
// A signer of the test PKI: its key in a key container and its certificate
// context linked to that container through the key-provider property.
#include "RestFixture.h"
#include "platform/crypto/keys/CertKey.h"

namespace qvtest {

struct Signer {
    KeyPtr key;
    CertPtr cert;
    ContextPtr context;
};

inline Signer makeSigner(RestPki& pki, KeyKind kind, const std::string& container,
                         const std::string& pin = "", CertSpec spec = RestPki::signerSpec()) {
    Signer s;
    s.key = makeKey(kind);
    s.cert = pki.issueSigner(s.key.get(), spec);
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

}  // namespace qvtest
