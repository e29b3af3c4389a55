// The statement builders of the schema file, per engine, without a server.
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/triggers/Triggers.h"
#include "platform/dataset/ClientDataSet.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

#include <functional>

namespace {

// Builds the dialect a builder needs for one engine: MySQL quotes with backticks and allows
// 64-character identifiers, SQL Server uses brackets and 128, and any other driver gets brackets
// and 65535; major selects the server generation, as 11 and 9 do below.
TDdlDialect Dialect(TDriverOption driver, int major = 0)
{
    TDdlDialect d;
    d.Driver = driver;
    d.Prefix = driver == drMySQL ? QStringLiteral("`") : QStringLiteral("[");
    d.Suffix = driver == drMySQL ? QStringLiteral("`") : QStringLiteral("]");
    d.IdentifierMaxLength = driver == drMySQL ? 64 : driver == drMSSQL ? 128 : 65535;
    d.ServerMajorVersion = major;
    return d;
}

// One element parsed from a text; the document lives as long as the object.
class TNodes {
public:
    // Loads the text and prepares XPath at once, so First works straight after construction.
    explicit TNodes(const QString& xml)
    {
        FXml.Load(xml);
        FXml.XPathInit();
    }
    // Returns the first node the XPath selects, or a default node when none does; the node belongs
    // to FXml's document, so it must not outlive this object.
    TXmlNode First(const QString& xpath)
    {
        const TXmlNodeList list = FXml.SelectNodes(xpath);
        return list.Item.value(0);
    }

private:
    TLibXml2Object FXml;
};

} // namespace

TEST(DDLBuilders, SchemaTypesPerEngine)
{
    // A null mssql entry means both SQL Server generations must throw for that type and size;
    // mssql2005 is the server with major version 9.
    struct Case {
        const char* type;
        int size;
        const char* mysql;
        const char* mssql;
        const char* mssql2005;
        const char* sqlite;
    } cases[] = {
        {"varchar", 36, "VARCHAR(36)", "VARCHAR(36)", "VARCHAR(36)", "VARCHAR(36)"},
        // SQL Server takes no VARCHAR(0) (Msg 1001) and no VARCHAR(n) beyond 8000 (Msg 131): a size
        // of 0 is refused there (nullptr), a longer one is VARCHAR(MAX).
        {"VarChar", 0, "VARCHAR(0)", nullptr, nullptr, "VARCHAR(0)"},
        {"varchar", 8000, "VARCHAR(8000)", "VARCHAR(8000)", "VARCHAR(8000)", "VARCHAR(8000)"},
        {"varchar", 8001, "VARCHAR(8001)", "VARCHAR(MAX)", "VARCHAR(MAX)", "VARCHAR(8001)"},
        {"int", 0, "INT", "INT", "INT", "INT"},
        {"longint", 0, "BIGINT", "BIGINT", "BIGINT", "INT"},
        {"decimal", 0, "DECIMAL(20,6)", "DECIMAL(20,6)", "DECIMAL(20,6)", "DECIMAL(20,6)"},
        {"date", 0, "DATE", "DATE", "DATETIME", "DATE"},
        {"time", 0, "TIME(3)", "TIME", "DATETIME", "TIME"},
        {"datetime", 0, "DATETIME(3)", "DATETIME", "DATETIME", "DATETIME"},
        {"blob", 0, "LONGBLOB", "VARBINARY(MAX)", "VARBINARY(MAX)", "BLOB"},
        {"text", 8, "TINYTEXT", "VARCHAR(MAX)", "VARCHAR(MAX)", "TEXT"},
        {"text", 16, "TEXT", "VARCHAR(MAX)", "VARCHAR(MAX)", "TEXT"},
        {"text", 24, "MEDIUMTEXT", "VARCHAR(MAX)", "VARCHAR(MAX)", "TEXT"},
        {"TEXT", 32, "LONGTEXT", "VARCHAR(MAX)", "VARCHAR(MAX)", "TEXT"},
        {"text", 0, "TEXT", "VARCHAR(MAX)", "VARCHAR(MAX)", "TEXT"},
        {"money", 0, "", "", "", ""},
    };
    // Type names are matched without regard to case (VarChar, TEXT); an unknown type gives an
    // empty string here rather than an exception.
    for (const Case& c : cases) {
        const QString type = QString::fromLatin1(c.type);
        EXPECT_EQ(GetSchemaTypeStatement(Dialect(drMySQL), type, c.size), QString::fromLatin1(c.mysql)) << c.type;
        if (!c.mssql) {
            EXPECT_THROW(GetSchemaTypeStatement(Dialect(drMSSQL, 11), type, c.size), Exception) << c.type;
            EXPECT_THROW(GetSchemaTypeStatement(Dialect(drMSSQL, 9), type, c.size), Exception) << c.type;
        } else {
            EXPECT_EQ(GetSchemaTypeStatement(Dialect(drMSSQL, 11), type, c.size), QString::fromLatin1(c.mssql)) << c.type;
            EXPECT_EQ(GetSchemaTypeStatement(Dialect(drMSSQL, 9), type, c.size), QString::fromLatin1(c.mssql2005)) << c.type;
        }
        EXPECT_EQ(GetSchemaTypeStatement(Dialect(drSQLite), type, c.size), QString::fromLatin1(c.sqlite)) << c.type;
    }
}

TEST(DDLBuilders, FieldTypesCompareAsTheTypesTheyWereCreatedAs)
{
    // Every schema type read back from its column gives the schema type again, so an unchanged
    // column is never altered; an auto-increment column counts as "int".
    const QList<QPair<TFieldType, const char*>> cases = {
        {ftWideString, "varchar"}, {ftFixedChar, "varchar"}, {ftInteger, "int"}, {ftAutoInc, "int"},
        {ftBoolean, "int"},        {ftLargeint, "longint"},  {ftFMTBcd, "decimal"}, {ftFloat, "decimal"},
        {ftDate, "date"},          {ftTime, "time"},         {ftDateTime, "datetime"}, {ftTimeStamp, "datetime"},
        {ftBlob, "blob"},          {ftVarBytes, "blob"},     {ftWideMemo, "text"},  {ftMemo, "text"},
        {ftGuid, ""},              {ftDataSet, ""},
    };
    // Each field type must map to the schema type whose column reads back as that field type; the
    // two with no schema type map to an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(FieldTypeToSchemaType(c.first), QString::fromLatin1(c.second)) << FieldTypeName(c.first).toStdString();
}

TEST(DDLBuilders, ColumnDefinitionsAndPrimaryKey)
{
    // As the expected text shows, only the exact "true" of notNull adds NOT NULL (Active's "True"
    // does not), any pk attribute makes a key column whatever its value, and an empty default adds
    // no DEFAULT clause.
    TNodes xml(QStringLiteral(
        "<schema><table name=\"Item\">"
        "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
        "<field name=\"UUID\" type=\"varchar\" size=\"36\" pk=\"false\"/>"
        "<field name=\"Active\" type=\"varchar\" size=\"1\" notNull=\"True\" default=\"'T'\"/>"
        "<field name=\"Qty\" type=\"decimal\" default=\"\"/>"
        "</table><table name=\"Log\"><field name=\"Text\" type=\"text\"/></table></schema>"));
    const TXmlNode item = xml.First(QStringLiteral("//table[@name='Item']"));
    // SQL Server marks the auto-increment column IDENTITY where MySQL writes AUTO_INCREMENT; the
    // key columns follow the fields in document order.
    EXPECT_EQ(GetNodeFieldsDefStatement(Dialect(drMSSQL, 11), item),
              QStringLiteral("[ID] INT NOT NULL IDENTITY,\r\n"
                             "[UUID] VARCHAR(36) NOT NULL,\r\n"
                             "[Active] VARCHAR(1) DEFAULT 'T',\r\n"
                             "[Qty] DECIMAL(20,6),\r\n"
                             "PRIMARY KEY ([ID], [UUID])\r\n"));
    // The table statement wraps the same definitions and, on MySQL, names the storage engine.
    EXPECT_EQ(GetSqlCreateTableStatement(Dialect(drMySQL), QStringLiteral("Item"), item),
              QStringLiteral("CREATE TABLE `Item` (\r\n"
                             "`ID` INT NOT NULL AUTO_INCREMENT,\r\n"
                             "`UUID` VARCHAR(36) NOT NULL,\r\n"
                             "`Active` VARCHAR(1) DEFAULT 'T',\r\n"
                             "`Qty` DECIMAL(20,6),\r\n"
                             "PRIMARY KEY (`ID`, `UUID`)\r\n"
                             ")ENGINE=InnoDB;"));
    // Without key columns the last separator goes.
    EXPECT_EQ(GetNodeFieldsDefStatement(Dialect(drSQLite), xml.First(QStringLiteral("//table[@name='Log']"))),
              QStringLiteral("\"Text\" TEXT\r\n"));
    try {
        // The temporary TNodes lives until the end of the full expression, so the node it returns
        // is still valid while the builder runs.
        GetNodeFieldDefStatement(Dialect(drMySQL), TNodes(QStringLiteral("<f name=\"Amount\" type=\"money\"/>")).First(QStringLiteral("/f")));
        FAIL() << "an unknown type was accepted";
    } catch (const Exception& e) {
        // Unlike GetSchemaTypeStatement, the field builder rejects the unknown type and names both
        // the type and the field.
        EXPECT_EQ(e.Message(), QStringLiteral("Unknown column type \"money\" of field \"Amount\""));
    }
}

TEST(DDLBuilders, AddAndAlterColumn)
{
    TNodes xml(QStringLiteral("<t><field name=\"ID\" type=\"int\" notNull=\"true\" autoInc=\"true\" default=\"0\"/>"
                              "<field name=\"Code\" type=\"varchar\" size=\"20\" pk=\"\"/>"
                              "<field name=\"Note\" type=\"varchar\" size=\"5\" default=\"'x'\"/></t>"));
    const TXmlNode id = xml.First(QStringLiteral("//field[@name='ID']"));
    const TXmlNode code = xml.First(QStringLiteral("//field[@name='Code']"));
    const TXmlNode note = xml.First(QStringLiteral("//field[@name='Note']"));
    // SQL Server's ADD takes no COLUMN word and MySQL's does; Code's empty pk attribute still
    // makes it NOT NULL.
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(Dialect(drMSSQL, 11), QStringLiteral("T"), note),
              QStringLiteral("ALTER TABLE [T] ADD [Note] VARCHAR(5) DEFAULT 'x'"));
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(Dialect(drMySQL), QStringLiteral("T"), code),
              QStringLiteral("ALTER TABLE `T` ADD COLUMN `Code` VARCHAR(20) NOT NULL"));
    // SQL Server's ALTER COLUMN takes the type and the null rule only.
    EXPECT_EQ(GetSqlAlterTableModifyColumnStatement(Dialect(drMSSQL, 11), QStringLiteral("T"), id),
              QStringLiteral("ALTER TABLE [T] ALTER COLUMN [ID] INT NOT NULL"));
    // Without notNull, the SQL Server alter states NULL outright.
    EXPECT_EQ(GetSqlAlterTableModifyColumnStatement(Dialect(drMSSQL, 11), QStringLiteral("T"), note),
              QStringLiteral("ALTER TABLE [T] ALTER COLUMN [Note] VARCHAR(5) NULL"));
    // MySQL's MODIFY restates the whole definition, with the auto-increment and the default
    // included.
    EXPECT_EQ(GetSqlAlterTableModifyColumnStatement(Dialect(drMySQL), QStringLiteral("T"), id),
              QStringLiteral("ALTER TABLE `T` MODIFY COLUMN `ID` INT NOT NULL AUTO_INCREMENT DEFAULT 0"));
    // An engine without an alter builder, Interbase here, gets an empty statement rather than an
    // exception.
    EXPECT_EQ(GetSqlAlterTableModifyColumnStatement(Dialect(drInterbase), QStringLiteral("T"), id), QString());
}

TEST(DDLBuilders, IndexNamesAndStatements)
{
    // Column names are upper-cased and joined with "_" after trimming around the commas, then
    // prefixed with IX_ and the table's name when one is given.
    EXPECT_EQ(GetIndexName(Dialect(drMySQL), QString(), QStringLiteral("StoreID, Code")), QStringLiteral("IX_STOREID_CODE"));
    EXPECT_EQ(GetIndexName(Dialect(drMySQL), QStringLiteral("Item"), QStringLiteral("Code")), QStringLiteral("IX_ITEM_CODE"));
    // 70 characters plus the prefix exceed MySQL's 64, so the name is shortened to exactly 64.
    EXPECT_EQ(GetIndexName(Dialect(drMySQL), QString(), QString(70, u'a')).size(), 64);
    // Three indexes: a column list with spaces, an explicit name of 70 characters, and an empty
    // indexName that falls back to the columns.
    TNodes xml(QStringLiteral("<t><index fieldName=\"a , b\"/><index fieldName=\"a\" indexName=\"%1\"/><index fieldName=\"a\" indexName=\"\"/></t>")
                   .arg(QString(70, u'n')));
    EXPECT_EQ(GetNodeIndexName(Dialect(drMySQL), xml.First(QStringLiteral("//index[1]"))), QStringLiteral("IX_A_B"));
    // Past MySQL's 64: cut to 55, "_" and the first eight hexadecimal digits of the SHA-1 of the
    // whole upper-cased name (sha1 of 70 "N" computed apart: 42EF576E...).
    EXPECT_EQ(GetNodeIndexName(Dialect(drMySQL), xml.First(QStringLiteral("//index[2]"))), QString(55, u'N') + QStringLiteral("_42EF576E"));
    // The same 70 characters fit SQL Server's 128 and come back only upper-cased.
    EXPECT_EQ(GetNodeIndexName(Dialect(drMSSQL, 11), xml.First(QStringLiteral("//index[2]"))), QString(70, u'N'));
    EXPECT_EQ(GetNodeIndexName(Dialect(drMySQL), xml.First(QStringLiteral("//index[3]"))), QStringLiteral("IX_A"));

    // The fifth argument makes the index unique and the sixth selects ascending order; a unique
    // SQL Server index also gets a filter that skips rows with a null in any of its columns.
    EXPECT_EQ(GetSqlCreateIndexStatement(Dialect(drMSSQL, 11), QStringLiteral("Item"), QStringLiteral("IX_STOREID_CODE"),
                                         QStringLiteral("StoreID,Code"), true, true),
              QStringLiteral("CREATE UNIQUE INDEX [IX_STOREID_CODE] ON [Item]( [StoreID] ASC, [Code] ASC )\r\n"
                             "WHERE ([StoreID] IS NOT NULL) AND ([Code] IS NOT NULL)"));
    // SQL Server 2005 has neither filtered indexes nor, here, the unique word.
    EXPECT_EQ(GetSqlCreateIndexStatement(Dialect(drMSSQL, 9), QStringLiteral("Item"), QStringLiteral("IX_STOREID_CODE"),
                                         QStringLiteral("StoreID,Code"), true, true),
              QStringLiteral("CREATE  INDEX [IX_STOREID_CODE] ON [Item]( [StoreID] ASC, [Code] ASC )"));
    // Spaces around the text form's columns are trimmed, and false as the sixth argument gives
    // DESC on every column.
    EXPECT_EQ(GetSqlCreateIndexStatement(Dialect(drMySQL), QStringLiteral("Item"), QStringLiteral("IX_A_B"),
                                         QStringLiteral(" a , b "), true, false),
              QStringLiteral("CREATE UNIQUE INDEX `IX_A_B` ON `Item`( `a` DESC, `b` DESC )"));
}

TEST(DDLBuilders, LongIndexNamesStayApartWithinTheEnginesLimit)
{
    // SQL Server takes names of 128 characters (Msg 103), MySQL 64 (error 1059); two indexes of a
    // table under one name are refused (Msg 1913, error 1061), and a look-up by name finds the
    // first only. A name that fits is kept as it is (upper case): databases were installed under it.
    const QString k125 = QString(125, u'k');
    // For MySQL, 7 + 57 + 1 = 65 characters exceed 64, so 55 are kept (IX_DST_ and 48 K) before
    // "_" and eight digits.
    struct Case {
        TDriverOption driver;
        QString name;
        QString expected;
    } cases[] = {
        {drMSSQL, QString(128, u'n'), QString(128, u'N')},
        {drMSSQL, QStringLiteral("IX_") + k125, QStringLiteral("IX_") + k125.toUpper()},
        // 129 characters sharing the first 128: 119 kept, "_", eight digits of the SHA-1 of the
        // upper-cased whole (computed apart with Python's hashlib).
        {drMSSQL, QStringLiteral("IX_") + k125 + u'1', (QStringLiteral("IX_") + k125.toUpper()).left(119) + QStringLiteral("_1DE7D862")},
        {drMSSQL, QStringLiteral("IX_") + k125 + u'2', (QStringLiteral("IX_") + k125.toUpper()).left(119) + QStringLiteral("_5EA67992")},
        // The case of a name does not make another index.
        {drMSSQL, QStringLiteral("ix_") + k125.toUpper() + u'1', (QStringLiteral("IX_") + k125.toUpper()).left(119) + QStringLiteral("_1DE7D862")},
        {drMySQL, QString(64, u'm'), QString(64, u'M')},
        {drMySQL, QStringLiteral("IX_DST_") + QString(57, u'k') + u'1', QStringLiteral("IX_DST_") + QString(48, u'K') + QStringLiteral("_FFED6B3A")},
        {drMySQL, QStringLiteral("IX_DST_") + QString(57, u'k') + u'2', QStringLiteral("IX_DST_") + QString(48, u'K') + QStringLiteral("_8446089E")},
    };
    for (const Case& c : cases) {
        const TDdlDialect d = Dialect(c.driver, 11);
        EXPECT_EQ(GetIndexObjectName(d, c.name), c.expected) << c.name.toStdString();
        EXPECT_LE(c.expected.size(), d.IdentifierMaxLength);
        // The schema's own "indexName" and a name made of columns go the same way.
        TNodes xml(QStringLiteral("<t><index fieldName=\"a\" indexName=\"%1\"/></t>").arg(c.name));
        EXPECT_EQ(GetNodeIndexName(d, xml.First(QStringLiteral("//index"))), c.expected) << c.name.toStdString();
        // Names that begin with IX_DST_ are rebuilt from table DST with the rest as one column,
        // and other IX_ names from the text after the prefix, both through the list form of
        // GetIndexName.
        if (c.name.startsWith(QLatin1String("IX_DST_"))) {
            EXPECT_EQ(GetIndexName(d, QStringLiteral("DST"), QStringList{c.name.mid(7)}), c.expected);
        } else if (c.name.startsWith(QLatin1String("IX_"))) {
            EXPECT_EQ(GetIndexName(d, QString(), QStringList{c.name.mid(3)}), c.expected);
        }
    }
}

TEST(DDLBuilders, IndexStatementsQuoteEveryNameAndKeepColumnLists)
{
    // Names a source table may have: one built to close the quotes and run a statement, one with
    // the engine's quote inside, one with a comma (a single column, not two).
    const QStringList hostile = {QStringLiteral("a` ASC); DROP DATABASE VICTIM; #"), QStringLiteral("a`b")};
    // In the list form each entry is a single column; the engine's closing quote inside it is
    // doubled, so the injected text stays part of the quoted name.
    EXPECT_EQ(GetSqlCreateIndexStatement(Dialect(drMySQL), QStringLiteral("T"), QStringLiteral("IX_T"), hostile, false, true),
              QStringLiteral("CREATE  INDEX `IX_T` ON `T`( `a`` ASC); DROP DATABASE VICTIM; #` ASC, `a``b` ASC )"));
    struct Case {
        TDriverOption driver;
        const char* column;
        const char* statement;
    } cases[] = {
        {drMySQL, "x,y", "CREATE UNIQUE INDEX `IX_T_X,Y` ON `T`( `x,y` ASC )"},
        {drMSSQL, "x,y", "CREATE UNIQUE INDEX [IX_T_X,Y] ON [T]( [x,y] ASC )\r\nWHERE ([x,y] IS NOT NULL)"},
        {drMSSQL, "v] ASC); DROP TABLE T; --", "CREATE UNIQUE INDEX [IX_T_V]] ASC); DROP TABLE T; --] ON [T]( "
                                               "[v]] ASC); DROP TABLE T; --] ASC )\r\nWHERE ([v]] ASC); DROP TABLE T; --] IS NOT NULL)"},
        {drSQLite, "br]ck", "CREATE UNIQUE INDEX \"IX_T_BR]CK\" ON \"T\"( \"br]ck\" ASC )"},
        {drSQLite, "a\"b", "CREATE UNIQUE INDEX \"IX_T_A\"\"B\" ON \"T\"( \"a\"\"b\" ASC )"},
    };
    // The made-up index name and the statement are quoted alike: SQL Server doubles ], SQLite
    // doubles the double quote and leaves ] alone, and a comma stays inside one column.
    for (const Case& c : cases) {
        const TDdlDialect d = Dialect(c.driver, 11);
        const QStringList columns{QString::fromUtf8(c.column)};
        const QString name = GetIndexName(d, QStringLiteral("T"), columns);
        EXPECT_EQ(GetSqlCreateIndexStatement(d, QStringLiteral("T"), name, columns, true, true), QString::fromUtf8(c.statement))
            << c.column;
    }
    // The schema file's text form still takes "," as its separator.
    EXPECT_EQ(GetIndexName(Dialect(drMySQL), QStringLiteral("T"), QStringLiteral("x,y")), QStringLiteral("IX_T_X_Y"));
    EXPECT_EQ(GetIndexName(Dialect(drMySQL), QStringLiteral("T"), QStringList{QStringLiteral("x,y")}), QStringLiteral("IX_T_X,Y"));
}

TEST(DDLBuilders, VarcharSizesAreChecked)
{
    // Each case adds its attributes to a varchar field named Code in table Item; an accepted size
    // must also appear in the column definition.
    struct Case {
        const char* attributes;
        TDriverOption driver;
        const char* problem;  // nullptr: accepted with that size
        int size;
    } cases[] = {
        {"size=\"36\"", drMySQL, nullptr, 36},
        {"size=\" 36 \"", drMSSQL, nullptr, 36},
        {"size=\"21845\"", drMySQL, nullptr, 21845},
        {"size=\"8000\"", drMSSQL, nullptr, 8000},
        {"", drMySQL, "a varchar needs a \"size\"", 0},
        {"size=\"\"", drMySQL, "the size \"\" of a varchar is not a whole number above 0", 0},
        {"size=\"1O0\"", drMySQL, "the size \"1O0\" of a varchar is not a whole number above 0", 0},
        {"size=\"0\"", drMSSQL, "the size \"0\" of a varchar is not a whole number above 0", 0},
        {"size=\"-5\"", drMySQL, "the size \"-5\" of a varchar is not a whole number above 0", 0},
        {"size=\"2.5\"", drMySQL, "the size \"2.5\" of a varchar is not a whole number above 0", 0},
        {"size=\"21846\"", drMySQL, "a varchar of 21846 characters is longer than the engine takes (21845)", 0},
        // SQL Server makes VARCHAR(MAX) of anything beyond 8000, up to what it holds (2^31 - 1).
        {"size=\"8001\"", drMSSQL, nullptr, 8001},
        {"size=\"2147483647\"", drMSSQL, nullptr, 2147483647},
        {"size=\"2147483648\"", drMSSQL, "a varchar of 2147483648 characters is longer than the engine takes (2147483647)", 0},
        {"size=\"99999999999999999999\"", drMSSQL, "a varchar of 99999999999999999999 characters is longer than the engine "
                                                   "takes (2147483647)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The attributes are inserted verbatim, so the empty case gives a field with no size at
        // all.
        TNodes xml(QStringLiteral("<schema><table name=\"Item\"><field name=\"Code\" type=\"varchar\" %1/></table></schema>")
                       .arg(QString::fromUtf8(c.attributes)));
        const TXmlNode field = xml.First(QStringLiteral("//field"));
        if (!c.problem) {
            // Surrounding spaces are trimmed before the size is read; the limits are 21845 on
            // MySQL and 2147483647 on SQL Server, where anything over 8000 becomes VARCHAR(MAX).
            EXPECT_EQ(GetNodeVarcharSize(Dialect(c.driver, 11), field), c.size);
            // The expected definition is rebuilt with the same dialect's Quote, so only the type
            // part differs between engines.
            EXPECT_EQ(GetNodeFieldDefStatement(Dialect(c.driver, 11), field),
                      Dialect(c.driver).Quote(QStringLiteral("Code"))
                          + (c.driver == drMSSQL && c.size > 8000 ? QStringLiteral(" VARCHAR(MAX)")
                                                                 : QStringLiteral(" VARCHAR(%1)").arg(c.size)));
            continue;
        }
        // Every refusal is prefixed with the table and the field, so the failing element can be
        // found in the schema file.
        const QString message = QStringLiteral("Schema file: table \"Item\", field \"Code\": ") + QString::fromUtf8(c.problem);
        // The size reader and the definition builder must both raise the very same message, so
        // neither may skip the check.
        for (const auto& build : {std::function<void()>([&] { GetNodeVarcharSize(Dialect(c.driver, 11), field); }),
                                  std::function<void()>([&] { GetNodeFieldDefStatement(Dialect(c.driver, 11), field); })}) {
            try {
                build();
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), message);
            }
        }
    }
}

TEST(DDLBuilders, ChangedColumns)
{
    // The data set's fields are what IsFieldChanged compares each schema element against.
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftAutoInc, 0, false);
    ds.FieldDefs().Add(QStringLiteral("Code"), ftWideString, 20, true);
    ds.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 50, false);
    ds.FieldDefs().Add(QStringLiteral("Qty"), ftFMTBcd, 6, false);
    ds.FieldDefs().Add(QStringLiteral("Serial"), ftAutoInc, 0, false);
    ds.CreateDataSet();
    // Required is copied from each definition onto its field, so the fields carry the null rule
    // that the cases compare.
    for (int i = 0; i < ds.FieldCount(); ++i)
        ds.Fields(i)->Required = ds.FieldDefs()[i].Required;
    // Reading the cases: an auto-increment column is reported unchanged even against a varchar
    // element, a pk attribute of any value counts as notNull, the decimal's size is not compared,
    // and a change of size, null rule or type counts as a change.
    struct Case {
        const char* field;
        const char* element;
        bool changed;
    } cases[] = {
        {"ID", "<field name=\"ID\" type=\"varchar\" size=\"9\" notNull=\"true\"/>", false},
        {"Code", "<field name=\"Code\" type=\"varchar\" size=\"20\" notNull=\"true\"/>", false},
        {"Code", "<field name=\"Code\" type=\"VARCHAR\" size=\"20\" pk=\"\"/>", false},
        {"Code", "<field name=\"Code\" type=\"varchar\" size=\"20\" pk=\"false\"/>", false},
        {"Code", "<field name=\"Code\" type=\"varchar\" size=\"20\"/>", true},
        {"Code", "<field name=\"Code\" type=\"varchar\" size=\"30\" notNull=\"true\"/>", true},
        {"Name", "<field name=\"Name\" type=\"varchar\" size=\"50\"/>", false},
        {"Name", "<field name=\"Name\" type=\"text\"/>", true},
        {"Qty", "<field name=\"Qty\" type=\"decimal\" size=\"4\"/>", false},
        {"Qty", "<field name=\"Qty\" type=\"int\"/>", true},
        {"Serial", "<field name=\"Serial\" type=\"int\" autoInc=\"true\"/>", false},
    };
    for (const Case& c : cases) {
        TNodes xml(QString::fromUtf8(c.element));
        // This overload takes no dialect; the next test uses the one that does.
        EXPECT_EQ(IsFieldChanged(*ds.FieldByName(QString::fromLatin1(c.field)), xml.First(QStringLiteral("/field"))), c.changed)
            << c.element;
    }
}

TEST(DDLBuilders, AVarcharMadeAsVarcharMaxIsNotChangedAgain)
{
    // SQL Server made VARCHAR(MAX) of a varchar of 9000, which reads back as a text: the next
    // install must not alter it again; a shorter varchar is a change.
    TClientDataSet ds;
    // A SQL Server VARCHAR(MAX) reads back as this wide memo field.
    ds.FieldDefs().Add(QStringLiteral("Notes"), ftWideMemo, 0, false);
    ds.FieldDefs().Add(QStringLiteral("Short"), ftWideString, 100, false);
    ds.CreateDataSet();
    TNodes wide(QStringLiteral("<field name=\"Notes\" type=\"varchar\" size=\"9000\"/>"));
    TNodes narrow(QStringLiteral("<field name=\"Notes\" type=\"varchar\" size=\"8000\"/>"));
    TNodes grown(QStringLiteral("<field name=\"Short\" type=\"varchar\" size=\"9000\"/>"));
    const TField& notes = *ds.FieldByName(QStringLiteral("Notes"));
    // On SQL Server a varchar over 8000 matches the memo column, because it would be made as
    // VARCHAR(MAX) again.
    EXPECT_FALSE(IsFieldChanged(Dialect(drMSSQL, 11), notes, wide.First(QStringLiteral("/field"))));
    // A varchar of 8000 would be made as VARCHAR(8000), not as the memo column, so it counts as a
    // change.
    EXPECT_TRUE(IsFieldChanged(Dialect(drMSSQL, 11), notes, narrow.First(QStringLiteral("/field"))));
    // MySQL makes VARCHAR(9000) of the same element, so the memo column differs there.
    EXPECT_TRUE(IsFieldChanged(Dialect(drMySQL), notes, wide.First(QStringLiteral("/field"))));
    // Short is a varchar of 100 that would become VARCHAR(MAX), so both type and size differ.
    EXPECT_TRUE(IsFieldChanged(Dialect(drMSSQL, 11), *ds.FieldByName(QStringLiteral("Short")), grown.First(QStringLiteral("/field"))));
}

TEST(DDLBuilders, MadeUpNamesStayWithin128CharactersAndApart)
{
    // Trigger and default-constraint names are a prefix and the table's name: with a table of 126
    // characters they would pass SQL Server's 128 (Msg 103).
    const TDdlDialect d = Dialect(drMSSQL, 11);
    // The 121 shared characters put both tables over the limit once a prefix is added, and the
    // tables differ only past the point where names are cut.
    const QString base = QString(121, u'T');
    const QString a = base + QStringLiteral("Alpha");
    const QString b = base + QStringLiteral("Omega");
    ASSERT_EQ(a.size(), 126);
    QStringList names;
    for (const QString& table : {a, b}) {
        // Indexes 0 to 3 are the four trigger kinds; 0, 1 and 3 give the prefixes TR_BI_, TR_AI_
        // and TR_AD_ seen below.
        for (int i = 0; i < 4; ++i)
            names.append(TriggerName(drMSSQL, table, i));
        names.append(GetUUIDDefaultName(d, table));
    }
    for (const QString& name : names)
        EXPECT_LE(name.size(), 128) << name.toStdString();
    // Ten names, all distinct: the hash digits keep the two tables apart even though their cut
    // names are equal.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    // The same table always gets the same names: the install finds its triggers again.
    EXPECT_EQ(TriggerName(drMSSQL, a, 1), TriggerName(drMSSQL, a, 1));
    // Cut to 119 characters, then "_" and eight hexadecimal digits.
    EXPECT_TRUE(TriggerName(drMSSQL, a, 1).startsWith((QStringLiteral("TR_AI_") + base).left(119) + u'_'));
    // So the shortened name fills the limit exactly: 119 + 1 + 8 = 128.
    EXPECT_EQ(TriggerName(drMSSQL, a, 1).size(), 128);
    // Names that fit stay as they were.
    EXPECT_EQ(TriggerName(drMSSQL, QStringLiteral("Item"), 3), QStringLiteral("TR_AD_Item"));
    EXPECT_EQ(GetUUIDDefaultName(d, QStringLiteral("Item")), QStringLiteral("DF_Item_UUID"));
    // 122 characters plus the six of "TR_BI_" make exactly 128, so the name is not shortened.
    const QString fits = QString(122, u'x');
    EXPECT_EQ(TriggerName(drMSSQL, fits, 0), QStringLiteral("TR_BI_") + fits);
    // The trigger statement names the trigger by that name, quoted; and MySQL's 64 are kept too.
    EXPECT_TRUE(GetTriggerStatement(drMSSQL, a, 1, true, false)
                    .startsWith(QStringLiteral("CREATE TRIGGER [") + TriggerName(drMSSQL, a, 1) + QStringLiteral("] ON [") + a + u']'));
    // MySQL's trigger names are shortened to its own 64.
    EXPECT_LE(TriggerName(drMySQL, QString(60, u'm'), 2).size(), 64);
}
