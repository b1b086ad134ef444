#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "ExportCalls.h"
#include "install_helper/InstallHelperConstants.h"
#include "install_helper/Pauses.h"
#include "platform/sys/NamedObjects.h"

using namespace ihtest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The 5-second pauses shortened to 500 ms.
constexpr int PAUSE_PERCENT = 10;
constexpr long long PAUSE = 500;  // ms
// The bound of a wait for a process's line or end, on a busy machine.
constexpr int WAIT_MS = 60000;

class KillServer : public ::testing::Test {
protected:
    void SetUp() override { setInstallerPausePercent(PAUSE_PERCENT); }
    void TearDown() override { setInstallerPauseHold(nullptr); }

    // A stand-in recorder running under `name` (and the user id), waiting on the events.
    std::unique_ptr<ChildProcess> startRecorder(const std::string& name, const std::string& mode,
                                                int runAsUser = -1) {
        const fs::path program = copyProgram(STAND_IN_RECORDER, name);
        // Another user runs it from the descriptor, which needs the execute permission.
        if (runAsUser >= 0)
            fs::permissions(program, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        auto recorder = std::make_unique<ChildProcess>(program, std::vector<std::string>{mode},
                                                       std::vector<std::string>{}, std::string(), runAsUser);
        std::string line;
        EXPECT_TRUE(recorder->readLine(line, WAIT_MS));
        EXPECT_EQ(line, "ready");
        return recorder;
    }

    // Holds each pause of the call until the recorder has shown what it does
    // on the event just set: it prints the event's line and, in the mode that
    // exits on that event, it has ended. The call then finds the recorder as
    // the pause would leave it on any machine, however busy.
    void holdPausesFor(ChildProcess& recorder, const std::string& mode) {
        auto pausesHeld = std::make_shared<int>(0);
        setInstallerPauseHold([this, &recorder, mode, pausesHeld] {
            const int pause = ++*pausesHeld;
            const std::string event = "event" + std::to_string(pause);
            std::string line;
            while (recorder.readLine(line, WAIT_MS)) {
                linesRead.push_back(line);
                if (line == event) break;
            }
            if ((mode == "first" && pause == 1) || (mode == "second" && pause == 2))
                waitUntilEnded(recorder.pid(), WAIT_MS);
        });
    }

    // The events the recorder reported, those read while a pause was held
    // included.
    std::vector<std::string> eventsSeen(ChildProcess& recorder) {
        std::vector<std::string> seen = linesRead;
        std::string line;
        while (recorder.readLine(line, 100)) seen.push_back(line);
        return seen;
    }

    std::string timedCall(const std::vector<std::string>& arguments) {
        const long pausesBefore = installerPausesTaken();
        const auto start = Clock::now();
        std::string answer = callExport(Kill_server, arguments);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        pauses = installerPausesTaken() - pausesBefore;
        return answer;
    }

    long long elapsed = 0;  // ms
    long pauses = 0;        // pauses the call began
    std::vector<std::string> linesRead;  // the recorder's, in the held pauses
};

}  // namespace

TEST_F(KillServer, NothingRunningTouchesNoEventAndDoesNotPause) {
    EXPECT_EQ(timedCall({"qv_absent_one.exe", "qv_absent_two.exe"}), "OK");
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(fs::is_empty(std::getenv("QV_KOBJ_DIR")));
}

TEST_F(KillServer, RecorderThatExitsOnTheFirstEventIsNotTerminated) {
    const std::string name = runName("first");
    auto recorder = startRecorder(name, "first");
    holdPausesFor(*recorder, "first");
    qv::sys::NamedEvent secondEvent;
    ASSERT_TRUE(secondEvent.createOrOpen(install_helper::SECOND_STOP_EVENT_NAME));
    EXPECT_EQ(timedCall({name, "qv_absent.exe"}), "OK");
    EXPECT_FALSE(secondEvent.isSet());
    EXPECT_EQ(recorder->wait(WAIT_MS), 0);
    EXPECT_EQ(eventsSeen(*recorder), std::vector<std::string>{"event1"});
    EXPECT_EQ(pauses, 1);
    EXPECT_GE(elapsed, PAUSE);
}

TEST_F(KillServer, RecorderThatExitsOnTheSecondEventIsNotTerminated) {
    const std::string name = runName("second");
    auto recorder = startRecorder(name, "second");
    holdPausesFor(*recorder, "second");
    EXPECT_EQ(timedCall({name, "qv_absent.exe"}), "OK");
    EXPECT_EQ(recorder->wait(WAIT_MS), 0);
    EXPECT_EQ(eventsSeen(*recorder), (std::vector<std::string>{"event1", "event2"}));
    EXPECT_EQ(pauses, 2);
    EXPECT_GE(elapsed, 2 * PAUSE);
}

TEST_F(KillServer, RecorderThatStaysIsTerminatedAfterBothEvents) {
    const std::string name = runName("stays");
    auto recorder = startRecorder(name, "never");
    holdPausesFor(*recorder, "never");
    EXPECT_EQ(timedCall({name, "qv_absent.exe"}), "OK");
    EXPECT_EQ(recorder->wait(WAIT_MS), 128 + 9);
    EXPECT_EQ(eventsSeen(*recorder), (std::vector<std::string>{"event1", "event2"}));
    EXPECT_EQ(pauses, 2);
    EXPECT_GE(elapsed, 2 * PAUSE);
}

TEST_F(KillServer, SecondProcessGetsOnlyTheFirstEventAndIsTerminated) {
    const std::string name = runName("helper");
    auto recorder = startRecorder(name, "never");
    holdPausesFor(*recorder, "never");
    EXPECT_EQ(timedCall({"qv_absent.exe", name}), "OK");
    EXPECT_EQ(recorder->wait(WAIT_MS), 128 + 9);
    EXPECT_EQ(eventsSeen(*recorder), std::vector<std::string>{"event1"});
    EXPECT_EQ(pauses, 1);
    EXPECT_GE(elapsed, PAUSE);
}

// The installer mutex holds the first event's name: only the second event
// is created and set, with its pause.
TEST_F(KillServer, WithoutTheRecordersEventsOnlyTheSecondEventIsSet) {
    const std::string firstName = runName("one"), secondName = runName("two");
    ChildProcess first(copyProgram("/bin/sleep", firstName), {"30"});
    ChildProcess second(copyProgram("/bin/sleep", secondName), {"30"});
    qv::sys::NamedEvent secondEvent;
    ASSERT_TRUE(secondEvent.createOrOpen(install_helper::SECOND_STOP_EVENT_NAME));
    EXPECT_EQ(timedCall({firstName, secondName}), "OK");
    EXPECT_TRUE(secondEvent.isSet());
    EXPECT_EQ(first.wait(WAIT_MS), 128 + 9);
    EXPECT_EQ(second.wait(WAIT_MS), 128 + 9);
    EXPECT_EQ(pauses, 1);
    EXPECT_GE(elapsed, PAUSE);
}

TEST_F(KillServer, NameInAnotherLetterCaseCountsAsNotRunning) {
    const std::string name = runName("case");
    auto recorder = startRecorder(name, "never");
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(timedCall({upper, "Q" + name.substr(1)}), "OK");
    EXPECT_TRUE(recorder->running());
    EXPECT_TRUE(eventsSeen(*recorder).empty());
    EXPECT_EQ(pauses, 0);
}

TEST_F(KillServer, InstallerMutexIsHeldOnlyDuringTheCall) {
    EXPECT_EQ(callExport(Kill_server, {"qv_absent_one.exe", "qv_absent_two.exe"}), "OK");
    qv::sys::NamedMutex mutex;
    ASSERT_TRUE(mutex.create(install_helper::INSTALLER_MUTEX_NAME));
    EXPECT_TRUE(mutex.lock(1));
}

// While the call pauses after the second event, the installer mutex exists
// under the first event's name and is owned by the call.
TEST_F(KillServer, InstallerMutexIsOwnedDuringTheCall) {
    const std::string name = runName("held");
    ChildProcess first(copyProgram("/bin/sleep", name), {"30"});
    qv::sys::NamedEvent secondEvent;
    ASSERT_TRUE(secondEvent.createOrOpen(install_helper::SECOND_STOP_EVENT_NAME));
    bool sawSecondEvent = false, mutexOpened = false, mutexTaken = true, firstEventObtained = true;
    std::thread observer([&] {
        if (!(sawSecondEvent = secondEvent.wait(WAIT_MS))) return;
        qv::sys::NamedMutex mutex;
        mutexOpened = mutex.create(install_helper::INSTALLER_MUTEX_NAME);
        mutexTaken = mutex.lock(1);
        qv::sys::NamedEvent firstEvent;
        firstEventObtained = firstEvent.createOrOpen(install_helper::FIRST_STOP_EVENT_NAME);
    });
    // The pause lasts until the observer has looked.
    setInstallerPauseHold([&observer] {
        if (observer.joinable()) observer.join();
    });
    EXPECT_EQ(timedCall({name, "qv_absent.exe"}), "OK");
    if (observer.joinable()) observer.join();
    ASSERT_TRUE(sawSecondEvent);
    EXPECT_TRUE(mutexOpened);
    EXPECT_FALSE(mutexTaken);
    EXPECT_FALSE(firstEventObtained);
    EXPECT_EQ(first.wait(WAIT_MS), 128 + 9);
}

TEST_F(KillServer, ThroughTheHost) {
    const std::string name = runName("host");
    auto recorder = startRecorder(name, "never");
    EXPECT_EQ(callThroughHost("Kill_server", {name, "qv_absent.exe"}), "OK");
    EXPECT_EQ(recorder->wait(WAIT_MS), 128 + 9);
    EXPECT_EQ(eventsSeen(*recorder), (std::vector<std::string>{"event1", "event2"}));
}

// An installer running as root meets the recorder of the user it was invoked
// by: the events are set in that user's objects, and the recorder gets both
// before it is terminated.
TEST_F(KillServer, RecorderOfTheInvokingUserGetsTheEventsOfARootInstaller) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the recorder under a second user";
    constexpr uid_t RECORDER_UID = 4242;
    // The recorder's objects directory, where that user can reach it.
    std::string dir = (fs::temp_directory_path() / "qv_kobj_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    ASSERT_EQ(::chown(dir.c_str(), RECORDER_UID, RECORDER_UID), 0);
    const std::string savedDir = std::getenv("QV_KOBJ_DIR");
    const std::string savedPkexec = std::getenv("PKEXEC_UID");
    setenv("QV_KOBJ_DIR", dir.c_str(), 1);
    unsetenv("PKEXEC_UID");
    setenv("SUDO_UID", std::to_string(RECORDER_UID).c_str(), 1);
    {
        const std::string name = runName("user");
        auto recorder = startRecorder(name, "never", RECORDER_UID);
        holdPausesFor(*recorder, "never");
        EXPECT_EQ(timedCall({name, "qv_absent.exe"}), "OK");
        EXPECT_EQ(recorder->wait(WAIT_MS), 128 + 9);
        EXPECT_EQ(eventsSeen(*recorder), (std::vector<std::string>{"event1", "event2"}));
        EXPECT_EQ(pauses, 2);
    }
    setenv("QV_KOBJ_DIR", savedDir.c_str(), 1);
    setenv("PKEXEC_UID", savedPkexec.c_str(), 1);
    unsetenv("SUDO_UID");
    fs::remove_all(dir);
}
