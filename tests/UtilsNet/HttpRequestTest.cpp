#include "UtilsNet/CurlHttpRequest.h"

#include "support/LogCapture.h"
#include "support/StandInServer.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

using qvtest::HttpAnswer;
using qvtest::StandInServer;

namespace {

std::size_t indexOfHeader(const qvtest::ReceivedRequest& r, const std::string& lowerName) {
    for (std::size_t i = 0; i < r.headers.size(); ++i) {
        std::string n = r.headers[i].first;
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == lowerName) return i;
    }
    return std::string::npos;
}

// A loopback port on which nothing listens.
uint16_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class HttpRequest : public ::testing::Test {
protected:
    StandInServer server;
    std::string url(const std::string& path) const { return server.baseUrl() + path; }
};

TEST_F(HttpRequest, NoContentAnswerIsOkWithEmptyBodyAndRecordsTheSuccessTime) {
    server.setAnswer("/empty", HttpAnswer{204, "", {}, {}, false, {}});
    CurlHttpRequest::LastSuccessTime = 0;
    CurlHttpGetRequest r(url("/empty"), 5, true, false, true);
    r.perform();
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(204, r.responseCode());
    EXPECT_EQ("", r.response());
    EXPECT_NE(0, CurlHttpRequest::LastSuccessTime.load());
}

TEST_F(HttpRequest, RedirectIsFollowedToTheFinalAnswer) {
    server.setAnswer("/old", HttpAnswer{302, "", {{"Location", "/new"}}, {}, false, {}});
    server.setAnswer("/new", HttpAnswer{200, "moved here", {}, {}, false, {}});
    CurlHttpGetRequest r(url("/old"), 5, true, false, true);
    r.perform();
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(200, r.responseCode());
    EXPECT_EQ("moved here", r.response());
}

TEST_F(HttpRequest, ErrorStatusKeepsTheBodyAndIsNotASuccess) {
    CurlHttpRequest::LastSuccessTime = 0;
    CurlHttpGetRequest r(url("/nothing-here"), 5, true, false, true);
    r.perform();
    EXPECT_FALSE(r.isOk());
    EXPECT_EQ(404, r.responseCode());
    EXPECT_EQ("not found", r.response());
    EXPECT_EQ(0, CurlHttpRequest::LastSuccessTime.load());
}

TEST_F(HttpRequest, RefusedConnectionGivesNoStatusWithoutThrowing) {
    CurlHttpGetRequest r("http://127.0.0.1:" + std::to_string(closedPort()) + "/x", 5, true, false, true);
    EXPECT_NO_THROW(r.perform());
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_FALSE(r.isOk());
}

TEST_F(HttpRequest, TransferBrokenOffAfterTheStatusLineReportsNoStatus) {
    HttpAnswer a{200, "{\"partial\":", {}, {}, false, {}};
    a.cutOff = true;
    server.setAnswer("/cut", a);
    CurlHttpGetRequest r(url("/cut"), 5, true, false, true);
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_FALSE(r.isOk());
}

TEST_F(HttpRequest, TimeOutGivesNoStatus) {
    server.setAnswer("/slow", HttpAnswer{200, "late", {}, std::chrono::milliseconds(5000), false, {}});
    CurlHttpGetRequest r(url("/slow"), 1, true, false, true);
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
}

TEST_F(HttpRequest, CancelBeforePerformAbortsTheTransfer) {
    CurlHttpGetRequest r(url("/plugin-data/v1/traders"), 5, true, false, true);
    r.cancel();
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_TRUE(r.cancelled);
}

TEST_F(HttpRequest, CancelFromAnotherThreadEndsARunningTransfer) {
    server.setAnswer("/slow", HttpAnswer{200, "late", {}, std::chrono::milliseconds(15000), false, {}});
    auto r = std::make_shared<CurlHttpGetRequest>(url("/slow"), 20, true, false, true);
    std::thread canceller([&] {
        server.waitForRequests(1, std::chrono::seconds(10));
        r->cancel();
    });
    r->perform();
    canceller.join();
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(-1, r->responseCode());
}

TEST_F(HttpRequest, ReadersRefuseBeforePerform) {
    CurlHttpGetRequest r(url("/x"), 5, true, false, true);
    for (auto reader : {+[](const CurlHttpRequest& q) { (void)q.isOk(); },
                        +[](const CurlHttpRequest& q) { (void)q.responseCode(); },
                        +[](const CurlHttpRequest& q) { (void)q.response(); }}) {
        try {
            reader(r);
            FAIL() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ("HTTP request was not performed yet", e.what());
        }
    }
}

TEST_F(HttpRequest, GetParametersAreEscapedAndJoined) {
    CurlHttpGetRequest r(url("/q"), 5, true, false, true);
    r.addParam("pluginGuid", "a b");
    r.addParam("n", "5");
    r.perform();
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/q?pluginGuid=a%20b&n=5", server.requests()[0].target);
    EXPECT_EQ(server.baseUrl() + "/q", r.url);
}

TEST_F(HttpRequest, GetParametersOnAUrlWithAQueryAddASecondQuestionMark) {
    CurlHttpGetRequest r(url("/q?x=1"), 5, true, false, true);
    r.addParam("n", "5");
    r.perform();
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/q?x=1?n=5", server.requests()[0].target);
}

TEST_F(HttpRequest, PostCarriesUserAgentEncodingAndContentTypeInThisOrder) {
    CurlHttpPostRequest r(url("/plugin-data/v1/hash/verify"), 5, true, false);
    r.setPostData(R"({"hashValue":"AA","pluginGuid":"g","startTime":1})", "application/json");
    r.perform();
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(R"({"status":"OK"})", r.response());
    auto got = server.requestsTo("/plugin-data/v1/hash/verify");
    ASSERT_EQ(1u, got.size());
    const auto& req = got[0];
    EXPECT_EQ("POST", req.method);
    EXPECT_EQ(R"({"hashValue":"AA","pluginGuid":"g","startTime":1})", req.body);
    EXPECT_EQ("QV Plugin version 6.4.2.0 (Windows)", req.header("user-agent"));
    EXPECT_EQ("gzip, deflate", req.header("accept-encoding"));
    EXPECT_EQ("application/json", req.header("content-type"));
    std::size_t ua = indexOfHeader(req, "user-agent"), ae = indexOfHeader(req, "accept-encoding"),
                ct = indexOfHeader(req, "content-type");
    EXPECT_LT(ua, ae);
    EXPECT_LT(ae, ct);
}

TEST_F(HttpRequest, PostWithoutBodySendsAnEmptyBody) {
    server.setAnswer("/p", HttpAnswer{200, "ok", {}, {}, false, {}});
    CurlHttpPostRequest r(url("/p"), 5, true, false);
    r.perform();
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("POST", server.requests()[0].method);
    EXPECT_EQ("", server.requests()[0].body);
}

TEST_F(HttpRequest, BrowserUserAgentOnRequest) {
    CurlHttpGetRequest r(url("/x"), 5, false, true, true);
    r.perform();
    EXPECT_EQ(129u, server.requests().at(0).header("user-agent").size());
}

TEST_F(HttpRequest, CookiesAreKeptAndSent) {
    server.setAnswer("/login", HttpAnswer{200, "", {{"Set-Cookie", "session=abc; Path=/"}}, {}, false, {}});
    CurlHttpGetRequest r(url("/login"), 5, true, false, true);
    r.perform();
    auto lines = r.cookies();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("session\tabc"));

    CurlHttpGetRequest second(url("/x"), 5, true, false, true);
    second.addCookies("a=1; b=2");
    second.addHeader("X-Extra", "yes");
    second.perform();
    EXPECT_EQ("a=1; b=2", server.requests().back().header("cookie"));
    EXPECT_EQ("yes", server.requests().back().header("x-extra"));
}

TEST_F(HttpRequest, DoNotFollowRedirectGivesTheRedirectStatus) {
    server.setAnswer("/old", HttpAnswer{302, "", {{"Location", "/new"}}, {}, false, {}});
    CurlHttpGetRequest r(url("/old"), 5, true, false, true);
    r.doNotFollowRedirect();
    r.perform();
    EXPECT_EQ(302, r.responseCode());
    EXPECT_FALSE(r.isOk());
}

struct PostRedirectCase {
    const char* name;
    int status;
    bool followed;  // the redirect's target receives the POST with its body
};
void PrintTo(const PostRedirectCase& c, std::ostream* os) { *os << c.name; }

class PostRedirect : public HttpRequest, public ::testing::WithParamInterface<PostRedirectCase> {};

// A redirect that would send the request on without its body (the POST turned
// into a GET) is not followed: nothing reaches its target and the POST gets no
// answer. One that re-posts the body is followed.
TEST_P(PostRedirect, IsFollowedOnlyWithTheBody) {
    server.setAnswer("/old", HttpAnswer{GetParam().status, "", {{"Location", "/new"}}, {}, false, {}});
    server.setAnswer("/new", HttpAnswer{200, "taken", {}, {}, false, {}});
    CurlHttpPostRequest r(url("/old"), 5, true, false);
    r.setPostData("the report", "text/plain");
    r.perform();
    const auto first = server.requestsTo("/old");
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("POST", first[0].method);
    EXPECT_EQ("the report", first[0].body);
    const auto got = server.requestsTo("/new");
    if (GetParam().followed) {
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("POST", got[0].method);
        EXPECT_EQ("the report", got[0].body);
        EXPECT_EQ(200, r.responseCode());
        EXPECT_TRUE(r.isOk());
        EXPECT_EQ("taken", r.response());
    } else {
        EXPECT_EQ(0u, got.size());
        EXPECT_EQ(-1, r.responseCode());
        EXPECT_FALSE(r.isOk());
        EXPECT_EQ("", r.response());
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, PostRedirect,
                         ::testing::Values(PostRedirectCase{"MovedPermanently", 301, false},
                                           PostRedirectCase{"Found", 302, false},
                                           PostRedirectCase{"SeeOther", 303, false},
                                           PostRedirectCase{"TemporaryRedirect", 307, true},
                                           PostRedirectCase{"PermanentRedirect", 308, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop's proxy setting (here the environment) is used for remote
// URLs; the proxy's credentials never reach the log.
TEST_F(HttpRequest, ProxyFromTheEnvironmentIsUsedAndLoggedWithoutCredentials) {
    qvtest::LogCapture log;
    std::string proxy = "http://agent:s3cret@127.0.0.1:" + std::to_string(server.port());
    setenv("http_proxy", proxy.c_str(), 1);
    CurlHttpGetRequest r("http://qv-service.invalid/plugin-data/v1/traders", 5, true, false, true);
    r.perform();
    unsetenv("http_proxy");
    EXPECT_TRUE(r.isOk());
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("http://qv-service.invalid/plugin-data/v1/traders", server.requests()[0].target);
    EXPECT_FALSE(server.requests()[0].header("proxy-authorization").empty());
    EXPECT_TRUE(log.contains("Using proxy 'http://127.0.0.1:" + std::to_string(server.port()) +
                                 "' for URL 'http://qv-service.invalid/plugin-data/v1/traders'",
                             4));
    EXPECT_FALSE(log.anyContains("s3cret"));
}

TEST_F(HttpRequest, LoopbackUrlGoesDirectEvenWithAProxySet) {
    qvtest::LogCapture log;
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    CurlHttpGetRequest r(url("/plugin-data/v1/traders"), 5, true, false, true);
    r.perform();
    unsetenv("http_proxy");
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ("/plugin-data/v1/traders", server.requests().at(0).target);
    EXPECT_FALSE(log.anyContains("Using proxy"));
}

}  // namespace

namespace {

TEST(CurlAdapter, NonNativeCallsAreRefusedOffWindows) {
    try {
        my_curl_easy_init(false);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("not implemented", e.what());
    }
    CURL* handle = my_curl_easy_init(true);
    ASSERT_NE(nullptr, handle);
    my_curl_easy_cleanup(true, handle);
}

}  // namespace
