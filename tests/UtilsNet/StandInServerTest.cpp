#include "support/StandInServer.h"

#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "support/TestEnv.h"

namespace {

// The defaults have the shapes that the player's and the installer's readers take.
TEST(StandInServer, TelemetryCoversThePeriodWithTheRecordShape) {
    qvtest::StandInServer server;
    CurlHttpGetRequest r(server.baseUrl() + "/plugin-data/v1/telemetry/get", 5, true, false, true);
    r.addParam("pluginGuid", "g-1");
    r.addParam("startTime", "1000");
    r.addParam("endTime", "1719");
    r.perform();
    ASSERT_TRUE(r.isOk());
    std::unique_ptr<JSONValue> doc(JSON::Parse(r.response()));
    ASSERT_TRUE(doc && doc->IsArray());
    ASSERT_EQ(12u, doc->AsArray().size());
    const JSONObject& first = doc->AsArray()[0]->AsObject();
    EXPECT_EQ(1000.0, JSON::GetNumericParam(L"startTime", first));
    EXPECT_EQ(1059.0, JSON::GetNumericParam(L"endTime", first));
    for (const wchar_t* name : {L"cryptoState", L"networkState", L"workplaceState", L"gisqvState"})
        EXPECT_NO_THROW(JSON::GetBoolParam(name, first));
    EXPECT_FALSE(JSON::GetBoolParam(L"networkState", doc->AsArray()[3]->AsObject()));
    EXPECT_TRUE(JSON::IsNull(L"marketplaceState", doc->AsArray()[5]->AsObject()));
    EXPECT_EQ("g-1", server.requests().at(0).queryParam("pluginGuid"));
}

TEST(StandInServer, HashVerifyAnswersRegisteredStatuses) {
    qvtest::StandInServer server;
    server.setHashStatus("AA", "OK");
    auto ask = [&](const std::string& hash) {
        CurlHttpPostRequest r(server.baseUrl() + "/plugin-data/v1/hash/verify", 5, true, false);
        r.setPostData(R"({"hashValue":")" + hash + R"(","pluginGuid":"g","startTime":1})",
                      "application/json");
        r.perform();
        return std::to_string(r.responseCode()) + " " + r.response();
    };
    EXPECT_EQ(R"(200 {"status":"OK"})", ask("AA"));
    EXPECT_EQ(R"(200 {"status":"FAIL"})", ask("BB"));
}

TEST(StandInServer, MultipartUploadIsRecordedPartByPart) {
    qvtest::StandInServer server;
    // libcurl's MIME interface builds the same form as the installer's upload.
    CURL* curl = curl_easy_init();
    curl_mime* mime = curl_mime_init(curl);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "archiveData");
    curl_mime_data(part, "zip bytes", CURL_ZERO_TERMINATED);
    curl_mime_filename(part, "report.zip");
    curl_mime_type(part, "application/octet-stream");
    std::string url = server.baseUrl() + "/plugin-data/v1/plugin_install/failed/abc";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    ASSERT_EQ(CURLE_OK, curl_easy_perform(curl));
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    EXPECT_EQ(200, code);
    auto got = server.requestsTo("/plugin-data/v1/plugin_install/failed/abc");
    ASSERT_EQ(1u, got.size());
    auto parts = got[0].formParts();
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ("archiveData", parts[0].name);
    EXPECT_EQ("report.zip", parts[0].fileName);
    EXPECT_EQ("application/octet-stream", parts[0].contentType);
    EXPECT_EQ("zip bytes", parts[0].content);
}

TEST(StandInServer, ServesFileBytesAtAPath) {
    qvtest::StandInServer server;
    auto file = qvtest::freshDir("crl") / "ca.crl";
    std::string bytes("\x30\x82\x00\x00\xff", 5);
    std::ofstream(file, std::ios::binary) << bytes;
    server.serveFile("/crl/ca.crl", file, "application/pkix-crl");
    CurlHttpGetRequest r(server.baseUrl() + "/crl/ca.crl", 5, true, false, true);
    r.perform();
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(bytes, r.response());
}

}  // namespace
