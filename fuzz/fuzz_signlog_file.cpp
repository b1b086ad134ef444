// The signing log as a file: paging backwards from the end down to the
// start, and paging forwards from the start to the end, each give exactly
// the valid lines of the file split at its line feeds and NUL bytes (newest
// first, and in file order); a line longer than an entry may be is none.
#include "support/FuzzSupport.h"

#include "signlog_viewer/SignLogParser.h"

#include <algorithm>

namespace {

bool sameEntries(const std::vector<SignLogEntry>& a, const std::vector<SignLogEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SignLogEntry& x, const SignLogEntry& y) {
                          return x.fileName == y.fileName && x.time == y.time && x.result == y.result;
                      });
}

std::string describe(const std::vector<SignLogEntry>& entries) {
    std::string out;
    for (const SignLogEntry& e : entries) out += "[" + e.fileName + ";" + std::to_string(e.time) + "]";
    return qvfuzz::printable(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = qvfuzz::asString(data, size);
    const std::filesystem::path file = qvfuzz::root() / "sign.log";
    qvfuzz::writeFile(file, text);

    std::vector<SignLogEntry> expected;
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '\0', '\n');
    for (const std::string& line : qvfuzz::splitAt(lines, '\n')) {
        SignLogEntry entry;
        if (line.size() <= SignLogParser::MAX_LINE_LENGTH && SignLogParser::parseLogLine(line, entry))
            expected.push_back(entry);
    }
    const size_t maxReads = expected.size() + 3;

    SignLogParser backward(file.string(), SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
    std::vector<SignLogEntry> newestFirst;
    for (size_t reads = 0;; ++reads) {
        FUZZ_CHECK(reads < maxReads);
        std::vector<SignLogEntry> page;
        FUZZ_CHECK(backward.parseBackward(page, SignLogParser::PAGE_SIZE));
        FUZZ_CHECK(page.size() <= SignLogParser::PAGE_SIZE);
        newestFirst.insert(newestFirst.end(), page.begin(), page.end());
        if (backward.getLowFilePosition() == 0) break;
    }
    std::vector<SignLogEntry> reversed(expected.rbegin(), expected.rend());
    FUZZ_CHECK_MSG(sameEntries(newestFirst, reversed), describe(newestFirst) + " vs " + describe(reversed));

    SignLogParser forward(file.string(), SignLogParser::NO_POSITION, SignLogParser::NO_POSITION);
    std::vector<SignLogEntry> none;
    FUZZ_CHECK(forward.parseBackward(none, 0) && none.empty());
    forward.setHighFilePosition(0);
    std::vector<SignLogEntry> inOrder;
    for (size_t reads = 0;; ++reads) {
        FUZZ_CHECK(reads < maxReads);
        std::vector<SignLogEntry> page;
        if (!forward.parseForward(page, SignLogParser::PAGE_SIZE) || page.empty()) break;
        FUZZ_CHECK(page.size() <= SignLogParser::PAGE_SIZE);
        inOrder.insert(inOrder.end(), page.rbegin(), page.rend());
    }
    FUZZ_CHECK_MSG(sameEntries(inOrder, expected), describe(inOrder) + " vs " + describe(expected));
    return 0;
}
