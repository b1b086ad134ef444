#pragma once
// Thin layer over SQLite: one connection to a database file and prepared
// statements on it with typed parameters and columns. Every failure is a
// std::runtime_error (texts in the ANSI code page).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CDatabaseConnection {
public:
    CDatabaseConnection();
    virtual ~CDatabaseConnection();
    CDatabaseConnection(const CDatabaseConnection&) = delete;
    CDatabaseConnection& operator=(const CDatabaseConnection&) = delete;

    // Opens (or creates) the file, closing a database opened before. Statements
    // that meet another connection's lock are retried for up to 10 s.
    bool Open(const std::filesystem::path& file);
    bool Close();

    bool opened() const { return isOpen; }
    sqlite3* nativeHandle() const { return handle; }

private:
    friend class CDatabaseQuery;
    sqlite3* handle;
    int openFlags;
    bool isOpen;
};

// One SQL statement on a connection it does not own. Text and blob parameters
// are bound without copying: the caller keeps them alive and unchanged until
// the statement has been stepped for the last time, reset, finalized or the
// parameter is bound again. Parameters count from 1, columns from 0.
class CDatabaseQuery {
public:
    // `sql` is ANSI code-page text; only its first statement is prepared.
    CDatabaseQuery(CDatabaseConnection* connection, const std::string& sql);
    virtual ~CDatabaseQuery();
    CDatabaseQuery(const CDatabaseQuery&) = delete;
    CDatabaseQuery& operator=(const CDatabaseQuery&) = delete;

    bool Prepare();
    bool Finalize();

    void AddParam(int index, int value);
    // Bound as a 64-bit integer.
    void AddParam(int index, long value);
    // The bytes unchanged; an empty text binds an empty text, not NULL.
    void AddParam(int index, const std::string& value);
    // A blob; an empty vector binds NULL.
    void AddParam(int index, const std::vector<unsigned char>& value);
    void AddParam(int index, const std::vector<char>& value);
    void AddParam(int index);  // NULL

    void ClearParams();
    void Reset();
    // Steps once: true for a row, false when done.
    bool NextRow();
    // Steps once and expects no row; then resets for another run (bindings stay).
    void Execute();

    bool IsColumnNull(int column) const;
    void GetColumn(int column, int& value) const;
    // The low 32 bits of the stored 64-bit value, sign-extended.
    void GetColumn(int column, long& value) const;
    // A NULL column leaves the text unchanged; otherwise the text up to its
    // first zero byte.
    void GetColumn(int column, std::string& value) const;
    // NULL or an empty blob gives an empty vector.
    void GetColumn(int column, std::vector<unsigned char>& value) const;
    void GetColumn(int column, std::vector<char>& value) const;

private:
    void prepareIfNeeded();
    void checkBind(int rc) const;
    void requireStatement() const;
    void bindBlob(int index, const void* data, size_t size);

    CDatabaseConnection* connection;
    std::string sql;  // UTF-8
    sqlite3_stmt* statement;
};
