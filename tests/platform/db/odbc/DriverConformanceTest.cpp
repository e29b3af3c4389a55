// One table of driver behaviours run on every back end: the native MariaDB and SQLite drivers,
// and the ODBC driver on MariaDB's and SQLite's ODBC drivers. The native drivers are the
// reference: the ODBC driver must give the same results through a driver we did not write.
#include "OdbcTestSupport.h"
#include "support/DbTestServer.h"
#include "platform/db/DbTestSupport.h"

#include "platform/core/DateUtils.h"
#include "platform/db/MariaDBDriver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each test runs once per back end named in the instantiation below; GetParam() says which one,
// and Db is a session already connected with Opts.
class DriverConformance : public ::testing::TestWithParam<TBackend> {
protected:
    QTemporaryDir Dir;
    // Opts is kept after SetUp so tests can open second sessions with identical settings.
    TDbConnectOptions Opts;
    std::unique_ptr<TDbDriver> Db;

    void SetUp() override
    {
        // When the back end cannot be set up the test fails with kNoTestMySQL rather than being
        // skipped.
        if (!BackendOptions(GetParam(), QStringLiteral("qtv_platform_db_odbc"), Dir, Opts))
            GTEST_FAIL() << kNoTestMySQL;
        Db = MakeDriver(GetParam());
        Db->Connect(Opts);
    }
    // True for the back ends IsMySQLFamily accepts; tests use it to pick the dialect and to limit
    // checks to server engines.
    bool MySQL() const { return IsMySQLFamily(GetParam()); }
    // Exec discards result rows by passing no sink; Select collects columns and rows into a buffer
    // returned by value.
    void Exec(const QString& sql, const TDbParams& params = {}) { Db->Execute(sql, params, nullptr); }
    TDbBufferSink Select(const QString& sql, const TDbParams& params = {})
    {
        TDbBufferSink sink;
        Db->Execute(sql, params, &sink);
        return sink;
    }
    // Dropping first makes each test start from an empty table even when an earlier run left one
    // behind on the server.
    void Recreate(const QString& table, const QString& columns)
    {
        Exec(QStringLiteral("DROP TABLE IF EXISTS ") + table);
        Exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
    }
};

// Turns each back end into the suffix of the test's name instead of an index.
std::string ParamName(const ::testing::TestParamInfo<TBackend>& info)
{
    return BackendName(info.param);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, DriverConformance,
                         ::testing::Values(TBackend::MariaDB, TBackend::OdbcMariaDB, TBackend::SQLite, TBackend::OdbcSQLite),
                         ParamName);

TEST_P(DriverConformance, ColumnMetadata)
{
    // The column definitions differ by dialect but name the same columns in the same order, so one
    // expectation list serves both.
    Recreate(QStringLiteral("AllTypes"),
             MySQL() ? QStringLiteral("ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, Code VARCHAR(20) NOT NULL, "
                                      "Name VARCHAR(100), Fix CHAR(3) NOT NULL, Price DECIMAL(18,4) NOT NULL, "
                                      "Qty DOUBLE, Active TINYINT(1), Small SMALLINT, Big BIGINT, Born DATE, "
                                      "Stamp DATETIME, Notes TEXT, Photo BLOB")
                     : QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT, Code VARCHAR(20) NOT NULL, "
                                      "Name NVARCHAR(100), Fix CHAR(3) NOT NULL, Price DECIMAL(18,4) NOT NULL, "
                                      "Qty FLOAT, Active BOOLEAN, Small SMALLINT, Big BIGINT, Born DATE, "
                                      "Stamp DATETIME, Notes TEXT, Photo BLOB"));
    // Non-ASCII text, a four-place decimal, a value beyond 32 bits and a blob with a zero byte
    // test value conversion along with metadata.
    Exec(QStringLiteral("INSERT INTO AllTypes (Code, Name, Fix, Price, Qty, Active, Small, Big, Born, Stamp, Notes, "
                        "Photo) VALUES ('Ñ1', 'Jalapeño', 'abc', 1234.5678, 0.5, 1, 300, 9000000000, '2024-01-31', "
                        "'2024-01-31 10:20:30', 'notes', x'00ff')"));
    // Alias copies Code and Two is computed, checking the origin reported for an aliased column
    // and the empty origin of an expression.
    TDbBufferSink s = Select(QStringLiteral("SELECT t.*, t.Code AS Alias, 1 + 1 AS Two FROM AllTypes t"));
    // Adds the expected text of the row's cell to a column expectation; a null pointer skips that
    // comparison.
    struct Expect : TColumnExpect {
        const char* value;
    };
    std::vector<Expect> expects = {
        {"ID", TDbColumnType::Integer, 0, false, true, true, "AllTypes.ID", "1"},
        {"Code", TDbColumnType::String, 20, true, false, false, "AllTypes.Code", "Ñ1"},
        {"Name", TDbColumnType::String, 100, false, false, false, "AllTypes.Name", "Jalapeño"},
        {"Fix", TDbColumnType::FixedString, 3, true, false, false, "AllTypes.Fix", "abc"},
        {"Price", TDbColumnType::Decimal, 0, true, false, false, "AllTypes.Price", "1234.5678"},
        {"Qty", TDbColumnType::Float, 0, false, false, false, "AllTypes.Qty", "0.5"},
        {"Active", TDbColumnType::Boolean, 0, false, false, false, "AllTypes.Active", "1"},
        {"Small", TDbColumnType::SmallInt, 0, false, false, false, "AllTypes.Small", "300"},
        {"Big", TDbColumnType::LargeInt, 0, false, false, false, "AllTypes.Big", "9000000000"},
        {"Born", TDbColumnType::Date, 0, false, false, false, "AllTypes.Born", "2024-01-31"},
        {"Stamp", TDbColumnType::DateTime, 0, false, false, false, "AllTypes.Stamp", "2024-01-31 10:20:30"},
        {"Notes", TDbColumnType::Memo, 0, false, false, false, "AllTypes.Notes", "notes"},
        {"Photo", TDbColumnType::Blob, 0, false, false, false, "AllTypes.Photo", nullptr},
        {"Alias", TDbColumnType::String, 20, true, false, false, "AllTypes.Code", "Ñ1"},
        {"Two", GetParam() == TBackend::SQLite ? TDbColumnType::LargeInt : TDbColumnType::Integer, 0, false, false,
         false, "", "2"},
    };
    // What the third-party ODBC drivers cannot tell: MariaDB's reports TINYINT(1) as a plain
    // tinyint; SQLite's reports declared types without their sizes and an alias as its own origin.
    for (Expect& e : expects) {
        const QByteArray n(e.name);
        if (GetParam() == TBackend::OdbcMariaDB && n == "Active")
            e.type = TDbColumnType::TinyInt;
        if (GetParam() == TBackend::OdbcSQLite) {
            if (n == "Fix")
                e.type = TDbColumnType::String;
            // Through SQLite's ODBC driver a DECIMAL(18,4) comes out as a string of size 18, and a
            // BLOB as bytes of size 255.
            if (n == "Price") {
                e.type = TDbColumnType::String;
                e.size = 18;
            }
            if (n == "Photo") {
                e.type = TDbColumnType::Bytes;
                e.size = 255;
            }
            if (n == "Alias")
                e.origin = "AllTypes.Alias";
        }
    }
    // The exact count also catches extra or missing columns: 13 table columns plus Alias and Two
    // make 15.
    ASSERT_EQ(s.Columns.size(), int(expects.size()));
    ASSERT_EQ(s.Rows.size(), 1);
    for (const Expect& e : expects) {
        const TDbColumn* c = Col(s.Columns, e.name);
        ASSERT_NE(c, nullptr) << e.name;
        ExpectColumn(*c, e);
        if (e.value) {
            // The cell index is the column's position, found by subtracting the start of the
            // column array from the matching pointer.
            EXPECT_EQ(s.Rows[0][int(c - s.Columns.data())].ToString(), QString::fromUtf8(e.value)) << e.name;
        }
    }
    // Precision and scale are checked only where Price is reported as Decimal, which leaves out
    // SQLite's ODBC driver.
    if (Col(s.Columns, "Price")->Type == TDbColumnType::Decimal) {
        EXPECT_EQ(Col(s.Columns, "Price")->Precision, 18);
        EXPECT_EQ(Col(s.Columns, "Price")->Scale, 4);
    }
    // Column 12 is Photo, whose bytes are compared here because its expectation carries no text.
    EXPECT_EQ(s.Rows[0][12].ToBytes(), QByteArray("\x00\xff", 2));
}

TEST_P(DriverConformance, KeyColumnsFollowTableChanges)
{
    // The ODBC driver learns key columns once per table; a re-created table must not keep old ones.
    Recreate(QStringLiteral("Keyed"), QStringLiteral("A INTEGER NOT NULL PRIMARY KEY, B INTEGER NOT NULL"));
    // The first select learns the keys; the second repeats it to check the remembered answer.
    TDbBufferSink s = Select(QStringLiteral("SELECT A, B FROM Keyed"));
    EXPECT_TRUE(s.Columns[0].Key);
    EXPECT_FALSE(s.Columns[1].Key);
    s = Select(QStringLiteral("SELECT A, B FROM Keyed"));
    EXPECT_TRUE(s.Columns[0].Key);
    // The key moves from A to B under the same table name, so a stale remembered key would show up
    // on A.
    Recreate(QStringLiteral("Keyed"), QStringLiteral("A INTEGER NOT NULL, B INTEGER NOT NULL PRIMARY KEY"));
    s = Select(QStringLiteral("SELECT A, B FROM Keyed"));
    EXPECT_FALSE(s.Columns[0].Key);
    EXPECT_TRUE(s.Columns[1].Key);
}

TEST_P(DriverConformance, ParametersRoundTrip)
{
    Recreate(QStringLiteral("Params"),
             MySQL() ? QStringLiteral("ID INT AUTO_INCREMENT PRIMARY KEY, T VARCHAR(60), D DATE, DT DATETIME, "
                                      "F DOUBLE, M DECIMAL(18,4), B BLOB, N INT")
                     : QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT, T VARCHAR(60), D DATE, DT DATETIME, "
                                      "F REAL, M DECIMAL(18,4), B BLOB, N INTEGER"));
    const TDateTime when = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
    // Quotes, a backslash escape, a statement separator, a comment marker and multibyte characters
    // together; the value must come back unchanged.
    const QString hostile = QString::fromUtf8("O'Brien\\'; DROP TABLE Params; -- ñ €");
    // Parameter names match markers regardless of case ("T" fills :t), and :n gets no value.
    Exec(QStringLiteral("INSERT INTO Params (T, D, DT, F, M, B, N) VALUES (:t, :d, :dt, :f, :m, :b, :n)"),
         {{QStringLiteral("T"), Variant(hostile)},
          {QStringLiteral("d"), Variant(when), TDbParam::Date},
          {QStringLiteral("dt"), Variant(when)},
          {QStringLiteral("f"), Variant(0.1)},
          {QStringLiteral("m"), Variant(Currency::FromRaw(-12345678))},
          {QStringLiteral("b"), Variant(QByteArray("\x00'\\", 3))}});
    // A single-row insert into a freshly created table reports one affected row and the first key,
    // 1.
    EXPECT_EQ(Db->AffectedRows(), 1);
    EXPECT_EQ(Db->LastInsertId(), 1);
    // :id and :T are filled from "id" and "t", so lookup ignores case in the query as well.
    TDbBufferSink s = Select(QStringLiteral("SELECT T, D, DT, F, M, B, N FROM Params WHERE ID = :id AND T = :T"),
                             {{QStringLiteral("id"), Variant(1)}, {QStringLiteral("t"), Variant(hostile)}});
    ASSERT_EQ(s.Rows.size(), 1);
    const auto& r = s.Rows[0];
    EXPECT_EQ(r[0].ToString(), hostile);
    EXPECT_EQ(r[1].ToString(), QStringLiteral("2024-05-06"));
    // Only the first 19 characters, date and time to the second, are compared.
    EXPECT_EQ(r[2].ToString().left(19), QStringLiteral("2024-05-06 07:08:09"));
    EXPECT_DOUBLE_EQ(r[3].ToDouble(), 0.1);
    // Currency raw -12345678 reads back as -1234.5678, four decimal places, through the
    // DECIMAL(18,4) column.
    EXPECT_EQ(r[4].ToString(), QStringLiteral("-1234.5678"));
    // NUL, quote and backslash bytes must survive binding as a blob.
    EXPECT_EQ(r[5].ToBytes(), QByteArray("\x00'\\", 3));
    EXPECT_TRUE(r[6].IsNull());  // a marker without a value is NULL
}

TEST_P(DriverConformance, ExactDecimalsAndUnsignedNumbersRoundTrip)
{
    if (!MySQL())
        GTEST_SKIP() << "SQLite keeps decimals as doubles";
    // DECIMAL(38,10) holds more digits than a double carries exactly, and U is an unsigned 64-bit
    // column.
    Recreate(QStringLiteral("Exact"), QStringLiteral("ID INT PRIMARY KEY, M DECIMAL(38,10), P DECIMAL(18,4), U BIGINT UNSIGNED"));
    const struct {
        int id;
        const char* m;
        const char* p;
        Variant u;
    } rows[] = {
        {1, "1234567890123456789012345678.0123456789", "12345678901234.5678", Variant(18446744073709551615ULL)},
        {2, "-0.0000000001", "-99999999999999.9999", Variant(TBcd::Parse(u"9223372036854775808"))},
    };
    // Each row's decimals are parsed from text into TBcd, never passed through a floating-point
    // type.
    for (const auto& r : rows)
        Exec(QStringLiteral("INSERT INTO Exact (ID, M, P, U) VALUES (:id, :m, :p, :u)"),
             {{QStringLiteral("id"), Variant(r.id)},
              {QStringLiteral("m"), Variant(TBcd::Parse(QString::fromLatin1(r.m)))},
              {QStringLiteral("p"), Variant(TBcd::Parse(QString::fromLatin1(r.p)))},
              {QStringLiteral("u"), r.u}});
    TDbBufferSink s = Select(QStringLiteral("SELECT M, P, U FROM Exact ORDER BY ID"));
    // An unsigned BIGINT is reported as a Decimal of 20 digits with no fraction, the width of
    // 18446744073709551615.
    EXPECT_EQ(s.Columns[2].Type, TDbColumnType::Decimal);
    EXPECT_EQ(s.Columns[2].Precision, 20);
    EXPECT_EQ(s.Columns[2].Scale, 0);
    ASSERT_EQ(s.Rows.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // M and P are compared after parsing both sides, not as the text each back end returns.
        EXPECT_EQ(TBcd::Parse(s.Rows[i][0].ToString()), TBcd::Parse(QString::fromLatin1(rows[i].m))) << i;
        EXPECT_EQ(TBcd::Parse(s.Rows[i][1].ToString()), TBcd::Parse(QString::fromLatin1(rows[i].p))) << i;
        // U is compared as text, since the largest unsigned value does not fit a signed 64-bit
        // integer.
        EXPECT_EQ(s.Rows[i][2].ToString(), rows[i].u.ToString()) << i;
    }
}

TEST_P(DriverConformance, TextWithoutParametersIsSentAsItStands)
{
    // With no parameters, the colons in '10:30:00' and ':x' must not be taken as markers.
    TDbBufferSink s = Select(QStringLiteral("SELECT '10:30:00' AS C, ':x' AS D"));
    EXPECT_EQ(s.Rows[0][0].ToString(), QStringLiteral("10:30:00"));
    EXPECT_EQ(s.Rows[0][1].ToString(), QStringLiteral(":x"));
}

TEST_P(DriverConformance, LongValuesArriveWhole)
{
    // Longer than one read of the ODBC driver, with characters of several bytes across the cut.
    Recreate(QStringLiteral("LongValues"), QStringLiteral("T TEXT, B BLOB"));
    QString text;
    // Steps with i % 3 == 0 add "a€" (1 + 3 UTF-8 bytes), the others "ñ" (2 bytes); over 7000
    // steps that is 2334 × 2 + 4666 = 9334 characters and 18668 UTF-8 bytes.
    for (int i = 0; i < 7000; ++i)
        text += QString::fromUtf8(i % 3 ? "ñ" : "a€");
    QByteArray bytes;
    // Multiplying by 7 and truncating to char cycles through every byte value, zero included,
    // across the 50000 bytes.
    for (int i = 0; i < 50000; ++i)
        bytes.append(char(i * 7));
    Exec(QStringLiteral("INSERT INTO LongValues VALUES (:t, :b)"),
         {{QStringLiteral("t"), Variant(text)}, {QStringLiteral("b"), Variant(bytes)}});
    TDbBufferSink s = Select(QStringLiteral("SELECT T, B FROM LongValues"));
    ASSERT_EQ(s.Rows.size(), 1);
    EXPECT_EQ(s.Rows[0][0].ToString(), text);
    EXPECT_EQ(s.Rows[0][1].ToBytes(), bytes);
}

TEST_P(DriverConformance, AffectedRowsCountMatchedRows)
{
    Recreate(QStringLiteral("Found"), QStringLiteral("A INTEGER, B INTEGER"));
    Exec(QStringLiteral("INSERT INTO Found VALUES (1,0),(1,0),(1,0),(2,0)"));
    // One multi-row insert reports all 4 rows.
    EXPECT_EQ(Db->AffectedRows(), 4);
    struct Case {
        const char* sql;
        qint64 affected;
    } cases[] = {
        {"UPDATE Found SET B = 0 WHERE A = 1", 3},  // values unchanged: still the matched rows
        {"SELECT * FROM Found", 0},
        {"DELETE FROM Found WHERE A = 9", 0},
        {"DELETE FROM Found WHERE A = 2", 1},
    };
    for (const Case& c : cases) {
        Exec(QString::fromLatin1(c.sql));
        EXPECT_EQ(Db->AffectedRows(), c.affected) << c.sql;
    }
}

TEST_P(DriverConformance, ScriptStopsAtFirstFailure)
{
    // All three tables are dropped so neither an earlier run's rows nor its trigger survive.
    Exec(QStringLiteral("DROP TABLE IF EXISTS S1"));
    Exec(QStringLiteral("DROP TABLE IF EXISTS S2"));
    Exec(QStringLiteral("DROP TABLE IF EXISTS S3"));
    // The MySQL family keeps the trigger body whole with DELIMITER lines; native SQLite's body has
    // inner semicolons and still counts as one statement.
    const QString trigger =
        MySQL() ? QStringLiteral("DELIMITER $$\nCREATE TRIGGER S1T BEFORE INSERT ON S1 FOR EACH ROW BEGIN "
                                 "SET NEW.X = NEW.X * 10; END$$\nDELIMITER ;\n")
        : GetParam() == TBackend::SQLite
            ? QStringLiteral("CREATE TRIGGER S1T AFTER INSERT ON S1 WHEN NEW.X < 10 BEGIN "
                             "UPDATE S1 SET X = X * 10 WHERE X = NEW.X; SELECT 1; END;\n")
            // SQLite's ODBC driver refuses any ";" inside a statement, so no trigger body passes it.
            : QString();
    // The comment line holds a semicolon and the script contains a SELECT; neither may stop or
    // split the script wrongly.
    Db->ExecuteScript(QStringLiteral("CREATE TABLE S1 (X INTEGER);\n-- a comment; with a semicolon\n"
                                     "INSERT INTO S1 VALUES (1);\nSELECT * FROM S1;\n") +
                      trigger + QStringLiteral("INSERT INTO S1 VALUES (2);"));
    // With a trigger the 2 ends up as 20 (MySQL's BEFORE trigger multiplies NEW.X, SQLite's
    // updates the row afterwards), so the sum is 1 + 20 = 21; without one it is 1 + 2 = 3.
    EXPECT_EQ(Select(QStringLiteral("SELECT SUM(X) FROM S1")).Rows[0][0].ToInt(), trigger.isEmpty() ? 3 : 21);
    // The 100 before the failing line stays, while the failing insert and S2 never take effect.
    EXPECT_THROW(Db->ExecuteScript(QStringLiteral("INSERT INTO S1 VALUES (100);\nINSERT INTO Missing VALUES (1);\n"
                                                  "CREATE TABLE S2 (X INTEGER);")),
                 EDAError);
    // The session stays usable and nothing after the failure ran.
    EXPECT_FALSE(Db->TableNames().contains(QStringLiteral("S2"), Qt::CaseInsensitive));
    EXPECT_TRUE(Db->TableNames().contains(QStringLiteral("S1"), Qt::CaseInsensitive));
    // Three rows: the 1, the second insert and the 100.
    EXPECT_EQ(Select(QStringLiteral("SELECT COUNT(*) FROM S1")).Rows[0][0].ToInt(), 3);
}

TEST_P(DriverConformance, Transactions)
{
    Recreate(QStringLiteral("Tx"), QStringLiteral("A INTEGER"));
    EXPECT_FALSE(Db->InTransaction());
    // Commit with no open transaction fails.
    EXPECT_THROW(Db->Commit(), EDAError);
    Db->StartTransaction();
    EXPECT_TRUE(Db->InTransaction());
    Exec(QStringLiteral("INSERT INTO Tx VALUES (1)"));
    Db->Rollback();
    EXPECT_FALSE(Db->InTransaction());
    Db->StartTransaction();
    Exec(QStringLiteral("INSERT INTO Tx VALUES (2)"));
    Db->Commit();
    EXPECT_FALSE(Db->InTransaction());
    // The rolled-back 1 is gone and the committed 2 stays, so the sum is 2.
    EXPECT_EQ(Select(QStringLiteral("SELECT SUM(A) FROM Tx")).Rows[0][0].ToInt(), 2);
    // Back to one statement a transaction: seen by a second session at once.
    Exec(QStringLiteral("INSERT INTO Tx VALUES (3)"));
    auto other = MakeDriver(GetParam());
    other->Connect(Opts);
    TDbBufferSink s;
    other->Execute(QStringLiteral("SELECT SUM(A) FROM Tx"), {}, &s);
    // 2 + 3 = 5 read from another session shows row 3 was committed without an explicit
    // transaction.
    EXPECT_EQ(s.Rows[0][0].ToInt(), 5);
}

TEST_P(DriverConformance, ErrorsCarryTheEngineMessage)
{
    try {
        // The table does not exist; the message must name it.
        Exec(QStringLiteral("SELECT * FROM NoSuchTable"));
        FAIL() << "no error";
    } catch (const EDAError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("NoSuchTable"), Qt::CaseInsensitive)) << e.Message().toStdString();
        if (MySQL()) {
            // For the MySQL family the server's numeric error code is also passed through.
            EXPECT_EQ(e.Code(), 1146);
        }
    }
    // The session still runs statements after an error.
    EXPECT_EQ(Select(QStringLiteral("SELECT 1")).Rows.size(), 1);
    auto closed = MakeDriver(GetParam());
    // A driver that was never connected throws from Execute.
    EXPECT_THROW(closed->Execute(QStringLiteral("SELECT 1"), {}, nullptr), EDAError);
    if (MySQL()) {
        TDbConnectOptions bad = Opts;
        // A wrong password makes Connect fail and leaves the driver disconnected.
        bad.Password = QStringLiteral("wrong");
        auto other = MakeDriver(GetParam());
        EXPECT_THROW(other->Connect(bad), EDAError);
        EXPECT_FALSE(other->Connected());
    }
}

TEST_P(DriverConformance, NamesAndVersion)
{
    Recreate(QStringLiteral("Listed"), QStringLiteral("A INTEGER"));
    EXPECT_TRUE(Db->TableNames().contains(QStringLiteral("Listed"), Qt::CaseInsensitive));
    // A version string is required on every back end; database names are listed only for server
    // engines.
    EXPECT_FALSE(Db->ServerVersion().isEmpty());
    if (MySQL()) {
        EXPECT_TRUE(Db->DatabaseNames().contains(QStringLiteral("qtv_platform_db_odbc")));
    }
}

TEST_P(DriverConformance, ServerOnlyLogin)
{
    if (!MySQL())
        GTEST_SKIP() << "files have no server";
    TDbConnectOptions o = Opts;
    // The copy points at a database that the next statement drops, so an ordinary connection to it
    // must fail.
    o.Database = QStringLiteral("qtv_platform_db_odbc_new");
    Exec(QStringLiteral("DROP DATABASE IF EXISTS qtv_platform_db_odbc_new"));
    auto plain = MakeDriver(GetParam());
    EXPECT_THROW(plain->Connect(o), EDAError);
    // ServerOnly logs in without selecting a database, so DatabaseName stays empty and CREATE
    // DATABASE can run.
    o.ServerOnly = true;
    auto server = MakeDriver(GetParam());
    server->Connect(o);
    EXPECT_EQ(server->DatabaseName(), QString());
    server->Execute(QStringLiteral("CREATE DATABASE qtv_platform_db_odbc_new"), {}, nullptr);
    o.ServerOnly = false;
    // The same driver whose Connect failed earlier now connects, since the database exists.
    plain->Connect(o);
    EXPECT_EQ(plain->DatabaseName(), QStringLiteral("qtv_platform_db_odbc_new"));
    // Dropping through the server-only session leaves no database behind.
    server->Execute(QStringLiteral("DROP DATABASE qtv_platform_db_odbc_new"), {}, nullptr);
}

TEST_P(DriverConformance, IsolationLevelAppliesToTheSession)
{
    if (!MySQL())
        GTEST_SKIP() << "SQLite has a single level";
    // Each level differs from the one before, so a setting that did not apply would show.
    struct Case {
        TDbIsolationLevel level;
        const char* text;
    } cases[] = {
        {TDbIsolationLevel::ReadUncommitted, "READ-UNCOMMITTED"},
        {TDbIsolationLevel::Serializable, "SERIALIZABLE"},
        {TDbIsolationLevel::ReadCommitted, "READ-COMMITTED"},
    };
    for (const Case& c : cases) {
        // On a connected session the level takes effect at once, as the session variable read back
        // shows.
        Db->SetIsolationLevel(c.level);
        EXPECT_EQ(Select(QStringLiteral("SELECT @@SESSION.tx_isolation")).Rows[0][0].ToString(), QString::fromLatin1(c.text));
    }
    auto other = MakeDriver(GetParam());
    // Set before Connect, the level is applied when the session opens.
    other->SetIsolationLevel(TDbIsolationLevel::Serializable);
    other->Connect(Opts);
    TDbBufferSink s;
    other->Execute(QStringLiteral("SELECT @@SESSION.tx_isolation"), {}, &s);
    EXPECT_EQ(s.Rows[0][0].ToString(), QStringLiteral("SERIALIZABLE"));
}

TEST_P(DriverConformance, AfterConnectRunsOnEveryConnect)
{
    int connects = 0;
    auto db = MakeDriver(GetParam());
    // The handler counts calls and runs a statement on the session it receives, so it is called
    // with the session open.
    db->SetAfterConnect([&connects](TDbDriver& d) {
        ++connects;
        d.Execute(QStringLiteral("SELECT 1"), {}, nullptr);
    });
    db->Connect(Opts);
    db->Disconnect();
    db->Connect(Opts);
    // Two connects give two calls, so the handler runs again after a reconnect.
    EXPECT_EQ(connects, 2);
    // A failing handler leaves no half-open session behind.
    auto failing = MakeDriver(GetParam());
    failing->SetAfterConnect([](TDbDriver& d) { d.Execute(QStringLiteral("SELEC 1"), {}, nullptr); });
    EXPECT_THROW(failing->Connect(Opts), EDAError);
    EXPECT_FALSE(failing->Connected());
}

// Callers tell failures apart by kind, the same on every engine: a duplicate key, a lock waited
// for too long (the session stays usable), a deadlock's victim.
TEST_P(DriverConformance, ErrorKindsAreTheSameOnEveryEngine)
{
    Recreate(QStringLiteral("Kinds"), QStringLiteral("ID INT PRIMARY KEY, V INT"));
    Exec(QStringLiteral("INSERT INTO Kinds VALUES (1, 0), (2, 0)"));
    // kindOf returns the kind of the thrown EDAError, or Other when the statement succeeds.
    const auto kindOf = [](TDbDriver& db, const QString& sql) {
        try {
            db.Execute(sql, {}, nullptr);
        } catch (const EDAError& e) {
            return e.Kind();
        }
        return TDbErrorKind::Other;
    };
    if (GetParam() != TBackend::OdbcSQLite)  // SQLite's ODBC driver names no constraint in its codes
        EXPECT_EQ(kindOf(*Db, QStringLiteral("INSERT INTO Kinds VALUES (1, 5)")), TDbErrorKind::DuplicateKey);
    EXPECT_EQ(kindOf(*Db, QStringLiteral("SELEC 1")), TDbErrorKind::Other);
    if (GetParam() == TBackend::OdbcSQLite)
        GTEST_SKIP() << "lock time-outs and deadlocks: not set up through SQLite's ODBC driver";

    TDbConnectOptions otherOptions = Opts;
    // BusyTimeout of 100 ms keeps SQLite's wait short; for the MySQL family the server's lock wait
    // is cut to 1 second below.
    otherOptions.BusyTimeout = 100;
    auto other = MakeDriver(GetParam());
    other->Connect(otherOptions);
    if (MySQL())
        other->Execute(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 1"), {}, nullptr);
    // Db holds row 1 in an open transaction, so other's update of the same row waits and fails
    // once its time-out runs out.
    Db->StartTransaction();
    Exec(QStringLiteral("UPDATE Kinds SET V = 1 WHERE ID = 1"));
    EXPECT_EQ(kindOf(*other, QStringLiteral("UPDATE Kinds SET V = 2 WHERE ID = 1")), TDbErrorKind::LockTimeout);
    // After the rollback, other still runs statements and sees the original 0.
    Db->Rollback();
    TDbBufferSink still;
    other->Execute(QStringLiteral("SELECT V FROM Kinds WHERE ID = 1"), {}, &still);
    EXPECT_EQ(still.Rows[0][0].ToInt(), 0);
    if (!MySQL())
        return;

    // Each holds one row and wants the other's: the server picks one of them as the victim.
    other->Execute(QStringLiteral("SET SESSION innodb_lock_wait_timeout = 30"), {}, nullptr);
    // With the lock wait raised to 30 seconds, the cycle below is ended by the server's deadlock
    // detection rather than by a time-out.
    Db->StartTransaction();
    other->StartTransaction();
    // Db locks row 1 and other locks row 2.
    Exec(QStringLiteral("UPDATE Kinds SET V = 3 WHERE ID = 1"));
    other->Execute(QStringLiteral("UPDATE Kinds SET V = 4 WHERE ID = 2"), {}, nullptr);
    TDbErrorKind first = TDbErrorKind::Other;
    // On its own thread Db blocks waiting for row 2; other then asks for row 1, closing the cycle.
    std::thread waiting([&] { first = kindOf(*Db, QStringLiteral("UPDATE Kinds SET V = 5 WHERE ID = 2")); });
    const TDbErrorKind second = kindOf(*other, QStringLiteral("UPDATE Kinds SET V = 6 WHERE ID = 1"));
    waiting.join();
    // Exactly one of the two sessions must be the deadlock victim.
    EXPECT_TRUE((first == TDbErrorKind::Deadlock) != (second == TDbErrorKind::Deadlock));
    // Both roll back so no locks remain for later tests.
    Db->Rollback();
    other->Rollback();
}

// Cancel from another thread ends the statement running on a session, with the Cancelled kind;
// later statements fail at once until the session's owner resets it, and then they run.
TEST_P(DriverConformance, CancelFromAnotherThreadEndsTheStatement)
{
    if (GetParam() == TBackend::OdbcSQLite)
        GTEST_SKIP() << "SQLite's ODBC driver shows no statement in progress to cancel";
    // Rows without end (SQLite) or a billion of them streamed (MariaDB), or a long sleep on the
    // server (MariaDB's ODBC driver reads a whole result before it returns).
    struct TFirstRowSignal : TDbRowSink {
        // Set on the first row by the worker thread and read by the polling loop, hence atomic.
        std::atomic<bool> Flowing{false};
        void BeginResult(const TDbColumns&) override {}
        void AddRow(const TDbCell*, int) override { Flowing = true; }
    } sink;
    const QString sql = GetParam() == TBackend::SQLite
                            ? QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c")
                        : GetParam() == TBackend::MariaDB ? QStringLiteral("SELECT seq FROM seq_1_to_1000000000")
                                                          : QStringLiteral("SELECT SLEEP(30)");
    // The worker's exception is stored and rethrown on the main thread after the join.
    std::exception_ptr raised;
    std::atomic<bool> ended{false};
    // Runs the long statement on Db in another thread so this thread is free to call Cancel.
    std::thread worker([&] {
        try {
            Db->Execute(sql, {}, &sink);
        } catch (...) {
            raised = std::current_exception();
        }
        ended = true;
    });
    // The statement is under way: rows arrive, or the server shows it running.
    const auto running = [&] {
        if (sink.Flowing)
            return true;
        if (GetParam() != TBackend::OdbcMariaDB)
            return false;
        // For MariaDB's ODBC driver no row arrives until the sleep ends, so a separate native
        // session looks for the statement in the server's process list.
        TMariaDBDriver admin;
        admin.Connect(Opts);
        TDbBufferSink s;
        admin.Execute(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(30)%'"), {}, &s);
        return s.Rows[0][0].ToInt() > 0;
    };
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms for up to 20 seconds until the statement is seen running or has ended.
    while (!running() && !ended && clock.elapsed() < 20000)
        QThread::msleep(20);
    // Taken before Cancel: if the worker had already ended, the statement finished on its own.
    const bool wasRunning = !ended;
    clock.restart();
    // Cancel is called from this thread while Db's statement runs on the worker.
    Db->Cancel();
    worker.join();
    const qint64 afterCancel = clock.elapsed();
    ASSERT_TRUE(wasRunning) << "the statement ended by itself";
    ASSERT_TRUE(raised) << "the statement was not ended";
    try {
        std::rethrow_exception(raised);
    } catch (const EDAError& e) {
        EXPECT_EQ(e.Kind(), TDbErrorKind::Cancelled) << e.Message().toStdString();
    }
    // The statement must end within 10 seconds of Cancel, well before the 30-second sleep would
    // finish.
    EXPECT_LT(afterCancel, 10000);
    try {
        // Until ResetCancel, a new statement fails at once with the Cancelled kind.
        Select(QStringLiteral("SELECT 1"));
        ADD_FAILURE() << "ran after Cancel";
    } catch (const EDAError& e) {
        EXPECT_EQ(e.Kind(), TDbErrorKind::Cancelled);
    }
    // After the reset the session runs statements again.
    Db->ResetCancel();
    EXPECT_EQ(Select(QStringLiteral("SELECT 1")).Rows[0][0].ToInt(), 1);
}

