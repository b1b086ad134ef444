/*
 * Holds general text helpers, with narrow strings treated as CP1251 text throughout. They cover
 * printf-style formatting, trimming, splitting, case-insensitive equality, random numbers and
 * human-readable sizes. Conversions run between CP1251, 16-bit units and UTF-8; UTF-8 passes
 * through 16-bit units, one unit per character of at most three bytes. Base64 comes in a standard
 * form, with optional header and footer lines and 64-character lines, and in an unpadded URL-safe
 * form. The rest cover hex encoding and reading and writing named streams of a file through
 * qv::xattr.
 */
#include "Utils/StringUtils.h"

#include "platform/Cp1251.h"
#include "platform/SysError.h"
#include "platform/Uuid.h"
#include "platform/Xattr.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <sstream>
#include <stdexcept>

// The arrays have 65 entries to hold the terminating zero. The URL alphabet differs only in its
// last two characters.
const char base64alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char base64_url_alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// vsnprintf consumes a va_list, so the length is measured with a copy. The second call writes into
// a string of that exact length. Its terminating zero lands on the string's own terminator. A null
// format or an encoding error gives "Invalid string".
std::string composeString(const char* format, ...) {
    if (!format) return "Invalid string";
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int len = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (len < 0) {
        va_end(args);
        return "Invalid string";
    }
    std::string out(static_cast<size_t>(len), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

// Text made only of trim characters gives an empty string. Example: trim of "\"a b\"" with "\""
// gives "a b".
std::string trim(const std::string& text, const std::string& characters) {
    size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// getline drops an empty last field. Examples: "a,b," gives {"a","b"}, ",a" gives {"","a"}, and ""
// gives an empty vector.
std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, delimiter)) out.push_back(item);
    return out;
}

// Resumes after each replacement, so a replacement that contains `search` is not replaced again.
// An empty search returns the text unchanged.
std::string ReplaceAll(std::string text, const std::string& search, const std::string& replacement) {
    if (search.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

// Removes every occurrence of each listed character.
std::string removeSymbols(std::string text, const std::string& characters) {
    for (char c : characters) text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

// Only ASCII digits are accepted. No sign is allowed, and empty text is false.
bool is_number(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tests equality, not order. Different lengths are unequal, and letters compare through toupper in
// the current C locale.
bool icasecmp(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool icasecmp(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// Draws r in 0–32767 and scales it down by d. Example: a=0, b=10 gives d=3276, so r=32767 yields
// 10. A range above 32767 uses d=1, which gives at most a+32767. When b <= a the result is a.
unsigned randUint(unsigned a, unsigned b) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    unsigned r = static_cast<unsigned>(std::rand()) % 32768u;
    if (b <= a) return a;
    unsigned range = b - a;
    unsigned d = range > 32767u ? 1u : 32767u / range;
    return a + r / d;
}

std::string CreateGuid() { return qv::uuid::newUpperText(); }

namespace {

// Divides by 1024 until below 1024 and prints whole values without decimals. Example: 1536 gives
// "1.5 KB" and 2048 gives "2 KB". The largest 64-bit value needs six divisions, so units needs
// seven entries.
std::string prettyUnits(uint64_t value, const char* const* units) {
    if (value < 1024) return composeString("%d %s", static_cast<int>(value), units[0]);
    long double v = static_cast<long double>(value);
    int unit = 0;
    while (v >= 1024.0L) {
        v /= 1024.0L;
        ++unit;
    }
    long double whole = static_cast<long double>(static_cast<long long>(v));
    if (whole == v) return composeString("%d %s", static_cast<int>(whole), units[unit]);
    return composeString("%.1f %s", static_cast<double>(v), units[unit]);
}

}  // namespace

std::string pretty_bytes(uint32_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    return prettyUnits(bytes, kUnits);
}

std::string pretty_bps(uint32_t bytesPerSecond) {
    static const char* const kUnits[] = {"bits/s",  "Kbits/s", "Mbits/s", "Gbits/s",
                                         "Tbits/s", "Pbits/s", "Ebits/s"};
    // Widened to 64 bits before multiplying by 8, so the bit count cannot overflow. Example: 125
    // bytes/s gives "1000 bits/s".
    return prettyUnits(static_cast<uint64_t>(bytesPerSecond) * 8, kUnits);
}

// mktime reads the fields as local time with daylight saving off, and ignores the day of week and
// day of year as inputs. A failure or a result outside int32 gives -1.
int32_t system2utc(const SYSTEMTIME& time) {
    std::tm tm{};
    tm.tm_sec = time.wSecond;
    tm.tm_min = time.wMinute;
    tm.tm_hour = time.wHour;
    tm.tm_mday = time.wDay;
    tm.tm_mon = time.wMonth - 1;
    tm.tm_year = time.wYear - 1900;
    tm.tm_wday = time.wDayOfWeek;
    tm.tm_yday = 0;
    tm.tm_isdst = 0;
    time_t t = std::mktime(&tm);
    if (t == static_cast<time_t>(-1) || t < INT32_MIN || t > INT32_MAX) return -1;
    return static_cast<int32_t>(t);
}

// ---- conversions ----

std::wstring string2Wide(const std::string& text) {
    // Each byte maps through CP1251 to exactly one wide character.
    std::wstring out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<wchar_t>(qv::cp1251::toUnicode(static_cast<unsigned char>(c))));
    return out;
}

// Characters with no CP1251 byte become DEFAULT_CHAR.
std::string wide2String(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        unsigned char b;
        out.push_back(qv::cp1251::fromUnicode(static_cast<char32_t>(w), b) ? static_cast<char>(b)
                                                                           : qv::cp1251::DEFAULT_CHAR);
    }
    return out;
}

// A null dst only counts bytes. Too small a buffer returns 0, which looks the same as empty input.
// Each unit, surrogates included, is encoded separately in one to three bytes. Example: 0x0416
// gives D0 96.
size_t unicode2utf8(const char16_t* src, size_t count, char* dst, size_t dstSize) {
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        unsigned u = src[i];
        char seq[3];
        size_t n;
        if (u < 0x80) {
            seq[0] = static_cast<char>(u);
            n = 1;
        } else if (u < 0x800) {
            seq[0] = static_cast<char>(0xC0 | (u >> 6));
            seq[1] = static_cast<char>(0x80 | (u & 0x3F));
            n = 2;
        } else {
            seq[0] = static_cast<char>(0xE0 | (u >> 12));
            seq[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            seq[2] = static_cast<char>(0x80 | (u & 0x3F));
            n = 3;
        }
        if (dst) {
            if (written + n > dstSize) return 0;
            for (size_t k = 0; k < n; ++k) dst[written + k] = seq[k];
        }
        written += n;
    }
    return written;
}

// Decodes one- to three-byte sequences without checking continuation bytes. Other lead bytes, and
// stray continuation bytes, are skipped one at a time. A sequence cut off at the end stops
// decoding. Example: D0 96 gives 0x0416.
size_t Utf8ToUnicode(const char* src, size_t count, char16_t* dst, size_t dstSize) {
    size_t units = 0;
    size_t i = 0;
    while (i < count) {
        unsigned char b0 = static_cast<unsigned char>(src[i]);
        char16_t unit;
        if (b0 < 0x80) {
            unit = b0;
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            if (i + 1 >= count) break;
            unit =
                static_cast<char16_t>(((b0 & 0x1F) << 6) | (static_cast<unsigned char>(src[i + 1]) & 0x3F));
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            if (i + 2 >= count) break;
            unit = static_cast<char16_t>(((b0 & 0x0F) << 12) |
                                         ((static_cast<unsigned char>(src[i + 1]) & 0x3F) << 6) |
                                         (static_cast<unsigned char>(src[i + 2]) & 0x3F));
            i += 3;
        } else {
            i += 1;
            continue;
        }
        if (dst) {
            if (units >= dstSize) return 0;
            dst[units] = unit;
        }
        ++units;
    }
    return units;
}

// Runs two passes over the same units: the first counts the UTF-8 bytes, the second fills a string
// of that size.
std::string convertToUtf8(const std::string& text) {
    if (text.empty()) return std::string();
    std::u16string units;
    units.reserve(text.size());
    for (char c : text)
        units.push_back(static_cast<char16_t>(qv::cp1251::toUnicode(static_cast<unsigned char>(c))));
    size_t need = unicode2utf8(units.data(), units.size(), nullptr, 0);
    std::string out(need, '\0');
    unicode2utf8(units.data(), units.size(), out.data(), out.size());
    return out;
}

// The byte order mark is removed only when more text follows it. Twice as many units as bytes is
// always enough, since every unit uses at least one byte, so decoding never fails for lack of
// space.
std::string convertFromUtf8(std::string text) {
    if (text.empty()) return std::string();
    if (text.size() > 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        text.erase(0, 3);
    std::u16string units(text.size() * 2, u'\0');
    size_t n = Utf8ToUnicode(text.data(), text.size(), units.data(), units.size());
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char b;
        out.push_back(qv::cp1251::fromUnicode(units[i], b) ? static_cast<char>(b) : qv::cp1251::DEFAULT_CHAR);
    }
    return out;
}

// Returns the path as CP1251 text.
std::string ansiPath(const std::filesystem::path& path) { return convertFromUtf8(path.u8string()); }

// ---- Base64 and hex ----

std::string base64encode(const binary_data_t& data, const std::string& header, const std::string& footer) {
    if (data.empty()) return std::string();
    const size_t n = data.size();
    // Four characters per started group of three bytes. Example: 5 bytes give ((5+2)/3)*4 = 8
    // characters. In line mode, two more bytes are reserved for each 64-character line.
    const size_t L = ((n + 2) / 3) * 4;
    // Line mode is used only when a header or footer is given. put() then adds CRLF after every
    // 64th character, and a partial last line also gets one.
    const bool lines = !header.empty() || !footer.empty();
    size_t cap = L;
    if (lines) {
        cap += ((L + 63) / 64) * 2;
        if (!header.empty()) cap += header.size() + 2;
        if (!footer.empty()) cap += footer.size() + 2;
    }
    std::string out;
    out.reserve(cap);
    if (!header.empty()) {
        out += header;
        out += "\r\n";
    }
    size_t col = 0;
    auto put = [&](char c) {
        out.push_back(c);
        if (lines && ++col % 64 == 0) out += "\r\n";
    };
    size_t i = 0;
    // Each full group of three bytes becomes four characters. Example: "Man" is 0x4D616E and gives
    // "TWFu".
    for (; i + 3 <= n; i += 3) {
        uint32_t g = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        put(base64alphabet[(g >> 18) & 63]);
        put(base64alphabet[(g >> 12) & 63]);
        put(base64alphabet[(g >> 6) & 63]);
        put(base64alphabet[g & 63]);
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (n - i == 1) {
        uint32_t g = uint32_t(data[i]) << 16;
        put(base64alphabet[(g >> 18) & 63]);
        put(base64alphabet[(g >> 12) & 63]);
        put('=');
        put('=');
    } else if (n - i == 2) {
        uint32_t g = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        put(base64alphabet[(g >> 18) & 63]);
        put(base64alphabet[(g >> 12) & 63]);
        put(base64alphabet[(g >> 6) & 63]);
        put('=');
    }
    if (lines && col % 64 != 0) out += "\r\n";
    if (!footer.empty()) {
        out += footer;
        out += "\r\n";
    }
    return out;
}

std::string base64encodeStr(const std::string& text) {
    return base64encode(binary_data_t(text.begin(), text.end()), "", "");
}

std::string fast_base64encode(const binary_data_t& data) { return base64encode(data, "", ""); }

namespace {

bool isB64Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Maps the 64 alphabet characters to 0–63.
uint32_t b64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Outside the alphabet: the same arithmetic as for letters and digits.
    if (c <= '9' || c >= 0x80) return static_cast<uint8_t>(c + 4);
    if (c <= 'Z') return static_cast<uint8_t>(c - 65);
    if (c <= 'z') return static_cast<uint8_t>(c - 71);
    return 0;
}

}  // namespace

// Trims whitespace first. Text starting with '-' loses everything through its first newline, and
// text ending with '-' loses everything from its last newline. Either case without a newline gives
// an empty result.
binary_data_t base64decode(const std::string& text) {
    binary_data_t out;
    if (text.empty()) return out;
    size_t b = 0, e = text.size();
    while (b < e && isB64Space(text[b])) ++b;
    while (e > b && isB64Space(text[e - 1])) --e;
    if (b < e && text[b] == '-') {
        size_t nl = text.find('\n', b);
        if (nl == std::string::npos || nl >= e) return out;
        b = nl + 1;
    }
    if (b < e && text[e - 1] == '-') {
        size_t nl = text.rfind('\n', e - 1);
        if (nl == std::string::npos || nl < b) return out;
        e = nl + 1;
    }
    if (b >= e) return out;
    out.reserve(((e - b + 3) / 4) * 3);
    // `count` is the number of bytes a group yields. It drops once per '=' and once per character
    // missing from the last group. Example: "TWE=" and "TWE" both give "Ma".
    int count = 3;
    uint32_t group = 0;
    int inGroup = 0;
    auto emit = [&]() {
        uint8_t bytes[3] = {uint8_t(group >> 16), uint8_t(group >> 8), uint8_t(group)};
        for (int k = 0; k < count; ++k) out.push_back(bytes[k]);
        group = 0;
        inGroup = 0;
    };
    for (size_t i = b; i < e; ++i) {
        char c = text[i];
        if (isB64Space(c)) continue;
        group <<= 6;
        if (c == '=') {
            if (count > 0) --count;
        } else {
            group |= b64Value(static_cast<unsigned char>(c));
        }
        if (++inGroup == 4) emit();
    }
    if (inGroup > 0) {
        while (inGroup < 4) {
            group <<= 6;
            if (count > 0) --count;
            ++inGroup;
        }
        emit();
    }
    return out;
}

// Padding '=' and whitespace make it false. Empty text is true.
bool isBase64(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' ||
              u == '/'))
            return false;
    }
    return true;
}

// Writes no padding. After each byte the accumulator keeps only the fewer than six bits not yet
// written. Example: the single byte FF gives "_w".
std::string base64_url_encode(const binary_data_t& data) {
    std::string out;
    out.reserve((data.size() * 4 + 2) / 3);
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t byte : data) {
        acc = (acc << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(base64_url_alphabet[(acc >> bits) & 63]);
        }
        acc &= (1u << bits) - 1;
    }
    if (bits > 0) out.push_back(base64_url_alphabet[(acc << (6 - bits)) & 63]);
    return out;
}

// Decoding stops at the first character outside the URL alphabet, such as '=' or '+'. Fewer than
// eight leftover bits are discarded.
binary_data_t base64_url_decode(const std::string& text) {
    int8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(base64_url_alphabet[i])] = static_cast<int8_t>(i);
    binary_data_t out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) break;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

// Writes upper-case digits, two per byte.
std::string BufferToHex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(size * 2, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 15];
    }
    return out;
}

std::string BufferToHex(const binary_data_t& data) { return BufferToHex(data.data(), data.size()); }

namespace {
// Any character that is not a hex digit counts as 0.
uint8_t hexNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}
}  // namespace

// For odd-length text the first character is skipped. Example: "ABC" gives the single byte 0xBC.
binary_data_t HexToBuffer(const std::string& text) {
    const size_t n = text.size() / 2;
    const size_t start = text.size() % 2;
    binary_data_t out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] =
            static_cast<uint8_t>((hexNibble(text[start + 2 * i]) << 4) | hexNibble(text[start + 2 * i + 1]));
    return out;
}

// ---- named streams ----

namespace {
// Streams of 2^31 bytes or more are refused. An empty stream returns without reading, and a short
// read is reported as ERROR_HANDLE_EOF.
binary_data_t readOpenStream(const qv::xattr::StreamFile& file, const std::string& name,
                             const std::string& stream) {
    size_t size = 0;
    if (int err = file.size(stream, size))
        throw FileStreamError(composeString("Failed to open [%s], err is %d", name.c_str(), err), err);
    if (size >= 0x80000000ULL)
        throw std::length_error(composeString("Stream [%s] is too large", name.c_str()));
    binary_data_t data(size);
    size_t got = 0;
    if (size > 0) {
        if (int err = file.read(stream, data.data(), data.size(), got))
            throw FileStreamError(composeString("Failed to read from [%s], err is %d", name.c_str(), err),
                                  err);
        if (got != size)
            throw FileStreamError(composeString("Failed to read from [%s], err is %d", name.c_str(),
                                                qv::syserr::ERROR_HANDLE_EOF),
                                  qv::syserr::ERROR_HANDLE_EOF);
    }
    return data;
}
}  // namespace

binary_data_t readFileStream(const std::filesystem::path& path, const std::string& stream) {
    // The "path:stream" text is used only in error messages.
    const std::string name = composeString("%s:%s", convertFromUtf8(path.string()).c_str(), stream.c_str());
    qv::xattr::StreamFile file;
    if (int err = file.openExisting(path.string()))
        throw FileStreamError(composeString("Failed to open [%s], err is %d", name.c_str(), err), err);
    return readOpenStream(file, name, stream);
}

// Same as the path version, but the stream file is opened from an existing descriptor. The path
// serves only in error messages.
binary_data_t readFileStream(int fd, const std::filesystem::path& path, const std::string& stream) {
    const std::string name = composeString("%s:%s", convertFromUtf8(path.string()).c_str(), stream.c_str());
    qv::xattr::StreamFile file;
    if (int err = file.openDescriptor(fd))
        throw FileStreamError(composeString("Failed to open [%s], err is %d", name.c_str(), err), err);
    return readOpenStream(file, name, stream);
}

// Failures here throw std::runtime_error, not FileStreamError as the readers do.
void writeFileStream(const std::filesystem::path& path, const std::string& stream,
                     const binary_data_t& data) {
    const std::string name = composeString("%s:%s", convertFromUtf8(path.string()).c_str(), stream.c_str());
    qv::xattr::StreamFile file;
    if (int err = file.openForWrite(path.string()))
        throw std::runtime_error(composeString("Failed to open [%s], err is %d", name.c_str(), err));
    if (int err = file.write(stream, data.data(), data.size()))
        throw std::runtime_error(composeString("Failed to write to [%s], err is %d", name.c_str(), err));
}
