// The player's small helpers: playlist titles and media lists over the real
// libvlc, the preloaded images, bookmark text shortening, the debugging dump
// and the desktop's double-click time.
#include "platform/vlc/Vlc.h"
#include "qv_player/widgets/Helpers.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "support/ArchiveFixture.h"
#include "support/LogCapture.h"
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <FL/Fl.H>
#include <FL/Fl_Shared_Image.H>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Builds a libvlc instance with dummy video and audio outputs and no plugin scan, so playlists can
// be parsed without a display or sound device; the count of 4 must match the length of args.
VLC::Instance headlessInstance() {
    const char* args[] = {"--quiet", "--no-plugins-scan", "--vout=dummy", "--aout=dummy"};
    return VLC::Instance(4, args);
}

// Binary mode keeps the BOM and CRLF bytes of the cases exactly as written, and the temporary
// stream is flushed and closed at the end of the statement, before the path is returned.
fs::path writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// ---- Entry titles read from the playlist file ----

struct TitlesCase {
    // Also becomes the generated test name through the lambda at the end of the instantiation, so
    // it must be a valid identifier and unique among the cases.
    const char* name;
    std::string text;
    std::vector<std::string> titles;
};

// Makes gtest print a failing case by its name instead of dumping its strings.
void PrintTo(const TitlesCase& c, std::ostream* os) { *os << c.name; }

class MediaPlaylistTitles : public testing::TestWithParam<TitlesCase> {};

TEST_P(MediaPlaylistTitles, TakesEachEntrysWholeExtinfTitle) {
    const fs::path file = writeFile(qvtest::freshDir() / "playlist.m3u", GetParam().text);
    EXPECT_EQ(readPlaylistTitles(file), GetParam().titles);
}

// The " -- " separators and the empty field are part of the title and must come back verbatim.
const std::string kTitle =
    "1692600000 -- 1692600060 -- ETP1 -- 7701234567_na;1027700000000 -- -- {G} -- a.ogg";
// A signing error holding "," and " - ": libvlc's reader would cut here.
const std::string kCommaTitle =
    "1692600060 -- 1692600120 -- ETP1 -- 7701234567_na;1027700000000 -- Ошибка, код 5 - нет ключа -- {G} -- "
    "b.ogg";

// An entry without its own #EXTINF yields "", so the result keeps one slot per media line. For
// example, "EntryWithoutExtinfHasNoTitle" gives {"", "second"} for two entries. Comment, directive
// and blank lines add no slot, and a comma inside quoted attributes does not end them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaPlaylistTitles,
    testing::Values(
        TitlesCase{"Plain", "#EXTM3U\n#EXTINF:60," + kTitle + "\na.ogg\n", {kTitle}},
        TitlesCase{"CommaAndDashKept", "#EXTM3U\n#EXTINF:60," + kCommaTitle + "\nb.ogg\n", {kCommaTitle}},
        TitlesCase{"BomAndCrlf", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:60," + kTitle + "\r\na.ogg\r\n", {kTitle}},
        TitlesCase{
            "EntryWithoutExtinfHasNoTitle", "#EXTM3U\na.ogg\n#EXTINF:1,second\nb.ogg\n", {"", "second"}},
        TitlesCase{"TitleDoesNotCarryOverToTheNextEntry", "#EXTINF:1,first\na.ogg\nb.ogg\n", {"first", ""}},
        TitlesCase{"CommentsAndBlankLinesAreNoEntries",
                   "#EXTM3U\n\n# a comment\n  \n#EXTINF:1,t\n\n#EXTVLCOPT:x=1\n  a.ogg\n",
                   {"t"}},
        TitlesCase{
            "QuotedCommaInAttributes", "#EXTINF:-1 tvg-name=\"x,y\",the title\na.ogg\n", {"the title"}},
        TitlesCase{"LastExtinfBeforeTheEntryWins", "#EXTINF:1,old\n#EXTINF:1,new\na.ogg\n", {"new"}},
        TitlesCase{"NoTrailingLineEnd", "#EXTINF:1,t\na.ogg", {"t"}}, TitlesCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<TitlesCase>& info) { return std::string(info.param.name); });

TEST(MediaPlaylistTitles, EntryByIndexIsEmptyOutsideTheListOrForAMissingFile) {
    const fs::path file =
        writeFile(qvtest::freshDir() / "p.m3u", "#EXTINF:1,zero\na.ogg\n#EXTINF:1,one\nb.ogg\n");
    // The file has two entries, so index 2 is past the end and -1 is before the start; both give
    // "" instead of throwing.
    EXPECT_EQ(playlistEntryTitle(file, 1), "one");
    EXPECT_EQ(playlistEntryTitle(file, 2), "");
    EXPECT_EQ(playlistEntryTitle(file, -1), "");
    EXPECT_EQ(playlistEntryTitle(file.parent_path() / "missing.m3u", 0), "");
    // Unlike playlistEntryTitle, which gives "" for a missing file, readPlaylistTitles throws.
    EXPECT_THROW(readPlaylistTitles(file.parent_path() / "missing.m3u"), std::exception);
}

// ---- Media lists over libvlc ----

TEST(MediaList, PlaylistEntriesCarryTheirWholeTitles) {
    const fs::path dir = qvtest::freshDir();
    // Only the middle fragment carries a signing error with a comma and " - ", so its title is the
    // one a plain comma split would break; fragments[0] keeps the fixture's default file name.
    std::vector<qvtest::RecordedFragment> fragments(3);
    fragments[1].fileName = "frag2.ogg";
    fragments[1].signError = "Ошибка, код 5 - нет ключа";
    fragments[2].fileName = "frag3.ogg";
    for (const auto& f : fragments) ASSERT_TRUE(qvtest::writeOggVideo(dir / f.fileName, 64, 48, 3));
    const fs::path playlist = writeFile(dir / "playlist.m3u", qvtest::playlistText(fragments));

    VLC::Instance instance = headlessInstance();
    std::shared_ptr<VLC::MediaList> list = GetMediaList(instance, playlist.u8string());
    ASSERT_EQ(list->count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each title libvlc reports must equal the whole title the fixture wrote, which shows that
        // the comma and dash were not cut.
        EXPECT_EQ(list->itemAtIndex(i)->meta(VLC::Meta::Title), qvtest::playlistTitle(fragments[i]));
        EXPECT_NE(list->itemAtIndex(i)->mrl().find(fragments[i].fileName), std::string::npos);
    }
}

TEST(MediaList, SingleVideoBecomesAOneItemList) {
    const fs::path video = qvtest::freshDir() / "single.ogg";
    ASSERT_TRUE(qvtest::writeOggVideo(video, 64, 48, 3));
    VLC::Instance instance = headlessInstance();
    std::shared_ptr<VLC::MediaList> list = GetMediaList(instance, video.u8string());
    ASSERT_EQ(list->count(), 1);
    EXPECT_NE(list->itemAtIndex(0)->mrl().find("single.ogg"), std::string::npos);
}

// libvlc never ends the parse of a playlist that is a pipe nobody writes to:
// the list comes back within seconds all the same (the pipe as its one item,
// never read by the player itself).
TEST(MediaList, ParseThatNeverEndsIsWaitedForAFewSecondsOnly) {
    // The .m3u name makes libvlc treat the pipe as a playlist, and it blocks while opening it
    // because nothing writes to it.
    const fs::path fifo = qvtest::freshDir() / "playlist.m3u";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    VLC::Instance instance = headlessInstance();
    // Running the call on its own thread lets the test bound the wait instead of hanging with it.
    auto listing = std::async(std::launch::async, [&] { return GetMediaList(instance, fifo.u8string()); });
    if (listing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "GetMediaList still waits for the parse after 60 s";
        // Leaves at once without unwinding, because destroying a std::async future blocks until
        // its task ends, and here that task never ends.
        std::_Exit(1);
    }
    const std::shared_ptr<VLC::MediaList> list = listing.get();
    ASSERT_EQ(list->count(), 1);
    EXPECT_NE(list->itemAtIndex(0)->mrl().find("playlist.m3u"), std::string::npos);
    // A writer that comes and goes lets a reader still waiting in libvlc end.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A nonblocking write open of a FIFO fails when no reader has it open, hence the check before
    // close.
    if (fd >= 0) close(fd);
}

// ---- Images ----

TEST(MediaImages, PreloadedImageIsFoundByItsRelativeName) {
    // Fills the shared-image cache that getCacheImg reads; lookups before this find nothing.
    VlcQvPlayer::loadImages();
    Fl_Shared_Image* image = getCacheImg("images/fullscreen.png");
    ASSERT_NE(image, nullptr);
    // The forward-slash name and the backslash form passed through imageCacheKey reach the same
    // cache entry.
    EXPECT_EQ(image, Fl_Shared_Image::find(imageCacheKey("images\\fullscreen.png").c_str()));
    // A repeat lookup returns the same cached object rather than loading it again.
    EXPECT_EQ(getCacheImg("images/fullscreen.png"), image);
    EXPECT_EQ(image->w(), 16);
    EXPECT_EQ(image->h(), 16);
    // Every name in PLAYER_IMAGE_FILES must have been cached by loadImages.
    for (const char* file : PLAYER_IMAGE_FILES)
        EXPECT_NO_THROW(getCacheImg(std::string("images/") + file)) << file;
}

TEST(MediaImages, NameNeverLoadedIsLoggedAndThrown) {
    qvtest::LogCapture log;
    try {
        getCacheImg("images/nothing.png");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The message shows the name in its backslash form, not as it was passed.
        EXPECT_STREQ(e.what(), "Cannot find cached image: images\\nothing.png");
    }
    EXPECT_TRUE(log.contains("Cannot find cached image: images\\nothing.png", 2));
}

// ---- Bookmark text ----

struct StripCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class MediaStripBookmarkText : public testing::TestWithParam<StripCase> {};

TEST_P(MediaStripBookmarkText, KeepsTheFirstLineCutTo35Bytes) {
    // Keeps only the first line and at most 35 bytes, and appends " ..." whenever anything was
    // dropped. For example, 50 x's become 35 x's plus " ...", 35 bytes stay unchanged, and a
    // trailing line feed alone still adds the mark.
    EXPECT_EQ(stripBookmarkText(GetParam().text, 35), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaStripBookmarkText,
    testing::Values(StripCase{"ShortLineUnchanged", "short", "short"},
                    StripCase{"SecondLineDropped", "first\nsecond", "first ..."},
                    StripCase{"LongLineCut", std::string(50, 'x'), std::string(35, 'x') + " ..."},
                    StripCase{"Exactly35Unchanged", std::string(35, 'y'), std::string(35, 'y')},
                    StripCase{"TrailingLineFeedMarked", "one line\n", "one line ..."},
                    StripCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// ---- Debugging dump ----

std::string captureStdout(const std::string& input) {
    std::ostringstream out;
    // Redirects std::cout into the string buffer; the old buffer must be restored before out is
    // destroyed, or std::cout would point at a dead buffer.
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    printNonPrintable(input);
    std::cout.rdbuf(old);
    return out.str();
}

TEST(MediaPrintNonPrintable, EscapesBackslashesAndControlBytes) {
    // Input is a, a backslash and a tab. The backslash is doubled, the tab becomes \0x09 with two
    // lowercase hex digits, and a line feed ends the dump.
    EXPECT_EQ(captureStdout("a\\\t"), "a\\\\\\0x09\n");
    // The two-argument constructor keeps the NUL byte, which a C string would end at; 0xff and
    // 0x00 are both escaped.
    EXPECT_EQ(captureStdout(std::string("\xff\0", 2)), "\\0xff\\0x00\n");
}

TEST(MediaPrintNonPrintable, WritesNothingToAFailedStream) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    // With failbit set, nothing written through std::cout reaches the buffer.
    std::cout.setstate(std::ios::failbit);
    printNonPrintable("abc");
    // Clears the state before restoring, so std::cout is not left failed for later tests.
    std::cout.clear();
    std::cout.rdbuf(old);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
