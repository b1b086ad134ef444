// URLs and proxy texts: the form for the log keeps no user-info (no "@" is
// left in its authority, found where libcurl finds it: behind "<scheme>:"
// and one to three slashes, else from the start or behind "//"; and libcurl
// reads no user, password or options from it), keeps the rest of the text
// (behind a scheme all but one cut-out piece) and is its own log form; a URL taken apart gives a
// host and a path from its own text, or nothing at all; a URL whose host
// libcurl reads as this machine is loopback.
#include "support/FuzzSupport.h"

#include "UtilsNet/UrlHelpers.h"

#include <curl/curl.h>

#include <cctype>
#include <map>

namespace {

// Where libcurl takes the authority of a URL, a network-path reference or a
// proxy text without a scheme to lie; hasScheme when a scheme comes first.
void authorityOf(const std::string& url, size_t& begin, size_t& end, bool& hasScheme) {
    hasScheme = false;
    begin = url.compare(0, 2, "//") == 0 ? 2 : 0;
    size_t i = 0;
    while (i < url.size() && i < 40 &&
           (std::isalpha(static_cast<unsigned char>(url[i])) ||
            (i > 0 && (std::isdigit(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                       url[i] == '.'))))
        ++i;
    if (i > 0 && i + 1 < url.size() && url[i] == ':' && url[i + 1] == '/') {
        hasScheme = true;
        begin = i + 1;
        while (begin < url.size() && begin < i + 4 && url[begin] == '/') ++begin;
    }
    end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
}

// What libcurl would send as credentials of the URL.
// libcurl stops at a NUL byte: it reads a shorter text than the logged one.
bool curlReadsCredentials(const std::string& url) {
    return url.find('\0') == std::string::npos && curlFindsCredentials(url);
}

// The host libcurl reads in the URL, empty when it reads none.
std::string curlHost(const std::string& url) {
    std::string host;
    CURLU* handle = curl_url();
    if (!handle) return host;
    char* value = nullptr;
    if (url.find('\0') == std::string::npos &&
        curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &value, 0) == CURLUE_OK && value)
        host = value;
    curl_free(value);
    curl_url_cleanup(handle);
    return host;
}

bool isSubsequence(const std::string& part, const std::string& whole) {
    size_t i = 0;
    for (size_t k = 0; k < whole.size() && i < part.size(); ++k)
        if (whole[k] == part[i]) ++i;
    return i == part.size();
}

size_t commonPrefix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

size_t commonSuffix(const std::string& a, const std::string& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url = qvfuzz::asString(data, size);
    const std::string logged = urlForLog(url);

    size_t begin = 0, end = 0;
    bool hasScheme = false;
    authorityOf(logged, begin, end, hasScheme);
    FUZZ_CHECK_MSG(logged.find('@', begin) >= end,
                   qvfuzz::printable(url) + " -> " + qvfuzz::printable(logged));
    FUZZ_CHECK_MSG(!curlReadsCredentials(logged),
                   qvfuzz::printable(url) + " -> " + qvfuzz::printable(logged));
    FUZZ_CHECK(logged.size() <= url.size());
    FUZZ_CHECK(isSubsequence(logged, url));
    // Behind a scheme only the one user-info part is cut out.
    authorityOf(url, begin, end, hasScheme);
    if (hasScheme) FUZZ_CHECK(commonPrefix(url, logged) + commonSuffix(url, logged) >= logged.size());
    FUZZ_CHECK(urlForLog(logged) == logged);

    std::string host = "x", path = "x";
    std::map<std::string, std::string> query{{"x", "x"}};
    if (parseUrl(url, host, path, query)) {
        FUZZ_CHECK(url.find(host) != std::string::npos);
        FUZZ_CHECK(url.find(path) != std::string::npos);
    } else {
        FUZZ_CHECK(host.empty() && path.empty() && query.empty());
    }
    const std::string connectsTo = curlHost(url);
    if (connectsTo == "localhost" || connectsTo == "127.0.0.1" || connectsTo == "[::1]")
        FUZZ_CHECK(isLoopbackUrl(url));
    return 0;
}
