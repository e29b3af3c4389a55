// The SQL Server engine without a server: its statement texts byte for byte, its row limits,
// its session settings, its ODBC connection and its place in the registry.
#include "connections/mssql/MSSQLEngine.h"

#include "platform/db/OdbcDriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Statement texts print as text when a comparison fails.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

std::shared_ptr<TConnection> Definition(const QString& driver = QStringLiteral("MSSQL"))
{
    auto c = TConnection::Create();
    c->SetName(QStringLiteral("Shop"));
    c->SetDriver(driver);
    c->SetServer(QStringLiteral("127.0.0.1"));
    c->SetPort(1);  // nothing listens there: a connect fails at once
    c->SetUsername(QStringLiteral("sa"));
    c->SetPassword(QStringLiteral("secret"));
    c->SetDatabase(QStringLiteral("ERP"));
    return c;
}

// Shows the options the engine hands to its driver.
class TOpenEngine : public TDataBaseConnectionMSSQL {
public:
    using TDataBaseConnectionMSSQL::TDataBaseConnectionMSSQL;
    using TDataBaseConnectionMSSQL::ConnectOptions;
};

// Records the statements run on it.
class TRecordingDriver : public TDbDriver {
public:
    QStringList Statements;
    QString DriverName() const override { return QStringLiteral("Recording"); }
    void Connect(const TDbConnectOptions&) override {}
    void Disconnect() override {}
    bool Connected() const override { return true; }
    void Execute(const QString& sql, const TDbParams& params, TDbRowSink*) override
    {
        EXPECT_TRUE(params.isEmpty());
        Statements.append(sql);
    }
    void ExecuteScript(const QString&) override {}
    qint64 AffectedRows() const override { return 0; }
    qint64 LastInsertId() const override { return 0; }
    void SetIsolationLevel(TDbIsolationLevel) override {}
    void StartTransaction() override {}
    void Commit() override {}
    void Rollback() override {}
    bool InTransaction() const override { return false; }
    QString ServerVersion() override { return QString(); }
    QString DatabaseName() const override { return QString(); }
    QStringList DatabaseNames() override { return {}; }
    QStringList TableNames() override { return {}; }
};

} // namespace

TEST(MSSQLStatements, ColumnsListingByteForByte)
{
    TDataBaseConnectionMSSQL db(Definition());
    const QString expected = QStringLiteral(
        "SELECT\r\n"
        "\t C.COLUMN_NAME AS Field,\r\n"
        "\t C.COLUMN_DEFAULT as [Default],\r\n"
        "CASE\r\n"
        "  WHEN T.CONSTRAINT_NAME IS NOT NULL\r\n"
        "  THEN 'PRI' \r\n"
        "  ELSE NULL\r\n"
        "END AS [Key],\r\n"
        "CASE\r\n"
        // OBJECT_ID parses its text as a name: the table's schema and name go quoted.
        "  WHEN EXISTS(SELECT 1 FROM sys.identity_columns  where "
        "object_id=OBJECT_ID(QUOTENAME(C.TABLE_SCHEMA) + '.' + QUOTENAME(C.TABLE_NAME)) AND name=C.COLUMN_NAME)\r\n"
        "  THEN 'auto_increment' \r\n"
        "  ELSE '' \r\n"
        "END AS Extra\r\n"
        "FROM INFORMATION_SCHEMA.COLUMNS C\r\n"
        "LEFT JOIN (\r\n"
        "\t SELECT TC.TABLE_SCHEMA, TC.TABLE_NAME, TC.CONSTRAINT_NAME, CCU.COLUMN_NAME\r\n"
        "\t FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS TC\r\n"
        "\t INNER JOIN INFORMATION_SCHEMA.CONSTRAINT_COLUMN_USAGE CCU ON\r\n"
        "\t   CCU.TABLE_SCHEMA = TC.TABLE_SCHEMA AND\r\n"
        "\t   CCU.TABLE_NAME = TC.TABLE_NAME AND\r\n"
        "\t   CCU.CONSTRAINT_NAME = TC.CONSTRAINT_NAME AND\r\n"
        "\t\t TC.CONSTRAINT_TYPE = 'PRIMARY KEY')\r\n"
        "AS T ON\r\n"
        "\t T.TABLE_SCHEMA = C.TABLE_SCHEMA AND\r\n"
        "\t T.TABLE_NAME = C.TABLE_NAME AND\r\n"
        "\t T.COLUMN_NAME = C.COLUMN_NAME\r\n"
        // Upper-cased on both sides, or a case-sensitive collation finds no column of Item.
        "WHERE UPPER(C.TABLE_NAME) = UPPER(N'ITEM')");
    EXPECT_EQ(db.GetSQLStatementFromColumns(QStringLiteral("Item")), expected);
    EXPECT_EQ(expected.count(QStringLiteral("\r\n")), 26);
    const QString head = expected.chopped(6);  // all but the name, its closing apostrophe and ")"
    struct Case {
        const char* name;
        const char* filled;
    } cases[] = {
        {"item_1", "ITEM_1')"},
        {"ñandú", "ñANDú')"},        // only ASCII letters are upper-cased
        {"O'Hara", "O''HARA')"},    // the apostrophe no longer ends the literal
        {"%s%1", "%S%1')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db.GetSQLStatementFromColumns(QString::fromUtf8(c.name)), head + QString::fromUtf8(c.filled)) << c.name;
}

TEST(MSSQLStatements, IndexAndTriggerChecksByteForByte)
{
    TDataBaseConnectionMSSQL db(Definition());
    struct Case {
        const char* table;
        const char* other;
        const char* index;
        const char* trigger;
    } cases[] = {
        {"Item", "IX_ITEM_CODE",
         "select 1\r\nfrom sys.indexes i\r\ninner join sys.objects o on o.object_id = i.object_id\r\n"
         "where o.type in ('U')\r\nand o.name = 'Item' \r\nand i.name = 'IX_ITEM_CODE' ",
         "SELECT\r\n  1\r\nFROM sys.triggers t\r\nLEFT JOIN sys.all_objects o ON t.parent_id = o.object_id\r\n"
         "WHERE o.name='Item'\r\nAND t.name='IX_ITEM_CODE'"},
        {"D'Item", "IX_'X'",
         "select 1\r\nfrom sys.indexes i\r\ninner join sys.objects o on o.object_id = i.object_id\r\n"
         "where o.type in ('U')\r\nand o.name = 'D''Item' \r\nand i.name = 'IX_''X''' ",
         "SELECT\r\n  1\r\nFROM sys.triggers t\r\nLEFT JOIN sys.all_objects o ON t.parent_id = o.object_id\r\n"
         "WHERE o.name='D''Item'\r\nAND t.name='IX_''X'''"},
    };
    for (const Case& c : cases) {
        const QString table = QString::fromUtf8(c.table), other = QString::fromUtf8(c.other);
        EXPECT_EQ(db.GetSQLStatementCheckIndex(table, other), QString::fromUtf8(c.index)) << c.table;
        EXPECT_EQ(db.GetSQLStatementCheckTrigger(table, other), QString::fromUtf8(c.trigger)) << c.table;
    }
}

TEST(MSSQLStatements, IndexSchemaByteForByte)
{
    TDataBaseConnectionMSSQL db(Definition());
    const QString expected = QStringLiteral(
        "SELECT\r\n"
        "  tab.[name]              AS [Table],\r\n"
        "  ABS(idx.[is_unique]-1)  AS [Non_unique],\r\n"
        "  idx.[name]              AS [Key_name],\r\n"
        "  idxc.[index_column_id]  AS [Seq_in_index],\r\n"
        "  allc.[name]             AS [Column_name],\r\n"
        "  CASE WHEN idxc.[is_descending_key] = 1 THEN NULL\r\n"
        "  ELSE 'A' END          AS [Collation],\r\n"
        "  idx.[is_primary_key]\r\n"
        "FROM sys.[tables] AS tab\r\n"
        "INNER JOIN sys.[indexes]       idx  ON idx.[object_id]  = tab.[object_id]\r\n"
        "INNER JOIN sys.[index_columns] idxc ON idxc.[object_id] = idx.[object_id] AND  idxc.[index_id] = idx.[index_id]\r\n"
        "INNER JOIN sys.[all_columns]   allc ON allc.[object_id] = tab.[object_id] AND allc.[column_id] = idxc.[column_id]\r\n"
        "WHERE tab.[name] = 'It''em'\r\n"
        "  AND idx.[is_disabled] = 0\r\n"
        "ORDER BY tab.[name], idx.[index_id], idxc.[index_column_id]");
    EXPECT_EQ(db.GetSQLStatementIndexSchema(QStringLiteral("It'em")), expected);
}

TEST(MSSQLEngine, QuotesLimitsAndIdentifiers)
{
    TDataBaseConnectionMSSQL db(Definition());
    EXPECT_EQ(db.Prefix(), QStringLiteral("["));
    EXPECT_EQ(db.Suffix(), QStringLiteral("]"));
    EXPECT_EQ(db.IdentifierMaxLength(), 128);
    EXPECT_EQ(db.Driver(), drMSSQL);
    EXPECT_EQ(db.Name(), QStringLiteral("Shop"));
    EXPECT_FALSE(db.InTransaction());
    db.SetParseQueryBeforeRun(true);
    EXPECT_EQ(db.GetFixedStatement(QStringLiteral("SELECT [A] FROM [T] WHERE B = 'C:\\[x]'")),
              QStringLiteral("SELECT [A] FROM [T] WHERE B = 'C:\\[x]'"));
    auto q = db.CreateDBQuery();
    EXPECT_EQ(q->Driver(), drMSSQL);
    EXPECT_EQ(q->DataBaseConnection(), &db);
    EXPECT_NE(dynamic_cast<TDataBaseQueryMSSQL*>(q.get()), nullptr);
}

TEST(MSSQLEngine, TopGoesOnlyAfterTheLeadingKeyword)
{
    struct Case {
        const char* statement;
        const char* limited;
    } cases[] = {
        {"delete from T", "DELETE TOP(10) from T"},
        {"UPDATE T SET X=1", "UPDATE TOP(10) T SET X=1"},
        {"  Update T SET X=1 ", "UPDATE TOP(10) T SET X=1"},
        {"UPDATE T SET Note = 'please delete me'", "UPDATE TOP(10) T SET Note = 'please delete me'"},
        {"DELETE FROM T WHERE Note = 'an update here'", "DELETE TOP(10) FROM T WHERE Note = 'an update here'"},
        {"SELECT 'please delete me'", "SELECT 'please delete me'"},
        {"INSERT INTO Log SELECT ' update ' FROM T", "INSERT INTO Log SELECT ' update ' FROM T"},
        {"UPDATE\tT SET X=1", "UPDATE\tT SET X=1"},  // no blank after the keyword: no limit, as before
        {"UPDATED_AT = 1", "UPDATED_AT = 1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDataBaseConnectionMSSQL::AddTopClause(QString::fromUtf8(c.statement), 10), QString::fromUtf8(c.limited))
            << c.statement;
}

TEST(MSSQLEngine, EveryConnectSetsLockTimeOutAndDateOrder)
{
    TDataBaseConnectionMSSQL db(Definition());
    TRecordingDriver driver;
    db.MSSQLConnectionAfterConnect(driver);
    EXPECT_EQ(driver.Statements, (QStringList{QStringLiteral("SET LOCK_TIMEOUT 60000"), QStringLiteral("SET DATEFORMAT ymd")}));
}

TEST(MSSQLEngine, OdbcConnectionThroughFreeTDS)
{
    TOpenEngine db(Definition());
    auto* driver = dynamic_cast<TOdbcDriver*>(db.GetInternalDataBaseConnection());
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(QFile::exists(driver->Dialect().Driver)) << driver->Dialect().Driver.toStdString();
    EXPECT_TRUE(driver->Dialect().Driver.endsWith(QStringLiteral("libtdsodbc.so")));
    TDbConnectOptions o = db.ConnectOptions();
    EXPECT_EQ(driver->ConnectionString(o),
              QStringLiteral("DRIVER=") + driver->Dialect().Driver +
                  QStringLiteral(";SERVER=127.0.0.1;PORT=1;UID=sa;PWD=secret;DATABASE=ERP;ClientCharset=UTF-8;"
                                 "TDS_Version=7.4;"));
    // The server-only open logs in to master, so a missing database can be created.
    db.ServerOnly = true;
    o = db.ConnectOptions();
    EXPECT_TRUE(driver->ConnectionString(o).contains(QStringLiteral(";DATABASE=master;")));
    EXPECT_EQ(o.ConnectTimeout, 30);
}

TEST(MSSQLEngine, UnreachableServerIsADatabaseError)
{
    TDataBaseConnectionMSSQL db(Definition());
    EXPECT_THROW(db.Open(), EDAError);
    // A query opens on the way and fails the same; the statement is still remembered.
    EXPECT_THROW(db.Execute(QStringLiteral("DELETE FROM Item")), EDAError);
    EXPECT_EQ(db.LastSQLStatement(), QStringLiteral("DELETE FROM Item"));
    EXPECT_FALSE(db.GetInternalDataBaseConnection()->Connected());
}

TEST(MSSQLEngine, SizeFromSpaceUsedText)
{
    struct Case {
        const char* text;
        qint64 bytes;
    } cases[] = {{"72 KB", 73728}, {"0 KB", 0}, {" 1024KB ", 1048576}, {"", 0}, {"n/a", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TDataBaseConnectionMSSQL::SizeFromSpaceUsed(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(MSSQLEngine, SelectableFromTheSettingsFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Connections]\r\nShop=3060\r\n[Shop]\r\nDriver=MSSQL\r\nServer=[blank]127.0.0.1\r\nPort=1\r\n"
            "Database=[blank]ERP\r\nUsername=[blank]sa\r\nPassword=[blank]secret\r\n");
    f.close();
    RegisterMSSQLEngine();
    RegisterMSSQLEngine();  // twice is harmless
    TConnections registry(path, QStringList{QStringLiteral("program")});
    auto definition = registry.GetItem(QStringLiteral("Shop"));
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->GetDriverOption(), drMSSQL);
    std::shared_ptr<TDataBaseConnection> engine = definition->CreateDBConnection();
    auto* mssql = dynamic_cast<TDataBaseConnectionMSSQL*>(engine.get());
    ASSERT_NE(mssql, nullptr);
    EXPECT_EQ(mssql->Connection()->Server(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(mssql->Connection()->Username(), QStringLiteral("sa"));
    RegisterDBConnectionFactory(drMSSQL, nullptr);
}

// The connection's Execute with a limit writes SQL Server's TOP only after the leading keyword.
TEST(MSSQLEngine, ExecuteWithLimitTouchesOnlyTheLeadingKeyword)
{
    TDataBaseConnectionMSSQL db(Definition());
    for (const char* statement : {"UPDATE T SET Note = 'please delete me'", "DELETE FROM T WHERE Note = ' update '",
                                  "SELECT 'please delete me'"}) {
        const QString text = QString::fromUtf8(statement);
        EXPECT_THROW(db.Execute(text, 10), EDAError);  // nothing listens: the text is still remembered
        EXPECT_EQ(db.LastSQLStatement(), TDataBaseConnectionMSSQL::AddTopClause(text, 10)) << statement;
    }
}
