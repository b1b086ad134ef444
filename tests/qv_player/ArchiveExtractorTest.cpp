#include "ExtractFixture.h"
#include "support/LogCapture.h"
#include "qv_player/logic/ArchiveExtractor.h"
#include "support/ArchiveFixture.h"
#include "support/OggFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace qvtest;

namespace {

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ArchiveExtractorTest : public TempFolderTest {};

// Makes a recorded archive whose playlist member carries another name.
std::function<fs::path(const fs::path&)> playlistNamed(const std::string& memberName) {
    return [memberName](const fs::path& dir) {
        std::vector<ZipMember> members = recordedMembers({RecordedFragment()});
        members[0].name = memberName;
        writeZip(dir / "renamed.zip", members);
        return dir / "renamed.zip";
    };
}

}  // namespace

TEST_F(ArchiveExtractorTest, GoodArchiveExtractsEveryMemberAndLogs) {
    const fs::path archive = makeGoodArchive(work);
    qvtest::LogCapture log(true);
    fs::path playlist, dir;
    ASSERT_EQ(ExtractResult::Success, ArchiveExtractor::extractVideoArchive(archive, playlist, dir));

    EXPECT_EQ(tmpFolder, dir.parent_path());
    EXPECT_EQ(dir / "video/playlist.m3u", playlist);
    EXPECT_EQ(playlistText({RecordedFragment(),
                            [] {
                                RecordedFragment b;
                                b.fileName = "frag2.ogg";
                                b.startTime = 1692600060;
                                b.endTime = 1692600120;
                                return b;
                            }()}),
              readText(playlist));
    for (const char* name : {"frag1.ogg", "frag1.sig", "frag1.meta", "frag2.ogg", "frag2.meta"})
        EXPECT_TRUE(fs::is_regular_file(dir / "video" / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "video/frag2.sig"));
    if (haveOggEncoder()) {
        EXPECT_EQ("OggS", readText(dir / "video/frag1.ogg").substr(0, 4));
    }

    EXPECT_TRUE(
        log.contains("Unzipping archive '" + archive.string() + "' to dir '" + dir.string() + "'", 4));
    EXPECT_EQ(6, log.countStartingWith("Unzipping file '", 4));
    EXPECT_TRUE(log.contains("Unzipping file 'video/frag2.meta'", 4));
    EXPECT_TRUE(log.contains("Successfully extracted archive. Playlist='" + playlist.string() + "'", 4));
    EXPECT_TRUE(log.messagesAt(2).empty());
    fs::remove_all(dir);
}

TEST_F(ArchiveExtractorTest, TwoCallsGiveTwoDirectories) {
    const fs::path archive = makeGoodArchive(work);
    fs::path p1, d1, p2, d2;
    ASSERT_EQ(ExtractResult::Success, ArchiveExtractor::extractVideoArchive(archive, p1, d1));
    ASSERT_EQ(ExtractResult::Success, ArchiveExtractor::extractVideoArchive(archive, p2, d2));
    EXPECT_NE(d1, d2);
    EXPECT_TRUE(fs::exists(p1));
    EXPECT_TRUE(fs::exists(p2));
    fs::remove_all(d1);
    fs::remove_all(d2);
}

struct VersionCase {
    const char* name;
    std::string text;
    ExtractResult::Value expected;
    int logged;  // version in the mismatch message
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionTest : public TempFolderTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, VersionFileDecides) {
    const VersionCase& c = GetParam();
    const fs::path archive = makeGoodArchive(work, "archive.zip", c.text);
    qvtest::LogCapture log(true);
    fs::path playlist, dir = "/unchanged";
    EXPECT_EQ(c.expected, ArchiveExtractor::extractVideoArchive(archive, playlist, dir));
    if (c.expected == ExtractResult::Success) {
        EXPECT_TRUE(fs::is_directory(dir));
        fs::remove_all(dir);
    } else {
        EXPECT_EQ(fs::path("/unchanged"), dir);
        EXPECT_EQ(0u, tmpEntries());
        EXPECT_TRUE(
            log.contains("Archive version mismatch. Needed: 2, actual: " + std::to_string(c.logged), 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(VersionCase{"three", "3", ExtractResult::UnsupportedVersion, 3},
                      VersionCase{"three_with_blanks", "  3\r\n", ExtractResult::UnsupportedVersion, 3},
                      VersionCase{"beyond_32_bits", "99999999999", ExtractResult::UnsupportedVersion,
                                  2147483647},
                      VersionCase{"two", "2", ExtractResult::Success, 0},
                      VersionCase{"one", "1", ExtractResult::Success, 0},
                      VersionCase{"zero", "0", ExtractResult::Success, 0},
                      VersionCase{"negative", "-7", ExtractResult::Success, 0},
                      VersionCase{"word", "abc", ExtractResult::Success, 0},
                      VersionCase{"digits_then_word", "2abc", ExtractResult::Success, 0},
                      VersionCase{"byte_order_mark",
                                  "\xEF\xBB\xBF"
                                  "3",
                                  ExtractResult::Success, 0},
                      VersionCase{"empty", "", ExtractResult::Success, 0},
                      VersionCase{"blank", " \n\t", ExtractResult::Success, 0}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveExtractorTest, UnsupportedVersionWinsOverMissingPlaylist) {
    std::vector<ZipMember> members = recordedMembers({RecordedFragment()}, std::string("3"));
    members.erase(members.begin());
    writeZip(work / "a.zip", members);
    fs::path playlist, dir;
    EXPECT_EQ(ExtractResult::UnsupportedVersion,
              ArchiveExtractor::extractVideoArchive(work / "a.zip", playlist, dir));
    EXPECT_TRUE(dir.empty());
    EXPECT_EQ(0u, tmpEntries());
}

struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    bool playlistMessage;  // "No playlist file" logged; otherwise no message of the extraction
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public TempFolderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ErrorRemovesTheDirectory) {
    const FailureCase& c = GetParam();
    const fs::path archive = c.make(work);
    qvtest::LogCapture log(true);
    fs::path playlist, dir = "/unchanged";
    EXPECT_EQ(ExtractResult::Error, ArchiveExtractor::extractVideoArchive(archive, playlist, dir));
    EXPECT_EQ(fs::path("/unchanged"), dir);
    EXPECT_EQ(0u, tmpEntries());
    if (c.playlistMessage) {
        EXPECT_TRUE(log.contains("No playlist file 'video/playlist.m3u' found in archive", 2));
    } else {
        EXPECT_TRUE(log.messagesAt(2).empty());
        EXPECT_EQ(0, log.countStartingWith("Unzipping", 4));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"not_a_zip", [](const fs::path& d) { return makeNotZip(d); }, false},
        FailureCase{"missing_file", [](const fs::path& d) { return d / "absent.zip"; }, false},
        FailureCase{"empty_file", [](const fs::path& d) { return makeEmptyFile(d); }, false},
        FailureCase{"empty_zip", [](const fs::path& d) { return makeEmptyZip(d); }, true},
        FailureCase{"no_playlist", [](const fs::path& d) { return makeArchiveWithoutPlaylist(d); }, true},
        FailureCase{"capital_v_playlist", [](const fs::path& d) { return makeWrongCasePlaylistArchive(d); },
                    true},
        FailureCase{"backslash_playlist", [](const fs::path& d) { return makeBackslashPlaylistArchive(d); },
                    true},
        FailureCase{"emoji_after_playlist_name", playlistNamed("video/playlist.m3u\xF0\x9F\x98\x80"), true},
        FailureCase{"emoji_inside_playlist_name", playlistNamed("video/play\xF0\x9F\x98\x80list.m3u"), true},
        FailureCase{"overlong_slash_in_playlist_name", playlistNamed("video\xC0\xAFplaylist.m3u"), true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveExtractorTest, DamagedFragmentIsLoggedAndSkipped) {
    const fs::path archive = makeDamagedFragmentArchive(work);
    qvtest::LogCapture log(true);
    fs::path playlist, dir;
    ASSERT_EQ(ExtractResult::Success, ArchiveExtractor::extractVideoArchive(archive, playlist, dir));
    EXPECT_FALSE(fs::exists(dir / "video/frag2.ogg"));
    EXPECT_TRUE(fs::exists(dir / "video/frag2.meta"));
    EXPECT_TRUE(fs::exists(dir / "video/frag1.ogg"));
    EXPECT_EQ(1, log.countStartingWith("Unzip error: 0x", 2));
    fs::remove_all(dir);
}

TEST_F(ArchiveExtractorTest, DamagedPlaylistIsAnError) {
    const fs::path archive = makeDamagedPlaylistArchive(work);
    qvtest::LogCapture log(true);
    fs::path playlist, dir;
    EXPECT_EQ(ExtractResult::Error, ArchiveExtractor::extractVideoArchive(archive, playlist, dir));
    EXPECT_TRUE(dir.empty());
    EXPECT_EQ(0u, tmpEntries());
    EXPECT_EQ(1, log.countStartingWith("Unzip error: 0x", 2));
    EXPECT_TRUE(log.contains("Playlist file 'video/playlist.m3u' could not be extracted", 2));
}

TEST_F(ArchiveExtractorTest, HostileMembersAreRefusedAndTheRestExtracts) {
    const fs::path outside = qvtest::freshDir("outside");
    const std::string escapeName = "qv_escape_" + std::to_string(::getpid()) + ".txt";
    std::vector<ZipMember> members = recordedMembers({RecordedFragment()});
    members.push_back({"../" + escapeName, "up one"});
    members.push_back({"video/../../" + escapeName, "up two"});
    members.push_back({(outside / "absolute.txt").string(), "absolute"});
    members.push_back({"video/link", "/etc/passwd", false, true});
    members.push_back({"video/setuid.bin", "mode bits", false, false, 04755});
    members.push_back({"video/sub/./deep.txt", "nested"});
    writeZip(work / "hostile.zip", members);

    qvtest::LogCapture log(true);
    fs::path playlist, dir;
    ASSERT_EQ(ExtractResult::Success,
              ArchiveExtractor::extractVideoArchive(work / "hostile.zip", playlist, dir));

    EXPECT_FALSE(fs::exists(tmpFolder / escapeName));
    EXPECT_FALSE(fs::exists(tmpFolder.parent_path() / escapeName));
    EXPECT_FALSE(fs::exists(outside / "absolute.txt"));
    EXPECT_EQ(3, log.countStartingWith("Refused unsafe archive member '", 2));
    EXPECT_EQ(3, log.countStartingWith("Unzip error: 0x", 2));

    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "video/link")));
    EXPECT_EQ("/etc/passwd", readText(dir / "video/link"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "video/setuid.bin").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("nested", readText(dir / "video/sub/deep.txt"));
    EXPECT_TRUE(fs::exists(playlist));
    fs::remove_all(dir);
}

TEST_F(ArchiveExtractorTest, MisnamedVersionMemberIsNotTheVersionFile) {
    std::vector<ZipMember> members = recordedMembers({RecordedFragment()});
    members.push_back({"video/version.txt\xF0\x9F\x98\x80", "3"});
    writeZip(work / "a.zip", members);
    qvtest::LogCapture log(true);
    fs::path playlist, dir;
    ASSERT_EQ(ExtractResult::Success, ArchiveExtractor::extractVideoArchive(work / "a.zip", playlist, dir));
    EXPECT_TRUE(log.messagesAt(2).empty());
    fs::remove_all(dir);
}

TEST_F(ArchiveExtractorTest, PlaylistRemovedByALaterFailingAliasIsAnError) {
    // "video//playlist.m3u" is written to the same file; its damaged bytes
    // make the extraction remove that file again.
    std::vector<ZipMember> members = recordedMembers({RecordedFragment()});
    members.push_back({"video//playlist.m3u", "#EXTM3U\n", false, false, 0, true});
    writeZip(work / "alias.zip", members);
    qvtest::LogCapture log(true);
    fs::path playlist, dir = "/unchanged";
    EXPECT_EQ(ExtractResult::Error, ArchiveExtractor::extractVideoArchive(work / "alias.zip", playlist, dir));
    EXPECT_EQ(fs::path("/unchanged"), dir);
    EXPECT_EQ(0u, tmpEntries());
    EXPECT_TRUE(log.contains("Playlist file 'video/playlist.m3u' could not be extracted", 2));
}
