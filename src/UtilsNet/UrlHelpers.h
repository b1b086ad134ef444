#pragma once
// Matching URLs against host and path rules, taking a URL apart, and the
// forms of a URL that may be logged.

#include <map>
#include <string>

// True when the host lies in the domain: the last occurrence of the domain
// in the host starts the host or follows a ".". An empty domain matches.
bool compareHosts(const std::string& host, const std::string& domain);

// True when the prefix begins the path and ends on a segment boundary. An
// empty prefix matches.
bool comparePathes(const std::string& path, const std::string& prefix);

// Takes a URL (a URI reference) apart with libevent's URI parser: host (an
// IPv6 address keeps its brackets) and path as written, and the query's
// parameters as libevent's query parser reads them (values percent-decoded,
// "+" read as a blank, keys as written; a repeated key keeps its last value;
// none at all when a pair lacks "=" or has an empty key). False, with all
// three outputs empty, when libevent does not parse the text.
bool parseUrl(const std::string& url, std::string& host, std::string& path,
              std::map<std::string, std::string>& query);

// The URL without the user-info part of its authority ("user:password@"),
// for log lines and messages, the authority found where libcurl finds it
// ("http:/u:p@h/" and "http:///u:p@h/" included). Works also on a proxy text
// without a scheme.
std::string urlForLog(const std::string& url);

// Whether libcurl reads a user name, password or login options in the URL
// (what it would send); false for a text it does not take as a URL.
bool curlFindsCredentials(const std::string& url);

// True for URLs of services on this machine: the texts "http://localhost",
// "https://localhost", "http://127.0.0.1", "https://127.0.0.1" anywhere in
// the URL, or a host, as libcurl reads it, that is "localhost" (or below it),
// in 127.0.0.0/8 or [::1].
bool isLoopbackUrl(const std::string& url);
