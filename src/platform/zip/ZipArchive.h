#pragma once
// Reading and writing ZIP archives without a password.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace qv::zip {

// Result codes of ZipReader::extract. 0 is success; the high byte tells the
// kind of failure, the low bytes carry the library's or the system's code.
enum : uint32_t {
    ZIP_RESULT_OK = 0,
    ZIP_RESULT_BAD_INDEX = 0x01000000,
    ZIP_RESULT_UNSAFE_NAME = 0x02000000,
    ZIP_RESULT_READ = 0x03000000,
    ZIP_RESULT_WRITE = 0x04000000,
};

// True when `name`, a member name with forward slashes, names a place below
// the directory it is extracted to: not empty, not absolute, no ".."
// component, no NUL byte.
bool isSafeMemberName(const std::string& name);

// An open archive for reading. Names are the members' names as UTF-8 (names
// stored in the legacy code page are converted by the library).
class ZipReader {
public:
    // Null when the file cannot be opened as a ZIP archive.
    static std::unique_ptr<ZipReader> open(const std::filesystem::path& file);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    int count() const;
    std::string name(int index) const;
    // Index of the member with exactly this name (case-sensitive), or -1.
    int find(const std::string& name) const;

    // Writes member `index` below `baseDir`, creating the directories its name
    // requires. Unsafe names are refused; a link or an existing link in the way
    // is never followed; stored mode and link bits are ignored (files 0600,
    // directories 0700). A member that fails midway leaves no file behind.
    uint32_t extract(int index, const std::filesystem::path& baseDir) const;

private:
    explicit ZipReader(void* archive);
    void* archive_;
};

// A new archive being written; members are stored when `close` succeeds.
class ZipWriter {
public:
    // Null when the file cannot be created.
    static std::unique_ptr<ZipWriter> create(const std::filesystem::path& file);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool addFile(const std::string& nameInArchive, const std::filesystem::path& source);
    bool addData(const std::string& nameInArchive, const std::string& data);
    bool close();

private:
    explicit ZipWriter(void* archive);
    void* archive_;
};

}  // namespace qv::zip
