#include <gtest/gtest.h>

#include "VerifyServerFixture.h"
#include "qv_config.h"
#include "qv_player/widgets/PlayerUpdateCheck.h"

using namespace verifytest;

namespace {

const std::string kVersionPath =
    "/nexus/repository/plugin-install/win32-prod/latest/player_version_latest.txt";

class UpdateCheck : public ServerFixture {};

TEST_F(UpdateCheck, RepositoryVersionIsComparedPartByPartAsNumbers) {
    server.setPublishedVersion("6.4.10.0");
    const CVersion latest = latestPublishedPlayerVersion(CVersion("6.4.2.0"));
    EXPECT_EQ(latest.asString(), "6.4.10.0");
    EXPECT_TRUE(latest > CVersion("6.4.2.0"));
    EXPECT_TRUE(log.contains("Версия на сервере '6.4.10.0' локальная версия '6.4.2.0'", 4));
    // The override's base followed by the fixed path.
    EXPECT_EQ(server.requestsTo(kVersionPath).size(), 1u);
}

struct AnswerRow {
    const char* name;
    qvtest::HttpAnswer answer;
    const char* latest;
    const char* logged;
    friend void PrintTo(const AnswerRow& row, std::ostream* os) { *os << row.name; }
};

class UpdateAnswers : public UpdateCheck, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(UpdateAnswers, NeverEndThePlayer) {
    const AnswerRow& row = GetParam();
    server.setAnswer(kVersionPath, row.answer);
    CVersion latest("1.1.1.1");
    EXPECT_NO_THROW(latest = latestPublishedPlayerVersion(CVersion("6.4.2.0")));
    EXPECT_EQ(latest.asString(), row.latest);
    EXPECT_FALSE(latest > CVersion("6.4.2.0"));
    EXPECT_TRUE(log.anyContains(row.logged)) << row.logged;
    EXPECT_TRUE(
        log.anyContains(std::string("Версия на сервере '") + row.latest + "' локальная версия '6.4.2.0'"));
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateAnswers,
                         ::testing::Values(AnswerRow{"SameVersion", answer(200, "6.4.2.0\n"), "6.4.2.0",
                                                     "Версия на сервере '6.4.2.0'"},
                                           AnswerRow{"Garbage", answer(200, "garbage"), "0.0.0.0",
                                                     "Ошибка проверки обновления: 'Invalid version format'"},
                                           AnswerRow{"TwoNumbers", answer(200, "6.4"), "0.0.0.0",
                                                     "Ошибка проверки обновления: 'Invalid version format'"},
                                           AnswerRow{"Http500", answer(500, "boom"), "0.0.0.0",
                                                     "Ошибка обращения к серверу NEXUS 500"}),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(UpdateNotice, LinksTheProcurementPortalsDocumentPage) {
    // Trailing slashes are stripped from the configured base before the path is appended, so a
    // base ending in "/" still yields one slash. The link must also use https.
    std::string host = QV_PROCUREMENT_DOC_URL;
    while (!host.empty() && host.back() == '/') host.pop_back();
    EXPECT_EQ(updateNoticeUrl(), host + "/epz/main/public/document/view.html?sectionId=920");
    EXPECT_EQ(updateNoticeUrl().rfind("https://", 0), 0u);
}

}  // namespace
