/*
 * Serves one extracted archive's fragments from files under "<extractionDir>/video": the fragment
 * file itself, a ".sig" signature and a ".meta" JSON document sharing its stem. Every file-based
 * method builds its path through fragmentPath, which rejects unsafe names and throws when no
 * directory is set. The public methods turn those throws into false, an empty path or an empty
 * result. jsonMeta parses the ".meta" text, and getCause and getBookmarks read their fields from
 * it. Period queries, playlists, export and bookmark edits have nothing to act on here and do
 * nothing.
 */
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_config.h"

#include "Utils/FileUtils.h"
#include "Utils/Json.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "Database/DbVideoMetaData.h"
#include "platform/vlc/Vlc.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {


// Only the byte shape is checked: the lead byte gives the sequence length, and each following byte
// must have the form 10xxxxxx.
bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Length from the lead byte: below 0x80 gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
        // 11110xxx gives 4, and anything else gives 0. For example, C3 A9 has C3>>5 == 6, so the
        // length is 2, and A9>>6 == 2 passes.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the string also fails.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += len;
    }
    return true;
}

// Truncates toward zero; a time outside the 32-bit range is a bad element.
int32_t bookmarkTime(double value) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The bounds are exclusive: -2147483648.9 passes and truncates to -2147483648, while
    // 2147483648.0 throws.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        throw std::runtime_error("Bookmark time out of range");
    return static_cast<int32_t>(std::trunc(value));
}

}  // namespace

FileSystemDataAccessor::FileSystemDataAccessor(FileSystemAccessorContext context, fs::path extractionDir)
    : context(std::move(context)), extractionDir_(std::move(extractionDir)) {}

// The new accessor shares this one's context but reads the new directory; this accessor keeps its
// own directory.
std::shared_ptr<VideoDataAccessorAbstract> FileSystemDataAccessor::forArchive(const fs::path& extractionDir) {
    return std::make_shared<FileSystemDataAccessor>(context, extractionDir);
}

// The fragment's file in the extraction directory. The name comes from a
// playlist title: only a plain file name is accepted, so nothing outside the
// extracted archive is ever read. Titles carry UTF-8; a name in the ANSI code
// page is accepted too.
fs::path FileSystemDataAccessor::fragmentPath(const std::string& fileName) const {
    // Names with a separator, a NUL, or "." or ".." are refused before any path is built. For the
    // message, the name is converted from UTF-8 when it is valid UTF-8.
    if (fileName.empty() || fileName == "." || fileName == ".." || fileName.find('/') != std::string::npos ||
        fileName.find('\0') != std::string::npos)
        throw std::runtime_error("Invalid fragment file name: '" +
                                 (isValidUtf8(fileName) ? convertFromUtf8(fileName) : fileName) + "'");
    if (extractionDir_.empty()) throw std::runtime_error("No archive is open");
    // fs::u8path needs UTF-8, so a name that is not valid UTF-8 is first converted from the ANSI
    // code page.
    const std::string utf8 = isValidUtf8(fileName) ? fileName : convertToUtf8(fileName);
    // For example, extractionDir "/tmp/a" and name "f1.ogg" give "/tmp/a/video/f1.ogg".
    return extractionDir_ / "video" / fs::u8path(utf8);
}

// replace_extension swaps only the last extension: "f1.ogg" with ".meta" gives
// ".../video/f1.meta", and a name with no extension gets one appended. It throws like
// fragmentPath.
fs::path FileSystemDataAccessor::companionPath(const std::string& fileName, const char* extension) const {
    return fragmentPath(fileName).replace_extension(extension);
}

// The file is read into a local buffer and swapped in, so `data` is left untouched when the name
// is refused or the read throws.
bool FileSystemDataAccessor::getVideoFileData(const std::string& fileName, std::vector<unsigned char>& data) {
    try {
        std::vector<unsigned char> bytes;
        readFileContents(fragmentPath(fileName), bytes);
        data.swap(bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty path means the name was refused or no archive is open.
fs::path FileSystemDataAccessor::getVideoFilePath(const std::string& fileName) {
    try {
        return fragmentPath(fileName);
    } catch (const std::exception&) {
        return fs::path();
    }
}

bool FileSystemDataAccessor::getVideoFileSign(const std::string& fileName,
                                              std::vector<unsigned char>& signature, std::string& cause) {
    try {
        std::vector<unsigned char> bytes;
        // On success `cause` is left exactly as the caller passed it.
        readFileContents(companionPath(fileName, ".sig"), bytes);
        signature.swap(bytes);
    } catch (const std::exception&) {
        cause = "Подпись отсутствует";
    }
    return true;
}

std::set<std::string> FileSystemDataAccessor::getVideoDates() { return {}; }

std::shared_ptr<VLC::MediaList> FileSystemDataAccessor::getPlaylist(long, long) {
    // The file-system store has no playlists by period: a new empty list.
    VLC::Instance none;
    // Without a libvlc source in the context, a default-constructed Instance is used for the list.
    return std::make_shared<VLC::MediaList>(context.vlcInstance ? context.vlcInstance() : none);
}

void FileSystemDataAccessor::exportToFile(const std::set<std::string>&, const std::string&, const fs::path&) {
}

// Reads the "cause" string from the ".meta" of the fragment the context reports. Having no
// fragment, unreadable or non-object JSON, or any throw all give an empty string.
std::string FileSystemDataAccessor::getCause() {
    const std::shared_ptr<DbVideoMetaData> current = context.currentFragment ? context.currentFragment() : nullptr;
    if (!current) return std::string();
    try {
        std::shared_ptr<JSONValue> doc = jsonMeta(current->fileName);
        if (!doc || !doc->IsObject()) return std::string();
        return wide2String(JSON::GetStringParam(L"cause", doc->AsObject()));
    } catch (const std::exception&) {
        return std::string();
    }
}

// Bookmarks are read-only here: they come only from the ".meta" file.
void FileSystemDataAccessor::addBookmark(const DbBookmark&) {}
void FileSystemDataAccessor::delBookmark(const DbBookmark&) {}
void FileSystemDataAccessor::updateBookmark(const DbBookmark&) {}

// Each element of "bookmarks" must be an object with "comment" and "time". The first bad element
// ends the loop through the catch, so bookmarks inserted before it are still returned. For
// example, {"bookmarks":[{"comment":"a","time":12.7}]} gives one bookmark at time 12.
std::set<DbBookmark> FileSystemDataAccessor::getBookmarks(const std::string& fileName) {
    std::set<DbBookmark> result;
    try {
        std::shared_ptr<JSONValue> doc = jsonMeta(fileName);
        if (!doc || !doc->IsObject()) return result;
        const JSONArray items = JSON::GetArrayParam(L"bookmarks", doc->AsObject());
        for (const JSONValue* item : items) {
            if (!item || !item->IsObject()) throw std::runtime_error("Bookmark is not an object");
            const JSONObject& members = item->AsObject();
            std::string comment = wide2String(JSON::GetStringParam(L"comment", members));
            int32_t time = bookmarkTime(JSON::GetNumericParam(L"time", members));
            result.insert(DbBookmark(fileName, time, std::move(comment)));
        }
    } catch (const std::exception& e) {
        LOG_ERROR("Error loading bookmarks: %s", e.what());
    }
    return result;
}

CVersion FileSystemDataAccessor::version() { return CVersion(QV_PRODUCT_VERSION); }

// Failures of fragmentPath or readFileContents propagate to the caller. The second parse runs only
// when the first one fails and the text is not valid UTF-8.
std::shared_ptr<JSONValue> FileSystemDataAccessor::jsonMeta(const std::string& fileName) {
    std::string text;
    readFileContents(companionPath(fileName, ".meta"), text);
    JSONValue* doc = JSON::Parse(text);
    // A document that is not UTF-8 is read as ANSI code-page text.
    if (!doc && !isValidUtf8(text)) doc = JSON::Parse(convertToUtf8(text));
    // The shared_ptr takes ownership of the parsed value, which is null when both parses fail.
    return std::shared_ptr<JSONValue>(doc);
}
