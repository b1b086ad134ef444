/*
 * Wraps an SQLite connection and its prepared statements behind calls that throw
 * std::runtime_error on failure. CDatabaseQuery compiles its SQL lazily, on the first bind or
 * step, through prepareIfNeeded. A query can therefore be built before its connection is open, but
 * it must not be bound or stepped until then. Each query owns its statement and finalizes it on
 * Prepare, Finalize and destruction; the connection closes its handle on reopen, Close and
 * destruction.
 */
#include "Database/DatabaseConnection.h"

#include "Utils/Log.h"
#include "Utils/StringUtils.h"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* utf8Text) { throw std::runtime_error(convertFromUtf8(utf8Text)); }
[[noreturn]] void failCode(int rc) { throw std::runtime_error(sqlite3_errstr(rc)); }

std::string pathForLog(const std::filesystem::path& file) { return convertFromUtf8(file.u8string()); }

}  // namespace

CDatabaseConnection::CDatabaseConnection()
    : handle(nullptr), openFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), isOpen(false) {}

CDatabaseConnection::~CDatabaseConnection() {
    if (handle) {
        sqlite3_close_v2(handle);
        isOpen = false;
        handle = nullptr;
    }
}

bool CDatabaseConnection::Open(const std::filesystem::path& file) {
    if (file.empty()) fail("Не указан файл БД");
    // Reopening first closes the current database; if that close fails, the exception leaves the
    // database open.
    if (isOpen && handle) {
        if (sqlite3_close_v2(handle) != SQLITE_OK) fail("Ошибка при закрытии соединения с БД");
        isOpen = false;
        handle = nullptr;
    }
    // A handle kept from a failed open is released before it is replaced.
    if (handle) {
        sqlite3_close_v2(handle);
        handle = nullptr;
    }
    const std::string name = pathForLog(file);
    LOG_INFO("Открытие соединения с БД %s", name.c_str());
    int rc = sqlite3_open_v2(file.c_str(), &handle, openFlags, nullptr);
    if (rc != SQLITE_OK) {
        // The connection's own message is more specific than the text for the bare code.
        std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        throw std::runtime_error(message);
    }
    isOpen = true;
    // Waits up to 10000 ms (10 s) on a locked database before a step reports busy.
    sqlite3_busy_timeout(handle, 10000);
    LOG_INFO("Cоединение с БД %s установлено", name.c_str());
    return true;
}

bool CDatabaseConnection::Close() {
    // Closing a connection that was never opened, or is already closed, succeeds.
    if (!handle) return true;
    if (sqlite3_close_v2(handle) != SQLITE_OK) fail("Ошибка при закрытии соединения с БД");
    isOpen = false;
    handle = nullptr;
    return true;
}

// The SQL is converted to UTF-8 once, here; SQLite is given only the converted text.
CDatabaseQuery::CDatabaseQuery(CDatabaseConnection* conn, const std::string& ansiSql)
    : connection(conn), sql(convertToUtf8(ansiSql)), statement(nullptr) {}

CDatabaseQuery::~CDatabaseQuery() {
    if (statement) sqlite3_finalize(statement);
}

// Replacing an existing statement drops its bindings and its step state.
bool CDatabaseQuery::Prepare() {
    if (sql.empty()) fail("Неверный SQL запрос");
    if (!connection) fail("Отсутствует соединение с БД");
    if (!connection->isOpen) fail("Cоединение с БД не открыто");
    if (statement) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    // A length of -1 reads up to the terminating NUL; with no tail pointer, only the first
    // statement of the text is compiled.
    int rc = sqlite3_prepare_v2(connection->handle, sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        if (statement) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
        failCode(rc);
    }
    return true;
}

bool CDatabaseQuery::Finalize() {
    if (statement) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return true;
}

void CDatabaseQuery::prepareIfNeeded() {
    if (!statement) Prepare();
}

void CDatabaseQuery::checkBind(int rc) const {
    if (rc != SQLITE_OK) failCode(rc);
}

void CDatabaseQuery::requireStatement() const {
    if (!statement) fail("Запрос не создан");
}

void CDatabaseQuery::AddParam(int index, int value) {
    prepareIfNeeded();
    checkBind(sqlite3_bind_int(statement, index, value));
}

void CDatabaseQuery::AddParam(int index, long value) {
    prepareIfNeeded();
    checkBind(sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value)));
}

void CDatabaseQuery::AddParam(int index, const std::string& value) {
    prepareIfNeeded();
    // SQLITE_STATIC means SQLite does not copy the bytes, so the string must outlive every step
    // that uses this binding or be rebound first.
    checkBind(
        sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC));
}

void CDatabaseQuery::bindBlob(int index, const void* data, size_t size) {
    prepareIfNeeded();
    // SQLite binds NULL for a null pointer, so an empty vector is stored as SQL NULL, not as an
    // empty blob.
    checkBind(
        sqlite3_bind_blob(statement, index, size ? data : nullptr, static_cast<int>(size), SQLITE_STATIC));
}

void CDatabaseQuery::AddParam(int index, const std::vector<unsigned char>& value) {
    bindBlob(index, value.data(), value.size());
}

void CDatabaseQuery::AddParam(int index, const std::vector<char>& value) {
    bindBlob(index, value.data(), value.size());
}

void CDatabaseQuery::AddParam(int index) {
    prepareIfNeeded();
    checkBind(sqlite3_bind_null(statement, index));
}

void CDatabaseQuery::ClearParams() {
    if (!statement) return;
    int rc = sqlite3_clear_bindings(statement);
    if (rc != SQLITE_OK) failCode(rc);
}

// Resetting keeps the bindings; ClearParams is what drops them.
void CDatabaseQuery::Reset() {
    if (!statement) return;
    int rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) failCode(rc);
}

// Returns true for each row and false once the statement is done. The statement is not reset here,
// so running the query again needs Reset.
bool CDatabaseQuery::NextRow() {
    prepareIfNeeded();
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    failCode(rc);
}

void CDatabaseQuery::Execute() {
    prepareIfNeeded();
    int rc = sqlite3_step(statement);
    // Only for statements without result rows, since a row makes this throw. The reset lets the
    // same query run again with new bindings.
    if (rc != SQLITE_DONE) failCode(rc);
    rc = sqlite3_reset(statement);
    if (rc != SQLITE_OK) failCode(rc);
}

bool CDatabaseQuery::IsColumnNull(int column) const {
    requireStatement();
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

void CDatabaseQuery::GetColumn(int column, int& value) const {
    requireStatement();
    value = sqlite3_column_int(statement, column);
}

void CDatabaseQuery::GetColumn(int column, long& value) const {
    requireStatement();
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(sqlite3_column_int64(statement, column)));
    value = static_cast<long>(static_cast<int32_t>(low));
}

void CDatabaseQuery::GetColumn(int column, std::string& value) const {
    requireStatement();
    const unsigned char* text = sqlite3_column_text(statement, column);
    // A NULL column leaves value as it was.
    if (!text) return;
    value.assign(reinterpret_cast<const char*>(text));
}

namespace {
template <class Vec>
void readBlob(sqlite3_stmt* statement, int column, Vec& value) {
    const void* blob = sqlite3_column_blob(statement, column);
    // SQLite also returns a null pointer for a zero-length blob, so both NULL and an empty blob
    // give an empty vector.
    if (!blob) {
        value.clear();
        return;
    }
    int size = sqlite3_column_bytes(statement, column);
    value.resize(static_cast<size_t>(size));
    if (size > 0) std::memcpy(value.data(), blob, static_cast<size_t>(size));
}
}  // namespace

void CDatabaseQuery::GetColumn(int column, std::vector<unsigned char>& value) const {
    requireStatement();
    readBlob(statement, column, value);
}

void CDatabaseQuery::GetColumn(int column, std::vector<char>& value) const {
    requireStatement();
    readBlob(statement, column, value);
}
