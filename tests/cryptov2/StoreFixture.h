#pragma once
// Shared pieces of the store, key, signing and encryption tests: the log
// recorder, and a small GOST PKI (root in "ROOT", CRLs in the
// CRL cache) with signers whose keys live in key containers.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"

namespace qvtest {

struct CertFree {
    void operator()(const CERT_CONTEXT* c) const { qv::crypto::CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

inline ContextPtr context(X509* cert) { return ContextPtr(qv::crypto::certContextFromX509(cert)); }

inline void addToStore(const std::string& store, X509* cert) {
    ContextPtr c = context(cert);
    HCERTSTORE s = qv::crypto::CertOpenSystemStoreByName(store);
    ASSERT_TRUE(s);
    ASSERT_TRUE(
        qv::crypto::CertAddCertificateContextToStore(s, c.get(), qv::crypto::CERT_STORE_ADD_NEW, nullptr));
}

inline std::vector<std::string> storeThumbprints(const std::string& store) {
    std::vector<std::string> out;
    HCERTSTORE s = qv::crypto::CertOpenSystemStoreByName(store);
    for (const CERT_CONTEXT* c : qv::crypto::certStoreList(s)) {
        binary_data_t sha1;
        qv::crypto::CertGetCertificateContextProperty(*c, qv::crypto::CERT_HASH_PROP_ID, sha1);
        out.push_back(BufferToHex(sha1));
        qv::crypto::CertFreeCertificateContext(c);
    }
    return out;
}

// Root CA (trusted, in "ROOT") issuing end certificates whose CRL sits in the
// CRL cache, so that chains build with revocation checking and no network.
class RestPki {
public:
    static constexpr const char* kCrlUrl = "http://127.0.0.1:9/rest-root.crl";

    RestPki() {
        rootKey = makeKey(KeyKind::Gost256);
        CertSpec rootSpec;
        rootSpec.commonName = "Rest Test Root";
        rootSpec.ca = true;
        root = issue(rootSpec, rootKey.get(), nullptr, nullptr);
        addToStore("ROOT", root.get());
        const binary_data_t crl = makeCrl(root.get(), rootKey.get(), {}, time(nullptr) + 30 * 86400);
        qv::crypto::crlCachePut(kCrlUrl, crl);
    }

    static CertSpec signerSpec(const std::string& cn = "Иванов Иван") {
        CertSpec spec;
        spec.commonName = cn;
        spec.subject = {{"SN", "Иванов"}, {"O", "ООО Ромашка"}};
        spec.inn = "007701234567";
        spec.innLe = "7701234567";
        spec.ogrn = "1027700132195";
        spec.crlUrls = {kCrlUrl};
        spec.forEncryption = true;
        return spec;
    }

    CertPtr issueSigner(EVP_PKEY* key, const CertSpec& spec) {
        return issue(spec, key, root.get(), rootKey.get());
    }

    KeyPtr rootKey;
    CertPtr root;
};

}  // namespace qvtest
