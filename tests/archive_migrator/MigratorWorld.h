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

// <video><signature><uint16 LE length of the signature>
binary_data_t recording(const binary_data_t& video, const binary_data_t& signature);
binary_data_t timesStream(int32_t start, int32_t end);
binary_data_t contentsOf(const std::filesystem::path& file);
// Deterministic bytes standing in for Ogg data.
binary_data_t videoBytes(size_t size, uint32_t seed);

class MigratorWorld {
public:
    MigratorWorld();

    // plugin.db with the VideoMetaData table (or an empty database without it).
    void createDatabase(bool withTable = true) const;
    // Runs SQL on plugin.db (e.g. a trigger that refuses some rows).
    void execute(const std::string& sql) const;
    // Writes a file into the source directory with the given streams.
    std::filesystem::path addFile(const std::string& name, const binary_data_t& bytes,
                                  const std::optional<binary_data_t>& times,
                                  const std::optional<binary_data_t>& extra) const;

    // Runs the program; its exit status (0-255) or 1000 + signal number.
    // A file size limit makes every write beyond it fail (EFBIG), or, with
    // `killedAtLimit`, kills the program there (SIGXFSZ) in the middle of the
    // write.
    int run(uint64_t fileSizeLimit = 0, bool killedAtLimit = false) const;

    std::vector<RunLine> runLines() const;
    std::vector<Row> rows() const;
    // Names of the files in the video store (empty when it does not exist).
    std::vector<std::string> storeFiles() const;

    std::filesystem::path programDir, videoDir, processedDir, userDir, storeDir, dbFile;
};

}  // namespace migratortest
