#pragma once
// HTTP(S) exchanges over libcurl. One request object serves one transfer: it
// is set up completely by its constructor, optionally given headers, query
// parameters or a body, performed once on the caller's thread and then asked
// for its status and body. A failed transfer (no connection, time-out,
// cancellation, TLS failure) throws nothing: isOk() is false and
// responseCode() is -1. TLS always verifies the peer and its host name against
// the system's CA store. Only http and https are spoken, on the first URL and
// on every redirect, which is followed (unless a caller turns that off); once
// a hop of a request is https, every later hop is https too; a POST follows
// only redirects that re-post its body (307, 308).

#include "UtilsNet/CurlAdapter.h"

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::crypto {
class TlsClientCredential;
}

class CurlHttpRequest {
public:
    // useProxy: take the proxy that the desktop settings give for the URL
    // (never for loopback). browserUA: send a browser's user agent instead of
    // the product's. nativeCurl: the leading flag of every adapter call.
    // Throws std::runtime_error "Error initializing CURL" when libcurl gives no
    // handle.
    CurlHttpRequest(const std::string& url, unsigned timeoutSec, bool useProxy, bool browserUA,
                    bool nativeCurl);
    virtual ~CurlHttpRequest();

    CurlHttpRequest(const CurlHttpRequest&) = delete;
    CurlHttpRequest& operator=(const CurlHttpRequest&) = delete;

    // Runs the transfer synchronously. Headers added before are sent.
    virtual void perform();

    // For a transfer that the caller drives through a curl multi handle
    // instead of perform(): startTransfer() readies the request as perform()
    // does and gives its easy handle; finishTransfer() takes what libcurl
    // reported at its end, after which the readers answer as after perform().
    CURL* startTransfer();
    void finishTransfer(CURLcode result);

    // The readers throw std::logic_error "HTTP request was not performed yet"
    // before perform().
    const std::string& response() const;
    // The body, moved out of the request without a copy: this empties the
    // body that response() gives, which nothing else ever clears, so a caller
    // takes it only when it reads response() no more (the CRL downloads do,
    // at the end of their transfer).
    std::string takeResponse();
    // The HTTP status, or -1 when no complete answer arrived.
    int responseCode() const;
    // Status 200 or 204.
    bool isOk() const;
    // What libcurl gave for the transfer (CURLE_OK when it completed), and
    // whether it ended because the body outgrew setMaxBodySize's limit.
    CURLcode transferResult() const;
    bool bodyOverLimit() const;

    // Aborts a running or later transfer; callable from any thread.
    void cancel();
    // Asked on the performing thread while the transfer runs: true cancels
    // it as cancel() does.
    void cancelWhen(std::function<bool()> predicate);

    // Limits of the transfer, set before perform(): the whole transfer's time
    // (replaces the constructor's), the body's size (a larger answer ends the
    // transfer as a failed one, keeping no more than that many bytes; the
    // body's room is taken at once from the answer's Content-Length, the
    // power of two at or above it, never beyond the limit) and the number of
    // redirects followed.
    void setTimeoutMs(long milliseconds);
    void setMaxBodySize(std::size_t bytes);
    void setMaxRedirects(long redirects);

    void addHeader(const std::string& name, const std::string& value);
    // TLS client certificate: the certificate of that SHA-1 thumbprint (hex)
    // in the current user's personal store "MY", with the private key of its
    // key container, opened here on the caller's thread (a key that needs a
    // PIN asks through the installed ClientKeyPinPrompt). When either cannot
    // be had, the log says why and every TLS connection of the request fails
    // before anything is sent. Throws std::invalid_argument for a thumbprint
    // that is not hex.
    void setSslCert(const std::string& thumbprint);
    void addCookies(const std::string& text);
    // Verification is always on; kept for callers that ask for it.
    void setSslVerify();
    void doNotFollowRedirect();
    // The cookie engine's cookie lines (Netscape format), in libcurl's order.
    std::vector<std::string> cookies() const;

    static std::string userAgent();

    // When any request of the process last received 200 or 204 (Unix seconds).
    static std::atomic<std::time_t> LastSuccessTime;

    const std::string url;
    std::atomic<bool> cancelled{false};

protected:
    // Sets the method and what goes with it, before each transfer.
    virtual void prepareRequest() {}
    // The request carries a body (POST): a redirect that would send the
    // request on without it (301, 302, 303 turning it into a GET) is not
    // followed; the transfer fails with no status before anything is sent to
    // the redirect's target.
    void sendsBody() { bodyMustReachTheAnswer = true; }
    // Ends the request without a transfer, as one that failed with `result`.
    void performWithoutTransfer(CURLcode result);

    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    const bool nativeCurl;

private:
    static int onProgress(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    static size_t onBodyCapped(void* contents, size_t size, size_t nmemb, void* userp);
    // Before each hop's request is sent: a hop in clear text after one over
    // TLS, or a body request that a redirect turned into a GET, ends the
    // transfer before anything goes out on it.
    static int onRequestReady(void* clientp, char* primaryIp, char* localIp, int primaryPort, int localPort);
    // Each new TLS connection presents the client certificate and its key.
    static CURLcode onSslContext(CURL* handle, void* sslContext, void* clientp);

    std::string responseBody;
    std::size_t maxBodySize = 0;
    std::function<bool()> cancelPredicate;
    CURLcode curlResult = CURLE_OK;
    long httpCode = 0;
    bool performed = false;
    bool bodyCapExceeded = false;
    bool bodyMustReachTheAnswer = false;
    // A hop of the running transfer was https (performing thread only).
    bool httpsHopSeen = false;
    char errorBuffer[CURL_ERROR_SIZE + 1] = {};
    // Set by setSslCert; null when its certificate or key could not be had.
    std::shared_ptr<const qv::crypto::TlsClientCredential> clientCredential;
};

// GET with query parameters appended to the URL.
class CurlHttpGetRequest : public CurlHttpRequest {
public:
    CurlHttpGetRequest(const std::string& url, unsigned timeoutSec, bool useProxy, bool browserUA,
                       bool nativeCurl);

    // Appends name=value (value percent-encoded, name as given), joined by "&".
    void addParam(const std::string& name, const std::string& value);

protected:
    void prepareRequest() override;

private:
    std::string params;
};

// POST of a body with a content type.
class CurlHttpPostRequest : public CurlHttpRequest {
public:
    CurlHttpPostRequest(const std::string& url, unsigned timeoutSec, bool useProxy, bool browserUA);

    // Replaces the body and adds a "content-type" header.
    void setPostData(const std::string& data, const std::string& contentType);

protected:
    void prepareRequest() override;

private:
    std::string postData;
};
