// The SQLite copy of tables larger than the blocks the rows are read in while they are written:
// every row once, in order, each value in its column, the progress from the caller's thread; a
// column whose values stop fitting its type part way through; and a failure of the read or of
// the writing half way through a table. Read back with sqlcipher (the test server's definition
// has a password, so the copy is keyed) and compared with the mariadb client's rows.
#include "Tools.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/localcopy/LocalCopy.h"
#include "platform/db/DbDriver.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_streamed");


int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class StreamedCopy : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Streamed"), kDatabase);
        if (!Opened())
            return;
        // Item: 2,500 rows with every kind of value, NULLs and empty BLOBs among them.
        Script(QStringLiteral(R"(
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Unit', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Name VARCHAR(100), Price DECIMAL(20,6),
  Stamp DATETIME, Photo BLOB, Qty BIGINT, Active TINYINT(1));
CREATE INDEX IX_NAME ON Item (Name);
INSERT INTO Item SELECT seq, CONCAT('i-', seq), IF(seq % 7 = 0, NULL, CONCAT('Art ', seq, ' ñ€Ω ''q'' \\')), seq / 8,
  '2024-01-01' + INTERVAL seq MINUTE, IF(seq % 5 = 0, NULL, IF(seq % 5 = 1, '', UNHEX(LPAD(HEX(seq), 8, '0')))),
  seq * 1000000007, seq % 2
  FROM seq_1_to_2500;
)"));
    }

    void Script(const QString& script) { Cnn->GetInternalDataBaseConnection()->ExecuteScript(script); }

    QString Build(const TLocalDBProgressEvent& progress = {})
    {
        TLocalDBBuilder builder(Definition, 1, ldSQLite, progress);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return builder.DatabaseFileName();
    }
    QString Db3() const { return Dir.filePath(QStringLiteral("databases/qtv.db.Streamed.1.db3")); }
    QString Zip() const { return Dir.filePath(QStringLiteral("databases/qtv.db.Streamed.1.zip")); }
    QByteArray SQLite(const QString& sql)
    {
        const TToolResult r = SQLiteClient(Db3(), Definition->Password(), sql);
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        return r.Out;
    }
    QByteArray MariaDB(const QString& sql) { return MariaDBClient(Server, QStringLiteral("USE %1; %2").arg(kDatabase, sql)); }

    // A failing build, as the caller sees it: its error, no thread of its own left, the former copy
    // untouched and nothing else in the folder.
    void ExpectFailureKeepsTheCopy(const TLocalDBProgressEvent& progress, const QString& table, const QString& cause)
    {
        // The error names the table and the copy's file before its cause.
        const QString message = QStringLiteral("Table \"%1\", file \"%2\": ").arg(table, Db3()) + cause;
        const QByteArray database = ReadAll(Db3());
        const QByteArray zip = ReadAll(Zip());
        ASSERT_FALSE(database.isEmpty());
        const int threads = ThreadCount();
        try {
            Build(progress);
            ADD_FAILURE() << "the build went on";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message);
        }
        // A joined thread leaves the system's list a moment after the wait for it returns.
        for (int i = 0; i < 200 && ThreadCount() != threads; ++i)
            QThread::msleep(10);
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_EQ(ReadAll(Db3()), database);
        EXPECT_EQ(ReadAll(Zip()), zip);
        EXPECT_EQ(QDir(Dir.filePath(QStringLiteral("databases"))).entryList(QDir::Files).size(), 2);
    }
};

} // namespace

TEST_F(StreamedCopy, EveryRowOnceInOrderWithProgressOnTheCallersThread)
{
    Script(QStringLiteral("CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Code VARCHAR(3));"));
    QList<TLocalDBProgress> item;
    bool otherThread = false;
    QThread* const caller = QThread::currentThread();
    Build([&](const TLocalDBProgress& p) {
        otherThread = otherThread || QThread::currentThread() != caller;
        if (p.CaptionMain == QLatin1String("Table: Item"))
            item.append(p);
    });
    EXPECT_EQ(SQLite(QStringLiteral("SELECT ID, UUID, Name, printf('%.3f', Price), Stamp, quote(Photo), Qty, Active FROM Item "
                                    "ORDER BY rowid")),
              MariaDB(QStringLiteral("SELECT ID, UUID, Name, CAST(Price AS DECIMAL(20,3)), Stamp, IF(Photo IS NULL, 'NULL', "
                                     "CONCAT('X''', HEX(Photo), '''')), Qty, Active FROM Item ORDER BY ID")));
    EXPECT_EQ(SQLite(QStringLiteral("SELECT COUNT(*) FROM Unit")), QByteArray("0\n"));
    EXPECT_EQ(SQLite(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Item' "
                                    "AND name NOT LIKE 'sqlite_%' ORDER BY 1")),
              QByteArray("IX_ITEM_ID\nIX_ITEM_NAME\n"));

    EXPECT_FALSE(otherThread);
    ASSERT_EQ(item.size(), 2501);
    EXPECT_EQ(item[0].CaptionDetail, QString());
    for (int i = 1; i <= 2500; ++i) {
        const TLocalDBProgress& p = item[i];
        ASSERT_EQ(p.RecNo, i);
        ASSERT_EQ(p.RecordCount, 2500);
        ASSERT_EQ(p.CaptionDetail, QStringLiteral("Record: %1 of 2500").arg(i));
    }
}

TEST_F(StreamedCopy, AColumnThatStopsFittingItsTypeIsTextForEveryRow)
{
    // A TIME beyond a day goes as the text the server writes, as the rows before it (with their
    // milliseconds), wherever the row falls; a fraction of zeros says nothing and is left out.
    struct TCase {
        int Rows;
        int Odd;
    };
    for (const TCase c : {TCase{5, 3}, TCase{2500, 10}, TCase{2500, 1800}, TCase{2500, 2500}}) {
        SCOPED_TRACE(testing::Message() << c.Rows << " rows, row " << c.Odd);
        Script(QStringLiteral("DROP TABLE IF EXISTS Unit; "
                              "CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, At TIME(3));"
                              "INSERT INTO Unit SELECT seq, CONCAT('u-', seq), IF(seq = %2, '25:00:00', '08:00:00.250') "
                              "FROM seq_1_to_%1;")
                   .arg(c.Rows)
                   .arg(c.Odd));
        Build();
        const QByteArray expected =
            MariaDB(QStringLiteral("SELECT ID, REGEXP_REPLACE(CAST(At AS CHAR), '\\\\.0+$', '') FROM Unit ORDER BY ID"));
        EXPECT_TRUE(expected.contains("\t25:00:00\n"));
        EXPECT_TRUE(expected.contains("\t08:00:00.250\n"));
        EXPECT_EQ(SQLite(QStringLiteral("SELECT ID, At FROM Unit ORDER BY rowid")), expected);
        EXPECT_EQ(SQLite(QStringLiteral("SELECT DISTINCT typeof(At) FROM Unit")), QByteArray("text\n"));
    }
}

TEST_F(StreamedCopy, AFailureHalfWayThroughATableStopsBothSides)
{
    Build();
    ASSERT_EQ(SQLite(QStringLiteral("SELECT COUNT(*) FROM Item")), QByteArray("2500\n"));

    // The writer fails while the reader is still at work.
    ExpectFailureKeepsTheCopy(
        [](const TLocalDBProgress& p) {
            if (p.CaptionMain == QLatin1String("Table: Item") && p.RecNo == 1200)
                throw Exception(QStringLiteral("stopped at 1200"));
        },
        QStringLiteral("Item"), QStringLiteral("stopped at 1200"));

    // The read fails after the server has sent 3,000 rows: a view whose column raises from row
    // 3,001 on.
    Script(QStringLiteral(
        "CREATE TABLE UnitData (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL);"
        "INSERT INTO UnitData SELECT seq, CONCAT('u-', seq) FROM seq_1_to_5000;"
        "CREATE VIEW Unit AS SELECT d.ID, d.UUID, (SELECT 'X' FROM seq_1_to_2 s WHERE d.ID > 3000) AS Code FROM UnitData d;"));
    int unitRows = 0;
    ExpectFailureKeepsTheCopy(
        [&](const TLocalDBProgress& p) {
            if (p.CaptionMain == QLatin1String("Table: Unit"))
                unitRows = p.RecNo;
        },
        QStringLiteral("Unit"), QStringLiteral("Subquery returns more than 1 row"));
    EXPECT_LE(unitRows, 3000);
    ExpectFailureKeepsTheCopy({}, QStringLiteral("Unit"), QStringLiteral("Subquery returns more than 1 row"));
}
