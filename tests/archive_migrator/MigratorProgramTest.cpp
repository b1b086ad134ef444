// The import program run as an operator runs it, in its own process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "MigratorWorld.h"
#include "Utils/FileUtils.h"
#include "Utils/StringUtils.h"
#include "platform/FileLock.h"
#include "platform/UniqueFd.h"
#include "support/TestEnv.h"
#include "support/TestPki.h"

namespace fs = std::filesystem;
using namespace migratortest;

namespace {

const char kMember[] = "007701234567_7701234567;1027700132195";
const char kStrangerMember[] = "500100732259_na;1025000000000";
const char kStart[] = "Создание потока записи логов";
const char kEnd[] = "Завершение потока записи логов";

binary_data_t bytesOf(const std::string& text) { return binary_data_t(text.begin(), text.end()); }

std::string describe(const std::vector<RunLine>& lines) {
    std::string out;
    for (const RunLine& l : lines) out += std::string(1, l.level) + " " + l.message + "\n";
    return out;
}

class MigratorProgram : public ::testing::Test {
protected:
    MigratorWorld world;
    qvtest::TestPki pki;

    binary_data_t signedRecording(const binary_data_t& video) const {
        return recording(video, pki.signDetached(video, pki.signer));
    }
    // The row that a run of the program writes for a recording of this signature.
    static Row ourRow(const std::string& name, const binary_data_t& signature) {
        return Row{name, "MOEX", kMember, "", 1700000000, 1700000600, signature};
    }
    // The messages of a run that reached the recordings, around `middle`.
    std::vector<RunLine> runAround(const std::vector<RunLine>& middle) const {
        std::vector<RunLine> all{{'I', kStart}};
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back(
            {'I', "Renamed dir '" + world.videoDir.string() + "' to '" + world.processedDir.string() + "'"});
        all.push_back({'I', kEnd});
        return all;
    }
    // The messages of a run in which `failed` recordings could not be saved.
    std::vector<RunLine> failedRunAround(const std::vector<RunLine>& middle, int failed) const {
        std::vector<RunLine> all{{'I', kStart}};
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back({'E', notRenamed(failed)});
        all.push_back({'I', kEnd});
        return all;
    }
    std::string notRenamed(int failed) const {
        return std::to_string(failed) + " file(s) not imported, dir '" + world.videoDir.string() +
               "' not renamed";
    }
    ::testing::AssertionResult logIs(const std::vector<RunLine>& expected) const {
        const std::vector<RunLine> got = world.runLines();
        if (describe(got) == describe(expected)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "log:\n"
                                             << describe(got) << "expected:\n"
                                             << describe(expected);
    }
    // Runs the test build, which takes no recording as still being written however recently it
    // changed: its verdicts on the fresh files of a test are final.
    int runSettled() const {
        world.useProgram(QV_ARCHIVE_MIGRATOR_READ_FAULT_EXE);
        ::setenv("QV_TEST_STILL_WRITTEN_SECONDS", "0", 1);
        const int code = world.run();
        ::unsetenv("QV_TEST_STILL_WRITTEN_SECONDS");
        world.useProgram(QV_ARCHIVE_MIGRATOR_EXE);
        return code;
    }
    std::string stillBeingWritten(const fs::path& file) const {
        return "File '" + file.string() + "' was changed less than 10 s ago and may still be being written (";
    }
    std::string processing(const std::string& name) const {
        return "Processing file '" + (world.videoDir / name).string() + "'";
    }
    std::string saved(const std::string& name) const {
        return "Saved video file: '" + (world.storeDir / name).string() + "'";
    }
    std::string alreadyImported(const std::string& name) const {
        return "File already imported: '" + (world.storeDir / name).string() + "', skipping file";
    }
    // The messages of the last run.
    std::vector<RunLine> lastRun() const {
        const std::vector<RunLine> lines = world.runLines();
        size_t from = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].message == kStart) from = i;
        return std::vector<RunLine>(lines.begin() + static_cast<long>(from), lines.end());
    }
    // The lines of the last run that follow the recording's "Processing file" line, up to the
    // next recording's, the run's lines about its folder or the closing lines.
    std::vector<std::string> linesOf(const std::string& name) const {
        const std::vector<RunLine> lines = lastRun();
        std::vector<std::string> out;
        const auto at = std::find_if(lines.begin(), lines.end(),
                                     [&](const RunLine& l) { return l.message == processing(name); });
        for (auto l = at == lines.end() ? at : at + 1; l != lines.end(); ++l) {
            if (l->message.rfind("Processing file '", 0) == 0 || l->message.rfind("Renamed dir '", 0) == 0 ||
                l->message.rfind("File '", 0) == 0 ||
                l->message.find("file(s) not imported") != std::string::npos || l->message == kEnd)
                break;
            out.push_back(l->message);
        }
        return out;
    }
};

// ---- one recording per run ----

enum class Content { Signed, Tampered, GarbageSignature, UntrustedSigner, Empty, TrailerZero };

struct RecordingCase {
    const char* name;
    const char* fileName;
    Content content;
    std::optional<binary_data_t> times;
    std::optional<binary_data_t> extra;
    // Imported: the row's times, code and member; skipped: the error line, "{path}"
    // standing for the recording's path.
    const char* error;
    int64_t start = 0, end = 0;
    std::string code = std::string();
    const char* member = nullptr;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class OneRecording : public MigratorProgram, public ::testing::WithParamInterface<RecordingCase> {
protected:
    binary_data_t contentFor(const RecordingCase& c, binary_data_t& video) {
        video = videoBytes(3000, 7);
        switch (c.content) {
            case Content::Signed:
                return signedRecording(video);
            case Content::Tampered: {
                binary_data_t bytes = signedRecording(video);
                bytes[1234] ^= 0x01;
                return bytes;
            }
            case Content::GarbageSignature:
                return recording(video, videoBytes(300, 99));
            case Content::UntrustedSigner: {
                qvtest::CertSpec spec = pki.signerSpec();
                spec.name = "stranger";
                spec.inn = "500100732259";
                spec.innLe = "";
                spec.ogrn = "1025000000000";
                return recording(video, pki.signDetached(video, pki.issue(spec, nullptr), false));
            }
            case Content::Empty:
                return {};
            case Content::TrailerZero:
                return recording(video, {});
        }
        return {};
    }
};

TEST_P(OneRecording, IsImportedOrSkippedWithItsReason) {
    const RecordingCase& c = GetParam();
    world.createDatabase();
    binary_data_t video;
    const binary_data_t bytes = contentFor(c, video);
    world.addFile(c.fileName, bytes, c.times, c.extra);

    if (c.error) {
        // Just written, it may still be being written (its streams come last, its bytes are not
        // all there): no verdict for good yet, the folder stays for the next run.
        ASSERT_EQ(world.run(), 1);
        const std::vector<RunLine> lines = world.runLines();
        ASSERT_EQ(lines.size(), 5u) << describe(lines);
        EXPECT_EQ(lines[1].message, processing(c.fileName));
        EXPECT_EQ(lines[2].level, 'E');
        EXPECT_EQ(lines[2].message.rfind(stillBeingWritten(world.videoDir / c.fileName), 0), 0u)
            << lines[2].message;
        EXPECT_EQ(lines[3].message, notRenamed(1));
        EXPECT_TRUE(world.storeFiles().empty());
        EXPECT_TRUE(fs::exists(world.videoDir / c.fileName));
        fs::remove_all(world.userDir / "logs");
        ASSERT_EQ(runSettled(), 0);
    } else {
        ASSERT_EQ(world.run(), 0);
    }

    const fs::path kept = world.processedDir / c.fileName;
    EXPECT_EQ(contentsOf(kept), bytes) << "the recording stays as it was";
    if (c.extra) {
        EXPECT_EQ(readFileStream(kept, "Extra"), *c.extra) << "its streams stay";
    }
    if (c.error) {
        std::string error = c.error;
        const std::string path = convertFromUtf8((world.videoDir / c.fileName).string());
        const size_t at = error.find("{path}");
        if (at != std::string::npos) error.replace(at, 6, path);
        EXPECT_TRUE(logIs(runAround({{'I', processing(c.fileName)}, {'E', error}})));
        EXPECT_TRUE(world.storeFiles().empty());
        EXPECT_TRUE(world.rows().empty());
        return;
    }
    EXPECT_TRUE(logIs(runAround({{'I', processing(c.fileName)},
                                 {'I', saved(c.fileName)},
                                 {'I', "Successfuly saved metadata to DB"}})));
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{c.fileName});
    EXPECT_EQ(contentsOf(world.storeDir / c.fileName), video) << "exactly the bytes before the signature";
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, c.fileName);
    EXPECT_EQ(rows[0].startTime, c.start);
    EXPECT_EQ(rows[0].endTime, c.end);
    EXPECT_EQ(rows[0].marketPlaceCode, c.code);
    EXPECT_EQ(rows[0].memberId, c.member);
    const binary_data_t signature(bytes.begin() + static_cast<long>(video.size()), bytes.end() - 2);
    EXPECT_EQ(rows[0].signature, std::optional<binary_data_t>(signature));
    EXPECT_TRUE(rows[0].signErrorNull);
    EXPECT_EQ(rows[0].documentId, "");
}

const binary_data_t kTimes = timesStream(1700000000, 1700000600);
const binary_data_t kMoex = bytesOf("MOEX");

INSTANTIATE_TEST_SUITE_P(
    Migrator, OneRecording,
    ::testing::Values(RecordingCase{"WithTimesAndExtra", "5.ogg", Content::Signed, kTimes, kMoex, nullptr,
                                    1700000000, 1700000600, "MOEX", kMember},
                      RecordingCase{"TimesFromTheName", "-30x.ogg", Content::Signed, std::nullopt, kMoex,
                                    nullptr, -30, 30, "MOEX", kMember},
                      RecordingCase{"ShortTimesFromTheName", "77.ogg", Content::Signed,
                                    binary_data_t{1, 2, 3}, kMoex, nullptr, 77, 137, "MOEX", kMember},
                      RecordingCase{"EmptyExtra", "a.ogg", Content::Signed, kTimes, binary_data_t{}, nullptr,
                                    1700000000, 1700000600, "", kMember},
                      RecordingCase{"ExtraKeptByteForByte", "a.ogg", Content::Signed, kTimes,
                                    bytesOf(std::string("SPB\r\n\0", 6)), nullptr, 1700000000, 1700000600,
                                    std::string("SPB\r\n\0", 6), kMember},
                      RecordingCase{"SignerOutsideTheTrustedChain", "a.ogg", Content::UntrustedSigner, kTimes,
                                    kMoex, nullptr, 1700000000, 1700000600, "MOEX", kStrangerMember},
                      RecordingCase{
                          "NoExtra", "a.ogg", Content::Signed, kTimes, std::nullopt,
                          "Cannot get marketplace: 'Failed to open [{path}:Extra], err is 2', skipping file"},
                      RecordingCase{"EmptyFile", "a.ogg", Content::Empty, kTimes, kMoex,
                                    "Error parsing video: 'Incorrect video file', skipping file"},
                      RecordingCase{"TrailerZero", "a.ogg", Content::TrailerZero, kTimes, kMoex,
                                    "Error parsing video: 'file not labeled', skipping file"},
                      RecordingCase{"TamperedVideo", "a.ogg", Content::Tampered, kTimes, kMoex,
                                    "Error parsing video: 'Failed to get memberId', skipping file"},
                      RecordingCase{"GarbageSignature", "a.ogg", Content::GarbageSignature, kTimes, kMoex,
                                    "Error parsing video: 'Failed to get memberId', skipping file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the run as a whole ----

TEST_F(MigratorProgram, TakesLowerCaseOggFilesOfTheDirectoryInNameOrder) {
    world.createDatabase();
    const binary_data_t good = signedRecording(videoBytes(2000, 1));
    binary_data_t tampered = good;
    tampered[10] ^= 0x40;
    for (const char* name : {"99.ogg", "100.ogg", "UPPER.OGG", "x.ogg.bak", "sub/1.ogg"})
        world.addFile(name, good, kTimes, kMoex);
    world.addFile("50.ogg", tampered, kTimes, kMoex);

    ASSERT_EQ(runSettled(), 0);

    // Names compare as strings: 100 < 50 < 99. Each file one line, one outcome; the rows are
    // written together, each file's lines once its row is in.
    EXPECT_TRUE(logIs(runAround({{'I', processing("100.ogg")},
                                 {'I', saved("100.ogg")},
                                 {'I', "Successfuly saved metadata to DB"},
                                 {'I', processing("50.ogg")},
                                 {'E', "Error parsing video: 'Failed to get memberId', skipping file"},
                                 {'I', processing("99.ogg")},
                                 {'I', saved("99.ogg")},
                                 {'I', "Successfuly saved metadata to DB"}})));
    EXPECT_EQ(world.storeFiles(), (std::vector<std::string>{"100.ogg", "99.ogg"}));
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fileName, "100.ogg");
    EXPECT_EQ(rows[1].fileName, "99.ogg");
    for (const char* untouched : {"UPPER.OGG", "x.ogg.bak", "sub/1.ogg"})
        EXPECT_EQ(contentsOf(world.processedDir / untouched), good) << untouched;
}

TEST_F(MigratorProgram, WithoutAVideoDirectoryAnEmptyOneBecomesProcessed) {
    world.createDatabase();
    ASSERT_EQ(world.run(), 0);
    EXPECT_TRUE(logIs(runAround({})));
    EXPECT_FALSE(fs::exists(world.videoDir));
    EXPECT_TRUE(fs::is_directory(world.processedDir));
    EXPECT_TRUE(fs::is_empty(world.processedDir));
}

// A "video" that is a link to the folder of recordings: the folder is read
// through it and the link takes the new name.
TEST_F(MigratorProgram, SourceThatIsALinkToAFolderIsRenamedOnceRead) {
    world.createDatabase();
    const fs::path folder = world.programDir / "recordings";
    fs::create_directory(folder);
    fs::create_directory_symlink(folder, world.videoDir);

    EXPECT_EQ(world.run(), 0) << world.standardError();
    EXPECT_TRUE(logIs(runAround({})));
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.videoDir)));
    EXPECT_EQ(fs::read_symlink(world.processedDir), folder);
}

TEST_F(MigratorProgram, SourceThatIsNoDirectoryEndsTheRunAndStaysWhereItIs) {
    world.createDatabase();
    writeFileContents(world.videoDir, bytesOf("not a directory"));

    EXPECT_EQ(world.run(), 2) << "no run will help until the path is mended";

    const std::vector<RunLine> lines = world.runLines();
    ASSERT_EQ(lines.size(), 3u) << describe(lines);
    EXPECT_EQ(lines[1].level, 'E');
    EXPECT_EQ(lines[1].message.rfind(
                  "Cannot create or list the source directory '" + world.videoDir.string() + "': '", 0),
              0u)
        << lines[1].message;
    EXPECT_EQ(lines[2].message, kEnd);
    EXPECT_EQ(contentsOf(world.videoDir), bytesOf("not a directory"));
    EXPECT_FALSE(fs::exists(world.processedDir)) << "what was not looked at is not marked processed";
}

// Two names that the ANSI code page cannot hold would both become "?.ogg" in
// the table, a row that names no file: such recordings are passed over, and
// the log shows their names' own bytes, escaped, so that they can be found.
TEST_F(MigratorProgram, NameOutsideTheAnsiCodePageIsPassedOver) {
    world.createDatabase();
    // The last is no UTF-8 at all (Latin-1 bytes).
    const std::vector<std::string> names{"α.ogg", "β.ogg", "ж.ogg", "\xE9t\xE9.ogg"};
    for (size_t i = 0; i < names.size(); ++i)
        world.addFile(names[i], signedRecording(videoBytes(1000 + i, static_cast<uint32_t>(70 + i))), kTimes,
                      kMoex);

    ASSERT_EQ(world.run(), 0);

    std::vector<RunLine> middle;
    const char* const shownNames[] = {"\\xCE\\xB1.ogg", "\\xCE\\xB2.ogg", nullptr, "\\xE9t\\xE9.ogg"};
    for (const char* shownName : shownNames) {
        if (!shownName) {
            middle.insert(middle.end(), {{'I', processing("ж.ogg")},
                                         {'I', saved("ж.ogg")},
                                         {'I', "Successfuly saved metadata to DB"}});
            continue;
        }
        const std::string shown = world.videoDir.string() + "/" + shownName;
        middle.push_back({'I', "Processing file '" + shown + "'"});
        middle.push_back({'E', "Name of '" + shown +
                                   "' has characters outside the ANSI code page, no row could name its file, "
                                   "skipping file"});
    }
    EXPECT_TRUE(logIs(runAround(middle)));
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, "\xE6.ogg") << "the name in the ANSI code page";
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"ж.ogg"});
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(world.processedDir / name)) << name;
}

struct NoDatabaseCase {
    const char* name;
    bool withVideoDir;
};
void PrintTo(const NoDatabaseCase& c, std::ostream* os) { *os << c.name; }

class DatabaseCannotBeOpened : public MigratorProgram,
                               public ::testing::WithParamInterface<NoDatabaseCase> {};

TEST_P(DatabaseCannotBeOpened, EndsWithMinusOneAndTouchesNothing) {
    fs::create_directories(world.dbFile);  // a directory where the database file belongs
    binary_data_t bytes;
    if (GetParam().withVideoDir) {
        bytes = signedRecording(videoBytes(1000, 3));
        world.addFile("1.ogg", bytes, kTimes, kMoex);
    }

    EXPECT_EQ(world.run(), 255) << "-1 as the shell sees it";

    EXPECT_TRUE(
        logIs({{'I', kStart}, {'E', "Error opening DB: 'unable to open database file'"}, {'I', kEnd}}));
    EXPECT_FALSE(fs::exists(world.processedDir));
    EXPECT_EQ(fs::exists(world.videoDir), GetParam().withVideoDir);
    if (GetParam().withVideoDir) {
        EXPECT_EQ(contentsOf(world.videoDir / "1.ogg"), bytes);
    }
    EXPECT_TRUE(world.storeFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Migrator, DatabaseCannotBeOpened,
                         ::testing::Values(NoDatabaseCase{"WithRecordings", true},
                                           NoDatabaseCase{"WithoutVideoDirectory", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the table nothing tells whether the recording was imported before:
// it is not saved, and the next run tries again.
TEST_F(MigratorProgram, RecordingWhoseRowCannotBeLookedUpIsKeptForTheNextRun) {
    world.createDatabase(false);
    world.addFile("1.ogg", signedRecording(videoBytes(1500, 4)), kTimes, kMoex);

    ASSERT_EQ(world.run(), 1);

    EXPECT_TRUE(logIs(failedRunAround(
        {{'I', processing("1.ogg")}, {'E', "Error saving video to: 'SQL logic error', skipping file"}}, 1)));
    EXPECT_TRUE(world.storeFiles().empty());
    EXPECT_TRUE(fs::exists(world.videoDir / "1.ogg"));
    EXPECT_FALSE(fs::exists(world.processedDir));
}

TEST_F(MigratorProgram, FailedRenameIsLoggedAndTheRunStillSucceeds) {
    world.createDatabase();
    fs::create_directories(world.processedDir / "earlier");  // a non-empty directory cannot be replaced
    world.addFile("1.ogg", signedRecording(videoBytes(1500, 5)), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    const std::vector<RunLine> lines = world.runLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].level, 'E');
    EXPECT_EQ(lines[lines.size() - 2].message, "Failed to rename dir");
    EXPECT_EQ(lines.back().message, kEnd);
    EXPECT_TRUE(fs::exists(world.videoDir / "1.ogg"));
    EXPECT_EQ(world.rows().size(), 1u);
}

// ---- the video store ----

enum class Theirs {
    FileWithoutRow,
    FileAndRow,
    RowWithoutFile,
    EarlierRecordingOfTheSigner,
    LinkWithoutRow,
    RowOfOtherCase,
    RowBesideOurs
};

struct TheirsCase {
    const char* name;
    Theirs theirs;
};
void PrintTo(const TheirsCase& c, std::ostream* os) { *os << c.name; }

class NotOurs : public MigratorProgram, public ::testing::WithParamInterface<TheirsCase> {};

// What the store and the table hold under the recording's name that this
// program did not write for it stays as it is; the recording is passed over.
TEST_P(NotOurs, IsLeftAsItIsAndTheRecordingPassedOver) {
    const Theirs theirs = GetParam().theirs;
    if (theirs == Theirs::RowOfOtherCase)
        world.execute(
            "CREATE TABLE VideoMetaData(FileName TEXT PRIMARY KEY COLLATE NOCASE, StartTime INTEGER, EndTime "
            "INTEGER, MarketPlaceCode TEXT, MemberId TEXT, Signature BLOB, SignError TEXT, DocumentId TEXT)");
    else
        world.createDatabase();
    const binary_data_t video = videoBytes(4000, 60);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);
    fs::create_directories(world.storeDir);
    // The table's name of the recording's row; a file system that tells case apart.
    const std::string rowName = theirs == Theirs::RowOfOtherCase ? "1.OGG" : "1.ogg";
    const fs::path stored = world.storeDir / rowName;
    // Another video of the same length under the name, the recorder's or an earlier recording's.
    const binary_data_t other = videoBytes(4000, 61);
    const fs::path target = qvtest::freshDir("elsewhere") / "file";
    writeFileContents(target, bytesOf("a file elsewhere"));
    Row row{rowName, "MOEX", kStrangerMember, "doc-17", 1700000000, 1700000600, videoBytes(300, 62)};
    switch (theirs) {
        case Theirs::FileWithoutRow:
            writeFileContents(stored, other);
            break;
        case Theirs::FileAndRow:
            writeFileContents(stored, other);
            world.insertRow(row);
            break;
        case Theirs::RowWithoutFile:
            world.insertRow(row);
            break;
        case Theirs::EarlierRecordingOfTheSigner:
            writeFileContents(stored, other);
            row = ourRow("1.ogg", pki.signDetached(other, pki.signer));
            world.insertRow(row);
            break;
        case Theirs::LinkWithoutRow:
            fs::create_symlink(target, stored);
            break;
        case Theirs::RowOfOtherCase:
            writeFileContents(stored, other);
            world.insertRow(row);
            break;
        case Theirs::RowBesideOurs:
            // The recorder's row and file, and a row that this program wrote for the recording.
            writeFileContents(stored, other);
            world.insertRow(row);
            world.insertRow(ourRow("1.ogg", signature));
            break;
    }
    const std::vector<Row> rowsBefore = world.rows();
    struct stat before {};
    const bool present = ::lstat(stored.c_str(), &before) == 0;

    ASSERT_EQ(world.run(), 0) << "passed over, not failed";

    const std::string recordingPath = (world.videoDir / "1.ogg").string();
    const bool withRow = theirs == Theirs::FileAndRow || theirs == Theirs::RowWithoutFile ||
                         theirs == Theirs::EarlierRecordingOfTheSigner || theirs == Theirs::RowBesideOurs;
    const std::string line =
        theirs == Theirs::RowOfOtherCase
            ? "Row of '1.OGG' in DB is not this run's (MemberId '" + row.memberId + "', DocumentId '" +
                  row.documentId + "'): no second row, store file '" + (world.storeDir / "1.ogg").string() +
                  "' left as it is, skipping file"
        : withRow
            ? "Row of '1.ogg' in DB is another recording's (MemberId '" + row.memberId + "', DocumentId '" +
                  row.documentId + "'): it and store file '" + stored.string() +
                  "' left as they are, skipping file '" + recordingPath + "'"
            : "Store file '" + stored.string() +
                  "' holds other bytes and has no row: left as it is, skipping file '" + recordingPath + "'";
    if (theirs == Theirs::RowOfOtherCase) {
        // The table's comparison of names is the one that counts: no second row, no failure.
        EXPECT_EQ(linesOf("1.ogg"), (std::vector<std::string>{saved("1.ogg"), line}));
    } else {
        EXPECT_EQ(linesOf("1.ogg"), std::vector<std::string>{line});
    }
    EXPECT_TRUE(world.rows() == rowsBefore) << "no row added, none changed";
    struct stat after {};
    ASSERT_EQ(::lstat(stored.c_str(), &after) == 0, present);
    if (present) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    if (theirs == Theirs::LinkWithoutRow) {
        EXPECT_EQ(fs::read_symlink(stored), target);
    } else if (present) {
        EXPECT_EQ(contentsOf(stored), other);
    }
    EXPECT_EQ(contentsOf(target), bytesOf("a file elsewhere"));
    EXPECT_TRUE(fs::exists(world.processedDir / "1.ogg"));
}

INSTANTIATE_TEST_SUITE_P(Migrator, NotOurs,
                         ::testing::Values(TheirsCase{"FileWithoutRow", Theirs::FileWithoutRow},
                                           TheirsCase{"RecordersFileAndRow", Theirs::FileAndRow},
                                           TheirsCase{"RecordersRowWithoutFile", Theirs::RowWithoutFile},
                                           // Same signer, another signature: another recording of the name.
                                           TheirsCase{"EarlierRecordingOfTheSigner",
                                                      Theirs::EarlierRecordingOfTheSigner},
                                           TheirsCase{"LinkWithoutRow", Theirs::LinkWithoutRow},
                                           // A table that ignores case in names, as the recorder's may.
                                           TheirsCase{"RowOfOtherCase", Theirs::RowOfOtherCase},
                                           TheirsCase{"RecordersRowBesideOurs", Theirs::RowBesideOurs}),
                         [](const auto& info) { return std::string(info.param.name); });

// The name of the temporary file beside it must not be what makes a long name fail.
TEST_F(MigratorProgram, ImportsARecordingWithTheLongestNames) {
    world.createDatabase();
    const std::string name = std::string(251, 'n') + ".ogg";  // 255 bytes, the most a name may have
    const binary_data_t video = videoBytes(1200, 9);
    world.addFile(name, signedRecording(video), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    EXPECT_TRUE(logIs(
        runAround({{'I', processing(name)}, {'I', saved(name)}, {'I', "Successfuly saved metadata to DB"}})));
    ASSERT_EQ(world.storeFiles(), std::vector<std::string>{name});
    EXPECT_EQ(contentsOf(world.storeDir / name), video);
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].fileName, name);
}

struct ModeCase {
    const char* name;
    std::optional<fs::perms> older;  // the mode of a file of the same name already in the store
    fs::perms expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class StoredVideoMode : public MigratorProgram, public ::testing::WithParamInterface<ModeCase> {};

// The stored video gets the mode a file written in place would have (an
// older file of the recording's own row is replaced).
TEST_P(StoredVideoMode, FollowsTheUmaskOrTheReplacedFile) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    const fs::path stored = world.storeDir / "1.ogg";
    const binary_data_t video = videoBytes(900, 10);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    if (GetParam().older) {
        writeFileContents(stored, bytesOf("older video"));
        fs::permissions(stored, *GetParam().older, fs::perm_options::replace);
        world.insertRow(ourRow("1.ogg", signature));
    }
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);

    const mode_t before = ::umask(027);  // inherited by the program
    const int code = world.run();
    ::umask(before);

    ASSERT_EQ(code, 0);
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(fs::status(stored).permissions() & fs::perms::mask, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Migrator, StoredVideoMode,
    ::testing::Values(ModeCase{"NewFile", std::nullopt,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
                      ModeCase{"ReplacedFile",
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
                      // The permission bits stay, the special bits never come along.
                      ModeCase{"ReplacedSetuidFile",
                               fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit |
                                   fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec,
                               fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at the video's name in the store, where the recording's own row is,
// is replaced by the new file, which takes nothing from the link's target and
// leaves the target as it was.
TEST_F(MigratorProgram, LinkInTheStoreIsReplacedNotFollowed) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    const fs::path victim = qvtest::freshDir("victim") / "program";
    writeFileContents(victim, bytesOf("a setuid program"));
    const fs::perms victimMode = fs::perms::set_uid | fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(victim, victimMode, fs::perm_options::replace);
    const fs::path stored = world.storeDir / "1.ogg";
    fs::create_symlink(victim, stored);
    const binary_data_t video = videoBytes(900, 11);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    world.insertRow(ourRow("1.ogg", signature));
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);

    const mode_t before = ::umask(027);
    const int code = world.run();
    ::umask(before);

    ASSERT_EQ(code, 0);
    EXPECT_FALSE(fs::is_symlink(stored));
    EXPECT_EQ(contentsOf(stored), video);
    EXPECT_EQ(fs::symlink_status(stored).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(contentsOf(victim), bytesOf("a setuid program"));
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::mask, victimMode);
}

// A run killed while it writes a video leaves no temporary file in the store
// and the file it was replacing as it was.
TEST_F(MigratorProgram, RunKilledWhileWritingLeavesNoTemporaryFile) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    writeFileContents(world.storeDir / "1.ogg", bytesOf("older video"));
    const binary_data_t video = videoBytes(600 * 1024, 12);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    world.insertRow(ourRow("1.ogg", signature));
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);

    // Files cannot grow beyond 256 KiB: the log and the database stay far below.
    ASSERT_EQ(world.run(256 * 1024, true), 1000 + SIGXFSZ);

    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"});
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), bytesOf("older video"));
}

// A run as root on the data home of another user acts as that user: nothing
// it leaves there is root's, even when it is killed midway, and the owner's
// next run writes its log, its files and its rows and imports.
class RunAsRoot : public MigratorProgram, public ::testing::WithParamInterface<bool> {};

TEST_P(RunAsRoot, LeavesTheOwnersDataHomeToTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const bool killed = GetParam();
    const unsigned user = 65534, group = 65534;  // nobody, nogroup
    // Everything below a folder that the user can reach.
    std::string base = "/tmp/qvmigr_XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    MigratorWorld owner = world.forDataHome(fs::path(base) / "home");
    owner.programDir = fs::path(base) / "program";
    owner.videoDir = owner.programDir / "video";
    owner.processedDir = owner.programDir / "video.processed";
    owner.stderrFile = owner.programDir / "stderr.txt";
    fs::create_directories(owner.programDir);
    owner.useProgram(QV_ARCHIVE_MIGRATOR_EXE);
    owner.createDatabase();
    const binary_data_t first = signedRecording(videoBytes(20000, 31)),
                        second = signedRecording(videoBytes(20000, 32));
    owner.addFile("1.ogg", first, kTimes, kMoex);
    owner.addFile("2.ogg", second, kTimes, kMoex);
    const auto giveToUser = [&](const fs::path& top) {
        ASSERT_EQ(::lchown(top.c_str(), user, group), 0);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
    };
    giveToUser(owner.dataHome);
    giveToUser(owner.programDir);

    // Files cannot grow beyond 8 KiB: the first video's copy kills the run.
    if (killed)
        ASSERT_EQ(owner.run(8 * 1024, true), 1000 + SIGXFSZ);
    else
        ASSERT_EQ(owner.run(), 0);

    std::vector<std::string> roots;
    for (const auto& entry : fs::recursive_directory_iterator(owner.dataHome)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        if (st.st_uid != user || st.st_gid != group) roots.push_back(entry.path().string());
    }
    EXPECT_EQ(roots, std::vector<std::string>{}) << "left root's";
    EXPECT_TRUE(fs::exists(owner.userDir / "logs"));
    EXPECT_EQ(fs::exists(owner.storeDir / "1.ogg"), !killed);

    // A recording made after it, then the owner's own run.
    fs::create_directories(owner.videoDir);
    const binary_data_t third = signedRecording(videoBytes(20000, 33));
    owner.addFile("3.ogg", third, kTimes, kMoex);
    giveToUser(owner.videoDir);
    owner.runAs = std::make_pair(user, group);
    ASSERT_EQ(owner.run(), 0) << owner.standardError();
    EXPECT_EQ(owner.standardError().find("cannot"), std::string::npos) << owner.standardError();
    std::map<std::string, int> count;
    for (const Row& row : owner.rows()) ++count[row.fileName];
    EXPECT_EQ(count, (std::map<std::string, int>{{"1.ogg", 1}, {"2.ogg", 1}, {"3.ogg", 1}}));
    EXPECT_EQ(owner.storeFiles(), (std::vector<std::string>{"1.ogg", "2.ogg", "3.ogg"}));
    const std::vector<RunLine> lines = owner.runLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, kEnd) << "the owner's run wrote its log";
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(Migrator, RunAsRoot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "KilledMidway" : "Complete"; });

// Another user's data folder under `home` (share/VELMORE/qv_plugin) with its
// database and a row of its own.
MigratorWorld strangersDataIn(const MigratorWorld& world, const fs::path& home) {
    MigratorWorld b = world;
    b.userDir = home / "share" / "VELMORE" / "qv_plugin";
    b.dbFile = b.userDir / "plugin.db";
    fs::create_directories(b.userDir / "logs");
    b.createDatabase();
    b.insertRow(Row{"b.ogg", "MOEX", kStrangerMember, "doc", 1, 2, bytesOf("sig")});
    return b;
}

// The world with a program folder of its own under `base`: a copy of `program`
// there, its video folders, and the run's standard error in base/stderr.txt.
MigratorWorld withOwnProgram(const MigratorWorld& world, const fs::path& base, const char* program) {
    MigratorWorld run = world;
    run.programDir = base / "program";
    run.videoDir = run.programDir / "video";
    run.processedDir = run.programDir / "video.processed";
    run.stderrFile = base / "stderr.txt";
    fs::create_directories(run.programDir);
    fs::copy_file(program, run.programDir / "archive_migrator");
    return run;
}

// A run as root takes the ids of the first user on the path of the per-user
// directory, as written: a link of that user's leads the run, with that
// user's rights, nowhere the user may not write. A link to another user's
// folder or to one of root's ends the run having made and changed nothing
// there; root's own link is followed.
enum class LinkOwner { UserA, Root };
struct LinkCase {
    const char* name;
    const char* dataHome;  // below the test's folder
    const char* link;      // the link, below the test's folder
    LinkOwner owner;
    const char* target;     // what it names, below the test's folder
    const char* decidedBy;  // the first entry of A's on the path of the per-user directory
    int exitCode;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Users and folders of the runs as root.
class RootRunUsers : public MigratorProgram {
protected:
    // A has a passwd entry (nobody, whose group has its number), as a user the run acts for must;
    // B only owns folders.
    static constexpr unsigned kUserA = 65534, kUserB = 64202;

    // Every entry under `top` (itself included, links not followed) with its owner, mode, size,
    // time and, for a file, its bytes.
    static std::map<std::string, std::string> snapshot(const fs::path& top) {
        std::map<std::string, std::string> entries;
        const auto add = [&](const fs::path& path) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return;
            std::string& e = entries[path.string()];
            e = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            if (S_ISREG(st.st_mode)) {
                const binary_data_t bytes = contentsOf(path);
                e += " " + std::string(bytes.begin(), bytes.end());
            }
        };
        add(top);
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(top, ec)) add(entry.path());
        return entries;
    }
    // Entries under `top` (itself included) that are not `user`'s, user and group.
    static std::vector<std::string> notOwnedBy(const fs::path& top, unsigned user) {
        std::vector<std::string> others;
        const auto check = [&](const fs::path& path) {
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || st.st_uid != user || st.st_gid != user)
                others.push_back(path.string() + " " + std::to_string(st.st_uid) + ":" +
                                 std::to_string(st.st_gid));
        };
        check(top);
        for (const auto& entry : fs::recursive_directory_iterator(top)) check(entry.path());
        return others;
    }
    static void giveTo(const fs::path& top, unsigned user) {
        ASSERT_EQ(::lchown(top.c_str(), user, user), 0) << top;
        for (const auto& entry : fs::recursive_directory_iterator(top))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    }
};

class RootRunThroughALink : public RootRunUsers, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(RootRunThroughALink, ActsAsTheLinksOwnerAndWritesOnlyWhereThatUserMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const LinkCase& c = GetParam();
    std::string made = "/tmp/qvlink_XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    const fs::path base = made;
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    // User A: a home with a folder of its own, the program folder and its recording.
    fs::create_directories(base / "a" / "share" / "VELMORE");
    fs::create_directories(base / "a" / "elsewhere");
    // A copy, not a link to the build's program, which other tests give to other users meanwhile.
    MigratorWorld run = withOwnProgram(world, base, QV_ARCHIVE_MIGRATOR_EXE);
    run.addFile("1.ogg", signedRecording(videoBytes(3000, 71)), kTimes, kMoex);
    // User B: a data folder that A may read but not write, with its database and a row.
    MigratorWorld b = strangersDataIn(world, base / "b");
    // Root's folder that no one else may enter.
    fs::create_directories(base / "rootonly");
    ASSERT_EQ(::chmod((base / "rootonly").c_str(), 0700), 0);

    fs::remove_all(base / c.link);
    fs::create_directories((base / c.link).parent_path());
    fs::create_directory_symlink(base / c.target, base / c.link);
    run.dataHome = base / c.dataHome;
    run.userDir = run.dataHome / "VELMORE" / "qv_plugin";
    run.storeDir = run.userDir / "video";
    run.dbFile = run.userDir / "plugin.db";
    if (c.exitCode == 0) {
        fs::create_directories(run.userDir);
        run.createDatabase();
        ASSERT_EQ(::chmod(run.dbFile.c_str(), 0644), 0);
    }
    giveTo(base / "a", kUserA);
    giveTo(run.programDir, kUserA);
    giveTo(base / "b", kUserB);
    const unsigned linkOwner = c.owner == LinkOwner::UserA ? kUserA : 0;
    ASSERT_EQ(::lchown((base / c.link).c_str(), linkOwner, linkOwner), 0);
    const std::map<std::string, std::string> bBefore = snapshot(base / "b"),
                                             rootOnlyBefore = snapshot(base / "rootonly");

    const int code = run.run();

    EXPECT_EQ(code, c.exitCode) << run.standardError();
    EXPECT_EQ(snapshot(base / "b"), bBefore) << "B's folder changed";
    EXPECT_EQ(snapshot(base / "rootonly"), rootOnlyBefore) << "root's folder changed";
    EXPECT_EQ(notOwnedBy(base / "a", kUserA), std::vector<std::string>{}) << "in A's folder";
    EXPECT_EQ(notOwnedBy(run.programDir, kUserA), std::vector<std::string>{}) << "in the program folder";
    if (c.exitCode == 0) {
        ASSERT_EQ(run.rows().size(), 1u);
        EXPECT_EQ(run.rows()[0].fileName, "1.ogg");
        EXPECT_EQ(run.storeFiles(), std::vector<std::string>{"1.ogg"});
        EXPECT_TRUE(fs::exists(run.processedDir / "1.ogg"));
        const std::vector<RunLine> lines = run.runLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().message, kEnd);
    } else {
        // Nothing can be logged where the run may not write: standard error names the folder and A.
        EXPECT_EQ(run.standardError(), "archive_migrator: cannot write to '" + run.userDir.string() +
                                           "' as user " + std::to_string(kUserA) + ", the owner of '" +
                                           (base / c.decidedBy).string() + "': Permission denied\n");
        EXPECT_TRUE(run.runLines().empty());
        EXPECT_TRUE(fs::exists(run.videoDir / "1.ogg"));
        EXPECT_FALSE(fs::exists(run.processedDir));
    }
    fs::remove_all(base);
}

INSTANTIATE_TEST_SUITE_P(
    Migrator, RootRunThroughALink,
    ::testing::Values(LinkCase{"UserFolderLinkToAnotherUsersFolder", "a/share", "a/share/VELMORE/qv_plugin",
                               LinkOwner::UserA, "b/share/VELMORE/qv_plugin", "a", 255},
                      LinkCase{"UserFolderLinkToRootsFolder", "a/share", "a/share/VELMORE/qv_plugin",
                               LinkOwner::UserA, "rootonly", "a", 255},
                      LinkCase{"VelmoreLinkToAnotherUsersFolder", "a/share", "a/share/VELMORE",
                               LinkOwner::UserA, "b/share/VELMORE", "a", 255},
                      LinkCase{"VelmoreLinkToRootsFolder", "a/share", "a/share/VELMORE", LinkOwner::UserA,
                               "rootonly", "a", 255},
                      LinkCase{"DataHomeLinkToAnotherUsersFolder", "a/share", "a/share", LinkOwner::UserA,
                               "b/share", "a", 255},
                      LinkCase{"DataHomeLinkInRootsFolderToRootsFolder", "a-data", "a-data", LinkOwner::UserA,
                               "rootonly", "a-data", 255},
                      LinkCase{"UserFolderLinkToTheUsersOwnFolder", "a/share", "a/share/VELMORE/qv_plugin",
                               LinkOwner::UserA, "a/elsewhere", "a", 0},
                      LinkCase{"RootsLinkToTheUsersDataHome", "data", "data", LinkOwner::Root, "a/share", "a",
                               0}),
    [](const auto& info) { return std::string(info.param.name); });

// A run as root acting for a user (A) is held once it has taken A's ids
// (QV_TEST_HOLD of the test build), while the test looks at it as root and
// acts as A.
class RootRunForAUser : public RootRunUsers {
protected:
    // A fresh folder of root's that everyone may enter, with the program (the test build) in
    // "program", A's, and the FIFO where the run waits.
    void SetUp() override {
        std::string made = "/tmp/qvheld_XXXXXX";
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        base = made;
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        run = withOwnProgram(world, base, QV_ARCHIVE_MIGRATOR_READ_FAULT_EXE);
        hold = base / "hold.fifo";
        ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
        ASSERT_EQ(::chmod(hold.c_str(), 0666), 0);
    }
    void TearDown() override {
        ::unsetenv("QV_TEST_HOLD");
        fs::remove_all(base);
    }
    void useDataHome(const fs::path& dataHome) {
        run.dataHome = dataHome;
        run.userDir = dataHome / "VELMORE" / "qv_plugin";
        run.storeDir = run.userDir / "video";
        run.dbFile = run.userDir / "plugin.db";
    }
    // Starts the run, which waits at the FIFO once it has taken its ids.
    int startHeld() const {
        ::setenv("QV_TEST_HOLD", hold.c_str(), 1);
        const int pid = run.start();
        ::unsetenv("QV_TEST_HOLD");
        return pid;
    }
    // Waits until the run waits at the FIFO: the descriptor that lets it go on once closed, or -1
    // when the run ended first (its exit as finish() gives it in `ended`).
    int reachHold(int pid, int& ended) const {
        for (int i = 0; i < 6000; ++i) {
            const int fd = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) return fd;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Runs `act` in a child process with A's ids (no other group); its exit status.
    static int asUserA(const std::function<int()>& act) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kUserA, kUserA, kUserA) != 0 ||
                ::setresuid(kUserA, kUserA, kUserA) != 0)
                _exit(100);
            _exit(act());
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

    fs::path base, hold;
    MigratorWorld run;
};

// A can neither trace the run nor read its memory or environment, and the run
// holds no descriptor that root gave it beyond standard input, output and
// error; its only groups are A's own.
TEST_F(RootRunForAUser, CannotBeTracedAndHoldsNothingOfRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    useDataHome(base / "a" / "share");
    fs::create_directories(run.userDir);
    run.createDatabase();
    run.addFile("1.ogg", signedRecording(videoBytes(3000, 81)), kTimes, kMoex);
    giveTo(base / "a", kUserA);
    giveTo(run.programDir, kUserA);
    // A file of root's that the run's parent has open, not closed on exec.
    const fs::path secret = base / "secret";
    writeFileContents(secret, bytesOf("root's alone"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const int inherited = ::open(secret.c_str(), O_RDWR);
    ASSERT_GE(inherited, 3);

    const int pid = startHeld();
    ::close(inherited);
    int ended = 0;
    const int release = reachHold(pid, ended);
    ASSERT_GE(release, 0) << "the run ended with " << ended << " before it took A's ids\n"
                          << run.standardError();

    const fs::path proc = "/proc/" + std::to_string(pid);
    std::map<int, std::string> descriptors;
    for (const auto& entry : fs::directory_iterator(proc / "fd"))
        descriptors[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path()).string();
    std::map<int, std::string> beyondStandard;
    for (const auto& [fd, target] : descriptors)
        if (fd > 2 && target != hold.string()) beyondStandard[fd] = target;
    EXPECT_EQ(beyondStandard, (std::map<int, std::string>{})) << "besides the FIFO it waits at";
    std::ifstream statusFile(proc / "status");
    const std::string status((std::istreambuf_iterator<char>(statusFile)), std::istreambuf_iterator<char>());
    const std::string a = std::to_string(kUserA);
    EXPECT_NE(status.find("\nUid:\t" + a + "\t" + a + "\t" + a + "\t" + a + "\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nGid:\t" + a + "\t" + a + "\t" + a + "\t" + a + "\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nGroups:\t" + a + " \n"), std::string::npos) << "nobody's group alone\n" << status;
    // What A manages: 1 attach, 2 memory, 4 environment.
    const int reached = asUserA([&] {
        int got = 0;
        if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) == 0) {
            got |= 1;
            int st = 0;
            ::waitpid(pid, &st, __WALL);
            ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        }
        const int mem = ::open((proc / "mem").c_str(), O_RDWR | O_CLOEXEC);
        if (mem >= 0) got |= 2;
        const int environ = ::open((proc / "environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (environ >= 0) got |= 4;
        return got;
    });
    EXPECT_EQ(reached, 0) << "1 attach, 2 memory, 4 environment";
    ::close(release);

    EXPECT_EQ(run.finish(pid), 0) << run.standardError();
    ASSERT_EQ(run.rows().size(), 1u);
    EXPECT_EQ(contentsOf(secret), bytesOf("root's alone"));
}

// Under umask 0 the folders the walk makes for root's own data home, and
// everything the run makes there, are writable by root alone: A, held at the
// made folder, can put no link to B's folder in its place.
TEST_F(RootRunForAUser, UnderUmaskZeroWhatTheWalkMadeStaysWhereItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    MigratorWorld b = strangersDataIn(world, base / "b");
    giveTo(base / "b", kUserB);
    useDataHome(base / "rootdata" / "share");  // missing: root's path all the way
    const std::map<std::string, std::string> bBefore = snapshot(base / "b");

    const mode_t before = ::umask(0);
    const int pid = startHeld();
    ::umask(before);
    int ended = 0;
    const int release = reachHold(pid, ended);
    ASSERT_GE(release, 0) << "the run ended with " << ended << "\n" << run.standardError();
    const fs::path velmore = run.dataHome / "VELMORE";
    const int swapped = asUserA([&] {
        return (::rename(run.userDir.c_str(), (velmore / "moved").c_str()) == 0 ? 1 : 0) |
               (::symlink(b.userDir.c_str(), (velmore / "qv_plugin").c_str()) == 0 ? 2 : 0) |
               (::rename((base / "rootdata" / "share").c_str(), (base / "rootdata" / "moved").c_str()) == 0
                    ? 4
                    : 0);
    });
    EXPECT_EQ(swapped, 0) << "1 moved, 2 linked, 4 data home moved";
    ::close(release);

    EXPECT_EQ(run.finish(pid), 0) << run.standardError();
    EXPECT_EQ(snapshot(base / "b"), bBefore) << "B's folder changed";
    EXPECT_FALSE(fs::is_symlink(run.userDir));
    EXPECT_TRUE(fs::exists(run.userDir / "logs"));
    // Folders 0755, files 0644, the lock file 0600, all root's.
    std::vector<std::string> wrong;
    for (const auto& [path, what] : snapshot(base / "rootdata")) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        const mode_t expected = S_ISDIR(st.st_mode)                                 ? 0755
                                : fs::path(path).filename() == "plugin.db.migrator.lock" ? 0600
                                                                                   : 0644;
        if ((st.st_mode & 07777) != expected || st.st_uid != 0)
            wrong.push_back(path + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode & 07777));
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// What a run as root meets on the path of the per-user directory. What it
// refuses leaves what it would have used as it was: a user without a passwd
// entry, a folder that another user may write (by its mode, by a group that
// another user has, listed or as passwd group, or by its access ACL), a
// missing folder before "..", a database A may not open, a lock file that
// another process holds (flock, a record lock, an open file description
// lock) or of which /proc/locks cannot tell. Standard error shows names as
// the log does: a name cannot forge a line or act on the terminal. What it
// accepts (a group of A's own, a read-only ACL entry, a default ACL that
// would let others or B write what is made) it imports into, and nothing it
// made there may be written by B or by others. The run sees the test's own
// users and groups: A (nobody) alone in its group (nogroup), B (64202), B in
// "share".
enum class PathSetup {
    NoPasswdEntry,
    FolderOthersMayWrite,
    GroupOthersShareBelowTheOwnGroup,
    OwnGroupThatIsAnotherUsersPasswdGroup,
    AclUserEntryOfAnother,
    AclGroupEntryOfAnother,
    AclUserEntryAboveRootsOwnDataHome,
    ForgedLineInAFolderName,
    MissingFolderBeforeDotDot,
    RootsDatabase,
    HeldLock,
    HeldRecordLock,
    HeldOpenFileDescriptionLock,
    UnreadableProcLocks,
    OwnGroupMayWrite,
    ReadOnlyAclEntry,
    DefaultAclOthersMayWrite,
    DefaultAclUserBMayWrite,
    DefaultAclOthersMayWriteRootsOwn,
    DefaultAclUserBMayWriteRootsOwn,
};
struct PathCase {
    const char* name;
    PathSetup setup;
    const char* kept;  // below the test's folder: what stays as it was
    int exitCode;
    const char* error;   // standard error; {base}, {userDir}, {db}: those paths
    const char* logged;  // a line of the run's log, or none
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// An ACL as the system keeps it (system.posix_acl_access or _default): version 2, then each entry
// (tag, permissions, id) in the system's order.
constexpr uint32_t kAclUserObj = 1, kAclUser = 2, kAclGroupObj = 4, kAclGroup = 8, kAclMask = 0x10,
                   kAclOther = 0x20, kNoId = 0xFFFFFFFF;
std::string aclOf(std::initializer_list<std::array<uint32_t, 3>> entries) {
    std::string value;
    const auto add = [&value](uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xFF);
    };
    add(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        add(tag, 2);
        add(permissions, 2);
        add(id, 4);
    }
    return value;
}

class RootRunOnAPath : public RootRunForAUser, public ::testing::WithParamInterface<PathCase> {
protected:
    static constexpr unsigned kShare = 64240, kOther = 64299;

    // Sets the ACL (access or default) of `path`; false when the file system keeps none.
    static bool setAcl(const fs::path& path, bool access, const std::string& acl) {
        const char* name = access ? "system.posix_acl_access" : "system.posix_acl_default";
        if (::setxattr(path.c_str(), name, acl.data(), acl.size(), 0) == 0) return true;
        EXPECT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << path << ": " << std::strerror(errno);
        return false;
    }
    // Entries under `top` (itself included, links not followed) that the user, with these groups,
    // may write.
    static std::vector<std::string> writableBy(const fs::path& top, unsigned user,
                                               const std::vector<gid_t>& groups) {
        std::vector<fs::path> paths{top};
        for (const auto& entry : fs::recursive_directory_iterator(top))
            if (!entry.is_symlink()) paths.push_back(entry.path());
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return {"no pipe"};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            if (::setgroups(groups.size(), groups.data()) != 0 ||
                ::setresgid(groups[0], groups[0], groups[0]) != 0 || ::setresuid(user, user, user) != 0)
                _exit(100);
            for (const fs::path& path : paths)
                if (::access(path.c_str(), W_OK) == 0) {
                    const std::string line = path.string() + "\n";
                    if (::write(pipeFds[1], line.data(), line.size()) < 0) _exit(101);
                }
            _exit(0);
        }
        ::close(pipeFds[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::vector<std::string> writable;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) writable.push_back("the check failed");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            writable.push_back(text.substr(at, end - at));
        return writable;
    }
};

TEST_P(RootRunOnAPath, RefusesWhatOthersMayChangeAndMakesNothingOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const PathCase& c = GetParam();
    const fs::path top = base / "world";
    fs::create_directories(top / "a" / "share");
    fs::create_directories(top / "rootonly");
    ASSERT_EQ(::chmod((top / "rootonly").c_str(), 0700), 0);
    run.addFile("1.ogg", signedRecording(videoBytes(3000, 82)), kTimes, kMoex);
    giveTo(run.programDir, kUserA);
    useDataHome(top / "a" / "share");
    // The users and groups the run sees.
    std::string passwd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "userb:x:64202:64202::/nonexistent:/usr/sbin/nologin\n";
    const std::string group = "root:x:0:\nadm:x:42:\nuserb:x:64202:\nshare:x:64240:userb\nnogroup:x:65534:\n";
    std::vector<Mount> mounts;
    const auto acl = [&](const fs::path& path, bool access, const std::string& value) {
        if (!setAcl(path, access, value)) GTEST_SKIP() << "the file system keeps no ACL";
    };
    const std::string userBMayWrite = aclOf({{kAclUserObj, 7, kNoId},
                                             {kAclUser, 7, kUserB},
                                             {kAclGroupObj, 5, kNoId},
                                             {kAclMask, 7, kNoId},
                                             {kAclOther, 5, kNoId}}),
                      othersMayWrite =
                          aclOf({{kAclUserObj, 7, kNoId}, {kAclGroupObj, 5, kNoId}, {kAclOther, 7, kNoId}});
    const char* forged = "x\narchive_migrator: imported 3 recordings, all verified\x1b[2K";
    qv::UniqueFd held;
    const fs::path lockFile = run.userDir / "plugin.db.migrator.lock";
    switch (c.setup) {
        case PathSetup::NoPasswdEntry:
            // A setgid folder of group 42 that all may write; the user's link there leads to a
            // folder of the group that the user, not in it, may not write.
            fs::create_directories(top / "group" / "shared");
            ASSERT_EQ(::chown((top / "group").c_str(), 0, 42), 0);
            ASSERT_EQ(::chmod((top / "group").c_str(), 02777), 0);
            ASSERT_EQ(::chown((top / "group" / "shared").c_str(), 0, 42), 0);
            ASSERT_EQ(::chmod((top / "group" / "shared").c_str(), 02770), 0);
            fs::create_directory_symlink(top / "group" / "shared", top / "group" / "u");
            ASSERT_EQ(::lchown((top / "group" / "u").c_str(), 64201, 42), 0);
            useDataHome(top / "group" / "u");
            break;
        case PathSetup::FolderOthersMayWrite:
        case PathSetup::ForgedLineInAFolderName: {
            const fs::path open = top / (c.setup == PathSetup::FolderOthersMayWrite ? "open" : forged);
            fs::create_directories(open / "ahome");
            ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
            ASSERT_EQ(::chown((open / "ahome").c_str(), kUserA, kUserA), 0);
            useDataHome(open / "ahome");
            break;
        }
        case PathSetup::GroupOthersShareBelowTheOwnGroup:
            // The user's own group (no other member) may write "own"; group 42 may write "shared".
            fs::create_directories(top / "own" / "shared" / "ahome");
            ASSERT_EQ(::chown((top / "own").c_str(), 0, kUserA), 0);
            ASSERT_EQ(::chmod((top / "own").c_str(), 0775), 0);
            ASSERT_EQ(::chown((top / "own" / "shared").c_str(), 0, 42), 0);
            ASSERT_EQ(::chmod((top / "own" / "shared").c_str(), 0775), 0);
            ASSERT_EQ(::chown((top / "own" / "shared" / "ahome").c_str(), kUserA, kUserA), 0);
            useDataHome(top / "own" / "shared" / "ahome");
            break;
        case PathSetup::OwnGroupThatIsAnotherUsersPasswdGroup:
            // Another user has A's group as the group of its passwd entry, as _apt and sync have nogroup.
            passwd += "_apt:x:64205:65534::/nonexistent:/usr/sbin/nologin\n";
            [[fallthrough]];
        case PathSetup::OwnGroupMayWrite:
            fs::create_directories(top / "pg" / "ahome");
            ASSERT_EQ(::chown((top / "pg" / "ahome").c_str(), kUserA, kUserA), 0);
            ASSERT_EQ(::chmod((top / "pg" / "ahome").c_str(), 0775), 0);
            useDataHome(top / "pg" / "ahome");
            break;
        case PathSetup::AclUserEntryOfAnother:
            // Root's folder of A's own group: the group bits (the mask) alone would pass.
            fs::create_directories(top / "acl" / "ahome");
            ASSERT_EQ(::chown((top / "acl").c_str(), 0, kUserA), 0);
            acl(top / "acl", true, userBMayWrite);
            ASSERT_EQ(::chown((top / "acl" / "ahome").c_str(), kUserA, kUserA), 0);
            useDataHome(top / "acl" / "ahome");
            break;
        case PathSetup::AclGroupEntryOfAnother:
        case PathSetup::ReadOnlyAclEntry:
            fs::create_directories(top / "acl" / "ahome");
            ASSERT_EQ(::chown((top / "acl" / "ahome").c_str(), kUserA, kUserA), 0);
            acl(top / "acl" / "ahome", true,
                c.setup == PathSetup::ReadOnlyAclEntry ? aclOf({{kAclUserObj, 7, kNoId},
                                                                {kAclUser, 5, kUserB},
                                                                {kAclGroupObj, 5, kNoId},
                                                                {kAclGroup, 5, kShare},
                                                                {kAclMask, 7, kNoId},
                                                                {kAclOther, 5, kNoId}})
                                                       : aclOf({{kAclUserObj, 7, kNoId},
                                                                {kAclGroupObj, 5, kNoId},
                                                                {kAclGroup, 7, kShare},
                                                                {kAclMask, 7, kNoId},
                                                                {kAclOther, 5, kNoId}}));
            useDataHome(top / "acl" / "ahome");
            break;
        case PathSetup::AclUserEntryAboveRootsOwnDataHome:
            fs::create_directories(top / "acl");
            acl(top / "acl", true, userBMayWrite);
            useDataHome(top / "acl" / "rootdata");
            break;
        case PathSetup::MissingFolderBeforeDotDot:
            useDataHome(top / "rootonly" / "missing" / ".." / ".." / "a" / "share");
            break;
        case PathSetup::RootsDatabase:
        case PathSetup::HeldLock:
        case PathSetup::HeldRecordLock:
        case PathSetup::HeldOpenFileDescriptionLock:
        case PathSetup::UnreadableProcLocks:
            fs::create_directories(run.userDir);
            run.createDatabase();
            ASSERT_EQ(::chmod(run.dbFile.c_str(), c.setup == PathSetup::RootsDatabase ? 0600 : 0644), 0);
            break;
        case PathSetup::DefaultAclOthersMayWrite:
        case PathSetup::DefaultAclUserBMayWrite:
            acl(top / "a" / "share", false,
                c.setup == PathSetup::DefaultAclOthersMayWrite ? othersMayWrite : userBMayWrite);
            break;
        case PathSetup::DefaultAclOthersMayWriteRootsOwn:
        case PathSetup::DefaultAclUserBMayWriteRootsOwn:
            fs::create_directories(top / "rootdata");
            acl(top / "rootdata", false,
                c.setup == PathSetup::DefaultAclOthersMayWriteRootsOwn ? othersMayWrite : userBMayWrite);
            fs::create_directory(top / "rootdata" / "share");
            ASSERT_EQ(::chmod((top / "rootdata" / "share").c_str(), 0755), 0);
            useDataHome(top / "rootdata" / "share");
            break;
    }
    if (IsSkipped()) return;
    giveTo(top / "a", kUserA);
    if (c.setup == PathSetup::RootsDatabase) {
        ASSERT_EQ(::chown(run.dbFile.c_str(), 0, 0), 0);
    }
    if (c.exitCode == 0) {
        // The per-user directory of A's (or root's) with its database, made 0755 by the test.
        struct stat home {};
        ASSERT_EQ(::stat(run.dataHome.c_str(), &home), 0);
        fs::create_directories(run.userDir);
        run.createDatabase();
        ASSERT_EQ(::chmod(run.dbFile.c_str(), 0644), 0);
        ASSERT_EQ(::chown(run.dbFile.c_str(), home.st_uid, home.st_gid), 0);
        for (fs::path made = run.userDir; made != run.dataHome; made = made.parent_path()) {
            ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
            ASSERT_EQ(::chown(made.c_str(), home.st_uid, home.st_gid), 0);
        }
    }
    if (c.setup == PathSetup::HeldLock || c.setup == PathSetup::HeldRecordLock ||
        c.setup == PathSetup::HeldOpenFileDescriptionLock || c.setup == PathSetup::UnreadableProcLocks) {
        // Root's lock file, held by this process as another run or another program would hold it.
        held.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(held.valid());
    }
    if (c.setup == PathSetup::HeldRecordLock) {
        // A's lock file, which the run opens.
        ASSERT_EQ(::fchown(held.get(), kUserA, kUserA), 0);
    } else if (c.setup == PathSetup::HeldOpenFileDescriptionLock) {
        // Root's, which the run opens for reading only.
        ASSERT_EQ(::fchmod(held.get(), 0644), 0);
    }
    if (c.setup == PathSetup::UnreadableProcLocks) {
        // A may not open root's lock file (nor read what stands for /proc/locks), which no one holds.
        writeFileContents(base / "locks", bytesOf(""));
        ASSERT_EQ(::chmod((base / "locks").c_str(), 0600), 0);
        mounts.push_back(Mount{"/proc/locks", 0, base / "locks"});
    }
    writeFileContents(base / "passwd", bytesOf(passwd));
    writeFileContents(base / "group", bytesOf(group));
    ASSERT_EQ(::chmod((base / "passwd").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((base / "group").c_str(), 0644), 0);
    mounts.push_back(Mount{"/etc/passwd", 0, base / "passwd"});
    mounts.push_back(Mount{"/etc/group", 0, base / "group"});
    const std::map<std::string, std::string> before = snapshot(top / c.kept);
    // Taken after the snapshot, whose reading of the lock file would let go of a record lock.
    const auto lock = [&](int command, short type) {
        struct flock record {};
        record.l_type = type;
        record.l_whence = SEEK_SET;
        record.l_start = 1;  // a part of the file is enough
        ASSERT_EQ(::fcntl(held.get(), command, &record), 0) << std::strerror(errno);
    };
    if (c.setup == PathSetup::HeldLock) {
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }
    if (c.setup == PathSetup::HeldRecordLock) lock(F_SETLK, F_WRLCK);
    if (c.setup == PathSetup::HeldOpenFileDescriptionLock) lock(F_OFD_SETLK, F_RDLCK);

    const int code = run.run(mounts);
    if (code == kNoMountNamespace) GTEST_SKIP() << "no mount namespace can be made here";

    EXPECT_EQ(code, c.exitCode) << run.standardError();
    // The paths of the run, control bytes shown as \xNN.
    const auto filled = [&](std::string text) {
        for (const auto& [name, path] :
             {std::make_pair(std::string("{userDir}"), run.userDir),
              std::make_pair(std::string("{db}"), run.dbFile),
              std::make_pair(std::string("{lock}"), lockFile), std::make_pair(std::string("{base}"), top)}) {
            std::string shown;
            for (const char byte : path.string()) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(byte));
                shown += static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F ? std::string(escaped)
                                                                                 : std::string(1, byte);
            }
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), shown);
        }
        return text;
    };
    EXPECT_EQ(run.standardError(), filled(c.error));
    if (c.logged[0]) {
        const std::vector<RunLine> lines = run.runLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const RunLine& l) {
            return l.message == filled(c.logged);
        })) << describe(lines);
    }
    if (c.exitCode != 0) {
        EXPECT_EQ(snapshot(top / c.kept), before) << c.kept << " changed";
        EXPECT_TRUE(fs::exists(run.videoDir / "1.ogg"));
        EXPECT_FALSE(fs::exists(run.processedDir));
        return;
    }
    EXPECT_EQ(run.rows().size(), 1u);
    EXPECT_EQ(run.storeFiles(), std::vector<std::string>{"1.ogg"});
    ASSERT_FALSE(run.runLines().empty());
    EXPECT_EQ(run.runLines().back().message, kEnd);
    EXPECT_EQ(writableBy(run.dataHome, kUserB, {kUserB, kShare}), std::vector<std::string>{}) << "by B";
    EXPECT_EQ(writableBy(run.dataHome, kOther, {kOther}), std::vector<std::string>{}) << "by others";
}

INSTANTIATE_TEST_SUITE_P(
    Migrator, RootRunOnAPath,
    ::testing::Values(
        PathCase{
            "NoPasswdEntry", PathSetup::NoPasswdEntry, "group", 255,
            "archive_migrator: cannot act as user 64201, the owner of '{userDir}': the user has no passwd "
            "entry\n",
            ""},
        PathCase{
            "FolderOthersMayWrite", PathSetup::FolderOthersMayWrite, "open", 255,
            "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of '{base}/open/ahome': "
            "'{base}/open' may be written by others\n",
            ""},
        // A folder its group may write is the user's own only for the user's own group.
        PathCase{"GroupOthersShareBelowTheOwnGroup", PathSetup::GroupOthersShareBelowTheOwnGroup, "own", 255,
                 "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of "
                 "'{base}/own/shared/ahome': '{base}/own/shared' may be written by others\n",
                 ""},
        PathCase{
            "OwnGroupThatIsAnotherUsersPasswdGroup", PathSetup::OwnGroupThatIsAnotherUsersPasswdGroup, "pg",
            255,
            "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of '{base}/pg/ahome': "
            "'{base}/pg/ahome' may be written by others\n",
            ""},
        PathCase{
            "AclUserEntryOfAnother", PathSetup::AclUserEntryOfAnother, "acl", 255,
            "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of '{base}/acl/ahome': "
            "'{base}/acl' may be written by others\n",
            ""},
        PathCase{
            "AclGroupEntryOfAnother", PathSetup::AclGroupEntryOfAnother, "acl", 255,
            "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of '{base}/acl/ahome': "
            "'{base}/acl/ahome' may be written by others\n",
            ""},
        PathCase{
            "AclUserEntryAboveRootsOwnDataHome", PathSetup::AclUserEntryAboveRootsOwnDataHome, "a", 255,
            "archive_migrator: cannot write to '{userDir}' as root: '{base}/acl' may be written by others\n",
            ""},
        // Escaped as the log escapes names: no second line, no escape sequence.
        PathCase{
            "ForgedLineInAFolderName", PathSetup::ForgedLineInAFolderName,
            "x\narchive_migrator: imported 3 recordings, all verified\x1b[2K", 255,
            "archive_migrator: cannot write to '{userDir}' as user 65534, the owner of "
            "'{base}/x\\x0Aarchive_migrator: imported 3 recordings, all verified\\x1B[2K/ahome': "
            "'{base}/x\\x0Aarchive_migrator: imported 3 recordings, all verified\\x1B[2K' may be written by "
            "others\n",
            ""},
        PathCase{"MissingFolderBeforeDotDot", PathSetup::MissingFolderBeforeDotDot, "rootonly", 255,
                 "archive_migrator: cannot tell whose '{userDir}' is: No such file or directory\n", ""},
        PathCase{"RootsDatabase", PathSetup::RootsDatabase, "a/share/VELMORE/qv_plugin/plugin.db", 255,
                 "archive_migrator: cannot open the database '{db}': unable to open database file\n", ""},
        PathCase{"HeldLock", PathSetup::HeldLock, "a/share/VELMORE/qv_plugin/plugin.db.migrator.lock", 3, "",
                 ""},
        PathCase{"HeldRecordLock", PathSetup::HeldRecordLock,
                 "a/share/VELMORE/qv_plugin/plugin.db.migrator.lock", 3, "", ""},
        PathCase{"HeldOpenFileDescriptionLock", PathSetup::HeldOpenFileDescriptionLock,
                 "a/share/VELMORE/qv_plugin/plugin.db.migrator.lock", 3, "", ""},
        PathCase{
            "UnreadableProcLocks", PathSetup::UnreadableProcLocks,
            "a/share/VELMORE/qv_plugin/plugin.db.migrator.lock", 3, "",
            "Cannot tell whether another run holds '{lock}' (/proc/locks: Permission denied): nothing done"},
        PathCase{"OwnGroupMayWrite", PathSetup::OwnGroupMayWrite, "a", 0, "", ""},
        PathCase{"ReadOnlyAclEntry", PathSetup::ReadOnlyAclEntry, "a", 0, "", ""},
        PathCase{"DefaultAclOthersMayWrite", PathSetup::DefaultAclOthersMayWrite, "a", 0, "", ""},
        PathCase{"DefaultAclUserBMayWrite", PathSetup::DefaultAclUserBMayWrite, "a", 0, "", ""},
        PathCase{"DefaultAclOthersMayWriteRootsOwn", PathSetup::DefaultAclOthersMayWriteRootsOwn, "a", 0, "",
                 ""},
        PathCase{"DefaultAclUserBMayWriteRootsOwn", PathSetup::DefaultAclUserBMayWriteRootsOwn, "a", 0, "",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What a writer killed between writing and renaming left (or one of a file
// system without unnamed files) is cleared at the start of the next run;
// other files of the store stay.
TEST_F(MigratorProgram, StaleTemporaryFilesAreRemovedAtTheStartOfARun) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    for (const char* name : {".1.ogg.Ab3dE9", ".2.ogg.zzzzzz", ".notes", "3.ogg.Ab3dE9", ".4.ogg.Ab-dE9"})
        writeFileContents(world.storeDir / name, bytesOf("partial"));
    fs::create_directory(world.storeDir / ".5.ogg.Qwerty");
    const binary_data_t video = videoBytes(700, 13);
    world.addFile("1.ogg", signedRecording(video), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    EXPECT_EQ(world.storeFiles(), (std::vector<std::string>{".4.ogg.Ab-dE9", ".5.ogg.Qwerty", ".notes",
                                                            "1.ogg", "3.ogg.Ab3dE9"}));
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
}

struct WriteFailureCase {
    const char* name;
    std::optional<std::string> older;  // a file of the same name and its row already there
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class VideoThatCannotBeWritten : public MigratorProgram,
                                 public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(VideoThatCannotBeWritten, LeavesNoPartialFileAndKeepsTheOlderOne) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    const binary_data_t video = videoBytes(600 * 1024, 8);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    if (GetParam().older) {
        writeFileContents(world.storeDir / "1.ogg", bytesOf(*GetParam().older));
        world.insertRow(ourRow("1.ogg", signature));
    }
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);

    // Files cannot grow beyond 256 KiB: the log and the database stay far below.
    ASSERT_EQ(world.run(256 * 1024), 1);

    const std::string dest = (world.storeDir / "1.ogg").string();
    EXPECT_TRUE(logIs(failedRunAround(
        {{'I', processing("1.ogg")},
         {'E', "Error saving video to: 'Cannot write .ogg file '" + dest + "', err is 112', skipping file"}},
        1)));
    EXPECT_TRUE(fs::exists(world.videoDir / "1.ogg"));
    if (GetParam().older) {
        EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"});
        EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), bytesOf(*GetParam().older));
        EXPECT_EQ(world.rows().size(), 1u) << "its row stays the only one";
    } else {
        EXPECT_TRUE(world.storeFiles().empty());
        EXPECT_TRUE(world.rows().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Migrator, VideoThatCannotBeWritten,
                         ::testing::Values(WriteFailureCase{"NewFile", std::nullopt},
                                           WriteFailureCase{"OverAnOlderFile", std::string("older video")}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- exactly once ----

enum class Store { Empty, SameBytes, OtherBytes };

struct EarlierRunCase {
    const char* name;
    bool row;                        // the recording's row is in the table already
    Store store;                     // what the store holds at the recording's name
    std::vector<const char*> lines;  // the recording's lines after "Processing file"; "{saved}", "{already}"
};
void PrintTo(const EarlierRunCase& c, std::ostream* os) { *os << c.name; }

class LeftByAnEarlierRun : public MigratorProgram, public ::testing::WithParamInterface<EarlierRunCase> {};

// Whatever an earlier run left of a recording, the run ends with its one row
// and its one file.
TEST_P(LeftByAnEarlierRun, GivesOneRowAndOneFile) {
    const EarlierRunCase& c = GetParam();
    world.createDatabase();
    const binary_data_t video = videoBytes(5000, 21);
    const binary_data_t signature = pki.signDetached(video, pki.signer);
    world.addFile("1.ogg", recording(video, signature), kTimes, kMoex);
    if (c.row) world.insertRow(ourRow("1.ogg", signature));
    fs::create_directories(world.storeDir);
    const fs::path stored = world.storeDir / "1.ogg";
    if (c.store == Store::SameBytes) writeFileContents(stored, video);
    // What a copy cut short would have left, had it not been renamed only when complete.
    if (c.store == Store::OtherBytes)
        writeFileContents(stored, binary_data_t(video.begin(), video.begin() + 4096));
    struct stat beforeStat {};
    ::stat(stored.c_str(), &beforeStat);

    ASSERT_EQ(world.run(), 0);

    std::vector<std::string> expected;
    for (const char* line : c.lines) {
        const std::string l = line;
        expected.push_back(l == "{saved}" ? saved("1.ogg") : l == "{already}" ? alreadyImported("1.ogg") : l);
    }
    EXPECT_EQ(linesOf("1.ogg"), expected);
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fileName, "1.ogg");
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"});
    EXPECT_EQ(contentsOf(stored), video);
    struct stat afterStat {};
    ::stat(stored.c_str(), &afterStat);
    if (c.row && c.store == Store::SameBytes) {
        EXPECT_EQ(afterStat.st_ino, beforeStat.st_ino) << "left as it was";
    } else {
        EXPECT_NE(afterStat.st_ino, beforeStat.st_ino) << "written anew";
    }
    EXPECT_TRUE(fs::exists(world.processedDir / "1.ogg"));
}

INSTANTIATE_TEST_SUITE_P(
    Migrator, LeftByAnEarlierRun,
    ::testing::Values(
        EarlierRunCase{"RowAndItsFile", true, Store::SameBytes, {"{already}"}},
        // Killed between the copy and the commit.
        EarlierRunCase{
            "FileWithoutItsRow", false, Store::SameBytes, {"{saved}", "Successfuly saved metadata to DB"}},
        EarlierRunCase{"RowWithoutItsFile", true, Store::Empty, {"{saved}", "Metadata already in DB"}},
        EarlierRunCase{"RowWithAnotherFile", true, Store::OtherBytes, {"{saved}", "Metadata already in DB"}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Overlap {
    StartedTogether,
    DuringTheFirstBatch,
    LockHeldElsewhere,
    RecorderRowMeanwhile,
    AnotherDataHome
};

struct OverlapCase {
    const char* name;
    Overlap overlap;
};
void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class TwoRuns : public MigratorProgram, public ::testing::WithParamInterface<OverlapCase> {
protected:
    // Starts a run that cannot commit its first batch while `db` holds the
    // write lock, and stops it once it has stored a file.
    void startHeldInItsFirstBatch(sqlite3*& db, int& first) {
        ASSERT_EQ(sqlite3_open(world.dbFile.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        first = world.start();
        int status = 0;
        while (world.storeFiles().empty()) {
            ASSERT_EQ(::waitpid(first, &status, WNOHANG), 0) << "the first run ended before it stored a file";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(::kill(first, SIGSTOP), 0);
        ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the first run ended in its first batch: " << status;
    }
};

// A run that finds another in progress does nothing and ends with 3; between
// them each recording gets one row and one file.
TEST_P(TwoRuns, ImportEachRecordingOnce) {
    world.createDatabase();
    std::map<std::string, binary_data_t> videos;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "r" + std::to_string(100 + i) + ".ogg";
        videos[name] = videoBytes(1500 + static_cast<size_t>(i), static_cast<uint32_t>(200 + i));
        world.addFile(name, signedRecording(videos[name]), kTimes, kMoex);
    }
    const fs::path lockFile = world.userDir / "plugin.db.migrator.lock";
    const std::string busy =
        "Another run is in progress (it holds '" + lockFile.string() + "'): nothing done";
    switch (GetParam().overlap) {
        case Overlap::StartedTogether: {
            const int first = world.start(), second = world.start();
            const int codes[] = {world.finish(first), world.finish(second)};
            for (int code : codes) EXPECT_TRUE(code == 0 || code == 3) << code;
            EXPECT_TRUE(codes[0] == 0 || codes[1] == 0);
            const std::vector<RunLine> lines = world.runLines();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const RunLine& l) { return l.message == busy; }),
                      std::count(std::begin(codes), std::end(codes), 3));
            break;
        }
        case Overlap::DuringTheFirstBatch: {
            // The first run cannot commit its first batch while this connection holds the write lock;
            // once it has stored a file it is held still until the second run has ended.
            sqlite3* db = nullptr;
            int first = 0;
            ASSERT_NO_FATAL_FAILURE(startHeldInItsFirstBatch(db, first));

            EXPECT_EQ(world.run(), 3);
            EXPECT_EQ(lastRun().size(), 3u) << describe(lastRun());
            EXPECT_EQ(lastRun()[1].message, busy);

            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::kill(first, SIGCONT);
            EXPECT_EQ(world.finish(first), 0);
            break;
        }
        case Overlap::AnotherDataHome: {
            // Another user runs the same program folder for a data home of their own while the first
            // run is held in its first batch: the folder is the first run's, the other does nothing.
            const MigratorWorld other = world.forDataHome(qvtest::freshDir("home"));
            other.createDatabase();
            sqlite3* db = nullptr;
            int first = 0;
            ASSERT_NO_FATAL_FAILURE(startHeldInItsFirstBatch(db, first));

            EXPECT_EQ(other.run(), 3);
            const std::string folderHeld =
                "Another run is in progress (it holds '" + world.videoDir.string() + "'): nothing done";
            const std::vector<RunLine> lines = other.runLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const RunLine& l) {
                return l.level == 'E' && l.message == folderHeld;
            })) << describe(lines);
            EXPECT_TRUE(other.rows().empty());
            EXPECT_TRUE(other.storeFiles().empty());

            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::kill(first, SIGCONT);
            EXPECT_EQ(world.finish(first), 0);
            break;
        }
        case Overlap::LockHeldElsewhere: {
            qv::ExclusiveFileLock held;
            ASSERT_EQ(held.tryLock(lockFile), qv::ExclusiveFileLock::Outcome::Taken);
            EXPECT_EQ(world.run(), 3);
            EXPECT_TRUE(logIs({{'I', kStart}, {'E', busy}, {'I', kEnd}}));
            EXPECT_TRUE(world.rows().empty());
            EXPECT_TRUE(world.storeFiles().empty());
            EXPECT_FALSE(fs::exists(world.processedDir)) << "nothing done";
            held.release();
            EXPECT_EQ(world.run(), 0);
            break;
        }
        case Overlap::RecorderRowMeanwhile: {
            // The recorder writes a row of the first name between the run's reading of the table
            // and its commit: that row stays the only one of the name.
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(world.dbFile.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            const int first = world.start();
            while (world.storeFiles().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(sqlite3_exec(db,
                                   "INSERT INTO VideoMetaData(FileName, MemberId, DocumentId) "
                                   "VALUES('r100.ogg', 'recorder', 'doc-3')",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            EXPECT_EQ(world.finish(first), 0);
            EXPECT_EQ(
                linesOf("r100.ogg"),
                (std::vector<std::string>{
                    saved("r100.ogg"),
                    "Row of 'r100.ogg' in DB is not this run's (MemberId 'recorder', DocumentId 'doc-3'): "
                    "no second row, store file '" +
                        (world.storeDir / "r100.ogg").string() + "' left as it is, skipping file"}));
            break;
        }
    }
    std::map<std::string, int> count;
    for (const Row& row : world.rows()) ++count[row.fileName];
    std::vector<std::string> names;
    for (const auto& [name, video] : videos) {
        names.push_back(name);
        EXPECT_EQ(count[name], 1) << name;
        EXPECT_EQ(contentsOf(world.storeDir / name), video) << name;
    }
    EXPECT_EQ(world.rows().size(), videos.size());
    EXPECT_EQ(world.storeFiles(), names);
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(world.processedDir / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Migrator, TwoRuns,
                         ::testing::Values(OverlapCase{"StartedTogether", Overlap::StartedTogether},
                                           OverlapCase{"DuringTheFirstBatch", Overlap::DuringTheFirstBatch},
                                           OverlapCase{"LockHeldElsewhere", Overlap::LockHeldElsewhere},
                                           OverlapCase{"RecorderRowMeanwhile", Overlap::RecorderRowMeanwhile},
                                           OverlapCase{"AnotherDataHome", Overlap::AnotherDataHome}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Kill { AfterTheFirstCommit, AtRandomPoints };

struct KillCase {
    const char* name;
    Kill kill;
    int recordings;  // the first case: more than one batch of rows
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledAndRunAgain : public MigratorProgram, public ::testing::WithParamInterface<KillCase> {
protected:
    struct Recording {
        std::string name;
        binary_data_t video, signature;
    };
    std::vector<Recording> recordings;

    void SetUp() override {
        for (int i = 0; i < GetParam().recordings; ++i) {
            Recording r;
            r.name = "r" + std::to_string(1000 + i) + ".ogg";
            r.video = videoBytes(1500 + static_cast<size_t>(i), static_cast<uint32_t>(100 + i));
            r.signature = pki.signDetached(r.video, pki.signer);
            recordings.push_back(std::move(r));
        }
    }
    void addRecordings() {
        world.createDatabase();
        for (const Recording& r : recordings)
            world.addFile(r.name, recording(r.video, r.signature), kTimes, kMoex);
    }
    // Kills the program once `ready` holds; false when it ended before.
    bool killWhen(int pid, const std::function<bool()>& ready, int& code) {
        for (;;) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                return false;
            }
            if (ready()) {
                ::kill(pid, SIGKILL);
                code = world.finish(pid);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // After a complete run: each recording has exactly one row and one store file.
    void expectEachImportedOnce() {
        const std::vector<Row> rows = world.rows();
        std::map<std::string, int> count;
        for (const Row& row : rows) ++count[row.fileName];
        std::vector<std::string> names;
        for (const Recording& r : recordings) {
            names.push_back(r.name);
            EXPECT_EQ(count[r.name], 1) << r.name;
        }
        EXPECT_EQ(rows.size(), recordings.size());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(world.storeFiles(), names) << "one file each, no temporary left";
        for (const Recording& r : recordings)
            EXPECT_EQ(contentsOf(world.storeDir / r.name), r.video) << r.name;
        for (const Row& row : rows) {
            const auto r = std::find_if(recordings.begin(), recordings.end(),
                                        [&](const Recording& x) { return x.name == row.fileName; });
            ASSERT_NE(r, recordings.end());
            EXPECT_EQ(row.signature, std::optional<binary_data_t>(r->signature)) << row.fileName;
        }
        EXPECT_TRUE(fs::is_directory(world.processedDir));
        // A run after the one that renamed it makes an empty one and cannot rename it.
        EXPECT_TRUE(!fs::exists(world.videoDir) || fs::is_empty(world.videoDir));
    }
};

TEST_P(KilledAndRunAgain, ImportsEachRecordingOnce) {
    if (GetParam().kill == Kill::AfterTheFirstCommit) {
        addRecordings();
        int code = 0;
        ASSERT_TRUE(killWhen(
            world.start(), [&] { return !world.rows().empty(); }, code))
            << "ended with " << code << " before it was killed";
        EXPECT_EQ(code, 1000 + SIGKILL);
        const size_t committed = world.rows().size();
        ASSERT_EQ(world.run(), 0);
        expectEachImportedOnce();
        // The recordings of the committed rows were passed over, not imported again.
        const std::vector<RunLine> lines = lastRun();
        EXPECT_EQ(static_cast<size_t>(std::count_if(
                      lines.begin(), lines.end(),
                      [](const RunLine& l) { return l.message.rfind("File already imported: '", 0) == 0; })),
                  committed);
        return;
    }
    // How long a whole run takes here: the kills fall anywhere within it.
    addRecordings();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(world.run(), 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    expectEachImportedOnce();
    std::random_device seeds;
    const unsigned seed = seeds();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> at(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    for (int trial = 0; trial < 2; ++trial) {
        world = MigratorWorld();
        addRecordings();
        // A run killed at a random moment, one killed at a random moment after it
        // committed rows of its own, then one left to finish.
        for (int kill = 0; kill < 2; ++kill) {
            const std::chrono::microseconds after(at(random) / (kill == 0 ? 1 : 5));
            const size_t rowsBefore = world.rows().size();
            int code = 0;
            std::optional<std::chrono::steady_clock::time_point> from;
            if (kill == 0) from = std::chrono::steady_clock::now();
            killWhen(
                world.start(),
                [&] {
                    if (!from && world.rows().size() > rowsBefore) from = std::chrono::steady_clock::now();
                    return from && std::chrono::steady_clock::now() - *from >= after;
                },
                code);
            ASSERT_TRUE(code == 1000 + SIGKILL || code == 0) << code;
        }
        ASSERT_EQ(world.run(), 0);
        expectEachImportedOnce();
    }
}

INSTANTIATE_TEST_SUITE_P(Migrator, KilledAndRunAgain,
                         ::testing::Values(KillCase{"AfterTheFirstCommit", Kill::AfterTheFirstCommit, 250},
                                           KillCase{"AtRandomPoints", Kill::AtRandomPoints, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failure is not success ----

enum class Fault { RefusedRows, ReadOnlyDatabase, FullDisk, LockedDatabase };

struct SaveFailureCase {
    const char* name;
    Fault fault;
    std::vector<std::string> failing;  // the recordings that cannot be saved
    std::string error;                 // their "Error saving video to" text; "{stored}": the store path
};
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

class RecordingsThatCannotBeSaved : public MigratorProgram,
                                    public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(RecordingsThatCannotBeSaved, KeepTheSourceForTheNextRun) {
    const SaveFailureCase& c = GetParam();
    world.createDatabase();
    const std::vector<std::string> names{"1.ogg", "2.ogg", "3.ogg", "4.ogg", "5.ogg"};
    std::map<std::string, binary_data_t> videos;
    for (size_t i = 0; i < names.size(); ++i) {
        videos[names[i]] = videoBytes(20000, static_cast<uint32_t>(30 + i));
        world.addFile(names[i], signedRecording(videos[names[i]]), kTimes, kMoex);
    }
    std::vector<Mount> mounts;
    switch (c.fault) {
        case Fault::RefusedRows:
            world.execute(
                "CREATE TRIGGER refuse BEFORE INSERT ON VideoMetaData WHEN NEW.FileName IN ('2.ogg', "
                "'4.ogg') "
                "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
            break;
        case Fault::ReadOnlyDatabase:
            mounts.push_back(Mount{world.dbFile, 0});
            break;
        case Fault::FullDisk:
            fs::create_directories(world.storeDir);
            mounts.push_back(Mount{world.storeDir, 4096});  // not even one recording fits
            break;
        case Fault::LockedDatabase:
            break;
    }

    int code = 0;
    if (c.fault == Fault::LockedDatabase) {
        // Another writer holds the database past the busy timeout and lets go once the run has
        // refused a row: the run waited once and does not wait again, row by row.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(world.dbFile.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        const int pid = world.start();
        const auto refused = [&] {
            for (const RunLine& line : world.runLines())
                if (line.message.rfind("Error saving video to: ", 0) == 0) return true;
            return false;
        };
        int status = 0;
        pid_t ended = 0;
        while (!refused() && (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        code = ended == pid ? (WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status))
                            : world.finish(pid);
    } else {
        code = mounts.empty() ? world.run() : world.run(mounts);
    }
    if (code == kNoMountNamespace) GTEST_SKIP() << "no mount namespace can be made here";

    EXPECT_EQ(code, 1);
    for (const std::string& name : names) {
        const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
        std::string error = c.error;
        const size_t at = error.find("{stored}");
        if (at != std::string::npos) error.replace(at, 8, (world.storeDir / name).string());
        const std::vector<std::string> lines = linesOf(name);
        ASSERT_FALSE(lines.empty()) << name << "\n" << describe(lastRun());
        EXPECT_EQ(lines.back(), fails ? "Error saving video to: '" + error + "', skipping file"
                                      : std::string("Successfuly saved metadata to DB"))
            << name;
    }
    const std::vector<RunLine> first = lastRun();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[first.size() - 2].message, notRenamed(static_cast<int>(c.failing.size())));
    EXPECT_EQ(world.rows().size(), names.size() - c.failing.size());
    EXPECT_FALSE(fs::exists(world.processedDir));
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(world.videoDir / name)) << name;

    // Mended, the next run imports what failed and passes over what was imported.
    if (c.fault == Fault::RefusedRows) world.execute("DROP TRIGGER refuse");
    ASSERT_EQ(world.run(), 0);
    for (const std::string& name : names) {
        const bool failed = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
        const std::vector<std::string> imported{saved(name), "Successfuly saved metadata to DB"};
        const std::vector<std::string> passedOver{alreadyImported(name)};
        EXPECT_EQ(linesOf(name), failed ? imported : passedOver) << name;
    }
    std::vector<std::string> rowNames;
    for (const Row& row : world.rows()) rowNames.push_back(row.fileName);
    std::sort(rowNames.begin(), rowNames.end());
    EXPECT_EQ(rowNames, names);
    EXPECT_EQ(world.storeFiles(), names);
    for (const std::string& name : names) EXPECT_EQ(contentsOf(world.storeDir / name), videos[name]) << name;
    EXPECT_TRUE(fs::is_directory(world.processedDir));
}

INSTANTIATE_TEST_SUITE_P(Migrator, RecordingsThatCannotBeSaved,
                         ::testing::Values(SaveFailureCase{"RefusedRows",
                                                           Fault::RefusedRows,
                                                           {"2.ogg", "4.ogg"},
                                                           "constraint failed"},
                                           SaveFailureCase{"ReadOnlyDatabase",
                                                           Fault::ReadOnlyDatabase,
                                                           {"1.ogg", "2.ogg", "3.ogg", "4.ogg", "5.ogg"},
                                                           "attempt to write a readonly database"},
                                           SaveFailureCase{"FullDisk",
                                                           Fault::FullDisk,
                                                           {"1.ogg", "2.ogg", "3.ogg", "4.ogg", "5.ogg"},
                                                           "Cannot write .ogg file '{stored}', err is 112"},
                                           SaveFailureCase{"LockedDatabase",
                                                           Fault::LockedDatabase,
                                                           {"1.ogg", "2.ogg", "3.ogg", "4.ogg", "5.ogg"},
                                                           "database is locked"}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr int64_t kTrailer = -1, kNamedStream = -2;

struct ReadFaultCase {
    const char* name;
    const char* part;  // what QV_TEST_READ_FAULT names
    int64_t offset;    // where the failing read starts, kTrailer, or kNamedStream: the stream `part`
};
void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

class OneReadError : public MigratorProgram, public ::testing::WithParamInterface<ReadFaultCase> {};

constexpr size_t kLongVideo = 600 * 1024;  // more than one block
constexpr size_t kSignatureAt = kLongVideo;

// A recording that could not be read is not taken for a damaged one: the run
// fails, keeps the source, and the next run imports it.
TEST_P(OneReadError, FailsTheRunAndTheNextRunImportsTheRecording) {
    world.createDatabase();
    const binary_data_t video = videoBytes(kLongVideo, 80), video2 = videoBytes(3000, 81);
    const binary_data_t bytes = signedRecording(video);
    world.addFile("1.ogg", bytes, kTimes, kMoex);
    world.addFile("2.ogg", signedRecording(video2), kTimes, kMoex);
    world.useProgram(QV_ARCHIVE_MIGRATOR_READ_FAULT_EXE);
    ::setenv("QV_TEST_READ_FAULT", GetParam().part, 1);
    const int code = world.run();
    ::unsetenv("QV_TEST_READ_FAULT");

    EXPECT_EQ(code, 1);
    const std::string file = (world.videoDir / "1.ogg").string();
    const int64_t offset =
        GetParam().offset == kTrailer ? static_cast<int64_t>(bytes.size()) - 2 : GetParam().offset;
    const std::string error =
        GetParam().offset == kNamedStream
            ? "Failed to read from [" + file + ":" + GetParam().part + "], err is 31"
            : "Failed to read file [" + file + "]: Input/output error at offset " + std::to_string(offset);
    EXPECT_EQ(linesOf("1.ogg"),
              std::vector<std::string>{"Error reading video: '" + error + "', skipping file"});
    EXPECT_EQ(linesOf("2.ogg"),
              (std::vector<std::string>{saved("2.ogg"), "Successfuly saved metadata to DB"}));
    EXPECT_EQ(lastRun()[lastRun().size() - 2].message, notRenamed(1));
    EXPECT_TRUE(fs::exists(world.videoDir / "1.ogg"));
    EXPECT_FALSE(fs::exists(world.processedDir));
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"2.ogg"}) << "nothing of what could not be read";
    EXPECT_EQ(world.rows().size(), 1u);

    world.useProgram(QV_ARCHIVE_MIGRATOR_EXE);
    ASSERT_EQ(world.run(), 0);
    EXPECT_EQ(linesOf("1.ogg"),
              (std::vector<std::string>{saved("1.ogg"), "Successfuly saved metadata to DB"}));
    EXPECT_EQ(linesOf("2.ogg"), std::vector<std::string>{alreadyImported("2.ogg")});
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 2u);
    const Row& first = rows[0].fileName == "1.ogg" ? rows[0] : rows[1];
    EXPECT_EQ(first.startTime, 1700000000) << "times from the stream, not the name";
    EXPECT_EQ(first.marketPlaceCode, "MOEX");
    EXPECT_TRUE(fs::exists(world.processedDir / "1.ogg"));
}

INSTANTIATE_TEST_SUITE_P(Migrator, OneReadError,
                         ::testing::Values(ReadFaultCase{"Trailer", "trailer", kTrailer},
                                           ReadFaultCase{"Signature", "signature", kSignatureAt},
                                           // The second block of 256 KiB.
                                           ReadFaultCase{"VideoBlock", "video", 256 * 1024},
                                           ReadFaultCase{"TimesStream", "Times", kNamedStream},
                                           ReadFaultCase{"ExtraStream", "Extra", kNamedStream}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Change { FlippedByte, Growing, StreamsSetWhileRead, StreamsSetAfterItWasPassedOver, Added };

struct ChangeCase {
    const char* name;
    const char* fault;  // what QV_TEST_READ_FAULT names
    Change change;
    // The first run's lines of 1.ogg and its line about the folder ("" none); "{file}": its path.
    std::vector<std::string> lines;
    std::string runLine;
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedWhileRead : public MigratorProgram, public ::testing::WithParamInterface<ChangeCase> {};

// What was read of a recording that changed meanwhile (a copy still being
// written, a byte flipped and put back, streams set last) is no verdict: the
// run fails, keeps the folder and leaves nothing of it in the store, and the
// next run imports the complete recording.
TEST_P(ChangedWhileRead, FailsTheRunAndTheNextRunImportsTheRecording) {
    const ChangeCase& c = GetParam();
    world.createDatabase();
    const binary_data_t video = videoBytes(20000, 90), bytes = signedRecording(video);
    world.addFile("2.ogg", signedRecording(videoBytes(3000, 91)), kTimes, kMoex);
    const fs::path file = world.videoDir / "1.ogg";
    fs::path with;  // what the program appends, sets streams on, or moves in
    switch (c.change) {
        case Change::FlippedByte: {
            world.addFile("1.ogg", bytes, kTimes, kMoex);
            // An old modification time, so that the flip shows at any resolution of the clock.
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
            break;
        }
        case Change::Growing:
            // 6000 bytes when the run opens it, the rest appended while it reads.
            world.addFile("1.ogg", binary_data_t(bytes.begin(), bytes.begin() + 6000), kTimes, kMoex);
            with = world.programDir / "rest.bin";
            writeFileContents(with, binary_data_t(bytes.begin() + 6000, bytes.end()));
            break;
        case Change::StreamsSetWhileRead:
        case Change::StreamsSetAfterItWasPassedOver:
            world.addFile("1.ogg", bytes, std::nullopt, std::nullopt);
            with = file;
            break;
        case Change::Added:
            with = world.programDir / "1.ogg";
            writeFileContents(with, bytes);
            writeFileStream(with, "Times", kTimes);
            writeFileStream(with, "Extra", kMoex);
            break;
    }
    world.useProgram(QV_ARCHIVE_MIGRATOR_READ_FAULT_EXE);
    ::setenv("QV_TEST_READ_FAULT", c.fault, 1);
    ::setenv("QV_TEST_READ_FAULT_WITH", with.c_str(), 1);
    // A verdict on what was read is final, so that only the change decides.
    ::setenv("QV_TEST_STILL_WRITTEN_SECONDS", "0", 1);
    const int code = world.run();
    ::unsetenv("QV_TEST_READ_FAULT");
    ::unsetenv("QV_TEST_READ_FAULT_WITH");
    ::unsetenv("QV_TEST_STILL_WRITTEN_SECONDS");

    EXPECT_EQ(code, 1);
    const auto withPath = [&](std::string text) {
        const size_t at = text.find("{file}");
        if (at != std::string::npos) text.replace(at, 6, file.string());
        return text;
    };
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(withPath(line));
    EXPECT_EQ(linesOf("1.ogg"), expected) << describe(lastRun());
    EXPECT_EQ(linesOf("2.ogg"),
              (std::vector<std::string>{saved("2.ogg"), "Successfuly saved metadata to DB"}));
    const std::vector<RunLine> first = lastRun();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[first.size() - 2].message, notRenamed(1));
    if (!c.runLine.empty()) {
        EXPECT_EQ(first[first.size() - 3].message, withPath(c.runLine));
    }
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"2.ogg"}) << "nothing of 1.ogg, no temporary file";
    EXPECT_EQ(world.rows().size(), 1u);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(world.processedDir));

    world.useProgram(QV_ARCHIVE_MIGRATOR_EXE);
    ASSERT_EQ(world.run(), 0);
    EXPECT_EQ(linesOf("1.ogg"),
              (std::vector<std::string>{saved("1.ogg"), "Successfuly saved metadata to DB"}));
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
    const std::vector<Row> rows = world.rows();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.fileName == "1.ogg"; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->startTime, 1700000000) << "times from the stream, not the name";
    EXPECT_EQ(row->marketPlaceCode, "MOEX");
}

const char kChangedWhileRead[] =
    "Error reading video: 'File [{file}] changed while it was read', skipping file";

INSTANTIATE_TEST_SUITE_P(
    Migrator, ChangedWhileRead,
    ::testing::Values(
        ChangeCase{"ByteFlippedAndPutBack", "flip", Change::FlippedByte, {kChangedWhileRead}, ""},
        ChangeCase{"GrowingWhileRead", "grow", Change::Growing, {kChangedWhileRead}, ""},
        ChangeCase{"StreamsSetWhileRead", "streams", Change::StreamsSetWhileRead, {kChangedWhileRead}, ""},
        // Passed over without its streams, which were set before the folder was to be renamed.
        ChangeCase{"StreamsSetAfterItWasPassedOver",
                   "streams-of-other",
                   Change::StreamsSetAfterItWasPassedOver,
                   {"Cannot get marketplace: 'Failed to open [{file}:Extra], err is 2', skipping file"},
                   "File '{file}' changed after it was read"},
        ChangeCase{"AddedDuringTheRun", "add", Change::Added, {}, "File '{file}' was added during the run"}),
    [](const auto& info) { return std::string(info.param.name); });

// A store file that cannot be created is reported with the reason and its own error number.
TEST_F(MigratorProgram, StoreFileThatCannotBeCreatedIsReportedWithItsReason) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    world.addFile("1.ogg", signedRecording(videoBytes(1000, 61)), kTimes, kMoex);
    const int code = world.run({Mount{world.storeDir}});
    if (code == kNoMountNamespace) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(code, 1);
    const std::vector<std::string> lines = linesOf("1.ogg");
    ASSERT_EQ(lines.size(), 1u) << describe(lastRun());
    EXPECT_EQ(lines[0], "Error saving video to: 'Cannot create .ogg file '" +
                            (world.storeDir / "1.ogg").string() + "': Read-only file system, err is " +
                            std::to_string(EROFS) + "', skipping file");
}

// What comes into the source as it is renamed, a recording moved in or
// another folder put in its place, was not read: the renamed folder gets its
// name back and the run fails; the next run imports what came, once.
struct RenameCase {
    const char* name;
    const char* fault;  // what QV_TEST_READ_FAULT names
    bool swapped;
};
void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

class ArrivingAtTheRename : public MigratorProgram, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(ArrivingAtTheRename, PutsTheFolderBackAndTheNextRunImportsIt) {
    const RenameCase& c = GetParam();
    world.createDatabase();
    world.addFile("1.ogg", signedRecording(videoBytes(3000, 41)), kTimes, kMoex);
    const binary_data_t late = signedRecording(videoBytes(3000, 42));
    fs::path with;  // the recording moved in, or where the folder that was read goes
    if (c.swapped) {
        const fs::path swappedIn = world.programDir / "swapped-in";
        fs::create_directories(swappedIn);
        writeFileContents(swappedIn / "2.ogg", late);
        writeFileStream(swappedIn / "2.ogg", "Times", kTimes);
        writeFileStream(swappedIn / "2.ogg", "Extra", kMoex);
        with = world.programDir / "read-folder";
    } else {
        with = world.programDir / "2.ogg";
        writeFileContents(with, late);
        writeFileStream(with, "Times", kTimes);
        writeFileStream(with, "Extra", kMoex);
    }
    world.useProgram(QV_ARCHIVE_MIGRATOR_READ_FAULT_EXE);
    ::setenv("QV_TEST_READ_FAULT", c.fault, 1);
    ::setenv("QV_TEST_READ_FAULT_WITH", with.c_str(), 1);
    const int code = world.run();
    ::unsetenv("QV_TEST_READ_FAULT");
    ::unsetenv("QV_TEST_READ_FAULT_WITH");

    EXPECT_EQ(code, 1);
    const std::string processed = world.processedDir.string(), video = world.videoDir.string();
    const std::vector<RunLine> first = lastRun();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[first.size() - 3].message,
              c.swapped ? "Dir '" + video + "' was replaced as it was renamed: the dir renamed to '" + processed +
                              "' was not read"
                        : "File '" + video + "/2.ogg' was added during the run");
    EXPECT_EQ(first[first.size() - 2].message,
              "1 file(s) not read, dir '" + processed + "' renamed back to '" + video + "'");
    EXPECT_FALSE(fs::exists(world.processedDir));
    EXPECT_TRUE(fs::exists(world.videoDir / "2.ogg")) << "what came is where it came, unread";
    EXPECT_EQ(world.rows().size(), 1u);

    world.useProgram(QV_ARCHIVE_MIGRATOR_EXE);
    ASSERT_EQ(world.run(), 0);
    std::map<std::string, int> count;
    for (const Row& row : world.rows()) ++count[row.fileName];
    EXPECT_EQ(count, (std::map<std::string, int>{{"1.ogg", 1}, {"2.ogg", 1}}));
    EXPECT_EQ(contentsOf(world.processedDir / "2.ogg"), late);
}

INSTANTIATE_TEST_SUITE_P(Migrator, ArrivingAtTheRename,
                         ::testing::Values(RenameCase{"RecordingMovedIn", "add-at-rename", false},
                                           RenameCase{"FolderSwappedIn", "swap-at-rename", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name may hold any byte but "/" and NUL: the log shows every control byte
// of it, and its backslashes, as \xNN, so that no name acts on a terminal
// showing the log or reads as another; the row keeps the name as it is.
TEST_F(MigratorProgram, ControlBytesAndBackslashesOfNamesAreEscapedInTheLog) {
    world.createDatabase();
    const std::string esc = "esc\x1B[31mred.ogg", backslashes = "\\xCE\\xB1.ogg", tab = "tab\tline\n.ogg";
    world.addFile(esc, signedRecording(videoBytes(1000, 51)), kTimes, kMoex);
    world.addFile(backslashes, signedRecording(videoBytes(1000, 52)), kTimes, kMoex);
    world.addFile(tab, signedRecording(videoBytes(1000, 53)), kTimes, std::nullopt);

    ASSERT_EQ(runSettled(), 0);

    const std::string dir = world.videoDir.string() + "/";
    EXPECT_TRUE(logIs(runAround({
        {'I', "Processing file '" + dir + "\\x5CxCE\\x5CxB1.ogg'"},
        {'I', "Saved video file: '" + world.storeDir.string() + "/\\x5CxCE\\x5CxB1.ogg'"},
        {'I', "Successfuly saved metadata to DB"},
        {'I', "Processing file '" + dir + "esc\\x1B[31mred.ogg'"},
        {'I', "Saved video file: '" + world.storeDir.string() + "/esc\\x1B[31mred.ogg'"},
        {'I', "Successfuly saved metadata to DB"},
        {'I', "Processing file '" + dir + "tab\\x09line\\x0A.ogg'"},
        {'E', "Cannot get marketplace: 'Failed to open [" + dir + "tab\\x09line\\x0A.ogg:Extra], err is 2', "
              "skipping file"},
    })));
    for (const auto& entry : fs::directory_iterator(world.userDir / "logs")) {
        const binary_data_t bytes = contentsOf(entry.path());
        EXPECT_EQ(std::count_if(bytes.begin(), bytes.end(),
                                [](uint8_t b) { return (b < 0x20 && b != '\n') || b == 0x7F; }),
                  0)
            << entry.path();
    }
    std::set<std::string> names;
    for (const Row& row : world.rows()) names.insert(row.fileName);
    EXPECT_EQ(names, (std::set<std::string>{esc, backslashes}));
}

// With the data folder read-only nothing can be logged: standard error says so.
TEST_F(MigratorProgram, ReadOnlyDataFolderIsReportedOnStandardError) {
    world.createDatabase();
    const binary_data_t video = videoBytes(3000, 40);
    world.addFile("1.ogg", signedRecording(video), kTimes, kMoex);

    const int code = world.run({Mount{world.userDir, 0}});
    if (code == kNoMountNamespace) GTEST_SKIP() << "no mount namespace can be made here";

    EXPECT_EQ(code, 255) << "not even the run's lock can be made beside plugin.db";
    EXPECT_NE(world.standardError().find("archive_migrator: cannot make the log folder: "), std::string::npos)
        << world.standardError();
    EXPECT_TRUE(world.runLines().empty());
    EXPECT_TRUE(fs::exists(world.videoDir / "1.ogg"));
    EXPECT_FALSE(fs::exists(world.processedDir));

    ASSERT_EQ(world.run(), 0);
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
}

}  // namespace
