// Table dump files: the exact bytes for each engine from a hand-made page, the paging contract,
// and dumps of a MariaDB table with NULLs, quotes, backslashes, an empty and a non-empty BLOB,
// dates and times restored by the sqlite3 and mariadb command-line clients into empty databases.
#include "common/util/Util.h"
#include "connections/dump/Dump.h"
#include "connections/engine/Engines.h"
#include "connections/tabledefs/TableDefs.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A packet of rows (ID, UUID, Name, Data) after the given UUID, two at a time.
class TPages {
public:
    TPages()
    {
        FData.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        FData.FieldDefs().Add(QStringLiteral("UUID"), ftWideString, 36);
        FData.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 40);
        FData.FieldDefs().Add(QStringLiteral("Data"), ftBlob);
        FData.CreateDataSet();
    }
    void Add(int id, const QString& uuid, const Variant& name, const Variant& data)
    {
        FData.AppendRecord({Variant(id), Variant(uuid), name, data});
    }
    TClientDataSet& Schema() { return FData; }
    QStringList Asked;
    TGetDataEvent Event()
    {
        return [this](const QString& last) {
            Asked.append(last);
            TClientDataSet page;
            page.FieldDefs() = FData.FieldDefs();
            page.CreateDataSet();
            for (FData.First(); !FData.Eof() && page.RecordCount() < 2; FData.Next()) {
                const QString uuid = FData.FieldByName(QStringLiteral("UUID"))->AsString();
                if (!last.isEmpty() && uuid <= last)
                    continue;
                TVariantList row;
                for (int i = 0; i < FData.FieldCount(); ++i)
                    row.append(FData.Fields(i)->Value());
                page.AppendRecord(row);
            }
            return page.Data();
        };
    }

private:
    TClientDataSet FData;
};

void AddRows(TPages& pages)
{
    pages.Add(1, QStringLiteral("a-1"), Variant(QStringLiteral("O'Brien C:\\temp ñ€Ω")), Variant(QByteArray("\x00\xFF", 2)));
    pages.Add(2, QStringLiteral("a-2"), Variant::Null(), Variant(QByteArray("")));
    pages.Add(3, QStringLiteral("a-3"), Variant(QStringLiteral("")), Variant::Null());
}

} // namespace

TEST(DumpFile, ExactBytesPerEngine)
{
    QTemporaryDir dir;
    TPages pages;
    AddRows(pages);
    const QString file = dir.filePath(QStringLiteral("item.sql"));

    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Item"), true, file, &pages.Schema(), pages.Event());
    EXPECT_EQ(pages.Asked, (QStringList{QString(), QStringLiteral("a-2"), QStringLiteral("a-3")}));
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "CREATE TABLE `Item` (\r\n`ID` INT NULL,\r\n`UUID` VARCHAR(36) NOT NULL,\r\n`Name` VARCHAR(40) NULL,\r\n"
                         "`Data` LONGBLOB NULL\r\n, PRIMARY KEY (UUID)) ENGINE=InnoDB;\r\n"
                         "\r\n"
                         "ALTER TABLE `Item` DROP PRIMARY KEY;\r\n"
                         "TRUNCATE TABLE `Item`;\r\n"
                         "INSERT INTO `Item` VALUES(1,'a-1','O''Brien C:\\\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',X'00FF');\r\n"
                         "INSERT INTO `Item` VALUES(2,'a-2',NULL,X'');\r\n"
                         "INSERT INTO `Item` VALUES(3,'a-3','',NULL);\r\n"
                         "ALTER TABLE `Item` ADD PRIMARY KEY(UUID);\r\n"));

    CreateDumpFile(TextDialect(drMSSQL), QStringLiteral("Item"), false, file, nullptr, pages.Event());
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "DECLARE @SQL VARCHAR(MAX) = N'ALTER TABLE [Item] DROP CONSTRAINT '\r\n"
                         "DECLARE @PK VARCHAR(100)\r\n"
                         "SELECT @PK=[name] FROM sys.key_constraints WHERE [type] = 'PK' AND [parent_object_id] = "
                         "OBJECT_ID('Item')\r\n"
                         "SET @SQL = @SQL + @PK\r\n"
                         "EXEC (@SQL);\r\n"
                         "\r\n"
                         "TRUNCATE TABLE [Item];\r\n"
                         "INSERT INTO [Item] VALUES(1,'a-1','O''Brien C:\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',0x00FF);\r\n"
                         "INSERT INTO [Item] VALUES(2,'a-2',NULL,0x);\r\n"
                         "INSERT INTO [Item] VALUES(3,'a-3','',NULL);\r\n"
                         "ALTER TABLE [Item] ADD PRIMARY KEY(UUID);\r\n"));

    CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, file, nullptr, pages.Event());
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "DELETE FROM \"Item\";\r\n"
                         "BEGIN TRANSACTION;\r\n"
                         "INSERT INTO \"Item\" VALUES(1,'a-1','O''Brien C:\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',X'00FF');\r\n"
                         "INSERT INTO \"Item\" VALUES(2,'a-2',NULL,X'');\r\n"
                         "INSERT INTO \"Item\" VALUES(3,'a-3','',NULL);\r\n"
                         "COMMIT;\r\n"));
}

TEST(DumpFile, VornAndEmptyTables)
{
    QTemporaryDir dir;
    TPages empty;
    const QString file = dir.filePath(QStringLiteral("vorn.sql"));
    // No primary-key statements for Vorn; SQL Server keeps its empty line before TRUNCATE.
    CreateDumpFile(TextDialect(drMSSQL), QStringLiteral("VORN"), false, file, nullptr, empty.Event());
    EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBF\r\nTRUNCATE TABLE [VORN];\r\n"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Vorn"), false, file, nullptr, empty.Event());
    EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBFTRUNCATE TABLE `Vorn`;\r\n"));
    EXPECT_EQ(empty.Asked, (QStringList{QString(), QString()}));
}

TEST(DumpFile, ACallbackThatRepeatsItselfStops)
{
    QTemporaryDir dir;
    TPages pages;
    AddRows(pages);
    const QString file = dir.filePath(QStringLiteral("loop.sql"));
    int calls = 0;
    const TGetDataEvent same = [&](const QString&) {
        ++calls;
        return pages.Event()(QString());
    };
    try {
        CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, file, nullptr, same);
        FAIL() << "the dump went on";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("a-2"))) << e.Message().toStdString();
    }
    EXPECT_EQ(calls, 2);

    // Pages that go round between two keys: after "a-3" the callback goes back to the page that
    // ends at "a-2". Any key seen before stops the dump, not only the last.
    int cycled = 0;
    const TGetDataEvent round = [&](const QString& last) {
        ++cycled;
        if (cycled > 10)
            throw Exception(QStringLiteral("the dump went round"));
        return pages.Event()(last == QLatin1String("a-3") ? QString() : last);
    };
    try {
        CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, file, nullptr, round);
        FAIL() << "the dump went on";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("go round"))) << e.Message().toStdString();
    }
    EXPECT_EQ(cycled, 3);

    // A page without UUID column is refused by name.
    TClientDataSet noUUID;
    noUUID.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    noUUID.CreateDataSet();
    noUUID.AppendRecord({Variant(1)});
    EXPECT_THROW(CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, file, nullptr,
                                [&](const QString&) { return noUUID.Data(); }),
                 EDatabaseError);
    // An unwritable file.
    EXPECT_THROW(CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, dir.filePath(QStringLiteral("no/such.sql")),
                                nullptr, pages.Event()),
                 EFCreateError);
}

// --- a MariaDB table restored by the command-line clients -------------------------------------

namespace {

struct TServer {
    QString Host, Port, User, Password;
};

bool ReadServer(TServer& s)
{
    const QString address = qEnvironmentVariable("QTV_TEST_MYSQL");
    if (address.isEmpty())
        return false;
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const QString key = part.section(u'=', 0, 0).trimmed().toLower();
        const QString value = part.section(u'=', 1).trimmed();
        if (key == QLatin1String("host"))
            s.Host = value;
        else if (key == QLatin1String("port"))
            s.Port = value;
        else if (key == QLatin1String("user"))
            s.User = value;
        else if (key == QLatin1String("password"))
            s.Password = value;
    }
    return true;
}

QByteArray RunTool(const QString& program, const QStringList& args, const QString& input = QString())
{
    QProcess p;
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    p.start(program, args);
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

QByteArray MariaDB(const TServer& s, const QString& database, const QString& sql, const QString& input = QString())
{
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--default-character-set=utf8mb4"),
                     QStringLiteral("-h"), s.Host, QStringLiteral("-P"), s.Port, QStringLiteral("-u"), s.User,
                     QStringLiteral("-p") + s.Password, QStringLiteral("--batch"), QStringLiteral("--raw"),
                     QStringLiteral("--skip-column-names")};
    if (!database.isEmpty())
        args.append(database);
    if (!sql.isEmpty())
        args << QStringLiteral("-e") << sql;
    return RunTool(QStringLiteral("mariadb"), args, input);
}

} // namespace

TEST(DumpRestore, MariaDBTableIntoEmptySQLiteAndMariaDB)
{
    TServer server;
    if (!ReadServer(server))
        GTEST_SKIP() << "QTV_TEST_MYSQL is not set (scripts/services/mariadb)";
    RegisterDataBaseEngines();
    auto definition = TestMySQLDefinition(QStringLiteral("Dump") + QUuid::createUuid().toString(QUuid::Id128).left(8),
                                          QStringLiteral("qtv_dump_test"));
    ASSERT_TRUE(definition);
    auto cnn = definition->CreateDBConnection();
    cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS Sample"));
    cnn->Execute(QStringLiteral("CREATE TABLE Sample (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY, Name VARCHAR(60), "
                                "Notes LONGTEXT, Data LONGBLOB, Born DATE, At TIME(3), Stamp DATETIME(3), Price DECIMAL(20,6), "
                                "Active TINYINT(1), Dbl DOUBLE)"));
    cnn->Execute(QStringLiteral(
        "INSERT INTO Sample VALUES "
        // Backslashes go as they are: the connection escapes them for MySQL.
        // Doubles at the edges and the milliseconds of a time and a date-time come back exactly.
        "(1, 'u-1', 'O''Brien C:\\temp\\new ñ€Ω \"q\"', 'two\r\nlines', X'00FF7F27', '2024-02-29', '23:59:58.250', "
        "'2024-01-15 09:00:00.123', 12345678901234.123456, 1, 0.1234567890123),"
        "(2, 'u-2', NULL, NULL, X'', NULL, NULL, NULL, NULL, NULL, NULL),"
        "(3, 'u-3', '', '', NULL, '1999-12-31', '00:00:00', '2000-01-01 00:00:01', -0.5, 0, 5e-324),"
        "(4, 'u-4', 'cuatro', 'x', X'41', '2024-03-01', '12:30:00', '2024-03-01 12:30:00', 0, 1, 2.2250738585072014e-308),"
        "(5, 'u-5', 'cinco', 'y', X'42', '2024-03-02', '06:00:00', '2024-03-02 06:00:00', 1, 0, -1e300)"));

    TClientDataSet schema;
    schema.SetData(cnn->Select(QStringLiteral("SELECT * FROM Sample WHERE 1=0")));
    const TGetDataEvent pages = [&](const QString& last) {
        return cnn->Select(QStringLiteral("SELECT * FROM Sample WHERE UUID > {0:s} ORDER BY UUID LIMIT 2"), {Variant(last)});
    };
    QTemporaryDir dir;

    // SQLite: the dump's own CREATE TABLE, run by the sqlite3 tool.
    const QString sqliteDump = dir.filePath(QStringLiteral("sample.sqlite.sql"));
    CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Sample"), true, sqliteDump, &schema, pages);
    const QByteArray bytes = ReadAll(sqliteDump);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("COMMIT;\r\n"));
    // Every line break is CR LF; the one inside the two-line value goes as bytes.
    EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
    EXPECT_TRUE(bytes.contains("CAST(X'74776F0D0A6C696E6573' AS TEXT)"));
    const QString db3 = dir.filePath(QStringLiteral("restored.db3"));
    RunTool(QStringLiteral("sqlite3"), {db3}, sqliteDump);
    const QByteArray sqliteRows = RunTool(
        QStringLiteral("sqlite3"),
        {db3, QStringLiteral("SELECT ID, UUID, quote(Name), quote(Notes), quote(Data), Born, At, Stamp, Price, Active "
                             "FROM Sample ORDER BY UUID")});
    EXPECT_EQ(QString::fromUtf8(sqliteRows),
              QStringLiteral("1|u-1|'O''Brien C:\\temp\\new ñ€Ω \"q\"'|'two\r\nlines'|X'00FF7F27'|2024-02-29|23:59:58.250|"
                             "2024-01-15 09:00:00.123|12345678901234.1|1\n"
                             "2|u-2|NULL|NULL|X''|||||\n"
                             "3|u-3|''|''|NULL|1999-12-31|00:00:00|2000-01-01 00:00:01|-0.5|0\n"
                             "4|u-4|'cuatro'|'x'|X'41'|2024-03-01|12:30:00|2024-03-01 12:30:00|0|1\n"
                             "5|u-5|'cinco'|'y'|X'42'|2024-03-02|06:00:00|2024-03-02 06:00:00|1|0\n"));

    EXPECT_EQ(RunTool(QStringLiteral("sqlite3"), {db3, QStringLiteral("SELECT ID FROM Sample WHERE Dbl IN (0.1234567890123, "
                                                                      "5e-324, 2.2250738585072014e-308, -1e300) ORDER BY ID")}),
              QByteArray("1\n3\n4\n5\n"));

    // MariaDB: the dump loaded by the mariadb client into an empty database, row for row the same.
    const QString mysqlDump = dir.filePath(QStringLiteral("sample.mysql.sql"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Sample"), true, mysqlDump, &schema, pages);
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE IF EXISTS qtv_dump_restored; CREATE DATABASE qtv_dump_restored"));
    MariaDB(server, QStringLiteral("qtv_dump_restored"), QString(), mysqlDump);
    const QString select = QStringLiteral("SELECT ID, UUID, Name, Notes, HEX(Data), Data IS NULL, Born, At, Stamp, Price, Active, "
                                          "Dbl FROM Sample ORDER BY UUID");
    const QByteArray source = MariaDB(server, QStringLiteral("qtv_dump_test"), select);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_restored"), select), source);
    EXPECT_TRUE(source.contains("O'Brien C:\\temp\\new \xC3\xB1\xE2\x82\xAC\xCE\xA9"));
    // A dump without CREATE TABLE, loaded over the same table, leaves it the same.
    const QString again = dir.filePath(QStringLiteral("again.mysql.sql"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Sample"), false, again, nullptr, pages);
    MariaDB(server, QStringLiteral("qtv_dump_restored"), QString(), again);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_restored"), select), source);
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE qtv_dump_restored"));
}

TEST(DumpRestore, BooleanColumnsWithOtherNumbersAndZeroDatesSurvive)
{
    // A TINYINT(1) holding 2 and -1 and the server's zero dates: read as they are, not as 1 and
    // 1899-12-30, and loaded back the same by the mariadb client.
    TServer server;
    if (!ReadServer(server))
        GTEST_SKIP() << "QTV_TEST_MYSQL is not set (scripts/services/mariadb)";
    RegisterDataBaseEngines();
    auto definition = TestMySQLDefinition(QStringLiteral("Dump") + QUuid::createUuid().toString(QUuid::Id128).left(8),
                                          QStringLiteral("qtv_dump_test"));
    ASSERT_TRUE(definition);
    auto cnn = definition->CreateDBConnection();
    cnn->Execute(QStringLiteral("SET SESSION sql_mode = 'STRICT_TRANS_TABLES'"));
    cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS Edges"));
    cnn->Execute(QStringLiteral("CREATE TABLE Edges (UUID VARCHAR(36) NOT NULL PRIMARY KEY, Flag TINYINT(1), Born DATE, Stamp DATETIME)"));
    cnn->Execute(QStringLiteral("INSERT INTO Edges VALUES ('e-1', 2, '0000-00-00', '0000-00-00 00:00:00'), "
                                "('e-2', -1, '2024-02-29', '2024-02-29 23:59:59'), ('e-3', 1, NULL, NULL), "
                                "('e-4', 0, '1999-12-31', '2000-01-01 00:00:00')"));
    const TGetDataEvent pages = [&](const QString& last) {
        return cnn->Select(QStringLiteral("SELECT * FROM Edges WHERE UUID > {0:s} ORDER BY UUID LIMIT 3"), {Variant(last)});
    };
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("edges.mysql.sql"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Edges"), false, dump, nullptr, pages);
    const QByteArray bytes = ReadAll(dump);
    EXPECT_TRUE(bytes.contains("INSERT INTO `Edges` VALUES('e-1',2,'0000-00-00','0000-00-00 00:00:00');")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("INSERT INTO `Edges` VALUES('e-2',-1,")) << bytes.constData();

    const QString select = QStringLiteral("SELECT UUID, Flag, Born, Stamp FROM Edges ORDER BY UUID");
    const QByteArray source = MariaDB(server, QStringLiteral("qtv_dump_test"), select);
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE IF EXISTS qtv_dump_edges; CREATE DATABASE qtv_dump_edges; "
                                              "CREATE TABLE qtv_dump_edges.Edges LIKE qtv_dump_test.Edges"));
    MariaDB(server, QStringLiteral("qtv_dump_edges"), QString(), dump);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_edges"), select), source);
    EXPECT_TRUE(source.startsWith("e-1\t2\t0000-00-00\t0000-00-00 00:00:00\n")) << source.constData();
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE qtv_dump_edges"));
}
