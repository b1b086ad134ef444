/*
 * Reads and writes rows of the Bookmark table, preparing one statement per call on the caller's
 * connection. A bookmark's rows are found by file name and time. Loading collects every row of a
 * file; delete and update match both columns.
 */
#include "Database/DbBookmark.h"

#include "Database/DatabaseConnection.h"

#include <utility>

// Time keeps only its low 32 bits, taken through an unsigned value: 4294967301 (2^32+5) becomes 5,
// and 4294967295 becomes -1.
DbBookmark::DbBookmark(std::string fileName_, long time_, std::string comment_)
    : fileName(std::move(fileName_)),
      time(static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(time_)))),
      comment(std::move(comment_)) {}

std::set<DbBookmark> DbBookmark::loadFromDb(CDatabaseConnection& connection, const std::string& fileName) {
    std::set<DbBookmark> result;
    CDatabaseQuery query(&connection, "SELECT Time, Comment FROM Bookmark WHERE FileName=?");
    query.AddParam(1, fileName);
    // The set compares time alone, so a later row with an equal time is not inserted and the first
    // row read for that moment wins.
    while (query.NextRow()) {
        long time = 0;
        std::string comment;
        query.GetColumn(0, time);
        query.GetColumn(1, comment);
        result.insert(DbBookmark(fileName, time, std::move(comment)));
    }
    return result;
}

void DbBookmark::store(CDatabaseConnection& connection) const {
    // Widened so the long overload binds it as a 64-bit integer.
    const long t = time;
    CDatabaseQuery query(&connection, "INSERT INTO Bookmark(FileName, Time, Comment) VALUES(?, ?, ?)");
    query.AddParam(1, fileName);
    query.AddParam(2, t);
    query.AddParam(3, comment);
    query.Execute();
}

// Removes every row with this file name and time, so duplicate rows go together.
void DbBookmark::del(CDatabaseConnection& connection) const {
    const long t = time;
    CDatabaseQuery query(&connection, "DELETE FROM Bookmark WHERE FileName=? AND Time=?");
    query.AddParam(1, fileName);
    query.AddParam(2, t);
    query.Execute();
}

// Only the comment changes; file name and time pick the rows.
void DbBookmark::update(CDatabaseConnection& connection) const {
    const long t = time;
    CDatabaseQuery query(&connection, "UPDATE Bookmark SET Comment=? WHERE FileName=? AND Time=?");
    query.AddParam(1, comment);
    query.AddParam(2, fileName);
    query.AddParam(3, t);
    query.Execute();
}
