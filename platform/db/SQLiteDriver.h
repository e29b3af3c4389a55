#pragma once
// SQLite database files through SQLCipher, the only SQLite in the process. A non-empty
// password keys the whole file; an empty one gives a plain SQLite file. A missing file is
// created on connect.
#include "platform/db/DbDriver.h"

struct sqlite3;
struct sqlite3_stmt;

class TSQLiteDriver : public TDbDriver {
public:
    TSQLiteDriver() = default;
    ~TSQLiteDriver() override;

    QString DriverName() const override { return QStringLiteral("SQLite"); }
    void Connect(const TDbConnectOptions& options) override;
    void Disconnect() override;
    bool Connected() const override { return FDb != nullptr; }

    void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) override;
    void ExecuteScript(const QString& script) override;

    qint64 AffectedRows() const override { return FAffectedRows; }
    qint64 LastInsertId() const override;

    void SetIsolationLevel(TDbIsolationLevel level) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;

    QString ServerVersion() override;
    QString DatabaseName() const override { return FOptions.Database; }
    QStringList DatabaseNames() override;
    QStringList TableNames() override;

private:
    void RequireOpen() const;
    [[noreturn]] void Fail(int rc, const QString& context = QString()) const;
    void Bind(sqlite3_stmt* stmt, const TDbParams& params);
    void Step(sqlite3_stmt* stmt, TDbRowSink* sink);
    void Simple(const char* sql);

    sqlite3* FDb = nullptr;
    TDbConnectOptions FOptions;
    TDbIsolationLevel FLevel = TDbIsolationLevel::ReadCommitted;
    qint64 FAffectedRows = 0;
};
