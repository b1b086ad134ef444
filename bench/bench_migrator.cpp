// Import of recordings as the operator runs it: the migration program in its
// own process (read, signature check, atomic write into the video store, the
// rows of the table), for 2000 small recordings of 100 KB and 200 of 5 MB,
// against one plain GOST R 34.11-2012 256-bit pass over the same video bytes
// plus copying the recordings with cp, back to back in every round; and for
// one large recording (500 MB, 2 GB) the program's time and peak memory
// against reading, digesting and copying its video bytes in blocks. Ratios
// are medians with their min-max over the rounds. Everything happens in a
// fresh directory under the system's temporary directory.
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "BenchData.h"
#include "BenchProcess.h"
#include "Database/DatabaseConnection.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "archive_migrator/VideoRecording.h"
#include "platform/crypto/GostEngine.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The run's own directory: the per-user directory (plugin.db, the video store)
// and the crypto home of the program, which it inherits.
struct Home {
    fs::path root;
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "qvbench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("QV_CRYPTO_HOME", (root / "crypto").c_str(), 1);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const fs::path& home() {
    static Home h;
    return h.root;
}

// A copy of the program in `root`/program beside its empty "video" directory,
// which it renames to "video.processed" when it is done.
struct ProgramDir {
    fs::path root, programDir, source, processed;

    explicit ProgramDir(const fs::path& dir)
        : root(dir),
          programDir(root / "program"),
          source(programDir / "video"),
          processed(programDir / "video.processed") {
        fs::create_directories(source);
        std::error_code ec;
        fs::create_hard_link(QV_ARCHIVE_MIGRATOR_EXE, programDir / "archive_migrator", ec);
        if (ec) fs::copy_file(QV_ARCHIVE_MIGRATOR_EXE, programDir / "archive_migrator");
    }
};

// The streams a recording carries beside its video bytes.
void writeRecordingStreams(const fs::path& recording) {
    writeFileStream(recording, "Times", binary_data_t{0, 0xF1, 0x53, 0x65, 0x3C, 0xF1, 0x53, 0x65});
    writeFileStream(recording, "Extra", binary_data_t{'M', 'O', 'E', 'X'});
}

// The table the program imports into, made when it is missing.
void createTable() {
    fs::create_directories(GetUserdataPath());
    CDatabaseConnection db;
    db.Open(GetUserdataPath() / "plugin.db");
    CDatabaseQuery(
        &db,
        "CREATE TABLE IF NOT EXISTS VideoMetaData(FileName TEXT, StartTime INTEGER, EndTime INTEGER, "
        "MarketPlaceCode TEXT, MemberId TEXT, Signature BLOB, SignError TEXT, DocumentId TEXT)")
        .Execute();
}

// An empty table and an empty video store before an import.
void emptyStore() {
    {
        CDatabaseConnection db;
        db.Open(GetUserdataPath() / "plugin.db");
        CDatabaseQuery(&db, "DELETE FROM VideoMetaData").Execute();
    }
    fs::remove_all(GetVideoStoragePath());
    fs::create_directories(GetVideoStoragePath());
}

// The program beside its "video" directory of `count` recordings of `size` bytes.
struct Fixture : ProgramDir {
    int count = 0;

    Fixture(int count, size_t size)
        : ProgramDir(home() / ("case" + std::to_string(count) + "x" + std::to_string(size))), count(count) {
        qvtest::TestPki pki;
        binary_data_t video = pseudoRandomBytes(size - 4096);
        for (int n = 0; n < count; ++n) {
            video[0] = static_cast<uint8_t>(n);
            video[1] = static_cast<uint8_t>(n >> 8);
            const binary_data_t signature = pki.signDetached(video, pki.signer);
            binary_data_t file = video;
            file.insert(file.end(), signature.begin(), signature.end());
            file.push_back(static_cast<uint8_t>(signature.size() & 0xFF));
            file.push_back(static_cast<uint8_t>(signature.size() >> 8));
            const fs::path path = source / (std::to_string(1700000000 + 600 * n) + ".ogg");
            writeFileContents(path, file);
            writeRecordingStreams(path);
        }
        createTable();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::set<fs::path> recordings() const { return file_list<false>(source, std::regex("\\.(?:ogg)")); }
};

// Each timed phase starts with no writeback pending from the one before.
void settle() { ::sync(); }

// The program's run over every recording into an empty store and table.
double importAll(const Fixture& f) {
    emptyStore();
    settle();
    const auto t0 = Clock::now();
    const std::string command = "'" + (f.programDir / "archive_migrator").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
    const double seconds = secondsSince(t0);
    // The program renamed its source directory: it is the source of the next round.
    fs::rename(f.processed, f.source);
    CDatabaseConnection db;
    db.Open(GetUserdataPath() / "plugin.db");
    CDatabaseQuery count(&db, "SELECT COUNT(*) FROM VideoMetaData");
    int rows = 0;
    if (!count.NextRow()) std::abort();
    count.GetColumn(0, rows);
    if (rows != f.count) std::abort();
    return seconds;
}

// One digest pass over each recording's video bytes (reading them is not timed).
double digestAll(const Fixture& f) {
    double seconds = 0;
    for (const fs::path& recording : f.recordings()) {
        std::vector<unsigned char> video, signature;
        ParseVideo(recording, video, signature);
        seconds += plainPass(video);
    }
    return seconds;
}

double copyAll(const Fixture& f) {
    const fs::path target = f.root / "copy";
    fs::remove_all(target);
    fs::create_directories(target);
    const std::string command = "cp -r '" + f.source.string() + "' '" + target.string() + "'";
    settle();
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    const double seconds = secondsSince(t0);
    fs::remove_all(target);
    return seconds;
}

// Digest pass, copy and import back to back each round; ratio = import / (digest + copy).
// Args: recordings, KB each, rounds.
void BM_ImportToDigestPlusCopyRatio(benchmark::State& state) {
    const Fixture f(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) * 1024);
    std::vector<double> imports, digests, copies, ratios;
    for (auto _ : state) {
        for (int64_t round = 0; round < state.range(2); ++round) {
            digests.push_back(digestAll(f));
            copies.push_back(copyAll(f));
            imports.push_back(importAll(f));
            ratios.push_back(imports.back() / (digests.back() + copies.back()));
        }
        state.SetIterationTime(median(imports));
    }
    state.counters["import_s"] = median(imports);
    state.counters["digest_s"] = median(digests);
    state.counters["cp_s"] = median(copies);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.SetLabel("archive_migrator process vs Streebog-256 pass + cp");
}

// ---- one large recording ----

void writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The program beside a "video" directory of one signed recording of `size` bytes of video.
struct LargeFixture : ProgramDir {
    fs::path recording;
    int64_t videoSize;

    explicit LargeFixture(int64_t size)
        : ProgramDir(home() / ("large" + std::to_string(size))), videoSize(size) {
        // The video bytes, written in blocks of pseudo-random bytes, then signed as a stream.
        recording = source / "1700000000.ogg";
        const binary_data_t block = pseudoRandomBytes(16 * 1024 * 1024);
        {
            const int fd = ::open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) std::abort();
            for (int64_t left = size; left > 0;) {
                const size_t n =
                    static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
                writeAll(fd, block.data(), n);
                left -= static_cast<int64_t>(n);
            }
            ::close(fd);
        }
        qvtest::TestPki pki;
        binary_data_t tail = signFile(pki, recording);
        const size_t signatureSize = tail.size();
        tail.push_back(static_cast<uint8_t>(signatureSize & 0xFF));
        tail.push_back(static_cast<uint8_t>(signatureSize >> 8));
        const int fd = ::open(recording.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) std::abort();
        writeAll(fd, tail.data(), tail.size());
        ::close(fd);
        writeRecordingStreams(recording);
        createTable();
    }
    ~LargeFixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(GetVideoStoragePath(), ec);
    }
};

// Reading the video bytes in blocks, digesting them and writing them to a
// copy; with `sync`, the copy is forced to disk at the end, as the store file is.
double readDigestCopy(const LargeFixture& f, bool sync) {
    const fs::path copy = f.root / "copy.bin";
    fs::remove(copy);
    settle();
    const auto t0 = Clock::now();
    const int in = ::open(f.recording.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) std::abort();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, qv::crypto::gostDigest256(), nullptr);
    const std::unique_ptr<unsigned char[]> block(new unsigned char[256 * 1024]);
    for (int64_t left = f.videoSize; left > 0;) {
        const ssize_t n = ::read(in, block.get(), static_cast<size_t>(std::min<int64_t>(left, 256 * 1024)));
        if (n <= 0) std::abort();
        EVP_DigestUpdate(ctx, block.get(), static_cast<size_t>(n));
        writeAll(out, block.get(), static_cast<size_t>(n));
        left -= n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    benchmark::DoNotOptimize(digest);
    if (sync) ::fsync(out);
    ::close(out);
    ::close(in);
    EVP_MD_CTX_free(ctx);
    const double seconds = secondsSince(t0);
    fs::remove(copy);
    return seconds;
}

ProcessRun importLarge(const LargeFixture& f) {
    emptyStore();
    settle();
    const ProcessRun run = runProcess({(f.programDir / "archive_migrator").string()}, f.root / "time.txt");
    fs::rename(f.processed, f.source);
    if (fs::file_size(GetVideoStoragePath() / f.recording.filename()) != static_cast<uintmax_t>(f.videoSize))
        std::abort();
    return run;
}

// Per round: read+digest+copy (without and with fsync of the copy) and the
// import. ratio = import / read+digest+copy; ratio_sync = import / the same with fsync.
// Args: MB of video (10^6 bytes), rounds.
void BM_LargeRecording(benchmark::State& state) {
    const LargeFixture f(state.range(0) * 1000 * 1000);
    std::vector<double> imports, plain, synced, peaks, ratios, ratiosSync;
    for (auto _ : state) {
        for (int64_t round = 0; round < state.range(1); ++round) {
            plain.push_back(readDigestCopy(f, false));
            synced.push_back(readDigestCopy(f, true));
            const ProcessRun run = importLarge(f);
            imports.push_back(run.seconds);
            peaks.push_back(run.peakMiB);
            ratios.push_back(run.seconds / plain.back());
            ratiosSync.push_back(run.seconds / synced.back());
        }
        state.SetIterationTime(median(imports));
    }
    state.counters["import_s"] = median(imports);
    state.counters["read_digest_copy_s"] = median(plain);
    state.counters["read_digest_copy_fsync_s"] = median(synced);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["ratio_fsync"] = median(ratiosSync);
    state.counters["peak_rss_MiB"] = *std::max_element(peaks.begin(), peaks.end());
    state.SetLabel("archive_migrator process vs read + Streebog-256 + copy in 256 KiB blocks");
}

}  // namespace

BENCHMARK(BM_ImportToDigestPlusCopyRatio)
    ->ArgNames({"recordings", "KB", "rounds"})
    ->Args({2000, 100, 5})
    ->Args({200, 5 * 1024, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK(BM_LargeRecording)
    ->ArgNames({"MB", "rounds"})
    ->Args({500, 3})
    ->Args({2000, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
