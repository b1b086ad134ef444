#pragma once
// The foundation's one use of ZIP writing, in a library of its own so that
// the foundation core does not link libzip.
#include <filesystem>

// Writes a ZIP archive of every file below `folder`, named relative to it.
// On failure logs, removes the partial archive and throws std::runtime_error
// ("Невозможно создать архив в выбранной папке", ANSI).
void zipFolder(const std::filesystem::path& zipFile, const std::filesystem::path& folder);
