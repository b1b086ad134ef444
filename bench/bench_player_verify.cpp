// One fragment's verification as the player runs it (FragmentVerification:
// the fragment and its signature read once from files, the detached check
// with the signer's certificate chain, the timestamp, the hash taken from the
// digest the check hands back, the hash check and the telemetry on a loopback
// stand-in server) against one plain Streebog-256 pass over the same bytes in
// the same round; and the cost of the signer's chain check per fragment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "VerifyBenchWorld.h"
#include "Utils/Log.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "cryptov2/CryptoV2.h"
#include "qv_player/logic/FragmentVerification.h"
#include "support/FragmentDirectory.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFragmentSize = 64u * 1024 * 1024;
const char* const kFragment = "fragment.ogg";

struct Fixture : VerifyBenchWorld {
    std::shared_ptr<DbVideoMetaData> record;

    Fixture() : VerifyBenchWorld(kFragmentSize, kFragment) {
        record = std::make_shared<DbVideoMetaData>(kFragment, 1692600000, 1692600060, "ETP-01",
                                                   "7701234567_770101001;1027700132195",
                                                   std::vector<unsigned char>(), "", "");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double playerVerification(Fixture& f) {
    SilentView view;
    HttpRequestSlots slots{f.requests};
    const auto t0 = std::chrono::steady_clock::now();
    FragmentVerification(*f.accessor, slots, view).run({f.record, "{bench}"});
    const double s = secondsSince(t0);
    if (!view.allOk()) std::abort();
    return s;
}

// The player's verification against a plain pass in the same round (median
// ratio over the rounds; goal <= 1.2).
void BM_PlayerVerificationToPlainPass(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> ratios, plain, verify, read, exchange;
    for (auto _ : state) {
        plain.push_back(plainPass(f.data));
        {
            std::vector<unsigned char> bytes;
            const auto t0 = std::chrono::steady_clock::now();
            f.accessor->getVideoFileData(kFragment, bytes);
            read.push_back(secondsSince(t0));
        }
        {
            HttpRequestSlots slots{f.requests};
            bool cancelled = false;
            const auto t0 = std::chrono::steady_clock::now();
            verifyHashOnServer(slots, 1692600000, std::string(64, 'A'), "{bench}", cancelled);
            loadTelemetryFromServer(slots, 1692600000, 1692600060, "{bench}", cancelled);
            exchange.push_back(secondsSince(t0));
        }
        verify.push_back(playerVerification(f));
        ratios.push_back(verify.back() / plain.back());
        state.SetIterationTime(verify.back());
    }
    state.counters["fragment_MB"] = static_cast<double>(kFragmentSize) / (1024 * 1024);
    state.counters["plain_s"] = median(plain);
    state.counters["verify_s"] = median(verify);
    // Shares of the verification: reading the fragment, the two server exchanges.
    state.counters["read_s"] = median(read);
    state.counters["server_s"] = median(exchange);
    state.counters["ratio"] = median(ratios);
}

// The signer's chain check alone, once per fragment, and its share of a plain pass.
void BM_SignerChainCheck(benchmark::State& state) {
    Fixture& f = fixture();
    const CERT_CONTEXT* signer = qv::crypto::certContextFromX509(f.pki->signer->cert);
    const double pass = plainPass(f.data);
    std::vector<double> checks;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const DWORD result = CryptoV2::authenticateSignerCertificate(*signer);
        checks.push_back(secondsSince(t0));
        if (result != 0) std::abort();
        state.SetIterationTime(checks.back());
    }
    qv::crypto::CertFreeCertificateContext(signer);
    state.counters["check_ms"] = median(checks) * 1000;
    state.counters["share_of_plain_pass"] = median(checks) / pass;
}

}  // namespace

BENCHMARK(BM_PlayerVerificationToPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SignerChainCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK_MAIN();
