// The local copy of a small source database made for the purpose: the SQL Server script against a
// golden text byte for byte, the MySQL script loaded by the mariadb client (a character outside
// the Basic Multilingual Plane included), and the SQLite database read with sqlite3. The source
// has a table whose name differs in letter case from the list's, two indexes that get one name,
// a table without VornTable row, one filtered by store without rows for the store, one whose
// FilterByStore is NULL, and Folio without VornTable row.
#include "Tools.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/localcopy/LocalCopy.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Schema on the test server that holds the source tables; the MySQL test reads it directly to
// compare each table with the loaded copy.
const QString kDatabase = QStringLiteral("qtv_localcopy_golden");


// Each test gets a freshly filled source in SetUp and builds one copy into Dir's "databases"
// folder. QTemporaryDir removes that folder with the fixture by default, so no test sees another's
// files.
class GoldenCopy : public ::testing::Test {
protected:
    TToolServer Server;
    std::shared_ptr<TConnection> Definition;
    QTemporaryDir Dir;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so a missing test
        // server fails every test instead of skipping it.
        if (!Server.Read())
            GTEST_FAIL() << kNoTestMySQL;
        RegisterDataBaseEngines();
        Definition = FreshMySQLDefinition(QStringLiteral("Golden"), kDatabase);
        // Stops SetUp here, so nothing below dereferences a null definition.
        ASSERT_NE(Definition, nullptr);
        auto cnn = Definition->CreateDBConnection();
        // In VornTable, Item is unfiltered ('F') and Store has NULL filter fields. Warehouse is
        // filtered on StoreID, and its only row belongs to store 2. UNIT is filtered on ID, and
        // its row has ID 1. Folio, Vorn and Other have no VornTable row.
        const QString script = QStringLiteral(R"(
CREATE TABLE Item (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Code VARCHAR(20) NOT NULL,
  Name VARCHAR(100), Price DECIMAL(20,6), Active TINYINT(1), Born DATE, At TIME(3), Stamp DATETIME(3), Photo LONGBLOB,
  Notes TEXT, Qty BIGINT);
CREATE UNIQUE INDEX IX_UUID ON Item (UUID);
CREATE UNIQUE INDEX IX_ID ON Item (ID);
CREATE INDEX IX_CODE ON Item (Code);
CREATE INDEX IX_CODE_NAME ON Item (Code, Name);
INSERT INTO Item VALUES
  (1, 'b6a3c1e2-0000-4000-8000-000000000001', 'A-1', 'O''Brien C:\\temp ñ € Ω 😀', 12345678901234.123456, 1, '2024-02-29',
   '23:59:58.000', '2024-01-15 09:00:00.000', X'00FF7F', 'dos\nlíneas', 9007199254740993),
  (2, 'b6a3c1e2-0000-4000-8000-000000000002', 'B-2', NULL, NULL, 0, NULL, NULL, NULL, X'', NULL, NULL),
  (3, 'b6a3c1e2-0000-4000-8000-000000000003', 'C-3', '', -0.5, NULL, '1999-12-31', '00:00:00.000',
   '2000-01-01 00:00:01.000', NULL, '', 0);
CREATE TABLE Folio (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, StoreID INT NOT NULL,
  Prefix VARCHAR(5), Number INT);
CREATE INDEX IX_STOREID ON Folio (StoreID);
INSERT INTO Folio VALUES (1, 'f-1', 1, 'V-', 4), (2, 'f-2', 2, 'V-', 9), (3, 'f-3', 1, 'P', 2);
CREATE TABLE Store (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Name VARCHAR(40));
INSERT INTO Store VALUES (1, 's-1', 'Centro'), (2, 's-2', 'Norte');
CREATE TABLE Warehouse (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, StoreID INT);
INSERT INTO Warehouse VALUES (7, 'w-7', 2);
CREATE TABLE unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Code VARCHAR(3));
INSERT INTO unit VALUES (1, 'n-1', 'PZA');
CREATE TABLE Vorn (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100));
INSERT INTO Vorn VALUES (1, 'v-1', 'ITEM');
CREATE TABLE Other (ID INT, UUID VARCHAR(36));
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Store', NULL, NULL),
  (3, 't-3', 'Warehouse', 'T', 'StoreID'), (4, 't-4', 'UNIT', 'T', 'ID');
)");
        // The connection must be open before the script runs through its internal connection.
        cnn->Open();
        cnn->GetInternalDataBaseConnection()->ExecuteScript(script);
    }

    QString Build(int driver)
    {
        // The 1 is the store the copy is made for: the file names carry ".1", and Folio is
        // compared with the source's StoreID=1 rows.
        TLocalDBBuilder builder(Definition, 1, driver);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        // The archive path is returned; the tests read the unpacked files beside it through
        // InFolder.
        return builder.ArchiveFileName();
    }
    QString InFolder(const QString& name) const { return Dir.filePath(QStringLiteral("databases/") + name); }
};

} // namespace

TEST_F(GoldenCopy, SqlServerScript)
{
    const QString archive = Build(ldMSSQL);
    // The archive must hold the script alone.
    EXPECT_EQ(ZipEntries(archive), QStringList{QStringLiteral("qtv.db.Golden.1.sql")});
    const QByteArray script = ReadAll(InFolder(QStringLiteral("qtv.db.Golden.1.sql")));
    const QByteArray golden = ReadAll(QStringLiteral(QTV_FIXTURES_DIR "/localcopy/qtv.db.Golden.1.mssql.sql"));
    EXPECT_EQ(script, golden);
    // What was written instead, to compare by hand: into the build, never over the golden's
    // folder, so that a mismatch can never be blessed by copying the program's output back.
    if (script != golden) {
        // The output folder may not exist yet. If the file cannot be opened, nothing is written,
        // but the failure message still names its path.
        QDir().mkpath(QStringLiteral(QTV_TEST_OUTPUT_DIR));
        QFile out(QStringLiteral(QTV_TEST_OUTPUT_DIR "/qtv.db.Golden.1.mssql.sql.actual"));
        if (out.open(QIODevice::WriteOnly))
            out.write(script);
        ADD_FAILURE() << "the script written is in " << out.fileName().toStdString();
    }
}

TEST_F(GoldenCopy, MySQLScriptKeepsEveryCharacter)
{
    Build(ldMySQL);
    const QString script = InFolder(QStringLiteral("qtv.db.Golden.1.sql"));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `qtv.db.Golden.1`"));
    // The script goes in as a file for the mariadb client to run, not through the program's own
    // connection.
    MariaDBClient(Server, QString(), script);
    // The copy is always read whole, and only the source side gets the filter. For Folio this
    // checks that the copy holds exactly the source's store-1 rows.
    auto both = [&](const QString& select, const QString& table, const QString& where = QString()) {
        SCOPED_TRACE(table.toStdString());
        // Backticks are needed because the copy's database name contains dots.
        const QByteArray copy = MariaDBClient(Server, select.arg(QStringLiteral("`qtv.db.Golden.1`.") + table, QString()));
        EXPECT_EQ(copy, MariaDBClient(Server, select.arg(kDatabase + u'.' + table, where)));
        return copy;
    };
    const QByteArray items = both(QStringLiteral("SELECT * FROM %1%2 ORDER BY ID"), QStringLiteral("Item"));
    // The characters are spelled as UTF-8 bytes, so this compares the client's raw output.
    EXPECT_TRUE(items.contains("O'Brien C:\\temp \xC3\xB1 \xE2\x82\xAC \xCE\xA9 \xF0\x9F\x98\x80")) << items.toStdString();
    // Row 2's empty Photo must stay an empty value, not NULL, and row 3's NULL must stay NULL.
    both(QStringLiteral("SELECT ID, Photo IS NULL, HEX(Photo) FROM %1%2 ORDER BY ID"), QStringLiteral("Item"));
    both(QStringLiteral("SELECT * FROM %1%2 ORDER BY ID"), QStringLiteral("Folio"), QStringLiteral(" WHERE StoreID=1"));
    both(QStringLiteral("SELECT * FROM %1%2 ORDER BY ID"), QStringLiteral("Store"));
    // UNIT is filtered on its ID field, and its one row, ID 1, is kept for store 1.
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT * FROM `qtv.db.Golden.1`.Unit")), QByteArray("1\tn-1\tPZA\n"));
    // Warehouse's only row is for store 2, so it arrives empty. Vorn arrives as a table with no
    // rows.
    for (const char* empty : {"Warehouse", "Vorn"})
        EXPECT_TRUE(MariaDBClient(Server, QStringLiteral("SELECT * FROM `qtv.db.Golden.1`.%1").arg(QString::fromLatin1(empty)))
                        .isEmpty());
    // Other is not created in the copy at all.
    EXPECT_TRUE(MariaDBClient(Server, QStringLiteral("SHOW TABLES FROM `qtv.db.Golden.1` LIKE 'Other'")).isEmpty());
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `qtv.db.Golden.1`"));
}

TEST_F(GoldenCopy, SQLiteDatabase)
{
    // A connection without password gives a plain SQLite file (the test server's needs one: the
    // copy is made from a definition that names it, read here with sqlite3 after the key is gone).
    Build(ldSQLite);
    const QString db3 = InFolder(QStringLiteral("qtv.db.Golden.1.db3"));
    auto sqlite = [&](const QString& sql) {
        // Each query is a separate run of the tool, and every run's exit code is checked.
        const TToolResult r = SQLiteClient(db3, Definition->Password(), sql);
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        return QString::fromUtf8(r.Out);
    };
    // The sqlite3 shell prints reals to 15 significant digits, which is why Price reads
    // 12345678901234.1. Qty 9007199254740993 is one past 2^53, so seeing it exactly shows it is
    // stored as an integer. Active's NULL in row 3 has type null.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT ID, Name, Price, Active, Born, At, Stamp, quote(Photo), Notes, Qty, typeof(Active) "
                                    "FROM Item ORDER BY ID")),
              QStringLiteral("1\tO'Brien C:\\temp ñ € Ω 😀\t12345678901234.1\t1\t2024-02-29\t23:59:58\t2024-01-15 09:00:00\tX'00FF7F'\t"
                             "dos\nlíneas\t9007199254740993\tinteger\n"
                             "2\tNULL\tNULL\t0\tNULL\tNULL\tNULL\tX''\tNULL\tNULL\tinteger\n"
                             "3\t\t-0.5\tNULL\t1999-12-31\t00:00:00\t2000-01-01 00:00:01\tNULL\t\t0\tnull\n"));
    // Names are IX_, then the table name in capitals, then the column names. Item's primary key
    // and IX_ID both come out as a single IX_ITEM_ID, and IX_UUID has no entry.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY 1")),
              QStringLiteral("IX_FOLIO_ID\nIX_FOLIO_STOREID\nIX_ITEM_CODE\nIX_ITEM_CODE_NAME\nIX_ITEM_ID\nIX_STORE_ID\nIX_UNIT_ID\n"
                             "IX_VORN_ID\nIX_WAREHOUSE_ID\n"));
    // Only Folio's store-1 rows remain: IDs 1 and 3.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT ID FROM Folio ORDER BY ID")), QStringLiteral("1\n3\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM Warehouse")), QStringLiteral("0\n"));
    // The table definition is kept exactly as written, CRLF line breaks included.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='Vorn'")),
              QStringLiteral("CREATE TABLE \"Vorn\" (\r\n\"ID\" INTEGER NULL,\r\n\"UUID\" VARCHAR(36) NOT NULL,\r\n"
                             "\"TableName\" VARCHAR(100) NULL\r\n)\n"));
}
