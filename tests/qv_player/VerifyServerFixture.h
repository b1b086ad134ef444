#pragma once
// The player's request slots in front of a stand-in server whose URL
// overrides are installed, and a URL on which nothing answers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Utils/Registry.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "qv_player/logic/PlayerServerRequests.h"
#include "support/LogCapture.h"
#include "support/StandInServer.h"

namespace verifytest {

constexpr const char* kHashPath = "/plugin-data/v1/hash/verify";
constexpr const char* kTelemetryPath = "/plugin-data/v1/telemetry/get";

inline qvtest::HttpAnswer answer(int status, const std::string& body, bool cutOff = false) {
    qvtest::HttpAnswer a;
    a.status = status;
    a.body = body;
    a.cutOff = cutOff;
    return a;
}

class ServerFixture : public ::testing::Test {
public:
    void SetUp() override { server.pointOverridesHere(); }

    // Points an endpoint override at a loopback port where nothing listens.
    static void pointAtNothing(const char* urlName) {
        RegValue value(HKEY_CURRENT_USER, "Software\\AppDataLow\\qv_plugin", urlName);
        value.setStr("http://127.0.0.1:9/nothing");
        value.write();
    }

    qvtest::StandInServer server;
    qvtest::LogCapture log;
    HttpRequestSlots slots{std::make_shared<HttpRequestState>()};
    std::shared_ptr<CurlHttpPostRequest>& hashRequest = slots.state->hashRequest;
    std::shared_ptr<CurlHttpGetRequest>& telemetryRequest = slots.state->telemetryRequest;
    std::atomic<bool>& internetOk = slots.state->internetOk;
};

}  // namespace verifytest
