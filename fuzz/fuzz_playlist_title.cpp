// The playlist title line of a recorded archive: a record written with
// extInfStr reads back with fromExtInf (times, codes and plugin GUID as they
// were, file name and sign error as UTF-8) unless a field itself holds the
// separator; any line parses only into seven fields and leaves the plugin
// GUID alone when it does not parse.
#include "support/FuzzSupport.h"

#include "Database/DbVideoMetaData.h"
#include "Utils/StringUtils.h"

#include <cstdlib>
#include <memory>

namespace {

const std::string SEPARATOR = " -- ";

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void checkLine(const std::string& line) {
    std::string guid = "\x01unchanged";
    std::unique_ptr<DbVideoMetaData> record(DbVideoMetaData::fromExtInf(line, guid));
    if (!record) {
        FUZZ_CHECK(guid == "\x01unchanged");
        return;
    }
    size_t separators = 0;
    for (size_t pos = line.find(SEPARATOR); pos != std::string::npos; pos = line.find(SEPARATOR, pos + 4))
        ++separators;
    FUZZ_CHECK(separators == 6);
    FUZZ_CHECK(line.find(guid) != std::string::npos);
    FUZZ_CHECK(endsWith(line, SEPARATOR + record->fileName));
    FUZZ_CHECK(record->signature.empty() && record->documentId.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qvfuzz::asString(data, size);
    checkLine(text);

    // Fields separated by NUL bytes: start, end, market place, member,
    // sign error, plugin GUID, file name.
    std::vector<std::string> f = qvfuzz::splitAt(text, '\0');
    f.resize(7);
    const long start = std::strtol(f[0].c_str(), nullptr, 10);
    const long end = std::strtol(f[1].c_str(), nullptr, 10);
    const DbVideoMetaData written(f[6], start, end, f[2], f[3], {1, 2}, f[4], "doc");
    const std::string line = written.extInfStr(f[5]);
    checkLine(line);

    const std::vector<std::string> fields = {
        "", "", f[2], f[3], convertToUtf8(f[4]), f[5], convertToUtf8(f[6])};
    bool separable = true;
    for (size_t i = 0; i < fields.size(); ++i)
        separable = separable && fields[i].find(SEPARATOR) == std::string::npos &&
                    (i + 1 == fields.size() || !endsWith(fields[i], " --"));
    std::string guid;
    std::unique_ptr<DbVideoMetaData> back(DbVideoMetaData::fromExtInf(line, guid));
    if (!separable) return 0;
    FUZZ_CHECK_MSG(back, qvfuzz::printable(line));
    FUZZ_CHECK(back->startTime == written.startTime && back->endTime == written.endTime);
    FUZZ_CHECK(back->marketPlaceCode == f[2] && back->memberId == f[3] && guid == f[5]);
    FUZZ_CHECK(back->signError == fields[4] && back->fileName == fields[6]);
    return 0;
}
