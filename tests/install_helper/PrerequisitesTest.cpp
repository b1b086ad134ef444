/*
 * Tests the two prerequisite exports, CheckCryptorov and CheckYandexBrowser, against states the
 * test builds itself. Those states are a providers.json file under QV_CRYPTO_HOME, registry values
 * written through RegValue or as files under QV_REGISTRY_DIR, and a preferences JSON document
 * under XDG_DATA_HOME. Each table row sets up one state and calls the export in-process, and in
 * most suites again through the host. It then checks the answer string and, where a LogCapture is
 * active, a logged message and its level. Two suites put a directory or a named pipe where a file
 * is expected and watch the call with a ten-second deadline, so a blocked open fails the test
 * instead of hanging it. One suite, run only as root, checks that preferences are read with the
 * rights of the user named in SUDO_UID and refused above a size bound.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "ExportCalls.h"
#include "Utils/Registry.h"
#include "support/LogCapture.h"
#include "support/TestEnv.h"

using namespace ihtest;
namespace fs = std::filesystem;

namespace {

// Registry key whose Path value the browser check reads, both in the current user's hive and in
// the machine's.
const char* const APP_PATH_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\browser.exe";
// The extension identifier is matched as a key inside extensions.settings; the
// IdentifierInOtherCase row shows the match is case-sensitive.
const char* const EXTENSION_ID = "kdhpbmoaljcgfeinkdhpbmoaljcgfein";

// Replaces the providers list read by CheckCryptorov; the temporary stream is flushed and closed
// at the end of the statement.
void writeProviders(const std::string& json) {
    std::ofstream(fs::path(std::getenv("QV_CRYPTO_HOME")) / "providers.json") << json;
}

// Location where the tests expect the export to find the default profile's preferences. It is
// derived from XDG_DATA_HOME at each call, so tests that change that variable get a matching path.
fs::path preferencesFile() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Yandex" / "YandexBrowser" / "User Data" / "Default" /
           "Secure Preferences";
}

}  // namespace

struct ProviderCase {
    const char* name;
    const char* providersJson;
    const char* answer;
};

void PrintTo(const ProviderCase& row, std::ostream* out) { *out << row.name; }

class CryptoProviderCheck : public ::testing::TestWithParam<ProviderCase> {};

// The rows show that only types 80 and 77 count; an empty list or any other type answers Error.
TEST_P(CryptoProviderCheck, AnswersFromTheInstalledProviders) {
    writeProviders(GetParam().providersJson);
    EXPECT_EQ(callExport(CheckCryptorov), GetParam().answer);
    EXPECT_EQ(callThroughHost("CheckCryptorov"), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Providers, CryptoProviderCheck,
    ::testing::Values(ProviderCase{"None", R"({"providers": []})", "Error"},
                      ProviderCase{"OtherTypeOnly", R"({"providers": [{"name": "RSA", "type": 24}]})",
                                   "Error"},
                      ProviderCase{"Type80", R"({"providers": [{"name": "G", "type": 80}]})", "OK"},
                      ProviderCase{"Type77", R"({"providers": [{"name": "V", "type": 77}]})", "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

// NotString stores a number instead of a string, to reach the export's type error; Absent stores
// nothing at all.
enum class Value { Absent, Empty, Browser, NotString };

struct YandexCase {
    const char* name;
    Value user;
    Value machine;
    std::optional<std::string> preferences;
    const char* answer;
    const char* logged;  // a message expected in the log (UTF-8)
    // Log level the expected message must carry; rows for failures and exceptions use 2, all
    // others 4.
    int level;
};

void PrintTo(const YandexCase& row, std::ostream* out) { *out << row.name; }

class YandexBrowserCheck : public ::testing::TestWithParam<YandexCase> {
protected:
    static void writeValue(HKEY root, Value value) {
        // Absent leaves the key untouched. Note that for the machine hive NotString is not handled
        // separately and writes the browser path.
        if (value == Value::Absent) return;
        if (root == HKEY_LOCAL_MACHINE) {
            // The machine's part of the store is only read by the programs.
            fs::path key = fs::path(std::getenv("QV_REGISTRY_DIR")) / "HKEY_LOCAL_MACHINE" / "SOFTWARE" /
                           "Microsoft" / "Windows" / "CurrentVersion" / "App Paths" / "browser.exe";
            // The machine value is written straight into the registry directory: the key becomes
            // nested folders and the string value becomes Path.sz, holding the text and a trailing
            // zero byte.
            fs::create_directories(key);
            std::string text = value == Value::Empty ? "" : "C:\\Yandex\\browser.exe";
            std::ofstream(key / "Path.sz", std::ios::binary) << text << '\0';
            return;
        }
        // User values go through RegValue, which can also store the number that NotString needs.
        RegValue regValue(root, APP_PATH_KEY, "Path");
        if (value == Value::NotString)
            regValue.setNum(1);
        else
            regValue.setStr(value == Value::Empty ? "" : "C:\\Users\\u\\Yandex\\browser.exe");
        regValue.write();
    }
};

TEST_P(YandexBrowserCheck, AnswersAndLogs) {
    const auto& row = GetParam();
    writeValue(HKEY_CURRENT_USER, row.user);
    writeValue(HKEY_LOCAL_MACHINE, row.machine);
    if (row.preferences) {
        // Only rows with preferences get a file; nullopt leaves even the profile folder absent.
        fs::create_directories(preferencesFile().parent_path());
        std::ofstream(preferencesFile(), std::ios::binary) << *row.preferences;
    }
    // The capture starts after setup, so only lines logged by the call below are inspected.
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(CheckYandexBrowser), row.answer);
    EXPECT_TRUE(log.contains(row.logged, row.level)) << row.logged;
    // Every line names the export and its source file as its place.
    for (const auto& message : log.messages()) {
        // rfind with position 0 only matches at the start, so this checks that the place begins
        // with the source file name.
        EXPECT_EQ(message.place.rfind("install_helper.cpp:", 0), 0u) << message.place;
        // The text after the last comma must be the export's name; for example,
        // "install_helper.cpp:<line>,CheckYandexBrowser" yields CheckYandexBrowser.
        EXPECT_EQ(message.place.substr(message.place.rfind(',') + 1), "CheckYandexBrowser") << message.place;
    }
    // The host process must give the same answer from the same registry values and files.
    EXPECT_EQ(callThroughHost("CheckYandexBrowser"), row.answer);
}

// Wraps a settings object in a full preferences document that also has an unrelated sibling key.
std::string preferencesWith(const std::string& settings) {
    return R"({"extensions": {"settings": )" + settings + R"(}, "other": 1})";
}

// The rows fix the order of the checks. The user value is used first, and an empty user value
// falls back to the machine value, but a user value of the wrong type ends the check with an
// exception. The preferences file is parsed only after a path is found. A document without an
// object at extensions.settings counts as not installed, while malformed JSON or a root that is
// not an object is logged as an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, YandexBrowserCheck,
    ::testing::Values(
        YandexCase{"NotRegistered", Value::Absent, Value::Absent, std::nullopt, "YANDEX_NOT_INSTALLED",
                   "Yandex not found", 4},
        YandexCase{"EmptyEverywhere", Value::Empty, Value::Empty, preferencesWith("{}"),
                   "YANDEX_NOT_INSTALLED", "Yandex not found", 4},
        YandexCase{"UserValueNotString", Value::NotString, Value::Browser, preferencesWith("{}"),
                   "YANDEX_NOT_INSTALLED", "Exception: Invalid value type", 2},
        YandexCase{"MachineOnly", Value::Absent, Value::Browser,
                   preferencesWith(std::string("{\"") + EXTENSION_ID + "\": {\"state\": 1}}"),
                   "EXTENSION_INSTALLED", "Exists yandex app path in HKLM", 4},
        YandexCase{"EmptyUserValueFallsBackToMachine", Value::Empty, Value::Browser,
                   preferencesWith(std::string("{\"") + EXTENSION_ID + "\": {}}"), "EXTENSION_INSTALLED",
                   "Yandex extension installed", 4},
        YandexCase{"NoDefaultProfile", Value::Browser, Value::Absent, std::nullopt, "YANDEX_NOT_INSTALLED",
                   "'Secure Preferences' file not found", 2},
        YandexCase{"NotJson", Value::Browser, Value::Absent, std::string("{\"extensions\": "),
                   "YANDEX_NOT_INSTALLED", "Exception: Синтаксическая ошибка в теле ответа", 2},
        YandexCase{"RootNotObject", Value::Browser, Value::Absent, std::string("[1, 2]"),
                   "YANDEX_NOT_INSTALLED", "Exception: Синтаксическая ошибка в теле ответа", 2},
        YandexCase{"NoExtensions", Value::Browser, Value::Absent, std::string("{\"other\": {}}"),
                   "EXTENSION_NOT_INSTALLED", "Yandex extension not installed", 4},
        YandexCase{"NoSettings", Value::Browser, Value::Absent, std::string("{\"extensions\": {\"ui\": 1}}"),
                   "EXTENSION_NOT_INSTALLED", "Yandex extension not installed", 4},
        YandexCase{"ExtensionsNotObject", Value::Browser, Value::Absent, std::string("{\"extensions\": 5}"),
                   "EXTENSION_NOT_INSTALLED", "Yandex extension not installed", 4},
        YandexCase{"OtherExtensionOnly", Value::Browser, Value::Absent, preferencesWith("{\"abc\": {}}"),
                   "EXTENSION_NOT_INSTALLED", "Yandex extension not installed", 4},
        YandexCase{"IdentifierInOtherCase", Value::Browser, Value::Absent,
                   preferencesWith("{\"KDHPBMOALJCGFEINKDHPBMOALJCGFEIN\": {}}"), "EXTENSION_NOT_INSTALLED",
                   "Yandex extension not installed", 4},
        YandexCase{"Installed", Value::Browser, Value::Absent,
                   preferencesWith(std::string("{\"") + EXTENSION_ID + "\": {}}"), "EXTENSION_INSTALLED",
                   "Exists yandex app path in HKCU", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(YandexBrowserCheckPaths, LogsThePreferencesPath) {
    // A user value alone reaches the step that computes the preferences path. Both paths are
    // logged, and the missing file then gives YANDEX_NOT_INSTALLED.
    RegValue value(HKEY_CURRENT_USER, APP_PATH_KEY, "Path");
    value.setStr("C:\\browser.exe");
    value.write();
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(CheckYandexBrowser), "YANDEX_NOT_INSTALLED");
    EXPECT_TRUE(log.contains("Browser exe path: C:\\browser.exe", 4));
    EXPECT_TRUE(log.contains("Yandex secure preferences path: " + preferencesFile().string(), 4));
}

TEST(YandexBrowserCheckPaths, NoLocalApplicationDataFolder) {
    RegValue value(HKEY_CURRENT_USER, APP_PATH_KEY, "Path");
    value.setStr("C:\\browser.exe");
    value.write();
    // The folder cannot be made: a file stands where its parent would be.
    const fs::path blocker = qvtest::freshDir("blocked") / "file";
    std::ofstream(blocker) << "x";
    // XDG_DATA_HOME now points below a regular file, so the export cannot get its local
    // application data folder and logs the exception at level 2.
    setenv("XDG_DATA_HOME", (blocker / "data").c_str(), 1);
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(CheckYandexBrowser), "YANDEX_NOT_INSTALLED");
    EXPECT_TRUE(log.contains("Exception: Cannot get FOLDERID_LocalAppData", 2));
}

// Something other than a file at the preferences file's place.
struct NotAFileCase {
    const char* name;
    // Creates the object that is not a regular file at the given path.
    void (*make)(const fs::path& place);
};

void PrintTo(const NotAFileCase& row, std::ostream* out) { *out << row.name; }

class PreferencesThatAreNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(PreferencesThatAreNotAFile, CountAsMissingWithoutWaiting) {
    RegValue value(HKEY_CURRENT_USER, APP_PATH_KEY, "Path");
    value.setStr("C:\\browser.exe");
    value.write();
    // The parent folders are made first, so make only has to create the final entry.
    fs::create_directories(preferencesFile().parent_path());
    GetParam().make(preferencesFile());
    qvtest::LogCapture log;
    std::string answer;
    std::atomic<bool> done{false};
    // The call runs on its own thread because opening a pipe for reading with no writer blocks
    // until a writer appears.
    std::thread call([&] {
        answer = callExport(CheckYandexBrowser);
        done = true;
    });
    // Polls every 10 ms for up to 10 s; done is atomic because this thread reads it while the
    // call's thread writes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // waited is fixed before the release below, so the expectation still reports the hang even
    // though the call then finishes.
    const bool waited = !done;
    // A call waiting for a writer of the pipe is let go, so that the test ends.
    if (waited) ::close(::open(preferencesFile().c_str(), O_WRONLY | O_NONBLOCK));
    // The O_NONBLOCK open for writing never blocks itself; if no reader is waiting it fails and
    // the close has nothing to release.
    call.join();
    EXPECT_FALSE(waited);
    EXPECT_EQ(answer, "YANDEX_NOT_INSTALLED");
    EXPECT_TRUE(log.contains("'Secure Preferences' file not found", 2));
}

INSTANTIATE_TEST_SUITE_P(
    Places, PreferencesThatAreNotAFile,
    ::testing::Values(NotAFileCase{"Directory", [](const fs::path& place) { fs::create_directory(place); }},
                      NotAFileCase{
                          "NamedPipe",
                          [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Something other than a file at the providers list's place: no provider,
// and no wait for a writer of a pipe.
class ProvidersThatAreNotAFile : public ::testing::TestWithParam<NotAFileCase> {
protected:
    // Removes the directory or pipe so that later tests can write providers.json as a regular file
    // again.
    void TearDown() override { fs::remove_all(providersFile()); }
    static fs::path providersFile() { return fs::path(std::getenv("QV_CRYPTO_HOME")) / "providers.json"; }
};

TEST_P(ProvidersThatAreNotAFile, CountAsNoProviderWithoutWaiting) {
    // Clears any earlier providers file so that make can create its object at that path.
    fs::remove_all(providersFile());
    GetParam().make(providersFile());
    std::string answer;
    std::atomic<bool> done{false};
    std::thread call([&] {
        answer = callExport(CheckCryptorov);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool waited = !done;
    // Same release as in the preferences suite: a non-blocking open for writing lets a blocked
    // reader return.
    if (waited) ::close(::open(providersFile().c_str(), O_WRONLY | O_NONBLOCK));
    call.join();
    EXPECT_FALSE(waited);
    // An unreadable list counts as having no providers, which gives the same Error as an empty
    // list.
    EXPECT_EQ(answer, "Error");
}

INSTANTIATE_TEST_SUITE_P(
    Places, ProvidersThatAreNotAFile,
    ::testing::Values(NotAFileCase{"Directory", [](const fs::path& place) { fs::create_directory(place); }},
                      NotAFileCase{
                          "NamedPipe",
                          [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An installer running as root for a user reads the preferences as that
// user, and only up to their bound.
namespace {

// User id that the root process acts for, passed through SUDO_UID and used as the owner of that
// user's files.
constexpr uid_t PREFERENCES_USER = 4242;

struct UserPreferencesCase {
    const char* name;
    // Makes the preferences at `place`; `rootOnly` is a directory only root
    // may enter.
    void (*make)(const fs::path& place, const fs::path& rootOnly);
    const char* answer;
    const char* logged;  // a message expected in the log (UTF-8)
};
void PrintTo(const UserPreferencesCase& row, std::ostream* out) { *out << row.name; }

// A preferences document in which the extension is present; every row of the suite uses it as its
// content.
std::string installedPreferences() {
    return R"({"extensions": {"settings": {")" + std::string(EXTENSION_ID) + R"(": {}}}})";
}

// Writes the file as root, then gives it to owner as user and group with the given mode; a failure
// here is reported but does not stop the test.
void writeOwned(const fs::path& file, const std::string& text, uid_t owner, mode_t mode) {
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
}

class PreferencesForUser : public ::testing::TestWithParam<UserPreferencesCase> {
protected:
    void SetUp() override {
        // Only root can give files to another user, so the suite is skipped in other runs.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act for another user";
        // PKEXEC_UID is removed so that only SUDO_UID names the user during these runs.
        unsetenv("PKEXEC_UID");
        setenv("SUDO_UID", std::to_string(PREFERENCES_USER).c_str(), 1);
        std::string dir = (fs::temp_directory_path() / "qv_prefs_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable buffer from dir.data().
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        top = dir;
        rootOnly = top / "root";
        fs::create_directories(rootOnly);
        // Mode 0700 on a root-owned folder keeps every other user out, which the link row relies
        // on.
        ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
        // The user's data folder, which the user may walk down.
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        fs::create_directories(preferencesFile().parent_path());
        // mkdtemp creates top with mode 0700, so each folder from the profile folder up to and
        // including top is opened to 0755 for the user to walk down; the loop stops at top's
        // parent.
        for (fs::path p = preferencesFile().parent_path(); p != top.parent_path(); p = p.parent_path())
            ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
        RegValue value(HKEY_CURRENT_USER, APP_PATH_KEY, "Path");
        value.setStr("C:\\browser.exe");
        value.write();
    }
    void TearDown() override {
        std::error_code ec;
        // An empty top means SetUp stopped before creating the tree, for example when the suite is
        // skipped.
        if (!top.empty()) fs::remove_all(top, ec);
    }
    fs::path top, rootOnly;
};

}  // namespace

TEST_P(PreferencesForUser, ReadsWhatTheUserMayReadWithinTheBound) {
    // make builds the preferences as root; the export must then read them as PREFERENCES_USER.
    GetParam().make(preferencesFile(), rootOnly);
    qvtest::LogCapture log;
    EXPECT_EQ(callExport(CheckYandexBrowser), GetParam().answer);
    // No level is passed here, so only the message text is checked.
    EXPECT_TRUE(log.contains(GetParam().logged)) << GetParam().logged;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesForUser,
    ::testing::Values(
        UserPreferencesCase{"OwnFile",
                            [](const fs::path& place, const fs::path&) {
                                // A file owned by the user with mode 0600 is readable by that
                                // user, so the extension is found.
                                writeOwned(place, installedPreferences(), PREFERENCES_USER, 0600);
                            },
                            "EXTENSION_INSTALLED", "Yandex extension installed"},
        UserPreferencesCase{"LinkToRootOnlyFile",
                            [](const fs::path& place, const fs::path& rootOnly) {
                                // A root-owned file inside the root-only folder, reached through a
                                // link at the preferences path, cannot be opened by the user, so
                                // it counts as missing.
                                writeOwned(rootOnly / "prefs", installedPreferences(), 0, 0600);
                                fs::create_symlink(rootOnly / "prefs", place);
                            },
                            "YANDEX_NOT_INSTALLED", "'Secure Preferences' file not found"},
        // Valid preferences after 16 MiB of spaces.
        UserPreferencesCase{"OverTheBound",
                            [](const fs::path& place, const fs::path&) {
                                // 16 << 20 is 16777216 spaces; adding the 70-byte document gives
                                // 16777286 bytes, 70 over the 16777216-byte limit quoted in the
                                // expected message.
                                writeOwned(place, std::string(16 << 20, ' ') + installedPreferences(),
                                           PREFERENCES_USER, 0600);
                            },
                            "YANDEX_NOT_INSTALLED",
                            "'Secure Preferences' file is too large: 16777286 bytes, the limit is 16777216 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });
