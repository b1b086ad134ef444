/*
 * Tests finding and ending processes by executable name, through CMyServiceControl::FindProcess
 * and KillProcess and through qv::sys snapshotProcesses and terminateProcess. Each test copies
 * /bin/sleep under a run-specific name and starts it as a ChildProcess. It then checks which
 * processes are found or ended and which keep running. A child ended by SIGKILL is expected to
 * report 128 + 9 from wait. The privilege tests clear and restore CAP_KILL, switch a forked child
 * to uid 65534, or skip without root. The bounded-wait test holds a child with ptrace while
 * SIGALRM keeps interrupting the wait.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/ptrace.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "ChildProcess.h"
#include "ExportCalls.h"
#include "install_helper/MyServiceControl.h"
#include "platform/sys/Processes.h"

using namespace ihtest;
using qv::sys::ProcessEntry;

namespace {

// Keeps only the entries whose exeName equals name exactly. A failed snapshot is recorded as a
// test failure, but whatever was filled in is still filtered.
std::vector<ProcessEntry> processesNamed(const std::string& name) {
    std::vector<ProcessEntry> all, named;
    EXPECT_TRUE(qv::sys::snapshotProcesses(all));
    for (const auto& p : all)
        if (p.exeName == name) named.push_back(p);
    return named;
}

}  // namespace

TEST(ProcessControl, KillsEveryProcessOfTheNameAndNothingElse) {
    const std::string name = runName("twin");
    auto program = copyProgram("/bin/sleep", name);
    ChildProcess one(program, {"30"});
    ChildProcess two(program, {"30"});
    ChildProcess other(copyProgram("/bin/sleep", name + "2"), {"30"});
    // The third copy, whose name has "2" appended, must not count, so only exact names match.
    ASSERT_EQ(processesNamed(name).size(), 2u);
    EXPECT_TRUE(CMyServiceControl::FindProcess(name));
    EXPECT_TRUE(CMyServiceControl::KillProcess(name));
    EXPECT_EQ(one.wait(5000), 128 + 9);
    EXPECT_EQ(two.wait(5000), 128 + 9);
    EXPECT_TRUE(other.running());
    // Once nothing of the name runs, FindProcess is false while KillProcess still reports success,
    // as it does when nothing matches.
    EXPECT_FALSE(CMyServiceControl::FindProcess(name));
    EXPECT_TRUE(CMyServiceControl::KillProcess(name));
}

TEST(ProcessControl, NamesThatAreEmptyOrHoldASlashNeverMatch) {
    const std::string slashed = "/" + runName("slash");
    auto program = copyProgram("/bin/sleep", slashed.substr(1));
    ChildProcess child(program, {"30"});
    // The three names are empty, the copy's full path, and the name with "/" in front. None of
    // them may match, although a process runs under the name without the slash.
    for (const std::string& name : {std::string(), program.string(), slashed}) {
        EXPECT_FALSE(CMyServiceControl::FindProcess(name)) << name;
        EXPECT_TRUE(CMyServiceControl::KillProcess(name)) << name;
    }
    EXPECT_TRUE(child.running());
}

TEST(ProcessControl, SnapshotLeavesOutThisProcessAndZombies) {
    const std::string name = runName("zombie");
    ChildProcess zombie(copyProgram("/bin/sleep", name), {"0"});
    // With "0" sleep ends at once. Until it is reaped it is a zombie, and the snapshot must leave
    // it out, as it leaves out this test process.
    ASSERT_TRUE(waitUntilEnded(zombie.pid(), 10000));
    std::vector<ProcessEntry> all;
    ASSERT_TRUE(qv::sys::snapshotProcesses(all));
    for (const auto& p : all) {
        EXPECT_NE(p.pid, ::getpid());
        EXPECT_NE(p.pid, zombie.pid());
    }
    EXPECT_FALSE(CMyServiceControl::FindProcess(name));
    EXPECT_TRUE(CMyServiceControl::KillProcess(name));
    // An entry for this very process, with start time 0. Ending it must be refused with Denied.
    ProcessEntry self{static_cast<int>(::getpid()), "install_helper_test", 0};
    EXPECT_EQ(qv::sys::terminateProcess(self, 100), qv::sys::TerminateResult::Denied);
}

TEST(ProcessControl, AReusedPidIsNotSignalled) {
    const std::string name = runName("reused");
    ChildProcess child(copyProgram("/bin/sleep", name), {"30"});
    auto found = processesNamed(name);
    ASSERT_EQ(found.size(), 1u);
    // The same PID with another start time: a different process.
    ProcessEntry earlier = found[0];
    // Same pid but a start time one lower: terminateProcess must treat it as another process,
    // answer Gone and send no signal.
    earlier.startTime -= 1;
    EXPECT_EQ(qv::sys::terminateProcess(earlier, 100), qv::sys::TerminateResult::Gone);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(qv::sys::terminateProcess(found[0], 5000), qv::sys::TerminateResult::Terminated);
    EXPECT_EQ(child.wait(5000), 128 + 9);
}

TEST(ProcessControl, ReplacedExecutableKeepsItsName) {
    const std::string name = runName("replaced");
    auto program = copyProgram("/bin/sleep", name);
    ChildProcess child(program, {"30"});
    ASSERT_TRUE(CMyServiceControl::FindProcess(name));
    // Deleting the executable file of a running process must not hide it from the lookup by name.
    std::filesystem::remove(program);
    EXPECT_TRUE(CMyServiceControl::FindProcess(name));
    EXPECT_TRUE(CMyServiceControl::KillProcess(name));
    EXPECT_EQ(child.wait(5000), 128 + 9);
}

namespace {

// Sets or clears CAP_KILL in the effective set only. The permitted set is left alone, so a cleared
// capability can be raised again later. The result is false if either libcap call fails, and the
// capability state is freed in every case.
bool setKillCapability(cap_flag_value_t value) {
    cap_t caps = cap_get_proc();
    cap_value_t kill[] = {CAP_KILL};
    bool ok = cap_set_flag(caps, CAP_EFFECTIVE, 1, kill, value) == 0 && cap_set_proc(caps) == 0;
    cap_free(caps);
    return ok;
}

}  // namespace

TEST(ProcessControl, AProcessThatCannotBeSignalledMakesTheResultFalse) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    auto program = copyProgram("/bin/sleep", "qv_foreign.exe");
    // Other users get read and execute rights on the copy, so the process started with 65534 can
    // run it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    ChildProcess foreign(program, {"30"}, {}, {}, 65534);
    ChildProcess own(program, {"30"});
    ASSERT_EQ(processesNamed("qv_foreign.exe").size(), 2u);
    // Without CAP_KILL only processes of this process's own user can be signalled.
    ASSERT_TRUE(setKillCapability(CAP_CLEAR));
    // The result is kept and checked only after CAP_KILL is raised again, so a failed expectation
    // cannot leave the capability cleared for later tests.
    const bool result = CMyServiceControl::KillProcess("qv_foreign.exe");
    ASSERT_TRUE(setKillCapability(CAP_SET));
    EXPECT_FALSE(result);
    // The process of the test's own user is still ended although the overall result is false.
    EXPECT_EQ(own.wait(5000), 128 + 9);
    EXPECT_TRUE(foreign.running());
}

// Without CAP_KILL in the permitted set, SetDebugPriv must answer false. With it, the effective
// bit is cleared first, so the call itself has to raise it again.
TEST(ProcessControl, DebugPrivilegeRaisesTheKillCapabilityWhenPermitted) {
    cap_t caps = cap_get_proc();
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_get_flag(caps, CAP_KILL, CAP_PERMITTED, &permitted);
    if (permitted != CAP_SET) {
        cap_free(caps);
        EXPECT_FALSE(CMyServiceControl::SetDebugPriv());
        return;
    }
    cap_value_t kill[] = {CAP_KILL};
    ASSERT_EQ(cap_set_flag(caps, CAP_EFFECTIVE, 1, kill, CAP_CLEAR), 0);
    ASSERT_EQ(cap_set_proc(caps), 0);
    cap_free(caps);
    EXPECT_TRUE(CMyServiceControl::SetDebugPriv());
    caps = cap_get_proc();
    cap_flag_value_t effective = CAP_CLEAR;
    cap_get_flag(caps, CAP_KILL, CAP_EFFECTIVE, &effective);
    cap_free(caps);
    EXPECT_EQ(effective, CAP_SET);
}

namespace {

// Runs `check` in a forked child under the user "nobody"; its exit code.
int runAsAnotherUser(const std::function<int()>& check) {
    // The child drops its supplementary groups, then its gid, then its uid. Once the uid is 65534
    // it could no longer change the groups. Exit code 125 means the switch failed. The parent
    // returns -1 if fork or waitpid fails, and 128 + signal if the child was killed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(125);
        ::_exit(check());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Without privileges the executable of another user's process cannot be read:
// such a process still counts as running and makes its termination fail.
TEST(ProcessControl, AnotherUsersProcessIsSeenAndCannotBeEnded) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
    // The short name fits in the command name Linux keeps for a process, which holds up to 15
    // characters.
    ChildProcess shortName(copyProgram("/bin/sleep", "qv_alien.exe"), {"30"});
    // Longer than the command name the system keeps.
    ChildProcess longName(copyProgram("/bin/sleep", "qv_alien_recorder.exe"), {"30"});
    // Each check sets its own bit, so the exit code says which ones failed. For example, 8 | 16 =
    // 24 means both ending attempts wrongly reported success.
    const int failures = runAsAnotherUser([] {
        int failed = 0;
        if (!CMyServiceControl::FindProcess("qv_alien.exe")) failed |= 1;
        if (!CMyServiceControl::FindProcess("qv_alien_recorder.exe")) failed |= 2;
        // A different letter case and a truncated name must not match.
        if (CMyServiceControl::FindProcess("QV_ALIEN.EXE") || CMyServiceControl::FindProcess("qv_alien.ex"))
            failed |= 4;
        if (CMyServiceControl::KillProcess("qv_alien.exe")) failed |= 8;
        if (callExport(Kill_server, {"qv_alien_recorder.exe", "qv_alien.exe"}) != "Error") failed |= 16;
        return failed;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(shortName.running());
    EXPECT_TRUE(longName.running());
}

namespace {

// Changed inside the signal handler, hence volatile sig_atomic_t.
volatile sig_atomic_t g_alarms = 0;

// Every 20 ms for 10 s: far longer than the bounded wait and than any
// scheduling delay.
constexpr int ALARMS = 500;

// Interrupts the test's waits until it has fired ALARMS times.
void onAlarm(int) {
    // After ALARMS alarms the handler disarms the timer itself. setitimer may be called from a
    // handler.
    if (++g_alarms < ALARMS) return;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
}

}  // namespace

// A child traced by the test with a stop at its exit does not end on SIGKILL
// until the test lets it go; signals arriving meanwhile do not lengthen the wait.
TEST(ProcessControl, WaitForAProcessThatDoesNotEndIsBoundedDespiteSignals) {
    ChildProcess child(copyProgram("/bin/sleep", "qv_held.exe"), {"30"});
    auto found = processesNamed("qv_held.exe");
    ASSERT_EQ(found.size(), 1u);
    // PTRACE_O_TRACEEXIT stops the child at its exit, even on SIGKILL, until the tracer lets it
    // go.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, child.pid(), nullptr, PTRACE_O_TRACEEXIT), 0);
    struct sigaction action {
    }, previous{};
    // sa_flags stays zero, so SA_RESTART is not set and every alarm interrupts blocking calls
    // inside terminateProcess.
    action.sa_handler = onAlarm;
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    g_alarms = 0;
    // 20000 µs makes the 20 ms period. 500 alarms take 10 s.
    itimerval every{{0, 20000}, {0, 20000}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // The bound of 300 cannot be met by a held child, so Stuck is expected.
    const auto result = qv::sys::terminateProcess(found[0], 300);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(result, qv::sys::TerminateResult::Stuck);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    // Restarted in full after each signal it would outlast the 10 s of signals.
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    EXPECT_GT(g_alarms, 0);
    int status = 0;
    // The tracer collects the exit stop. WIFSTOPPED shows the child was held there and had not
    // ended.
    ASSERT_EQ(::waitpid(child.pid(), &status, __WALL), child.pid());
    EXPECT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_DETACH, child.pid(), nullptr, nullptr);
    EXPECT_EQ(child.wait(5000), 128 + 9);
}
