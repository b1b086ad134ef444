#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/sys/NamedObjects.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using qv::sys::NamedEvent;
using qv::sys::NamedMutex;

namespace {
fs::path objectsDir() { return std::getenv("QV_KOBJ_DIR"); }
}  // namespace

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
    EXPECT_FALSE(mutex.lock(1));
}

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
    EXPECT_FALSE(fresh.wait(60));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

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

TEST(NamedObjects, StaleFileOfEndedHoldersIsReinitialised) {
    fs::create_directories(objectsDir());
    std::ofstream(objectsDir() / "{stale}") << "E1";
    fs::permissions(objectsDir() / "{stale}", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    NamedMutex mutex;
    EXPECT_TRUE(mutex.create("{stale}"));
    EXPECT_TRUE(mutex.lock(1));
}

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
    void (*prepare)(const fs::path& dir, const fs::path& victim);
};

void PrintTo(const UnsafeCase& row, std::ostream* out) { *out << row.name; }

class UnsafeObjectFiles : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeObjectFiles, AreNeitherFollowedNorUsed) {
    const fs::path dir = objectsDir();
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path victim = qvtest::freshDir("victim") / "file";
    std::ofstream(victim) << "keep";
    GetParam().prepare(dir, victim);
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
                                     if (::chown((dir / "{obj}").c_str(), ::geteuid() + 1, ::getegid()) != 0)
                                         GTEST_SKIP() << "cannot give a file away";
                                 }},
                      UnsafeCase{"DirectoryWritableByOthers",
                                 [](const fs::path& dir, const fs::path&) {
                                     fs::permissions(dir, fs::perms::owner_all | fs::perms::others_all,
                                                     fs::perm_options::replace);
                                 }},
                      UnsafeCase{"DirectoryIsASymlink",
                                 [](const fs::path& dir, const fs::path&) {
                                     const fs::path real = qvtest::freshDir("realobjects");
                                     fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
                                     fs::remove_all(dir);
                                     fs::create_directory_symlink(real, dir);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });
