// The column cache: names in any case, one schema per connection name under concurrent callers,
// columns read once from SQLite and MariaDB, missing tables not kept, and tables dropped after a
// change of structure.
#include "common/log/Logger.h"
#include "connections/engine/Engines.h"
#include "connections/engine/SQLiteEngine.h"
#include "connections/schema/DBSchema.h"
#include "platform/core/AnsiCodePage.h"

#include <QDateTime>
#include <QBuffer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <QtConcurrent/QtConcurrent>
#include "support/DbTestServer.h"

#include <gtest/gtest.h>

namespace {

// Every test has connection names of its own: the cache lives for the whole process.
QString UniqueName(const QString& base)
{
    // Appends the first eight characters of a new UUID's hex form, so names from different tests
    // never share a cache entry.
    return base + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// Builds a SQLite connection definition for the given file without opening it. Each call gets a
// new name, so its cached schema starts empty.
std::shared_ptr<TConnection> SQLiteDefinition(const QString& path)
{
    RegisterDataBaseEngines();
    auto c = TConnection::Create();
    c->SetName(UniqueName(QStringLiteral("SchemaSQLite")));
    c->SetDriver(QStringLiteral("SQLite"));
    c->SetDatabase(path);
    return c;
}

std::shared_ptr<TConnection> MySQLDefinition()
{
    RegisterDataBaseEngines();
    return TestMySQLDefinition(UniqueName(QStringLiteral("SchemaMySQL")), QStringLiteral("qtv_schema"));
}

// Each statement runs on a new connection made from the definition, so it passes through the data
// layer that is expected to drop stale cached tables.
void RunSql(TConnection& definition, const QString& sql)
{
    definition.CreateDBConnection()->Execute(sql);
}

// One expected column: its name, whether it is part of the primary key, its default text as the
// database reports it, and its Extra text.
struct ColumnRow {
    QString Name;
    bool Key;
    QString Default;
    QString Extra;
};

// Compares the columns position by position, so a table read in another order fails. The ASSERT on
// the count stops the loop from indexing past the end.
void ExpectColumns(const TDBTable& table, const QList<ColumnRow>& expected)
{
    ASSERT_EQ(table.Columns().Count(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const TDBColumn& c = *table.Columns()[i];
        // Each failure below is labelled with the expected column name.
        SCOPED_TRACE(expected[i].Name.toStdString());
        EXPECT_EQ(c.Name(), expected[i].Name);
        EXPECT_EQ(c.IsPrimaryKey(), expected[i].Key);
        EXPECT_EQ(c.Default(), expected[i].Default);
        EXPECT_EQ(c.Extra(), expected[i].Extra);
    }
}

} // namespace

TEST(DBSchemaLists, NamesMatchWithoutRegardToCaseAndKeepTheFirstForm)
{
    TDBTables tables;
    auto item = std::make_shared<TDBTable>(QStringLiteral("Item"));
    tables.SetItem(QStringLiteral("Item"), item);
    // Look-ups ignore letter case, but "Items" is a different name and not a prefix match.
    EXPECT_EQ(tables.GetItem(QStringLiteral("ITEM")), item);
    EXPECT_EQ(tables.GetItem(QStringLiteral("item")), item);
    EXPECT_EQ(tables.GetItem(QStringLiteral("Items")), nullptr);

    auto replacement = std::make_shared<TDBTable>(QStringLiteral("ITEM"));
    // Setting an item under another case of an existing name replaces that entry instead of adding
    // one. The count stays 1, and the new object is returned even for the original spelling.
    tables.SetItem(QStringLiteral("iTeM"), replacement);
    EXPECT_EQ(tables.Count(), 1);
    EXPECT_EQ(tables.GetItem(QStringLiteral("Item")), replacement);
    tables.SetItem(QStringLiteral("Other"), std::make_shared<TDBTable>(QStringLiteral("Other")));
    EXPECT_EQ(tables.Count(), 2);

    // Only ASCII letters fold: accented capitals are other names.
    TDBColumns columns;
    auto a = std::make_shared<TDBColumn>();
    a->SetName(QStringLiteral("Año"));
    columns.Add(a);
    // "AñO" finds "Año" because only the O folds. The ñ is identical in both strings.
    EXPECT_EQ(columns.GetItem(QStringLiteral("AñO")), a);
    // Ñ and ñ differ here, so the look-up misses and returns null.
    EXPECT_EQ(columns.GetItem(QStringLiteral("AÑO")), nullptr);
}

TEST(DBSchemaLists, SchemasAreMadeOncePerConnectionNameEvenUnderConcurrentCallers)
{
    TDBSchemas schemas;
    const QString name = UniqueName(QStringLiteral("Conn"));
    // 64 entries, so 64 callers race for the same connection name.
    QList<int> tries(64);
    // blockingMapped runs the lambda on Qt's global thread pool and waits for all of them. Every
    // caller asks with the lower-case form.
    const QList<std::shared_ptr<TDBSchema>> got = QtConcurrent::blockingMapped(tries, [&](int) {
        return schemas.GetItem(name.toLower());
    });
    QSet<TDBSchema*> distinct;
    for (const auto& s : got)
        distinct.insert(s.get());
    // Every caller got the same object: the race created only one schema.
    EXPECT_EQ(distinct.size(), 1);
    EXPECT_EQ(schemas.Count(), 1);
    // An upper-case look-up finds the same schema.
    EXPECT_EQ(schemas.GetItem(name.toUpper()).get(), *distinct.begin());
    EXPECT_EQ(schemas[0]->Name(), name.toLower());  // as first asked for
}

// Pairs each statement text with whether IsTableStructureStatement should report a change of table
// structure.
TEST(DBSchemaLists, TableStructureStatements)
{
    const struct {
        const char* Sql;
        bool Expected;
    } cases[] = {
        {"CREATE TABLE T (A INT)", true},
        {"create table if not exists t (a int)", true},
        {"CREATE TEMPORARY TABLE T (A INT)", true},
        {"CREATE OR REPLACE TABLE T (A INT)", true},
        {"ALTER TABLE [Item] ADD [Cost] DECIMAL(18,6)", true},
        {"  drop\ttable  T", true},
        {"RENAME TABLE A TO B", true},
        {"EXEC sp_rename 'A', 'B'", true},
        {"INSERT INTO T VALUES (1);\r\nALTER TABLE T ADD B INT;", true},
        {"INSERT INTO T (A) VALUES (1)", false},
        {"UPDATE Tables SET A = 1", false},
        {"CREATE INDEX IX ON T (A)", false},
        {"CREATE TRIGGER TR AFTER INSERT ON T BEGIN SELECT 1; END", false},
        {"SELECT * FROM AlterTable", false},
    };
    // As the cases show, the keywords may follow any whitespace or appear in a later statement of
    // a script. CREATE INDEX and CREATE TRIGGER do not count, and "AlterTable" inside a name does
    // not match.
    for (const auto& c : cases)
        EXPECT_EQ(IsTableStructureStatement(QString::fromUtf8(c.Sql)), c.Expected) << c.Sql;
}

// Each test gets a new SQLite file in its own temporary directory, which QTemporaryDir deletes
// when the fixture is destroyed.
class SchemaSQLiteTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::shared_ptr<TConnection> Definition;
    void SetUp() override { Definition = SQLiteDefinition(Dir.filePath(QStringLiteral("s.db"))); }
};

TEST_F(SchemaSQLiteTest, ColumnsKeysAndDefaultsInDatabaseOrder)
{
    RunSql(*Definition, QStringLiteral("CREATE TABLE Item (ID INTEGER PRIMARY KEY AUTOINCREMENT, UUID VARCHAR(36) NOT NULL,"
                                    " Name VARCHAR(20) DEFAULT ' x ', Qty INTEGER DEFAULT 5, Note TEXT)"));
    // Every column of a composite key is a key column.
    RunSql(*Definition, QStringLiteral("CREATE TABLE Pair (Z INTEGER, A INTEGER, B VARCHAR(5), PRIMARY KEY (A, B))"));
    TDBTables tables;
    const auto item = tables.GetSafeTable(QStringLiteral("item"), *Definition);
    // The cached table keeps the name as the caller spelled it ("item"), not as it was created
    // ("Item").
    EXPECT_EQ(item->Name(), QStringLiteral("item"));
    // In SQLite, the AUTOINCREMENT key has empty Extra, and a text default is reported with its
    // quotes and inner spaces as written.
    ExpectColumns(*item, {{QStringLiteral("ID"), true, QString(), QString()},
                          {QStringLiteral("UUID"), false, QString(), QString()},
                          {QStringLiteral("Name"), false, QStringLiteral("' x '"), QString()},
                          {QStringLiteral("Qty"), false, QStringLiteral("5"), QString()},
                          {QStringLiteral("Note"), false, QString(), QString()}});
    // Z comes first and is not a key, so key columns are marked by membership and not by position.
    ExpectColumns(*tables.GetSafeTable(QStringLiteral("Pair"), *Definition),
                  {{QStringLiteral("Z"), false, QString(), QString()},
                   {QStringLiteral("A"), true, QString(), QString()},
                   {QStringLiteral("B"), true, QString(), QString()}});
    // Both tables that were read stay in the list.
    EXPECT_EQ(tables.Count(), 2);
}

TEST_F(SchemaSQLiteTest, ATableIsReadOnceAndLoggedOnceWhenTracing)
{
    QTemporaryDir logDir;
    // Set before the logger is created, so its files go under the temporary directory instead of a
    // shared one.
    qputenv("QTV_PROGRAM_DIR", logDir.path().toUtf8() + "/");
    TLoggerFile logger;
    // Tracing is switched on globally, so each statement the schema code runs goes to the debug
    // log.
    GlobalLogger = &logger;
    GlobalSQLDebug = true;
    RunSql(*Definition, QStringLiteral("CREATE TABLE T (A INTEGER PRIMARY KEY, B TEXT)"));
    // Removes the debug log that already holds the CREATE TABLE, so only the look-ups below are
    // counted.
    QFile::remove(logger.LogFileName(llDebug, QDateTime::currentDateTime()));

    // The process-wide schema for this connection name, which the statement hooks elsewhere in
    // this file also reach.
    TDBSchema& schema = *GlobalDBSchemas().GetItem(Definition->Name());
    const auto first = schema.Tables().GetSafeTable(QStringLiteral("T"), *Definition);
    // The second look-up (in any letter case) comes from memory.
    const auto second = schema.Tables().GetSafeTable(QStringLiteral("t"), *Definition);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->Columns().Count(), 2);

    // Reset before the ASSERT below, so an early return on failure cannot leave tracing or the
    // global logger set for other tests.
    GlobalSQLDebug = false;
    GlobalLogger = nullptr;
    QFile f(logger.LogFileName(llDebug, QDateTime::currentDateTime()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString log = AnsiDecode(f.readAll());
    EXPECT_EQ(log.count(QStringLiteral("pragma table_info('T')")), 1) << log.toStdString();
}

TEST_F(SchemaSQLiteTest, AMissingTableIsNotKeptAndIsReadOnceCreated)
{
    TDBTables tables;
    const auto missing = tables.GetSafeTable(QStringLiteral("Later"), *Definition);
    // For SQLite, a missing table comes back as an empty table object, not as null or an
    // exception.
    EXPECT_EQ(missing->Columns().Count(), 0);
    // It is not stored, so a table created later is still read when next asked for.
    EXPECT_EQ(tables.Count(), 0);
    RunSql(*Definition, QStringLiteral("CREATE TABLE Later (ID INTEGER PRIMARY KEY)"));
    EXPECT_EQ(tables.GetSafeTable(QStringLiteral("Later"), *Definition)->Columns().Count(), 1);
    EXPECT_EQ(tables.Count(), 1);
}

TEST_F(SchemaSQLiteTest, StructureChangesDropOnlyThatConnectionsTables)
{
    RunSql(*Definition, QStringLiteral("CREATE TABLE T (A INTEGER PRIMARY KEY)"));
    auto other = SQLiteDefinition(Dir.filePath(QStringLiteral("o.db")));
    RunSql(*other, QStringLiteral("CREATE TABLE T (A INTEGER PRIMARY KEY)"));
    TDBTables& mine = GlobalDBSchemas().GetItem(Definition->Name())->Tables();
    TDBTables& theirs = GlobalDBSchemas().GetItem(other->Name())->Tables();
    const auto held = mine.GetSafeTable(QStringLiteral("T"), *Definition);
    theirs.GetSafeTable(QStringLiteral("T"), *other);

    // A statement that changes no structure leaves the cached table in place.
    DBSchemaStatementRun(Definition->Name(), QStringLiteral("INSERT INTO T VALUES (1)"));
    EXPECT_EQ(mine.Count(), 1);
    const QString alter = QStringLiteral("ALTER TABLE T ADD B TEXT");
    RunSql(*Definition, alter);
    // The connection name matches regardless of case. Only this connection's tables are dropped,
    // and the other file's cache keeps its entry.
    DBSchemaStatementRun(Definition->Name().toUpper(), alter);
    EXPECT_EQ(mine.Count(), 0);
    EXPECT_EQ(theirs.Count(), 1);
    EXPECT_EQ(held->Columns().Count(), 1);  // a caller keeps what it fetched
    // A fresh look-up re-reads the table and sees the added column.
    EXPECT_EQ(mine.GetSafeTable(QStringLiteral("T"), *Definition)->Columns().Count(), 2);
    // A name never asked for makes no schema.
    const qsizetype before = GlobalDBSchemas().Count();
    // A name that was never looked up creates no schema entry as a side effect.
    DBSchemaStatementRun(UniqueName(QStringLiteral("Nobody")), alter);
    EXPECT_EQ(GlobalDBSchemas().Count(), before);
}

TEST_F(SchemaSQLiteTest, StatementsRunThroughTheDataLayerRefreshTheCache)
{
    RunSql(*Definition, QStringLiteral("CREATE TABLE T (A INTEGER PRIMARY KEY)"));
    TDBTables& mine = GlobalDBSchemas().GetItem(Definition->Name())->Tables();
    EXPECT_EQ(mine.GetSafeTable(QStringLiteral("T"), *Definition)->Columns().Count(), 1);
    // A column added in the same run is seen by the next look-up, by statement and by script.
    RunSql(*Definition, QStringLiteral("ALTER TABLE T ADD B TEXT"));
    EXPECT_EQ(mine.GetSafeTable(QStringLiteral("T"), *Definition)->Columns().Count(), 2);
    QByteArray script("ALTER TABLE T ADD C TEXT;\nINSERT INTO T (A) VALUES (1);\n");
    QBuffer buffer(&script);
    buffer.open(QIODevice::ReadOnly);
    // ExecuteScript reads its statements from the device. The ALTER inside the script is enough to
    // drop the cached table, even with an INSERT after it.
    Definition->CreateDBConnection()->ExecuteScript(&buffer);
    EXPECT_EQ(mine.GetSafeTable(QStringLiteral("T"), *Definition)->Columns().Count(), 3);
}

TEST_F(SchemaSQLiteTest, AnUnsupportedDriverRaisesAndCachesNothing)
{
    auto bad = TConnection::Create();
    bad->SetName(UniqueName(QStringLiteral("Bad")));
    // A driver name with no registered engine: GetSafeTable throws, and no entry is stored.
    bad->SetDriver(QStringLiteral("Paradox"));
    TDBTables tables;
    EXPECT_THROW(tables.GetSafeTable(QStringLiteral("T"), *bad), Exception);
    EXPECT_EQ(tables.Count(), 0);
}

TEST(SchemaMySQL, ColumnsKeysDefaultsAndAutoIncrement)
{
    const auto definition = MySQLDefinition();
    // Fails instead of skipping when no test server is reachable.
    if (!definition)
        GTEST_FAIL() << kNoTestMySQL;
    // Each table is dropped first, so a table from an earlier run cannot change the columns read.
    RunSql(*definition, QStringLiteral("DROP TABLE IF EXISTS Item"));
    RunSql(*definition, QStringLiteral("CREATE TABLE Item (ID INT NOT NULL AUTO_INCREMENT, UUID VARCHAR(36) NOT NULL,"
                                    " Name VARCHAR(20) NULL DEFAULT 'n', Qty INT NOT NULL DEFAULT 3, Note TEXT NULL,"
                                    " PRIMARY KEY (ID))"));
    RunSql(*definition, QStringLiteral("DROP TABLE IF EXISTS Pair"));
    RunSql(*definition, QStringLiteral("CREATE TABLE Pair (A INT NOT NULL, B VARCHAR(5) NOT NULL, C INT, PRIMARY KEY (A, B))"));
    TDBTables tables;
    // Table names are case-sensitive on a Linux server.
    const auto item = tables.GetSafeTable(QStringLiteral("Item"), *definition);
    // The same object: the upper-case name is answered from the cache and never sent to the
    // server.
    EXPECT_EQ(tables.GetSafeTable(QStringLiteral("ITEM"), *definition), item);
    // MariaDB reports text defaults quoted and a NULL default as NULL.
    ASSERT_EQ(item->Columns().Count(), 5);
    EXPECT_TRUE(item->Columns()[0]->IsPrimaryKey());
    EXPECT_EQ(item->Columns()[0]->Extra(), QStringLiteral("auto_increment"));
    // For this column, IsAutoIncrement agrees with the auto_increment Extra text.
    EXPECT_TRUE(item->Columns()[0]->IsAutoIncrement());
    EXPECT_EQ(item->Columns()[1]->Name(), QStringLiteral("UUID"));
    EXPECT_FALSE(item->Columns()[1]->IsPrimaryKey());
    // Either the bare or the quoted form is accepted for the text default.
    EXPECT_TRUE(item->Columns()[2]->Default() == QStringLiteral("n") || item->Columns()[2]->Default() == QStringLiteral("'n'"));
    EXPECT_EQ(item->Columns()[3]->Default(), QStringLiteral("3"));
    EXPECT_TRUE(item->Columns()[4]->Default().isEmpty() || item->Columns()[4]->Default() == QStringLiteral("NULL"));
    EXPECT_FALSE(item->Columns()[4]->IsAutoIncrement());
    const auto pair = tables.GetSafeTable(QStringLiteral("Pair"), *definition);
    ASSERT_EQ(pair->Columns().Count(), 3);
    EXPECT_TRUE(pair->Columns()[0]->IsPrimaryKey());
    EXPECT_TRUE(pair->Columns()[1]->IsPrimaryKey());
    EXPECT_FALSE(pair->Columns()[2]->IsPrimaryKey());

    // A missing table is the server's error, and nothing is kept.
    EXPECT_THROW(tables.GetSafeTable(QStringLiteral("NoSuchTable"), *definition), Exception);
    // Still two: the failed look-up stored nothing.
    EXPECT_EQ(tables.Count(), 2);
}
