/*
 * Provides file helpers: whole-file reads and writes, a private temporary directory, existence and
 * size queries, free space, a video file's recording times, and launching programs or documents.
 * Most failures throw std::runtime_error naming the path in the ANSI code page. The existence,
 * free-space and creation-date queries instead report failure as false or 0.
 */
#include "Utils/FileUtils.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "platform/FileInfo.h"
#include "platform/SysError.h"
#include "platform/ShellExec.h"
#include "platform/TempFiles.h"

#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

// The size is taken before opening, and file_size throws for a missing file.
void readFileContents(const fs::path& path, std::vector<unsigned char>& data) {
    const uintmax_t size = fs::file_size(path);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Unable to open file: " + ansiPath(path));
    // An empty file gives empty data without reading.
    if (size == 0) {
        data.clear();
        return;
    }
    std::vector<unsigned char> buf(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    // A file that shrank after sizing throws. data is swapped in only on success, so it is
    // unchanged on any failure.
    if (static_cast<uintmax_t>(in.gcount()) != size)
        throw std::runtime_error("Unable to read file: " + ansiPath(path));
    data.swap(buf);
}

void readFileContents(const fs::path& path, std::string& data) {
    std::vector<unsigned char> bytes;
    readFileContents(path, bytes);
    data.assign(bytes.begin(), bytes.end());
}

void writeFileContents(const fs::path& path, const std::vector<unsigned char>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        throw std::runtime_error(composeString("Cannot create file '%s'", ansiPath(path).c_str()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closed before checking so that a failure while flushing is reported too.
    out.close();
    if (out.fail()) throw std::runtime_error(composeString("Cannot write file '%s'", ansiPath(path).c_str()));
}

void writeFileContents(const fs::path& path, const std::string& data) {
    writeFileContents(path, std::vector<unsigned char>(data.begin(), data.end()));
}

fs::path create_temporary_directory(unsigned long long maxTries) {
    fs::path tmp;
    try {
        tmp = fs::temp_directory_path();
    } catch (const fs::filesystem_error&) {
        throw std::runtime_error("GetTempPath failed");
    }
    // An empty temp path, or one longer than 260 characters, is treated as a failed lookup.
    if (tmp.empty() || tmp.string().size() > 260) throw std::runtime_error("GetTempPath failed");
    LOG_INFO("tmp_dir: %s", ansiPath(tmp).c_str());
    std::random_device dev;
    std::mt19937 prng(dev());
    std::uniform_int_distribution<uint64_t> rand;
    for (unsigned long long i = 0;; ++i) {
        fs::path candidate = tmp / composeString("%" PRIx64, rand(prng));
        std::error_code ec;
        // Returns false without an error when the name is taken, and then another random name is
        // tried. maxTries=0 allows one attempt and maxTries=3 allows four.
        if (qv::tempfiles::createPrivateDirectory(candidate, ec)) return candidate;
        if (ec) throw fs::filesystem_error("create_directory", candidate, ec);
        if (i == maxTries) throw std::runtime_error("could not find non-existing directory");
    }
}

// A directory gives false; otherwise the file must open for reading.
bool is_file_exist(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

uint64_t getFilesLength(const std::set<fs::path>& files) {
    uint64_t sum = 0;
    // file_size throws for any missing file, so one missing file fails the whole sum.
    for (const fs::path& f : files) sum += fs::file_size(f);
    return sum;
}

uint64_t getFileLength(const fs::path& path) { return fs::file_size(path); }

int32_t getDateCreated(const std::string& fileName) {
    int64_t t = 0;
    // A failed lookup gives 0, and a success is truncated to 32 bits.
    if (!qv::fileinfo::creationTimeOfWritableFile(convertToUtf8(fileName), t)) return 0;
    return static_cast<int32_t>(t);
}

uint32_t getFreeSpaceMB() {
    std::error_code ec;
    fs::space_info info = fs::space(fs::current_path(ec), ec);
    // An error or an unknown size (-1) gives 0. Otherwise bytes are shifted right by 20:
    // 3221225472 gives 3072.
    if (ec || info.available == static_cast<uintmax_t>(-1)) return 0;
    return static_cast<uint32_t>(info.available >> 20);
}

void getVideoFileTimes(const std::string& fileName, int32_t& start, int32_t& end) {
    try {
        // The stream's first 8 bytes hold start and end as little-endian 32-bit values, so bytes
        // 10 00 00 00 give 16. A shorter stream or any read error falls through to the fallback
        // below.
        binary_data_t times = readFileStream(fs::path(convertToUtf8(fileName)), "Times");
        if (times.size() < 8) throw std::runtime_error("Error in 'Times' stream");
        auto le32 = [&](size_t o) {
            return static_cast<int32_t>(uint32_t(times[o]) | uint32_t(times[o + 1]) << 8 |
                                        uint32_t(times[o + 2]) << 16 | uint32_t(times[o + 3]) << 24);
        };
        start = le32(0);
        end = le32(4);
        return;
    } catch (const std::exception& e) {
        LOG_ERROR("Ошибка при получении времени записи видеофайла: %s", e.what());
    }
    // The start is taken from the file name's leading number. For "12345.mp4" the start is 12345
    // and the end is min(12405, now).
    intmax_t lead = std::strtoimax(fileName.c_str(), nullptr, 10);
    start = static_cast<int32_t>(lead);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    int64_t e = std::min<int64_t>(static_cast<int64_t>(start) + 60, now);
    // When the system time is before the start, the end becomes start+60 rather than earlier than
    // the start.
    if (e < start) e = static_cast<int64_t>(start) + 60;
    end = static_cast<int32_t>(e);
}

bool externalLaunch(const char* program, const char* argument) {
    if (!program) return false;
    std::vector<std::string> argv{convertToUtf8(program)};
    argv.push_back(convertToUtf8(argument ? argument : ""));
    // A null argument is passed as an empty string, and only a return of 0 counts as success.
    return qv::shell::spawnDetached(argv, false, true) == 0;
}

// A missing desktop handler is like a document without an associated
// program: logged, not thrown. Only a failure to start a process throws.
void externalShellExecute(const std::string& document) {
    // Any other nonzero error throws with the code in hexadecimal.
    int err = qv::shell::openDocument(convertToUtf8(document));
    if (err == qv::syserr::ERROR_FILE_NOT_FOUND || err == qv::syserr::ERROR_ACCESS_DENIED) {
        LOG_ERROR("Cannot open '%s': no desktop handler (xdg-open), err is %d", document.c_str(), err);
        return;
    }
    if (err) throw std::runtime_error(composeString("Error ShellExecuteA 0x%x", static_cast<unsigned>(err)));
}
