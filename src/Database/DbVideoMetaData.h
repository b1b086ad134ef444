#pragma once
// Metadata of one recorded video fragment: the playlist title line of a
// recorded archive and the rows of the VideoMetaData table.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

class CDatabaseConnection;

class DbVideoMetaData {
public:
    DbVideoMetaData(std::string fileName, long startTime, long endTime, std::string marketPlaceCode,
                    std::string memberId, std::vector<unsigned char> signature, std::string signError,
                    std::string documentId);

    // Parses a playlist title of exactly seven " -- " separated fields; null
    // otherwise (pluginGuid then unchanged). The fields keep their bytes. The
    // caller owns the result.
    static DbVideoMetaData* fromExtInf(const std::string& line, std::string& pluginGuid);
    // The playlist title line of the record with `pluginGuid` as sixth field.
    std::string extInfStr(const std::string& pluginGuid) const;
    // The fragment's place in the per-user video store.
    std::filesystem::path fullPath() const;

    void saveToDb(CDatabaseConnection& connection) const;
    void del(CDatabaseConnection& connection) const;
    // Null when no row has the file name; the caller owns the result.
    static DbVideoMetaData* loadFromDb(CDatabaseConnection& connection, const std::string& fileName);
    // As above, and null also when the fragment's file is not in the video store.
    static DbVideoMetaData* loadFromDbAndCheckExists(CDatabaseConnection& connection,
                                                     const std::string& fileName);
    // Records whose start time lies in [from, to]; with `onlyExisting` only those
    // whose file is in the video store. One record per file name, the first row's.
    static std::set<DbVideoMetaData> loadFromDb(CDatabaseConnection& connection, long from, long to,
                                                bool onlyExisting);
    static std::set<DbVideoMetaData> loadFromDb(CDatabaseConnection& connection, long from, long to,
                                                bool onlyExisting, const std::string& documentId);
    // Start times of the stored fragments whose file is in the video store.
    static std::set<long> getStartTimes(CDatabaseConnection& connection);
    static std::set<long> getStartTimes(CDatabaseConnection& connection, const std::string& documentId);

    bool operator<(const DbVideoMetaData& other) const { return fileName < other.fileName; }

    std::string fileName;
    int32_t startTime;
    int32_t endTime;
    std::string marketPlaceCode;
    std::string memberId;
    std::vector<unsigned char> signature;
    std::string signError;
    std::string documentId;
};
