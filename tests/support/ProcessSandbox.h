#pragma once
// The environment every test and fuzz process runs in: a fresh temporary
// root with HOME, the XDG directories, the settings store, the crypto
// home and the named-objects directory below it; TZ Europe/Moscow unless set;
// no proxy; a process run as root addresses root's own named objects.
// TMPDIR stays: programs the tests start under another user share it.
#include <filesystem>

namespace qvtest {

// Makes the root "<temporary directory>/<prefix>XXXXXX" and points the
// environment into it. Throws std::runtime_error when it cannot be made.
std::filesystem::path makeProcessSandbox(const char* prefix);

// Bytes this process has read through read-like system calls so far
// (/proc/self/io rchar); -1 when it cannot be read.
long long bytesReadByProcess();

}  // namespace qvtest
