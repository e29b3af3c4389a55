#pragma once
// Engine connections that never reach a server: every statement is recorded as it would be sent,
// and queries are answered from rules. The engine's own statement texts (index, trigger and
// column tests) come from the real engine object, so golden texts can be checked for SQL Server,
// which cannot run here.
#include "connections/engine/DataBaseConnection.h"
#include "platform/db/DbDriver.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <memory>

class TRecordingDbDriver : public TDbDriver {
public:
    struct TRule {
        QRegularExpression Pattern;
        TDbColumns Columns;
        QList<QList<Variant>> Rows;
        int Times = -1;  // answers left; -1 for no limit
    };

    // Every statement and script, as sent, and whether each was sent inside a transaction.
    QStringList Sent;
    QList<bool> SentInTransaction;
    // Transactions committed and rolled back.
    int Commits = 0;
    int Rollbacks = 0;
    QStringList Databases;
    QStringList Tables;
    QString Version = QStringLiteral("11.00.2100");

    // The first rule whose pattern matches a query answers it (at most `times` times when not
    // -1); without one a query returns no row.
    void Answer(const QString& pattern, const TDbColumns& columns, const QList<QList<Variant>>& rows, int times = -1);
    // A one-column answer with one row: "the object exists".
    void AnswerExists(const QString& pattern, int times = -1);

    QString DriverName() const override { return QStringLiteral("Recording"); }
    void Connect(const TDbConnectOptions&) override { FOpen = true; }
    void Disconnect() override { FOpen = false; }
    bool Connected() const override { return FOpen; }
    void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) override;
    void ExecuteScript(const QString& script) override
    {
        Sent.append(script);
        SentInTransaction.append(FInTx);
    }
    qint64 AffectedRows() const override { return 0; }
    qint64 LastInsertId() const override { return 0; }
    void SetIsolationLevel(TDbIsolationLevel) override {}
    void StartTransaction() override { FInTx = true; }
    void Commit() override
    {
        FInTx = false;
        ++Commits;
    }
    void Rollback() override
    {
        FInTx = false;
        ++Rollbacks;
    }
    bool InTransaction() const override { return FInTx; }
    QString ServerVersion() override { return Version; }
    QString DatabaseName() const override { return QString(); }
    QStringList DatabaseNames() override { return Databases; }
    QStringList TableNames() override { return Tables; }

private:
    QList<TRule> FRules;
    bool FOpen = false;
    bool FInTx = false;
};

// A connection of the driver "MSSQL", "MySQL" or "SQLite" on a recording driver. Statements reach the
// driver exactly as the engine would send them.
class TRecordingConnection : public TDataBaseConnectionNative {
public:
    TRecordingConnection(const QString& driver, const QString& name);
    explicit TRecordingConnection(const std::shared_ptr<TConnection>& definition);
    ~TRecordingConnection() override;

    TRecordingDbDriver& Rec() { return *FRec; }
    // The statements sent that are not queries (SELECT, SHOW, the engine's tests).
    QStringList Executed() const;

    QString Prefix() const override { return FEngine->Prefix(); }
    QString Suffix() const override { return FEngine->Suffix(); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override;
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* owner) override;
    bool ExistsTable(const QString&) override { return false; }
    qint64 GetSizeDataTable(const QString&) override { return 0; }
    QString GetSQLStatementFromColumns(const QString& t) override { return FEngine->GetSQLStatementFromColumns(t); }
    QString GetSQLStatementCheckIndex(const QString& t, const QString& i) override
    {
        return FEngine->GetSQLStatementCheckIndex(t, i);
    }
    QString GetSQLStatementCheckTrigger(const QString& t, const QString& n) override
    {
        return FEngine->GetSQLStatementCheckTrigger(t, n);
    }
    QString GetSQLStatementIndexSchema(const QString& t) override { return FEngine->GetSQLStatementIndexSchema(t); }

protected:
    TDbConnectOptions ConnectOptions() const override { return {}; }

private:
    TRecordingConnection(const std::shared_ptr<TConnection>& definition, TRecordingDbDriver* driver);
    static std::shared_ptr<TConnection> Definition(const QString& driver, const QString& name);

    TRecordingDbDriver* FRec;
    // The real engine, never connected: its statement texts.
    std::unique_ptr<TDataBaseConnection> FEngine;
};

// The column of a rule's answer: a name, a type and, for texts, a size in characters.
TDbColumn RecordedColumn(const QString& name, TDbColumnType type, int size = 0, bool required = false,
                         bool autoIncrement = false, const QString& table = QString());
