/*
 * Converts fragment metadata between three forms: rows of the VideoMetaData table, a playlist
 * title line of " -- " separated fields, and the in-memory record. Every load goes through
 * recordFromColumns, which reads seven data columns from a given first column. The by-name query
 * starts them at column 0, and the range queries put FileName at 0 and the data from 1. Range
 * loads and start-time lists can drop fragments whose file is not in the video store. The file
 * name and sign error are held in the ANSI code page and converted to UTF-8 for paths, the
 * SignError column and the playlist line.
 */
#include "Database/DbVideoMetaData.h"

#include "Database/DatabaseConnection.h"
#include "Utils/FileUtils.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <utility>

namespace {

const char SEPARATOR[] = " -- ";

// Wraps to the low 32 bits through unsigned types: 4294967303 (2^32+7) gives 7, and 4294967295
// gives -1.
int32_t low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Parses a base-10 number after any leading whitespace and stops at the first non-digit. "123abc"
// gives 123 and text without digits gives 0. An overflow saturates to INTMAX_MAX, whose low 32
// bits give -1.
int32_t parseTime(const std::string& text) { return low32(std::strtoimax(text.c_str(), nullptr, 10)); }

// Writes line breaks and tabs as two-character escapes and commas as semicolons, so the stored
// text has one line and no commas. For example, "a,b" followed by a newline and "c" becomes
// "a;b\nc" with a literal backslash.
std::string cleanSignError(const std::string& text) {
    std::string cleaned = ReplaceAll(text, "\n", "\\n");
    cleaned = ReplaceAll(cleaned, "\r", "\\r");
    cleaned = ReplaceAll(cleaned, "\t", "\\t");
    cleaned = ReplaceAll(cleaned, ",", ";");
    return cleaned;
}

// A directory counts as absent, and so does a file that cannot be opened for reading.
bool isPresent(const std::filesystem::path& path) { return is_file_exist(path); }

// The ANSI file name is converted to UTF-8 before it is joined under the video storage root.
std::filesystem::path storagePathOf(const std::string& ansiFileName) {
    return GetVideoStoragePath() / std::filesystem::u8path(convertToUtf8(ansiFileName));
}

// The record of the current row whose columns, from `first` on, are StartTime,
// EndTime, MarketPlaceCode, MemberId, Signature, SignError and DocumentId.
DbVideoMetaData recordFromColumns(CDatabaseQuery& query, int first, std::string fileName) {
    // A NULL text column leaves its string untouched, so these empty values are what NULL columns
    // give. A NULL signature gives an empty vector.
    long startTime = 0, endTime = 0;
    std::string marketPlaceCode, memberId, signError, documentId;
    std::vector<unsigned char> signature;
    query.GetColumn(first, startTime);
    query.GetColumn(first + 1, endTime);
    query.GetColumn(first + 2, marketPlaceCode);
    query.GetColumn(first + 3, memberId);
    query.GetColumn(first + 4, signature);
    query.GetColumn(first + 5, signError);
    query.GetColumn(first + 6, documentId);
    // SignError is stored as UTF-8 and comes back converted to the ANSI code page.
    return DbVideoMetaData(std::move(fileName), startTime, endTime, std::move(marketPlaceCode),
                           std::move(memberId), std::move(signature), convertFromUtf8(signError),
                           std::move(documentId));
}

// Callers append their condition. FileName comes first, so the data columns start at 1.
const char SELECT_ROW_COLUMNS[] =
    "SELECT FileName, StartTime, EndTime, MarketPlaceCode, MemberId, Signature, SignError, DocumentId "
    "FROM VideoMetaData WHERE ";

// The set orders by file name, so a later row with a known name is not inserted and the first row
// read wins. With onlyExisting, the file check runs for each row, including those that would be
// dropped as duplicates.
std::set<DbVideoMetaData> readRange(CDatabaseQuery& query, bool onlyExisting) {
    std::set<DbVideoMetaData> result;
    while (query.NextRow()) {
        std::string fileName;
        query.GetColumn(0, fileName);
        DbVideoMetaData record = recordFromColumns(query, 1, std::move(fileName));
        if (onlyExisting && !isPresent(record.fullPath())) continue;
        result.insert(std::move(record));
    }
    return result;
}

// Rows whose file is missing are skipped, and equal start times merge into one entry.
std::set<long> readStartTimes(CDatabaseQuery& query) {
    std::set<long> result;
    while (query.NextRow()) {
        long startTime = 0;
        std::string fileName;
        query.GetColumn(0, startTime);
        query.GetColumn(1, fileName);
        if (isPresent(storagePathOf(fileName))) result.insert(startTime);
    }
    return result;
}

}  // namespace

// Both times keep only their low 32 bits, as low32 shows.
DbVideoMetaData::DbVideoMetaData(std::string fileName_, long startTime_, long endTime_,
                                 std::string marketPlaceCode_, std::string memberId_,
                                 std::vector<unsigned char> signature_, std::string signError_,
                                 std::string documentId_)
    : fileName(std::move(fileName_)),
      startTime(low32(startTime_)),
      endTime(low32(endTime_)),
      marketPlaceCode(std::move(marketPlaceCode_)),
      memberId(std::move(memberId_)),
      signature(std::move(signature_)),
      signError(std::move(signError_)),
      documentId(std::move(documentId_)) {}

// Splits at each separator from left to right. "1 -- 2 -- M -- U -- E -- G -- f" gives seven
// fields: start, end, market place, member, sign error, plugin GUID and file name. A field
// containing " -- " itself adds fields and fails the count check. The signature and document id
// stay empty.
DbVideoMetaData* DbVideoMetaData::fromExtInf(const std::string& line, std::string& pluginGuid) {
    std::vector<std::string> parts;
    std::string rest = line;
    // sizeof counts the terminating zero, so the separator length is 4.
    const size_t sepLen = sizeof(SEPARATOR) - 1;
    for (size_t pos; (pos = rest.find(SEPARATOR)) != std::string::npos;) {
        parts.push_back(rest.substr(0, pos));
        rest.erase(0, pos + sepLen);
    }
    parts.push_back(rest);
    if (parts.size() != 7) return nullptr;
    pluginGuid = parts[5];
    return new DbVideoMetaData(parts[6], parseTime(parts[0]), parseTime(parts[1]), parts[2], parts[3], {},
                               parts[4], std::string());
}

std::string DbVideoMetaData::extInfStr(const std::string& pluginGuid) const {
    const std::string sep = SEPARATOR;
    // Fields come in the order fromExtInf reads them, with the times printed as signed decimals.
    return composeString("%ld", static_cast<long>(startTime)) + sep +
           composeString("%ld", static_cast<long>(endTime)) + sep + marketPlaceCode + sep + memberId + sep +
           convertToUtf8(signError) + sep + pluginGuid + sep + convertToUtf8(fileName);
}

std::filesystem::path DbVideoMetaData::fullPath() const { return storagePathOf(fileName); }

void DbVideoMetaData::saveToDb(CDatabaseConnection& connection) const {
    // Widened so both times bind as 64-bit integers.
    const long start = startTime, end = endTime;
    // A signed record stores its signature, an unsigned one the reason it is not signed.
    const bool isSigned = signError.empty();
    // Kept in a local because text parameters are bound without copying and must outlive
    // Execute().
    const std::string cleaned = isSigned ? std::string() : convertToUtf8(cleanSignError(signError));
    // Only one of Signature and SignError is named, so this insert gives the other no value.
    CDatabaseQuery query(&connection, std::string("INSERT INTO VideoMetaData(FileName, StartTime, EndTime, "
                                                  "MarketPlaceCode, MemberId, ") +
                                          (isSigned ? "Signature" : "SignError") +
                                          ", DocumentId) VALUES(?, ?, ?, ?, ?, ?, ?)");
    query.AddParam(1, fileName);
    query.AddParam(2, start);
    query.AddParam(3, end);
    query.AddParam(4, marketPlaceCode);
    query.AddParam(5, memberId);
    // An empty signature binds NULL.
    if (isSigned)
        query.AddParam(6, signature);
    else
        query.AddParam(6, cleaned);
    query.AddParam(7, documentId);
    query.Execute();
}

// Removes every row with this file name.
void DbVideoMetaData::del(CDatabaseConnection& connection) const {
    CDatabaseQuery query(&connection, "DELETE FROM VideoMetaData WHERE FileName=?");
    query.AddParam(1, fileName);
    query.Execute();
}

DbVideoMetaData* DbVideoMetaData::loadFromDb(CDatabaseConnection& connection, const std::string& fileName) {
    CDatabaseQuery query(
        &connection,
        "SELECT StartTime, EndTime, MarketPlaceCode, MemberId, Signature, SignError, DocumentId FROM "
        "VideoMetaData WHERE FileName=?");
    query.AddParam(1, fileName);
    // Only the first matching row is read.
    if (!query.NextRow()) return nullptr;
    return new DbVideoMetaData(recordFromColumns(query, 0, fileName));
}

DbVideoMetaData* DbVideoMetaData::loadFromDbAndCheckExists(CDatabaseConnection& connection,
                                                           const std::string& fileName) {
    // Held in a unique_ptr so the record is freed when its file is missing; release() hands it to
    // the caller otherwise.
    std::unique_ptr<DbVideoMetaData> record(loadFromDb(connection, fileName));
    if (record && !isPresent(record->fullPath())) return nullptr;
    return record.release();
}

std::set<DbVideoMetaData> DbVideoMetaData::loadFromDb(CDatabaseConnection& connection, long from, long to,
                                                      bool onlyExisting) {
    // BETWEEN includes both ends: from=10, to=20 matches 10 and 20.
    CDatabaseQuery query(&connection, std::string(SELECT_ROW_COLUMNS) + "StartTime BETWEEN ? AND ?");
    query.AddParam(1, from);
    query.AddParam(2, to);
    return readRange(query, onlyExisting);
}

std::set<DbVideoMetaData> DbVideoMetaData::loadFromDb(CDatabaseConnection& connection, long from, long to,
                                                      bool onlyExisting, const std::string& documentId) {
    CDatabaseQuery query(&connection,
                         std::string(SELECT_ROW_COLUMNS) + "DocumentId = ? AND StartTime BETWEEN ? AND ?");
    query.AddParam(1, documentId);
    query.AddParam(2, from);
    query.AddParam(3, to);
    return readRange(query, onlyExisting);
}

std::set<long> DbVideoMetaData::getStartTimes(CDatabaseConnection& connection) {
    // Column order matches readStartTimes: StartTime at 0, FileName at 1.
    CDatabaseQuery query(&connection, "SELECT StartTime, FileName FROM VideoMetaData");
    return readStartTimes(query);
}

std::set<long> DbVideoMetaData::getStartTimes(CDatabaseConnection& connection,
                                              const std::string& documentId) {
    CDatabaseQuery query(&connection, "SELECT StartTime, FileName FROM VideoMetaData WHERE DocumentId = ?");
    query.AddParam(1, documentId);
    return readStartTimes(query);
}
