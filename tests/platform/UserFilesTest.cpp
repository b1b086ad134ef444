// Files that the programs read from places the user (or anyone with the
// user's rights) can fill: something other than a regular file there never
// blocks the reader, and store files are replaced safely.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/RegularFile.h"
#include "platform/Xattr.h"
#include "platform/XdgDirs.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// Runs `call` on a thread; true when it returned within 10 s. A call still
// waiting for the other end of the pipe at `place` is then let go.
bool returnsWithoutWaiting(const fs::path& place, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !done;
    if (waited) {
        ::close(::open(place.c_str(), O_WRONLY | O_NONBLOCK));
        ::close(::open(place.c_str(), O_RDONLY | O_NONBLOCK));
    }
    worker.join();
    return !waited;
}

}  // namespace

TEST(RegularFile, ReadsOnlyRegularFiles) {
    const fs::path dir = qvtest::freshDir("regular");
    std::ofstream(dir / "file") << "content";
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "directory");
    std::string text;
    EXPECT_EQ(qv::readRegularFile(dir / "file", text), 0);
    EXPECT_EQ(text, "content");
    for (const fs::path& other : {dir / "pipe", dir / "directory", fs::path("/dev/zero")}) {
        int result = 0;
        EXPECT_TRUE(returnsWithoutWaiting(other, [&] { result = qv::readRegularFile(other, text); }))
            << other;
        EXPECT_EQ(result, EINVAL) << other;
    }
    EXPECT_EQ(qv::readRegularFile(dir / "missing", text), ENOENT);
}

// The Documents folder comes from user-dirs.dirs when that is a file, else
// it is the home directory.
TEST(UserDirs, PipeAtUserDirsGivesTheHomeWithoutWaiting) {
    const fs::path config = qv::xdg::configHome();
    fs::create_directories(config);
    const fs::path place = config / "user-dirs.dirs";
    fs::remove_all(place);
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    fs::path documents;
    EXPECT_TRUE(returnsWithoutWaiting(place, [&] { documents = qv::xdg::documentsDir(); }));
    EXPECT_EQ(documents, fs::path(std::getenv("HOME")));
    fs::remove(place);
}

TEST(NamedStreams, OfAPipeAreOpenedWithoutWaiting) {
    const fs::path place = qvtest::freshDir("streams") / "recording.ogg";
    ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
    int reading = -1, writing = -1;
    EXPECT_TRUE(returnsWithoutWaiting(place, [&] {
        qv::xattr::StreamFile file;
        reading = file.openExisting(place.string());
    }));
    EXPECT_TRUE(returnsWithoutWaiting(place, [&] {
        qv::xattr::StreamFile file;
        writing = file.openForWrite(place.string());
    }));
    EXPECT_NE(writing, 0);
}

// A temporary file that a writer still holds is no stale one; once its
// writer is gone it is removed. Other files stay.
TEST(AtomicFile, OnlyTemporariesWithoutAWriterAreStale) {
    const fs::path dir = qvtest::freshDir("store");
    for (const char* name : {".a.ogg.Held01", ".b.ogg.Left01", "b.ogg", ".c.ogg.toolong7", ".plain"})
        std::ofstream(dir / name) << "x";
    const int held = ::open((dir / ".a.ogg.Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(qv::atomicfile::removeStaleTemporaries(dir), 1);
    EXPECT_TRUE(fs::exists(dir / ".a.ogg.Held01"));
    EXPECT_FALSE(fs::exists(dir / ".b.ogg.Left01"));
    ::close(held);
    EXPECT_EQ(qv::atomicfile::removeStaleTemporaries(dir), 1);
    EXPECT_FALSE(fs::exists(dir / ".a.ogg.Held01"));
    for (const char* name : {"b.ogg", ".c.ogg.toolong7", ".plain"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A writer killed at any moment of replaceFile leaves no file of its own.
TEST(AtomicFile, WriterKilledWhileWritingLeavesNothing) {
    const fs::path dir = qvtest::freshDir("killed");
    const fs::path target = dir / "1.ogg";
    std::ofstream(target) << "older";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed by SIGXFSZ when the new file grows beyond 64 KiB.
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        static char data[1024 * 1024];
        qv::atomicfile::Step failed;
        qv::atomicfile::replaceFile(target, data, sizeof data, failed);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"1.ogg"});
}

// A file made at a free name that something took while it was written is
// dropped: what took the name stays (a link too), and nothing else is left.
TEST(AtomicFile, CreatedFileNeverTakesAnotherFilesPlace) {
    const fs::path dir = qvtest::freshDir("create");
    const fs::path target = dir / "1.ogg";
    const auto write = [](const qv::atomicfile::WriteBlock& block) { return block("new", 3); };
    qv::atomicfile::Step failed;
    ASSERT_EQ(qv::atomicfile::createFile(target, write, failed), 0);
    std::string content;
    std::getline(std::ifstream(target), content);
    EXPECT_EQ(content, "new");

    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link took it" : "a file took it");
        const fs::path taken = dir / (link ? "2.ogg" : "3.ogg");
        const int err = qv::atomicfile::createFile(
            taken,
            [&](const qv::atomicfile::WriteBlock& block) {
                if (link)
                    fs::create_symlink(dir / "elsewhere", taken);
                else
                    std::ofstream(taken) << "theirs";
                return block("new", 3);
            },
            failed);
        EXPECT_EQ(err, 183);  // ERROR_ALREADY_EXISTS
        EXPECT_EQ(failed, qv::atomicfile::Step::Replace);
        if (link) {
            EXPECT_EQ(fs::read_symlink(taken), dir / "elsewhere");
        } else {
            std::getline(std::ifstream(taken), content);
            EXPECT_EQ(content, "theirs");
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.ogg", "2.ogg", "3.ogg"}));
}

// One holder at a time, whichever open of the lock file asks; the system
// lets go of it with its holder. The lock file is made private and never
// reached through a link or something that is no regular file.
TEST(ExclusiveFileLock, HasOneHolderAtATime) {
    const fs::path dir = qvtest::freshDir("lock");
    const fs::path file = dir / "run.lock";
    using Outcome = qv::ExclusiveFileLock::Outcome;
    qv::ExclusiveFileLock first, second;
    ASSERT_EQ(first.tryLock(file), Outcome::Taken);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(second.tryLock(file), Outcome::HeldElsewhere);
    EXPECT_FALSE(second.held());

    // Another process finds it held, and takes it once the holder lets go.
    const auto fromChild = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            qv::ExclusiveFileLock lock;
            ::_exit(static_cast<int>(lock.tryLock(file)));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : Outcome::Failed;
    };
    EXPECT_EQ(fromChild(), Outcome::HeldElsewhere);
    first.release();
    EXPECT_EQ(fromChild(), Outcome::Taken);
    EXPECT_EQ(second.tryLock(file), Outcome::Taken);

    fs::create_symlink(file, dir / "link.lock");
    EXPECT_EQ(first.tryLock(dir / "link.lock"), Outcome::Failed);
    EXPECT_EQ(first.error(), ELOOP);
    ASSERT_EQ(::mkfifo((dir / "pipe.lock").c_str(), 0600), 0);
    EXPECT_TRUE(returnsWithoutWaiting(dir / "pipe.lock", [&] {
        EXPECT_EQ(first.tryLock(dir / "pipe.lock"), Outcome::Failed);
        EXPECT_EQ(first.error(), EINVAL);
    }));
}

// A lock file that a run as root made or left does not lock out the owner of
// its folder: root gives it to the folder's owner, and one that the user may
// only read is locked read-only, which excludes and is excluded all the same.
TEST(ExclusiveFileLock, LockFileMadeByRootServesTheFolderOwner) {
    using Outcome = qv::ExclusiveFileLock::Outcome;
    if (::geteuid() != 0) {
        // Without root, a lock file of our own that we may only read stands in for root's.
        const fs::path file = qvtest::freshDir("lock") / "run.lock";
        std::ofstream(file).put('x');
        fs::permissions(file, fs::perms::owner_read);
        qv::ExclusiveFileLock lock, other;
        EXPECT_EQ(lock.tryLock(file), Outcome::Taken) << lock.error();
        EXPECT_EQ(other.tryLock(file), Outcome::HeldElsewhere);
        return;
    }
    // A data folder of another user (nobody), reachable by that user.
    const uid_t user = 65534;
    const gid_t group = 65534;
    std::string root = "/tmp/qvlock_XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const fs::path dir = fs::path(root) / "data";
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), user, group), 0);
    const auto asUser = [&](const fs::path& file) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                ::setresuid(user, user, user) != 0)
                ::_exit(100);
            qv::ExclusiveFileLock lock;
            ::_exit(static_cast<int>(lock.tryLock(file)));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto ownerOf = [](const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return std::make_pair(st.st_uid, st.st_mode & 07777);
    };

    // Made by a run as root: the folder owner's, private.
    qv::ExclusiveFileLock asRoot;
    ASSERT_EQ(asRoot.tryLock(dir / "made.lock"), Outcome::Taken);
    EXPECT_EQ(ownerOf(dir / "made.lock"), std::make_pair(user, mode_t{0600}));
    EXPECT_EQ(asUser(dir / "made.lock"), static_cast<int>(Outcome::HeldElsewhere));
    asRoot.release();
    EXPECT_EQ(asUser(dir / "made.lock"), static_cast<int>(Outcome::Taken));

    // Left root's (0600, empty) by an earlier run: the next run as root gives it to the owner.
    std::ofstream{dir / "left.lock"};
    ASSERT_EQ(::chmod((dir / "left.lock").c_str(), 0600), 0);
    ASSERT_EQ(asRoot.tryLock(dir / "left.lock"), Outcome::Taken);
    asRoot.release();
    EXPECT_EQ(ownerOf(dir / "left.lock").first, user);
    EXPECT_EQ(asUser(dir / "left.lock"), static_cast<int>(Outcome::Taken));

    // A file of root's with contents is no lock file left by a run: never given away.
    std::ofstream(dir / "secret.lock") << "root's own";
    ASSERT_EQ(::chmod((dir / "secret.lock").c_str(), 0600), 0);
    ASSERT_EQ(asRoot.tryLock(dir / "secret.lock"), Outcome::Taken);
    asRoot.release();
    EXPECT_EQ(ownerOf(dir / "secret.lock"), std::make_pair(uid_t{0}, mode_t{0600}));

    // Root's and only readable to the user: locked read-only, both ways exclusive.
    const fs::path readable = dir / "readable.lock";
    std::ofstream(readable).put('x');
    ASSERT_EQ(::chmod(readable.c_str(), 0444), 0);
    {
        const int fd = ::open(readable.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(asUser(readable), static_cast<int>(Outcome::HeldElsewhere));
        ::close(fd);
    }
    EXPECT_EQ(asUser(readable), static_cast<int>(Outcome::Taken));
    EXPECT_EQ(ownerOf(readable), std::make_pair(uid_t{0}, mode_t{0444})) << "the user's run changes nothing";

    // Root's and private (0600), left before any run as root could hand it
    // over: the owner's run puts a lock file of its own in its place.
    const fs::path unopenable = dir / "unopenable.lock";
    std::ofstream(unopenable).put('x');
    ASSERT_EQ(::chmod(unopenable.c_str(), 0600), 0);
    EXPECT_EQ(asUser(unopenable), static_cast<int>(Outcome::Taken));
    EXPECT_EQ(ownerOf(unopenable), std::make_pair(user, mode_t{0600}));
    ASSERT_EQ(asRoot.tryLock(unopenable), Outcome::Taken);
    EXPECT_EQ(asUser(unopenable), static_cast<int>(Outcome::HeldElsewhere)) << "the new file excludes as the old";
    asRoot.release();
    fs::remove_all(root);
}
