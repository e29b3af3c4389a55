// The SQL Server engine without a server: its statement texts byte for byte, its row limits,
// its session settings, its ODBC connection and its place in the registry.
#include "connections/mssql/MSSQLEngine.h"

#include "connections/dump/Dump.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/OdbcDriver.h"
#include "support/MSSQLReader.h"

#include <QFile>
#include <QRegularExpression>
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

// One SQL Server session by the documented rules, for the statements a table dump and the
// engine's failure path send: IDENTITY_INSERT is on for one table at a time (SET ... ON for
// another is Msg 8107; an IF EXISTS condition before it is taken as true), BEGIN/COMMIT/ROLLBACK
// count @@TRANCOUNT, and the first INSERT into FailTable fails: a run-time error (Msg 2627) that
// XACT_ABORT turns into a rollback of the transaction, or a compile error (Msg 207) that it
// leaves alone. Either ends the script there.
class TSessionDriver : public TDbDriver {
public:
    QString FailTable;
    bool CompileError = false;
    bool CallerTransaction = false;
    QString IdentityOn;
    int TranCount = 0;
    QStringList Sent;

    QString DriverName() const override { return QStringLiteral("Session"); }
    void Connect(const TDbConnectOptions&) override {}
    void Disconnect() override {}
    bool Connected() const override { return true; }
    void Execute(const QString& sql, const TDbParams&, TDbRowSink*) override { Run(sql); }
    void ExecuteScript(const QString& script) override
    {
        for (const QString& statement : SplitOdbcScript(script))
            Run(statement);
    }
    qint64 AffectedRows() const override { return 0; }
    qint64 LastInsertId() const override { return 0; }
    void SetIsolationLevel(TDbIsolationLevel) override {}
    void StartTransaction() override {}
    void Commit() override {}
    void Rollback() override {}
    bool InTransaction() const override { return CallerTransaction; }
    QString ServerVersion() override { return QString(); }
    QString DatabaseName() const override { return QString(); }
    QStringList DatabaseNames() override { return {}; }
    QStringList TableNames() override { return {}; }

private:
    void Run(const QString& statement)
    {
        QString s = statement.trimmed();
        if (s.endsWith(u';'))
            s.chop(1);
        Sent.append(s);
        static const QRegularExpression identity(QStringLiteral(R"(SET IDENTITY_INSERT (\[.*\]) (ON|OFF)$)"));
        const QRegularExpressionMatch m = identity.match(s);
        if (m.hasMatch()) {
            QString table;
            qsizetype i = 0;
            const QString quoted = m.captured(1);
            EXPECT_TRUE(mssql_reader::ReadBracketName(quoted, i, table) && i == quoted.size()) << s.toStdString();
            if (m.captured(2) == QLatin1String("ON")) {
                if (!IdentityOn.isEmpty() && IdentityOn != table)
                    throw EDAError(QStringLiteral("Msg 8107: IDENTITY_INSERT is already ON for table '%1'. Cannot perform SET "
                                                  "operation for table '%2'.").arg(IdentityOn, table));
                IdentityOn = table;
            } else if (IdentityOn == table) {
                IdentityOn.clear();
            }
        } else if (s == QLatin1String("BEGIN TRANSACTION")) {
            ++TranCount;
        } else if (s == QLatin1String("COMMIT TRANSACTION")) {
            --TranCount;
        } else if (s == QLatin1String("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION")) {
            TranCount = 0;
        } else if (!FailTable.isEmpty() && s.startsWith(QStringLiteral("INSERT INTO [%1] ").arg(FailTable))) {
            FailTable.clear();
            if (CompileError)
                throw EDAError(QStringLiteral("Msg 207: Invalid column name 'Name'."));
            TranCount = 0;
            throw EDAError(QStringLiteral("Msg 2627: Violation of PRIMARY KEY constraint."));
        }
    }
};

// The dump script of a table with an IDENTITY ID: the program's own writer.
QString DumpScript(const QString& table, const QString& dir)
{
    TClientDataSet rows;
    rows.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    rows.FieldDefs().Add(QStringLiteral("UUID"), ftWideString, 36);
    rows.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 40);
    rows.CreateDataSet();
    const QByteArray none = rows.Data();
    rows.AppendRecord({Variant(1), Variant(QStringLiteral("u-1")), Variant(QStringLiteral("uno"))});
    rows.AppendRecord({Variant(2), Variant(QStringLiteral("u-2")), Variant(QStringLiteral("dos"))});
    const QString file = dir + u'/' + QString::number(qHash(table)) + QStringLiteral(".sql");
    CreateDumpFile(TDdlDialect::ForDriver(drMSSQL), table, false, file, nullptr,
                   [&](const QString& last) { return last.isEmpty() ? rows.Data() : none; });
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll().mid(3));
}

} // namespace

TEST(MSSQLEngine, AFailedDumpLoadLeavesNoIdentityInsertNorTransactionBehind)
{
    QTemporaryDir dir;
    const QString failing = QStringLiteral("It's ]x");
    const QString item = DumpScript(failing, dir.path());
    const QString other = DumpScript(QStringLiteral("Other"), dir.path());
    TDataBaseConnectionMSSQL db(Definition());
    for (const bool compileError : {false, true}) {
        SCOPED_TRACE(compileError ? "compile error" : "run-time error");
        // The session as the failed load leaves it: the next table's load is refused.
        {
            TSessionDriver session;
            session.FailTable = QStringLiteral("It's ]]x");
            session.CompileError = compileError;
            EXPECT_THROW(session.ExecuteScript(item), EDAError);
            EXPECT_EQ(session.IdentityOn, failing);
            EXPECT_EQ(session.TranCount, compileError ? 1 : 0);
            EXPECT_THROW(session.ExecuteScript(other), EDAError);
        }
        // The engine's failure path puts the session back: the next load runs whole.
        TSessionDriver session;
        session.FailTable = QStringLiteral("It's ]]x");
        session.CompileError = compileError;
        EXPECT_THROW(session.ExecuteScript(item), EDAError);
        db.MSSQLScriptFailed(session, item);
        EXPECT_TRUE(session.IdentityOn.isEmpty()) << session.IdentityOn.toStdString();
        EXPECT_EQ(session.TranCount, 0);
        EXPECT_NO_THROW(session.ExecuteScript(other));
        EXPECT_TRUE(session.IdentityOn.isEmpty());
        EXPECT_EQ(session.TranCount, 0);
    }
    // A transaction the caller holds is the caller's to take back: only IDENTITY_INSERT is put back.
    TSessionDriver session;
    session.CallerTransaction = true;
    session.Sent.clear();
    db.MSSQLScriptFailed(session, item);
    QStringList off = session.Sent;
    ASSERT_EQ(off.size(), 1);
    EXPECT_TRUE(off[0].endsWith(QLatin1String(" SET IDENTITY_INSERT [It's ]]x] OFF"))) << off[0].toStdString();
    // A script that turned nothing on has nothing put back; a row's text that reads like the
    // statement is no statement.
    session.Sent.clear();
    db.MSSQLScriptFailed(session, QStringLiteral("INSERT INTO [T] ([a]) VALUES('SET IDENTITY_INSERT [T] ON');\r\n"
                                                 "UPDATE [T] SET [a] = N'SET IDENTITY_INSERT [U] ON';"));
    EXPECT_TRUE(session.Sent.isEmpty()) << session.Sent.join(u'|').toStdString();
}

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
         "where o.type in ('U')\r\nand o.name = N'Item' \r\nand i.name = N'IX_ITEM_CODE' ",
         "SELECT\r\n  1\r\nFROM sys.triggers t\r\nLEFT JOIN sys.all_objects o ON t.parent_id = o.object_id\r\n"
         "WHERE o.name=N'Item'\r\nAND t.name=N'IX_ITEM_CODE'"},
        {"D'Item", "IX_'X'",
         "select 1\r\nfrom sys.indexes i\r\ninner join sys.objects o on o.object_id = i.object_id\r\n"
         "where o.type in ('U')\r\nand o.name = N'D''Item' \r\nand i.name = N'IX_''X''' ",
         "SELECT\r\n  1\r\nFROM sys.triggers t\r\nLEFT JOIN sys.all_objects o ON t.parent_id = o.object_id\r\n"
         "WHERE o.name=N'D''Item'\r\nAND t.name=N'IX_''X'''"},
    };
    for (const Case& c : cases) {
        const QString table = QString::fromUtf8(c.table), other = QString::fromUtf8(c.other);
        EXPECT_EQ(db.GetSQLStatementCheckIndex(table, other), QString::fromUtf8(c.index)) << c.table;
        EXPECT_EQ(db.GetSQLStatementCheckTrigger(table, other), QString::fromUtf8(c.trigger)) << c.table;
    }
}

TEST(MSSQLStatements, CatalogLookupsCompareNamesAsUnicodeTexts)
{
    // Names (sysname) hold any character; a constant without N holds only those of the database's
    // code page (the install's Modern_Spanish_CI_AS: Windows-1252), so a table "Ωmega" would be
    // looked for as "?mega": not found, or another table found.
    TDataBaseConnectionMSSQL db(Definition());
    const QString table = QString::fromUtf8("Ωmega's ]x");
    const QString other = QString::fromUtf8("IX_ΩMEGA");
    EXPECT_THROW(db.ExistsTable(table), EDAError);  // nothing listens: the text is still remembered
    const QString exists = db.LastSQLStatement();
    struct Case {
        const char* what;
        QString statement;
        QStringList names;
    } cases[] = {
        {"ExistsTable", exists, {table.toUpper()}},
        {"GetSQLStatementFromColumns", db.GetSQLStatementFromColumns(table), {QString::fromUtf8("ΩMEGA'S ]X")}},
        {"GetSQLStatementCheckIndex", db.GetSQLStatementCheckIndex(table, other), {table, other}},
        {"GetSQLStatementCheckTrigger", db.GetSQLStatementCheckTrigger(table, other), {table, other}},
        {"GetSQLStatementIndexSchema", db.GetSQLStatementIndexSchema(table), {table}},
        // sp_spaceused reads its argument as an object name: quoted, a "." or "]" in it stays in it.
        {"GetSQLStatementSpaceUsed", TDataBaseConnectionMSSQL::GetSQLStatementSpaceUsed(table), {QString::fromUtf8("[Ωmega's ]]x]")}},
    };
    for (const Case& c : cases) {
        QList<mssql_reader::TConstant> constants;
        ASSERT_TRUE(mssql_reader::StringConstants(c.statement, constants)) << c.what;
        for (const QString& name : c.names) {
            bool found = false;
            for (const mssql_reader::TConstant& constant : constants)
                found = found || (constant.Unicode && constant.Value == name);
            EXPECT_TRUE(found) << c.what << ": " << name.toStdString() << " in " << c.statement.toStdString();
        }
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
        "WHERE tab.[name] = N'It''em'\r\n"
        "  AND idx.[is_disabled] = 0\r\n"
        // sys.index_columns lists an INCLUDE column with is_included_column = 1 (key_ordinal 0):
        // it is no column of the key.
        "  AND idxc.[is_included_column] = 0\r\n"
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
