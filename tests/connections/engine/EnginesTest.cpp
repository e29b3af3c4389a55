// The SQLite engine on temporary files and the MySQL engine on the loopback MariaDB server:
// the same behaviours on both, through the engine-neutral connection.
#include "EngineTestSupport.h"
#include "support/DbTestServer.h"

#include "connections/engine/Engines.h"
#include "connections/engine/MySQLEngine.h"
#include "connections/engine/SQLiteEngine.h"
#include "platform/core/DateUtils.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Picks the engine a parameterised case runs on; each TEST_P below runs once per value.
enum class TEngineKind { SQLite, MySQL };

// Gives the suffix of each instance's name, so a case shows as, for example,
// Engines/EngineTest.ExistsTable/SQLite.
std::string KindName(const ::testing::TestParamInfo<TEngineKind>& info)
{
    return info.param == TEngineKind::SQLite ? "SQLite" : "MySQL";
}

// Fixture shared by both engines: Def is the connection definition and Conn the engine built on
// it, used through the engine-neutral TDataBaseConnection interface.
class EngineTest : public ::testing::TestWithParam<TEngineKind> {
protected:
    // A new temporary directory for each test, so every SQLite case starts from an empty
    // engine.db; scripts written by the tests go here too.
    QTemporaryDir Dir;
    std::shared_ptr<TConnection> Def;
    std::unique_ptr<TDataBaseConnection> Conn;

    // The SQLite case gets a fresh file each time, but every MySQL case uses the same server
    // database, so tables outlive a test and must be recreated.
    void SetUp() override
    {
        if (GetParam() == TEngineKind::SQLite) {
            Def = TestSQLiteConnection(Dir.filePath(QStringLiteral("engine.db")));
            Conn = std::make_unique<TDataBaseConnectionSQLite>(Def);
        } else {
            Def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
            // With no test server the case fails instead of being skipped; a fatal failure in
            // SetUp keeps the test body from running, so the null Conn is never used.
            if (!Def)
                GTEST_FAIL() << kNoTestMySQL;
            Conn = std::make_unique<TDataBaseConnectionMySQL>(Def);
        }
    }
    bool IsMySQL() const { return GetParam() == TEngineKind::MySQL; }
    // Drops before creating so that a table left by an earlier test or run on the shared MySQL
    // database never leaks rows or columns into this one; the column text is pasted in as given.
    void Recreate(const QString& table, const QString& columns)
    {
        Conn->Execute(QStringLiteral("DROP TABLE IF EXISTS ") + table);
        Conn->Execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
    }
    // Turns the packet returned by Select into a client data set, so its field definitions and
    // rows can be inspected.
    std::unique_ptr<TClientDataSet> Load(const QByteArray& packet)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(packet);
        return ds;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::Values(TEngineKind::SQLite, TEngineKind::MySQL), KindName);

TEST_P(EngineTest, SelectPacketCarriesExactFieldDefinitions)
{
    const bool my = IsMySQL();
    // The declarations differ only where the dialects do (AUTO_INCREMENT and TINYINT(1) against
    // AUTOINCREMENT and BOOLEAN); both must yield the same field definitions below.
    Recreate(QStringLiteral("Item"),
             my ? QStringLiteral("ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, Code VARCHAR(20) NOT NULL, "
                                 "Name VARCHAR(100), Fix CHAR(3), Price DECIMAL(18,4) NOT NULL, Qty DOUBLE, "
                                 "Active TINYINT(1), Small SMALLINT, Big BIGINT, Born DATE, Stamp DATETIME, "
                                 "Notes TEXT, Photo BLOB")
                : QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT, Code VARCHAR(20) NOT NULL, "
                                 "Name VARCHAR(100), Fix CHAR(3), Price DECIMAL(18,4) NOT NULL, Qty DOUBLE, "
                                 "Active BOOLEAN, Small SMALLINT, Big BIGINT, Born DATE, Stamp DATETIME, "
                                 "Notes TEXT, Photo BLOB"));
    // The first row covers non-ASCII text, a leap day, a value beyond 32 bits and a two-byte blob
    // written as a hex literal.
    Conn->Execute(QStringLiteral("INSERT INTO Item (Code, Name, Fix, Price, Qty, Active, Small, Big, Born, Stamp, "
                                 "Notes, Photo) VALUES ('A1', 'Jalapeño ñ', 'abc', 1234.5678, 0.25, 1, -3, "
                                 "9000000000, '2024-02-29', '2024-02-29 23:59:58', 'línea', x'00ff')"));
    // The second row leaves every optional column NULL.
    Conn->Execute(QStringLiteral("INSERT INTO Item (Code, Price) VALUES ('B2', 0)"));
    auto ds = Load(Conn->Select(QStringLiteral("SELECT * FROM Item ORDER BY ID")));
    // Size is the character length for text columns and the scale for Price (DECIMAL(18,4) gives
    // 4); the precision is checked apart.
    struct Expect {
        const char* name;
        TFieldType type;
        int size;
        bool required;
    } expects[] = {
        {"ID", ftAutoInc, 0, false},      {"Code", ftWideString, 20, true},  {"Name", ftWideString, 100, false},
        {"Fix", ftFixedWideChar, 3, false}, {"Price", ftFMTBcd, 4, true},    {"Qty", ftFloat, 0, false},
        {"Active", ftBoolean, 0, false},  {"Small", ftSmallint, 0, false},   {"Big", ftLargeint, 0, false},
        {"Born", ftDate, 0, false},       {"Stamp", ftDateTime, 0, false},   {"Notes", ftWideMemo, 0, false},
        {"Photo", ftBlob, 0, false},
    };
    // Thirteen columns in, thirteen definitions out: no column is dropped or added.
    ASSERT_EQ(ds->FieldDefs().Count(), int(std::size(expects)));
    for (const Expect& e : expects) {
        const TFieldDef* d = ds->FieldDefs().Find(QString::fromLatin1(e.name));
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_EQ(d->DataType, e.type) << e.name;
        EXPECT_EQ(d->Size, e.size) << e.name;
        EXPECT_EQ(d->Required, e.required) << e.name;
    }
    EXPECT_EQ(ds->FieldDefs().Find(QStringLiteral("Price"))->Precision, 18);
    ASSERT_EQ(ds->RecordCount(), 2);
    ds->First();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Name"))->AsString(), QString::fromUtf8("Jalapeño ñ"));
    // Currency holds four decimal places as a raw integer, so 1234.5678 is the raw 12345678.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Price"))->AsCurrency(), Currency::FromRaw(12345678));
    // 9000000000 is larger than 2^31 - 1, so a 32-bit read would lose it.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Big"))->AsLargeInt(), 9000000000LL);
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("Active"))->AsBoolean());
    // A DATE column compares equal to the bare date, with no time of day added.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Born"))->AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("Photo"))->AsBytes(), QByteArray("\x00\xff", 2));
    ds->Next();
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("Name"))->IsNull());
}

// The in-process path gives the data set the packet path gives, without the packet.
TEST_P(EngineTest, SelectIntoGivesTheDataSetOfTheSelectPacket)
{
    const bool my = IsMySQL();
    Recreate(QStringLiteral("IntoRows"),
             my ? QStringLiteral("ID INT NOT NULL PRIMARY KEY, Code VARCHAR(20) NOT NULL, Price DECIMAL(18,4), "
                                 "Qty DOUBLE, Born DATE, Stamp DATETIME, Notes TEXT, Photo BLOB")
                : QStringLiteral("ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(20) NOT NULL, Price DECIMAL(18,4), "
                                 "Qty DOUBLE, Born DATE, Stamp DATETIME, Notes TEXT, Photo BLOB"));
    // Row 1 carries 18 digits, the most DECIMAL(18,4) holds; row 2 is all NULL; row 3 has a
    // negative price, a date before 1900, and an empty text and blob.
    Conn->Execute(QStringLiteral("INSERT INTO IntoRows VALUES (1, 'A1', 12345678901234.5678, 0.1, '2024-02-29', "
                                 "'2024-02-29 23:59:58', 'l\u00ednea', x'00ff'), (2, 'B2', NULL, NULL, NULL, NULL, NULL, NULL), "
                                 "(3, 'C3', -1, 2.5, '1850-01-01', '1850-01-01 06:00:00', '', x'')"));
    TParams params;
    // With from = 1 all three rows pass; the self-join gives j.ID 2 and 3 for rows 1 and 2 and
    // NULL for row 3, and puts a second ID column in the result, which both paths must name alike.
    params.CreateParam(ftInteger, QStringLiteral("from")).SetValue(Variant(1));
    const QString sql = QStringLiteral("SELECT i.*, j.ID FROM IntoRows i LEFT JOIN IntoRows j ON j.ID = i.ID + 1 "
                                       "WHERE i.ID >= :from ORDER BY i.ID");
    // The packet path serves as the reference the in-process path is compared with.
    const auto expected = Load(Conn->Select(sql, &params));

    TClientDataSet ds;
    Conn->SelectInto(ds, sql, &params);
    // Equal packets mean the same field definitions and values; RecNo 1 shows the cursor is left
    // on the first record.
    EXPECT_EQ(ds.Data(), expected->Data());
    EXPECT_EQ(ds.RecNo(), 1);
    // The remembered statement keeps the named parameter as written.
    EXPECT_TRUE(Conn->LastSQLStatement().contains(QStringLiteral("i.ID >= :from")));
    // The origin is qualified, so only its end is compared.
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("Price"))->Origin.endsWith(QStringLiteral("Price")));

    // Values and lines are filled in as for Select; persistent fields take the columns by name.
    TClientDataSet persistent;
    // The field is named in lower case and the column Code still fills it, so columns are matched
    // to persistent fields without regard to letter case.
    persistent.CreateField(QStringLiteral("code"), ftWideString, 20);
    // ID is declared as text here, so the integer 3 arrives as the string "3".
    persistent.CreateField(QStringLiteral("ID"), ftString, 10);
    // The pieces are joined into one statement and {0} takes the first value, selecting only the
    // row with ID 3.
    Conn->SelectInto(persistent, QStringList{QStringLiteral("SELECT * FROM IntoRows"), QStringLiteral("WHERE ID = {0}")},
                     {Variant(3)});
    // Only the two persistent fields exist; the other columns of SELECT * are not added.
    ASSERT_EQ(persistent.FieldCount(), 2);
    ASSERT_EQ(persistent.RecordCount(), 1);
    EXPECT_EQ(persistent.FieldByName(QStringLiteral("code"))->AsString(), QStringLiteral("C3"));
    EXPECT_EQ(persistent.FieldByName(QStringLiteral("ID"))->AsString(), QStringLiteral("3"));

    // A statement that fails leaves the data set as it was.
    EXPECT_ANY_THROW(Conn->SelectInto(ds, QStringLiteral("SELECT * FROM Missing")));
    EXPECT_EQ(ds.Data(), expected->Data());
}

TEST_P(EngineTest, OriginsOfQueryFields)
{
    Recreate(QStringLiteral("Orig"), QStringLiteral("ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(10)"));
    auto q = Conn->CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("SELECT o.Code AS C, o.ID, 1 AS One FROM Orig o")};
    q->Open();
    // The origin names the real table, not the alias o, and the underlying column, not the alias
    // C.
    EXPECT_EQ(q->FieldByName(QStringLiteral("C"))->Origin, QStringLiteral("Orig.Code"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("ID"))->Origin, QStringLiteral("Orig.ID"));
    EXPECT_TRUE(q->FieldByName(QStringLiteral("ID"))->Required);
    // ID is the primary key, so it is both required and marked as part of the key.
    EXPECT_TRUE(q->FieldByName(QStringLiteral("ID"))->ProviderFlags.testFlag(pfInKey));
    // A computed column has no table behind it, so its origin stays empty.
    EXPECT_TRUE(q->FieldByName(QStringLiteral("One"))->Origin.isEmpty());
    // RequiredFields off: nothing is marked required.
    Conn->SetRequiredFields(false);
    auto q2 = Conn->CreateDBQuery();
    q2->SQL() = QStringList{QStringLiteral("SELECT ID FROM Orig")};
    q2->Open();
    EXPECT_FALSE(q2->FieldByName(QStringLiteral("ID"))->Required);
}

TEST_P(EngineTest, ExecuteScalarAndParameters)
{
    Recreate(QStringLiteral("Par"), QStringLiteral("ID INTEGER, Name VARCHAR(50), Notes TEXT"));
    TParams p;
    p.AddParam(QStringLiteral("id"), ftInteger).SetValue(Variant(1));
    // The name holds quotes and a backslash, which would break the statement if the value were
    // pasted into the text unescaped.
    p.AddParam(QStringLiteral("name"), ftWideString).SetValue(Variant(QStringLiteral("O'Neil \\ 'x'")));
    p.AddParam(QStringLiteral("notes"), ftMemo).SetValue(Variant(QStringLiteral("memo")));
    Conn->Execute(QStringLiteral("INSERT INTO Par VALUES (:id, :name, :notes)"), &p);
    // The same parameter set is reused; this statement uses only :id, although name and notes are
    // still in it.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT Name FROM Par WHERE ID = :id"), &p).ToString(),
              QStringLiteral("O'Neil \\ 'x'"));
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT Notes FROM Par")).ToString(), QStringLiteral("memo"));
    // No matching row gives a null value rather than an error.
    EXPECT_TRUE(Conn->ExecuteScalar(QStringLiteral("SELECT Name FROM Par WHERE ID = 99")).IsNull());
    // An empty text stays an empty text.
    Conn->Execute(QStringLiteral("INSERT INTO Par VALUES (2, '', NULL)"));
    // Row 2 stores '' in Name, which must come back as an empty, non-null value.
    const Variant empty = Conn->ExecuteScalar(QStringLiteral("SELECT Name FROM Par WHERE ID = 2"));
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.ToString(), QString());
    // The count of 1 shows that {1:s} reaches the server as the same text stored through the :name
    // parameter, quotes and backslash included.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Par WHERE ID = {0} AND Name = {1:s}"),
                                  {Variant(1), Variant(QStringLiteral("O'Neil \\ 'x'"))})
                  .ToInt(),
              1);
    // The two pieces are joined into one statement; rows 1 and 2 give a count of 2.
    EXPECT_EQ(Conn->ExecuteScalar(QStringList{QStringLiteral("SELECT"), QStringLiteral("COUNT(*) FROM Par")}).ToInt(), 2);
}

TEST_P(EngineTest, AffectedRowsOfQueries)
{
    Recreate(QStringLiteral("Aff"), QStringLiteral("A INTEGER, B INTEGER"));
    // Three of the four rows have A = 1.
    Conn->Execute(QStringLiteral("INSERT INTO Aff VALUES (1,0),(1,0),(1,0),(2,0)"));
    auto q = Conn->CreateDBQuery();
    // A query that has run nothing reports zero affected rows.
    EXPECT_EQ(q->AffectedRows(), 0);
    EXPECT_EQ(q->Driver(), Conn->Driver());
    q->SQL() = QStringList{QStringLiteral("UPDATE Aff SET B = 0 WHERE A = 1")};
    q->ExecSQL();
    // B is already 0 in every row, so the expected 3 counts the rows matched, not only those whose
    // value changed.
    EXPECT_EQ(q->AffectedRows(), 3);
    q->SQL() = QStringList{QStringLiteral("UPDATE Missing SET B = 0")};
    EXPECT_ANY_THROW(q->ExecSQL());
    // A failed statement leaves -1 rather than the previous 3.
    EXPECT_EQ(q->AffectedRows(), -1);
    q->SQL() = QStringList{QStringLiteral("SELECT * FROM Aff")};
    q->Open();
    // Opening a SELECT resets the count to 0; the rows are counted by walking the cursor.
    EXPECT_EQ(q->AffectedRows(), 0);
    int rows = 0;
    for (q->First(); !q->Eof(); q->Next())
        ++rows;
    EXPECT_EQ(rows, 4);
}

TEST_P(EngineTest, ExecuteWithLimitDropsTrailingSemicolon)
{
    Recreate(QStringLiteral("Lim"), QStringLiteral("A INTEGER"));
    Conn->Execute(QStringLiteral("INSERT INTO Lim VALUES (1),(1),(1),(1),(1)"));
    // The SQLite case only checks LIMIT on a SELECT and returns early.
    if (!IsMySQL()) {
        // SQLite takes LIMIT on DELETE only when built for it; a SELECT shows the clause works.
        EXPECT_EQ(Load(Conn->Select(QStringLiteral("SELECT * FROM Lim LIMIT 2")))->RecordCount(), 2);
        return;
    }
    // The limit of 2 is appended after the trailing semicolon is removed, so the statement stays
    // valid.
    Conn->Execute(QStringLiteral("DELETE FROM Lim WHERE A = 1;"), 2);
    EXPECT_EQ(Conn->LastSQLStatement(), QStringLiteral("DELETE FROM Lim WHERE A = 1 LIMIT 2"));
    // Five rows less the two deleted leave 3.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Lim")).ToInt(), 3);
}

TEST_P(EngineTest, ExistsTable)
{
    Recreate(QStringLiteral("Item_1"), QStringLiteral("A INTEGER"));
    // ItemX2 exists so that if "_" matched any character, the lookup of Item_2 below would find
    // it.
    Recreate(QStringLiteral("ItemX2"), QStringLiteral("A INTEGER"));
    EXPECT_TRUE(Conn->ExistsTable(QStringLiteral("Item_1")));
    EXPECT_FALSE(Conn->ExistsTable(QStringLiteral("Item_2")));  // "_" is no wildcard
    // "%" must be taken literally as well.
    EXPECT_FALSE(Conn->ExistsTable(QStringLiteral("Item%")));
    // A quote in the name must not break the lookup statement; the table simply does not exist.
    EXPECT_FALSE(Conn->ExistsTable(QStringLiteral("It'em")));
    if (!IsMySQL()) {
        // Only SQLite is checked to find the table in any letter case.
        EXPECT_TRUE(Conn->ExistsTable(QStringLiteral("item_1")));
        EXPECT_TRUE(Conn->ExistsTable(QStringLiteral("ITEM_1")));
    }
}

TEST_P(EngineTest, TransactionsRollBackAndCommit)
{
    Recreate(QStringLiteral("Tx"), QStringLiteral("A INTEGER"));
    Conn->Rollback();  // outside a transaction: nothing
    // Unlike Rollback, Commit with no open transaction raises.
    EXPECT_ANY_THROW(Conn->Commit());
    Conn->StartTransaction();
    // A second start neither raises nor nests: the single Rollback below ends the transaction.
    Conn->StartTransaction();
    EXPECT_TRUE(Conn->InTransaction());
    Conn->Execute(QStringLiteral("INSERT INTO Tx VALUES (1)"));
    Conn->Rollback();
    EXPECT_FALSE(Conn->InTransaction());
    // The insert made inside the transaction is gone.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Tx")).ToInt(), 0);
    Conn->StartTransaction();
    Conn->Execute(QStringLiteral("INSERT INTO Tx VALUES (2)"));
    Conn->Commit();
    // Only the committed row 2 remains.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT SUM(A) FROM Tx")).ToInt(), 2);
}

TEST_P(EngineTest, ScriptsRunFromStreamAndFile)
{
    // Both tables are dropped first, so the check that Sc2 is missing does not depend on an
    // earlier run.
    Conn->Execute(QStringLiteral("DROP TABLE IF EXISTS Sc1"));
    Conn->Execute(QStringLiteral("DROP TABLE IF EXISTS Sc2"));
    // Three statements, each ended by a semicolon and a line break.
    QByteArray script("CREATE TABLE Sc1 (A INTEGER);\nINSERT INTO Sc1 VALUES (1);\nINSERT INTO Sc1 VALUES (2);\n");
    QBuffer buffer(&script);
    buffer.open(QIODevice::ReadOnly);
    Conn->ExecuteScript(&buffer);
    // 1 + 2 = 3 shows all three statements ran.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT SUM(A) FROM Sc1")).ToInt(), 3);

    const QString file = Dir.filePath(QStringLiteral("fail.sql"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second statement fails, the first runs before it and the third comes after it.
    f.write("INSERT INTO Sc1 VALUES (10);\nINSERT INTO Nope VALUES (1);\nCREATE TABLE Sc2 (A INTEGER);\n");
    f.close();
    EXPECT_ANY_THROW(Conn->ExecuteScript(file));
    // The script stops at the first failure, so Sc2 is never created.
    EXPECT_FALSE(Conn->ExistsTable(QStringLiteral("Sc2")));
    // 1 + 2 + 10 = 13: the statement that ran before the failure is kept.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT SUM(A) FROM Sc1")).ToInt(), 13);
    // A script file that cannot be read raises as well.
    EXPECT_ANY_THROW(Conn->ExecuteScript(Dir.filePath(QStringLiteral("missing.sql"))));
}

TEST_P(EngineTest, FailedStatementIsRememberedAndRaised)
{
    EXPECT_THROW(Conn->Select(QStringLiteral("SELECT * FROM NoSuchTable")), EDatabaseError);
    // The failed statement is still remembered, for error reports.
    EXPECT_EQ(Conn->LastSQLStatement(), QStringLiteral("SELECT * FROM NoSuchTable"));
    EXPECT_THROW(Conn->Execute(QStringLiteral("DELETE FROM NoSuchTable")), EDatabaseError);
    EXPECT_EQ(Conn->LastSQLStatement(), QStringLiteral("DELETE FROM NoSuchTable"));
    // The session is still usable.
    EXPECT_EQ(Conn->ExecuteScalar(QStringLiteral("SELECT 1")).ToInt(), 1);
}

TEST_P(EngineTest, NamesAndVersion)
{
    Recreate(QStringLiteral("Listed"), QStringLiteral("A INTEGER"));
    QStringList tables;
    Conn->GetTableNames(tables);
    EXPECT_TRUE(tables.contains(QStringLiteral("Listed")));
    QStringList databases;
    Conn->GetDatabaseNames(databases);
    // The engine lists at least one database name.
    EXPECT_FALSE(databases.isEmpty());
    EXPECT_FALSE(Conn->ServerVersion().isEmpty());
}

TEST_P(EngineTest, QueryOwnerAndCopies)
{
    QObject owner;
    {
        auto q = Conn->CreateDBQuery(&owner);
        // The query's data set is parented to the owner passed in.
        EXPECT_EQ(q->DataSet()->parent(), &owner);
        QStringList sql{QStringLiteral("SELECT :a AS V")};
        q->SetSQL(sql);
        // The query keeps its own copy of the text, so changing the caller's list afterwards has
        // no effect.
        sql[0] = QStringLiteral("changed");
        EXPECT_EQ(q->SQL().join(QString()), QStringLiteral("SELECT :a AS V"));
        // The one named parameter :a is found in the text.
        EXPECT_EQ(q->ParamCount(), 1);
        TParams p;
        p.AddParam(QStringLiteral("a"), ftInteger).SetValue(Variant(5));
        q->SetParams(p);
        // As with the text, the parameters are copied, so the value 6 set afterwards is never seen
        // and Open uses 5.
        p[0].SetValue(Variant(6));
        q->Open();
        EXPECT_EQ(q->GetFieldValue(QStringLiteral("V")).ToInt(), 5);
        // A field that does not exist raises instead of returning null.
        EXPECT_ANY_THROW(q->FieldByName(QStringLiteral("Missing")));
    }
    // Destroying the query also removes its data set from the owner, so nothing is left behind.
    EXPECT_TRUE(owner.children().isEmpty());
}

TEST(SQLiteEngine, StatementsAndRefusals)
{
    QTemporaryDir dir;
    TDataBaseConnectionSQLite conn(TestSQLiteConnection(dir.filePath(QStringLiteral("s.db"))));
    EXPECT_EQ(conn.IdentifierMaxLength(), 65535);
    EXPECT_EQ(conn.GetSQLStatementFromColumns(QStringLiteral("Item")), QStringLiteral("pragma table_info('Item')"));
    // The quote inside the name is doubled, so the table name stays one literal.
    EXPECT_EQ(conn.GetSQLStatementFromColumns(QStringLiteral("It'em")), QStringLiteral("pragma table_info('It''em')"));
    // Both sides go through Upper, so the table name matches in any letter case, while the index
    // name is compared exactly; the lines are separated by CR LF.
    EXPECT_EQ(conn.GetSQLStatementCheckIndex(QStringLiteral("Item"), QStringLiteral("IX'1")),
              QStringLiteral("SELECT * FROM sqlite_master\r\nWHERE Upper(tbl_name) = Upper('Item')\r\n"
                             "AND type = 'index'\r\nAND name = 'IX''1'"));
    // Each call must raise an Exception with exactly this message; ADD_FAILURE is reached only
    // when it does not raise.
    struct Refusal {
        std::function<void()> call;
        const char* message;
    } refusals[] = {
        {[&] { conn.GetSizeDataTable(QStringLiteral("Item")); }, "GetSizeDataTable not supported yet"},
        {[&] { conn.GetSQLStatementCheckTrigger(QStringLiteral("Item"), QStringLiteral("T")); },
         "GetSQLStatementCheckTrigger not implemented yet."},
        {[&] { conn.GetSQLStatementIndexSchema(QStringLiteral("Item")); }, "GetSQLStatementIndexSchema not supported"},
    };
    for (const Refusal& r : refusals) {
        try {
            r.call();
            ADD_FAILURE() << r.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(r.message));
        }
    }
    // The index check finds an index of that exact name on the table, in any letter case.
    conn.Execute(QStringLiteral("CREATE TABLE Item (A INTEGER)"));
    conn.Execute(QStringLiteral("CREATE INDEX IX_A ON Item (A)"));
    auto ds = std::make_unique<TClientDataSet>();
    // The table is asked for as ITEM but was created as Item; the one index is still found.
    ds->SetData(conn.Select(conn.GetSQLStatementCheckIndex(QStringLiteral("ITEM"), QStringLiteral("IX_A"))));
    EXPECT_EQ(ds->RecordCount(), 1);
    // The columns listing gives no row for a missing table.
    ds->SetData(conn.Select(conn.GetSQLStatementFromColumns(QStringLiteral("Missing"))));
    EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(SQLiteEngine, EncryptedFileNeedsTheDefinitionsPassword)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("enc.db"));
    {
        // The key goes into the definition as its password; the inner scope closes the connection
        // before the file is read.
        TDataBaseConnectionSQLite conn(TestSQLiteConnection(path, QStringLiteral("clave")));
        conn.Execute(QStringLiteral("CREATE TABLE S (V TEXT)"));
        conn.Execute(QStringLiteral("INSERT INTO S VALUES ('secreto')"));
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The stored text does not appear in the raw file, so its contents are encrypted.
    EXPECT_FALSE(f.readAll().contains("secreto"));
    TDataBaseConnectionSQLite plain(TestSQLiteConnection(path));
    // Opening without the key fails instead of showing an empty database.
    EXPECT_THROW(plain.Open(), EDatabaseError);
    TDataBaseConnectionSQLite keyed(TestSQLiteConnection(path, QStringLiteral("clave")));
    EXPECT_EQ(keyed.ExecuteScalar(QStringLiteral("SELECT V FROM S")).ToString(), QStringLiteral("secreto"));
}

TEST(SQLiteEngine, MissingFileOpensAsNewDatabase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.db"));
    TDataBaseConnectionSQLite conn(TestSQLiteConnection(path));
    // Opening a path that does not exist creates the file.
    conn.Open();
    EXPECT_TRUE(QFile::exists(path));
    QStringList tables;
    conn.GetTableNames(tables);
    EXPECT_TRUE(tables.isEmpty());
}

TEST(MySQLEngine, StatementsByteForByte)
{
    // The statements are only built, never run, so no server is needed.
    auto def = TConnection::Create();
    def->SetDriver(QStringLiteral("MySQL"));
    def->SetDatabase(QStringLiteral("erp"));
    TDataBaseConnectionMySQL conn(def);
    EXPECT_EQ(conn.IdentifierMaxLength(), 64);
    // MySQL quotes identifiers with backticks.
    EXPECT_EQ(conn.Prefix(), QStringLiteral("`"));
    EXPECT_EQ(conn.GetSQLStatementFromColumns(QStringLiteral("Item")), QStringLiteral("SHOW COLUMNS FROM `Item`"));
    // The expected text ends with a space, so the comparison is exact to the last byte.
    EXPECT_EQ(conn.GetSQLStatementCheckIndex(QStringLiteral("Item"), QStringLiteral("IX_ITEM_CODE")),
              QStringLiteral("show indexes from `Item` where key_name = 'IX_ITEM_CODE' "));
    EXPECT_EQ(conn.GetSQLStatementCheckIndex(QStringLiteral("Item"), QStringLiteral("IX'A")),
              QStringLiteral("show indexes from `Item` where key_name = 'IX''A' "));
    // The schema in the statement is the definition's database, erp.
    EXPECT_EQ(conn.GetSQLStatementCheckTrigger(QStringLiteral("Item"), QStringLiteral("TR_Item")),
              QStringLiteral("select 1 from information_schema.TRIGGERS\r\nwhere TRIGGER_SCHEMA='erp'\r\n"
                             "and TRIGGER_NAME='TR_Item'\r\nand EVENT_OBJECT_TABLE='Item'"));
    EXPECT_EQ(conn.GetSQLStatementIndexSchema(QStringLiteral("Item")), QStringLiteral("SHOW INDEX FROM `Item`"));
}

TEST(MySQLEngine, SessionSettingsOnEveryConnect)
{
    auto def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
    if (!def)
        GTEST_FAIL() << kNoTestMySQL;
    TDataBaseConnectionMySQL conn(def);
    // Each new session sets both time-outs to 180 seconds.
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.wait_timeout")).ToInt(), 180);
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.interactive_timeout")).ToInt(), 180);
    conn.SetTransactionIsolationLevel(tilRepeatableRead);
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.tx_isolation")).ToString(),
              QStringLiteral("REPEATABLE-READ"));
    conn.Close();
    // Closing and opening again runs the session setup again, and the chosen isolation level is
    // applied too.
    conn.Open();  // the level and the time-outs survive a reconnect
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.tx_isolation")).ToString(),
              QStringLiteral("REPEATABLE-READ"));
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.wait_timeout")).ToInt(), 180);
}

namespace {

// Kills a session from another one and waits until the server has let it go.
void KillSession(TDataBaseConnection& other, const Variant& id)
{
    // KILL is sent from a different session, since a session cannot wait for its own removal.
    other.Execute(QStringLiteral("KILL %1").arg(id.ToInt64()));
    // Polls at most 200 times, 25 ms apart (about 5 s), and returns quietly if the session is
    // still listed at the end.
    for (int i = 0; i < 200; ++i) {
        const Variant left = other.ExecuteScalar(
            QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(id.ToInt64()));
        if (left.ToInt() == 0)
            return;
        QThread::msleep(25);
    }
}

// Returns the message of an Exception thrown by f, or an empty string when nothing is thrown;
// other exception types pass through.
QString ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

// A session killed on the server (as a restart or an administrator does) is replaced at once by the
// next statement; one killed inside a transaction ends that transaction with a clear message.
TEST(MySQLEngine, LostSessionsAreReplacedAtOnce)
{
    auto def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
    if (!def)
        GTEST_FAIL() << kNoTestMySQL;
    TDataBaseConnectionMySQL conn(def);
    // A second connection on the same definition kills and watches the first.
    TDataBaseConnectionMySQL admin(def);
    conn.Execute(QStringLiteral("DROP TABLE IF EXISTS Lost"));
    conn.Execute(QStringLiteral("CREATE TABLE Lost (A INT) ENGINE=InnoDB"));

    // Outside a transaction: the next statement runs, on a new session.
    const Variant first = conn.ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()"));
    KillSession(admin, first);
    // The session is gone, yet the insert succeeds, so the connection reconnected before running
    // it.
    conn.Execute(QStringLiteral("INSERT INTO Lost VALUES (1)"));
    const Variant second = conn.ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()"));
    // A new session id confirms a new connection was made.
    EXPECT_NE(second.ToInt64(), first.ToInt64());
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Lost")).ToInt(), 1);

    // Inside a transaction: its statements fail with a message that says it is over, and the
    // connection knows it is no longer in one.
    conn.StartTransaction();
    // Row 2 is written inside a transaction that the kill will end uncommitted.
    conn.Execute(QStringLiteral("INSERT INTO Lost VALUES (2)"));
    KillSession(admin, second);
    const QString message = ErrorOf([&] { conn.Execute(QStringLiteral("INSERT INTO Lost VALUES (3)")); });
    EXPECT_TRUE(message.contains(QStringLiteral("lost inside a transaction"))) << qPrintable(message);
    // The connection already counts itself outside a transaction, so Commit fails and Rollback is
    // harmless.
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_FALSE(ErrorOf([&] { conn.Commit(); }).isEmpty());
    EXPECT_NO_THROW(conn.Rollback());
    conn.StartTransaction();
    EXPECT_TRUE(conn.InTransaction());
    conn.Execute(QStringLiteral("INSERT INTO Lost VALUES (4)"));
    conn.Commit();
    TClientDataSet rows;
    rows.SetData(conn.Select(QStringLiteral("SELECT A FROM Lost ORDER BY A")));
    QList<int> values;
    for (rows.First(); !rows.Eof(); rows.Next())
        values.append(rows.Fields(0)->AsInteger());
    EXPECT_EQ(values, (QList<int>{1, 4}));  // the lost transaction's row is gone, nothing ran twice

    // Killed while a statement runs: that statement fails, the next one connects again.
    const Variant third = conn.ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()"));
    QString during;
    // The 20-second sleep keeps the statement running while the main thread kills its session.
    std::thread worker([&] { during = ErrorOf([&] { conn.ExecuteScalar(QStringLiteral("SELECT SLEEP(20)")); }); });
    // Waits at most 100 times 50 ms (about 5 s) until the SLEEP shows in the process list, so the
    // kill lands during the statement.
    for (int i = 0; i < 100; ++i) {
        const Variant state = admin.ExecuteScalar(
            QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1 AND INFO LIKE 'SELECT SLEEP%'")
                .arg(third.ToInt64()));
        if (state.ToInt() > 0)
            break;
        QThread::msleep(50);
    }
    KillSession(admin, third);
    // The worker ends as soon as the killed statement raises, well before the 20 seconds.
    worker.join();
    EXPECT_TRUE(during.contains(QStringLiteral("connection to the MySQL server at"))) << qPrintable(during);
    EXPECT_TRUE(during.contains(QStringLiteral("was lost"))) << qPrintable(during);
    // Rows 1 and 4 are still there, read through a new session.
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM Lost")).ToInt(), 2);
}

TEST(MySQLEngine, SizeOfTables)
{
    auto def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
    if (!def)
        GTEST_FAIL() << kNoTestMySQL;
    TDataBaseConnectionMySQL conn(def);
    conn.Execute(QStringLiteral("DROP TABLE IF EXISTS Sized"));
    conn.Execute(QStringLiteral("CREATE TABLE Sized (A INT) ENGINE=InnoDB"));
    // Even an empty InnoDB table takes some space, so the size is above 0.
    EXPECT_GT(conn.GetSizeDataTable(QStringLiteral("Sized")), 0);
    // A missing table gives 0 instead of raising.
    EXPECT_EQ(conn.GetSizeDataTable(QStringLiteral("NoSuchTable")), 0);
}

TEST(MySQLEngine, ServerOnlyOpenCreatesTheDatabase)
{
    auto def = TestMySQLConnection(QStringLiteral("qtv_connections_engine"));
    if (!def)
        GTEST_FAIL() << kNoTestMySQL;
    // The definition now names a database that the test itself drops and creates.
    def->SetDatabase(QStringLiteral("qtv_connections_engine_new"));
    TDataBaseConnectionMySQL server(def);
    // A server-only connection does not select the database, so it can run while the database is
    // missing.
    server.ServerOnly = true;
    server.Execute(QStringLiteral("DROP DATABASE IF EXISTS qtv_connections_engine_new"));
    TDataBaseConnectionMySQL plain(def);
    // A normal connection needs the database to exist and fails while it is missing.
    EXPECT_THROW(plain.Open(), EDatabaseError);
    QStringList names;
    server.GetDatabaseNames(names);
    EXPECT_FALSE(names.contains(QStringLiteral("qtv_connections_engine_new")));
    server.Execute(QStringLiteral("CREATE DATABASE qtv_connections_engine_new"));
    // Once the database exists, the same connection object opens without error.
    plain.Open();
    EXPECT_EQ(plain.ExecuteScalar(QStringLiteral("SELECT DATABASE()")).ToString(),
              QStringLiteral("qtv_connections_engine_new"));
    // The database is dropped again so the next run starts without it.
    server.Execute(QStringLiteral("DROP DATABASE qtv_connections_engine_new"));
}

TEST(Registry, EnginesAreMadeForTheirDrivers)
{
    // Registers the engines so that definitions can build them by driver name.
    RegisterDataBaseEngines();
    QTemporaryDir dir;
    auto sqlite = TestSQLiteConnection(dir.filePath(QStringLiteral("r.db")));
    // The engine is chosen from the definition's SQLite driver.
    auto conn = sqlite->CreateDBConnection();
    ASSERT_NE(dynamic_cast<TDataBaseConnectionSQLite*>(conn.get()), nullptr);
    auto my = TConnection::Create();
    // The driver is given in lower case and still yields the MySQL engine; this connection is
    // never opened.
    my->SetDriver(QStringLiteral("mysql"));
    auto myConn = my->CreateDBConnection();
    EXPECT_NE(dynamic_cast<TDataBaseConnectionMySQL*>(myConn.get()), nullptr);
}
