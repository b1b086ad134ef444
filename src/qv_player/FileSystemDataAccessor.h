#pragma once
// The data accessor over the directory into which the player extracted the
// current recorded archive. It reads that directory from the player
// controller at every call, so results follow the archive that is open.
#include "qv_player/VideoDataAccessorAbstract.h"

class JSONValue;

class FileSystemDataAccessor : public VideoDataAccessorAbstract {
public:
    FileSystemDataAccessor() = default;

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
};
