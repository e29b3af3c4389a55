// The MariaDB Connector/C driver against the loopback server of scripts/services/mariadb.
#include "DbTestSupport.h"

#include "platform/core/DateUtils.h"
#include "platform/db/MariaDBDriver.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// The database that TestMySQLOptions creates and that every test here works in.
const QString kDatabase = QStringLiteral("qtv_platform_db");

class MariaDBDriverTest : public ::testing::Test {
protected:
    TDbConnectOptions Opts;
    TMariaDBDriver Db;
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so Db is never connected.
        if (!TestMySQLOptions(kDatabase, Opts))
            GTEST_SKIP() << "QTV_TEST_MYSQL is not set: start scripts/services/mariadb";
        Db.Connect(Opts);
    }
    // Passes a null sink, so any rows are dropped.
    void Exec(const QString& sql) { Db.Execute(sql, {}, nullptr); }
    // Collects the column descriptions and the rows into a buffer sink that is returned to the
    // caller.
    TDbBufferSink Select(const QString& sql, const TDbParams& params = {})
    {
        TDbBufferSink sink;
        Db.Execute(sql, params, &sink);
        return sink;
    }
};

} // namespace

TEST_F(MariaDBDriverTest, ColumnMetadataIsExact)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS AllTypes"));
    Exec(QStringLiteral(
        "CREATE TABLE AllTypes (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, Code VARCHAR(20) NOT NULL, "
        "Name VARCHAR(100) CHARACTER SET latin1, Fix CHAR(3) NOT NULL, Price DECIMAL(18,4) NOT NULL, "
        "Qty DOUBLE, Active TINYINT(1), Tiny TINYINT, Small SMALLINT, Big BIGINT, Uns INT UNSIGNED, "
        "Born DATE, Stamp DATETIME, At TIME, Notes TEXT, Photo BLOB, Bin VARBINARY(16), Kind ENUM('a','bb'))"));
    Exec(QStringLiteral("INSERT INTO AllTypes (Code, Name, Fix, Price, Qty, Active, Tiny, Small, Big, Uns, Born, Stamp, "
                        "At, Notes, Photo, Bin, Kind) VALUES ('Ñ1', 'Jalapeño', 'abc', 1234.5678, 0.5, 1, -5, 300, "
                        "9000000000, 4000000000, '2024-01-31', '2024-01-31 10:20:30', '13:14:15', 'notes', "
                        "x'00ff', x'0102', 'bb')"));
    // Besides the table's columns, an alias of Code and a computed expression test how origins are
    // reported.
    TDbBufferSink s = Select(QStringLiteral("SELECT t.*, t.Code AS Alias, 1 + 1 AS Two FROM AllTypes t"));
    // DECIMAL reports size 0, with precision and scale checked below. INT UNSIGNED is LargeInt
    // because its values pass the signed 32-bit range. TINYINT(1) is Boolean, and the ENUM's size
    // is 2, the length of 'bb'. The alias keeps the origin and required flag of Code, while 1 + 1
    // has no origin.
    ASSERT_NO_FATAL_FAILURE(ExpectColumns(s.Columns, {
        {"ID", TDbColumnType::Integer, 0, false, true, true, "AllTypes.ID"},
        {"Code", TDbColumnType::String, 20, true, false, false, "AllTypes.Code"},
        {"Name", TDbColumnType::String, 100, false, false, false, "AllTypes.Name"},
        {"Fix", TDbColumnType::FixedString, 3, true, false, false, "AllTypes.Fix"},
        {"Price", TDbColumnType::Decimal, 0, true, false, false, "AllTypes.Price"},
        {"Qty", TDbColumnType::Float, 0, false, false, false, "AllTypes.Qty"},
        {"Active", TDbColumnType::Boolean, 0, false, false, false, "AllTypes.Active"},
        {"Tiny", TDbColumnType::TinyInt, 0, false, false, false, "AllTypes.Tiny"},
        {"Small", TDbColumnType::SmallInt, 0, false, false, false, "AllTypes.Small"},
        {"Big", TDbColumnType::LargeInt, 0, false, false, false, "AllTypes.Big"},
        {"Uns", TDbColumnType::LargeInt, 0, false, false, false, "AllTypes.Uns"},
        {"Born", TDbColumnType::Date, 0, false, false, false, "AllTypes.Born"},
        {"Stamp", TDbColumnType::DateTime, 0, false, false, false, "AllTypes.Stamp"},
        {"At", TDbColumnType::Time, 0, false, false, false, "AllTypes.At"},
        {"Notes", TDbColumnType::Memo, 0, false, false, false, "AllTypes.Notes"},
        {"Photo", TDbColumnType::Blob, 0, false, false, false, "AllTypes.Photo"},
        {"Bin", TDbColumnType::VarBytes, 16, false, false, false, "AllTypes.Bin"},
        {"Kind", TDbColumnType::String, 2, false, false, false, "AllTypes.Kind"},
        {"Alias", TDbColumnType::String, 20, true, false, false, "AllTypes.Code"},
        {"Two", TDbColumnType::Integer, 0, false, false, false, ""},
    }));
    EXPECT_EQ(Col(s.Columns, "Price")->Precision, 18);
    EXPECT_EQ(Col(s.Columns, "Price")->Scale, 4);
    ASSERT_EQ(s.Rows.size(), 1);
    EXPECT_EQ(s.Rows[0][1].ToString(), QString::fromUtf8("Ñ1"));
    EXPECT_EQ(s.Rows[0][2].ToString(), QString::fromUtf8("Jalapeño"));  // latin1 column, utf8mb4 session
    EXPECT_EQ(s.Rows[0][4].ToString(), QStringLiteral("1234.5678"));
    // Index 15 is Photo, whose bytes come back raw, zero byte included.
    EXPECT_EQ(s.Rows[0][15].RawBytes(), QByteArray("\x00\xff", 2));
}

TEST_F(MariaDBDriverTest, BitColumnsArriveAsNumbers)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS Bits"));
    Exec(QStringLiteral("CREATE TABLE Bits (Flag BIT(1), Mask BIT(16))"));
    Exec(QStringLiteral("INSERT INTO Bits VALUES (b'1', b'1000000000000011')"));
    TDbBufferSink s = Select(QStringLiteral("SELECT Flag, Mask FROM Bits"));
    EXPECT_EQ(s.Columns[0].Type, TDbColumnType::Boolean);
    EXPECT_EQ(s.Columns[1].Type, TDbColumnType::LargeInt);
    EXPECT_EQ(s.Rows[0][0].ToInt(), 1);
    // b'1000000000000011' is 32768 + 2 + 1 = 32771.
    EXPECT_EQ(s.Rows[0][1].ToInt(), 32771);
}

TEST_F(MariaDBDriverTest, UpdateReportsMatchedRows)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS Found"));
    Exec(QStringLiteral("CREATE TABLE Found (A INT, B INT)"));
    Exec(QStringLiteral("INSERT INTO Found VALUES (1,0),(1,0),(1,0),(2,0)"));
    EXPECT_EQ(Db.AffectedRows(), 4);
    // B is already 0, so no row changes. The 3 is the number of rows matched by the WHERE;
    // counting changed rows would give 0.
    Exec(QStringLiteral("UPDATE Found SET B = 0 WHERE A = 1"));
    EXPECT_EQ(Db.AffectedRows(), 3);
    Select(QStringLiteral("SELECT * FROM Found"));
    // A SELECT resets the count to 0.
    EXPECT_EQ(Db.AffectedRows(), 0);
}

TEST_F(MariaDBDriverTest, ParametersBecomeSafeLiterals)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS Params"));
    Exec(QStringLiteral("CREATE TABLE Params (ID INT AUTO_INCREMENT PRIMARY KEY, T VARCHAR(50), D DATE, "
                        "DT DATETIME, F DOUBLE, M DECIMAL(18,4), B BLOB, N INT)"));
    const TDateTime when = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
    // The parameter given as "T" binds ":t", so names match regardless of case. ":n" gets no value
    // and is stored as NULL. The text holds a quote, a backslash and a statement separator, and
    // must be stored as plain data.
    Db.Execute(QStringLiteral("INSERT INTO Params (T, D, DT, F, M, B, N) VALUES (:t, :d, :dt, :f, :m, :b, :n)"),
               {{QStringLiteral("T"), Variant(QStringLiteral("O'Brien\\'; DROP TABLE Params; --"))},
                {QStringLiteral("d"), Variant(when), TDbParam::Date},
                {QStringLiteral("dt"), Variant(when)},
                {QStringLiteral("f"), Variant(0.1)},
                {QStringLiteral("m"), Variant(Currency::FromRaw(-12345678))},
                {QStringLiteral("b"), Variant(QByteArray("\x00'\\", 3))}},
               nullptr);
    // The table was just created, so the first insert gets ID 1.
    EXPECT_EQ(Db.LastInsertId(), 1);
    TDbBufferSink s = Select(QStringLiteral("SELECT T, D, DT, F, M, B, N FROM Params WHERE ID = :id"),
                             {{QStringLiteral("id"), Variant(1)}});
    ASSERT_EQ(s.Rows.size(), 1);
    EXPECT_EQ(s.Rows[0][0].ToString(), QStringLiteral("O'Brien\\'; DROP TABLE Params; --"));
    // With TDbParam::Date only the date part of when is sent.
    EXPECT_EQ(s.Rows[0][1].ToString(), QStringLiteral("2024-05-06"));
    EXPECT_EQ(s.Rows[0][2].ToString(), QStringLiteral("2024-05-06 07:08:09"));
    EXPECT_EQ(s.Rows[0][3].ToString(), QStringLiteral("0.1"));
    // Currency::FromRaw(-12345678) reads back as -1234.5678, so the raw value carries four implied
    // decimal places.
    EXPECT_EQ(s.Rows[0][4].ToString(), QStringLiteral("-1234.5678"));
    // The zero byte, the quote and the backslash of the blob come back byte for byte.
    EXPECT_EQ(s.Rows[0][5].RawBytes(), QByteArray("\x00'\\", 3));
    EXPECT_TRUE(s.Rows[0][6].IsNull());
}

TEST_F(MariaDBDriverTest, TextWithoutParametersIsSentAsItStands)
{
    // A colon in the text is no parameter when none are given (time literals, MySQL variables).
    TDbBufferSink s = Select(QStringLiteral("SELECT @v := 5 AS V, CONCAT(':', 'x') AS C"));
    EXPECT_EQ(s.Rows[0][0].ToInt(), 5);
    EXPECT_EQ(s.Rows[0][1].ToString(), QStringLiteral(":x"));
}

TEST_F(MariaDBDriverTest, ScriptRunsEveryStatementOrFails)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS S1"));
    Exec(QStringLiteral("DROP TABLE IF EXISTS S2"));
    // The script creates S1, inserts 1, runs a SELECT, adds a trigger that multiplies each later X
    // by 10, then inserts 2.
    Db.ExecuteScript(QStringLiteral("CREATE TABLE S1 (X INT);\nINSERT INTO S1 VALUES (1);\nSELECT * FROM S1;\n"
                                    "DELIMITER $$\nCREATE TRIGGER S1T BEFORE INSERT ON S1 FOR EACH ROW BEGIN "
                                    "SET NEW.X = NEW.X * 10; END$$\nDELIMITER ;\nINSERT INTO S1 VALUES (2);"));
    TDbBufferSink s = Select(QStringLiteral("SELECT SUM(X) FROM S1"));
    // 1 from before the trigger plus 2 * 10 gives 21.
    EXPECT_EQ(s.Rows[0][0].ToInt(), 21);
    EXPECT_THROW(Db.ExecuteScript(QStringLiteral("INSERT INTO S1 VALUES (1);\nINSERT INTO Missing VALUES (1);\n"
                                                 "CREATE TABLE S2 (X INT);")),
                 EDAError);
    // The session stays usable and nothing after the failure ran.
    EXPECT_FALSE(Db.TableNames().contains(QStringLiteral("S2"), Qt::CaseInsensitive));
    // Three rows: 1, 20, and 10 from the first statement of the failed script, which ran and was
    // kept.
    EXPECT_EQ(Select(QStringLiteral("SELECT COUNT(*) FROM S1")).Rows[0][0].ToInt(), 3);
}

TEST_F(MariaDBDriverTest, ServerOnlyLoginCreatesMissingDatabase)
{
    TDbConnectOptions o = Opts;
    o.Database = QStringLiteral("qtv_platform_db_new");
    {
        // A separate server-only session drops the database first, so the test starts without it.
        TMariaDBDriver admin;
        TDbConnectOptions a = Opts;
        a.ServerOnly = true;
        admin.Connect(a);
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS qtv_platform_db_new"), {}, nullptr);
    }
    TMariaDBDriver plain;
    // Without ServerOnly, connecting to a missing database fails.
    EXPECT_THROW(plain.Connect(o), EDAError);
    o.ServerOnly = true;
    TMariaDBDriver server;
    server.Connect(o);
    // A server-only session has no current database.
    EXPECT_EQ(server.DatabaseName(), QString());
    server.Execute(QStringLiteral("CREATE DATABASE qtv_platform_db_new"), {}, nullptr);
    EXPECT_TRUE(server.DatabaseNames().contains(QStringLiteral("qtv_platform_db_new")));
    o.ServerOnly = false;
    // The same driver object is reused after its failed connect.
    plain.Connect(o);
    EXPECT_EQ(plain.DatabaseName(), QStringLiteral("qtv_platform_db_new"));
    server.Execute(QStringLiteral("DROP DATABASE qtv_platform_db_new"), {}, nullptr);
}

TEST_F(MariaDBDriverTest, IsolationLevelAppliesToTheSession)
{
    struct Case {
        TDbIsolationLevel level;
        const char* text;
    } cases[] = {
        {TDbIsolationLevel::ReadUncommitted, "READ-UNCOMMITTED"},
        {TDbIsolationLevel::RepeatableRead, "REPEATABLE-READ"},
        {TDbIsolationLevel::Serializable, "SERIALIZABLE"},
        {TDbIsolationLevel::ReadCommitted, "READ-COMMITTED"},
    };
    for (const Case& c : cases) {
        // Changing the level on a connected driver must change the session variable at once. The
        // server reports levels with hyphens.
        Db.SetIsolationLevel(c.level);
        EXPECT_EQ(Select(QStringLiteral("SELECT @@SESSION.tx_isolation")).Rows[0][0].ToString(),
                  QString::fromLatin1(c.text));
    }
    // A fresh session gets the level at connect.
    TMariaDBDriver other;
    // When the level is set before Connect, it is applied as the session opens.
    other.SetIsolationLevel(TDbIsolationLevel::Serializable);
    other.Connect(Opts);
    TDbBufferSink s;
    other.Execute(QStringLiteral("SELECT @@SESSION.tx_isolation"), {}, &s);
    EXPECT_EQ(s.Rows[0][0].ToString(), QStringLiteral("SERIALIZABLE"));
}

TEST_F(MariaDBDriverTest, Transactions)
{
    Exec(QStringLiteral("DROP TABLE IF EXISTS Tx"));
    Exec(QStringLiteral("CREATE TABLE Tx (A INT) ENGINE=InnoDB"));
    EXPECT_FALSE(Db.InTransaction());
    // Commit with no transaction open throws EDAError.
    EXPECT_THROW(Db.Commit(), EDAError);
    Db.StartTransaction();
    EXPECT_TRUE(Db.InTransaction());
    Exec(QStringLiteral("INSERT INTO Tx VALUES (1)"));
    Db.Rollback();
    EXPECT_FALSE(Db.InTransaction());
    Db.StartTransaction();
    Exec(QStringLiteral("INSERT INTO Tx VALUES (2)"));
    Db.Commit();
    // The rolled-back 1 is gone, so only the committed 2 is summed.
    EXPECT_EQ(Select(QStringLiteral("SELECT SUM(A) FROM Tx")).Rows[0][0].ToInt(), 2);
}

TEST_F(MariaDBDriverTest, DroppedIdleSessionIsReopenedOnce)
{
    int connects = 0;
    TMariaDBDriver db;
    // The hook runs after each connect, so the counter also counts reconnects. Setting
    // wait_timeout to 1 makes the server drop the session after one idle second.
    db.SetAfterConnect([&connects](TDbDriver& d) {
        ++connects;
        d.Execute(QStringLiteral("SET SESSION wait_timeout = 1"), {}, nullptr);
    });
    TDbConnectOptions o = Opts;
    o.IdleCheckSeconds = 1;
    db.Connect(o);
    // These statements go through the fixture's Db, a separate session from db.
    Exec(QStringLiteral("DROP TABLE IF EXISTS Idle"));
    Exec(QStringLiteral("CREATE TABLE Idle (A INT)"));
    EXPECT_EQ(connects, 1);
    QThread::msleep(2500);  // the server closes the session after one idle second
    // The server has closed db's session. The driver must reopen it once, run the hook again and
    // send the insert.
    db.Execute(QStringLiteral("INSERT INTO Idle VALUES (1)"), {}, nullptr);
    EXPECT_EQ(db.Reconnects(), 1);
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(Select(QStringLiteral("SELECT COUNT(*) FROM Idle")).Rows[0][0].ToInt(), 1);  // sent once
}

TEST_F(MariaDBDriverTest, ErrorsCarryServerCode)
{
    try {
        Exec(QStringLiteral("SELECT * FROM NoSuchTable"));
        FAIL() << "no error";
    } catch (const EDAError& e) {
        // 1146 is the server's own error number, passed through unchanged.
        EXPECT_EQ(e.Code(), 1146);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("NoSuchTable")));
    }
    // The session still works after the error.
    EXPECT_EQ(Select(QStringLiteral("SELECT 1")).Rows.size(), 1);
    TDbConnectOptions bad = Opts;
    bad.Password = QStringLiteral("wrong");
    TMariaDBDriver other;
    EXPECT_THROW(other.Connect(bad), EDAError);
}

// A long time-out set by hand is a long wait, never a short one: the library counts the time-out in
// milliseconds in a signed int, so seconds past its range must not wrap to a fraction of a second
// (4294968 s is 704 ms there) or to "wait for ever".
TEST_F(MariaDBDriverTest, AHugeReadWriteTimeoutStaysLong)
{
    // 2147484 s is 2147484000 ms, just past the signed maximum of 2147483647, and 2147483647 s is
    // that maximum itself.
    for (const int seconds : {4294968, 2147484, 2147483647}) {
        SCOPED_TRACE(seconds);
        TDbConnectOptions o = Opts;
        o.ReadWriteTimeout = seconds;
        TMariaDBDriver db;
        db.Connect(o);
        TDbBufferSink s;
        // SLEEP(1.5) must finish and return 0, not be cut off by a time-out that came out shorter
        // than 1.5 s.
        EXPECT_NO_THROW(db.Execute(QStringLiteral("SELECT SLEEP(1.5)"), {}, &s));
        ASSERT_EQ(s.Rows.size(), 1);
        EXPECT_EQ(s.Rows[0][0].ToInt(), 0);
    }
}
