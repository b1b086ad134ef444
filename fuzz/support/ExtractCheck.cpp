/*
 * Runs one archive through the video archive extractor and checks the filesystem afterwards.
 * TMPDIR first points at a tmp folder beside the archive, and the top-level names of the process
 * root and of the archive's folder are recorded; both listings must match after the call. The
 * returned result then decides which further checks apply, and TMPDIR goes back to the root's tmp
 * at the end.
 */
#include "support/ExtractCheck.h"

#include "support/FuzzSupport.h"

#include "platform/zip/ZipArchive.h"
#include "qv_player/logic/ArchiveExtractor.h"

#include <cstdlib>
#include <set>

namespace fs = std::filesystem;

namespace qvfuzz {
namespace {

// Lists top-level names only, not recursively; a missing directory makes directory_iterator throw.
std::set<std::string> entriesOf(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

bool hasMemberNamed(const fs::path& archive, const std::string& name) {
    std::unique_ptr<qv::zip::ZipReader> zip = qv::zip::ZipReader::open(archive);
    if (!zip) return false;
    for (int i = 0; i < zip->count(); ++i)
        if (zip->name(i) == name) return true;
    return false;
}

}  // namespace

void extractAndCheck(const fs::path& archive) {
    const fs::path area = archive.parent_path();
    const fs::path tmp = area / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    const std::set<std::string> rootBefore = entriesOf(root());
    const std::set<std::string> areaBefore = entriesOf(area);

    // The extractor must leave this sentinel in place whenever it does not succeed.
    const fs::path unchanged = "/unchanged";
    fs::path playlist, dir = unchanged;
    const ExtractResult::Value result = ArchiveExtractor::extractVideoArchive(archive, playlist, dir);

    FUZZ_CHECK(entriesOf(root()) == rootBefore);
    FUZZ_CHECK(entriesOf(area) == areaBefore);
    if (result == ExtractResult::Success) {
        FUZZ_CHECK(dir.parent_path() == tmp);
        FUZZ_CHECK(entriesOf(tmp) == std::set<std::string>{dir.filename().string()});
        FUZZ_CHECK(playlist == dir / ArchiveExtractor::PLAYLIST_MEMBER);
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(playlist)));
        FUZZ_CHECK(hasMemberNamed(archive, ArchiveExtractor::PLAYLIST_MEMBER));
        // The iterator does not follow symbolic links, and symlink_status reports a link as a
        // link, so any link left in the tree fails here.
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
             ++it) {
            const fs::file_status st = it->symlink_status();
            FUZZ_CHECK_MSG(fs::is_regular_file(st) || fs::is_directory(st), it->path().string());
        }
        fs::remove_all(dir);
    } else {
        FUZZ_CHECK(result == ExtractResult::Error || result == ExtractResult::UnsupportedVersion);
        FUZZ_CHECK(dir == unchanged);
        FUZZ_CHECK(entriesOf(tmp).empty());
    }
    setenv("TMPDIR", (root() / "tmp").c_str(), 1);
}

}  // namespace qvfuzz
