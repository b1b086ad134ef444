#include "UtilsNet/UrlHelpers.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// libcurl reads no longer scheme.
constexpr std::size_t kMaxCurlSchemeLength = 40;

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) { return c && std::strchr("!$&'()*+,;=", c) != nullptr; }

// Whether s[i], a "%", starts an escape of two hex digits.
bool validEscapeAt(const std::string& s, std::size_t i) {
    return i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
           std::isxdigit(static_cast<unsigned char>(s[i + 2]));
}

// Characters allowed in a path, query or fragment; "%" must start a valid
// escape.
bool validPart(const std::string& s, const char* extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (!validEscapeAt(s, i)) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || (c && std::strchr(extra, c)))
            continue;
        return false;
    }
    return true;
}

bool validScheme(const std::string& s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validRegName(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (!validEscapeAt(s, i)) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c)) {
            return false;
        }
    }
    return true;
}

bool validIpLiteral(const std::string& s) {
    // Inside the brackets: an IPv6 address or an IPvFuture form.
    if (s.empty()) return false;
    if (s[0] == 'v' || s[0] == 'V') {
        std::size_t dot = s.find('.');
        if (dot == std::string::npos || dot < 2 || dot + 1 >= s.size()) return false;
        for (std::size_t i = 1; i < dot; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        for (std::size_t i = dot + 1; i < s.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        }
        return true;
    }
    if (s.find(':') == std::string::npos) return false;
    for (unsigned char c : s)
        if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    return true;
}

struct UriParts {
    bool hasAuthority = false;
    std::string userinfo;
    std::string host;
    std::string path;
    bool hasQuery = false;
    std::string query;
};

bool splitUri(const std::string& url, UriParts& out) {
    std::string rest = url;
    std::size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        if (!validPart(rest.substr(hash + 1), "/?")) return false;
        rest.erase(hash);
    }
    std::size_t qm = rest.find('?');
    if (qm != std::string::npos) {
        out.hasQuery = true;
        out.query = rest.substr(qm + 1);
        if (!validPart(out.query, "/?")) return false;
        rest.erase(qm);
    }
    std::size_t colon = rest.find(':');
    std::size_t slash = rest.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        if (!validScheme(rest.substr(0, colon))) return false;
        rest.erase(0, colon + 1);
    }
    if (rest.compare(0, 2, "//") == 0) {
        out.hasAuthority = true;
        std::size_t end = rest.find('/', 2);
        std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        std::size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            out.userinfo = authority.substr(0, at);
            if (!validPart(out.userinfo, "")) return false;
            authority.erase(0, at + 1);
        }
        std::string port;
        if (!authority.empty() && authority[0] == '[') {
            std::size_t close = authority.find(']');
            if (close == std::string::npos || !validIpLiteral(authority.substr(1, close - 1))) return false;
            out.host = authority.substr(1, close - 1);
            std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return false;
                port = after.substr(1);
            }
        } else {
            std::size_t pc = authority.rfind(':');
            if (pc != std::string::npos) {
                port = authority.substr(pc + 1);
                authority.erase(pc);
            }
            if (!validRegName(authority)) return false;
            out.host = authority;
        }
        if (port.size() > 5) return false;
        for (unsigned char c : port)
            if (!std::isdigit(c)) return false;
        if (!port.empty() && std::stoul(port) > 65535) return false;
    }
    if (!validPart(rest, "/")) return false;
    out.path = rest;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodeQueryValue(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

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
    UriParts parts;
    if (!splitUri(url, parts)) return false;
    host = parts.host;
    path = parts.path;
    if (parts.hasQuery) {
        std::size_t start = 0;
        const std::string& q = parts.query;
        while (start <= q.size()) {
            std::size_t amp = q.find('&', start);
            std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            std::size_t eq = pair.find('=');
            // A pair without "=" or with an empty key ends the parameters.
            if (eq == std::string::npos || eq == 0) break;
            query[pair.substr(0, eq)] = decodeQueryValue(pair.substr(eq + 1));
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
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
    UriParts parts;
    if (!splitUri(url, parts) || !parts.hasAuthority) return false;
    return isLoopbackHost(parts.host);
}
