/*
 * Unpacks a recorded ZIP archive into a fresh temporary directory and vets the result. The loop
 * extracts every member and notes whether the playlist was seen and extracted. Once the reader is
 * closed, a too new version or a missing or non-regular playlist is an error. The DirectoryGuard
 * deletes the directory on every such return; only success releases it to the caller.
 */
#include "qv_player/logic/ArchiveExtractor.h"

#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "platform/zip/ZipArchive.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void removeDirectory(const fs::path& dir) {
    // The error_code overload keeps this from throwing, since it runs from a destructor, possibly
    // during unwinding; a failure is only logged.
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) LOG_ERROR("Cannot remove dir '%s': %s", ansiPath(dir).c_str(), ec.message().c_str());
}

// Removes the directory unless released, so that no failure path (an
// exception included) leaves it behind.
class DirectoryGuard {
public:
    explicit DirectoryGuard(fs::path dir) : dir_(std::move(dir)) {}
    ~DirectoryGuard() {
        if (!dir_.empty()) removeDirectory(dir_);
    }
    // Clearing the path is what disarms the destructor.
    void release() { dir_.clear(); }

private:
    fs::path dir_;
};

}  // namespace

ExtractResult::Value ArchiveExtractor::extractVideoArchive(const fs::path& archive, fs::path& playlist,
                                                           fs::path& directory) {
    const fs::path tmpDir = create_temporary_directory(1000);
    DirectoryGuard guard(tmpDir);

    fs::path versionFile;
    bool playlistFound = false;
    bool playlistExtracted = false;
    {
        // The reader lives only in this block, so it is destroyed before any extracted file is
        // read or the directory is handed over.
        std::unique_ptr<qv::zip::ZipReader> zip = qv::zip::ZipReader::open(archive);
        if (!zip) return ExtractResult::Error;

        LOG_INFO("Unzipping archive '%s' to dir '%s'", ansiPath(archive).c_str(), ansiPath(tmpDir).c_str());

        const int count = zip->count();
        for (int i = 0; i < count; ++i) {
            const std::string utf8Name = zip->name(i);
            const std::string name = convertFromUtf8(utf8Name);
            LOG_INFO("Unzipping file '%s'", name.c_str());
            // The member is written under its own name: only that name, not
            // its lossy conversion for the log, may identify the playlist.
            const bool isPlaylist = utf8Name == PLAYLIST_MEMBER;
            playlistFound = playlistFound || isPlaylist;
            // Set from the name alone, even when extracting it fails; the open below then fails
            // and is only logged.
            if (utf8Name == VERSION_MEMBER) versionFile = tmpDir / VERSION_MEMBER;

            const uint32_t rc = zip->extract(i, tmpDir);
            if (isPlaylist) playlistExtracted = rc == qv::zip::ZIP_RESULT_OK;
            if (rc == qv::zip::ZIP_RESULT_UNSAFE_NAME)
                LOG_ERROR("Refused unsafe archive member '%s'", name.c_str());
            if (rc != qv::zip::ZIP_RESULT_OK) LOG_ERROR("Unzip error: 0x%08x", rc);
        }
    }

    if (!versionFile.empty()) {
        std::ifstream in(versionFile);
        if (!in.is_open()) {
            LOG_ERROR("Cannot open version file");
        } else {
            // A text that is no number leaves 0, which passes; only a version above
            // SUPPORTED_VERSION is refused, e.g. 3 against 2.
            int32_t version = 0;
            in >> version;
            if (version > SUPPORTED_VERSION) {
                LOG_ERROR("Archive version mismatch. Needed: %d, actual: %d", SUPPORTED_VERSION, version);
                return ExtractResult::UnsupportedVersion;
            }
        }
    }

    if (!playlistFound) {
        LOG_ERROR("No playlist file '%s' found in archive", PLAYLIST_MEMBER);
        return ExtractResult::Error;
    }
    // A later member that failed under an equivalent spelling of the name
    // ("video//playlist.m3u") removes what it had begun to write.
    const fs::path playlistFile = tmpDir / PLAYLIST_MEMBER;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link in place of the playlist is refused; a
    // missing file gives a not-found status and fails too.
    if (!playlistExtracted || !fs::is_regular_file(fs::symlink_status(playlistFile, ec))) {
        LOG_ERROR("Playlist file '%s' could not be extracted", PLAYLIST_MEMBER);
        return ExtractResult::Error;
    }

    // Released before the outputs are set, so every return above leaves the outputs untouched and
    // the guard deletes the directory.
    guard.release();
    directory = tmpDir;
    playlist = playlistFile;
    LOG_INFO("Successfully extracted archive. Playlist='%s'", ansiPath(playlist).c_str());
    return ExtractResult::Success;
}
