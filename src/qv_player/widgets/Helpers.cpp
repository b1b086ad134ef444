#include "qv_player/widgets/Helpers.h"

#include "qv_player/logic/Playlist.h"

#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "platform/vlc/Vlc.h"

#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Shared_Image.H>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

const char* const PLAYER_IMAGE_FILES[7] = {"dl.png",       "strobe.png",        "fullscreen.png",
                                           "bookmark.png", "bookmark_edit.png", "bookmark_delete.png",
                                           "calendar.png"};

std::shared_ptr<VLC::MediaList> GetMediaList(VLC::Instance& instance, const std::string& path,
                                             std::vector<std::string>* refusals,
                                             std::vector<fs::path>* files) {
    // Both vectors are cleared first and then get exactly one element per list item.
    if (refusals) refusals->clear();
    if (files) files->clear();
    const fs::path playlist = fs::u8path(path);
    auto list = std::make_shared<VLC::MediaList>(instance);

    std::error_code ec;
    // The error_code overload keeps a missing path from throwing. A non-regular file, or a file
    // that is not a playlist, is played as one video.
    if (!fs::is_regular_file(playlist, ec) || !isPlaylistFile(playlist)) {
        // A single video: its one entry plays the file itself.
        VLC::Media media(instance, path, VLC::Media::FromPath);
        list->addMedia(media);
        if (refusals) refusals->push_back(std::string());
        if (files) files->push_back(playlist);
        return list;
    }
    std::vector<PlaylistEntry> entries;
    // A playlist that cannot be read is logged and yields an empty list.
    try {
        entries = readPlaylistEntries(playlist);
    } catch (const std::exception& e) {
        LOG_ERROR("Cannot read playlist entries: %s", e.what());
    }
    // Each entry is made here from its checked location: nothing of the
    // file's other lines (options, other locations) reaches libvlc, and
    // libvlc never reads the playlist itself.
    const fs::path folder = playlist.parent_path();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An empty refusal means the entry is accepted. Its location is then resolved against the
        // playlist's folder.
        const std::string refusal = playlistEntryRefusal(entries[i], folder);
        const fs::path file = refusal.empty() ? folder / fs::u8path(entries[i].location) : fs::path();
        // The list's items only carry the rows' titles: the list player
        // plays what the entry's file holds, opened when it starts.
        VLC::Media item(instance, (refusal.empty() ? file : playlist / "refused").u8string(), VLC::Media::FromPath);
        if (!entries[i].title.empty()) item.setMeta(VLC::Meta::Title, entries[i].title);
        list->addMedia(item);
        if (!refusal.empty())
            LOG_ERROR("Playlist entry %d is not played: %s", static_cast<int>(i), convertFromUtf8(refusal).c_str());
        if (refusals) refusals->push_back(refusal);
        if (files) files->push_back(file);
    }
    return list;
}

fs::path localPathOfMrl(const std::string& mrl) {
    static const std::string scheme = "file://";
    if (mrl.compare(0, scheme.size(), scheme) != 0) return fs::path();
    std::string path;
    for (std::size_t i = scheme.size(); i < mrl.size(); ++i) {
        // A '%' that is not followed by two hex digits is kept literally.
        if (mrl[i] == '%' && i + 2 < mrl.size() && std::isxdigit(static_cast<unsigned char>(mrl[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(mrl[i + 2]))) {
            path += static_cast<char>(std::stoi(mrl.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += mrl[i];
        }
    }
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return fs::path();
    return fs::path(path);
}

std::shared_ptr<VLC::Media> openFragmentMedia(VLC::Instance& instance, const fs::path& file, std::string& why) {
    std::shared_ptr<OpenedFragment> opened = openFragmentFile(file, why);
    // When the fragment cannot be opened, the result is null and openFragmentFile fills `why`.
    if (!opened) return nullptr;
    std::shared_ptr<VLC::Media> media = VLC::Media::fromFd(instance, opened->fd);
    for (const char* option : kFragmentMediaOptions) media->addOption(option);
    // The opened fragment is attached to the media that reads from its descriptor.
    media->attach(opened);
    return media;
}

// Every fragment is forced through the Ogg demuxer, with Lua scripts and subtitle-file detection
// turned off.
const char* const kFragmentMediaOptions[3] = {":demux=ogg", ":no-lua", ":no-sub-autodetect-file"};

std::string imageCacheKey(const std::string& relativeName) {
    return GetResourcesPath().u8string() + "\\" + relativeName;
}

// '/' becomes '\' so the name matches the key the images were cached under. A missing image is
// logged and then thrown.
Fl_Shared_Image* getCacheImg(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    Fl_Shared_Image* image = Fl_Shared_Image::get(imageCacheKey(name).c_str(), 0, 0);
    if (image) return image;
    LOG_ERROR("Cannot find cached image: %s", name.c_str());
    throw std::runtime_error("Cannot find cached image: " + name);
}

// Keeps the first line, cut to n bytes when n >= 0, and appends " ..." whenever anything was
// dropped. For example, "abcdef\nx" with n=3 gives "abc ...", and a negative n cuts nothing by
// length.
std::string stripBookmarkText(const std::string& text, int n) {
    std::string line = text.substr(0, text.find('\n'));
    if (n >= 0 && line.size() > static_cast<std::size_t>(n)) line.resize(n);
    if (line != text) line += " ...";
    return line;
}

namespace {

// The native chooser (GTK) installs its own X error handlers, which end the
// process on an error that the toolkit's handlers only report: the toolkit's
// come back once it returns.
class XErrorHandlersKept {
public:
    // Xlib's setters return the previous handler, so setting null and then setting it back reads
    // the handler without changing it.
    XErrorHandlersKept() {
        error = XSetErrorHandler(nullptr);
        XSetErrorHandler(error);
        ioError = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(ioError);
    }
    ~XErrorHandlersKept() {
        XSetErrorHandler(error);
        XSetIOErrorHandler(ioError);
    }
    XErrorHandlersKept(const XErrorHandlersKept&) = delete;
    XErrorHandlersKept& operator=(const XErrorHandlersKept&) = delete;

private:
    XErrorHandler error;
    XIOErrorHandler ioError;
};

}  // namespace

std::string chooseArchiveFile() {
    XErrorHandlersKept handlers;
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_FILE);
    chooser.title("Выберите архив видео");
    chooser.filter("*.zip");
    // show() returns 0 when a file was picked. Cancel, an error or an empty name all give an empty
    // string.
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

std::string chooseExportFile() {
    XErrorHandlersKept handlers;
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
    chooser.title("Выберите имя файла для выгрузки видео");
    // The dialog opens on the proposed export name in the export folder.
    const std::string proposed = GetVideoExportFileName(GetVideoExportPath()).u8string();
    chooser.preset_file(proposed.c_str());
    chooser.filter("*.zip");
    if (chooser.show() == 0 && chooser.filename() && *chooser.filename()) return chooser.filename();
    return std::string();
}

// Does nothing if cout is already in a failed state. A backslash is doubled, printable bytes pass
// through, and any other byte is written as "\0x" plus two hex digits, so a newline prints as
// "\0x0a".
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
