#pragma once
// Small free helpers of the player: the media list of an extracted playlist
// (its entries read and judged by the logic's Playlist), the fragment media,
// the preloaded images, bookmark text
// shortening, the two file choosers and a debugging dump.
#include "qv_player/logic/Playlist.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class Fl_Shared_Image;

namespace VLC {
class Instance;
class Media;
class MediaList;
}  // namespace VLC

// The seven images that VlcQvPlayer::loadImages preloads from the "images"
// folder of the resources directory, in loading order.
extern const char* const PLAYER_IMAGE_FILES[7];

// The media list of a playlist file (".m3u", ".m3u8" or a text starting with
// "#EXTM3U"), read here, never by libvlc: its entries, one per fragment,
// each with the whole title of its "#EXTINF" line as title metadata; a
// one-item list of the file itself when it is not a playlist (a single
// video). The items only carry titles: what an entry plays is its file,
// opened when it starts (openFragmentMedia).
//
// An entry plays only the file its title names: its location line must be a
// plain file name (no scheme, no folder, no ".." and not a link) in the
// playlist's folder and equal the title's last field. Any other entry keeps
// its row but has no file; the reason is logged and, when `refusals` is
// given, put there (one text per entry, empty for an entry that plays).
// `files` receives per entry the file it plays (empty when refused). Throws
// std::runtime_error "Failed to construct a media" or "Wrapping a NULL
// instance".
std::shared_ptr<VLC::MediaList> GetMediaList(VLC::Instance& instance, const std::string& path,
                                             std::vector<std::string>* refusals = nullptr,
                                             std::vector<std::filesystem::path>* files = nullptr);

// The local path of a "file://" MRL (percent escapes decoded); empty for any
// other MRL.
std::filesystem::path localPathOfMrl(const std::string& mrl);

// The options every fragment media gets: the Ogg demultiplexer only and no
// script (no playlist, URL or other reader runs on its bytes), no subtitle
// or other file looked for beside it.
extern const char* const kFragmentMediaOptions[3];

// A media playing `file` through its descriptor (openFragmentFile): it is
// kept open with the media (its attachment is the OpenedFragment). Null, with the
// reason in `why`, when it cannot be played. Throws when libvlc makes no media.
std::shared_ptr<VLC::Media> openFragmentMedia(VLC::Instance& instance, const std::filesystem::path& file,
                                              std::string& why);

// The cache key of an image of the resources directory: the UTF-8 path of
// the resources directory and `relativeName` joined with backslashes.
std::string imageCacheKey(const std::string& relativeName);
// The preloaded image of a name relative to the resources directory
// ("images/fullscreen.png"); never null. Throws std::runtime_error
// "Cannot find cached image: <name with backslashes>" (also logged) when it
// was not preloaded. GUI thread only.
Fl_Shared_Image* getCacheImg(std::string name);

// The first line of a bookmark comment cut to `n` bytes, followed by " ..."
// when anything was dropped. Bytes are counted: pass ANSI text.
std::string stripBookmarkText(const std::string& text, int n);

// Asks the user for a recorded archive with the native file chooser; the
// chosen path as UTF-8 (the file-name encoding, so any name opens), or empty
// when cancelled. The toolkit's X error handlers are in force again after it.
std::string chooseArchiveFile();
// Asks the user for the name of an export file, proposing the first free
// export name of the day in the documents folder; the name as UTF-8, or
// empty when cancelled.
std::string chooseExportFile();

// Writes `s` to standard output, non-printable bytes as "\0xNN" and a
// backslash as two, then a line end. Nothing when the stream is in error.
void printNonPrintable(const std::string& s);
