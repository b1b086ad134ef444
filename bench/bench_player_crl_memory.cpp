// The memory the player's verification takes for large CRLs, and what it
// settles to. Fragments of `large` signers are verified one after another as
// the player verifies them (FragmentVerification), each signer naming a
// distribution point of its own whose CRL of `entries` entries (120,000 make
// about 2.7 MB; distinct bytes each) is downloaded during its verification;
// then fragments of `small` signers whose points give small CRLs of their
// own; then `idle` seconds of nothing. Printed: the process's RSS before the
// first fragment, its peak rise, the RSS after the large ones, after the
// small ones and after the idle time, and the store's count of the parsed
// CRLs it keeps.
//
// The CRLs are made and served by a child process started before this one
// has any thread, so that neither making them nor serving them counts here.
//
// Usage: bench_player_crl_memory [large [small [idle seconds [entries]]]]
//        (default 100 70 5 120000; 175000 entries make about 4 MB)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchData.h"
#include "BenchHome.h"
#include "VerifyBenchWorld.h"
#include "Utils/Log.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/RevocationFetch.h"
#include "qv_player/logic/FragmentVerification.h"
#include "support/FragmentDirectory.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status, in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

std::string pointPath(int i) { return "/crl/point" + std::to_string(i) + ".crl"; }

// The child: makes the CRLs of the points (large ones first), serves them,
// writes the server's port to `ready` and serves until `hold` closes.
[[noreturn]] void servePoints(const qvtest::TestPki& pki, int large, int small, long entries, int ready,
                              int hold) {
    auto server = std::make_unique<qvtest::StandInServer>();
    const time_t now = time(nullptr);
    for (int i = 0; i < large + small; ++i) {
        qvtest::CrlSpec spec;
        spec.fillerEntries = i < large ? entries : 0;
        spec.thisUpdate = now - 3600 - i;  // bytes of its own
        server->setAnswer(pointPath(i),
                          qvtest::answerWith(200, qvtest::toString(pki.crl(pki.intermediate, spec))));
    }
    const std::string port = std::to_string(server->port());
    if (write(ready, port.data(), port.size()) != static_cast<ssize_t>(port.size())) _exit(1);
    close(ready);
    char byte = 0;
    while (read(hold, &byte, 1) > 0) {
    }
    server.reset();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int large = argc > 1 ? std::atoi(argv[1]) : 100;
    const int small = argc > 2 ? std::atoi(argv[2]) : 70;
    const int idle = argc > 3 ? std::atoi(argv[3]) : 5;
    const long entries = argc > 4 ? std::atol(argv[4]) : 120000;
    if (large < 0 || small < 0 || large + small == 0 || idle < 0 || entries < 0) return 2;

    // The root's and the intermediate's own points are never reached (their
    // CRLs are cached, current); each signer names a point of the child's.
    auto pki = std::make_unique<qvtest::TestPki>("http://127.0.0.1:9/crl");
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return 1;
    std::fprintf(stderr, "making %d CRLs of %ld entries and %d small ones...\n", large, entries, small);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        servePoints(*pki, large, small, entries, ready[1], hold[0]);
    }
    close(ready[1]);
    close(hold[0]);
    char port[16] = {};
    if (read(ready[0], port, sizeof port - 1) <= 0) return 1;
    close(ready[0]);
    const std::string pointBase = std::string("http://127.0.0.1:") + port;

    const fs::path root = makeBenchHome({"fragments"});
    auto server = std::make_unique<qvtest::StandInServer>();
    server->pointOverridesHere();
    server->setAnswer("/plugin-data/v1/telemetry/get", qvtest::answerWith(200, "[]"));
    pki->installTrust();
    pki->cacheCrls();

    std::vector<std::shared_ptr<DbVideoMetaData>> records;
    const time_t signedAt = time(nullptr) - 60;
    for (int i = 0; i < large + small; ++i) {
        qvtest::CertSpec spec = pki->signerSpec();
        spec.name = "signer" + std::to_string(i);
        spec.crlUrls = {pointBase + pointPath(i)};
        const qvtest::PkiCertPtr signer = pki->issue(spec, pki->intermediate);
        binary_data_t data = pseudoRandomBytes(4096);
        data[0] = static_cast<unsigned char>(i);
        data[1] = static_cast<unsigned char>(i >> 8);
        const binary_data_t signature =
            pki->addTimestamp(pki->signDetached(data, signer), pki->tsa, signedAt);
        const std::string name = "fragment" + std::to_string(i) + ".ogg";
        std::ofstream(root / "fragments" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        std::ofstream(root / "fragments" / (name + ".sig"), std::ios::binary)
            .write(reinterpret_cast<const char*>(signature.data()),
                   static_cast<std::streamsize>(signature.size()));
        records.push_back(std::make_shared<DbVideoMetaData>(name, 1692600000, 1692600060, "ETP-01",
                                                            "7701234567_770101001;1027700132195",
                                                            std::vector<unsigned char>(), "", ""));
    }
    qvtest::FragmentDirectory accessor(root / "fragments");
    const auto requests = std::make_shared<HttpRequestState>();

    auto verify = [&](int i) {
        SilentView view;
        HttpRequestSlots slots{requests};
        FragmentVerification(accessor, slots, view).run({records[static_cast<size_t>(i)], "{bench}"});
        if (!view.allOk()) {
            std::fprintf(stderr, "fragment %d not verified OK\n", i);
            std::abort();
        }
    };
    auto mib = [](long kib) { return kib / 1024.0; };
    auto storeMiB = [] {
        return static_cast<double>(qv::crypto::revocationCrls().memory()) / (1024.0 * 1024.0);
    };

    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    std::printf("large CRLs %d (%ld entries), small CRLs %d, idle %d s\n", large, entries, small, idle);
    std::printf("RSS before:               %7.1f MiB\n", mib(before));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < large; ++i) verify(i);
    std::printf("after the large ones: RSS %7.1f MiB, peak rise %7.1f MiB, store %5.1f MiB (%.1f s)\n",
                mib(statusKiB("VmRSS")), mib(statusKiB("VmHWM") - before), storeMiB(), secondsSince(t0));
    for (int i = large; i < large + small; ++i) verify(i);
    std::printf("after the small ones: RSS %7.1f MiB, peak rise %7.1f MiB, store %5.1f MiB\n",
                mib(statusKiB("VmRSS")), mib(statusKiB("VmHWM") - before), storeMiB());
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    std::printf("after %d s idle:       RSS %7.1f MiB (%+.1f MiB over before)\n", idle,
                mib(statusKiB("VmRSS")), mib(statusKiB("VmRSS") - before));

    qv::crypto::stopRevocationDownloads();
    server.reset();
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    LogThread::Instance()->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
