#include "UtilsNet/UrlHelpers.h"

#include <curl/curl.h>
#include <sys/queue.h>  // TAILQ_ macros for the list of query pairs
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <cctype>
#include <memory>
#include <vector>

namespace {

// libcurl reads no longer scheme.
constexpr std::size_t kMaxCurlSchemeLength = 40;

bool isLoopbackHost(std::string host) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0))
        return true;
    if (host == "::1") return true;
    // Dotted quad in 127.0.0.0/8.
    int parts = 0;
    std::size_t i = 0;
    std::vector<unsigned long> v;
    while (i <= host.size()) {
        std::size_t dot = host.find('.', i);
        std::string p = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (p.empty() || p.size() > 3) return false;
        for (unsigned char c : p)
            if (!std::isdigit(c)) return false;
        v.push_back(std::stoul(p));
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4 && v[0] == 127 && v[1] < 256 && v[2] < 256 && v[3] < 256;
}

}  // namespace

bool compareHosts(const std::string& host, const std::string& domain) {
    if (domain.empty()) return true;
    std::size_t pos = host.rfind(domain);
    if (pos == std::string::npos) return false;
    if (pos == 0) return true;
    return host[pos - 1] == '.';
}

bool comparePathes(const std::string& path, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (path.find(prefix) != 0) return false;
    if (path.size() == prefix.size()) return true;
    if (path[prefix.size()] == '/') return true;
    return prefix.back() == '/';
}

bool parseUrl(const std::string& url, std::string& host, std::string& path,
              std::map<std::string, std::string>& query) {
    host.clear();
    path.clear();
    query.clear();
    const std::unique_ptr<evhttp_uri, decltype(&evhttp_uri_free)> uri(evhttp_uri_parse(url.c_str()),
                                                                      evhttp_uri_free);
    if (!uri) return false;
    if (const char* h = evhttp_uri_get_host(uri.get())) host = h;
    if (const char* p = evhttp_uri_get_path(uri.get())) path = p;
    if (const char* q = evhttp_uri_get_query(uri.get())) {
        // The parser's list is cleared whatever the parser returned; on a
        // malformed pair it has already emptied it.
        struct Pairs {
            evkeyvalq list;
            Pairs() { TAILQ_INIT(&list); }
            ~Pairs() { evhttp_clear_headers(&list); }
        } pairs;
        evhttp_parse_query_str(q, &pairs.list);
        for (const evkeyval* pair = TAILQ_FIRST(&pairs.list); pair; pair = TAILQ_NEXT(pair, next))
            query[pair->key] = pair->value;
    }
    return true;
}

namespace {

// Where libcurl looks for the authority of a URL it is given: behind
// "<scheme>:" and one to three slashes (it refuses more); without such a
// scheme it takes the text as a URL whose scheme it guesses, and so its
// start, or the part behind the "//" of a network-path reference.
std::size_t authorityStart(const std::string& url, bool& hasScheme) {
    hasScheme = false;
    std::size_t i = 0;
    if (!url.empty() && std::isalpha(static_cast<unsigned char>(url[0]))) {
        i = 1;
        while (i < url.size() && i < kMaxCurlSchemeLength &&
               (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                url[i] == '.'))
            ++i;
        if (i + 1 < url.size() && url[i] == ':' && url[i + 1] == '/') {
            hasScheme = true;
            std::size_t k = i + 1;
            while (k < url.size() && k < i + 4 && url[k] == '/') ++k;
            return k;
        }
    }
    return url.compare(0, 2, "//") == 0 ? 2 : 0;
}

}  // namespace

bool curlFindsCredentials(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool found = false;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
        CURLUE_OK) {
        for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            char* value = nullptr;
            if (curl_url_get(handle, part, &value, 0) == CURLUE_OK && value) found = true;
            curl_free(value);
        }
    }
    curl_url_cleanup(handle);
    return found;
}

std::string urlForLog(const std::string& url) {
    std::string out = url;
    bool hasScheme = false;
    const std::size_t schemeStart = authorityStart(out, hasScheme);
    // Cutting one user-info part may leave a text whose authority holds
    // another ("u@//v:p@h", "http:/u@/v:p@h"): cut until none is left. Behind
    // a scheme every cut starts where the first authority did, so that one
    // piece of the text goes.
    for (;;) {
        bool scheme = false;
        const std::size_t start = authorityStart(out, scheme);
        std::size_t end = out.find_first_of("/?#", start);
        if (end == std::string::npos) end = out.size();
        const std::size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < start || at >= end) break;
        const std::size_t cutFrom = hasScheme ? schemeStart : start;
        out = out.substr(0, cutFrom) + out.substr(at + 1);
    }
    // What libcurl still reads as user-info, whatever the text looks like, goes with the rest.
    if (curlFindsCredentials(out)) out.resize(hasScheme ? schemeStart : 0);
    return out;
}

bool isLoopbackUrl(const std::string& url) {
    for (const char* local :
         {"http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"})
        if (url.find(local) != std::string::npos) return true;
    // The host as libcurl reads it, and so connects to.
    CURLU* handle = curl_url();
    if (!handle) return false;
    std::string host;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
        CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &value, 0) == CURLUE_OK && value) host = value;
        curl_free(value);
    }
    curl_url_cleanup(handle);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return isLoopbackHost(host);
}
