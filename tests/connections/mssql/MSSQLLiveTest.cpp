// The SQL Server engine against a real server, when QTV_TEST_MSSQL names one
// ("host=...;port=...;user=...;password=...;database=..."); skipped otherwise.
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/dump/Dump.h"
#include "connections/mssql/MSSQLEngine.h"
#include "connections/records/Records.h"
#include "connections/schema/DBSchema.h"
#include "support/DbTestServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Reads QTV_TEST_MSSQL into the options and names the definition TestMSSQL on the MSSQL driver;
// the null it returns when the variable gives no server is what makes each test here skip.
std::shared_ptr<TConnection> LiveDefinition()
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MSSQL", options))
        return nullptr;
    return TestDefinition(QStringLiteral("TestMSSQL"), QStringLiteral("MSSQL"), options);
}

// Gives each test its definition and an engine opened in SetUp; Scalar and Load run statements on
// that engine.
class MSSQLLive : public ::testing::Test {
protected:
    std::shared_ptr<TConnection> Def;
    std::unique_ptr<TDataBaseConnectionMSSQL> Db;
    void SetUp() override
    {
        Def = LiveDefinition();
        // GTEST_SKIP leaves SetUp at once, so Db stays null and the test body never runs.
        if (!Def)
            GTEST_SKIP() << "QTV_TEST_MSSQL is not set: no SQL Server to test against";
        Db = std::make_unique<TDataBaseConnectionMSSQL>(Def);
        // Opening here makes a server that can't be reached fail in SetUp, before any statement is
        // built.
        Db->Open();
    }
    Variant Scalar(const QString& sql) { return Db->ExecuteScalar(sql); }
    // Copies the rows Select returns into a client dataset, so a test can count them and walk them
    // by field name.
    std::unique_ptr<TClientDataSet> Load(const QString& sql)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(Db->Select(sql));
        return ds;
    }
};

} // namespace

// The second connection checks that the settings are made on each connect: its first Execute opens
// it, Close ends that session and its SET LANGUAGE, and the queries at 190 must open a new one;
// MONTH gives 2 only if '2024-02-01' is read as year-month-day.
TEST_F(MSSQLLive, SessionSettingsOnEveryConnect)
{
    EXPECT_EQ(Scalar(QStringLiteral("SELECT @@LOCK_TIMEOUT")).ToInt(), 60000);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT date_format FROM sys.dm_exec_sessions WHERE session_id = @@SPID")).ToString(),
              QStringLiteral("ymd"));
    // Also when a query opens the connection on the way, under a Spanish login language.
    TDataBaseConnectionMSSQL other(Def);
    other.Execute(QStringLiteral("SET LANGUAGE Spanish"));
    other.Close();
    EXPECT_EQ(other.ExecuteScalar(QStringLiteral("SELECT @@LOCK_TIMEOUT")).ToInt(), 60000);
    EXPECT_EQ(other.ExecuteScalar(QStringLiteral("SELECT MONTH(CAST('2024-02-01' AS datetime))")).ToInt(), 2);
}

TEST_F(MSSQLLive, TablesColumnsIndexesAndTriggers)
{
    // Drops a table left from a run that stopped before the DROP at the end, so CREATE TABLE does
    // not fail.
    Db->Execute(QStringLiteral("IF OBJECT_ID('QtvItem', 'U') IS NOT NULL DROP TABLE QtvItem"));
    Db->Execute(QStringLiteral("CREATE TABLE QtvItem (ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY, Code NVARCHAR(20) NOT NULL, "
                               "Price DECIMAL(18,4) NOT NULL DEFAULT 0, Name NVARCHAR(100) NULL)"));
    // Name is carried by the index, no column of its key.
    Db->Execute(QStringLiteral("CREATE INDEX IX_QTVITEM_CODE ON QtvItem (Code DESC) INCLUDE (Name)"));
    Db->Execute(QStringLiteral("CREATE TRIGGER TR_QtvItem ON QtvItem AFTER INSERT AS SET NOCOUNT ON"));
    // The lookup is given the name in another letter case and must still find it.
    EXPECT_TRUE(Db->ExistsTable(QStringLiteral("qtvitem")));
    EXPECT_FALSE(Db->ExistsTable(QStringLiteral("QtvMissing")));

    // The statement answers in MySQL's shape: one row per column, with PRI in Key for the primary
    // key and auto_increment in Extra for the IDENTITY column.
    auto cols = Load(Db->GetSQLStatementFromColumns(QStringLiteral("QtvItem")));
    ASSERT_EQ(cols->RecordCount(), 4);
    cols->First();
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Field"))->AsString(), QStringLiteral("ID"));
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Key"))->AsString(), QStringLiteral("PRI"));
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Extra"))->AsString(), QStringLiteral("auto_increment"));
    cols->Next();
    // Code's row: NULL Key and an empty Extra, the ELSE branches of the statement.
    EXPECT_TRUE(cols->FieldByName(QStringLiteral("Key"))->IsNull());
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Extra"))->AsString(), QString());

    // One row when the index exists, none when it does not; the trigger check works the same way.
    EXPECT_EQ(Load(Db->GetSQLStatementCheckIndex(QStringLiteral("QtvItem"), QStringLiteral("IX_QTVITEM_CODE")))->RecordCount(), 1);
    EXPECT_EQ(Load(Db->GetSQLStatementCheckIndex(QStringLiteral("QtvItem"), QStringLiteral("IX_NONE")))->RecordCount(), 0);
    EXPECT_EQ(Load(Db->GetSQLStatementCheckTrigger(QStringLiteral("QtvItem"), QStringLiteral("TR_QtvItem")))->RecordCount(), 1);
    // Two rows: the primary key's ID and the index's Code; Name is only an INCLUDE column and is
    // left out.
    auto idx = Load(Db->GetSQLStatementIndexSchema(QStringLiteral("QtvItem")));
    ASSERT_EQ(idx->RecordCount(), 2);
    idx->Last();
    EXPECT_EQ(idx->FieldByName(QStringLiteral("Key_name"))->AsString(), QStringLiteral("IX_QTVITEM_CODE"));
    // Non_unique is ABS(is_unique-1): 0 for a unique index, 1 here.
    EXPECT_EQ(idx->FieldByName(QStringLiteral("Non_unique"))->AsInteger(), 1);
    // Collation is NULL because the index holds Code DESC.
    EXPECT_TRUE(idx->FieldByName(QStringLiteral("Collation"))->IsNull());

    Db->Execute(QStringLiteral("INSERT INTO QtvItem (Code, Name) VALUES ('A', N'Jalapeño'), ('B', 'please delete me'), ('C', 'x')"));
    // Three rows into an IDENTITY(1,1) table take 1, 2 and 3, so the last is 3.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT @@IDENTITY")).ToInt(), 3);
    EXPECT_GE(Db->GetSizeDataTable(QStringLiteral("QtvItem")), 0);
    // A limit of 1 rewrites the statement with TOP(1) after the leading keyword, and
    // LastSQLStatement gives the rewritten text.
    Db->Execute(QStringLiteral("UPDATE QtvItem SET Name = 'please delete me'"), 1);
    EXPECT_EQ(Db->LastSQLStatement(), QStringLiteral("UPDATE TOP(1) QtvItem SET Name = 'please delete me'"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM QtvItem WHERE Name = 'please delete me'")).ToInt(), 2);
    // Checks that ñ, written as an N literal, comes back unchanged through the connection.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Name FROM QtvItem WHERE Code = 'A'")).ToString(), QString::fromUtf8("Jalapeño"));
    Db->Execute(QStringLiteral("DROP TABLE QtvItem"));
}

TEST_F(MSSQLLive, ServerOnlyOpenAndNames)
{
    TDataBaseConnectionMSSQL server(Def);
    // ServerOnly makes Open log in to master instead of the definition's database.
    server.ServerOnly = true;
    server.Open();
    EXPECT_EQ(server.ExecuteScalar(QStringLiteral("SELECT DB_NAME()")).ToString(), QStringLiteral("master"));
    QStringList names;
    server.GetDatabaseNames(names);
    EXPECT_TRUE(names.contains(QStringLiteral("master")));
    EXPECT_FALSE(Db->ServerVersion().isEmpty());
}

namespace {

// Every row of a table as text, ordered by ID, each column's value or "NULL".
QString RowsOf(TDataBaseConnection& db, const QString& table)
{
    // One line per row, fields joined by "|", NULL written as NULL; comparing two results shows
    // any changed, added or lost row or value.
    TClientDataSet ds;
    db.SelectInto(ds, QStringLiteral("SELECT * FROM ") + db.QuoteName(table) + QStringLiteral(" ORDER BY ID"));
    QString out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (int i = 0; i < ds.FieldCount(); ++i)
            out += (i ? QStringLiteral("|") : QString()) + (ds.Fields(i)->IsNull() ? QStringLiteral("NULL") : ds.Fields(i)->AsString());
        out += u'\n';
    }
    return out;
}

// Returns the name of the table's PRIMARY KEY constraint; the bracket-quoted name goes in as a
// text, so OBJECT_ID reads names with quotes or "]" correctly.
QString KeyOf(TDataBaseConnection& db, const QString& table)
{
    return db.ExecuteScalar(QStringLiteral("SELECT name FROM sys.key_constraints WHERE type = 'PK' AND parent_object_id = OBJECT_ID({0:s})"),
                            {Variant(db.QuoteName(table))})
        .ToString();
}

void DropTable(TDataBaseConnection& db, const QString& table)
{
    // The quoted name is passed twice, once as the text OBJECT_ID checks and once as the table
    // DROP TABLE removes.
    db.Execute(QStringLiteral("IF OBJECT_ID({0:s}, 'U') IS NOT NULL DROP TABLE {1:nfq}"),
               {Variant(db.QuoteName(table)), Variant(db.QuoteName(table))});
}

} // namespace

TEST_F(MSSQLLive, DumpLoadsBackWholeOrNotAtAll)
{
    // An ERP-shaped table (IDENTITY key, NULL-able UUID) with odd names and a path before a line
    // break: the dump loads over other rows with the IDs and texts it read and the key it had; a
    // row the server refuses leaves the table as it was, and the same dump loads once it is gone.
    const QString T = QStringLiteral("Qtv It's ]dump");
    // The quoted form doubles the "]" inside the name.
    const QString t = Db->QuoteName(T);
    DropTable(*Db, T);
    Db->Execute(QStringLiteral("CREATE TABLE ") + t
                + QStringLiteral(" (ID INT IDENTITY(1,1) NOT NULL CONSTRAINT [PK_Qtv_dump] PRIMARY KEY, UUID VARCHAR(36) NULL, "
                                 "[a]]b] VARCHAR(20) NULL, Notes VARCHAR(MAX) NULL, Amount FLOAT NULL)"));
    // IDENTITY_INSERT ON lets the rows take the IDs 0, 7 and 9, which the dump has to bring back
    // as they are.
    Db->Execute(QStringLiteral("SET IDENTITY_INSERT ") + t + QStringLiteral(" ON"));
    Db->Execute(QStringLiteral("INSERT INTO ") + t
                + QStringLiteral(" (ID, UUID, [a]]b], Notes, Amount) VALUES (0, 'u-0', 'cero', 'C:\\' + CHAR(13) + CHAR(10) + 'next', 0.1), "
                                 "(7, 'u-1', 'uno]', NULL, -2.5), (9, 'u-3', '''tres''', 'x\\', 1e300)"));
    Db->Execute(QStringLiteral("SET IDENTITY_INSERT ") + t + QStringLiteral(" OFF"));
    const QString source = RowsOf(*Db, T);
    // Guards that the source row really holds the path followed by CR LF, so the round trip tests
    // the line break.
    ASSERT_TRUE(source.contains(QStringLiteral("C:\\\r\nnext")));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("dump.sql"));
    // The dump reads pages through the callback: given the last UUID read, it returns up to two
    // more rows in UUID order, so u-0, u-1 and u-3 come as two rows and then one.
    TDBDump(*Db).CreateDumpFile(T, false, file, nullptr, [&](const QString& last) {
        return Db->Select(QStringLiteral("SELECT TOP 2 * FROM {0:nfq} WHERE UUID > {1:s} ORDER BY UUID"), {Variant(t), Variant(last)});
    });
    // Other rows take the table's place, so the checks show whether a load replaced them or left
    // them alone.
    Db->Execute(QStringLiteral("DELETE FROM ") + t);
    Db->Execute(QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (UUID) VALUES ('old-1'), ('old-2')"));
    const QString before = RowsOf(*Db, T);

    // The check refuses u-3, the last row of the dump, so the load fails after earlier rows have
    // gone in.
    Db->Execute(QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" ADD CONSTRAINT [CK_Qtv_refused] CHECK (UUID <> 'u-3')"));
    EXPECT_THROW(Db->ExecuteScript(file), Exception);
    // Closing drops the session the failed script ran in; RowsOf then opens a new one, which reads
    // only what the server kept.
    Db->Close();
    EXPECT_EQ(RowsOf(*Db, T), before);
    Db->Execute(QStringLiteral("ALTER TABLE ") + t + QStringLiteral(" DROP CONSTRAINT [CK_Qtv_refused]"));

    // With the check gone the same file loads, bringing back IDs, texts, the line break and 1e300,
    // and the key keeps its name.
    Db->ExecuteScript(file);
    EXPECT_EQ(RowsOf(*Db, T), source);
    EXPECT_EQ(KeyOf(*Db, T), QStringLiteral("PK_Qtv_dump"));
    DropTable(*Db, T);
}

TEST_F(MSSQLLive, AFailedDumpLoadLeavesTheSessionFitForAnotherTablesDump)
{
    // The failed load stopped between its IDENTITY_INSERT ON and OFF: in the same session, the
    // next table's load must not meet Msg 8107, nor run inside the failed load's transaction.
    const QString A = QStringLiteral("Qtv failing dump");
    const QString B = QStringLiteral("Qtv next dump");
    QTemporaryDir dir;
    QStringList files;
    // Both tables get an IDENTITY key, the rows u-1 and u-2 and a dump file of their own.
    for (const QString& T : {A, B}) {
        const QString t = Db->QuoteName(T);
        DropTable(*Db, T);
        Db->Execute(QStringLiteral("CREATE TABLE ") + t + QStringLiteral(" (ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY, UUID VARCHAR(36) NULL)"));
        Db->Execute(QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (UUID) VALUES ('u-1'), ('u-2')"));
        files.append(dir.filePath(T + QStringLiteral(".sql")));
        TDBDump(*Db).CreateDumpFile(T, false, files.last(), nullptr, [&](const QString& last) {
            return Db->Select(QStringLiteral("SELECT TOP 2 * FROM {0:nfq} WHERE UUID > {1:s} ORDER BY UUID"), {Variant(t), Variant(last)});
        });
    }
    // The check refuses u-2, so A's load fails at its second row, after IDENTITY_INSERT was set ON
    // for A.
    Db->Execute(QStringLiteral("ALTER TABLE ") + Db->QuoteName(A) + QStringLiteral(" ADD CONSTRAINT [CK_Qtv_refused2] CHECK (UUID <> 'u-2')"));
    EXPECT_THROW(Db->ExecuteScript(files[0]), Exception);
    // No transaction is left open after the failure.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT @@TRANCOUNT")).ToInt(), 0);
    // B's load turns IDENTITY_INSERT ON for B, which the server refuses while A still has it ON.
    EXPECT_NO_THROW(Db->ExecuteScript(files[1]));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM ") + Db->QuoteName(B)).ToInt(), 2);
    DropTable(*Db, A);
    DropTable(*Db, B);
}

TEST_F(MSSQLLive, UpgradeAddsNotNullColumnsAndChangesKeyAndDefaultedColumns)
{
    const QString T = QStringLiteral("Qtv It's ]up");
    const QString t = Db->QuoteName(T);
    DropTable(*Db, T);
    // Wraps the fields in a table element whose name decodes to T, loads the table names, turns on
    // query parsing and runs CreateUpdateTable: the first call creates the table, the second
    // alters it.
    const auto apply = [&](const QString& fields) {
        TLibXml2Object xml;
        xml.Load(QStringLiteral("<table name=\"Qtv It&apos;s ]up\" vorn=\"true\">%1</table>").arg(fields));
        xml.XPathInit();
        QStringList tables;
        Db->GetTableNames(tables);
        Db->SetParseQueryBeforeRun(true);
        TDBDdl(*Db).CreateUpdateTable(xml.Root(), 1, 0, tables, nullptr);
    };
    // The key has two columns, ID and Code.
    apply(QStringLiteral("<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                         "<field name=\"Code\" type=\"varchar\" size=\"10\" pk=\"true\"/>"
                         "<field name=\"UUID\" type=\"varchar\" size=\"36\"/>"
                         "<field name=\"Active\" type=\"int\" default=\"1\"/>"
                         "<index fieldName=\"Code\"/>"));
    // Two rows make the new NOT NULL columns need a value on every existing row.
    Db->Execute(QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (Code) VALUES ('A'), ('B')"));
    // An index the schema does not name holds the key column that changes.
    Db->Execute(QStringLiteral("CREATE INDEX [IX_USER_CODE] ON ") + t + QStringLiteral(" ([Code] DESC) INCLUDE ([UUID])"));
    // A trigger that refuses every UPDATE: filling the new NOT NULL columns must change no row
    // through an UPDATE (the stores' change triggers would mark every row as changed).
    Db->Execute(QStringLiteral("CREATE TRIGGER [TR_QTV_NO_UPDATE] ON ") + t
                + QStringLiteral(" AFTER UPDATE AS BEGIN RAISERROR('rows updated', 16, 1); ROLLBACK TRANSACTION; END"));
    // Remembered so the check at 382 can show the key was put back under the same name.
    const QString key = KeyOf(*Db, T);
    ASSERT_FALSE(key.isEmpty());
    // The key column grows, the UUID (with its default) and Active (with a system-named default)
    // change, NOT NULL columns without defaults come to a table with rows.
    apply(QStringLiteral("<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
                         "<field name=\"Code\" type=\"varchar\" size=\"30\" pk=\"true\"/>"
                         "<field name=\"UUID\" type=\"varchar\" size=\"40\"/>"
                         "<field name=\"Active\" type=\"longint\" default=\"1\"/>"
                         "<field name=\"Stock\" type=\"decimal\" notNull=\"true\"/>"
                         "<field name=\"Seen\" type=\"date\" notNull=\"true\"/>"
                         "<field name=\"a]b\" type=\"varchar\" size=\"9000\"/>"
                         "<index fieldName=\"Code\"/>"));
    EXPECT_EQ(KeyOf(*Db, T), key);
    // The user index on Code is still there after Code grew.
    EXPECT_EQ(Db->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM sys.indexes WHERE name = 'IX_USER_CODE' AND object_id = "
                                               "OBJECT_ID({0:s})"),
                                {Variant(t)})
                  .ToInt(),
              1);
    // Both rows got 0, 1900-01-01 and Active 1 without an UPDATE, because the trigger would have
    // refused one and made apply throw.
    EXPECT_EQ(Db->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM {0:nfq} WHERE Stock = 0 AND Seen = '1900-01-01' AND Active = 1"),
                                {Variant(t)})
                  .ToInt(),
              2);
    EXPECT_EQ(Db->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM sys.default_constraints WHERE parent_object_id = OBJECT_ID({0:s})"),
                                {Variant(t)})
                  .ToInt(),
              2);  // Active's and UUID's: the fills' DEFAULTs are gone
    // The column cache finds the table and its key by the name in another letter case.
    const std::shared_ptr<TDBTable> table = TDBRecords(*Db).Table(T.toLower());
    int keys = 0;
    for (const auto& column : table->Columns())
        keys += column->IsPrimaryKey() ? 1 : 0;
    // Two key columns, ID and Code, as in the schema.
    EXPECT_EQ(keys, 2);
    DropTable(*Db, T);
}
