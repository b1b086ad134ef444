// Recorded archives built from fuzzed member names, one member per input
// line, "name" or "name<TAB>content" (see support/ExtractCheck.h for what is
// checked of every extraction: names that climb out, absolute names, names
// that only look like the playlist's).
#include "support/ExtractCheck.h"
#include "support/FuzzSupport.h"

#include "platform/zip/ZipArchive.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path area = qvfuzz::freshDir("names");
    const std::filesystem::path archive = area / "input.zip";
    std::filesystem::remove(archive);
    std::unique_ptr<qv::zip::ZipWriter> zip = qv::zip::ZipWriter::create(archive);
    FUZZ_CHECK(zip);
    bool added = false;
    for (const std::string& line : qvfuzz::splitAt(qvfuzz::asString(data, size), '\n')) {
        const size_t tab = line.find('\t');
        const std::string content = tab == std::string::npos ? "#EXTM3U\n" : line.substr(tab + 1);
        // The writer refuses names that are not UTF-8; those members are left out.
        added = zip->addData(line.substr(0, tab), content) || added;
    }
    if (!zip->close() || !added) return 0;
    qvfuzz::extractAndCheck(archive);
    return 0;
}
