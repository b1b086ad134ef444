/*
 * Converts text between UTF-8, wide strings and UTF-16. decodeOne reads one code point from UTF-8
 * and appendUtf8 writes one. Invalid input of any kind (surrogates, out-of-range values, overlong
 * or truncated sequences) becomes U+FFFD rather than an error, so every call returns a string.
 */
#include "platform/Utf8.h"

namespace qv::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
    // Values no UTF-8 text may hold are replaced before encoding, so the output is always
    // well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes the sequence starting at in[i] and moves i past it. An ill-formed
// sequence is consumed up to the first byte that cannot continue it and
// yields U+FFFD.
char32_t decodeOne(const std::string& in, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    ++i;
    if (c < 0x80) return c;
    char32_t cp;
    std::size_t extra;
    char32_t minimum;
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F, extra = 1, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F, extra = 2, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07, extra = 3, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (std::size_t k = 0; k < extra; ++k) {
        if (i >= in.size()) return kReplacement;
        const unsigned char cc = static_cast<unsigned char>(in[i]);
        if ((cc & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (cc & 0x3F);
        ++i;
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the 0x80 minimum) as well as values past
    // U+10FFFF and surrogates.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as one code point, so a surrogate value in the input becomes U+FFFD.
    for (wchar_t wc : text) appendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

std::wstring utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) out += static_cast<wchar_t>(decodeOne(text, i));
    return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = decodeOne(text, i);
        // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace qv::utf8
