#pragma once
// The player's source of everything about a recorded fragment: its bytes and
// detached signature, bookmarks and cause text, the dates with recordings and
// the player's own version. Implementations hold no lock; every call only
// reads.
#include "Database/DbBookmark.h"
#include "Utils/Version.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace VLC {
class MediaList;
}

class VideoDataAccessorAbstract {
public:
    virtual bool getVideoFileData(const std::string& fileName, std::vector<unsigned char>& data) = 0;
    virtual bool getVideoFileSign(const std::string& fileName, std::vector<unsigned char>& signature,
                                  std::string& cause) = 0;
    virtual std::set<std::string> getVideoDates() = 0;
    virtual std::shared_ptr<VLC::MediaList> getPlaylist(long from, long to) = 0;
    virtual void exportToFile(const std::set<std::string>& fileNames, const std::string& text,
                              const std::filesystem::path& file) = 0;
    virtual std::string getCause() = 0;
    virtual void addBookmark(const DbBookmark& bookmark) = 0;
    virtual void delBookmark(const DbBookmark& bookmark) = 0;
    virtual void updateBookmark(const DbBookmark& bookmark) = 0;
    virtual std::set<DbBookmark> getBookmarks(const std::string& fileName) = 0;
    virtual CVersion version() = 0;
    // An accessor of the same store serving the archive extracted into
    // `extractionDir`: it reads that folder whatever is opened later, so a
    // verification may keep it while another archive opens. Null when the
    // store serves no extracted archives.
    virtual std::shared_ptr<VideoDataAccessorAbstract> forArchive(const std::filesystem::path& extractionDir) {
        (void)extractionDir;
        return nullptr;
    }
    virtual ~VideoDataAccessorAbstract() = default;
    // The fragment's file, for a check that reads it in blocks; empty when the
    // name is not that of a fragment of the store.
    virtual std::filesystem::path getVideoFilePath(const std::string& fileName) = 0;
};
