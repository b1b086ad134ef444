#pragma once
#include <filesystem>

namespace qvfuzz {

// Extracts `archive` with ArchiveExtractor::extractVideoArchive into a
// temporary folder of its own and checks what every archive must give:
// nothing created outside the extraction directory, no symbolic link in it,
// Success only with a regular "video/playlist.m3u" from a member of exactly
// that name and the directory gone on any other result. Removes the
// directory afterwards.
void extractAndCheck(const std::filesystem::path& archive);

}  // namespace qvfuzz
