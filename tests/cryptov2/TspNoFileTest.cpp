#include <memory>

#include "StoreFixture.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Paths.h"
#include "cryptov2/CryptoTSPConfiguration.h"

using namespace qvtest;

TEST(TspConfigurationWithoutShippedFile, FailedRequestThrowsTheLoadError) {
    ASSERT_FALSE(std::filesystem::exists(GetResourcesPath() / "tspconfiguration.json"));
    LogCapture log;
    auto dead = std::make_shared<CurlHttpGetRequest>("http://127.0.0.1:9/plugin-data/v1/tsp/configuration",
                                                     10, false, false, true);
    try {
        CryptoTSPConfiguration::Instance()->load(dead);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(convertFromUtf8("TSP: Ошибка загрузки конфигурации"), e.what());
    }
    EXPECT_TRUE(log.anyContains("Ошибка загрузки конфигурации TSP: Ответ -1"));
    EXPECT_EQ("", CryptoTSPConfiguration::Instance()->url());
}
