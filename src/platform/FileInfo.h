#pragma once
#include <cstdint>
#include <string>

namespace qv::fileinfo {

// Birth time (else status-change time) of a file that opens for reading and
// writing; false when it does not open or has no status.
bool creationTimeOfWritableFile(const std::string& path, int64_t& seconds);

}  // namespace qv::fileinfo
