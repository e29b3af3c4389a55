// The SQLCipher driver on temporary files: column metadata, parameters, affected rows,
// scripts, transactions, encryption and the busy time-out.
#include "DbTestSupport.h"

#include "platform/core/DateUtils.h"
#include "platform/db/SQLiteDriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class SQLiteDriverTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // Path and Options both default to "test.db" inside the fixture's temporary directory, so
    // tests that call them without arguments all address the same file.
    QString Path(const QString& name = QStringLiteral("test.db")) const { return Dir.filePath(name); }
    // An empty key, the default, asks for a plain file; a non-empty key is passed as the password
    // that encrypts it.
    TDbConnectOptions Options(const QString& key = QString(), const QString& name = QStringLiteral("test.db")) const
    {
        TDbConnectOptions o;
        o.Database = Path(name);
        o.Password = key;
        return o;
    }
};

} // namespace

TEST_F(SQLiteDriverTest, CreatesMissingFileAndReportsColumns)
{
    // The file must be absent beforehand, so the check after Connect shows the driver created it.
    ASSERT_FALSE(QFile::exists(Path()));
    TSQLiteDriver db;
    db.Connect(Options());
    EXPECT_TRUE(QFile::exists(Path()));
    // One script both creates and fills the table, covering each declared type the driver maps to
    // a column type.
    db.ExecuteScript(QStringLiteral(
        "CREATE TABLE Item (ID INTEGER PRIMARY KEY AUTOINCREMENT, Code VARCHAR(20) NOT NULL, "
        "Name NVARCHAR(100), Price DECIMAL(18,4) NOT NULL, Qty FLOAT, Active BOOLEAN, Born DATE, "
        "Stamp DATETIME, Notes TEXT, Photo BLOB, Small SMALLINT, Big BIGINT, Fix CHAR(3));"
        "INSERT INTO Item (Code, Name, Price, Qty, Active, Born, Stamp, Notes, Photo, Small, Big, Fix) "
        "VALUES ('A1', 'Jalapeño', 12.5, 1.25, 1, '2024-01-31', '2024-01-31 10:20:30', 'n', x'00ff', 7, 9000000000, 'abc');"));
    TDbBufferSink sink;
    // count(*) makes this an aggregate with exactly one row; N and Lit are computed columns, so
    // their expected origin is empty, while table columns report "Item.<name>".
    db.Execute(QStringLiteral("SELECT i.*, count(*) AS N, 'x' AS Lit FROM Item i"), {}, &sink);
    ASSERT_NO_FATAL_FAILURE(ExpectColumns(sink.Columns, {
        {"ID", TDbColumnType::Integer, 0, false, true, true, "Item.ID"},
        {"Code", TDbColumnType::String, 20, true, false, false, "Item.Code"},
        {"Name", TDbColumnType::String, 100, false, false, false, "Item.Name"},
        {"Price", TDbColumnType::Decimal, 0, true, false, false, "Item.Price"},
        {"Qty", TDbColumnType::Float, 0, false, false, false, "Item.Qty"},
        {"Active", TDbColumnType::Boolean, 0, false, false, false, "Item.Active"},
        {"Born", TDbColumnType::Date, 0, false, false, false, "Item.Born"},
        {"Stamp", TDbColumnType::DateTime, 0, false, false, false, "Item.Stamp"},
        {"Notes", TDbColumnType::Memo, 0, false, false, false, "Item.Notes"},
        {"Photo", TDbColumnType::Blob, 0, false, false, false, "Item.Photo"},
        {"Small", TDbColumnType::SmallInt, 0, false, false, false, "Item.Small"},
        {"Big", TDbColumnType::LargeInt, 0, false, false, false, "Item.Big"},
        {"Fix", TDbColumnType::FixedString, 3, false, false, false, "Item.Fix"},
        {"N", TDbColumnType::LargeInt, 0, false, false, false, ""},
        {"Lit", TDbColumnType::Memo, 0, false, false, false, ""},
    }));
    // Precision and scale come from the declared DECIMAL(18,4), while the size expected for Price
    // is 0.
    EXPECT_EQ(Col(sink.Columns, "Price")->Precision, 18);
    EXPECT_EQ(Col(sink.Columns, "Price")->Scale, 4);
    ASSERT_EQ(sink.Rows.size(), 1);
    // Index 2 is Name, so the non-ASCII ñ must come back intact.
    EXPECT_EQ(sink.Rows[0][2].ToString(), QString::fromUtf8("Jalapeño"));
    // Index 9 is Photo, whose x'00ff' blob holds a zero byte that must not cut the value short.
    EXPECT_EQ(sink.Rows[0][9].RawBytes(), QByteArray("\x00\xff", 2));
    // Index 11 is Big; 9000000000 does not fit in 32 bits.
    EXPECT_EQ(sink.Rows[0][11].ToInt64(), 9000000000LL);
}

TEST_F(SQLiteDriverTest, BindsParametersByName)
{
    TSQLiteDriver db;
    db.Connect(Options());
    db.Execute(QStringLiteral("CREATE TABLE T (A INTEGER, B TEXT, C DATE, D DATETIME, E BLOB, F REAL)"), {}, nullptr);
    const TDateTime when = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
    // Names match markers regardless of case (":a" gets "A", ":B" gets "b"), and :f is given no
    // value at all.
    db.Execute(QStringLiteral("INSERT INTO T VALUES (:a, :B, :c, :d, :e, :f)"),
               {{QStringLiteral("A"), Variant(42)},
                {QStringLiteral("b"), Variant(QStringLiteral("O'Brien; DROP TABLE T"))},
                {QStringLiteral("c"), Variant(when), TDbParam::Date},
                {QStringLiteral("d"), Variant(when)},
                {QStringLiteral("e"), Variant(QByteArray("\x01\x02", 2))}},
               nullptr);
    EXPECT_EQ(db.AffectedRows(), 1);
    TDbBufferSink sink;
    db.Execute(QStringLiteral("SELECT * FROM T WHERE A = :a"), {{QStringLiteral("a"), Variant(42)}}, &sink);
    ASSERT_EQ(sink.Rows.size(), 1);
    const auto& r = sink.Rows[0];
    // The quote and semicolon come back verbatim, so the value was bound rather than pasted into
    // the SQL text.
    EXPECT_EQ(r[1].ToString(), QStringLiteral("O'Brien; DROP TABLE T"));
    // The Date flag on :c keeps only the date part, while :d, bound from the same value without
    // the flag, keeps the time to the second.
    EXPECT_EQ(r[2].ToString(), QStringLiteral("2024-05-06"));
    EXPECT_EQ(r[3].ToString(), QStringLiteral("2024-05-06 07:08:09"));
    EXPECT_EQ(r[4].RawBytes(), QByteArray("\x01\x02", 2));
    EXPECT_TRUE(r[5].IsNull());  // a marker without a value stays NULL
}

TEST_F(SQLiteDriverTest, AffectedRowsCountMatchedRowsOnly)
{
    TSQLiteDriver db;
    db.Connect(Options());
    // Three rows have A = 1 and one has A = 2, which fixes the expected counts below.
    db.ExecuteScript(QStringLiteral("CREATE TABLE T (A INTEGER, B INTEGER); INSERT INTO T VALUES (1,0),(1,0),(1,0),(2,0);"));
    struct Case {
        const char* sql;
        qint64 affected;
    } cases[] = {
        {"UPDATE T SET B = 0 WHERE A = 1", 3},  // values unchanged: still the matched rows
        {"SELECT * FROM T", 0},
        {"CREATE TABLE U (X INTEGER)", 0},
        {"DELETE FROM T WHERE A = 9", 0},
        {"DELETE FROM T WHERE A = 2", 1},
    };
    // Each count is read right after its statement, so a statement that changes nothing must
    // report 0 rather than the count of the one before.
    for (const Case& c : cases) {
        db.Execute(QString::fromLatin1(c.sql), {}, nullptr);
        EXPECT_EQ(db.AffectedRows(), c.affected) << c.sql;
    }
}

TEST_F(SQLiteDriverTest, ScriptStopsAtFirstFailure)
{
    TSQLiteDriver db;
    db.Connect(Options());
    // The second statement names a table that does not exist; A stays and B is never created.
    EXPECT_THROW(db.ExecuteScript(QStringLiteral(
                     "CREATE TABLE A (X INTEGER);\nINSERT INTO Missing VALUES (1);\nCREATE TABLE B (X INTEGER);")),
                 EDAError);
    EXPECT_EQ(db.TableNames(), QStringList{QStringLiteral("A")});
    // A trigger body with its own semicolons runs as one statement.
    db.ExecuteScript(QStringLiteral("CREATE TABLE L (X INTEGER);\n"
                                    "CREATE TRIGGER TA AFTER INSERT ON A BEGIN INSERT INTO L VALUES (NEW.X); "
                                    "INSERT INTO L VALUES (NEW.X + 1); END;\n"
                                    "INSERT INTO A VALUES (5);"));
    TDbBufferSink sink;
    db.Execute(QStringLiteral("SELECT sum(X) FROM L"), {}, &sink);
    // Inserting 5 into A fires the trigger, which adds 5 and 6 to L, so the sum is 11; the script
    // has to keep the trigger body whole for both rows to arrive.
    EXPECT_EQ(sink.Rows[0][0].ToInt(), 11);
}

TEST_F(SQLiteDriverTest, Transactions)
{
    TSQLiteDriver db;
    db.Connect(Options());
    db.Execute(QStringLiteral("CREATE TABLE T (A INTEGER)"), {}, nullptr);
    EXPECT_FALSE(db.InTransaction());
    // Commit with no open transaction is an error, not a no-op.
    EXPECT_THROW(db.Commit(), EDAError);
    db.StartTransaction();
    EXPECT_TRUE(db.InTransaction());
    db.Execute(QStringLiteral("INSERT INTO T VALUES (1)"), {}, nullptr);
    // The first row's autoincrement key is 1 even inside an open transaction.
    EXPECT_EQ(db.LastInsertId(), 1);
    // Rolling back discards the insert, so the count read afterwards is 0.
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    TDbBufferSink sink;
    db.Execute(QStringLiteral("SELECT count(*) FROM T"), {}, &sink);
    EXPECT_EQ(sink.Rows[0][0].ToInt(), 0);
}

TEST_F(SQLiteDriverTest, EncryptedFileNeedsItsKey)
{
    {
        // This driver lives only inside the block, so it is destroyed before the file's raw bytes
        // are read.
        TSQLiteDriver db;
        // The key holds a quote, checking that such characters in a key still work.
        db.Connect(Options(QStringLiteral("s3cr3t'key")));
        db.ExecuteScript(QStringLiteral("CREATE TABLE Secret (V TEXT); INSERT INTO Secret VALUES ('hidden words');"));
    }
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray raw = f.readAll();
    // Neither the stored text nor the plain SQLite file header may appear in an encrypted file.
    EXPECT_FALSE(raw.contains("hidden words"));
    EXPECT_FALSE(raw.startsWith("SQLite format 3"));
    f.close();

    TSQLiteDriver none;
    // Opening the encrypted file with no key or with a wrong key fails, and the failed attempt
    // leaves the driver unconnected.
    EXPECT_THROW(none.Connect(Options()), EDAError);
    TSQLiteDriver wrong;
    EXPECT_THROW(wrong.Connect(Options(QStringLiteral("other"))), EDAError);
    EXPECT_FALSE(wrong.Connected());

    TSQLiteDriver right;
    // The same key reopens the file and reads the row back.
    right.Connect(Options(QStringLiteral("s3cr3t'key")));
    TDbBufferSink sink;
    right.Execute(QStringLiteral("SELECT V FROM Secret"), {}, &sink);
    ASSERT_EQ(sink.Rows.size(), 1);
    EXPECT_EQ(sink.Rows[0][0].ToString(), QStringLiteral("hidden words"));
}

TEST_F(SQLiteDriverTest, PlainFileWithoutKey)
{
    {
        TSQLiteDriver db;
        db.Connect(Options());
        db.Execute(QStringLiteral("CREATE TABLE P (V TEXT)"), {}, nullptr);
    }
    QFile f(Path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An unencrypted file begins with the standard 15-byte SQLite header.
    EXPECT_TRUE(f.read(15) == "SQLite format 3");
}

TEST_F(SQLiteDriverTest, LockedFileIsWaitedFor)
{
    // Two sessions on one file: a holds a write transaction and b has to wait for it.
    TSQLiteDriver a, b;
    TDbConnectOptions o = Options();
    a.Connect(o);
    a.Execute(QStringLiteral("CREATE TABLE T (A INTEGER)"), {}, nullptr);
    // Only b gets the 5000 ms busy time-out; a connected earlier with the default options.
    o.BusyTimeout = 5000;
    b.Connect(o);
    a.StartTransaction();
    a.Execute(QStringLiteral("INSERT INTO T VALUES (1)"), {}, nullptr);
    // The writer commits once the second session has started its insert and has not come back
    // while the lock was held; the second session waits instead of failing at once, and comes back
    // only after the commit.
    std::atomic<bool> started{false}, returned{false}, returnedBeforeCommit{false}, committing{false};
    // The helper waits until the main thread is about to start b's insert, lets it block for 300
    // ms, records whether it has already returned, then marks and performs the commit.
    auto done = QtConcurrent::run([&] {
        while (!started)
            QThread::msleep(5);
        QThread::msleep(300);
        returnedBeforeCommit = returned.load();
        committing = true;
        a.Commit();
    });
    // started is set just before the blocking insert, so the helper's 300 ms sleep covers time b
    // spends waiting on the lock.
    started = true;
    b.Execute(QStringLiteral("INSERT INTO T VALUES (2)"), {}, nullptr);
    // Read as soon as the insert returns: true only if the commit had begun, which shows the
    // insert waited for it.
    const bool afterCommit = committing;
    returned = true;
    // Joining the helper makes sure the commit has finished before the count is read.
    done.waitForFinished();
    EXPECT_FALSE(returnedBeforeCommit) << "the insert came back while the other session held the lock";
    EXPECT_TRUE(afterCommit) << "the insert did not wait for the commit";
    TDbBufferSink sink;
    b.Execute(QStringLiteral("SELECT count(*) FROM T"), {}, &sink);
    // Both inserts landed: a's committed row and b's row written after the wait.
    EXPECT_EQ(sink.Rows[0][0].ToInt(), 2);
}

TEST_F(SQLiteDriverTest, ErrorsCarryTheEngineMessage)
{
    TSQLiteDriver db;
    db.Connect(Options());
    try {
        // "SELEC" is not valid SQL; the message must carry the engine's own "syntax error" text.
        db.Execute(QStringLiteral("SELEC 1"), {}, nullptr);
        FAIL() << "no error";
    } catch (const EDAError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("syntax error"))) << e.Message().toStdString();
        // ClassName gives the exception's own class name.
        EXPECT_EQ(e.ClassName(), QStringLiteral("EDAError"));
    }
    TSQLiteDriver closed;
    // A driver that was never connected throws from Execute.
    EXPECT_THROW(closed.Execute(QStringLiteral("SELECT 1"), {}, nullptr), EDAError);
}
