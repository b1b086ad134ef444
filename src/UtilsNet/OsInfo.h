#pragma once
// What operating system the program runs on, for the log.

#include <string>

// Four numbers of the kernel's version (major.minor.patch.build, taken in
// order from the kernel release; missing ones are 0, each at most 65535),
// then " Is64bit: " and 1 or 0 as isWindows64bit() says. Without a kernel
// release the numbers come from the distribution's VERSION_ID, else 0.0.0.0.
std::string GetOSVersion();

// Whether the system is Windows 7; never on this platform.
bool IsWindows7();

// True when the process runs as a 32-bit program on a 64-bit system.
bool isWindows64bit();
