#include "signlog_viewer/LogLineReader.h"

namespace signlog {

std::vector<std::string> readFirstRecord(const std::string& line) {
    std::vector<std::string> fields;
    if (line.empty()) return fields;

    std::string field;
    bool quoted = false;
    bool fieldStarted = false;
    const size_t size = line.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
                continue;
            }
            if (i + 1 < size && line[i + 1] == '"') {
                field += '"';
                ++i;
                continue;
            }
            if (i + 1 == size || line[i + 1] == ';' || line[i + 1] == '\r' || line[i + 1] == '\n') {
                quoted = false;
                continue;
            }
            // A lone quote inside a quoted field is kept as it is.
            field += c;
            continue;
        }
        if (c == ';') {
            fields.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
            continue;
        }
        if (c == '\r' || c == '\n') break;
        if (c == '"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
            continue;
        }
        field += c;
        fieldStarted = true;
    }
    fields.push_back(std::move(field));
    return fields;
}

bool parseInt32Field(const std::string& field, int32_t& value) {
    const size_t size = field.size();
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
            if (magnitude > 2147483647ULL) overflow = true;
        }
        ++i;
    }
    if (i == digitsStart || overflow) return false;
    while (i < size && field[i] == ' ') ++i;
    if (i != size) return false;
    value = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

}  // namespace signlog
