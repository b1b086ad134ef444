#include "qv_common/ServiceEndpoints.h"

#include "support/LogCapture.h"
#include "Utils/Registry.h"
#include "support/StandInServer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const char* const KEY = "Software\\AppDataLow\\qv_plugin";

void setOverride(const std::string& name, const std::string& value) {
    RegValue v(HKEY_CURRENT_USER, KEY, name);
    v.setStr(value);
    v.write();
}

TEST(ServiceEndpoints, WithoutOverrideTheBaseUrlAndPathAreUsedAndLogged) {
    qvtest::LogCapture log;
    auto r = getCurlRequest<CurlHttpGetRequest>(QV_TRADERS_URL, "/plugin-data/v1/traders", 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(defaultServiceBaseUrl() + "/plugin-data/v1/traders", r->url);
    EXPECT_NE(std::string::npos, defaultServiceBaseUrl().find(".invalid"));
    EXPECT_TRUE(log.contains("Using direct URL: '" + r->url + "' for urlName: 'QV_TRADERS_URL'", 4));
}

TEST(ServiceEndpoints, OverrideIsTheWholeUrl) {
    qvtest::StandInServer server;
    setOverride("QV_HASH_VERIFY_URL", server.baseUrl() + "/elsewhere");
    qvtest::LogCapture log;
    auto r = getCurlRequest<CurlHttpPostRequest>(QV_HASH_VERIFY_URL, "/plugin-data/v1/hash/verify", 10);
    EXPECT_EQ(server.baseUrl() + "/elsewhere", r->url);
    EXPECT_TRUE(log.contains(
        "Using redefine URL: '" + server.baseUrl() + "/elsewhere' for urlName: 'QV_HASH_VERIFY_URL'", 4));
    // Handed out unperformed: the caller still sets the body.
    r->setPostData("{}", "application/json");
    r->perform();
    EXPECT_EQ("/elsewhere", server.requests().at(0).path);
}

TEST(ServiceEndpoints, EmptyOverrideCountsAsNone) {
    setOverride("QV_TRADERS_URL", "");
    auto r = getCurlRequest<CurlHttpGetRequest>(QV_TRADERS_URL, "/plugin-data/v1/traders", 5);
    EXPECT_EQ(defaultServiceBaseUrl() + "/plugin-data/v1/traders", r->url);
}

TEST(ServiceEndpoints, UndeclaredNameGetsTheBaseUrlAndPath) {
    auto r = getCurlRequest<CurlHttpGetRequest>("SOME_OTHER_URL", "/x", 5);
    EXPECT_EQ(defaultServiceBaseUrl() + "/x", r->url);
}

TEST(ServiceEndpoints, OverrideCredentialsAreNotLogged) {
    setOverride("QV_GET_TELEMETRY_URL", "https://agent:s3cret@telemetry.invalid/t");
    qvtest::LogCapture log;
    auto r = getCurlRequest<CurlHttpGetRequest>(QV_GET_TELEMETRY_URL, "/plugin-data/v1/telemetry/get", 10);
    EXPECT_EQ("https://agent:s3cret@telemetry.invalid/t", r->url);
    EXPECT_TRUE(log.contains(
        "Using redefine URL: 'https://telemetry.invalid/t' for urlName: 'QV_GET_TELEMETRY_URL'"));
    EXPECT_FALSE(log.anyContains("s3cret"));
}

TEST(ServiceEndpoints, OverrideOfAnotherTypeThrowsAndMakesNoRequest) {
    RegValue v(HKEY_CURRENT_USER, KEY, "QV_TRADERS_URL");
    v.setNum(5);
    v.write();
    try {
        getCurlRequest<CurlHttpGetRequest>(QV_TRADERS_URL, "/plugin-data/v1/traders", 5);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Invalid value type", e.what());
    }
}

}  // namespace
