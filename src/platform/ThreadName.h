#pragma once
#include <string>

namespace qv::thread {

// Names the calling thread for debuggers and /proc (UTF-8; the system keeps
// at most 15 bytes, cut on a character boundary).
void setCurrentThreadName(const std::string& utf8);

}  // namespace qv::thread
