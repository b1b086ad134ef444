// Recorded archives from raw bytes (see support/ExtractCheck.h for what is
// checked of every extraction).
#include "support/ExtractCheck.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path area = qvfuzz::freshDir("archive");
    const std::filesystem::path archive = area / "input.zip";
    qvfuzz::writeFile(archive, qvfuzz::asString(data, size));
    qvfuzz::extractAndCheck(archive);
    return 0;
}
