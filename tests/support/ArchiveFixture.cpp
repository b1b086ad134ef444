/*
 * Builds ZIP archives for tests with libzip. writeZip adds members from memory, optionally stored
 * uncompressed or with Unix modes or symlink flags, and damages marked members after the archive
 * is closed. recordedMembers lays out a recorded session: a playlist.m3u listing the fragments, an
 * optional version.txt, and each fragment's video with optional .sig and .meta members. The make*
 * functions start from two fragments and change one thing, such as the playlist's name or a
 * damaged member.
 */
#include "support/ArchiveFixture.h"

#include "support/OggFixture.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace qvtest {
namespace {

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Throws when writing failed, so a test never goes on with a short file.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Damaged payloads are stored so that their bytes can be found in the file.
std::string corruptMarker(size_t i) { return "~~corrupt-member-" + std::to_string(i) + "~~"; }

// Uses the fragment's own bytes when set, otherwise a generated Ogg video with a per-fragment
// seed, and a text filler if generation returns nothing.
std::string fragmentVideo(const RecordedFragment& fragment, int seed) {
    if (!fragment.video.empty()) return fragment.video;
    std::string ogg = makeOggVideo(160, 120, 25, 25, seed);
    if (!ogg.empty()) return ogg;
    return "OggS filler for " + fragment.fileName;
}

// Drops the extension, so 'frag2.ogg' becomes 'frag2', the base for the .sig and .meta names.
std::string stemOf(const std::string& fileName) { return fs::path(fileName).replace_extension().string(); }

}  // namespace

void writeZip(const fs::path& file, const std::vector<ZipMember>& members) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open failed");
    // Markers of damaged members, searched for and altered once the archive is closed.
    std::vector<std::pair<std::string, std::string>> damage;
    for (size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        std::string data = m.data;
        if (m.corrupt) {
            // The marker goes in front of the data and the member is stored uncompressed, so the
            // marker's bytes appear verbatim in the file.
            data = corruptMarker(i) + data;
            damage.emplace_back(corruptMarker(i), std::string());
        }
        // libzip receives the buffer with freep set and frees it itself. Empty data passes a null
        // buffer of length 0 with nothing to free.
        void* copy = nullptr;
        if (!data.empty()) {
            copy = std::malloc(data.size());
            std::memcpy(copy, data.data(), data.size());
        }
        zip_source_t* src = zip_source_buffer(za, copy, data.size(), copy ? 1 : 0);
        zip_int64_t idx = zip_file_add(za, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        // On failure the archive did not take the source, so it is freed here and the archive
        // discarded before throwing.
        if (idx < 0) {
            zip_source_free(src);
            zip_discard(za);
            throw std::runtime_error("zip_file_add failed for " + m.name);
        }
        if (m.store || m.corrupt)
            zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        // The Unix mode goes in the high 16 bits of the external attributes. A symlink gets
        // S_IFLNK | 0777; mode 0755 becomes S_IFREG | 0755.
        if (m.symlink || m.mode) {
            uint32_t mode = m.symlink ? (S_IFLNK | 0777) : (S_IFREG | m.mode);
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                             mode << 16);
        }
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        throw std::runtime_error("zip_close failed");
    }
    // Damage comes after closing, since libzip records each member's CRC while writing. Changing
    // one marker byte afterwards keeps every size but breaks the CRC.
    if (damage.empty()) return;
    std::string bytes = readAll(file);
    for (const auto& d : damage) {
        // The index in each marker makes it unique, so find lands on the right member's data.
        size_t pos = bytes.find(d.first);
        if (pos == std::string::npos) throw std::runtime_error("damage marker not found");
        bytes[pos + 2] = 'X';  // same length, different CRC
    }
    writeAll(file, bytes);
}

std::string playlistTitle(const RecordedFragment& f) {
    const std::string sep = " -- ";
    return std::to_string(f.startTime) + sep + std::to_string(f.endTime) + sep + f.marketPlaceCode + sep +
           f.memberId + sep + f.signError + sep + f.pluginGuid + sep + f.fileName;
}

std::string playlistText(const std::vector<RecordedFragment>& fragments) {
    std::string text = "#EXTM3U\n";
    for (const RecordedFragment& f : fragments) {
        // Each fragment gets an #EXTINF line with its duration, end minus start (60 for frag2),
        // followed by its file name on the next line.
        text += "#EXTINF:" + std::to_string(f.endTime - f.startTime) + "," + playlistTitle(f) + "\n";
        text += f.fileName + "\n";
    }
    return text;
}

std::vector<ZipMember> recordedMembers(const std::vector<RecordedFragment>& fragments,
                                       const std::optional<std::string>& versionText) {
    std::vector<ZipMember> members;
    // The playlist must stay first: makeArchiveWithoutPlaylist erases members.begin(), and the
    // other makers change members[0].
    members.push_back({"video/playlist.m3u", playlistText(fragments)});
    if (versionText) members.push_back({"video/version.txt", *versionText});
    int seed = 0;
    for (const RecordedFragment& f : fragments) {
        members.push_back({"video/" + f.fileName, fragmentVideo(f, seed++)});
        if (f.signature) members.push_back({"video/" + stemOf(f.fileName) + ".sig", *f.signature});
        if (f.meta) members.push_back({"video/" + stemOf(f.fileName) + ".meta", *f.meta});
    }
    return members;
}

namespace {
// Fragment a keeps RecordedFragment's defaults. b gets no .sig member and a .meta member with
// empty bookmarks.
std::vector<RecordedFragment> twoFragments() {
    RecordedFragment a;
    RecordedFragment b;
    b.fileName = "frag2.ogg";
    b.startTime = 1692600060;
    b.endTime = 1692600120;
    b.signature.reset();
    b.meta = std::string("{\"bookmarks\":[],\"cause\":\"\"}");
    return {a, b};
}
}  // namespace

fs::path makeGoodArchive(const fs::path& dir, const std::string& name,
                         const std::optional<std::string>& versionText) {
    fs::path file = dir / name;
    writeZip(file, recordedMembers(twoFragments(), versionText));
    return file;
}

fs::path makeArchiveWithoutPlaylist(const fs::path& dir, const std::string& name) {
    std::vector<ZipMember> members = recordedMembers(twoFragments());
    members.erase(members.begin());
    fs::path file = dir / name;
    writeZip(file, members);
    return file;
}

fs::path makeWrongCasePlaylistArchive(const fs::path& dir, const std::string& name) {
    std::vector<ZipMember> members = recordedMembers(twoFragments());
    members[0].name = "Video/playlist.m3u";
    fs::path file = dir / name;
    writeZip(file, members);
    return file;
}

fs::path makeBackslashPlaylistArchive(const fs::path& dir, const std::string& name) {
    std::vector<ZipMember> members = recordedMembers(twoFragments());
    members[0].name = "video\\playlist.m3u";
    fs::path file = dir / name;
    writeZip(file, members);
    return file;
}

fs::path makeDamagedFragmentArchive(const fs::path& dir, const std::string& name) {
    std::vector<ZipMember> members = recordedMembers(twoFragments());
    for (ZipMember& m : members)
        if (m.name == "video/frag2.ogg") m.corrupt = true;
    fs::path file = dir / name;
    writeZip(file, members);
    return file;
}

fs::path makeDamagedPlaylistArchive(const fs::path& dir, const std::string& name) {
    std::vector<ZipMember> members = recordedMembers(twoFragments());
    members[0].corrupt = true;
    fs::path file = dir / name;
    writeZip(file, members);
    return file;
}

fs::path makeEmptyZip(const fs::path& dir, const std::string& name) {
    // End-of-central-directory record alone.
    static const char eocd[22] = {'P', 'K', 5, 6};
    fs::path file = dir / name;
    writeAll(file, std::string(eocd, sizeof eocd));
    return file;
}

fs::path makeNotZip(const fs::path& dir, const std::string& name) {
    fs::path file = dir / name;
    writeAll(file, "This is plain text, not a ZIP archive.\n");
    return file;
}

fs::path makeEmptyFile(const fs::path& dir, const std::string& name) {
    fs::path file = dir / name;
    writeAll(file, std::string());
    return file;
}

}  // namespace qvtest
