#pragma once
// Points the temporary folder of this test process at a fresh directory, so
// that tests can see every extraction directory that is made and removed.
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        tmpFolder = qvtest::freshDir("tmp");
        setenv("TMPDIR", tmpFolder.c_str(), 1);
        work = qvtest::freshDir("work");
    }

    size_t tmpEntries() const {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(tmpFolder);
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    std::filesystem::path tmpFolder;
    std::filesystem::path work;
};
