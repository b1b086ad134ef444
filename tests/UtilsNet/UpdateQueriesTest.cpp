#include "UtilsNet/UpdateQueries.h"

#include "support/LogCapture.h"
#include "Utils/ProductConstants.h"
#include "support/StandInServer.h"

#include <gtest/gtest.h>

#include <stdexcept>

using qvtest::HttpAnswer;

namespace {

const char* const VERSION_PATH =
    "/nexus/repository/plugin-install/win32-prod/latest/player_version_latest.txt";

class UpdateQueries : public ::testing::Test {
protected:
    qvtest::StandInServer server;
    qvtest::LogCapture log;
};

TEST_F(UpdateQueries, PublishedVersionIsReadFromTheLatestFolder) {
    server.setPublishedVersion("6.4.3.0");
    CVersion v = versionFromNexusRaw(server.repositoryBaseUrl(), "player_version_latest.txt");
    EXPECT_EQ("6.4.3.0", v.asString());
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ(VERSION_PATH, server.requests()[0].target);
    EXPECT_TRUE(log.contains("Успешное обращение к серверу NEXUS, полученная версия: '6.4.3.0'", 4,
                             UPDATER_LOG_NAME));
    EXPECT_TRUE(log.contains("Проверяем версию плагина на сервере NEXUS RAW: '" + server.repositoryBaseUrl() +
                                 "/repository/plugin-install/win32-prod/latest/player_version_latest.txt'",
                             4, UPDATER_LOG_NAME));
}

TEST_F(UpdateQueries, BaseEndingInSlashGivesADoubledSlash) {
    versionFromNexusRaw(server.repositoryBaseUrl() + "/", "player_version_latest.txt");
    EXPECT_EQ("/nexus//repository/plugin-install/win32-prod/latest/player_version_latest.txt",
              server.requests().at(0).target);
}

TEST_F(UpdateQueries, NotFoundGivesTheEmptyVersionAndLogsTheCodeAndBody) {
    server.setAnswer(VERSION_PATH, HttpAnswer{404, "no such file", {}, {}, false, {}});
    EXPECT_TRUE(versionFromNexusRaw(server.repositoryBaseUrl(), "player_version_latest.txt").empty());
    EXPECT_TRUE(log.contains("Ошибка обращения к серверу NEXUS 404: 'no such file'", 2, UPDATER_LOG_NAME));
}

TEST_F(UpdateQueries, UnreachableServerGivesTheEmptyVersionAndCodeMinusOne) {
    EXPECT_TRUE(versionFromNexusRaw("http://127.0.0.1:1/nexus", "player_version_latest.txt").empty());
    EXPECT_TRUE(log.contains("Ошибка обращения к серверу NEXUS -1: ''", 2, UPDATER_LOG_NAME));
}

TEST_F(UpdateQueries, AnswerThatIsNotAVersionThrows) {
    server.setAnswer(VERSION_PATH, HttpAnswer{200, "word", {}, {}, false, {}});
    EXPECT_THROW(versionFromNexusRaw(server.repositoryBaseUrl(), "player_version_latest.txt"),
                 std::runtime_error);
}

struct MaxCase {
    const char* name;
    const char* json;
    const char* expected;
};
void PrintTo(const MaxCase& row, std::ostream* os) { *os << row.name; }

class TagList : public ::testing::TestWithParam<MaxCase> {};
TEST_P(TagList, HighestVersion) {
    EXPECT_EQ(GetParam().expected, getMaxVersionFromNexusRegsitry(GetParam().json).asString());
}
INSTANTIATE_TEST_SUITE_P(
    Rows, TagList,
    ::testing::Values(MaxCase{"Mixed", R"({"tags":["1.0.0.1","word","1.0.0.10","1.0.0.9"]})", "1.0.0.10"},
                      MaxCase{"Empty", R"({"tags":[]})", "0.0.0.0"},
                      MaxCase{"NoTags", R"({"name":"x"})", "0.0.0.0"},
                      MaxCase{"NotJson", "<html>", "0.0.0.0"},
                      MaxCase{"NumberTag", R"({"tags":[2.5,"1.0.0.2"]})", "1.0.0.2"},
                      MaxCase{"TagsNotArray", R"({"tags":"1.2.3.4"})", "0.0.0.0"}),
    [](const ::testing::TestParamInfo<MaxCase>& i) { return std::string(i.param.name); });

class ItemList : public ::testing::TestWithParam<MaxCase> {};
TEST_P(ItemList, HighestVersion) {
    EXPECT_EQ(GetParam().expected, getMaxVersionFromNexusRaw(GetParam().json).asString());
}
INSTANTIATE_TEST_SUITE_P(
    Rows, ItemList,
    ::testing::Values(MaxCase{"Paths",
                              R"({"items":[{"path":"plugin/6.4.2.0/setup.exe"},)"
                              R"({"path":"x/6.5.0.0/y/z"},{"path":"9.9.9.9"},{"id":1},7]})",
                              "6.5.0.0"},
                      MaxCase{"NoItems", R"([])", "0.0.0.0"}),
    [](const ::testing::TestParamInfo<MaxCase>& i) { return std::string(i.param.name); });

TEST_F(UpdateQueries, EmptyTagListLogsTheEmptyMaximum) {
    getMaxVersionFromNexusRegsitry(R"({"tags":[]})");
    EXPECT_TRUE(log.contains("Max ver from NEXUS: 0.0.0.0", 4));
}

TEST_F(UpdateQueries, RegistryQueryReadsTheTagList) {
    server.setAnswer("/v2/player/tags/list",
                     HttpAnswer{200, R"({"name":"player","tags":["6.4.2.0","6.4.10.0"]})", {}, {}, false, {}});
    EXPECT_EQ("6.4.10.0", versionFromNexusRegistry(server.baseUrl() + "/v2/player/tags/list").asString());
}

TEST(UpdateQueriesDefaults, RepositoryBaseIsUnderInvalid) {
    EXPECT_NE(std::string::npos, defaultRepositoryBaseUrl().find(".invalid"));
}

}  // namespace
