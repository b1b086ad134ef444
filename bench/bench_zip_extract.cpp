// Extraction of a recorded archive as the player does it, one extraction per process, so that
// the whole process can be timed against another extractor over the same archive:
//   bench_zip_extract make-large ARCHIVE   10 members of 20 MB (pseudo-random, deflated)
//   bench_zip_extract make-small ARCHIVE   4000 members of 4 KB to 12 KB
//   bench_zip_extract extract ARCHIVE      into a fresh directory under TMPDIR, left there
// zip_extract_vs_bsdtar.sh runs the paired rounds.
#include "BenchData.h"
#include "platform/zip/ZipArchive.h"
#include "qv_player/logic/ArchiveExtractor.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

int make(const fs::path& archive, int members, size_t smallest, size_t step) {
    auto zip = qv::zip::ZipWriter::create(archive);
    if (!zip) return 2;
    std::string playlist = "#EXTM3U\n";
    const binary_data_t noise = pseudoRandomBytes(smallest + step * 3 + 64);
    for (int i = 0; i < members; ++i) {
        const size_t size = smallest + step * static_cast<size_t>(i % 4);
        // Each member differs from the others in its first bytes.
        std::string data(reinterpret_cast<const char*>(noise.data()) + i % 64, size);
        std::memcpy(data.data(), &i, sizeof i);
        const std::string name = "video/fragment_" + std::to_string(i) + ".ogg";
        playlist += name.substr(6) + "\n";
        if (!zip->addData(name, data)) return 2;
    }
    if (!zip->addData("video/playlist.m3u", playlist) || !zip->close()) return 2;
    std::printf("%s: %llu bytes\n", archive.c_str(), static_cast<unsigned long long>(fs::file_size(archive)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s make-large|make-small|extract ARCHIVE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path archive = argv[2];
    if (mode == "make-large") return make(archive, 10, 20'000'000, 0);
    if (mode == "make-small") return make(archive, 4000, 4096, 2730);
    if (mode == "extract") {
        fs::path playlist, directory;
        return ArchiveExtractor::extractVideoArchive(archive, playlist, directory) == ExtractResult::Success
                   ? 0
                   : 1;
    }
    return 2;
}
