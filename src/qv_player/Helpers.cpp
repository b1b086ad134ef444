/*
 * Player helpers: building a libvlc media list for a file or playlist with full entry titles
 * restored, parsing playlist titles, looking up images in the shared image cache, shortening
 * bookmark text, asking for archive paths with native file choosers, and printing strings with
 * escapes. GetMediaList depends on readPlaylistTitles, which pairs each entry line with the title
 * of the last #EXTINF line before it. Image lookups key the cache by the resources path joined
 * with a backslash-separated name.
 */
#include "qv_player/Helpers.h"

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
    // The quote state flips at each double quote, so in `x="a,b",Title` the inner comma is skipped
    // and "Title" is returned; a line with no unquoted comma gives an empty title.
    bool quoted = false;
    for (std::size_t i = 0; i < info.size(); ++i) {
        if (info[i] == '"') quoted = !quoted;
        if (info[i] == ',' && !quoted) return info.substr(i + 1);
    }
    return std::string();
}

}  // namespace

std::shared_ptr<VLC::MediaList> GetMediaList(VLC::Instance& instance, const std::string& path) {
    VLC::Media media(instance, path, VLC::Media::FromPath);
    // Parsing runs asynchronously; the loop polls every 5 ms until the parsed status is no longer
    // 0.
    media.parseWithOptions(0, 0);
    while (media.parsedStatus() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::shared_ptr<VLC::MediaList> entries = media.subitems();
    // A playlist parses into subitems; a plain media file has none and falls through to a one-item
    // list.
    const int count = entries->count();
    if (count > 0) {
        // libvlc's playlist reader cuts a title at "," and " - "; each entry
        // takes the whole title of its own line instead.
        std::vector<std::string> titles;
        // A failure to read the titles is only logged, and the list keeps libvlc's own titles.
        try {
            titles = readPlaylistTitles(fs::u8path(path));
        } catch (const std::exception& e) {
            LOG_ERROR("Cannot read playlist titles: %s", e.what());
        }
        // Titles are matched to entries by position, so they are applied only when both counts
        // agree; an empty title keeps libvlc's.
        if (titles.size() == static_cast<std::size_t>(count)) {
            for (int i = 0; i < count; ++i) {
                std::shared_ptr<VLC::Media> item = entries->itemAtIndex(i);
                if (item && !titles[i].empty()) item->setMeta(VLC::Meta::Title, titles[i]);
            }
        } else if (!titles.empty()) {
            LOG_ERROR("Playlist has %d entries, libvlc %d; titles left as libvlc read them",
                      static_cast<int>(titles.size()), count);
        }
        return entries;
    }
    auto single = std::make_shared<VLC::MediaList>(instance);
    single->addMedia(media);
    return single;
}

std::vector<std::string> readPlaylistTitles(const fs::path& playlist) {
    std::string text;
    readFileContents(playlist, text);
    // Drops a leading UTF-8 byte-order mark so that a "#" on the first line is still recognised.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

    std::vector<std::string> titles;
    std::string pending;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // CR and LF each end a line, so a CRLF pair yields an extra empty line, which the
        // blank-line check below skips.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;

        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        // Comment lines other than #EXTINF are skipped without clearing the pending title.
        if (line[0] == '#') {
            static const std::string extInf = "#EXTINF:";
            if (line.compare(0, extInf.size(), extInf) == 0)
                pending = extInfTitle(line.substr(extInf.size()));
            continue;
        }
        // Each non-blank, non-comment line is an entry and takes the pending title, empty when no
        // #EXTINF preceded it: "#EXTINF:-1,A", "a.mp4", "b.mp4" gives {"A", ""}.
        titles.push_back(pending);
        pending.clear();
    }
    return titles;
}

std::string playlistEntryTitle(const fs::path& playlist, int index) {
    try {
        const std::vector<std::string> titles = readPlaylistTitles(playlist);
        // A negative or out-of-range index, or a failed read, yields an empty title.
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
    // Forward slashes become backslashes so that "a/b.png" and "a\b.png" map to one cache key.
    for (char& c : name)
        if (c == '/') c = '\\';
    // Width and height 0 ask for the image as loaded rather than a resized copy; a null result
    // means it is not in the cache.
    Fl_Shared_Image* image = Fl_Shared_Image::get(imageCacheKey(name).c_str(), 0, 0);
    if (image) return image;
    LOG_ERROR("Cannot find cached image: %s", name.c_str());
    throw std::runtime_error("Cannot find cached image: " + name);
}

std::string stripBookmarkText(const std::string& text, int n) {
    // Keeps only the first line, cut to n characters when n >= 0; "abc\ndef" with n = 2 gives "ab
    // ...", while "ab" comes back unchanged because nothing was dropped.
    std::string line = text.substr(0, text.find('\n'));
    if (n >= 0 && line.size() > static_cast<std::size_t>(n)) line.resize(n);
    if (line != text) line += " ...";
    return line;
}

std::string chooseArchiveFile() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Выберите архив видео");
    chooser.filter("*.zip");
    // show() returns 0 only when the user picked a file; a null or empty filename is treated as
    // cancelled.
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

std::string chooseExportFile() {
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Выберите имя файла для выгрузки видео");
    // Proposes a default export file name inside the export directory.
    const std::string proposed = GetVideoExportFileName(GetVideoExportPath()).u8string();
    chooser.preset_file(proposed.c_str());
    chooser.filter("*.zip");
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

void printNonPrintable(const std::string& s) {
    // Prints nothing while cout is in a failed state.
    if (!std::cout) return;
    for (const char c : s) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Backslashes are doubled so that a literal backslash cannot be mistaken for an escape;
        // byte 0x0a prints as \0x0a.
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
