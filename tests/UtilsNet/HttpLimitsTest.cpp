// What a request may reach and hold: http and https only, on the first URL
// and on redirects; the limits a caller sets on the body's size and the
// transfer's time; a cancel predicate asked while the transfer runs.
#include "UtilsNet/CurlHttpRequest.h"

#include "support/StandInServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

using qvtest::HttpAnswer;

namespace {

class HttpLimits : public ::testing::Test {
public:
    qvtest::StandInServer server;
    qvtest::SilentListener listener;
    std::string url(const std::string& path) const { return server.baseUrl() + path; }
    std::string listenerUrl(const std::string& scheme, const std::string& rest) const {
        return scheme + "://127.0.0.1:" + std::to_string(listener.port()) + rest;
    }
    void redirect(const std::string& path, const std::string& location) {
        // A 302 with an empty body whose Location points elsewhere, used to test redirect targets.
        server.setAnswer(path, HttpAnswer{302, "", {{"Location", location}}, {}, false, {}});
    }
};

struct SchemeCase {
    const char* name;
    // Runs on the fixture, so a row can register redirect answers before returning its URL.
    std::function<std::string(HttpLimits&)> url;  // sets up what the row needs
};
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

class OtherScheme : public HttpLimits, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(OtherScheme, IsNotSpoken) {
    CurlHttpGetRequest r(GetParam().url(*this), 5, true, false, true);
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_EQ("", r.response());
    // Nothing reached the listener: each scheme other than http and https is refused before
    // connecting, whether it is the first URL or a redirect target.
    EXPECT_FALSE(listener.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OtherScheme,
    ::testing::Values(SchemeCase{"Gopher",
                                 [](HttpLimits& t) {
                                     return t.listenerUrl("gopher", "/_SET%20key%20value%0D%0A");
                                 }},
                      SchemeCase{"Dict", [](HttpLimits& t) { return t.listenerUrl("dict", "/d:word"); }},
                      SchemeCase{"Ftp", [](HttpLimits& t) { return t.listenerUrl("ftp", "/x.crl"); }},
                      SchemeCase{"File", [](HttpLimits&) { return std::string("file:///proc/self/status"); }},
                      SchemeCase{"RedirectToGopher",
                                 [](HttpLimits& t) {
                                     t.redirect("/to-gopher", t.listenerUrl("gopher", "/_x"));
                                     return t.url("/to-gopher");
                                 }},
                      SchemeCase{"RedirectToFtp",
                                 [](HttpLimits& t) {
                                     t.redirect("/to-ftp", t.listenerUrl("ftp", "/x.crl"));
                                     return t.url("/to-ftp");
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpLimits, BodyBeyondTheCapEndsTheTransferWithoutStatus) {
    constexpr std::size_t kCap = 1024 * 1024;
    // The answer never ends, so only the cap can stop the transfer.
    server.serveEndless("/endless");
    CurlHttpGetRequest endless(url("/endless"), 20, true, false, true);
    endless.setMaxBodySize(kCap);
    endless.perform();
    // Passing the cap ends the transfer with no status, but the part received, at most kCap bytes,
    // is kept.
    EXPECT_EQ(-1, endless.responseCode());
    EXPECT_GT(endless.response().size(), 0u);
    EXPECT_LE(endless.response().size(), kCap);

    // A body of exactly kCap bytes is still accepted whole.
    const std::string within(kCap, 'c');
    server.setAnswer("/within", HttpAnswer{200, within, {}, {}, false, {}});
    CurlHttpGetRequest small(url("/within"), 20, true, false, true);
    small.setMaxBodySize(kCap);
    small.perform();
    EXPECT_TRUE(small.isOk());
    EXPECT_EQ(within, small.response());
}

// A capped body whose answer gives its length takes its room once (the power
// of two at or above it, here beyond the limit: the limit), and moves out of
// the request whole.
TEST_F(HttpLimits, BodyTakesTheRoomOfItsLengthAndMovesOut) {
    // The cap is 1048476 and the body 1036231 bytes. The power of two at or above the body is
    // 1048576, which is beyond the cap, so one reservation of kCap is expected.
    constexpr std::size_t kCap = 1024 * 1024 - 100;
    const std::string body(1024 * 1024 - 12345, 'b');
    server.setAnswer("/sized", HttpAnswer{200, body, {}, {}, false, {}});
    CurlHttpGetRequest r(url("/sized"), 20, true, false, true);
    r.setMaxBodySize(kCap);
    r.perform();
    ASSERT_TRUE(r.isOk());
    // takeResponse moves the body out, leaving response() empty.
    const std::string taken = r.takeResponse();
    EXPECT_EQ(body, taken);
    EXPECT_EQ(kCap, taken.capacity()) << "the body grew piece by piece";
    EXPECT_EQ("", r.response());
}

TEST_F(HttpLimits, TimeoutInMillisecondsReplacesTheConstructors) {
    // The answer is delayed 60 s, and the constructor's timeout is also 60 s. Finishing under 30 s
    // shows that setTimeoutMs(300) replaced it.
    server.setAnswer("/slow", HttpAnswer{200, "late", {}, std::chrono::seconds(60), false, {}});
    CurlHttpGetRequest r(url("/slow"), 60, true, false, true);
    r.setTimeoutMs(300);
    const auto started = std::chrono::steady_clock::now();
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
    // A timeout does not count as a cancel.
    EXPECT_FALSE(r.cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(HttpLimits, CancelPredicateEndsARunningTransfer) {
    server.setAnswer("/slow", HttpAnswer{200, "late", {}, std::chrono::seconds(60), false, {}});
    CurlHttpGetRequest r(url("/slow"), 60, true, false, true);
    std::atomic<int> asked{0};
    // The predicate is called repeatedly while the transfer runs. It turns true once the server
    // has seen the request, so the cancel lands during the delayed answer and leaves no status.
    r.cancelWhen([&] {
        ++asked;
        return !server.requestsTo("/slow").empty();
    });
    r.perform();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_GT(asked.load(), 0);
}

}  // namespace
