/*
 * Moves files to a new name without ever overwriting what is already there. moveWithoutReplacing
 * hard-links the target and then unlinks the source, falling back to a private copy when the two
 * lie on different file systems. renameWithoutReplacing does the same in one atomic rename. The
 * link call is read from an atomic slot, so tests can swap it while other threads move files.
 */
#include "platform/FileMove.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qv::files {
namespace fs = std::filesystem;

namespace {

// Null means the real link(2); written by setLinkCall and read once per move.
std::atomic<LinkCall> g_link{nullptr};

[[noreturn]] void fail(const char* what, const fs::path& source, const fs::path& target, int error) {
    throw fs::filesystem_error(what, source, target, std::error_code(error, std::generic_category()));
}

// Copies source into a target that this call creates; false with errno set
// when a step fails (the partial target is removed).
bool copyIntoNewFile(const fs::path& source, const fs::path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    // O_EXCL makes the copy fail with EEXIST rather than write into a file that already has the
    // name, and O_NOFOLLOW refuses a link at that name.
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return false;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            // A failed close can mean data never reached the file, so it counts as a failed copy.
            if (out.close() == 0) return true;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out.get(), buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) goto failed;
            done += put;
        }
    }
failed:
    // A zero-byte write leaves errno unchanged, so EIO stands in when it is zero.
    const int error = errno ? errno : EIO;
    ::unlink(target.c_str());
    errno = error;
    return false;
}

}  // namespace

void setLinkCall(LinkCall call) { g_link = call; }

void moveWithoutReplacing(const fs::path& source, const fs::path& target) {
    LinkCall link = g_link.load();
    if (link == nullptr) link = &::link;
    if (link(source.c_str(), target.c_str()) != 0) {
        const int error = errno;
        // Only a cross-device link falls back to copying; EEXIST and every other error are thrown
        // as they are.
        if (error != EXDEV) fail("cannot move file", source, target, error);
        if (!copyIntoNewFile(source, target)) fail("cannot copy file", source, target, errno);
    }
    // After a link or a copy both names exist, so the source is removed only once the target is in
    // place.
    if (::unlink(source.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        fail("cannot remove moved file", source, target, error);
    }
}

bool renameWithoutReplacing(const fs::path& source, const fs::path& target) {
    // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of replacing the target, with no
    // gap between the check and the rename.
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace qv::files
