#pragma once
// The one-off import of release-2.2.0.1 recordings into the video store and
// the metadata database. Everything runs on the calling thread; messages go to
// the program's default log.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Database/DbVideoMetaData.h"
#include "archive_migrator/VideoRecording.h"

class CDatabaseConnection;

// Exit codes of the program.
constexpr int kExitDone = 0;  // every recording imported or passed over
// plugin.db or its run lock cannot be opened, or a run as root refuses (it cannot tell or take the ids
// of the per-user directory's owner, or others may change its path): nothing looked at
constexpr int kExitNoDatabase = -1;
constexpr int kExitRunAgain = 1;  // some recordings could not be saved; "video" stays for the next run
constexpr int kExitNoSource = 2;  // "video" cannot be created or listed (e.g. a plain file); left as it is
constexpr int kExitBusy = 3;  // another holds the run lock, or whether one does cannot be told: nothing done

// One message of a recording, kept until it can be written in its place.
struct RunLogLine {
    int level;
    std::string place;
    std::string message;
    long time;  // when it was made, Unix seconds
};
using RunLogLines = std::vector<RunLogLine>;

// What tells whose a row of VideoMetaData is: a row this program wrote for
// a recording carries the recording's signer, its signature and no document.
struct RowOwner {
    std::string memberId;
    std::vector<unsigned char> signature;
    std::string documentId;
};

// Rows of imported recordings on their way into VideoMetaData: they are
// written together, in one short transaction, once 200 are waiting or the
// oldest has waited a second, so that a program sharing the database waits
// only for that transaction. The video store is synced to disk first, so
// that no row outlives its file in a power loss. Within the transaction a
// row is written only while the table has no row of its name (as the table
// compares names): one that another program wrote since the run read the
// table is left alone and the recording passed over. A batch that cannot be
// written is logged and its rows are written one by one, each in a
// transaction of its own: a row that fails is logged and counted, the others
// are kept. When the database cannot be locked for writing (another writer
// holds it past the busy timeout) or a transaction cannot be committed, the
// rows of that batch and of every later batch are refused with that error,
// so that the run waits for the lock once, not once per row. Each
// recording's messages are held
// with it and written, in recording order, once its row was written or
// refused, so that its "Successfuly saved metadata to DB" or its error follows
// its own lines.
class MetadataBatch {
public:
    static constexpr size_t kMaxRows = 200;
    static constexpr std::chrono::milliseconds kMaxWait{1000};

    explicit MetadataBatch(CDatabaseConnection& database) : database(database) {}
    // Writes the rows still waiting.
    ~MetadataBatch();
    MetadataBatch(const MetadataBatch&) = delete;
    MetadataBatch& operator=(const MetadataBatch&) = delete;

    // Takes a handled recording's messages and, when it has one to store,
    // its row; the recording's video file is already complete in the store.
    void add(RunLogLines lines, std::optional<DbVideoMetaData> row);
    // Writes every waiting row and the held messages; nothing is thrown.
    void commit();
    // The same once the oldest waiting row has waited long enough.
    void commitIfDue();
    // Rows refused so far.
    int failures() const { return refused; }

private:
    struct Entry {
        RunLogLines lines;
        std::optional<DbVideoMetaData> row;
        // The row of its name that the table held when the transaction began, and its name there.
        std::optional<RowOwner> taken;
        std::string takenName;
    };
    // How writing rows in one transaction ended.
    enum class Written {
        Yes,        // committed (taken entries were not inserted)
        RowFailed,  // a statement within the transaction failed: rolled back
        NoLock,     // the transaction could not begin or be committed: rolled back
    };
    Written writeRows(const std::vector<Entry*>& which, std::string& error);
    void findTaken(const std::vector<Entry*>& which);

    CDatabaseConnection& database;
    std::vector<Entry> entries;
    size_t rows = 0;
    int refused = 0;
    std::string unwritable;  // why the database could not be written, once it could not
    std::chrono::steady_clock::time_point oldest;
};

// The rows in VideoMetaData of the recordings to import, by file name: read
// in one pass over the table when the run starts (nothing is assumed of the
// recorder's schema, such as an index on FileName).
class RowsOnFile {
public:
    // Never throws: a table that cannot be read is remembered.
    RowsOnFile(CDatabaseConnection& database, const std::set<std::string>& wanted);
    // The rows of the name, none when it has no row; throws std::runtime_error
    // with the database's text when the table could not be read.
    const std::vector<RowOwner>& rowsOf(const std::string& fileName) const;

private:
    std::map<std::string, std::vector<RowOwner>> rows;
    std::string error;
};

// How the handling of one recording ended (its row may still be waiting).
enum class ImportOutcome {
    Imported,    // its video file is in the store, its row stored or on its way
    PassedOver,  // skipped for a reason of its own, imported by an earlier run, or its
                 // name in the store is another's
    Failed,      // it could not be read, or its file or row could not be saved: a later run tries again
};

// What a run is given besides what it finds.
struct RunOptions {
    // A recording whose contents or streams changed this recently may still be
    // being written: no verdict on them passes it over for good.
    std::chrono::seconds stillWritten{10};
    // Called just before the source directory is renamed (tests act there).
    std::function<void()> beforeRename;
    // Called once the run acts with the ids it keeps and has checked the path of the per-user
    // directory, before it opens anything there (tests act there).
    std::function<void()> afterTakingIds;
};

// Imports one recording: verifies its signature while its video bytes are
// copied into the video store (the file takes its name atomically) and hands
// its row to `rows`. A recording whose row is in VideoMetaData and whose video
// file in the store holds its video bytes is passed over; one with a row of
// its own (RowOwner) but no such file gets its file back and no second row;
// one without a row whose store file holds its video bytes gets its row. What
// is not this program's for the recording is left as it is and the recording
// passed over: a store file of other bytes without a row, and a row of the
// name that another wrote (with the store file, whatever it holds). A name
// that the ANSI code page cannot hold is passed over too. A failing step is
// logged with the recording; nothing is thrown.
// `seen` gets the recording's state (RecordingFile::State) as the run found
// it when it opened it, none when it was not opened.
ImportOutcome importRecording(const std::filesystem::path& recording, const RowsOnFile& existing,
                              MetadataBatch& rows, std::optional<RecordingFile::State>& seen,
                              std::chrono::seconds stillWritten);

// The whole program: starts the logging, takes the run lock
// "plugin.db.migrator.lock" beside plugin.db (a run that finds it held ends
// at once), opens "plugin.db" of the per-user directory, imports every *.ogg
// directly in the "video" directory beside the executable in name order and,
// when none failed, renames that directory to "video.processed"; then stops
// the logging. The renamed folder must be the one read, holding exactly what
// was read: otherwise it is given its name back (unless a new "video" has
// appeared meanwhile) and the run fails. Run by root, it first takes the ids
// of the per-user directory's owner, the first user other than root on its
// path as written (a user's link is not followed to choose), so that nothing
// it makes there is root's or another user's; it keeps none of root's
// descriptors but standard input, output and error, stays not dumpable, and
// refuses a path that another user could change under it. Nothing it makes
// may be written by others: 022 is added to its umask, and the folders, log
// files and video files it makes get their mode set after they are made,
// whatever a default ACL above them would give.
// Returns one of the exit codes above.
int runMigration(const RunOptions& options = RunOptions());
