#pragma once
// What the running system reports about itself: the kernel (uname(2)) and
// the distribution (/etc/os-release).

#include <string>

namespace qv::os {

struct KernelInfo {
    std::string sysname;
    std::string release;  // e.g. "6.1.0-18-amd64"
    std::string machine;  // e.g. "x86_64"
};

// False when uname(2) fails.
bool kernelInfo(KernelInfo& info);

// A field of /etc/os-release (else /usr/lib/os-release), unquoted; empty when
// absent or unreadable.
std::string osReleaseField(const std::string& name);

// True when this process is a 32-bit program on a 64-bit kernel.
bool is32BitProcessOn64BitKernel();

}  // namespace qv::os
