// The SQL Server engine against a real server, when QTV_TEST_MSSQL names one
// ("host=...;port=...;user=...;password=...;database=..."); skipped otherwise.
#include "connections/mssql/MSSQLEngine.h"
#include "support/DbTestServer.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<TConnection> LiveDefinition()
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MSSQL", options))
        return nullptr;
    return TestDefinition(QStringLiteral("TestMSSQL"), QStringLiteral("MSSQL"), options);
}

class MSSQLLive : public ::testing::Test {
protected:
    std::shared_ptr<TConnection> Def;
    std::unique_ptr<TDataBaseConnectionMSSQL> Db;
    void SetUp() override
    {
        Def = LiveDefinition();
        if (!Def)
            GTEST_SKIP() << "QTV_TEST_MSSQL is not set: no SQL Server to test against";
        Db = std::make_unique<TDataBaseConnectionMSSQL>(Def);
        Db->Open();
    }
    Variant Scalar(const QString& sql) { return Db->ExecuteScalar(sql); }
    std::unique_ptr<TClientDataSet> Load(const QString& sql)
    {
        auto ds = std::make_unique<TClientDataSet>();
        ds->SetData(Db->Select(sql));
        return ds;
    }
};

} // namespace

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
    Db->Execute(QStringLiteral("IF OBJECT_ID('QtvItem', 'U') IS NOT NULL DROP TABLE QtvItem"));
    Db->Execute(QStringLiteral("CREATE TABLE QtvItem (ID INT IDENTITY(1,1) NOT NULL PRIMARY KEY, Code NVARCHAR(20) NOT NULL, "
                               "Price DECIMAL(18,4) NOT NULL DEFAULT 0, Name NVARCHAR(100) NULL)"));
    Db->Execute(QStringLiteral("CREATE INDEX IX_QTVITEM_CODE ON QtvItem (Code DESC)"));
    Db->Execute(QStringLiteral("CREATE TRIGGER TR_QtvItem ON QtvItem AFTER INSERT AS SET NOCOUNT ON"));
    EXPECT_TRUE(Db->ExistsTable(QStringLiteral("qtvitem")));
    EXPECT_FALSE(Db->ExistsTable(QStringLiteral("QtvMissing")));

    auto cols = Load(Db->GetSQLStatementFromColumns(QStringLiteral("QtvItem")));
    ASSERT_EQ(cols->RecordCount(), 4);
    cols->First();
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Field"))->AsString(), QStringLiteral("ID"));
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Key"))->AsString(), QStringLiteral("PRI"));
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Extra"))->AsString(), QStringLiteral("auto_increment"));
    cols->Next();
    EXPECT_TRUE(cols->FieldByName(QStringLiteral("Key"))->IsNull());
    EXPECT_EQ(cols->FieldByName(QStringLiteral("Extra"))->AsString(), QString());

    EXPECT_EQ(Load(Db->GetSQLStatementCheckIndex(QStringLiteral("QtvItem"), QStringLiteral("IX_QTVITEM_CODE")))->RecordCount(), 1);
    EXPECT_EQ(Load(Db->GetSQLStatementCheckIndex(QStringLiteral("QtvItem"), QStringLiteral("IX_NONE")))->RecordCount(), 0);
    EXPECT_EQ(Load(Db->GetSQLStatementCheckTrigger(QStringLiteral("QtvItem"), QStringLiteral("TR_QtvItem")))->RecordCount(), 1);
    auto idx = Load(Db->GetSQLStatementIndexSchema(QStringLiteral("QtvItem")));
    ASSERT_EQ(idx->RecordCount(), 2);
    idx->Last();
    EXPECT_EQ(idx->FieldByName(QStringLiteral("Key_name"))->AsString(), QStringLiteral("IX_QTVITEM_CODE"));
    EXPECT_EQ(idx->FieldByName(QStringLiteral("Non_unique"))->AsInteger(), 1);
    EXPECT_TRUE(idx->FieldByName(QStringLiteral("Collation"))->IsNull());

    Db->Execute(QStringLiteral("INSERT INTO QtvItem (Code, Name) VALUES ('A', N'Jalapeño'), ('B', 'please delete me'), ('C', 'x')"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT @@IDENTITY")).ToInt(), 3);
    EXPECT_GE(Db->GetSizeDataTable(QStringLiteral("QtvItem")), 0);
    Db->Execute(QStringLiteral("UPDATE QtvItem SET Name = 'please delete me'"), 1);
    EXPECT_EQ(Db->LastSQLStatement(), QStringLiteral("UPDATE TOP(1) QtvItem SET Name = 'please delete me'"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM QtvItem WHERE Name = 'please delete me'")).ToInt(), 2);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Name FROM QtvItem WHERE Code = 'A'")).ToString(), QString::fromUtf8("Jalapeño"));
    Db->Execute(QStringLiteral("DROP TABLE QtvItem"));
}

TEST_F(MSSQLLive, ServerOnlyOpenAndNames)
{
    TDataBaseConnectionMSSQL server(Def);
    server.ServerOnly = true;
    server.Open();
    EXPECT_EQ(server.ExecuteScalar(QStringLiteral("SELECT DB_NAME()")).ToString(), QStringLiteral("master"));
    QStringList names;
    server.GetDatabaseNames(names);
    EXPECT_TRUE(names.contains(QStringLiteral("master")));
    EXPECT_FALSE(Db->ServerVersion().isEmpty());
}
