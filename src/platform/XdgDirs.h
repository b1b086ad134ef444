#pragma once
#include <filesystem>

// Per-user folders and the program's own path.
namespace qv::xdg {

// $XDG_DATA_HOME, else $HOME/.local/share; empty when neither is known.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME, else $HOME/.config; empty when neither is known.
std::filesystem::path configHome();
// XDG_DOCUMENTS_DIR of user-dirs.dirs, else $HOME; empty when neither is known.
std::filesystem::path documentsDir();
// The running executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path executablePath();

}  // namespace qv::xdg
