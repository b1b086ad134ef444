// How long one fragment's check takes when its signer's certificate names 30
// CRL distribution points that never answer (the stand-in server holds each
// request without answering), the chain otherwise trusted with its CRLs at
// hand. The check runs as the player runs it (FragmentVerification); each
// iteration is one fragment. Points that did not answer are left alone for
// a while, so later fragments ask others of the 30.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "BenchData.h"
#include "VerifyBenchWorld.h"

namespace {

constexpr int kPoints = 30;
const char* const kFragment = "hanging.ogg";

struct Fixture : VerifyBenchWorld {
    Fixture() : VerifyBenchWorld(64 * 1024, "plain.ogg") {
        qvtest::HttpAnswer hanging;
        hanging.body = "late";
        hanging.delay = std::chrono::minutes(10);
        qvtest::CertSpec spec = pki->signerSpec();
        spec.name = "hanging";
        for (int i = 0; i < kPoints; ++i) {
            const std::string path = "/hang/" + std::to_string(i) + ".crl";
            server->setAnswer(path, hanging);
            spec.crlUrls.push_back(server->baseUrl() + path);
        }
        const qvtest::PkiCertPtr signer = pki->issue(spec, pki->intermediate);
        const binary_data_t signature =
            pki->addTimestamp(pki->signDetached(data, signer), pki->tsa, time(nullptr) - 60);
        std::ofstream(root / "fragments" / kFragment, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::ofstream(root / "fragments" / (std::string(kFragment) + ".sig"), std::ios::binary)
            .write(reinterpret_cast<const char*>(signature.data()),
                   static_cast<std::streamsize>(signature.size()));
    }

    size_t pointRequests() const {
        size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.rfind("/hang/", 0) == 0) ++n;
        return n;
    }
};

void BM_FragmentWithHangingCrlPoints(benchmark::State& state) {
    Fixture f;
    const auto record = std::make_shared<DbVideoMetaData>(kFragment, 1692600000, 1692600060, "ETP-01",
                                                          "7701234567_770101001;1027700132195",
                                                          std::vector<unsigned char>(), "", "");
    const VerificationEntry entry{record, "{bench}", nullptr, 1};
    std::vector<double> seconds;
    for (auto _ : state) {
        SilentView view;
        const auto t0 = std::chrono::steady_clock::now();
        FragmentVerification(*f.accessor, HttpRequestSlots{f.requests}, view).run(entry);
        seconds.push_back(secondsSince(t0));
        state.SetIterationTime(seconds.back());
        if (view.shown().signatureStatus.text != "OK")
            state.SkipWithError("the signature was not shown as OK");
    }
    state.counters["points"] = kPoints;
    state.counters["first_fragment_s"] = seconds.empty() ? 0 : seconds.front();
    state.counters["median_s"] = median(seconds);
    state.counters["point_requests"] = static_cast<double>(f.pointRequests());
}

}  // namespace

BENCHMARK(BM_FragmentWithHangingCrlPoints)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

BENCHMARK_MAIN();
