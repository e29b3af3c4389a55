// The table step of the install: SQL Server statements of an existing table as golden texts, and
// the step on the loopback MariaDB server.
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/Engines.h"
#include "connections/engine/StatementListeners.h"
#include "connections/triggers/Triggers.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/LiveTables.h"
#include "support/MSSQLReader.h"

#include <QMutex>
#include <QUuid>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#ifdef QTV_HAVE_RECORDING
#include "support/RecordingConnection.h"
#endif

namespace {

const QString kItemTable = QStringLiteral(
    "<table name=\"Item\" vorn=\"true\" vornReplication=\"true\">"
    "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
    "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/>"
    "<field name=\"StoreID\" type=\"int\" notNull=\"true\"/>"
    "<field name=\"Code\" type=\"varchar\" size=\"20\" notNull=\"true\"/>"
    "<field name=\"Active\" type=\"varchar\" size=\"1\" default=\"'T'\"/>"
    "<field name=\"Price\" type=\"decimal\"/>"
    "<field name=\"Born\" type=\"date\"/>"
    "<field name=\"Notes\" type=\"text\"/>"
    "<index fieldName=\"StoreID, Code\" unique=\"true\"/>"
    "<index fieldName=\"Price\" indexName=\"IX_Price\"/>"
    "</table>");

class TTable {
public:
    explicit TTable(const QString& xml)
    {
        FXml.Load(xml);
        FXml.XPathInit();
    }
    TXmlNode Node() { return FXml.Root(); }

private:
    TLibXml2Object FXml;
};

QString Unique(const QString& base)
{
    return base + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

} // namespace

#ifdef QTV_HAVE_RECORDING

TEST(DDLTableGolden, ExistingSqlServerTableUnderAnotherLetterCase)
{
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    cnn.Params()->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    TRecordingDbDriver& rec = cnn.Rec();
    // The triggers as the server keeps them: the insert trigger as the schema makes it, the
    // update trigger of an older schema without VornReplication, no delete trigger, and a
    // before-insert trigger SQL Server should not have.
    const auto definition = [&](const QString& trigger, const QString& text) {
        rec.Answer(QStringLiteral("WHERE t.name = N'%1'").arg(trigger),
                   {RecordedColumn(QStringLiteral("TableName"), TDbColumnType::String, 128),
                    RecordedColumn(QStringLiteral("Definition"), TDbColumnType::Memo)},
                   {{Variant(QStringLiteral("ITEM")), Variant(text)}});
    };
    definition(QStringLiteral("TR_AI_ITEM"), GetTriggerStatement(drMSSQL, QStringLiteral("ITEM"), 1, true, true));
    definition(QStringLiteral("TR_AU_ITEM"), GetTriggerStatement(drMSSQL, QStringLiteral("ITEM"), 2, true, false));
    definition(QStringLiteral("TR_BI_ITEM"), QStringLiteral("CREATE TRIGGER [TR_BI_ITEM] ON [ITEM] INSTEAD OF INSERT AS BEGIN END"));
    rec.Answer(QStringLiteral("^SELECT \\* FROM \\[ITEM\\] WHERE 1=0$"),
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, false, true),
                RecordedColumn(QStringLiteral("UUID"), TDbColumnType::String, 36, true),
                RecordedColumn(QStringLiteral("StoreID"), TDbColumnType::Integer, 0, true),
                RecordedColumn(QStringLiteral("Code"), TDbColumnType::String, 10, true),
                RecordedColumn(QStringLiteral("Price"), TDbColumnType::Decimal),
                RecordedColumn(QStringLiteral("Born"), TDbColumnType::DateTime),
                RecordedColumn(QStringLiteral("Notes"), TDbColumnType::Memo)},
               {});
    // The index on "StoreID, Code" exists until it is dropped for the altered column.
    rec.AnswerExists(QStringLiteral("and i.name = N'IX_STOREID_CODE'"), 1);
    rec.AnswerExists(QStringLiteral("and i.name = N'IX_PRICE'"));
    rec.AnswerExists(QStringLiteral("OBJECT_ID\\(N'\\[DF_ITEM_UUID\\]'\\)"));
    TTable table(kItemTable);
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 3, 1, {QStringLiteral("ITEM")}, nullptr);

    const QStringList expected = {
        // Indexes are dropped by the name they were created under, items trimmed.
        QStringLiteral("DROP INDEX [IX_STOREID_CODE] ON [ITEM]"),
        QStringLiteral("ALTER TABLE [ITEM] ALTER COLUMN [Code] VARCHAR(20) NOT NULL"),
        QStringLiteral("ALTER TABLE [ITEM] ADD [Active] VARCHAR(1) DEFAULT 'T'"),
        QStringLiteral("ALTER TABLE [ITEM] ALTER COLUMN [Born] DATE NULL"),
        QStringLiteral("CREATE UNIQUE INDEX [IX_STOREID_CODE] ON [ITEM]( [StoreID] ASC, [Code] ASC )\r\n"
                       "WHERE ([StoreID] IS NOT NULL) AND ([Code] IS NOT NULL)"),
        // Only what differs is touched: the unwanted trigger goes, the older one is altered in
        // place (no moment without a trigger), the missing one is created.
        QStringLiteral("DROP TRIGGER [TR_BI_ITEM]"),
        QStringLiteral("ALTER TRIGGER [TR_AU_ITEM] ON [ITEM] AFTER UPDATE\r\n"
                       "AS\r\n"
                       "BEGIN\r\n"
                       "\r\n"
                       "  UPDATE S SET S.RecordStatusID=1, S.[Status]=NULL, Deleted='F', LastUpdate=GETDATE() FROM Vorn AS S\r\n"
                       "  INNER JOIN inserted AS I ON I.UUID=S.UUID\r\n"
                       "  WHERE S.TableName='ITEM'\r\n"
                       "\r\n"
                       "  INSERT INTO Vorn([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT I.UUID, GETDATE(), 'ITEM', 'F' FROM inserted AS I\r\n"
                       "  LEFT JOIN Vorn AS S ON S.UUID=I.UUID AND S.TableName='ITEM'\r\n"
                       "  WHERE S.UUID IS NULL\r\n"
                       "\r\n"
                       "  UPDATE S SET S.RecordStatusID=1, S.[Status]=NULL, Deleted='F', LastUpdate=GETDATE() FROM VornReplication AS S\r\n"
                       "  INNER JOIN inserted AS I ON I.UUID=S.UUID\r\n"
                       "  WHERE S.TableName='ITEM'\r\n"
                       "\r\n"
                       "  INSERT INTO VornReplication([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT I.UUID, GETDATE(), 'ITEM', 'F' FROM inserted AS I\r\n"
                       "  LEFT JOIN VornReplication AS S ON S.UUID=I.UUID AND S.TableName='ITEM'\r\n"
                       "  WHERE S.UUID IS NULL\r\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER [TR_AD_ITEM] ON [ITEM] AFTER DELETE\r\n"
                       "AS\r\n"
                       "BEGIN\r\n"
                       "  INSERT INTO [Vorn]([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT UUID, GETDATE(), 'ITEM', 'T' FROM DELETED\r\n"
                       "\r\n"
                       "  INSERT INTO [VornReplication]([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT UUID, GETDATE(), 'ITEM', 'T' FROM DELETED\r\n"
                       "END"),
    };
    EXPECT_EQ(cnn.Executed(), expected);
}

TEST(DDLTableGolden, SqlServerNeverAsksForTheBeforeInsertTrigger)
{
    // A new table: its UUID default is added once, and only when missing.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    TTable table(QStringLiteral("<table name=\"T\" vorn=\"true\"><field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>"));
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 1, 0, {}, nullptr);
    EXPECT_EQ(cnn.Executed().filter(QStringLiteral("DF_T_UUID")).size(), 1);
    EXPECT_TRUE(cnn.Executed().filter(QStringLiteral("TR_BI_")).isEmpty());

    TRecordingConnection again(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    again.Rec().AnswerExists(QStringLiteral("OBJECT_ID\\(N'\\[DF_T_UUID\\]'\\)"));
    TDBDdl(again).CreateUpdateTable(table.Node(), 1, 0, {QStringLiteral("T")}, nullptr);
    EXPECT_TRUE(again.Executed().filter(QStringLiteral("DF_T_UUID")).isEmpty());
}

TEST(DDLTableGolden, SqlServerUpgradeOfKeysDefaultsNotNullColumnsAndOddNames)
{
    // A table named with an apostrophe, a blank and "]", a column "a]b", a composite primary key
    // whose column grows, a column with a system-named DEFAULT whose type changes, and NOT NULL
    // columns added to a table that may hold rows.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    TRecordingDbDriver& rec = cnn.Rec();
    const QString T = QStringLiteral("It's ]x");
    rec.Answer(QStringLiteral("^") + QRegularExpression::escape(QStringLiteral("SELECT * FROM [It's ]]x] WHERE 1=0")) + u'$',
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, false, true),
                RecordedColumn(QStringLiteral("Code"), TDbColumnType::String, 10, true),
                RecordedColumn(QStringLiteral("a]b"), TDbColumnType::String, 10),
                RecordedColumn(QStringLiteral("Active"), TDbColumnType::Integer),
                RecordedColumn(QStringLiteral("UUID"), TDbColumnType::String, 36, true)},
               {});
    // What the catalog says: the key PK_Its on (ID, Code), the default of Active under the name
    // SQL Server made up for it, the index on Code until it is dropped.
    rec.Answer(QStringLiteral("FROM sys\\.key_constraints kc"),
               {RecordedColumn(QStringLiteral("KeyName"), TDbColumnType::String, 128),
                RecordedColumn(QStringLiteral("KeyType"), TDbColumnType::String, 60),
                RecordedColumn(QStringLiteral("ColumnName"), TDbColumnType::String, 128),
                RecordedColumn(QStringLiteral("Descending"), TDbColumnType::Integer)},
               {{Variant(QStringLiteral("PK_Its")), Variant(QStringLiteral("CLUSTERED")), Variant(QStringLiteral("ID")), Variant(0)},
                {Variant(QStringLiteral("PK_Its")), Variant(QStringLiteral("CLUSTERED")), Variant(QStringLiteral("Code")), Variant(1)}});
    rec.Answer(QStringLiteral("AND c\\.name = N'Active'$"),
               {RecordedColumn(QStringLiteral("DefaultName"), TDbColumnType::String, 128),
                RecordedColumn(QStringLiteral("Definition"), TDbColumnType::Memo)},
               {{Variant(QStringLiteral("DF__It's ]x__Activ__1A2B3C4D")), Variant(QStringLiteral("((1))"))}});
    rec.AnswerExists(QStringLiteral("and i.name = N'IX_CODE'"), 1);
    TTable table(QStringLiteral(
        "<table name=\"It's ]x\" vorn=\"true\">"
        "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
        "<field name=\"Code\" type=\"varchar\" size=\"20\" pk=\"true\"/>"
        "<field name=\"a]b\" type=\"varchar\" size=\"9000\"/>"
        "<field name=\"Active\" type=\"longint\" default=\"1\"/>"
        "<field name=\"Stock\" type=\"decimal\" notNull=\"true\"/>"
        "<field name=\"Seen\" type=\"date\" notNull=\"true\"/>"
        "<field name=\"Note\" type=\"varchar\" size=\"5\" notNull=\"true\" default=\"'x'\"/>"
        "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/>"
        "<index fieldName=\"Code\" indexName=\"IX_CODE\"/>"
        "</table>"));
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 1, 0, {T}, nullptr);

    const QString t = QStringLiteral("[It's ]]x]");
    const QStringList expected = {
        // A key column changes: its index, then the key go (Msg 5074 otherwise), the column stays
        // NOT NULL, the key comes back under its name with its columns in their order.
        QStringLiteral("DROP INDEX [IX_CODE] ON ") + t,
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" DROP CONSTRAINT [PK_Its]"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ALTER COLUMN [Code] VARCHAR(20) NOT NULL"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD CONSTRAINT [PK_Its] PRIMARY KEY CLUSTERED ([ID] ASC, [Code] DESC)"),
        // Beyond 8000 characters only VARCHAR(MAX) (Msg 131 otherwise); "]" doubled in the name.
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ALTER COLUMN [a]]b] VARCHAR(MAX) NULL"),
        // A defaulted column changes type: its DEFAULT goes first (Msg 5074, 4922) and comes back.
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" DROP CONSTRAINT [DF__It's ]]x__Activ__1A2B3C4D]"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ALTER COLUMN [Active] BIGINT NULL"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD CONSTRAINT [DF__It's ]]x__Activ__1A2B3C4D] DEFAULT ((1)) FOR [Active]"),
        // NOT NULL without a default on a table with rows (Msg 4901): added with a DEFAULT of the
        // type's zero, which SQL Server writes into the rows, then the DEFAULT goes. An UPDATE
        // would fire the table's UPDATE triggers and mark every row as changed for the stores.
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD [Stock] DECIMAL(20,6) NOT NULL CONSTRAINT [DF_It's ]]x_Stock_FILL] DEFAULT 0"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" DROP CONSTRAINT [DF_It's ]]x_Stock_FILL]"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD [Seen] DATE NOT NULL CONSTRAINT [DF_It's ]]x_Seen_FILL] DEFAULT '1900-01-01'"),
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" DROP CONSTRAINT [DF_It's ]]x_Seen_FILL]"),
        // With its default, SQL Server fills the rows itself.
        QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD [Note] VARCHAR(5) NOT NULL DEFAULT 'x'"),
        QStringLiteral("CREATE  INDEX [IX_CODE] ON ") + t + QStringLiteral("( [Code] ASC )"),
        // The UUID default: the names quoted as names, then as texts for OBJECT_ID.
        QStringLiteral("ALTER TABLE [dbo].") + t + QStringLiteral(" ADD CONSTRAINT [DF_It's ]]x_UUID] \r\nDEFAULT (newid()) FOR [UUID]"),
    };
    const QStringList executed = cnn.Executed();
    ASSERT_GE(executed.size(), expected.size() + 3);
    EXPECT_EQ(executed.mid(0, expected.size()), expected);
    EXPECT_TRUE(executed[expected.size()].startsWith(QStringLiteral("CREATE TRIGGER [TR_AI_It's ]]x] ON [It's ]]x] AFTER INSERT")));
    EXPECT_TRUE(executed[expected.size()].contains(QStringLiteral("'IT''S ]X'")));
    // The catalog is asked for the table by its quoted name as a Unicode text.
    EXPECT_FALSE(rec.Sent.filter(QStringLiteral("kc.parent_object_id = OBJECT_ID(N'[It''s ]]x]')")).isEmpty());
    EXPECT_FALSE(rec.Sent.filter(QStringLiteral("WHERE o.object_id = OBJECT_ID(N'[DF_It''s ]]x_UUID]')")).isEmpty());

    // Each change of a column ran in a transaction of its own, all committed.
    for (qsizetype i = 0; i < rec.Sent.size(); ++i) {
        const QString& sql = rec.Sent[i];
        if (sql.contains(QLatin1String("CONSTRAINT [PK_Its]")) || sql.contains(QLatin1String("ALTER COLUMN"))
            || sql.contains(QLatin1String("_FILL]"))) {
            EXPECT_TRUE(rec.SentInTransaction[i]) << sql.toStdString();
        }
    }
    EXPECT_EQ(rec.Commits, 5);
    EXPECT_EQ(rec.Rollbacks, 0);
    EXPECT_FALSE(rec.InTransaction());

    // Every statement reads as SQL Server reads it: its constants and names close, and each name
    // is one the table has, 128 characters at most.
    const QStringList known = {T, QStringLiteral("IX_CODE"), QStringLiteral("PK_Its"), QStringLiteral("ID"), QStringLiteral("Code"),
                               QStringLiteral("a]b"), QStringLiteral("DF__It's ]x__Activ__1A2B3C4D"), QStringLiteral("Active"),
                               QStringLiteral("Stock"), QStringLiteral("Seen"), QStringLiteral("Note"), QStringLiteral("dbo"),
                               QStringLiteral("DF_It's ]x_Stock_FILL"), QStringLiteral("DF_It's ]x_Seen_FILL"),
                               QStringLiteral("DF_It's ]x_UUID"), QStringLiteral("UUID")};
    for (const QString& sql : expected) {
        QStringList names;
        ASSERT_TRUE(mssql_reader::BracketNames(sql, names)) << sql.toStdString();
        for (const QString& name : names) {
            EXPECT_TRUE(known.contains(name)) << name.toStdString() << " in " << sql.toStdString();
            EXPECT_LE(name.size(), 128);
        }
    }
}

TEST(DDLTableGolden, SqlServerChangesAColumnUnderIndexesTheSchemaNoLongerNames)
{
    // SQL Server changes no column an index holds, as a key or included, nor one of a UNIQUE
    // constraint (Msg 5074, 4922). An index an older schema made (since renamed or given other
    // fields) or one a user made is found in the catalog, dropped with the schema's own, and made
    // again as the catalog had it once the column has changed.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    TRecordingDbDriver& rec = cnn.Rec();
    rec.Answer(QStringLiteral("^SELECT \\* FROM \\[Shelf\\] WHERE 1=0$"),
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, false, true),
                RecordedColumn(QStringLiteral("Code"), TDbColumnType::String, 10),
                RecordedColumn(QStringLiteral("Name"), TDbColumnType::String, 40)},
               {});
    rec.AnswerExists(QStringLiteral("and i.name = N'IX_CODE_NAME'"), 1);
    // The catalog's indexes on Code, besides the schema's (dropped by then): columns in key order,
    // then the included ones.
    const TDbColumns columns = {RecordedColumn(QStringLiteral("IndexName"), TDbColumnType::String, 128),
                                RecordedColumn(QStringLiteral("IsUnique"), TDbColumnType::Integer),
                                RecordedColumn(QStringLiteral("IsConstraint"), TDbColumnType::Integer),
                                RecordedColumn(QStringLiteral("IndexType"), TDbColumnType::String, 60),
                                RecordedColumn(QStringLiteral("Filter"), TDbColumnType::Memo),
                                RecordedColumn(QStringLiteral("ColumnName"), TDbColumnType::String, 128),
                                RecordedColumn(QStringLiteral("Descending"), TDbColumnType::Integer),
                                RecordedColumn(QStringLiteral("Included"), TDbColumnType::Integer)};
    const auto row = [](const char* index, int unique, int constraint, const char* type, const Variant& filter,
                        const char* column, int descending, int included) {
        return QList<Variant>{Variant(QString::fromUtf8(index)), Variant(unique), Variant(constraint),
                              Variant(QString::fromLatin1(type)), filter, Variant(QString::fromUtf8(column)),
                              Variant(descending), Variant(included)};
    };
    rec.Answer(QStringLiteral("FROM sys\\.indexes i.*c2\\.name = N'Code'"), columns,
               {row("IX_OLD_CODE", 0, 0, "NONCLUSTERED", Variant::Null(), "Code", 0, 0),
                row("UQ_Shelf_Name]Code", 1, 1, "NONCLUSTERED", Variant::Null(), "Name", 0, 0),
                row("UQ_Shelf_Name]Code", 1, 1, "NONCLUSTERED", Variant::Null(), "Code", 1, 0),
                row("CX_SHELF", 0, 0, "CLUSTERED", Variant::Null(), "Code", 0, 0),
                row("IX_BY_NAME", 1, 0, "NONCLUSTERED", Variant(QStringLiteral("([Name] IS NOT NULL)")), "Name", 0, 0),
                row("IX_BY_NAME", 1, 0, "NONCLUSTERED", Variant(QStringLiteral("([Name] IS NOT NULL)")), "Code", 0, 1)});
    TTable table(QStringLiteral("<table name=\"Shelf\">"
                                "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                "<field name=\"Code\" type=\"varchar\" size=\"20\"/>"
                                "<field name=\"Name\" type=\"varchar\" size=\"40\"/>"
                                "<index fieldName=\"Code, Name\"/>"
                                "</table>"));
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 1, 0, {QStringLiteral("Shelf")}, nullptr);

    const QStringList expected = {
        QStringLiteral("DROP INDEX [IX_CODE_NAME] ON [Shelf]"),
        // Nonclustered ones first, then the clustered one (which would rebuild them).
        QStringLiteral("DROP INDEX [IX_OLD_CODE] ON [Shelf]"),
        QStringLiteral("ALTER TABLE [Shelf] DROP CONSTRAINT [UQ_Shelf_Name]]Code]"),
        QStringLiteral("DROP INDEX [IX_BY_NAME] ON [Shelf]"),
        QStringLiteral("DROP INDEX [CX_SHELF] ON [Shelf]"),
        QStringLiteral("ALTER TABLE [Shelf] ALTER COLUMN [Code] VARCHAR(20) NULL"),
        // Made again as they were: the clustered one first; order, uniqueness, included columns
        // and filter kept.
        QStringLiteral("CREATE CLUSTERED INDEX [CX_SHELF] ON [Shelf] ([Code] ASC)"),
        QStringLiteral("CREATE NONCLUSTERED INDEX [IX_OLD_CODE] ON [Shelf] ([Code] ASC)"),
        QStringLiteral("ALTER TABLE [Shelf] ADD CONSTRAINT [UQ_Shelf_Name]]Code] UNIQUE NONCLUSTERED ([Name] ASC, [Code] DESC)"),
        QStringLiteral("CREATE UNIQUE NONCLUSTERED INDEX [IX_BY_NAME] ON [Shelf] ([Name] ASC) INCLUDE ([Code]) WHERE ([Name] IS NOT NULL)"),
        QStringLiteral("CREATE  INDEX [IX_CODE_NAME] ON [Shelf]( [Code] ASC, [Name] ASC )"),
    };
    EXPECT_EQ(cnn.Executed(), expected);
    // All of the change in one transaction.
    EXPECT_EQ(rec.Commits, 1);
    EXPECT_EQ(rec.Rollbacks, 0);
}

TEST(DDLTableGolden, SqlServerIndexesWhoseLongNamesShareTheirFirst128Characters)
{
    // Two schema indexes whose names pass SQL Server's 128 characters (Msg 103) and share their
    // first 128: cut alike they would be one name, the second CREATE INDEX refused (Msg 1913) or,
    // once the first exists, skipped by the look-up in silence. A name of 128 stays as it is.
    const QString k125 = QString(125, u'k');
    const QString fits = QString(128, u'F');
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    TRecordingDbDriver& rec = cnn.Rec();
    rec.Answer(QStringLiteral("^SELECT \\* FROM \\[Shelf\\] WHERE 1=0$"),
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, true, true),
                RecordedColumn(QStringLiteral("A"), TDbColumnType::Integer),
                RecordedColumn(QStringLiteral("B"), TDbColumnType::Integer)},
               {});
    TTable table(QStringLiteral("<table name=\"Shelf\">"
                                "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                "<field name=\"A\" type=\"int\"/><field name=\"B\" type=\"int\"/>"
                                "<index fieldName=\"A\" indexName=\"IX_%1\"/><index fieldName=\"B\" indexName=\"IX_%2\"/>"
                                "<index fieldName=\"A, B\" indexName=\"%3\"/></table>")
                     .arg(k125 + u'1', k125 + u'2', fits));
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 1, 0, {QStringLiteral("Shelf")}, nullptr);

    // 119 characters, "_" and eight digits of the SHA-1 of the upper-cased whole (Python's hashlib).
    const QString one = (QStringLiteral("IX_") + k125.toUpper()).left(119) + QStringLiteral("_1DE7D862");
    const QString two = (QStringLiteral("IX_") + k125.toUpper()).left(119) + QStringLiteral("_5EA67992");
    EXPECT_EQ(cnn.Executed(), (QStringList{QStringLiteral("CREATE  INDEX [%1] ON [Shelf]( [A] ASC )").arg(one),
                                           QStringLiteral("CREATE  INDEX [%1] ON [Shelf]( [B] ASC )").arg(two),
                                           QStringLiteral("CREATE  INDEX [%1] ON [Shelf]( [A] ASC, [B] ASC )").arg(fits)}));
    // Each index is looked up under the name it is created with.
    for (const QString& name : {one, two, fits})
        EXPECT_EQ(rec.Sent.filter(QStringLiteral("and i.name = N'%1' ").arg(name)).size(), 1) << name.toStdString();
}

TEST(DDLTableGolden, SqlServerTriggersAndDefaultOfA126CharacterTable)
{
    const QString T = QString(120, u'L') + QStringLiteral("ong'Tb");
    ASSERT_EQ(T.size(), 126);
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("GoldenDDL")));
    TTable table(QStringLiteral("<table name=\"%1\" vorn=\"true\"><field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>")
                     .arg(QString(T).replace(u'\'', QStringLiteral("&apos;"))));
    TDBDdl(cnn).CreateUpdateTable(table.Node(), 1, 0, {}, nullptr);
    int names = 0;
    for (const QString& sql : cnn.Rec().Sent) {
        QStringList found;
        ASSERT_TRUE(mssql_reader::BracketNames(sql, found)) << sql.toStdString();
        for (const QString& name : found) {
            EXPECT_LE(name.size(), 128) << name.toStdString();  // Msg 103
            ++names;
        }
    }
    EXPECT_GT(names, 10);
    const QStringList executed = cnn.Executed();
    EXPECT_EQ(executed.filter(QStringLiteral("ADD CONSTRAINT [") + GetUUIDDefaultName(TDdlDialect::ForDriver(drMSSQL), T)
                              + QStringLiteral("] ")).size(), 1);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(executed.filter(QStringLiteral("CREATE TRIGGER [") + TriggerName(drMSSQL, T, i) + u']').size(), 1) << i;
}

#endif

// --- on the loopback MariaDB server ----------------------------------------------------------

namespace {

class DDLLive : public ::testing::Test {
protected:
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;

    void SetUp() override
    {
        RegisterDataBaseEngines();
        Definition = TestMySQLDefinition(Unique(QStringLiteral("DDL")), QStringLiteral("qtv_ddl_test"));
        if (!Definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = Definition->CreateDBConnection();
        Cnn->SetParseQueryBeforeRun(true);
        DropAllTables(*Cnn);
    }
    QStringList Tables()
    {
        QStringList tables;
        Cnn->GetTableNames(tables);
        return tables;
    }
    void Apply(const QString& xml, QStringList* progress = nullptr)
    {
        TTable table(xml);
        TDBDdl(*Cnn).CreateUpdateTable(table.Node(), 1, 0, Tables(), [&](int, int, const QString& text) {
            if (progress)
                progress->append(text);
        });
    }
    QString Scalar(const QString& sql) { return Cnn->ExecuteScalar(sql).ToString(); }
    QStringList TriggersOf(const QString& table)
    {
        TClientDataSet ds;
        ds.SetData(Cnn->Select(QStringLiteral("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
                                              "DATABASE() AND EVENT_OBJECT_TABLE = '%1' ORDER BY 1").arg(table)));
        QStringList names;
        for (ds.First(); !ds.Eof(); ds.Next())
            names.append(ds.Fields(0)->AsString());
        return names;
    }
};

} // namespace

TEST_F(DDLLive, TableUnderAnotherLetterCaseIsAlteredUnderTheServersSpelling)
{
    Cnn->Execute(QStringLiteral("CREATE TABLE `item` (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                                "StoreID INT NOT NULL, Code VARCHAR(10) NOT NULL)"));
    Cnn->Execute(QStringLiteral("INSERT INTO `item` (UUID, StoreID, Code) VALUES ('u1', 1, 'A')"));
    QStringList progress;
    Apply(kItemTable, &progress);
    EXPECT_EQ(Tables(), QStringList{QStringLiteral("item")});
    EXPECT_TRUE(progress.contains(QStringLiteral("Updating table item. Add field: Active")));
    EXPECT_TRUE(progress.contains(QStringLiteral("Updating table item. Alter field: Code")));
    // The added column keeps its default for the rows already there.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Active FROM `item` WHERE UUID = 'u1'")), QStringLiteral("T"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'item' AND COLUMN_NAME = 'Code'")),
              QStringLiteral("20"));
    EXPECT_EQ(TriggersOf(QStringLiteral("item")),
              (QStringList{QStringLiteral("TR_AD_item"), QStringLiteral("TR_AI_item"), QStringLiteral("TR_AU_item"),
                           QStringLiteral("TR_BI_item")}));
    // Applied again: nothing is altered.
    progress.clear();
    Apply(kItemTable, &progress);
    EXPECT_EQ(progress, QStringList{QStringLiteral("Check table: item")});
}

TEST_F(DDLLive, AddedNotNullColumnAndLongIndexNames)
{
    Apply(QStringLiteral("<table name=\"Unit\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\"/></table>"));
    Cnn->Execute(QStringLiteral("INSERT INTO Unit (ID) VALUES (1)"));
    const QString name = QString(70, u'x');
    const QString xml = QStringLiteral("<table name=\"Unit\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\"/>"
                                       "<field name=\"Active\" type=\"varchar\" size=\"1\" notNull=\"true\" default=\"'T'\"/>"
                                       "<index fieldName=\"Active\" indexName=\"%1\"/></table>")
                            .arg(name);
    QStringList progress;
    Apply(xml, &progress);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Active FROM Unit")), QStringLiteral("T"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT IS_NULLABLE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'Unit' AND COLUMN_NAME = 'Active'")),
              QStringLiteral("NO"));
    // The name is cut before the test, so the index test and the creation agree: 55 characters,
    // "_" and eight digits of the SHA-1 of the upper-cased whole (Python's hashlib: D2219856...).
    EXPECT_EQ(Scalar(QStringLiteral("SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'Unit' AND COLUMN_NAME = 'Active'")),
              QString(55, u'X') + QStringLiteral("_D2219856"));
    Apply(xml);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'Unit' AND COLUMN_NAME = 'Active'")),
              QStringLiteral("1"));
}

TEST_F(DDLLive, ReplicationTriggersFollowTheConnectionParameter)
{
    const QString xml = QStringLiteral("<table name=\"Store\" vornReplication=\"true\">"
                                       "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                       "<field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>");
    Definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    Apply(xml);
    EXPECT_EQ(TriggersOf(QStringLiteral("Store")).size(), 4);
    // "true" is not the parameter's value: the triggers go and none come back.
    Definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("true"));
    Apply(xml);
    EXPECT_TRUE(TriggersOf(QStringLiteral("Store")).isEmpty());
}

// A second install finds the triggers as the schema makes them and sends no trigger statement,
// whatever the table's name holds: a backslash (MySQL keeps the literals of a trigger's text
// unescaped), or the words that begin a trigger's body.
TEST_F(DDLLive, TriggersOfOddlyNamedTablesAreLeftAloneWhenUnchanged)
{
    struct TSent {
        QMutex Lock;
        QString Connection;
        QStringList Statements;
    };
    static TSent* sent = [] {
        auto* s = new TSent;
        AddStatementRunListener([s](const QString& connection, const QString& statement) {
            QMutexLocker lock(&s->Lock);
            if (connection == s->Connection)
                s->Statements << statement;
        });
        return s;
    }();
    {
        QMutexLocker lock(&sent->Lock);
        sent->Connection = Cnn->Name();
    }
    Definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    for (const char* name : {"Back\\slash", "x FOR EACH ROW y", "O'Brien `q` [b]"}) {
        SCOPED_TRACE(name);
        const QString xml = QStringLiteral("<table name=\"%1\" vorn=\"true\" vornReplication=\"true\">"
                                           "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                           "<field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>")
                                .arg(QString::fromUtf8(name).toHtmlEscaped());
        Apply(xml);
        ASSERT_EQ(TriggersOf(QString::fromUtf8(name).replace(u'\'', QStringLiteral("''"))).size(), 4);
        {
            QMutexLocker lock(&sent->Lock);
            sent->Statements.clear();
        }
        Apply(xml);
        QMutexLocker lock(&sent->Lock);
        EXPECT_TRUE(sent->Statements.filter(QStringLiteral("TRIGGER")).isEmpty()) << sent->Statements.join(u'\n').toStdString();
        EXPECT_TRUE(sent->Statements.filter(QStringLiteral("LOCK TABLES")).isEmpty()) << sent->Statements.join(u'\n').toStdString();
    }
}

TEST_F(DDLLive, UnknownColumnTypeStopsBeforeTheTableIsTouched)
{
    const QString good = QStringLiteral("<table name=\"Store\" vorn=\"true\">"
                                        "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                        "<field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>");
    Apply(good);
    try {
        Apply(QString(good).replace(QStringLiteral("</table>"), QStringLiteral("<field name=\"Amount\" type=\"money\"/></table>")));
        FAIL() << "an unknown type was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Schema file: table \"Store\", field \"Amount\": unknown column type \"money\""));
    }
    EXPECT_EQ(TriggersOf(QStringLiteral("Store")).size(), 4);
}

TEST_F(DDLLive, ABadVarcharSizeStopsBeforeTheTableIsTouched)
{
    const QString good = QStringLiteral("<table name=\"Store\" vorn=\"true\">"
                                        "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                                        "<field name=\"UUID\" type=\"varchar\" size=\"36\"/></table>");
    Apply(good);
    for (const char* field : {"<field name=\"Alias\" type=\"varchar\" size=\"30\"/><field name=\"Code\" type=\"varchar\" size=\"1O0\"/>",
                              "<field name=\"Alias\" type=\"varchar\" size=\"30\"/><field name=\"Code\" type=\"varchar\"/>"}) {
        SCOPED_TRACE(field);
        try {
            Apply(QString(good).replace(QStringLiteral("</table>"), QString::fromUtf8(field) + QStringLiteral("</table>")));
            FAIL() << "a varchar without a usable size was accepted";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Schema file: table \"Store\", field \"Code\": "))) << e.Message().toStdString();
        }
        // Not even the good column before it was added.
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                        "AND TABLE_NAME = 'Store'")),
                  QStringLiteral("2"));
        EXPECT_EQ(TriggersOf(QStringLiteral("Store")).size(), 4);
    }
}
