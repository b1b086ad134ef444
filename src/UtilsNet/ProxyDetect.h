#pragma once
// The proxy for one HTTP request, as the desktop's proxy settings prescribe
// for its URL.

#include <ostream>
#include <string>

// The proxy text for libcurl (scheme://host:port), empty for a direct
// connection. Loopback URLs always go direct. Never throws; a chosen proxy is
// logged (without user-info).
std::string httpProxyForUrl(const std::string& url);

// The first proxy that the desktop configuration gives for the URL, empty for
// a direct connection. Writes its steps to the stream when one is given.
// Throws std::runtime_error when the discovery fails.
std::string detectproxy(const std::string& url, std::ostream* stream);
