#include "archive_migrator/MigrationRun.h"

#include "Database/DatabaseConnection.h"
#include "Database/DbVideoMetaData.h"
#include "Utils/FileUtils.h"
#include "Utils/Log.h"
#include "Utils/LogSchedulerThread.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "archive_migrator/VideoRecording.h"
#include "cryptov2/CryptoProfile.h"
#include "cryptov2/CryptoV2.h"
#include "platform/AtomicFile.h"

#include <clocale>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

// Every message of the run carries the entry routine's place, "main.cpp:<line>,main".
#define RUN_LOG(level, ...)                                                                                 \
    (false ? qvCheckLogFormat(__VA_ARGS__)                                                                  \
           : LogThread::Instance()->WriteLog("",                                                            \
                                             LogThread::createLogPlaceString("main", "main.cpp", __LINE__), \
                                             qvComposeLogMessage(__VA_ARGS__), (level)))
#define RUN_ERROR(...) RUN_LOG(2, __VA_ARGS__)
#define RUN_INFO(...) RUN_LOG(4, __VA_ARGS__)

namespace {

// The signer's member identifier when the signature verifies against the video bytes; empty otherwise.
std::string verifiedMemberId(const std::vector<unsigned char>& signature,
                             const std::vector<unsigned char>& video) {
    const CERT_CONTEXT* signer = nullptr;
    const DWORD result = CryptoV2::pkcs7VerifyDetached(signature, video, &signer);
    if (!signer) return std::string();
    const CryptoProfile profile(signer);
    return result == 0 ? profile.memberId() : std::string();
}

void saveVideo(const fs::path& destination, const std::vector<unsigned char>& video) {
    qv::atomicfile::Step failed = qv::atomicfile::Step::Create;
    const int err = qv::atomicfile::replaceFile(destination, video.data(), video.size(), failed);
    if (!err) return;
    if (failed == qv::atomicfile::Step::Create) throw std::logic_error("Cannot create .ogg file");
    throw std::runtime_error(composeString(failed == qv::atomicfile::Step::Write
                                               ? "Cannot write .ogg file '%s', err is %d"
                                               : "Cannot replace .ogg file '%s', err is %d",
                                           ansiPath(destination).c_str(), err));
}

// Temporary files that an earlier run left in the video store when it was
// killed while replacing a video. The store is not created for this.
void removeStaleStoreTemporaries() {
    qv::atomicfile::removeStaleTemporaries(GetUserdataPath() / "video");
}

void closeDatabase(CDatabaseConnection& database) {
    try {
        database.Close();
    } catch (const std::exception& e) {
        RUN_ERROR("Error closing DB: '%s'", e.what());
    }
}

int migrate() {
    CDatabaseConnection database;
    try {
        database.Open(GetUserdataPath() / "plugin.db");
    } catch (const std::exception& e) {
        RUN_ERROR("Error opening DB: '%s'", e.what());
        return -1;
    }
    removeStaleStoreTemporaries();
    const fs::path source = GetApplicationPath() / "video";
    std::set<fs::path> recordings;
    try {
        fs::create_directories(source);
        recordings = file_list<false>(source, std::regex("\\.(?:ogg)", std::regex::ECMAScript));
    } catch (const std::exception& e) {
        RUN_ERROR("Cannot create or list the source directory '%s': '%s'", ansiPath(source).c_str(),
                  e.what());
        closeDatabase(database);
        return 1;
    }
    {
        MetadataBatch rows(database);
        for (const fs::path& recording : recordings) importRecording(recording, rows);
    }
    closeDatabase(database);
    try {
        fs::path processed = source;
        processed += ".processed";
        fs::rename(source, processed);
        RUN_INFO("Renamed dir '%s' to '%s'", ansiPath(source).c_str(), ansiPath(processed).c_str());
    } catch (const std::exception&) {
        RUN_ERROR("Failed to rename dir");
    }
    return 0;
}

}  // namespace

MetadataBatch::~MetadataBatch() { commit(); }

void MetadataBatch::add(DbVideoMetaData row) {
    if (rows.empty()) oldest = std::chrono::steady_clock::now();
    rows.push_back(std::move(row));
    if (rows.size() >= kMaxRows || std::chrono::steady_clock::now() - oldest >= kMaxWait) commit();
}

bool MetadataBatch::writeTogether() {
    try {
        CDatabaseQuery(&database, "BEGIN IMMEDIATE").Execute();
    } catch (const std::exception& e) {
        RUN_ERROR("Error saving %d rows to DB: '%s', saving them one by one", static_cast<int>(rows.size()),
                  e.what());
        return false;
    }
    try {
        for (const DbVideoMetaData& row : rows) row.saveToDb(database);
        CDatabaseQuery(&database, "COMMIT").Execute();
        return true;
    } catch (const std::exception& e) {
        RUN_ERROR("Error saving %d rows to DB: '%s', saving them one by one", static_cast<int>(rows.size()),
                  e.what());
    }
    try {
        CDatabaseQuery(&database, "ROLLBACK").Execute();
    } catch (const std::exception&) {
        // A failed COMMIT may have ended the transaction already.
    }
    return false;
}

void MetadataBatch::commit() {
    if (rows.empty()) return;
    // A single row is written as it is; so is each row of a batch that failed.
    if (rows.size() > 1 && writeTogether()) {
        for (size_t i = 0; i < rows.size(); ++i) RUN_INFO("Successfuly saved metadata to DB");
    } else {
        for (const DbVideoMetaData& row : rows) {
            try {
                row.saveToDb(database);
                RUN_INFO("Successfuly saved metadata to DB");
            } catch (const std::exception& e) {
                RUN_ERROR("Error saving video to: '%s', skipping file", e.what());
            }
        }
    }
    rows.clear();
}

void importRecording(const fs::path& recording, MetadataBatch& rows) {
    RUN_INFO("Processing file '%s'", ansiPath(recording).c_str());
    int32_t start = 0, end = 0;
    readRecordingTimes(recording, start, end);
    std::string marketPlaceCode;
    try {
        marketPlaceCode = readMarketPlaceCode(recording);
    } catch (const std::exception& e) {
        RUN_ERROR("Cannot get marketplace: '%s', skipping file", e.what());
        return;
    }
    std::vector<unsigned char> video, signature;
    std::string memberId;
    try {
        ParseVideo(recording, video, signature);
        memberId = verifiedMemberId(signature, video);
        if (memberId.empty()) throw std::runtime_error("Failed to get memberId");
    } catch (const std::exception& e) {
        RUN_ERROR("Error parsing video: '%s', skipping file", e.what());
        return;
    }
    try {
        const fs::path destination = GetVideoStoragePath() / recording.filename();
        saveVideo(destination, video);
        RUN_INFO("Saved video file: '%s'", ansiPath(destination).c_str());
        const DbVideoMetaData record(ansiPath(recording.filename()), start, end, marketPlaceCode, memberId,
                                     signature, std::string(), std::string());
        rows.add(record);
    } catch (const std::exception& e) {
        RUN_ERROR("Error saving video to: '%s', skipping file", e.what());
    }
}

int runMigration() {
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    LogThread* log = LogThread::Instance();
    log->InitLogObject(new LocalLogImpl);
    log->start();
    RUN_INFO("Создание потока записи логов");
    LogSchedulerThread::Instance()->start();
    const int exitCode = migrate();
    RUN_INFO("Завершение потока записи логов");
    if (log->isRunning()) log->stop();
    LogSchedulerThread::Instance()->stop();
    return exitCode;
}
