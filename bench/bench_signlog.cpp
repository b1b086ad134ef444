// Time to the newest page of a signing log of 1 MB and of 1 GB (should not depend on the size)
// and time to page ten pages back; and the time to the newest page and block of a 1 GB log whose
// newest 800 MB are lines that do not parse and must be skipped, with the rate of that skip
// (medians with min-max over the rounds). The logs are generated in a temporary directory.
#include "signlog_viewer/SignLogNavigator.h"
#include "signlog_viewer/SignLogParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
std::string g_smallLog;
std::string g_largeLog;
std::string g_badTailLog;
constexpr uint64_t kBadTailBytes = 800ull << 20;

// Writes `chunk` (whole lines) again and again until `bytes` were written,
// the last copy cut at a line end so that the file holds whole lines only.
void writeRepeated(std::ofstream& out, const std::string& chunk, uint64_t bytes) {
    uint64_t written = 0;
    while (written < bytes) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - written));
        const size_t cut = chunk.rfind('\n', part - 1);
        const size_t size = cut == std::string::npos ? part : cut + 1;
        out.write(chunk.data(), static_cast<std::streamsize>(size));
        written += size;
        if (size < chunk.size()) break;
    }
}

// Writes `bytes` of log lines in large chunks; every line is valid and distinct within a chunk.
void generateLog(const fs::path& path, uint64_t bytes) {
    std::string chunk;
    chunk.reserve(4 << 20);
    char line[128];
    for (int i = 0; chunk.size() < (4u << 20); ++i) {
        const int n = std::snprintf(line, sizeof line, "video_%08d_signed_fragment.mp4;%d;%s\n", i,
                                    1600000000 + i, i % 13 == 0 ? "ERROR" : "OK");
        chunk.append(line, static_cast<size_t>(n));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writeRepeated(out, chunk, bytes);
}

// Appends `bytes` of lines the viewer cannot parse: no separators, a time that is no number, too
// few fields, a time out of range, an unclosed quote.
void appendBadLines(const fs::path& path, uint64_t bytes) {
    std::string chunk;
    chunk.reserve(4 << 20);
    char line[128];
    for (int i = 0; chunk.size() < (4u << 20); ++i) {
        int n = 0;
        switch (i % 5) {
            case 0:
                n = std::snprintf(line, sizeof line, "signing service restarted, queue %08d drained\n", i);
                break;
            case 1:
                n = std::snprintf(line, sizeof line, "video_%08d_signed_fragment.mp4;at %d;OK\n", i, i);
                break;
            case 2:
                n = std::snprintf(line, sizeof line, "video_%08d_signed_fragment.mp4;%d\n", i,
                                  1600000000 + i);
                break;
            case 3:
                n = std::snprintf(line, sizeof line, "video_%08d_signed_fragment.mp4;9%010d;OK\n", i, i);
                break;
            default:
                n = std::snprintf(line, sizeof line, "\"video_%08d_signed_fragment.mp4;%d;OK\n", i, i);
                break;
        }
        chunk.append(line, static_cast<size_t>(n));
    }
    std::ofstream out(path, std::ios::binary | std::ios::app);
    writeRepeated(out, chunk, bytes);
}

// The newest page (or, as the viewer opens, the newest block) of the log whose newest 800 MB do
// not parse: the time of each round and the rate at which the bad lines were skipped.
void firstPageOverBadLines(benchmark::State& state, bool block) {
    std::vector<double> seconds;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            SignLogParser parser(g_badTailLog, SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
            size_t entries = 0;
            if (block) {
                SignLogNavigator navigator(parser);
                navigator.start();
                const SignLogPage* shown = navigator.pageToShow();
                entries = shown ? shown->size() : 0;
            } else {
                SignLogPage page;
                parser.parseBackward(page, SignLogParser::PAGE_SIZE);
                entries = page.size();
            }
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (entries != SignLogParser::PAGE_SIZE) std::abort();
        }
        std::sort(seconds.begin(), seconds.end());
        state.SetIterationTime(seconds[seconds.size() / 2]);
    }
    const double med = seconds[seconds.size() / 2];
    state.counters["median_s"] = med;
    state.counters["min_s"] = seconds.front();
    state.counters["max_s"] = seconds.back();
    state.counters["skip_MB_per_s"] = static_cast<double>(kBadTailBytes >> 20) / med;
}

void firstBlock(benchmark::State& state, const std::string* log) {
    for (auto _ : state) {
        SignLogParser parser(*log, SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
        SignLogNavigator navigator(parser);
        navigator.start();
        benchmark::DoNotOptimize(navigator.pageToShow());
    }
}

void firstPage(benchmark::State& state, const std::string* log) {
    for (auto _ : state) {
        SignLogParser parser(*log, SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
        SignLogPage page;
        parser.parseBackward(page, SignLogParser::PAGE_SIZE);
        benchmark::DoNotOptimize(page.data());
    }
}

// "10 >>": the next older block, at the same place.
void tenPagesBack(benchmark::State& state, const std::string* log) {
    SignLogParser parser(*log, SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
    SignLogNavigator navigator(parser);
    navigator.start();
    for (auto _ : state) {
        navigator.previous10(true);
        benchmark::DoNotOptimize(navigator.pageToShow());
    }
}

// "10 >>" then "<< 10": a change of direction both ways, with the skips it needs.
void tenPagesBackAndForth(benchmark::State& state, const std::string* log) {
    SignLogParser parser(*log, SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
    SignLogNavigator navigator(parser);
    navigator.start();
    navigator.previous10(true);
    for (auto _ : state) {
        navigator.previous10(true);
        navigator.next10(true);
        benchmark::DoNotOptimize(navigator.pageToShow());
    }
}

// Remembers the real time of each run to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::string tmpl = (fs::temp_directory_path() / "signlog_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    g_dir = tmpl;
    g_smallLog = (g_dir / "small.log").string();
    g_largeLog = (g_dir / "large.log").string();
    generateLog(g_smallLog, 1ull << 20);
    generateLog(g_largeLog, 1ull << 30);
    std::cout << "logs: " << fs::file_size(g_smallLog) << " and " << fs::file_size(g_largeLog) << " bytes\n";
    g_badTailLog = (g_dir / "bad_tail.log").string();
    generateLog(g_badTailLog, (1ull << 30) - kBadTailBytes);
    appendBadLines(g_badTailLog, kBadTailBytes);
    std::cout << "log with unparseable lines: " << fs::file_size(g_badTailLog) << " bytes\n";

    benchmark::RegisterBenchmark("FirstPage/1MB", firstPage, &g_smallLog);
    benchmark::RegisterBenchmark("FirstPage/1GB", firstPage, &g_largeLog);
    benchmark::RegisterBenchmark("FirstBlock/1MB", firstBlock, &g_smallLog);
    benchmark::RegisterBenchmark("FirstBlock/1GB", firstBlock, &g_largeLog);
    benchmark::RegisterBenchmark("TenPagesBack/1GB", tenPagesBack, &g_largeLog);
    benchmark::RegisterBenchmark("TenPagesBackAndForth/1GB", tenPagesBackAndForth, &g_largeLog);
    benchmark::RegisterBenchmark("FirstPage/1GB_newest800MBbad", firstPageOverBadLines, false)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FirstBlock/1GB_newest800MBbad", firstPageOverBadLines, true)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ratio = [&](const std::string& large, const std::string& small) {
        if (reporter.times.count(large) && reporter.times.count(small) && reporter.times[small] > 0)
            std::cout << large << " / " << small << " = " << reporter.times[large] / reporter.times[small]
                      << "\n";
    };
    ratio("FirstPage/1GB", "FirstPage/1MB");
    ratio("FirstBlock/1GB", "FirstBlock/1MB");

    std::error_code ec;
    fs::remove_all(g_dir, ec);
    return 0;
}
