/*
 * Provides process-wide support for the fuzz targets. LLVMFuzzerInitialize builds a sandbox root
 * with its own tmp, points TMPDIR there, registers its removal at exit and tries to cut the
 * process off from the network. The other functions are stateless helpers, except freshDir, which
 * numbers directories below the root with an atomic counter. fail prints the broken property and
 * aborts, and both libFuzzer and the replay driver report an abort as a failing input.
 */
#include "support/FuzzSupport.h"
#include "support/ProcessSandbox.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qvfuzz {
namespace {

fs::path g_root;
// Shared across calls so that each freshDir name is new within the process; it starts at 0, so the
// first directory gets the suffix _1.
std::atomic<unsigned> g_counter{0};

void removeRoot() {
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}

bool writeProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// If the sandbox cannot be made, the process stops at once, so no target runs outside it.
void makeSandbox() {
    try {
        g_root = qvtest::makeProcessSandbox("qvfuzz_");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
    // The targets' own temporary files stay inside the root too.
    fs::create_directories(g_root / "tmp");
    setenv("TMPDIR", (g_root / "tmp").c_str(), 1);
    std::atexit(removeRoot);
}

}  // namespace

void fail(const char* what, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "\nPROPERTY BROKEN at %s:%d: %s\n", file, line, what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

const fs::path& root() { return g_root; }

fs::path freshDir(const std::string& prefix) {
    fs::path dir = g_root / (prefix + "_" + std::to_string(++g_counter));
    fs::create_directories(dir);
    return dir;
}

bool isolateNetwork() {
    // Tried first without a user namespace; this works only when the process already holds the
    // privilege to create network namespaces.
    if (unshare(CLONE_NEWNET) == 0) return true;
    // Read before unshare, because until the maps are written the new user namespace shows these
    // ids as the overflow id.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // Keep our own identity inside the new user namespace, so that the files
    // of the sandbox stay ours.
    writeProcFile("/proc/self/setgroups", "deny");
    // Each map line maps one id to itself (for uid 1000 the line is "1000 1000 1"); only these two
    // writes decide the result.
    return writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
           writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

std::string asString(const uint8_t* data, size_t size) {
    return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

void splitPrefixed(const uint8_t* data, size_t size, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    if (size < 2) return;
    // The length is little endian, so bytes 0x05 0x01 give 261. Input {3, 0, 'a', 'b', 'c', 'd'}
    // gives "abc" and "d". A length past the end is cut, so {9, 0, 'x'} gives "x" and an empty
    // second part.
    size_t n = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    if (n > size - 2) n = size - 2;
    first = asString(data + 2, n);
    second = asString(data + 2 + n, size - 2 - n);
}

std::string joinPrefixed(const std::string& first, const std::string& second) {
    // The two-byte prefix cannot hold more than 65535.
    if (first.size() > 0xFFFF) throw std::length_error("first part too long");
    std::string out;
    out += static_cast<char>(first.size() & 0xFF);
    out += static_cast<char>(first.size() >> 8);
    return out + first + second;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

namespace {

// Length of the DER element starting at `pos` (header included), or 0.
size_t derElementSize(const std::string& der, size_t pos) {
    if (pos + 2 > der.size()) return 0;
    const unsigned char first = static_cast<unsigned char>(der[pos + 1]);
    size_t header = 2, length = first;
    // In the long form, 30 82 01 0A has two length bytes giving 266, so the element is 4 + 266 =
    // 270 bytes. More than four length bytes, or the indefinite form 0x80, give 0.
    if (first & 0x80) {
        const size_t bytes = first & 0x7F;
        if (bytes == 0 || bytes > 4 || pos + 2 + bytes > der.size()) return 0;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = length << 8 | static_cast<unsigned char>(der[pos + 2 + i]);
        header += bytes;
    }
    return pos + header + length <= der.size() ? header + length : 0;
}

}  // namespace

std::string tbsOf(const std::string& certificate) {
    if (derElementSize(certificate, 0) == 0) return std::string();
    // The header size of the outer SEQUENCE is found the same way as in derElementSize; the first
    // inner element starts right after it.
    const size_t outerHeader = (static_cast<unsigned char>(certificate[1]) & 0x80)
                                   ? 2 + (static_cast<unsigned char>(certificate[1]) & 0x7F)
                                   : 2;
    const size_t size = derElementSize(certificate, outerHeader);
    return size ? certificate.substr(outerHeader, size) : std::string();
}

bool containsBytes(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string printable(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < 200; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    // Only the first 200 bytes are shown; the marker tells the reader that the message was cut.
    if (bytes.size() > 200) out += "...";
    return out;
}

}  // namespace qvfuzz

// Runs once before the first input, under libFuzzer and the replay driver.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::makeSandbox();
    // A failed isolation only warns, so fuzzing still runs where namespaces are not allowed.
    if (!qvfuzz::isolateNetwork())
        std::fprintf(
            stderr,
            "warning: no network namespace of our own; an address a fuzzed input names could be reached\n");
    return 0;
}
