// Version texts (the update server's answer, tags, file versions): a text is
// refused with "Invalid version format" exactly when it has fewer than three
// dots; an accepted version reads back from its own text; the comparisons
// form one order; the highest tag of a tag list is the highest version among
// its tags.
#include "support/FuzzSupport.h"

#include "Utils/Json.h"
#include "Utils/StringUtils.h"
#include "Utils/Version.h"
#include "UtilsNet/UpdateQueries.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

std::optional<CVersion> read(const std::string& text) {
    const bool enoughDots = std::count(text.begin(), text.end(), '.') >= 3;
    try {
        CVersion v(text);
        FUZZ_CHECK_MSG(enoughDots, qvfuzz::printable(text));
        FUZZ_CHECK(CVersion(v.asString()) == v);
        FUZZ_CHECK(v.empty() == (v == CVersion()));
        return v;
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK_MSG(!enoughDots && std::strcmp(e.what(), "Invalid version format") == 0, e.what());
        return std::nullopt;
    }
}

void checkOrder(const CVersion& a, const CVersion& b) {
    FUZZ_CHECK((a < b) + (a == b) + (a > b) == 1);
    FUZZ_CHECK((a != b) == !(a == b));
    FUZZ_CHECK((a <= b) == !(a > b));
    FUZZ_CHECK((a >= b) == !(a < b));
    FUZZ_CHECK((a < b) == (b > a));
    FUZZ_CHECK((a == b) == (a.asString() == b.asString()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = qvfuzz::splitAt(qvfuzz::asString(data, size), '\n');
    std::vector<CVersion> versions;
    JSONArray tags;
    for (const std::string& line : lines) {
        if (auto v = read(line)) versions.push_back(*v);
        tags.push_back(new JSONValue(line));  // the line's bytes as Windows-1251 text
    }
    for (size_t i = 0; i + 1 < versions.size(); ++i) checkOrder(versions[i], versions[i + 1]);

    JSONObject members;
    members[L"tags"] = new JSONValue(tags);
    const JSONValue answer(members);
    CVersion highest;
    for (const CVersion& v : versions) highest = std::max(highest, v);
    FUZZ_CHECK(getMaxVersionFromNexusRegsitry(wideToUtf8(answer.Stringify())) == highest);
    return 0;
}
