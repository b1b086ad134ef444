/*
 * Builds the operating-system line for the log from the kernel release, falling back to the
 * distribution's VERSION_ID field, and appends the flag from the platform's 32-on-64-bit query.
 */
#include "UtilsNet/OsInfo.h"

#include "platform/OsRelease.h"

#include <cctype>
#include <cstdint>

namespace {

// Up to four runs of digits in order, each clamped to 16 bits.
std::string fourNumbers(const std::string& text) {
    uint32_t parts[4] = {0, 0, 0, 0};
    int n = 0;
    std::size_t i = 0;
    while (n < 4 && i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        uint32_t v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            if (v <= 65535) v = v * 10 + static_cast<uint32_t>(text[i] - '0');
            ++i;
        }
        parts[n++] = v > 65535 ? 65535 : v;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

}  // namespace

std::string GetOSVersion() {
    qv::os::KernelInfo info;
    std::string source;
    if (qv::os::kernelInfo(info))
        source = info.release;
    else
        source = qv::os::osReleaseField("VERSION_ID");
    return fourNumbers(source) + " Is64bit: " + (isWindows64bit() ? "1" : "0");
}

bool IsWindows7() { return false; }

bool isWindows64bit() { return qv::os::is32BitProcessOn64BitKernel(); }
