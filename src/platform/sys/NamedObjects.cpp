/*
 * Implements process-shared named mutexes and events as small files in a per-user runtime
 * directory, coordinated with open-file-description locks. The file holds the kind at offset 0 and
 * the state at offset 1, and each open handle keeps a shared lock on the live byte. open, close
 * and writeState hold the guard byte, so creating, joining and removing an object never
 * interleave. A handle that can take the live byte exclusively knows it is alone: it resets the
 * content on open and removes the file on close. Under root, objects belong to the invoking or
 * active graphical user.
 */
#include "platform/sys/NamedObjects.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>

namespace qv::sys {
namespace {

constexpr char KIND_MUTEX = 'M';
constexpr char KIND_EVENT = 'E';
// Lock bytes: every handle holds the first shared; the second serialises
// opening, closing and state changes; the third is the mutex's ownership.
constexpr off_t LIVE_BYTE = 0;
constexpr off_t GUARD_BYTE = 1;
constexpr off_t OWNER_BYTE = 2;
// The limit applies after escaping, which triples each byte that is not plain.
constexpr std::size_t MAX_FILE_NAME = 200;
constexpr char OBJECTS_DIR_NAME[] = "qv_plugin-kobj";

bool ofdLock(int fd, short type, off_t byte, bool wait) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        // OFD locks belong to the open file description, so two handles in one process conflict
        // like two processes do, and closing the descriptor releases them.
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

class GuardLock {
public:
    // Blocks until the guard is free; held() is false only when fcntl fails with an error other
    // than EINTR.
    explicit GuardLock(int fd) : fd_(fd), held_(ofdLock(fd, F_WRLCK, GUARD_BYTE, true)) {}
    ~GuardLock() {
        if (held_) ofdLock(fd_, F_UNLCK, GUARD_BYTE, false);
    }
    bool held() const { return held_; }

private:
    int fd_;
    bool held_;
};

bool parseUid(const char* text, uid_t& uid) {
    if (!text || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Rejects trailing text, overflow and (uid_t)-1 itself; a leading sign or space already fails
    // the first-digit test.
    if (errno != 0 || *end != '\0' || value >= static_cast<uid_t>(-1)) return false;
    uid = static_cast<uid_t>(value);
    return true;
}

bool isGraphicalSession(const char* session) {
    char* type = nullptr;
    if (sd_session_get_type(session, &type) < 0 || !type) return false;
    const std::string kind = type;
    std::free(type);
    return kind == "x11" || kind == "wayland" || kind == "mir";
}

// The owner of the active graphical session of the first seat.
bool activeGraphicalUser(uid_t& uid) {
    char* session = nullptr;
    uid_t owner = 0;
    if (sd_seat_get_active("seat0", &session, &owner) < 0 || !session) return false;
    const bool graphical = isGraphicalSession(session);
    std::free(session);
    if (graphical) uid = owner;
    return graphical;
}

// Who owns what is created for `user`: that user and their primary group
// (the group stays when the user has no entry).
void ownerOf(uid_t user, uid_t& uid, gid_t& gid) {
    uid = user;
    gid = static_cast<gid_t>(-1);
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof(buffer), &found) == 0 && found) gid = found->pw_gid;
}

// A directory or file of `user` that only that user may change.
bool belongsTo(const struct stat& st, uid_t user, bool directory) {
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != user) return false;
    // A directory must not be writable by group or others; a file may have no group or other
    // permissions at all, and must have exactly one link.
    if (st.st_mode & (directory ? 022 : 077)) return false;
    return directory || st.st_nlink == 1;
}

// What this process created for another user (as root) becomes that user's.
bool giveTo(int fd, uid_t user) {
    if (user == ::geteuid()) return true;
    uid_t uid;
    gid_t gid;
    ownerOf(user, uid, gid);
    return ::fchown(fd, uid, gid) == 0;
}

std::string objectsDirectoryOf(uid_t user) {
    const char* env = std::getenv("QV_KOBJ_DIR");
    // QV_KOBJ_DIR overrides everything, even for another user. XDG_RUNTIME_DIR is used only for
    // the caller's own uid, and only when it is absolute.
    if (env && *env) return env;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (user == ::geteuid() && runtime && runtime[0] == '/') return std::string(runtime) + "/" + OBJECTS_DIR_NAME;
    return "/run/user/" + std::to_string(user) + "/" + OBJECTS_DIR_NAME;
}

int openObjectsDirectory(uid_t user) {
    const std::string path = objectsDirectoryOf(user);
    // An existing path is accepted only after belongsTo has checked the owner and mode on the
    // opened descriptor; O_NOFOLLOW refuses a symlink.
    bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    // Only the directory made just now is handed over, while it is still ours.
    if (created && st.st_uid == ::geteuid() && (!giveTo(fd, user) || ::fstat(fd, &st) != 0)) {
        ::close(fd);
        return -1;
    }
    if (!belongsTo(st, user, true)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The name as a plain file name: characters other than letters, digits and
// "{}-_" are written as %XX.
std::string fileNameOf(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' ||
                     c == '}' || c == '-' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the object's file, creating it for `user` when it does not exist.
int openObjectFile(int dir, const std::string& file, uid_t user) {
    // The last handle of another process may remove an existing file at any
    // moment: then it is created after all.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // O_EXCL tells a fresh file from an existing one, so only a file created here is given to
        // the user; if that fails, the file is removed again.
        int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (giveTo(fd, user)) return fd;
            ::close(fd);
            ::unlinkat(dir, file.c_str(), 0);
            return -1;
        }
        if (errno != EEXIST) return -1;
        fd = ::openat(dir, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // ENOENT means the file vanished between the two opens; the loop then tries creating it
        // again, up to 16 times in all.
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

}  // namespace

uid_t namedObjectsUser() {
    const uid_t self = ::geteuid();
    if (self != 0) return self;
    uid_t user;
    // Root run through pkexec or sudo uses the invoking user; otherwise it uses the owner of
    // seat0's active graphical session, and root only when neither applies.
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"})
        if (parseUid(std::getenv(variable), user)) return user;
    if (activeGraphicalUser(user)) return user;
    return self;
}

std::string namedObjectsDirectory() { return objectsDirectoryOf(namedObjectsUser()); }

NamedObjectHandle::~NamedObjectHandle() { close(); }

bool NamedObjectHandle::open(const std::string& name, char kind, char initialState) {
    close();
    if (name.empty()) return false;
    std::string file = fileNameOf(name);
    // For example, "a b" becomes "a%20b"; names whose escaped form exceeds 200 bytes are refused.
    if (file.size() > MAX_FILE_NAME) return false;
    const uid_t user = namedObjectsUser();
    int dir = openObjectsDirectory(user);
    if (dir < 0) return false;
    // A closing handle may remove the file between our open and our guard
    // lock: then the open is repeated on the new file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int file_fd = openObjectFile(dir, file, user);
        if (file_fd < 0) break;
        struct stat opened;
        // Files with the wrong type, owner, permissions or link count are refused before any lock
        // is taken.
        if (::fstat(file_fd, &opened) != 0 || !belongsTo(opened, user, false)) {
            ::close(file_fd);
            break;
        }
        bool ok = false;
        bool retry = false;
        {
            GuardLock guard(file_fd);
            struct stat listed;
            if (!guard.held()) {
            } else if (::fstatat(dir, file.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !sameFile(opened, listed)) {
                retry = true;
            } else if (ofdLock(file_fd, F_WRLCK, LIVE_BYTE, false)) {
                // No handle holds the name: the object is created afresh.
                const char content[2] = {kind, initialState};
                // Truncation drops stale bytes. Relocking the byte as shared turns this handle's
                // exclusive lock into the shared one that every handle keeps.
                ok = ::ftruncate(file_fd, 0) == 0 && ::pwrite(file_fd, content, 2, 0) == 2 &&
                     ofdLock(file_fd, F_RDLCK, LIVE_BYTE, false);
            } else {
                char existing = 0;
                // Joining an existing object needs the same kind, so a mutex and an event cannot
                // share a name.
                ok = ::pread(file_fd, &existing, 1, 0) == 1 && existing == kind &&
                     ofdLock(file_fd, F_RDLCK, LIVE_BYTE, false);
            }
        }
        if (ok) {
            fd = file_fd;
            // The directory descriptor is kept so close() can check the entry and remove it
            // relative to that directory.
            dirFd = dir;
            fileName = file;
            return true;
        }
        ::close(file_fd);
        if (!retry) break;
    }
    ::close(dir);
    return false;
}

void NamedObjectHandle::close() {
    if (fd < 0) return;
    {
        GuardLock guard(fd);
        // The last handle removes the file.
        struct stat opened, listed;
        // The exclusive lock replaces this handle's own shared lock, so it succeeds only for the
        // last handle. The file is unlinked only if the name still points to it.
        if (guard.held() && ofdLock(fd, F_WRLCK, LIVE_BYTE, false) && ::fstat(fd, &opened) == 0 &&
            ::fstatat(dirFd, fileName.c_str(), &listed, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, listed))
            ::unlinkat(dirFd, fileName.c_str(), 0);
    }
    ::close(fd);
    ::close(dirFd);
    fd = -1;
    dirFd = -1;
    fileName.clear();
}

bool NamedObjectHandle::writeState(char state) {
    if (fd < 0) return false;
    GuardLock guard(fd);
    return guard.held() && ::pwrite(fd, &state, 1, 1) == 1;
}

char NamedObjectHandle::readState() const {
    char state = 0;
    // Read without the guard; a closed handle reads as 0, which is neither '0' nor '1'.
    if (fd < 0 || ::pread(fd, &state, 1, 1) != 1) return 0;
    return state;
}

NamedMutex::~NamedMutex() {
    unlock();
    close();
}

bool NamedMutex::create(const std::string& name) {
    // Releases ownership of any earlier object before open() replaces it, so locked never refers
    // to a closed file.
    unlock();
    return open(name, KIND_MUTEX, '0');
}

bool NamedMutex::lock(int timeoutMs) {
    if (fd < 0) return false;
    // Ownership is not counted: locking an owned mutex again returns true, and one unlock releases
    // it.
    if (locked) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Polls a non-blocking lock every millisecond until the deadline; a timeout of 0 or less
        // makes exactly one attempt.
        if (ofdLock(fd, F_WRLCK, OWNER_BYTE, false)) return locked = true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NamedMutex::unlock() {
    if (!locked) return;
    ofdLock(fd, F_UNLCK, OWNER_BYTE, false);
    locked = false;
}

bool NamedEvent::createOrOpen(const std::string& name) { return open(name, KIND_EVENT, '0'); }

bool NamedEvent::set() { return writeState('1'); }

bool NamedEvent::reset() { return writeState('0'); }

bool NamedEvent::isSet() const { return readState() == '1'; }

bool NamedEvent::wait(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Polls every 5 ms, checking the state before the deadline, so a set event is seen even
        // with a zero timeout; wait does not reset it.
        if (isSet()) return true;
        if (fd < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace qv::sys
