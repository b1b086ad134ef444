#pragma once
#include <filesystem>
#include <system_error>

namespace qv::tempfiles {

// Creates one directory, readable by its owner only (0700). True when it
// was created, false when it existed; `ec` holds any other failure.
bool createPrivateDirectory(const std::filesystem::path& dir, std::error_code& ec);

// Creates and opens a fresh file (mkstemp) from a template ending in XXXXXX,
// which receives the name; the descriptor, or -1 with `ec` set.
int createTempFile(std::string& pathTemplate, std::error_code& ec);

}  // namespace qv::tempfiles
