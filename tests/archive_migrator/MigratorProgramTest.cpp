// The import program run as an operator runs it, in its own process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <memory>

#include "MigratorWorld.h"
#include "Utils/FileUtils.h"
#include "Utils/StringUtils.h"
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
    // The messages of a run that reached the recordings, around `middle`.
    std::vector<RunLine> runAround(const std::vector<RunLine>& middle) const {
        std::vector<RunLine> all{{'I', kStart}};
        all.insert(all.end(), middle.begin(), middle.end());
        all.push_back(
            {'I', "Renamed dir '" + world.videoDir.string() + "' to '" + world.processedDir.string() + "'"});
        all.push_back({'I', kEnd});
        return all;
    }
    ::testing::AssertionResult logIs(const std::vector<RunLine>& expected) const {
        const std::vector<RunLine> got = world.runLines();
        if (describe(got) == describe(expected)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "log:\n"
                                             << describe(got) << "expected:\n"
                                             << describe(expected);
    }
    std::string processing(const std::string& name) const {
        return "Processing file '" + (world.videoDir / name).string() + "'";
    }
    std::string saved(const std::string& name) const {
        return "Saved video file: '" + (world.storeDir / name).string() + "'";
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

    ASSERT_EQ(world.run(), 0);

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

    ASSERT_EQ(world.run(), 0);

    // Names compare as strings: 100 < 50 < 99. Each file one line, one outcome; the rows are
    // written together after the files.
    EXPECT_TRUE(logIs(runAround({{'I', processing("100.ogg")},
                                 {'I', saved("100.ogg")},
                                 {'I', processing("50.ogg")},
                                 {'E', "Error parsing video: 'Failed to get memberId', skipping file"},
                                 {'I', processing("99.ogg")},
                                 {'I', saved("99.ogg")},
                                 {'I', "Successfuly saved metadata to DB"},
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

TEST_F(MigratorProgram, SourceThatIsNoDirectoryEndsTheRunAndStaysWhereItIs) {
    world.createDatabase();
    writeFileContents(world.videoDir, bytesOf("not a directory"));

    EXPECT_EQ(world.run(), 1);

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

TEST_F(MigratorProgram, RowThatCannotBeStoredLeavesTheWrittenVideo) {
    world.createDatabase(false);
    const binary_data_t video = videoBytes(1500, 4);
    world.addFile("1.ogg", signedRecording(video), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    EXPECT_TRUE(logIs(runAround({{'I', processing("1.ogg")},
                                 {'I', saved("1.ogg")},
                                 {'E', "Error saving video to: 'SQL logic error', skipping file"}})));
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
}

// A batch of rows that cannot be written together is written row by row: the
// refused row is logged and skipped, the others are kept.
TEST_F(MigratorProgram, RowRefusedInABatchLosesNoOtherRow) {
    world.createDatabase();
    world.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON VideoMetaData WHEN NEW.FileName = '2.ogg' "
        "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
    for (const char* name : {"1.ogg", "2.ogg", "3.ogg"})
        world.addFile(name, signedRecording(videoBytes(1500, 11)), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    EXPECT_TRUE(logIs(runAround({{'I', processing("1.ogg")},
                                 {'I', saved("1.ogg")},
                                 {'I', processing("2.ogg")},
                                 {'I', saved("2.ogg")},
                                 {'I', processing("3.ogg")},
                                 {'I', saved("3.ogg")},
                                 {'E', "Error saving 3 rows to DB: 'constraint failed', saving them one by one"},
                                 {'I', "Successfuly saved metadata to DB"},
                                 {'E', "Error saving video to: 'constraint failed', skipping file"},
                                 {'I', "Successfuly saved metadata to DB"}})));
    const std::vector<Row> rows = world.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fileName, "1.ogg");
    EXPECT_EQ(rows[1].fileName, "3.ogg");
    EXPECT_EQ(world.storeFiles(), (std::vector<std::string>{"1.ogg", "2.ogg", "3.ogg"}));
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

TEST_F(MigratorProgram, ReplacesAFileOfTheSameNameInTheStore) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    writeFileContents(world.storeDir / "1.ogg", bytesOf("an older video of a different length"));
    const binary_data_t video = videoBytes(4000, 6);
    world.addFile("1.ogg", signedRecording(video), kTimes, kMoex);

    ASSERT_EQ(world.run(), 0);

    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"}) << "no temporary file is left";
    EXPECT_EQ(world.rows().size(), 1u);
}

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

// The stored video gets the mode a file written in place would have.
TEST_P(StoredVideoMode, FollowsTheUmaskOrTheReplacedFile) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    const fs::path stored = world.storeDir / "1.ogg";
    if (GetParam().older) {
        writeFileContents(stored, bytesOf("older video"));
        fs::permissions(stored, *GetParam().older, fs::perm_options::replace);
    }
    world.addFile("1.ogg", signedRecording(videoBytes(900, 10)), kTimes, kMoex);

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

// A link at the video's name in the store is replaced by the new file, which
// takes nothing from the link's target and leaves the target as it was.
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
    world.addFile("1.ogg", signedRecording(video), kTimes, kMoex);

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

// A run killed while it writes a video leaves no temporary file in the store.
TEST_F(MigratorProgram, RunKilledWhileWritingLeavesNoTemporaryFile) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    writeFileContents(world.storeDir / "1.ogg", bytesOf("older video"));
    world.addFile("1.ogg", signedRecording(videoBytes(600 * 1024, 12)), kTimes, kMoex);

    // Files cannot grow beyond 256 KiB: the log and the database stay far below.
    ASSERT_EQ(world.run(256 * 1024, true), 1000 + SIGXFSZ);

    EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"});
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), bytesOf("older video"));
}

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

    EXPECT_EQ(world.storeFiles(),
              (std::vector<std::string>{".4.ogg.Ab-dE9", ".5.ogg.Qwerty", ".notes", "1.ogg", "3.ogg.Ab3dE9"}));
    EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), video);
}

struct WriteFailureCase {
    const char* name;
    std::optional<std::string> older;  // a file of the same name already in the store
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class VideoThatCannotBeWritten : public MigratorProgram,
                                 public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(VideoThatCannotBeWritten, LeavesNoPartialFileAndKeepsTheOlderOne) {
    world.createDatabase();
    fs::create_directories(world.storeDir);
    if (GetParam().older) writeFileContents(world.storeDir / "1.ogg", bytesOf(*GetParam().older));
    world.addFile("1.ogg", signedRecording(videoBytes(600 * 1024, 8)), kTimes, kMoex);

    // Files cannot grow beyond 256 KiB: the log and the database stay far below.
    ASSERT_EQ(world.run(256 * 1024), 0);

    const std::string dest = (world.storeDir / "1.ogg").string();
    EXPECT_TRUE(logIs(runAround({{'I', processing("1.ogg")},
                                 {'E', "Error saving video to: 'Cannot write .ogg file '" + dest +
                                           "', err is 112', skipping file"}})));
    if (GetParam().older) {
        EXPECT_EQ(world.storeFiles(), std::vector<std::string>{"1.ogg"});
        EXPECT_EQ(contentsOf(world.storeDir / "1.ogg"), bytesOf(*GetParam().older));
    } else {
        EXPECT_TRUE(world.storeFiles().empty());
    }
    EXPECT_TRUE(world.rows().empty());
}

INSTANTIATE_TEST_SUITE_P(Migrator, VideoThatCannotBeWritten,
                         ::testing::Values(WriteFailureCase{"NewFile", std::nullopt},
                                           WriteFailureCase{"OverAnOlderFile", std::string("older video")}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
