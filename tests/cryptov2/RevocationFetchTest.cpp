// What the certificates of a signature make the program download: nothing
// for a chain that is not trusted, only http and https for a trusted one,
// each point once per verification, bodies up to a size, a point that did
// not answer left alone for a while, and downloads within one time budget.
#include <gtest/gtest.h>

#include "support/ProcessSandbox.h"

#include <ctime>
#include <string>
#include <functional>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"

using qv::crypto::CERT_TRUST_REVOCATION_OFFLINE_BITS;
using qvtest::LogCapture;
using qvtest::PkiCertPtr;

namespace {

constexpr std::uint64_t kEndlessBytesBound = 32u * 1024 * 1024;
constexpr long long kLocalReadBound = 1024 * 1024;

using qvtest::bytesReadByProcess;

class RevocationFetch : public ::testing::Test {
public:
    cryptotest::PkiWithCrlServer env;
    qvtest::TestPki& pki = *env.pki;
    qvtest::SilentListener listener;
    LogCapture log;
    const binary_data_t data = qvtest::toBinary("fragment");

    std::string url(const std::string& path) const { return env.server.baseUrl() + path; }
    std::string listenerUrl(const std::string& scheme, const std::string& rest) const {
        return scheme + "://127.0.0.1:" + std::to_string(listener.port()) + rest;
    }

    // A signer under the trusted intermediate naming these points.
    PkiCertPtr signerWith(const std::vector<std::string>& points) {
        qvtest::CertSpec spec = pki.signerSpec();
        spec.name = "points";
        spec.crlUrls = points;
        return pki.issue(spec, pki.intermediate);
    }

    DWORD chainOf(const PkiCertPtr& cert, std::string& urls) {
        const CERT_CONTEXT* ctx = cryptotest::contextOf(cert);
        const CERT_CHAIN_CONTEXT* chain = nullptr;
        const DWORD result = CryptoV2::getCertificateChain(*ctx, chain, urls);
        if (chain) qv::crypto::CertFreeCertificateChain(chain);
        qv::crypto::CertFreeCertificateContext(ctx);
        return result;
    }

    size_t requestsUnder(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : env.server.requests())
            if (r.path.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

TEST_F(RevocationFetch, UntrustedTimestampAuthorityMakesNoRequest) {
    pki.installTrust();
    env.serveCrls();
    qvtest::HttpAnswer slow = cryptotest::answer(200, "late");
    slow.delay = std::chrono::seconds(60);
    env.server.setAnswer("/slow.crl", slow);
    env.server.serveEndless("/endless.crl");
    // A self-made authority under a root of its own that the token carries.
    const PkiCertPtr selfMadeRoot = pki.makeRoot("selfmade", "Self-made Root");
    qvtest::CertSpec spec;
    spec.name = "selfmadetsa";
    spec.commonName = "Self-made TSA";
    spec.timeStamping = true;
    spec.crlUrls = {url("/slow.crl"), listenerUrl("gopher", "/_SET%20key%20value%0D%0A"),
                    listenerUrl("dict", "/d:word"), "file:///dev/zero", url("/endless.crl")};
    const PkiCertPtr tsa = pki.issue(spec, selfMadeRoot);
    const binary_data_t signature = pki.signDetached(data, pki.signer);
    qvtest::TokenOptions options;
    options.carried = {selfMadeRoot};
    const binary_data_t token =
        pki.timestampTokenWith(qvtest::TestPki::signatureValue(signature), tsa, time(nullptr) - 60, options);

    time_t when = 0;
    const DWORD result =
        CryptoV2::pkcs7VerifyTimestamp(qvtest::TestPki::addTimestampAttribute(signature, token), data, when);
    EXPECT_EQ(result, qv::crypto::CERT_TRUST_IS_UNTRUSTED_ROOT);
    EXPECT_EQ(when, 0);
    EXPECT_TRUE(env.server.requests().empty());
    EXPECT_FALSE(listener.connected());
    EXPECT_EQ(env.server.endlessBytesSent(), 0u);
    EXPECT_EQ(log.count("Недоступны URLы скачивания CRL"), 0);
}

// A trusted chain whose signer names one point: what that point may cost.
struct PointCase {
    const char* name;
    // Sets the point up; its URL.
    std::function<std::string(RevocationFetch&)> point;
    // The server path that the one request goes to (none: no request, and no
    // file read either).
    const char* requestPath;
};
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class TrustedChainPoint : public RevocationFetch, public ::testing::WithParamInterface<PointCase> {};

qvtest::HttpAnswer redirectTo(const std::string& location) {
    qvtest::HttpAnswer a = cryptotest::answer(302, "");
    a.headers.emplace_back("Location", location);
    return a;
}

TEST_P(TrustedChainPoint, IsAskedOnceOverHttpOnly) {
    const PointCase& c = GetParam();
    pki.installTrust();
    const std::string point = c.point(*this);
    const PkiCertPtr signer = signerWith({point});
    env.serveCrls();

    std::string urls;
    const long long before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, point);
    EXPECT_FALSE(listener.connected());
    if (c.requestPath) {
        EXPECT_EQ(env.server.requestsTo(c.requestPath).size(), 1u);
    } else {
        EXPECT_LT(bytesReadByProcess() - before, kLocalReadBound);
    }
    EXPECT_LE(env.server.endlessBytesSent(), kEndlessBytesBound);
}

INSTANTIATE_TEST_SUITE_P(
    Points, TrustedChainPoint,
    ::testing::Values(
        PointCase{"Gopher",
                  [](RevocationFetch& t) { return t.listenerUrl("gopher", "/_SET%20key%20value%0D%0A"); },
                  nullptr},
        PointCase{"Dict", [](RevocationFetch& t) { return t.listenerUrl("dict", "/d:word"); }, nullptr},
        PointCase{"DevZero", [](RevocationFetch&) { return std::string("file:///dev/zero"); }, nullptr},
        PointCase{"RedirectToGopher",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/to-gopher.crl", redirectTo(t.listenerUrl("gopher", "/_x")));
                      return t.url("/to-gopher.crl");
                  },
                  "/to-gopher.crl"},
        PointCase{"RedirectToFtp",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/to-ftp.crl", redirectTo(t.listenerUrl("ftp", "/x.crl")));
                      return t.url("/to-ftp.crl");
                  },
                  "/to-ftp.crl"},
        PointCase{"EndlessBody",
                  [](RevocationFetch& t) {
                      t.env.server.serveEndless("/endless.crl");
                      return t.url("/endless.crl");
                  },
                  "/endless.crl"},
        PointCase{"NotFound",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/missing.crl", cryptotest::answer(404, "not found"));
                      return t.url("/missing.crl");
                  },
                  "/missing.crl"}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return std::string(info.param.name); });

TEST_F(RevocationFetch, PointThatDidNotAnswerIsLeftAloneForAWhile) {
    pki.installTrust();
    env.serveCrls();
    qvtest::HttpAnswer broken = cryptotest::answer(200, "partial");
    broken.cutOff = true;
    env.server.setAnswer("/broken.crl", broken);
    const PkiCertPtr signer = signerWith({url("/broken.crl")});
    const time_t start = time(nullptr);
    time_t now = start;
    qv::crypto::setChainClock([&now] { return now; });

    std::string urls;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 1u);
    now = start + qv::crypto::kUnansweringPointPauseSec - 1;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, url("/broken.crl"));
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 1u);
    now = start + qv::crypto::kUnansweringPointPauseSec;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 2u);
    qv::crypto::setChainClock(nullptr);
}

TEST_F(RevocationFetch, BudgetEndsTheDownloadsOfAVerification) {
    pki.installTrust();
    pki.cacheCrls();
    qvtest::HttpAnswer hanging = cryptotest::answer(200, "late");
    hanging.delay = std::chrono::seconds(120);
    std::vector<std::string> points;
    std::string listed;
    for (int i = 0; i < 30; ++i) {
        const std::string path = "/hang/" + std::to_string(i) + ".crl";
        env.server.setAnswer(path, hanging);
        points.push_back(url(path));
        listed += (listed.empty() ? "" : "\n") + url(path);
    }
    const PkiCertPtr signer = signerWith(points);

    std::string urls;
    {
        const qv::crypto::RevocationFetchSession session({}, std::chrono::milliseconds(1500));
        EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    }
    EXPECT_LT(requestsUnder("/hang/"), points.size());
    EXPECT_GE(requestsUnder("/hang/"), 1u);
    EXPECT_EQ(log.count("CRL download time of 1500 ms spent"), 1);
    EXPECT_EQ(urls, listed);
}

}  // namespace
