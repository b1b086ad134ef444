/*
 * Tests CryptoV2 chain building against a test PKI whose CRLs are served by a local HTTP server in
 * env. Each test sets trust with installTrust or knowButDistrustRoot and chooses what the server
 * answers. It then builds the signer's chain through chainOf and checks the status bits, the CRL
 * addresses written to urls, the server's request counts and the captured log lines. chainOf frees
 * the chain unless the caller asks to keep it, and then the caller must free it.
 */
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"

using qv::crypto::CERT_E_UNTRUSTEDROOT;
using qvtest::LogCapture;

namespace {

class Chains : public ::testing::Test {
protected:
    cryptotest::PkiWithCrlServer env;
    // A reference into env's PKI; it is declared after env, so env is already constructed when
    // this binds.
    qvtest::TestPki& pki = *env.pki;
    LogCapture log;

    // Root and intermediate known as intermediates only: the root is not trusted.
    void knowButDistrustRoot() {
        HCERTSTORE ca = qv::crypto::CertOpenSystemStoreByName("CA");
        for (const qvtest::PkiCertPtr& c : {pki.root, pki.intermediate}) {
            const CERT_CONTEXT* ctx = cryptotest::contextOf(c);
            // The return value is ignored, so a certificate already in the store does not stop the
            // loop.
            qv::crypto::CertAddCertificateContextToStore(ca, ctx, qv::crypto::CERT_STORE_ADD_NEW, nullptr);
            qv::crypto::CertFreeCertificateContext(ctx);
        }
    }

    // Returns getCertificateChain's status, where a nonzero status must come with a null chain.
    // With kept the caller owns the chain; without it the chain is freed here.
    DWORD chainOf(const qvtest::PkiCertPtr& cert, std::string& urls,
                  const CERT_CHAIN_CONTEXT** kept = nullptr) {
        const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
        const CERT_CHAIN_CONTEXT* chain = nullptr;
        const DWORD result = CryptoV2::getCertificateChain(*ctx, chain, urls);
        if (result) {
            EXPECT_EQ(chain, nullptr);
        }
        if (kept)
            *kept = chain;
        else if (chain)
            qv::crypto::CertFreeCertificateChain(chain);
        qv::crypto::CertFreeCertificateContext(ctx);
        return result;
    }
};

TEST_F(Chains, TrustedChainWithCrlsFromDistributionPoints) {
    pki.installTrust();
    env.serveCrls();
    // Starting from "stale" shows that the call overwrites urls rather than appending to it, so
    // success leaves it empty.
    std::string urls = "stale";
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    ASSERT_EQ(chainOf(pki.signer, urls, &chain), 0u);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(urls, "");
    // The chain is ordered from the leaf up to the root.
    const std::vector<const CERT_CONTEXT*> certs = CryptoV2::GetCertChain(*chain);
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0]->encoded, pki.signer->der());
    EXPECT_EQ(certs[1]->encoded, pki.intermediate->der());
    EXPECT_EQ(certs[2]->encoded, pki.root->der());
    EXPECT_EQ(CryptoV2::verifyCertificateChain(*chain), 0u);
    qv::crypto::CertFreeCertificateChain(chain);
    // Each CRL is fetched exactly once during one chain build.
    EXPECT_EQ(env.server.requestsTo(env.crlPath(pki.intermediate)).size(), 1u);
    EXPECT_TRUE(env.server.requestsTo(env.crlPath(pki.root)).size() == 1u);

    size_t elementLines = 0;
    for (const auto& line : log.messages())
        if (line.level == 4 && line.utf8().rfind("cert chain=0 element=", 0) == 0) ++elementLines;
    EXPECT_EQ(elementLines, 3u);
    EXPECT_TRUE(log.contains("1 simple chains found", 4));
    // A trusted chain logs nothing at level 2, the level at which the failure tests find their
    // messages.
    EXPECT_EQ(log.countAtLevel(2), 0);
}

TEST_F(Chains, CrlsAreCachedUntilTheirNextUpdate) {
    pki.installTrust();
    env.serveCrls();
    std::string urls;
    ASSERT_EQ(chainOf(pki.signer, urls), 0u);
    // With the answers removed, a second success that still shows a single request proves the CRLs
    // came from cache.
    env.server.clearAnswer(env.crlPath(pki.root));
    env.server.clearAnswer(env.crlPath(pki.intermediate));
    EXPECT_EQ(chainOf(pki.signer, urls), 0u);
    EXPECT_EQ(env.server.requestsTo(env.crlPath(pki.intermediate)).size(), 1u);
}

TEST_F(Chains, PassedChainIsReplaced) {
    pki.installTrust();
    env.serveCrls();
    const CERT_CONTEXT* ctx = cryptotest::contextOf(pki.signer);
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    std::string urls;
    ASSERT_EQ(CryptoV2::getCertificateChain(*ctx, chain, urls), 0u);
    // Kept only to name the chain that the second call releases.
    const CERT_CHAIN_CONTEXT* first = chain;
    ASSERT_EQ(CryptoV2::getCertificateChain(*ctx, chain, urls), 0u);
    EXPECT_NE(chain, nullptr);
    (void)first;  // freed by the second call (the sanitizer build checks it)
    qv::crypto::CertFreeCertificateChain(chain);
    qv::crypto::CertFreeCertificateContext(ctx);
}

TEST_F(Chains, UntrustedRoot) {
    knowButDistrustRoot();
    env.serveCrls();
    std::string urls;
    const DWORD result = chainOf(pki.signer, urls);
    // Only bit 0x20 is required, the same value the log line reports as dwErrorStatus.
    EXPECT_TRUE(result & 0x20) << std::hex << result;
    EXPECT_EQ(urls, "");
    EXPECT_TRUE(log.contains(
        "CertGetCertificateChain TrustStatus dwErrorStatus: (0x00000020) dwInfoStatus: (0x00000100)", 2))
        << std::hex << result;
}

TEST_F(Chains, PolicyOfUntrustedRoot) {
    knowButDistrustRoot();
    env.serveCrls();
    const CERT_CONTEXT* ctx = cryptotest::contextOf(pki.signer);
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    qv::crypto::ChainBuildPara para;
    // With revocation checking off, only the root's trust decides the policy result.
    para.revocationCheckChain = false;
    ASSERT_TRUE(qv::crypto::CertGetCertificateChain(*ctx, para, &chain));
    EXPECT_EQ(CryptoV2::verifyCertificateChain(*chain), CERT_E_UNTRUSTEDROOT);
    EXPECT_TRUE(log.contains("CertVerifyCertificateChainPolicy PolicyStatus.dwError: 0x800b0109", 2));
    qv::crypto::CertFreeCertificateChain(chain);
    qv::crypto::CertFreeCertificateContext(ctx);
}

// Neither installTrust nor serveCrls is called, so the issuer is unknown and bit 0x10000 is
// expected.
TEST_F(Chains, PartialChainWhenTheIssuerIsUnknown) {
    std::string urls;
    const DWORD result = chainOf(pki.signer, urls);
    EXPECT_TRUE(result & 0x10000) << std::hex << result;
}

TEST_F(Chains, ExpiredCertificate) {
    pki.installTrust();
    env.serveCrls();
    qvtest::CertSpec spec = pki.signerSpec();
    // notBefore is ten days ago and notAfter one day ago, at 86400 seconds a day. The exact
    // equality below means no other bit, such as a revocation bit, is set.
    spec.notBefore = time(nullptr) - 10 * 86400;
    spec.notAfter = time(nullptr) - 86400;
    std::string urls;
    const DWORD result = chainOf(pki.issue(spec, pki.intermediate), urls);
    EXPECT_EQ(result, qv::crypto::CERT_TRUST_IS_NOT_TIME_VALID);
}

TEST_F(Chains, RevokedByCrlFromDistributionPoint) {
    pki.installTrust();
    pki.revoke(pki.signer, pki.intermediate);
    env.serveCrls();
    std::string urls;
    // Exactly bit 0x4, and urls stays empty because the CRL itself was reachable.
    EXPECT_EQ(chainOf(pki.signer, urls), 0x4u);
    EXPECT_EQ(urls, "");
}

TEST_F(Chains, UnreachableCrlAddressesListedInOrder) {
    pki.installTrust();
    env.serveCrls();
    // dead1 answers 404 and port 9 on localhost is expected to refuse, so neither yields a CRL.
    // Both are listed, joined by "\n" in spec order.
    env.server.setAnswer("/dead1.crl", cryptotest::answer(404, "not found"));
    qvtest::CertSpec spec = pki.signerSpec();
    spec.crlUrls = {env.server.baseUrl() + "/dead1.crl", "http://127.0.0.1:9/dead2.crl"};
    std::string urls;
    const DWORD result = chainOf(pki.issue(spec, pki.intermediate), urls);
    EXPECT_EQ(result, qv::crypto::CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, env.server.baseUrl() + "/dead1.crl\nhttp://127.0.0.1:9/dead2.crl");
}

TEST_F(Chains, OneAnsweringAddressListsNothing) {
    pki.installTrust();
    env.serveCrls();
    // A 200 answer whose body is no CRL still gives the offline bits, but since one address
    // answered, urls stays empty.
    env.server.setAnswer("/alive.crl", cryptotest::answer(200, "this is no CRL"));
    qvtest::CertSpec spec = pki.signerSpec();
    spec.crlUrls = {"http://127.0.0.1:9/dead.crl", env.server.baseUrl() + "/alive.crl"};
    std::string urls;
    EXPECT_EQ(chainOf(pki.issue(spec, pki.intermediate), urls),
              qv::crypto::CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, "");
}

TEST_F(Chains, DirectoryNameDistributionPointContributesNoAddress) {
    pki.installTrust();
    env.serveCrls();
    qvtest::CertSpec spec = pki.signerSpec();
    // A distribution point with only a directory name yields no URL, so revocation is offline and
    // nothing is listed.
    spec.cdpDirectoryNameOnly = true;
    const qvtest::PkiCertPtr cert = pki.issue(spec, pki.intermediate);
    const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
    EXPECT_TRUE(CryptoV2::getCrlDistPointUrls(ctx).empty());
    qv::crypto::CertFreeCertificateContext(ctx);
    std::string urls;
    EXPECT_EQ(chainOf(cert, urls), qv::crypto::CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, "");
}

TEST_F(Chains, CheckCrlUrls) {
    env.server.setAnswer("/ok", cryptotest::answer(204, ""));
    // An empty list passes, and a list passes if any address answers, including with a 204. A list
    // whose only address has no answer set fails.
    EXPECT_TRUE(CryptoV2::checkCrlUrls({}));
    EXPECT_TRUE(CryptoV2::checkCrlUrls({"http://127.0.0.1:9/x", env.server.baseUrl() + "/ok"}));
    EXPECT_FALSE(CryptoV2::checkCrlUrls({env.server.baseUrl() + "/missing"}));
}

}  // namespace
