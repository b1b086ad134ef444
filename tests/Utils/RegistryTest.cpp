/*
 * Exercises a registry emulation that keeps each key as a directory and each value as a file named
 * after the value, with a type suffix such as .sz, .dword, .expand_sz or .binary. The store is
 * rooted at QV_REGISTRY_DIR or, when that is unset, below XDG_CONFIG_HOME. The fixture writes
 * value files directly, as a person editing the store would, while RegValue and RegKey go through
 * the emulation's own calls. Together they cover URL overrides, the command port, case-insensitive
 * names, type errors, path escapes and COM server lookup.
 */
#include "Utils/Registry.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes a value file of the store as a user or an installer would.
class RegistryStore : public ::testing::Test {
protected:
    // Builds and creates the plugin key directory under the chosen root hive, so tests can drop
    // value files into it. It relies on QV_REGISTRY_DIR being set by the test environment.
    fs::path keyDir(const std::string& root = "HKEY_CURRENT_USER") {
        fs::path dir =
            fs::path(std::getenv("QV_REGISTRY_DIR")) / root / "Software" / "AppDataLow" / "qv_plugin";
        fs::create_directories(dir);
        return dir;
    }
    void putFile(const fs::path& file, const std::string& bytes) {
        // Binary mode keeps embedded NUL terminators exactly as given, which the string-value
        // tests depend on.
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
};

// With nothing in the store, serviceGetUrlRedefinition returns the caller's default, including an
// empty one, and getCommandPort falls back to 9822.
TEST_F(RegistryStore, NoKeyGivesDefaults) {
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", ""), "");
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "https://d.invalid/"), "https://d.invalid/");
    EXPECT_EQ(getCommandPort(), 9822);
}

// A key directory that exists but holds no value file still yields the default.
TEST_F(RegistryStore, KeyWithoutValueGivesDefault) {
    keyDir();
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "d");
}

TEST_F(RegistryStore, StringValueOverrides) {
    // The value is 29 characters plus the terminating NUL, as the registry API stores strings, and
    // the reader drops that NUL.
    putFile(keyDir() / "QV_TRADERS_URL.sz", std::string("http://127.0.0.1:8080/traders\0", 30));
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "http://127.0.0.1:8080/traders");
}

TEST_F(RegistryStore, HandWrittenStringWithoutTerminatorIsWhole) {
    putFile(keyDir() / "QV_TRADERS_URL.sz", "http://x");
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "http://x");
}

// A stored empty value overrides the default, whether or not it carries the NUL; only an absent
// value gives the default.
TEST_F(RegistryStore, EmptyStringIsNotTheDefault) {
    putFile(keyDir() / "QV_TRADERS_URL.sz", std::string("\0", 1));
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "");
    putFile(keyDir() / "QV_TRADERS_URL.sz", "");
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "");
}

// Every path component and the file name differ in case from what the lookup asks for, yet the
// value is still found.
TEST_F(RegistryStore, NamesMatchIgnoringCase) {
    fs::path dir = fs::path(std::getenv("QV_REGISTRY_DIR")) / "HKEY_CURRENT_USER" / "software" /
                   "APPDATALOW" / "QV_Plugin";
    fs::create_directories(dir);
    putFile(dir / "qv_traders_url.sz", std::string("u\0", 2));
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "u");
}

struct WrongTypeCase {
    const char* name;
    const char* file;
    std::string bytes;
};

// Makes gtest print only the case name instead of dumping the struct's bytes.
void PrintTo(const WrongTypeCase& c, std::ostream* os) { *os << c.name; }

class WrongType : public RegistryStore, public ::testing::WithParamInterface<WrongTypeCase> {};

// A non-string type stored under the URL name throws instead of falling back to the default.
TEST_P(WrongType, IsInvalidValueType) {
    putFile(keyDir() / GetParam().file, GetParam().bytes);
    try {
        serviceGetUrlRedefinition("QV_TRADERS_URL", "d");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid value type");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, WrongType,
    ::testing::Values(WrongTypeCase{"Dword", "QV_TRADERS_URL.dword", std::string("\x50\0\0\0", 4)},
                      WrongTypeCase{"ExpandSz", "QV_TRADERS_URL.expand_sz", std::string("%X%\0", 4)},
                      WrongTypeCase{"Binary", "QV_TRADERS_URL.binary", "\x01\x02"}),
    [](const auto& info) { return info.param.name; });

struct PortCase {
    const char* name;
    const char* text;
    int port;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class CommandPort : public RegistryStore, public ::testing::WithParamInterface<PortCase> {};

TEST_P(CommandPort, ReadsLeadingDecimalNumber) {
    // The port is written as a string value through RegValue, not as a hand-made file.
    RegValue v(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "PLUGIN_COMMAND_PORT");
    v.setStr(GetParam().text);
    v.write();
    EXPECT_EQ(getCommandPort(), GetParam().port);
}

// getCommandPort reads a leading decimal number. Leading blanks are skipped, parsing stops at the
// first non-digit ("80x1" gives 80), text with no digits gives 0, and an overflowing number
// saturates at 2147483647.
INSTANTIATE_TEST_SUITE_P(Texts, CommandPort,
                         ::testing::Values(PortCase{"Plain", "8080", 8080},
                                           PortCase{"TrailingJunk", "80x1", 80},
                                           PortCase{"NoDigits", "abc", 0},
                                           PortCase{"LeadingBlanks", "  443", 443},
                                           PortCase{"Huge", "99999999999999", 2147483647}),
                         [](const auto& info) { return info.param.name; });

// The value is read back under a differently cased name. A string is stored with its NUL, so bin()
// of "abc" gives four bytes, and num() on a string-typed value throws.
TEST_F(RegistryStore, WriteStoresTerminatedStringAndReadsBack) {
    RegValue v(HKEY_CURRENT_USER, "Software\\Test\\Sub", "Name");
    v.setStr("abc");
    v.write();
    RegValue r(HKEY_CURRENT_USER, "Software\\Test\\Sub", "name");
    ASSERT_TRUE(r.isExist());
    r.read();
    EXPECT_EQ(r.str(), "abc");
    EXPECT_EQ(r.bin(), (std::vector<unsigned char>{'a', 'b', 'c', 0}));
    EXPECT_THROW(r.num(), std::runtime_error);
}

// Type 4 is the DWORD type. Writing a string to the same value afterwards replaces the number, so
// changing a value's type needs no delete first.
TEST_F(RegistryStore, NumberRoundTripAndTypeChange) {
    RegValue v(HKEY_CURRENT_USER, "Software\\Test", "Port");
    v.setNum(0x01020304);
    v.write();
    RegValue r(HKEY_CURRENT_USER, "Software\\Test", "Port");
    r.read();
    EXPECT_EQ(r.type, 4u);
    EXPECT_EQ(r.num(), 0x01020304u);
    EXPECT_THROW(r.str(), std::runtime_error);
    v.setStr("now text");
    v.write();
    RegValue t(HKEY_CURRENT_USER, "Software\\Test", "Port");
    t.read();
    EXPECT_EQ(t.str(), "now text");
}

// A one-byte dword file is read as far as it goes and gives 7, not an error.
TEST_F(RegistryStore, ShortDwordReadsWhatIsThere) {
    putFile(keyDir() / "N.dword", "\x07");
    RegValue r(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "N");
    r.read();
    EXPECT_EQ(r.num(), 7u);
}

// An existing key with an absent value reports error 2, file not found. A key that does not exist
// fails earlier, with its own message.
TEST_F(RegistryStore, ReadOfMissingValueIsErrorTwo) {
    keyDir();
    RegValue r(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "Missing");
    try {
        r.read();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "RegQueryValueExA failed, error is 2");
    }
    RegValue k(HKEY_CURRENT_USER, "Software\\NoSuchKey", "Missing");
    EXPECT_FALSE(k.isExist());
    try {
        k.read();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Key doesn't exist");
    }
}

// A RegValue with no data set has no type to write, so write() throws. The inner catch checks the
// message and rethrows so that EXPECT_THROW still sees the exception.
TEST_F(RegistryStore, UnsupportedWriteType) {
    RegValue v(HKEY_CURRENT_USER, "Software\\Test", "X");
    EXPECT_THROW(
        {
            try {
                v.write();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unsupported type of data to write in registry");
                throw;
            }
        },
        std::runtime_error);
}

// ".." components in the key path and value name stay inside the store. Neither the store root nor
// its parent gains an Escape entry, and reading with the same names finds the value again.
TEST_F(RegistryStore, NamesCannotLeaveTheStore) {
    RegValue v(HKEY_CURRENT_USER, "Software\\..\\..\\Escape", "../../evil/x");
    v.setStr("x");
    v.write();
    const fs::path root(std::getenv("QV_REGISTRY_DIR"));
    EXPECT_FALSE(fs::exists(root / "Escape"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "Escape"));
    RegValue r(HKEY_CURRENT_USER, "Software\\..\\..\\Escape", "../../evil/x");
    r.read();
    EXPECT_EQ(r.str(), "x");
}

// Case folding also covers single-byte Cyrillic letters, so the upper-case and lower-case
// spellings name the same value.
TEST_F(RegistryStore, CyrillicNamesMatchIgnoringCase) {
    RegValue v(HKEY_CURRENT_USER, "Software\\Test", "\xCF\xF3\xF2\xFC");  // "Путь"
    v.setStr("value");
    v.write();
    RegValue r(HKEY_CURRENT_USER, "Software\\Test", "\xEF\xF3\xF2\xFC");  // "путь"
    ASSERT_TRUE(r.isExist());
    r.read();
    EXPECT_EQ(r.str(), "value");
}

// HKEY_LOCAL_MACHINE has its own subtree under the store root. The URL override reads only the
// current-user key, so the same name stored here still yields the default.
TEST_F(RegistryStore, LocalMachineUnderTheStoreRoot) {
    putFile(keyDir("HKEY_LOCAL_MACHINE") / "App.sz", std::string("/opt/app\0", 9));
    RegValue r(HKEY_LOCAL_MACHINE, "Software\\AppDataLow\\qv_plugin", "App");
    ASSERT_TRUE(r.isExist());
    r.read();
    EXPECT_EQ(r.str(), "/opt/app");
    EXPECT_EQ(serviceGetUrlRedefinition("App", "d"), "d");
}

// Without QV_REGISTRY_DIR, the store moves to a fixed subdirectory of XDG_CONFIG_HOME, and the
// override reads the value back from there.
TEST_F(RegistryStore, StoreBelowConfigHomeWithoutOverride) {
    unsetenv("QV_REGISTRY_DIR");
    RegValue v(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", "QV_TRADERS_URL");
    v.setStr("http://h/");
    v.write();
    EXPECT_TRUE(
        fs::exists(fs::path(std::getenv("XDG_CONFIG_HOME")) /
                   "VELMORE/registry/HKEY_CURRENT_USER/Software/AppDataLow/qv_plugin/QV_TRADERS_URL.sz"));
    EXPECT_EQ(serviceGetUrlRedefinition("QV_TRADERS_URL", "d"), "http://h/");
}

// Removing a key that still has a subkey throws. Once the child is removed, a fresh RegKey for the
// same path sees it gone.
TEST_F(RegistryStore, KeyCreateAndRemove) {
    RegKey k(HKEY_CURRENT_USER, "Software\\Made\\Here");
    EXPECT_FALSE(k.isExist());
    k.create();
    EXPECT_TRUE(k.isExist());
    RegKey parent(HKEY_CURRENT_USER, "Software\\Made");
    EXPECT_THROW(parent.remove(), std::runtime_error);
    k.remove();
    RegKey again(HKEY_CURRENT_USER, "Software\\Made\\Here");
    EXPECT_FALSE(again.isExist());
}

// comServerPathFromClsid reads the unnamed value of the CLSID's server subkey and strips
// surrounding quotes. When LocalServer32 is present it is preferred over InProcServer32, and a
// CLSID with neither subkey throws.
TEST_F(RegistryStore, ComServerPath) {
    RegValue v(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\InProcServer32", "");
    v.setStr("\"/usr/lib/x.so\"");
    v.write();
    EXPECT_EQ(comServerPathFromClsid("{1234}"), "/usr/lib/x.so");
    RegValue l(HKEY_CLASSES_ROOT, "CLSID\\{1234}\\LocalServer32", "");
    l.setStr("/usr/bin/x");
    l.write();
    EXPECT_EQ(comServerPathFromClsid("{1234}"), "/usr/bin/x");
    EXPECT_THROW(comServerPathFromClsid("{none}"), std::runtime_error);
}

}  // namespace
