/*
 * Runs where no traders.json is shipped in the resources directory. A load from a port that gives
 * no answer logs the failure at level 2 without throwing, and an unknown code comes back
 * unchanged.
 */
#include "qv_player/logic/TradersConfiguration.h"

#include "support/LogCapture.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Paths.h"

#include <gtest/gtest.h>

TEST(TradersWithoutShippedFile, FailedRequestLeavesTheDirectoryEmpty) {
    ASSERT_FALSE(std::filesystem::exists(GetResourcesPath() / "traders.json"));
    qvtest::LogCapture log;
    TradersConfiguration traders;
    EXPECT_NO_THROW(traders.load(std::make_shared<CurlHttpGetRequest>(
        "http://127.0.0.1:1/plugin-data/v1/traders", 5, true, false, true)));
    EXPECT_TRUE(log.contains("traders: Ошибка загрузки конфигурации", 2));
    EXPECT_EQ("ETP-01", traders.shortName("ETP-01"));
}
