/*
 * Splits a ';'-separated record into spans that point into the caller's text, unquotes a span on
 * request and parses integer fields. next() advances the cursor p and sets done when a field is
 * not followed by ';'. readFirstRecord chains next and fieldText over a whole line.
 */
#include "signlog_viewer/LogLineReader.h"

#include <cstring>

namespace signlog {

namespace {

bool endsRecord(char c) { return c == '\r' || c == '\n'; }

}  // namespace

RecordFieldReader::RecordFieldReader(const char* text, size_t size)
    : p(text),
      end(text + size),
      done(size == 0),
      singleLine(size == 0 || (!std::memchr(text, '\r', size) && !std::memchr(text, '\n', size))) {}

bool RecordFieldReader::next(FieldSpan& field) {
    if (done) return false;
    const char* after = nullptr;
    if (p < end && *p == '"') {
        // Quoted: up to the quote that is followed by the end, ';', CR or LF; "" is one quote and a
        // lone quote elsewhere is kept. Without such a quote the field runs to the end of the text.
        const char* q = p + 1;
        const char* close = end;
        while (q < end) {
            q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
            if (!q) break;
            // A doubled quote is skipped as a pair, so in "a"";b" the field is a"";b and closes
            // only at the last quote.
            if (q + 1 < end && q[1] == '"') {
                q += 2;
                continue;
            }
            if (q + 1 == end || q[1] == ';' || endsRecord(q[1])) {
                close = q;
                break;
            }
            ++q;
        }
        field = FieldSpan{p + 1, static_cast<size_t>(close - (p + 1)), true};
        // An unclosed quote leaves close at end, so no ';' follows and the record ends.
        after = close == end ? end : close + 1;
    } else {
        const char* q = p;
        if (singleLine) {
            q = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(end - p)));
            if (!q) q = end;
        } else {
            while (q < end && *q != ';' && !endsRecord(*q)) ++q;
        }
        field = FieldSpan{p, static_cast<size_t>(q - p), false};
        after = q;
    }
    // Only a ';' after a field lets another follow: "a;" gives two fields, the second empty, while
    // a CR or LF ends the record.
    if (after < end && *after == ';')
        p = after + 1;
    else
        done = true;
    return true;
}

void fieldText(const FieldSpan& field, std::string& text) {
    if (!field.quoted) {
        text.assign(field.data, field.size);
        return;
    }
    text.clear();
    for (size_t i = 0; i < field.size; ++i) {
        text += field.data[i];
        // The second quote of a pair is skipped: a""b becomes a"b, and a lone quote is copied as
        // it is.
        if (field.data[i] == '"' && i + 1 < field.size && field.data[i + 1] == '"') ++i;
    }
}

std::vector<std::string> readFirstRecord(const std::string& line) {
    std::vector<std::string> fields;
    RecordFieldReader reader(line.data(), line.size());
    FieldSpan span;
    while (reader.next(span)) {
        fields.emplace_back();
        fieldText(span, fields.back());
    }
    return fields;
}

bool parseInt32Field(const char* field, size_t size, int32_t& value) {
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    bool negative = false;
    if (i < size && field[i] == '-') {
        negative = true;
        ++i;
    }
    const size_t digitsStart = i;
    uint64_t magnitude = 0;
    bool overflow = false;
    while (i < size && field[i] >= '0' && field[i] <= '9') {
        if (!overflow) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(field[i] - '0');
            // Accumulation stops at the first excess, so the uint64_t never wraps; -2147483648 is
            // rejected too, as its magnitude is over the limit.
            if (magnitude > 2147483647ULL) overflow = true;
        }
        ++i;
    }
    if (i == digitsStart || overflow) return false;
    while (i < size && field[i] == ' ') ++i;
    // Trailing blanks pass and anything else fails: "1 2" is rejected.
    if (i != size) return false;
    value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

bool parseInt32Field(const std::string& field, int32_t& value) {
    return parseInt32Field(field.data(), field.size(), value);
}

}  // namespace signlog
