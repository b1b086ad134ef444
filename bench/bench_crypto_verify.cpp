// Verification of one 100 MB fragment as the player does it (detached
// signature, timestamp, GOST hash for the server) against one plain
// GOST R 34.11-2012 256-bit pass over the same bytes: once with the hash that
// the detached check hands back, once with a separate hashData call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "support/TestPki.h"

namespace {

constexpr size_t kFragmentSize = 100u * 1024 * 1024;

struct Fixture {
    std::unique_ptr<qvtest::TestPki> pki;
    binary_data_t data;
    binary_data_t signature;
    std::filesystem::path home;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        home = tmpl;
        setenv("QV_CRYPTO_HOME", home.c_str(), 1);
        // CRLs come from the cache; the distribution points are never reached.
        pki = std::make_unique<qvtest::TestPki>("http://127.0.0.1:9/crl");
        pki->installTrust();
        pki->cacheCrls();
        data = pseudoRandomBytes(kFragmentSize);
        signature = pki->addTimestamp(pki->signDetached(data, pki->signer), pki->tsa, time(nullptr) - 60);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Detached check, timestamp check and the hash for the server; the hash is the
// one the check hands back, or (separateHash) a hashData call after it.
double verificationSequence(const Fixture& f, bool separateHash) {
    const auto t0 = std::chrono::steady_clock::now();
    const CERT_CONTEXT* signer = nullptr;
    CryptoV2::ContentDigest digest;
    const DWORD verified =
        CryptoV2::pkcs7VerifyDetached(f.signature, f.data, &signer, separateHash ? nullptr : &digest);
    time_t stamped = 0;
    const DWORD timestamp = CryptoV2::pkcs7VerifyTimestamp(f.signature, f.data, stamped);
    binary_data_t hash;
    if (separateHash)
        CryptoV2::hashData(f.data, hash, 0x8021);
    else if (digest.algId == 0x8021)
        hash = std::move(digest.value);
    const double seconds = secondsSince(t0);
    if (verified != 0 || timestamp != 0 || hash.size() != 32) std::abort();
    qv::crypto::CertFreeCertificateContext(signer);
    return seconds;
}

void BM_PlainStreebog256(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) state.SetIterationTime(plainPass(f.data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.data.size()));
}

void BM_VerifyWithHandedBackHash(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) state.SetIterationTime(verificationSequence(f, false));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.data.size()));
}

void BM_VerifyThenHashData(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) state.SetIterationTime(verificationSequence(f, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.data.size()));
}

// Each sequence against a plain pass in the same round, reported as the ratio
// of their wall times (median over the rounds, goal <= 1.2 with the hash handed back).
void BM_VerificationToPlainRatio(benchmark::State& state) {
    Fixture& f = fixture();
    const bool separateHash = state.range(0) != 0;
    std::vector<double> ratios, plain, sequence;
    for (auto _ : state) {
        plain.push_back(plainPass(f.data));
        sequence.push_back(verificationSequence(f, separateHash));
        ratios.push_back(sequence.back() / plain.back());
        state.SetIterationTime(0.001);
    }
    state.SetLabel(separateHash ? "check + timestamp + hashData" : "check + timestamp + handed-back hash");
    state.counters["plain_s"] = median(plain);
    state.counters["verify_s"] = median(sequence);
    state.counters["ratio"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_PlainStreebog256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyWithHandedBackHash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyThenHashData)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerificationToPlainRatio)
    ->ArgName("separate_hashData")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
