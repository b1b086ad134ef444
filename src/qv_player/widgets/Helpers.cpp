#include "qv_player/widgets/Helpers.h"

#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "platform/vlc/Vlc.h"

#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Shared_Image.H>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

const char* const PLAYER_IMAGE_FILES[7] = {"dl.png",       "strobe.png",        "fullscreen.png",
                                           "bookmark.png", "bookmark_edit.png", "bookmark_delete.png",
                                           "calendar.png"};

namespace {

// The title of an "#EXTINF:" line's remainder: what follows the first comma
// that is not inside double quotes (attributes may hold quoted commas).
std::string extInfTitle(const std::string& info) {
    bool quoted = false;
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (info[i] == '"') quoted = !quoted;
        if (info[i] == ',' && !quoted) return info.substr(i + 1);
    }
    return std::string();
}

}  // namespace

namespace {

// libvlc's parse of a playlist gets this long; then its own entries are read.
constexpr int kParseTimeoutMs = 4000;

// libvlc_media_parsed_status_done.
constexpr int kParsedDone = 4;

// The last " -- " field of a playlist title: the fragment's file name.
std::string titleFileName(const std::string& title) {
    static const std::string separator = " -- ";
    std::size_t fields = 1;
    for (std::size_t pos = title.find(separator); pos != std::string::npos;
         pos = title.find(separator, pos + separator.size()))
        ++fields;
    if (fields != 7) return std::string();
    return title.substr(title.rfind(separator) + separator.size());
}

// Waits for libvlc's parse of the file, at most kParseTimeoutMs and a little.
bool parsedByLibvlc(VLC::Media& media, const std::string& path) {
    if (!media.parseWithOptions(0, kParseTimeoutMs)) {
        LOG_ERROR("libvlc refused to parse '%s'", convertFromUtf8(path).c_str());
        return false;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kParseTimeoutMs + 1000);
    int status = 0;
    while ((status = media.parsedStatus()) == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (status != kParsedDone) {
        LOG_ERROR("libvlc did not parse '%s' (status %d)", convertFromUtf8(path).c_str(), status);
        return false;
    }
    return true;
}

}  // namespace

std::string playlistEntryRefusal(const PlaylistEntry& entry, const fs::path& folder) {
    const std::string& location = entry.location;
    const std::string fileName = titleFileName(entry.title);
    if (fileName.empty()) return "the title names no file";
    if (location.empty() || location == "." || location == ".." ||
        location.find_first_of("/\\:") != std::string::npos || location.find('\0') != std::string::npos)
        return "location '" + location + "' is not a plain file name";
    if (location != fileName) return "location '" + location + "' is not the title's file '" + fileName + "'";
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder / fs::u8path(location), ec);
    if (fs::is_symlink(status)) return "location '" + location + "' is a link";
    if (fs::exists(status) && !fs::is_regular_file(status))
        return "location '" + location + "' is not a file";
    return std::string();
}

std::shared_ptr<VLC::MediaList> GetMediaList(VLC::Instance& instance, const std::string& path,
                                             std::vector<std::string>* refusals) {
    if (refusals) refusals->clear();
    VLC::Media media(instance, path, VLC::Media::FromPath);
    const fs::path playlist = fs::u8path(path);
    int libvlcCount = -1;
    if (parsedByLibvlc(media, path)) libvlcCount = media.subitems()->count();

    std::vector<PlaylistEntry> entries;
    // A file libvlc finds no entries in is a single video, not text to read;
    // without libvlc's word, the playlist's name tells.
    std::string extension = playlist.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::error_code ec;
    if (fs::is_regular_file(playlist, ec) &&
        (libvlcCount > 0 || (libvlcCount < 0 && (extension == ".m3u" || extension == ".m3u8")))) {
        try {
            entries = readPlaylistEntries(playlist);
        } catch (const std::exception& e) {
            LOG_ERROR("Cannot read playlist entries: %s", e.what());
        }
    }
    if (libvlcCount > 0 && entries.size() != static_cast<std::size_t>(libvlcCount))
        LOG_ERROR("Playlist has %d entries, libvlc %d; the playlist's own are used",
                  static_cast<int>(entries.size()), libvlcCount);

    auto list = std::make_shared<VLC::MediaList>(instance);
    // Entries libvlc saw but that could not be checked are not handed over.
    if (entries.empty() && libvlcCount > 0) return list;
    if (entries.empty()) {
        list->addMedia(media);
        if (refusals) refusals->push_back(std::string());
        return list;
    }
    // Each entry is made here from its checked location: nothing libvlc read
    // from the file (other locations, options) reaches the player.
    const fs::path folder = playlist.parent_path();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string refusal = playlistEntryRefusal(entries[i], folder);
        // A path under the playlist file itself never exists: nothing opens.
        const fs::path file = refusal.empty() ? folder / fs::u8path(entries[i].location) : playlist / "refused";
        VLC::Media item(instance, file.u8string(), VLC::Media::FromPath);
        if (!entries[i].title.empty()) item.setMeta(VLC::Meta::Title, entries[i].title);
        list->addMedia(item);
        if (!refusal.empty())
            LOG_ERROR("Playlist entry %d is not played: %s", static_cast<int>(i), convertFromUtf8(refusal).c_str());
        if (refusals) refusals->push_back(refusal);
    }
    return list;
}

std::vector<PlaylistEntry> readPlaylistEntries(const fs::path& playlist) {
    std::string text;
    readFileContents(playlist, text);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::vector<PlaylistEntry> entries;
    std::string pending;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;

        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        if (line[0] == '#') {
            static const std::string extInf = "#EXTINF:";
            if (line.compare(0, extInf.size(), extInf) == 0)
                pending = extInfTitle(line.substr(extInf.size()));
            continue;
        }
        const std::size_t last = line.find_last_not_of(" \t");
        line.erase(last + 1);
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
        if (index >= 0 && static_cast<std::size_t>(index) < titles.size()) return titles[index];
    } catch (const std::exception& e) {
        LOG_ERROR("Cannot read playlist titles: %s", e.what());
    }
    return std::string();
}

std::string imageCacheKey(const std::string& relativeName) {
    return GetResourcesPath().u8string() + "\\" + relativeName;
}

Fl_Shared_Image* getCacheImg(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    Fl_Shared_Image* image = Fl_Shared_Image::get(imageCacheKey(name).c_str(), 0, 0);
    if (image) return image;
    LOG_ERROR("Cannot find cached image: %s", name.c_str());
    throw std::runtime_error("Cannot find cached image: " + name);
}

std::string stripBookmarkText(const std::string& text, int n) {
    std::string line = text.substr(0, text.find('\n'));
    if (n >= 0 && line.size() > static_cast<std::size_t>(n)) line.resize(n);
    if (line != text) line += " ...";
    return line;
}

std::string chooseArchiveFile() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Выберите архив видео");
    chooser.filter("*.zip");
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

std::string chooseExportFile() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Выберите имя файла для выгрузки видео");
    const std::string proposed = GetVideoExportFileName(GetVideoExportPath()).u8string();
    chooser.preset_file(proposed.c_str());
    chooser.filter("*.zip");
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

void printNonPrintable(const std::string& s) {
    if (!std::cout) return;
    for (const char c : s) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            std::cout << "\\\\";
        } else if (std::isprint(byte)) {
            std::cout << c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\0x%02x", byte);
            std::cout << escaped;
        }
    }
    std::cout << std::endl;
}
