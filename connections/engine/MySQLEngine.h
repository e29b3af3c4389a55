#pragma once
// The MySQL engine: backquoted identifiers, 64-character identifiers, a 30-second connection
// time-out, Unicode text, and every session's interactive and wait time-outs set to 180 seconds.
#include "connections/engine/DataBaseConnection.h"

class TDataBaseConnectionMySQL;

class TDataBaseQueryMySQL : public TDataBaseQueryNative {
public:
    TDataBaseQueryMySQL(TDataBaseConnectionMySQL* connection, QObject* AOwner = nullptr);
};

class TDataBaseConnectionMySQL : public TDataBaseConnectionNative {
public:
    explicit TDataBaseConnectionMySQL(const std::shared_ptr<TConnection>& connection);
    ~TDataBaseConnectionMySQL() override;

    QString Prefix() const override { return QStringLiteral("`"); }
    QString Suffix() const override { return QStringLiteral("`"); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override;
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* AOwner) override;
    // SHOW TABLES LIKE the name, with "_" and "%" taken literally.
    bool ExistsTable(const QString& ATableName) override;
    // The data length the server reports, in bytes, without indexes; 0 for a missing table.
    qint64 GetSizeDataTable(const QString& ATableName) override;
    QString GetSQLStatementFromColumns(const QString& tableName) override;
    QString GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName) override;
    QString GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName) override;
    QString GetSQLStatementIndexSchema(const QString& tableName) override;

    // Runs on every connect, also the reconnect of a session the server dropped.
    void MyConnectionAfterConnect(TDbDriver& driver);

protected:
    TDbConnectOptions ConnectOptions() const override;
};
