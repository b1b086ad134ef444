#pragma once
// Proxy discovery as the desktop configures it (environment variables, PAC
// script, WPAD), through libproxy.

#include <string>
#include <vector>

namespace qv::net {

// The proxies to try for a URL, best first, as URLs ("http://host:port",
// "socks5://host:port", ...; "direct://" for a direct connection). Throws
// std::runtime_error when the discovery cannot run.
std::vector<std::string> proxiesForUrl(const std::string& url);

}  // namespace qv::net
