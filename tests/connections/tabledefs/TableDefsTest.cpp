// Tables from field definitions: column and table texts per engine, the comparison of a column
// with its target, and on the loopback MariaDB server the rebuild of a changed table, the index
// schema and the creation of missing indexes; the type-mapping rules on a SQLite file.
#include "connections/engine/Engines.h"
#include "connections/engine/SQLiteEngine.h"
#include "connections/tabledefs/TableDefs.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/LiveTables.h"
#include "support/QtPrinters.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

#ifdef QTV_HAVE_RECORDING
#include "support/RecordingConnection.h"
#endif

namespace {

// Builds a definition by setting each member directly, so every argument lands as given; the
// defaults leave a column of size 0 that is not required and has precision 0, e.g. Def("Born",
// ftDate) is a nullable date with no size.
TFieldDef Def(const QString& name, TFieldType type, int size = 0, bool required = false, int precision = 0)
{
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Required = required;
    d.Precision = precision;
    return d;
}

// Adds the definitions in list order. Add takes name, type, size and required but not precision,
// so Precision is copied onto the returned entry afterwards. Without that step every decimal case
// below would reach the builders with precision 0.
TFieldDefs Defs(const QList<TFieldDef>& list)
{
    TFieldDefs defs;
    for (const TFieldDef& d : list) {
        TFieldDef& added = defs.Add(d.Name, d.DataType, d.Size, d.Required);
        added.Precision = d.Precision;
    }
    return defs;
}

// Appends the first eight of the 32 hex digits that QUuid's Id128 form gives (no braces or
// hyphens). Connection names from separate runs then differ, e.g. "TableDefs" becomes a
// 17-character name.
QString Unique(const QString& base)
{
    return base + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

} // namespace

// Each case pairs one field definition with the exact column text expected from each of the four
// dialects, so a change to one engine's mapping shows up per engine.
TEST(TableDefsBuilders, ColumnDefinitionPerEngine)
{
    struct TCase {
        TFieldDef Def;
        const char* Interbase;
        const char* MySQL;
        const char* MSSQL;
        const char* SQLite;
    };
    // Worked decimals from the expected texts. Serial keeps its 20 integer digits and gains 6
    // decimals, making 26. Wide has 30 - 4 = 26 integer digits plus 6 decimals, making 32. Huge
    // fills MySQL's 65 with integer digits, so its decimals drop to 0, while SQL Server stops at
    // 38. Long has 65 - 30 = 35 integer digits, which leaves SQL Server room for 3 decimals. The
    // Interbase text is not capped (71). ID is exempt from NOT NULL only in that exact spelling:
    // "Id" stays NOT NULL.
    const QList<TCase> cases = {
        {Def("Code", ftWideString, 20, true), "\"Code\" VARCHAR(20) NOT NULL", "`Code` VARCHAR(20) NOT NULL",
         "[Code] VARCHAR(20) NOT NULL", "\"Code\" VARCHAR(20) NOT NULL"},
        // A required ID stays NULL-able; UUID is NOT NULL in any letter case, required or not.
        {Def("ID", ftAutoInc, 0, true), "\"ID\" INTEGER NULL", "`ID` INT NULL", "[ID] INT NULL", "\"ID\" INTEGER NULL"},
        {Def("uuid", ftWideString, 36), "\"uuid\" VARCHAR(36) NOT NULL", "`uuid` VARCHAR(36) NOT NULL",
         "[uuid] VARCHAR(36) NOT NULL", "\"uuid\" VARCHAR(36) NOT NULL"},
        {Def("Id", ftInteger, 0, true), "\"Id\" INTEGER NOT NULL", "`Id` INT NOT NULL", "[Id] INT NOT NULL",
         "\"Id\" INTEGER NOT NULL"},
        {Def("Price", ftFloat, 2, false, 10), "\"Price\" DECIMAL(20,6) NULL", "`Price` DECIMAL(20,6) NULL",
         "[Price] DECIMAL(20,6) NULL", "\"Price\" NUMERIC NULL"},
        {Def("Cost", ftFMTBcd, 8, false, 28), "\"Cost\" DECIMAL(28,8) NULL", "`Cost` DECIMAL(28,8) NULL",
         "[Cost] DECIMAL(28,8) NULL", "\"Cost\" NUMERIC NULL"},
        // Binary floats stay floating: 1e300 fits no DECIMAL.
        {Def("Ratio", ftSingle), "\"Ratio\" DOUBLE PRECISION NULL", "`Ratio` DOUBLE NULL", "[Ratio] FLOAT NULL",
         "\"Ratio\" NUMERIC NULL"},
        {Def("Mass", ftFloat), "\"Mass\" DOUBLE PRECISION NULL", "`Mass` DOUBLE NULL", "[Mass] FLOAT NULL",
         "\"Mass\" NUMERIC NULL"},
        // Integer digits are kept: an unsigned BIGINT needs twenty, a DECIMAL(30,4) twenty-six;
        // the engine's largest precision caps the decimals first.
        {Def("Serial", ftFMTBcd, 0, false, 20), "\"Serial\" DECIMAL(26,6) NULL", "`Serial` DECIMAL(26,6) NULL",
         "[Serial] DECIMAL(26,6) NULL", "\"Serial\" NUMERIC NULL"},
        {Def("Wide", ftFMTBcd, 4, false, 30), "\"Wide\" DECIMAL(32,6) NULL", "`Wide` DECIMAL(32,6) NULL",
         "[Wide] DECIMAL(32,6) NULL", "\"Wide\" NUMERIC NULL"},
        {Def("Fine", ftBCD, 12, false, 18), "\"Fine\" DECIMAL(20,12) NULL", "`Fine` DECIMAL(20,12) NULL",
         "[Fine] DECIMAL(20,12) NULL", "\"Fine\" NUMERIC NULL"},
        {Def("Huge", ftFMTBcd, 0, false, 65), "\"Huge\" DECIMAL(71,6) NULL", "`Huge` DECIMAL(65,0) NULL",
         "[Huge] DECIMAL(38,0) NULL", "\"Huge\" NUMERIC NULL"},
        {Def("Long", ftFMTBcd, 30, false, 65), "\"Long\" DECIMAL(65,30) NULL", "`Long` DECIMAL(65,30) NULL",
         "[Long] DECIMAL(38,3) NULL", "\"Long\" NUMERIC NULL"},
        {Def("Active", ftBoolean, 0, true), "\"Active\" SMALLINT NOT NULL", "`Active` TINYINT(1) NOT NULL",
         "[Active] BIT NOT NULL", "\"Active\" BOOLEAN NOT NULL"},
        {Def("Hash", ftBytes, 16), "\"Hash\" LONGBLOB NULL", "`Hash` LONGBLOB NULL", "[Hash] VARBINARY(MAX) NULL",
         "\"Hash\" BLOB NULL"},
        {Def("Ref", ftGuid), "\"Ref\" VARCHAR(38) NULL", "`Ref` VARCHAR(38) NULL", "[Ref] VARCHAR(38) NULL",
         "\"Ref\" VARCHAR(38) NULL"},
        {Def("Born", ftDate), "\"Born\" DATE NULL", "`Born` DATE NULL", "[Born] DATE NULL", "\"Born\" DATE NULL"},
        {Def("At", ftTime), "\"At\" TIME NULL", "`At` TIME(3) NULL", "[At] TIME(7) NULL", "\"At\" TIME NULL"},
        {Def("Stamp", ftTimeStamp), "\"Stamp\" DATETIME NULL", "`Stamp` DATETIME(3) NULL", "[Stamp] DATETIME2(3) NULL",
         "\"Stamp\" DATETIME NULL"},
        // A known fraction of the second sets the digits; SQL Server's date-times are DATETIME2.
        {Def("Exact", ftDateTime, 6), "\"Exact\" DATETIME NULL", "`Exact` DATETIME(6) NULL", "[Exact] DATETIME2(6) NULL",
         "\"Exact\" DATETIME NULL"},
        {Def("Span", ftTime, 6), "\"Span\" TIME NULL", "`Span` TIME(6) NULL", "[Span] TIME(7) NULL", "\"Span\" TIME NULL"},
        {Def("Pdf", ftBlob), "\"Pdf\" LONGBLOB NULL", "`Pdf` LONGBLOB NULL", "[Pdf] VARBINARY(MAX) NULL", "\"Pdf\" BLOB NULL"},
        {Def("Notes", ftWideMemo), "\"Notes\" LONGTEXT NULL", "`Notes` LONGTEXT NULL", "[Notes] VARCHAR(MAX) NULL",
         "\"Notes\" TEXT NULL"},
        {Def("Big", ftLargeint), "\"Big\" BIGINT NULL", "`Big` BIGINT NULL", "[Big] BIGINT NULL", "\"Big\" BIGINT NULL"},
        // A type no column holds: name, a blank and the NULL word.
        {Def("Kids", ftDataSet), "\"Kids\" NULL", "`Kids` NULL", "[Kids] NULL", "\"Kids\" NULL"},
    };
    // SCOPED_TRACE puts the field name on every failing expectation, so a mismatch names its case
    // among the two dozen.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Def.Name.toStdString());
        EXPECT_EQ(GetFieldDefStatement(TextDialect(drInterbase), c.Def), QString::fromUtf8(c.Interbase));
        EXPECT_EQ(GetFieldDefStatement(TextDialect(drMySQL), c.Def), QString::fromUtf8(c.MySQL));
        EXPECT_EQ(GetFieldDefStatement(TextDialect(drMSSQL), c.Def), QString::fromUtf8(c.MSSQL));
        EXPECT_EQ(GetFieldDefStatement(TextDialect(drSQLite), c.Def), QString::fromUtf8(c.SQLite));
    }
}

// Each created table gets a primary key on its UUID column, except on SQL Server for the Vorn and
// VornStandBy tables and their _tmp copies. Columns are separated by CR LF, and MySQL adds the
// InnoDB engine clause.
TEST(TableDefsBuilders, CreateTableKeysEveryTableButTheReplicationOnes)
{
    const TFieldDefs item = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36)});
    EXPECT_EQ(GetSqlCreateTableStatement(TextDialect(drMySQL), QStringLiteral("Item"), item),
              QStringLiteral("CREATE TABLE `Item` (\r\n`ID` INT NULL,\r\n`UUID` VARCHAR(36) NOT NULL\r\n, PRIMARY KEY (UUID)) "
                             "ENGINE=InnoDB"));
    EXPECT_EQ(GetSqlCreateTableStatement(TextDialect(drSQLite), QStringLiteral("Item"), item),
              QStringLiteral("CREATE TABLE \"Item\" (\r\n\"ID\" INTEGER NULL,\r\n\"UUID\" VARCHAR(36) NOT NULL\r\n, PRIMARY KEY (UUID))"));
    // All four spellings, in mixed letter case and with or without the _tmp suffix, must come out
    // without a key. The name is matched regardless of case.
    for (const char* name : {"Vorn", "vornstandby", "VORN_TMP", "VornStandBy_tmp"})
        EXPECT_FALSE(GetSqlCreateTableStatement(TextDialect(drMSSQL), QString::fromLatin1(name), item).contains("PRIMARY KEY"))
            << name;
    // A suffix other than _tmp is an ordinary table name, so the key clause is written as usual.
    EXPECT_TRUE(GetSqlCreateTableStatement(TextDialect(drMSSQL), QStringLiteral("VornStandBy_5"), item)
                    .endsWith(QStringLiteral("\r\n, PRIMARY KEY (UUID))")));
    // The key column as the table spells it; no key without a UUID column.
    EXPECT_TRUE(GetSqlCreateTableStatement(TextDialect(drMySQL), QStringLiteral("T"), Defs({Def("uuid", ftWideString, 36)}))
                    .contains(QStringLiteral(", PRIMARY KEY (uuid))")));
    // With no UUID column there is no key clause, and the closing parenthesis follows the last CR
    // LF directly.
    EXPECT_EQ(GetSqlCreateTableStatement(TextDialect(drMSSQL), QStringLiteral("T"), Defs({Def("A", ftInteger)})),
              QStringLiteral("CREATE TABLE [T] (\r\n[A] INT NULL\r\n)"));
}

// On MySQL and SQLite a required column is added without its NOT NULL, and the text ends in the
// blank that the null part would have filled. This lets existing rows take the new column.
TEST(TableDefsBuilders, AddAndDropColumn)
{
    const TFieldDef code = Def("Code", ftWideString, 20, true);
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(TextDialect(drMySQL), QStringLiteral("Item"), code),
              QStringLiteral("ALTER TABLE `Item` ADD COLUMN `Code` VARCHAR(20) "));
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(TextDialect(drSQLite), QStringLiteral("Item"), code),
              QStringLiteral("ALTER TABLE \"Item\" ADD COLUMN \"Code\" VARCHAR(20) "));
    // SQL Server's syntax has no COLUMN keyword after ADD. A required column is written without
    // NOT NULL here too.
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(TextDialect(drMSSQL), QStringLiteral("Item"), code),
              QStringLiteral("ALTER TABLE [Item] ADD [Code] VARCHAR(20) "));
    // A column that is not required still gets an explicit NULL on SQL Server.
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(TextDialect(drMSSQL), QStringLiteral("Item"), Def("Note", ftWideString, 5)),
              QStringLiteral("ALTER TABLE [Item] ADD [Note] VARCHAR(5) NULL"));
    // A dialect the builder does not know yields an empty string rather than an exception.
    EXPECT_EQ(GetSqlAlterTableAddColumnStatement(TextDialect(drUnknow), QStringLiteral("Item"), code), QString());
    EXPECT_EQ(GetSqlAlterTableDropColumnStatement(TextDialect(drMySQL), QStringLiteral("Item"), QStringLiteral("Code")),
              QStringLiteral("ALTER TABLE `Item` DROP COLUMN `Code`"));
    // The Interbase dialect drops with a bare DROP, without the COLUMN keyword.
    EXPECT_EQ(GetSqlAlterTableDropColumnStatement(TextDialect(drInterbase), QStringLiteral("Item"), QStringLiteral("Code")),
              QStringLiteral("ALTER TABLE \"Item\" DROP \"Code\""));
}

// Each case compares the column as the database reports it (Current) with the wanted definition
// (Target). CheckNotNull decides whether a difference in Required counts as a change at all.
TEST(TableDefsBuilders, ChangedColumns)
{
    struct TCase {
        TFieldDef Current;
        TFieldDef Target;
        bool CheckNotNull;
        bool Changed;
    };
    // Wide and plain strings of one size are equal, but a size difference counts even when
    // nullability is not checked. A fixed-decimal column is taken to cover a float, but not an
    // integer. A date-time narrowed to a date is a change.
    const QList<TCase> cases = {
        {Def("Code", ftWideString, 20), Def("Code", ftString, 20), true, false},
        {Def("Code", ftWideString, 20), Def("Code", ftString, 30), false, true},
        {Def("Code", ftWideString, 20), Def("Code", ftString, 20, true), true, true},
        {Def("Code", ftWideString, 20), Def("Code", ftString, 20, true), false, false},
        // ID is never compared for NOT NULL; UUID is created NOT NULL, so it compares as such.
        {Def("ID", ftAutoInc), Def("ID", ftInteger, 0, true), true, false},
        {Def("UUID", ftWideString, 36, true), Def("UUID", ftString, 36), true, false},
        {Def("Price", ftFMTBcd, 6, false, 20), Def("Price", ftFloat), true, false},
        {Def("Price", ftFMTBcd, 6, false, 20), Def("Price", ftInteger), true, true},
        // What the Boolean, GUID and fixed-byte columns read back as.
        {Def("Active", ftBoolean), Def("Active", ftBoolean), true, false},
        {Def("Ref", ftWideString, 38), Def("Ref", ftGuid), true, false},
        {Def("Hash", ftBlob), Def("Hash", ftBytes, 16), true, false},
        {Def("When", ftDateTime), Def("When", ftDate), true, true},
    };
    // The failure message names the column and the target type, since the cases carry no trace of
    // their own.
    for (const TCase& c : cases)
        EXPECT_EQ(IsFieldDefChanged(c.Current, c.Target, c.CheckNotNull), c.Changed)
            << c.Current.Name.toStdString() << " -> " << FieldTypeName(c.Target.DataType).toStdString();
}

TEST(TableDefsBuilders, SqlServerVarcharsWithinItsLimits)
{
    // SQL Server takes VARCHAR(1) to VARCHAR(8000) and VARCHAR(MAX) (Msg 131 beyond, Msg 1001 for
    // 0); MySQL takes both, so a copy of a MySQL table must not carry them over.
    const TDdlDialect mssql = TextDialect(drMSSQL);
    // 8000 is the largest length SQL Server accepts, so it is kept as written.
    EXPECT_EQ(GetFieldDefStatement(mssql, Def("Note", ftWideString, 8000)), QStringLiteral("[Note] VARCHAR(8000) NULL"));
    // One character more and the column becomes VARCHAR(MAX) instead of a length the server would
    // refuse.
    EXPECT_EQ(GetFieldDefStatement(mssql, Def("Note", ftWideString, 8001)), QStringLiteral("[Note] VARCHAR(MAX) NULL"));
    // Fixed-width text follows the same limit, and a required column keeps NOT NULL after the
    // switch to MAX.
    EXPECT_EQ(GetFieldDefStatement(mssql, Def("Note", ftFixedChar, 20000, true)), QStringLiteral("[Note] VARCHAR(MAX) NOT NULL"));
    // MySQL has no such limit here, so the same definition keeps its 8001.
    EXPECT_EQ(GetFieldDefStatement(TextDialect(drMySQL), Def("Note", ftWideString, 8001)), QStringLiteral("`Note` VARCHAR(8001) NULL"));
    // Nada has size 0, which SQL Server cannot make. UUID is included so the create text is
    // otherwise a keyed table.
    const TFieldDefs empty = Defs({Def("UUID", ftWideString, 36), Def("Nada", ftWideString, 0)});
    // Both the CREATE and the ADD COLUMN builder must throw for the zero-length column. Any text
    // they return fails the test and is printed.
    for (const auto& build : {std::function<QString()>([&] { return GetSqlCreateTableStatement(mssql, QStringLiteral("It's"), empty); }),
                              std::function<QString()>([&] {
                                  return GetSqlAlterTableAddColumnStatement(mssql, QStringLiteral("It's"), empty[1]);
                              })}) {
        try {
            const QString text = build();
            ADD_FAILURE() << "written: " << text.toStdString();
        } catch (const Exception& e) {
            // The message names the table and the field in double quotes, keeping the apostrophe
            // in the table name as it is.
            EXPECT_EQ(e.Message(), QStringLiteral("Table \"It's\", field \"Nada\": a varchar of 0 characters is no column SQL "
                                                  "Server can make"));
        }
    }
    // MySQL accepts a zero-length varchar, so its create text carries it unchanged.
    EXPECT_TRUE(GetSqlCreateTableStatement(TextDialect(drMySQL), QStringLiteral("T"), empty).contains(QStringLiteral("`Nada` VARCHAR(0)")));
    // A VARCHAR(MAX) reads back as a text: on SQL Server that is no change from the long VARCHAR.
    EXPECT_FALSE(IsFieldDefChanged(mssql, Def("Note", ftWideMemo), Def("Note", ftWideString, 9000), true));
    EXPECT_TRUE(IsFieldDefChanged(mssql, Def("Note", ftWideMemo), Def("Note", ftWideString, 9000, true), true));
    EXPECT_TRUE(IsFieldDefChanged(mssql, Def("Note", ftWideMemo), Def("Note", ftWideString, 8000), true));
    EXPECT_TRUE(IsFieldDefChanged(TextDialect(drMySQL), Def("Note", ftWideMemo), Def("Note", ftWideString, 9000), true));
}

#ifdef QTV_HAVE_RECORDING

// The recording connection answers each statement whose text matches a pattern with the columns
// and rows given. Rec().Tables lists the tables it reports as existing.
TEST(TableDefsGolden, RebuildKeepsTmpWhenTheRowCountsDiffer)
{
    TRecordingConnection cnn(QStringLiteral("MySQL"), Unique(QStringLiteral("TableDefs")));
    TRecordingDbDriver& rec = cnn.Rec();
    rec.Tables = {QStringLiteral("Item")};
    // The empty select returns the current columns: ID, and UUID as a required 36-character
    // string.
    rec.Answer(QStringLiteral("^SELECT \\* FROM `Item` WHERE 1=0$"),
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer), RecordedColumn(QStringLiteral("UUID"),
                                                                                           TDbColumnType::String, 36, true)},
               {});
    // The stored definition is the text that the CREATE TABLE ... LIKE copy is made from.
    rec.Answer(QStringLiteral("^SHOW CREATE TABLE `Item`$"),
               {RecordedColumn(QStringLiteral("Table"), TDbColumnType::String, 64),
                RecordedColumn(QStringLiteral("Create Table"), TDbColumnType::Memo)},
               {{Variant(QStringLiteral("Item")),
                 Variant(QStringLiteral("CREATE TABLE `Item` (\n  `ID` int(11) DEFAULT NULL,\n  `UUID` varchar(36) NOT NULL,\n"
                                        "  PRIMARY KEY (`UUID`)\n) ENGINE=InnoDB"))}});
    // The copy holds 5 rows against the table's 4. This mismatch must stop the rebuild before
    // anything is dropped.
    rec.Answer(QStringLiteral("^SELECT COUNT\\(\\*\\) FROM `Item_tmp`$"),
               {RecordedColumn(QStringLiteral("n"), TDbColumnType::LargeInt)}, {{Variant(5)}});
    rec.Answer(QStringLiteral("^SELECT COUNT\\(\\*\\) FROM `Item`$"),
               {RecordedColumn(QStringLiteral("n"), TDbColumnType::LargeInt)}, {{Variant(4)}});
    // The target adds Code, which forces a rebuild rather than a no-op.
    const TFieldDefs target = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36), Def("Code", ftWideString, 10)});
    try {
        // UpdateTable must throw, and the message must say that Item_tmp is kept, so the rows in
        // it are not lost.
        TDBTableDefs(cnn).UpdateTable(QStringLiteral("Item"), target, true);
        FAIL() << "the rebuild went on";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"Item_tmp\" is kept"))) << e.Message().toStdString();
    }
    // Executed holds the statements that were run. It shows both that the copy was never dropped
    // and that the table was altered in place rather than replaced.
    const QStringList executed = cnn.Executed();
    EXPECT_EQ(executed.filter(QStringLiteral("DROP TABLE `Item_tmp`")).size(), 0) << executed.join(u'\n').toStdString();
    // The copy is the table's own definition; the table is changed in place.
    EXPECT_EQ(executed.filter(QStringLiteral("CREATE TABLE `Item_tmp` LIKE `Item`")).size(), 1);
    EXPECT_EQ(executed.filter(QStringLiteral("ALTER TABLE `Item` ADD COLUMN `Code` VARCHAR(10) NULL")).size(), 1);
    // No transaction is left open once the exception has passed.
    EXPECT_FALSE(cnn.InTransaction());
}

TEST(TableDefsGolden, SqlServerRebuildKeepsKeyAndDefaults)
{
    // SQL Server changes a key column or drops a defaulted one only without the constraint
    // (Msg 5074, 4922): the key and the default come back under the catalog's names.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), Unique(QStringLiteral("TableDefs")));
    TRecordingDbDriver& rec = cnn.Rec();
    // The apostrophe in the name exercises quoting both in bracketed identifiers and in N'' string
    // literals.
    rec.Tables = {QStringLiteral("It's")};
    // The brackets are escaped because each answer key is a regular expression matched against the
    // sent SQL.
    rec.Answer(QStringLiteral("^SELECT \\* FROM \\[It's\\] WHERE 1=0$"),
               {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer),
                RecordedColumn(QStringLiteral("UUID"), TDbColumnType::String, 36, true),
                RecordedColumn(QStringLiteral("Old"), TDbColumnType::Integer)},
               {});
    // Every count answers 3, so the table and its copy agree and the copy is dropped at the end.
    rec.Answer(QStringLiteral("^SELECT COUNT\\(\\*\\) FROM "), {RecordedColumn(QStringLiteral("n"), TDbColumnType::LargeInt)}, {{Variant(3)}});
    // The catalog reports a clustered key on UUID under its generated name. That name must be
    // reused when the key comes back.
    rec.Answer(QStringLiteral("FROM sys\\.key_constraints kc"),
               {RecordedColumn(QStringLiteral("KeyName"), TDbColumnType::String, 128),
                RecordedColumn(QStringLiteral("KeyType"), TDbColumnType::String, 60),
                RecordedColumn(QStringLiteral("ColumnName"), TDbColumnType::String, 128),
                RecordedColumn(QStringLiteral("Descending"), TDbColumnType::Integer)},
               {{Variant(QStringLiteral("PK__It_s__65A475E6")), Variant(QStringLiteral("CLUSTERED")), Variant(QStringLiteral("UUID")), Variant(0)}});
    // Only the query about column Old gets a default constraint. The dollar sign pins the match to
    // the end of the statement.
    rec.Answer(QStringLiteral("AND c\\.name = N'Old'$"), {RecordedColumn(QStringLiteral("DefaultName"), TDbColumnType::String, 128)},
               {{Variant(QStringLiteral("DF__It_s__Old__1A2B"))}});
    // UUID is widened to 40, which touches the key column, and Old is left out, which forces its
    // default to be dropped first.
    const TFieldDefs target = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 40)});
    EXPECT_TRUE(TDBTableDefs(cnn).UpdateTable(QStringLiteral("It's"), target, true));
    const QStringList executed = cnn.Executed();
    // Sent records every statement passed to the driver, including the SELECT INTO that makes the
    // copy.
    EXPECT_FALSE(rec.Sent.filter(QStringLiteral("SELECT * INTO [It's_tmp] FROM [It's]")).isEmpty());
    // The expected order is as follows. The key is dropped before its column is altered and
    // re-added with the catalog's name, kind and order. The default is dropped before its column.
    // The copy goes last.
    const QStringList expected = {
        QStringLiteral("ALTER TABLE [It's] DROP CONSTRAINT [PK__It_s__65A475E6]"),
        QStringLiteral("ALTER TABLE [It's] ALTER COLUMN [UUID] VARCHAR(40) NOT NULL"),
        QStringLiteral("ALTER TABLE [It's] ADD CONSTRAINT [PK__It_s__65A475E6] PRIMARY KEY CLUSTERED ([UUID] ASC)"),
        QStringLiteral("ALTER TABLE [It's] DROP CONSTRAINT [DF__It_s__Old__1A2B]"),
        QStringLiteral("ALTER TABLE [It's] DROP COLUMN [Old]"),
        QStringLiteral("DROP TABLE [It's_tmp]"),
    };
    // Exact list equality pins both the order and the count of the statements.
    EXPECT_EQ(executed, expected);
    // The apostrophe is doubled inside the OBJECT_ID literal, so the catalog query names the right
    // table.
    EXPECT_FALSE(rec.Sent.filter(QStringLiteral("kc.parent_object_id = OBJECT_ID(N'[It''s]')")).isEmpty());
    // All the changes are made in a single transaction, committed once.
    EXPECT_EQ(rec.Commits, 1);
    EXPECT_FALSE(cnn.InTransaction());
}

#endif

// --- on the loopback MariaDB server ----------------------------------------------------------

namespace {

// Runs each test against a fresh database on the loopback MariaDB server. SetUp fails the test
// when no server definition is available.
class TableDefsLive : public ::testing::Test {
protected:
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;

    // Engines are registered before the definition is asked for a connection. Every table is
    // dropped so each test starts from an empty database.
    void SetUp() override
    {
        RegisterDataBaseEngines();
        Definition = TestMySQLDefinition(Unique(QStringLiteral("TableDefs")), QStringLiteral("qtv_tabledefs_test"));
        if (!Definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = Definition->CreateDBConnection();
        DropAllTables(*Cnn);
    }
    // Joins the result rows with newlines. As the expectations below show, cells are separated by
    // '|' and a null cell reads as NULL.
    QString Rows(const QString& sql) { return RowTexts(*Cnn, sql).join(u'\n'); }
    // The WHERE 1=0 select returns no rows but still carries the column definitions, which are
    // read back as field definitions.
    TFieldDefs CurrentDefs(const QString& table)
    {
        TClientDataSet ds;
        ds.SetData(Cnn->Select(QStringLiteral("SELECT * FROM `%1` WHERE 1=0").arg(table)));
        return ds.FieldDefs();
    }
};

} // namespace

TEST_F(TableDefsLive, UpdateTableAddsAColumnAndKeepsEveryRow)
{
    TDBTableDefs defs(*Cnn);
    const TFieldDefs first = Defs({Def("ID", ftInteger, 0, true), Def("UUID", ftWideString, 36), Def("Name", ftWideString, 30),
                                   Def("Price", ftFMTBcd, 6, false, 20), Def("Active", ftBoolean)});
    // A table the database lacks (asked for in another letter case than nothing) is created.
    EXPECT_TRUE(defs.UpdateTable(QStringLiteral("Item"), first, true));
    // A second call with the same definitions finds nothing to change and returns false.
    EXPECT_FALSE(defs.UpdateTable(QStringLiteral("Item"), first, true));
    // The values test escaping and exact decimals: an apostrophe, a backslash and non-ASCII
    // letters in Name, and a Price with 14 integer digits and 6 decimals.
    Cnn->Execute(QStringLiteral("INSERT INTO Item VALUES (1, 'u-1', 'O''Brien \\ ñ€Ω', 12345678901234.123456, 1), "
                                "(2, 'u-2', NULL, NULL, 0), (3, 'u-3', 'tres', 0.5, NULL)"));
    // This snapshot is what every later step must still return.
    const QString before = Rows(QStringLiteral("SELECT * FROM Item ORDER BY ID"));

    TFieldDefs second = first;
    second.Add(QStringLiteral("Barcode"), ftWideString, 20, false);
    // Adding Barcode rebuilds the table. The old columns must read back exactly as in the
    // snapshot.
    EXPECT_TRUE(defs.UpdateTable(QStringLiteral("Item"), second, true));
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, Name, Price, Active FROM Item ORDER BY ID")), before);
    // All three existing rows get a null Barcode.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item WHERE Barcode IS NULL")), QStringLiteral("3"));
    // The copy made for the rebuild is removed once the rebuild succeeds.
    EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());
    // Nothing changes on a second call, nor through the letter case of the name.
    EXPECT_FALSE(defs.UpdateTable(QStringLiteral("Item"), second, true));
    EXPECT_FALSE(defs.UpdateTable(QStringLiteral("ITEM"), second, true));
    // Barcode is added at the end, as the sixth column.
    const TFieldDefs now = CurrentDefs(QStringLiteral("Item"));
    ASSERT_EQ(now.Count(), 6);
    EXPECT_EQ(now[5].Name, QStringLiteral("Barcode"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, Name, Price, Active FROM Item ORDER BY ID")), before);

    // A column left out of the target goes with the rebuild.
    EXPECT_TRUE(defs.UpdateTable(QStringLiteral("Item"), first, true));
    EXPECT_EQ(CurrentDefs(QStringLiteral("Item")).Count(), 5);
    // With Barcode gone, the column order is the original one again, so SELECT * matches the
    // snapshot.
    EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM Item ORDER BY ID")), before);
}

TEST_F(TableDefsLive, LeftoverTmpWithRowsIsPutBackBeforeTheRebuild)
{
    // A former rebuild stopped with the rows in tmp alone, the table empty: it is put back and the
    // rebuild runs on from it.
    Cnn->Execute(QStringLiteral("CREATE TABLE Item (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY)"));
    Cnn->Execute(QStringLiteral("CREATE TABLE Item_tmp (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY)"));
    Cnn->Execute(QStringLiteral("INSERT INTO Item_tmp VALUES (1, 'u-1'), (2, 'u-2')"));
    const TFieldDefs target = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36), Def("Code", ftWideString, 10)});
    // The rows are moved back from the copy, and Code is added as null for both.
    EXPECT_TRUE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), target, true));
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, Code FROM Item ORDER BY ID")), QStringLiteral("1|u-1|NULL\n2|u-2|NULL"));
    EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());

    // The table gone altogether: made again from tmp, not created empty beside it.
    Cnn->Execute(QStringLiteral("CREATE TABLE Item_tmp AS SELECT * FROM Item"));
    Cnn->Execute(QStringLiteral("DROP TABLE Item"));
    EXPECT_TRUE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), target, true));
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, Code FROM Item ORDER BY ID")), QStringLiteral("1|u-1|NULL\n2|u-2|NULL"));
    EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());

    // With as many rows in the table the leftover is only a copy: it is dropped and the rebuild goes on.
    Cnn->Execute(QStringLiteral("CREATE TABLE Item_tmp (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY)"));
    Cnn->Execute(QStringLiteral("INSERT INTO Item_tmp VALUES (1, 'u-1'), (2, 'u-2')"));
    const TFieldDefs wider = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36), Def("Code", ftWideString, 20)});
    // Widening Code to 20 makes this a real rebuild, not a no-op.
    EXPECT_TRUE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), wider, true));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item")), QStringLiteral("2"));
    EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());

    // Both holding rows, in other numbers: nothing is dropped, the error names both.
    Cnn->Execute(QStringLiteral("CREATE TABLE Item_tmp (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY)"));
    Cnn->Execute(QStringLiteral("INSERT INTO Item_tmp VALUES (9, 'u-9')"));
    try {
        TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), target, true);
        FAIL() << "the leftover table was dropped";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"Item\"")) && e.Message().contains(QStringLiteral("\"Item_tmp\"")))
            << e.Message().toStdString();
    }
    // The copy keeps its single row and the table its two.
    EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM Item_tmp")), QStringLiteral("9|u-9"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item")), QStringLiteral("2"));
}

TEST_F(TableDefsLive, FailedRebuildStrandsNoRows)
{
    // The target narrows a column below its data: the server refuses the change. No call may
    // leave the rows in tmp with the table empty and say nothing. A server whose mode is not
    // strict would cut the names and only warn: there too the change must be refused.
    for (const char* mode : {"", "NO_ZERO_DATE,NO_ENGINE_SUBSTITUTION"}) {
        SCOPED_TRACE(mode);
        DropAllTables(*Cnn);
        // The mode is changed only for the second pass. The first pass runs under the server's own
        // mode.
        if (*mode)
            Cnn->Execute(QStringLiteral("SET SESSION sql_mode = '%1'").arg(QLatin1String(mode)));
        Cnn->Execute(QStringLiteral("CREATE TABLE Item (ID INT, UUID VARCHAR(36) NOT NULL PRIMARY KEY, Name VARCHAR(30))"));
        Cnn->Execute(QStringLiteral("INSERT INTO Item VALUES (1, 'u-1', 'Destornillador'), (2, 'u-2', 'Pinza')"));
        const QString before = Rows(QStringLiteral("SELECT * FROM Item ORDER BY ID"));
        // "Destornillador" is 14 characters, so narrowing Name to 5 cannot keep the data.
        const TFieldDefs narrow = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36), Def("Name", ftWideString, 5)});
        // A second run checks that the first run's failure left nothing behind, such as a copy,
        // that changes the outcome.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            // Refused by the server as a whole: the table keeps every row as it was, the copy goes.
            EXPECT_THROW(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), narrow, true), Exception);
            EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM Item ORDER BY ID")), before);
            EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());
        }
        if (*mode) {
            // The session mode must read back exactly as it was set, so the rebuild leaves the
            // caller's mode as it found it.
            EXPECT_EQ(Rows(QStringLiteral("SELECT @@SESSION.sql_mode")), QString::fromLatin1(mode));
        }
        const TFieldDefs wide = Defs({Def("ID", ftInteger), Def("UUID", ftWideString, 36), Def("Name", ftWideString, 40)});
        // A widening that the data fits still succeeds on the same table after the two refusals.
        EXPECT_TRUE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), wide, true));
        EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM Item ORDER BY ID")), before);
        EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());
        EXPECT_FALSE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), wide, true));
    }
}

TEST_F(TableDefsLive, RebuildKeepsTriggersKeysAndAutoIncrement)
{
    // AUTO_INCREMENT starts at 100. The trigger writes a Vorn row for each insert. The third row
    // is deleted, so the next number must come after 102.
    Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
CREATE TABLE Vorn (UUID VARCHAR(36), TableName VARCHAR(100));
CREATE TABLE Item (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL,
  Code VARCHAR(10) NOT NULL DEFAULT 'x' COMMENT 'the code', Name VARCHAR(30), Old INT) AUTO_INCREMENT = 100;
CREATE UNIQUE INDEX IX_UUID ON Item (UUID);
CREATE INDEX IX_CODE ON Item (Code, Name);
CREATE INDEX IX_OLD ON Item (Old);
CREATE TRIGGER TR_AI_Item AFTER INSERT ON Item FOR EACH ROW INSERT INTO Vorn VALUES (NEW.UUID, 'ITEM');
INSERT INTO Item (UUID, Code, Name, Old) VALUES ('u-1', 'A', 'uno', 1), ('u-2', 'B', 'dos', 2), ('u-3', 'C', 'tres', 3);
DELETE FROM Item WHERE UUID = 'u-3';
)"));
    // Code wider, Old gone, Barcode new; everything else as the table has it.
    TFieldDefs target = CurrentDefs(QStringLiteral("Item"));
    // The target starts from the table's own definitions, so only Code, Old and Barcode differ.
    target[target.IndexOf(QStringLiteral("Code"))].Size = 20;
    target.Delete(target.IndexOf(QStringLiteral("Old")));
    target.Add(QStringLiteral("Barcode"), ftWideString, 13, false);
    EXPECT_TRUE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), target, true));

    // The default, comment and auto_increment of the kept columns survive. Old is gone, and
    // Barcode is appended last.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA, COLUMN_COMMENT FROM "
                                  "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Item' "
                                  "ORDER BY ORDINAL_POSITION")),
              QStringLiteral("ID|int(11)|NO|NULL|auto_increment|\n"
                             "UUID|varchar(36)|NO|NULL||\n"
                             "Code|varchar(20)|NO|'x'||the code\n"
                             "Name|varchar(30)|YES|NULL||\n"
                             "Barcode|varchar(13)|YES|NULL||"));
    // IX_OLD goes with its column. The compound, unique and primary indexes remain with their
    // columns in order.
    EXPECT_EQ(Rows(QStringLiteral("SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX), MIN(NON_UNIQUE) FROM "
                                  "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Item' "
                                  "GROUP BY INDEX_NAME ORDER BY INDEX_NAME")),
              QStringLiteral("IX_CODE|Code,Name|1\nIX_UUID|UUID|0\nPRIMARY|ID|0"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()")),
              QStringLiteral("TR_AI_Item"));
    // A new row gets the next number (past the deleted one) and its bookkeeping row.
    Cnn->Execute(QStringLiteral("INSERT INTO Item (UUID, Code) VALUES ('u-4', 'D')"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, Code, Name FROM Item ORDER BY ID")),
              QStringLiteral("100|u-1|A|uno\n101|u-2|B|dos\n103|u-4|D|NULL"));
    // Vorn has u-3 from the original insert and u-4 from this one, so the trigger still fires
    // after the rebuild.
    EXPECT_EQ(Rows(QStringLiteral("SELECT UUID FROM Vorn ORDER BY UUID")), QStringLiteral("u-1\nu-2\nu-3\nu-4"));
    EXPECT_TRUE(Rows(QStringLiteral("SHOW TABLES LIKE 'Item_tmp'")).isEmpty());
    EXPECT_FALSE(TDBTableDefs(*Cnn).UpdateTable(QStringLiteral("Item"), target, true));
}

TEST(TableDefsSQLite, RebuildKeepsIndexesTriggersAndAutoIncrement)
{
    // The temporary directory and the database file in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    auto definition = TConnection::Create();
    definition->SetName(Unique(QStringLiteral("RebuildSQLite")));
    definition->SetDriver(QStringLiteral("SQLite"));
    definition->SetDatabase(dir.filePath(QStringLiteral("rebuild.db3")));
    TDataBaseConnectionSQLite cnn(definition);
    cnn.Open();
    // The table name contains a double quote, written doubled in SQL. The CHECK clause and
    // AUTOINCREMENT test that the rebuilt definition is copied from the table's own text.
    cnn.GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
CREATE TABLE Log (UUID TEXT);
CREATE TABLE "It""em" (ID INTEGER PRIMARY KEY AUTOINCREMENT, UUID VARCHAR(36) NOT NULL, Code VARCHAR(10) NOT NULL DEFAULT 'x',
  Name VARCHAR(30), Old INT, CHECK (Code <> ''));
CREATE UNIQUE INDEX IX_UUID ON "It""em" (UUID);
CREATE INDEX IX_CODE ON "It""em" (Code, Name);
CREATE INDEX IX_OLD ON "It""em" (Old);
CREATE TRIGGER TR_AI_Item AFTER INSERT ON "It""em" BEGIN INSERT INTO Log VALUES (NEW.UUID); END;
INSERT INTO "It""em" (UUID, Code, Name, Old) VALUES ('u-1', 'A', 'uno', 1), ('u-2', 'B', 'dos', 2), ('u-3', 'C', 'tres', 3);
DELETE FROM "It""em" WHERE UUID = 'u-3';
)"));
    // Reads a query into a dataset and joins the cells with '|' and the rows with newlines. A null
    // cell reads as an empty string here.
    auto rows = [&](const QString& sql) {
        TClientDataSet ds;
        cnn.SelectInto(ds, sql);
        QStringList lines;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            QStringList cells;
            for (int i = 0; i < ds.FieldCount(); ++i)
                cells << ds.Fields(i)->AsString();
            lines << cells.join(u'|');
        }
        return lines.join(u'\n');
    };
    TClientDataSet current;
    // The WHERE 1=0 select gives the current column definitions without rows.
    cnn.SelectInto(current, QStringLiteral("SELECT * FROM \"It\"\"em\" WHERE 1=0"));
    TFieldDefs target = current.FieldDefs();
    target[target.IndexOf(QStringLiteral("Code"))].Size = 20;
    target.Delete(target.IndexOf(QStringLiteral("Old")));
    target.Add(QStringLiteral("Barcode"), ftWideString, 13, false);
    // The name is passed with its bare double quote. Quoting it for SQL is left to UpdateTable.
    EXPECT_TRUE(TDBTableDefs(cnn).UpdateTable(QStringLiteral("It\"em"), target, true));

    // The table's own definition with Code changed, Old gone and Barcode added before the check.
    const QString sql = rows(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'It\"em'"));
    EXPECT_TRUE(sql.contains(QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT"))) << sql.toStdString();
    EXPECT_TRUE(sql.contains(QStringLiteral("Code VARCHAR(20) DEFAULT 'x' NOT NULL"))) << sql.toStdString();
    // Barcode goes before the table's CHECK clause, after CR LF and a two-space indent, so the
    // check still closes the definition.
    EXPECT_TRUE(sql.contains(QStringLiteral("\"Barcode\" VARCHAR(13) NULL,\r\n  CHECK (Code <> '')"))) << sql.toStdString();
    EXPECT_FALSE(sql.contains(QStringLiteral("Old"))) << sql.toStdString();
    // IX_OLD is gone with its column. The "sql IS NOT NULL" condition leaves out SQLite's
    // automatic indexes.
    EXPECT_EQ(rows(QStringLiteral("SELECT type, name FROM sqlite_master WHERE tbl_name = 'It\"em' AND sql IS NOT NULL "
                                  "AND type <> 'table' ORDER BY name")),
              QStringLiteral("index|IX_CODE\nindex|IX_UUID\ntrigger|TR_AI_Item"));
    // The next number comes after the deleted row's; the trigger still writes.
    cnn.Execute(QStringLiteral("INSERT INTO \"It\"\"em\" (UUID, Code) VALUES ('u-4', 'D')"));
    EXPECT_EQ(rows(QStringLiteral("SELECT ID, UUID, Code, Name FROM \"It\"\"em\" ORDER BY ID")),
              QStringLiteral("1|u-1|A|uno\n2|u-2|B|dos\n4|u-4|D|"));
    EXPECT_EQ(rows(QStringLiteral("SELECT UUID FROM Log ORDER BY UUID")), QStringLiteral("u-1\nu-2\nu-3\nu-4"));
    // The copy is dropped after the rebuild.
    EXPECT_TRUE(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'It\"em_tmp'")).isEmpty());
    EXPECT_FALSE(TDBTableDefs(cnn).UpdateTable(QStringLiteral("It\"em"), target, true));
}

TEST_F(TableDefsLive, IndexSchemaAndMissingIndexes)
{
    // Src has a primary key, a unique UUID index, a compound index and a unique index with a name
    // not starting with IX_.
    Cnn->Execute(QStringLiteral("CREATE TABLE Src (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                                "A INT, B VARCHAR(10), C INT)"));
    Cnn->Execute(QStringLiteral("CREATE UNIQUE INDEX IX_UUID ON Src (UUID)"));
    Cnn->Execute(QStringLiteral("CREATE INDEX IX_A_B ON Src (A, B)"));
    Cnn->Execute(QStringLiteral("CREATE UNIQUE INDEX ByC ON Src (C)"));
    TDBTableDefs defs(*Cnn);

    // One line per index: its name, its columns joined by commas, its compound flag, and P for the
    // primary key.
    auto summary = [](TClientDataSet& ds) {
        QStringList rows;
        for (ds.First(); !ds.Eof(); ds.Next())
            rows.append(ds.FieldByName(QStringLiteral("Key_name"))->AsString() + u'|'
                        + ds.FieldByName(QStringLiteral("Column_name"))->AsString() + u'|'
                        + ds.FieldByName(QStringLiteral("IsCompound"))->AsString() + u'|'
                        + (ds.FieldByName(QStringLiteral("is_primary_key"))->AsBoolean() ? u'P' : u'-'));
        return rows;
    };
    TClientDataSet all;
    // Passing true includes compound indexes. This overload returns the data rather than filling a
    // dataset.
    all.SetData(defs.GetIndexesSchema(QStringLiteral("Src"), true));
    EXPECT_EQ(summary(all), (QStringList{QStringLiteral("PRIMARY|ID|0|P"), QStringLiteral("IX_UUID|UUID|0|-"),
                                        QStringLiteral("ByC|C|0|-"), QStringLiteral("IX_A_B|A,B|1|-")}));
    TClientDataSet single;
    // Passing false leaves out the compound IX_A_B, and the order of the other rows is unchanged.
    defs.GetIndexesSchema(QStringLiteral("Src"), false, single);
    EXPECT_EQ(summary(single), (QStringList{QStringLiteral("PRIMARY|ID|0|P"), QStringLiteral("IX_UUID|UUID|0|-"),
                                           QStringLiteral("ByC|C|0|-")}));

    // Another table with the same columns gets the indexes it lacks, named after it unless the
    // source gave its own name; UUID is left to the table's key; a second run adds nothing.
    Cnn->Execute(QStringLiteral("CREATE TABLE Dst (ID INT, UUID VARCHAR(36) NOT NULL, A INT, B VARCHAR(10), C INT)"));
    // summary walked the set to its end, so it is put back on the first row before it is passed
    // on.
    all.First();
    defs.UpdateIndexes(QStringLiteral("Dst"), all);
    auto indexes = [&] {
        return Rows(QStringLiteral("SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX), MIN(NON_UNIQUE) "
                                   "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Dst' "
                                   "GROUP BY INDEX_NAME ORDER BY INDEX_NAME"));
    };
    // The primary key on ID becomes a plain, non-unique index. IX_A_B and ByC are renamed after
    // the table in upper case. No index is made for UUID.
    EXPECT_EQ(indexes(), QStringLiteral("IX_DST_A_B|A,B|1\nIX_DST_BYC|C|0\nIX_DST_ID|ID|1"));
    all.First();
    // The indexes already in place are recognised by name, so a second run adds none.
    defs.UpdateIndexes(QStringLiteral("Dst"), all);
    EXPECT_EQ(indexes(), QStringLiteral("IX_DST_A_B|A,B|1\nIX_DST_BYC|C|0\nIX_DST_ID|ID|1"));

    // An index that cannot be made is logged and the others are still made.
    Cnn->Execute(QStringLiteral("CREATE TABLE Dst2 (ID INT, UUID VARCHAR(36) NOT NULL, C INT)"));
    all.First();
    defs.UpdateIndexes(QStringLiteral("Dst2"), all);
    EXPECT_EQ(Rows(QStringLiteral("SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                  "AND TABLE_NAME = 'Dst2' ORDER BY 1")),
              QStringLiteral("IX_DST2_BYC\nIX_DST2_ID"));
}

TEST_F(TableDefsLive, IndexesWhoseNamesShareTheirFirst64CharactersStayTwo)
{
    // "IX_<table>_<key>" passes MySQL's 64 characters (error 1059) for keys of 58: two keys that
    // differ only after that were one name, and the look-up that finds the first skipped the
    // second in silence.
    const QString k1 = QString(57, u'K') + u'1';
    const QString k2 = QString(57, u'K') + u'2';
    Cnn->Execute(QStringLiteral("CREATE TABLE Src (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, A INT, B INT)"));
    Cnn->Execute(QStringLiteral("CREATE INDEX %1 ON Src (A)").arg(k1));
    Cnn->Execute(QStringLiteral("CREATE INDEX %1 ON Src (B)").arg(k2));
    Cnn->Execute(QStringLiteral("CREATE TABLE Dst (ID INT, UUID VARCHAR(36) NOT NULL, A INT, B INT)"));
    TDBTableDefs defs(*Cnn);
    TClientDataSet all;
    all.SetData(defs.GetIndexesSchema(QStringLiteral("Src"), true));
    defs.UpdateIndexes(QStringLiteral("Dst"), all);
    // 55 characters, "_" and eight digits of the SHA-1 of the upper-cased whole (Python's hashlib).
    const QString expected = QStringLiteral("IX_DST_ID|ID|1\nIX_DST_%1_8446089E|B|1\nIX_DST_%1_FFED6B3A|A|1").arg(QString(48, u'K'));
    const QString sql = QStringLiteral("SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX), MIN(NON_UNIQUE) "
                                       "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Dst' "
                                       "GROUP BY INDEX_NAME ORDER BY INDEX_NAME");
    EXPECT_EQ(Rows(sql), expected);
    // A second run finds both under the names they were made with and adds nothing.
    all.First();
    // The shortened names must be found again on the next run, or the indexes would be duplicated.
    defs.UpdateIndexes(QStringLiteral("Dst"), all);
    EXPECT_EQ(Rows(sql), expected);
}

TEST(TableDefsTypeMap, FieldNameRulesFromJson)
{
    QTemporaryDir dir;
    auto definition = TConnection::Create();
    definition->SetName(Unique(QStringLiteral("TypeMap")));
    definition->SetDriver(QStringLiteral("SQLite"));
    definition->SetDatabase(dir.filePath(QStringLiteral("map.db3")));
    TDataBaseConnectionSQLite cnn(definition);
    cnn.Execute(QStringLiteral("CREATE TABLE T (Code INTEGER, Amount VARCHAR(20), Ratio REAL, Note TEXT)"));
    cnn.Execute(QStringLiteral("INSERT INTO T VALUES (7, '12.50', 0.25, 'x')"));
    TDBTableDefs defs(cnn);

    // Not an array (nor JSON at all): nothing.
    defs.AddDataTypeMapFromJSon(QStringLiteral("{\"fieldName\":\"Code\",\"fieldType\":1}"));
    defs.AddDataTypeMapFromJSon(QStringLiteral("not json"));
    EXPECT_TRUE(cnn.DataTypeMap().IsEmpty());

    // fieldType is accepted both as a number and as a numeric string. The name "code" is written
    // in lower case against the Code column.
    defs.AddDataTypeMapFromJSon(QStringLiteral(
        R"([{"fieldName":"code","fieldType":"24","fieldLength":5},{"fieldName":"Amount","fieldType":37},)"
        R"({"fieldName":"Ratio","fieldType":51}])"));
    // All three entries become rules, in the order they were given.
    ASSERT_EQ(cnn.DataTypeMap().Rules().size(), 3);
    // A single becomes a float on SQLite.
    EXPECT_EQ(cnn.DataTypeMap().Rules()[2].FieldType, ftFloat);
    TClientDataSet ds;
    ds.SetData(cnn.Select(QStringLiteral("SELECT * FROM T")));
    // The mapped integer column reads back as a 5-character wide string holding "7".
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Code"))->DataType(), ftWideString);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Code"))->Size(), 5);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Code"))->AsString(), QStringLiteral("7"));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Amount"))->DataType(), ftFMTBcd);
    // The text '12.50' reads back as a fixed decimal, shown without the trailing zero.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Amount"))->AsBCD().ToString(), QStringLiteral("12.5"));
    // Note has no rule and keeps its plain mapping, TEXT to a wide memo.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Note"))->DataType(), ftWideMemo);

    // A non-numeric fieldType string is a conversion error.
    EXPECT_THROW(defs.AddDataTypeMapFromJSon(QStringLiteral(R"([{"fieldName":"A","fieldType":"text"}])")), EConvertError);
    // A non-numeric fieldLength is also a conversion error.
    EXPECT_THROW(defs.AddDataTypeMapFromJSon(QStringLiteral(R"([{"fieldName":"A","fieldType":1,"fieldLength":"x"}])")),
                 EConvertError);
    // An array element that is not an object throws EInvalidCast rather than being skipped.
    EXPECT_THROW(defs.AddDataTypeMapFromJSon(QStringLiteral(R"([{"fieldName":"A","fieldType":1}, 3])")), EInvalidCast);
}
