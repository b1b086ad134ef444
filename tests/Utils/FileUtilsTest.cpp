/*
 * Tests the file helpers: reading and writing whole files, making temporary directories, listing
 * files by extension, sizes and dates, reading the start and end times of recordings, packing a
 * folder into a zip archive, and starting external programs. Most tests work in a fresh directory
 * from qvtest::freshDir, with the small helpers put and slurp writing and reading raw bytes around
 * the call under test. Several tests first change process state (TMPDIR, PATH or the current
 * directory) and then call the helper, so that setting must come before the call. Tests that need
 * special Linux files such as sysfs, /dev/full or /proc either skip or rely on the kernel's
 * behaviour for them.
 */
#include "Utils/FileUtils.h"
#include "Utils/zip/ZipFolder.h"

#include "Utils/StringUtils.h"
#include "platform/zip/ZipArchive.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, so one call can write a nested path such as
// sub/deeper/f.zip; the binary stream lets NUL and CR LF bytes reach the file unchanged.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Reads every byte in binary mode; a file that cannot be opened yields an empty string, because
// the stream iterator then starts at its end.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to a few seconds for a file written by a started program.
bool waitForFile(const fs::path& p) {
    // 500 polls of 10 ms give about five seconds. A file that exists but is still empty counts as
    // not ready, so the reader never catches the gap between the shell redirect creating the file
    // and printf filling it.
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(p) && fs::file_size(p) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The buffers start with unrelated contents (100 sevens, "old") to show that the read replaces
// them rather than appending. The five bytes include NUL and CR LF to show that no text
// translation happens.
TEST(ReadFileContents, WholeFileReplacesOldContents) {
    const fs::path f = qvtest::freshDir() / "data.bin";
    put(f, std::string("a\0b\r\n", 5));
    std::vector<unsigned char> v(100, 7);
    readFileContents(f, v);
    EXPECT_EQ(v, (std::vector<unsigned char>{'a', 0, 'b', '\r', '\n'}));
    std::string s = "old";
    readFileContents(f, s);
    EXPECT_EQ(s, std::string("a\0b\r\n", 5));
}

// A zero-length file must clear buffers that are not empty, not leave them untouched.
TEST(ReadFileContents, EmptyFileIsEmpty) {
    const fs::path f = qvtest::freshDir() / "empty";
    put(f, "");
    std::vector<unsigned char> v{1, 2};
    readFileContents(f, v);
    EXPECT_TRUE(v.empty());
    std::string s = "x";
    readFileContents(f, s);
    EXPECT_TRUE(s.empty());
}

TEST(ReadFileContents, MissingFileIsFilesystemError) {
    std::vector<unsigned char> v{1};
    // Besides the exception type, the vector must keep its single element, so a failed read leaves
    // the output as it was.
    EXPECT_THROW(readFileContents(qvtest::freshDir() / "none", v), fs::filesystem_error);
    EXPECT_EQ(v, std::vector<unsigned char>{1});
}

TEST(ReadFileContents, ShortReadIsAnErrorNotZeroFill) {
    // sysfs files report a size of one page but hold a few bytes.
    const fs::path f = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    // A sysfs file reports a size larger than what a read returns. The test runs only where the
    // reported size exceeds the bytes actually read, that is, where a short read really happens.
    if (!fs::exists(f, ec) || fs::file_size(f, ec) <= slurp(f).size())
        GTEST_SKIP() << "no sysfs file to read short";
    std::vector<unsigned char> v{9};
    try {
        readFileContents(f, v);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The error text names the path, and v staying {9} shows that the partly read data was not
        // stored.
        EXPECT_EQ(std::string(e.what()), "Unable to read file: " + f.string());
    }
    EXPECT_EQ(v, std::vector<unsigned char>{9});
}

// Each write truncates: after five bytes, a one-byte write must leave exactly one byte, and an
// empty vector leaves a zero-length file that still exists.
TEST(WriteFileContents, CreatesTruncatesAndEmpties) {
    const fs::path f = qvtest::freshDir() / "out.bin";
    writeFileContents(f, std::string("hello"));
    EXPECT_EQ(slurp(f), "hello");
    writeFileContents(f, std::vector<unsigned char>{'h'});
    EXPECT_EQ(slurp(f), "h");
    writeFileContents(f, std::vector<unsigned char>{});
    EXPECT_EQ(fs::file_size(f), 0u);
}

TEST(WriteFileContents, UnopenableFileIsCannotCreate) {
    // Passing a directory as the file path makes the open fail; the Cyrillic folder name checks
    // that the expected message carries the path after convertFromUtf8.
    const fs::path dir = qvtest::freshDir("Каталог");
    try {
        writeFileContents(dir, std::string("x"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file '" + convertFromUtf8(dir.string()) + "'");
    }
}

TEST(WriteFileContents, FailedWriteIsAnError) {
    // /dev/full can be opened but rejects writes, so the expected error has to come from writing
    // the data, not from opening the file.
    if (!fs::exists("/dev/full")) GTEST_SKIP();
    EXPECT_THROW(writeFileContents("/dev/full", std::string(1 << 16, 'x')), std::runtime_error);
}

TEST(TemporaryDirectory, FreshPrivateHexNamedDirectories) {
    const fs::path tmp = qvtest::freshDir("tmp");
    // TMPDIR points at a fresh folder so that each created directory can be checked as one of its
    // children; the last setenv argument 1 overwrites any earlier value.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        const fs::path d = create_temporary_directory(1000);
        EXPECT_EQ(d.parent_path(), tmp);
        // The name must consist of 1 to 16 lowercase hex digits.
        EXPECT_TRUE(std::regex_match(d.filename().string(), std::regex("[0-9a-f]{1,16}"))) << d;
        EXPECT_TRUE(fs::is_empty(d));
        // Only the owner may read, write or enter the directory; masking with perms::all drops
        // sticky and set-id bits before the comparison.
        EXPECT_EQ(fs::status(d).permissions() & fs::perms::all, fs::perms::owner_all);
        // Twenty calls must give twenty distinct paths; insert's second member is false on a
        // repeat.
        EXPECT_TRUE(seen.insert(d).second);
    }
}

TEST(TemporaryDirectory, MissingTemporaryFolderIsGetTempPathFailed) {
    // A TMPDIR naming an absent folder fails with the fixed text rather than with a filesystem
    // error.
    setenv("TMPDIR", (qvtest::freshDir() / "absent").c_str(), 1);
    try {
        create_temporary_directory(0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetTempPath failed");
    }
}

TEST(TemporaryDirectory, TemporaryFolderThatIsAFileIsGetTempPathFailed) {
    const fs::path file = qvtest::freshDir() / "plainfile";
    put(file, "x");
    // A TMPDIR that names a regular file is rejected in the same way.
    setenv("TMPDIR", file.c_str(), 1);
    EXPECT_THROW(create_temporary_directory(3), std::runtime_error);
}

TEST(TemporaryDirectory, OtherCreationErrorsAreFilesystemErrors) {
    // procfs refuses new directories even to root.
    setenv("TMPDIR", "/proc", 1);
    EXPECT_THROW(create_temporary_directory(3), fs::filesystem_error);
}

TEST(IsFileExist, FilesYesDirectoriesAndMissingNo) {
    const fs::path dir = qvtest::freshDir();
    put(dir / "f", "x");
    // is_file_exist is true only for a regular file: both a directory and an absent path give
    // false.
    EXPECT_TRUE(is_file_exist(dir / "f"));
    EXPECT_FALSE(is_file_exist(dir));
    EXPECT_FALSE(is_file_exist(dir / "missing"));
}

class FileList : public ::testing::Test {
protected:
    // The fixture mixes matches with near misses: an upper-case extension, a .zip.bak double
    // extension, a directory named d.zip, a name without extension, nested zips and a symlink to
    // a.zip.
    void SetUp() override {
        dir = qvtest::freshDir("list");
        for (const char* f :
             {"c.zip", "a.zip", "b.ZIP", "c.zip.bak", "README", "sub/e.zip", "sub/deeper/f.zip"})
            put(dir / f, "x");
        fs::create_directories(dir / "d.zip");
        fs::create_symlink(dir / "a.zip", dir / "link.zip");
    }
    fs::path dir;
};

TEST_F(FileList, FlatListingMatchesWholeExtension) {
    // The flat listing keeps only direct children whose extension is exactly lowercase .zip. It
    // leaves out b.ZIP, c.zip.bak, the d.zip directory and the nested files, but keeps the
    // symlink.
    const auto files = file_list<false>(dir, std::regex("\\.(?:zip)"));
    EXPECT_EQ(files, (std::set<fs::path>{dir / "a.zip", dir / "c.zip", dir / "link.zip"}));
}

TEST_F(FileList, RecursiveListingIsOrderedByPath) {
    const auto files = file_list<true>(dir, std::regex("\\.(?:zip)"));
    // std::set orders paths lexicographically, so the nested files come after link.zip; copying
    // into a vector makes that order part of the comparison.
    std::vector<fs::path> v(files.begin(), files.end());
    EXPECT_EQ(v, (std::vector<fs::path>{dir / "a.zip", dir / "c.zip", dir / "link.zip",
                                        dir / "sub/deeper/f.zip", dir / "sub/e.zip"}));
}

TEST_F(FileList, EmptyExtensionMatchesOnlyDotStar) {
    // README has no extension, so only the catch-all pattern lists it.
    EXPECT_EQ(file_list<false>(dir, std::regex(".*")).count(dir / "README"), 1u);
    EXPECT_EQ(file_list<false>(dir, std::regex("\\.(?:zip)")).count(dir / "README"), 0u);
}

TEST_F(FileList, MissingDirectoryThrows) {
    // Both the flat and the recursive listing throw on an absent directory instead of returning an
    // empty set.
    EXPECT_THROW(file_list<false>(dir / "none", std::regex(".*")), fs::filesystem_error);
    EXPECT_THROW(file_list<true>(dir / "none", std::regex(".*")), fs::filesystem_error);
}

TEST(FileSizes, SumAndSingle) {
    const fs::path dir = qvtest::freshDir();
    put(dir / "a", "123");
    put(dir / "b", "4567");
    EXPECT_EQ(getFileLength(dir / "a"), 3u);
    // 3 + 4 bytes give 7; a list member that does not exist throws instead of counting as zero.
    EXPECT_EQ(getFilesLength({dir / "a", dir / "b"}), 7u);
    EXPECT_THROW(getFilesLength({dir / "a", dir / "c"}), fs::filesystem_error);
    // Free space is only checked to be positive, since its amount depends on the machine.
    EXPECT_GT(getFreeSpaceMB(), 0u);
}

TEST(FileDates, CreatedNowOrZero) {
    const fs::path f = qvtest::freshDir() / "new";
    put(f, "x");
    const int32_t t = getDateCreated(f.string());
    // The creation time must lie within five seconds of the wall clock; an absent file gives 0
    // rather than an exception.
    EXPECT_NEAR(t, static_cast<int32_t>(std::time(nullptr)), 5);
    EXPECT_EQ(getDateCreated((f.parent_path() / "missing").string()), 0);
}

class VideoTimes : public ::testing::Test {
protected:
    void SetUp() override { dir = qvtest::freshDir("times"); }
    // Writes a small placeholder file under the given name and returns its full path as a string.
    std::string file(const std::string& name) {
        put(dir / name, "ogg");
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(VideoTimes, ReadFromTimesStream) {
    const std::string f = file("1000.ogg");
    // The stream holds two little-endian 32-bit values and an extra byte: 0x2710 is 10000 and
    // 0x4E20 is 20000, read as start and end, while the trailing 0xFF is not used.
    writeFileStream(f, "Times", binary_data_t{0x10, 0x27, 0, 0, 0x20, 0x4E, 0, 0, 0xFF});
    int32_t start = 0, end = 0;
    getVideoFileTimes(f, start, end);
    EXPECT_EQ(start, 10000);
    EXPECT_EQ(end, 20000);
}

TEST_F(VideoTimes, ShortStreamFallsBackToName) {
    // The recording is named after its start, a leading decimal number.
    fs::current_path(dir);
    put(dir / "1000_x.ogg", "ogg");
    // Seven bytes are one short of the eight that two 32-bit values need, so the stream is not
    // used. The start comes from the leading 1000 of the name, and the end is start + 60.
    writeFileStream(dir / "1000_x.ogg", "Times", binary_data_t{1, 2, 3, 4, 5, 6, 7});
    int32_t start = 0, end = 0;
    getVideoFileTimes("1000_x.ogg", start, end);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 1060);
}

TEST_F(VideoTimes, NoStreamAndStartInTheFuture) {
    fs::current_path(dir);
    // A start one hour in the future still gets start + 60 as its end, since the file has no Times
    // stream.
    const int32_t future = static_cast<int32_t>(std::time(nullptr)) + 3600;
    const std::string name = std::to_string(future) + ".ogg";
    put(dir / name, "ogg");
    int32_t start = 0, end = 0;
    getVideoFileTimes(name, start, end);
    EXPECT_EQ(start, future);
    EXPECT_EQ(end, future + 60);
}

TEST_F(VideoTimes, RecentStartEndsNow) {
    fs::current_path(dir);
    const int32_t now = static_cast<int32_t>(std::time(nullptr));
    const std::string name = std::to_string(now - 30) + ".ogg";
    int32_t start = 0, end = 0;
    getVideoFileTimes(name, start, end);  // the file itself is missing
    EXPECT_EQ(start, now - 30);
    // A start 30 seconds ago gives an end no earlier than now and no later than now + 30, which
    // leaves room for the clock to move during the call.
    EXPECT_GE(end, now);
    EXPECT_LE(end, now + 30);
}

TEST_F(VideoTimes, NameWithoutNumberStartsAtZero) {
    // Both outputs start at -1 to show that they are overwritten: a name without a leading number
    // gives start 0 and end 60.
    int32_t start = -1, end = -1;
    getVideoFileTimes("video.ogg", start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 60);
}

TEST(ZipFolder, PacksEveryFileRelativeToTheFolder) {
    const fs::path folder = qvtest::freshDir("pack");
    put(folder / "a.txt", "alpha");
    put(folder / "sub/b.bin", std::string("\0\1\2", 3));
    put(folder / "Видео/в.ogg", "v");
    fs::create_directories(folder / "emptydir");
    const fs::path zip = qvtest::freshDir("zip") / "out.zip";
    // The archive must hold exactly the three files, stored relative to the folder and including
    // the Cyrillic subfolder; the empty directory gets no entry.
    zipFolder(zip, folder);
    auto reader = qv::zip::ZipReader::open(zip);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->count(), 3);
    EXPECT_GE(reader->find("a.txt"), 0);
    EXPECT_GE(reader->find("sub/b.bin"), 0);
    EXPECT_GE(reader->find("Видео/в.ogg"), 0);
    const fs::path out = qvtest::freshDir("unpacked");
    // extract returns 0 here, and the unpacked bytes, NULs included, must match the source.
    EXPECT_EQ(reader->extract(reader->find("sub/b.bin"), out), 0u);
    EXPECT_EQ(slurp(out / "sub/b.bin"), std::string("\0\1\2", 3));
}

TEST(ZipFolder, EmptyFolderGivesArchiveWithoutEntries) {
    const fs::path zip = qvtest::freshDir("zip") / "empty.zip";
    // An empty folder still produces a readable archive, with zero entries.
    zipFolder(zip, qvtest::freshDir("emptyfolder"));
    auto reader = qv::zip::ZipReader::open(zip);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->count(), 0);
}

TEST(ZipFolder, UncreatableArchiveIsReported) {
    const fs::path folder = qvtest::freshDir("pack");
    put(folder / "a.txt", "alpha");
    // The archive's parent folders do not exist, so creating it fails. The localized message is
    // compared after convertToUtf8, and no partial archive file may remain.
    const fs::path zip = qvtest::freshDir("zip") / "no" / "such" / "out.zip";
    try {
        zipFolder(zip, folder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(convertToUtf8(e.what()), "Невозможно создать архив в выбранной папке");
    }
    EXPECT_FALSE(fs::exists(zip));
}

TEST(ZipFolder, MissingFolderIsListingError) {
    // An absent source folder throws filesystem_error instead of producing an empty archive.
    EXPECT_THROW(zipFolder(qvtest::freshDir() / "x.zip", qvtest::freshDir() / "none"), fs::filesystem_error);
}

TEST(ExternalLaunch, QuotedProgramPathWithBlanks) {
    const fs::path dir = qvtest::freshDir("with blank");
    const fs::path script = dir / "my tool.sh";
    const fs::path out = dir / "out.txt";
    // Both the folder and the script name contain blanks. The script writes its first argument to
    // out.txt, so the output shows the argument arrived as one word with its quotes intact.
    put(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + out.string() + "\"\n");
    // owner_all makes the script executable for the launch.
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_TRUE(externalLaunch(script.c_str(), "arg with \"quotes\" and blanks"));
    // The program is started without waiting for it, so the test polls for its output before
    // reading it.
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(slurp(out), "arg with \"quotes\" and blanks");
    // A program that does not exist gives false instead of throwing.
    EXPECT_FALSE(externalLaunch((dir / "missing").c_str(), "x"));
}

class ShellExecute : public ::testing::Test {
protected:
    // PATH is narrowed to a fresh bin folder so that only scripts placed there can be found;
    // TearDown puts back the saved value, and an unset PATH comes back as empty.
    void SetUp() override {
        bin = qvtest::freshDir("bin");
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", bin.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
    fs::path bin;
    std::string oldPath;
};

TEST_F(ShellExecute, OpensWithTheDesktopHandler) {
    const fs::path out = bin / "opened.txt";
    // A fake xdg-open script placed in the narrowed PATH records the first argument it receives.
    put(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + out.string() + "\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // A document that does not exist is the handler's business, not an error.
    EXPECT_NO_THROW(externalShellExecute(convertFromUtf8("/нет/такого/файла.pdf")));
    ASSERT_TRUE(waitForFile(out));
    // The handler must receive the path as UTF-8 even though it was passed in the form
    // convertFromUtf8 produces.
    EXPECT_EQ(slurp(out), "/нет/такого/файла.pdf");
}

// With PATH holding only the empty bin folder, no handler can be found.
TEST_F(ShellExecute, MissingHandlerDoesNotThrow) {
    // The help button does not catch; no handler must not end the program.
    EXPECT_NO_THROW(externalShellExecute("https://example.invalid/"));
}

}  // namespace
