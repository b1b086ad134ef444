// Import of 200 recordings of 5 MB each, as the migration program does it
// (read, signature check, atomic write into the video store, one row each),
// against, in the same run, one plain GOST R 34.11-2012 256-bit pass over the
// same video bytes plus copying the recordings with cp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

#include "BenchData.h"
#include "Database/DatabaseConnection.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "archive_migrator/MigrationRun.h"
#include "archive_migrator/VideoRecording.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecordings = 200;
constexpr size_t kRecordingSize = 5u * 1024 * 1024;

using Clock = std::chrono::steady_clock;

struct Fixture {
    fs::path root, source;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "qvbench_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        source = root / "video";
        fs::create_directories(source);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("QV_CRYPTO_HOME", (root / "crypto").c_str(), 1);
        LogThread::Instance()->InitLogObject(new VoidLogImpl);
        LogThread::Instance()->start();

        qvtest::TestPki pki;
        binary_data_t video(kRecordingSize - 4096);
        uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (size_t i = 0; i + 8 <= video.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            for (size_t k = 0; k < 8; ++k) video[i + k] = static_cast<uint8_t>(x >> (8 * k));
        }
        const binary_data_t times{0, 0xF1, 0x53, 0x65, 0x3C, 0xF1, 0x53, 0x65};
        for (int n = 0; n < kRecordings; ++n) {
            video[0] = static_cast<uint8_t>(n);
            video[1] = static_cast<uint8_t>(n >> 8);
            const binary_data_t signature = pki.signDetached(video, pki.signer);
            binary_data_t file = video;
            file.insert(file.end(), signature.begin(), signature.end());
            file.push_back(static_cast<uint8_t>(signature.size() & 0xFF));
            file.push_back(static_cast<uint8_t>(signature.size() >> 8));
            const fs::path path = source / (std::to_string(1700000000 + 600 * n) + ".ogg");
            writeFileContents(path, file);
            writeFileStream(path, "Times", times);
            writeFileStream(path, "Extra", binary_data_t{'M', 'O', 'E', 'X'});
        }
        CDatabaseConnection db;
        db.Open(GetUserdataPath() / "plugin.db");
        CDatabaseQuery(
            &db,
            "CREATE TABLE VideoMetaData(FileName TEXT, StartTime INTEGER, EndTime INTEGER, "
            "MarketPlaceCode TEXT, MemberId TEXT, Signature BLOB, SignError TEXT, DocumentId TEXT)")
            .Execute();
    }
    ~Fixture() {
        LogThread::Instance()->stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::set<fs::path> recordings() const { return file_list<false>(source, std::regex("\\.(?:ogg)")); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Each timed phase starts with no writeback pending from the one before.
void settle() { ::sync(); }

// The import of every recording into an empty store and table.
double importAll(const Fixture& f) {
    CDatabaseConnection db;
    db.Open(GetUserdataPath() / "plugin.db");
    CDatabaseQuery(&db, "DELETE FROM VideoMetaData").Execute();
    fs::remove_all(GetVideoStoragePath());
    fs::create_directories(GetVideoStoragePath());
    settle();
    const auto t0 = Clock::now();
    for (const fs::path& recording : f.recordings()) importRecording(recording, db);
    const double seconds = secondsSince(t0);
    CDatabaseQuery count(&db, "SELECT COUNT(*) FROM VideoMetaData");
    int rows = 0;
    if (!count.NextRow()) std::abort();
    count.GetColumn(0, rows);
    if (rows != kRecordings) std::abort();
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
    const std::string command = "cp " + (f.source / "*.ogg").string() + " " + target.string();
    settle();
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    const double seconds = secondsSince(t0);
    fs::remove_all(target);
    return seconds;
}

void BM_MigratorImport200x5MB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) state.SetIterationTime(importAll(f));
    state.SetBytesProcessed(state.iterations() * int64_t{kRecordings} * int64_t{kRecordingSize});
}

// Import, digest pass and copy in the same round; ratio = import / (digest + copy).
void BM_ImportToDigestPlusCopyRatio(benchmark::State& state) {
    Fixture& f = fixture();
    double import = 0, digest = 0, copy = 0;
    for (auto _ : state) {
        digest += digestAll(f);
        copy += copyAll(f);
        import += importAll(f);
        state.SetIterationTime(0.001);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["import_s"] = import / n;
    state.counters["digest_s"] = digest / n;
    state.counters["cp_s"] = copy / n;
    state.counters["ratio"] = import / (digest + copy);
}

}  // namespace

BENCHMARK(BM_MigratorImport200x5MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportToDigestPlusCopyRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
