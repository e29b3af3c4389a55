#include "platform/db/SQLiteDriver.h"
#include "platform/core/Guard.h"

// Defined before the header so that it declares sqlite3_key, which Connect uses when a password is
// given.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <vector>

namespace {

// RAII for a prepared statement.
struct TStmt {
    sqlite3_stmt* P = nullptr;
    // The statement is finalized on every exit, including when Fail, Bind or Step throws in the
    // middle of Execute's loop.
    ~TStmt()
    {
        if (P)
            sqlite3_finalize(P);
    }
};

// The column kind for a declared type; Unknown when the type says nothing usable.
TDbColumn TypeFromDeclared(const QString& declared)
{
    // Picks the kind from the base name before "(" and up to two numbers in the parentheses; a
    // name matching no list falls back to SQLite's substring rules.
    TDbColumn col;
    col.DeclaredType = declared;
    const QString t = declared.trimmed().toUpper();
    // Captures the first number and an optional second, e.g. "DECIMAL(10, 2)" gives n1 = 10 and n2
    // = 2; without parentheses both stay 0.
    static const QRegularExpression sizeRe(QStringLiteral("\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)"));
    const QRegularExpressionMatch m = sizeRe.match(t);
    const int n1 = m.hasMatch() ? m.captured(1).toInt() : 0;
    const int n2 = m.hasMatch() && m.hasCaptured(2) ? m.captured(2).toInt() : 0;
    // When there is no "(", indexOf gives -1, and left(-1) returns the whole text, so "VARCHAR"
    // has base "VARCHAR".
    const QString base = t.left(t.indexOf(u'(')).trimmed();

    // Compares the whole base, so "UNSIGNED INTEGER" matches no list and is left to the substring
    // rules below.
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* nm : names)
            if (base == QLatin1String(nm))
                return true;
        return false;
    };
    if (t.isEmpty()) {
        col.Type = TDbColumnType::Unknown;
    } else if (is({"BOOLEAN", "BOOL", "BIT", "LOGICAL"})) {
        col.Type = TDbColumnType::Boolean;
    } else if (is({"TINYINT"})) {
        col.Type = TDbColumnType::TinyInt;
    } else if (is({"SMALLINT", "INT2"})) {
        col.Type = TDbColumnType::SmallInt;
    } else if (is({"INTEGER", "INT", "MEDIUMINT", "INT4"})) {
        col.Type = TDbColumnType::Integer;
    } else if (is({"BIGINT", "INT8", "INT64", "LARGEINT", "UNSIGNED BIG INT"})) {
        col.Type = TDbColumnType::LargeInt;
    } else if (is({"REAL", "FLOAT", "DOUBLE", "DOUBLE PRECISION"})) {
        col.Type = TDbColumnType::Float;
    } else if (is({"DECIMAL", "NUMERIC", "NUMBER", "MONEY", "CURRENCY"})) {
        // "NUMERIC(12,3)" gives Decimal 12/3; a bare "MONEY" gives Decimal 19/4; a bare "NUMERIC"
        // gives Float.
        if (n1 > 0) {
            col.Type = TDbColumnType::Decimal;
            col.Precision = n1;
            col.Scale = n2;
        } else if (base == QLatin1String("MONEY") || base == QLatin1String("CURRENCY")) {
            col.Type = TDbColumnType::Decimal;
            col.Precision = 19;
            col.Scale = 4;
        } else {
            col.Type = TDbColumnType::Float;
        }
    } else if (is({"VARCHAR", "NVARCHAR", "VARCHAR2", "NVARCHAR2", "CHARACTER VARYING", "VARYING CHARACTER",
                   "NATIVE CHARACTER"})) {
        // "VARCHAR(40)" gives String of size 40; "VARCHAR" without a size gives Memo with size 0.
        col.Type = n1 > 0 ? TDbColumnType::String : TDbColumnType::Memo;
        col.Size = n1;
    } else if (is({"CHAR", "NCHAR", "CHARACTER"})) {
        col.Type = n1 > 0 ? TDbColumnType::FixedString : TDbColumnType::Memo;
        col.Size = n1;
    } else if (is({"TEXT", "CLOB", "MEMO", "NTEXT", "LONGTEXT", "MEDIUMTEXT", "TINYTEXT", "JSON"})) {
        col.Type = TDbColumnType::Memo;
    } else if (is({"BLOB", "IMAGE", "LONGBLOB", "MEDIUMBLOB", "TINYBLOB"})) {
        col.Type = TDbColumnType::Blob;
    } else if (is({"BINARY"})) {
        col.Type = n1 > 0 ? TDbColumnType::Bytes : TDbColumnType::Blob;
        col.Size = n1;
    } else if (is({"VARBINARY"})) {
        col.Type = n1 > 0 ? TDbColumnType::VarBytes : TDbColumnType::Blob;
        col.Size = n1;
    } else if (is({"DATE"})) {
        col.Type = TDbColumnType::Date;
    } else if (is({"TIME"})) {
        col.Type = TDbColumnType::Time;
    } else if (is({"DATETIME", "TIMESTAMP", "SMALLDATETIME", "DATETIME2"})) {
        col.Type = TDbColumnType::DateTime;
    } else if (is({"GUID", "UNIQUEIDENTIFIER", "UUID"})) {
        // Kept as text of 38 characters.
        col.Type = TDbColumnType::String;
        col.Size = 38;
    } else if (t.contains(QLatin1String("INT"))) {  // SQLite's own affinity rules
        col.Type = TDbColumnType::LargeInt;
    } else if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT"))) {
        col.Type = n1 > 0 ? TDbColumnType::String : TDbColumnType::Memo;
        col.Size = n1;
    } else if (t.contains(QLatin1String("BLOB"))) {
        col.Type = TDbColumnType::Blob;
    } else {
        col.Type = TDbColumnType::Float;
    }
    return col;
}

} // namespace

TSQLiteDriver::~TSQLiteDriver()
{
    Disconnect();
}

void TSQLiteDriver::Fail(int rc, const QString& context) const
{
    // With a session open, the message is the connection's last error text; without one, it is the
    // generic text for the code.
    QString message = FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (!context.isEmpty())
        message = context + QStringLiteral(": ") + message;
    TDbErrorKind kind = TDbErrorKind::Other;
    // Masking to the low byte gives the primary code, even when rc is an extended one.
    switch (rc & 0xFF) {
    case SQLITE_INTERRUPT:
        kind = TDbErrorKind::Cancelled;
        message = QStringLiteral("The statement was cancelled (SQLite database \"%1\").").arg(FOptions.Database);
        // SQLite rolls back the whole transaction of an interrupted change.
        if (FDb && sqlite3_get_autocommit(FDb) && FSentInTransaction)
            message += QStringLiteral(" The transaction it was in was rolled back: nothing of it was saved.");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: kind = TDbErrorKind::LockTimeout; break;
    case SQLITE_CONSTRAINT: {
        // The extended code tells unique and primary-key conflicts apart from NOT NULL, CHECK and
        // foreign-key failures, which all stay Other.
        const int extended = FDb ? sqlite3_extended_errcode(FDb) : rc;
        if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY)
            kind = TDbErrorKind::DuplicateKey;
        break;
    }
    default: break;
    }
    // Always throws, so callers treat a call to Fail as the end of the path.
    throw EDAError(message, rc, kind);
}

void TSQLiteDriver::CheckCancelled() const
{
    // Uses the primary interrupt code, so callers see the same code here as for a statement
    // interrupted while running.
    if (CancelRequested() && !FIgnoreCancel)
        throw EDAError(QStringLiteral("The statement was not run: the work on the SQLite database \"%1\" was cancelled.")
                           .arg(FOptions.Database),
                       SQLITE_INTERRUPT, TDbErrorKind::Cancelled);
}

void TSQLiteDriver::Cancel()
{
    // The base records the request; a statement not yet started is then stopped by CheckCancelled.
    TDbDriver::Cancel();
    std::lock_guard<std::mutex> lock(FSessionLock);
    // The lock keeps Disconnect from closing FDb during the interrupt. Only a running statement is
    // interrupted; otherwise the interrupt could hit a later, unrelated statement.
    if (FDb && FBusy)
        sqlite3_interrupt(FDb);
}

void TSQLiteDriver::RequireOpen() const
{
    if (!FDb)
        throw EDAError(QStringLiteral("Database is not connected"));
}

void TSQLiteDriver::Connect(const TDbConnectOptions& options)
{
    // A second Connect first closes the earlier session.
    Disconnect();
    FOptions = options;
    if (options.Database.isEmpty())
        throw EDAError(QStringLiteral("No database file given"));
    sqlite3* db = nullptr;
    // The absolute path fixes a relative name against the current folder at the moment of
    // connecting.
    const QByteArray path = QFileInfo(options.Database).absoluteFilePath().toUtf8();
    // A session serves one thread at a time (this object is no more thread-safe than that), so
    // SQLite need not lock its own mutex around every call of a fetch.
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite may return a handle even when opening fails, and it must be closed; closing a
        // null handle does nothing.
        sqlite3_close(db);
        throw EDAError(QStringLiteral("Cannot open database \"%1\": %2").arg(options.Database, msg), rc);
    }
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        // Published under the lock, so a concurrent Cancel either sees no session or the whole new
        // one.
        FDb = db;
    }
    // With extended codes off, rc values from SQLite calls are primary codes; Fail still asks for
    // the extended code when it needs one.
    sqlite3_extended_result_codes(FDb, 0);
    // Waits up to BusyTimeout milliseconds on a locked file before reporting SQLITE_BUSY.
    sqlite3_busy_timeout(FDb, options.BusyTimeout);
    // A session that cannot be set up is closed again.
    auto close = Finally([this] { Disconnect(); });
    // The earlier flag is saved and restored even on a throw, so a pending Cancel does not stop
    // the set-up statements.
    const bool ignoring = FIgnoreCancel;
    FIgnoreCancel = true;
    const auto endIgnore = Finally([this, ignoring] { FIgnoreCancel = ignoring; });
    if (!options.Password.isEmpty()) {
        const QByteArray key = options.Password.toUtf8();
        // The key is applied before anything reads the file.
        rc = sqlite3_key(FDb, key.constData(), static_cast<int>(key.size()));
        if (rc != SQLITE_OK)
            Fail(rc);
    }
    // Reading the schema proves the key (or that the file is a database at all).
    TDbBufferSink sink;
    Execute(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &sink);
    if (FLevel == TDbIsolationLevel::ReadUncommitted)
        Simple("PRAGMA read_uncommitted = 1");
    RunAfterConnect();
    close.Dismiss();
}

void TSQLiteDriver::Disconnect()
{
    sqlite3* db = nullptr;
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        // The handle is taken under the lock and closed outside it; Cancel then never interrupts a
        // handle that is being closed.
        db = std::exchange(FDb, nullptr);
    }
    if (db)
        sqlite3_close_v2(db);
}

void TSQLiteDriver::Simple(const char* sql)
{
    RequireOpen();
    CheckCancelled();
    char* err = nullptr;
    // sqlite3_exec runs every statement of the text and discards any rows. FBusy is not set here,
    // so a Cancel stops this only before it starts.
    const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        throw EDAError(msg, rc, (rc & 0xFF) == SQLITE_BUSY ? TDbErrorKind::LockTimeout : TDbErrorKind::Other);
    }
}

void TSQLiteDriver::Bind(sqlite3_stmt* stmt, const TDbParams& params)
{
    // Walks the statement's own parameters by index; identical names in the text share one index,
    // so ":a" used twice is bound once.
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* raw = sqlite3_bind_parameter_name(stmt, i);
        // Nameless "?" parameters have no name and stay NULL.
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw + 1);  // without ':', '@' or '$'
        const TDbParam* p = nullptr;
        // Names are matched without regard to case, and the first match wins when a name is given
        // twice.
        for (const TDbParam& q : params)
            if (q.Name.compare(name, Qt::CaseInsensitive) == 0) {
                p = &q;
                break;
            }
        if (!p)
            continue;  // stays NULL
        const Variant& v = p->Value;
        int rc = SQLITE_OK;
        auto bindText = [&](const QString& s) {
            const QByteArray u = s.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because u is freed when the lambda
            // returns.
            return sqlite3_bind_text(stmt, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        };
        switch (v.Type()) {
        case TVarType::Empty:
        case TVarType::Null: rc = sqlite3_bind_null(stmt, i); break;
        case TVarType::Integer:
        case TVarType::Boolean: rc = sqlite3_bind_int64(stmt, i, v.RawInt()); break;
        case TVarType::Double:
        case TVarType::Extended: rc = sqlite3_bind_double(stmt, i, static_cast<double>(v.RawFloat())); break;
        case TVarType::Currency: rc = sqlite3_bind_double(stmt, i, v.ToDouble()); break;
        case TVarType::FMTBcd: {
            // As the number SQLite would keep for it: the same integer, or the same double when
            // that double gives back every digit (so a value read and written back is stored
            // unchanged); digits no double holds go as their text.
            const TBcd d = v.ToBcd();
            qint64 n = 0;
            if (d.Scale() == 0 && d.TryToInt64(n)) {
                rc = sqlite3_bind_int64(stmt, i, n);
            } else if (TBcd::FromDouble(d.ToDouble()) == d) {
                rc = sqlite3_bind_double(stmt, i, d.ToDouble());
            } else {
                rc = bindText(v.RawString());
            }
            break;
        }
        case TVarType::Date: {
            const TDateTime d = v.ToDateTime();
            // The parameter's Kind picks the text form: Date, Time, or else date-time.
            rc = bindText(p->Kind == TDbParam::Date   ? FormatDbDate(d)
                          : p->Kind == TDbParam::Time ? FormatDbTime(d)
                                                      : FormatDbDateTime(d));
            break;
        }
        case TVarType::String:
            // A string bound as Blob is stored as the UTF-8 bytes of its text.
            if (p->Kind == TDbParam::Blob) {
                const QByteArray u = v.RawString().toUtf8();
                rc = sqlite3_bind_blob(stmt, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
            } else {
                rc = bindText(v.RawString());
            }
            break;
        case TVarType::Bytes:
            if (p->Kind == TDbParam::Text)
                rc = bindText(QString::fromUtf8(v.RawBytes()));
            else
                rc = sqlite3_bind_blob(stmt, i, v.RawBytes().constData(), static_cast<int>(v.RawBytes().size()),
                                       SQLITE_TRANSIENT);
            break;
        }
        // The first failing bind throws; the statement is finalized by its owner in Execute.
        if (rc != SQLITE_OK)
            Fail(rc);
    }
}

void TSQLiteDriver::Step(sqlite3_stmt* stmt, TDbRowSink* sink)
{
    const int n = sqlite3_column_count(stmt);
    // The first step runs before the columns are described, so columns without a declared type can
    // take their kind from the first row.
    int rc = sqlite3_step(stmt);
    if (n > 0 && sink) {
        TDbColumns cols;
        cols.reserve(n);
        for (int i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(stmt, i);
            TDbColumn col = TypeFromDeclared(decl ? QString::fromUtf8(decl) : QString());
            col.Name = QString::fromUtf8(sqlite3_column_name(stmt, i));
            const char* table = sqlite3_column_table_name(stmt, i);
            const char* origin = sqlite3_column_origin_name(stmt, i);
            // Both names are present only for a column taken straight from a table column;
            // expressions get no table metadata.
            if (table && origin) {
                col.Table = QString::fromUtf8(table);
                col.OriginName = QString::fromUtf8(origin);
                const char* dbName = sqlite3_column_database_name(stmt, i);
                int notNull = 0, pk = 0, autoInc = 0;
                if (sqlite3_table_column_metadata(FDb, dbName, table, origin, nullptr, nullptr, &notNull, &pk,
                                                  &autoInc) == SQLITE_OK) {
                    col.Key = pk != 0;
                    col.AutoIncrement = autoInc != 0;
                    // An auto-increment column is never Required, since the database fills it.
                    col.Required = notNull != 0 && !col.AutoIncrement;
                }
            }
            if (col.Type == TDbColumnType::Unknown) {
                // An expression: the first row's value decides.
                switch (rc == SQLITE_ROW ? sqlite3_column_type(stmt, i) : SQLITE_NULL) {
                case SQLITE_INTEGER: col.Type = TDbColumnType::LargeInt; break;
                case SQLITE_FLOAT: col.Type = TDbColumnType::Float; break;
                case SQLITE_BLOB: col.Type = TDbColumnType::Blob; break;
                default: col.Type = TDbColumnType::Memo; break;
                }
            }
            cols.append(col);
        }
        sink->BeginResult(cols);
    }
    // The cells are reused for every row. Text and blob pointers point into SQLite's buffers and
    // stay valid only until the next step, so the sink must copy what it keeps in AddRow.
    std::vector<TDbCell> cells(n);
    while (rc == SQLITE_ROW) {
        if (sink) {
            for (int i = 0; i < n; ++i) {
                TDbCell& c = cells[i];
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    c.Kind = TDbCell::kInteger;
                    c.Int = sqlite3_column_int64(stmt, i);
                    break;
                case SQLITE_FLOAT:
                    c.Kind = TDbCell::kFloat;
                    c.Float = sqlite3_column_double(stmt, i);
                    break;
                case SQLITE_TEXT:
                    c.Kind = TDbCell::kText;
                    // The text is fetched before its length, the order in which SQLite reports the
                    // byte count of the converted text.
                    c.Data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    c.Length = sqlite3_column_bytes(stmt, i);
                    break;
                case SQLITE_BLOB:
                    c.Kind = TDbCell::kBlob;
                    c.Data = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                    c.Length = sqlite3_column_bytes(stmt, i);
                    break;
                default: c.Kind = TDbCell::kNull; break;
                }
            }
            sink->AddRow(cells.data(), n);
        }
        rc = sqlite3_step(stmt);
    }
    // An error after some rows throws here, so the sink has had BeginResult and rows but gets no
    // EndResult.
    if (rc != SQLITE_DONE)
        Fail(rc);
    if (n > 0 && sink) {
        sink->EndResult();
    } else if (n == 0 && sink) {
        // SQLite gives no columns at all for a missing table; callers expect the usual listing, empty.
        TDbColumns cols;
        const struct {
            const char* name;
            TDbColumnType type;
        } listing[] = {{"cid", TDbColumnType::LargeInt}, {"name", TDbColumnType::Memo}, {"type", TDbColumnType::Memo},
                       {"notnull", TDbColumnType::LargeInt}, {"dflt_value", TDbColumnType::Memo},
                       {"pk", TDbColumnType::LargeInt}};
        for (const auto& l : listing) {
            TDbColumn c;
            c.Name = QString::fromLatin1(l.name);
            c.Type = l.type;
            cols.append(c);
        }
        sink->BeginResult(cols);
        sink->EndResult();
    }
}

void TSQLiteDriver::Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink)
{
    RequireOpen();
    // The earlier value is restored on exit rather than false, so an outer Execute still counts as
    // busy.
    const bool busy = FBusy.exchange(true);
    const auto idle = Finally([this, busy] { FBusy = busy; });
    CheckCancelled();  // after FBusy is set: a Cancel from now on interrupts this statement
    // Records whether a transaction was already open, for Fail's message when the statement is
    // interrupted.
    FSentInTransaction = !sqlite3_get_autocommit(FDb);
    const QByteArray text = sql.toUtf8();
    const char* tail = text.constData();
    const char* end = tail + text.size();
    const int before = sqlite3_total_changes(FDb);
    qint64 changes = 0;
    bool delivered = false;
    // Stays -1 if a statement throws before the count is set.
    FAffectedRows = -1;
    // Every statement of the text runs; the first one with columns feeds the sink.
    while (tail < end) {
        TStmt stmt;
        const char* next = nullptr;
        // Prepares only the next statement; next points just past it in the same buffer.
        const int rc = sqlite3_prepare_v2(FDb, tail, static_cast<int>(end - tail), &stmt.P, &next);
        if (rc != SQLITE_OK)
            Fail(rc);
        tail = next;
        if (!stmt.P)  // only blanks or comments left
            break;
        // With no parameters given, every parameter of the statement stays NULL.
        if (!params.isEmpty())
            Bind(stmt.P, params);
        const int stmtBefore = sqlite3_total_changes(FDb);
        // In "CREATE TABLE t(a); SELECT * FROM t; SELECT 1" only the first SELECT feeds the sink;
        // later statements with rows run with a null sink.
        const bool feeds = !delivered && (sqlite3_column_count(stmt.P) > 0 ||
                                          QByteArray(sqlite3_sql(stmt.P)).trimmed().toLower().startsWith("pragma table_info"));
        Step(stmt.P, feeds ? sink : nullptr);
        delivered = delivered || feeds;
        // sqlite3_changes keeps the count of an earlier statement; only DML moves the total.
        if (sqlite3_total_changes(FDb) != stmtBefore && !sqlite3_stmt_readonly(stmt.P))
            changes = sqlite3_changes(FDb);
    }
    // When no statement of the text changed the total, the count is 0 and not a value left over
    // from an earlier call.
    FAffectedRows = sqlite3_total_changes(FDb) != before ? changes : 0;
}

void TSQLiteDriver::ExecuteScript(const QString& script)
{
    // Relies on Execute running every statement of the text; no sink is given, so any rows are
    // dropped.
    Execute(script, {}, nullptr);
}

std::unique_ptr<TSQLiteStatement> TSQLiteDriver::Prepare(const QString& sql)
{
    RequireOpen();
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is prepared; any text after it is ignored.
    const int rc = sqlite3_prepare_v2(FDb, text.constData(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        Fail(rc);
    // Text holding only blanks or comments prepares to no statement.
    if (!stmt)
        throw EDAError(QStringLiteral("No statement to prepare"));
    return std::unique_ptr<TSQLiteStatement>(new TSQLiteStatement(stmt));
}

TSQLiteStatement::TSQLiteStatement(sqlite3_stmt* stmt)
    : FStmt(stmt), FKept(static_cast<size_t>(sqlite3_bind_parameter_count(stmt)))
{
}

// Holds a copy of the bytes so that a binding without a copy (SQLITE_STATIC) stays valid until the
// same index is bound again or the statement is destroyed.
const QByteArray& TSQLiteStatement::Keep(int index, const QByteArray& bytes)
{
    // SQLite refuses the position itself.
    static const QByteArray none;
    // An index out of range returns an empty buffer; the bind that follows then fails with
    // SQLITE_RANGE and Check throws.
    if (index < 1 || index > static_cast<int>(FKept.size()))
        return none;
    QByteArray& kept = FKept[size_t(index - 1)];
    kept = bytes;
    return kept;
}

TSQLiteStatement::~TSQLiteStatement()
{
    sqlite3_finalize(FStmt);
}

void TSQLiteStatement::Check(int rc) const
{
    // ROW and DONE also pass, because Run hands in step and reset results.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw EDAError(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(FStmt))), rc);
}

void TSQLiteStatement::BindNull(int index)
{
    Check(sqlite3_bind_null(FStmt, index));
}

void TSQLiteStatement::BindInt64(int index, qint64 value)
{
    Check(sqlite3_bind_int64(FStmt, index, value));
}

void TSQLiteStatement::BindDouble(int index, double value)
{
    Check(sqlite3_bind_double(FStmt, index, value));
}

void TSQLiteStatement::BindText(int index, const QByteArray& utf8)
{
    const QByteArray& kept = Keep(index, utf8);
    Check(sqlite3_bind_text(FStmt, index, kept.constData(), static_cast<int>(kept.size()), SQLITE_STATIC));
}

void TSQLiteStatement::BindBlob(int index, const QByteArray& bytes)
{
    // A null pointer would bind NULL.
    if (bytes.isEmpty()) {
        // An empty array is bound as a zero-length blob, so it is stored as an empty value and not
        // as NULL.
        Check(sqlite3_bind_zeroblob(FStmt, index, 0));
        return;
    }
    const QByteArray& kept = Keep(index, bytes);
    Check(sqlite3_bind_blob(FStmt, index, kept.constData(), static_cast<int>(kept.size()), SQLITE_STATIC));
}

void TSQLiteStatement::BindTextInPlace(int index, const char* utf8, qsizetype size)
{
    // A null pointer would bind NULL.
    Check(sqlite3_bind_text(FStmt, index, size > 0 ? utf8 : "", static_cast<int>(size), SQLITE_STATIC));
}

void TSQLiteStatement::BindBlobInPlace(int index, const char* bytes, qsizetype size)
{
    if (size <= 0) {
        Check(sqlite3_bind_zeroblob(FStmt, index, 0));
        return;
    }
    Check(sqlite3_bind_blob(FStmt, index, bytes, static_cast<int>(size), SQLITE_STATIC));
}

void TSQLiteStatement::Run()
{
    // Steps to the end, discarding any rows.
    int rc = sqlite3_step(FStmt);
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(FStmt);
    const int reset = sqlite3_reset(FStmt);
    // After reset and clear, the statement can run again, with every parameter NULL until it is
    // bound anew.
    sqlite3_clear_bindings(FStmt);
    // A failing step reports its own code; otherwise the code from reset is checked.
    Check(rc == SQLITE_DONE ? reset : rc);
}

qint64 TSQLiteDriver::LastInsertId() const
{
    RequireOpen();
    // The rowid of the most recent successful insert on this connection, whichever statement made
    // it.
    return sqlite3_last_insert_rowid(FDb);
}

void TSQLiteDriver::SetIsolationLevel(TDbIsolationLevel level)
{
    FLevel = level;
    if (FDb)
        Simple(level == TDbIsolationLevel::ReadUncommitted ? "PRAGMA read_uncommitted = 1"
                                                           : "PRAGMA read_uncommitted = 0");
}

void TSQLiteDriver::StartTransaction()
{
    // Serializable work takes the write lock at once, so it cannot fail half-way on a lock.
    Simple(FLevel == TDbIsolationLevel::Serializable ? "BEGIN IMMEDIATE" : "BEGIN");
}

void TSQLiteDriver::Commit()
{
    Simple("COMMIT");
}

void TSQLiteDriver::Rollback()
{
    // Also after a Cancel: the caller's clean-up must be able to end the transaction.
    const bool ignoring = FIgnoreCancel;
    FIgnoreCancel = true;
    const auto endIgnore = Finally([this, ignoring] { FIgnoreCancel = ignoring; });
    Simple("ROLLBACK");
}

bool TSQLiteDriver::InTransaction() const
{
    // Taken from SQLite's autocommit flag, so it also sees transactions begun through Execute text
    // and those SQLite ended itself after an interrupt.
    return FDb && !sqlite3_get_autocommit(FDb);
}

QString TSQLiteDriver::ServerVersion()
{
    // The version of the linked SQLite library, not anything read from the file.
    return QString::fromUtf8(sqlite3_libversion());
}

QStringList TSQLiteDriver::DatabaseNames()
{
    TDbBufferSink sink;
    Execute(QStringLiteral("PRAGMA database_list"), {}, &sink);
    QStringList names;
    for (const auto& row : sink.Rows)
        names.append(row.value(1).ToString());
    return names;
}

QStringList TSQLiteDriver::TableNames()
{
    TDbBufferSink sink;
    // The escaped underscore makes the pattern match the literal prefix "sqlite_", which leaves
    // out SQLite's internal tables.
    Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                           "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
            {}, &sink);
    QStringList names;
    for (const auto& row : sink.Rows)
        names.append(row.value(0).ToString());
    return names;
}
