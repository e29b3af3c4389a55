// The ERP fixture installed on the loopback MariaDB server through our own install: a database
// that does not exist yet, a second install that changes nothing, the upgraded schema, and the
// replication triggers at work.
#include "InstallTestSupport.h"

#include "connections/install/Install.h"
#include "connections/records/Records.h"
#include "connections/schema/DBSchema.h"
#include "platform/dataset/ClientDataSet.h"
#include "common/crypto/CryptoServices.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/SharedFiles.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Name of the database the first test drops before it starts, so that its first install meets a
// server without it.
const QString kDatabase = QStringLiteral("qtv_install_fixture");

// Row counts of every table of the database, "Table=n".
QStringList TableCounts(TDataBaseConnection& cnn)
{
    // The names are sorted so that two snapshots taken at different moments can be compared line
    // by line with EXPECT_EQ; each entry reads like "Item=6".
    QStringList tables;
    cnn.GetTableNames(tables);
    tables.sort();
    QStringList counts;
    for (const QString& t : tables)
        counts.append(t + u'=' + Scalar(cnn, QStringLiteral("SELECT COUNT(*) FROM `%1`").arg(t)));
    return counts;
}

// Column 1 of a SHOW CREATE TABLE row holds the full CREATE statement, and column 0 holds the
// table name; the tests search that statement text for column, key and engine clauses.
QString ShowCreate(TDataBaseConnection& cnn, const QString& table)
{
    TClientDataSet ds;
    ds.SetData(cnn.Select(QStringLiteral("SHOW CREATE TABLE `%1`").arg(table)));
    return ds.Fields(1)->AsString();
}

// Only triggers of the connection's current database are listed, ordered by name, so the result
// can be compared with a literal list in alphabetical order.
QStringList Triggers(TDataBaseConnection& cnn, const QString& table)
{
    TClientDataSet ds;
    ds.SetData(cnn.Select(QStringLiteral("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
                                         "AND EVENT_OBJECT_TABLE = '%1' ORDER BY TRIGGER_NAME").arg(table)));
    QStringList names;
    for (ds.First(); !ds.Eof(); ds.Next())
        names.append(ds.Fields(0)->AsString());
    return names;
}

// The statements a traced run sent, without the result lines.
QStringList Statements(const TMemoryLogger& log)
{
    // With SQL debugging on, each statement is logged at debug level as a line that begins with
    // "\r\n"; other debug lines, such as results, are skipped. trimmed() removes that prefix so
    // the callers' startsWith checks work.
    QStringList statements;
    for (const QString& line : log.Of(llDebug))
        if (line.startsWith(QStringLiteral("\r\n")))
            statements.append(line.trimmed());
    return statements;
}

class InstallLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test fails, rather than skipping, when no MariaDB server is configured.
        if (qEnvironmentVariableIsEmpty("QTV_TEST_MYSQL"))
            GTEST_FAIL() << kNoTestMySQL;
    }
};

} // namespace

// Install, install again, upgrade, upgrade again: one database through the whole life.
TEST_F(InstallLive, FixtureInstallsReinstallsQuietlyAndUpgrades)
{
    // The capture holds the warnings and the SQL trace that are read further down; the log is
    // cleared before the second install so that trace covers only that run.
    TLogCapture capture;
    DropTestDatabase(kDatabase);
    const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(kDatabase);
    ASSERT_TRUE(definition);
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    ASSERT_FALSE(cnn->ParseQueryBeforeRun());
    // As the install window calls it: values written into the statements; the second install
    // below binds them as parameters.
    cnn->SetNoUseParamsForExecute(true);

    // Collects each progress text the install reports; the callback's two integer arguments are
    // ignored.
    QStringList progress;
    TDBInstall install(*cnn);
    install.SetSchemaFile(ErpFixtureSchemaFile());
    install.SetDataDir(ErpFixtureDataDir());
    // The definition names a database the server does not have: the install logs in without one.
    install.CreateUpdateDataBase(kDatabase, [&](int, int, const QString& text) { progress.append(text); });
    EXPECT_FALSE(cnn->ParseQueryBeforeRun()) << "the install sets parsing back";
    EXPECT_TRUE(progress.contains(QStringLiteral("Creating table Item")));

    // Tables, keys and indexes as the schema says.
    const QString item = ShowCreate(*cnn, QStringLiteral("Item"));
    // These strings follow the server's own SHOW CREATE spelling, such as the int(11) display
    // width, so a server that prints types differently fails these checks even if the schema is
    // right.
    EXPECT_TRUE(item.contains(QStringLiteral("`ID` int(11) NOT NULL AUTO_INCREMENT"))) << item.toStdString();
    EXPECT_TRUE(item.contains(QStringLiteral("`UUID` varchar(36) NOT NULL"))) << item.toStdString();
    EXPECT_TRUE(item.contains(QStringLiteral("`Description` varchar(150) DEFAULT NULL"))) << item.toStdString();
    EXPECT_TRUE(item.contains(QStringLiteral("`Price` decimal(20,6) DEFAULT NULL")));
    EXPECT_TRUE(item.contains(QStringLiteral("`LargeDescription` text")));
    EXPECT_TRUE(item.contains(QStringLiteral("`NoInventory` int(11) DEFAULT 0")));
    EXPECT_TRUE(item.contains(QStringLiteral("PRIMARY KEY (`ID`)")));
    EXPECT_TRUE(item.contains(QStringLiteral("UNIQUE KEY `IX_UUID` (`UUID`)")));
    EXPECT_TRUE(item.contains(QStringLiteral("UNIQUE KEY `IX_CODE` (`Code`)")));
    EXPECT_TRUE(item.contains(QStringLiteral("ENGINE=InnoDB")));
    // The table named initial has a two-column primary key, given in the order store, keyfld.
    const QString initial = ShowCreate(*cnn, QStringLiteral("initial"));
    EXPECT_TRUE(initial.contains(QStringLiteral("PRIMARY KEY (`store`,`keyfld`)"))) << initial.toStdString();
    const QString file = ShowCreate(*cnn, QStringLiteral("CFDiFile"));
    EXPECT_TRUE(file.contains(QStringLiteral("`XML` longtext"))) << file.toStdString();
    EXPECT_TRUE(file.contains(QStringLiteral("`PDF` longblob")));
    EXPECT_TRUE(ShowCreate(*cnn, QStringLiteral("CFDiZipCode")).contains(QStringLiteral("`DstStartTime` time(3)")));
    EXPECT_TRUE(ShowCreate(*cnn, QStringLiteral("Vorn")).contains(QStringLiteral("KEY `IX_UUID_TABLENAME` (`UUID`,`TableName`)")));

    // Triggers on the tables marked vorn, none elsewhere.
    const QStringList four = {QStringLiteral("TR_AD_Item"), QStringLiteral("TR_AI_Item"), QStringLiteral("TR_AU_Item"),
                              QStringLiteral("TR_BI_Item")};
    // Triggers() sorts by name, so the list has the order AD, AI, AU, BI.
    EXPECT_EQ(Triggers(*cnn, QStringLiteral("Item")), four);
    // Customer is only checked for a count of four triggers, not for their names; Unit, which is
    // not marked vorn, must have none.
    EXPECT_EQ(Triggers(*cnn, QStringLiteral("Customer")).size(), 4);
    EXPECT_TRUE(Triggers(*cnn, QStringLiteral("Unit")).isEmpty());

    // Seed rows with exact dates, times, decimals, texts and BLOBs.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(Price AS CHAR) FROM Item WHERE Code = 'DEC-001'")),
              QStringLiteral("12345678901234.123456"));
    // The texts carry single quotes, backslashes, CRLF and non-ASCII characters, which both
    // value-in-statement mode and parameter mode must write back unchanged.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT Description FROM Item WHERE ID = 6")), QStringLiteral("Café 'Ω' molido 1 kg €"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT LargeDescription FROM Item WHERE ID = 6")),
              QStringLiteral("Línea 1: 'comillas' y \\ diagonal\r\nLínea 2: C:\\temp\\café — ñ €"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT Name FROM Customer WHERE ID = 2")), QStringLiteral("O'Brien \\ Hijos, S.A. — Ω €"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(ExpirationDate AS CHAR) FROM InventoryOnHandDetail WHERE ID = 4")),
              QStringLiteral("2025-12-31"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(DstEndTime AS CHAR) FROM CFDiZipCode WHERE ID = 2")),
              QStringLiteral("23:59:59.000"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(LastUpdate AS CHAR) FROM Item WHERE ID = 1")),
              QStringLiteral("2024-01-15 09:00:00.000"));
    // The byte literal has an explicit length of 34 because it contains a NUL byte, where a plain
    // char* constructor would stop; the bytes are 9+6+4+9+6 = 34. The comparison uses uppercase
    // hex on both sides to match HEX().
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT HEX(PDF) FROM CFDiFile WHERE ID = 1")),
              QString::fromLatin1(QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n\x00\x01\x02\xff fixture\n%%EOF\n", 34).toHex().toUpper()));
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM CFDiItem")), ErpFixture::LargeTableRows);
    // City holds exactly three rows after the install; the assertion message ties this to City.sql
    // running while the table was still empty.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM City")), 3) << "City.sql ran while City was empty";
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT keyvalue FROM initial WHERE store = 1 AND keyfld = 'VENTA'")), QStringLiteral("10"));
    EXPECT_TRUE(Scalar(*cnn, QStringLiteral("SELECT XML FROM CFDiFile WHERE ID = 1")).contains(ErpFixture::InvoiceStampUUID));
    // A plain install leaves PublicKey empty; the test FixtureHelperFillsTheSecrets checks the
    // helper that fills it.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT HEX(PublicKey) FROM CFDiKey WHERE ID = 1")).size(), 0) << "secrets come from the helper";

    // Migrations: the one for this engine ran, the "ALL" one never, with a warning naming it.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM ConfigurationGlobalOption WHERE ID = 9001")), 1);
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM ConfigurationGlobalOption WHERE ID IN (9002, 9003, 9004)")), 0);
    EXPECT_TRUE(capture.Log().Of(llWarning).join(u'\n').contains(QStringLiteral("dbms=\"ALL\"")));
    // After one install, Version holds a single row.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT GROUP_CONCAT(`Schema`) FROM Version")), QStringLiteral("1.0.0.0"));

    // A second install on the unchanged database alters nothing, creates no index, adds no seed
    // row (the tables that hold exactly their seed are written again) and appends a second
    // Version row.
    const QStringList before = TableCounts(*cnn);
    // The second install binds values as parameters, so the same seed data is also sent through
    // the other write path.
    cnn->SetNoUseParamsForExecute(false);
    capture.Log().Clear();
    // Tracing is on only during the install, so the later TableCounts queries stay out of the
    // captured statements.
    cnn->SetSQLDebug(true);
    install.CreateUpdateDataBase(kDatabase, nullptr);
    cnn->SetSQLDebug(false);
    const QStringList second = Statements(capture.Log());
    // An empty trace would let the loop below pass without checking anything.
    ASSERT_FALSE(second.isEmpty());
    for (const QString& s : second) {
        EXPECT_FALSE(s.contains(QStringLiteral("ALTER TABLE"), Qt::CaseInsensitive)) << s.toStdString();
        EXPECT_FALSE(s.contains(QStringLiteral("CREATE TABLE"), Qt::CaseInsensitive)) << s.toStdString();
        // The pattern accepts both CREATE INDEX and CREATE UNIQUE INDEX, with any whitespace in
        // between.
        EXPECT_FALSE(s.contains(QRegularExpression(QStringLiteral("CREATE\\s+(UNIQUE\\s+)?INDEX")))) << s.toStdString();
        // Action and VornTable hold exactly their seed rows: emptied and written again each run.
        static const QRegularExpression allowed(QStringLiteral("^INSERT INTO `(Version|Action|VornTable)`"));
        // Any INSERT into a table other than Version, Action or VornTable means a seed row was
        // added a second time.
        EXPECT_FALSE(s.startsWith(QStringLiteral("INSERT"), Qt::CaseInsensitive) && !allowed.match(s).hasMatch())
            << s.toStdString();
    }
    QStringList after = TableCounts(*cnn);
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Version")), 2);
    // Version is the only count expected to change, going from 1 to 2. Writing it back to
    // "Version=1" lets the whole list be compared with the snapshot taken before.
    after.replaceInStrings(QStringLiteral("Version=2"), QStringLiteral("Version=1"));
    EXPECT_EQ(after, before);

    // The upgraded schema: a column added, one widened, an index added, its new migration run
    // once; the data stays.
    TDBRecords records(*cnn);
    // TDBRecords caches a table's columns; the assertion pins down that Barcode is absent before
    // the upgrade, so the later check proves the cache was refreshed.
    ASSERT_EQ(records.Table(QStringLiteral("Item"))->Columns().GetItem(QStringLiteral("Barcode")), nullptr);
    // ErpFixtureSchemaFile(true) selects the upgraded schema; the database, connection and data
    // directory stay the same.
    install.SetSchemaFile(ErpFixtureSchemaFile(true));
    install.CreateUpdateDataBase(kDatabase, nullptr);
    const QString upgraded = ShowCreate(*cnn, QStringLiteral("Item"));
    EXPECT_TRUE(upgraded.contains(QStringLiteral("`Description` varchar(200) DEFAULT NULL"))) << upgraded.toStdString();
    EXPECT_TRUE(upgraded.contains(QStringLiteral("`Barcode` varchar(50) DEFAULT NULL")));
    EXPECT_TRUE(upgraded.contains(QStringLiteral("KEY `IX_ITEMTYPEID_MANUFACTURERID` (`ItemTypeID`,`ManufacturerID`)")));
    // The same records object now reports Barcode, which it can only do if it reread the columns
    // after the install.
    EXPECT_NE(records.Table(QStringLiteral("Item"))->Columns().GetItem(QStringLiteral("Barcode")), nullptr)
        << "the column cache was dropped";
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT Description FROM Item WHERE ID = 2")), QStringLiteral("Jarabe (lote y pedimento)"));
    // Migration 9005 belongs to the upgraded schema and ran once; 9004 still never ran.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM ConfigurationGlobalOption WHERE ID = 9005")), 1);
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM ConfigurationGlobalOption WHERE ID = 9004")), 0);
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID DESC LIMIT 1")), QStringLiteral("1.1.0.0"));
    // Again: the 1.1 migration would fail on its ID if it ran twice.
    install.CreateUpdateDataBase(kDatabase, nullptr);
    // Four Version rows: the first install, the repeat, the upgrade and this rerun of the upgrade.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Version")), 4);
    // The large table keeps its row count after all four installs.
    EXPECT_EQ(TableCounts(*cnn).filter(QStringLiteral("CFDiItem=")), QStringList{QStringLiteral("CFDiItem=2500")});
}

namespace {

const QString kSmallSchema = QStringLiteral(QTV_FIXTURES_DIR "/install/golden/Vorn.QTV.ERP.Schema.xml");

// An install of the small schema without seed files.
void InstallSmall(TDataBaseConnection& cnn, const QString& database, const QString& schemaFile = kSmallSchema)
{
    // An empty temporary directory as the data directory means no seed files are loaded; the
    // directory is removed when the function returns.
    QTemporaryDir empty;
    TDBInstall install(cnn);
    install.SetSchemaFile(schemaFile);
    install.SetDataDir(empty.path());
    install.CreateUpdateDataBase(database, nullptr);
}

// Returns the exception's message, or the "<no error>" marker when the call does not throw;
// exceptions of any other type pass through.
QString Message(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST_F(InstallLive, DatabaseUnderAnotherLetterCaseIsUsedAsTheServerSpellsIt)
{
    DropTestDatabase(QStringLiteral("qtv_install_case"));
    DropTestDatabase(QStringLiteral("Qtv_Install_Case"));
    // The database exists only under a mixed-case spelling, while the definition uses the
    // lowercase one.
    ServerExecute(QStringLiteral("CREATE DATABASE `Qtv_Install_Case`"));
    const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(QStringLiteral("qtv_install_case"));
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    InstallSmall(*cnn, QStringLiteral("qtv_install_case"));
    // The install rewrites the definition's database name to the spelling the server uses.
    EXPECT_EQ(definition->Database(), QStringLiteral("Qtv_Install_Case"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT DATABASE()")), QStringLiteral("Qtv_Install_Case"));
    // A case-insensitive match finds exactly one schema, so no second, lowercase database was
    // created.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE LOWER(SCHEMA_NAME) = 'qtv_install_case'")), 1);
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'Qtv_Install_Case'")), 4);
    // Installed again, the triggers are found in the right database and replaced.
    InstallSmall(*cnn, QStringLiteral("QTV_INSTALL_CASE"));
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Version")), 2);
    DropTestDatabase(QStringLiteral("Qtv_Install_Case"));
}

TEST_F(InstallLive, BadInputStopsWithClearMessagesAndASecondRunRepairs)
{
    TLogCapture capture;
    const QString database = QStringLiteral("qtv_install_bad");
    DropTestDatabase(database);
    const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(database);
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    QTemporaryDir dir;

    const QString missing = dir.filePath(QStringLiteral("none.xml"));
    EXPECT_EQ(Message([&] { InstallSmall(*cnn, database, missing); }), QStringLiteral("Schema file \"%1\" not found").arg(missing));
    // The parse flag is restored even when the install throws.
    EXPECT_FALSE(cnn->ParseQueryBeforeRun()) << "set back on failure too";

    const QString malformed = dir.filePath(QStringLiteral("bad.xml"));
    // Where the file goes wrong: the line and column of the first error.
    WriteBytes(malformed, "<schema version=\"1\">\n  <table name=\"T\">\n</schema>");
    const QString bad = Message([&] { InstallSmall(*cnn, database, malformed); });
    EXPECT_TRUE(bad.startsWith(QStringLiteral("Schema file \"%1\", line 3, column ").arg(malformed))) << bad.toStdString();

    // A table with an unknown type stops the run; the tables before it are there.
    const QString unknown = dir.filePath(QStringLiteral("unknown.xml"));
    // %1 is a byte placeholder that QByteArray::replace fills in, which makes one run use an
    // unknown type and the next use decimal.
    const QByteArray good = "<schema version=\"1.0\"><table name=\"Version\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" "
                            "autoInc=\"true\"/><field name=\"UUID\" type=\"varchar\" size=\"36\"/><field name=\"CreationUserID\" type=\"int\"/>"
                            "<field name=\"LastUpdate\" type=\"datetime\"/><field name=\"LastUpdateUserID\" type=\"int\"/>"
                            "<field name=\"Schema\" type=\"varchar\" size=\"20\"/></table>"
                            "<table name=\"Sale\"><field name=\"ID\" type=\"int\" pk=\"true\"/><field name=\"Total\" type=\"%1\"/></table></schema>";
    WriteBytes(unknown, QByteArray(good).replace("%1", "money"));
    EXPECT_EQ(Message([&] { InstallSmall(*cnn, database, unknown); }),
              QStringLiteral("Schema file: table \"Sale\", field \"Total\": unknown column type \"money\""));
    // Only Version exists: the run stopped at Sale, and the two failed runs above created nothing.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")), 1);
    WriteBytes(unknown, QByteArray(good).replace("%1", "decimal"));
    InstallSmall(*cnn, database, unknown);
    // A single Version row: none of the failed runs recorded a version.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Version")), 1);
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Sale")), 0);

    // A server that does not answer: the driver's error, logged, and nothing else happens.
    const std::shared_ptr<TConnection> nowhere = ErpFixtureDefinition(database);
    // Nothing is expected to listen on loopback port 1, so connecting fails at once.
    nowhere->SetServer(QStringLiteral("127.0.0.1"));
    nowhere->SetPort(1);
    std::shared_ptr<TDataBaseConnection> lost = nowhere->CreateDBConnection();
    const QString unreachable = Message([&] { InstallSmall(*lost, database); });
    EXPECT_TRUE(unreachable.contains(QStringLiteral("Can't connect"))) << unreachable.toStdString();
    // The driver's message is prefixed with the server and port the connection tried.
    EXPECT_TRUE(unreachable.startsWith(QStringLiteral("Server \"127.0.0.1\", port 1: "))) << unreachable.toStdString();
    DropTestDatabase(database);
}

TEST_F(InstallLive, FixtureHelperFillsTheSecrets)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const std::shared_ptr<TConnection> definition = InstallErpFixture(QStringLiteral("qtv_install_helper"));
    ASSERT_TRUE(definition);
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    // The stored key must match the certificate file byte for byte; both sides are compared as
    // uppercase hex.
    QFile cer(ErpFixtureCertsDir() + QStringLiteral("/EKU9003173C9.cer"));
    ASSERT_TRUE(cer.open(QIODevice::ReadOnly));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT HEX(PublicKey) FROM CFDiKey WHERE ID = 1")),
              QString::fromLatin1(cer.readAll().toHex().toUpper()));
    // The stored value must decrypt back to the plain text through TCryptoServices.
    EXPECT_EQ(TCryptoServices::Decrypt(Scalar(*cnn, QStringLiteral("SELECT PasswordPrivateKey FROM CFDiKey WHERE ID = 1"))),
              QStringLiteral("12345678a"));
    EXPECT_EQ(TCryptoServices::Decrypt(Scalar(*cnn, QStringLiteral("SELECT Code FROM CFDiPAC WHERE ID = 1"))), QStringLiteral("pac-codigo"));
    EXPECT_EQ(TCryptoServices::Decrypt(Scalar(*cnn, QStringLiteral("SELECT Val FROM ConfigurationGlobalOption "
                                                                   "WHERE ConfigurationOptionDefinitionID = 2230094"))),
              QStringLiteral("smtp-secreto"));
    // The scenario rows the later tools stand on.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(QuantityOnHand AS CHAR) FROM InventoryOnHand WHERE ItemID = %1")
                               .arg(ErpFixture::WrongOnHandItemID)),
              QStringLiteral("9.000000"));
    // The movements, meaning inventory documents minus sales on documents whose status is not 2,
    // add up to 7, while the stored on-hand quantity checked just above is 9.
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT CAST(SUM(Quantity) AS CHAR) FROM (SELECT Quantity FROM InventoryDocumentDetail WHERE ItemID = %1 "
                                          "UNION ALL SELECT -D.Quantity FROM SaleDocumentDetail D JOIN SaleDocument S ON S.ID = D.SaleDocumentID "
                                          "WHERE D.ItemID = %1 AND S.DocumentStatusID <> 2) M").arg(ErpFixture::WrongOnHandItemID)),
              QStringLiteral("7.000000"));
    EXPECT_EQ(Scalar(*cnn, QStringLiteral("SELECT StampUUID FROM CFDiDocument WHERE ID = %1").arg(ErpFixture::InvoiceDocumentID)),
              ErpFixture::InvoiceStampUUID);
    // The seed rows went through the triggers, the replication log included.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM Vorn WHERE TableName = 'ITEM' AND Deleted = 'F'")), 6);
    // Two CUSTOMER rows in VornReplication show the seed writes went through the replication
    // trigger as well.
    EXPECT_EQ(Count(*cnn, QStringLiteral("SELECT COUNT(*) FROM VornReplication WHERE TableName = 'CUSTOMER'")), 2);
}

TEST_F(InstallLive, AFailedTableStepKeepsTheTriggersAndNamesTheColumn)
{
    const QString database = QStringLiteral("qtv_install_narrow");
    const std::shared_ptr<TConnection> definition = InstallErpFixture(database);
    ASSERT_TRUE(definition);
    std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    const QStringList four = {QStringLiteral("TR_AD_Item"), QStringLiteral("TR_AI_Item"), QStringLiteral("TR_AU_Item"),
                              QStringLiteral("TR_BI_Item")};
    // Assert gives the baseline the failed step is measured against: Item has all four triggers
    // before any change.
    ASSERT_EQ(Triggers(*cnn, QStringLiteral("Item")), four);
    // Each run uses an empty data directory, so only the schema step takes part.
    auto install = [&](const QString& schema) {
        QTemporaryDir empty;
        TDBInstall run(*cnn);
        run.SetSchemaFile(schema);
        run.SetDataDir(empty.path());
        run.CreateUpdateDataBase(database, nullptr);
    };

    // The schema narrows Item's Description below its data: the step stops at that column.
    QTemporaryDir dir;
    QFile file(ErpFixtureSchemaFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    QByteArray narrowed = original;
    // The search starts at the Item table, so a Description field of another table is never the
    // one changed.
    const qsizetype item = narrowed.indexOf("<table name=\"Item\"");
    const qsizetype field = narrowed.indexOf("<field name=\"Description\" type=\"varchar\" size=\"150\"", item);
    // Both elements must be found, with the field lying after the Item table start, before the
    // replacement is trusted.
    ASSERT_TRUE(item >= 0 && field > item);
    // The size drops from 150 to 3, below the length of the stored descriptions, so the column
    // change fails.
    narrowed.replace(field, qstrlen("<field name=\"Description\" type=\"varchar\" size=\"150\""),
                     "<field name=\"Description\" type=\"varchar\" size=\"3\"");
    const QString narrow = dir.filePath(QStringLiteral("narrow.xml"));
    WriteBytes(narrow, narrowed);
    const QString message = Message([&] { install(narrow); });
    // The error names the table and the column that stopped the step.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Table \"Item\", field \"Description\": "))) << message.toStdString();

    // The table keeps recording the ERP's writes for replication meanwhile.
    EXPECT_EQ(Triggers(*cnn, QStringLiteral("Item")), four);

    // A run with a schema that fits the data finishes.
    install(ErpFixtureSchemaFile());
    // After a successful run the triggers are again the same four.
    EXPECT_EQ(Triggers(*cnn, QStringLiteral("Item")), four);
    DropTestDatabase(database);
}
