#pragma once
// A recording of release 2.2.0.1: the video bytes, then the detached CMS
// signature of those bytes, then the signature's length (uint16 LE). Its
// streams "Times" (start and end, int32 LE each) and "Extra" (trading-platform
// code) are the file's named streams. Recordings are only read, never changed.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

// Splits the recording into its video bytes and its signature, each resized
// to its field. Throws std::runtime_error: "Failed to open file [<path>]",
// "Incorrect video file" (under 2 bytes), "file not labeled" (bad trailer),
// "Video file [<path>] is 2 GiB or larger", "Failed to read file [<path>] ..."
// (the file could not be read whole).
void ParseVideo(const std::filesystem::path& file, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature);
// The same over an open stream; `name` (ANSI code page) names it in errors.
void ParseVideo(std::istream& in, const std::string& name, std::vector<unsigned char>& video,
                std::vector<unsigned char>& signature);

// Start and end from the "Times" stream; when it cannot be read or holds
// fewer than eight bytes, start is the leading number of the file name (as
// strtol reads it, clamped to 32 bits) and end is start + 60 (at most the
// largest 32-bit time). Never throws for a missing stream.
void readRecordingTimes(const std::filesystem::path& file, int32_t& start, int32_t& end);

// The whole "Extra" stream, byte for byte; the stream-reading error passes on.
std::string readMarketPlaceCode(const std::filesystem::path& file);
