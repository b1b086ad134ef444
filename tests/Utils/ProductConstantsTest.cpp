/*
 * Checks the product name constants and the names of the daily log files. The Russian product
 * names are held in an ANSI encoding, so they pass through convertToUtf8 before being compared
 * with UTF-8 literals.
 */
#include "Utils/ProductConstants.h"

#include "Utils/StringUtils.h"
#include "Utils/TimeUtils.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(ProductConstants, InitialValuesInAnsi) {
    EXPECT_EQ(convertToUtf8(PRODUCT_NAME), "Плагин RUR IZ");
    EXPECT_EQ(convertToUtf8(PLAYER_PRODUCT_NAME), "Проигрыватель RUR IZ");
    EXPECT_EQ(PRODUCT_NAME_ENGLISH, "GIS QV Plugin");
    EXPECT_EQ(PRODUCT_NAME_ID, "qv_plugin");
    EXPECT_EQ(UPDATER_LOG_NAME, "updater");
    EXPECT_EQ(VLC_LOG_NAME, "vlc");
}

TEST(ProductConstants, DailyLogFileNames) {
    // The date is taken both before and after the two calls, and either date is accepted, so a run
    // that crosses midnight still passes. For example, a call at 23:59:59.9 on 20230821 may
    // already return Log20230822_rezer.log.
    const std::string before = printUnixtime(static_cast<int32_t>(std::time(nullptr)), "%Y%m%d");
    const std::string rezer = rezerLogFilename();
    const std::string zuziv = zuzivLogFilename();
    const std::string after = printUnixtime(static_cast<int32_t>(std::time(nullptr)), "%Y%m%d");
    EXPECT_TRUE(rezer == "Log" + before + "_rezer.log" || rezer == "Log" + after + "_rezer.log") << rezer;
    EXPECT_TRUE(zuziv == "Log" + before + "_zuziv.log" || zuziv == "Log" + after + "_zuziv.log") << zuziv;
}

}  // namespace
