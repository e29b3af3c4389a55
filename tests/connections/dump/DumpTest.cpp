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
#include "support/MSSQLReader.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <limits>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The packet of the next two rows of the table after the given UUID (all from the first when empty).
QByteArray TwoRowsAfter(TClientDataSet& AData, const QString& ALast)
{
    TClientDataSet page;
    page.FieldDefs() = AData.FieldDefs();
    page.CreateDataSet();
    for (AData.First(); !AData.Eof() && page.RecordCount() < 2; AData.Next()) {
        const QString uuid = AData.FieldByName(QStringLiteral("UUID"))->AsString();
        if (!ALast.isEmpty() && uuid <= ALast)
            continue;
        TVariantList row;
        for (int i = 0; i < AData.FieldCount(); ++i)
            row.append(AData.Fields(i)->Value());
        page.AppendRecord(row);
    }
    return page.Data();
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
            return TwoRowsAfter(FData, last);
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
    // One transaction that keeps the table's key: DELETE (TRUNCATE would commit at once), the
    // rows by column name, IDs of 0 kept as 0, backslashes read as the escapes they are written as.
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "CREATE TABLE `Item` (\r\n`ID` INT NULL,\r\n`UUID` VARCHAR(36) NOT NULL,\r\n`Name` VARCHAR(40) NULL,\r\n"
                         "`Data` LONGBLOB NULL\r\n, PRIMARY KEY (UUID)) ENGINE=InnoDB;\r\n"
                         "\r\n"
                         "SET @qtv_dump_sql_mode = @@SESSION.sql_mode;\r\n"
                         "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                         "',NO_BACKSLASH_ESCAPES,', ',')), ''), 'NO_AUTO_VALUE_ON_ZERO');\r\n"
                         "START TRANSACTION;\r\n"
                         "DELETE FROM `Item`;\r\n"
                         "INSERT INTO `Item` (`ID`, `UUID`, `Name`, `Data`) VALUES(1,'a-1','O''Brien C:\\\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',X'00FF');\r\n"
                         "INSERT INTO `Item` (`ID`, `UUID`, `Name`, `Data`) VALUES(2,'a-2',NULL,X'');\r\n"
                         "INSERT INTO `Item` (`ID`, `UUID`, `Name`, `Data`) VALUES(3,'a-3','',NULL);\r\n"
                         "COMMIT;\r\n"
                         "SET SESSION sql_mode = @qtv_dump_sql_mode;\r\n"));

    // SQL Server: an error ends the load and takes all of it back (XACT_ABORT); the IDs go in
    // under IDENTITY_INSERT with a column list (Msg 8101 otherwise); the key is never touched.
    CreateDumpFile(TextDialect(drMSSQL), QStringLiteral("Item"), false, file, nullptr, pages.Event());
    const QByteArray identity = "IF EXISTS (SELECT 1 FROM sys.identity_columns WHERE [object_id] = OBJECT_ID(N'[Item]') AND [name] IN "
                                "(N'ID', N'UUID', N'Name', N'Data')) SET IDENTITY_INSERT [Item] ";
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "SET XACT_ABORT ON;\r\n"
                         "BEGIN TRANSACTION;\r\n"
                         "\r\n"
                         "TRUNCATE TABLE [Item];\r\n")
                  + identity + "ON;\r\n"
                  + "INSERT INTO [Item] ([ID], [UUID], [Name], [Data]) VALUES(1,'a-1','O''Brien C:\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',0x00FF);\r\n"
                    "INSERT INTO [Item] ([ID], [UUID], [Name], [Data]) VALUES(2,'a-2',NULL,0x);\r\n"
                    "INSERT INTO [Item] ([ID], [UUID], [Name], [Data]) VALUES(3,'a-3','',NULL);\r\n"
                  + identity + "OFF;\r\n"
                  + "COMMIT TRANSACTION;\r\n"
                    "SET XACT_ABORT OFF;\r\n");

    // SQLite: the rows go only when all of them go.
    CreateDumpFile(TextDialect(drSQLite), QStringLiteral("Item"), false, file, nullptr, pages.Event());
    EXPECT_EQ(ReadAll(file),
              QByteArray("\xEF\xBB\xBF"
                         "BEGIN TRANSACTION;\r\n"
                         "DELETE FROM \"Item\";\r\n"
                         "INSERT INTO \"Item\" (\"ID\", \"UUID\", \"Name\", \"Data\") VALUES(1,'a-1','O''Brien C:\\temp \xC3\xB1\xE2\x82\xAC\xCE\xA9',X'00FF');\r\n"
                         "INSERT INTO \"Item\" (\"ID\", \"UUID\", \"Name\", \"Data\") VALUES(2,'a-2',NULL,X'');\r\n"
                         "INSERT INTO \"Item\" (\"ID\", \"UUID\", \"Name\", \"Data\") VALUES(3,'a-3','',NULL);\r\n"
                         "COMMIT;\r\n"));
}

TEST(DumpFile, VornAndEmptyTables)
{
    QTemporaryDir dir;
    TPages empty;
    const QString file = dir.filePath(QStringLiteral("vorn.sql"));
    // No key statement for any table; an empty table gets no IDENTITY_INSERT.
    CreateDumpFile(TextDialect(drMSSQL), QStringLiteral("VORN"), false, file, nullptr, empty.Event());
    EXPECT_EQ(ReadAll(file), QByteArray("\xEF\xBB\xBFSET XACT_ABORT ON;\r\nBEGIN TRANSACTION;\r\n\r\nTRUNCATE TABLE [VORN];\r\n"
                                        "COMMIT TRANSACTION;\r\nSET XACT_ABORT OFF;\r\n"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("Vorn"), false, file, nullptr, empty.Event());
    const QByteArray mysql = ReadAll(file);
    EXPECT_TRUE(mysql.contains("START TRANSACTION;\r\nDELETE FROM `Vorn`;\r\nCOMMIT;\r\n")) << mysql.constData();
    EXPECT_FALSE(mysql.contains("PRIMARY KEY"));
    EXPECT_EQ(empty.Asked, (QStringList{QString(), QString()}));
}

namespace {

// A page source over a hand-made table with odd names and texts SQL Server could misread.
class TOddPages {
public:
    TOddPages()
    {
        FData.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        FData.FieldDefs().Add(QStringLiteral("a]b"), ftWideString, 20);
        FData.FieldDefs().Add(QStringLiteral("UUID"), ftWideString, 36);
        FData.FieldDefs().Add(QStringLiteral("Note"), ftWideMemo);
        FData.FieldDefs().Add(QStringLiteral("Amount"), ftFloat);
        FData.CreateDataSet();
    }
    void Add(int id, const QString& ab, const QString& uuid, const Variant& note, double amount)
    {
        FData.AppendRecord({Variant(id), Variant(ab), Variant(uuid), note, Variant(amount)});
    }
    TClientDataSet& Data() { return FData; }
    TGetDataEvent Event()
    {
        return [this](const QString& last) {
            return TwoRowsAfter(FData, last);
        };
    }

private:
    TClientDataSet FData;
};

} // namespace

TEST(DumpFile, SqlServerScriptReadAsSqlServerReadsIt)
{
    QTemporaryDir dir;
    TOddPages pages;
    const QString notes[] = {QStringLiteral("C:\\\r\nnext"), QStringLiteral("O'Brien\r\nGO\r\n'x'\\"), QStringLiteral("tab\tend\\\n")};
    pages.Add(1, QStringLiteral("uno]"), QStringLiteral("u-1"), Variant(notes[0]), 0.1);
    pages.Add(0, QStringLiteral("'dos'"), QStringLiteral("u-2"), Variant(notes[1]), -2.5);
    pages.Add(3, QStringLiteral("tres"), QStringLiteral("u-3"), Variant(notes[2]), 1e300);
    const QString T = QStringLiteral("It's ]x");
    const QString file = dir.filePath(QStringLiteral("odd.sql"));
    CreateDumpFile(TextDialect(drMSSQL), T, false, file, nullptr, pages.Event());
    const QByteArray bytes = ReadAll(file);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    const QStringList columns = {QStringLiteral("ID"), QStringLiteral("a]b"), QStringLiteral("UUID"), QStringLiteral("Note"),
                                 QStringLiteral("Amount")};

    // Every line is a whole statement: no constant runs over a line (a "GO" line inside one would
    // end the batch; a backslash before its break would vanish).
    QStringList statements;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.endsWith(u';')) << line.toStdString();
        QStringList names;
        EXPECT_TRUE(mssql_reader::BracketNames(line, names)) << line.toStdString();
        statements.append(line);
    }
    ASSERT_GE(statements.size(), 9);
    EXPECT_EQ(statements[0], QStringLiteral("SET XACT_ABORT ON;"));
    EXPECT_EQ(statements[1], QStringLiteral("BEGIN TRANSACTION;"));
    EXPECT_EQ(statements[2], QStringLiteral("TRUNCATE TABLE [It's ]]x];"));
    EXPECT_EQ(statements[statements.size() - 2], QStringLiteral("COMMIT TRANSACTION;"));
    EXPECT_EQ(statements.last(), QStringLiteral("SET XACT_ABORT OFF;"));
    // The key stays the table's own: nothing drops or makes one (Msg 8111 on a NULL-able UUID).
    for (const QString& sql : statements)
        EXPECT_FALSE(sql.contains(QLatin1String("CONSTRAINT")) || sql.contains(QLatin1String("PRIMARY KEY"))) << sql.toStdString();

    // IDENTITY_INSERT on before the first row, off after the last, for this table, when one of the
    // rows' columns is the identity: read back, the condition names exactly table and columns.
    const auto readIdentity = [&](const QString& sql, const char* state) {
        const QString head = QStringLiteral("IF EXISTS (SELECT 1 FROM sys.identity_columns WHERE [object_id] = OBJECT_ID(");
        ASSERT_TRUE(sql.startsWith(head)) << sql.toStdString();
        qsizetype i = head.size();
        QString quotedTable;
        ASSERT_TRUE(mssql_reader::ReadStringConstant(sql, i, quotedTable));
        qsizetype j = 0;
        QString table;
        ASSERT_TRUE(mssql_reader::ReadBracketName(quotedTable, j, table));
        EXPECT_EQ(table, T);
        EXPECT_EQ(j, quotedTable.size());
        const QString in = QStringLiteral(") AND [name] IN ");
        ASSERT_EQ(sql.mid(i, in.size()), in);
        i += in.size();
        QStringList items;
        ASSERT_TRUE(mssql_reader::ReadList(sql, i, items));
        QStringList names;
        for (const QString& item : items) {
            QString value;
            bool isNull = false;
            QString error;
            ASSERT_TRUE(mssql_reader::ReadTextExpression(item, value, isNull, error)) << error.toStdString();
            EXPECT_TRUE(item.startsWith(u'N'));
            names.append(value);
        }
        EXPECT_EQ(names, columns);
        EXPECT_EQ(sql.mid(i), QStringLiteral(") SET IDENTITY_INSERT [It's ]]x] %1;").arg(QLatin1String(state)));
    };
    readIdentity(statements[3], "ON");
    readIdentity(statements[statements.size() - 3], "OFF");

    // The rows: each INSERT names this table and its columns, and stores the texts as they were.
    const QStringList rows = statements.mid(4, statements.size() - 7);
    ASSERT_EQ(rows.size(), 3);
    const int ids[] = {1, 0, 3};
    const QString abs[] = {QStringLiteral("uno]"), QStringLiteral("'dos'"), QStringLiteral("tres")};
    const QString amounts[] = {QStringLiteral("0.1"), QStringLiteral("-2.5"), QStringLiteral("1e+300")};
    for (int r = 0; r < 3; ++r) {
        mssql_reader::TInsert insert;
        ASSERT_TRUE(mssql_reader::ReadInsert(rows[r], insert)) << rows[r].toStdString();
        EXPECT_EQ(insert.Table, T);
        EXPECT_EQ(insert.Columns, columns);
        ASSERT_EQ(insert.Values.size(), 5);
        EXPECT_EQ(insert.Values[0], QString::number(ids[r]));
        QString value;
        bool isNull = false;
        QString error;
        ASSERT_TRUE(mssql_reader::ReadTextExpression(insert.Values[1], value, isNull, error)) << error.toStdString();
        EXPECT_EQ(value, abs[r]);
        ASSERT_TRUE(mssql_reader::ReadTextExpression(insert.Values[3], value, isNull, error)) << error.toStdString();
        EXPECT_EQ(value, notes[r]);
        EXPECT_EQ(insert.Values[4], amounts[r]);
    }
}

TEST(DumpFile, SqlServerValuesAtTheEdgesReadBackWhole)
{
    // Values at the edges of their types, read back as SQL Server reads the script: a numeric
    // constant of more than 38 digits is no number it takes (Msg 1007), so a DECIMAL(38,0) holding
    // 38 digits must not gain six zero decimals; BIGINT's ends, the first and last days, a text
    // beyond 8000 bytes with characters of several bytes, a backslash before CR LF, a tab and a NUL.
    QTemporaryDir dir;
    TClientDataSet data;
    data.FieldDefs().Add(QStringLiteral("UUID"), ftWideString, 36);
    data.FieldDefs().Add(QStringLiteral("Big"), ftLargeint);
    TFieldDef& wide = data.FieldDefs().Add(QStringLiteral("Wide"), ftFMTBcd, 0);
    wide.Precision = 38;
    TFieldDef& frac = data.FieldDefs().Add(QStringLiteral("Frac"), ftFMTBcd, 30);
    frac.Precision = 38;
    data.FieldDefs().Add(QStringLiteral("Day"), ftDate);
    data.FieldDefs().Add(QStringLiteral("Txt"), ftWideMemo);
    data.CreateDataSet();
    const QString nines = QString(38, u'9');
    const QString long8001 = QString::fromUtf8("ñ").repeated(4000) + QStringLiteral("C:\\\r\n\t") + QChar(0) + QStringLiteral("z");
    struct TRow {
        const char* uuid;
        qint64 big;
        QString wide;
        QString frac;
        TDateTime day;
        QString text;
    } rows[] = {
        {"e-1", std::numeric_limits<qint64>::max(), nines, QStringLiteral("12345678.123456789012345678901234567890"),
         EncodeDate(1, 1, 1), long8001},
        {"e-2", std::numeric_limits<qint64>::min(), u'-' + nines, QStringLiteral("-0.000000000000000000000000000001"),
         EncodeDate(9999, 12, 31), QStringLiteral("x\\")},
        {"e-3", 0, QStringLiteral("12345678901234567890123456789012"), QStringLiteral("0"), EncodeDate(1752, 12, 31), QString()},
    };
    for (const TRow& r : rows)
        data.AppendRecord({Variant(QString::fromLatin1(r.uuid)), Variant(r.big), Variant(TBcd::Parse(r.wide)),
                           Variant(TBcd::Parse(r.frac)), Variant(r.day), Variant(r.text)});
    const QString file = dir.filePath(QStringLiteral("edges.sql"));
    TClientDataSet none;
    none.FieldDefs() = data.FieldDefs();
    none.CreateDataSet();
    CreateDumpFile(TextDialect(drMSSQL), QStringLiteral("Edges"), false, file, nullptr, [&](const QString& last) {
        return last.isEmpty() ? data.Data() : none.Data();
    });
    const QStringList lines = QString::fromUtf8(ReadAll(file).mid(3)).split(QStringLiteral("\r\n"));
    QList<mssql_reader::TInsert> inserts;
    for (const QString& line : lines) {
        mssql_reader::TInsert insert;
        if (mssql_reader::ReadInsert(line, insert))
            inserts.append(insert);
    }
    ASSERT_EQ(inserts.size(), 3);
    static const QRegularExpression number(QStringLiteral("^-?(\\d+)(?:\\.(\\d+))?$"));
    for (int r = 0; r < 3; ++r) {
        const QStringList& v = inserts[r].Values;
        ASSERT_EQ(v.size(), 6);
        EXPECT_EQ(v[1], QString::number(rows[r].big));
        // Every number SQL Server can read, and the same value.
        for (int i : {2, 3}) {
            const auto m = number.match(v[i]);
            ASSERT_TRUE(m.hasMatch()) << v[i].toStdString();
            EXPECT_LE(m.captured(1).size() + m.captured(2).size(), 38) << v[i].toStdString();
            EXPECT_EQ(TBcd::Parse(v[i]), TBcd::Parse(i == 2 ? rows[r].wide : rows[r].frac)) << v[i].toStdString();
        }
        QString value;
        bool isNull = false;
        QString error;
        ASSERT_TRUE(mssql_reader::ReadTextExpression(v[4], value, isNull, error)) << error.toStdString();
        EXPECT_EQ(value, FormatDbDate(rows[r].day));
        ASSERT_TRUE(mssql_reader::ReadTextExpression(v[5], value, isNull, error)) << error.toStdString();
        EXPECT_EQ(value, rows[r].text);
    }
    EXPECT_EQ(inserts[0].Values[4], QStringLiteral("'0001-01-01'"));
    // More than 8000 bytes joined: the join is VARCHAR(MAX) from its first term.
    EXPECT_TRUE(inserts[0].Values[5].startsWith(QStringLiteral("CAST('' AS VARCHAR(MAX))+"))) << inserts[0].Values[5].left(40).toStdString();
}

TEST(DumpFile, NaNIsRefusedNamingTheField)
{
    QTemporaryDir dir;
    TOddPages pages;
    pages.Add(1, QStringLiteral("x"), QStringLiteral("u-1"), Variant::Null(), std::numeric_limits<double>::quiet_NaN());
    for (const TDriverOption driver : {drMSSQL, drMySQL, drSQLite}) {
        try {
            CreateDumpFile(TextDialect(driver), QStringLiteral("T"), false, dir.filePath(QStringLiteral("nan.sql")), nullptr,
                           pages.Event());
            ADD_FAILURE() << "NaN was written";
        } catch (const EConvertError& e) {
            EXPECT_TRUE(e.Message().startsWith(QLatin1String("Field \"Amount\": the value NaN"))) << e.Message().toStdString();
        }
    }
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
        GTEST_FAIL() << kNoTestMySQL;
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
        GTEST_FAIL() << kNoTestMySQL;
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
    EXPECT_TRUE(bytes.contains("INSERT INTO `Edges` (`UUID`, `Flag`, `Born`, `Stamp`) VALUES('e-1',2,'0000-00-00','0000-00-00 00:00:00');"))
        << bytes.constData();
    EXPECT_TRUE(bytes.contains("INSERT INTO `Edges` (`UUID`, `Flag`, `Born`, `Stamp`) VALUES('e-2',-1,")) << bytes.constData();

    const QString select = QStringLiteral("SELECT UUID, Flag, Born, Stamp FROM Edges ORDER BY UUID");
    const QByteArray source = MariaDB(server, QStringLiteral("qtv_dump_test"), select);
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE IF EXISTS qtv_dump_edges; CREATE DATABASE qtv_dump_edges; "
                                              "CREATE TABLE qtv_dump_edges.Edges LIKE qtv_dump_test.Edges"));
    MariaDB(server, QStringLiteral("qtv_dump_edges"), QString(), dump);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_edges"), select), source);
    EXPECT_TRUE(source.startsWith("e-1\t2\t0000-00-00\t0000-00-00 00:00:00\n")) << source.constData();
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE qtv_dump_edges"));
}

TEST(DumpRestore, AnErpTableLoadsBackWholeOrNotAtAll)
{
    // An ERP table: an auto-increment ID as its key (one row with ID 0), UUID NULL-able and unique,
    // odd names. The mariadb client loads the dump over other rows; a row the server refuses (a
    // check that fails) leaves the table as it was; once the refusal is gone the same dump
    // loads the source's rows, IDs included, and the key is still ID.
    TServer server;
    if (!ReadServer(server))
        GTEST_FAIL() << kNoTestMySQL;
    RegisterDataBaseEngines();
    auto definition = TestMySQLDefinition(QStringLiteral("Dump") + QUuid::createUuid().toString(QUuid::Id128).left(8),
                                          QStringLiteral("qtv_dump_test"));
    ASSERT_TRUE(definition);
    auto cnn = definition->CreateDBConnection();
    cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS `It's ]x`"));
    cnn->Execute(QStringLiteral("CREATE TABLE `It's ]x` (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NULL, "
                                "`a]b` VARCHAR(20), Notes TEXT, UNIQUE KEY IX_UUID (UUID))"));
    cnn->Execute(QStringLiteral("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_AUTO_VALUE_ON_ZERO')"));
    cnn->Execute(QStringLiteral("INSERT INTO `It's ]x` VALUES (0, 'u-0', 'cero', 'C:\\\\\r\nnext'), (7, 'u-1', 'uno]', NULL), "
                                "(9, 'u-3', '''tres''', 'x\\\\')"));
    const TGetDataEvent pages = [&](const QString& last) {
        return cnn->Select(QStringLiteral("SELECT * FROM `It's ]x` WHERE UUID > {0:s} ORDER BY UUID LIMIT 2"), {Variant(last)});
    };
    QTemporaryDir dir;
    const QString dump = dir.filePath(QStringLiteral("erp.mysql.sql"));
    CreateDumpFile(TextDialect(drMySQL), QStringLiteral("It's ]x"), false, dump, nullptr, pages);

    const QString select = QStringLiteral("SELECT ID, UUID, `a]b`, HEX(Notes) FROM `It's ]x` ORDER BY ID");
    const QString keys = QStringLiteral("SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                                        "DATABASE() AND TABLE_NAME = 'It''s ]x' ORDER BY INDEX_NAME, SEQ_IN_INDEX");
    const QByteArray source = MariaDB(server, QStringLiteral("qtv_dump_test"), select);
    ASSERT_TRUE(source.startsWith("0\tu-0\tcero\t")) << source.constData();
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE IF EXISTS qtv_dump_erp; CREATE DATABASE qtv_dump_erp; "
                                              "CREATE TABLE qtv_dump_erp.`It's ]x` LIKE qtv_dump_test.`It's ]x`; "
                                              "INSERT INTO qtv_dump_erp.`It's ]x` (UUID, `a]b`) VALUES ('old-1', 'vieja'), ('old-2', NULL)"));
    const QByteArray before = MariaDB(server, QStringLiteral("qtv_dump_erp"), select);
    const QByteArray key = MariaDB(server, QStringLiteral("qtv_dump_erp"), keys);
    EXPECT_EQ(key, QByteArray("IX_UUID\tUUID\nPRIMARY\tID\n"));

    // The server refuses the third row: the load stops and nothing of it stays.
    MariaDB(server, QStringLiteral("qtv_dump_erp"),
            QStringLiteral("ALTER TABLE `It's ]x` ADD CONSTRAINT refused CHECK (UUID IS NULL OR UUID <> 'u-3')"));
    QProcess client;
    client.setStandardInputFile(dump);
    client.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--default-character-set=utf8mb4"),
                                             QStringLiteral("-h"), server.Host, QStringLiteral("-P"), server.Port,
                                             QStringLiteral("-u"), server.User, QStringLiteral("-p") + server.Password,
                                             QStringLiteral("qtv_dump_erp")});
    ASSERT_TRUE(client.waitForFinished(120000));
    EXPECT_NE(client.exitCode(), 0);
    EXPECT_TRUE(client.readAllStandardError().contains("refused"));
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_erp"), select), before);

    // The same dump once the refusal is gone: the source's rows, ID 0 as 0, the key as it was.
    MariaDB(server, QStringLiteral("qtv_dump_erp"), QStringLiteral("ALTER TABLE `It's ]x` DROP CONSTRAINT refused"));
    MariaDB(server, QStringLiteral("qtv_dump_erp"), QString(), dump);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_erp"), select), source);
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_erp"), keys), key);
    // And the table takes new rows after the highest ID it holds.
    MariaDB(server, QStringLiteral("qtv_dump_erp"), QStringLiteral("INSERT INTO `It's ]x` (UUID) VALUES ('new')"));
    EXPECT_EQ(MariaDB(server, QStringLiteral("qtv_dump_erp"), QStringLiteral("SELECT ID FROM `It's ]x` WHERE UUID = 'new'")),
              QByteArray("10\n"));
    MariaDB(server, QString(), QStringLiteral("DROP DATABASE qtv_dump_erp"));
}
