#pragma once
// Databases through an ODBC driver manager (unixODBC): SQL Server through FreeTDS, and any other
// ODBC driver. The driver is named in the connection string by registered name or by the path of
// its library, so no odbcinst.ini entry is needed. Parameters are bound (":name" markers become
// "?"), never pasted into the text; results stream to the sink with the column metadata the
// driver reports (type, size in characters, origin, required, auto-increment) and key columns
// looked up once per table.
#include "platform/db/DbDriver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <mutex>

// What differs between the databases behind ODBC; the engine that owns the driver fills it in.
struct TOdbcDialect {
    // The ODBC driver: its registered name or the path of its library.
    QString Driver;
    // Further connection-string keywords (TDS_Version, ClientCharset, CHARSET, ...).
    QMap<QString, QString> Attributes;
    // Talk to the driver in UTF-16 (its wide functions; text parameters as national text). Off
    // for drivers that only have the narrow functions: they then get UTF-8.
    bool Wide = true;
    // Log in without a default database by naming this one ("master" on SQL Server); empty
    // leaves the database keyword out.
    QString ServerOnlyDatabase;
    // The statement that returns the session's last generated key; empty: LastInsertId is 0.
    QString LastInsertIdQuery;
    // The statement that lists the server's databases; empty: the driver's catalog list.
    QString DatabaseNamesQuery;
};

class TOdbcDriver : public TDbDriver {
public:
    explicit TOdbcDriver(TOdbcDialect dialect = TOdbcDialect());
    ~TOdbcDriver() override;

    QString DriverName() const override { return QStringLiteral("ODBC"); }
    // Options: Host (SERVER), Port (PORT, left out when 0), User (UID), Password (PWD), Database
    // (DATABASE); Extra holds more keywords and wins over the dialect's.
    void Connect(const TDbConnectOptions& options) override;
    void Disconnect() override;
    bool Connected() const override { return FDbc != nullptr; }

    void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) override;
    // Statements are cut at ";" outside quotes, comments and BEGIN ... END blocks, at "GO" lines
    // and under "DELIMITER" lines (SplitOdbcScript); each runs alone, the first failure stops it.
    void ExecuteScript(const QString& script) override;

    qint64 AffectedRows() const override { return FAffectedRows; }
    // Asks the session with the dialect's query.
    qint64 LastInsertId() const override;

    void SetIsolationLevel(TDbIsolationLevel level) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return FInTransaction; }

    QString ServerVersion() override;
    QString DatabaseName() const override;
    QStringList DatabaseNames() override;
    QStringList TableNames() override;

    // Thread-safe: SQLCancel of the running statement (see TDbDriver::Cancel).
    void Cancel() override;
    void CheckCancelled() const override;
    // "host:port", for messages.
    QString ServerText() const;

    const TOdbcDialect& Dialect() const { return FDialect; }
    // The connection string for the options, password included (never log it).
    QString ConnectionString(const TDbConnectOptions& options) const;
    // The statement as sent: ":name" markers replaced by "?", with the parameter of each marker
    // (null when none of that name was given).
    static QString MarkersToPlaceholders(const QString& sql, const TDbParams& params, QList<const TDbParam*>& order);

private:
    void Open();
    void CheckAlive();
    void ApplyIsolation();
    void RunSimple(const QString& sql);
    void ExecuteOn(void* stmt, const QString& sql, const TDbParams& params, TDbRowSink* sink);
    QSet<QString> PrimaryKeys(const QString& catalog, const QString& schema, const QString& table);

    TOdbcDialect FDialect;
    TDbConnectOptions FOptions;
    void* FEnv = nullptr;
    void* FDbc = nullptr;
    TDbIsolationLevel FLevel = TDbIsolationLevel::ReadCommitted;
    bool FInTransaction = false;
    qint64 FAffectedRows = 0;
    QElapsedTimer FLastUse;
    // Upper-cased "catalog.schema.table" to its upper-cased key column names.
    QHash<QString, QSet<QString>> FKeys;
    // The statement handle Cancel may reach from another thread, set and cleared under the lock.
    std::mutex FStatementLock;
    void* FRunning = nullptr;
    bool FIgnoreCancel = false;  // the session's set-up statements run even after a Cancel
};

// Cuts a script into statements for drivers that run one statement at a time: at ";" outside
// quotes, comments and BEGIN ... END / CASE ... END blocks, at lines that hold only "GO", and
// under "DELIMITER x" lines at x. Empty pieces are dropped; the ";" is not kept.
QStringList SplitOdbcScript(const QString& script);

// The path of an ODBC driver library: a path that exists as given, else the file name found in the
// usual library folders, else the text unchanged (then it must be a registered driver name).
QString OdbcDriverLibrary(const QString& fileName);
