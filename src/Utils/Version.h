#pragma once
// A four-part version number "major.minor.build.revision".

#include <cstdint>
#include <string>

class CVersion {
public:
    CVersion() = default;
    // Reads four numbers separated by dots, each as strtol reads a decimal
    // (leading blanks, a sign, digits; no digits give 0; values beyond the
    // 32-bit range are clamped). Throws std::runtime_error
    // "Invalid version format" when the text holds fewer than three dots.
    explicit CVersion(const std::string& text);
    CVersion(const CVersion&) = default;
    CVersion& operator=(const CVersion&) = default;

    bool empty() const;
    bool operator==(const CVersion& other) const;
    bool operator!=(const CVersion& other) const;
    bool operator>(const CVersion& other) const;
    bool operator>=(const CVersion& other) const;
    bool operator<(const CVersion& other) const;
    bool operator<=(const CVersion& other) const;

    // "%d.%d.%d.%d": each part as a signed 32-bit number.
    std::string asString() const;

    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t revision = 0;

private:
    int compare(const CVersion& other) const;
};
