/*
 * Resolves per-user folders from environment variables, falling back on the home folder. The home
 * comes from HOME or, failing that, from the password database. Only absolute values are taken;
 * anything else counts as unset. documentsDir also parses user-dirs.dirs under configHome. Every
 * function returns an empty path when nothing usable is found.
 */
#include "platform/XdgDirs.h"

#include "platform/RegularFile.h"

#include <cstdlib>
#include <sstream>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qv::xdg {
namespace {

fs::path home() {
    // A relative HOME would name a folder by the working directory: it is ignored, as a relative
    // XDG_DATA_HOME is.
    const char* h = std::getenv("HOME");
    if (h && *h == '/') return fs::path(h);
    // Buffer for the strings that getpwuid_r stores behind pw; a buffer too small makes the call
    // fail, and the function falls through to the empty path.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
        return fs::path(res->pw_dir);
    return fs::path();
}

fs::path fromEnv(const char* name, const char* fallbackBelowHome) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return fs::path(v);
    fs::path h = home();
    // Without a home no fallback is built, so the result is an empty path rather than a relative
    // one.
    if (h.empty()) return h;
    return h / fallbackBelowHome;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path from user-dirs.dirs.
fs::path documentsFromUserDirs(const fs::path& h) {
    fs::path cfg = configHome();
    if (cfg.empty()) return fs::path();
    // Read only when it is a file: a pipe or a device there must not block.
    std::string text;
    if (qv::readRegularFile(cfg / "user-dirs.dirs", text) != 0) return fs::path();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, key.size(), key) != 0) continue;
        std::string v = line.substr(p + key.size());
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
        // Example: "$HOME/Docs" loses its quotes, then $HOME is replaced, giving <home>/Docs; a
        // bare "$HOME" gives the home itself.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.compare(0, 5, "$HOME") == 0) {
            if (h.empty()) return fs::path();
            std::string rest = v.substr(5);
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            return rest.empty() ? h : h / rest;
        }
        // Relative values are skipped and the search goes on with later lines.
        if (!v.empty() && v.front() == '/') return fs::path(v);
    }
    return fs::path();
}

}  // namespace

fs::path dataHome() { return fromEnv("XDG_DATA_HOME", ".local/share"); }

fs::path configHome() { return fromEnv("XDG_CONFIG_HOME", ".config"); }

fs::path documentsDir() {
    fs::path h = home();
    fs::path d = documentsFromUserDirs(h);
    return d.empty() ? h : d;
}

fs::path executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace qv::xdg
