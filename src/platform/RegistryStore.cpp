/*
 * Maps registry calls onto directories and files: a key path is split at backslashes, and each
 * part is encoded and then found case-insensitively below the root directory. A value is a file
 * whose name is the encoded value name plus a type extension. walk resolves or creates the key
 * directories for openKey and createKey, and the Key it returns carries only the final directory.
 * queryValue and setValue look up value files in that directory through findValueFiles. setValue
 * writes a temporary file, renames it onto the target and then removes other files of the same
 * name, so a lookup normally finds a single file.
 */
#include "platform/RegistryStore.h"

#include "platform/Cp1251.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"
#include "platform/XdgDirs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::reg {
namespace {

// Largest value file readAll accepts (16 MiB); a bigger file is refused rather than read.
constexpr uintmax_t kMaxValueSize = 16u * 1024 * 1024;

// Directory name of each root under the store's root directory; the final return only runs for a
// value outside the enum.
const char* rootName(Root root) {
    switch (root) {
        case Root::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case Root::CurrentUser:
            return "HKEY_CURRENT_USER";
        case Root::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case Root::Users:
            return "HKEY_USERS";
    }
    return "HKEY_CURRENT_USER";
}

// Null for any type the store cannot hold, which makes setValue refuse it with
// ERROR_INVALID_PARAMETER.
const char* typeExtension(uint32_t type) {
    switch (type) {
        case REG_SZ:
            return "sz";
        case REG_EXPAND_SZ:
            return "expand_sz";
        case REG_BINARY:
            return "binary";
        case REG_DWORD:
            return "dword";
        default:
            return nullptr;
    }
}

// Inverse of typeExtension over the four stored types; an unknown extension leaves `type`
// untouched and returns false.
bool typeFromExtension(const std::string& ext, uint32_t& type) {
    for (uint32_t t : {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD})
        if (ext == typeExtension(t)) {
            type = t;
            return true;
        }
    return false;
}

// Writes one to three bytes by range: for example U+0416 (at least 0x80 and below 0x800) becomes
// 0xD0 0x96.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A registry name (ANSI) as a file name: UTF-8, with '%', '/' and NUL escaped
// and "." / ".." kept from naming the directory itself or its parent.
std::string encodeName(const std::string& ansi) {
    // Without these two cases a key or value named "." or ".." would resolve to the key's own
    // directory or its parent.
    if (ansi == ".") return "%2E";
    if (ansi == "..") return "%2E%2E";
    std::string out;
    for (char c : ansi) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == '%')
            out += "%25";
        else if (b == '/')
            out += "%2F";
        else if (b == 0)
            out += "%00";
        else
            appendUtf8(out, cp1251::toUnicode(b));
    }
    return out;
}

// Upper-cases ASCII and Cyrillic letters of a UTF-8 text for comparison.
std::u32string fold(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        size_t n;
        if (b < 0x80)
            cp = b, n = 1;
        else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size())
            cp = ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F), n = 2;
        else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size())
            cp = ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F), n = 3;
        else if ((b & 0xF8) == 0xF0 && i + 3 < utf8.size())
            cp = ((b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
                 (utf8[i + 3] & 0x3F),
            n = 4;
        else
            cp = b, n = 1;
        i += n;
        if (cp >= 'a' && cp <= 'z')
            cp -= 0x20;
        else if (cp >= 0x0430 && cp <= 0x044F)
            cp -= 0x20;
        else if (cp >= 0x0450 && cp <= 0x045F)
            cp -= 0x50;
        else if (cp == 0x0491)
            cp = 0x0490;
        out.push_back(cp);
    }
    return out;
}

// Empty parts are dropped, so "A\\\\B\\" gives {"A", "B"} and an empty path gives no parts, which
// names the root directory itself.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The subdirectory of `dir` named `encoded`, matched case-insensitively.
int findSubdir(const fs::path& dir, const std::string& encoded, fs::path& out) {
    std::error_code ec;
    // Exact name first, which avoids listing the directory in the common case; the folded scan
    // only runs when that fails.
    if (fs::is_directory(dir / encoded, ec)) {
        out = dir / encoded;
        return 0;
    }
    const std::u32string want = fold(encoded);
    fs::directory_iterator it(dir, ec);
    // A missing or non-directory parent counts as a missing key, so walk can create it or report
    // not found.
    if (ec)
        return ec.value() == ENOENT || ec.value() == ENOTDIR ? syserr::ERROR_FILE_NOT_FOUND
                                                             : syserr::fromErrno(ec.value());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return syserr::fromErrno(ec.value());
        std::error_code sec;
        // Entries whose type cannot be read are skipped. The first folded match in listing order
        // wins, so "Foo" and "FOO" resolve to whichever the listing yields first.
        if (it->is_directory(sec) && fold(it->path().filename().string()) == want) {
            out = it->path();
            return 0;
        }
    }
    return syserr::ERROR_FILE_NOT_FOUND;
}

// The files holding the value `name` (normally one), with their types.
int findValueFiles(const fs::path& dir, const std::string& name,
                   std::vector<std::pair<fs::path, uint32_t>>& out) {
    // Cleared first, so `out` is empty on every error return.
    out.clear();
    const std::u32string want = fold(encodeName(name));
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return ec.value() == ENOENT ? syserr::ERROR_FILE_NOT_FOUND : syserr::fromErrno(ec.value());
    std::vector<std::pair<fs::path, uint32_t>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return syserr::fromErrno(ec.value());
        const std::string file = it->path().filename().string();
        // Split at the last dot, so value names may contain dots: "a.b.sz" is value "a.b" of type
        // REG_SZ. Names with no dot or an unknown extension, such as setValue's temporary files,
        // are ignored.
        size_t dot = file.rfind('.');
        if (dot == std::string::npos) continue;
        uint32_t type;
        if (!typeFromExtension(file.substr(dot + 1), type)) continue;
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        if (fold(file.substr(0, dot)) == want) found.emplace_back(it->path(), type);
    }
    // Sorted by path, so when several files hold one name, queryValue reads the same one each
    // time.
    std::sort(found.begin(), found.end());
    out = std::move(found);
    return 0;
}

int readAll(const fs::path& file, std::vector<uint8_t>& data) {
    // Opened without waiting; only a regular file is a value.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return syserr::fromErrno(errno);
    struct stat st {};
    // A FIFO, device or directory at the value's name reads as a missing value; O_NONBLOCK keeps
    // the open from waiting on such a file, and O_NOFOLLOW makes the open fail on a symbolic link.
    if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) return syserr::ERROR_FILE_NOT_FOUND;
    if (::fstat(fd.get(), &st) != 0 || static_cast<uintmax_t>(st.st_size) > kMaxValueSize) {
        int err = errno;
        return err ? syserr::fromErrno(err) : syserr::ERROR_NOT_ENOUGH_MEMORY;
    }
    // Exactly the size seen by fstat is read. A file that shrinks meanwhile ends in
    // ERROR_HANDLE_EOF, and bytes added after fstat are not read.
    data.assign(static_cast<size_t>(st.st_size), 0);
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? syserr::fromErrno(errno) : syserr::ERROR_HANDLE_EOF;
        got += static_cast<size_t>(n);
    }
    return 0;
}

// With `create`, the root directory and every missing key directory are made with mode 0700.
// EEXIST is accepted so that a concurrent creator does not fail the call. Without `create`, the
// first missing part yields ERROR_FILE_NOT_FOUND.
int walk(Root root, const std::string& path, bool create, std::unique_ptr<Key>& out) {
    fs::path dir = rootDirectory(root);
    if (dir.empty()) return syserr::ERROR_FILE_NOT_FOUND;
    if (create) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return syserr::fromErrno(ec.value());
    }
    for (const std::string& part : splitPath(path)) {
        const std::string encoded = encodeName(part);
        fs::path next;
        int err = findSubdir(dir, encoded, next);
        if (err == syserr::ERROR_FILE_NOT_FOUND && create) {
            next = dir / encoded;
            if (::mkdir(next.c_str(), 0700) != 0 && errno != EEXIST) return syserr::fromErrno(errno);
            err = 0;
        }
        if (err) return err;
        dir = next;
    }
    out = std::make_unique<Key>(dir);
    return 0;
}

}  // namespace

// The environment override moves all four roots together. HKEY_LOCAL_MACHINE otherwise uses a
// fixed system directory, and the other roots use the XDG config home. An empty config home gives
// an empty path, which callers turn into ERROR_FILE_NOT_FOUND.
fs::path rootDirectory(Root root) {
    const char* env = std::getenv("QV_REGISTRY_DIR");
    if (env && *env) return fs::path(env) / rootName(root);
    if (root == Root::LocalMachine) return fs::path("/etc/VELMORE/registry") / rootName(root);
    fs::path cfg = xdg::configHome();
    if (cfg.empty()) return cfg;
    return cfg / "VELMORE" / "registry" / rootName(root);
}

int openKey(Root root, const std::string& path, View, std::unique_ptr<Key>& out) {
    std::error_code ec;
    fs::path rootDir = rootDirectory(root);
    // Needed because walk without create does not check the root itself: with an empty path it
    // would hand back a Key for a directory that does not exist.
    if (rootDir.empty() || !fs::is_directory(rootDir, ec)) return syserr::ERROR_FILE_NOT_FOUND;
    return walk(root, path, false, out);
}

int createKey(Root root, const std::string& path, std::unique_ptr<Key>& out) {
    return walk(root, path, true, out);
}

int deleteKey(Root root, const std::string& path) {
    // The root of a hive cannot be deleted.
    if (splitPath(path).empty()) return syserr::ERROR_ACCESS_DENIED;
    std::unique_ptr<Key> key;
    if (int err = openKey(root, path, View::Default, key)) return err;
    std::error_code ec;
    std::vector<fs::path> files;
    // Files are collected before removal so that the listing is not changed while it is iterated,
    // and any subdirectory stops the call before anything is deleted.
    for (fs::directory_iterator it(key->dir(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec)) return syserr::ERROR_ACCESS_DENIED;
        files.push_back(it->path());
    }
    if (ec) return syserr::fromErrno(ec.value());
    for (const fs::path& f : files)
        if (!fs::remove(f, ec) && ec) return syserr::fromErrno(ec.value());
    // rmdir fails when a file or key appeared after the listing; that failure is reported through
    // fromErrno.
    if (::rmdir(key->dir().c_str()) != 0) return syserr::fromErrno(errno);
    return 0;
}

int queryValue(const Key& key, const std::string& name, uint32_t* type, uint8_t* data, uint32_t* size) {
    std::vector<std::pair<fs::path, uint32_t>> files;
    if (int err = findValueFiles(key.dir(), name, files)) return err;
    if (files.empty()) return syserr::ERROR_FILE_NOT_FOUND;
    std::vector<uint8_t> bytes;
    if (int err = readAll(files.front().first, bytes)) return err;
    const uint32_t t = files.front().second;
    // String values always come back zero-terminated: a 3-byte file "abc" of type REG_SZ gives
    // size 4.
    if ((t == REG_SZ || t == REG_EXPAND_SZ) && (bytes.empty() || bytes.back() != 0)) bytes.push_back(0);
    if (type) *type = t;
    const uint32_t need = static_cast<uint32_t>(bytes.size());
    // With neither `data` nor `size` only the type is reported; `data` without `size` is an error.
    if (!size) return data ? syserr::ERROR_INVALID_PARAMETER : 0;
    if (data) {
        // On a short buffer nothing is copied and `*size` holds the bytes needed, so the caller
        // can retry with a larger buffer.
        if (*size < need) {
            *size = need;
            return syserr::ERROR_MORE_DATA;
        }
        std::copy(bytes.begin(), bytes.end(), data);
    }
    *size = need;
    return 0;
}

int setValue(const Key& key, const std::string& name, uint32_t type, const uint8_t* data, uint32_t size) {
    const char* ext = typeExtension(type);
    if (!ext) return syserr::ERROR_INVALID_PARAMETER;
    std::vector<std::pair<fs::path, uint32_t>> old;
    if (int err = findValueFiles(key.dir(), name, old)) return err;
    // The target keeps the caller's spelling of the name, so writing "FOO" over an existing
    // "Foo.sz" creates "FOO.sz" and the loop at the end removes "Foo.sz".
    const fs::path target = key.dir() / (encodeName(name) + "." + ext);
    // The temporary file sits in the key's own directory, so the rename stays on one file system
    // and replaces the target in a single step; readers see either the old or the new content.
    std::string tmpl = (key.dir() / ".~value_XXXXXX").string();
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (!fd.valid()) return syserr::fromErrno(errno);
    size_t done = 0;
    int err = 0;
    while (done < size) {
        ssize_t n = ::write(fd.get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? syserr::fromErrno(errno) : syserr::ERROR_DISK_FULL;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (fd.close() != 0 && !err) err = syserr::fromErrno(errno);
    // The rename only happens after all bytes were written and close succeeded; any earlier
    // failure leaves the old value in place and removes the temporary file.
    if (!err && ::rename(tmpl.c_str(), target.c_str()) != 0) err = syserr::fromErrno(errno);
    if (err) {
        ::unlink(tmpl.c_str());
        return err;
    }
    // Removes files for the same name under another type or spelling (for example "x.sz" when
    // "x.dword" was written), so the name is left with one file.
    for (const auto& f : old)
        if (f.first != target) ::unlink(f.first.c_str());
    return 0;
}

}  // namespace qv::reg
