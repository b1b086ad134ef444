// A fragment's signer verified while its issuer's CRL is a large one: 120,000
// entries (about 2.7 MB) in the CRL cache, nothing downloaded. Each round a
// new CRL of that size comes into the cache (its own dates, so its own
// bytes), then:
//  - first: the first verification after it came (the CRL parsed and its
//    signature checked), CryptoV2::authenticateSignerCertificate(signer,
//    signingTime), and the first whole check of a timestamped 64 KiB
//    fragment (timestamp, detached signature, signer) after another new CRL;
//  - later: the median of the calls after those;
//  - anchor: reading that CRL once as `openssl crl -verify` does, its DER
//    parsed and its signature verified with the issuer's key through the
//    OpenSSL API in this process; and the process itself,
//    `openssl crl -inform DER -in F -CAfile issuer.pem -noout` with the GOST
//    engine loaded by its configuration (OPENSSL_CONF).
// A later call's time is split too: the chain alone, the cache read, the
// SHA-256 of the CRL's bytes. Ratios are medians over the rounds of later /
// anchor in process (goal at most 0.1) and first / anchor.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchHome.h"
#include "BenchProcess.h"
#include "Utils/Log.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr long kEntries = 120000;
constexpr size_t kFragmentBytes = 64 * 1024;
constexpr int kLaterCalls = 15;

// A directory of its own with the PKI's stores; the CRL points are never
// reached (a port nothing listens on): every CRL comes from the cache.
class Workspace {
public:
    Workspace() {
        root = makeBenchHome();
        pki = std::make_unique<qvtest::TestPki>("http://127.0.0.1:9/crl");
        pki->installTrust();
        pki->cacheCrls();
        signer.reset(qv::crypto::certContextFromX509(pki->signer->cert));
        if (!signer) std::abort();
        fragment = pseudoRandomBytes(kFragmentBytes);
        signature = pki->addTimestamp(pki->signDetached(fragment, pki->signer), pki->tsa, time(nullptr) - 60);
        issuerPem = root / "issuer.pem";
        FILE* out = std::fopen(issuerPem.c_str(), "w");
        if (!out || PEM_write_X509(out, pki->intermediate->cert) != 1) std::abort();
        std::fclose(out);
        crlFile = root / "large.crl";
        // The GOST engine the suite loads, for the openssl command (the
        // gostprov provider cannot decode the issuer's key there).
        gostConfig = root / "gost.cnf";
        std::ofstream(gostConfig)
            << "openssl_conf = openssl_def\n[openssl_def]\nengines = engines\n"
               "[engines]\ngost = gost\n[gost]\nengine_id = gost\ndefault_algorithms = ALL\n";
    }
    ~Workspace() {
        LogThread::Instance()->stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A new CRL of the intermediate with kEntries entries (the signer not
    // among them) into the cache and into crlFile; its DER.
    binary_data_t newCrl() {
        qvtest::CrlSpec spec;
        spec.fillerEntries = kEntries;
        spec.thisUpdate = time(nullptr) - 3600 - (++made);
        const binary_data_t der = pki->crl(pki->intermediate, spec);
        qv::crypto::crlCachePut(pki->crlUrl(pki->intermediate), pki->intermediate->cert, der);
        std::ofstream(crlFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        return der;
    }

    fs::path root, issuerPem, crlFile, gostConfig;
    std::unique_ptr<qvtest::TestPki> pki;
    qv::crypto::CertContextPtr signer;
    binary_data_t fragment, signature;
    long made = 0;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// The signer's verification at its signing time; aborts unless it passes.
double signerCheck(Workspace& w, time_t signingTime) {
    const auto t0 = std::chrono::steady_clock::now();
    const qv::crypto::RevocationFetchSession session([] { return false; });
    if (CryptoV2::authenticateSignerCertificate(*w.signer, signingTime) != 0) std::abort();
    return secondsSince(t0);
}

// The whole check of the timestamped fragment, as the player makes it.
double fragmentCheck(Workspace& w) {
    const auto t0 = std::chrono::steady_clock::now();
    const qv::crypto::RevocationFetchSession session([] { return false; });
    time_t stamped = 0;
    if (CryptoV2::pkcs7VerifyTimestamp(w.signature, {}, stamped) != 0) std::abort();
    const CERT_CONTEXT* verifiedSigner = nullptr;
    const DWORD verified = CryptoV2::pkcs7VerifyDetachedBlocks(
        w.signature,
        [&w](const std::function<bool(const unsigned char*, size_t)>& sink) {
            return sink(w.fragment.data(), w.fragment.size());
        },
        &verifiedSigner);
    const qv::crypto::CertContextPtr signer(verifiedSigner);
    if (verified != 0 || !signer || CryptoV2::authenticateSignerCertificate(*signer, stamped) != 0)
        std::abort();
    return secondsSince(t0);
}

// Where a later call's time goes: the signer's chain alone (no revocation
// judged), the CRL read from the cache, and the SHA-256 of its bytes that
// finds it among the parsed CRLs.
double chainOnly(Workspace& w) {
    const auto t0 = std::chrono::steady_clock::now();
    if (CryptoV2::authenticateSignerCertificate(*w.signer) != 0) std::abort();
    return secondsSince(t0);
}

double cacheRead(Workspace& w) {
    const auto t0 = std::chrono::steady_clock::now();
    binary_data_t der;
    if (!qv::crypto::crlCacheGet(w.pki->crlUrl(w.pki->intermediate), w.pki->intermediate->cert, der))
        std::abort();
    return secondsSince(t0);
}

double sha256Of(const binary_data_t& der) {
    const auto t0 = std::chrono::steady_clock::now();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(der.data(), der.size(), md, &length, EVP_sha256(), nullptr)) std::abort();
    benchmark::DoNotOptimize(md);
    return secondsSince(t0);
}

// `openssl crl -verify` in process: the DER parsed, the signature verified
// with the issuer's key.
double anchorInProcess(Workspace& w, const binary_data_t& der) {
    const auto t0 = std::chrono::steady_clock::now();
    const unsigned char* p = der.data();
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    const int ok = crl ? X509_CRL_verify(crl, X509_get0_pubkey(w.pki->intermediate->cert)) : 0;
    X509_CRL_free(crl);
    const double seconds = secondsSince(t0);
    if (ok != 1) std::abort();
    ERR_clear_error();
    return seconds;
}

void report(benchmark::State& state, const char* name, const std::vector<double>& seconds) {
    state.counters[std::string(name) + "_ms"] = median(seconds) * 1000.0;
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
    return out;
}

// Arg: rounds.
void BM_SignerWithLargeCrl(benchmark::State& state) {
    Workspace& w = workspace();
    const time_t signingTime = time(nullptr) - 60;
    const std::vector<std::string> anchorCommand{"/usr/bin/env", "OPENSSL_CONF=" + w.gostConfig.string(),
                                                 "openssl",      "crl",
                                                 "-inform",      "DER",
                                                 "-in",          w.crlFile.string(),
                                                 "-CAfile",      w.issuerPem.string(),
                                                 "-noout"};
    const fs::path timeReport = w.root / "time.txt";
    std::vector<double> first, later, fragmentFirst, fragmentLater, anchor, anchorProcess, bytes;
    std::vector<double> chain, read, digest;  // the split of a later call
    for (auto _ : state) {
        for (int64_t round = 0; round < state.range(0); ++round) {
            const binary_data_t der = w.newCrl();
            bytes.push_back(static_cast<double>(der.size()));
            first.push_back(signerCheck(w, signingTime));
            std::vector<double> calls;
            for (int i = 0; i < kLaterCalls; ++i) calls.push_back(signerCheck(w, signingTime));
            later.push_back(median(calls));

            w.newCrl();
            fragmentFirst.push_back(fragmentCheck(w));
            calls.clear();
            for (int i = 0; i < kLaterCalls; ++i) calls.push_back(fragmentCheck(w));
            fragmentLater.push_back(median(calls));

            chain.push_back(chainOnly(w));
            read.push_back(cacheRead(w));
            digest.push_back(sha256Of(der));
            anchor.push_back(anchorInProcess(w, der));
            anchorProcess.push_back(runProcess(anchorCommand, timeReport).seconds);
        }
        state.SetIterationTime(median(later));
    }
    report(state, "signer_first", first);
    report(state, "signer_later", later);
    report(state, "fragment_first", fragmentFirst);
    report(state, "fragment_later", fragmentLater);
    report(state, "anchor_in_process", anchor);
    report(state, "anchor_process", anchorProcess);
    report(state, "split_chain_only", chain);
    report(state, "split_cache_read", read);
    report(state, "split_sha256", digest);
    state.counters["crl_MB"] = median(bytes) / 1e6;
    state.counters["later_per_anchor"] = median(ratios(later, anchor));
    state.counters["fragment_later_per_anchor"] = median(ratios(fragmentLater, anchor));
    state.counters["first_per_anchor"] = median(ratios(first, anchor));
    state.counters["later_per_anchor_process"] = median(ratios(later, anchorProcess));
    state.SetLabel("signer verification with a 120,000-entry CRL cached vs openssl crl -verify");
}

}  // namespace

BENCHMARK(BM_SignerWithLargeCrl)
    ->ArgNames({"rounds"})
    ->Args({7})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
