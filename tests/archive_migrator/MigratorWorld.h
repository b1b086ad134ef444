#pragma once
// The program as an operator runs it: a copy of the executable with a "video"
// directory of recordings beside it, the per-user directory of this test
// process ($XDG_DATA_HOME) with its plugin.db, the program run in a child
// process, and what it left: its log, the video store and the table's rows.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/BinaryData.h"

namespace migratortest {

// One line of the run's own messages (the place of the entry routine).
struct RunLine {
    char level;           // 'I' or 'E'
    std::string message;  // UTF-8
};

struct Row {
    std::string fileName, marketPlaceCode, memberId, documentId;
    int64_t startTime = 0, endTime = 0;
    std::optional<binary_data_t> signature;  // nullopt: NULL
    bool signErrorNull = false;
};
bool operator==(const Row& a, const Row& b);

// <video><signature><uint16 LE length of the signature>
binary_data_t recording(const binary_data_t& video, const binary_data_t& signature);
binary_data_t timesStream(int32_t start, int32_t end);
binary_data_t contentsOf(const std::filesystem::path& file);
// Deterministic bytes standing in for Ogg data.
binary_data_t videoBytes(size_t size, uint32_t seed);

// A mount that only the program sees (it runs in a mount namespace of its own).
struct Mount {
    Mount(std::filesystem::path at, uint64_t tmpfsBytes = 0, std::filesystem::path from = {})
        : at(std::move(at)), tmpfsBytes(tmpfsBytes), from(std::move(from)) {}
    std::filesystem::path at;    // an existing file or directory
    uint64_t tmpfsBytes = 0;     // a tmpfs of that size over `at`; 0: `at` itself (or `from`), read-only
    std::filesystem::path from;  // when given, put over `at` as it is (e.g. the run's own /etc/passwd)
};

// What run() returns when the program could not be given its own mounts here.
constexpr int kNoMountNamespace = 123;

class MigratorWorld {
public:
    // A fresh program directory and an empty per-user directory.
    MigratorWorld();

    // plugin.db with the VideoMetaData table (or an empty database without it).
    void createDatabase(bool withTable = true) const;
    // Runs SQL on plugin.db (e.g. a trigger that refuses some rows).
    void execute(const std::string& sql) const;
    // Inserts the row as it is (SignError NULL).
    void insertRow(const Row& row) const;
    // Writes a file into the source directory with the given streams.
    std::filesystem::path addFile(const std::string& name, const binary_data_t& bytes,
                                  const std::optional<binary_data_t>& times,
                                  const std::optional<binary_data_t>& extra) const;

    // The same program directory run by another user: a per-user directory
    // under `dataHome` (their $XDG_DATA_HOME), created empty.
    MigratorWorld forDataHome(const std::filesystem::path& dataHome) const;

    // Puts another build of the program in the program's place (under its name).
    void useProgram(const std::filesystem::path& executable) const;
    // Runs the program; its exit status (0-255) or 1000 + signal number.
    // A file size limit makes every write beyond it fail (EFBIG), or, with
    // `killedAtLimit`, kills the program there (SIGXFSZ) in the middle of the
    // write.
    int run(uint64_t fileSizeLimit = 0, bool killedAtLimit = false) const;
    // Runs the program with its own mounts; kNoMountNamespace when that cannot be done here.
    int run(const std::vector<Mount>& mounts) const;
    // Starts the program without waiting for it; finish() waits and gives what run() gives.
    int start(uint64_t fileSizeLimit = 0, bool killedAtLimit = false,
              const std::vector<Mount>& mounts = {}) const;
    int finish(int pid) const;
    // What the runs wrote on standard error.
    std::string standardError() const;

    std::vector<RunLine> runLines() const;
    std::vector<Row> rows() const;
    // Names of the files in the video store (empty when it does not exist).
    std::vector<std::string> storeFiles() const;

    // The user and group the program runs as; none: this process's.
    std::optional<std::pair<unsigned, unsigned>> runAs;

    std::filesystem::path dataHome;  // the program's $XDG_DATA_HOME
    std::filesystem::path programDir, videoDir, processedDir, userDir, storeDir, dbFile, stderrFile;
};

}  // namespace migratortest
