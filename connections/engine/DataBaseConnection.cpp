/*
 * Implements the base connection that all engines share. The constructor picks the engine from the
 * connection's driver name. Statement text is rewritten before it runs: bracketed names become the
 * engine's quotes, and on MySQL backslashes are handled in literals. Each select, execute or
 * scalar call builds a fresh query, copies named parameters into it, stores its text in
 * FLastSQLStatement, logs it when tracing and, for executes and scripts, tells the statement
 * listeners. The native subclass hands transactions, isolation level, connecting and scripts to
 * the TDbDriver it owns, connecting on first use. The isolation level kept in the base is applied
 * again on each Open.
 */
#include "connections/engine/DataBaseConnection.h"

#include "connections/engine/EngineSupport.h"
#include "connections/engine/SqlDialect.h"
#include "connections/engine/StatementListeners.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>

#include "platform/core/AnsiCodePage.h"
#include "platform/core/Guard.h"

#include <algorithm>

std::atomic<bool> GlobalSQLDebug{false};

// Turns the user parameter's text into seconds. Text that is not a number, or is zero or negative,
// gives DefaultReadWriteTimeout. " 90 " gives 90, and anything above MaxReadWriteTimeout is cut to
// that maximum.
int ReadWriteTimeoutSetting(const QString& value)
{
    bool ok = false;
    const qlonglong seconds = value.trimmed().toLongLong(&ok);
    if (!ok || seconds <= 0)
        return DefaultReadWriteTimeout;
    // Asked for a very long wait: the longest the sessions can keep.
    return int(std::min<qlonglong>(seconds, MaxReadWriteTimeout));
}

// tilCustom, and any value not listed, falls through to Custom.
TDbIsolationLevel ToDbIsolationLevel(TTransactionIsolationLevel level)
{
    switch (level) {
    case tilReadCommitted: return TDbIsolationLevel::ReadCommitted;
    case tilReadUnCommitted: return TDbIsolationLevel::ReadUncommitted;
    case tilRepeatableRead: return TDbIsolationLevel::RepeatableRead;
    case tilIsolated: return TDbIsolationLevel::Serializable;
    case tilSnapshot: return TDbIsolationLevel::Snapshot;
    case tilCustom: break;
    }
    return TDbIsolationLevel::Custom;
}

// The driver name is compared without regard to case, so "MySql" selects drMySQL. A null
// connection yields an empty name and so raises the not-supported error; drUnknow is never chosen
// here.
TDataBaseConnection::TDataBaseConnection(const std::shared_ptr<TConnection>& connection) : FParams(connection)
{
    const QString driver = connection ? connection->Driver() : QString();
    const QString upper = driver.toUpper();
    if (upper == QLatin1String("INTERBASE"))
        FDriver = drInterbase;
    else if (upper == QLatin1String("MYSQL"))
        FDriver = drMySQL;
    else if (upper == QLatin1String("MSSQL"))
        FDriver = drMSSQL;
    else if (upper == QLatin1String("SQLITE"))
        FDriver = drSQLite;
    else
        throw Exception(QStringLiteral("Driver \"%1\" not supported.").arg(driver));
}

TDataBaseConnection::~TDataBaseConnection() = default;

void TDataBaseConnection::SetTransactionIsolationLevel(TTransactionIsolationLevel value)
{
    FTransactionIsolationLevel = value;
}

QString TDataBaseConnection::Name() const
{
    return FParams ? FParams->Name() : QString();
}

// The four known engines quote through the driver's own overload, and prefix and suffix are
// ignored for them. For any other driver a name with NUL is refused, and the message shows NUL as
// a blank. With no suffix, the prefix is put before the name as it stands. Otherwise each suffix
// in the name is doubled: prefix "[" and suffix "]" turn a]b into [a]]b].
QString QuoteIdentifier(const QString& name, const QString& prefix, const QString& suffix, TDriverOption driver)
{
    switch (driver) {
    case drMySQL:
    case drMSSQL:
    case drSQLite:
    case drInterbase: return QuoteIdentifier(driver, name);
    default: break;
    }
    if (name.contains(QChar(0)))
        throw EDatabaseError(QStringLiteral("The name \"%1\" cannot be used in a statement: it holds a NUL character.")
                                 .arg(QString(name).replace(QChar(0), u' ')));
    if (suffix.isEmpty())
        return prefix + name;
    QString quoted = name;
    quoted.replace(suffix, suffix + suffix);
    return prefix + quoted + suffix;
}

// Text built by the program: on MySQL its backslashes are doubled.
QString TDataBaseConnection::GetFixedStatement(const QString& AStmt) const
{
    return FixStatement(AStmt, true);
}

// A user's text: on MySQL its backslash escapes are kept as MySQL reads them.
QString TDataBaseConnection::GetFixedStatement(const TUserSQL& AStmt) const
{
    return FixStatement(AStmt.Text, false);
}

QString TDataBaseConnection::FixStatement(const QString& AStmt, bool programLiterals) const
{
    const QString prefix = Prefix();
    const QString suffix = Suffix();
    // Brackets are only rewritten when parsing is on and the engine's quotes are not already
    // brackets.
    const bool brackets = FParseQueryBeforeRun && !(prefix == QLatin1String("[") && suffix == QLatin1String("]"));
    const bool mysql = Driver() == drMySQL;
    // The program's literals are engine-neutral: MySQL would read their backslashes as escapes.
    const bool doubleBackslashes = mysql && programLiterals;
    // A user's MySQL literal ends where MySQL ends it: a backslash escapes the next character.
    const bool escapes = mysql && !programLiterals;
    // Nothing to rewrite: the text comes back without a copy.
    if (!brackets && !doubleBackslashes)
        return AStmt;
    // One pass over the statement: literals between apostrophes (and, in a user's MySQL text,
    // between double quotes), names between backquotes (left alone) and, when asked, names
    // between brackets (rewritten to the engine's quotes, "]]" standing for one "]").
    QString out;
    out.reserve(AStmt.size() + 16);
    const qsizetype n = AStmt.size();
    qsizetype i = 0;
    // MySQL's comments: "#" and "-- " (a blank or control character after the dashes) to the end
    // of the line, "/* */". An apostrophe in one opens no literal.
    auto commentEnd = [&](qsizetype at) -> qsizetype {
        const QChar c = AStmt[at];
        const QChar next = at + 1 < n ? AStmt[at + 1] : QChar();
        qsizetype end = -1;
        if ((c == u'#' && mysql) ||
            (c == u'-' && next == u'-' && (at + 2 >= n || AStmt[at + 2].isSpace() || AStmt[at + 2].unicode() < 32))) {
            end = AStmt.indexOf(u'\n', at);
            return end < 0 ? n : end + 1;
        }
        if (c == u'/' && next == u'*') {
            end = AStmt.indexOf(QStringLiteral("*/"), at + 2);
            return end < 0 ? n : end + 2;
        }
        return -1;
    };
    while (i < n) {
        const QChar c = AStmt[i];
        // Comments are copied whole, so an apostrophe or bracket inside them changes nothing.
        if (const qsizetype end = commentEnd(i); end >= 0) {
            out += QStringView(AStmt).mid(i, end - i);
            i = end;
        } else if (c == u'\'' || (c == u'"' && escapes)) {
            out += c;
            for (++i; i < n; ++i) {
                const QChar d = AStmt[i];
                // MySQL's own escapes for what its client would not read back as it stands (a NUL
                // ends a C string, a carriage return before a line end is dropped, Ctrl+Z ends a
                // file on Windows): the same value, in a text that replays whole.
                if (doubleBackslashes && (d.isNull() || d == u'\r' || d == QChar(0x1A))) {
                    out += d.isNull() ? QStringLiteral("\\0") : d == u'\r' ? QStringLiteral("\\r") : QStringLiteral("\\Z");
                    continue;
                }
                out += d;
                // 'a\b' becomes 'a\\b', so MySQL stores the one backslash the program meant.
                if (d == u'\\' && doubleBackslashes) {
                    out += d;
                } else if (d == u'\\' && escapes && i + 1 < n) {
                    out += AStmt[++i];  // the escaped character stays inside the literal
                } else if (d == c) {
                    ++i;
                    break;
                }
            }
        } else if (c == u'`') {
            const qsizetype end = AStmt.indexOf(u'`', i + 1);
            const qsizetype stop = end < 0 ? n : end + 1;
            out += QStringView(AStmt).mid(i, stop - i);
            i = stop;
        } else if (c == u'[' && brackets) {
            QString name;
            for (++i; i < n; ++i) {
                if (AStmt[i] == u']') {
                    if (i + 1 < n && AStmt[i + 1] == u']') {
                        name += u']';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += AStmt[i];
            }
            QString quoted = name;
            if (!suffix.isEmpty())
                quoted.replace(suffix, suffix + suffix);
            out += prefix + quoted + suffix;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Null params leave the query untouched. Only the query's own parameters that have a namesake in
// params are set, and extra ones in params are ignored. A memo value is passed as a string, and a
// null memo stays null.
void TDataBaseConnection::CopyParams(const TParams* params, TDataBaseQuery& query)
{
    if (!params)
        return;
    query.SetParamCheck(true);
    query.SetAutoPrepare(true);
    TParams& own = query.Params();
    for (int i = 0; i < own.Count(); ++i) {
        TParam& target = own[i];
        const TParam* source = params->FindParam(target.Name);
        if (!source)
            continue;
        target.DataType = source->DataType;
        target.Name = source->Name;
        if (source->DataType == ftMemo || source->DataType == ftWideMemo)
            target.SetValue(source->IsNull() ? Variant::Null() : Variant(source->AsString()));
        else
            target.SetValue(source->Value());
    }
}

namespace {

void LogStatement(const QString& sql)
{
    EngineLog(QStringLiteral("\r\n") + sql.trimmed(), llDebug);
}

// The count with its singular or plural word, then the elapsed time, ended by CR LF for the log.
QString ResultLine(qint64 count, const char* singular, const char* plural, qint64 elapsedMs)
{
    return QStringLiteral("%1 en %2\r\n")
        .arg(EnginePrettyValue(count, QString::fromUtf8(singular), QString::fromUtf8(plural)),
             EnginePrettyTime(elapsedMs));
}

} // namespace

void TDataBaseConnection::OpenTraced(const QString& statement, const TParams* params,
                                     const std::function<void(TClientDataSet&)>& read)
{
    OpenFixedTraced(GetFixedStatement(statement), params, read);
}

// The read callback runs while the query object still exists, which is why the callers copy Data()
// or move the data set out inside it. An Exception raised by read is logged like the statement's
// own error and rethrown.
void TDataBaseConnection::OpenFixedTraced(const QString& fixed, const TParams* params,
                                          const std::function<void(TClientDataSet&)>& read)
{
    std::unique_ptr<TDataBaseQuery> q = CreateDBQuery();
    const bool tracing = Tracing();
    q->SQL() = QStringList{fixed};
    const QString text = q->SQL().join(QStringLiteral("\r\n"));
    FLastSQLStatement = text;
    CopyParams(params, *q);
    // The text is logged before the run when tracing, and after a failure otherwise, so a failing
    // statement always reaches the log.
    if (tracing)
        LogStatement(text);
    try {
        QElapsedTimer timer;
        timer.start();
        q->Open();
        TClientDataSet* ds = q->DataSet();
        if (tracing)
            EngineLog(ResultLine(ds->RecordCount(), " fila leída", " filas leídas", timer.elapsed()), llDebug);
        read(*ds);
    } catch (const Exception& e) {
        if (!tracing)
            LogStatement(text);
        EngineLog(e.Message(), llError);
        throw;
    }
}

QByteArray TDataBaseConnection::Select(const QString& query, const TParams* params)
{
    QByteArray data;
    OpenTraced(query, params, [&](TClientDataSet& ds) { data = ds.Data(); });
    return data;
}

QByteArray TDataBaseConnection::Select(const QString& query, const TVariantList& values, const TParams* params)
{
    return Select(EngineFormatSQL(query, values), params);
}

QByteArray TDataBaseConnection::Select(const QStringList& query, const TParams* params)
{
    return Select(EngineConcatLn(query), params);
}

QByteArray TDataBaseConnection::Select(const QStringList& query, const TVariantList& values, const TParams* params)
{
    return Select(EngineFormatSQL(EngineConcatLn(query), values), params);
}

// User text goes through the user-literal rewrite, not the program one.
QByteArray TDataBaseConnection::Select(const TUserSQL& query, const TParams* params)
{
    QByteArray data;
    OpenFixedTraced(GetFixedStatement(query), params, [&](TClientDataSet& ds) { data = ds.Data(); });
    return data;
}

void TDataBaseConnection::SelectInto(TClientDataSet& target, const TUserSQL& query, const TParams* params)
{
    OpenFixedTraced(GetFixedStatement(query), params, [&](TClientDataSet& ds) { target.MoveDataSet(ds); });
}

void TDataBaseConnection::SelectInto(TClientDataSet& target, const QString& query, const TParams* params)
{
    OpenTraced(query, params, [&](TClientDataSet& ds) { target.MoveDataSet(ds); });
}

void TDataBaseConnection::SelectInto(TClientDataSet& target, const QString& query, const TVariantList& values,
                                     const TParams* params)
{
    SelectInto(target, EngineFormatSQL(query, values), params);
}

void TDataBaseConnection::SelectInto(TClientDataSet& target, const QStringList& query, const TParams* params)
{
    SelectInto(target, EngineConcatLn(query), params);
}

void TDataBaseConnection::SelectInto(TClientDataSet& target, const QStringList& query, const TVariantList& values,
                                     const TParams* params)
{
    SelectInto(target, EngineFormatSQL(EngineConcatLn(query), values), params);
}

// An empty statement does nothing: no query, no log and no listener call.
void TDataBaseConnection::Execute(const QString& statement, const TParams* params)
{
    if (statement.isEmpty())
        return;
    std::unique_ptr<TDataBaseQuery> q = CreateDBQuery();
    const bool tracing = Tracing();
    q->SQL() = QStringList{GetFixedStatement(statement)};
    const QString text = q->SQL().join(QStringLiteral("\r\n"));
    FLastSQLStatement = text;
    // With FNoUseParamsForExecute set, params are never copied and the query runs with its own
    // parameter values.
    if (!FNoUseParamsForExecute)
        CopyParams(params, *q);
    if (tracing) {
        LogStatement(text);
        EngineLogParams(q->Params(), llDebug);
    }
    try {
        QElapsedTimer timer;
        timer.start();
        q->ExecSQL();
        // Columns a statement adds or drops must be seen by the record builders in the same run.
        NotifyStatementRun(Name(), text);
        if (tracing)
            EngineLog(ResultLine(q->AffectedRows(), " fila afectada", " filas afectadas", timer.elapsed()), llDebug);
    } catch (const Exception& e) {
        // Listeners are told on failure too, since the statement may have changed a table before
        // it failed.
        NotifyStatementRun(Name(), text);
        if (!tracing)
            LogStatement(text);
        EngineLog(e.Message(), llError);
        EngineLogParams(q->Params(), llError);
        throw;
    }
}

void TDataBaseConnection::Execute(const QString& statement, const TVariantList& values, const TParams* params)
{
    Execute(EngineFormatSQL(statement, values), params);
}

// A limit is added only when the text starts with UPDATE or DELETE followed by one space. "delete
// from T" with limit 5 gives "DELETE TOP(5) from T", the keyword written in capitals. Any other
// text, such as "UPDATE\tT", comes back trimmed with no limit.
QString TDataBaseConnection::AddTopClause(const QString& statement, int limit)
{
    const QString text = statement.trimmed();
    for (const QLatin1StringView keyword : {QLatin1StringView("UPDATE"), QLatin1StringView("DELETE")}) {
        if (text.size() > keyword.size() && text.startsWith(keyword, Qt::CaseInsensitive) &&
            text[keyword.size()] == u' ')
            return keyword + QStringLiteral(" TOP(%1) ").arg(limit) + text.mid(keyword.size() + 1);
    }
    return text;
}

void TDataBaseConnection::Execute(const QString& statement, int limit, const TParams* params)
{
    // With the leading blank, the trailing-blank loop below can never empty the text: " ;" stops
    // at " ".
    QString text = u' ' + statement.trimmed();
    switch (Driver()) {
    case drInterbase: text += QStringLiteral(" ROWS ") + QString::number(limit); break;
    case drMySQL:
    case drSQLite: {
        // A trailing ";" would leave the LIMIT outside the statement.
        while (text.endsWith(u';') || (text.size() > 1 && text.back().isSpace()))
            text.chop(1);
        text += QStringLiteral(" LIMIT ") + QString::number(limit);
        break;
    }
    case drMSSQL: text = AddTopClause(text, limit); break;
    // An unknown engine runs the statement with no limit.
    case drUnknow: break;
    }
    Execute(text.trimmed(), params);
}

// The value is the first column of the first row. An empty result, no columns or a null value all
// give Variant::Null.
Variant TDataBaseConnection::ExecuteScalar(const QString& statement, const TParams* params)
{
    Variant value = Variant::Null();
    OpenTraced(statement, params, [&](TClientDataSet& ds) {
        if (ds.IsEmpty() || ds.FieldCount() == 0)
            return;
        ds.First();
        const TField* f = ds.Fields(0);
        if (!f->IsNull())
            value = f->Value();
    });
    return value;
}

Variant TDataBaseConnection::ExecuteScalar(const QString& statement, const TVariantList& values, const TParams* params)
{
    return ExecuteScalar(EngineFormatSQL(statement, values), params);
}

Variant TDataBaseConnection::ExecuteScalar(const QStringList& statement, const TParams* params)
{
    return ExecuteScalar(EngineConcatLn(statement), params);
}

Variant TDataBaseConnection::ExecuteScalar(const QStringList& statement, const TVariantList& values,
                                           const TParams* params)
{
    return ExecuteScalar(EngineFormatSQL(EngineConcatLn(statement), values), params);
}

// Opens the file read-only and hands it to the stream overload, which reads it whole.
void TDataBaseConnection::ExecuteScript(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    ExecuteScript(&file);
}

// Both Lock and Unlock are no-ops when FCanLock is false. FIsLocked is set after the lock is taken
// and cleared before it is released.
void TDataBaseConnection::Lock()
{
    if (!FCanLock)
        return;
    FLock.lock();
    FIsLocked = true;
}

void TDataBaseConnection::Unlock()
{
    if (!FCanLock)
        return;
    FIsLocked = false;
    FLock.unlock();
}

// --- native ---------------------------------------------------------------------------------

TDataBaseConnectionNative::TDataBaseConnectionNative(const std::shared_ptr<TConnection>& connection,
                                                     std::unique_ptr<TDbDriver> driver)
    : TDataBaseConnection(connection), FDriver(std::move(driver))
{
}

TDataBaseConnectionNative::~TDataBaseConnectionNative()
{
    if (FDriver)
        FDriver->Disconnect();
}

// The level takes effect on the driver at once. Open applies the stored value again before
// connecting.
void TDataBaseConnectionNative::SetTransactionIsolationLevel(TTransactionIsolationLevel value)
{
    TDataBaseConnection::SetTransactionIsolationLevel(value);
    FDriver->SetIsolationLevel(ToDbIsolationLevel(value));
}

bool TDataBaseConnectionNative::InTransaction() const
{
    return FDriver->InTransaction();
}

QString TDataBaseConnectionNative::ServerVersion()
{
    EnsureConnected();
    return FDriver->ServerVersion();
}

void TDataBaseConnectionNative::EnsureConnected()
{
    if (!FDriver->Connected())
        Open();
}

void TDataBaseConnectionNative::Close()
{
    FDriver->Disconnect();
}

void TDataBaseConnectionNative::Commit()
{
    FDriver->Commit();
}

// An open session, and any transaction it holds, is kept as it is, so a second Open does not lose
// uncommitted work.
void TDataBaseConnectionNative::Open()
{
    if (FDriver->Connected())
        return;  // already open: keep the session and its transaction
    FDriver->SetIsolationLevel(ToDbIsolationLevel(FTransactionIsolationLevel));
    FDriver->Connect(ConnectOptions());
}

// The connect timeout is fixed at 30. The read-write timeout comes from the connection's user
// parameter through ReadWriteTimeoutSetting.
TDbConnectOptions TDataBaseConnectionNative::ServerConnectOptions() const
{
    TDbConnectOptions o;
    const TConnection* c = Connection();
    o.Host = c->Server();
    o.Port = c->Port();
    o.User = c->Username();
    o.Password = c->Password();
    o.Database = c->Database();
    o.ServerOnly = ServerOnly;
    o.ConnectTimeout = 30;
    o.Name = c->Name();
    o.ReadWriteTimeout = ReadWriteTimeoutSetting(c->UserParamValue(QString::fromLatin1(kReadWriteTimeoutKey)));
    return o;
}

// Without an open transaction this does nothing, so a second rollback is harmless.
void TDataBaseConnectionNative::Rollback()
{
    if (InTransaction())
        FDriver->Rollback();
}

// Cancellation is checked before connecting. An open transaction is joined instead of started
// again.
void TDataBaseConnectionNative::StartTransaction()
{
    FDriver->CheckCancelled();
    EnsureConnected();
    if (!FDriver->InTransaction())
        FDriver->StartTransaction();
}

// A null stream does nothing. The byte-order mark is dropped before decoding so it does not reach
// the script text.
void TDataBaseConnectionNative::ExecuteScript(QIODevice* stream)
{
    if (!stream)
        return;
    QByteArray bytes = stream->readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Scripts are UTF-8, or the ANSI code page when they are not valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString script = utf8.decode(bytes);
    // A byte such as a lone 0xE9 is not valid UTF-8, so the whole script is decoded with the ANSI
    // code page instead.
    if (utf8.hasError())
        script = AnsiDecode(bytes);
    FDriver->CheckCancelled();
    EnsureConnected();
    // A script that fails half way may already have changed tables: the cache forgets them either way.
    const auto notify = Finally([this, &script] { NotifyStatementRun(Name(), script); });
    try {
        FDriver->ExecuteScript(script);
    } catch (...) {
        ScriptFailed(*FDriver, script);
        throw;
    }
}

// Does nothing here. ExecuteScript calls it with the driver and the script text before a script's
// error is rethrown.
void TDataBaseConnectionNative::ScriptFailed(TDbDriver&, const QString&) {}

// Connects if needed, then replaces the list's whole content with the driver's names.
void TDataBaseConnectionNative::GetDatabaseNames(QStringList& list)
{
    EnsureConnected();
    list = FDriver->DatabaseNames();
}

void TDataBaseConnectionNative::GetTableNames(QStringList& list)
{
    EnsureConnected();
    list = FDriver->TableNames();
}
