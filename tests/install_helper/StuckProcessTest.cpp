#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include "ChildProcess.h"
#include "install_helper/MyServiceControl.h"

using namespace ihtest;

// One process of the name is traced by the test with a stop at its exit, so
// that it does not end on SIGKILL until the test lets it go: the answer is
// false after one bounded wait, and the other process of the name is ended.
TEST(ProcessTermination, AProcessThatDoesNotEndLeavesTheOthersOfTheNameEnded) {
    const auto program = copyProgram("/bin/sleep", "qv_stuck.exe");
    ChildProcess held(program, {"30"});
    ChildProcess other(program, {"30"});
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, held.pid(), nullptr, PTRACE_O_TRACEEXIT), 0);

    EXPECT_FALSE(CMyServiceControl::KillProcess("qv_stuck.exe"));
    EXPECT_EQ(other.wait(1000), 128 + 9);

    int status = 0;
    ASSERT_EQ(::waitpid(held.pid(), &status, __WALL), held.pid());
    EXPECT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_DETACH, held.pid(), nullptr, nullptr);
    EXPECT_EQ(held.wait(5000), 128 + 9);
}
