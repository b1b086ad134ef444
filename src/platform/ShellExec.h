#pragma once
#include <string>
#include <vector>

// Starting programs that the caller does not wait for; a background reaper
// collects their exit status.
namespace qv::shell {

// Starts argv[0] (a path, or a name looked up in PATH when `searchPath`)
// with the given arguments; returns 0 or a Windows error number.
int spawnDetached(const std::vector<std::string>& argv, bool searchPath, bool newProcessGroup);

// Opens a document or address with the desktop's handler (xdg-open).
int openDocument(const std::string& target);

}  // namespace qv::shell
