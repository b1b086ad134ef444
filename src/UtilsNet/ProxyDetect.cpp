/*
 * Picks a proxy for a URL from the platform resolver's list, using only its first entry, and
 * normalises it into a proxy URL. detectproxy can write the list and its choice to a stream
 * through urlForLog; httpProxyForUrl skips loopback URLs and turns any failure into no proxy.
 */
#include "UtilsNet/ProxyDetect.h"

#include "Utils/Log.h"
#include "UtilsNet/UrlHelpers.h"
#include "platform/net/ProxyResolver.h"

namespace {

void say(std::ostream* stream, const std::string& a, const std::string& b = std::string()) {
    if (!stream) return;
    *stream << a << b << std::endl;
}

}  // namespace

std::string detectproxy(const std::string& url, std::ostream* stream) {
    std::vector<std::string> list = qv::net::proxiesForUrl(url);
    std::string joined;
    for (const auto& p : list) {
        if (!joined.empty()) joined += ";";
        joined += urlForLog(p);
    }
    say(stream, "Final proxy list: ", joined);
    std::string first = list.empty() ? std::string() : list.front();
    if (first.compare(0, 9, "direct://") == 0) first.clear();
    say(stream, "Final result - this is primitive, just use the first item in the proxy list");
    say(stream, urlForLog(first));
    return first;
}

std::string httpProxyForUrl(const std::string& url) {
    if (isLoopbackUrl(url)) return std::string();
    std::string proxy;
    try {
        proxy = detectproxy(url, nullptr);
    } catch (...) {
        return std::string();
    }
    if (proxy.empty()) return proxy;
    if (proxy.compare(0, 7, "http://") != 0 && proxy.compare(0, 8, "https://") != 0) {
        if (proxy.compare(0, 8, "socks://") == 0)
            proxy = "socks5://" + proxy.substr(8);
        else if (proxy.find("://") == std::string::npos)
            proxy = "http://" + proxy;
    }
    // A failure while logging is swallowed so that it cannot cost the caller the proxy already
    // found.
    try {
        LOG_INFO("Using proxy '%s' for URL '%s'", urlForLog(proxy).c_str(), urlForLog(url).c_str());
    } catch (...) {
    }
    return proxy;
}
