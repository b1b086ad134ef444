#pragma once
#include <string>

// Asks the user for a recorded archive with the native file chooser; the
// chosen path as UTF-8 (the file-name encoding, so any name opens), or empty
// when cancelled.
std::string chooseArchiveFile();
