#include "UtilsNet/OsInfo.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(OsInfo, VersionTextHasFourNumbersAndTheBitnessFlag) {
    std::string text = GetOSVersion();
    unsigned parts[4] = {};
    int flag = -1, consumed = 0;
    ASSERT_EQ(5, std::sscanf(text.c_str(), "%u.%u.%u.%u Is64bit: %d%n", &parts[0], &parts[1], &parts[2],
                             &parts[3], &flag, &consumed))
        << text;
    EXPECT_EQ(text.size(), static_cast<std::size_t>(consumed)) << text;
    for (unsigned p : parts) EXPECT_LE(p, 65535u);
    EXPECT_EQ(isWindows64bit() ? 1 : 0, flag);
    EXPECT_FALSE(IsWindows7());
}
