// URLs and proxy texts: the form for the log keeps no user-info (no "@" is
// left in its authority), keeps the rest of the text (behind a scheme all
// but one cut-out piece) and is its own log form; a URL taken apart gives a
// host and a path from its own text, or nothing at all; a URL naming this
// machine is loopback.
#include "support/FuzzSupport.h"

#include "UtilsNet/UrlHelpers.h"

#include <map>

namespace {

// Where the authority of a URL, a network-path reference or a proxy text
// without a scheme lies.
void authorityOf(const std::string& url, size_t& begin, size_t& end) {
    begin = url.find("://");
    if (begin != std::string::npos)
        begin += 3;
    else
        begin = url.compare(0, 2, "//") == 0 ? 2 : 0;
    end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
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
    authorityOf(logged, begin, end);
    FUZZ_CHECK_MSG(logged.find('@', begin) >= end,
                   qvfuzz::printable(url) + " -> " + qvfuzz::printable(logged));
    FUZZ_CHECK(logged.size() <= url.size());
    FUZZ_CHECK(isSubsequence(logged, url));
    // Behind a scheme only the one user-info part is cut out.
    if (url.find("://") != std::string::npos)
        FUZZ_CHECK(commonPrefix(url, logged) + commonSuffix(url, logged) >= logged.size());
    FUZZ_CHECK(urlForLog(logged) == logged);

    std::string host = "x", path = "x";
    std::map<std::string, std::string> query{{"x", "x"}};
    if (parseUrl(url, host, path, query)) {
        FUZZ_CHECK(url.find(host) != std::string::npos);
        FUZZ_CHECK(url.find(path) != std::string::npos);
        if (host == "localhost" || host == "127.0.0.1") FUZZ_CHECK(isLoopbackUrl(url));
    } else {
        FUZZ_CHECK(host.empty() && path.empty() && query.empty());
    }
    return 0;
}
