/*
 * Tests for NamedMutex and NamedEvent, named objects backed by files in one directory, QV_KOBJ_DIR
 * when set and otherwise a folder in the user's runtime directory. Each name holds one kind of
 * object, an event lasts while any handle to it is open, and a mutex has one owner at a time
 * across handles. Names are escaped so they stay inside the directory. Files or directories that
 * are links, open to others or owned by someone else are refused without being touched. When run
 * as root, the objects belong to the user named by PKEXEC_UID or SUDO_UID.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sys/NamedObjects.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using qv::sys::NamedEvent;
using qv::sys::NamedMutex;

namespace {
// The directory where the tests look for object files; QV_KOBJ_DIR has to be set in the
// environment before this is called.
fs::path objectsDir() { return std::getenv("QV_KOBJ_DIR"); }
}  // namespace

// The mutex holds the name while its handle lives, so the event fails; once both handles end, the
// name is free and the event takes it.
TEST(NamedObjects, AMutexAndAnEventCannotShareAName) {
    {
        NamedMutex mutex;
        ASSERT_TRUE(mutex.create("{shared}"));
        NamedEvent event;
        EXPECT_FALSE(event.createOrOpen("{shared}"));
    }
    NamedEvent event;
    ASSERT_TRUE(event.createOrOpen("{shared}"));
    NamedMutex mutex;
    EXPECT_FALSE(mutex.create("{shared}"));
    // lock on a mutex whose create failed returns false.
    EXPECT_FALSE(mutex.lock(1));
}

// An event set through one handle is seen through every other handle, and the file goes away when
// the last handle closes.
TEST(NamedObjects, EventLivesWhileAHandleIsOpen) {
    auto holder = std::make_unique<NamedEvent>();
    ASSERT_TRUE(holder->createOrOpen("{ev}"));
    EXPECT_FALSE(holder->isSet());
    {
        NamedEvent other;
        ASSERT_TRUE(other.createOrOpen("{ev}"));
        EXPECT_TRUE(other.set());
    }
    EXPECT_TRUE(holder->isSet());
    EXPECT_TRUE(holder->wait(0));
    holder.reset();
    EXPECT_FALSE(fs::exists(objectsDir() / "{ev}"));
    NamedEvent fresh;
    ASSERT_TRUE(fresh.createOrOpen("{ev}"));
    EXPECT_FALSE(fresh.isSet());
    const auto start = std::chrono::steady_clock::now();
    // A fresh unset event makes wait(60) time out, and only after at least 60 ms.
    EXPECT_FALSE(fresh.wait(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

// Both handles open the same mutex; the second lock waits its full 30 ms and fails until first
// unlocks.
TEST(NamedObjects, MutexHasOneOwnerAtATime) {
    NamedMutex first, second;
    ASSERT_TRUE(first.create("{mx}"));
    ASSERT_TRUE(second.create("{mx}"));
    EXPECT_TRUE(first.lock(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.lock(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    first.unlock();
    EXPECT_TRUE(second.lock(1));
}

// A left-over private file with content and no live holder is taken over by create rather than
// refused.
TEST(NamedObjects, StaleFileOfEndedHoldersIsReinitialised) {
    fs::create_directories(objectsDir());
    std::ofstream(objectsDir() / "{stale}") << "E1";
    fs::permissions(objectsDir() / "{stale}", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    NamedMutex mutex;
    EXPECT_TRUE(mutex.create("{stale}"));
    EXPECT_TRUE(mutex.lock(1));
}

// '.' and '/' are written as percent escapes, so "../escape/x" becomes the single entry
// "%2E%2E%2Fescape%2Fx"; an empty name is refused.
TEST(NamedObjects, NamesStayInsideTheObjectsDirectory) {
    NamedEvent event;
    ASSERT_TRUE(event.createOrOpen("../escape/x"));
    EXPECT_FALSE(fs::exists(objectsDir().parent_path() / "escape"));
    EXPECT_TRUE(fs::exists(objectsDir() / "%2E%2E%2Fescape%2Fx"));
    NamedEvent empty;
    EXPECT_FALSE(empty.createOrOpen(""));
}

struct UnsafeCase {
    const char* name;
    // Puts one unsafe state in place at the objects directory; victim is a file outside it that
    // must stay unchanged.
    void (*prepare)(const fs::path& dir, const fs::path& victim);
};

void PrintTo(const UnsafeCase& row, std::ostream* out) { *out << row.name; }

class UnsafeObjectFiles : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeObjectFiles, AreNeitherFollowedNorUsed) {
    const fs::path dir = objectsDir();
    fs::create_directories(dir);
    // The directory is made private first, so each case tests only the flaw its prepare step adds.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path victim = qvtest::freshDir("victim") / "file";
    std::ofstream(victim) << "keep";
    GetParam().prepare(dir, victim);
    // GTEST_SKIP inside prepare only returns from the lambda, so the test has to check for the
    // skip itself.
    if (IsSkipped()) return;
    NamedEvent event;
    EXPECT_FALSE(event.createOrOpen("{obj}"));
    NamedMutex mutex;
    EXPECT_FALSE(mutex.create("{obj}"));
    std::ifstream in(victim);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnsafeObjectFiles,
    ::testing::Values(UnsafeCase{"SymlinkAtTheName",
                                 [](const fs::path& dir, const fs::path& victim) {
                                     fs::create_symlink(victim, dir / "{obj}");
                                 }},
                      UnsafeCase{"HardLinkAtTheName",
                                 [](const fs::path& dir, const fs::path& victim) {
                                     // A hard link shares the victim's inode, so opening it would
                                     // change the victim.
                                     fs::create_hard_link(victim, dir / "{obj}");
                                 }},
                      UnsafeCase{"FileReadableByOthers",
                                 [](const fs::path& dir, const fs::path&) {
                                     std::ofstream(dir / "{obj}") << "E0";
                                     fs::permissions(dir / "{obj}",
                                                     fs::perms::owner_read | fs::perms::owner_write |
                                                         fs::perms::others_read | fs::perms::others_write,
                                                     fs::perm_options::replace);
                                 }},
                      UnsafeCase{"FileOfAnotherUser",
                                 [](const fs::path& dir, const fs::path&) {
                                     std::ofstream(dir / "{obj}") << "E0";
                                     fs::permissions(dir / "{obj}",
                                                     fs::perms::owner_read | fs::perms::owner_write,
                                                     fs::perm_options::replace);
                                     // Giving a file to another uid needs privilege; without it
                                     // the case is skipped.
                                     if (::chown((dir / "{obj}").c_str(), ::geteuid() + 1, ::getegid()) != 0)
                                         GTEST_SKIP() << "cannot give a file away";
                                 }},
                      UnsafeCase{"DirectoryWritableByOthers",
                                 [](const fs::path& dir, const fs::path&) {
                                     // Directory mode 0707 lets others create or replace names in
                                     // it.
                                     fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all,
                                                     fs::perm_options::replace);
                                 }},
                      UnsafeCase{"DirectoryIsASymlink",
                                 [](const fs::path& dir, const fs::path&) {
                                     const fs::path real = qvtest::freshDir("realobjects");
                                     fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
                                     fs::remove_all(dir);
                                     // The directory path itself becomes a link to a private
                                     // directory elsewhere.
                                     fs::create_directory_symlink(real, dir);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
public:
    // Saves the old value (or its absence) before each change; a null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // Restores in reverse order, so a variable set twice ends with the value it had before the
        // first set.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The invoking user the root tests give through PKEXEC_UID.
constexpr uid_t RECORDER_UID = 4242;

}  // namespace

// Without an override the objects live in the user's private runtime
// directory, where no other user can take the name first.
TEST(NamedObjects, LiveInTheUsersRuntimeDirectory) {
    ScopedEnv env;
    // With QV_KOBJ_DIR unset, the directory is XDG_RUNTIME_DIR plus "qv_plugin-kobj", created with
    // mode 0700.
    env.set("QV_KOBJ_DIR", nullptr);
    const fs::path runtime = qvtest::freshDir("runtime");
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    env.set("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_EQ(qv::sys::namedObjectsDirectory(), (runtime / "qv_plugin-kobj").string());
    NamedEvent event;
    ASSERT_TRUE(event.createOrOpen("{runtime}"));
    EXPECT_TRUE(fs::is_regular_file(runtime / "qv_plugin-kobj" / "{runtime}"));
    EXPECT_EQ(fs::status(runtime / "qv_plugin-kobj").permissions(), fs::perms::owner_all);
}

struct InvokerCase {
    const char* name;
    // Null leaves the variable unset.
    const char* pkexecUid;
    const char* sudoUid;
    uid_t expected;
};
void PrintTo(const InvokerCase& row, std::ostream* out) { *out << row.name; }

class RootAddressesTheInvokingUser : public ::testing::TestWithParam<InvokerCase> {};

TEST_P(RootAddressesTheInvokingUser, AndThatUsersRuntimeDirectory) {
    // Only an effective uid of 0 takes the invoking user from the environment, so the test skips
    // elsewhere.
    if (::geteuid() != 0) GTEST_SKIP() << "only a process of root acts for another user";
    ScopedEnv env;
    env.set("QV_KOBJ_DIR", nullptr);
    env.set("PKEXEC_UID", GetParam().pkexecUid);
    env.set("SUDO_UID", GetParam().sudoUid);
    EXPECT_EQ(qv::sys::namedObjectsUser(), GetParam().expected);
    EXPECT_EQ(qv::sys::namedObjectsDirectory(),
              "/run/user/" + std::to_string(GetParam().expected) + "/qv_plugin-kobj");
}

// PKEXEC_UID wins over SUDO_UID, and "42x" is not a whole number, so it is passed over for
// SUDO_UID.
INSTANTIATE_TEST_SUITE_P(Variables, RootAddressesTheInvokingUser,
                         ::testing::Values(InvokerCase{"Pkexec", "4242", nullptr, 4242},
                                           InvokerCase{"Sudo", nullptr, "4343", 4343},
                                           InvokerCase{"PkexecBeforeSudo", "4242", "4343", 4242},
                                           InvokerCase{"GarbageIsPassedOver", "42x", "4343", 4343}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root, acting for the recorder's user, uses that user's directory and
// files, gives what it creates there to that user and uses nothing else.
TEST(NamedObjects, RootUsesOnlyTheRecorderUsersObjects) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a process of root acts for another user";
    ScopedEnv env;
    const fs::path dir = qvtest::freshDir("userobjects") / "kobj";
    env.set("QV_KOBJ_DIR", dir.c_str());
    env.set("PKEXEC_UID", std::to_string(RECORDER_UID).c_str());
    struct stat st {};

    // The directory made for the user is the user's.
    {
        // The directory and the file root makes here are given to uid 4242, and the file gets mode
        // 0600.
        NamedEvent event;
        ASSERT_TRUE(event.createOrOpen("{made}"));
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, RECORDER_UID);
        ASSERT_EQ(::lstat((dir / "{made}").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, RECORDER_UID);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // A file of the user opens; one of root there does not.
    std::ofstream(dir / "{users}") << "E1";
    std::ofstream(dir / "{roots}") << "E1";
    for (const char* name : {"{users}", "{roots}"}) fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    // Only {users} is handed to the recorder's user; {roots} stays root's and is refused.
    ASSERT_EQ(::chown((dir / "{users}").c_str(), RECORDER_UID, RECORDER_UID), 0);
    {
        NamedEvent users;
        EXPECT_TRUE(users.createOrOpen("{users}"));
        NamedEvent roots;
        EXPECT_FALSE(roots.createOrOpen("{roots}"));
    }
    // A directory of root at the user's place is not the user's.
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    // Once the directory is root's, even a name the user created before is refused.
    NamedEvent event;
    EXPECT_FALSE(event.createOrOpen("{made}"));
}
