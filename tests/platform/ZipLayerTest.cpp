#include "platform/zip/ZipArchive.h"
#include "support/ArchiveFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iterator>
#include <unistd.h>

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

// ---- round trips ------------------------------------------------------------------------------

namespace {

// The same bytes in every run that no compression shrinks, as in recorded video.
std::string noise(size_t size, uint64_t seed) {
    std::string data(size, '\0');
    uint64_t x = 0x9E3779B97F4A7C15ULL ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        data[i] = static_cast<char>(x);
    }
    return data;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr size_t MIB = 1 << 20;

struct RoundTripCase {
    const char* name;
    std::vector<ZipMember> (*members)();
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class ZipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

}  // namespace

// Every member comes back byte for byte (a damaged one fails and leaves no file), in index
// order as the player extracts, whatever the members' sizes against the reader's buffer.
TEST_P(ZipRoundTrip, MembersComeBackByteForByte) {
    const std::vector<ZipMember> members = GetParam().members();
    const fs::path dir = freshDir();
    writeZip(dir / "a.zip", members);
    auto zip = qv::zip::ZipReader::open(dir / "a.zip");
    ASSERT_TRUE(zip);
    ASSERT_EQ(static_cast<int>(members.size()), zip->count());
    const fs::path to = freshDir("to");
    for (int i = 0; i < zip->count(); ++i) {
        const ZipMember& m = members[static_cast<size_t>(i)];
        ASSERT_EQ(m.name, zip->name(i));
        const uint32_t rc = zip->extract(i, to);
        if (m.corrupt) {
            EXPECT_NE(qv::zip::ZIP_RESULT_OK, rc) << m.name;
            EXPECT_FALSE(fs::exists(to / m.name)) << m.name;
            continue;
        }
        ASSERT_EQ(qv::zip::ZIP_RESULT_OK, rc) << m.name;
        const std::string back = readAll(to / m.name);
        EXPECT_EQ(back.size(), m.data.size()) << m.name;
        EXPECT_TRUE(back == m.data) << m.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ZipRoundTrip,
    ::testing::Values(RoundTripCase{"SmallMembers",
                                    [] {
                                        std::vector<ZipMember> m;
                                        for (int i = 0; i < 120; ++i)
                                            m.push_back({"video/f" + std::to_string(i) + ".sig",
                                                         noise(static_cast<size_t>(i * 13 % 4000),
                                                               static_cast<uint64_t>(i)),
                                                         i % 3 == 0});
                                        return m;
                                    }},
                      RoundTripCase{"LargeMembers",
                                    [] {
                                        return std::vector<ZipMember>{
                                            {"video/playlist.m3u", "#EXTM3U\n"},
                                            {"video/a.ogg", noise(2 * MIB + 17, 1)},
                                            {"video/a.sig", noise(900, 2)},
                                            {"video/b.ogg", noise(3 * MIB, 3), true},
                                            {"video/b.sig", noise(900, 4), true},
                                            {"video/c.ogg", noise(2 * MIB - 1, 5)}};
                                    }},
                      RoundTripCase{"DamagedLargeMemberBetweenGoodOnes",
                                    [] {
                                        ZipMember damaged{"video/b.ogg", noise(MIB, 7)};
                                        damaged.corrupt = true;
                                        return std::vector<ZipMember>{{"video/a.ogg", noise(2 * MIB + 5, 6)},
                                                                      damaged,
                                                                      {"video/c.ogg", noise(MIB, 8), true}};
                                    }}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Read on another thread: a reader that waits for a writer is let go by opening the FIFO for
// writing once the watchdog gave up, so that a failure does not hang the test program.
TEST(ZipReaderTest, FifoIsNoArchiveAndIsNotWaitedOn) {
    const fs::path fifo = freshDir() / "a.zip";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    auto opening =
        std::async(std::launch::async, [fifo] { return qv::zip::ZipReader::open(fifo) != nullptr; });
    const bool answered = opening.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!answered) {
        for (int i = 0;
             i < 100 && opening.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    ASSERT_TRUE(answered) << "the reader waited on a FIFO";
    EXPECT_FALSE(opening.get());
}
