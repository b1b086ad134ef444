#pragma once
// Unpacking of a recorded archive: a ZIP file holding "video/playlist.m3u",
// an optional "video/version.txt" and the fragments with their ".sig" and
// ".meta" files.
#include <filesystem>

namespace ExtractResult {
enum Value { Success = 0, Error = 1, UnsupportedVersion = 2 };
}

class ArchiveExtractor {
public:
    static constexpr int SUPPORTED_VERSION = 2;
    static constexpr const char* PLAYLIST_MEMBER = "video/playlist.m3u";
    static constexpr const char* VERSION_MEMBER = "video/version.txt";

    // Extracts `archive` into a fresh temporary directory. On Success
    // `directory` is that directory (the caller removes it later) and `playlist`
    // the extracted playlist; on any other result the directory is gone and
    // `directory` is unchanged. Throws when no temporary directory can be made.
    static ExtractResult::Value extractVideoArchive(const std::filesystem::path& archive,
                                                    std::filesystem::path& playlist,
                                                    std::filesystem::path& directory);

    ArchiveExtractor() = delete;
};
