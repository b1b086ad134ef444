/*
 * Reads kernel identity from uname(2) and distribution fields from os-release. The 32-bit check
 * combines the pointer size with the kernel's machine name.
 */
#include "platform/OsRelease.h"

#include <sys/utsname.h>

#include <fstream>

namespace qv::os {

bool kernelInfo(KernelInfo& info) {
    struct utsname u {};
    if (uname(&u) != 0) return false;
    info.sysname = u.sysname;
    info.release = u.release;
    info.machine = u.machine;
    return true;
}

std::string osReleaseField(const std::string& name) {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            // This matches "NAME=" at the start of the line, so a field whose name only begins the
            // same way does not match.
            if (line.compare(0, name.size() + 1, name + "=") != 0) continue;
            std::string value = line.substr(name.size() + 1);
            // Surrounding quotes are removed only as a matching pair, so "Debian" becomes Debian.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
        // Only the first readable file is searched, even when it lacks the field.
        return std::string();
    }
    return std::string();
}

bool is32BitProcessOn64BitKernel() {
    if (sizeof(void*) == 8) return false;
    KernelInfo info;
    if (!kernelInfo(info)) return false;
    // Only the two 64-bit machine names x86_64 and aarch64 are recognised.
    return info.machine == "x86_64" || info.machine == "aarch64";
}

}  // namespace qv::os
