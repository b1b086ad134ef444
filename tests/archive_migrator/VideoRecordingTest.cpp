// Splitting a recording into video and signature, and reading its times and
// trading-platform code from its named streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>

#include "MigratorWorld.h"
#include "Utils/FileUtils.h"
#include "Utils/StringUtils.h"
#include "archive_migrator/VideoRecording.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;
using migratortest::contentsOf;
using migratortest::timesStream;

namespace {

// `size` bytes of a recognisable pattern whose last two bytes are `trailer` (LE).
binary_data_t recordingBytes(size_t size, uint16_t trailer) {
    binary_data_t bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + 3) % 251);
    // For a one-byte file only the trailer's low byte fits; from two bytes up the last two bytes
    // hold the trailer little-endian. Size 10 with trailer 7 gives bytes[8] = 7 and bytes[9] = 0.
    if (size >= 1) bytes[size - (size >= 2 ? 2 : 1)] = static_cast<uint8_t>(trailer & 0xFF);
    if (size >= 2) bytes[size - 1] = static_cast<uint8_t>(trailer >> 8);
    return bytes;
}

fs::path writeFile(const std::string& name, const binary_data_t& bytes) {
    // Each call gets a fresh directory, so equal names in different tests do not clash.
    const fs::path file = qvtest::freshDir("rec") / fs::u8path(name);
    writeFileContents(file, bytes);
    return file;
}

std::string errorOf(const fs::path& file) {
    std::vector<unsigned char> video, signature;
    try {
        // Only std::runtime_error is caught; any other exception fails the test.
        ParseVideo(file, video, signature);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// The same split read from the tail, the video bytes handed over in blocks.
std::string streamedErrorOf(const fs::path& file) {
    try {
        // The split happens in the constructor, so a recording it refuses throws here and the
        // object is never used.
        RecordingFile recording(file);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

binary_data_t streamedVideo(const RecordingFile& recording) {
    binary_data_t video;
    // The callback returns true to ask for the next block. A false readVideo is reported together
    // with readError().
    EXPECT_TRUE(recording.readVideo([&](const unsigned char* bytes, size_t size) {
        video.insert(video.end(), bytes, bytes + size);
        return true;
    })) << recording.readError();
    return video;
}

struct SplitCase {
    const char* name;
    size_t size;
    uint16_t trailer;
    const char* error;  // null: the split succeeds
    // The signature's size follows from this: size − 2 − videoSize.
    size_t videoSize;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitRecording : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitRecording, GivesTheFieldsOrTheError) {
    const SplitCase& c = GetParam();
    const binary_data_t bytes = recordingBytes(c.size, c.trailer);
    const fs::path file = writeFile("r.ogg", bytes);
    // Buffers that held more before must come back exactly as long as their field.
    std::vector<unsigned char> video(70000, 0xEE), signature(70000, 0xEE);
    if (c.error) {
        // Both readers must refuse with the very same message.
        EXPECT_EQ(errorOf(file), c.error);
        EXPECT_EQ(streamedErrorOf(file), c.error);
        return;
    }
    ParseVideo(file, video, signature);
    // Ordinary: 5000 − 2 − 3798 leaves a signature of 1200, the trailer's value.
    const size_t signatureSize = c.size - 2 - c.videoSize;
    const binary_data_t expectedVideo(bytes.begin(), bytes.begin() + static_cast<long>(c.videoSize));
    const binary_data_t expectedSignature(bytes.begin() + static_cast<long>(c.videoSize), bytes.end() - 2);
    EXPECT_EQ(signature.size(), signatureSize);
    EXPECT_EQ(video, expectedVideo);
    EXPECT_EQ(signature, expectedSignature);
    const RecordingFile streamed(file);
    EXPECT_EQ(streamed.videoSize(), static_cast<int64_t>(c.videoSize));
    EXPECT_EQ(streamed.signature(), expectedSignature);
    EXPECT_EQ(streamedVideo(streamed), expectedVideo);
    // The file on disk must be byte-for-byte what was written.
    EXPECT_EQ(contentsOf(file), bytes) << "the recording is only read";
}

INSTANTIATE_TEST_SUITE_P(
    Recording, SplitRecording,
    ::testing::Values(SplitCase{"EmptyFile", 0, 0, "Incorrect video file", 0},
                      SplitCase{"OneByte", 1, 0, "Incorrect video file", 0},
                      SplitCase{"OnlyTheTrailer", 2, 1, "file not labeled", 0},
                      SplitCase{"TrailerZero", 10, 0, "file not labeled", 0},
                      SplitCase{"SignatureWithoutVideo", 10, 8, "file not labeled", 0},
                      SplitCase{"SignatureLongerThanTheFile", 10, 500, "file not labeled", 0},
                      SplitCase{"OneVideoByte", 10, 7, nullptr, 1},
                      SplitCase{"LongestSignatureWithoutVideo", 65537, 65535, "file not labeled", 0},
                      SplitCase{"LongestSignatureAndOneVideoByte", 65538, 65535, nullptr, 1},
                      SplitCase{"Ordinary", 5000, 1200, nullptr, 3798},
                      SplitCase{"VideoOfSeveralBlocks", 600000, 1200, nullptr, 598798}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitRecordingFile, MissingFileNamesThePath) {
    const fs::path file = qvtest::freshDir("rec") / "gone.ogg";
    // Both readers report a missing file with its path.
    EXPECT_EQ(errorOf(file), "Failed to open file [" + file.string() + "]");
    EXPECT_EQ(streamedErrorOf(file), "Failed to open file [" + file.string() + "]");
}

// A named pipe in a recording's place is refused at once, not waited on.
TEST(SplitRecordingFile, NamedPipeIsNoRecording) {
    const fs::path file = qvtest::freshDir("rec") / "pipe.ogg";
    // The test would hang if the open waited for a writer instead of failing.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(streamedErrorOf(file), "Failed to open file [" + file.string() + "]");
}

// A recording cut short after it was split: the read of its video bytes fails and says why.
TEST(SplitRecordingFile, VideoCutShortWhileReadIsAnError) {
    const fs::path file = writeFile("r.ogg", recordingBytes(600000, 1200));
    const RecordingFile recording(file);
    // The signature was already read at construction; the video bytes are read only later, so they
    // meet the cut.
    fs::resize_file(file, 300000);
    size_t handed = 0;
    EXPECT_FALSE(recording.readVideo([&](const unsigned char*, size_t size) {
        handed += size;
        return true;
    }));
    // Fewer bytes than the 300000 left may be handed over, since a block crossing the cut fails as
    // a whole.
    EXPECT_LT(handed, 300000u);
    // rfind at 0 checks only that the message starts with this text.
    EXPECT_EQ(recording.readError().rfind("Failed to read file [" + file.string() + "]: ", 0), 0u)
        << recording.readError();
}

// Sparse files: nothing of them is read, the size alone rules them out.
struct HugeCase {
    const char* name;
    uintmax_t size;
};
void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

class HugeRecording : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeRecording, IsRefusedWithAClearError) {
    const fs::path file = qvtest::freshDir("rec") / "huge.ogg";
    writeFileContents(file, binary_data_t{});
    // resize_file extends the file without writing data, so the test stays small on disk. 2^31
    // itself is refused, so every accepted size is below it. 2^32 + 10 leaves 10 in the low 32
    // bits, so a size cut to 32 bits would look like a ten-byte file.
    fs::resize_file(file, GetParam().size);
    EXPECT_EQ(errorOf(file), "Video file [" + file.string() + "] is 2 GiB or larger");
    EXPECT_EQ(streamedErrorOf(file), "Video file [" + file.string() + "] is 2 GiB or larger");
}

INSTANTIATE_TEST_SUITE_P(Recording, HugeRecording,
                         ::testing::Values(HugeCase{"Exactly2GiB", 1ull << 31},
                                           HugeCase{"JustOver4GiB", (1ull << 32) + 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device whose bytes from `cut` on cannot be read, though its size counts them
// (a file cut short while it is read, or a failing disk).
class CutShortDevice : public std::streambuf {
public:
    CutShortDevice(binary_data_t bytes, std::streamoff cut) : data(std::move(bytes)), cut(cut) {}

protected:
    // Positions at the end count from the full size, so seeking to the end reports every byte,
    // even the unreadable ones.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? pos : size();
        pos = base + off;
        return pos;
    }
    pos_type seekpos(pos_type to, std::ios_base::openmode) override {
        pos = to;
        return pos;
    }
    std::streamsize xsgetn(char* into, std::streamsize n) override {
        // Stops at the cut: with cut 950, pos 898 and n 102, only 52 bytes come back.
        const std::streamsize available = std::max<std::streamoff>(0, std::min(cut, size()) - pos);
        const std::streamsize got = std::min(n, available);
        if (got > 0) std::memcpy(into, data.data() + pos, static_cast<size_t>(got));
        pos += got;
        return got;
    }
    int_type underflow() override {
        // Peeks at the next byte without moving pos, and reports end of file from the cut on.
        return pos < std::min(cut, size()) ? traits_type::to_int_type(static_cast<char>(data[pos]))
                                           : traits_type::eof();
    }

private:
    std::streamoff size() const { return static_cast<std::streamoff>(data.size()); }
    binary_data_t data;
    std::streamoff cut;
    std::streamoff pos = 0;
};

struct CutCase {
    const char* name;
    std::streamoff cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ShortRead : public ::testing::TestWithParam<CutCase> {};

TEST_P(ShortRead, IsAnErrorNotAPartialRecording) {
    // 1000 bytes: 898 of video, a signature of 100, the trailer.
    CutShortDevice device(recordingBytes(1000, 100), GetParam().cut);
    std::istream in(&device);
    std::vector<unsigned char> video, signature;
    try {
        ParseVideo(in, "rec.ogg", video, signature);
        FAIL() << "a recording that cannot be read whole was split";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to read file [rec.ogg]: ", 0), 0u) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, ShortRead,
                         ::testing::Values(CutCase{"InTheTrailer", 999}, CutCase{"InTheSignature", 950},
                                           CutCase{"InTheVideo", 500}, CutCase{"NothingReadable", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimesCase {
    const char* name;
    const char* fileName;  // UTF-8
    std::optional<binary_data_t> times;
    int32_t start, end;
};
void PrintTo(const TimesCase& c, std::ostream* os) { *os << c.name; }

class RecordingTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(RecordingTimes, ComeFromTheStreamElseFromTheName) {
    const TimesCase& c = GetParam();
    const fs::path file = writeFile(c.fileName, recordingBytes(10, 3));
    if (c.times) writeFileStream(file, "Times", *c.times);
    // Both start at 1, so the test sees that they are overwritten.
    int32_t start = 1, end = 1;
    readRecordingTimes(file, start, end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
}

binary_data_t withTail(binary_data_t bytes, size_t extra) {
    // Appends `extra` bytes of 0x7F after the given ones.
    bytes.insert(bytes.end(), extra, 0x7F);
    return bytes;
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Recording, RecordingTimes,
    ::testing::Values(
        TimesCase{"EightBytes", "100.ogg", timesStream(1700000000, 1700000600), 1700000000, 1700000600},
        TimesCase{"OnlyTheFirstEightCount", "100.ogg", withTail(timesStream(-5, -1), 4), -5, -1},
        TimesCase{"ShorterThanEightUsesTheName", "555.ogg", binary_data_t{1, 2, 3, 4}, 555, 615},
        TimesCase{"EmptyStreamUsesTheName", "7.ogg", binary_data_t{}, 7, 67},
        TimesCase{"NoStreamNumericName", "123.ogg", std::nullopt, 123, 183},
        TimesCase{"NoStreamPlainName", "clip.ogg", std::nullopt, 0, 60},
        TimesCase{"NoStreamNegativeName", "-30x.ogg", std::nullopt, -30, 30},
        TimesCase{"NoStreamBlankAndSign", " +42.ogg", std::nullopt, 42, 102},
        TimesCase{"NoStreamNameBeyond32Bits", "99999999999.ogg", std::nullopt, kMax, kMax},
        TimesCase{"NoStreamNameBelow32Bits", "-99999999999.ogg", std::nullopt, kMin, kMin + 60}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodeCase {
    const char* name;
    std::optional<binary_data_t> extra;
    std::string code;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class MarketPlaceCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(MarketPlaceCode, IsTheWholeStream) {
    const fs::path file = writeFile("1.ogg", recordingBytes(10, 3));
    // Each case here has an Extra stream, so the dereference is valid.
    writeFileStream(file, "Extra", *GetParam().extra);
    EXPECT_EQ(readMarketPlaceCode(file), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Recording, MarketPlaceCode,
                         ::testing::Values(CodeCase{"Plain", binary_data_t{'M', 'O', 'E', 'X'}, "MOEX"},
                                           CodeCase{"LineBreakAndZeroKept",
                                                    binary_data_t{'S', 'P', 'B', '\r', '\n', 0},
                                                    std::string("SPB\r\n\0", 6)},
                                           CodeCase{"Cp1251Bytes", binary_data_t{0xCC, 0xC1}, "\xCC\xC1"},
                                           CodeCase{"Empty", binary_data_t{}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarketPlaceCodeMissing, PassesTheStreamErrorOn) {
    const fs::path file = writeFile("1.ogg", recordingBytes(10, 3));
    try {
        readMarketPlaceCode(file);
        FAIL() << "no error for a missing stream";
    } catch (const std::runtime_error& e) {
        // The missing stream's error passes through unchanged, carrying the code 2 that the
        // Missing case below also uses.
        EXPECT_EQ(std::string(e.what()), "Failed to open [" + file.string() + ":Extra], err is 2");
    }
}

struct StreamErrorCase {
    const char* name;
    int code;        // the stream-reading error
    bool readError;  // taken for a read error, not for a missing stream
};
void PrintTo(const StreamErrorCase& c, std::ostream* os) { *os << c.name; }

// The hook is a plain function pointer with no state, so each case's code reaches it through this
// global.
int failingCode = 0;
binary_data_t failingStreamRead(int, const fs::path&, const std::string& stream) {
    throw FileStreamError("Failed to read from [x:" + stream + "], err is " + std::to_string(failingCode),
                          failingCode);
}

class StreamReadFailure : public ::testing::TestWithParam<StreamErrorCase> {
protected:
    void SetUp() override {
        failingCode = GetParam().code;
        setStreamRead(&failingStreamRead);
    }
    // Puts the hook back after every case, so later tests do not get these failures.
    void TearDown() override { setStreamRead(nullptr); }
};

// Only a missing stream, or a file system without streams, is taken for no stream.
TEST_P(StreamReadFailure, IsAReadErrorUnlessTheStreamIsMissing) {
    const fs::path file = writeFile("42.ogg", recordingBytes(10, 3));
    int32_t start = 0, end = 0;
    // Codes 2 and 50 mean that there is no stream: the times then come from the name "42.ogg" (42,
    // 42 + 60), and the market-place code rethrows the FileStreamError. Every other code is a
    // RecordingReadError from both readers.
    if (GetParam().readError) {
        EXPECT_THROW(readRecordingTimes(file, start, end), RecordingReadError);
        EXPECT_THROW(readMarketPlaceCode(file), RecordingReadError);
    } else {
        readRecordingTimes(file, start, end);
        EXPECT_EQ(start, 42);
        EXPECT_EQ(end, 102);
        try {
            readMarketPlaceCode(file);
            FAIL() << "no error for a missing stream";
        } catch (const RecordingReadError&) {
            FAIL() << "a missing stream taken for a read error";
        } catch (const FileStreamError& e) {
            EXPECT_EQ(e.code(), GetParam().code);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, StreamReadFailure,
                         ::testing::Values(StreamErrorCase{"Missing", 2, false},
                                           StreamErrorCase{"NoStreamsOnTheFileSystem", 50, false},
                                           StreamErrorCase{"IoError", 31, true},
                                           StreamErrorCase{"AccessDenied", 5, true},
                                           StreamErrorCase{"OutOfMemory", 8, true},
                                           StreamErrorCase{"StreamChangedWhileRead", 38, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name the ANSI code page cannot hold still reaches the file's own streams.
TEST(RecordingStreams, AreReadUnderANameOutsideTheAnsiCodePage) {
    // A Cyrillic name with an emoji, in UTF-8.
    const fs::path file = writeFile("запись\xF0\x9F\x98\x80.ogg", recordingBytes(10, 3));
    writeFileStream(file, "Times", timesStream(10, 20));
    writeFileStream(file, "Extra", binary_data_t{'X'});
    int32_t start = 0, end = 0;
    readRecordingTimes(file, start, end);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    EXPECT_EQ(readMarketPlaceCode(file), "X");
    std::vector<unsigned char> video, signature;
    ParseVideo(file, video, signature);
    // 10 bytes with trailer 3 leave 10 − 2 − 3 = 5 video bytes.
    EXPECT_EQ(video.size(), 5u);
}

}  // namespace
