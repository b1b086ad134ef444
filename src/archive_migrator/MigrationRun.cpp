#include "archive_migrator/MigrationRun.h"

#include "Database/DatabaseConnection.h"
#include "Database/DbVideoMetaData.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/Paths.h"
#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "archive_migrator/VideoRecording.h"
#include "cryptov2/CryptoProfile.h"
#include "cryptov2/CryptoV2.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/FileMove.h"
#include "platform/MadeFiles.h"
#include "platform/OwnerIds.h"
#include "platform/XdgDirs.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Every message of the run carries the entry routine's place, "main.cpp:<line>,main",
// and no control byte of its own (a name in a text that another layer made).
#define RUN_LOG(level, ...)                                                         \
    (false ? qvCheckLogFormat(__VA_ARGS__)                                          \
           : LogThread::Instance()->WriteLog(                                       \
                 "", LogThread::createLogPlaceString("main", "main.cpp", __LINE__), \
                 withoutControlBytes(qvComposeLogMessage(__VA_ARGS__)), (level)))
#define RUN_ERROR(...) RUN_LOG(2, __VA_ARGS__)
#define RUN_INFO(...) RUN_LOG(4, __VA_ARGS__)

// A message of a recording, made now and written later in its place.
#define RUN_NOTE(lines, level, ...)                                                    \
    (false                                                                             \
         ? qvCheckLogFormat(__VA_ARGS__)                                               \
         : (lines).push_back(RunLogLine{                                               \
               (level), LogThread::createLogPlaceString("main", "main.cpp", __LINE__), \
               withoutControlBytes(qvComposeLogMessage(__VA_ARGS__)), static_cast<long>(::time(nullptr))}))
#define NOTE_ERROR(lines, ...) RUN_NOTE(lines, 2, __VA_ARGS__)
#define NOTE_INFO(lines, ...) RUN_NOTE(lines, 4, __VA_ARGS__)

namespace {

void writeLines(const RunLogLines& lines) {
    for (const RunLogLine& line : lines)
        LogThread::Instance()->WriteLog("", line.place, line.message, line.level, line.time);
}

// The signer's member identifier when the signature verifies against the
// video bytes, which are read in blocks and each handed to `copy` (when
// given) once digested; empty otherwise.
std::string verifiedMemberId(const RecordingFile& recording,
                             const std::function<void(const unsigned char*, size_t)>& copy) {
    const CERT_CONTEXT* signer = nullptr;
    const DWORD result = CryptoV2::pkcs7VerifyDetachedBlocks(
        recording.signature(),
        [&](const std::function<bool(const unsigned char*, size_t)>& digest) {
            return recording.readVideo([&](const unsigned char* bytes, size_t size) {
                if (!digest(bytes, size)) return false;
                if (copy) copy(bytes, size);
                return true;
            });
        },
        &signer);
    if (!signer) return std::string();
    const CryptoProfile profile(signer);
    return result == 0 ? profile.memberId() : std::string();
}

// A recording whose bytes cannot be split or do not verify.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a recording's video bytes did not verify: they could not be read, or
// they are not what their signature signed.
[[noreturn]] void throwNotVerified(const RecordingFile& recording) {
    if (!recording.readError().empty()) throw RecordingReadError(recording.readError());
    throw ParseError("Failed to get memberId");
}

// What the video store holds at a recording's name.
enum class StoreEntry {
    Absent,
    SameBytes,  // a regular file of exactly the recording's video bytes
    Other,      // other bytes, a link, a directory or anything else
};

// Looks at the store's entry itself (a link is not followed) and compares a
// regular file of the right size with the video bytes, byte for byte. Throws
// RecordingReadError when the recording cannot be read and std::runtime_error
// when the store's entry cannot: no verdict comes from a failed read.
StoreEntry storeEntry(const fs::path& stored, const RecordingFile& recording) {
    struct stat st {};
    if (::lstat(stored.c_str(), &st) != 0) {
        if (errno == ENOENT) return StoreEntry::Absent;
        throw std::runtime_error(composeString("Cannot look at store file '%s': %s",
                                               shownPath(stored).c_str(), std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode) || st.st_size != recording.videoSize()) return StoreEntry::Other;
    qv::UniqueFd fd(::open(stored.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        throw std::runtime_error(composeString("Cannot read store file '%s': %s", shownPath(stored).c_str(),
                                               std::strerror(errno)));
    if (!S_ISREG(st.st_mode) || st.st_size != recording.videoSize()) return StoreEntry::Other;
    std::vector<unsigned char> block;
    std::string storeError;
    off_t offset = 0;
    const bool same = recording.readVideo([&](const unsigned char* bytes, size_t size) {
        block.resize(size);
        size_t got = 0;
        while (got < size) {
            const ssize_t n =
                ::pread(fd.get(), block.data() + got, size - got, offset + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                storeError = composeString("Cannot read store file '%s': %s", shownPath(stored).c_str(),
                                           n < 0 ? std::strerror(errno) : "it ended early");
                return false;
            }
            got += static_cast<size_t>(n);
        }
        offset += static_cast<off_t>(size);
        return std::memcmp(block.data(), bytes, size) == 0;
    });
    if (!recording.readError().empty()) throw RecordingReadError(recording.readError());
    if (!storeError.empty()) throw std::runtime_error(storeError);
    return same ? StoreEntry::SameBytes : StoreEntry::Other;
}

// Whether the row is one this program wrote for the recording.
bool describes(const RowOwner& row, const std::string& memberId, const RecordingFile& recording) {
    return row.documentId.empty() && row.memberId == memberId && row.signature == recording.signature();
}

std::runtime_error saveFailure(qv::atomicfile::Step failed, const fs::path& destination, int err) {
    return std::runtime_error(composeString(failed == qv::atomicfile::Step::Write
                                                ? "Cannot write .ogg file '%s', err is %d"
                                                : "Cannot replace .ogg file '%s', err is %d",
                                            shownPath(destination).c_str(), err));
}

// Copies the video bytes into the store while their signature is checked;
// the file takes its place only when they verified and were written whole.
// With `replace` off the place must still be free then: what appeared there
// meanwhile stays and the save fails. Returns the member identifier; throws
// ParseError when the bytes do not verify and RecordingReadError when they
// cannot be read (nothing is written then), a save error otherwise.
std::string verifyAndSave(const RecordingFile& recording, const fs::path& destination, bool replace) {
    // Abandons the file of bytes that did not verify.
    constexpr int kNotVerified = -1;
    std::string memberId;
    qv::atomicfile::Step failed = qv::atomicfile::Step::Create;
    const auto produce = [&](const qv::atomicfile::WriteBlock& write) {
        int writeErr = 0;
        memberId = verifiedMemberId(recording, [&](const unsigned char* bytes, size_t size) {
            if (!writeErr) writeErr = write(bytes, size);
        });
        return memberId.empty() ? kNotVerified : writeErr;
    };
    const int err = replace ? qv::atomicfile::replaceFile(destination, produce, failed)
                            : qv::atomicfile::createFile(destination, produce, failed);
    const int createErrno = errno;
    if (err == kNotVerified && failed == qv::atomicfile::Step::Write) throwNotVerified(recording);
    if (err && failed == qv::atomicfile::Step::Create) {
        // Nothing was read: the verdict on the bytes comes first.
        if (verifiedMemberId(recording, nullptr).empty()) throwNotVerified(recording);
        throw std::logic_error(composeString("Cannot create .ogg file '%s': %s, err is %d",
                                             shownPath(destination).c_str(), std::strerror(createErrno),
                                             createErrno));
    }
    if (err) throw saveFailure(failed, destination, err);
    return memberId;
}

// Whether the file's contents or streams changed within `within` of now (a
// time ahead of now by as much counts too: the clock may have been set back).
bool changedLately(const RecordingFile::State& state, std::chrono::seconds within) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto near = [&](const struct timespec& t) {
        const long double apart = static_cast<long double>(now.tv_sec - t.tv_sec) +
                                  static_cast<long double>(now.tv_nsec - t.tv_nsec) / 1e9L;
        return apart < within.count() && -apart < within.count();
    };
    return near(state.modified) || near(state.changed);
}

ImportOutcome handleRecording(const fs::path& recording, const RowsOnFile& existing, RunLogLines& lines,
                              std::optional<DbVideoMetaData>& newRow,
                              std::optional<RecordingFile::State>& seen, std::chrono::seconds stillWritten) {
    NOTE_INFO(lines, "Processing file '%s'", shownPath(recording).c_str());
    // The player finds a video by its row's name: that name must give the file's name back.
    const std::string fileName = ansiPath(recording.filename());
    if (convertToUtf8(fileName) != recording.filename().string()) {
        NOTE_ERROR(lines,
                   "Name of '%s' has characters outside the ANSI code page, no row could name its file, "
                   "skipping file",
                   shownPath(recording).c_str());
        return ImportOutcome::PassedOver;
    }
    std::unique_ptr<RecordingFile> file;
    // A recording is passed over only for what was read of it while it did not change.
    const auto readCleanly = [&] {
        try {
            file->checkUnchanged();
            return true;
        } catch (const RecordingReadError& e) {
            NOTE_ERROR(lines, "Error reading video: '%s', skipping file", e.what());
            return false;
        }
    };
    // A recording that looks incomplete but changed just now may still be being written (a copy
    // sets its streams after its bytes): the next run decides.
    const auto stillBeingWritten = [&](const std::string& why) {
        if (!changedLately(file->openedState(), stillWritten)) return false;
        NOTE_ERROR(lines,
                   "File '%s' was changed less than %lld s ago and may still be being written (%s): left "
                   "for the next run",
                   shownPath(recording).c_str(), static_cast<long long>(stillWritten.count()), why.c_str());
        return true;
    };
    int32_t start = 0, end = 0;
    std::string marketPlaceCode;
    try {
        file = std::make_unique<RecordingFile>(recording, RecordingFile::OpenOnly{});
        seen = file->openedState();
        file->readTimes(start, end);
        marketPlaceCode = file->marketPlaceCode();
    } catch (const RecordingReadError& e) {
        NOTE_ERROR(lines, "Error reading video: '%s', skipping file", e.what());
        return ImportOutcome::Failed;
    } catch (const std::exception& e) {
        if (!file) {
            NOTE_ERROR(lines, "Error parsing video: '%s', skipping file", e.what());
            return ImportOutcome::PassedOver;
        }
        if (!readCleanly() || stillBeingWritten(e.what())) return ImportOutcome::Failed;
        NOTE_ERROR(lines, "Cannot get marketplace: '%s', skipping file", e.what());
        return ImportOutcome::PassedOver;
    }
    try {
        file->split();
    } catch (const RecordingReadError& e) {
        NOTE_ERROR(lines, "Error reading video: '%s', skipping file", e.what());
        return ImportOutcome::Failed;
    } catch (const std::exception& e) {
        if (stillBeingWritten(e.what())) return ImportOutcome::Failed;
        NOTE_ERROR(lines, "Error parsing video: '%s', skipping file", e.what());
        return ImportOutcome::PassedOver;
    }
    try {
        const std::vector<RowOwner>& rows = existing.rowsOf(fileName);
        const fs::path destination = GetVideoStoragePath() / recording.filename();
        const StoreEntry stored = storeEntry(destination, *file);
        // Imported by an earlier run: its row is there and its file holds its bytes.
        if (!rows.empty() && stored == StoreEntry::SameBytes) {
            if (!readCleanly()) return ImportOutcome::Failed;
            NOTE_INFO(lines, "File already imported: '%s', skipping file", shownPath(destination).c_str());
            return ImportOutcome::PassedOver;
        }
        // A file of this name that no row accounts for and that this program did not write.
        if (rows.empty() && stored == StoreEntry::Other) {
            if (!readCleanly()) return ImportOutcome::Failed;
            NOTE_ERROR(lines,
                       "Store file '%s' holds other bytes and has no row: left as it is, skipping file '%s'",
                       shownPath(destination).c_str(), shownPath(recording).c_str());
            return ImportOutcome::PassedOver;
        }
        if (!rows.empty()) {
            const std::string signer = verifiedMemberId(*file, nullptr);
            if (signer.empty()) throwNotVerified(*file);
            // The store file is written only while every row of its name is this program's for the recording.
            const auto foreign = std::find_if(rows.begin(), rows.end(), [&](const RowOwner& row) {
                return !describes(row, signer, *file);
            });
            if (foreign != rows.end()) {
                if (!readCleanly()) return ImportOutcome::Failed;
                NOTE_ERROR(
                    lines,
                    "Row of '%s' in DB is another recording's (MemberId '%s', DocumentId '%s'): it and "
                    "store file '%s' left as they are, skipping file '%s'",
                    shownPath(recording.filename()).c_str(), foreign->memberId.c_str(),
                    foreign->documentId.c_str(), shownPath(destination).c_str(),
                    shownPath(recording).c_str());
                return ImportOutcome::PassedOver;
            }
        }
        // The copy takes its name only when the last pass over the bytes found the file unchanged.
        const std::string memberId = verifyAndSave(*file, destination, stored != StoreEntry::Absent);
        NOTE_INFO(lines, "Saved video file: '%s'", shownPath(destination).c_str());
        if (!rows.empty()) {
            // Its row without its file: the file is back, the row stays the only one.
            NOTE_INFO(lines, "Metadata already in DB");
            return ImportOutcome::Imported;
        }
        newRow.emplace(fileName, start, end, marketPlaceCode, memberId, file->signature(), std::string(),
                       std::string());
        return ImportOutcome::Imported;
    } catch (const RecordingReadError& e) {
        NOTE_ERROR(lines, "Error reading video: '%s', skipping file", e.what());
        return ImportOutcome::Failed;
    } catch (const ParseError& e) {
        if (!readCleanly() || stillBeingWritten(e.what())) return ImportOutcome::Failed;
        NOTE_ERROR(lines, "Error parsing video: '%s', skipping file", e.what());
        return ImportOutcome::PassedOver;
    } catch (const std::exception& e) {
        NOTE_ERROR(lines, "Error saving video to: '%s', skipping file", e.what());
        return ImportOutcome::Failed;
    }
}

// Forces what this run wrote into the video store, bytes and names, to disk:
// one sync of the store's file system, so that a row is committed only for a
// file that a power loss cannot take back. Empty, or what went wrong.
std::string storeSyncError() {
    try {
        const fs::path store = GetUserdataPath() / "video";
        qv::UniqueFd dir(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid())
            return errno == ENOENT ? std::string()
                                   : composeString("Cannot open the video store: %s", std::strerror(errno));
        if (::syncfs(dir.get()) != 0)
            return composeString("Cannot sync the video store: %s", std::strerror(errno));
        return std::string();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Temporary files that an earlier run left in the video store when it was
// killed while replacing a video. The store is not created for this.
void removeStaleStoreTemporaries() { qv::atomicfile::removeStaleTemporaries(GetUserdataPath() / "video"); }

void closeDatabase(CDatabaseConnection& database) {
    try {
        database.Close();
    } catch (const std::exception& e) {
        RUN_ERROR("Error closing DB: '%s'", e.what());
    }
}

// Whether `path` (a link followed) is the directory open at `fd`.
bool isNamed(int fd, const fs::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Recordings in the folder open at `folderFd`, wherever it now lies, that are
// not as the run read them: added, gone or changed (size, times or named
// streams) since they were read. Each is logged by its name in `source`;
// returns how many.
int changedInFolder(int folderFd, const fs::path& source,
                    const std::map<fs::path, std::optional<RecordingFile::State>>& seen) {
    const fs::path held = "/proc/self/fd/" + std::to_string(folderFd);
    std::set<fs::path> now;
    try {
        for (const fs::path& found : file_list<false>(held, std::regex("\\.(?:ogg)", std::regex::ECMAScript)))
            now.insert(found.filename());
    } catch (const std::exception& e) {
        RUN_ERROR("Cannot list the source directory '%s': '%s'", shownPath(source).c_str(), e.what());
        return 1;
    }
    int changed = 0;
    for (const fs::path& name : now)
        if (!seen.count(source / name)) {
            RUN_ERROR("File '%s' was added during the run", shownPath(source / name).c_str());
            ++changed;
        }
    for (const auto& [recording, state] : seen) {
        struct stat st {};
        const fs::path name = recording.filename();
        if (!now.count(name) || ::stat((held / name).c_str(), &st) != 0) {
            RUN_ERROR("File '%s' went away during the run", shownPath(recording).c_str());
            ++changed;
        } else if (state && RecordingFile::stateOf(st) != *state) {
            RUN_ERROR("File '%s' changed after it was read", shownPath(recording).c_str());
            ++changed;
        }
    }
    return changed;
}

// Gives the source its new name, then checks through the folder held since it
// was listed that what now has that name is that folder and that it holds
// exactly what was read: a recording that came in meanwhile was not read. If
// not, the renamed folder gets its name back, unless a new source has
// appeared, and the run fails.
int renameSource(const fs::path& source, int sourceFd,
                 const std::map<fs::path, std::optional<RecordingFile::State>>& seen) {
    fs::path processed = source;
    processed += ".processed";
    try {
        fs::rename(source, processed);
    } catch (const std::exception&) {
        RUN_ERROR("Failed to rename dir");
        return kExitDone;
    }
    int unread = 0;
    if (!isNamed(sourceFd, processed)) {
        RUN_ERROR("Dir '%s' was replaced as it was renamed: the dir renamed to '%s' was not read",
                  shownPath(source).c_str(), shownPath(processed).c_str());
        unread = 1;
    } else {
        unread = changedInFolder(sourceFd, source, seen);
    }
    if (unread == 0) {
        RUN_INFO("Renamed dir '%s' to '%s'", shownPath(source).c_str(), shownPath(processed).c_str());
        return kExitDone;
    }
    if (qv::files::renameWithoutReplacing(processed, source))
        RUN_ERROR("%d file(s) not read, dir '%s' renamed back to '%s'", unread, shownPath(processed).c_str(),
                  shownPath(source).c_str());
    else
        RUN_ERROR("%d file(s) not read, dir '%s' cannot be renamed back to '%s': %s", unread,
                  shownPath(processed).c_str(), shownPath(source).c_str(), std::strerror(errno));
    return kExitRunAgain;
}

int migrate(const RunOptions& options) {
    // One run at a time, from before the database is opened until the source is renamed.
    qv::ExclusiveFileLock runLock;
    CDatabaseConnection database;
    fs::path dbFile;
    try {
        dbFile = GetUserdataPath() / "plugin.db";
        const fs::path lockFile = GetUserdataPath() / "plugin.db.migrator.lock";
        switch (runLock.tryLock(lockFile)) {
            case qv::ExclusiveFileLock::Outcome::Taken:
                break;
            case qv::ExclusiveFileLock::Outcome::HeldElsewhere:
                RUN_ERROR("Another run is in progress (it holds '%s'): nothing done",
                          shownPath(lockFile).c_str());
                return kExitBusy;
            case qv::ExclusiveFileLock::Outcome::CannotTell:
                RUN_ERROR("Cannot tell whether another run holds '%s' (/proc/locks: %s): nothing done",
                          shownPath(lockFile).c_str(), std::strerror(runLock.error()));
                return kExitBusy;
            case qv::ExclusiveFileLock::Outcome::Failed:
                throw std::runtime_error(composeString("cannot lock '%s': %s", shownPath(lockFile).c_str(),
                                                       std::strerror(runLock.error())));
        }
        database.Open(dbFile);
    } catch (const std::exception& e) {
        RUN_ERROR("Error opening DB: '%s'", e.what());
        // The log may be the user's only: whoever started the run learns it too.
        std::fprintf(stderr, "archive_migrator: cannot open the database%s: %s\n",
                     dbFile.empty() ? "" : (" '" + shownOnTerminal(dbFile) + "'").c_str(),
                     textOnTerminal(e.what()).c_str());
        return kExitNoDatabase;
    }
    removeStaleStoreTemporaries();
    const fs::path source = GetApplicationPath() / "video";
    // The folder may be read by runs of other data homes too (one program folder, several users):
    // it is held, as it is named, from before it is listed until it has been renamed.
    qv::ExclusiveFileLock sourceLock;
    std::set<fs::path> recordings;
    try {
        // A run that held it before may have renamed it meanwhile: then the folder now named so is taken,
        // unless it is renamed again and again under this run.
        for (int attempt = 1;; ++attempt) {
            if (const int err = qv::made::makeFolders(source))
                throw fs::filesystem_error("cannot make", source,
                                           std::error_code(err, std::generic_category()));
            const qv::ExclusiveFileLock::Outcome outcome = sourceLock.tryLockDirectory(source);
            if (outcome == qv::ExclusiveFileLock::Outcome::Failed)
                throw fs::filesystem_error("cannot lock", source,
                                           std::error_code(sourceLock.error(), std::generic_category()));
            if (outcome == qv::ExclusiveFileLock::Outcome::Taken && isNamed(sourceLock.fd(), source)) break;
            if (outcome == qv::ExclusiveFileLock::Outcome::HeldElsewhere || attempt == 3) {
                RUN_ERROR("Another run is in progress (it holds '%s'): nothing done",
                          shownPath(source).c_str());
                closeDatabase(database);
                return kExitBusy;
            }
        }
        recordings = file_list<false>(source, std::regex("\\.(?:ogg)", std::regex::ECMAScript));
    } catch (const std::exception& e) {
        RUN_ERROR("Cannot create or list the source directory '%s': '%s'", shownPath(source).c_str(),
                  e.what());
        closeDatabase(database);
        return kExitNoSource;
    }
    std::set<std::string> names;
    for (const fs::path& recording : recordings) names.insert(ansiPath(recording.filename()));
    const RowsOnFile existing(database, names);
    int failed = 0;
    std::map<fs::path, std::optional<RecordingFile::State>> seen;
    {
        MetadataBatch rows(database);
        for (const fs::path& recording : recordings)
            if (importRecording(recording, existing, rows, seen[recording], options.stillWritten) ==
                ImportOutcome::Failed)
                ++failed;
        rows.commit();
        failed += rows.failures();
    }
    // Files given back to rows of earlier runs are on disk before the source is marked processed.
    const std::string syncError = storeSyncError();
    if (!syncError.empty()) {
        RUN_ERROR("Error saving video files: '%s'", syncError.c_str());
        ++failed;
    }
    closeDatabase(database);
    // Only what the run read is marked processed: not a recording still being written.
    if (failed == 0) {
        if (!isNamed(sourceLock.fd(), source)) {
            RUN_ERROR("Dir '%s' was moved or replaced during the run", shownPath(source).c_str());
            failed = 1;
        } else {
            failed = changedInFolder(sourceLock.fd(), source, seen);
        }
    }
    if (failed > 0) {
        // What was not saved is tried again by the next run, which finds it where it was.
        RUN_ERROR("%d file(s) not imported, dir '%s' not renamed", failed, shownPath(source).c_str());
        return kExitRunAgain;
    }
    if (options.beforeRename) options.beforeRename();
    return renameSource(source, sourceLock.fd(), seen);
}

// Makes the per-user directory and its "logs" and "video" folders, each
// folder made with the umask's mode whatever a default ACL above it would
// give (qv::made::makeFolders): 0 or the errno of the step that failed.
int makeRunFolders(const fs::path& userDir) {
    for (const fs::path& folder : {userDir / "logs", userDir / "video"})
        if (const int err = qv::made::makeFolders(folder)) return err;
    return 0;
}

// The log files go to the per-user "logs" directory; when it cannot be made
// or written, the run can report nowhere else.
void checkLogFolder() {
    try {
        const fs::path logs = GetLogsPath();
        if (::access(logs.c_str(), W_OK | X_OK) != 0)
            std::fprintf(stderr, "archive_migrator: cannot write to the log folder '%s': %s\n",
                         shownOnTerminal(logs).c_str(), std::strerror(errno));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "archive_migrator: cannot make the log folder: %s\n",
                     textOnTerminal(e.what()).c_str());
    }
}

// Run by root, the run takes the ids of the per-user directory's owner, so
// that the log folder and file, the video store and its files, the lock file
// and the database with its journal are all the owner's, even when the run is
// killed midway. The owner is read from the path as written, not through a
// user's links (qv::ownerOfPath): the first entry of another user's on the
// way decides, and the run follows that user's links with that user's rights
// only, so that a link leads it nowhere that user may not write. Everything
// on the path is then used by name: a path through a folder that someone
// other than root and that user may change (qv::folderOthersMayChange) is
// refused, before anything is made on it and again once the run made its
// folders (makeRunFolders). False (told on standard error) when it cannot take
// the ids, or when as that user it cannot make or write the per-user directory.
bool actAsDataOwner() {
    const fs::path dataHome = qv::xdg::dataHome();
    if (dataHome.empty()) return true;  // GetUserdataPath reports it
    const fs::path userDir = dataHome / "VELMORE" / convertToUtf8(PRODUCT_NAME_ID);
    if (::geteuid() != 0) {
        // What cannot be made is reported where it is used.
        makeRunFolders(userDir);
        return true;
    }
    const std::string shown = shownOnTerminal(userDir);
    int err = 0;
    const qv::FolderOwner owner = qv::ownerOfPath(userDir, err);
    if (err) {
        std::fprintf(stderr, "archive_migrator: cannot tell whose '%s' is: %s\n", shown.c_str(),
                     std::strerror(err));
        return false;
    }
    if ((err = qv::becomeUser(owner)) != 0) {
        std::fprintf(stderr, "archive_migrator: cannot act as user %u, the owner of '%s': %s\n",
                     static_cast<unsigned>(owner.user), shown.c_str(),
                     err == qv::kNoPasswdEntry ? "the user has no passwd entry" : std::strerror(err));
        return false;
    }
    const std::string as =
        owner.user == 0 ? std::string("as root")
                        : composeString("as user %u, the owner of '%s'", static_cast<unsigned>(owner.user),
                                        shownOnTerminal(owner.entry).c_str());
    const auto refused = [&](const std::string& why) {
        std::fprintf(stderr, "archive_migrator: cannot write to '%s' %s: %s\n", shown.c_str(), as.c_str(),
                     why.c_str());
        return false;
    };
    // No one else may change the path under the run: what it leads to now is what the run uses.
    const auto othersMayChange = [&](const fs::path& folder, std::string& why) {
        int walkError = 0;
        const fs::path unsafe = qv::folderOthersMayChange(folder, walkError);
        if (unsafe.empty() && !walkError) return false;
        why = walkError ? std::string(std::strerror(walkError))
                        : "'" + shownOnTerminal(unsafe) + "' may be written by others";
        return true;
    };
    std::string why;
    if (othersMayChange(userDir, why)) return refused(why);
    // Root's own folders that cannot be made are reported where they are used, as in a user's own run.
    const int made = makeRunFolders(userDir);
    if (owner.user != 0) {
        // Where the user's links lead the user may not write: nothing can be logged there either.
        if (made) return refused(std::strerror(made));
        if (::access(userDir.c_str(), W_OK | X_OK) != 0) return refused(std::strerror(errno));
    }
    for (const fs::path& folder : {userDir, userDir / "logs", userDir / "video"})
        if (othersMayChange(folder, why)) return refused(why);
    return true;
}

}  // namespace

MetadataBatch::~MetadataBatch() { commit(); }

void MetadataBatch::add(RunLogLines lines, std::optional<DbVideoMetaData> row) {
    if (entries.empty() && !row) {
        writeLines(lines);
        return;
    }
    if (entries.empty()) oldest = std::chrono::steady_clock::now();
    if (row) ++rows;
    entries.push_back(Entry{std::move(lines), std::move(row), std::nullopt, std::string()});
    if (rows >= kMaxRows) commit();
    commitIfDue();
}

void MetadataBatch::commitIfDue() {
    if (!entries.empty() && std::chrono::steady_clock::now() - oldest >= kMaxWait) commit();
}

void MetadataBatch::findTaken(const std::vector<Entry*>& which) {
    // One pass over the table, whose own comparison of names decides (a schema may ignore case).
    std::string sql = "WITH wanted(name) AS (VALUES (?)";
    for (size_t i = 1; i < which.size(); ++i) sql += ", (?)";
    sql +=
        ") SELECT wanted.name, v.FileName, v.MemberId, v.DocumentId FROM VideoMetaData v "
        "JOIN wanted ON v.FileName = wanted.name";
    CDatabaseQuery query(&database, sql);
    std::map<std::string, Entry*> byName;
    for (size_t i = 0; i < which.size(); ++i) {
        query.AddParam(static_cast<int>(i + 1), which[i]->row->fileName);
        byName[which[i]->row->fileName] = which[i];
    }
    while (query.NextRow()) {
        std::string name;
        query.GetColumn(0, name);
        const auto found = byName.find(name);
        if (found == byName.end() || found->second->taken) continue;
        RowOwner owner;
        query.GetColumn(1, found->second->takenName);
        query.GetColumn(2, owner.memberId);
        query.GetColumn(3, owner.documentId);
        found->second->taken = std::move(owner);
    }
}

MetadataBatch::Written MetadataBatch::writeRows(const std::vector<Entry*>& which, std::string& error) {
    for (Entry* entry : which) entry->taken.reset();
    try {
        CDatabaseQuery(&database, "BEGIN IMMEDIATE").Execute();
    } catch (const std::exception& e) {
        error = e.what();
        return Written::NoLock;
    }
    Written failed = Written::RowFailed;
    try {
        findTaken(which);
        for (Entry* entry : which)
            if (!entry->taken) entry->row->saveToDb(database);
        failed = Written::NoLock;
        CDatabaseQuery(&database, "COMMIT").Execute();
        return Written::Yes;
    } catch (const std::exception& e) {
        error = e.what();
    }
    try {
        CDatabaseQuery(&database, "ROLLBACK").Execute();
    } catch (const std::exception&) {
        // A failed COMMIT may have ended the transaction already.
    }
    for (Entry* entry : which) entry->taken.reset();
    return failed;
}

void MetadataBatch::commit() {
    if (entries.empty()) return;
    std::vector<Entry*> waiting;
    for (Entry& entry : entries)
        if (entry.row) waiting.push_back(&entry);
    std::map<Entry*, std::string> refusals;
    const auto refuseFrom = [&](size_t first, const std::string& why) {
        for (size_t i = first; i < waiting.size(); ++i) refusals[waiting[i]] = why;
    };
    // The files of the rows are on disk before the rows are.
    std::string error = waiting.empty() ? std::string() : storeSyncError();
    // A database that stayed locked is not waited for again in this run.
    if (error.empty() && !waiting.empty()) error = unwritable;
    if (!error.empty()) {
        refuseFrom(0, error);
    } else if (!waiting.empty()) {
        const Written together = writeRows(waiting, error);
        if (together != Written::Yes && waiting.size() > 1)
            RUN_ERROR(together == Written::NoLock
                          ? "Error saving %d rows to DB: '%s'"
                          : "Error saving %d rows to DB: '%s', saving them one by one",
                      static_cast<int>(waiting.size()), error.c_str());
        // Each row alone would wait for the same lock again.
        if (together == Written::NoLock) unwritable = error;
        if (together == Written::NoLock || (together == Written::RowFailed && waiting.size() == 1))
            refuseFrom(0, error);
        else if (together == Written::RowFailed)
            for (size_t i = 0; i < waiting.size(); ++i) {
                std::string rowError;
                const Written alone = writeRows({waiting[i]}, rowError);
                if (alone == Written::NoLock) {
                    unwritable = rowError;
                    refuseFrom(i, rowError);
                    break;
                }
                if (alone == Written::RowFailed) refusals[waiting[i]] = rowError;
            }
    }
    for (Entry& entry : entries) {
        const auto refusal = refusals.find(&entry);
        if (refusal != refusals.end()) {
            NOTE_ERROR(entry.lines, "Error saving video to: '%s', skipping file", refusal->second.c_str());
            ++refused;
        } else if (entry.row && entry.taken) {
            NOTE_ERROR(entry.lines,
                       "Row of '%s' in DB is not this run's (MemberId '%s', DocumentId '%s'): no second "
                       "row, store file '%s' left as it is, skipping file",
                       shownPath(fs::path(convertToUtf8(entry.takenName))).c_str(),
                       entry.taken->memberId.c_str(), entry.taken->documentId.c_str(),
                       shownPath(entry.row->fullPath()).c_str());
        } else if (entry.row) {
            NOTE_INFO(entry.lines, "Successfuly saved metadata to DB");
        }
        writeLines(entry.lines);
    }
    entries.clear();
    rows = 0;
}

RowsOnFile::RowsOnFile(CDatabaseConnection& database, const std::set<std::string>& wanted) {
    if (wanted.empty()) return;
    try {
        CDatabaseQuery query(&database,
                             "SELECT FileName, MemberId, Signature, DocumentId FROM VideoMetaData");
        while (query.NextRow()) {
            std::string name;
            query.GetColumn(0, name);
            if (!wanted.count(name)) continue;
            RowOwner row;
            query.GetColumn(1, row.memberId);
            query.GetColumn(2, row.signature);
            query.GetColumn(3, row.documentId);
            rows[name].push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
}

const std::vector<RowOwner>& RowsOnFile::rowsOf(const std::string& fileName) const {
    static const std::vector<RowOwner> none;
    if (!error.empty()) throw std::runtime_error(error);
    const auto found = rows.find(fileName);
    return found == rows.end() ? none : found->second;
}

ImportOutcome importRecording(const fs::path& recording, const RowsOnFile& existing, MetadataBatch& rows,
                              std::optional<RecordingFile::State>& seen, std::chrono::seconds stillWritten) {
    // Rows waiting since long are not held over a long recording.
    rows.commitIfDue();
    RunLogLines lines;
    std::optional<DbVideoMetaData> row;
    const ImportOutcome outcome = handleRecording(recording, existing, lines, row, seen, stillWritten);
    rows.add(std::move(lines), std::move(row));
    return outcome;
}

int runMigration(const RunOptions& options) {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    // Nothing the run makes may be written by others, whatever umask it was given.
    ::umask(::umask(022) | 022);
    // Before anything is made in the per-user directory and before any thread starts.
    if (!actAsDataOwner()) return kExitNoDatabase;
    if (options.afterTakingIds) options.afterTakingIds();
    checkLogFolder();
    LogThread* log = LogThread::Instance();
    log->InitLogObject(new LocalLogImpl);
    log->start();
    RUN_INFO("Создание потока записи логов");
    LogSchedulerThread::Instance()->start();
    const int exitCode = migrate(options);
    RUN_INFO("Завершение потока записи логов");
    if (log->isRunning()) log->stop();
    LogSchedulerThread::Instance()->stop();
    return exitCode;
}
