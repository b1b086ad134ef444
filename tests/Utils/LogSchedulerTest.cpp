/*
 * Tests LogSchedulerThread, which queues log messages and writes them as formatted lines to one
 * file per log name and day, and also moves crash dumps into the logs folder. Two clocks are
 * faked. testClock, fed from g_now, is the time the scheduler reads through setClock, and a
 * ManualClock drives the thread's pauses, which KickableScheduler ends by advancing one whole
 * period. Tests either drain the queue on their own thread with FlushLogQue, or start the thread
 * and poll with logtest::waitFor while kicking. MiniDumpMove swaps the link call through
 * qv::files::setLinkCall to force the copying path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <filesystem>
#include <fstream>

#include "LogTestSupport.h"
#include "support/TestEnv.h"
#include "Utils/Clock.h"
#include "Utils/LogSchedulerThread.h"
#include "platform/FileMove.h"
#include "Utils/Paths.h"

namespace fs = std::filesystem;
using logtest::localTime;
using logtest::readFile;
using logtest::readLines;

namespace {

// Atomic because the scheduler thread reads it through testClock while the test thread changes it.
std::atomic<long> g_now{0};
long testClock() { return g_now; }

bool isOpenByThisProcess(const fs::path& file) {
    std::error_code ec;
    // weakly_canonical resolves links in the path, so it can equal the resolved targets found
    // under /proc/self/fd.
    const fs::path wanted = fs::weakly_canonical(file, ec);
    // An error leaves ec set and the iterator empty, so the function then returns false.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(fd.path(), linkError);
        if (!linkError && target == wanted) return true;
    }
    return false;
}

// One row for formatLine: the level number, the place and message fields, and the exact line
// expected.
struct LineCase {
    const char* name;
    unsigned int level;
    const char* place;
    const char* message;
    const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLine, IsFormattedAndEscaped) {
    const LineCase& c = GetParam();
    EXPECT_EQ(LogSchedulerThread::formatLine(localTime(2023, 8, 21, 9, 5, 7), c.place, c.message, c.level),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogLine,
    ::testing::Values(
        LineCase{"Information", 4, "P", "T", "[2023-08-21 09:05:07];I;P;T"},
        LineCase{"Error", 2, "a.cpp:7,X::y", "failed", "[2023-08-21 09:05:07];E;a.cpp:7,X::y;failed"},
        LineCase{"Trace", 8, "P", "T", "[2023-08-21 09:05:07];T;P;T"},
        LineCase{"LevelOneHasNoField", 1, "P", "T", "[2023-08-21 09:05:07]P;T"},
        LineCase{"ControlCharactersEscaped", 4, "P", "a\r\nb\tc\n",
                 "[2023-08-21 09:05:07];I;P;a\\r\\nb\\tc\\n"},
        LineCase{"BackslashAndSemicolonKept", 4, "P;Q", "C:\\x;y", "[2023-08-21 09:05:07];I;P;Q;C:\\x;y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogSchedulerReplaceAll, ReplacementIsNotScannedAgain) {
    // Replacing a with aa in aaa gives six a's, so the scan resumes after each inserted text; an
    // empty search text leaves the input unchanged instead of looping.
    EXPECT_EQ(LogSchedulerThread::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(LogSchedulerThread::ReplaceAll("x\ny", "\n", "\\n"), "x\\ny");
    EXPECT_EQ(LogSchedulerThread::ReplaceAll("abc", "", "z"), "abc");
}

// A scheduler that pauses on a clock of the test's. A message's wake-up is
// not remembered when it comes while the thread is still writing, so the test
// ends pauses itself: a kick moves the clock a whole period on.
class KickableScheduler : public LogSchedulerThread {
public:
    // The base class gets the same ManualClock, so the thread's pauses wait on the clock that kick
    // advances.
    explicit KickableScheduler(ManualClock& pauses) : LogSchedulerThread(pauses), pauses(pauses) {}
    // Advances the pause clock by exactly one period().
    void kick() { pauses.advance(std::chrono::milliseconds(period())); }

private:
    ManualClock& pauses;
};

class LogSchedulerTest : public ::testing::Test {
protected:
    // Kicks on every poll, so a cycle still runs when a message's wake-up came while the thread
    // was writing.
    bool waitWhileKicking(const std::function<bool()>& condition) {
        return logtest::waitFor([&] {
            scheduler.kick();
            return condition();
        });
    }
    // The thread pauses with nothing left to end the pause: no cycle runs
    // until the next message or kick.
    bool settled() {
        // A single sleeper on the manual clock means the thread is waiting in its pause.
        return logtest::waitFor([&] { return pauses.sleepers() == 1; });
    }
    void SetUp() override {
        // Fixes the scheduler's time to a known moment before each test, so the expected lines and
        // file names stay stable.
        g_now = localTime(2023, 8, 21, 9, 5, 7);
        scheduler.setClock(testClock);
    }
    // A daily file is named Log, then the day as yyyymmdd, an underscore, the log name and .log.
    fs::path fileOf(const std::string& date, const std::string& logName) {
        return logtest::logsDir() / ("Log" + date + "_" + logName + ".log");
    }
    ManualClock pauses;
    KickableScheduler scheduler{pauses};
};

}  // namespace

TEST_F(LogSchedulerTest, LinesGoToTheDailyFileOfTheirLogName) {
    const long t = localTime(2023, 8, 21, 9, 5, 7);
    // AddMessage only queues; FlushLogQue then writes on the calling thread, so the files can be
    // read right away. Lines with the same name and day share one file in order, and the message
    // bytes are written unchanged.
    ASSERT_TRUE(scheduler.AddMessage(t, "L", "P", "T", 4));
    ASSERT_TRUE(scheduler.AddMessage(t, "vlc-player", "P", "\xCF\xF0\xE8\xE2\xE5\xF2", 2));
    ASSERT_TRUE(scheduler.AddMessage(t + 1, "L", "P", "second", 4));
    scheduler.FlushLogQue();
    EXPECT_EQ(readFile(fileOf("20230821", "L")),
              "[2023-08-21 09:05:07];I;P;T\n[2023-08-21 09:05:08];I;P;second\n");
    EXPECT_EQ(readFile(fileOf("20230821", "vlc-player")),
              "[2023-08-21 09:05:07];E;P;\xCF\xF0\xE8\xE2\xE5\xF2\n");
}

TEST_F(LogSchedulerTest, FilesAreAppendedToAndStayOpenUntilReset) {
    const fs::path file = fileOf("20230821", "L");
    fs::create_directories(file.parent_path());
    // The file already exists, so its earlier line must stay and the new line is appended; the
    // descriptor stays open after the flush until ResetLogs closes it.
    std::ofstream(file) << "earlier\n";
    scheduler.AddMessage(g_now, "L", "P", "T", 4);
    scheduler.FlushLogQue();
    EXPECT_TRUE(isOpenByThisProcess(file));
    scheduler.ResetLogs();
    EXPECT_FALSE(isOpenByThisProcess(file));
    EXPECT_EQ(readLines(file), (std::vector<std::string>{"earlier", "[2023-08-21 09:05:07];I;P;T"}));
}

TEST_F(LogSchedulerTest, TraceLevelIsAcceptedButNeverWritten) {
    scheduler.start();
    // A level 8 call returns true, yet no line is written for it.
    EXPECT_TRUE(scheduler.WriteLog(g_now, "L", "P", "trace", 8));
    EXPECT_TRUE(scheduler.WriteLog(g_now, "L", "P", "info", 4));
    scheduler.stop();
    EXPECT_EQ(readLines(fileOf("20230821", "L")),
              (std::vector<std::string>{"[2023-08-21 09:05:07];I;P;info"}));
}

TEST_F(LogSchedulerTest, WriteLogRefusesWhileNotRunning) {
    // WriteLog returns false before start and after stop, and such messages never reach the file.
    // The file is read right after stop, so stop must already have written the queued line.
    EXPECT_FALSE(scheduler.WriteLog(g_now, "L", "P", "early", 4));
    scheduler.start();
    // The mask is in force from the start: the very first message is kept.
    EXPECT_TRUE(scheduler.WriteLog(g_now, "L", "P", "first", 4));
    scheduler.stop();
    EXPECT_FALSE(scheduler.WriteLog(g_now, "L", "P", "late", 4));
    EXPECT_EQ(readLines(fileOf("20230821", "L")),
              (std::vector<std::string>{"[2023-08-21 09:05:07];I;P;first"}));
}

TEST_F(LogSchedulerTest, FailedOpenIsRetriedAtTheNextWrite) {
    const fs::path logs = GetLogsPath();
    // With the logs folder gone the open fails and the line is lost. Once the folder is created
    // again, the next flush opens the file, so a failed open is not remembered.
    fs::remove_all(logs);
    scheduler.AddMessage(g_now, "L", "P", "lost", 4);
    scheduler.FlushLogQue();
    EXPECT_FALSE(fs::exists(fileOf("20230821", "L")));
    fs::create_directories(logs);
    scheduler.AddMessage(g_now, "L", "P", "kept", 4);
    scheduler.FlushLogQue();
    EXPECT_EQ(readLines(fileOf("20230821", "L")),
              (std::vector<std::string>{"[2023-08-21 09:05:07];I;P;kept"}));
}

// A log file is never written through a link put at its name, and a new one
// gets the mode the umask gives, not what a default ACL of the folder would
// give (here: others may write).
TEST_F(LogSchedulerTest, NewFileHasTheUmasksModeAndALinkAtItsNameIsNotFollowed) {
    const fs::path logs = GetLogsPath();
    fs::remove_all(logs);
    fs::create_directories(logs);
    const fs::path elsewhere = logs.parent_path() / "elsewhere.txt";
    std::ofstream(elsewhere) << "kept\n";
    // A symlink at the file name of the linked log points at a file outside the folder, and that
    // file must keep its single line.
    fs::create_symlink(elsewhere, fileOf("20230821", "linked"));
    // Version 2; user::rwx, group::r-x, other::rwx.
    const std::string othersWrite(
        "\x02\0\0\0"
        "\x01\0\x07\0\xff\xff\xff\xff"
        "\x04\0\x05\0\xff\xff\xff\xff"
        "\x20\0\x07\0\xff\xff\xff\xff",
        28);
    // The default ACL is set only where the file system supports it; acl records which case
    // applied, for the failure message.
    const bool acl =
        ::setxattr(logs.c_str(), "system.posix_acl_default", othersWrite.data(), othersWrite.size(), 0) == 0;
    // umask can only be read by setting it, so the old mask is taken and put back at once.
    const mode_t umask = ::umask(022);
    ::umask(umask);

    scheduler.AddMessage(g_now, "linked", "P", "T", 4);
    scheduler.AddMessage(g_now, "fresh", "P", "T", 4);
    scheduler.FlushLogQue();

    EXPECT_EQ(readLines(elsewhere), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::is_symlink(fileOf("20230821", "linked")));
    struct stat st {};
    ASSERT_EQ(::stat(fileOf("20230821", "fresh").c_str(), &st), 0);
    // A new file must get 0666 minus the umask; for example, umask 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask)
        << (acl ? "under a default ACL" : "no ACL on this file system");
    // Removes the folder carrying the ACL, so later tests get a plain one.
    fs::remove_all(logs);
    fs::remove(elsewhere);
}

TEST_F(LogSchedulerTest, DayChangeWritesPendingLinesToOldFileThenCloses) {
    // The time starts ten seconds before midnight, so the first line goes to the file of the
    // earlier day.
    g_now = localTime(2023, 8, 21, 23, 59, 50);
    const fs::path oldFile = fileOf("20230821", "day");
    const fs::path newFile = fileOf("20230822", "day");
    scheduler.start();
    ASSERT_TRUE(scheduler.WriteLog(g_now, "day", "P", "before midnight", 4));
    // Polling while kicking waits until the thread has written the line.
    ASSERT_TRUE(waitWhileKicking([&] { return readLines(oldFile).size() == 1; }));
    EXPECT_TRUE(isOpenByThisProcess(oldFile));

    // The date changes and the next line comes while the thread pauses: the
    // cycle that this line starts writes it and then sees the new date.
    ASSERT_TRUE(settled());
    g_now = localTime(2023, 8, 22, 0, 0, 5);
    ASSERT_TRUE(scheduler.WriteLog(g_now, "day", "P", "after midnight", 4));
    // The old file closing shows the thread saw the new date; the after-midnight line still went
    // to the old file, and no file exists yet for the new day.
    ASSERT_TRUE(waitWhileKicking([&] { return !isOpenByThisProcess(oldFile); }));
    EXPECT_EQ(readLines(oldFile), (std::vector<std::string>{"[2023-08-21 23:59:50];I;P;before midnight",
                                                            "[2023-08-22 00:00:05];I;P;after midnight"}));
    EXPECT_FALSE(fs::exists(newFile));

    // Only the next message opens the new day's file.
    ASSERT_TRUE(scheduler.WriteLog(g_now + 1, "day", "P", "next day", 4));
    ASSERT_TRUE(waitWhileKicking([&] { return readLines(newFile).size() == 1; }));
    EXPECT_EQ(readLines(newFile), (std::vector<std::string>{"[2023-08-22 00:00:06];I;P;next day"}));
    scheduler.stop();
    // stop closes the file that was open.
    EXPECT_FALSE(isOpenByThisProcess(newFile));
}

namespace {
// Fails every call with EXDEV, as link does across file systems, so the move has to take its
// copying path.
int linkAcrossFileSystems(const char*, const char*) {
    errno = EXDEV;
    return -1;
}
}  // namespace

// Both the link step and, when the temporary directory lies on another file
// system, the copy that replaces it move the dump without replacing an earlier one.
class MiniDumpMove : public LogSchedulerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        LogSchedulerTest::SetUp();
        // A true parameter installs the failing link call; TearDown passes nullptr so that later
        // tests use the normal call again.
        if (GetParam()) qv::files::setLinkCall(&linkAcrossFileSystems);
    }
    void TearDown() override {
        qv::files::setLinkCall(nullptr);
        LogSchedulerTest::TearDown();
    }
};

TEST_P(MiniDumpMove, IsMovedButNeverReplacesAnEarlierOne) {
    const fs::path dir = qvtest::freshDir("dumps");
    const fs::path first = dir / "first.dmp";
    const fs::path second = dir / "second.dmp";
    std::ofstream(first) << "one";
    std::ofstream(second) << "two";
    // The first dump moves to player.dmp in the logs folder and its source disappears.
    LogSchedulerThread::AddMiniDump("player", first.string());
    const fs::path target = logtest::logsDir() / "player.dmp";
    EXPECT_EQ(readFile(target), "one");
    EXPECT_FALSE(fs::exists(first));
    // A second dump under the same name throws filesystem_error and leaves both the target and the
    // second source unchanged.
    EXPECT_THROW(LogSchedulerThread::AddMiniDump("player", second.string()), fs::filesystem_error);
    EXPECT_EQ(readFile(target), "one");
    EXPECT_EQ(readFile(second), "two");
}

// Runs each move test once by linking and once forced to copy, and names the run after the path
// taken.
INSTANTIATE_TEST_SUITE_P(LogScheduler, MiniDumpMove, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("CopiedAcrossFileSystems") : std::string("Linked");
                         });

TEST_F(LogSchedulerTest, RelativeMiniDumpIsTakenFromTheCurrentDirectory) {
    const fs::path dir = qvtest::freshDir("cwd");
    std::ofstream(dir / "crash.dmp") << "dump";
    const fs::path previous = fs::current_path();
    // The relative path is resolved against the current directory at the time of the call, so the
    // directory is changed only around that call; a dump that does not exist throws
    // filesystem_error.
    fs::current_path(dir);
    LogSchedulerThread::AddMiniDump("migrator", "crash.dmp");
    fs::current_path(previous);
    EXPECT_EQ(readFile(logtest::logsDir() / "migrator.dmp"), "dump");
    EXPECT_THROW(LogSchedulerThread::AddMiniDump("other", (dir / "missing.dmp").string()),
                 fs::filesystem_error);
}
