#pragma once
// Reading of one ';'-separated record of the signing log.
#include <cstdint>
#include <string>
#include <vector>

namespace signlog {

// Splits the first record of `line` into its fields. ';' separates fields; a field that starts
// with '"' is quoted: inside it ';', CR and LF are literal and "" stands for one quote. Outside
// quotes a CR or LF ends the record and the rest of the text is ignored. Nothing is trimmed.
// An empty text has no record and gives no fields.
std::vector<std::string> readFirstRecord(const std::string& line);

// Decimal integer with optional leading '-' and blanks around the number, magnitude at most
// 2147483647. Anything else (empty, '+', '.', exponent, letters) is rejected.
bool parseInt32Field(const std::string& field, int32_t& value);

}  // namespace signlog
