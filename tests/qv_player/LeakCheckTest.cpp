// The player's AddressSanitizer build at exit: what libvlc's modules leak is
// suppressed by module and the exit code stays 0, while a leak in our own
// code is still reported and still fails the exit.
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct HelperRun {
    int exitCode = -1;
    std::string errors;
};

// Runs the helper on the clip and waits for it; its exit code and standard error.
HelperRun runHelper(const fs::path& clip, const fs::path& errorsFile, bool leak) {
    std::vector<std::string> args = {QV_LEAK_HELPER, clip.string()};
    if (leak) args.push_back("leak");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    HelperRun run;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, QV_LEAK_HELPER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errorsFile);
    std::ostringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    return run;
}

class LeakCheck : public testing::Test {
protected:
    void SetUp() override {
#ifndef QV_ASAN_BUILD
        GTEST_SKIP() << "not an AddressSanitizer build";
#endif
        if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
        dir = qvtest::freshDir();
        clip = dir / "clip.ogg";
        ASSERT_TRUE(qvtest::writeSolidOggVideo(clip, 200, 40, 40, 64, 48, 40, 10));
    }
    fs::path dir, clip;
};

TEST_F(LeakCheck, WhatLibvlcsModulesLeakDoesNotFailTheExit) {
    const HelperRun run = runHelper(clip, dir / "errors.txt", false);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << run.errors;
}

TEST_F(LeakCheck, ALeakOfOursIsReportedAndFailsTheExit) {
    const HelperRun run = runHelper(clip, dir / "errors.txt", true);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("ERROR: LeakSanitizer"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find("leakOnPurpose"), std::string::npos) << run.errors;
    // Only our block is reported: 64 bytes in one allocation.
    EXPECT_NE(run.errors.find("SUMMARY: AddressSanitizer: 64 byte(s) leaked in 1 allocation(s)."),
              std::string::npos)
        << run.errors;
}

}  // namespace
