// How long the player's way out waits for a verification that is reading a
// large fragment: the verification runs on the global executor, as the
// player starts it; part-way through its read the work is abandoned and the
// executor stopped, as the player does once its window is closed. Measured
// from the abandonment to the executor's stop returning, with the read in
// the signature check and in the plain hash pass (a title with a signing
// error); the uninterrupted verification of the same fragment beside it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchData.h"
#include "VerifyBenchWorld.h"
#include "Utils/ActionExecutorThread.h"
#include "Utils/Log.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "qv_player/logic/FragmentVerification.h"
#include "support/FragmentDirectory.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFragmentSize = 266u * 1024 * 1024;
const char* const kFragment = "fragment.ogg";

struct Fixture : VerifyBenchWorld {
    Fixture() : VerifyBenchWorld(kFragmentSize, kFragment) {}
    // The global executor that ran the verifications stops before the log thread.
    ~Fixture() { ActionExecutorThread::Instance()->stop(); }

    std::shared_ptr<DbVideoMetaData> record(bool signingError) const {
        return std::make_shared<DbVideoMetaData>(
            kFragment, 1692600000, 1692600060, "ETP-01", "7701234567_770101001;1027700132195",
            std::vector<unsigned char>(), signingError ? "sign error" : "", "");
    }

    // One verification on the global executor, abandoned after `abandonAfter`
    // (never when zero); the seconds from the abandonment to the executor's
    // stop returning, or the whole run when it is not abandoned.
    double run(bool signingError, double abandonAfter) {
        std::atomic<bool> abandoned{false};
        std::atomic<bool> finished{false};
        SilentView view;
        HttpRequestSlots slots{requests, [&abandoned] { return abandoned.load(); }};
        const VerificationEntry entry{record(signingError), "{bench}", nullptr, 1};
        ActionExecutorThread::Instance()->start();
        const auto started = std::chrono::steady_clock::now();
        ActionExecutorThread::Instance()->add([&] {
            FragmentVerification(*accessor, slots, view).run(entry);
            finished = true;
        });
        if (abandonAfter <= 0) {
            while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ActionExecutorThread::Instance()->stop();
            return secondsSince(started);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(abandonAfter));
        if (finished) std::abort();  // the verification must still be reading
        const auto t0 = std::chrono::steady_clock::now();
        abandoned = true;
        cancelHttpRequests(slots);
        ActionExecutorThread::Instance()->stop();
        return secondsSince(t0);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Argument 0: the read of the signature check; 1: the hash pass after a
// signing error. Abandoned at a third of the uninterrupted run.
void BM_CloseDuringVerification(benchmark::State& state) {
    Fixture& f = fixture();
    const bool signingError = state.range(0) == 1;
    const double whole = f.run(signingError, 0);
    std::vector<double> waits;
    for (auto _ : state) {
        waits.push_back(f.run(signingError, whole / 3));
        state.SetIterationTime(waits.back());
    }
    state.counters["fragment_MB"] = static_cast<double>(kFragmentSize) / (1024 * 1024);
    state.counters["uninterrupted_s"] = whole;
    state.counters["wait_after_abandon_ms"] = median(waits) * 1000;
    state.counters["max_wait_ms"] = *std::max_element(waits.begin(), waits.end()) * 1000;
}

}  // namespace

BENCHMARK(BM_CloseDuringVerification)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
