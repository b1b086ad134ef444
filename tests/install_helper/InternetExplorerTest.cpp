#include <gtest/gtest.h>

#include "ExportCalls.h"

using namespace ihtest;

// These tests start processes named "iexplore.exe" and so run one at a time.
TEST(InternetExplorerCheck, SeesARunningProcessOfExactlyThatName) {
    EXPECT_EQ(callExport(IsIeRunning), "OK");
    {
        ChildProcess upper(copyProgram("/bin/sleep", "IEXPLORE.EXE"), {"30"});
        EXPECT_EQ(callExport(IsIeRunning), "OK");
    }
    ChildProcess browser(copyProgram("/bin/sleep", "iexplore.exe"), {"30"});
    EXPECT_EQ(callExport(IsIeRunning), "Error");
    EXPECT_EQ(callThroughHost("IsIeRunning"), "Error");
    browser.kill();
    EXPECT_EQ(callExport(IsIeRunning), "OK");
}

TEST(InternetExplorerCheck, AnEndedButUnreapedProcessDoesNotCount) {
    ChildProcess browser(copyProgram("/bin/sleep", "iexplore.exe"), {"0"});
    ASSERT_TRUE(waitUntilEnded(browser.pid(), 10000));
    EXPECT_EQ(callExport(IsIeRunning), "OK");
}
