// The seed load: the date and time texts, the order of the files, and rows loaded into tables of
// the loopback MariaDB server (matching, values, truncation, scripts, bad input).
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/Engines.h"
#include "connections/seeds/Seeds.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/LiveTables.h"
#include "support/SchemaTables.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(SeedTexts, DatesAndTimesByPosition)
{
    // Dates are read by character position, so the field widths must be exact.
    EXPECT_EQ(StrToDateXml(QStringLiteral("2024-02-29")), EncodeDate(2024, 2, 29));
    // Because separators are ignored, "2024/02/29" reads the same as the dashed form.
    EXPECT_EQ(StrToDateXml(QStringLiteral("2024/02/29")), EncodeDate(2024, 2, 29)) << "separators are not looked at";
    // Milliseconds are dropped, so ".750" yields 0.
    EXPECT_EQ(StrToTimeXml(QStringLiteral("23:59:58.750")), EncodeTime(23, 59, 58, 0)) << "no fraction";
    EXPECT_EQ(StrToDateTimeXml(QStringLiteral("1999-12-31 08:05:09")), EncodeDateTime(1999, 12, 31, 8, 5, 9, 0));
    // 2023 is not a leap year, single-digit or two-digit-year fields break the fixed positions,
    // and month 13 is out of range.
    for (const char* bad : {"2023-02-29", "2024-1-05", "24-01-05", "", "2024-13-01"})
        EXPECT_THROW(StrToDateXml(QString::fromLatin1(bad)), EConvertError) << bad;
    // Hour 24 and minute 60 are out of range, and "9:00:00" is one character short for the hour
    // field.
    for (const char* bad : {"24:00:01", "12:60:00", "9:00:00", "aa:bb:cc"})
        EXPECT_THROW(StrToTimeXml(QString::fromLatin1(bad)), EConvertError) << bad;
    // Only a space may separate date and time; the 'T' form throws.
    EXPECT_THROW(StrToDateTimeXml(QStringLiteral("2024-01-05T10:00:00")), EConvertError);
}

TEST(SeedTexts, FilesInNameOrderWithoutRegardToCase)
{
    QTemporaryDir dir;
    // notes.txt is not listed: only .xml files count, in either letter case.
    for (const char* name : {"b.xml", "A.xml", "c.XML", "a1.xml", "notes.txt"})
        WriteBytes(dir.filePath(QString::fromLatin1(name)), "<data/>");
    QDir(dir.path()).mkdir(QStringLiteral("sub"));
    // A file inside a subfolder is not listed, so the search is not recursive.
    WriteBytes(dir.filePath(QStringLiteral("sub/0.xml")), "<data/>");
    QStringList names;
    for (const QString& f : TDBSeedLoader::SeedFiles(dir.path()))
        names.append(QFileInfo(f).fileName());
    // Compared without case, "a.xml" sorts before "a1.xml" because '.' comes before '1'. That puts
    // A.xml first and c.XML last.
    EXPECT_EQ(names, (QStringList{QStringLiteral("A.xml"), QStringLiteral("a1.xml"), QStringLiteral("b.xml"), QStringLiteral("c.XML")}));
}

// --- loads on MariaDB --------------------------------------------------------------------------

namespace {

// Key fields shared by every table: an auto-increment ID primary key and a 36-character UUID,
// inserted through %1 below.
const QString kBase = QStringLiteral("<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                     "<field name=\"UUID\" type=\"varchar\" size=\"36\"/>");
// Item has a five-character Code to show truncation, a text Notes with size 32 that is not cut,
// and one column of each value type. The other tables are small and used for matching, emptying,
// scripts and skips.
const QString kSchema = QStringLiteral(
    "<schema>"
    "<table name=\"Item\">%1<field name=\"Code\" type=\"varchar\" size=\"5\"/><field name=\"Name\" type=\"varchar\" size=\"100\"/>"
    "<field name=\"Notes\" type=\"text\" size=\"32\"/><field name=\"Price\" type=\"decimal\"/><field name=\"Qty\" type=\"int\"/>"
    "<field name=\"Born\" type=\"date\"/><field name=\"Opens\" type=\"time\"/><field name=\"Stamp\" type=\"datetime\"/>"
    "<field name=\"Photo\" type=\"blob\"/><field name=\"LastUpdate\" type=\"datetime\"/></table>"
    "<table name=\"Pair\">%1<field name=\"StoreID\" type=\"int\"/><field name=\"Code\" type=\"varchar\" size=\"10\"/>"
    "<field name=\"Val\" type=\"varchar\" size=\"10\"/></table>"
    "<table name=\"Action\">%1<field name=\"Name\" type=\"varchar\" size=\"20\"/></table>"
    "<table name=\"Updater\">%1<field name=\"Name\" type=\"varchar\" size=\"20\"/></table>"
    "<table name=\"IntelisisVorn\">%1<field name=\"Name\" type=\"varchar\" size=\"20\"/></table>"
    "<table name=\"City\">%1<field name=\"Name\" type=\"varchar\" size=\"40\"/></table>"
    "</schema>").arg(kBase);
// The table list handed to LoadDataFiles, which limits the tables a run may touch.
const QStringList kTables = {QStringLiteral("Item"), QStringLiteral("Pair"), QStringLiteral("Action"), QStringLiteral("Updater"),
                             QStringLiteral("IntelisisVorn"), QStringLiteral("City")};

// Wraps the given row elements in the data, x and rows elements that every seed file in these
// tests uses, and encodes the result as UTF-8.
QByteArray Rows(const QString& rows)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><data><x><rows>") + rows + QStringLiteral("</rows></x></data>"))
        .toUtf8();
}

class SeedsLive : public ::testing::Test {
protected:
    std::shared_ptr<TDataBaseConnection> Cnn;
    QTemporaryDir Data;
    QStringList Progress;

    void SetUp() override
    {
        RegisterDataBaseEngines();
        std::shared_ptr<TConnection> definition = TestMySQLDefinition(
            QStringLiteral("Seeds") + QUuid::createUuid().toString(QUuid::Id128).left(8), QStringLiteral("qtv_seeds_test"));
        if (!definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = definition->CreateDBConnection();
        // The server's tables are dropped and rebuilt from kSchema for each test, so no row
        // survives from another test.
        Cnn->SetParseQueryBeforeRun(true);
        DropAllTables(*Cnn);
        CreateSchemaTables(*Cnn, kSchema, 1);
    }
    void File(const QString& name, const QString& rows) { WriteBytes(Data.filePath(name), Rows(rows)); }
    // A new loader for each run, so only what is in the database carries from one run to the next.
    // Progress is cleared so it holds just this run's messages.
    void Load(const QStringList& skip = {})
    {
        TDBSeedLoader loader(*Cnn);
        loader.SetDataDir(Data.path());
        Progress.clear();
        loader.LoadDataFiles(kTables, skip, [&](int max, int position, const QString& text) {
            // Each message is recorded as "position/max text", the form the checks below look for.
            Progress.append(QStringLiteral("%1/%2 %3").arg(position).arg(max).arg(text));
        });
    }
    // The single value of a query as text, so checks compare strings whatever the column type.
    QString Scalar(const QString& sql) { return TUtil::VarToString(Cnn->ExecuteScalar(sql)); }
    // Returns the message of an Exception thrown by run, or "<no error>" when run completes. Other
    // exception types are not caught.
    QString Message(const std::function<void()>& run)
    {
        try {
            run();
        } catch (const Exception& e) {
            return e.Message();
        }
        return QStringLiteral("<no error>");
    }
};

} // namespace

TEST_F(SeedsLive, RowsAreMatchedAndKeepTheirIdentity)
{
    // Existing Item rows whose LastUpdate is older than, equal to, and NULL against the seed rows
    // that name them.
    Cnn->Execute(QStringLiteral("INSERT INTO Item (ID, UUID, Code, LastUpdate) VALUES (1, 'u-older', 'A', '2024-01-01 10:00:00'), "
                                "(2, 'u-equal', 'B', '2024-01-01 10:00:00'), (3, 'u-null', 'C', NULL)"));
    // Existing Pair rows whose Code is 'K', NULL and '', for matching by key columns.
    Cnn->Execute(QStringLiteral("INSERT INTO Pair (ID, UUID, StoreID, Code, Val) VALUES (1, 'db-pair', 1, 'K', 'old'), "
                                "(2, 'db-null', 2, NULL, 'old'), (3, 'db-empty', 3, '', 'old')"));
    File(QStringLiteral("rows.xml"),
         // An existing row keeps its ID and UUID, whatever the seed says.
         "<row tableName=\"Item\" ID=\"40\" UUID=\"u-older\" Code=\"A2\" LastUpdate=\"2024-01-01 10:00:01\"/>"
         "<row tableName=\"item\" UUID=\"u-equal\" Code=\"B2\" LastUpdate=\"2024-01-01 10:00:00\"/>"
         "<row tableName=\"ITEM\" UUID=\"u-null\" Code=\"C2\" LastUpdate=\"2000-01-01 00:00:00\"/>"
         "<row UUID=\"u-new\" Code=\"D\" tableName=\"Item\"/>"
         "<row tableName=\"Item\" UUID=\"u-mysql\" Code=\"E\" dbms=\"MySQL\"/>"
         "<row tableName=\"Item\" UUID=\"u-mssql\" Code=\"F\" dbms=\"mssql\"/>"
         "<row tableName=\"Item\" UUID=\"u-all\" Code=\"G\" dbms=\"all\"/>"
         // A UUID seen twice in one run: the second row finds the first.
         "<row tableName=\"Item\" UUID=\"U-Twice\" Code=\"H\" LastUpdate=\"2024-01-01 10:00:00\"/>"
         "<row tableName=\"Item\" UUID=\"u-twice\" Code=\"I\" LastUpdate=\"2024-01-02 10:00:00\"/>"
         "<row tableName=\"Pair\" keyFields=\"StoreID,Code\" UUID=\"seed-pair\" StoreID=\"1\" Code=\"K\" Val=\"new\"/>"
         "<row tableName=\"Pair\" keyFields=\"StoreID, Code\" UUID=\"seed-null\" StoreID=\"2\" Code=\"\" Val=\"new\"/>"
         "<row tableName=\"Pair\" keyFields=\"StoreID,Code\" UUID=\"seed-empty\" StoreID=\"3\" Val=\"new\"/>");
    Load();
    // The seed is one second newer, so Code is updated, and ID stays 1 although the seed says 40.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT(ID, ' ', Code) FROM Item WHERE UUID = 'u-older'")), QStringLiteral("1 A2"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Code FROM Item WHERE UUID = 'u-equal'")), QStringLiteral("B")) << "not newer: skipped";
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Code FROM Item WHERE UUID = 'u-null'")), QStringLiteral("C2")) << "NULL counts as older";
    // The seed gave no ID: with 3 as the highest existing ID, the new row gets 4.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ID FROM Item WHERE UUID = 'u-new'")), QStringLiteral("4")) << "MAX(ID) + 1";
    // The dbms value "MySQL" lets the row load on this server, and it takes the next ID, 5.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT ID FROM Item WHERE UUID = 'u-mysql'")), QStringLiteral("5"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Item WHERE UUID IN ('u-mssql', 'u-all')")), QStringLiteral("0"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(CONCAT(UUID, ' ', Code)) FROM Item WHERE UUID = 'u-twice'")), QStringLiteral("U-Twice I"));
    // Matched by key columns: the database's UUID stays; an empty key matches NULL or ''.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(CONCAT(UUID, '=', Val) ORDER BY ID) FROM Pair")),
              QStringLiteral("db-pair=new,db-null=new,db-empty=new"));
    // Positions are the zero-based row index plus one, over 9 Item rows: row 1 (u-equal) is
    // reported at 2/9.
    EXPECT_TRUE(Progress.contains(QStringLiteral("2/9 Skip row (LastUpdate) 1 of 9 from table: Item")));
    // Row 5 (u-mssql) is skipped for its dbms value and reported at 6/9.
    EXPECT_TRUE(Progress.contains(QStringLiteral("6/9 Skip row (dbms) 5 of 9 from table: Item")));
    EXPECT_TRUE(Progress.contains(QStringLiteral("0/1 Search data for Pair")));
    const QStringList pairs = Progress.filter(QStringLiteral("from table: Pair"));
    // Each of the three Pair rows was matched and updated, including those whose Code is NULL or
    // '', so none was inserted.
    EXPECT_EQ(pairs, (QStringList{QStringLiteral("1/3 Update row 0 of 3 from table: Pair"), QStringLiteral("2/3 Update row 1 of 3 from table: Pair"),
                                  QStringLiteral("3/3 Update row 2 of 3 from table: Pair")}));
}

TEST_F(SeedsLive, ValuesArriveExactly)
{
    TFormatSettings comma = TFormatSettings::SpanishMexico();
    // A decimal-comma locale is active during the load, which shows that seed numbers are read
    // with '.' regardless of locale.
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    TFormatSettingsScope locale(comma);  // numbers in the seed are read with "." whatever the locale
    // A 3 MiB blob filled with a computed pattern, stored as base64 in the attribute and compared
    // afterwards by MD5.
    QByteArray photo(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 7919) % 251);
    // 100000 characters plus a quote, a backslash and non-Latin characters, far beyond the Notes
    // size of 32.
    const QString notes = QString(100000, u'ñ') + QStringLiteral("'\\€Ω");
    File(QStringLiteral("values.xml"),
         QStringLiteral("<row tableName=\"Item\" ID=\"1\" UUID=\"v1\" Code=\"ABCDEFGH\" Name=\"O'Brien \\ ñ € Ω\" Notes=\"%1\" "
                        "Price=\"12345678901234.123456\" Qty=\"-7\" Born=\"2024-02-29\" Opens=\"07:08:09\" Stamp=\"2023-12-31 23:59:59\" "
                        "Photo=\"%2\"/>"
                        "<row tableName=\"Item\" ID=\"2\" UUID=\"v2\" Code=\"\" Price=\"0.000001\" Qty=\"\" Born=\"\"/>")
             .arg(notes, QString::fromLatin1(photo.toBase64())));
    Load();
    // "ABCDEFGH" is cut to the five characters of Code.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Code FROM Item WHERE ID = 1")), QStringLiteral("ABCDE")) << "cut to the column";
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Name FROM Item WHERE ID = 1")), QStringLiteral("O'Brien \\ ñ € Ω"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Notes FROM Item WHERE ID = 1")), notes) << "a long text is not cut";
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(Price AS CHAR) FROM Item WHERE ID = 1")), QStringLiteral("12345678901234.123456"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(Price AS CHAR) FROM Item WHERE ID = 2")), QStringLiteral("0.000001"));
    // Time and datetime values come back from the server with three fractional digits.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Qty, Born, Opens, Stamp) FROM Item WHERE ID = 1")),
              QStringLiteral("-7|2024-02-29|07:08:09.000|2023-12-31 23:59:59.000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MD5(Photo) FROM Item WHERE ID = 1")),
              QString::fromLatin1(QCryptographicHash::hash(photo, QCryptographicHash::Md5).toHex()));
    // In row 2, an empty Code is stored as '', while empty Qty and Born become NULL. Each
    // comparison yields 1.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Code = '', Qty IS NULL, Born IS NULL) FROM Item WHERE ID = 2")),
              QStringLiteral("1|1|1"));
}

TEST_F(SeedsLive, AnUpdateLeavesTheColumnsTheSeedDoesNotName)
{
    Cnn->Execute(QStringLiteral("INSERT INTO Item (ID, UUID, Name, Price, Stamp, LastUpdate) VALUES "
                                "(1, 'u1', 'old', 12345678901234.123456, '2024-01-01 10:00:00.123', '2024-01-01 10:00:00')"));
    // The seed names only Name and LastUpdate.
    File(QStringLiteral("rows.xml"), QStringLiteral("<row tableName=\"Item\" UUID=\"u1\" Name=\"new\" LastUpdate=\"2024-02-01 10:00:00\"/>"));
    Load();
    // Price and Stamp, including its .123 milliseconds, are unchanged by the update.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Name, Price, Stamp, LastUpdate) FROM Item")),
              QStringLiteral("new|12345678901234.123456|2024-01-01 10:00:00.123|2024-02-01 10:00:00.000"));
}

TEST_F(SeedsLive, TablesOfTheSeedAreEmptiedOncePerRun)
{
    // A stale row that no seed file contains.
    Cnn->Execute(QStringLiteral("INSERT INTO Action (ID, UUID, Name) VALUES (9, 'stale', 'stale')"));
    File(QStringLiteral("a.xml"), QStringLiteral("<row tableName=\"Action\" ID=\"1\" UUID=\"a1\" Name=\"first file\"/>"));
    File(QStringLiteral("B.xml"), QStringLiteral("<row tableName=\"Action\" ID=\"2\" UUID=\"a2\" Name=\"second file\"/>"));
    Load();
    // A second run empties the table again before loading, so the rows are not duplicated and the
    // stale row is gone after either run.
    Load();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(Name ORDER BY ID) FROM Action")), QStringLiteral("first file,second file"));
}

TEST_F(SeedsLive, ScriptsSkipListAndTablesSeededWhileEmpty)
{
    Cnn->Execute(QStringLiteral("INSERT INTO IntelisisVorn (ID, UUID, Name) VALUES (1, 'i1', 'there')"));
    // A script for City, with an upper-case extension.
    WriteBytes(Data.filePath(QStringLiteral("city.SQL")),
               "INSERT INTO City (ID, UUID, Name) VALUES (1, 'c1', 'Pachuca');\n"
               "INSERT INTO City (ID, UUID, Name) VALUES (2, 'c2', 'Mineral del Monte');\n");
    File(QStringLiteral("rows.xml"), QStringLiteral("<row tableName=\"City\" ID=\"3\" UUID=\"c3\" Name=\"Tula\"/>"
                                                    "<row tableName=\"Updater\" ID=\"1\" UUID=\"up1\" Name=\"seed\"/>"
                                                    "<row tableName=\"IntelisisVorn\" ID=\"2\" UUID=\"i2\" Name=\"seed\"/>"));
    // The skip list matches "Updater" although it is given in upper case.
    Load({QStringLiteral("UPDATER")});
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(Name ORDER BY ID) FROM City")), QStringLiteral("Pachuca,Mineral del Monte,Tula"));
    // The script is step 1 of 2 for City, before the seed row.
    EXPECT_TRUE(Progress.contains(QStringLiteral("1/2 Executing script for table: City")));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Updater")), QStringLiteral("0")) << "on the skip list";
    // This table already had a row, so the seed row is not added.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM IntelisisVorn")), QStringLiteral("1")) << "seeded only while empty";
    // City has rows now: the script does not run again.
    Cnn->Execute(QStringLiteral("DELETE FROM City WHERE ID = 1"));
    Load();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(ID ORDER BY ID) FROM City")), QStringLiteral("2,3"));
    // Updater is no longer on the skip list, so its seed row loads.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Updater")), QStringLiteral("1"));
}

TEST_F(SeedsLive, AFailingScriptLeavesNoRows)
{
    WriteBytes(Data.filePath(QStringLiteral("City.sql")),
               "INSERT INTO City (ID, UUID, Name) VALUES (1, 'c1', 'Pachuca');\n"
               "INSERT INTO Nowhere (ID) VALUES (2);\n");
    // A rows file with no rows.
    File(QStringLiteral("rows.xml"), QString());
    EXPECT_NE(Message([&] { Load(); }), QStringLiteral("<no error>"));
    // City is empty: the script's first INSERT did not survive the failure of the second.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM City")), QStringLiteral("0"));
    // Mended, the next run loads it.
    WriteBytes(Data.filePath(QStringLiteral("City.sql")), "INSERT INTO City (ID, UUID, Name) VALUES (1, 'c1', 'Pachuca');\n");
    Load();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM City")), QStringLiteral("1"));
}

TEST_F(SeedsLive, BadFilesStopWithTheirNames)
{
    const QString file = Data.filePath(QStringLiteral("bad.xml"));
    // An unclosed row element makes the file unreadable. The message starts with the file name.
    WriteBytes(file, "<data><rows><row tableName=\"Item\" UUID=\"x\"></rows></data>");
    EXPECT_TRUE(Message([&] { Load(); }).startsWith(QStringLiteral("Seed file \"%1\": ").arg(file)));

    File(QStringLiteral("bad.xml"), QStringLiteral("<row tableName=\"Item\" UUID=\"x1\"/><row tableName=\"Nothing\" UUID=\"x2\"/>"));
    // Here "row 2" counts from 1 within the file.
    EXPECT_EQ(Message([&] { Load(); }),
              QStringLiteral("Seed file \"%1\", row 2: the table \"Nothing\" is not in the schema file").arg(file));

    File(QStringLiteral("bad.xml"), QStringLiteral("<row tableName=\"Item\" UUID=\"x1\" Code=\"A\"/><row tableName=\"Item\" UUID=\"x2\" Colour=\"red\"/>"));
    // Here "row 1 of 2" counts from 0 within the table's rows.
    EXPECT_EQ(Message([&] { Load(); }),
              QStringLiteral("Seed file \"%1\", table Item, row 1 of 2: the column \"Colour\" is not in the table").arg(file));
    // Columns are checked before any row is written, so not even x1 was inserted.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Item")), QStringLiteral("0")) << "checked before the first row";

    File(QStringLiteral("bad.xml"), QStringLiteral("<row tableName=\"Item\" UUID=\"x1\" Code=\"A\"/><row tableName=\"Item\" UUID=\"x2\" Price=\"1,5\"/>"));
    // A comma is not accepted as the decimal separator in seed numbers.
    EXPECT_EQ(Message([&] { Load(); }),
              QStringLiteral("Seed file \"%1\", table Item, row 1 of 2: \"1,5\" is not a valid number for the column \"Price\"").arg(file));
    // x1 was written before the bad row stopped the load, and it remains.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Item")), QStringLiteral("1")) << "the rows before stay";

    // The file mended, a second run completes the load.
    File(QStringLiteral("bad.xml"), QStringLiteral("<row tableName=\"Item\" UUID=\"x1\" Code=\"A\"/><row tableName=\"Item\" UUID=\"x2\" Price=\"1.5\"/>"));
    Load();
    // On the second run x1 is matched by UUID and x2 is inserted with ID 2.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(CONCAT(ID, UUID) ORDER BY ID) FROM Item")), QStringLiteral("1x1,2x2"));
}
