// The memory the parsed CRLs of one process take: distinct CRLs of 120,000
// entries (about 2.7 MB each) arrive one after another from points nobody
// waits for any more (the path that keeps what a point gave for a later
// lookup: parsed, its signature checked against the issuer, kept), and each
// is also looked up through the store. Printed after 10, 50 and 100 of them:
// the process's peak RSS over its RSS before the first, and the store's own
// count of the memory of the parsed CRLs it keeps. Printed first: the memory
// one parsed CRL holds, as the store counts it and as the allocator has it in
// use once the parse is over (its passing allocations freed), each also as a
// multiple of the CRL's DER.
//
// The CRLs are made by a child process beforehand and read from files, so
// that making them (a large CRL being built and signed) is not counted.
//
// Usage: bench_crl_memory [count]   (default 100)
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "BenchHome.h"
#include "Utils/Log.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/Revocation.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertContext.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr long kEntries = 120000;

// A field of /proc/self/status, in KiB.
long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const fs::path root = makeBenchHome({"crls"});
    auto pki = std::make_unique<qvtest::TestPki>("http://127.0.0.1:9/crl");

    std::fprintf(stderr, "making %d CRLs of %ld entries...\n", count, kEntries);
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < count; ++i) {
            qvtest::CrlSpec spec;
            spec.fillerEntries = kEntries;
            spec.thisUpdate = time(nullptr) - 3600 - i;
            const binary_data_t der = pki->crl(pki->intermediate, spec);
            std::ofstream(root / "crls" / std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;

    const qv::crypto::CertContextPtr issuer(qv::crypto::certContextFromX509(pki->intermediate->cert));
    {
        const std::string body = readFile(root / "crls" / "0");
        const binary_data_t bytes(body.begin(), body.end());
        const std::size_t inUse = mallinfo2().uordblks + mallinfo2().hblkhd;
        const qv::crypto::ParsedCrlPtr one = qv::crypto::ParsedCrl::parse(bytes);
        if (!one) return 1;
        const double held = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - inUse);
        const double der = static_cast<double>(one->der().size());
        std::printf(
            "one parsed CRL: counted %.2f MiB (%.2f x its DER), allocated %.2f MiB (%.2f x its DER)\n",
            static_cast<double>(one->memoryBytes()) / (1024.0 * 1024.0), one->memoryBytes() / der,
            held / (1024.0 * 1024.0), held / der);
    }
    // The peak from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    std::printf("RSS before: %.1f MiB; DER of one CRL: %.2f MB\n", before / 1024.0,
                static_cast<double>(fs::file_size(root / "crls" / "0")) / 1e6);
    std::printf("%6s %16s %22s\n", "CRLs", "peak RSS rise", "store's parsed CRLs");
    for (int i = 0; i < count; ++i) {
        const std::string body = readFile(root / "crls" / std::to_string(i));
        const std::string url = "http://127.0.0.1:9/crl/point" + std::to_string(i) + ".crl";
        qv::crypto::takeArrivedCrl(url, body, *issuer);
        // And looked up again through the store, as a later lookup does.
        const qv::crypto::ParsedCrlPtr again =
            qv::crypto::revocationCrls().get(binary_data_t(body.begin(), body.end()));
        if (!again) return 1;
        const int n = i + 1;
        if (n == 10 || n == 50 || n == count)
            std::printf("%6d %12.1f MiB %18.1f MiB\n", n, (statusKiB("VmHWM") - before) / 1024.0,
                        static_cast<double>(qv::crypto::revocationCrls().memory()) / (1024.0 * 1024.0));
    }
    qv::crypto::stopRevocationDownloads();
    LogThread::Instance()->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
