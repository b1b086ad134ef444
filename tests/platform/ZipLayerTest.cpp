#include "platform/zip/ZipArchive.h"
#include "support/ArchiveFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace qvtest;

struct NameCase {
    const char* name;
    std::string member;
    bool safe;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class MemberNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MemberNameTest, SafeNamesStayBelowTheTarget) {
    EXPECT_EQ(GetParam().safe, qv::zip::isSafeMemberName(GetParam().member)) << GetParam().member;
}

INSTANTIATE_TEST_SUITE_P(
    Names, MemberNameTest,
    ::testing::Values(NameCase{"plain", "video/a.ogg", true}, NameCase{"directory", "video/", true},
                      NameCase{"dot_component", "./video/a.ogg", true},
                      NameCase{"dots_in_file_name", "video/..a..ogg", true},
                      NameCase{"backslashes", "..\\..\\a.txt", true}, NameCase{"empty", "", false},
                      NameCase{"absolute", "/etc/passwd", false}, NameCase{"parent", "../a", false},
                      NameCase{"inner_parent", "video/../../a", false},
                      NameCase{"trailing_parent", "video/..", false},
                      NameCase{"embedded_nul", std::string("video/a\0b", 9), false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(ZipReaderTest, FindIsExactAndCaseSensitive) {
    const fs::path dir = freshDir();
    writeZip(dir / "a.zip", {{"Video/playlist.m3u", "x"}, {"video/other.txt", "y"}});
    auto zip = qv::zip::ZipReader::open(dir / "a.zip");
    ASSERT_TRUE(zip);
    EXPECT_EQ(2, zip->count());
    EXPECT_EQ(-1, zip->find("video/playlist.m3u"));
    EXPECT_EQ(0, zip->find("Video/playlist.m3u"));
    EXPECT_EQ("video/other.txt", zip->name(1));
    EXPECT_EQ(qv::zip::ZIP_RESULT_BAD_INDEX, zip->extract(2, dir));
}

TEST(ZipReaderTest, ExistingLinkInTheWayIsNotFollowed) {
    const fs::path dir = freshDir();
    const fs::path target = freshDir("target");
    const fs::path outside = freshDir("outside");
    fs::create_directory_symlink(outside, target / "video");
    writeZip(dir / "a.zip", {{"video/a.txt", "data"}});
    auto zip = qv::zip::ZipReader::open(dir / "a.zip");
    ASSERT_TRUE(zip);
    EXPECT_NE(qv::zip::ZIP_RESULT_OK, zip->extract(0, target));
    EXPECT_FALSE(fs::exists(outside / "a.txt"));
}

TEST(ZipWriterTest, WrittenArchiveReadsBack) {
    const fs::path dir = freshDir();
    { std::ofstream(dir / "src.bin", std::ios::binary) << "file bytes"; }
    auto writer = qv::zip::ZipWriter::create(dir / "out.zip");
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->addData("video/Фрагмент.txt", "text"));
    EXPECT_TRUE(writer->addFile("video/src.bin", dir / "src.bin"));
    EXPECT_TRUE(writer->addData("video/empty.txt", ""));
    ASSERT_TRUE(writer->close());

    auto zip = qv::zip::ZipReader::open(dir / "out.zip");
    ASSERT_TRUE(zip);
    EXPECT_EQ(0, zip->find("video/Фрагмент.txt"));
    const fs::path to = freshDir("to");
    EXPECT_EQ(qv::zip::ZIP_RESULT_OK, zip->extract(0, to));
    EXPECT_EQ(qv::zip::ZIP_RESULT_OK, zip->extract(1, to));
    std::ifstream in(to / "video/src.bin");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("file bytes", text);
    EXPECT_TRUE(fs::exists(to / fs::u8path("video/Фрагмент.txt")));
    EXPECT_EQ(qv::zip::ZIP_RESULT_OK, zip->extract(zip->find("video/empty.txt"), to));
    EXPECT_EQ(0u, fs::file_size(to / "video/empty.txt"));
}
