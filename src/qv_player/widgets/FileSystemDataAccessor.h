#pragma once
// The data accessor over the directory into which the player extracted a
// recorded archive. The directory is given when the accessor is made and
// never changes: the player makes one per opened archive (forArchive).
#include "qv_player/logic/VideoDataAccessorAbstract.h"

#include <functional>

class DbVideoMetaData;
class JSONValue;
namespace VLC {
class Instance;
}

// What the accessor reads besides its directory, handed over by the player:
// the fragment being played (its cause is getCause's) and the libvlc instance
// that makes the playlists. Either may be left empty: no cause, no playlist.
struct FileSystemAccessorContext {
    std::function<std::shared_ptr<DbVideoMetaData>()> currentFragment;
    std::function<VLC::Instance&()> vlcInstance;
};

class FileSystemDataAccessor : public VideoDataAccessorAbstract {
public:
    // Serves no archive until forArchive.
    FileSystemDataAccessor() = default;
    // Serves the archive extracted into `extractionDir` (empty: none).
    explicit FileSystemDataAccessor(FileSystemAccessorContext context,
                                    std::filesystem::path extractionDir = {});

    const std::filesystem::path& extractionDir() const { return extractionDir_; }
    std::shared_ptr<VideoDataAccessorAbstract> forArchive(const std::filesystem::path& extractionDir) override;

    bool getVideoFileData(const std::string& fileName, std::vector<unsigned char>& data) override;
    // Always true; a missing or unreadable signature sets `cause` to
    // "Подпись отсутствует" (UTF-8) and leaves `signature` as it was.
    bool getVideoFileSign(const std::string& fileName, std::vector<unsigned char>& signature,
                          std::string& cause) override;
    std::set<std::string> getVideoDates() override;
    std::shared_ptr<VLC::MediaList> getPlaylist(long from, long to) override;
    void exportToFile(const std::set<std::string>& fileNames, const std::string& text,
                      const std::filesystem::path& file) override;
    std::string getCause() override;
    void addBookmark(const DbBookmark& bookmark) override;
    void delBookmark(const DbBookmark& bookmark) override;
    void updateBookmark(const DbBookmark& bookmark) override;
    std::set<DbBookmark> getBookmarks(const std::string& fileName) override;
    CVersion version() override;
    std::filesystem::path getVideoFilePath(const std::string& fileName) override;

    // The fragment's ".meta" document; holds null when the text is not JSON.
    // Throws when the file cannot be read.
    std::shared_ptr<JSONValue> jsonMeta(const std::string& fileName);

private:
    std::filesystem::path fragmentPath(const std::string& fileName) const;
    std::filesystem::path companionPath(const std::string& fileName, const char* extension) const;

    FileSystemAccessorContext context;
    std::filesystem::path extractionDir_;
};
