// Conversions of outside text and bytes: Windows-1251 <-> UTF-8 and wide
// text, UTF-8 <-> wide and UTF-16, Base64 (plain, armoured, URL-safe) and
// hex. Every byte string survives the round trips that promise it; valid
// UTF-8 within the code page survives the trip through the code page; the
// size queries of the UTF-16 converters match what they write.
#include "support/FuzzSupport.h"

#include "Utils/StringUtils.h"
#include "platform/Cp1251.h"
#include "platform/Utf8.h"

namespace {

// Code points of well-formed UTF-8 (no overlong form, surrogate or value past
// U+10FFFF); false for anything else.
bool decodeUtf8(const std::string& s, std::u32string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        char32_t cp = 0, min = 0;
        if (c < 0x80) {
            n = 1, cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 2, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

void checkCodePage(const std::string& bytes) {
    FUZZ_CHECK(convertFromUtf8(convertToUtf8(bytes)) == bytes);
    FUZZ_CHECK(wide2String(string2Wide(bytes)) == bytes);

    std::u32string cps;
    if (!decodeUtf8(bytes, cps)) return;
    bool inCodePage = true;
    for (char32_t cp : cps) {
        unsigned char b;
        inCodePage = inCodePage && qv::cp1251::fromUnicode(cp, b);
    }
    const bool leadingMark = cps.size() > 1 && cps[0] == 0xFEFF;
    if (inCodePage && !leadingMark) FUZZ_CHECK(convertToUtf8(convertFromUtf8(bytes)) == bytes);
    if (inCodePage)
        FUZZ_CHECK(string2Wide(wide2String(qv::utf8::utf8ToWide(bytes))) == qv::utf8::utf8ToWide(bytes));
}

void checkUnicode(const std::string& bytes) {
    std::u32string cps;
    const std::wstring wide = qv::utf8::utf8ToWide(bytes);
    if (decodeUtf8(bytes, cps)) {
        FUZZ_CHECK(wide == std::wstring(cps.begin(), cps.end()));
        FUZZ_CHECK(qv::utf8::wideToUtf8(wide) == bytes);
        size_t units = 0;
        for (char32_t cp : cps) units += cp >= 0x10000 ? 2 : 1;
        FUZZ_CHECK(qv::utf8::utf8ToUtf16(bytes).size() == units);
    } else {
        FUZZ_CHECK(wide.find(L'\xFFFD') != std::wstring::npos);
    }
    FUZZ_CHECK(qv::utf8::utf8ToWide(qv::utf8::wideToUtf8(wide)) == wide);

    // The UTF-16 converters: a size query gives what a write of that size gives.
    const size_t need = Utf8ToUnicode(bytes.data(), bytes.size(), nullptr, 0);
    std::u16string out(need, u'\0');
    if (need) FUZZ_CHECK(Utf8ToUnicode(bytes.data(), bytes.size(), out.data(), out.size()) == need);
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    const size_t needBytes = unicode2utf8(units.data(), units.size(), nullptr, 0);
    std::string utf8(needBytes, '\0');
    if (needBytes)
        FUZZ_CHECK(unicode2utf8(units.data(), units.size(), utf8.data(), utf8.size()) == needBytes);
    bool surrogates = false;
    for (char16_t u : units) surrogates = surrogates || (u >= 0xD800 && u <= 0xDFFF);
    if (!surrogates) {
        std::u16string back(units.size(), u'\0');
        const size_t n = Utf8ToUnicode(utf8.data(), utf8.size(), back.data(), back.size());
        FUZZ_CHECK(units.empty() || (n == units.size() && back == units));
    }
}

void checkBase64AndHex(const std::string& bytes) {
    const binary_data_t data(bytes.begin(), bytes.end());
    const std::string plain = base64encode(data);
    FUZZ_CHECK(base64decode(plain) == data);
    FUZZ_CHECK(fast_base64encode(data) == plain);
    FUZZ_CHECK(base64encodeStr(bytes) == plain);
    FUZZ_CHECK(isBase64(plain.substr(0, plain.find('='))));
    FUZZ_CHECK(base64decode(base64encode(data, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----")) ==
               data);
    const std::string url = base64_url_encode(data);
    FUZZ_CHECK(url.find_first_of("+/") == std::string::npos);
    FUZZ_CHECK(base64_url_decode(url) == data);

    const std::string hex = BufferToHex(data);
    FUZZ_CHECK(hex.size() == 2 * data.size());
    FUZZ_CHECK(hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
    FUZZ_CHECK(BufferToHex(data.data(), data.size()) == hex);
    FUZZ_CHECK(HexToBuffer(hex) == data);

    // The tolerant decoders take any text.
    base64decode(bytes);
    base64_url_decode(bytes);
    HexToBuffer(bytes);
    isBase64(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = qvfuzz::asString(data, size);
    checkCodePage(bytes);
    checkUnicode(bytes);
    checkBase64AndHex(bytes);
    return 0;
}
