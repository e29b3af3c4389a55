#pragma once
// The SQL Server engine: square-bracket identifiers, 128-character identifiers, SQL Server
// authentication with the definition's user and password, and on every connect a lock time-out
// of 60000 milliseconds and the "ymd" date order (so the engine-neutral date literals read the
// same under any login language). It talks to the server through ODBC and FreeTDS (TDS 7.4);
// QTV_MSSQL_ODBC_DRIVER names another ODBC driver (a path or a registered name).
#include "connections/engine/DataBaseConnection.h"

struct TOdbcDialect;

class TDataBaseConnectionMSSQL;

class TDataBaseQueryMSSQL : public TDataBaseQueryNative {
public:
    TDataBaseQueryMSSQL(TDataBaseConnectionMSSQL* connection, QObject* AOwner = nullptr);
};

class TDataBaseConnectionMSSQL : public TDataBaseConnectionNative {
public:
    explicit TDataBaseConnectionMSSQL(const std::shared_ptr<TConnection>& connection);
    ~TDataBaseConnectionMSSQL() override;

    QString Prefix() const override { return QStringLiteral("["); }
    QString Suffix() const override { return QStringLiteral("]"); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override;
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* AOwner) override;
    // A user table of that name, compared upper-cased on both sides.
    bool ExistsTable(const QString& ATableName) override;
    // The data size sp_spaceused reports, in bytes; 0 when its text does not convert.
    qint64 GetSizeDataTable(const QString& ATableName) override;
    // Field, Default, Key ("PRI" or NULL) and Extra ("auto_increment" or "") per column; the table
    // found by its name upper-cased on both sides, whatever the database's collation.
    QString GetSQLStatementFromColumns(const QString& tableName) override;
    QString GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName) override;
    QString GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName) override;
    // Table, Non_unique, Key_name, Seq_in_index, Column_name, Collation, is_primary_key per index column.
    QString GetSQLStatementIndexSchema(const QString& tableName) override;

    // Runs on every connect: opened by Open, by StartTransaction or by a query, and reconnects.
    void MSSQLConnectionAfterConnect(TDbDriver& driver);
    // Runs after a script failed on the session (a table dump that stopped at a row): a session
    // keeps IDENTITY_INSERT on for one table at a time (another table's SET ... ON is Msg 8107),
    // and an error that ends the script's batch skips its SET ... OFF. So each SET IDENTITY_INSERT
    // ... ON of the script is sent again as OFF (under its own condition); and when the caller
    // holds no transaction of its own, a transaction the script began and left open (XACT_ABORT
    // takes back none after a compile error, such as a column the table lacks) is rolled back,
    // before a later commit of the session could keep its half. Errors here are only logged:
    // the script's own error is the one the caller gets.
    void MSSQLScriptFailed(TDbDriver& driver, const QString& script);

    // The statement GetSizeDataTable runs.
    static QString GetSQLStatementSpaceUsed(const QString& ATableName);
    // Bytes of sp_spaceused's data text ("72 KB" gives 73728); 0 when it does not convert.
    static qint64 SizeFromSpaceUsed(const QString& data);
    // The ODBC settings of the engine: FreeTDS, TDS 7.4, UTF-8, "master" for a server-only login.
    static TOdbcDialect Dialect();

protected:
    TDbConnectOptions ConnectOptions() const override;
    void ScriptFailed(TDbDriver& driver, const QString& script) override { MSSQLScriptFailed(driver, script); }
};

// Registers the engine with the connection registry for the driver "MSSQL" (calling it again is
// harmless); start-up calls it next to RegisterDataBaseEngines.
void RegisterMSSQLEngine();
