/*
 * Tests TradersConfiguration against the test HTTP server. A good list maps codes to short names,
 * and a failed or unreachable request falls back to the shipped traders file. An empty or
 * non-array body is a syntax error with no fallback, and a second load replaces the first.
 * shortName returns the code itself when the code is unknown.
 */
#include "qv_player/logic/TradersConfiguration.h"

#include "support/LogCapture.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "qv_common/ServiceEndpoints.h"
#include "support/StandInServer.h"

#include <gtest/gtest.h>

using qvtest::HttpAnswer;

namespace {

const char* const PATH = "/plugin-data/v1/traders";

class Traders : public ::testing::Test {
protected:
    qvtest::StandInServer server;
    qvtest::LogCapture log;
    TradersConfiguration traders;

    std::shared_ptr<CurlHttpGetRequest> request() {
        return std::make_shared<CurlHttpGetRequest>(server.baseUrl() + PATH, 5, true, false, true);
    }
};

TEST_F(Traders, ServerListFillsTheDirectory) {
    traders.load(request());
    EXPECT_EQ("ЭТП Северная", traders.shortName("ETP-01"));
    EXPECT_EQ("ЭТП Западная", traders.shortName("ETP-04"));
    EXPECT_EQ("UNKNOWN", traders.shortName("UNKNOWN"));
    EXPECT_TRUE(log.anyContains("Получена конфигурация traders: '[{\"code\":\"ETP-01\""));
}

TEST_F(Traders, FailedAnswerFallsBackToTheShippedFile) {
    // A 500 answer is logged at level 2 with the request's own URL and triggers the fallback, so
    // ETP-02 resolves from the shipped file.
    server.setAnswer(PATH, HttpAnswer{500, "boom", {}, {}, false, {}});
    auto r = request();
    traders.load(r);
    EXPECT_TRUE(log.contains("Ошибка загрузки конфигурации traders: Ответ 500 от URL '" + r->url +
                                 "'. Используем локальную конфигурацию traders.",
                             2));
    EXPECT_EQ("ЭТП Южная", traders.shortName("ETP-02"));
}

TEST_F(Traders, UnreachableServerLogsMinusOneAndUsesTheShippedFile) {
    // A connection to port 1 gets no answer here, and the log shows response -1 before the shipped
    // file is used.
    auto r = std::make_shared<CurlHttpGetRequest>("http://127.0.0.1:1/plugin-data/v1/traders", 5, true, false,
                                                  true);
    traders.load(r);
    EXPECT_TRUE(log.anyContains("Ответ -1 от URL 'http://127.0.0.1:1/plugin-data/v1/traders'"));
    EXPECT_EQ("ЭТП Восточная", traders.shortName("ETP-03"));
}

TEST_F(Traders, EmptyNoContentAnswerIsASyntaxErrorWithoutFallback) {
    // An empty 204 body reaches the parser and fails as syntax. Unlike a 500, it gets no fallback,
    // so ETP-01 stays unmapped.
    server.setAnswer(PATH, HttpAnswer{204, "", {}, {}, false, {}});
    traders.load(request());
    EXPECT_TRUE(log.contains("traders: Синтаксическая ошибка в теле ответа", 2));
    EXPECT_EQ("ETP-01", traders.shortName("ETP-01"));
}

TEST_F(Traders, BadElementsAreSkippedAndTheLaterDuplicateWins) {
    // A numeric code, a missing shortName and a non-object element are each skipped. The duplicate
    // A keeps the later name, and an empty code is accepted as a key.
    server.setTradersJson(
        R"([{"code":"A","shortName":"first"},{"code":5,"shortName":"num"},)"
        R"({"code":"B"},"text",{"code":"A","shortName":"second"},{"code":"","shortName":"empty"}])");
    traders.load(request());
    EXPECT_EQ("second", traders.shortName("A"));
    EXPECT_EQ("B", traders.shortName("B"));
    EXPECT_EQ("empty", traders.shortName(""));
}

TEST_F(Traders, TopLevelObjectIsASyntaxError) {
    // loadFromJson needs no request. A top-level object instead of an array is rejected whole.
    traders.loadFromJson(R"({"code":"A","shortName":"x"})");
    EXPECT_TRUE(log.contains("traders: Синтаксическая ошибка в теле ответа", 2));
    EXPECT_EQ("A", traders.shortName("A"));
}

TEST_F(Traders, SecondLoadEmptiesTheDirectoryFirst) {
    traders.load(request());
    server.setTradersJson(R"([{"code":"Z","shortName":"zed"}])");
    traders.load(request());
    // After the second load ETP-01 maps to itself again, which shows that load clears earlier
    // entries before adding new ones.
    EXPECT_EQ("ETP-01", traders.shortName("ETP-01"));
    EXPECT_EQ("zed", traders.shortName("Z"));
}

TEST_F(Traders, PlayerStartUpPathThroughTheNamedEndpoint) {
    // Points the endpoint overrides at this server, so the singleton loads through QV_TRADERS_URL
    // as at start-up, with exactly one request arriving.
    server.pointOverridesHere();
    TradersConfiguration::Instance()->load(getCurlRequest<CurlHttpGetRequest>(QV_TRADERS_URL, PATH, 5));
    EXPECT_EQ("ЭТП Северная", TradersConfiguration::Instance()->shortName("ETP-01"));
    EXPECT_EQ(1u, server.requestsTo(PATH).size());
}

}  // namespace
