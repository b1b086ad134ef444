#pragma once
#include <string>

// The suite's one UTF-8 codec. Code points UTF-8 cannot carry (surrogates,
// values past U+10FFFF) and every ill-formed UTF-8 sequence (bad lead byte,
// missing continuation bytes, overlong form, encoded surrogate) become U+FFFD.
namespace qv::utf8 {

std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace qv::utf8
