// The viewer's start over a log whose newest part is no entries, one start per process, so
// that the whole process (time and peak memory) can be measured:
//   bench_signlog_tail make-nul LOG        1000 entries, then 800 MB of NUL bytes, no line feed
//   bench_signlog_tail make-blank LOG      1000 entries, then 800 MB of blank lines
//   bench_signlog_tail make-nul-entry LOG  1000 entries, 800 MB of NUL bytes, then one more entry
//                                          without a line feed (the recorder's entry after a crash)
//   bench_signlog_tail first-block LOG [N] the newest block as the viewer reads it at start;
//                                          prints the seconds, the skip rate and the peak memory;
//                                          the newest entry must be entry N (999 unless given)
// signlog_tail.sh runs the rounds.
#include "signlog_viewer/SignLogNavigator.h"
#include "signlog_viewer/SignLogParser.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t TAIL = 800ull << 20;

int make(const fs::path& log, char fill, bool entryAfter) {
    std::ofstream out(log, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 1000; ++i)
        out << "video_" << i << "_signed_fragment.mp4;" << 1600000000 + i << ";OK\n";
    const std::string chunk(8 << 20, fill);
    for (uint64_t written = 0; written < TAIL; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (entryAfter) out << "video_1000_signed_fragment.mp4;" << 1600000000 + 1000 << ";OK";
    out.close();
    if (!out) return 2;
    std::printf("%s: %llu bytes\n", log.c_str(), static_cast<unsigned long long>(fs::file_size(log)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s make-nul|make-blank|make-nul-entry|first-block LOG [N]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "make-nul") return make(argv[2], '\0', false);
    if (mode == "make-blank") return make(argv[2], '\n', false);
    if (mode == "make-nul-entry") return make(argv[2], '\0', true);
    if (mode != "first-block") return 2;
    const int newest = argc == 4 ? std::atoi(argv[3]) : 999;

    const auto t0 = std::chrono::steady_clock::now();
    SignLogParser parser(argv[2], SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
    SignLogNavigator navigator(parser);
    navigator.start();
    const SignLogPage* page = navigator.pageToShow();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("first block: %.3f s, %.0f MB/s over the tail, %zu pages, peak %.1f MiB\n", seconds,
                static_cast<double>(TAIL >> 20) / seconds, navigator.entries().size(),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    // The newest page is the log's last 20 entries.
    return page && page->size() == SignLogParser::PAGE_SIZE && page->front().time == 1600000000 + newest ? 0
                                                                                                         : 1;
}
