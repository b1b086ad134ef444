// Time to the newest page of a signing log of 1 MB and of 1 GB (should not depend on the size)
// and time to page ten pages back. The logs are generated in a temporary directory.
#include "signlog_viewer/SignLogNavigator.h"
#include "signlog_viewer/SignLogParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path g_dir;
std::string g_smallLog;
std::string g_largeLog;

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
    uint64_t written = 0;
    while (written < bytes) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - written));
        // Cut at a line end so the file holds whole lines only.
        const size_t cut = chunk.rfind('\n', part - 1);
        const size_t size = cut == std::string::npos ? part : cut + 1;
        out.write(chunk.data(), static_cast<std::streamsize>(size));
        written += size;
        if (size < chunk.size()) break;
    }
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

    benchmark::RegisterBenchmark("FirstPage/1MB", firstPage, &g_smallLog);
    benchmark::RegisterBenchmark("FirstPage/1GB", firstPage, &g_largeLog);
    benchmark::RegisterBenchmark("FirstBlock/1MB", firstBlock, &g_smallLog);
    benchmark::RegisterBenchmark("FirstBlock/1GB", firstBlock, &g_largeLog);
    benchmark::RegisterBenchmark("TenPagesBack/1GB", tenPagesBack, &g_largeLog);
    benchmark::RegisterBenchmark("TenPagesBackAndForth/1GB", tenPagesBackAndForth, &g_largeLog);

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
