#pragma once
// A user's bookmark in a recorded fragment and its rows in the Bookmark
// table. Bookmarks order by time alone, so a set holds one per moment.
#include <cstdint>
#include <set>
#include <string>

class CDatabaseConnection;

class DbBookmark {
public:
    DbBookmark(std::string fileName, long time, std::string comment);

    static std::set<DbBookmark> loadFromDb(CDatabaseConnection& connection, const std::string& fileName);
    void store(CDatabaseConnection& connection) const;
    void del(CDatabaseConnection& connection) const;
    void update(CDatabaseConnection& connection) const;

    bool operator<(const DbBookmark& other) const { return time < other.time; }

    std::string fileName;
    int32_t time;
    std::string comment;
};
