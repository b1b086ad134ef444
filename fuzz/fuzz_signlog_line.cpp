// One line of the signing log: quoted fields written the way the log quotes
// them read back as they were, also with a line feed and more text after the
// record; the time field is read exactly when it is a decimal in the 32-bit
// range with blanks around it; an accepted line gives "OK" or "Ошибка".
#include "support/FuzzSupport.h"

#include "signlog_viewer/LogLineReader.h"
#include "signlog_viewer/SignLogParser.h"

#include <cstdlib>
#include <regex>

namespace {

std::string quoted(const std::string& field) {
    std::string out = "\"";
    for (char c : field) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

void checkTimeField(const std::string& field) {
    static const std::regex decimal(" *(-?)([0-9]+) *");
    std::smatch m;
    bool expected = std::regex_match(field, m, decimal);
    long long value = 0;
    if (expected) {
        const std::string digits = m[2].str();
        const size_t first = digits.find_first_not_of('0');
        const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
        expected = significant.size() <= 10 && std::strtoll(significant.c_str(), nullptr, 10) <= 2147483647LL;
        if (expected) value = std::strtoll(significant.c_str(), nullptr, 10) * (m[1].length() ? -1 : 1);
    }
    int32_t got = 12345;
    const bool ok = signlog::parseInt32Field(field, got);
    FUZZ_CHECK_MSG(ok == expected, qvfuzz::printable(field));
    if (ok)
        FUZZ_CHECK(got == value);
    else
        FUZZ_CHECK(got == 12345);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qvfuzz::asString(data, size);

    const std::vector<std::string> raw = signlog::readFirstRecord(text);
    FUZZ_CHECK(raw.empty() == text.empty());
    SignLogEntry entry;
    if (SignLogParser::parseLogLine(text, entry)) {
        FUZZ_CHECK(raw.size() >= 3 && entry.fileName == raw[0]);
        FUZZ_CHECK(entry.result == "OK" || entry.result == "Ошибка");
        FUZZ_CHECK((entry.result == "OK") == (raw[2] == "OK"));
    }
    if (text.size() <= 64) checkTimeField(text);

    // Fields separated by NUL bytes, written quoted.
    const std::vector<std::string> fields = qvfuzz::splitAt(text, '\0');
    std::string record;
    for (size_t i = 0; i < fields.size(); ++i) record += (i ? ";" : "") + quoted(fields[i]);
    FUZZ_CHECK_MSG(signlog::readFirstRecord(record) == fields, qvfuzz::printable(record));
    FUZZ_CHECK(signlog::readFirstRecord(record + "\r\nnext;1;OK") == fields);
    FUZZ_CHECK(signlog::readFirstRecord(record + "\n\"") == fields);
    return 0;
}
