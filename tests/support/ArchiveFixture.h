#pragma once
// Recorded archives built with libzip at run time: a good archive and the
// damaged, misnamed and hostile variants the extraction must withstand.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct ZipMember {
    std::string name;
    std::string data;
    // Stored without compression (the bytes appear as they are in the file).
    bool store = false;
    // Marked as a Unix symbolic link whose target is `data`.
    bool symlink = false;
    // Unix mode bits recorded for the member (0: none recorded).
    uint32_t mode = 0;
    // The member's stored bytes are damaged after writing, so its CRC fails.
    bool corrupt = false;
};

// Writes a ZIP file holding the members in order. Throws std::runtime_error
// when libzip refuses.
void writeZip(const std::filesystem::path& file, const std::vector<ZipMember>& members);

struct RecordedFragment {
    std::string fileName = "frag1.ogg";
    int32_t startTime = 1692600000;
    int32_t endTime = 1692600060;
    std::string marketPlaceCode = "ETP1";
    std::string memberId = "7701234567_na;1027700000000";
    std::string signError;
    std::string pluginGuid = "{6F1C2D7A-0000-4000-8000-000000000001}";
    std::string video;  // empty: a real Ogg/Theora clip (or filler bytes without an encoder)
    std::optional<std::string> signature = std::string("\x30\x82\x01\x00 detached signature", 24);
    std::optional<std::string> meta = std::string(
        "{\"bookmarks\":[{\"time\":1692600010,\"comment\":\"Начало торгов\"},"
        "{\"time\":1692600020,\"comment\":\"second\"}],\"cause\":\"Причина записи\"}");
};

// The playlist title line of a fragment (seven " -- " separated fields).
std::string playlistTitle(const RecordedFragment& fragment);
// "video/playlist.m3u" text listing the fragments.
std::string playlistText(const std::vector<RecordedFragment>& fragments);

// Members of a recorded archive: playlist, optional "video/version.txt",
// each fragment with its ".sig" and ".meta".
std::vector<ZipMember> recordedMembers(const std::vector<RecordedFragment>& fragments,
                                       const std::optional<std::string>& versionText = std::nullopt);

// Two fragments; no version file unless `versionText` is given.
std::filesystem::path makeGoodArchive(const std::filesystem::path& dir,
                                      const std::string& name = "archive.zip",
                                      const std::optional<std::string>& versionText = std::nullopt);
std::filesystem::path makeArchiveWithoutPlaylist(const std::filesystem::path& dir,
                                                 const std::string& name = "no_playlist.zip");
// Playlist named "Video/playlist.m3u".
std::filesystem::path makeWrongCasePlaylistArchive(const std::filesystem::path& dir,
                                                   const std::string& name = "wrong_case.zip");
// Playlist named "video\playlist.m3u".
std::filesystem::path makeBackslashPlaylistArchive(const std::filesystem::path& dir,
                                                   const std::string& name = "backslash.zip");
// The second fragment's bytes are damaged.
std::filesystem::path makeDamagedFragmentArchive(const std::filesystem::path& dir,
                                                 const std::string& name = "broken_fragment.zip");
// The playlist's bytes are damaged.
std::filesystem::path makeDamagedPlaylistArchive(const std::filesystem::path& dir,
                                                 const std::string& name = "broken_playlist.zip");
// A ZIP file without members.
std::filesystem::path makeEmptyZip(const std::filesystem::path& dir, const std::string& name = "empty.zip");
// Text that is not a ZIP archive.
std::filesystem::path makeNotZip(const std::filesystem::path& dir,
                                 const std::string& name = "broken_not_a.zip");
// A file of zero bytes.
std::filesystem::path makeEmptyFile(const std::filesystem::path& dir,
                                    const std::string& name = "broken_empty.zip");

}  // namespace qvtest
