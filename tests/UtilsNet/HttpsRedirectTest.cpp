// Once a hop of a request is https, every later hop is https: a TLS server on
// loopback, trusted by the test's requests alone, redirects to the plain
// stand-in server or to itself, and the plain server redirects to it.

#include "UtilsNet/CurlHttpRequest.h"

#include "LoopbackTls.h"

#include "support/StandInServer.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>


#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers every request with a redirect of `status` to `location`, except
// requests to /final, which get 200 "arrived".
class RedirectingTlsServer {
public:
    RedirectingTlsServer(int status, std::string location) : status_(status), location_(std::move(location)) {
        caFile = tls.caFile();
        thread = std::thread([this] { tls.serveUntil(stop, [this](SSL* ssl) { answer(ssl); }); });
    }

    ~RedirectingTlsServer() {
        stop = true;
        thread.join();
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(tls.port()) + path;
    }
    // The request lines received, in order.
    std::vector<std::string> requestLines() const {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    std::string caFile;

private:
    void answer(SSL* ssl) {
        std::string request;
        if (!LoopbackTls::readRequest(ssl, request)) return;
        const std::string line = request.substr(0, request.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        std::string reply;
        if (line.find(" /final ") != std::string::npos)
            reply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\narrived";
        else
            reply = "HTTP/1.1 " + std::to_string(status_) + " Moved\r\nLocation: " + location_ +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }

    LoopbackTls tls;
    int status_;
    std::string location_;
    std::atomic<bool> stop{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Requests that trust the test's server certificate (and nothing else).
class TrustingPost : public CurlHttpPostRequest {
public:
    TrustingPost(const std::string& url, const std::string& caFile) : CurlHttpPostRequest(url, 10, false, false) {
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_CAINFO, caFile.c_str());
    }
};

class TrustingGet : public CurlHttpGetRequest {
public:
    TrustingGet(const std::string& url, const std::string& caFile) : CurlHttpGetRequest(url, 10, false, false, true) {
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_CAINFO, caFile.c_str());
    }
};

struct HttpsRedirectCase {
    const char* name;
    bool post;
    int status;
    bool toPlainHttp;  // else to /final of the TLS server
};
void PrintTo(const HttpsRedirectCase& c, std::ostream* os) { *os << c.name; }

class HttpsRedirect : public ::testing::TestWithParam<HttpsRedirectCase> {};

TEST_P(HttpsRedirect, StaysOnHttps) {
    qvtest::StandInServer plain;
    plain.setAnswer("/plain", qvtest::answerWith(200, "in clear"));
    const HttpsRedirectCase& c = GetParam();
    // The TLS server redirects to its own /final when that is the case.
    std::unique_ptr<RedirectingTlsServer> tls;
    if (c.toPlainHttp) {
        tls = std::make_unique<RedirectingTlsServer>(c.status, plain.baseUrl() + "/plain");
    } else {
        tls = std::make_unique<RedirectingTlsServer>(c.status, "/final");
    }
    std::unique_ptr<CurlHttpRequest> request;
    if (c.post) {
        auto post = std::make_unique<TrustingPost>(tls->url("/report"), tls->caFile);
        post->setPostData("the report", "text/plain");
        request = std::move(post);
    } else {
        request = std::make_unique<TrustingGet>(tls->url("/page"), tls->caFile);
    }
    request->perform();
    ASSERT_FALSE(tls->requestLines().empty()) << "the TLS server is trusted by the request";
    if (c.toPlainHttp) {
        EXPECT_TRUE(plain.requests().empty());
        EXPECT_EQ(-1, request->responseCode());
    } else {
        EXPECT_EQ(2u, tls->requestLines().size());
        EXPECT_EQ(200, request->responseCode());
        EXPECT_EQ("arrived", request->response());
    }
}

INSTANTIATE_TEST_SUITE_P(Redirects, HttpsRedirect,
                         ::testing::Values(HttpsRedirectCase{"PostToHttp", true, 307, true},
                                           HttpsRedirectCase{"PermanentPostToHttp", true, 308, true},
                                           HttpsRedirectCase{"GetToHttp", false, 302, true},
                                           HttpsRedirectCase{"PostToHttps", true, 307, false},
                                           HttpsRedirectCase{"GetToHttps", false, 302, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chains of hops across both servers. The plain server redirects /start to the
// TLS server's /mid and /hop to its /final; the TLS server redirects to
// `tlsTo` (a plain path or its own /final).
struct RedirectChainCase {
    const char* name;
    bool startOnTls;
    const char* tlsTo;  // "/plain", "/hop" (both on the plain server) or "/final"
    bool post;
    bool arrives;
};
void PrintTo(const RedirectChainCase& c, std::ostream* os) { *os << c.name; }

class RedirectChain : public ::testing::TestWithParam<RedirectChainCase> {};

TEST_P(RedirectChain, NeverStepsDownFromHttps) {
    const RedirectChainCase& c = GetParam();
    qvtest::StandInServer plain;
    const int status = c.post ? 307 : 302;
    const bool toFinal = std::string(c.tlsTo) == "/final";
    RedirectingTlsServer tls(status, toFinal ? c.tlsTo : plain.baseUrl() + c.tlsTo);
    auto redirect = [&](const std::string& location) {
        qvtest::HttpAnswer answer = qvtest::answerWith(status, "");
        answer.headers.push_back({"Location", location});
        return answer;
    };
    plain.setAnswer("/start", redirect(tls.url("/mid")));
    plain.setAnswer("/hop", redirect(tls.url("/final")));
    plain.setAnswer("/plain", qvtest::answerWith(200, "in clear"));

    const std::string first = c.startOnTls ? tls.url("/start") : plain.baseUrl() + "/start";
    std::unique_ptr<CurlHttpRequest> request;
    if (c.post) {
        auto post = std::make_unique<TrustingPost>(first, tls.caFile);
        post->setPostData("the report", "text/plain");
        request = std::move(post);
    } else {
        request = std::make_unique<TrustingGet>(first, tls.caFile);
    }
    request->perform();

    ASSERT_FALSE(tls.requestLines().empty()) << "the TLS server is trusted by the request";
    // The plain server sees nothing after the first https hop.
    for (const auto& received : plain.requests()) EXPECT_EQ(received.path, "/start");
    if (c.arrives) {
        EXPECT_EQ(200, request->responseCode());
        EXPECT_EQ("arrived", request->response());
    } else {
        EXPECT_EQ(-1, request->responseCode());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RedirectChain,
    ::testing::Values(RedirectChainCase{"HttpHttpsHttp", false, "/plain", false, false},
                      RedirectChainCase{"HttpHttpsHttpPost", false, "/plain", true, false},
                      RedirectChainCase{"HttpsHttpHttps", true, "/hop", false, false},
                      RedirectChainCase{"HttpsHttpHttpsPost", true, "/hop", true, false},
                      RedirectChainCase{"HttpHttpsHttps", false, "/final", false, true},
                      RedirectChainCase{"HttpHttpsHttpsPost", false, "/final", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
