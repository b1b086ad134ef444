/*
 * Opens a known-good archive through the player singleton and tests the file-system accessor that
 * the player makes for that archive's extraction folder. The accessor reads fragment bytes,
 * signatures and meta files from that folder. Each companion file takes the fragment's name with
 * its last extension replaced. Any name that is not a plain file name is treated as missing.
 * Bookmarks and the cause come from the meta JSON: bookmarks stop at the first bad element, and
 * the cause follows the player's current fragment. An accessor stays bound to the folder it was
 * made for, even after another archive is opened.
 */
#include "ExtractFixture.h"
#include "support/LogCapture.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "support/ArchiveFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace qvtest;

namespace {

// Reads the whole file into a vector; a file that cannot be opened gives an empty vector.
std::vector<unsigned char> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites the file with the text in binary mode, so line endings and bytes in local encodings
// are kept as written.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class DataAccessorTest : public TempFolderTest {
protected:
    // The player is a process-wide singleton, so the accessor is installed only the first time.
    // Every test then extracts a fresh copy of the good archive and takes the accessor the player
    // made for it.
    void SetUp() override {
        TempFolderTest::SetUp();
        VlcQvPlayer* player = VlcQvPlayer::Instance();
        if (!player->dataAccessor()) player->dataAccessor(new FileSystemDataAccessor(playerAccessorContext()));
        ASSERT_TRUE(player->extractAndPlayArchive(makeGoodArchive(work)));
        video = player->getTmpPath() / "video";
        accessor = player->archiveAccessor();
        ASSERT_TRUE(accessor);
    }
    // Clears the current fragment and deletes the extraction folder, so no test sees another
    // test's files or current fragment.
    void TearDown() override {
        inside(VlcQvPlayer::Instance()).setCurrentFragment(nullptr);
        VlcQvPlayer::Instance()->clearTmpDir();
    }
    // Makes the named fragment the player's current one; the accessor's getCause reads that
    // fragment's meta. The other constructor arguments are fixed values that the tests do not
    // inspect.
    void setCurrent(const std::string& fileName) {
        inside(VlcQvPlayer::Instance())
            .setCurrentFragment(std::make_shared<DbVideoMetaData>(fileName, 1, 2, "m", "i",
                                                                  std::vector<unsigned char>(), "", ""));
    }

    // The accessor the player made for the archive it opened.
    std::shared_ptr<VideoDataAccessorAbstract> accessor;
    // The extracted archive's video folder, where the fragments and their companion .sig and .meta
    // files lie.
    fs::path video;
};

}  // namespace

TEST_F(DataAccessorTest, FragmentBytesAndSignature) {
    // The buffer starts with one byte, so the check proves that the read replaces the contents
    // instead of appending to them.
    std::vector<unsigned char> data{1};
    ASSERT_TRUE(accessor->getVideoFileData("frag1.ogg", data));
    EXPECT_EQ(readBytes(video / "frag1.ogg"), data);
    // The verification reads the same file in blocks.
    EXPECT_EQ(video / "frag1.ogg", accessor->getVideoFilePath("frag1.ogg"));

    std::vector<unsigned char> signature;
    // A signature that is found leaves the cause string untouched.
    std::string cause = "untouched";
    EXPECT_TRUE(accessor->getVideoFileSign("frag1.ogg", signature, cause));
    EXPECT_EQ(readBytes(video / "frag1.sig"), signature);
    EXPECT_EQ("untouched", cause);
}

// A missing fragment returns false and leaves the buffer as it was. A missing signature still
// returns true, but it sets the cause and leaves the signature buffer unchanged.
TEST_F(DataAccessorTest, MissingFragmentAndSignature) {
    std::vector<unsigned char> data{7};
    EXPECT_FALSE(accessor->getVideoFileData("absent.ogg", data));
    EXPECT_EQ(std::vector<unsigned char>{7}, data);

    std::vector<unsigned char> signature{9};
    std::string cause;
    EXPECT_TRUE(accessor->getVideoFileSign("frag2.ogg", signature, cause));
    EXPECT_EQ("Подпись отсутствует", cause);
    EXPECT_EQ(std::vector<unsigned char>{9}, signature);
}

// The last extension is replaced: "a.b.ogg" uses "a.b.sig" and "a.b.meta", not "a.sig". A name
// with no extension, such as "frag", gets the extension appended, giving "frag.sig".
TEST_F(DataAccessorTest, CompanionNamesReplaceTheLastExtension) {
    writeText(video / "a.b.ogg", "video");
    writeText(video / "a.b.sig", "sig-ab");
    writeText(video / "a.b.meta", R"({"bookmarks":[{"time":5,"comment":"ab"}]})");
    writeText(video / "frag", "video");
    writeText(video / "frag.sig", "sig-frag");
    std::vector<unsigned char> sig;
    std::string cause;
    accessor->getVideoFileSign("a.b.ogg", sig, cause);
    EXPECT_EQ("sig-ab", std::string(sig.begin(), sig.end()));
    EXPECT_EQ(1u, accessor->getBookmarks("a.b.ogg").size());
    accessor->getVideoFileSign("frag", sig, cause);
    EXPECT_EQ("sig-frag", std::string(sig.begin(), sig.end()));
    EXPECT_TRUE(cause.empty());
}

// Files planted in the temporary folder, one level above the video folder, must never be reached
// through a name that leaves that folder or is not a plain file name.
class UnsafeNameTest : public DataAccessorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafeNameTest, NameThatIsNotAPlainFileNameIsMissing) {
    const fs::path tmp = VlcQvPlayer::Instance()->getTmpPath();
    writeText(tmp / "outside.ogg", "secret");
    writeText(tmp / "outside.sig", "secret");
    writeText(tmp / "outside.meta", R"({"bookmarks":[{"time":1,"comment":"secret"}],"cause":"secret"})");
    const std::string name = GetParam();
    qvtest::LogCapture log(true);
    std::vector<unsigned char> data;
    // Each call must treat the name as missing. Data reads fail, the path is empty, the signature
    // is reported absent, and there are no bookmarks and no cause.
    EXPECT_FALSE(accessor->getVideoFileData(name, data));
    EXPECT_EQ(fs::path(), accessor->getVideoFilePath(name));
    std::string cause;
    EXPECT_TRUE(accessor->getVideoFileSign(name, data, cause));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ("Подпись отсутствует", cause);
    EXPECT_TRUE(accessor->getBookmarks(name).empty());
    setCurrent(name);
    EXPECT_EQ("", accessor->getCause());
    // Over all these calls, exactly one "Error loading bookmarks" line is logged at level 2.
    EXPECT_EQ(1, log.countStartingWith("Error loading bookmarks: ", 2));
}

// Covers a parent-relative name, a traversal hidden behind a subfolder, an absolute path, the two
// dot names, and an empty name.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values("../outside.ogg", "sub/../../outside.ogg", "/etc/passwd", ".",
                                           "..", ""));

TEST_F(DataAccessorTest, NoArchiveOpenReadsNothing) {
    // Clearing the extraction folder leaves the accessor with nothing to read: the data read
    // fails, the returned path cannot be opened, and there are no bookmarks.
    VlcQvPlayer::Instance()->clearTmpDir();
    std::vector<unsigned char> data;
    EXPECT_FALSE(accessor->getVideoFileData("frag1.ogg", data));
    EXPECT_FALSE(CryptoV2::ContentFile(accessor->getVideoFilePath("frag1.ogg")).isOpen());
    EXPECT_TRUE(accessor->getBookmarks("frag1.ogg").empty());
}

TEST_F(DataAccessorTest, BookmarksOfTheArchiveMeta) {
    qvtest::LogCapture log(true);
    // The fixture's meta holds two bookmarks. The set orders them by time, each takes its fileName
    // from the requested fragment, and its comment is converted from UTF-8. A good file logs
    // nothing at level 2.
    std::set<DbBookmark> marks = accessor->getBookmarks("frag1.ogg");
    ASSERT_EQ(2u, marks.size());
    EXPECT_EQ(1692600010, marks.begin()->time);
    EXPECT_EQ(convertFromUtf8("Начало торгов"), marks.begin()->comment);
    EXPECT_EQ("frag1.ogg", marks.begin()->fileName);
    EXPECT_TRUE(log.messagesAt(2).empty());
}

// One meta-file case: the file's text, the bookmarks expected as (time, UTF-8 comment) pairs in
// the set's order, and the prefix of the single error line expected.
struct MetaCase {
    const char* name;
    std::string meta;  // nullptr-like "<absent>" removes the file
    std::vector<std::pair<int32_t, std::string>> expected;
    std::string logged;  // the error line, empty when nothing is logged
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }

class BookmarkMetaTest : public DataAccessorTest, public ::testing::WithParamInterface<MetaCase> {};

// Bookmarks parsed before the first bad element are kept, and the set sorts them by time. At most
// one error line is logged, and it must begin with the case's expected text.
TEST_P(BookmarkMetaTest, ReadsUntilTheFirstBadElement) {
    const MetaCase& c = GetParam();
    if (c.meta == "<absent>")
        fs::remove(video / "frag1.meta");
    else
        writeText(video / "frag1.meta", c.meta);
    qvtest::LogCapture log(true);
    std::set<DbBookmark> marks = accessor->getBookmarks("frag1.ogg");
    std::vector<std::pair<int32_t, std::string>> got;
    for (const DbBookmark& m : marks) got.emplace_back(m.time, convertToUtf8(m.comment));
    EXPECT_EQ(c.expected, got);
    const std::vector<std::string> errors = log.messagesAt(2);
    if (c.logged.empty()) {
        EXPECT_TRUE(errors.empty());
    } else {
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find(c.logged)) << errors[0];
    }
}

// Times are truncated toward zero, so 12.9 becomes 12 and -1.5 becomes -1. Because the set
// compares by time, the first of two equal times wins. A time of 1e10 does not fit in int32_t, so
// reading stops there: the 7 is kept and the 8 after it is lost. Text that is not JSON, or is a
// top-level array, gives nothing and logs nothing. A missing file logs only the common prefix.
INSTANTIATE_TEST_SUITE_P(
    Metas, BookmarkMetaTest,
    ::testing::Values(
        MetaCase{"empty_array", R"({"bookmarks":[]})", {}, ""},
        MetaCase{
            "no_bookmarks", R"({"cause":"x"})", {}, "Error loading bookmarks: Параметр не найден: bookmarks"},
        MetaCase{"bookmarks_not_array",
                 R"({"bookmarks":{}})",
                 {},
                 "Error loading bookmarks: Параметр bookmarks имеет неверный формат. Ожидается тип array."},
        MetaCase{"third_lacks_comment",
                 R"({"bookmarks":[{"time":3,"comment":"c"},{"time":1,"comment":"a"},{"time":2}]})",
                 {{1, "a"}, {3, "c"}},
                 "Error loading bookmarks: Параметр не найден: comment"},
        MetaCase{"same_time_first_wins",
                 R"({"bookmarks":[{"time":5,"comment":"first"},{"time":5,"comment":"second"}]})",
                 {{5, "first"}},
                 ""},
        MetaCase{"truncated_toward_zero",
                 R"({"bookmarks":[{"time":12.9,"comment":"a"},{"time":-1.5,"comment":"b"}]})",
                 {{-1, "b"}, {12, "a"}},
                 ""},
        MetaCase{
            "time_out_of_range",
            R"({"bookmarks":[{"time":7,"comment":"a"},{"time":1e10,"comment":"b"},{"time":8,"comment":"c"}]})",
            {{7, "a"}},
            "Error loading bookmarks: Bookmark time out of range"},
        MetaCase{"time_is_text",
                 R"({"bookmarks":[{"time":"7","comment":"a"}]})",
                 {},
                 "Error loading bookmarks: Параметр time имеет неверный формат. Ожидается тип numeric."},
        MetaCase{"element_not_object",
                 R"({"bookmarks":[{"time":1,"comment":"a"},42]})",
                 {{1, "a"}},
                 "Error loading bookmarks: Bookmark is not an object"},
        MetaCase{"russian_comment",
                 R"({"bookmarks":[{"time":1,"comment":"Метка \u0410"}]})",
                 {{1, "Метка А"}},
                 ""},
        MetaCase{"ansi_file",
                 convertFromUtf8(R"({"bookmarks":[{"time":1,"comment":"Метка"}]})"),
                 {{1, "Метка"}},
                 ""},
        MetaCase{"not_json", "{bookmarks:", {}, ""}, MetaCase{"top_level_array", "[1,2]", {}, ""},
        MetaCase{"missing_file", "<absent>", {}, "Error loading bookmarks: "}),
    [](const ::testing::TestParamInfo<MetaCase>& info) { return std::string(info.param.name); });

// With no current fragment the cause is empty. Otherwise it is the "cause" string from the current
// fragment's meta, converted from UTF-8. A missing meta file, a non-string cause or text that is
// not JSON each give an empty cause.
TEST_F(DataAccessorTest, CauseOfTheCurrentFragment) {
    EXPECT_EQ("", accessor->getCause());
    setCurrent("frag1.ogg");
    EXPECT_EQ(convertFromUtf8("Причина записи"), accessor->getCause());
    setCurrent("absent.ogg");
    EXPECT_EQ("", accessor->getCause());
    writeText(video / "frag2.meta", R"({"cause":12})");
    setCurrent("frag2.ogg");
    EXPECT_EQ("", accessor->getCause());
    writeText(video / "frag2.meta", "not json");
    EXPECT_EQ("", accessor->getCause());
}

// getVideoDates is always empty and the version is fixed. addBookmark does not change what
// getBookmarks reads, which stays at the two bookmarks from the meta file.
TEST_F(DataAccessorTest, FixedAnswers) {
    EXPECT_TRUE(accessor->getVideoDates().empty());
    EXPECT_EQ("6.4.2.0", accessor->version().asString());
    accessor->addBookmark(DbBookmark("frag1.ogg", 1, "x"));
    EXPECT_EQ(2u, accessor->getBookmarks("frag1.ogg").size());
}

// An accessor reads the folder of the archive it was made for, whatever is
// opened after it: a verification keeps it while the next archive opens. The
// player's accessor is the open archive's.
TEST_F(DataAccessorTest, ServesTheArchiveItWasMadeFor) {
    // Keep the first archive's folder and accessor, so they can be checked after the second
    // archive replaces them.
    const fs::path first = VlcQvPlayer::Instance()->getTmpPath();
    const std::shared_ptr<VideoDataAccessorAbstract> firstAccessor = accessor;
    std::vector<ZipMember> members = recordedMembers({RecordedFragment()});
    // The second archive differs only in the signature text, so any read that reaches its files
    // can be told apart from the first archive's.
    for (ZipMember& m : members)
        if (m.name == "video/frag1.sig") m.data = "second archive";
    writeZip(work / "second.zip", members);
    ASSERT_TRUE(VlcQvPlayer::Instance()->extractAndPlayArchive(work / "second.zip"));
    // Opening the second archive deletes the first archive's extraction folder.
    EXPECT_FALSE(fs::exists(first));

    // The first archive's folder is gone: its accessor finds nothing, and
    // never the second archive's files.
    std::vector<unsigned char> sig;
    std::string cause;
    // The old accessor reports the signature as absent, so it still resolves names against its own
    // deleted folder.
    firstAccessor->getVideoFileSign("frag1.ogg", sig, cause);
    EXPECT_TRUE(sig.empty());
    EXPECT_EQ("Подпись отсутствует", cause);

    // The player hands out a new accessor for the second archive, and that accessor reads the
    // second archive's signature.
    const std::shared_ptr<VideoDataAccessorAbstract> second = VlcQvPlayer::Instance()->archiveAccessor();
    ASSERT_NE(second, firstAccessor);
    cause.clear();
    second->getVideoFileSign("frag1.ogg", sig, cause);
    EXPECT_EQ("second archive", std::string(sig.begin(), sig.end()));
    EXPECT_TRUE(cause.empty());

    // The folder is the accessor's own: it is not read through the player.
    auto* own = dynamic_cast<FileSystemDataAccessor*>(second.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->extractionDir(), VlcQvPlayer::Instance()->getTmpPath());
}
