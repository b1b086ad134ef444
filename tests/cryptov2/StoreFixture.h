/*
 * Supplies the store and context helpers used by the signing and store tests. ContextPtr owns a
 * certificate context and frees it with CertFreeCertificateContext. context() converts an OpenSSL
 * X509 into such an owned context. addToStore opens a named system store and adds a fresh context
 * with the ADD_NEW disposition, failing the current test through ASSERT if either step fails.
 * storeThumbprints lists a store's certificates as hex of their hash property, freeing each
 * context that certStoreList yields.
 */
#pragma once
// Shared pieces of the store, key, signing and encryption tests: the log
// recorder, certificate contexts of test certificates and the stores' contents.
// Their PKI: TestPki::trustedRoot() with containerSignerSpec() holders.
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

// Takes ownership of whatever certContextFromX509 returns, including nullptr.
inline ContextPtr context(X509* cert) { return ContextPtr(qv::crypto::certContextFromX509(cert)); }

inline void addToStore(const std::string& store, X509* cert) {
    ContextPtr c = context(cert);
    HCERTSTORE s = qv::crypto::CertOpenSystemStoreByName(store);
    // ASSERT in a void helper returns only from the helper, so the calling test keeps running
    // after a failure here.
    ASSERT_TRUE(s);
    ASSERT_TRUE(
        qv::crypto::CertAddCertificateContextToStore(s, c.get(), qv::crypto::CERT_STORE_ADD_NEW, nullptr));
}

inline std::vector<std::string> storeThumbprints(const std::string& store) {
    std::vector<std::string> out;
    HCERTSTORE s = qv::crypto::CertOpenSystemStoreByName(store);
    for (const CERT_CONTEXT* c : qv::crypto::certStoreList(s)) {
        binary_data_t sha1;
        // The hash property is read into a byte buffer and turned into hex, which is the form the
        // tests compare against sha1Hex.
        qv::crypto::CertGetCertificateContextProperty(*c, qv::crypto::CERT_HASH_PROP_ID, sha1);
        out.push_back(BufferToHex(sha1));
        // Each context yielded by certStoreList is freed here, so the loop treats the list's
        // entries as owned by the caller.
        qv::crypto::CertFreeCertificateContext(c);
    }
    return out;
}

}  // namespace qvtest
