#pragma once
// Text helpers of the suite: formatting, conversions between the ANSI code
// page (Windows-1251), wide text and UTF-8, Base64 and hex, trimming and
// splitting, named file streams, GUIDs and human-readable sizes.
#include "platform/BinaryData.h"
#include "platform/SystemTime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// printf-style formatting into a string of exactly the needed length;
// a bad format gives "Invalid string".
std::string composeString(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string trim(const std::string& text, const std::string& characters = " \t\r\n");
std::vector<std::string> split(const std::string& text, char delimiter);
// Replaces every occurrence left to right; inserted text is not searched
// again. An empty search text leaves the text unchanged.
std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement);
std::string removeSymbols(std::string text, const std::string& characters);
bool is_number(const std::string& text);
bool icasecmp(const std::string& a, const std::string& b);
bool icasecmp(const std::wstring& a, const std::wstring& b);
// Reseeds the C generator with the current second on every call.
unsigned randUint(unsigned a, unsigned b);
std::string CreateGuid();
std::string pretty_bytes(uint32_t bytes);
std::string pretty_bps(uint32_t bytesPerSecond);
// The fields read as local standard time; -1 for a date mktime rejects.
int32_t system2utc(const SYSTEMTIME& time);

// ANSI (Windows-1251) <-> wide text. Characters outside the code page
// become '?'.
std::wstring string2Wide(const std::string& text);
std::string wide2String(const std::wstring& text);
// ANSI <-> UTF-8. A leading byte-order mark of a longer text is dropped;
// undecodable bytes and four-byte sequences are skipped.
std::string convertToUtf8(const std::string& text);
std::string convertFromUtf8(std::string text);
// A path as ANSI text, for messages and logs (never to open a file with).
std::string ansiPath(const std::filesystem::path& path);

// UTF-16 units to UTF-8, each unit on its own (surrogates as three bytes).
// Without a destination: the bytes needed. With one: the bytes written, or
// 0 when the next sequence would not fit.
size_t unicode2utf8(const char16_t* src, size_t count, char* dst, size_t dstSize);
// UTF-8 to UTF-16 units (one-, two- and three-byte sequences only).
// Without a destination: the units needed. With one: the units written, or
// 0 when more would be needed.
size_t Utf8ToUnicode(const char* src, size_t count, char16_t* dst, size_t dstSize);

extern const char base64alphabet[65];
extern const char base64_url_alphabet[65];

// RFC 4648 Base64; with a header or footer the text is armoured in lines of
// 64 characters ended by CR LF.
std::string base64encode(const binary_data_t& data, const std::string& header = "",
                         const std::string& footer = "");
std::string base64encodeStr(const std::string& text);
std::string fast_base64encode(const binary_data_t& data);
// Tolerant decoder of plain or armoured Base64; never fails.
binary_data_t base64decode(const std::string& text);
bool isBase64(const std::string& text);
std::string base64_url_encode(const binary_data_t& data);
binary_data_t base64_url_decode(const std::string& text);

std::string BufferToHex(const binary_data_t& data);
std::string BufferToHex(const uint8_t* data, size_t size);
binary_data_t HexToBuffer(const std::string& text);

// An error of reading a named stream, with the Windows error number of its
// text (2: the file or the stream is missing, 50: the file system has no
// streams).
class FileStreamError : public std::runtime_error {
public:
    FileStreamError(const std::string& what, int code) : std::runtime_error(what), errorCode(code) {}
    int code() const { return errorCode; }

private:
    int errorCode;
};

// Whole named stream of a file ("<path>:<stream>" in messages). Throws
// FileStreamError "Failed to open [%s], err is %d" or "Failed to read from
// [%s], err is %d"; std::length_error for a stream of 2 GiB or more.
binary_data_t readFileStream(const std::filesystem::path& path, const std::string& stream);
// The same for the file open at `fd` (which `path` names in messages).
binary_data_t readFileStream(int fd, const std::filesystem::path& path, const std::string& stream);
void writeFileStream(const std::filesystem::path& path, const std::string& stream, const binary_data_t& data);
