// What many big CRL bodies arriving together cost the process's CRL download
// thread, and whether a point answering just after them is still heard.
//
//  - BM_DownloadThreadPerBody: 20 distinct bodies of a big CRL's size (2.6 MB,
//    pseudo-random bytes: that thread only moves them) held by the stand-in
//    server until all their requests are in, then let go together; each of
//    its own certificate (startRevocationDownloads per body). Figure: the CPU
//    time of the download thread (found as the thread that the first download
//    brought into being; /proc/self/task/<tid>/schedstat) per body.
//    Anchor: the same bodies moved by a pool of the same kind whose requests
//    drop every byte (curl alone), the CPU time of its thread per body.
//  - BM_PointJustAfterBigBodies/N: N of those bodies answering 4.4 s after
//    their requests, each of its own certificate, beside a signer's own point
//    answering 4.6 s after its request with its issuer's CRL revoking it; the
//    signer is judged (CryptoV2::authenticateSignerCertificate) as the
//    downloads run. Figure: how many rounds refused the signer (goal: every
//    one), with a new signer and new points each round.
// Release build: cmake -DCMAKE_BUILD_TYPE=Release -DQV_WITH_ASAN=OFF ...
//   --target bench_crl_download_thread
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchData.h"
#include "BenchHome.h"
#include "Utils/Log.h"
#include "UtilsNet/CurlTransferPool.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertContext.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBodyBytes = 2600 * 1000;
constexpr int kBodies = 20;  // at most

std::set<long> threadIds() {
    std::set<long> ids;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) ids.insert(std::stol(e.path().filename()));
    return ids;
}

// Nanoseconds the thread has run on a CPU (0 once it is gone).
uint64_t cpuNs(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

uint64_t cpuNs(const std::set<long>& tids) {
    uint64_t sum = 0;
    for (long tid : tids) sum += cpuNs(tid);
    return sum;
}

// The threads that came into being since `before`.
std::set<long> newThreads(const std::set<long>& before) {
    std::set<long> out;
    for (long tid : threadIds())
        if (!before.count(tid)) out.insert(tid);
    return out;
}

// A body of its own for every index and round: no two alike.
std::string body(int round, int index) {
    binary_data_t bytes = pseudoRandomBytes(kBodyBytes);
    for (size_t i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(round * 31 + index + i);
    return std::string(bytes.begin(), bytes.end());
}

struct World {
    World() {
        root = makeBenchHome();
        server = std::make_unique<qvtest::StandInServer>();
        pki = std::make_unique<qvtest::TestPki>(server->baseUrl() + "/chain");
        pki->installTrust();
        pki->cacheCrls();
        // The download thread: the one the first download brings into being.
        const std::set<long> before = threadIds();
        server->setAnswer("/warm.crl", qvtest::answerWith(404, "not found"));
        std::string ignored;
        qv::crypto::fetchRevocationUrl(server->baseUrl() + "/warm.crl", ignored);
        downloadThread = newThreads(before);
    }
    ~World() {
        qv::crypto::stopRevocationDownloads();
        server.reset();
        LogThread::Instance()->stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string url(const std::string& path) const { return server->baseUrl() + path; }

    fs::path root;
    std::unique_ptr<qvtest::StandInServer> server;
    std::unique_ptr<qvtest::TestPki> pki;
    std::set<long> downloadThread;
    int rounds = 0;
};

World& world() {
    static World w;
    return w;
}

// Sets the round's bodies up at paths under `prefix`, held by `gate` (none
// when empty), answering `delay` after their requests; their URLs.
std::vector<std::string> serveBodies(World& w, int count, const std::string& prefix, const std::string& gate,
                                     std::chrono::milliseconds delay) {
    std::vector<std::string> urls;
    const int round = ++w.rounds;
    for (int i = 0; i < count; ++i) {
        qvtest::HttpAnswer a = qvtest::answerWith(200, body(round, i));
        a.heldBy = gate;
        a.delay = delay;
        const std::string path = prefix + std::to_string(round) + "/" + std::to_string(i) + ".crl";
        w.server->setAnswer(path, std::move(a));
        urls.push_back(w.url(path));
    }
    return urls;
}

void waitForRequests(World& w, size_t count) {
    if (!w.server->waitForRequests(count, std::chrono::seconds(60))) std::abort();
}

void BM_DownloadThreadPerBody(benchmark::State& state) {
    World& w = world();
    if (w.downloadThread.empty()) {
        state.SkipWithError("the download thread was not found");
        return;
    }
    const int bodies = static_cast<int>(state.range(0));
    std::vector<double> perBodyMs;
    for (auto _ : state) {
        const std::string gate = "round" + std::to_string(w.rounds + 1);
        const std::vector<std::string> urls = serveBodies(w, bodies, "/body/", gate, std::chrono::milliseconds(0));
        w.server->clearRequests();
        const uint64_t before = cpuNs(w.downloadThread);
        for (const std::string& u : urls) qv::crypto::startRevocationDownloads({u});
        // As many as run at once are in, then they all answer together.
        waitForRequests(w, std::min<size_t>(bodies, qv::crypto::kCrlParallelDownloads));
        const auto t0 = std::chrono::steady_clock::now();
        w.server->openGate(gate);
        {
            const qv::crypto::RevocationFetchSession session({}, std::chrono::seconds(60));
            int answered = 0;
            qv::crypto::fetchRevocationUrls(urls, [&answered](const std::string&, const std::string&) {
                ++answered;
                return false;
            });
            if (answered != bodies) state.SkipWithError("a body did not arrive");
        }
        state.SetIterationTime(secondsSince(t0));
        perBodyMs.push_back(static_cast<double>(cpuNs(w.downloadThread) - before) / 1e6 / bodies);
    }
    state.counters["thread_ms_per_body"] = median(perBodyMs);
    state.counters["thread_ms_per_body_max"] = *std::max_element(perBodyMs.begin(), perBodyMs.end());
}

// A request that drops every byte it receives: what curl alone costs.
class DroppingRequest : public CurlHttpGetRequest {
public:
    explicit DroppingRequest(const std::string& url) : CurlHttpGetRequest(url, 60, false, false, true) {}

protected:
    void prepareRequest() override {
        CurlHttpGetRequest::prepareRequest();
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_WRITEFUNCTION, &drop);
    }

private:
    static size_t drop(void*, size_t size, size_t nmemb, void*) { return size * nmemb; }
};

void BM_CurlAlonePerBody(benchmark::State& state) {
    World& w = world();
    const int bodies = static_cast<int>(state.range(0));
    CurlTransferPool pool(kBodies, kBodies);
    std::atomic<long> poolThread{0};
    std::atomic<int> ended{0};
    auto done = [&](CurlHttpRequest&, CurlTransferPool::End) {
        poolThread = static_cast<long>(syscall(SYS_gettid));
        ++ended;
    };
    // The pool's thread, known from a first request.
    w.server->setAnswer("/warm-alone.crl", qvtest::answerWith(404, "not found"));
    pool.submit(std::make_shared<DroppingRequest>(w.url("/warm-alone.crl")), done);
    while (ended < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<double> perBodyMs;
    for (auto _ : state) {
        const std::string gate = "alone" + std::to_string(w.rounds + 1);
        const std::vector<std::string> urls = serveBodies(w, bodies, "/alone/", gate, std::chrono::milliseconds(0));
        w.server->clearRequests();
        ended = 0;
        const uint64_t before = cpuNs(poolThread);
        for (const std::string& u : urls) pool.submit(std::make_shared<DroppingRequest>(u), done);
        waitForRequests(w, bodies);
        const auto t0 = std::chrono::steady_clock::now();
        w.server->openGate(gate);
        while (ended < bodies) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(secondsSince(t0));
        perBodyMs.push_back(static_cast<double>(cpuNs(poolThread) - before) / 1e6 / bodies);
    }
    state.counters["thread_ms_per_body"] = median(perBodyMs);
    state.counters["thread_ms_per_body_max"] = *std::max_element(perBodyMs.begin(), perBodyMs.end());
}

void BM_PointJustAfterBigBodies(benchmark::State& state) {
    World& w = world();
    const int big = static_cast<int>(state.range(0));
    int refused = 0, paused = 0, rounds = 0;
    for (auto _ : state) {
        ++rounds;
        const std::vector<std::string> urls = serveBodies(w, big, "/big/", "", std::chrono::milliseconds(4400));
        // A new signer whose own point answers 0.2 s after the bodies.
        qvtest::CertSpec spec = w.pki->signerSpec();
        spec.name = "signer" + std::to_string(w.rounds);
        const std::string own = "/own/" + std::to_string(w.rounds) + ".crl";
        spec.crlUrls = {w.url(own)};
        const qvtest::PkiCertPtr signer = w.pki->issue(spec, w.pki->intermediate);
        w.pki->revoke(signer, w.pki->intermediate, time(nullptr) - 7200, 1);
        qvtest::HttpAnswer revoking =
            qvtest::answerWith(200, qvtest::toString(w.pki->crl(w.pki->intermediate)));
        revoking.delay = std::chrono::milliseconds(4600);
        w.server->setAnswer(own, revoking);
        const qv::crypto::CertContextPtr ctx(qv::crypto::certContextFromX509(signer->cert));
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string& u : urls) qv::crypto::startRevocationDownloads({u});
        {
            const qv::crypto::RevocationFetchSession session;
            if (CryptoV2::authenticateSignerCertificate(*ctx, 0) == qv::crypto::CRYPT_E_REVOKED) ++refused;
        }
        state.SetIterationTime(secondsSince(t0));
        // The bodies' downloads end before the next round.
        const qv::crypto::RevocationFetchSession session({}, std::chrono::seconds(60));
        qv::crypto::fetchRevocationUrls(urls, [](const std::string&, const std::string&) { return false; });
        // A point that gave nothing in time is paused: asked again, it makes no request.
        std::string ignored;
        if (!qv::crypto::revocationPointAnsweredRecently(w.url(own)) &&
            qv::crypto::fetchRevocationUrl(w.url(own), ignored) == qv::crypto::RevocationFetchResult::NoAnswer &&
            w.server->requestsTo(own).size() == 1)
            ++paused;
    }
    state.counters["big_bodies"] = big;
    state.counters["refused"] = refused;
    state.counters["point_paused"] = paused;
    state.counters["rounds"] = rounds;
}

}  // namespace

// 16 run together in the pool of every version; 20 go beyond its slots.
BENCHMARK(BM_CurlAlonePerBody)->Arg(16)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_DownloadThreadPerBody)->Arg(16)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_PointJustAfterBigBodies)
    ->Arg(15)
    ->Arg(20)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(5);

BENCHMARK_MAIN();
