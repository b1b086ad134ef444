/*
 * Tests the SQLite-backed connection, query and record layer against real database files in fresh
 * directories. RawDb opens the same file through the plain sqlite3 API to create the schema, seed
 * rows and read values back, so each check compares what the layer did with what is actually
 * stored. The DatabaseTest fixture creates the tables before opening the connection under test.
 * errorOf turns a thrown runtime_error into its message, so failures are compared as text. The
 * tests cover opening and closing, waiting on a lock, parameter binding and column reads, and the
 * save, load, range, delete and bookmark operations of DbVideoMetaData and DbBookmark.
 */
#include "Database/DatabaseConnection.h"
#include "Database/DbBookmark.h"
#include "Database/DbVideoMetaData.h"
#include "support/LogCapture.h"
#include "Utils/Paths.h"
#include "Utils/StringUtils.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The recorder owns the schema; the tests create it as the recorder does.
const char SCHEMA[] =
    "CREATE TABLE VideoMetaData(FileName TEXT, StartTime INTEGER, EndTime INTEGER, MarketPlaceCode TEXT, "
    "MemberId TEXT, Signature BLOB, SignError TEXT, DocumentId TEXT);"
    "CREATE TABLE Bookmark(FileName TEXT, Time INTEGER, Comment TEXT);";
// Holds only VideoMetaData, with FileName as the primary key, so that a second save of the same
// file breaks a constraint; only DatabaseUniqueSchemaTest uses it.
const char UNIQUE_SCHEMA[] =
    "CREATE TABLE VideoMetaData(FileName TEXT PRIMARY KEY, StartTime INTEGER, EndTime INTEGER, "
    "MarketPlaceCode TEXT, MemberId TEXT, Signature BLOB, SignError TEXT, DocumentId TEXT);";

// Turns a readable UTF-8 literal into the single-byte encoding that convertFromUtf8 produces,
// which is the form the layer's exception texts and code-page inputs take.
std::string ansi(const char* utf8) { return convertFromUtf8(utf8); }

// Direct access to the file, beside the layer under test.
class RawDb {
public:
    // The result of sqlite3_open is not checked; a missing file is created, which the fixture
    // relies on to make plugin.db.
    explicit RawDb(const fs::path& file) { sqlite3_open(file.c_str(), &db); }
    ~RawDb() { sqlite3_close(db); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        // ASSERT inside a void helper returns only from exec, so the calling test goes on after a
        // failed statement; SQLite's message, if any, is streamed into the failure.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err)) << (err ? err : "");
    }
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The text is read before its byte count, so the length is that of the converted text;
            // assigning by length keeps embedded zeros.
            if (sqlite3_column_type(st, 0) == SQLITE_NULL)
                out = "<null>";
            else
                out.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                           sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db = nullptr;
};

// Each test gets plugin.db in a fresh directory, with SCHEMA created through a temporary RawDb
// that is closed again before the connection under test opens the file.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = qvtest::freshDir("db") / "plugin.db";
        RawDb(file).exec(SCHEMA);
        db.Open(file);
    }
    fs::path file;
    CDatabaseConnection db;
};

// Runs f and returns the message of a thrown runtime_error, or "<no error>" if nothing was thrown;
// other exception types propagate and fail the test.
template <class F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

// Open creates a missing file and logs exactly two messages at level 4; these are compared as
// UTF-8, unlike the exception texts, which go through ansi.
TEST(DatabaseConnectionTest, OpenLogsAndCreatesTheFile) {
    const fs::path file = qvtest::freshDir("db") / "new.db";
    qvtest::LogCapture log(true);
    CDatabaseConnection db;
    EXPECT_TRUE(db.Open(file));
    EXPECT_TRUE(db.opened());
    EXPECT_TRUE(fs::exists(file));
    const std::vector<std::string> info = log.messagesAt(4);
    ASSERT_EQ(2u, info.size());
    EXPECT_EQ("Открытие соединения с БД " + file.string(), info[0]);
    EXPECT_EQ("Cоединение с БД " + file.string() + " установлено", info[1]);
    EXPECT_EQ('C', info[1][0]);  // Latin capital C
}

// An empty path throws before the open connection is touched, so it stays usable: the query still
// yields a row.
TEST(DatabaseConnectionTest, EmptyPathKeepsTheOpenConnection) {
    CDatabaseConnection db;
    db.Open(qvtest::freshDir("db") / "a.db");
    EXPECT_EQ(ansi("Не указан файл БД"), errorOf([&] { db.Open(fs::path()); }));
    EXPECT_TRUE(db.opened());
    CDatabaseQuery q(&db, "SELECT 1");
    EXPECT_TRUE(q.NextRow());
}

// A second Open replaces the first file; sqlite3_db_filename for the "main" schema shows that the
// handle now refers to b.db.
TEST(DatabaseConnectionTest, OpenOnAnOpenConnectionSwitchesFiles) {
    const fs::path dir = qvtest::freshDir("db");
    CDatabaseConnection db;
    db.Open(dir / "a.db");
    db.Open(dir / "b.db");
    EXPECT_EQ((dir / "b.db").string(), sqlite3_db_filename(db.nativeHandle(), "main"));
}

// A missing parent directory makes SQLite fail with its own message. Afterwards opened() is false,
// NextRow throws the layer's not-open text, and Prepare fails with a text that also begins with
// the Latin C. Close still returns true and leaves no native handle.
TEST(DatabaseConnectionTest, FailedOpenThenQueriesFailAndCloseSucceeds) {
    CDatabaseConnection db;
    const std::string error = errorOf([&] { db.Open(qvtest::freshDir("db") / "missing" / "x.db"); });
    EXPECT_EQ("unable to open database file", error);
    EXPECT_FALSE(db.opened());
    CDatabaseQuery q(&db, "SELECT 1");
    EXPECT_EQ(ansi("Cоединение с БД не открыто"), errorOf([&] { q.NextRow(); }));
    EXPECT_EQ('C', errorOf([&] { q.Prepare(); })[0]);
    EXPECT_TRUE(db.Close());
    EXPECT_EQ(nullptr, db.nativeHandle());
}

// Close without any Open succeeds as well.
TEST(DatabaseConnectionTest, CloseOfANeverOpenedConnection) {
    CDatabaseConnection db;
    EXPECT_TRUE(db.Close());
}

// raw holds an exclusive transaction for about 300 ms, and store runs while it may still be held.
// The row count of 1 shows that the store waited for the lock instead of failing with a busy
// error.
TEST(DatabaseConnectionTest, LockHeldByAnotherConnectionIsWaitedFor) {
    const fs::path file = qvtest::freshDir("db") / "plugin.db";
    RawDb raw(file);
    raw.exec(SCHEMA);
    raw.exec("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raw.exec("COMMIT");
    });
    CDatabaseConnection db;
    db.Open(file);
    DbBookmark("a.ogg", 1, "x").store(db);
    release.join();
    EXPECT_EQ("1", raw.scalar("SELECT COUNT(*) FROM Bookmark"));
}

// The connection and the SQL text are only checked when the first binding prepares the statement.
// Unknown SQL gives SQLite's generic "SQL logic error".
TEST(DatabaseQueryTest, MissingConnectionOrTextFailsAtFirstBinding) {
    CDatabaseQuery noConnection(nullptr, "SELECT 1");
    EXPECT_EQ(ansi("Отсутствует соединение с БД"), errorOf([&] { noConnection.AddParam(1, 5); }));
    CDatabaseConnection db;
    db.Open(qvtest::freshDir("db") / "a.db");
    CDatabaseQuery noText(&db, "");
    EXPECT_EQ(ansi("Неверный SQL запрос"), errorOf([&] { noText.AddParam(1, 5); }));
    CDatabaseQuery badSql(&db, "SELEKT 1");
    EXPECT_EQ("SQL logic error", errorOf([&] { badSql.Prepare(); }));
}

// Before NextRow or Prepare there is no statement, so every column accessor throws "Запрос не
// создан".
TEST_F(DatabaseTest, ColumnsWithoutAStatementFail) {
    CDatabaseQuery q(&db, "SELECT 1");
    int i = 0;
    std::string s;
    EXPECT_EQ(ansi("Запрос не создан"), errorOf([&] { q.GetColumn(0, i); }));
    EXPECT_EQ(ansi("Запрос не создан"), errorOf([&] { q.GetColumn(0, s); }));
    EXPECT_EQ(ansi("Запрос не создан"), errorOf([&] { q.IsColumnNull(0); }));
}

// Execute accepts only a finished step. A SELECT produces a row, so it throws with SQLite's text
// for that result. Running the same bound insert twice adds two rows, so the statement is reset
// between runs and its bindings are kept.
TEST_F(DatabaseTest, ExecuteOfARowThrowsAndExecuteTwiceRunsTwice) {
    CDatabaseQuery select(&db, "SELECT 1");
    EXPECT_EQ("another row available", errorOf([&] { select.Execute(); }));

    CDatabaseQuery insert(&db, "INSERT INTO Bookmark(FileName, Time, Comment) VALUES(?, ?, ?)");
    const std::string name = "a.ogg", comment = "c";
    insert.AddParam(1, name);
    // The L suffix picks the long overload of AddParam.
    insert.AddParam(2, 7L);
    insert.AddParam(3, comment);
    insert.Execute();
    insert.Execute();
    EXPECT_EQ("2", RawDb(file).scalar("SELECT COUNT(*) FROM Bookmark WHERE Time=7"));
}

// Only the first statement of the text is prepared and the tail is ignored, so one row is
// inserted, not two.
TEST_F(DatabaseTest, OnlyTheFirstStatementRuns) {
    CDatabaseQuery q(&db, "INSERT INTO Bookmark(Time) VALUES(1); INSERT INTO Bookmark(Time) VALUES(2)");
    q.Execute();
    EXPECT_EQ("1", RawDb(file).scalar("SELECT COUNT(*) FROM Bookmark"));
}

// Checks the binding rules. An empty byte vector binds NULL, while an empty string binds an empty
// text, whose typeof is text. AddParam without a value binds NULL, and a long above 32 bits is
// stored in full.
TEST_F(DatabaseTest, BindingsAndColumnsByType) {
    CDatabaseQuery insert(&db,
                          "INSERT INTO VideoMetaData(FileName, StartTime, Signature, SignError, DocumentId) "
                          "VALUES(?, ?, ?, ?, ?)");
    const std::string empty, name = "x";
    const std::vector<unsigned char> noBytes;
    insert.AddParam(1, name);
    // 4294967301 is 2^32 + 5. It is stored whole (see the StartTime check), but reading it back
    // into long or int gives 5, its low 32 bits.
    insert.AddParam(2, 4294967301L);
    insert.AddParam(3, noBytes);
    insert.AddParam(4, empty);
    insert.AddParam(5);
    insert.Execute();
    RawDb raw(file);
    EXPECT_EQ("<null>", raw.scalar("SELECT Signature FROM VideoMetaData"));
    EXPECT_EQ("text", raw.scalar("SELECT typeof(SignError) FROM VideoMetaData"));
    EXPECT_EQ("<null>", raw.scalar("SELECT DocumentId FROM VideoMetaData"));
    EXPECT_EQ("4294967301", raw.scalar("SELECT StartTime FROM VideoMetaData"));

    // CAST(X'61006263' AS TEXT) is the bytes a, 0, b, c. The string read stops at the zero and
    // gives "a". X'0001FF' is a three-byte blob, read into both vector types.
    CDatabaseQuery select(&db,
                          "SELECT StartTime, DocumentId, Signature, CAST(X'61006263' AS TEXT), X'0001FF' "
                          "FROM VideoMetaData");
    ASSERT_TRUE(select.NextRow());
    long start = 0;
    int startInt = 0;
    // document starts as "previous" to show that reading a NULL into a string leaves it as it was,
    // and signature starts as {9, 9} to show that a NULL blob clears the vector.
    std::string document = "previous", withZero;
    std::vector<unsigned char> signature{9, 9}, blob;
    std::vector<char> charBlob;
    select.GetColumn(0, start);
    select.GetColumn(0, startInt);
    select.GetColumn(1, document);
    select.GetColumn(2, signature);
    select.GetColumn(3, withZero);
    select.GetColumn(4, blob);
    select.GetColumn(4, charBlob);
    EXPECT_EQ(5, start);
    EXPECT_EQ(5, startInt);
    EXPECT_TRUE(select.IsColumnNull(1));
    EXPECT_FALSE(select.IsColumnNull(0));
    EXPECT_EQ("previous", document);
    EXPECT_TRUE(signature.empty());
    EXPECT_EQ("a", withZero);
    EXPECT_EQ((std::vector<unsigned char>{0, 1, 255}), blob);
    EXPECT_EQ(3u, charBlob.size());
    // The table has a single row, so the second NextRow reports the end.
    EXPECT_FALSE(select.NextRow());
}

// Without the table, both saving and getStartTimes fail with SQLite's generic message, not one
// from the layer.
TEST_F(DatabaseTest, MissingTableIsSqlLogicError) {
    RawDb(file).exec("DROP TABLE VideoMetaData");
    DbVideoMetaData record("a.ogg", 1, 2, "m", "i", {}, "", "");
    EXPECT_EQ("SQL logic error", errorOf([&] { record.saveToDb(db); }));
    EXPECT_EQ("SQL logic error", errorOf([&] { DbVideoMetaData::getStartTimes(db); }));
}

// With no sign error, the signature goes in as a blob and SignError stays NULL; only the first two
// bytes are compared in hex. Loading returns every field, and the NULL SignError comes back as an
// empty string.
TEST_F(DatabaseTest, SaveWithSignatureStoresTheBlob) {
    DbVideoMetaData record("a.ogg", 100, 200, "ETP", "7701_na;102", {0x30, 0x82, 0x00}, "", "doc");
    record.saveToDb(db);
    RawDb raw(file);
    EXPECT_EQ("<null>", raw.scalar("SELECT SignError FROM VideoMetaData"));
    EXPECT_EQ("3082", raw.scalar("SELECT hex(substr(Signature, 1, 2)) FROM VideoMetaData"));
    std::unique_ptr<DbVideoMetaData> back(DbVideoMetaData::loadFromDb(db, "a.ogg"));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(100, back->startTime);
    EXPECT_EQ(200, back->endTime);
    EXPECT_EQ("ETP", back->marketPlaceCode);
    EXPECT_EQ("7701_na;102", back->memberId);
    EXPECT_EQ(record.signature, back->signature);
    EXPECT_EQ("", back->signError);
    EXPECT_EQ("doc", back->documentId);
}

// A non-empty signError makes the save store NULL in place of the given signature. Commas become
// semicolons, and CR, LF and tab become two-character escapes, so "a,b\r\nc\td" is stored as
// "a;b\\r\\nc\\td". Code-page text is stored as UTF-8 (the raw read) and converted back on load
// (compared through ansi).
TEST_F(DatabaseTest, SignErrorWinsOverSignatureAndIsCleaned) {
    DbVideoMetaData record("a.ogg", 1, 2, "m", "i", {1, 2}, "a,b\r\nc\td", "");
    record.saveToDb(db);
    DbVideoMetaData russian("b.ogg", 1, 2, "m", "i", {}, ansi("Ключ не найден"), "");
    russian.saveToDb(db);
    RawDb raw(file);
    EXPECT_EQ("<null>", raw.scalar("SELECT Signature FROM VideoMetaData WHERE FileName='a.ogg'"));
    EXPECT_EQ("a;b\\r\\nc\\td", raw.scalar("SELECT SignError FROM VideoMetaData WHERE FileName='a.ogg'"));
    EXPECT_EQ("Ключ не найден", raw.scalar("SELECT SignError FROM VideoMetaData WHERE FileName='b.ogg'"));
    std::unique_ptr<DbVideoMetaData> a(DbVideoMetaData::loadFromDb(db, "a.ogg"));
    std::unique_ptr<DbVideoMetaData> b(DbVideoMetaData::loadFromDb(db, "b.ogg"));
    EXPECT_EQ("a;b\\r\\nc\\td", a->signError);
    EXPECT_TRUE(a->signature.empty());
    EXPECT_EQ(ansi("Ключ не найден"), b->signError);
}

// An empty signature and an empty error are both stored as NULL, not as empty values.
TEST_F(DatabaseTest, EmptySignatureAndErrorStoreNull) {
    DbVideoMetaData("a.ogg", 1, 2, "m", "i", {}, "", "").saveToDb(db);
    RawDb raw(file);
    EXPECT_EQ("<null>", raw.scalar("SELECT Signature FROM VideoMetaData"));
    EXPECT_EQ("<null>", raw.scalar("SELECT SignError FROM VideoMetaData"));
}

// An unknown name gives nullptr. For a name with two rows, the first inserted row (StartTime 1) is
// returned. A stored 4294967301 loads as 5, its low 32 bits.
TEST_F(DatabaseTest, LoadByNameGivesTheFirstRowOrNull) {
    EXPECT_EQ(nullptr, DbVideoMetaData::loadFromDb(db, "none.ogg"));
    RawDb(file).exec(
        "INSERT INTO VideoMetaData(FileName, StartTime) VALUES('a.ogg', 1), ('a.ogg', 2), ('t.ogg', "
        "4294967301)");
    std::unique_ptr<DbVideoMetaData> a(DbVideoMetaData::loadFromDb(db, "a.ogg"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->startTime);
    std::unique_ptr<DbVideoMetaData> t(DbVideoMetaData::loadFromDb(db, "t.ogg"));
    EXPECT_EQ(5, t->startTime);
}

// File names go in as bound parameters. The quoted text matches no row, so the delete removes
// nothing and the load finds nothing, while a.ogg survives.
TEST_F(DatabaseTest, FileNameIsBoundNotSpliced) {
    DbVideoMetaData("a.ogg", 1, 2, "m", "i", {}, "", "").saveToDb(db);
    DbVideoMetaData hostile("x' OR '1'='1", 1, 2, "m", "i", {}, "", "");
    hostile.del(db);
    EXPECT_EQ(nullptr, DbVideoMetaData::loadFromDb(db, "nothing' OR '1'='1"));
    EXPECT_EQ("1", RawDb(file).scalar("SELECT COUNT(*) FROM VideoMetaData WHERE FileName='a.ogg'"));
}

// Only b.ogg gets a file in the video store. The range load takes rows with StartTime from 10 to
// 30 inclusive into a set ordered by file name, so a.ogg's rows at 10 and 15 collapse to the
// first. That leaves a.ogg, b.ogg and c.ogg, while e.ogg at 40 is out. A reversed range gives
// nothing, the presence filter leaves b.ogg alone, and document d2 gives a.ogg at 15 and c.ogg.
TEST_F(DatabaseTest, RangesAreInclusiveUniqueAndFilteredByPresence) {
    const fs::path store = GetVideoStoragePath();
    std::ofstream(store / "b.ogg") << "video";
    RawDb(file).exec(
        "INSERT INTO VideoMetaData(FileName, StartTime, EndTime, DocumentId) VALUES"
        "('a.ogg', 10, 11, 'd1'), ('b.ogg', 20, 21, 'd1'), ('a.ogg', 15, 16, 'd2'), ('c.ogg', 30, 31, 'd2'),"
        "('e.ogg', 40, 41, 'd1')");
    std::set<DbVideoMetaData> all = DbVideoMetaData::loadFromDb(db, 10, 30, false);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(10, all.begin()->startTime);  // the first row of a.ogg
    EXPECT_TRUE(DbVideoMetaData::loadFromDb(db, 30, 10, false).empty());
    std::set<DbVideoMetaData> present = DbVideoMetaData::loadFromDb(db, 0, 100, true);
    ASSERT_EQ(1u, present.size());
    EXPECT_EQ("b.ogg", present.begin()->fileName);
    std::set<DbVideoMetaData> d2 = DbVideoMetaData::loadFromDb(db, 0, 100, false, "d2");
    ASSERT_EQ(2u, d2.size());
    EXPECT_EQ(15, d2.begin()->startTime);

    // a.ogg has rows, but its file is absent from the store, so the checked load gives nullptr.
    std::unique_ptr<DbVideoMetaData> missing(DbVideoMetaData::loadFromDbAndCheckExists(db, "a.ogg"));
    EXPECT_EQ(nullptr, missing);
    std::unique_ptr<DbVideoMetaData> there(DbVideoMetaData::loadFromDbAndCheckExists(db, "b.ogg"));
    ASSERT_NE(nullptr, there);
    EXPECT_EQ(20, there->startTime);
}

// Only rows whose file is present count, and each start time appears once: a.ogg 10 and b.ogg 10
// and 30 give {10, 30}. gone.ogg and the row with an empty name are left out. Limited to d1, the
// result is {10}.
TEST_F(DatabaseTest, StartTimesOfPresentFilesOnce) {
    const fs::path store = GetVideoStoragePath();
    std::ofstream(store / "a.ogg") << "video";
    std::ofstream(store / "b.ogg") << "video";
    RawDb(file).exec(
        "INSERT INTO VideoMetaData(FileName, StartTime, DocumentId) VALUES"
        "('a.ogg', 10, 'd1'), ('b.ogg', 10, 'd1'), ('b.ogg', 30, 'd2'), ('gone.ogg', 20, 'd1'), ('', 40, "
        "'d1')");
    EXPECT_EQ((std::set<long>{10, 30}), DbVideoMetaData::getStartTimes(db));
    EXPECT_EQ((std::set<long>{10}), DbVideoMetaData::getStartTimes(db, "d1"));
}

// del matches on the file name alone, so both a.ogg rows go whatever their times, and 3 rows
// become 1.
TEST_F(DatabaseTest, DeleteRemovesEveryRowOfTheName) {
    RawDb(file).exec(
        "INSERT INTO VideoMetaData(FileName, StartTime) VALUES('a.ogg', 1), ('a.ogg', 2), ('b.ogg', 3)");
    DbVideoMetaData("a.ogg", 0, 0, "", "", {}, "", "").del(db);
    EXPECT_EQ("1", RawDb(file).scalar("SELECT COUNT(*) FROM VideoMetaData"));
}

// With FileName as primary key, a second save of the same record does not replace the row. It
// fails with SQLite's constraint message and the count stays 1.
TEST(DatabaseUniqueSchemaTest, SecondSaveOfAFileFailsWithConstraint) {
    const fs::path file = qvtest::freshDir("db") / "plugin.db";
    RawDb(file).exec(UNIQUE_SCHEMA);
    CDatabaseConnection db;
    db.Open(file);
    DbVideoMetaData record("a.ogg", 1, 2, "m", "i", {}, "", "");
    record.saveToDb(db);
    EXPECT_EQ("constraint failed", errorOf([&] { record.saveToDb(db); }));
    EXPECT_EQ("1", RawDb(file).scalar("SELECT COUNT(*) FROM VideoMetaData"));
}

// The set is keyed by time. The two rows at 50 keep the first ("fifty"), a NULL comment becomes
// empty, -3 is kept, and 4294967301 wraps to 5. The b.ogg row is excluded, so a.ogg's five rows
// give four marks.
TEST_F(DatabaseTest, BookmarksLoadOnePerMomentInTimeOrder) {
    RawDb(file).exec(
        "INSERT INTO Bookmark(FileName, Time, Comment) VALUES"
        "('a.ogg', 50, 'fifty'), ('a.ogg', -3, 'negative'), ('a.ogg', 50, 'again'), ('a.ogg', 7, NULL),"
        "('a.ogg', 4294967301, 'wrapped'), ('b.ogg', 1, 'other')");
    std::set<DbBookmark> marks = DbBookmark::loadFromDb(db, "a.ogg");
    ASSERT_EQ(4u, marks.size());
    auto it = marks.begin();
    EXPECT_EQ(-3, it->time);
    EXPECT_EQ("negative", it->comment);
    ++it;
    EXPECT_EQ(5, it->time);
    EXPECT_EQ("wrapped", it->comment);
    ++it;
    EXPECT_EQ(7, it->time);
    EXPECT_EQ("", it->comment);
    ++it;
    EXPECT_EQ(50, it->time);
    EXPECT_EQ("fifty", it->comment);
    EXPECT_EQ("a.ogg", it->fileName);
    EXPECT_TRUE(DbBookmark::loadFromDb(db, "none.ogg").empty());
}

// store writes the comment's bytes without UTF-8 conversion, unlike SignError. update matches on
// both file name and time, so the b.ogg/43 and a.ogg/99 updates change nothing. del then removes
// the row for a.ogg at 42 even though its comment has since changed, so it matches on file name
// and time, not on the comment.
TEST_F(DatabaseTest, BookmarkStoreUpdateDelete) {
    const std::string comment = ansi("Метка");
    DbBookmark mark("a.ogg", 42, comment);
    mark.store(db);
    DbBookmark("a.ogg", 43, "other").store(db);
    RawDb raw(file);
    EXPECT_EQ(comment, raw.scalar("SELECT Comment FROM Bookmark WHERE Time=42"));  // bytes unchanged

    DbBookmark("a.ogg", 42, "changed").update(db);
    DbBookmark("b.ogg", 43, "not this").update(db);
    DbBookmark("a.ogg", 99, "no row").update(db);
    EXPECT_EQ("changed", raw.scalar("SELECT Comment FROM Bookmark WHERE Time=42"));
    EXPECT_EQ("other", raw.scalar("SELECT Comment FROM Bookmark WHERE Time=43"));
    EXPECT_EQ("2", raw.scalar("SELECT COUNT(*) FROM Bookmark"));

    mark.del(db);
    EXPECT_EQ("1", raw.scalar("SELECT COUNT(*) FROM Bookmark"));
    EXPECT_EQ("<none>", raw.scalar("SELECT Comment FROM Bookmark WHERE Time=42"));
}
