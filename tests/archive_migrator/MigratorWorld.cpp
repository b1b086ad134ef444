/*
 * Builds and inspects the test world for the migration program. Helper functions lay out recording
 * bytes and their streams. MigratorWorld prepares a program directory holding the executable and a
 * per-user data directory holding plugin.db. It starts the program in a forked child, optionally
 * with a file-size limit, private mounts or another user, and afterwards reads back the child's
 * stderr, the entry-routine lines of its logs, the table's rows and the store's file names. Set-up
 * calls (createDatabase before insertRow or execute, addFile) come before run or start, every pid
 * from start must go to finish to be reaped, and the readers come after. The paths are fixed by
 * the constructor or forDataHome, and no other method changes them.
 */
#include "MigratorWorld.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <stdexcept>

#include "Utils/FileUtils.h"
#include "Utils/StringUtils.h"
#include "support/TestEnv.h"

namespace fs = std::filesystem;

// Read by start to copy this process's environment into the child's.
extern char** environ;

namespace migratortest {

// The length goes last as two little-endian bytes, low byte first: a 300-byte signature (0x12C)
// ends the recording with 0x2C, 0x01.
binary_data_t recording(const binary_data_t& video, const binary_data_t& signature) {
    binary_data_t out = video;
    out.insert(out.end(), signature.begin(), signature.end());
    out.push_back(static_cast<uint8_t>(signature.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(signature.size() >> 8));
    return out;
}

// Eight bytes: start, then end, each as the four little-endian bytes of its two's-complement
// value, so -1 becomes FF FF FF FF.
binary_data_t timesStream(int32_t start, int32_t end) {
    binary_data_t out;
    for (int32_t v : {start, end})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return out;
}

binary_data_t contentsOf(const fs::path& file) {
    binary_data_t bytes;
    readFileContents(file, bytes);
    return bytes;
}

// The same seed always gives the same bytes. The +1 keeps seed 0 from starting the state at zero,
// where the shift-and-xor steps would only ever give zero bytes. Each output byte is the low byte
// of the state after one round of three steps.
binary_data_t videoBytes(size_t size, uint32_t seed) {
    binary_data_t out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

// Every field counts, including whether the signature is absent or present, so a NULL signature
// and an empty blob differ.
bool operator==(const Row& a, const Row& b) {
    return a.fileName == b.fileName && a.marketPlaceCode == b.marketPlaceCode && a.memberId == b.memberId &&
           a.documentId == b.documentId && a.startTime == b.startTime && a.endTime == b.endTime &&
           a.signature == b.signature && a.signErrorNull == b.signErrorNull;
}

// The per-user directory is removed and recreated, so each world starts without a plugin.db, logs
// or store left by earlier tests. videoDir is not created here; addFile creates it on first use.
MigratorWorld::MigratorWorld() {
    programDir = qvtest::freshDir("program");
    useProgram(QV_ARCHIVE_MIGRATOR_EXE);
    videoDir = programDir / "video";
    processedDir = programDir / "video.processed";
    dataHome = std::getenv("XDG_DATA_HOME");
    userDir = dataHome / "VELMORE" / "qv_plugin";
    storeDir = userDir / "video";
    dbFile = userDir / "plugin.db";
    stderrFile = programDir / "stderr.txt";
    fs::remove_all(userDir);
    fs::create_directories(userDir);
}

// The copy keeps the program directory, stderr file and runAs, and rebinds only the per-user
// paths. Only the new user directory is wiped; this world's own directory is left as it is.
MigratorWorld MigratorWorld::forDataHome(const fs::path& home) const {
    MigratorWorld other(*this);
    other.dataHome = home;
    other.userDir = home / "VELMORE" / "qv_plugin";
    other.storeDir = other.userDir / "video";
    other.dbFile = other.userDir / "plugin.db";
    fs::remove_all(other.userDir);
    fs::create_directories(other.userDir);
    return other;
}

// sqlite3_open creates the file when it is absent. The connection is closed before any throw, so
// no handle stays open while the program later runs.
void MigratorWorld::createDatabase(bool withTable) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create plugin.db");
    const char* sql = withTable
                          ? "CREATE TABLE VideoMetaData(FileName TEXT, StartTime INTEGER, EndTime INTEGER, "
                            "MarketPlaceCode TEXT, MemberId TEXT, Signature BLOB, SignError TEXT, "
                            "DocumentId TEXT)"
                          : "CREATE TABLE Other(x INTEGER)";
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot create the table");
}

// Each call opens its own connection and closes it again, so nothing holds plugin.db during a run.
void MigratorWorld::execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open plugin.db");
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot run: " + sql);
}

// The program always runs under the fixed name archive_migrator. The old file is removed first
// because a hard link cannot replace an existing name. Copying is the fallback when linking fails,
// e.g. across file systems.
void MigratorWorld::useProgram(const fs::path& executable) const {
    const fs::path exe = programDir / "archive_migrator";
    fs::remove(exe);
    std::error_code ec;
    fs::create_hard_link(executable, exe, ec);
    if (ec) fs::copy_file(executable, exe);
}

// The && chain stops at the first failing call. SQLITE_TRANSIENT makes SQLite copy each value, and
// explicit lengths keep embedded zero bytes. SignError is not in the column list, so it is stored
// as NULL.
void MigratorWorld::insertRow(const Row& row) const {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const bool ok =
        sqlite3_open(dbFile.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(
            db,
            "INSERT INTO VideoMetaData(FileName, StartTime, EndTime, MarketPlaceCode, MemberId, "
            "Signature, DocumentId) VALUES(?, ?, ?, ?, ?, ?, ?)",
            -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, row.fileName.data(), static_cast<int>(row.fileName.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_int64(st, 2, row.startTime) == SQLITE_OK &&
        sqlite3_bind_int64(st, 3, row.endTime) == SQLITE_OK &&
        sqlite3_bind_text(st, 4, row.marketPlaceCode.data(), static_cast<int>(row.marketPlaceCode.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_text(st, 5, row.memberId.data(), static_cast<int>(row.memberId.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        (row.signature ? sqlite3_bind_blob(st, 6, row.signature->data(),
                                           static_cast<int>(row.signature->size()), SQLITE_TRANSIENT)
                       : sqlite3_bind_null(st, 6)) == SQLITE_OK &&
        sqlite3_bind_text(st, 7, row.documentId.data(), static_cast<int>(row.documentId.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_DONE;
    // Runs however far the chain got; both calls accept a null pointer.
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot insert a row into plugin.db");
}

fs::path MigratorWorld::addFile(const std::string& name, const binary_data_t& bytes,
                                const std::optional<binary_data_t>& times,
                                const std::optional<binary_data_t>& extra) const {
    // The name is taken as UTF-8 and may contain subdirectories, whose folders are created. An
    // empty vector still writes an empty stream, unlike nullopt, which writes none.
    const fs::path file = videoDir / fs::u8path(name);
    fs::create_directories(file.parent_path());
    writeFileContents(file, bytes);
    if (times) writeFileStream(file, "Times", *times);
    if (extra) writeFileStream(file, "Extra", *extra);
    return file;
}

namespace {

// Writes a whole short text into a file of /proc; false on failure. Only
// async-signal-safe calls: it runs between fork and exec.
bool writeProcFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The whole text must go out in one write; a short write counts as failure below.
    const ssize_t n = ::write(fd, text, std::strlen(text));
    ::close(fd);
    return n == static_cast<ssize_t>(std::strlen(text));
}

// A read-only bind of `at` over itself. In a user namespace the flags that
// the outer mount locks must be kept.
bool bindReadOnly(const char* at) {
    // The first mount makes `at` a bind mount so that it can then be remounted read-only on its
    // own.
    if (::mount(at, at, nullptr, MS_BIND, nullptr) != 0) return false;
    const unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    // A remount that would clear flags locked by the outer mount is refused, so the attempts carry
    // progressively more of nosuid, nodev and noexec until one is accepted.
    return ::mount(nullptr, at, nullptr, flags, nullptr) == 0 ||
           ::mount(nullptr, at, nullptr, flags | MS_NOSUID | MS_NODEV, nullptr) == 0 ||
           ::mount(nullptr, at, nullptr, flags | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

}  // namespace

int MigratorWorld::run(uint64_t fileSizeLimit, bool killedAtLimit) const {
    return finish(start(fileSizeLimit, killedAtLimit));
}

int MigratorWorld::run(const std::vector<Mount>& mounts) const { return finish(start(0, false, mounts)); }

int MigratorWorld::start(uint64_t fileSizeLimit, bool killedAtLimit, const std::vector<Mount>& mounts) const {
    const std::string exe = (programDir / "archive_migrator").string();
    const std::string cwd = programDir.string();
    const std::string err = stderrFile.string();
    // Everything the child needs is made before the fork.
    std::vector<std::string> at, from, tmpfsOptions;
    for (const Mount& m : mounts) {
        at.push_back(m.at.string());
        from.push_back(m.from.string());
        tmpfsOptions.push_back("size=" + std::to_string(m.tmpfsBytes));
    }
    // XDG_DATA_HOME is put first and the parent's entry is dropped, so the child sees exactly this
    // world's dataHome, even one set by forDataHome. 14 is the length of "XDG_DATA_HOME=".
    std::vector<std::string> environment{"XDG_DATA_HOME=" + dataHome.string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) environment.push_back(*e);
    // envp points into `environment`, which the child still holds unchanged when it calls execve.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Maps id 0 inside the user namespace to this process's id and to nothing else: uid 1000 gives
    // "0 1000 1".
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!mounts.empty()) {
            // Privileged, a mount namespace alone; otherwise one inside a user namespace.
            if (::unshare(CLONE_NEWNS) != 0) {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(kNoMountNamespace);
                // setgroups must be denied before gid_map can be written, hence this order.
                if (!writeProcFile("/proc/self/setgroups", "deny") ||
                    !writeProcFile("/proc/self/uid_map", uidMap.c_str()) ||
                    !writeProcFile("/proc/self/gid_map", gidMap.c_str()))
                    _exit(kNoMountNamespace);
            }
            // Makes every mount below / private, so the mounts that follow do not propagate back
            // to the test's namespace.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoMountNamespace);
            for (size_t i = 0; i < mounts.size(); ++i) {
                // A non-zero tmpfsBytes gives a tmpfs of that size. Otherwise a non-empty `from`
                // is bound over `at`, and failing both, `at` is bound read-only over itself. Any
                // failure ends the child with kNoMountNamespace.
                const bool mounted =
                    mounts[i].tmpfsBytes ? ::mount("tmpfs", at[i].c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                                   tmpfsOptions[i].c_str()) == 0
                    : !from[i].empty()
                        ? ::mount(from[i].c_str(), at[i].c_str(), nullptr, MS_BIND, nullptr) == 0
                        : bindReadOnly(at[i].c_str());
                if (!mounted) _exit(kNoMountNamespace);
            }
        }
        // 0 means no limit. With SIG_DFL the program dies of SIGXFSZ, and finish gives 1000 plus
        // that signal's number.
        if (fileSizeLimit) {
            // Ignored, SIGXFSZ stays ignored in the program, whose writes then fail with EFBIG.
            signal(SIGXFSZ, killedAtLimit ? SIG_DFL : SIG_IGN);
            // Soft and hard limits are equal, so the program cannot raise its own limit.
            rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Appending lets several runs accumulate in one file. If the open fails, the inherited
        // stderr stays. O_CLOEXEC closes only the extra descriptor at exec; fd 2 from dup2 stays
        // open.
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (errFd >= 0) ::dup2(errFd, 2);
        // Groups and gid are dropped before the uid, because after setresuid to an unprivileged
        // user the group calls would be refused.
        if (runAs &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(runAs->second, runAs->second, runAs->second) != 0 ||
             ::setresuid(runAs->first, runAs->first, runAs->first) != 0))
            _exit(122);
        // Exit codes 120, 121 and 122 tell which step in the child failed before the program ran.
        if (chdir(cwd.c_str()) != 0) _exit(120);
        char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        execve(exe.c_str(), argv, envp.data());
        _exit(121);
    }
    return pid;
}

int MigratorWorld::finish(int pid) const {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
    // A child killed by SIGKILL (9) gives 1009, so signal results never overlap exit statuses
    // 0-255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

std::string MigratorWorld::standardError() const {
    std::ifstream in(stderrFile, std::ios::binary);
    // A missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<RunLine> MigratorWorld::runLines() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code makes a missing logs directory give no lines instead of throwing.
    for (const auto& entry : fs::directory_iterator(userDir / "logs", ec)) {
        const std::string name = entry.path().filename().string();
        // 21 is the length of "_archive_migrator.log"; the name must hold something before it.
        if (name.size() > 21 && name.compare(name.size() - 21, 21, "_archive_migrator.log") == 0)
            files.push_back(entry.path());
    }
    // Files are sorted by path, so their lines come in the order of their names.
    std::sort(files.begin(), files.end());
    std::vector<RunLine> lines;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string line;
        // "[YYYY-MM-DD HH:MM:SS];L;place;message"
        while (std::getline(in, line)) {
            // The bracketed timestamp fills indexes 0-20, so ';' sits at 21, the level letter at
            // 22, ';' at 23, and the place starts at 24.
            if (line.size() < 24 || line[21] != ';' || line[23] != ';') continue;
            const size_t placeEnd = line.find(';', 24);
            if (placeEnd == std::string::npos) continue;
            const std::string place = line.substr(24, placeEnd - 24);
            // Only places "main.cpp:…,main" pass, so messages from other places in the program are
            // left out.
            if (place.rfind("main.cpp:", 0) != 0 || place.size() < 5 ||
                place.compare(place.size() - 5, 5, ",main") != 0)
                continue;
            lines.push_back({line[22], convertToUtf8(line.substr(placeEnd + 1))});
        }
    }
    return lines;
}

std::vector<Row> MigratorWorld::rows() const {
    sqlite3* db = nullptr;
    // Read-write, though it only reads: a run killed in a commit leaves a journal that the
    // next reader must roll back, as the next run would.
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open plugin.db");
    }
    // The program may be writing its rows meanwhile.
    sqlite3_busy_timeout(db, 20000);
    sqlite3_stmt* st = nullptr;
    // A failed prepare, e.g. when the table is missing, leaves st null. The loop then never steps,
    // rc stays SQLITE_ERROR, and the throw below carries SQLite's message.
    sqlite3_prepare_v2(
        db,
        "SELECT FileName, StartTime, EndTime, MarketPlaceCode, MemberId, Signature, SignError, "
        "DocumentId FROM VideoMetaData ORDER BY rowid",
        -1, &st, nullptr);
    // Reading as a blob takes the stored bytes raw, with embedded zero bytes. NULL, or a
    // zero-length value, gives an empty string.
    auto text = [&](int column) {
        const char* p = static_cast<const char*>(sqlite3_column_blob(st, column));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, column))) : std::string();
    };
    std::vector<Row> rows;
    int rc = SQLITE_ERROR;
    while (st && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        Row row;
        row.fileName = text(0);
        row.startTime = sqlite3_column_int64(st, 1);
        row.endTime = sqlite3_column_int64(st, 2);
        row.marketPlaceCode = text(3);
        row.memberId = text(4);
        // Only NULL leaves signature unset; an empty blob becomes an empty vector.
        if (sqlite3_column_type(st, 5) != SQLITE_NULL) {
            const std::string blob = text(5);
            row.signature = binary_data_t(blob.begin(), blob.end());
        }
        row.signErrorNull = sqlite3_column_type(st, 6) == SQLITE_NULL;
        row.documentId = text(7);
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    // The message belongs to the connection, so it is copied before the close.
    const std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot read the rows of plugin.db: " + error);
    return rows;
}

std::vector<std::string> MigratorWorld::storeFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // Only file names are kept, sorted. The error_code makes a missing store give an empty list.
    for (const auto& entry : fs::directory_iterator(storeDir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace migratortest
