#pragma once
// Reading of one ';'-separated record of the signing log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace signlog {

// Splits the first record of `line` into its fields. ';' separates fields; a field that starts
// with '"' is quoted: inside it ';', CR and LF are literal and "" stands for one quote. Outside
// quotes a CR or LF ends the record and the rest of the text is ignored. Nothing is trimmed.
// An empty text has no record and gives no fields.
std::vector<std::string> readFirstRecord(const std::string& line);

// One field of a record as it lies in the text: a quoted field without its quotes, its ""
// pairs not yet made single.
struct FieldSpan {
    const char* data = nullptr;
    size_t size = 0;
    bool quoted = false;
};

// The fields of the first record of a text, one after another, split as readFirstRecord splits
// them, without copying the text (which must outlive the reader).
class RecordFieldReader {
public:
    RecordFieldReader(const char* text, size_t size);
    // For a text that the caller knows to hold no CR or LF.
    RecordFieldReader(const char* text, size_t size, bool withoutLineBreaks)
        : p(text), end(text + size), done(size == 0), singleLine(withoutLineBreaks) {}
    // The next field; false when the record has no more.
    bool next(FieldSpan& field);

private:
    const char* p;
    const char* end;
    bool done;
    // The text holds no CR or LF: an unquoted field ends at the next ';' or the end.
    bool singleLine;
};

// The field's text: a quoted field's "" pairs become single quotes. Replaces `text`.
void fieldText(const FieldSpan& field, std::string& text);

// Decimal integer with optional leading '-' and blanks around the number, magnitude at most
// 2147483647. Anything else (empty, '+', '.', exponent, letters) is rejected.
bool parseInt32Field(const std::string& field, int32_t& value);
bool parseInt32Field(const char* field, size_t size, int32_t& value);

}  // namespace signlog
