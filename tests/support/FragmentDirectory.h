#pragma once
// Fragments and their detached signatures ("<fragment>.sig") in one
// directory, served through the player's data accessor interface. A missing
// or unreadable signature file is the signing error "Подпись отсутствует", as
// the player's own accessor gives it. Everything else is empty.
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Utils/FileUtils.h"
#include "qv_player/logic/VideoDataAccessorAbstract.h"

namespace qvtest {

class FragmentDirectory : public VideoDataAccessorAbstract {
public:
    explicit FragmentDirectory(std::filesystem::path dir) : dir(std::move(dir)) {}

    bool getVideoFileData(const std::string& fileName, std::vector<unsigned char>& data) override {
        ++dataReads;
        if (throwOnRead) throw std::runtime_error("store unreadable");
        return read(dir / fileName, data);
    }
    bool getVideoFileSign(const std::string& fileName, std::vector<unsigned char>& signature,
                          std::string& cause) override {
        if (!read(dir / (fileName + ".sig"), signature)) cause = "Подпись отсутствует";
        return true;
    }
    std::set<std::string> getVideoDates() override { return {}; }
    std::shared_ptr<VLC::MediaList> getPlaylist(long, long) override { return nullptr; }
    void exportToFile(const std::set<std::string>&, const std::string&,
                      const std::filesystem::path&) override {}
    std::string getCause() override { return ""; }
    void addBookmark(const DbBookmark&) override {}
    void delBookmark(const DbBookmark&) override {}
    void updateBookmark(const DbBookmark&) override {}
    std::set<DbBookmark> getBookmarks(const std::string&) override { return {}; }
    CVersion version() override { return CVersion("6.4.2.0"); }
    std::filesystem::path getVideoFilePath(const std::string& fileName) override {
        ++dataReads;
        if (throwOnRead) throw std::runtime_error("store unreadable");
        return dir / fileName;
    }

    std::filesystem::path dir;
    // Calls for the fragment's bytes or its file.
    int dataReads = 0;
    // The fragment read throws, as a store that fails unexpectedly.
    bool throwOnRead = false;

private:
    // Reads as the player's accessor does.
    static bool read(const std::filesystem::path& file, std::vector<unsigned char>& bytes) {
        try {
            readFileContents(file, bytes);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
};

}  // namespace qvtest
