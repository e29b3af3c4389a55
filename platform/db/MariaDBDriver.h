#pragma once
// MySQL and MariaDB servers through MariaDB Connector/C: utf8mb4, matched-row counts
// (an UPDATE touching three rows reports 3 even when values do not change), multi-statement
// scripts, rows streamed from the server. A session idle longer than the idle check is pinged
// before the next statement outside a transaction and reopened when the server dropped it;
// a statement is never sent twice. A session the server closed (killed, restarted) is noticed
// before the next statement is sent, and a statement that meets the loss on its way fails: in
// both cases a new session serves the next statement at once, unless a transaction was open,
// which then fails with a message saying it is over (the server rolled it back). A COMMIT whose
// answer is lost raises EDAOutcomeUnknown instead: the server may have saved it.
// Every session has read and write time-outs (ReadWriteTimeout), so a silent server or a
// half-open connection ends a statement instead of holding it for hours; Cancel closes the
// session from another thread, and the server is told to end the abandoned session's work.
// Every session reads backslashes in literals as escapes, as the program writes them, whatever
// the server's sql_mode: NO_BACKSLASH_ESCAPES is taken out of the session's mode, the rest kept.
#include "platform/db/DbDriver.h"

#include <QElapsedTimer>

#include <mutex>

struct st_mysql;

class TMariaDBDriver : public TDbDriver {
public:
    TMariaDBDriver() = default;
    ~TMariaDBDriver() override;

    QString DriverName() const override { return QStringLiteral("MySQL"); }
    // The statement every session runs first so that it reads backslash escapes; a file of
    // statements meant to be replayed by another client starts with it too.
    static QString ReadEscapesStatement();
    void Connect(const TDbConnectOptions& options) override;
    void Disconnect() override;
    bool Connected() const override { return FMy != nullptr; }

    void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) override;
    void ExecuteScript(const QString& script) override;

    qint64 AffectedRows() const override { return FAffectedRows; }
    qint64 LastInsertId() const override { return FLastInsertId; }

    void SetIsolationLevel(TDbIsolationLevel level) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;

    QString ServerVersion() override;
    QString DatabaseName() const override { return FOptions.ServerOnly ? QString() : FOptions.Database; }
    QStringList DatabaseNames() override;
    QStringList TableNames() override;

    // The statement as sent to the server: ":name" markers replaced by escaped literals.
    QString BindLiterals(const QString& sql, const TDbParams& params);
    // Times the session was reopened after the server dropped it (for the tests and the log).
    int Reconnects() const { return FReconnects; }
    // Thread-safe: closes the session under a running statement (see TDbDriver::Cancel).
    void Cancel() override;
    void CheckCancelled() const override;
    // "127.0.0.1:3306", or the socket's path; for messages.
    QString ServerText() const;
    // The sessions' read and write time-out in seconds as the library gets it (0: none).
    int ReadWriteTimeout() const;

private:
    void Open();
    bool ConnectCancellably(st_mysql* my, const QByteArray& host, const QByteArray& user, const QByteArray& password,
                            const QByteArray& database, const QByteArray& socket, bool& cancelled);
    void Reopen();
    void CloseSession();
    void CheckAlive();
    bool ClosedByServer() const;
    [[noreturn]] void Fail(const QString& context = QString());
    // Closes the lost session and raises the loss: with the transaction's end when one was open,
    // as EDAOutcomeUnknown when it was a COMMIT's answer that never came.
    [[noreturn]] void SessionLost(const QString& reason, int code, TDbErrorKind kind);
    // After a time-out or a cancel the server may still be working for the closed session: a
    // short-lived session of its own asks it to end that work, off this thread.
    void KillOnServer(unsigned long threadId) const;
    void Run(const QString& sql, const TDbParams& params, TDbRowSink* sink, bool commit);
    void Query(const QByteArray& sql, bool commit = false);
    void ReadResults(TDbRowSink* sink);
    void Simple(const QString& sql);
    QString Literal(const TDbParam& param);

    st_mysql* FMy = nullptr;
    TDbConnectOptions FOptions;
    TDbIsolationLevel FLevel = TDbIsolationLevel::ReadCommitted;
    qint64 FAffectedRows = 0;
    qint64 FLastInsertId = 0;
    QElapsedTimer FLastUse;
    int FReconnects = 0;
    bool FLost = false;              // the server took the session: the next statement reopens
    bool FSentInTransaction = false; // the last statement was sent inside a transaction
    bool FCommitSent = false;        // the last statement sent was the transaction's COMMIT
    bool FIgnoreCancel = false;      // set-up statements and Rollback run even after a Cancel
    unsigned long FThreadId = 0;     // the server's id of the session (for KILL)
    // Cancel reads FMy from another thread: FMy changes, and the session is freed, only under it.
    mutable std::mutex FSessionLock;
    std::atomic<bool> FBusy{false};  // a statement is on its way or being read
};
