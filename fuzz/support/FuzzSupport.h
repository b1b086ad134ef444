#pragma once
// Shared pieces of the fuzz targets: the process sandbox, property checks
// that stop the run, and helpers that take one input apart.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qvfuzz {

// Prints the broken property and aborts, so that the fuzzer or the replay
// driver reports the input.
[[noreturn]] void fail(const char* what, const char* file, int line, const std::string& detail = "");

#define FUZZ_CHECK(cond)                                        \
    do {                                                        \
        if (!(cond)) ::qvfuzz::fail(#cond, __FILE__, __LINE__); \
    } while (0)
#define FUZZ_CHECK_MSG(cond, detail)                                      \
    do {                                                                  \
        if (!(cond)) ::qvfuzz::fail(#cond, __FILE__, __LINE__, (detail)); \
    } while (0)

// The temporary root of this process. Every target starts with a fresh
// HOME, XDG directories, settings store and crypto home below it (made once
// by LLVMFuzzerInitialize, removed at exit).
const std::filesystem::path& root();

// A new empty directory below the root.
std::filesystem::path freshDir(const std::string& prefix);

// Moves the process into a network namespace of its own, so that nothing a
// fuzzed input names (a CRL address) can be reached. False when the system
// does not allow it; the target then warns and goes on.
bool isolateNetwork();

std::string asString(const uint8_t* data, size_t size);

// The first part of an input is prefixed with its length (two bytes, little
// endian, cut to what is there); the rest is the second part.
void splitPrefixed(const uint8_t* data, size_t size, std::string& first, std::string& second);
// The inverse, used by the corpus maker.
std::string joinPrefixed(const std::string& first, const std::string& second);

// Splits at every `separator` byte (an empty text gives one empty part).
std::vector<std::string> splitAt(const std::string& text, char separator);

// The to-be-signed part of a DER certificate (its first element, header
// included), or nothing when the bytes are not shaped like a certificate.
// A certificate read from a message may come back re-encoded, but this part
// keeps the bytes it was read from.
std::string tbsOf(const std::string& certificate);

// True when `needle` is not empty and occurs in `haystack`.
bool containsBytes(const std::string& haystack, const std::string& needle);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// A short printable form of bytes for failure messages.
std::string printable(const std::string& bytes);

}  // namespace qvfuzz
