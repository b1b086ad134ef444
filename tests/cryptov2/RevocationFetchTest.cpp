// What the certificates of a signature make the program download: nothing
// for a chain that is not trusted, only http and https for a trusted one,
// each point once per verification, bodies up to a size, a point that did
// not answer left alone for a while, the points asked together, and a
// download that goes on, for the next verification, when one stops waiting.
#include <gtest/gtest.h>

#include "support/ProcessSandbox.h"
#include "support/TestEnv.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "CryptoTestUtil.h"
#include "UtilsNet/CurlAdapter.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"

using qv::crypto::CERT_TRUST_REVOCATION_OFFLINE_BITS;
using qv::crypto::CRYPT_E_REVOKED;
using qvtest::LogCapture;
using qvtest::PkiCertPtr;

namespace {

constexpr std::uint64_t kEndlessBytesBound = 32u * 1024 * 1024;
constexpr long long kLocalReadBound = 1024 * 1024;

using qvtest::bytesReadByProcess;

// An answer that comes long after any download's time-out.
qvtest::HttpAnswer hangingAnswer() {
    qvtest::HttpAnswer hanging = cryptotest::answer(200, "late");
    hanging.delay = std::chrono::seconds(120);
    return hanging;
}

// Whether `done` came true within the time.
template <class F>
bool waitUntil(F done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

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
    // Still running when the first check stops waiting: not yet known to be down.
    bool outlivesTheFirstCheck = false;
};
void PrintTo(const PointCase& c, std::ostream* os) { *os << c.name; }

class TrustedChainPoint : public RevocationFetch, public ::testing::WithParamInterface<PointCase> {};

qvtest::HttpAnswer redirectTo(const std::string& location) {
    qvtest::HttpAnswer a = cryptotest::answer(302, "");
    a.headers.emplace_back("Location", location);
    return a;
}

// The first check waits for the point's own end (its answer, its error, the
// body cap), however long a busy machine makes the transfer; a point that
// outlives it is waited for with a download time shorter than a request's
// own time-out. The two checks after it ask the point nothing.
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
        const qv::crypto::RevocationFetchSession session(
            {}, c.outlivesTheFirstCheck ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(120000));
        EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    }
    EXPECT_EQ(urls, c.outlivesTheFirstCheck ? std::string() : point);
    EXPECT_FALSE(listener.connected());
    if (c.requestPath) {
        EXPECT_EQ(env.server.requestsTo(c.requestPath).size(), 1u);
    } else {
        EXPECT_LT(bytesReadByProcess() - before, kLocalReadBound);
    }
    // An endless body's client has gone: what the server sent it is all it
    // ever sends.
    EXPECT_TRUE(waitUntil([&] { return env.server.endlessAnswersUnderway() == 0; }, std::chrono::seconds(60)));
    EXPECT_LE(env.server.endlessBytesSent(), kEndlessBytesBound);
    if (c.outlivesTheFirstCheck)
        EXPECT_EQ(log.count("CRL download time of 1500 ms spent"), 1);
    else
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
        // Outlives the first check's download time; the second waits for its own time-out.
        PointCase{"Hanging",
                  [](RevocationFetch& t) {
                      t.env.server.setAnswer("/hanging.crl", hangingAnswer());
                      return t.url("/hanging.crl");
                  },
                  "/hanging.crl", "gave nothing (time-out after 5000 ms)", 1, true}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return std::string(info.param.name); });

// A point answering after a few seconds: the verification that stops waiting for
// it, early or late, leaves the download to end; the CRL it gives serves the
// next verification, which refuses the signer it revokes without asking again.
struct AbandonCase {
    const char* name;
    std::chrono::milliseconds after;  // waited once the request arrived
};
void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class AbandonedWait : public RevocationFetch, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonedWait, LeavesTheCrlToTheNextVerification) {
    pki.installTrust();
    pki.cacheCrls();
    const PkiCertPtr signer = signerWith({url("/slow.crl")});
    pki.revoke(signer, pki.intermediate, time(nullptr) - 7200, 1);
    qvtest::HttpAnswer slow = cryptotest::answer(200, qvtest::toString(pki.crl(pki.intermediate)));
    // Well after the late abandonment, even on a busy machine; within the time-out.
    slow.delay = std::chrono::milliseconds(3500);
    env.server.setAnswer("/slow.crl", slow);
    const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);
    {
        std::chrono::steady_clock::time_point seen{};
        const qv::crypto::RevocationFetchSession session([&] {
            if (env.server.requestsTo("/slow.crl").empty()) return false;
            if (seen == std::chrono::steady_clock::time_point{}) seen = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - seen >= GetParam().after;
        });
        EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), 0u) << "judged without the CRL";
    }
    // Abandoned at once, the verification may stop before its lookup waits
    // (the chain's downloads start first, and the request may already have
    // arrived): then it says nothing of a wait.
    if (GetParam().after > std::chrono::milliseconds(0))
        EXPECT_EQ(log.count("Waiting for the CRL download stopped after"), 1);
    else
        EXPECT_LE(log.count("Waiting for the CRL download stopped after"), 1);
    EXPECT_TRUE(waitUntil([&] { return qv::crypto::revocationPointAnsweredRecently(url("/slow.crl")); },
                                  std::chrono::seconds(60)));

    EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED);
    EXPECT_EQ(env.server.requestsTo("/slow.crl").size(), 1u);
    EXPECT_EQ(log.count("gave nothing"), 0);
    qv::crypto::CertFreeCertificateContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(Points, AbandonedWait,
                         ::testing::Values(AbandonCase{"AtOnce", std::chrono::milliseconds(0)},
                                           AbandonCase{"AfterASecond", std::chrono::milliseconds(1200)}),
                         [](const ::testing::TestParamInfo<AbandonCase>& info) {
                             return std::string(info.param.name);
                         });

// The download time spent on hanging points while a working one is on its
// way: the working point is not paused, and its CRL serves the next check.
TEST_F(RevocationFetch, SpentDownloadTimeLeavesAWorkingPointAlone) {
    pki.installTrust();
    pki.cacheCrls();
    const qvtest::HttpAnswer hanging = hangingAnswer();
    env.server.setAnswer("/hanging-1.crl", hanging);
    env.server.setAnswer("/hanging-2.crl", hanging);
    const PkiCertPtr signer = signerWith({url("/hanging-1.crl"), url("/hanging-2.crl"), url("/working.crl")});
    pki.revoke(signer, pki.intermediate, time(nullptr) - 7200, 1);
    qvtest::HttpAnswer working = cryptotest::answer(200, qvtest::toString(pki.crl(pki.intermediate)));
    working.delay = std::chrono::milliseconds(2000);
    env.server.setAnswer("/working.crl", working);
    const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);
    {
        const qv::crypto::RevocationFetchSession session({}, std::chrono::milliseconds(300));
        EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), 0u);
    }
    EXPECT_EQ(log.count("CRL download time of 300 ms spent"), 1);
    EXPECT_TRUE(waitUntil(
        [&] { return qv::crypto::revocationPointAnsweredRecently(url("/working.crl")); }, std::chrono::seconds(60)));

    EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED);
    for (const char* path : {"/hanging-1.crl", "/hanging-2.crl", "/working.crl"})
        EXPECT_EQ(env.server.requestsTo(path).size(), 1u) << path;
    EXPECT_EQ(log.count("/working.crl"), 0) << "nothing was said against the working point";
    qv::crypto::CertFreeCertificateContext(ctx);
}

// Points that never answer are asked together: one check settles them all,
// and the next asks none of them.
TEST_F(RevocationFetch, HangingPointsAreSettledByOneCheck) {
    pki.installTrust();
    pki.cacheCrls();
    env.serveCrls();
    const qvtest::HttpAnswer hanging = hangingAnswer();
    std::vector<std::string> points;
    std::string listed;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "/hang/" + std::to_string(i) + ".crl";
        env.server.setAnswer(path, hanging);
        points.push_back(url(path));
        listed += (listed.empty() ? "" : "\n") + url(path);
    }
    const PkiCertPtr signer = signerWith(points);

    std::string urls;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, listed);
    EXPECT_EQ(log.count("gave nothing (time-out after 5000 ms)"), 5);
    EXPECT_EQ(log.count("download time of"), 0) << "the points were waited for one after another";
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, listed);
    EXPECT_EQ(requestsUnder("/hang/"), points.size());
    EXPECT_EQ(log.count("it did not answer recently"), 5);
}

// A point that answered with its issuer's CRL counts as answering while
// another point of the chain is down: it is asked once.
TEST_F(RevocationFetch, AnsweringPointBesideADownOneIsAskedOnce) {
    pki.installTrust();
    env.serveCrls();
    const qvtest::HttpAnswer hanging = hangingAnswer();
    env.server.setAnswer(env.crlPath(pki.root), hanging);
    std::string urls;
    for (int check = 1; check <= 3; ++check) {
        EXPECT_EQ(chainOf(pki.signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS) << "check " << check;
        EXPECT_EQ(urls, pki.crlUrl(pki.root)) << "check " << check;
    }
    EXPECT_EQ(env.server.requestsTo(env.crlPath(pki.intermediate)).size(), 1u);
    EXPECT_EQ(env.server.requestsTo(env.crlPath(pki.root)).size(), 1u);
}

TEST_F(RevocationFetch, PointThatDidNotAnswerIsLeftAloneForAWhile) {
    pki.installTrust();
    env.serveCrls();
    qvtest::HttpAnswer broken = cryptotest::answer(200, "partial");
    broken.cutOff = true;
    env.server.setAnswer("/broken.crl", broken);
    const PkiCertPtr signer = signerWith({url("/broken.crl")});
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> passed{std::chrono::steady_clock::duration::zero()};
    qv::crypto::setRevocationPauseClock([&] { return start + passed.load(); });
    // The chain's clock, stepped back, has no say in the pause.
    qv::crypto::setChainClock([] { return time(nullptr) - 86400; });

    std::string urls;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 1u);
    passed = qv::crypto::kUnansweringPointPause - std::chrono::seconds(1);
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(urls, url("/broken.crl"));
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 1u);
    passed = qv::crypto::kUnansweringPointPause;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(env.server.requestsTo("/broken.crl").size(), 2u);
    qv::crypto::setRevocationPauseClock(nullptr);
    qv::crypto::setChainClock(nullptr);
}

// Closing the program ends a hanging download at once and marks nothing.
TEST_F(RevocationFetch, StopEndsTheDownloadsWithoutMarkingThePoints) {
    pki.installTrust();
    pki.cacheCrls();
    const qvtest::HttpAnswer hanging = hangingAnswer();
    env.server.setAnswer("/hanging.crl", hanging);
    const PkiCertPtr signer = signerWith({url("/hanging.crl")});
    std::atomic<bool> stop{false};
    auto check = std::async(std::launch::async, [&] {
        const qv::crypto::RevocationFetchSession session([&stop] { return stop.load(); });
        std::string urls;
        return chainOf(signer, urls);
    });
    ASSERT_TRUE(env.server.waitForRequests(1, std::chrono::seconds(30)));
    stop = true;
    qv::crypto::stopRevocationDownloads();
    ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    check.get();
    EXPECT_EQ(log.count("gave nothing"), 0);
    std::string urls;
    EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    EXPECT_EQ(env.server.requestsTo("/hanging.crl").size(), 1u) << "nothing is downloaded after the close";
}

// A download whose transfer libcurl refused to start ended through no doing
// of its point: the point is not paused, and the next lookup asks it and
// takes its answer.
TEST_F(RevocationFetch, DownloadThatCouldNotStartLeavesItsPointAlone) {
    env.server.setAnswer("/unstarted.crl", cryptotest::answer(200, "the answer"));
    refuseCurlMultiAdds(1);
    std::string body;
    EXPECT_EQ(qv::crypto::fetchRevocationUrl(url("/unstarted.crl"), body),
              qv::crypto::RevocationFetchResult::NotAsked);
    refuseCurlMultiAdds(0);
    EXPECT_EQ(log.count("could not be started"), 1);
    EXPECT_EQ(log.count("gave nothing"), 0);
    EXPECT_TRUE(env.server.requestsTo("/unstarted.crl").empty());

    EXPECT_EQ(qv::crypto::fetchRevocationUrl(url("/unstarted.crl"), body),
              qv::crypto::RevocationFetchResult::Answered);
    EXPECT_EQ(body, "the answer");
    EXPECT_EQ(env.server.requestsTo("/unstarted.crl").size(), 1u);
    EXPECT_EQ(log.count("not asked"), 0);
}

// A run of the exit program (tests/cryptov2/CrlExitProgram.cpp): it prints
// "started" once its downloads are on their way, then returns from main
// while their answers are checked.
class ExitProgramRun {
public:
    ExitProgramRun(const std::vector<std::string>& arguments, const std::filesystem::path& errorsFile)
        : errorsFile(errorsFile) {
        std::vector<std::string> args{QV_CRL_EXIT_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid, QV_CRL_EXIT_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        outFd = out[0];
    }
    ~ExitProgramRun() {
        if (pid > 0 && exitCode < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (outFd >= 0) ::close(outFd);
    }

    bool started() const { return pid > 0; }

    // The first line it prints; empty when it ends or the time runs out first.
    std::string firstLine(std::chrono::milliseconds timeout) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::string();
            pollfd p{outFd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char c = 0;
            if (::read(outFd, &c, 1) != 1) return std::string();
            if (c == '\n') return text;
            text += c;
        }
    }

    // Its exit code (128 + signal), or -1 when it still runs after the time.
    int wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (exitCode < 0) {
            int status = 0;
            const pid_t got = ::waitpid(pid, &status, WNOHANG);
            if (got == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                if (got < 0 || std::chrono::steady_clock::now() >= end) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return exitCode;
    }

    // What it wrote on its standard error (the sanitizers' reports).
    std::string errors() const {
        std::ifstream in(errorsFile);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path errorsFile;
    pid_t pid = -1;
    int outFd = -1;
    int exitCode = -1;
};

void writeFile(const std::filesystem::path& path, const binary_data_t& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A program that asked a point first (so that the downloads came into being
// before anything else of the revocation layer), then started the
// downloads of a signer's points and returns from main without closing them
// while their answers, its issuer's CRLs (one of 120,000 entries), arrive
// and are checked, exits cleanly: nothing a download or a check still
// running writes into is gone before they have ended. The answers go as
// soon as they are asked for: the program itself waits, outside the points'
// time-outs, until the big one's check has begun.
TEST_F(RevocationFetch, ProgramExitWithoutTheCloseBearsLateAnswers) {
    const std::string crl = qvtest::toString(pki.crl(pki.intermediate));
    qvtest::CrlSpec large;
    large.fillerEntries = 120000;
    const std::string largeCrl = qvtest::toString(pki.crl(pki.intermediate, large));
    env.server.setAnswer("/first.crl", cryptotest::answer(200, crl));
    env.server.setAnswer("/late/same.crl", cryptotest::answer(200, crl));
    env.server.setAnswer("/late/large.crl", cryptotest::answer(200, largeCrl));
    const PkiCertPtr signer = signerWith({url("/late/same.crl"), url("/late/large.crl")});
    const std::filesystem::path dir = qvtest::freshDir("exit");
    writeFile(dir / "signer.der", signer->der());
    writeFile(dir / "issuer.der", pki.intermediate->der());

    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ExitProgramRun program(
            {(dir / "signer.der").string(), (dir / "issuer.der").string(), url("/first.crl")},
            dir / ("errors-" + std::to_string(run) + ".txt"));
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.firstLine(std::chrono::seconds(120)), "started");
        EXPECT_EQ(program.wait(std::chrono::seconds(120)), 0);
        const std::string errors = program.errors();
        EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
        EXPECT_EQ(env.server.requestsTo("/late/large.crl").size(), static_cast<size_t>(run));
    }
    EXPECT_EQ(env.server.requestsTo("/first.crl").size(), 5u);
}

}  // namespace

namespace {

// Lets a blocked handler go when the test ends, whatever its assertions did.
struct Release {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    ~Release() { promise.set_value(); }
};

}  // namespace

// Checking an answer holds up neither another point's download (the thread
// that moves the bytes checks nothing) nor the close (which waits for no
// check).
TEST_F(RevocationFetch, CheckingAnAnswerHoldsUpNeitherDownloadsNorTheClose) {
    env.server.setAnswer("/first.crl", cryptotest::answer(200, "first"));
    qvtest::HttpAnswer due = cryptotest::answer(200, "due");
    due.heldBy = "due";
    env.server.setAnswer("/due.crl", due);
    Release release;
    const auto entered = std::make_shared<std::promise<std::string>>();
    const auto checked = std::make_shared<std::atomic<bool>>(false);
    std::future<std::string> checking = entered->get_future();
    qv::crypto::startRevocationDownloads(
        {url("/first.crl")},
        [entered, checked, letGo = release.future](const std::string&, const std::string& body) {
            entered->set_value(body);
            letGo.wait_for(std::chrono::seconds(60));
            *checked = true;
        });
    ASSERT_EQ(checking.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(checking.get(), "first");

    env.server.openGate("due");
    std::string body;
    EXPECT_EQ(qv::crypto::fetchRevocationUrl(url("/due.crl"), body), qv::crypto::RevocationFetchResult::Answered);
    EXPECT_EQ(body, "due");
    qv::crypto::stopRevocationDownloads();
    EXPECT_FALSE(checked->load()) << "the close waited for the check";
}

// A CRL of a real CA's size is parsed, and its signature checked, once: the
// fragments after the first take it from the cache as it is.
TEST_F(RevocationFetch, BigCrlIsParsedAndCheckedOnceOverFragments) {
    pki.installTrust();
    pki.cacheCrls();
    const PkiCertPtr signer = signerWith({url("/big.crl")});
    pki.revoke(signer, pki.intermediate, time(nullptr) - 7200, 1);
    qvtest::CrlSpec spec;
    spec.fillerEntries = 120000;
    const binary_data_t big = pki.crl(pki.intermediate, spec);
    ASSERT_GT(big.size(), 2u * 1024 * 1024);
    env.server.setAnswer("/big.crl", cryptotest::answer(200, qvtest::toString(big)));
    const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);

    EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED);
    // The download's own check of the answer, on the checks' thread, has
    // kept it for later: then nothing more is parsed or checked.
    EXPECT_TRUE(waitUntil([&] { return qv::crypto::revocationPointAnsweredRecently(url("/big.crl")); },
                          std::chrono::seconds(60)));
    const std::uint64_t parses = qv::crypto::revocationCrls().parses();
    const std::uint64_t checks = qv::crypto::crlSignatureChecks();
    for (int fragment = 2; fragment <= 4; ++fragment)
        EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED) << "fragment " << fragment;
    EXPECT_EQ(qv::crypto::revocationCrls().parses(), parses);
    EXPECT_EQ(qv::crypto::crlSignatureChecks(), checks);
    EXPECT_EQ(env.server.requestsTo("/big.crl").size(), 1u);
    qv::crypto::CertFreeCertificateContext(ctx);
}

// One certificate's points that never answer hold back no other
// certificate's: a signer whose point answers at once is judged by it.
TEST_F(RevocationFetch, DeadPointsOfOneCertificateHoldBackNoOther) {
    pki.installTrust();
    pki.cacheCrls();
    const qvtest::HttpAnswer hanging = hangingAnswer();
    std::vector<std::string> dead;
    for (int i = 0; i < 120; ++i) {
        const std::string path = "/dead/" + std::to_string(i) + ".crl";
        env.server.setAnswer(path, hanging);
        dead.push_back(url(path));
    }
    qvtest::CertSpec spec = pki.signerSpec();
    spec.name = "working";
    spec.crlUrls = {url("/working.crl")};
    const PkiCertPtr signer = pki.issue(spec, pki.intermediate);
    pki.revoke(signer, pki.intermediate, time(nullptr) - 7200, 1);
    env.server.setAnswer("/working.crl", cryptotest::answer(200, qvtest::toString(pki.crl(pki.intermediate))));

    qv::crypto::startRevocationDownloads(dead);
    ASSERT_TRUE(env.server.waitForRequests(qv::crypto::kCrlDownloadsPerCertificate, std::chrono::seconds(60)));
    const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);
    EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED);
    EXPECT_EQ(env.server.requestsTo("/working.crl").size(), 1u);
    qv::crypto::CertFreeCertificateContext(ctx);
}

// The list of points that do not answer names a certificate only when each
// of its points failed on its own: one still on its way when the download
// time is spent is not down, and neither is its certificate.
TEST_F(RevocationFetch, PointStillOnItsWayKeepsItsCertificateOffTheList) {
    pki.installTrust();
    env.serveCrls();
    env.server.setAnswer("/missing.crl", cryptotest::answer(404, "not found"));
    qvtest::HttpAnswer onItsWay = cryptotest::answer(200, qvtest::toString(pki.crl(pki.intermediate)));
    onItsWay.heldBy = "on-its-way";
    env.server.setAnswer("/on-its-way.crl", onItsWay);
    const PkiCertPtr signer = signerWith({url("/missing.crl"), url("/on-its-way.crl")});

    std::string urls;
    {
        const qv::crypto::RevocationFetchSession session({}, std::chrono::milliseconds(800));
        EXPECT_EQ(chainOf(signer, urls), CERT_TRUST_REVOCATION_OFFLINE_BITS);
    }
    EXPECT_EQ(urls, "");
    EXPECT_EQ(log.count("gave nothing (HTTP status 404)"), 1);
    env.server.openGate("on-its-way");
    // Once both have ended, the one that answered keeps the certificate off the list.
    EXPECT_TRUE(waitUntil([&] { return qv::crypto::revocationPointAnsweredRecently(url("/on-its-way.crl")); },
                          std::chrono::seconds(60)));
    EXPECT_EQ(chainOf(signer, urls), 0u);
    EXPECT_EQ(urls, "");
}

// Other certificates' points that never answer, started before a signer's
// lookup for verifications no one waits for any more, leave the signer's own
// point to start at once: with the slots filled by two certificates' points,
// with the point queued behind 60 of the certificate that named it first, and
// behind 40 certificates with 20 such points each (who waits goes first, and
// the places beyond the slots are not theirs), its point named by its own
// certificate or queued among the first one's. The lookup stops waiting as
// soon as one of those points has ended, so its CRL counts only when its
// point was asked while they all still ran.
struct OthersPointsCase {
    const char* name;
    std::vector<int> deadPerCertificate;  // the earlier certificates' points that never answer
    bool firstNamesTheSignersPoint;       // after its own dead ones
};
void PrintTo(const OthersPointsCase& c, std::ostream* os) { *os << c.name; }

class OthersDeadPoints : public RevocationFetch, public ::testing::WithParamInterface<OthersPointsCase> {};

TEST_P(OthersDeadPoints, LeaveTheSignersPointToStartAtOnce) {
    const OthersPointsCase& c = GetParam();
    pki.installTrust();
    pki.cacheCrls();
    const PkiCertPtr signer = signerWith({url("/own.crl")});
    pki.revoke(signer, pki.intermediate, time(nullptr) - 7200, 1);
    env.server.setAnswer("/own.crl", cryptotest::answer(200, qvtest::toString(pki.crl(pki.intermediate))));
    const qvtest::HttpAnswer hanging = hangingAnswer();
    size_t forTheSlots = 0;
    for (size_t cert = 0; cert < c.deadPerCertificate.size(); ++cert) {
        std::vector<std::string> points;
        for (int i = 0; i < c.deadPerCertificate[cert]; ++i) {
            const std::string path = "/dead/" + std::to_string(cert) + "/" + std::to_string(i) + ".crl";
            env.server.setAnswer(path, hanging);
            points.push_back(url(path));
        }
        if (cert == 0 && c.firstNamesTheSignersPoint) points.push_back(url("/own.crl"));
        qv::crypto::startRevocationDownloads(points);
        forTheSlots += std::min<size_t>(c.deadPerCertificate[cert], qv::crypto::kCrlDownloadsPerCertificate);
    }
    const size_t running = std::min(forTheSlots, qv::crypto::kCrlParallelDownloads);
    ASSERT_TRUE(env.server.waitForRequests(running, std::chrono::seconds(60)));
    EXPECT_EQ(requestsUnder("/dead/"), running);
    EXPECT_EQ(env.server.requestsTo("/own.crl").size(), 0u) << "asked before the signer's lookup";

    const CERT_CONTEXT* ctx = cryptotest::contextOf(signer);
    {
        const qv::crypto::RevocationFetchSession session([&] {
            for (const auto& m : log.messages()) {
                const std::string text = m.utf8();
                if (text.find("gave nothing") != std::string::npos && text.find(url("/dead/")) != std::string::npos)
                    return true;
            }
            return false;
        });
        EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*ctx, 0), CRYPT_E_REVOKED);
    }
    EXPECT_EQ(env.server.requestsTo("/own.crl").size(), 1u);
    qv::crypto::CertFreeCertificateContext(ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Points, OthersDeadPoints,
    ::testing::Values(OthersPointsCase{"TwoCertificatesFillTheSlots", {12, 4}, false},
                      OthersPointsCase{"QueuedBehindSixtyOfTheFirst", {60}, true},
                      OthersPointsCase{"FortyLeftCertificates", std::vector<int>(40, 20), false},
                      OthersPointsCase{"QueuedAmongFortyLeftCertificates", std::vector<int>(40, 20), true}),
    [](const ::testing::TestParamInfo<OthersPointsCase>& info) { return std::string(info.param.name); });
