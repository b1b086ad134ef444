/*
 * Gives each test process its own temporary root and redirects HOME, the XDG directories and the
 * program's storage variables into it. It can also report how many bytes the process has read,
 * taken from /proc.
 */
#include "support/ProcessSandbox.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace qvtest {

fs::path makeProcessSandbox(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory,
    // so two processes with the same prefix never share a root.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    const fs::path root = tmpl;
    for (const char* sub : {"home", "data", "config", "cache", "runtime", "registry", "crypto", "kobj"})
        fs::create_directories(root / sub);
    // The runtime directory is made owner-only, 0700, as an XDG runtime directory must be.
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("QV_REGISTRY_DIR", (root / "registry").c_str(), 1);
    setenv("QV_CRYPTO_HOME", (root / "crypto").c_str(), 1);
    setenv("QV_KOBJ_DIR", (root / "kobj").c_str(), 1);
    // A process run as root addresses root's own named objects, whoever invoked it.
    unsetenv("SUDO_UID");
    setenv("PKEXEC_UID", std::to_string(geteuid()).c_str(), 1);
    if (!std::getenv("TZ")) setenv("TZ", "Europe/Moscow", 1);
    // Loopback servers are never reached through a proxy.
    for (const char* proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(proxy);
    // tzset makes the C library's time functions pick up a TZ value set just above.
    tzset();
    return root;
}

long long bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    // Reads whitespace-separated key/value pairs and returns the value of rchar; an unreadable
    // file, or a pair that does not parse before rchar is reached, gives -1.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace qvtest
