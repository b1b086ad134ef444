// Signatures that carry many certificates: the detached check of a message
// carrying 1,000 extra certificates (refused, over the cap) and one at the cap,
// and the certificates of a message put into a memory store, 1,000 to 16,000
// of them, which grows linearly with their number.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "support/TestPki.h"

namespace {

struct Fixture {
    std::unique_ptr<qvtest::TestPki> pki;
    binary_data_t data = qvtest::toBinary("fragment");
    binary_data_t signature;
    std::map<int, binary_data_t> carrying;  // extra certificates -> signature
    std::vector<qv::crypto::CertContextPtr> certificates;
    std::filesystem::path home;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        home = tmpl;
        setenv("QV_CRYPTO_HOME", home.c_str(), 1);
        pki = std::make_unique<qvtest::TestPki>();
        signature = pki->signDetached(data, pki->signer);
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    const binary_data_t& signatureCarrying(int extra) {
        auto it = carrying.find(extra);
        if (it == carrying.end())
            it = carrying.emplace(extra, pki->withExtraCertificates(signature, extra)).first;
        return it->second;
    }

    // `count` distinct certificate contexts.
    void makeCertificates(size_t count) {
        if (certificates.size() >= count) return;
        const qvtest::KeyPtr key = qvtest::makeKey(qvtest::KeyKind::Gost256);
        for (size_t i = certificates.size(); i < count; ++i) {
            qvtest::CertSpec spec;
            spec.commonName = "Carried " + std::to_string(i);
            spec.noCrlUrls = true;
            spec.serial = 900000 + static_cast<long>(i);
            const qvtest::CertPtr cert =
                qvtest::issue(spec, key.get(), pki->intermediate->cert, pki->intermediate->key);
            certificates.emplace_back(qv::crypto::certContextFromX509(cert.get()));
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The detached check as the player makes it; state.range(0) extra certificates.
void BM_DetachedCheckCarrying(benchmark::State& state) {
    Fixture& f = fixture();
    const int extra = static_cast<int>(state.range(0));
    const binary_data_t& signature = f.signatureCarrying(extra);
    const DWORD expected = extra + 3 > 64 ? qv::crypto::CRYPT_E_NOT_FOUND : 0;
    for (auto _ : state) {
        const CERT_CONTEXT* signer = nullptr;
        if (CryptoV2::pkcs7VerifyDetached(signature, f.data, &signer) != expected) std::abort();
        qv::crypto::CertFreeCertificateContext(signer);
    }
    state.SetLabel(expected ? "refused over the cap" : "verified");
}

// Filling a memory store as the certificates of a message are (each added
// with CERT_STORE_ADD_USE_EXISTING): certificates per second stay flat.
void BM_MemoryStoreOf(benchmark::State& state) {
    Fixture& f = fixture();
    const size_t count = static_cast<size_t>(state.range(0));
    f.makeCertificates(count);
    for (auto _ : state) {
        HCERTSTORE store = qv::crypto::CertOpenMemoryStore();
        for (size_t i = 0; i < count; ++i)
            qv::crypto::CertAddCertificateContextToStore(store, f.certificates[i].get(),
                                                         qv::crypto::CERT_STORE_ADD_USE_EXISTING, nullptr);
        benchmark::DoNotOptimize(store);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}

}  // namespace

BENCHMARK(BM_DetachedCheckCarrying)
    ->ArgName("extra")
    ->Arg(0)
    ->Arg(61)
    ->Arg(1000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryStoreOf)
    ->ArgName("certificates")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
