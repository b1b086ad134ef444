/*
 * Reads extended-M3U playlists by hand. readPlaylistEntries splits the text into lines and pairs
 * each location line with the title of the #EXTINF line before it. playlistEntryRefusal then
 * accepts an entry only when its location is a plain file name equal to the last field of its
 * title and is neither a link nor a non-file in the folder. isPlaylistFile recognises a playlist
 * by its extension or its opening bytes. openFragmentFile opens a chosen fragment without
 * following links and keeps the descriptor in an OpenedFragment that closes it on destruction.
 */
#include "qv_player/logic/Playlist.h"

#include "Utils/FileUtils.h"
#include "Utils/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// The title of an "#EXTINF:" line's remainder: what follows the first comma
// that is not inside double quotes (attributes may hold quoted commas).
std::string extInfTitle(const std::string& info) {
    // Example: for `-1 a="x,y",Name` the quoted comma is skipped and "Name" is returned. Without
    // an unquoted comma the title is empty.
    bool quoted = false;
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (info[i] == '"') quoted = !quoted;
        if (info[i] == ',' && !quoted) return info.substr(i + 1);
    }
    return std::string();
}

// The last " -- " field of a playlist title: the fragment's file name.
std::string titleFileName(const std::string& title) {
    static const std::string separator = " -- ";
    // Fields are the separators plus one, and only a title of exactly seven fields names a file.
    // Example: "a -- b -- c -- d -- e -- f -- clip.ogg" has six separators, so seven fields, and
    // gives "clip.ogg".
    std::size_t fields = 1;
    for (std::size_t pos = title.find(separator); pos != std::string::npos;
         pos = title.find(separator, pos + separator.size()))
        ++fields;
    if (fields != 7) return std::string();
    return title.substr(title.rfind(separator) + separator.size());
}

}  // namespace

bool isPlaylistFile(const fs::path& file) {
    std::string extension = file.extension().string();
    // The extension check is case-insensitive, and a match answers without opening the file.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".m3u" || extension == ".m3u8") return true;
    // O_NONBLOCK keeps open from waiting on a FIFO. Only a regular file is read, so a pipe or
    // device leaves n at 0 and gives false.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char head[10] = {};
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    // A failed or short read keeps only the bytes read. A text shorter than seven bytes compares
    // unequal to the tag.
    std::string text(head, n > 0 ? static_cast<std::size_t>(n) : 0);
    // A leading UTF-8 byte-order mark is skipped. The ten bytes read still leave seven after it,
    // enough for the tag.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text.compare(0, 7, "#EXTM3U") == 0;
}

std::string playlistEntryRefusal(const PlaylistEntry& entry, const fs::path& folder) {
    const std::string& location = entry.location;
    const std::string fileName = titleFileName(entry.title);
    if (fileName.empty()) return "the title names no file";
    // Rejects an empty or dot name, any slash, backslash or colon, and an embedded NUL, so the
    // location cannot name anything outside the folder.
    if (location.empty() || location == "." || location == ".." ||
        location.find_first_of("/\\:") != std::string::npos || location.find('\0') != std::string::npos)
        return "location '" + location + "' is not a plain file name";
    // A byte-for-byte comparison, with no case folding.
    if (location != fileName) return "location '" + location + "' is not the title's file '" + fileName + "'";
    std::error_code ec;
    // symlink_status does not follow a link, so the link itself is detected. Errors go to ec, and
    // a missing file passes, leaving it to the opener.
    const fs::file_status status = fs::symlink_status(folder / fs::u8path(location), ec);
    if (fs::is_symlink(status)) return "location '" + location + "' is a link";
    if (fs::exists(status) && !fs::is_regular_file(status))
        return "location '" + location + "' is not a file";
    return std::string();
}

std::vector<PlaylistEntry> readPlaylistEntries(const fs::path& playlist) {
    std::string text;
    readFileContents(playlist, text);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::vector<PlaylistEntry> entries;
    std::string pending;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at CR or LF. A CRLF pair yields an empty line between them, which the
        // blank-line check drops.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;

        // A blank or whitespace-only line is skipped without clearing the pending title.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        if (line[0] == '#') {
            static const std::string extInf = "#EXTINF:";
            // A later #EXTINF replaces an unused earlier one; other directives leave the pending
            // title as it is.
            if (line.compare(0, extInf.size(), extInf) == 0)
                pending = extInfTitle(line.substr(extInf.size()));
            continue;
        }
        // `last` cannot be npos here, since the line starts with a non-blank character.
        const std::size_t last = line.find_last_not_of(" \t");
        line.erase(last + 1);
        // Each pending title is used by one entry only. An entry without a preceding #EXTINF gets
        // an empty title.
        entries.push_back({pending, line});
        pending.clear();
    }
    return entries;
}

std::vector<std::string> readPlaylistTitles(const fs::path& playlist) {
    std::vector<std::string> titles;
    for (PlaylistEntry& entry : readPlaylistEntries(playlist)) titles.push_back(std::move(entry.title));
    return titles;
}

std::string playlistEntryTitle(const fs::path& playlist, int index) {
    try {
        const std::vector<std::string> titles = readPlaylistTitles(playlist);
        // A negative or out-of-range index gives the empty string, as does a read failure caught
        // below.
        if (index >= 0 && static_cast<std::size_t>(index) < titles.size()) return titles[index];
    } catch (const std::exception& e) {
        LOG_ERROR("Cannot read playlist titles: %s", e.what());
    }
    return std::string();
}

OpenedFragment::~OpenedFragment() {
    if (fd >= 0) ::close(fd);
}

// On Linux, opening this path reopens the file behind the descriptor even if its name has since
// been renamed or replaced.
fs::path OpenedFragment::descriptorPath() const { return fs::path("/proc/self/fd") / std::to_string(fd); }

std::shared_ptr<OpenedFragment> openFragmentFile(const fs::path& file, std::string& why) {
    why.clear();
    if (file.empty()) {
        why = "no file";
        return nullptr;
    }
    // On each failure return below, the shared_ptr is dropped and its destructor closes any
    // descriptor already opened.
    auto opened = std::make_shared<OpenedFragment>();
    opened->path = file;
    // Not following a link, not waiting on a pipe or a device.
    opened->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (opened->fd < 0) {
        why = std::string("cannot open the file: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(opened->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return nullptr;
    }
    const int flags = ::fcntl(opened->fd, F_GETFL);
    // Non-blocking mode was only needed for the open, so reads are made blocking again. A failed
    // F_GETFL leaves the flag set.
    if (flags >= 0) ::fcntl(opened->fd, F_SETFL, flags & ~O_NONBLOCK);
    char magic[4] = {};
    // pread does not move the descriptor's offset, so a later reader of fd still starts at 0.
    if (::pread(opened->fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
        std::memcmp(magic, "OggS", sizeof magic) != 0) {
        why = "not an Ogg file";
        return nullptr;
    }
    return opened;
}
