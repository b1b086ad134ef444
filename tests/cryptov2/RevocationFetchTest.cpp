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

// A trusted chain whose signer names one point: what that point may cost,
// what the log says of it, and that it is left alone by the checks after.
struct PointCase {
    const char* name;
    // Sets the point up; its URL.
    std::function<std::string(RevocationFetch&)> point;
    // The server path that the one request goes to (none: no request, and no
    // file read either).
    const char* requestPath;
    // What the log says of the point's answer, and how many times over the
    // three checks (once: the point was left alone after).
    const char* reason;
    int logged = 1;
};
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class TrustedChainPoint : public RevocationFetch, public ::testing::WithParamInterface<PointCase> {};

qvtest::HttpAnswer redirectTo(const std::string& location) {
    qvtest::HttpAnswer a = cryptotest::answer(302, "");
    a.headers.emplace_back("Location", location);
    return a;
}

// The first check runs with a download time shorter than a request's own
// time-out; the two after it ask the point nothing.
TEST_P(TrustedChainPoint, IsAskedOnceOverHttpOnly) {
    const PointCase& c = GetParam();
    pki.installTrust();
    const std::string point = c.point(*this);
    const PkiCertPtr signer = signerWith({point});
    env.serveCrls();

    std::string urls;
    const long long before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    {
        const qv::crypto::RevocationFetchSession session({}, std::chrono::milliseconds(1500));
        EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    }
    EXPECT_EQ(urls, point);
    EXPECT_FALSE(listener.connected());
    if (c.requestPath) {
        EXPECT_EQ(env.server.requestsTo(c.requestPath).size(), 1u);
    } else {
        EXPECT_LT(bytesReadByProcess() - before, kLocalReadBound);
    }
    EXPECT_LE(env.server.endlessBytesSent(), kEndlessBytesBound);
    EXPECT_EQ(log.count(c.reason), 1) << c.reason;

    for (int check = 2; check <= 3; ++check) {
        EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS) << "check " << check;
        EXPECT_EQ(urls, point) << "check " << check;
    }
    if (c.requestPath) {
        EXPECT_EQ(env.server.requestsTo(c.requestPath).size(), 1u) << "asked again";
    }
    EXPECT_EQ(log.count(c.reason), c.logged) << c.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Points, TrustedChainPoint,
    ::testing::Values(
        PointCase{"Gopher",
                  [](RevocationFetch& t) { return t.listenerUrl("gopher", "/_SET%20key%20value%0D%0A"); },
                  nullptr, "only http and https are", 3},
        PointCase{"Dict", [](RevocationFetch& t) { return t.listenerUrl("dict", "/d:word"); }, nullptr,
                  "only http and https are", 3},
        PointCase{"DevZero", [](RevocationFetch&) { return std::string("file:///dev/zero"); }, nullptr,
                  "only http and https are", 3},
        PointCase{"RedirectToGopher",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/to-gopher.crl", redirectTo(t.listenerUrl("gopher", "/_x")));
                      return t.url("/to-gopher.crl");
                  },
                  "/to-gopher.crl", "gave nothing (a redirect to a refused scheme"},
        PointCase{"RedirectToFtp",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/to-ftp.crl", redirectTo(t.listenerUrl("ftp", "/x.crl")));
                      return t.url("/to-ftp.crl");
                  },
                  "/to-ftp.crl", "gave nothing (a redirect to a refused scheme"},
        PointCase{"SixRedirects",
                  [](RevocationFetch& t) {
                      for (int i = 0; i < 6; ++i)
                          t.env.server.setAnswer("/hop" + std::to_string(i) + ".crl",
                                                 redirectTo(t.url("/hop" + std::to_string(i + 1) + ".crl")));
                      t.env.server.setAnswer(
                          "/hop6.crl",
                          cryptotest::answer(200, qvtest::toString(t.pki.crl(t.pki.intermediate))));
                      return t.url("/hop0.crl");
                  },
                  "/hop0.crl", "gave nothing (more than 5 redirects)"},
        PointCase{"EndlessBody",
                  [](RevocationFetch& t) {
                      t.env.server.serveEndless("/endless.crl");
                      return t.url("/endless.crl");
                  },
                  "/endless.crl", "gave nothing (the answer is larger than 4194304 bytes)"},
        PointCase{"NotFound",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/missing.crl", cryptotest::answer(404, "not found"));
                      return t.url("/missing.crl");
                  },
                  "/missing.crl", "gave nothing (HTTP status 404)"},
        PointCase{"ServerError",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/failing.crl", cryptotest::answer(500, "failed"));
                      return t.url("/failing.crl");
                  },
                  "/failing.crl", "gave nothing (HTTP status 500)"},
        PointCase{"RefusedConnection",
                  [](RevocationFetch&) { return std::string("http://127.0.0.1:9/refused.crl"); }, nullptr,
                  "gave nothing (no connection"},
        // Cut short by the rest of the download time, which the log says is spent.
        PointCase{"Hanging",
                  [](RevocationFetch& t) {
                      qvtest::HttpAnswer hanging = cryptotest::answer(200, "late");
                      hanging.delay = std::chrono::seconds(120);
                      t.env.server.setAnswer("/hanging.crl", hanging);
                      return t.url("/hanging.crl");
                  },
                  "/hanging.crl", "CRL download time of 1500 ms spent"}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return std::string(info.param.name); });

// A download cancelled once it had waited a while marks its point; one
// cancelled at once does not, and the point is asked at the next check.
TEST_F(RevocationFetch, CancelAfterAWaitMarksThePoint) {
    pki.installTrust();
    pki.cacheCrls();
    qvtest::HttpAnswer hanging = cryptotest::answer(200, "late");
    hanging.delay = std::chrono::seconds(120);
    env.server.setAnswer("/waited.crl", hanging);
    env.server.setAnswer("/at-once.crl", hanging);
    const PkiCertPtr waited = signerWith({url("/waited.crl")});
    const PkiCertPtr atOnce = signerWith({url("/at-once.crl")});
    std::string urls;

    {
        // Cancelled once the point has kept the request waiting twice the marking wait.
        std::chrono::steady_clock::time_point seen{};
        const qv::crypto::RevocationFetchSession session([this, &seen] {
            if (env.server.requestsTo("/waited.crl").empty()) return false;
            if (seen == std::chrono::steady_clock::time_point{}) seen = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - seen >= 2 * qv::crypto::kCancelledWaitMarksPoint;
        });
        chainOf(waited, urls);
    }
    {
        // Cancelled at the running request's first look (the only download:
        // the CAs' CRLs are cached).
        int asked = 0;
        const qv::crypto::RevocationFetchSession session([&asked] { return ++asked > 1; });
        chainOf(atOnce, urls);
    }
    EXPECT_EQ(log.count("CRL download cancelled after"), 2);
    EXPECT_EQ(log.count("the verification was abandoned; the point is not asked again"), 1);
    const size_t atOnceBefore = env.server.requestsTo("/at-once.crl").size();

    for (const PkiCertPtr& signer : {waited, atOnce}) {
        const qv::crypto::RevocationFetchSession session({}, std::chrono::milliseconds(500));
        chainOf(signer, urls);
    }
    EXPECT_EQ(env.server.requestsTo("/waited.crl").size(), 1u) << "a point that kept the download waiting";
    EXPECT_EQ(env.server.requestsTo("/at-once.crl").size(), atOnceBefore + 1)
        << "a point whose download was cancelled at once is asked again";
}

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
