#include "archive_migrator/VideoRecording.h"

#include "Utils/StringUtils.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kMaxRecordingSize = std::numeric_limits<int32_t>::max();

// Reads exactly `size` bytes at `offset` or throws with what was missing.
void readAt(std::istream& in, const std::string& name, int64_t offset, unsigned char* into, int64_t size) {
    in.clear();
    in.seekg(offset);
    int64_t got = 0;
    if (in) {
        in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
        got = in.gcount();
    }
    if (got != size)
        throw std::runtime_error(composeString("Failed to read file [%s]: %lld of %lld bytes at offset %lld",
                                               name.c_str(), static_cast<long long>(got),
                                               static_cast<long long>(size), static_cast<long long>(offset)));
}

int32_t leInt32(const binary_data_t& bytes, size_t offset) {
    return static_cast<int32_t>(uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
                                uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24);
}

int32_t leadingNumber(const std::string& ansiName) {
    const long long value = std::strtoll(ansiName.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace

void ParseVideo(const fs::path& file, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature) {
    const std::string name = convertFromUtf8(file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error(composeString("Failed to open file [%s]", name.c_str()));
    ParseVideo(in, name, video, signature);
}

void ParseVideo(std::istream& in, const std::string& name, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature) {
    in.seekg(0, std::ios::end);
    const int64_t size = in ? static_cast<int64_t>(in.tellg()) : -1;
    if (size < 0) throw std::runtime_error(composeString("Failed to read file [%s]: no size", name.c_str()));
    if (size < 2) throw std::runtime_error("Incorrect video file");
    if (size > kMaxRecordingSize)
        throw std::runtime_error(composeString("Video file [%s] is 2 GiB or larger", name.c_str()));
    unsigned char trailer[2];
    readAt(in, name, size - 2, trailer, 2);
    const int64_t signatureSize = trailer[0] | trailer[1] << 8;
    if (signatureSize == 0 || signatureSize >= size - 2) throw std::runtime_error("file not labeled");
    const int64_t videoSize = size - 2 - signatureSize;
    signature.resize(static_cast<size_t>(signatureSize));
    readAt(in, name, videoSize, signature.data(), signatureSize);
    video.resize(static_cast<size_t>(videoSize));
    readAt(in, name, 0, video.data(), videoSize);
}

void readRecordingTimes(const fs::path& file, int32_t& start, int32_t& end) {
    try {
        const binary_data_t times = readFileStream(file, "Times");
        if (times.size() >= 8) {
            start = leInt32(times, 0);
            end = leInt32(times, 4);
            return;
        }
    } catch (const std::exception&) {
    }
    start = leadingNumber(convertFromUtf8(file.filename().string()));
    const int64_t later = static_cast<int64_t>(start) + 60;
    end = static_cast<int32_t>(std::min<int64_t>(later, std::numeric_limits<int32_t>::max()));
}

std::string readMarketPlaceCode(const fs::path& file) {
    const binary_data_t code = readFileStream(file, "Extra");
    return std::string(code.begin(), code.end());
}
