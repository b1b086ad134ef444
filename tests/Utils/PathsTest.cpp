/*
 * Tests the per-user path functions, which place folders below XDG_DATA_HOME, or
 * HOME/.local/share, in VELMORE/qv_plugin. The Get functions create a folder on first request and
 * then cache it, while the prim functions create on every call. Other tests cover the executable's
 * folder, the current directory, and the video export folder and file name. Tests change
 * environment variables and the current directory inside the running process.
 */
#include "Utils/Paths.h"
#include "platform/XdgDirs.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Expects XDG_DATA_HOME to be set by the test environment.
fs::path dataHome() { return fs::path(std::getenv("XDG_DATA_HOME")); }

// Local date as YYYYMMDD, the form the export file names use.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// Userdata and config share the base folder; logs, video, packages and update are its subfolders,
// and each exists once its getter returns.
TEST(Paths, PerUserDirectoriesAreCreated) {
    const fs::path base = dataHome() / "VELMORE" / "qv_plugin";
    EXPECT_EQ(GetLogsPath(), base / "logs");
    EXPECT_TRUE(fs::is_directory(base / "logs"));
    EXPECT_EQ(GetUserdataPath(), base);
    EXPECT_EQ(GetConfigPath(), base);
    EXPECT_EQ(GetVideoStoragePath(), base / "video");
    EXPECT_EQ(GetOutputPacketsPath(), base / "packages");
    EXPECT_EQ(GetUpdateDirectoryPath(), base / "update");
    for (const char* sub : {"video", "packages", "update"}) EXPECT_TRUE(fs::is_directory(base / sub)) << sub;
}

TEST(Paths, ExistingDirectoryIsAccepted) {
    fs::create_directories(dataHome() / "VELMORE" / "qv_plugin" / "video");
    EXPECT_EQ(GetVideoStoragePath(), dataHome() / "VELMORE" / "qv_plugin" / "video");
}

// The logs path is cached: after its folder is removed, the getter returns the same path without
// creating the folder again.
TEST(Paths, CachedDirectoryIsNotRecreated) {
    const fs::path logs = GetLogsPath();
    fs::remove(logs);
    EXPECT_EQ(GetLogsPath(), logs);
    EXPECT_FALSE(fs::exists(logs));
}

// The prim functions bypass the cache, so the next call recreates a removed folder; config and
// userdata resolve to the same folder.
TEST(Paths, PrimitiveCreatesOnEveryCall) {
    const fs::path dir = primGetConfigDir();
    fs::remove_all(dir);
    EXPECT_EQ(primGetUserdataDir(), dir);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Paths, DataHomeDefaultsBelowHome) {
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(GetUserdataPath(), fs::path(std::getenv("HOME")) / ".local/share/VELMORE/qv_plugin");
}

TEST(Paths, FailedCreationLeavesCacheEmpty) {
    // A regular file in place of the data home makes folder creation fail with the given message;
    // the failure is not cached, so a usable data home then succeeds.
    const fs::path blocker = qvtest::freshDir("blk") / "file";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    try {
        GetUserdataPath();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot create FOLDERID_LocalAppData");
    }
    const fs::path good = qvtest::freshDir("good");
    setenv("XDG_DATA_HOME", good.c_str(), 1);
    EXPECT_EQ(GetUserdataPath(), good / "VELMORE" / "qv_plugin");
}

// A relative HOME would be read from whatever folder the program was started in.
TEST(Paths, RelativeHomeIsIgnoredLikeARelativeDataHome) {
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "relative/home", 1);
    const fs::path dataHome = qv::xdg::dataHome();
    EXPECT_TRUE(dataHome.empty() || dataHome.is_absolute()) << dataHome;
    setenv("XDG_DATA_HOME", "relative/data", 1);
    // A relative XDG_DATA_HOME is ignored as well, giving the same result as with the relative
    // HOME alone.
    EXPECT_EQ(qv::xdg::dataHome(), dataHome);
}

TEST(Paths, NoHomeAtAllIsReported) {
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "", 1);
    // The account's home from the password database may still serve; either
    // the directory comes back or the lookup failure is reported.
    try {
        EXPECT_FALSE(primGetConfigDir().empty());
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).find("FOLDERID_LocalAppData") != std::string::npos);
    }
}

// The sign log path is only computed; no file is created.
TEST(Paths, SignLogIsOnlyNamed) {
    const fs::path p = GetSignLogFileName();
    EXPECT_EQ(p, GetUserdataPath() / "sign.log");
    EXPECT_FALSE(fs::exists(p));
}

TEST(Paths, ApplicationPathIsTheExecutablesDirectory) {
    const fs::path exe = GetModuleFileNameW();
    EXPECT_EQ(exe.filename(), "utils_test");
    EXPECT_TRUE(fs::is_regular_file(exe));
    EXPECT_EQ(GetApplicationPath(), exe.parent_path());
    EXPECT_EQ(GetResourcesPath(), GetApplicationPath());
}

TEST(Paths, CurrentDirectoryFollowsChdir) {
    const fs::path dir = qvtest::freshDir("cwd");
    fs::current_path(dir);
    // Compared with the canonical path, so a folder reached through symbolic links still matches.
    EXPECT_EQ(getCurrentDirectory(), fs::canonical(dir));
}

TEST(Paths, ExportPathFromUserDirs) {
    const fs::path cfg(std::getenv("XDG_CONFIG_HOME"));
    // The comment line is skipped and $HOME is expanded; the result ends with exactly one
    // separator.
    std::ofstream(cfg / "user-dirs.dirs") << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n";
    EXPECT_EQ(GetVideoExportPath().string(), std::string(std::getenv("HOME")) + "/Документы/");
}

TEST(Paths, ExportPathDefaultsToHomeWithOneSeparator) {
    const fs::path home = qvtest::freshDir("home");
    // HOME already ends with a separator, and the export path must not gain a second one.
    setenv("HOME", (home.string() + "/").c_str(), 1);
    EXPECT_EQ(GetVideoExportPath().string(), home.string() + "/");
}

TEST(Paths, ExportFileNameSkipsTakenNames) {
    const fs::path dir = qvtest::freshDir("export");
    const std::string d = today();
    // The first free name has no suffix; with it and "(1)" taken, the next is "(2)".
    EXPECT_EQ(GetVideoExportFileName(dir), dir / ("export_" + d + ".zip"));
    std::ofstream(dir / ("export_" + d + ".zip")) << "x";
    std::ofstream(dir / ("export_" + d + "(1).zip")) << "x";
    const fs::path next = GetVideoExportFileName(dir);
    // Retried for a run across midnight.
    EXPECT_TRUE(next == dir / ("export_" + d + "(2).zip") || next == dir / ("export_" + today() + ".zip"))
        << next;
}

}  // namespace
