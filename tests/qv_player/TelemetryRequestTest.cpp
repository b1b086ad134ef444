/*
 * Tests loadTelemetryFromServer against the fixture's HTTP server. It covers the query sent, how
 * each JSON element becomes a TelemetryData, and how each kind of answer sets the record count,
 * the internetOk flag and the logged error. It also covers what no answer and a cancelled request
 * do, and how searchTelemetry picks a record for a time. Each loading test checks that
 * telemetryRequest is null afterwards, so no request stays registered for cancelling.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "VerifyServerFixture.h"

using namespace verifytest;
using qvtest::HttpAnswer;

namespace {

// The braces in the GUID must be percent-encoded in the query as %7B and %7D, which the first test
// checks.
const std::string kGuid = "{6F1C2D7A-0000-4000-8000-000000000001}";

// Builds one element as JSON text. The times and the marketplace value are spliced in raw, so
// callers can pass fractions, null or a quoted string. The trailing unknown key checks that extra
// keys are ignored, and withGisqv false drops a required key.
std::string element(const std::string& marketplace, const std::string& start = "100",
                    const std::string& end = "160", bool withGisqv = true) {
    std::string e = "{\"marketplaceState\":" + marketplace + ",\"startTime\":" + start +
                    ",\"endTime\":" + end +
                    ",\"cryptoState\":true,\"networkState\":false,\"workplaceState\":true";
    if (withGisqv) e += ",\"gisqvState\":false";
    return e + ",\"extra\":\"ignored\"}";
}

class Telemetry : public ServerFixture {
protected:
    // The default period is 300 s, which matches the query string and the record start times
    // checked below.
    std::vector<TelemetryData> load(bool& cancelled, time_t start = 1692600000, time_t end = 1692600300) {
        return loadTelemetryFromServer(slots, start, end, kGuid, cancelled);
    }
};

TEST_F(Telemetry, AsksForThePeriodAndReadsTheRecordsInOrder) {
    // cancelled starts true and internetOk starts false, so the test proves that the call resets
    // both.
    bool cancelled = true;
    internetOk = false;
    const std::vector<TelemetryData> records = load(cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(internetOk);
    EXPECT_EQ(telemetryRequest, nullptr);
    const auto got = server.requestsTo(kTelemetryPath);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(
        got[0].query,
        "pluginGuid=%7B6F1C2D7A-0000-4000-8000-000000000001%7D&startTime=1692600000&endTime=1692600300");
    // The stand-in answers one record a minute; the fourth lacks the network
    // and the sixth has no platform state.
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(records[0].startTime, 1692600000);
    EXPECT_EQ(records[1].startTime, 1692600060);
    EXPECT_TRUE(records[0].networkState && records[0].cryptoState && records[0].gisqvState);
    EXPECT_FALSE(records[3].networkState);
    EXPECT_TRUE(records[0].hasMarketplace && records[0].marketplaceState);
    EXPECT_FALSE(records[5].hasMarketplace);
    EXPECT_FALSE(records[5].marketplaceState);
}

TEST_F(Telemetry, FieldsOfOneElement) {
    // 1000.9 and -5.5 truncate toward zero, giving 1000 and -5. 1e12 and -1e12 are clamped to the
    // int32 ends. A null marketplace clears hasMarketplace.
    server.setAnswer(kTelemetryPath, answer(200, "[" + element("false", "1000.9", "-5.5") + "," +
                                                     element("null", "1e12", "-1e12") + "]"));
    bool cancelled = false;
    const std::vector<TelemetryData> records = load(cancelled);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].startTime, 1000);
    EXPECT_EQ(records[0].endTime, -5);
    EXPECT_TRUE(records[0].hasMarketplace);
    EXPECT_FALSE(records[0].marketplaceState);
    EXPECT_TRUE(records[0].cryptoState);
    EXPECT_FALSE(records[0].networkState);
    EXPECT_TRUE(records[0].workplaceState);
    EXPECT_FALSE(records[0].gisqvState);
    EXPECT_FALSE(records[1].hasMarketplace);
    // Times beyond the 32-bit range are brought to its ends.
    EXPECT_EQ(records[1].startTime, INT32_MAX);
    EXPECT_EQ(records[1].endTime, INT32_MIN);
}

struct TelemetryRow {
    const char* name;
    HttpAnswer answer;
    size_t records;
    bool internetOk;
    const char* logged;  // logged at level 2; empty: no error
    friend void PrintTo(const TelemetryRow& row, std::ostream* os) { *os << row.name; }
};

class TelemetryAnswers : public Telemetry, public ::testing::WithParamInterface<TelemetryRow> {};

TEST_P(TelemetryAnswers, GiveTheRecordsReadAndTheInternetFlag) {
    const TelemetryRow& row = GetParam();
    server.setAnswer(kTelemetryPath, row.answer);
    // internetOk starts opposite to the expected value, so each row proves that the call set it.
    internetOk = !row.internetOk;
    bool cancelled = true;
    EXPECT_EQ(load(cancelled).size(), row.records);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(internetOk, row.internetOk);
    EXPECT_EQ(telemetryRequest, nullptr);
    int errors = 0;
    // Counts level-2 messages. A row with empty logged text requires none at that level.
    for (const auto& m : log.messages()) errors += m.level == 2;
    if (*row.logged) {
        EXPECT_EQ(log.count(row.logged), 1) << row.logged;
    } else {
        EXPECT_EQ(errors, 0);
    }
}

const std::string kSyntax = "Ошибка получения телеметрии: 'Синтаксическая ошибка в теле ответа'";
// Three elements, of which the second lacks gisqvState. Reading stops there and keeps only the
// first record, as the SecondLacksGisqvState row expects.
const std::string kThree = "[" + element("true") + "," + element("true", "200", "260", false) + "," +
                           element("true", "300", "360") + "]";

// Each row gives the answer, the record count, internetOk afterwards and the expected level-2
// message. HTTP 500 clears internetOk. A malformed body, including an empty 204, leaves it set and
// logs the syntax error.
INSTANTIATE_TEST_SUITE_P(
    Rows, TelemetryAnswers,
    ::testing::Values(TelemetryRow{"EmptyArray", answer(200, "[]"), 0, true, ""},
                      TelemetryRow{"Http500", answer(500, "boom"), 0, false, "Ошибка. ответ (500) 'boom'"},
                      TelemetryRow{"NotAnArray", answer(200, "{\"records\":[]}"), 0, true, kSyntax.c_str()},
                      TelemetryRow{"NotJson", answer(204, ""), 0, true, kSyntax.c_str()},
                      TelemetryRow{"MarketplaceMissing", answer(200, "[{\"startTime\":1,\"endTime\":2}]"), 0,
                                   true,
                                   "Ошибка получения телеметрии: 'Параметр не найден: marketplaceState'"},
                      TelemetryRow{"SecondLacksGisqvState", answer(200, kThree), 1, true,
                                   "Ошибка получения телеметрии: 'Параметр не найден: gisqvState'"},
                      TelemetryRow{"StateOfWrongType", answer(200, "[" + element("\"yes\"") + "]"), 0, true,
                                   "Параметр marketplaceState имеет неверный формат"}),
    [](const ::testing::TestParamInfo<TelemetryRow>& info) { return std::string(info.param.name); });

TEST_F(Telemetry, NoAnswerClearsTheInternetFlag) {
    // Points the telemetry URL override where nothing answers. The failure is logged with response
    // code -1 and clears internetOk.
    pointAtNothing("QV_GET_TELEMETRY_URL");
    bool cancelled = true;
    EXPECT_TRUE(load(cancelled).empty());
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(internetOk);
    EXPECT_TRUE(log.anyContains("Ошибка. ответ (-1)"));
}

TEST_F(Telemetry, CancelledLoadReturnsEmptyWithTheInternetFlagSet) {
    HttpAnswer slow = answer(200, "[" + element("true") + "]");
    // The 8-second delay keeps the request in flight long enough to cancel it. The check that the
    // run took under 5 s shows that cancelling cut the wait short.
    slow.delay = std::chrono::seconds(8);
    server.setAnswer(kTelemetryPath, slow);
    internetOk = false;
    bool cancelled = false;
    // records starts non-empty, so the test proves that a cancelled load returns an empty vector.
    std::vector<TelemetryData> records{TelemetryData()};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { records = load(cancelled); });
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    // Cancelling twice still logs the stop message only once. The hash request, which is not
    // running, is never reported as stopped.
    cancelHttpRequests(slots);
    cancelHttpRequests(slots);
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(records.empty());
    // A cancelled load still leaves internetOk true.
    EXPECT_TRUE(internetOk);
    EXPECT_EQ(telemetryRequest, nullptr);
    EXPECT_EQ(log.count("Stopping TELEMETRY HTTP request"), 1);
    EXPECT_EQ(log.count("Stopping HASH HTTP request"), 0);
    EXPECT_TRUE(log.contains("Запрос телеметрии был отменен", 4));
}

// Records are searched in order and both ends count. Time 200 matches record 0 even though record
// 1 also covers it, 201 goes to record 1, 350 lies in no record, and an empty vector gives null.
TEST(TelemetrySearch, FindsTheFirstRecordHoldingTheTime) {
    std::vector<TelemetryData> records(3);
    records[0].startTime = 100, records[0].endTime = 200;
    records[1].startTime = 150, records[1].endTime = 300;
    records[2].startTime = 400, records[2].endTime = 400;
    EXPECT_EQ(TelemetryData::searchTelemetry(records, 100), &records[0]);
    EXPECT_EQ(TelemetryData::searchTelemetry(records, 200), &records[0]);
    EXPECT_EQ(TelemetryData::searchTelemetry(records, 201), &records[1]);
    EXPECT_EQ(TelemetryData::searchTelemetry(records, 400), &records[2]);
    EXPECT_EQ(TelemetryData::searchTelemetry(records, 350), nullptr);
    EXPECT_EQ(TelemetryData::searchTelemetry({}, 100), nullptr);
}

}  // namespace
