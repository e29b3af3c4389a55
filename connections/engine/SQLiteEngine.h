#pragma once
// The SQLite engine: database files (the definition's Database is the path, its Password the
// key that encrypts the whole file; empty gives a plain file), created when missing. Several
// operations of the server engines are refused here.
#include "connections/engine/DataBaseConnection.h"

class TDataBaseConnectionSQLite;

class TDataBaseQuerySQLite : public TDataBaseQueryNative {
public:
    TDataBaseQuerySQLite(TDataBaseConnectionSQLite* connection, QObject* AOwner = nullptr);
};

class TDataBaseConnectionSQLite : public TDataBaseConnectionNative {
public:
    explicit TDataBaseConnectionSQLite(const std::shared_ptr<TConnection>& connection);
    ~TDataBaseConnectionSQLite() override;

    QString Prefix() const override { return QStringLiteral("["); }
    QString Suffix() const override { return QStringLiteral("]"); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override;
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* AOwner) override;
    // Compared without regard to letter case on both sides.
    bool ExistsTable(const QString& ATableName) override;
    // Raises Exception "GetSizeDataTable not supported yet".
    qint64 GetSizeDataTable(const QString& ATableName) override;
    QString GetSQLStatementFromColumns(const QString& tableName) override;
    QString GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName) override;
    // Raises Exception "GetSQLStatementCheckTrigger not implemented yet."
    QString GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName) override;
    // Raises Exception "GetSQLStatementIndexSchema not supported"
    QString GetSQLStatementIndexSchema(const QString& tableName) override;

protected:
    TDbConnectOptions ConnectOptions() const override;
};
