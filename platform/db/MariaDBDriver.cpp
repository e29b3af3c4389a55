/*
 * Implements a database driver on the MariaDB client library. Connect and Reopen open a session
 * through a cancellable non-blocking connect and prepare it; Run and ExecuteScript send statement
 * text, with parameters inlined as escaped literals, and ReadResults streams the first result set
 * into a row sink. Each statement passes CheckAlive, which reopens a session that was lost, closed
 * by the server or dropped while idle, unless a transaction would go with it. Failures reach Fail,
 * which always throws, and SessionLost, which closes the session and says whether a transaction or
 * COMMIT was affected. FMy changes only under FSessionLock, which Cancel takes.
 */
#include "platform/db/MariaDBDriver.h"
#include "platform/core/Guard.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Maps a portable level to the words after SET SESSION TRANSACTION ISOLATION LEVEL. Custom gives
// an empty string, and both callers skip the statement for Custom, so the server's own level
// stays.
QString IsolationText(TDbIsolationLevel level)
{
    switch (level) {
    case TDbIsolationLevel::ReadCommitted: return QStringLiteral("READ COMMITTED");
    case TDbIsolationLevel::ReadUncommitted: return QStringLiteral("READ UNCOMMITTED");
    case TDbIsolationLevel::RepeatableRead:
    case TDbIsolationLevel::Snapshot: return QStringLiteral("REPEATABLE READ");  // InnoDB reads a snapshot
    case TDbIsolationLevel::Serializable: return QStringLiteral("SERIALIZABLE");
    case TDbIsolationLevel::Custom: break;
    }
    return QString();
}

// Errors after which the session is gone: the server went away, closed or killed it.
bool IsSessionLost(int code)
{
    // These codes send Fail to SessionLost, which closes the session; any other code leaves the
    // session open and is thrown as a plain error.
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
        return true;
    default:
        return false;
    }
}

// The portable kind of a server error that leaves the session in place.
TDbErrorKind KindOf(int code)
{
    // Consulted by Fail only after the session-lost codes, since SessionLost throws first; any
    // code not listed maps to Other.
    switch (code) {
    case ER_LOCK_DEADLOCK: return TDbErrorKind::Deadlock;
    case ER_LOCK_WAIT_TIMEOUT: return TDbErrorKind::LockTimeout;
    case ER_DUP_ENTRY:
    case ER_DUP_ENTRY_WITH_KEY_NAME:
    case ER_DUP_KEY: return TDbErrorKind::DuplicateKey;
    case ER_QUERY_INTERRUPTED: return TDbErrorKind::Cancelled;
    case ER_STATEMENT_TIMEOUT: return TDbErrorKind::Timeout;
    default: return TDbErrorKind::Other;
    }
}

// The library waits in poll() for each read and write and sets ETIMEDOUT when the wait ran out
// (EAGAIN may be left from any non-blocking read, a server's hang-up included).
bool IsTimeoutErrno(int error)
{
    return error == ETIMEDOUT;
}

// ColumnOf uses this one test to choose between Blob and Memo, Bytes and FixedString, VarBytes and
// String, and to keep binary sizes in bytes.
bool IsBinary(const MYSQL_FIELD& f)
{
    return f.charsetnr == 63;
}

// Turns the library's field description into the portable column that sinks receive. Required
// holds only for NOT NULL columns that are not auto-increment and have an origin table, so a
// column without one, such as an expression, is never required.
TDbColumn ColumnOf(const MYSQL_FIELD& f)
{
    TDbColumn c;
    c.Name = QString::fromUtf8(f.name, f.name_length);
    c.Table = QString::fromUtf8(f.org_table, f.org_table_length);
    c.OriginName = QString::fromUtf8(f.org_name, f.org_name_length);
    c.Unsigned = (f.flags & UNSIGNED_FLAG) != 0;
    c.Key = (f.flags & PRI_KEY_FLAG) != 0;
    c.AutoIncrement = (f.flags & AUTO_INCREMENT_FLAG) != 0;
    c.Required = (f.flags & NOT_NULL_FLAG) != 0 && !c.AutoIncrement && !c.Table.isEmpty();
    // The server gives sizes in bytes of the column's character set.
    unsigned perChar = 1;
    if (!IsBinary(f)) {
        if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr))
            perChar = cs->char_maxlen ? cs->char_maxlen : 1;
    }
    // Sizes become characters: a text field reported as 40 bytes in a set whose widest character
    // is 4 bytes gives 10. Binary fields keep perChar at 1, so their size stays in bytes.
    const int chars = static_cast<int>(f.length / perChar);
    switch (f.type) {
    // A signed TINY of display length 1 is read as a flag; an unsigned TINY (0 to 255) needs the
    // wider SmallInt, a signed one stays TinyInt. SHORT and LONG likewise widen one step when
    // unsigned.
    case MYSQL_TYPE_TINY:
        c.Type = f.length == 1 && !c.Unsigned ? TDbColumnType::Boolean
                 : c.Unsigned                 ? TDbColumnType::SmallInt
                                              : TDbColumnType::TinyInt;
        break;
    case MYSQL_TYPE_SHORT: c.Type = c.Unsigned ? TDbColumnType::Integer : TDbColumnType::SmallInt; break;
    case MYSQL_TYPE_INT24: c.Type = TDbColumnType::Integer; break;
    case MYSQL_TYPE_LONG: c.Type = c.Unsigned ? TDbColumnType::LargeInt : TDbColumnType::Integer; break;
    case MYSQL_TYPE_LONGLONG:
        // Unsigned values reach 2^64-1: an exact decimal of 20 digits holds them all.
        if (c.Unsigned) {
            c.Type = TDbColumnType::Decimal;
            c.Precision = 20;
        } else {
            c.Type = TDbColumnType::LargeInt;
        }
        break;
    case MYSQL_TYPE_YEAR: c.Type = TDbColumnType::SmallInt; break;
    // For BIT the length counts bits: BIT(1) is a flag, up to 63 bits fit a signed 64-bit integer,
    // and 64 bits need the 20-digit decimal, matching how ReadResults sends large BIT values as
    // digit text.
    case MYSQL_TYPE_BIT:
        if (f.length == 1) {
            c.Type = TDbColumnType::Boolean;
        } else if (f.length < 64) {
            c.Type = TDbColumnType::LargeInt;
        } else {
            c.Type = TDbColumnType::Decimal;  // BIT(64) as BIGINT UNSIGNED
            c.Precision = 20;
        }
        break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: c.Type = TDbColumnType::Float; break;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        c.Type = TDbColumnType::Decimal;
        c.Scale = static_cast<int>(f.decimals);
        // The display length counts the sign and the decimal point.
        c.Precision = static_cast<int>(f.length) - (f.decimals > 0 ? 1 : 0) - (c.Unsigned ? 0 : 1);
        break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: c.Type = TDbColumnType::Date; break;
    case MYSQL_TYPE_TIME: c.Type = TDbColumnType::Time; break;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: c.Type = TDbColumnType::DateTime; break;
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        c.Type = IsBinary(f) ? TDbColumnType::VarBytes : TDbColumnType::String;
        c.Size = chars;
        break;
    case MYSQL_TYPE_STRING:
        if (f.flags & (ENUM_FLAG | SET_FLAG))
            c.Type = TDbColumnType::String;
        else
            c.Type = IsBinary(f) ? TDbColumnType::Bytes : TDbColumnType::FixedString;
        c.Size = chars;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: c.Type = IsBinary(f) ? TDbColumnType::Blob : TDbColumnType::Memo; break;
    case MYSQL_TYPE_JSON: c.Type = TDbColumnType::Memo; break;
    case MYSQL_TYPE_GEOMETRY: c.Type = TDbColumnType::Blob; break;
    // A column with no type of its own, such as a bare NULL in the select list, is reported as a
    // string column of size 0.
    case MYSQL_TYPE_NULL:
        c.Type = TDbColumnType::String;
        c.Size = 0;
        break;
    // Any other type reaches the sink as text or bytes, with no size set.
    default: c.Type = IsBinary(f) ? TDbColumnType::Blob : TDbColumnType::Memo; break;
    }
    return c;
}

} // namespace

// Closes the session with no reconnect pending.
TMariaDBDriver::~TMariaDBDriver()
{
    Disconnect();
}

int TMariaDBDriver::ReadWriteTimeout() const
{
    // The option is capped by MaxReadWriteTimeout; the same capped value is set on the session in
    // Open and used by Fail and SessionLost, so the time-out reported is the one applied.
    return std::min(FOptions.ReadWriteTimeout, MaxReadWriteTimeout);
}

QString TMariaDBDriver::ServerText() const
{
    const QString socket = FOptions.Extra.value(QStringLiteral("Socket"));
    if (!socket.isEmpty())
        return socket;
    const QString host = FOptions.Host.isEmpty() ? QStringLiteral("127.0.0.1") : FOptions.Host;
    return FOptions.Port > 0 ? host + u':' + QString::number(FOptions.Port) : host;
}

// Always throws. A lost session goes to SessionLost, which throws its own message; otherwise the
// server's code picks the kind and the optional context is put before the library's message.
void TMariaDBDriver::Fail(const QString& context)
{
    const int sysError = errno;  // the library's own, before anything else can change it
    const int code = FMy ? static_cast<int>(mysql_errno(FMy)) : 0;
    QString message = FMy ? QString::fromUtf8(mysql_error(FMy)) : QStringLiteral("Database is not connected");
    if (IsSessionLost(code)) {
        TDbErrorKind kind = TDbErrorKind::SessionLost;
        // A cancel wins over a time-out. A time-out needs the library's ETIMEDOUT and at least the
        // configured time since FLastUse less 250 ms of slack: with 30 seconds, 29750 ms must have
        // passed, and a shorter wait stays a plain lost session.
        if (CancelRequested())
            kind = TDbErrorKind::Cancelled;
        else if (ReadWriteTimeout() > 0 && IsTimeoutErrno(sysError)
                 && FLastUse.elapsed() >= qint64(ReadWriteTimeout()) * 1000 - 250)
            kind = TDbErrorKind::Timeout;  // the statement has waited that long at least
        SessionLost(message, code, kind);
    }
    if (!context.isEmpty())
        message = context + QStringLiteral(": ") + message;
    TDbErrorKind kind = KindOf(code);
    // The server interrupted the statement because Cancel asked it to.
    if (kind == TDbErrorKind::Other && CancelRequested() && code == ER_QUERY_INTERRUPTED)
        kind = TDbErrorKind::Cancelled;
    throw EDAError(message, code, kind);
}

// Always throws, after closing the session and setting FLost so the next Run reopens. The flags
// and thread id are read first because CloseSession clears FThreadId. Messages go in this order: a
// COMMIT in flight gives EDAOutcomeUnknown, a statement inside a transaction says it was rolled
// back, a cancel says only that, and anything else says the next statement reconnects.
void TMariaDBDriver::SessionLost(const QString& reason, int code, TDbErrorKind kind)
{
    // The session is closed here, so the transaction it held is over for the caller too; the
    // next statement opens a new session.
    const bool inTransaction = FSentInTransaction;
    const bool commit = FCommitSent;
    const unsigned long threadId = FThreadId;
    CloseSession();
    FLost = true;
    // Closing the client side does not stop the statement on the server; killing its server thread
    // ends it there too.
    if (kind == TDbErrorKind::Cancelled || kind == TDbErrorKind::Timeout)
        KillOnServer(threadId);
    const QString server = ServerText();
    QString lead;
    switch (kind) {
    case TDbErrorKind::Timeout:
        lead = QStringLiteral("The MySQL server at %1 did not answer for %2 seconds (the connection's "
                              "\"ReadWriteTimeout\"): the statement was abandoned and the session closed")
                   .arg(server)
                   .arg(ReadWriteTimeout());
        break;
    case TDbErrorKind::Cancelled:
        lead = QStringLiteral("The statement was cancelled: the session to the MySQL server at %1 was closed").arg(server);
        break;
    default:
        lead = QStringLiteral("The connection to the MySQL server at %1 was lost").arg(server);
        break;
    }
    // The library's reason is shown only for a plain loss; the time-out and cancel leads already
    // say why.
    const QString because = kind == TDbErrorKind::SessionLost ? QStringLiteral(" (%1)").arg(reason) : QString();
    if (commit) {
        // The server may have received the COMMIT and saved everything before the answer was lost.
        const QString of = FOptions.Name.isEmpty() ? QString() : QStringLiteral(" of connection \"%1\"").arg(FOptions.Name);
        throw EDAOutcomeUnknown(QStringLiteral("%1 while committing the transaction%2%3. The outcome is unknown: the "
                                               "server may have saved the transaction or not. Check what was stored "
                                               "before doing the work again.")
                                    .arg(lead, of, because),
                                code);
    }
    if (inTransaction)
        throw EDAError(QStringLiteral("%1 inside a transaction%2. The server rolled the transaction back: nothing of it "
                                      "was saved. Start it again.")
                           .arg(lead, because),
                       code, kind);
    if (kind == TDbErrorKind::Cancelled)
        throw EDAError(lead + u'.', code, kind);
    throw EDAError(QStringLiteral("%1%2. The next statement connects again.").arg(lead, because), code, kind);
}

// Opens a second short-lived connection with the same credentials and sends KILL CONNECTION for
// the old thread id; an id of 0 means no session was recorded. The options are copied into the
// lambda, so the detached thread reads nothing of the driver once started. Any failure is ignored.
void TMariaDBDriver::KillOnServer(unsigned long threadId) const
{
    if (threadId == 0)
        return;
    // Detached: the caller's error must not wait for a server that may not answer at all; the
    // session's own short time-outs bound the thread.
    std::thread([options = FOptions, threadId] {
        MYSQL* my = mysql_init(nullptr);
        if (!my)
            return;
        const unsigned timeout = 5;
        mysql_optionsv(my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_optionsv(my, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_optionsv(my, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        const QByteArray host = options.Host.isEmpty() ? QByteArrayLiteral("127.0.0.1") : options.Host.toUtf8();
        const QByteArray socket = options.Extra.value(QStringLiteral("Socket")).toUtf8();
        // No default database is selected: KILL needs none.
        if (mysql_real_connect(my, host.constData(), options.User.toUtf8().constData(),
                               options.Password.toUtf8().constData(), nullptr, static_cast<unsigned>(options.Port),
                               socket.isEmpty() ? nullptr : socket.constData(), 0)) {
            const QByteArray kill = "KILL CONNECTION " + QByteArray::number(qulonglong(threadId));
            mysql_real_query(my, kill.constData(), static_cast<unsigned long>(kill.size()));
        }
        mysql_close(my);
    }).detach();
}

// Throws before anything is sent once a cancel was requested. FIgnoreCancel, set during session
// setup and Rollback, lets those statements through after a cancel.
void TMariaDBDriver::CheckCancelled() const
{
    if (CancelRequested() && !FIgnoreCancel)
        throw EDAError(QStringLiteral("The statement was not run: the work on the MySQL server at %1 was cancelled.")
                           .arg(ServerText()),
                       0, TDbErrorKind::Cancelled);
}

// After the base class's Cancel, shuts the socket only while a statement is running; between
// statements the session is left open. The lock keeps CloseSession from closing FMy during this
// call.
void TMariaDBDriver::Cancel()
{
    TDbDriver::Cancel();
    std::lock_guard<std::mutex> lock(FSessionLock);
    // Shuts the socket down under the statement: its wait ends at once whatever the server does.
    if (FMy && FBusy)
        mariadb_cancel(FMy);
}

// Drops any previous session and its lost state, then opens at once. If Open throws, FMy stays
// null and FLost false, so later statements report that the database is not connected.
void TMariaDBDriver::Connect(const TDbConnectOptions& options)
{
    Disconnect();
    FOptions = options;
    FReconnects = 0;
    Open();
}

// If Open throws, FLost stays true and FReconnects unchanged, so the next statement tries again;
// on success the count of reconnects rises by one.
void TMariaDBDriver::Reopen()
{
    FLost = true;  // kept when the server cannot be reached yet: the next statement tries again
    Open();
    FLost = false;
    ++FReconnects;
}

// Opens and prepares a session in a fixed order: client options, a cancellable connect, publishing
// FMy under the lock, then the setup statements. Setup runs with FIgnoreCancel set, and the close
// guard drops the session if any setup statement throws, so a half-prepared session is never kept.
void TMariaDBDriver::Open()
{
    // The library's first initialisation is not thread-safe; sessions open on worker threads.
    static std::once_flag libraryInit;
    std::call_once(libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
    MYSQL* my = mysql_init(nullptr);
    if (!my)
        throw EDAError(QStringLiteral("Out of memory creating a MySQL session"));
    // A ConnectTimeout of zero or less means 30 seconds; a ReadWriteTimeout of zero or less sets
    // no read or write time-out and leaves the library's default.
    const unsigned timeout = static_cast<unsigned>(FOptions.ConnectTimeout > 0 ? FOptions.ConnectTimeout : 30);
    mysql_optionsv(my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (FOptions.ReadWriteTimeout > 0) {
        const unsigned silence = static_cast<unsigned>(ReadWriteTimeout());
        mysql_optionsv(my, MYSQL_OPT_READ_TIMEOUT, &silence);
        mysql_optionsv(my, MYSQL_OPT_WRITE_TIMEOUT, &silence);
    }
    // Matches the UTF-8 that every QString is turned into before it is sent.
    mysql_optionsv(my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Reconnecting silently could run a statement twice or lose session settings; we reopen ourselves.
    my_bool no = 0;
    mysql_optionsv(my, MYSQL_OPT_RECONNECT, &no);
    unsigned int noInfile = 0;
    // LOAD DATA LOCAL is refused, so no statement can make the client read its local files.
    mysql_optionsv(my, MYSQL_OPT_LOCAL_INFILE, &noInfile);

    const QByteArray host = FOptions.Host.isEmpty() ? QByteArrayLiteral("127.0.0.1") : FOptions.Host.toUtf8();
    const QByteArray user = FOptions.User.toUtf8();
    const QByteArray password = FOptions.Password.toUtf8();
    const QByteArray database = FOptions.Database.toUtf8();
    const QByteArray socket = FOptions.Extra.value(QStringLiteral("Socket")).toUtf8();
    // ServerOnly or an empty name connects with no default database selected.
    const bool withDatabase = !FOptions.ServerOnly && !database.isEmpty();
    bool cancelled = false;
    if (!ConnectCancellably(my, host, user, password, withDatabase ? database : QByteArray(), socket, cancelled)) {
        const int code = static_cast<int>(mysql_errno(my));
        const QString message = QString::fromUtf8(mysql_error(my));
        mysql_close(my);
        if (cancelled)
            throw EDAError(QStringLiteral("The connection to the MySQL server at %1 was cancelled before it was made.")
                               .arg(ServerText()),
                           code, TDbErrorKind::Cancelled);
        throw EDAError(message, code, IsSessionLost(code) ? TDbErrorKind::SessionLost : TDbErrorKind::Other);
    }
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        FMy = my;
    }
    // Kept for KillOnServer, which needs the id after the session is closed; FLastUse starts the
    // idle clock that CheckAlive reads.
    FThreadId = mysql_thread_id(my);
    FLastUse.start();
    auto close = Finally([this] { CloseSession(); });
    const bool ignoring = FIgnoreCancel;
    FIgnoreCancel = true;
    auto endSetup = Finally([this, ignoring] { FIgnoreCancel = ignoring; });
    // The program writes its literals with MySQL's backslash escapes; a server (or a DBA) whose
    // mode reads backslashes as plain characters would store "C:\\dir" for "C:\dir". Only that
    // mode is taken from the session: the server's other modes stay as they are.
    Simple(ReadEscapesStatement());
    if (FLevel != TDbIsolationLevel::Custom)
        Simple(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL ") + IsolationText(FLevel));
    RunAfterConnect();
    close.Dismiss();
}

// Wraps the mode in commas, removes the one entry, then trims the commas:
// "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES" becomes ",STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,",
// then ",STRICT_TRANS_TABLES,", then "STRICT_TRANS_TABLES". A mode without the entry comes back
// unchanged.
QString TMariaDBDriver::ReadEscapesStatement()
{
    return QStringLiteral("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                          "',NO_BACKSLASH_ESCAPES,', ','))");
}

// Drives mysql_real_connect_start and _cont until the library asks for no more waiting, splitting
// each wait into poll slices of at most 100 ms with a cancel check before each. Returns false on a
// failed or cancelled connect; cancelled tells the two apart.
bool TMariaDBDriver::ConnectCancellably(st_mysql* my, const QByteArray& host, const QByteArray& user,
                                        const QByteArray& password, const QByteArray& database, const QByteArray& socket,
                                        bool& cancelled)
{
    // The library's own non-blocking connect, waited for here in short slices: a Cancel from
    // another thread ends a connect to a server that accepts and then says nothing, without
    // waiting for the connection time-out.
    mysql_optionsv(my, MYSQL_OPT_NONBLOCK, 0);
    MYSQL* ret = nullptr;
    int status = mysql_real_connect_start(&ret, my, host.constData(), user.constData(), password.constData(),
                                          database.isEmpty() ? nullptr : database.constData(),
                                          static_cast<unsigned>(FOptions.Port), socket.isEmpty() ? nullptr : socket.constData(),
                                          CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS);
    while (status) {
        const bool timed = (status & MYSQL_WAIT_TIMEOUT) != 0;
        QElapsedTimer waited;
        waited.start();
        // When the library also asks for a time-out, limit is its remaining wait in ms; otherwise
        // -1, and only socket events end the wait.
        const qint64 limit = timed ? qint64(mysql_get_timeout_value_ms(my)) : -1;
        int ready = 0;
        for (;;) {
            if (!cancelled && CancelRequested() && !FIgnoreCancel) {
                // The library finishes the connect with a failure once its socket is shut.
                cancelled = true;
                const int fd = static_cast<int>(mysql_get_socket(my));
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
            }
            pollfd p{};
            p.fd = static_cast<int>(mysql_get_socket(my));
            p.events = short(((status & MYSQL_WAIT_READ) ? POLLIN : 0) | ((status & MYSQL_WAIT_WRITE) ? POLLOUT : 0)
                             | ((status & MYSQL_WAIT_EXCEPT) ? POLLPRI : 0));
            // A limit of 250 ms after 200 ms waited gives a 50 ms slice; without a limit every
            // slice is 100 ms, so a cancel is seen within about that long.
            const int slice = limit < 0 ? 100 : int(std::clamp<qint64>(limit - waited.elapsed(), 0, 100));
            if (::poll(&p, 1, slice) > 0) {
                ready = ((p.revents & POLLIN) ? MYSQL_WAIT_READ : 0) | ((p.revents & POLLOUT) ? MYSQL_WAIT_WRITE : 0)
                        | ((p.revents & POLLPRI) ? MYSQL_WAIT_EXCEPT : 0);
                // A hang-up or an error: the library reads it and fails.
                if (!ready)
                    ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
                break;
            }
            // The library's own time-out ran out: it is told so and decides the outcome.
            if (timed && waited.elapsed() >= limit) {
                ready = MYSQL_WAIT_TIMEOUT;
                break;
            }
        }
        status = mysql_real_connect_cont(&ret, my, ready);
    }
    // A connect that completed after a cancel still counts as failed; Open then closes it.
    return ret != nullptr && !cancelled;
}

// Ends the session on purpose: with FLost false the next statement does not reopen but reports
// that the database is not connected.
void TMariaDBDriver::Disconnect()
{
    FLost = false;
    CloseSession();
}

// FMy is swapped out under the lock, so Cancel sees either the old session or null, and closed
// outside it. A second call finds null and only clears FThreadId.
void TMariaDBDriver::CloseSession()
{
    MYSQL* my = nullptr;
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        my = std::exchange(FMy, nullptr);
    }
    FThreadId = 0;
    if (my)
        mysql_close(my);
}

bool TMariaDBDriver::ClosedByServer() const
{
    // Between statements the server sends nothing: anything to read, or a hang-up, means it closed
    // the session (killed, restarted, timed out). Checked without waiting and without a round trip.
    pollfd p{};
    // Called only from CheckAlive, with a session open. A negative descriptor gives false, leaving
    // any loss to show when the next statement fails.
    p.fd = static_cast<int>(mysql_get_socket(FMy));
    if (p.fd < 0)
        return false;
    p.events = POLLIN | POLLRDHUP;
    // A readable byte, a peer half-close, a hang-up or an error counts; a poll error or no event
    // gives false.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Runs before each statement is sent. Without a session it reopens only when FLost is set, else
// throws. A session closed by the server is reopened unless a transaction was open. An idle
// session is pinged only outside a transaction and after IdleCheckSeconds: with 60, only a session
// unused for a minute pays the round trip, and a failed ping reopens.
void TMariaDBDriver::CheckAlive()
{
    if (!FMy) {
        if (!FLost)
            throw EDAError(QStringLiteral("Database is not connected"));
        Reopen();
        return;
    }
    if (ClosedByServer()) {
        if (InTransaction()) {
            // Nothing was sent: not even a COMMIT can have reached the server.
            FSentInTransaction = true;
            FCommitSent = false;
            SessionLost(QStringLiteral("the server closed the session"), CR_SERVER_GONE_ERROR, TDbErrorKind::SessionLost);
        }
        // Nothing was sent yet: a new session takes the statement.
        CloseSession();
        Reopen();
        return;
    }
    if (InTransaction() || !FLastUse.isValid() || FLastUse.elapsed() < qint64(FOptions.IdleCheckSeconds) * 1000)
        return;
    if (mysql_ping(FMy) == 0)
        return;
    // The server dropped the idle session: open a new one before anything is sent.
    CloseSession();
    Reopen();
}

// Sends one statement text without reading its results; ReadResults must follow before anything
// else is sent on the session.
void TMariaDBDriver::Query(const QByteArray& sql, bool commit)
{
    CheckAlive();
    FLastUse.start();
    // Recorded after CheckAlive, since a reopen there starts a session with no transaction.
    // FCommitSent turns true only just before the text leaves, so only a failure of the send or of
    // the reply is reported as an unknown commit outcome.
    FSentInTransaction = InTransaction();
    FCommitSent = false;
    CheckCancelled();  // after FBusy is set: a Cancel from now on reaches this statement
    FCommitSent = commit;
    if (mysql_real_query(FMy, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        Fail();
}

// Reads every result of the sent text. Only the first result set with columns goes to the sink,
// its rows streamed as they arrive; later sets are read and dropped. FAffectedRows ends as the
// count of the last result: "UPDATE ...; SELECT ..." leaves 0, "SELECT ...; UPDATE ..." leaves the
// update's count. FLastInsertId follows the last result without columns.
void TMariaDBDriver::ReadResults(TDbRowSink* sink)
{
    bool delivered = false;
    qint64 affected = 0;
    for (;;) {
        const unsigned fieldCount = mysql_field_count(FMy);
        if (fieldCount > 0) {
            // Rows are streamed rather than buffered, so nothing else can be sent until they are
            // all read.
            MYSQL_RES* res = mysql_use_result(FMy);
            if (!res)
                Fail();
            const bool feed = sink && !delivered;
            {
                // Leave the session usable after a failure: read what the server still sends.
                auto drain = Finally([this, res] {
                    while (mysql_fetch_row(res)) {
                    }
                    mysql_free_result(res);
                    while (mysql_next_result(FMy) == 0) {
                        if (MYSQL_RES* r = mysql_store_result(FMy))
                            mysql_free_result(r);
                    }
                });
                if (feed) {
                    MYSQL_FIELD* fields = mysql_fetch_fields(res);
                    TDbColumns cols;
                    cols.reserve(static_cast<int>(fieldCount));
                    for (unsigned i = 0; i < fieldCount; ++i)
                        cols.append(ColumnOf(fields[i]));
                    sink->BeginResult(cols);
                    // One cells array serves every row: Data points into the library's row buffer,
                    // valid until the next fetch, or into bitText, rewritten by the next large BIT
                    // value, so the sink must copy what it keeps during AddRow.
                    std::vector<TDbCell> cells(fieldCount);
                    std::vector<bool> blob(fieldCount), bits(fieldCount);
                    std::vector<QByteArray> bitText(fieldCount);
                    for (unsigned i = 0; i < fieldCount; ++i) {
                        blob[i] = cols[int(i)].Type == TDbColumnType::Blob || cols[int(i)].Type == TDbColumnType::Bytes ||
                                  cols[int(i)].Type == TDbColumnType::VarBytes;
                        bits[i] = fields[i].type == MYSQL_TYPE_BIT;  // sent as raw big-endian bytes
                    }
                    while (MYSQL_ROW row = mysql_fetch_row(res)) {
                        const unsigned long* lengths = mysql_fetch_lengths(res);
                        for (unsigned i = 0; i < fieldCount; ++i) {
                            TDbCell& c = cells[i];
                            if (!row[i]) {
                                c.Kind = TDbCell::kNull;
                            } else if (bits[i]) {
                                quint64 value = 0;
                                // The bytes are big-endian: 0x01 0x02 gives 258. A BIT(64) with
                                // its top bit set exceeds qint64 and goes as decimal text,
                                // matching the Decimal(20) column type.
                                for (unsigned long k = 0; k < lengths[i]; ++k)
                                    value = (value << 8) | static_cast<unsigned char>(row[i][k]);
                                if (value <= quint64(std::numeric_limits<qint64>::max())) {
                                    c.Kind = TDbCell::kInteger;
                                    c.Int = static_cast<qint64>(value);
                                } else {
                                    // The top bit of a BIT(64) is no sign: its digits keep it.
                                    bitText[i] = QByteArray::number(value);
                                    c.Kind = TDbCell::kText;
                                    c.Data = bitText[i].constData();
                                    c.Length = bitText[i].size();
                                }
                            } else {
                                c.Kind = blob[i] ? TDbCell::kBlob : TDbCell::kText;
                                c.Data = row[i];
                                c.Length = static_cast<qsizetype>(lengths[i]);
                            }
                        }
                        sink->AddRow(cells.data(), static_cast<int>(fieldCount));
                    }
                } else {
                    while (mysql_fetch_row(res)) {
                    }
                }
                drain.Dismiss();
            }
            // mysql_fetch_row returns null both at the end and on a failure, so the error code
            // tells them apart; errno is kept across the free and restored for Fail's time-out
            // test.
            const bool failed = mysql_errno(FMy) != 0;
            const int sysError = errno;
            mysql_free_result(res);
            if (failed) {
                errno = sysError;
                Fail();
            }
            if (feed) {
                sink->EndResult();
                delivered = true;
            }
            affected = 0;
        } else {
            affected = static_cast<qint64>(mysql_affected_rows(FMy));
            FLastInsertId = static_cast<qint64>(mysql_insert_id(FMy));
        }
        // Zero means another result follows, -1 that none remain, and a positive value that a
        // later statement failed.
        const int next = mysql_next_result(FMy);
        if (next > 0)
            Fail();
        if (next < 0)
            break;
    }
    FAffectedRows = affected;
}

void TMariaDBDriver::Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink)
{
    Run(sql, params, sink, false);
}

// Common path of Execute, Simple and Commit. FAffectedRows is -1 until ReadResults sets it, so a
// statement that throws leaves -1. FBusy is restored to its earlier value on every exit.
void TMariaDBDriver::Run(const QString& sql, const TDbParams& params, TDbRowSink* sink, bool commit)
{
    FAffectedRows = -1;
    CheckCancelled();
    const bool busy = FBusy.exchange(true);  // a reconnect runs statements inside another one
    const auto idle = Finally([this, busy] { FBusy = busy; });
    // A lost session is reopened before binding, because BindLiterals needs an open session to
    // escape text.
    if (!FMy && FLost)
        Reopen();
    if (!FMy)
        throw EDAError(QStringLiteral("Database is not connected"));
    const QString text = params.isEmpty() ? sql : BindLiterals(sql, params);
    Query(text.toUtf8(), commit);
    ReadResults(sink);
}

void TMariaDBDriver::Simple(const QString& sql)
{
    Execute(sql, {}, nullptr);
}

// Each batch from SplitScriptBatches is sent and read in full before the next; a failing batch
// throws and the rest are not run. No parameters are bound.
void TMariaDBDriver::ExecuteScript(const QString& script)
{
    CheckCancelled();
    const bool busy = FBusy.exchange(true);  // a reconnect runs statements inside another one
    const auto idle = Finally([this, busy] { FBusy = busy; });
    for (const QString& batch : SplitScriptBatches(script)) {
        Query(batch.toUtf8());
        ReadResults(nullptr);
    }
}

// Renders one parameter as SQL text. Text is escaped by mysql_real_escape_string for the session's
// character set, into a buffer of twice the input plus one as that call requires; bytes become an
// X'..' hex literal. Empty, Null, non-finite floats and types not listed all give NULL.
QString TMariaDBDriver::Literal(const TDbParam& param)
{
    const Variant& v = param.Value;
    auto quoted = [this](const QByteArray& bytes) {
        QByteArray out(bytes.size() * 2 + 1, Qt::Uninitialized);
        const unsigned long n = mysql_real_escape_string(FMy, out.data(), bytes.constData(),
                                                         static_cast<unsigned long>(bytes.size()));
        out.truncate(static_cast<qsizetype>(n));
        return u'\'' + QString::fromUtf8(out) + u'\'';
    };
    auto hex = [](const QByteArray& bytes) {
        return QStringLiteral("X'") + QString::fromLatin1(bytes.toHex()) + u'\'';
    };
    switch (v.Type()) {
    case TVarType::Empty:
    case TVarType::Null: return QStringLiteral("NULL");
    case TVarType::Integer: return QString::number(v.RawInt());
    case TVarType::Boolean: return v.RawInt() ? QStringLiteral("1") : QStringLiteral("0");
    case TVarType::Double:
    case TVarType::Extended: {
        const long double x = v.RawFloat();
        if (!std::isfinite(static_cast<double>(x)))
            return QStringLiteral("NULL");
        // %.17g gives enough digits to read a double back exactly; the long double form uses 19.
        return v.Type() == TVarType::Double ? QString::asprintf("%.17g", static_cast<double>(x))
                                            : QString::asprintf("%.19Lg", x);
    }
    case TVarType::Currency: {
        const Currency c = v.ToCurrency();
        // The raw value counts ten-thousandths. The magnitude is built without negating the raw
        // value directly, which overflows at its minimum: raw -12345 gives a = 12344 + 1 = 12345
        // and the text -1.2345.
        const quint64 a = c.Raw < 0 ? quint64(-(c.Raw + 1)) + 1 : quint64(c.Raw);
        return QString::asprintf("%s%llu.%04llu", c.Raw < 0 ? "-" : "", a / 10000, a % 10000);
    }
    // An exact decimal literal: the server reads every digit.
    case TVarType::FMTBcd: return v.RawString();
    case TVarType::Date: {
        const TDateTime d = v.ToDateTime();
        return u'\'' +
               (param.Kind == TDbParam::Date   ? FormatDbDate(d)
                : param.Kind == TDbParam::Time ? FormatDbTime(d)
                                               : FormatDbDateTime(d)) +
               u'\'';
    }
    // A string bound as Blob is sent as its UTF-8 bytes in hex; bytes bound as Text are escaped
    // and quoted.
    case TVarType::String: return param.Kind == TDbParam::Blob ? hex(v.RawString().toUtf8()) : quoted(v.RawString().toUtf8());
    case TVarType::Bytes: return param.Kind == TDbParam::Text ? quoted(v.RawBytes()) : hex(v.RawBytes());
    }
    return QStringLiteral("NULL");
}

// Replaces each marker from FindParamMarkers with the literal of the first parameter whose name
// matches case-insensitively, copying the text between markers unchanged: with Start 10 and Length
// 3, text up to index 9 is copied, the literal added, and copying resumes at 13.
QString TMariaDBDriver::BindLiterals(const QString& sql, const TDbParams& params)
{
    if (!FMy)
        throw EDAError(QStringLiteral("Database is not connected"));
    const QList<TDbParamMarker> markers = FindParamMarkers(sql);
    if (markers.isEmpty())
        return sql;
    QString out;
    out.reserve(sql.size() + 16 * markers.size());
    qsizetype pos = 0;
    for (const TDbParamMarker& m : markers) {
        out += QStringView(sql).mid(pos, m.Start - pos);
        const TDbParam* p = nullptr;
        for (const TDbParam& q : params)
            if (q.Name.compare(m.Name, Qt::CaseInsensitive) == 0) {
                p = &q;
                break;
            }
        out += p ? Literal(*p) : QStringLiteral("NULL");  // an unbound parameter is NULL
        pos = m.Start + m.Length;
    }
    out += QStringView(sql).mid(pos);
    return out;
}

// The level is stored even without a session, so Open applies it to each new or reopened session;
// Custom leaves whatever level the server gives.
void TMariaDBDriver::SetIsolationLevel(TDbIsolationLevel level)
{
    FLevel = level;
    if (FMy && level != TDbIsolationLevel::Custom)
        Simple(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL ") + IsolationText(level));
}

void TMariaDBDriver::StartTransaction()
{
    Simple(QStringLiteral("START TRANSACTION"));
}

void TMariaDBDriver::Commit()
{
    // The server takes COMMIT outside a transaction silently; the callers expect an error there.
    if (!InTransaction())
        throw EDAError(QStringLiteral("Cannot commit: no transaction is active"));
    // Run with commit set, so a session lost while the COMMIT is in flight is reported as an
    // unknown outcome, not as a rollback.
    Run(QStringLiteral("COMMIT"), {}, nullptr, true);
}

void TMariaDBDriver::Rollback()
{
    // Also after a Cancel: the caller's clean-up must be able to end the transaction.
    const bool ignoring = FIgnoreCancel;
    FIgnoreCancel = true;
    const auto endIgnore = Finally([this, ignoring] { FIgnoreCancel = ignoring; });
    Simple(QStringLiteral("ROLLBACK"));
}

// Reads the status flags of the server's last reply, with no round trip; with no session there is
// no transaction.
bool TMariaDBDriver::InTransaction() const
{
    if (!FMy)
        return false;
    unsigned int status = 0;
    mariadb_get_infov(FMy, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_IN_TRANS) != 0;
}

QString TMariaDBDriver::ServerVersion()
{
    if (!FMy)
        throw EDAError(QStringLiteral("Database is not connected"));
    // Returns the version text the library received when connecting; nothing is sent.
    return QString::fromUtf8(mysql_get_server_info(FMy));
}

// Each row's first column holds one database name.
QStringList TMariaDBDriver::DatabaseNames()
{
    TDbBufferSink sink;
    Execute(QStringLiteral("SHOW DATABASES"), {}, &sink);
    QStringList names;
    for (const auto& row : sink.Rows)
        names.append(row.value(0).ToString());
    return names;
}

// Each row's first column holds one table name of the current database.
QStringList TMariaDBDriver::TableNames()
{
    TDbBufferSink sink;
    Execute(QStringLiteral("SHOW TABLES"), {}, &sink);
    QStringList names;
    for (const auto& row : sink.Rows)
        names.append(row.value(0).ToString());
    return names;
}
