// The postal-code catalog export: the six address tables of a connection into "Data/Sepomex.xml"
// in the seed file format, under a locale whose number, date and time texts differ from the seed
// forms, then loaded by the seed loader into an empty copy of the tables, which the `mariadb`
// client compares with the source.
#include "InstallFixture.h"
#include "support/DbTestServer.h"

#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/seeds/Seeds.h"
#include "platform/core/FormatSettings.h"

#include <QComboBox>

namespace {

// Source holds the rows this test writes. Copy receives the rows the seed loader reads back from
// the export.
const QString Source = QStringLiteral("qtv_wb_install_sepomex");
const QString Copy = QStringLiteral("qtv_wb_install_sepomex_copy");

// Every table has the usual columns; ZipCode adds one of each kind the export writes.
QString Tables()
{
    // Builds one CREATE TABLE per Sepomex table, each with the same five columns; RecordStatusID
    // defaults to 1.
    QString ddl;
    for (const QString& t : TFormInstallDB::SepomexTables()) {
        ddl += QStringLiteral("CREATE TABLE `%1` (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                              "LastUpdate DATETIME, RecordStatusID INT DEFAULT 1, Name VARCHAR(100)")
                   .arg(t);
        // Only ZipCode gets the extra columns: date, time, decimal, double, blob and tinyint.
        if (t == QLatin1String("ZipCode"))
            ddl += QStringLiteral(", Since DATE, Opens TIME, Area DECIMAL(20,6), Ratio DOUBLE, Map BLOB, Active TINYINT");
        // utf8mb4 lets names with ñ and other non-ASCII text be stored.
        ddl += QStringLiteral(") CHARACTER SET utf8mb4;\n");
    }
    return ddl;
}

class SepomexTest : public InstallFixture {};

TEST_F(SepomexTest, ExportsInTheSeedFormsWhateverTheLocaleAndLoadsBackUnchanged)
{
    // A missing test server counts as a failure, not a skip.
    if (qEnvironmentVariableIsEmpty("QTV_TEST_MYSQL"))
        GTEST_FAIL() << kNoTestMySQL;
    // Both databases are dropped and recreated, so rows left by an earlier run cannot affect the
    // comparison.
    MariaDB(QStringLiteral("DROP DATABASE IF EXISTS `%1`; DROP DATABASE IF EXISTS `%2`; CREATE DATABASE `%1` CHARACTER SET utf8mb4; "
                           "CREATE DATABASE `%2` CHARACTER SET utf8mb4;")
                .arg(Source, Copy));
    // The same DDL in both databases gives the copy identical, empty tables.
    MariaDB(Tables(), Source);
    MariaDB(Tables(), Copy);
    // State 2 is inserted before State 1, has status 0 and a name that needs XML escaping. City 1
    // is all NULL after its UUID. The doubled backslash gives SQL a newline escape. ZipCode 2 sets
    // only ID and UUID, so its status defaults to 1. County gets no rows at all.
    MariaDB(QStringLiteral(
                "INSERT INTO Country VALUES (1, 'c-1', '2024-01-15 09:00:00', 1, 'México');"
                "INSERT INTO State VALUES (2, 's-2', '2024-01-15 09:00:00', 0, 'A & <B> \"C\" ''D'' ñ');"
                "INSERT INTO State VALUES (1, 's-1', '2023-12-31 23:59:58', 1, 'Hidalgo');"
                "INSERT INTO City VALUES (1, 'ci-1', NULL, NULL, NULL);"
                "INSERT INTO Neighborhood VALUES (1, 'n-1', '2024-01-15 09:00:00', 1, 'Col.\\nCentro');"
                "INSERT INTO ZipCode VALUES (1, 'z-1', '2024-03-05 10:30:15', 1, '42000', '2024-03-05', '07:05:09', "
                "12345678901234.123456, 0.1, X'00FF410A0D', 1);"
                "INSERT INTO ZipCode (ID, UUID) VALUES (2, 'z-2');"),
            Source);

    // The connection list names the single Sepomex connection, whose section points at Source.
    const QByteArray settings = QByteArray("[Connections]\r\nSepomex=1\r\n\r\n") + MySQLSection(QStringLiteral("Sepomex"), Source);
    WriteSchema(QStringLiteral("<schema version=\"1.0\"/>"));
    StartProgram(settings);
    // In this locale every separator differs from the seed forms checked below (".", "-" and ":"),
    // so the export must not format values with it.
    TFormatSettings comma = TFormatSettings::SpanishMexico();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    comma.TimeSeparator = u'.';
    comma.DateSeparator = u'.';
    comma.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
    comma.LongTimeFormat = QStringLiteral("hh:nn:ss");
    TFormatSettingsScope locale(comma);

    TFormInstallDB form;
    // Sets the connection name directly instead of typing it.
    form.cmbConnections->setEditText(QStringLiteral("Sepomex"));
    form.CreateSepomexXML();
    // A single message box, reporting success.
    EXPECT_EQ(Boxes->Texts(), QStringList{"Sepomex is done!"});
    const QString file = ProgramFile(QStringLiteral("Data/Sepomex.xml"));
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(ReadBytes(file).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    TLibXml2Object xml;
    xml.LoadFromFile(file);
    // XPathInit comes before any SelectNodes call.
    xml.XPathInit();
    // The tables in their order, each with its rows in ID order.
    QStringList layout;
    for (const TXmlNode& table : xml.SelectNodes(QStringLiteral("/data/*")).Item) {
        QString line = table.GetName() + u':';
        // The rows list receives the result that SelectNodes returns.
        TXmlNodeList rows;
        for (const TXmlNode& row : table.SelectNodes(QStringLiteral("rows/row"), &rows)->Item)
            line += u' ' + row.GetAttribute(QStringLiteral("ID"));
        layout.append(line);
    }
    // The tables appear in this order. State lists 1 before 2 although it was inserted 2 first,
    // and the empty County table is still written.
    EXPECT_EQ(layout, (QStringList{"Country: 1", "State: 1 2", "County:", "City: 1", "Neighborhood: 1", "ZipCode: 1 2"}));

    // Returns the attributes of exactly one matching row; otherwise it returns "rows: N", so a
    // mismatch shows the count.
    auto attributes = [&](const QString& xpath) {
        QStringList list;
        const TXmlNodeList rows = xml.SelectNodes(xpath);
        if (rows.Length != 1)
            return QStringList{QStringLiteral("rows: %1").arg(rows.Length)};
        for (const TXmlAttribute& a : rows.Item[0].GetAttributes())
            list.append(a.Name + u'=' + a.Value);
        return list;
    };
    // The blob is expected as Base64 of its bytes.
    const QString map = QString::fromLatin1(QByteArray::fromHex("00FF410A0D").toBase64());
    // The values use the seed forms whatever the locale: Area keeps all six decimals, and Ratio is
    // written as 0.1.
    EXPECT_EQ(attributes(QStringLiteral("//ZipCode/rows/row[@ID='1']")),
              (QStringList{"tableName=ZipCode", "ID=1", "UUID=z-1", "LastUpdate=2024-03-05 10:30:15", "RecordStatusID=1",
                           "Name=42000", "Since=2024-03-05", "Opens=07:05:09", "Area=12345678901234.123456", "Ratio=0.1",
                           "Map=" + map, "Active=1"}));
    // NULL columns are left out; every row is exported as active.
    EXPECT_EQ(attributes(QStringLiteral("//ZipCode/rows/row[@ID='2']")),
              (QStringList{"tableName=ZipCode", "ID=2", "UUID=z-2", "RecordStatusID=1"}));
    // City's NULL status is exported as 1.
    EXPECT_EQ(attributes(QStringLiteral("//City/rows/row")), (QStringList{"tableName=City", "ID=1", "UUID=ci-1", "RecordStatusID=1"}));
    // State 2 is exported with status 1 although its source status is 0. Parsed back, its escaped
    // name equals the original text.
    EXPECT_EQ(attributes(QStringLiteral("//State/rows/row[@ID='2']")),
              (QStringList{"tableName=State", "ID=2", "UUID=s-2", "LastUpdate=2024-01-15 09:00:00", "RecordStatusID=1",
                           "Name=A & <B> \"C\" 'D' ñ"}));
    // The newline in the name survives the round trip.
    EXPECT_EQ(attributes(QStringLiteral("//Neighborhood/rows/row")).last(), QStringLiteral("Name=Col.\nCentro"));

    // The seed loader reads the file back into empty tables: the same rows, all active.
    std::shared_ptr<TConnection> copy = TestMySQLDefinition(QStringLiteral("SepomexCopy"), Copy);
    ASSERT_TRUE(copy);
    std::shared_ptr<TDataBaseConnection> cnn = copy->CreateDBConnection();
    cnn->SetParseQueryBeforeRun(true);
    TDBSeedLoader loader(*cnn);
    // The loader reads the "Data" folder that the export wrote into.
    loader.SetDataDir(ProgramFile(QStringLiteral("Data")));
    // Loads only the Sepomex tables.
    loader.LoadDataFiles(TFormInstallDB::SepomexTables(), {}, nullptr);
    cnn->Close();
    for (const QString& t : TFormInstallDB::SepomexTables()) {
        SCOPED_TRACE(t.toStdString());
        // RecordStatusID is left out of the comparison because Source holds 0 and NULL. HEX(Map)
        // compares the blob as text.
        const QString columns = t == QLatin1String("ZipCode")
                                    ? QStringLiteral("ID, UUID, LastUpdate, Name, Since, Opens, Area, Ratio, HEX(Map), Active")
                                    : QStringLiteral("ID, UUID, LastUpdate, Name");
        const QString select = QStringLiteral("SELECT %1 FROM `%2` ORDER BY ID").arg(columns, t);
        EXPECT_EQ(MariaDB(select, Copy), MariaDB(select, Source));
        // Every loaded row is active: no status other than 1, and no NULL.
        EXPECT_EQ(MariaDB(QStringLiteral("SELECT COUNT(*) FROM `%1` WHERE RecordStatusID <> 1 OR RecordStatusID IS NULL").arg(t), Copy),
                  QStringLiteral("0\n"));
    }
}

TEST_F(SepomexTest, AnEmptyConnectionNameIsRefusedWithAWarning)
{
    WriteSchema(QStringLiteral("<schema version=\"1.0\"/>"));
    // The settings list no connections, and no name is typed, so the connection name is empty.
    StartProgram("[Connections]\r\n");
    TFormInstallDB form;
    form.CreateSepomexXML();
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_EQ(Boxes->Shown[0].Text, QStringLiteral("The connection name is a required value."));
    // The icon bits show a warning, not an error.
    EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONWARNING);
    // Refusing the empty name writes no file.
    EXPECT_FALSE(QFile::exists(ProgramFile(QStringLiteral("Data/Sepomex.xml"))));
}

}  // namespace
