#pragma once
// The playlist of an extracted archive as the player reads it (never libvlc):
// its entries, the rule that decides which file an entry may play, and the
// fragment file opened for playing and checking.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Whether the file is a playlist: its name ends in ".m3u"/".m3u8" or its
// text starts with "#EXTM3U". Only a regular file is looked into.
bool isPlaylistFile(const std::filesystem::path& file);

// One entry of an extended-M3U playlist: the title of its "#EXTINF" line
// (see readPlaylistTitles) and its location line, both bytes unchanged.
struct PlaylistEntry {
    std::string title;
    std::string location;
};
std::vector<PlaylistEntry> readPlaylistEntries(const std::filesystem::path& playlist);

// Why the entry may not be played from the playlist's folder `folder`; empty
// when its location is the plain name of the file its title names.
std::string playlistEntryRefusal(const PlaylistEntry& entry, const std::filesystem::path& folder);

// The title of every entry of an extended-M3U playlist, in entry order: the
// text after the first comma (outside double quotes) of the "#EXTINF:" line
// that precedes the entry, bytes unchanged; empty for an entry without one.
// An entry is a line that is neither empty nor a "#" directive, as libvlc
// counts them. Throws when the file cannot be read.
std::vector<std::string> readPlaylistTitles(const std::filesystem::path& playlist);
// The title of entry `index` (from 0); empty when the playlist has no such
// entry or cannot be read. Never throws.
std::string playlistEntryTitle(const std::filesystem::path& playlist, int index);

// A fragment file held open for as long as it may be played and checked.
struct OpenedFragment {
    int fd = -1;
    std::filesystem::path path;
    ~OpenedFragment();
    // A name that opens the very file behind `fd` (another open description).
    std::filesystem::path descriptorPath() const;
};

// Opens a fragment file to play and check it: no link followed, a regular
// file only (no waiting on a pipe or a device), starting with "OggS". Null,
// with the reason in `why`, when it cannot be played.
std::shared_ptr<OpenedFragment> openFragmentFile(const std::filesystem::path& file, std::string& why);
