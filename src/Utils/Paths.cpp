/*
 * Computes the per-user and program directories. Most results are memoized, each in its own
 * PathCache that is never destroyed. cached() holds the cache's mutex while computing, so
 * concurrent first callers compute only once. A non-empty result is stored and, where asked, its
 * directory tree is created. An empty result is not stored, so the next call computes again. The
 * video, packages, logs and update directories are subdirectories of GetUserdataPath. The export
 * helpers are computed afresh on every call.
 */
#include "Utils/Paths.h"

#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "platform/XdgDirs.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One process-wide path value, filled by the first call that obtains it.
// Caches are never destroyed, so that threads still logging while the
// process exits find them intact.
struct PathCache {
    std::mutex mutex;
    fs::path value;
};

// Later calls return the stored value without touching the file system again.
template <typename Compute>
fs::path cached(PathCache& cache, Compute compute, bool create) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.value.empty()) return cache.value;
    fs::path value = compute();
    // Not stored, so a later call can still obtain a path.
    if (value.empty()) return value;
    cache.value = value;
    if (create) fs::create_directories(value);
    return value;
}

// Takes GetUserdataPath's own cache lock while this cache's lock is held. These are two different
// mutexes.
fs::path subdirOfUserdata(PathCache& cache, const char* name) {
    return cached(
        cache, [name] { return GetUserdataPath() / name; }, true);
}

}  // namespace

// The error_code overloads turn file system failures into std::runtime_error. Creation is
// attempted on every call of this uncached function.
fs::path primGetConfigDir() {
    fs::path base = qv::xdg::dataHome();
    if (base.empty()) throw std::runtime_error("Cannot get FOLDERID_LocalAppData");
    fs::path dir = base / "VELMORE" / convertToUtf8(PRODUCT_NAME_ID);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) throw std::runtime_error("Cannot create FOLDERID_LocalAppData");
    return dir;
}

fs::path primGetUserdataDir() { return primGetConfigDir(); }

fs::path GetUserdataPath() {
    static PathCache& cache = *new PathCache;
    return cached(cache, primGetUserdataDir, true);
}

fs::path GetConfigPath() {
    static PathCache& cache = *new PathCache;
    return cached(cache, primGetConfigDir, true);
}

fs::path GetVideoStoragePath() {
    static PathCache& cache = *new PathCache;
    return subdirOfUserdata(cache, "video");
}

fs::path GetOutputPacketsPath() {
    static PathCache& cache = *new PathCache;
    return subdirOfUserdata(cache, "packages");
}

fs::path GetLogsPath() {
    static PathCache& cache = *new PathCache;
    return subdirOfUserdata(cache, "logs");
}

fs::path GetUpdateDirectoryPath() {
    static PathCache& cache = *new PathCache;
    return subdirOfUserdata(cache, "update");
}

// Not cached itself, but built on the cached user directory.
fs::path GetSignLogFileName() { return GetUserdataPath() / "sign.log"; }

fs::path GetModuleFileNameW() { return qv::xdg::executablePath(); }

// Passes false because the executable's directory must not be created.
fs::path GetApplicationPath() {
    static PathCache& cache = *new PathCache;
    return cached(
        cache, [] { return GetModuleFileNameW().parent_path(); }, false);
}

fs::path GetResourcesPath() { return GetApplicationPath(); }

fs::path getCurrentDirectory() { return fs::current_path(); }

// Throws std::out_of_range when the documents folder is unknown. The separator is added as text so
// the returned path ends in '/'.
fs::path GetVideoExportPath() {
    std::string text = qv::xdg::documentsDir().string();
    if (text.empty()) throw std::out_of_range("documents folder is unknown");
    if (text.back() != '/') text.push_back('/');
    return fs::path(text);
}

// A name counts as taken when it opens for reading. Example: when export_YYYYMMDD.zip and
// export_YYYYMMDD(1).zip both exist, the loop returns export_YYYYMMDD(2).zip. The date is local
// time at the call.
fs::path GetVideoExportFileName(const fs::path& dir) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
    auto isFree = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return !in.is_open();
    };
    fs::path candidate = dir / convertToUtf8(composeString("export_%04d%02d%02d.zip", y, m, d));
    for (unsigned long long n = 1; !isFree(candidate); ++n)
        candidate = dir / convertToUtf8(composeString("export_%04d%02d%02d(%llu).zip", y, m, d, n));
    return candidate;
}
