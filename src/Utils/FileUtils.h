#pragma once
// Whole-file reading and writing, temporary directories, listings, sizes,
// recording times, packing a folder and starting programs or documents.
#include "Utils/Paths.h"
#include "Utils/Registry.h"

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// The vector or string becomes the file's bytes. A missing file throws
// std::filesystem::filesystem_error; "Unable to open file: <path>" or
// "Unable to read file: <path>" (std::runtime_error) otherwise.
void readFileContents(const std::filesystem::path& path, std::vector<unsigned char>& data);
void readFileContents(const std::filesystem::path& path, std::string& data);
// Creates or truncates the file and writes all bytes; "Cannot create file '%s'"
// or "Cannot write file '%s'" on failure.
void writeFileContents(const std::filesystem::path& path, const std::vector<unsigned char>& data);
void writeFileContents(const std::filesystem::path& path, const std::string& data);

// A new empty directory (0700, random hexadecimal name) in the temporary
// folder; at most maxTries + 1 names are tried.
std::filesystem::path create_temporary_directory(unsigned long long maxTries);

// Whether the file opens for reading (a directory does not).
bool is_file_exist(const std::filesystem::path& path);

// Regular files of `dir` (below it when recursive) whose extension, dot
// included, fully matches `pattern`.
template <bool recursive>
std::set<std::filesystem::path> file_list(const std::filesystem::path& dir, const std::regex& pattern) {
    std::set<std::filesystem::path> out;
    auto consider = [&](const std::filesystem::directory_entry& entry) {
        const std::string ext = entry.path().extension().string();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(entry.path(), ec) || ec) return;
        if (std::regex_match(ext, pattern)) out.insert(entry.path());
    };
    if constexpr (recursive) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) consider(entry);
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) consider(entry);
    }
    return out;
}

uint64_t getFilesLength(const std::set<std::filesystem::path>& files);
uint64_t getFileLength(const std::filesystem::path& path);
// Creation time of a file that opens for update; 0 otherwise.
int32_t getDateCreated(const std::string& fileName);
uint32_t getFreeSpaceMB();
// Start and end from the file's "Times" stream, else derived from the
// leading number of the file name. Never throws.
void getVideoFileTimes(const std::string& fileName, int32_t& start, int32_t& end);

// Starts `program` with one argument, not waited for; true when started.
bool externalLaunch(const char* program, const char* argument);
// Opens a document or address with the desktop's handler; throws
// "Error ShellExecuteA 0x%x" only when the handler cannot be started.
void externalShellExecute(const std::string& document);
