// The local copy of store 1 of the ERP fixture, read back with tools we did not write: the SQLite
// database with sqlcipher (the fixture's connection has a password), the MySQL script loaded by
// the mariadb client into a fresh database and compared with the filtered source table by table,
// and the SQL Server script's blocks and code page.
#include "Tools.h"

#include "connections/ddl/DDL.h"
#include "connections/localcopy/LocalCopy.h"
#include "connections/tabledefs/TableDefs.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Name of the database the fixture is installed into, and the schema every mariadb client query
// below reads.
const QString kDatabase = QStringLiteral("qtv_localcopy_test");

// Definition and Server are static, so the fixture database is installed once per suite and shared
// by every test, while each test gets its own temporary folder and connection.
class ErpCopy : public ::testing::Test {
protected:
    static inline std::shared_ptr<TConnection> Definition;
    static inline TToolServer Server;
    QTemporaryDir Dir;
    std::shared_ptr<TDataBaseConnection> Cnn;

    static void SetUpTestSuite()
    {
        // When no server is configured Definition stays null, and SetUp then fails each test with
        // kNoTestMySQL instead of running it.
        if (!Server.Read())
            return;
        Definition = InstallErpFixture(kDatabase);
    }
    static void TearDownTestSuite() { Definition.reset(); }

    void SetUp() override
    {
        if (!Definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = Definition->CreateDBConnection();
    }

    // Builds the local copy of the fixture's store into Dir/databases and returns the archive
    // path; when progress is given, each report is recorded as "CaptionMain|CaptionDetail".
    // Failures come out of Execute as exceptions.
    QString Build(int driver, QStringList* progress = nullptr)
    {
        TLocalDBBuilder builder(Definition, ErpFixture::StoreID, driver, [progress](const TLocalDBProgress& p) {
            if (progress)
                progress->append(p.CaptionMain + u'|' + p.CaptionDetail);
        });
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return builder.ArchiveFileName();
    }
    // The file name shared by the database or script and its zip, from the connection name and
    // store.
    QString Base() const { return TLocalDBBuilder::BaseName(Definition->Name(), ErpFixture::StoreID); }
    QString InFolder(const QString& name) const { return Dir.filePath(QStringLiteral("databases/") + name); }

    QStringList SourceTables()
    {
        QStringList tables;
        Cnn->GetTableNames(tables);
        return tables;
    }
    // (column name, data type) of a source table, in order.
    QList<QPair<QString, QString>> Columns(const QString& table)
    {
        // The client prints one row per line with tab-separated columns, so section 0 is the name
        // and section 1 the type.
        const QStringList lines = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
            "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = '%2' "
            "ORDER BY ORDINAL_POSITION").arg(kDatabase, table))).split(u'\n', Qt::SkipEmptyParts);
        QList<QPair<QString, QString>> columns;
        for (const QString& line : lines)
            columns.append({line.section(u'\t', 0, 0), line.section(u'\t', 1, 1)});
        return columns;
    }
    // "WHERE <column>=1" of a table whose rows the copy filters by store, "" when it takes all,
    // and no value when it takes none.
    std::optional<QString> Filter(const QString& table)
    {
        // Takes VornTable's first row (by ID) for the table, case-insensitively. Example: a row
        // printed as "T\tStoreID" gives " WHERE `StoreID`=1"; any flag other than "T" gives "", so
        // all rows; no row gives no value, except Folio, which is filtered by StoreID. The leading
        // space lets the result follow a table name directly.
        const QString line = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
            "SELECT FilterByStore, FilterFieldStore FROM %1.VornTable WHERE UPPER(TableName) = UPPER('%2') ORDER BY ID LIMIT 1")
            .arg(kDatabase, table))).trimmed();
        if (line.isEmpty())
            return table == QLatin1String("Folio") ? std::optional<QString>(QStringLiteral(" WHERE StoreID=1")) : std::nullopt;
        if (line.section(u'\t', 0, 0) != QLatin1String("T"))
            return QString();
        return QStringLiteral(" WHERE `%1`=1").arg(line.section(u'\t', 1, 1));
    }
};

} // namespace

TEST_F(ErpCopy, SQLiteCopyOfOneStore)
{
    QStringList progress;
    const QString archive = Build(ldSQLite, &progress);
    const QString db3 = Base() + QStringLiteral(".db3");
    EXPECT_EQ(archive, InFolder(Base() + QStringLiteral(".zip")));
    // The archive holds exactly one entry, the database file, and its bytes match the file left in
    // the folder.
    EXPECT_EQ(ZipEntries(archive), QStringList{db3});
    const QByteArray bytes = ReadAll(InFolder(db3));
    EXPECT_EQ(ZipContent(archive, db3), bytes);
    // Encrypted pages do not compress: the database is stored as it is.
    EXPECT_EQ(ZipMethod(archive), QStringLiteral("Stored"));
    // Only the database and its zip are left in the folder.
    EXPECT_EQ(QDir(InFolder(QString())).entryList(QDir::Files), (QStringList{db3, Base() + QStringLiteral(".zip")}));
    // Keyed with the connection's password: plain SQLite cannot read it, sqlcipher with the key can.
    EXPECT_NE(SQLiteClient(InFolder(db3), QString(), QStringLiteral("SELECT COUNT(*) FROM Customer")).ExitCode, 0);
    const QString key = Definition->Password();
    // An empty key would make the keyed reads below prove nothing.
    ASSERT_FALSE(key.isEmpty());
    auto sqlite = [&](const QString& sql) {
        const TToolResult r = SQLiteClient(InFolder(db3), key, sql);
        EXPECT_EQ(r.ExitCode, 0) << sql.toStdString() << ": " << r.Err.toStdString();
        return r.Out;
    };
    // The record counter reaches the full 2500 of CFDiItem, and Address is reported with an empty
    // detail.
    EXPECT_TRUE(progress.contains(QStringLiteral("Table: CFDiItem|Record: 2500 of 2500")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Table: Address|")));

    // Every table of the list the source has is there, with the source's indexes; the rows are the
    // store's for the tables VornTable names (and Folio), none for the others. Texts, integers and
    // binary values are compared as the tools print them.
    const QStringList sourceTables = SourceTables();
    const QStringList copyTables =
        QString::fromUtf8(sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")))
            .split(u'\n', Qt::SkipEmptyParts);
    // The builder's list, kept only where the source has the table (case-insensitively), and
    // sorted to match the ORDER BY name of the query above.
    QStringList expectedTables;
    for (const QString& t : TLocalDBBuilder::TableNames())
        if (sourceTables.contains(t, Qt::CaseInsensitive))
            expectedTables.append(t);
    std::sort(expectedTables.begin(), expectedTables.end());
    EXPECT_EQ(copyTables, expectedTables);
    const TDdlDialect sqliteDialect = TextDialect(drSQLite);
    int compared = 0;
    for (const QString& T : expectedTables) {
        SCOPED_TRACE(T.toStdString());
        TClientDataSet indexes;
        // The schema gives one row per indexed column; each is turned into the name the SQLite
        // dialect would give it. Duplicate names are kept once, and a UUID column is left out of
        // the expectation.
        TDBTableDefs(*Cnn).GetIndexesSchema(T, true, indexes);
        QStringList expectedIndexes;
        for (indexes.First(); !indexes.Eof(); indexes.Next()) {
            const QString columns = indexes.FieldByName(QStringLiteral("Column_name"))->AsString();
            const QString name = GetIndexName(sqliteDialect, T, columns);
            if (columns.toUpper() != QLatin1String("UUID") && !expectedIndexes.contains(name))
                expectedIndexes.append(name);
        }
        std::sort(expectedIndexes.begin(), expectedIndexes.end());
        // SQLite's own automatic indexes are excluded, so only indexes the builder created are
        // compared.
        EXPECT_EQ(QString::fromUtf8(sqlite(QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='%1' "
                                                          "AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name").arg(T)))
                      .split(u'\n', Qt::SkipEmptyParts),
                  expectedIndexes);

        const std::optional<QString> filter = Filter(T);
        if (!filter) {
            // A table with no filter must exist but hold no rows.
            EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM [%1]").arg(T)), QByteArray("0\n"));
            continue;
        }
        QStringList mine, theirs;
        for (const auto& [name, type] : Columns(T)) {
            // The suffix checks also take in types such as bigint, tinyint, mediumtext or
            // longblob. A column of any other type is left out of both lists, so the two selects
            // stay column for column aligned.
            if (type == QLatin1String("varchar") || type.endsWith(QLatin1String("text")) || type.endsWith(QLatin1String("int"))) {
                mine.append(QStringLiteral("[%1]").arg(name));
                theirs.append(QStringLiteral("`%1`").arg(name));
            } else if (type.endsWith(QLatin1String("blob"))) {
                // hex() of NULL is "" in SQLite, NULL in MariaDB.
                mine.append(QStringLiteral("CASE WHEN [%1] IS NULL THEN NULL ELSE hex([%1]) END").arg(name));
                theirs.append(QStringLiteral("HEX(`%1`)").arg(name));
            }
        }
        // Both sides are ordered by UUID, so the printed rows line up. The store filter goes right
        // after the table name.
        const QByteArray source = MariaDBClient(Server, QStringLiteral("SELECT %1 FROM %2.`%3`%4 ORDER BY UUID")
                                                            .arg(theirs.join(u','), kDatabase, T, *filter));
        EXPECT_EQ(QString::fromUtf8(sqlite(QStringLiteral("SELECT %1 FROM [%2] ORDER BY UUID").arg(mine.join(u','), T))),
                  QString::fromUtf8(source));
        // Only tables with at least one source row count, so the 10 required below cannot be met
        // by tables that are empty on both sides.
        compared += source.isEmpty() ? 0 : 1;
    }
    EXPECT_GE(compared, 10);

    // The store's rows only, where the filter shows.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT ID FROM Folio ORDER BY ID")), QByteArray("1\n2\n"));
    // One warehouse and one store value show that the store filter was applied, not just that the
    // tables are present.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT ID FROM Warehouse")), QByteArray("1\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT DISTINCT StoreID FROM InventoryOnHand")), QByteArray("1\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT Name FROM Customer WHERE ID=2")),
              QByteArray("O'Brien \\ Hijos, S.A. \xE2\x80\x94 \xCE\xA9 \xE2\x82\xAC\n"));
    // Bytes 16 to 19 of the binary column are checked, along with its length, so a binary value
    // that was altered on the way would show.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT length(PDF), hex(substr(PDF, 16, 4)) FROM CFDiFile WHERE ID=1")),
              QByteArray("34\t000102FF\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT COUNT(*) FROM CFDiItem")), QByteArray("2500\n"));

    // A row changed in the source shows in the next copy.
    Cnn->Execute(QStringLiteral("UPDATE Customer SET Name = 'Nuevo ñ Ω' WHERE ID = 2"));
    // The rebuild writes to the same folder and name, replacing the database read above.
    Build(ldSQLite);
    EXPECT_EQ(sqlite(QStringLiteral("SELECT Name FROM Customer WHERE ID=2")), QByteArray("Nuevo \xC3\xB1 \xCE\xA9\n"));
    // Restores the fixture's value, because the suite's later tests read the same shared database.
    Cnn->Execute(QStringLiteral("UPDATE Customer SET Name = 'O''Brien \\ Hijos, S.A. — Ω €' WHERE ID = 2"));
}

TEST_F(ErpCopy, AFailedBuildKeepsTheFormerCopy)
{
    // A good build first, whose files must survive the failed one.
    const QString archive = Build(ldSQLite);
    const QString db3 = InFolder(Base() + QStringLiteral(".db3"));
    const QByteArray database = ReadAll(db3);
    const QByteArray zip = ReadAll(archive);
    // Warehouse comes after Customer in the list: the build fails half way.
    Cnn->Execute(QStringLiteral("UPDATE VornTable SET FilterFieldStore = 'StoreID;DROP TABLE Item' WHERE TableName = 'Warehouse'"));
    Cnn->Execute(QStringLiteral("UPDATE Customer SET Name = 'changed' WHERE ID = 1"));
    try {
        Build(ldSQLite);
        // Reached only if Execute did not throw.
        ADD_FAILURE() << "the build went on";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Table \"Warehouse\", file \"%1\": VornTable: the store column \"StoreID;DROP TABLE "
                                              "Item\" of the table \"Warehouse\" is not a plain column name")
                                   .arg(db3));
    }
    // Restores VornTable and the customer for the suite's later tests before the checks, so a
    // failing expectation cannot leave them changed.
    Cnn->Execute(QStringLiteral("UPDATE VornTable SET FilterFieldStore = 'StoreID' WHERE TableName = 'Warehouse'"));
    Cnn->Execute(QStringLiteral("UPDATE Customer SET Name = 'UNIVERSIDAD ROBOTICA ESPAÑOLA' WHERE ID = 1"));
    // The database and zip are byte for byte as before the failed build, and no extra file was
    // left.
    EXPECT_EQ(ReadAll(db3), database);
    EXPECT_EQ(ReadAll(archive), zip);
    EXPECT_EQ(QDir(InFolder(QString())).entryList(QDir::Files).size(), 2);

    // A source that cannot be reached ends the build before anything is written.
    auto unreachable = TConnection::Create();
    // The same name gives the same base file names, so any file the build wrote would collide with
    // or add to the two already there; port 1 on the loopback address is not expected to accept a
    // connection.
    unreachable->SetName(Definition->Name());
    unreachable->SetDriver(QStringLiteral("MySQL"));
    unreachable->SetServer(QStringLiteral("127.0.0.1"));
    unreachable->SetPort(1);
    TLocalDBBuilder builder(unreachable, 1, ldMySQL);
    builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
    EXPECT_THROW(builder.Execute(), Exception);
    // Still the same two files: the failed connection wrote nothing.
    EXPECT_EQ(QDir(InFolder(QString())).entryList(QDir::Files).size(), 2);
}

TEST_F(ErpCopy, MySQLScriptLoadsIntoAFreshDatabase)
{
    const QString archive = Build(ldMySQL);
    const QString sql = Base() + QStringLiteral(".sql");
    EXPECT_EQ(ZipEntries(archive), QStringList{sql});
    const QByteArray script = ReadAll(InFolder(sql));
    EXPECT_EQ(ZipContent(archive, sql), script);
    // Any method name starting with "Defl" is accepted, as the tool prints it.
    EXPECT_TRUE(ZipMethod(archive).startsWith(QStringLiteral("Defl"))) << ZipMethod(archive).toStdString();
    // The script starts with the byte order mark and uses CRLF line ends. Each statement closes
    // with ";" on a line of its own, and the schema is created before it is selected with USE.
    EXPECT_TRUE(script.startsWith("\xEF\xBB\xBFSET NAMES utf8mb4\r\n;\r\n\r\n"
                                  "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, "
                                  "','), ',NO_ZERO_IN_DATE,', ','), ',NO_ZERO_DATE,', ','), ',NO_BACKSLASH_ESCAPES,', ','))\r\n;\r\n\r\n"
                                  "CREATE SCHEMA `" + Base().toUtf8()
                                  + "` DEFAULT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci ;\r\n\r\nUSE `" + Base().toUtf8()
                                  + "`;\r\n\r\n"));

    // 2,500 rows in statements of 1000, 1000 and 500.
    const QStringList lines = QString::fromUtf8(script).split(QStringLiteral("\r\n"));
    // Scans from the first CFDiItem insert. Each header resets the count, each ";" records a
    // block, and the scan stops at a ";" not followed by another CFDiItem header. Example: 1000
    // tuples, ";", header, 1000, ";", header, 500, ";" gives {1000, 1000, 500}.
    const qsizetype first = lines.indexOf(QStringLiteral("INSERT INTO `CFDiItem` VALUES"));
    ASSERT_GE(first, 0);
    QList<int> blocks;
    int tuples = 0;
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (lines[i] == QLatin1String("INSERT INTO `CFDiItem` VALUES")) {
            tuples = 0;
        } else if (lines[i] == QLatin1String(";")) {
            blocks.append(tuples);
            if (i + 1 >= lines.size() || lines[i + 1] != QLatin1String("INSERT INTO `CFDiItem` VALUES"))
                break;
        } else {
            // The first tuple of a block starts with " (", each later one with ",(".
            EXPECT_TRUE(lines[i].startsWith(tuples == 0 ? QStringLiteral(" (") : QStringLiteral(",("))) << i;
            ++tuples;
        }
    }
    EXPECT_EQ(blocks, (QList<int>{1000, 1000, 500}));

    // Loaded by the client into a fresh database: each table holds the source's rows for the store.
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(Base()));
    // Runs the script with no default database; its USE selects the new schema.
    MariaDBClient(Server, QString(), InFolder(sql));
    const QStringList sourceTables = SourceTables();
    int compared = 0;
    for (const QString& T : TLocalDBBuilder::TableNames()) {
        if (!sourceTables.contains(T))
            continue;
        SCOPED_TRACE(T.toStdString());
        const std::optional<QString> filter = Filter(T);
        // SELECT * compares every column, not only the typed subset used for SQLite.
        const QByteArray copy = MariaDBClient(Server, QStringLiteral("SELECT * FROM `%1`.`%2` ORDER BY UUID").arg(Base(), T));
        // An unfiltered table must be loaded empty.
        if (!filter) {
            EXPECT_TRUE(copy.isEmpty());
            continue;
        }
        const QByteArray source =
            MariaDBClient(Server, QStringLiteral("SELECT * FROM %1.`%2`%3 ORDER BY UUID").arg(kDatabase, T, *filter));
        EXPECT_EQ(QString::fromUtf8(copy), QString::fromUtf8(source));
        compared += source.isEmpty() ? 0 : 1;
    }
    EXPECT_GE(compared, 10);
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT Name FROM `%1`.Customer WHERE ID=2").arg(Base())),
              QByteArray("O'Brien \\ Hijos, S.A. \xE2\x80\x94 \xCE\xA9 \xE2\x82\xAC\n"));
    // Drops the loaded copy so the server keeps only the shared fixture.
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(Base()));
}

TEST_F(ErpCopy, SqlServerScriptInItsCodePage)
{
    const QString archive = Build(ldMSSQL);
    const QString sql = Base() + QStringLiteral(".sql");
    EXPECT_EQ(ZipEntries(archive), QStringList{sql});
    const QByteArray script = ReadAll(InFolder(sql));
    // The script selects the database, separates batches with GO, and starts with Address's CREATE
    // TABLE.
    EXPECT_TRUE(script.startsWith("USE [" + Base().toUtf8() + "]\r\nGO\r\n\r\nCREATE TABLE [Address] (\r\n"));
    // Windows-1252: ñ and € as one byte each, Ω (not in the code page) as "?".
    EXPECT_TRUE(script.contains("'O''Brien \\ Hijos, S.A. \x97 ? \x80'"));
    EXPECT_FALSE(script.contains("\xC3\xB1"));
    // 2,500 rows: three statements, each closed by ";", then GO and an empty line.
    const qsizetype start = script.indexOf("INSERT INTO [CFDiItem] VALUES\r\n");
    ASSERT_GE(start, 0);
    // The first "GO" plus empty line after the inserts ends the CFDiItem section. Splitting on
    // '\n' leaves the '\r' on each line, which is why the comparisons below include it.
    const qsizetype end = script.indexOf("GO\r\n\r\n", start);
    const QList<QByteArray> lines = script.mid(start, end - start).split('\n');
    int inserts = 0, closes = 0, tuples = 0;
    for (const QByteArray& line : lines) {
        inserts += line == "INSERT INTO [CFDiItem] VALUES\r";
        closes += line == ";\r";
        tuples += line.startsWith(" (") || line.startsWith(",(");
    }
    EXPECT_EQ(inserts, 3);
    EXPECT_EQ(closes, 3);
    EXPECT_EQ(tuples, 2500);
    // The section's last statement is closed before the GO.
    EXPECT_TRUE(script.mid(start, end - start).endsWith(";\r\n"));
    // Booleans and decimals as T-SQL takes them.
    EXPECT_FALSE(script.contains("True"));
    EXPECT_TRUE(script.contains("12345678901234.123456"));
}
