#pragma once
// SQLite database files through SQLCipher, the only SQLite in the process. A non-empty
// password keys the whole file; an empty one gives a plain SQLite file. A missing file is
// created on connect.
#include "platform/db/DbDriver.h"

#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A statement compiled once and run many times with new values, for bulk loads. Values are bound
// by position, from 1; Run executes it and leaves it ready for the next values (unbound ones are
// NULL). Texts and bytes are held by the statement (a shared copy) until the parameter's next
// value, so SQLite reads them without a copy of its own; bytes made by QByteArray::fromRawData
// must outlive the Run. It must be freed before its driver disconnects.
class TSQLiteStatement {
public:
    ~TSQLiteStatement();
    TSQLiteStatement(const TSQLiteStatement&) = delete;
    TSQLiteStatement& operator=(const TSQLiteStatement&) = delete;

    void BindNull(int index);
    void BindInt64(int index, qint64 value);
    void BindDouble(int index, double value);
    void BindText(int index, const QByteArray& utf8);
    // An empty value is a zero-length BLOB, not NULL.
    void BindBlob(int index, const QByteArray& bytes);
    // The same for bytes the caller keeps unchanged until Run has returned: nothing is copied nor
    // counted, for bulk loads that bind from buffers of their own.
    void BindTextInPlace(int index, const char* utf8, qsizetype size);
    void BindBlobInPlace(int index, const char* bytes, qsizetype size);
    void Run();

private:
    friend class TSQLiteDriver;
    explicit TSQLiteStatement(sqlite3_stmt* stmt);
    void Check(int rc) const;
    // The value held for the parameter; an empty one for a position the statement does not have.
    const QByteArray& Keep(int index, const QByteArray& bytes);

    sqlite3_stmt* FStmt;
    std::vector<QByteArray> FKept;
};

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
    // One statement, compiled for TSQLiteStatement::Run.
    std::unique_ptr<TSQLiteStatement> Prepare(const QString& sql);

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

    // Thread-safe: interrupts the statement running on this session (see TDbDriver::Cancel).
    void Cancel() override;
    void CheckCancelled() const override;

private:
    void RequireOpen() const;
    [[noreturn]] void Fail(int rc, const QString& context = QString()) const;
    void Bind(sqlite3_stmt* stmt, const TDbParams& params);
    void Step(sqlite3_stmt* stmt, TDbRowSink* sink);
    void Simple(const char* sql);

    sqlite3* FDb = nullptr;
    // Cancel reaches FDb from another thread: the session is closed only under it.
    mutable std::mutex FSessionLock;
    std::atomic<bool> FBusy{false};
    bool FIgnoreCancel = false;  // the session's set-up and Rollback run even after a Cancel
    bool FSentInTransaction = false;
    TDbConnectOptions FOptions;
    TDbIsolationLevel FLevel = TDbIsolationLevel::ReadCommitted;
    qint64 FAffectedRows = 0;
};
