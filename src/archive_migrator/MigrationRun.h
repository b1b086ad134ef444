#pragma once
// The one-off import of release-2.2.0.1 recordings into the video store and
// the metadata database. Everything runs on the calling thread; messages go to
// the program's default log.
#include <chrono>
#include <filesystem>
#include <vector>

#include "Database/DbVideoMetaData.h"

class CDatabaseConnection;

// Rows of imported recordings on their way into VideoMetaData: they are
// written together, in one short transaction, once 200 are waiting or the
// oldest has waited a second, so that a program sharing the database waits
// only for that transaction. A batch that cannot be written is logged and its
// rows are written one by one: a row that fails is logged and skipped, the
// others are kept.
class MetadataBatch {
public:
    static constexpr size_t kMaxRows = 200;
    static constexpr std::chrono::milliseconds kMaxWait{1000};

    explicit MetadataBatch(CDatabaseConnection& database) : database(database) {}
    // Writes the rows still waiting.
    ~MetadataBatch();
    MetadataBatch(const MetadataBatch&) = delete;
    MetadataBatch& operator=(const MetadataBatch&) = delete;

    // Queues the row of a recording whose video file is already complete in the store.
    void add(DbVideoMetaData row);
    // Writes every waiting row; nothing is thrown.
    void commit();

private:
    bool writeTogether();

    CDatabaseConnection& database;
    std::vector<DbVideoMetaData> rows;
    std::chrono::steady_clock::time_point oldest;
};

// Imports one recording: verifies its signature, writes its video bytes into
// the video store (replacing a file of the same name atomically) and queues
// its row for VideoMetaData. A failing step is logged and skips the
// recording; nothing is thrown.
void importRecording(const std::filesystem::path& recording, MetadataBatch& rows);

// The whole program: starts the logging, opens "plugin.db" of the per-user
// directory, imports every *.ogg directly in the "video" directory beside the
// executable in name order, renames that directory to "video.processed" and
// stops the logging. Returns the exit code: 0 after a complete run, -1 when
// the database cannot be opened, 1 when the source directory cannot be
// created or listed (it is then left where it is).
int runMigration();
