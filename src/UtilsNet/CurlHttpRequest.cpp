/*
 * Builds and runs one HTTP request on a libcurl easy handle. The constructor sets every fixed
 * option (timeouts, TLS verification, redirect schemes, progress and pre-request callbacks, proxy,
 * user agent) and frees the handle if any step throws. perform runs startTransfer (the subclass's
 * prepareRequest, then the headers), the transfer, and finishTransfer, which records the result
 * and status. The accessors throw std::logic_error until that or performWithoutTransfer has run.
 * Callbacks reach the object through the this pointer given as user data, so the object must stay
 * at one address while a transfer runs.
 */
#include "UtilsNet/CurlHttpRequest.h"
#include "qv_config.h"

#include "UtilsNet/ClientKeyPin.h"
#include "UtilsNet/ProxyDetect.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "platform/crypto/TlsClientCert.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <new>
#include <stdexcept>
#include <utility>

namespace {

const char* const BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 "
    "Safari/537.36 Edg/109.0.1518.61";

// Appends the received bytes to the std::string; 0 (a write error for
// libcurl) when the string cannot grow.
size_t CurlWrite_CallbackFunc_StdString(void* contents, size_t size, size_t nmemb, void* userp) {
    // Returning fewer bytes than were received, here 0, makes libcurl stop with a write error
    // instead of letting an allocation failure escape through C code.
    size_t total = size * nmemb;
    try {
        static_cast<std::string*>(userp)->append(static_cast<const char*>(contents), total);
    } catch (...) {
        return 0;
    }
    return total;
}

bool startsOnHttps(const std::string& url) {
    static const char scheme[] = "https:";
    if (url.size() < sizeof(scheme) - 1) return false;
    for (size_t i = 0; i + 1 < sizeof(scheme); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

// Time of the latest 200 or 204 from any request, shared across threads.
std::atomic<std::time_t> CurlHttpRequest::LastSuccessTime{0};

CurlHttpRequest::CurlHttpRequest(const std::string& url_, unsigned timeoutSec, bool useProxy, bool browserUA,
                                 bool nativeCurl_)
    : url(url_), nativeCurl(nativeCurl_) {
    curl = my_curl_easy_init(nativeCurl);
    // Nothing needs freeing yet, so this throw comes before the try block.
    if (!curl) throw std::runtime_error("Error initializing CURL");
    try {
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_URL, url.c_str());
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_NOSIGNAL, 1L);
        // Progress callbacks are enabled so that onProgress can abort the transfer.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_NOPROGRESS, 0L);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_XFERINFOFUNCTION, &CurlHttpRequest::onProgress);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_XFERINFODATA, static_cast<void*>(this));
        // Error statuses still deliver their bodies; callers read the status from responseCode.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_FAILONERROR, 0L);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_WRITEFUNCTION, &CurlWrite_CallbackFunc_StdString);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_WRITEDATA, static_cast<void*>(&responseBody));
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_CONNECTTIMEOUT, 20L);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSec));
        // The peer's certificate chain and host name are always verified against
        // the system's CA store.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_VERIFYHOST, 2L);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // An empty cookie file name turns on the cookie engine without reading a file, so cookies
        // set during redirects are kept and cookies() can list them.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_COOKIEFILE, "");
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_ERRORBUFFER, errorBuffer);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_FOLLOWLOCATION, 1L);
        // Nothing but http and https, whatever scheme a URL or a redirect names.
        // What was asked for over TLS never continues in clear text: a request
        // that starts on https follows https redirects only, and every hop is
        // checked again before its request is sent.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_PROTOCOLS_STR, "http,https");
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_REDIR_PROTOCOLS_STR,
                            startsOnHttps(url) ? "https" : "http,https");
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_PREREQFUNCTION, &CurlHttpRequest::onRequestReady);
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_PREREQDATA, static_cast<void*>(this));

        if (useProxy) {
            std::string proxy = httpProxyForUrl(url);
            my_curl_easy_setopt(nativeCurl, curl, CURLOPT_PROXY, proxy.c_str());
        }

        std::string agent = browserUA ? std::string(BROWSER_USER_AGENT) : userAgent();
        std::string uaHeader = composeString("user-agent: %s", agent.c_str());
        // Header lines are collected in the list and attached only in startTransfer, so addHeader
        // can still add lines after construction.
        headers = my_curl_slist_append(nativeCurl, headers, uaHeader.c_str());
        if (!headers) throw std::bad_alloc();
        // The result goes to a temporary so that, on failure, headers still points at the list the
        // catch must free.
        curl_slist* more = my_curl_slist_append(nativeCurl, headers, "accept-encoding: gzip, deflate");
        if (!more) throw std::bad_alloc();
        headers = more;
        // An empty encoding lets libcurl advertise and decode every encoding it supports, so the
        // stored body arrives decoded.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_ACCEPT_ENCODING, "");
    } catch (...) {
        // Frees what the constructor built before rethrowing, since no destructor runs for an
        // object whose constructor threw.
        if (headers) my_curl_slist_free_all(nativeCurl, headers);
        my_curl_easy_cleanup(nativeCurl, curl);
        throw;
    }
}

CurlHttpRequest::~CurlHttpRequest() {
    try {
        // The adapter calls can throw, and a destructor must not, so exceptions are swallowed.
        if (curl) my_curl_easy_cleanup(nativeCurl, curl);
        if (headers) my_curl_slist_free_all(nativeCurl, headers);
    } catch (...) {
    }
}

std::string CurlHttpRequest::userAgent() {
    return composeString("QV Plugin version %s (Windows)", QV_PRODUCT_VERSION);
}

int CurlHttpRequest::onProgress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<CurlHttpRequest*>(clientp);
    // Once cancelled, every later progress call aborts without asking the predicate again.
    if (self->cancelled.load(std::memory_order_relaxed)) return -1;
    if (!self->cancelPredicate) return 0;
    // An exception thrown by the predicate counts as a request to stop.
    bool stop = true;
    try {
        stop = self->cancelPredicate();
    } catch (...) {
    }
    if (stop) self->cancelled.store(true);
    // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
    return stop ? -1 : 0;
}

size_t CurlHttpRequest::onBodyCapped(void* contents, size_t size, size_t nmemb, void* userp) {
    auto* self = static_cast<CurlHttpRequest*>(userp);
    const size_t total = size * nmemb;
    std::string& body = self->responseBody;
    // A write error for libcurl ends the transfer.
    if (total > self->maxBodySize - body.size()) {
        self->bodyCapExceeded = true;
        return 0;
    }
    // The first bytes of the body: room for all of it where the answer says
    // its length (a compressed one's or a wrong one only starts the growth),
    // never beyond the limit; past that room the string grows geometrically.
    // The room is the power of two at or above the length, a size the string's
    // own growth reaches too: the allocator serves such sizes again from memory
    // it keeps, where a body's odd exact size took fresh pages from the system
    // for every body (some four times the download thread's time per body).
    if (body.empty()) {
        curl_off_t length = -1;
        try {
            if (my_curl_easy_getinfo(self->nativeCurl, self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
                CURLE_OK)
                length = -1;
            if (length > 0) {
                const size_t known = static_cast<size_t>(
                    std::min<curl_off_t>(length, static_cast<curl_off_t>(self->maxBodySize)));
                // For example, a length of 3000 with a 1 MiB limit gives known 3000 and room 4096.
                // A length of 5 MiB is first cut to 1 MiB, and the final min keeps room within the
                // limit when the limit is not a power of two.
                size_t room = 1;
                while (room < known) room <<= 1;
                body.reserve(std::min(room, self->maxBodySize));
            }
        } catch (...) {
        }
    }
    // The common writer turns an allocation failure into 0, and so into a write error. A
    // reservation that failed above only loses the head start.
    return CurlWrite_CallbackFunc_StdString(contents, size, nmemb, &body);
}

int CurlHttpRequest::onRequestReady(void* clientp, char*, char*, int, int) {
    auto* self = static_cast<CurlHttpRequest*>(clientp);
    // The hop's URL, as libcurl follows it.
    const char* hop = nullptr;
    try {
        // Without the hop's URL, nothing is sent.
        if (my_curl_easy_getinfo(self->nativeCurl, self->curl, CURLINFO_EFFECTIVE_URL, &hop) != CURLE_OK || !hop)
            return CURL_PREREQFUNC_ABORT;
        // A 301, 302 or 303 would send a body request on as a GET without its
        // body: nothing goes to that hop.
        const char* method = nullptr;
        // This applies only when bodyMustReachTheAnswer is set; then any hop whose method is no
        // longer POST is refused.
        if (self->bodyMustReachTheAnswer &&
            (my_curl_easy_getinfo(self->nativeCurl, self->curl, CURLINFO_EFFECTIVE_METHOD, &method) !=
                 CURLE_OK ||
             !method || std::strcmp(method, "POST") != 0))
            return CURL_PREREQFUNC_ABORT;
    } catch (...) {
        return CURL_PREREQFUNC_ABORT;
    }
    // Once any hop was https, a later http hop is aborted. A request that started on http may
    // still move up to https.
    if (startsOnHttps(hop)) {
        self->httpsHopSeen = true;
        return CURL_PREREQFUNC_OK;
    }
    return self->httpsHopSeen ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// The order matters: startTransfer sets the URL, body and headers before libcurl runs, and
// finishTransfer reads the status from the same handle afterwards.
void CurlHttpRequest::perform() { finishTransfer(my_curl_easy_perform(nativeCurl, startTransfer())); }

CURL* CurlHttpRequest::startTransfer() {
    prepareRequest();
    // Reset on every run so a repeated perform does not inherit the previous run's https hop or
    // cap state.
    httpsHopSeen = false;
    bodyCapExceeded = false;
    // Attached here rather than in the constructor, so lines added later, such as the content-type
    // from setPostData, are sent.
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_HTTPHEADER, headers);
    return curl;
}

void CurlHttpRequest::finishTransfer(CURLcode result) {
    curlResult = result;
    httpCode = 0;
    // A transfer that did not complete gives no status, even when a status line
    // had arrived before it broke off.
    if (curlResult == CURLE_OK) my_curl_easy_getinfo(nativeCurl, curl, CURLINFO_RESPONSE_CODE, &httpCode);
    performed = true;
    if (httpCode == 200 || httpCode == 204) LastSuccessTime.exchange(std::time(nullptr));
}

// Marks the request done with the given result and no status, so the accessors work without a
// transfer having run.
void CurlHttpRequest::performWithoutTransfer(CURLcode result) {
    curlResult = result;
    httpCode = 0;
    performed = true;
}

const std::string& CurlHttpRequest::response() const {
    if (!performed) throw std::logic_error("HTTP request was not performed yet");
    return responseBody;
}

std::string CurlHttpRequest::takeResponse() {
    if (!performed) throw std::logic_error("HTTP request was not performed yet");
    std::string body;
    // Swapping hands the buffer over without copying and leaves the request's body empty.
    body.swap(responseBody);
    return body;
}

int CurlHttpRequest::responseCode() const {
    if (!performed) throw std::logic_error("HTTP request was not performed yet");
    return httpCode == 0 ? -1 : static_cast<int>(httpCode);
}

bool CurlHttpRequest::isOk() const {
    int code = responseCode();
    return code == 200 || code == 204;
}

CURLcode CurlHttpRequest::transferResult() const {
    if (!performed) throw std::logic_error("HTTP request was not performed yet");
    return curlResult;
}

bool CurlHttpRequest::bodyOverLimit() const {
    if (!performed) throw std::logic_error("HTTP request was not performed yet");
    return bodyCapExceeded;
}

// Only sets the flag; the transfer stops at libcurl's next progress call.
void CurlHttpRequest::cancel() { cancelled.store(true); }

// onProgress reads the predicate without a lock, so it must be set before the transfer starts.
void CurlHttpRequest::cancelWhen(std::function<bool()> predicate) { cancelPredicate = std::move(predicate); }

void CurlHttpRequest::setTimeoutMs(long milliseconds) {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_TIMEOUT_MS, milliseconds);
}

// Switches the writer to onBodyCapped with this object as its data. Without this call, the body
// grows without a limit.
void CurlHttpRequest::setMaxBodySize(std::size_t bytes) {
    maxBodySize = bytes;
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_WRITEFUNCTION, &CurlHttpRequest::onBodyCapped);
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_WRITEDATA, static_cast<void*>(this));
}

void CurlHttpRequest::setMaxRedirects(long redirects) {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_MAXREDIRS, redirects);
}

void CurlHttpRequest::addHeader(const std::string& name, const std::string& value) {
    std::string line = composeString("%s: %s", name.c_str(), value.c_str());
    curl_slist* list = my_curl_slist_append(nativeCurl, headers, line.c_str());
    // On failure libcurl leaves the old list intact, so headers stays valid.
    if (!list) throw std::bad_alloc();
    headers = list;
}

void CurlHttpRequest::setSslCert(const std::string& thumbprint) {
    // Only hex digits are accepted, so a malformed thumbprint throws before it is converted.
    for (char c : thumbprint)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("Invalid certificate thumbprint");
    std::shared_ptr<qv::crypto::TlsClientCredential> credential;
    const uint32_t rc = qv::crypto::TlsClientCredential::load(HexToBuffer(thumbprint),
                                                              qv::net::clientKeyPinPrompt(), credential);
    // A failed load is only logged. onSslContext then rejects the handshake unless a usable
    // credential was left.
    if (rc != 0)
        LOG_ERROR("TLS client certificate %s cannot be presented: 0x%08X", thumbprint.c_str(),
                  static_cast<unsigned>(rc));
    clientCredential = std::move(credential);
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_CTX_FUNCTION, &CurlHttpRequest::onSslContext);
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
}

CURLcode CurlHttpRequest::onSslContext(CURL*, void* sslContext, void* clientp) {
    const auto* self = static_cast<const CurlHttpRequest*>(clientp);
    // Without a credential, or when it cannot be placed into the TLS context, the connection fails
    // with CURLE_SSL_CERTPROBLEM.
    return self->clientCredential && self->clientCredential->useIn(sslContext) ? CURLE_OK
                                                                               : CURLE_SSL_CERTPROBLEM;
}

void CurlHttpRequest::addCookies(const std::string& text) {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_COOKIE, text.c_str());
}

void CurlHttpRequest::setSslVerify() {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_VERIFYHOST, 2L);
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_SSL_VERIFYPEER, 1L);
}

void CurlHttpRequest::doNotFollowRedirect() {
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_FOLLOWLOCATION, 0L);
}

std::vector<std::string> CurlHttpRequest::cookies() const {
    std::vector<std::string> result;
    curl_slist* list = nullptr;
    // A failed query yields an empty vector.
    if (my_curl_easy_getinfo(nativeCurl, curl, CURLINFO_COOKIELIST, &list) != CURLE_OK) return result;
    for (curl_slist* p = list; p; p = p->next) result.emplace_back(p->data);
    // The list libcurl returns belongs to the caller, so it is freed once each line has been
    // copied.
    if (list) my_curl_slist_free_all(nativeCurl, list);
    return result;
}

// ---- GET ----

CurlHttpGetRequest::CurlHttpGetRequest(const std::string& url, unsigned timeoutSec, bool useProxy,
                                       bool browserUA, bool nativeCurl)
    : CurlHttpRequest(url, timeoutSec, useProxy, browserUA, nativeCurl) {}

void CurlHttpGetRequest::addParam(const std::string& name, const std::string& value) {
    // Only the value is escaped; the name is appended as given. For example, name q with value "a
    // b" gives q=a%20b.
    char* escaped = my_curl_easy_escape(nativeCurl, curl, value.c_str(), static_cast<int>(value.size()));
    if (!params.empty()) params += "&";
    params += name;
    params += "=";
    // When escaping fails, the parameter is still added as name= with an empty value.
    if (escaped) {
        params += escaped;
        my_curl_free(nativeCurl, escaped);
    }
}

void CurlHttpGetRequest::prepareRequest() {
    if (!params.empty()) {
        // Built from the constructor's url each time, so repeated prepares do not stack query
        // strings.
        std::string full = url + "?" + params;
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_URL, full.c_str());
    }
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_HTTPGET, 1L);
}

// ---- POST ----

CurlHttpPostRequest::CurlHttpPostRequest(const std::string& url, unsigned timeoutSec, bool useProxy,
                                         bool browserUA)
    : CurlHttpRequest(url, timeoutSec, useProxy, browserUA, true) {}

void CurlHttpPostRequest::setPostData(const std::string& data, const std::string& contentType) {
    // The body is copied, and each call adds another content-type line to the headers.
    postData = data;
    addHeader("content-type", contentType);
}

void CurlHttpPostRequest::prepareRequest() {
    // The body may hold zero bytes (DER requests): its length is given explicitly.
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postData.size()));
    // libcurl does not copy POSTFIELDS, so postData must not change until the transfer ends.
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_POSTFIELDS, postData.c_str());
    my_curl_easy_setopt(nativeCurl, curl, CURLOPT_POST, 1L);
    sendsBody();
}
