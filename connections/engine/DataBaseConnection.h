#pragma once
// The engine-neutral connection to one database through one engine. Statements are written once,
// with identifiers in square brackets and values as numbered placeholders; the connection
// rewrites them for its engine, binds parameters, runs them and hands results back as a client
// data-set packet, a single value or an affected-row count, tracing each statement when asked.
#include "connections/engine/DataBaseQuery.h"
#include "connections/registry/Connections.h"
#include "platform/core/Variant.h"
#include "platform/dataset/Params.h"
#include "platform/db/DataSetLoader.h"
#include "platform/db/DbDriver.h"

#include <QIODevice>
#include <QRecursiveMutex>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

enum TTransactionIsolationLevel {
    tilReadCommitted,
    tilReadUnCommitted,
    tilRepeatableRead,
    tilIsolated,
    tilSnapshot,
    tilCustom
};

// SQL tracing for every connection; set once at start-up from the settings, read on any thread.
extern std::atomic<bool> GlobalSQLDebug;

// SQL text as a user wrote it for the connection's engine (a report's data set, a query typed in
// the report window): its literals follow the engine's own rules and reach the server as written;
// only bracketed names are rewritten (with ParseQueryBeforeRun). The program's own statements
// carry engine-neutral literals instead (apostrophes doubled, every backslash itself), which
// GetFixedStatement adapts for MySQL.
struct TUserSQL {
    QString Text;
};

// The key of a connection's section in the settings file that sets its sessions' read and write
// time-out in seconds (DefaultReadWriteTimeout when missing or not a positive number).
inline constexpr const char* kReadWriteTimeoutKey = "ReadWriteTimeout";
// The time-out that value of the key sets: DefaultReadWriteTimeout for anything but a positive
// whole number, and at most MaxReadWriteTimeout.
int ReadWriteTimeoutSetting(const QString& value);

// A table or column name quoted for the engine, for statements the program builds: the engine's
// own routine (QuoteIdentifier(driver, name) of SqlDialect.h; SQLite's names go between double
// quotes, which can hold any character) or, for an engine without one, prefix and suffix with the
// closing quote doubled. The name can never end the quotes early and carry a second statement; a
// name holding a NUL character is refused (EDatabaseError).
QString QuoteIdentifier(const QString& name, const QString& prefix, const QString& suffix, TDriverOption driver);

class TDataBaseConnection {
public:
    // SQL Server's row limit: TOP(limit) after the statement's leading UPDATE or DELETE keyword
    // only, never inside a literal or further on; any other statement is left as it is.
    static QString AddTopClause(const QString& statement, int limit);

    // Raises Exception: Driver "X" not supported. for a driver text that is none of the four.
    explicit TDataBaseConnection(const std::shared_ptr<TConnection>& connection);
    virtual ~TDataBaseConnection();
    TDataBaseConnection(const TDataBaseConnection&) = delete;
    TDataBaseConnection& operator=(const TDataBaseConnection&) = delete;

    // --- plain options ----------------------------------------------------------------------
    bool IgnoreAutoIncrement() const { return FIgnoreAutoIncrement; }
    void SetIgnoreAutoIncrement(bool value) { FIgnoreAutoIncrement = value; }
    bool RequiredFields() const { return FRequiredFields; }
    void SetRequiredFields(bool value) { FRequiredFields = value; }
    bool NoUseParamsForExecute() const { return FNoUseParamsForExecute; }
    void SetNoUseParamsForExecute(bool value) { FNoUseParamsForExecute = value; }
    bool CanLock() const { return FCanLock; }
    void SetCanLock(bool value) { FCanLock = value; }
    bool ParseQueryBeforeRun() const { return FParseQueryBeforeRun; }
    void SetParseQueryBeforeRun(bool value) { FParseQueryBeforeRun = value; }
    bool SQLDebug() const { return FSQLDebug; }
    void SetSQLDebug(bool value) { FSQLDebug = value; }
    // The last statement run through Select, Execute or ExecuteScalar, as run, also when it failed.
    const QString& LastSQLStatement() const { return FLastSQLStatement; }
    bool IsLocked() const { return FIsLocked; }
    // The definition this connection was made from.
    const std::shared_ptr<TConnection>& Params() const { return FParams; }
    TTransactionIsolationLevel TransactionIsolationLevel() const { return FTransactionIsolationLevel; }
    // Longest identifier the engine takes.
    quint16 IdentifierMaxLength() const { return FIdentifierMaxLength; }
    // Field-name rules applied to every result this connection's queries read.
    TDAMapRules& DataTypeMap() { return FDataTypeMap; }
    const TDAMapRules& DataTypeMap() const { return FDataTypeMap; }

    // --- virtual operations -----------------------------------------------------------------
    // Applies to the whole session (plain statements too), from now and on every reconnect.
    virtual void SetTransactionIsolationLevel(TTransactionIsolationLevel value);
    virtual QString Name() const;
    virtual TDriverOption Driver() const { return FDriver; }
    virtual bool InTransaction() const = 0;
    virtual TConnection* Connection() const { return FParams.get(); }
    virtual QString Prefix() const = 0;
    virtual QString Suffix() const = 0;
    // The name quoted for this engine (QuoteIdentifier).
    QString QuoteName(const QString& name) const { return QuoteIdentifier(name, Prefix(), Suffix(), Driver()); }
    virtual QString ServerVersion() = 0;
    virtual void Close() = 0;
    // Raises the engine's error outside a transaction.
    virtual void Commit() = 0;
    virtual void Open() = 0;
    // Only inside a transaction; nothing otherwise.
    virtual void Rollback() = 0;
    // Opens when needed; nothing when a transaction is already running (no nesting).
    virtual void StartTransaction() = 0;
    // A new query of this engine on this connection; the caller frees it before the connection.
    virtual std::unique_ptr<TDataBaseQuery> CreateDBQuery() = 0;
    virtual std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject* AOwner) = 0;
    virtual bool ExistsTable(const QString& ATableName) = 0;
    virtual qint64 GetSizeDataTable(const QString& ATableName) = 0;
    // The native session under the engine.
    virtual TDbDriver* GetInternalDataBaseConnection() = 0;
    virtual QString GetSQLStatementFromColumns(const QString& tableName) = 0;
    virtual QString GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName) = 0;
    virtual QString GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName) = 0;
    virtual QString GetSQLStatementIndexSchema(const QString& tableName) = 0;
    // Runs a script of several statements; stops at the first failing one and raises its error.
    virtual void ExecuteScript(QIODevice* stream) = 0;
    virtual void GetDatabaseNames(QStringList& list) = 0;
    virtual void GetTableNames(QStringList& list) = 0;

    // --- execution ----------------------------------------------------------------------------
    // The client data-set packet of all rows, in the server's order: for callers that hand the
    // packet on (files, templates, the central server). Inside the process use SelectInto.
    QByteArray Select(const QString& query, const TParams* params = nullptr);
    QByteArray Select(const QString& query, const TVariantList& values, const TParams* params = nullptr);
    QByteArray Select(const QStringList& query, const TParams* params = nullptr);
    QByteArray Select(const QStringList& query, const TVariantList& values, const TParams* params = nullptr);
    QByteArray Select(const TUserSQL& query, const TParams* params = nullptr);
    // The same rows straight into a data set, with no packet written and read on the way: the data
    // set ends as loading Select's packet would leave it (opened on its first row; persistent
    // fields stay and take the columns by name). Tracing, logging and LastSQLStatement as Select.
    void SelectInto(TClientDataSet& target, const QString& query, const TParams* params = nullptr);
    void SelectInto(TClientDataSet& target, const QString& query, const TVariantList& values,
                    const TParams* params = nullptr);
    void SelectInto(TClientDataSet& target, const QStringList& query, const TParams* params = nullptr);
    void SelectInto(TClientDataSet& target, const QStringList& query, const TVariantList& values,
                    const TParams* params = nullptr);
    // A user's SQL (TUserSQL): sent with its literals as written.
    void SelectInto(TClientDataSet& target, const TUserSQL& query, const TParams* params = nullptr);
    // Runs a statement that returns no rows; the empty text does nothing at all.
    void Execute(const QString& statement, const TParams* params = nullptr);
    void Execute(const QString& statement, const TVariantList& values, const TParams* params = nullptr);
    // The same with a row limit written for the engine.
    void Execute(const QString& statement, int limit, const TParams* params = nullptr);
    // The first column of the first row; Null when there is no row.
    Variant ExecuteScalar(const QString& statement, const TParams* params = nullptr);
    Variant ExecuteScalar(const QString& statement, const TVariantList& values, const TParams* params = nullptr);
    Variant ExecuteScalar(const QStringList& statement, const TParams* params = nullptr);
    Variant ExecuteScalar(const QStringList& statement, const TVariantList& values, const TParams* params = nullptr);
    // Runs a script file through ExecuteScript(stream).
    void ExecuteScript(const QString& fileName);
    // The statement as it will run: brackets to the engine's quotes when ParseQueryBeforeRun,
    // and on MySQL backslashes inside literals doubled. Quoted names are left as they are: an
    // apostrophe or bracket inside a name does not count.
    QString GetFixedStatement(const QString& AStmt) const;
    // A user's SQL as it will run: only the brackets rewritten, its literals untouched.
    QString GetFixedStatement(const TUserSQL& AStmt) const;
    // Re-entrant; only when CanLock.
    void Lock();
    void Unlock();

    // Tracing is on for this connection (its own flag or GlobalSQLDebug).
    bool Tracing() const { return FSQLDebug || GlobalSQLDebug; }

    // The one call that another thread may make while this connection's thread runs a statement
    // (a window's Cancel while its worker waits): the statement ends within seconds whatever the
    // server does (MySQL: the session is closed under it and the server told to stop its work;
    // SQLite: interrupted; SQL Server: cancelled through ODBC, bounded by the session's time-out)
    // and raises EDAError of kind TDbErrorKind::Cancelled naming the server. Every statement
    // started afterwards fails the same way at once, so a run stops at its next step too, until
    // the owner calls ResetCancel before new work. Rollback and Close still work after a Cancel.
    virtual void Cancel() {}
    virtual void ResetCancel() {}

protected:
    quint16 FIdentifierMaxLength = 65535;
    TTransactionIsolationLevel FTransactionIsolationLevel = tilReadCommitted;

private:
    // GetFixedStatement's one pass; programLiterals: the program's engine-neutral literals.
    QString FixStatement(const QString& AStmt, bool programLiterals) const;
    void CopyParams(const TParams* params, TDataBaseQuery& query);
    // Opens a statement for Select and ExecuteScalar, tracing it, and hands its rows to read; a
    // failure there is logged with the statement like one of the query's own.
    void OpenTraced(const QString& statement, const TParams* params, const std::function<void(TClientDataSet&)>& read);
    // The same for a statement already fixed for the engine.
    void OpenFixedTraced(const QString& text, const TParams* params, const std::function<void(TClientDataSet&)>& read);

    bool FIgnoreAutoIncrement = false;
    bool FRequiredFields = true;
    bool FNoUseParamsForExecute = false;
    bool FCanLock = true;
    bool FParseQueryBeforeRun = false;
    bool FSQLDebug = false;
    QString FLastSQLStatement;
    bool FIsLocked = false;
    std::shared_ptr<TConnection> FParams;
    TDriverOption FDriver = drUnknow;
    TDAMapRules FDataTypeMap;
    QRecursiveMutex FLock;
};

// A connection on a native driver (platform/db): opening, closing, transactions, scripts and
// name lists shared by the engines.
class TDataBaseConnectionNative : public TDataBaseConnection {
public:
    TDataBaseConnectionNative(const std::shared_ptr<TConnection>& connection, std::unique_ptr<TDbDriver> driver);
    ~TDataBaseConnectionNative() override;

    void SetTransactionIsolationLevel(TTransactionIsolationLevel value) override;
    bool InTransaction() const override;
    QString ServerVersion() override;
    void Close() override;
    void Commit() override;
    void Open() override;
    void Rollback() override;
    void StartTransaction() override;
    TDbDriver* GetInternalDataBaseConnection() override { return FDriver.get(); }
    void Cancel() override { FDriver->Cancel(); }
    void ResetCancel() override { FDriver->ResetCancel(); }
    void ExecuteScript(QIODevice* stream) override;
    void GetDatabaseNames(QStringList& list) override;
    void GetTableNames(QStringList& list) override;
    using TDataBaseConnection::ExecuteScript;

    // Opens the native session when it is not connected (queries do this on first use).
    void EnsureConnected();
    // Log in to the server without a default database (so a missing one can be created).
    bool ServerOnly = false;

protected:
    // The driver's options from the definition.
    virtual TDbConnectOptions ConnectOptions() const = 0;
    // Runs after a script failed, with its text, before the error goes on to the caller: an
    // engine puts back there what a script that stopped half way left set for the session.
    // Raises nothing. Nothing by default.
    virtual void ScriptFailed(TDbDriver& driver, const QString& script);
    // A server login from the definition (host, port, user, password, database, ServerOnly) with
    // a 30-second connection time-out and the read/write time-out of its section's
    // "ReadWriteTimeout" key.
    TDbConnectOptions ServerConnectOptions() const;

private:
    std::unique_ptr<TDbDriver> FDriver;
};

TDbIsolationLevel ToDbIsolationLevel(TTransactionIsolationLevel level);
