/*
 * Reads zip archives through libzip and extracts their members under a base directory, and writes
 * new archives. ZipReader::open opens a regular file and wraps its descriptor in a
 * BufferedFileSource, which libzip drives through its command callback and owns from then on.
 * extract checks the member name with splitName, then creates and opens each directory level
 * relative to the previous descriptor, writes the leaf file, and removes it again on any failure.
 * Each failing result packs a category flag with a 16-bit libzip or errno code. ZipWriter gathers
 * members and writes them only in close; destroying it without close discards everything.
 */
#include "platform/zip/ZipArchive.h"

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv::zip {
namespace {

// ZipReader and ZipWriter keep the archive as void*; this casts it back to libzip's handle.
zip_t* za(void* p) { return static_cast<zip_t*>(p); }

// Splits a member name into its path components, dropping empty and "."
// ones. False for a name that must not be extracted.
bool splitName(const std::string& name, std::vector<std::string>& parts) {
    parts.clear();
    // A leading '/' makes the name absolute. A std::string can hold an embedded NUL, so a name
    // containing one is refused outright.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t pos = 0;
    // Using <= also takes the text after the last slash. For example, "a//./b/" yields "a", "",
    // ".", "b", "" in turn and keeps {"a", "b"}.
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(pos, end - pos);
        // Any ".." refuses the whole name, even "a/../b", which would stay inside.
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = end + 1;
    }
    return true;
}

// Only the low 16 bits of errno are kept, under the write category.
uint32_t sysError(int err) { return ZIP_RESULT_WRITE | (static_cast<uint32_t>(err) & 0xFFFF); }

// The archive file as the library reads it: one descriptor and a large buffer, so that the
// library's many small reads, each after a seek to where it is going on, cost no system call
// while they stay inside the buffer. Owned by the library once the archive is open.
class BufferedFileSource {
public:
    // 2u << 20 is 2 MiB (2097152 bytes).
    static constexpr size_t BUFFER = 2u << 20;

    BufferedFileSource(UniqueFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}

    // This is the C entry point libzip calls, with the pointer given to zip_source_function_create
    // as `self`.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<BufferedFileSource*>(self)->handle(data, len, cmd);
    }

private:
    // The error is kept in error_ so a later ZIP_SOURCE_ERROR command can report it; -1 is
    // libzip's failure return.
    zip_int64_t fail(int zipError, int sysErr = 0) {
        zip_error_set(&error_, zipError, sysErr);
        return -1;
    }

    // Bytes come from the buffered window when they fall inside it, otherwise from pread. For
    // example, with the window at [0, 2 MiB), a 100-byte read starting 40 bytes before 2 MiB
    // copies 40 bytes, refills the window from 2 MiB, and then copies the remaining 60.
    zip_int64_t read(char* out, uint64_t len) {
        if (pos_ >= size_ || len == 0) return 0;
        len = std::min<uint64_t>(len, size_ - pos_);
        uint64_t done = 0;
        while (done < len) {
            const uint64_t at = pos_ + done;
            if (at >= bufStart_ && at < bufStart_ + bufLen_) {
                const uint64_t n = std::min<uint64_t>(len - done, bufStart_ + bufLen_ - at);
                std::memcpy(out + done, buffer_.data() + (at - bufStart_), static_cast<size_t>(n));
                done += n;
                continue;
            }
            // A long read goes straight to the caller; a short one fills the buffer from here on.
            const bool direct = len - done >= BUFFER / 2;
            char* into = direct ? out + done : buffer_.data();
            const size_t want = direct ? static_cast<size_t>(len - done) : BUFFER;
            // The buffer is allocated on the first short read that misses. `into` is set again
            // after the resize because data() of an empty vector gives no usable memory.
            if (!direct && buffer_.empty()) buffer_.resize(BUFFER);
            if (!direct) into = buffer_.data();
            // pread reads at an absolute offset, so the descriptor's own file offset is never
            // used.
            ssize_t got = ::pread(fd_.get(), into, want, static_cast<off_t>(at));
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(ZIP_ER_READ, errno);
            }
            if (got == 0) break;  // the file shrank
            if (direct) {
                done += static_cast<uint64_t>(got);
            } else {
                // A refill does not advance `done`; the next pass copies from the new window.
                bufStart_ = at;
                bufLen_ = static_cast<uint64_t>(got);
            }
        }
        // The result can fall short of len at end of file or when the file shrank.
        pos_ += done;
        return static_cast<zip_int64_t>(done);
    }

    // SUPPORTS advertises the seekable command set plus ACCEPT_EMPTY; any other command fails with
    // ZIP_ER_OPNOTSUPP.
    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                // The buffered window is kept across reopenings.
                pos_ = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return read(static_cast<char*>(data), len);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_SEEK: {
                // This parses libzip's seek arguments and range-checks the target; on a negative
                // result it has already filled error_.
                const zip_int64_t to = zip_source_seek_compute_offset(pos_, size_, data, len, &error_);
                if (to < 0) return -1;
                pos_ = static_cast<uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(pos_);
            case ZIP_SOURCE_STAT: {
                // This checks that len matches a zip_stat_t before data is used as one.
                zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
                if (!st) return -1;
                zip_stat_init(st);
                st->size = size_;
                st->valid |= ZIP_STAT_SIZE;
                // Only the size is marked valid.
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, len);
            case ZIP_SOURCE_FREE:
                // libzip sends FREE once when the source is freed. The UniqueFd member closes the
                // descriptor here.
                delete this;
                return 0;
            case ZIP_SOURCE_ACCEPT_EMPTY:
                return 0;  // a file of no bytes is no archive
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_SEEKABLE |
                       ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
            default:
                return fail(ZIP_ER_OPNOTSUPP);
        }
    }

    // The destructor is private, so only the FREE command deletes an instance.
    ~BufferedFileSource() { zip_error_fini(&error_); }

    UniqueFd fd_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::vector<char> buffer_;
    uint64_t bufStart_ = 0;
    uint64_t bufLen_ = 0;
    // zip_error_t has to go through zip_error_init, hence the helper.
    zip_error_t error_ = initError();

    static zip_error_t initError() {
        zip_error_t e;
        zip_error_init(&e);
        return e;
    }
};

}  // namespace

// This applies the same rule extract applies before writing anything.
bool isSafeMemberName(const std::string& name) {
    std::vector<std::string> parts;
    return splitName(name, parts);
}

ZipReader::ZipReader(void* archive) : archive_(archive) {}

// zip_discard closes without writing anything back.
ZipReader::~ZipReader() {
    if (archive_) zip_discard(za(archive_));
}

std::unique_ptr<ZipReader> ZipReader::open(const std::filesystem::path& file) {
    // Only a regular file is an archive; a FIFO or a device is refused without waiting.
    UniqueFd fd(openRegularFile(file));
    if (!fd.valid()) return nullptr;
    struct stat st;
    // Later growth of the file is not seen: the source serves at most this size.
    if (::fstat(fd.get(), &st) != 0) return nullptr;
    // The reader is owned here only until zip_source_function_create succeeds.
    auto* reader = new BufferedFileSource(std::move(fd), static_cast<uint64_t>(st.st_size));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&BufferedFileSource::callback, reader, &error);
    if (!source) {
        zip_error_fini(&error);
        // Never handed over: the library did not take it.
        BufferedFileSource::callback(reader, nullptr, 0, ZIP_SOURCE_FREE);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    // The error detail is dropped; the caller only sees nullptr.
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);  // frees the reader too
        return nullptr;
    }
    return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

int ZipReader::count() const {
    zip_int64_t n = zip_get_num_entries(za(archive_), 0);
    if (n < 0) return 0;
    // A negative count becomes 0, and anything above INT_MAX (2147483647) is capped.
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

std::string ZipReader::name(int index) const {
    if (index < 0) return std::string();
    const char* n = zip_get_name(za(archive_), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    // An index past the end gives null from libzip, hence an empty string.
    return n ? std::string(n) : std::string();
}

int ZipReader::find(const std::string& name) const {
    zip_int64_t i = zip_name_locate(za(archive_), name.c_str(), ZIP_FL_ENC_GUESS);
    // Positions that do not fit in an int are reported as not found.
    if (i < 0 || i > 0x7FFFFFFF) return -1;
    // The library's lookup may fold names it could not decode; insist on an
    // exact match.
    return this->name(static_cast<int>(i)) == name ? static_cast<int>(i) : -1;
}

uint32_t ZipReader::extract(int index, const std::filesystem::path& baseDir) const {
    if (index < 0 || index >= count()) return ZIP_RESULT_BAD_INDEX;
    const char* raw = zip_get_name(za(archive_), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (!raw) return ZIP_RESULT_BAD_INDEX;
    std::string memberName(raw);
    std::vector<std::string> parts;
    if (!splitName(memberName, parts)) return ZIP_RESULT_UNSAFE_NAME;
    // A trailing slash marks a directory member. The name cannot be empty here because splitName
    // refused empty names.
    bool isDirectory = memberName.back() == '/';

    // Every later creation is relative to this descriptor, so no full path is ever built.
    qv::UniqueFd dir(::open(baseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return sysError(errno);
    // For "a/b/c.txt", parts is {a, b, c.txt} and 2 directories are made. For "a/b/" all 2 parts
    // are directories. A name like "." leaves parts empty and succeeds without writing.
    size_t dirCount = isDirectory ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
    for (size_t i = 0; i < dirCount; ++i) {
        // EEXIST is tolerated, so directories made by earlier members are reused.
        if (::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) return sysError(errno);
        // With O_NOFOLLOW a symlink component fails to open, and O_DIRECTORY refuses anything but
        // a directory.
        int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return sysError(errno);
        // The previous level's descriptor is closed by the reset.
        dir.reset(next);
    }
    if (isDirectory || parts.empty()) return ZIP_RESULT_OK;

    const std::string& leaf = parts.back();
    // Flags 0 return decompressed data.
    zip_file_t* zf = zip_fopen_index(za(archive_), static_cast<zip_uint64_t>(index), 0);
    if (!zf) {
        zip_error_t* e = zip_get_error(za(archive_));
        return ZIP_RESULT_READ | (static_cast<uint32_t>(zip_error_code_zip(e)) & 0xFFFF);
    }
    qv::UniqueFd out(
        ::openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        int err = errno;
        zip_fclose(zf);
        return sysError(err);
    }
    struct stat st;
    // Anything that opened but is not a regular file is reported as EINVAL under the write
    // category.
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        zip_fclose(zf);
        return sysError(EINVAL);
    }
    uint32_t result = ZIP_RESULT_OK;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) {
            result = ZIP_RESULT_READ |
                     (static_cast<uint32_t>(zip_error_code_zip(zip_file_get_error(zf))) & 0xFFFF);
            break;
        }
        if (n == 0) break;
        const char* p = buf.data();
        zip_int64_t left = n;
        // write may take fewer bytes than asked, so the loop goes on until the chunk is written.
        while (left > 0) {
            ssize_t w = ::write(out.get(), p, static_cast<size_t>(left));
            if (w < 0) {
                if (errno == EINTR) continue;
                result = sysError(errno);
                break;
            }
            p += w;
            left -= w;
        }
        // This leaves the read loop after a write error.
        if (result != ZIP_RESULT_OK) break;
    }
    // Any failure from zip_fclose is reported as a CRC error, unless an earlier error is already
    // set.
    if (zip_fclose(zf) != 0 && result == ZIP_RESULT_OK) result = ZIP_RESULT_READ | ZIP_ER_CRC;
    if (result != ZIP_RESULT_OK) {
        // The descriptor is closed before the partial file is removed. Directories created on the
        // way stay.
        out.reset();
        ::unlinkat(dir.get(), leaf.c_str(), 0);
    }
    return result;
}

ZipWriter::ZipWriter(void* archive) : archive_(archive) {}

ZipWriter::~ZipWriter() {
    if (archive_) zip_discard(za(archive_));
}

std::unique_ptr<ZipWriter> ZipWriter::create(const std::filesystem::path& file) {
    int err = 0;
    // The err code is dropped. With ZIP_TRUNCATE an existing file is replaced once close writes
    // it.
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) return nullptr;
    return std::unique_ptr<ZipWriter>(new ZipWriter(archive));
}

bool ZipWriter::addFile(const std::string& nameInArchive, const std::filesystem::path& source) {
    if (!archive_) return false;
    // The source file is read when the archive is written in close, so it must still exist then.
    // Length -1 means up to its end.
    zip_source_t* src = zip_source_file(za(archive_), source.c_str(), 0, -1);
    if (!src) return false;
    // ZIP_FL_OVERWRITE replaces a member of the same name.
    if (zip_file_add(za(archive_), nameInArchive.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        // When zip_file_add fails, the source still belongs to the caller and has to be freed
        // here.
        zip_source_free(src);
        return false;
    }
    return true;
}

bool ZipWriter::addData(const std::string& nameInArchive, const std::string& data) {
    if (!archive_) return false;
    // The library takes over a non-empty copy; an empty member needs no buffer.
    void* copy = nullptr;
    if (!data.empty()) {
        copy = std::malloc(data.size());
        if (!copy) return false;
        std::memcpy(copy, data.data(), data.size());
    }
    // With the last argument 1, libzip frees the copy with free(), which is why it comes from
    // malloc.
    zip_source_t* src = zip_source_buffer(za(archive_), copy, data.size(), copy ? 1 : 0);
    if (!src) {
        std::free(copy);
        return false;
    }
    if (zip_file_add(za(archive_), nameInArchive.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
        // Freeing the source frees the copy as well.
        zip_source_free(src);
        return false;
    }
    return true;
}

bool ZipWriter::close() {
    if (!archive_) return false;
    // Whether close succeeds or fails, archive_ is cleared, so the destructor and a second close
    // do nothing.
    if (zip_close(za(archive_)) != 0) {
        zip_discard(za(archive_));
        archive_ = nullptr;
        return false;
    }
    archive_ = nullptr;
    return true;
}

}  // namespace qv::zip
