#pragma once
// What the process-level benchmarks share: a child program timed under
// /usr/bin/time for its wall time and peak memory, and a detached signature
// of a file made as a stream (a fragment may be larger than memory allows).
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchData.h"
#include "platform/BinaryData.h"
#include "support/TestPki.h"

struct ProcessRun {
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a command under /usr/bin/time with its output thrown away: wall time
// and the command's own peak RSS as time reports it (the RSS that wait4 gives
// this process for a spawned child would start from this process's own).
inline ProcessRun runProcess(const std::vector<std::string>& command, const std::filesystem::path& report) {
    std::vector<std::string> args{"/usr/bin/time", "-f", "%M", "-o", report.string()};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) std::abort();
    ProcessRun run;
    run.seconds = secondsSince(t0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", command[0].c_str(), status);
        std::abort();
    }
    std::ifstream in(report);
    double kib = 0;
    if (!(in >> kib)) std::abort();
    run.peakMiB = kib / 1024.0;
    return run;
}

// Detached signature of the file's bytes with the default signer, read as a stream.
inline binary_data_t signFile(const qvtest::TestPki& pki, const std::filesystem::path& file) {
    BIO* in = BIO_new_file(file.c_str(), "rb");
    STACK_OF(X509)* extra = sk_X509_new_null();
    sk_X509_push(extra, pki.intermediate->cert);
    sk_X509_push(extra, pki.root->cert);
    const unsigned int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, nullptr, flags);
    if (!in || !cms ||
        !CMS_add1_signer(cms, pki.signer->cert, pki.signer->key, EVP_get_digestbyname("md_gost12_256"),
                         flags) ||
        CMS_final(cms, in, nullptr, flags) != 1)
        std::abort();
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    if (len <= 0) std::abort();
    binary_data_t out(der, der + len);
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    sk_X509_free(extra);
    BIO_free(in);
    return out;
}
