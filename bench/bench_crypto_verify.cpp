// Verification of a fragment from its file, in the player's order: the
// fragment opened once; within one CRL download session, the timestamp
// checked, then the detached signature over the file read in blocks (its
// digest is the hash for the server), then the signer's certificate
// authenticated with its revocation judged at the timestamp's time (the CRLs
// cached, so nothing is downloaded). Timed two ways against the same anchors
// every round:
//  - whole process: this program run as a child ("--verify FILE SIG"), back to
//    back with `openssl dgst -engine gost -md_gost12_256 FILE`; wall time and
//    peak RSS of each (/usr/bin/time); 100 MB and 500 MB (ratio), 2 GB (memory);
//  - in process: the same sequence against one Streebog-256 pass over the
//    file read in the same blocks.
// Ratios are medians with their min-max over the rounds. Fragments are made in
// a fresh directory under the system's temporary directory (not beside this
// program), one size at a time, and removed after it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchProcess.h"
#include "Utils/FileUtils.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertContext.h"
#include "support/TestPki.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr unsigned int kStreebog256 = 0x8021;
constexpr size_t kBlock = 256 * 1024;

// The player's sequence over one fragment; the hash for the server in `digest`.
// False when anything did not verify.
bool verifyFromFile(const fs::path& file, const binary_data_t& signature, binary_data_t& digest) {
    CryptoV2::ContentFile content(file);
    if (!content.isOpen()) return false;
    // The player's cancel predicates; nothing abandons this check.
    content.cancelWhen([] { return false; });
    const qv::crypto::RevocationFetchSession revocationFetch([] { return false; });
    time_t stamped = 0;
    const DWORD timestamp = CryptoV2::pkcs7VerifyTimestamp(signature, {}, stamped);
    const CERT_CONTEXT* verifiedSigner = nullptr;
    CryptoV2::ContentDigest handed;
    const DWORD verified = CryptoV2::pkcs7VerifyDetachedFile(signature, content, &verifiedSigner, &handed);
    const qv::crypto::CertContextPtr signer(verifiedSigner);
    if (handed.algId == kStreebog256) digest = handed.value;
    const DWORD trusted = verified == 0 && signer
                              ? CryptoV2::authenticateSignerCertificate(*signer, timestamp ? 0 : stamped)
                              : 1;
    if (digest.empty()) CryptoV2::hashFile(content, digest, kStreebog256);
    return verified == 0 && trusted == 0 && timestamp == 0 && digest.size() == 32;
}

// "--verify FILE SIG": one verification, the digest printed; exit status 0 when it verified.
int verifyOnce(const char* file, const char* signatureFile) {
    binary_data_t signature, digest;
    readFileContents(signatureFile, signature);
    const bool ok = verifyFromFile(file, signature, digest);
    for (const unsigned char b : digest) std::printf("%02x", b);
    std::printf("\n");
    return ok ? 0 : 1;
}

// One Streebog-256 pass over the file read in blocks of the same size.
double plainFilePass(const fs::path& file) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    const std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, qv::crypto::gostDigest256(), nullptr);
    for (ssize_t n; (n = ::read(fd, block.get(), kBlock)) > 0;) EVP_DigestUpdate(ctx, block.get(), size_t(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    benchmark::DoNotOptimize(digest);
    return secondsSince(t0);
}

// A directory of its own under the system's temporary directory with the PKI's
// stores; one fragment of the size asked last, with its stamped signature.
class Workspace {
public:
    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "qvbench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        setenv("QV_CRYPTO_HOME", (root / "crypto").c_str(), 1);
        // CRLs come from the cache; the distribution points are never reached.
        pki = std::make_unique<qvtest::TestPki>("http://127.0.0.1:9/crl");
        pki->installTrust();
        pki->cacheCrls();
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The fragment of `megabytes` MiB (the one before it removed).
    void use(size_t megabytes) {
        if (megabytes == currentSize) return;
        std::error_code ec;
        fs::remove(fragment, ec);
        fs::remove(signatureFile, ec);
        fragment = root / ("fragment" + std::to_string(megabytes) + ".ogg");
        signatureFile = fragment;
        signatureFile += ".sig";
        {
            // The same pseudo-random stream as the other benchmarks, written a chunk at a time.
            const binary_data_t chunk = pseudoRandomBytes(4u << 20);
            std::ofstream out(fragment, std::ios::binary | std::ios::trunc);
            for (size_t written = 0; written < (megabytes << 20); written += chunk.size()) {
                binary_data_t part = chunk;
                part[0] = static_cast<unsigned char>(written >> 22);
                part[1] = static_cast<unsigned char>(written >> 30);
                out.write(reinterpret_cast<const char*>(part.data()),
                          static_cast<std::streamsize>(part.size()));
            }
            if (!out) std::abort();
        }
        signature = pki->addTimestamp(signFile(*pki, fragment), pki->tsa, time(nullptr) - 60);
        writeFileContents(signatureFile, signature);
        currentSize = megabytes;
    }

    fs::path root, fragment, signatureFile;
    binary_data_t signature;
    std::unique_ptr<qvtest::TestPki> pki;
    size_t currentSize = 0;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

std::string self;

double minOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maxOf(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void reportRatios(benchmark::State& state, const std::vector<double>& anchor,
                  const std::vector<double>& verify) {
    std::vector<double> ratios;
    for (size_t i = 0; i < anchor.size(); ++i) ratios.push_back(verify[i] / anchor[i]);
    state.counters["anchor_s"] = median(anchor);
    state.counters["verify_s"] = median(verify);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = minOf(ratios);
    state.counters["ratio_max"] = maxOf(ratios);
    state.counters["verify_ms_per_MB"] = median(verify) * 1000.0 / static_cast<double>(state.range(0));
}

// Whole process: the anchor command and this program's verification, back to
// back each round (arg 0: MiB; arg 1: rounds).
void BM_WholeProcessFromFile(benchmark::State& state) {
    Workspace& w = workspace();
    w.use(static_cast<size_t>(state.range(0)));
    const std::vector<std::string> anchorCommand{
        "openssl", "dgst", "-engine", "gost", "-md_gost12_256", w.fragment.string(),
    };
    const std::vector<std::string> verifyCommand{self, "--verify", w.fragment.string(),
                                                 w.signatureFile.string()};
    const fs::path report = w.root / "time.txt";
    runProcess(anchorCommand, report);  // the file in the page cache for both
    std::vector<double> anchor, verify, anchorPeak, verifyPeak;
    for (auto _ : state) {
        for (int64_t round = 0; round < state.range(1); ++round) {
            const ProcessRun a = runProcess(anchorCommand, report);
            const ProcessRun v = runProcess(verifyCommand, report);
            anchor.push_back(a.seconds);
            verify.push_back(v.seconds);
            anchorPeak.push_back(a.peakMiB);
            verifyPeak.push_back(v.peakMiB);
        }
        state.SetIterationTime(median(verify));
    }
    reportRatios(state, anchor, verify);
    state.counters["verify_peak_MiB"] = maxOf(verifyPeak);
    state.counters["anchor_peak_MiB"] = maxOf(anchorPeak);
    state.SetLabel("openssl dgst vs --verify, whole process");
}

// In process: one Streebog-256 pass over the file and the verification, back to back each round.
void BM_InProcessFromFile(benchmark::State& state) {
    Workspace& w = workspace();
    w.use(static_cast<size_t>(state.range(0)));
    std::vector<double> anchor, verify;
    plainFilePass(w.fragment);
    for (auto _ : state) {
        for (int64_t round = 0; round < state.range(1); ++round) {
            anchor.push_back(plainFilePass(w.fragment));
            binary_data_t digest;
            const auto t0 = std::chrono::steady_clock::now();
            if (!verifyFromFile(w.fragment, w.signature, digest)) std::abort();
            verify.push_back(secondsSince(t0));
        }
        state.SetIterationTime(median(verify));
    }
    reportRatios(state, anchor, verify);
    state.SetLabel("Streebog-256 pass over the file vs verification, in process");
}

}  // namespace

BENCHMARK(BM_WholeProcessFromFile)
    ->ArgNames({"MiB", "rounds"})
    ->Args({100, 7})
    ->Args({500, 5})
    ->Args({2048, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_InProcessFromFile)
    ->ArgNames({"MiB", "rounds"})
    ->Args({100, 7})
    ->Args({500, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--verify") == 0) return verifyOnce(argv[2], argv[3]);
    self = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
