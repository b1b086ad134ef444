/*
 * Parses, prints and orders four-part version numbers. The constructor alternates readPart and
 * skipPastDot over a working copy of the text, so each part is read from the start of what
 * remains. All six relational operators go through compare, which orders the versions part by
 * part.
 */
#include "Utils/Version.h"

#include "Utils/StringUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace {

// strtol stops at the first non-digit, so "12.3" gives 12. A negative value keeps its 32-bit
// pattern: "-1" becomes 4294967295, which compares above every other part.
uint32_t readPart(const std::string& text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

void skipPastDot(std::string& text) {
    std::size_t dot = text.find('.');
    if (dot == std::string::npos) throw std::runtime_error("Invalid version format");
    text.erase(0, dot + 1);
}

}  // namespace

CVersion::CVersion(const std::string& text) {
    std::string work = text;
    major = readPart(work);
    skipPastDot(work);
    minor = readPart(work);
    skipPastDot(work);
    build = readPart(work);
    skipPastDot(work);
    // Text after the fourth number is ignored: "1.2.3.4.5" reads revision 4.
    revision = readPart(work);
}

bool CVersion::empty() const { return major == 0 && minor == 0 && build == 0 && revision == 0; }

int CVersion::compare(const CVersion& o) const {
    const uint32_t a[] = {major, minor, build, revision};
    const uint32_t b[] = {o.major, o.minor, o.build, o.revision};
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool CVersion::operator==(const CVersion& o) const { return compare(o) == 0; }
bool CVersion::operator!=(const CVersion& o) const { return compare(o) != 0; }
bool CVersion::operator>(const CVersion& o) const { return compare(o) > 0; }
bool CVersion::operator>=(const CVersion& o) const { return compare(o) >= 0; }
bool CVersion::operator<(const CVersion& o) const { return compare(o) < 0; }
bool CVersion::operator<=(const CVersion& o) const { return compare(o) <= 0; }

std::string CVersion::asString() const {
    return composeString("%d.%d.%d.%d", static_cast<int32_t>(major), static_cast<int32_t>(minor),
                         static_cast<int32_t>(build), static_cast<int32_t>(revision));
}
