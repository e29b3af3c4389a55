#pragma once
// Native database drivers behind one small interface: connect with options, run statements and
// scripts, stream a result with exact column metadata, affected rows, last insert id,
// transactions, server version, database and table names. One driver object is one session and
// is used by one thread at a time.
#include "platform/core/Exception.h"
#include "platform/core/Variant.h"
#include "platform/dataset/FieldTypes.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

// What kind of failure a database error is, the same for every engine: each driver maps its own
// codes to it once, so callers decide by kind, never by message text.
enum class TDbErrorKind {
    Other,          // anything below
    Deadlock,       // the server chose this transaction as a deadlock's victim and rolled it back
    LockTimeout,    // a lock was waited for too long; the statement failed, the session stays
    DuplicateKey,   // a unique or primary key already holds the value
    SessionLost,    // the session is gone (server restarted, connection cut or killed)
    Timeout,        // the server said nothing for the session's read/write time-out; session closed
    Cancelled,      // Cancel() ended the statement, or refused one started after it
    OutcomeUnknown, // the session was lost after a COMMIT was sent: it may or may not have been saved
};

// Errors reported by a database server or library; Code is the engine's own error number.
class EDAError : public EDatabaseError {
public:
    explicit EDAError(const QString& message = QString(), int code = 0, TDbErrorKind kind = TDbErrorKind::Other)
        : EDatabaseError(message), FCode(code), FKind(kind)
    {
    }
    QString ClassName() const override { return QStringLiteral("EDAError"); }
    int Code() const { return FCode; }
    TDbErrorKind Kind() const { return FKind; }

private:
    int FCode = 0;
    TDbErrorKind FKind = TDbErrorKind::Other;
};

// A COMMIT was sent and its answer never came: the server may have saved the transaction or not.
// Whoever commits numbered or legal work checks what was stored before doing it again.
class EDAOutcomeUnknown : public EDAError {
public:
    explicit EDAOutcomeUnknown(const QString& message, int code = 0)
        : EDAError(message, code, TDbErrorKind::OutcomeUnknown)
    {
    }
    QString ClassName() const override { return QStringLiteral("EDAOutcomeUnknown"); }
};

// The kind of any error: Other for errors that are no database error.
TDbErrorKind DbErrorKind(const std::exception& error);

// Same order as the connection's isolation levels.
enum class TDbIsolationLevel { ReadCommitted, ReadUncommitted, RepeatableRead, Serializable, Snapshot, Custom };

// Engine-neutral kind of a result column.
enum class TDbColumnType {
    Unknown,
    Boolean,
    TinyInt,   // 8-bit
    SmallInt,  // 16-bit
    Integer,   // 32-bit
    LargeInt,  // 64-bit
    Float,     // binary floating point
    Decimal,   // exact, Precision and Scale
    String,    // text with a size limit in characters (Size)
    FixedString,
    Memo,      // text without a practical limit
    Bytes,     // fixed binary, Size in bytes
    VarBytes,  // binary with a limit, Size in bytes
    Blob,      // binary without a practical limit
    Date,
    Time,
    DateTime,
};

struct TDbColumn {
    QString Name;          // the result's label
    QString Table;         // origin table, empty for expressions
    QString OriginName;    // origin column, empty for expressions
    QString DeclaredType;  // the engine's type text ("varchar(20)", "INTEGER", ...) when known
    TDbColumnType Type = TDbColumnType::Unknown;
    int Size = 0;          // characters for text, bytes for binary
    int Precision = 0;
    int Scale = 0;
    bool Required = false; // NOT NULL column of a table (not auto-increment)
    bool Key = false;
    bool AutoIncrement = false;
    bool Unsigned = false;

    // "Table.Column", or empty for an expression.
    QString Origin() const { return Table.isEmpty() || OriginName.isEmpty() ? QString() : Table + u'.' + OriginName; }
};
using TDbColumns = QList<TDbColumn>;

// One value of a fetched row, valid only inside TDbRowSink::AddRow. Text servers deliver
// Text for every non-null value; typed engines deliver Integer, Float, Text or Blob.
struct TDbCell {
    enum TKind : quint8 { kNull, kInteger, kFloat, kText, kBlob };
    TKind Kind = kNull;
    qint64 Int = 0;
    double Float = 0;
    const char* Data = nullptr;  // UTF-8 for Text
    qsizetype Length = 0;
};

// Receives a result as it streams from the server.
class TDbRowSink {
public:
    virtual ~TDbRowSink() = default;
    virtual void BeginResult(const TDbColumns& columns) = 0;
    virtual void AddRow(const TDbCell* cells, int count) = 0;
    virtual void EndResult() {}
};

// A named parameter value; Kind tells how a value that could be read several ways is sent.
struct TDbParam {
    enum TKind : quint8 { Auto, Text, Blob, Date, Time, DateTime };
    QString Name;
    Variant Value;
    TKind Kind = Auto;
};
using TDbParams = QList<TDbParam>;

// Ten minutes of silence: long enough for any legitimate query, short of TCP's hours.
inline constexpr int DefaultReadWriteTimeout = 600;
// The longest read/write time-out a session takes (about 24 days): the client libraries count it in
// milliseconds in a signed 32-bit number, and a longer one would wrap to a short wait or to none.
inline constexpr int MaxReadWriteTimeout = 2147483;

struct TDbConnectOptions {
    QString Host;
    int Port = 0;
    QString User;
    QString Password;    // SQLite: the encryption key; empty gives a plain file
    QString Database;    // SQLite: the file path
    bool ServerOnly = false;       // log in without a default database
    int ConnectTimeout = 30;       // seconds
    int BusyTimeout = 10000;       // milliseconds a locked SQLite file is waited for
    int IdleCheckSeconds = 60;     // a session idle this long is pinged before the next statement
    // Seconds a server session may stay silent while the program waits for it (an answer, or
    // room to send) before the statement fails and the session is closed; 0 waits for ever. A
    // value above MaxReadWriteTimeout counts as MaxReadWriteTimeout.
    int ReadWriteTimeout = DefaultReadWriteTimeout;
    QString Name;                  // the connection's name, for messages
    QMap<QString, QString> Extra;  // driver-specific
};

class TDbDriver {
public:
    virtual ~TDbDriver() = default;

    virtual QString DriverName() const = 0;
    virtual void Connect(const TDbConnectOptions& options) = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;

    // Runs one statement. Rows, when the statement returns any, go to sink (or are discarded).
    // Parameters are bound by the ":name" markers of sql; an empty list sends sql unchanged.
    virtual void Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink) = 0;
    // Runs a script of several statements on this session; stops at the first failing one.
    virtual void ExecuteScript(const QString& script) = 0;

    virtual qint64 AffectedRows() const = 0;  // of the last Execute (matched rows on UPDATE)
    virtual qint64 LastInsertId() const = 0;

    virtual void SetIsolationLevel(TDbIsolationLevel level) = 0;  // the whole session
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;

    virtual QString ServerVersion() = 0;
    virtual QString DatabaseName() const = 0;
    virtual QStringList DatabaseNames() = 0;
    virtual QStringList TableNames() = 0;

    // Statements run on every (re)connect, before anything else, without parameters.
    void SetAfterConnect(std::function<void(TDbDriver&)> handler) { FAfterConnect = std::move(handler); }

    // The one call that may come from another thread while the session's own thread runs a
    // statement: it ends that statement within seconds whatever the server does (a driver that
    // cannot interrupt its server closes the session), which then fails with a Cancelled error
    // naming the server; a statement started afterwards fails the same way at once, until
    // ResetCancel. Rollback and Disconnect still work meanwhile.
    virtual void Cancel() { FCancelRequested = true; }
    // Called by the session's own thread before new work, so that an earlier Cancel does not stop it.
    void ResetCancel() { FCancelRequested = false; }
    bool CancelRequested() const { return FCancelRequested; }
    // Raises the Cancelled error (naming the server) after a Cancel; nothing otherwise.
    virtual void CheckCancelled() const
    {
        if (FCancelRequested)
            throw EDAError(QStringLiteral("The statement was not run: the work was cancelled."), 0, TDbErrorKind::Cancelled);
    }

protected:
    void RunAfterConnect()
    {
        if (FAfterConnect)
            FAfterConnect(*this);
    }

    std::atomic<bool> FCancelRequested{false};

private:
    std::function<void(TDbDriver&)> FAfterConnect;
};

// A sink that keeps a whole result as Variants; for short metadata queries and tests.
class TDbBufferSink : public TDbRowSink {
public:
    TDbColumns Columns;
    QList<QList<Variant>> Rows;  // Integer, Double, String or Bytes per cell; Null for NULL
    void BeginResult(const TDbColumns& columns) override { Columns = columns; Rows.clear(); }
    void AddRow(const TDbCell* cells, int count) override;
};

// The ":name" parameter markers of a statement, in order of first appearance, skipping quoted
// texts, quoted identifiers, comments and "::" casts. Names keep their letter case.
struct TDbParamMarker {
    QString Name;
    qsizetype Start = 0;   // index of ':' in sql
    qsizetype Length = 0;  // ':' plus the name
};
QList<TDbParamMarker> FindParamMarkers(const QString& sql);
QStringList ParamNames(const QString& sql);  // distinct names, first appearance order

// Splits a MySQL-style script into batches: text between "DELIMITER x" lines runs as one batch
// under ";" (the server splits it itself), and text under another delimiter is cut at that
// delimiter, outside quotes and comments. Empty pieces are dropped.
QStringList SplitScriptBatches(const QString& script);

// Date and time texts as servers write them ("yyyy-mm-dd", "hh:nn:ss[.zzz]",
// "yyyy-mm-dd hh:nn:ss[.zzz]"); false when the text is not one of them. Zero dates give 0.
bool ParseDbDateTime(const char* data, qsizetype length, TDateTime& value);
QString FormatDbDate(TDateTime value);
QString FormatDbTime(TDateTime value);
QString FormatDbDateTime(TDateTime value);  // milliseconds added only when not zero
