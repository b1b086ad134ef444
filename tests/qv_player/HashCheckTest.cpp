/*
 * Tests verifyHashOnServer against the fixture's local server: the request it posts, how each kind
 * of answer maps onto Match, Mismatch or NoData, and what gets logged. Every check clears the
 * cancelled flag it is given and leaves the fixture's hashRequest slot empty once it returns.
 * cancelHttpRequests on the same slots, called from another thread, stops a running request
 * without waiting for the answer and logs the stop once. The next check after a cancel builds a
 * fresh request whose flag is clear.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VerifyServerFixture.h"

using namespace verifytest;
using qvtest::HttpAnswer;

namespace {

// Any 64-character value serves here; the test only checks that it is copied verbatim into the
// body.
const std::string kHash(64, 'A');
const std::string kGuid = "{6F1C2D7A-0000-4000-8000-000000000001}";

class HashCheck : public ServerFixture {
protected:
    // The start time is passed as a number and must appear unquoted as startTime in the posted
    // JSON.
    VeryfyHashResult::Value check(bool& cancelled) {
        return verifyHashOnServer(slots, 1692600000, kHash, kGuid, cancelled);
    }
};

TEST_F(HashCheck, PostsCompactJsonBodyAndEmptiesItsSlot) {
    // The flag starts true so that the test proves the call itself resets it.
    bool cancelled = true;
    EXPECT_EQ(check(cancelled), VeryfyHashResult::Match);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(hashRequest, nullptr);
    const auto got = server.requestsTo(kHashPath);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    // The keys come in the order hashValue, pluginGuid, startTime, with no spaces between the
    // tokens.
    EXPECT_EQ(got[0].body,
              "{\"hashValue\":\"" + kHash + "\",\"pluginGuid\":\"" + kGuid + "\",\"startTime\":1692600000}");
    EXPECT_TRUE(log.contains("Отправили хеш на проверку, ответ: '{\"status\":\"OK\"}'", 4));
}

struct HashAnswerRow {
    const char* name;
    HttpAnswer answer;
    VeryfyHashResult::Value expected;
    const char* logged;  // a logged text at level 2; empty: no error logged
    // Makes gtest print only the row's name when a row fails.
    friend void PrintTo(const HashAnswerRow& row, std::ostream* os) { *os << row.name; }
};

class HashAnswers : public HashCheck, public ::testing::WithParamInterface<HashAnswerRow> {};

TEST_P(HashAnswers, GiveTheServersVerdictOrNoData) {
    const HashAnswerRow& row = GetParam();
    server.setAnswer(kHashPath, row.answer);
    bool cancelled = true;
    EXPECT_EQ(check(cancelled), row.expected);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(hashRequest, nullptr);
    bool errorLogged = false;
    // Records whether any level-2 message was logged; this is checked only for rows that expect no
    // error.
    for (const auto& m : log.messages()) errorLogged |= m.level == 2;
    // An empty logged text means the row expects no error message at all.
    if (*row.logged) {
        // Exactly once, so a failure is not reported twice.
        EXPECT_EQ(log.count(row.logged), 1) << row.logged;
    } else {
        EXPECT_FALSE(errorLogged);
    }
}

// An empty body, non-JSON text and a JSON array all produce this same message.
const std::string kSyntax = "Ошибка отправки хеша на проверку: 'Синтаксическая ошибка в теле ответа'";

INSTANTIATE_TEST_SUITE_P(
    Rows, HashAnswers,
    ::testing::Values(
        HashAnswerRow{"StatusOk", answer(200, "{\"status\":\"OK\"}"), VeryfyHashResult::Match, ""},
        HashAnswerRow{"StatusFail", answer(200, "{\"status\":\"FAIL\"}"), VeryfyHashResult::Mismatch, ""},
        HashAnswerRow{"StatusLowerCaseOk", answer(200, "{\"status\":\"ok\"}"), VeryfyHashResult::NoData, ""},
        HashAnswerRow{"OtherStatus", answer(200, "{\"status\":\"UNKNOWN\"}"), VeryfyHashResult::NoData, ""},
        HashAnswerRow{"Http500", answer(500, "boom"), VeryfyHashResult::NoData,
                      "Отправили на проверку хеш с ошибкой. ответ (500) boom"},
        HashAnswerRow{"Empty204", answer(204, ""), VeryfyHashResult::NoData, kSyntax.c_str()},
        HashAnswerRow{"NotJson", answer(200, "<html>OK</html>"), VeryfyHashResult::NoData, kSyntax.c_str()},
        HashAnswerRow{"JsonArray", answer(200, "[\"OK\"]"), VeryfyHashResult::NoData, kSyntax.c_str()},
        HashAnswerRow{"StatusMissing", answer(200, "{\"state\":\"OK\"}"), VeryfyHashResult::NoData,
                      "Ошибка отправки хеша на проверку: 'Параметр не найден: status'"},
        HashAnswerRow{"StatusNotString", answer(200, "{\"status\":true}"), VeryfyHashResult::NoData,
                      "Параметр status имеет неверный формат"},
        HashAnswerRow{"TransferCutOff", answer(200, "{\"status\":\"OK\"}", true), VeryfyHashResult::NoData,
                      "Отправили на проверку хеш с ошибкой. ответ (-1)"}),
    [](const ::testing::TestParamInfo<HashAnswerRow>& info) { return std::string(info.param.name); });

TEST_F(HashCheck, NoAnswerGivesNoData) {
    // With the URL pointed where nothing answers, the result takes the same -1 path as a cut-off
    // transfer.
    pointAtNothing("QV_HASH_VERIFY_URL");
    bool cancelled = true;
    EXPECT_EQ(check(cancelled), VeryfyHashResult::NoData);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(log.anyContains("Отправили на проверку хеш с ошибкой. ответ (-1)"));
}

TEST_F(HashCheck, StopCancelsTheRunningRequestOnceAndReturnsAtOnce) {
    // Nothing runs: nothing is logged.
    cancelHttpRequests(slots);
    // A cancel while no request runs logs nothing.
    EXPECT_EQ(log.count("Stopping"), 0);

    HttpAnswer slow = answer(200, "{\"status\":\"OK\"}");
    // The 60-second delay keeps the request running while it is cancelled.
    slow.delay = std::chrono::seconds(60);
    server.setAnswer(kHashPath, slow);
    bool cancelled = false;
    VeryfyHashResult::Value result = VeryfyHashResult::Match;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { result = check(cancelled); });
    // Waits until the server has the request, so the cancel hits a running transfer rather than an
    // empty slot.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    const auto stopStart = std::chrono::steady_clock::now();
    cancelHttpRequests(slots);
    cancelHttpRequests(slots);
    // Neither the stop nor the request waits for the 60 s answer.
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(20));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, VeryfyHashResult::NoData);
    EXPECT_EQ(hashRequest, nullptr);
    EXPECT_EQ(log.count("Stopping HASH HTTP request"), 1);
    EXPECT_TRUE(log.contains("Запрос проверки хеша был отменен", 4));

    // The next check forms a new request whose flag is clear.
    server.clearAnswer(kHashPath);
    // With the slow answer cleared, the server answers OK again, as in the first test.
    EXPECT_EQ(check(cancelled), VeryfyHashResult::Match);
    EXPECT_FALSE(cancelled);
}

}  // namespace
