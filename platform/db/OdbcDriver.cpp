/*
 * Runs statements through an ODBC driver manager, using its UTF-16 entry points when the dialect's
 * Wide flag is set and UTF-8 ones otherwise. Execute allocates one statement handle per call and
 * registers it so that Cancel can reach it from another thread. ExecuteOn then rewrites ":name"
 * markers to "?", binds the values, runs the text and streams the first result set to the sink,
 * classifying columns through TypeOf and ReaderOf. Key columns come from SQLPrimaryKeys and are
 * cached in FKeys per upper-cased "catalog.schema.table"; when a table is not cached yet, the
 * first result is held as owned copies until the statement's cursor is closed. Transactions switch
 * autocommit off, and a Commit whose answer is lost raises EDAOutcomeUnknown. SplitOdbcScript cuts
 * scripts into single statements for ExecuteScript.
 */
#include "platform/db/OdbcDriver.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// SQL Server's own types as FreeTDS reports them.
constexpr SQLSMALLINT kSsVariant = -150;
constexpr SQLSMALLINT kSsXml = -152;
constexpr SQLSMALLINT kSsTime2 = -154;
constexpr SQLSMALLINT kSsTimestampOffset = -155;
// IsolationOf tests this bit in the SQL_TXN_ISOLATION_OPTION mask; when it is absent, Snapshot
// falls back to repeatable read.
constexpr SQLUINTEGER kTxnSsSnapshot = 0x20;

// W and FromW reinterpret SQLWCHAR buffers as char16_t and back, which is only valid when both
// have the same width.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use UTF-16 wide text");

// Points into the QString's own buffer, so the pointer is valid only while that string lives
// unchanged; callers pass its size() as a count of characters.
const SQLWCHAR* W(const QString& s)
{
    return reinterpret_cast<const SQLWCHAR*>(s.utf16());
}

// chars is a count of UTF-16 units, not bytes; callers that get byte lengths divide them by
// sizeof(SQLWCHAR) first.
QString FromW(const SQLWCHAR* s, qsizetype chars)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s), chars);
}

// All diagnostics of a handle as one message; code is the first native error, state its SQLSTATE.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle, int& code, QString* firstState = nullptr)
{
    QStringList parts;
    code = 0;
    // Records are numbered from 1, and the first call that does not succeed (SQL_NO_DATA once the
    // records run out) ends the loop, so at most 19 records are joined.
    for (SQLSMALLINT i = 1; i < 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT length = 0;
        // The buffer length is given in characters. The reported length may exceed the buffer when
        // the text was truncated, which is why it is clamped further down.
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, SQLSMALLINT(std::size(text)), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // Only the first record supplies the native code and SQLSTATE; later records only add
        // text.
        if (i == 1) {
            code = int(native);
            if (firstState)
                *firstState = FromW(state, 5);
        }
        // Leaves room for the terminator: a reported length of 3000 against this 2048-slot buffer
        // keeps 2047 characters.
        const qsizetype n = qMin<qsizetype>(length, qsizetype(std::size(text)) - 1);
        // Each record reads as "message (SQLSTATE)", one per line.
        parts.append(FromW(text, n).trimmed() + QStringLiteral(" (") + FromW(state, 5) + u')');
    }
    return parts.join(u'\n');
}

// The portable kind of a diagnostic: by SQLSTATE, which every driver reports alike, and by the
// native codes that SQL Server (and MySQL) give the same SQLSTATE for.
TDbErrorKind KindOf(const QString& state, int native)
{
    // Order matters here: 08007 is tested before the general "08" class, so a connection failure
    // while a transaction ends is reported as an unknown outcome rather than a plain loss.
    if (state == u"40001")
        return TDbErrorKind::Deadlock;  // serialization failure: the deadlock's victim
    if (state == u"HY008" || native == 1317)
        return TDbErrorKind::Cancelled;  // 1317: MySQL's query interrupted (its ODBC driver's cancel)
    if (state == u"HYT00" || state == u"HYT01")
        return TDbErrorKind::Timeout;
    if (state == u"08007")
        return TDbErrorKind::OutcomeUnknown;  // connection failure during the transaction's end
    if (state.startsWith(u"08"))
        return TDbErrorKind::SessionLost;
    // SQLSTATE 23000 covers every constraint violation; only these native codes make it a
    // duplicate key, and the other 23000 errors stay Other.
    if (state == u"23000" && (native == 2601 || native == 2627 || native == 1062 || native == 1586))
        return TDbErrorKind::DuplicateKey;
    // Checks on native codes alone come last, after every SQLSTATE test has had its chance.
    if (native == 1222 || native == 1205)
        return TDbErrorKind::LockTimeout;  // SQL Server's lock request, MySQL's lock wait
    return TDbErrorKind::Other;
}

// With a null handle, or with no diagnostics, the message is the generic one and the kind comes
// from an empty state and code 0. The context, when given, goes in front of the message.
[[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle, const QString& context)
{
    int code = 0;
    QString state;
    QString message = handle ? Diagnostics(type, handle, code, &state) : QString();
    if (message.isEmpty())
        message = QStringLiteral("ODBC call failed");
    if (!context.isEmpty())
        message = context + QStringLiteral(": ") + message;
    throw EDAError(message, code, KindOf(state, code));
}

// SQL_SUCCESS_WITH_INFO counts as success under SQL_SUCCEEDED, and SQL_NO_DATA is let through as
// well, so only real failures throw.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* context)
{
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        Fail(type, handle, QString::fromLatin1(context));
}

// A statement handle freed on every path.
class TStmt {
public:
    // When allocation fails there is no statement handle yet, so the diagnostics are read from the
    // connection handle instead.
    explicit TStmt(SQLHDBC dbc)
    {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &FHandle)))
            Fail(SQL_HANDLE_DBC, dbc, QStringLiteral("Cannot create a statement"));
    }
    // Copying is deleted below, so each allocated handle is freed exactly once, by its own owner.
    ~TStmt() { SQLFreeHandle(SQL_HANDLE_STMT, FHandle); }
    TStmt(const TStmt&) = delete;
    TStmt& operator=(const TStmt&) = delete;
    SQLHSTMT Get() const { return FHandle; }

private:
    SQLHSTMT FHandle = SQL_NULL_HSTMT;
};

// A connection-string value, braced when it would otherwise end the pair early.
QString Braced(const QString& value)
{
    // A value is returned as it is unless it holds ';', '{' or '}' or has blanks at either end.
    // Otherwise each '}' is doubled and the whole value is braced: "a;b}" becomes "{a;b}}}".
    if (!value.contains(u';') && !value.contains(u'{') && !value.contains(u'}') && value.trimmed() == value)
        return value;
    QString v = value;
    v.replace(u'}', QStringLiteral("}}"));
    return u'{' + v + u'}';
}

bool IsWideType(SQLSMALLINT t)
{
    return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR;
}

// How a column is read and reported.
struct TColumnReader {
    // The defaults mean that a column no case in ReaderOf claims is read as narrow text.
    SQLSMALLINT CType = SQL_C_CHAR;
    TDbCell::TKind Kind = TDbCell::kText;
    bool Timestamp = false, Date = false, Time = false;
};

TDbColumnType TypeOf(SQLSMALLINT sqlType, SQLULEN size, bool isUnsigned, const QString& typeName)
{
    // Text and binary columns without a practical limit report 0 or about 2^31 characters.
    const bool unlimited = size == 0 || size >= 0x3FFFFFFF;
    switch (sqlType) {
    case SQL_BIT: return TDbColumnType::Boolean;
    case SQL_TINYINT:
        // MySQL's TINYINT(1) is its Boolean.
        if (typeName.compare(QLatin1String("tinyint(1)"), Qt::CaseInsensitive) == 0)
            return TDbColumnType::Boolean;
        // An unsigned column moves one type wider, because unsigned TINYINT's range of 0..255 does
        // not fit a signed tiny integer; the next two cases do the same.
        return isUnsigned ? TDbColumnType::SmallInt : TDbColumnType::TinyInt;
    case SQL_SMALLINT: return isUnsigned ? TDbColumnType::Integer : TDbColumnType::SmallInt;
    case SQL_INTEGER: return isUnsigned ? TDbColumnType::LargeInt : TDbColumnType::Integer;
    // Unsigned values reach 2^64-1: an exact decimal holds them all.
    case SQL_BIGINT: return isUnsigned ? TDbColumnType::Decimal : TDbColumnType::LargeInt;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return TDbColumnType::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return TDbColumnType::Decimal;
    case SQL_CHAR:
    case SQL_WCHAR: return unlimited ? TDbColumnType::Memo : TDbColumnType::FixedString;
    case SQL_VARCHAR:
    case SQL_WVARCHAR: return unlimited ? TDbColumnType::Memo : TDbColumnType::String;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    // SQL Server's xml and sql_variant values are read as text.
    case kSsXml:
    case kSsVariant: return TDbColumnType::Memo;
    case SQL_BINARY: return unlimited ? TDbColumnType::Blob : TDbColumnType::Bytes;
    case SQL_VARBINARY: return unlimited ? TDbColumnType::Blob : TDbColumnType::VarBytes;
    case SQL_LONGVARBINARY: return TDbColumnType::Blob;
    case SQL_TYPE_DATE:
    case SQL_DATE: return TDbColumnType::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2: return TDbColumnType::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return TDbColumnType::DateTime;
    // GUIDs are reported as text; ExecuteOn then sets their size to 38.
    case SQL_GUID: return TDbColumnType::String;
    case kSsTimestampOffset: return TDbColumnType::String;
    default: break;
    }
    // Types not listed above fall back to Memo and are therefore read as text.
    return TDbColumnType::Memo;
}

// Picks the C type that SQLGetData converts each value to, along with the cell kind that the sink
// sees.
TColumnReader ReaderOf(const TDbColumn& c, SQLSMALLINT sqlType, bool wide)
{
    TColumnReader r;
    switch (c.Type) {
    case TDbColumnType::Boolean:
    case TDbColumnType::TinyInt:
    case TDbColumnType::SmallInt:
    case TDbColumnType::Integer:
        // All of these, Boolean included, are fetched as signed 64-bit integers.
        r.CType = SQL_C_SBIGINT;
        r.Kind = TDbCell::kInteger;
        break;
    case TDbColumnType::LargeInt:
        // An unsigned 64-bit value may not fit: its text keeps every digit.
        if (!c.Unsigned) {
            r.CType = SQL_C_SBIGINT;
            r.Kind = TDbCell::kInteger;
        }
        break;
    case TDbColumnType::Float:
        r.CType = SQL_C_DOUBLE;
        r.Kind = TDbCell::kFloat;
        break;
    case TDbColumnType::Bytes:
    case TDbColumnType::VarBytes:
    case TDbColumnType::Blob:
        r.CType = SQL_C_BINARY;
        r.Kind = TDbCell::kBlob;
        break;
    case TDbColumnType::Date:
        if (sqlType == SQL_TYPE_DATE || sqlType == SQL_DATE) {
            r.CType = SQL_C_TYPE_DATE;
            r.Date = true;
        }
        break;
    case TDbColumnType::DateTime:
        r.CType = SQL_C_TYPE_TIMESTAMP;
        r.Timestamp = true;
        break;
    case TDbColumnType::Time:
        // SQL Server's time(n) keeps fractions that the ODBC time structure has no room for.
        if (sqlType == SQL_TYPE_TIME || sqlType == SQL_TIME) {
            r.CType = SQL_C_TYPE_TIME;
            r.Time = true;
        }
        break;
    // Decimal columns land here too; since SQL_DECIMAL is not in the list, they are read as narrow
    // text, which keeps every exact digit.
    default:
        // Text comes as UTF-16 from wide drivers (no client character set involved).
        if (wide && (IsWideType(sqlType) || sqlType == SQL_VARCHAR || sqlType == SQL_CHAR || sqlType == SQL_LONGVARCHAR ||
                     sqlType == kSsXml))
            r.CType = SQL_C_WCHAR;
        break;
    }
    return r;
}

// An owned copy of a cell, for results that are held back until the key columns are known.
struct TOwnedCell {
    TDbCell::TKind Kind = TDbCell::kNull;
    qint64 Int = 0;
    double Float = 0;
    QByteArray Data;
};

// Returns an empty string when the driver lacks the attribute, for example a base table name for a
// computed column. The wide buffer's size goes in bytes, and its byte length comes back the same
// way.
QString StmtText(SQLHSTMT st, SQLUSMALLINT column, SQLUSMALLINT field, bool wide)
{
    if (wide) {
        SQLWCHAR buffer[512] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLColAttributeW(st, column, field, buffer, sizeof(buffer), &length, nullptr)))
            return QString();
        return FromW(buffer, qMin<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(std::size(buffer)) - 1));
    }
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(st, column, field, buffer, sizeof(buffer), &length, nullptr)))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char*>(buffer), qMin<qsizetype>(length, qsizetype(sizeof(buffer)) - 1));
}

// Reads a numeric attribute through the last pointer argument; a failing call yields 0.
SQLLEN StmtNumber(SQLHSTMT st, SQLUSMALLINT column, SQLUSMALLINT field)
{
    SQLLEN value = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(st, column, field, nullptr, 0, nullptr, &value)))
        return 0;
    return value;
}

// Reads one value of a variable length in pieces; false for NULL.
bool ReadVariable(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT ctype, QByteArray& out)
{
    out.clear();
    // SQLGetData writes a terminator for character data (one byte for narrow, two for wide) but
    // none for binary data, so the usable room shrinks by that amount.
    const qsizetype terminator = ctype == SQL_C_CHAR ? 1 : ctype == SQL_C_WCHAR ? 2 : 0;
    char buffer[8192];
    for (;;) {
        SQLLEN indicator = 0;
        // Repeated calls on the same column continue where the previous piece stopped.
        const SQLRETURN rc = SQLGetData(st, column, ctype, buffer, sizeof(buffer), &indicator);
        // SQL_NO_DATA means the pieces already appended make up the whole value.
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc))
            Fail(SQL_HANDLE_STMT, st, QStringLiteral("Reading column %1").arg(column));
        if (indicator == SQL_NULL_DATA)
            return false;
        const qsizetype room = qsizetype(sizeof(buffer)) - terminator;
        // indicator holds the bytes still left. For a 20000-byte binary value: 8192 are kept, then
        // 8192 more, then the last 3616 fit and the function returns. With SQL_NO_TOTAL the full
        // room is taken and the loop goes on.
        if (indicator != SQL_NO_TOTAL && indicator <= room) {
            out.append(buffer, indicator);
            return true;
        }
        out.append(buffer, room);  // truncated: more follows
    }
}

// Formats into a fixed 64-byte buffer. The result is cut to what was written, and a negative
// return from snprintf yields an empty array.
template <typename... T>
QByteArray Printf(const char* format, T... values)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof(buffer), format, values...);
    return QByteArray(buffer, qBound(0, n, int(sizeof(buffer)) - 1));
}

// The byte count is halved into UTF-16 units; an odd trailing byte is dropped.
QByteArray Utf16ToUtf8(const QByteArray& utf16)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()), utf16.size() / 2).toUtf8();
}

// Bound parameter storage: alive until the statement has run.
struct TBoundParam {
    SQLSMALLINT CType = SQL_C_CHAR;
    SQLSMALLINT SqlType = SQL_VARCHAR;
    SQLULEN Size = 1;
    SQLSMALLINT Digits = 0;
    QByteArray Data;
    qint64 Int = 0;
    double Float = 0;
    SQL_DATE_STRUCT DateValue{};
    SQL_TIME_STRUCT TimeValue{};
    SQL_TIMESTAMP_STRUCT Stamp{};
    SQLLEN Indicator = 0;
};

// Size counts UTF-16 units and is at least 1, while Indicator is the byte length. Narrow "héllo"
// gives 6 bytes with a Size of 5. An empty string is bound with a Size of 1 and an Indicator of 0.
void SetText(TBoundParam& b, const QString& text, bool wide)
{
    if (wide) {
        b.CType = SQL_C_WCHAR;
        b.Data = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        // Over 4000 characters the value goes as a long type; the narrow branch switches at 8000
        // bytes instead.
        b.SqlType = text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    } else {
        b.CType = SQL_C_CHAR;
        b.Data = text.toUtf8();
        b.SqlType = b.Data.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
    }
    b.Size = SQLULEN(qMax<qsizetype>(1, text.size()));
    b.Indicator = b.Data.size();
}

void SetBinary(TBoundParam& b, const QByteArray& bytes)
{
    b.CType = SQL_C_BINARY;
    b.Data = bytes;
    // The same 8000-byte switch to the long binary type applies here as for narrow text.
    b.SqlType = bytes.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
    b.Size = SQLULEN(qMax<qsizetype>(1, bytes.size()));
    b.Indicator = bytes.size();
}

// An exact decimal text ("-1234.5678") as a DECIMAL parameter of just its digits.
void SetDecimal(TBoundParam& b, const QString& text)
{
    b.CType = SQL_C_CHAR;
    b.SqlType = SQL_DECIMAL;
    b.Data = text.toLatin1();
    const qsizetype dot = text.indexOf(u'.');
    const int scale = dot < 0 ? 0 : int(text.size() - dot - 1);
    int digits = 0;
    for (QChar c : text)
        digits += c.isDigit() ? 1 : 0;
    b.Digits = SQLSMALLINT(scale);
    b.Size = SQLULEN(qBound(1, qMax(digits, scale + 1), 38));
    b.Indicator = b.Data.size();
}

// p is null when a marker matched no parameter; that marker is then bound as NULL.
TBoundParam BindValue(const TDbParam* p, bool wide)
{
    TBoundParam b;
    // NULL is still given a type: binary for Blob parameters, wide text for wide drivers, narrow
    // VARCHAR otherwise.
    if (!p || p->Value.IsNullOrEmpty()) {
        b.Indicator = SQL_NULL_DATA;
        if (p && p->Kind == TDbParam::Blob) {
            b.CType = SQL_C_BINARY;
            b.SqlType = SQL_VARBINARY;
        } else if (wide) {
            b.CType = SQL_C_WCHAR;
            b.SqlType = SQL_WVARCHAR;
        }
        return b;
    }
    const Variant& v = p->Value;
    switch (v.Type()) {
    // Both kinds are bound as one signed 64-bit integer taken from RawInt.
    case TVarType::Integer:
    case TVarType::Boolean:
        b.CType = SQL_C_SBIGINT;
        b.SqlType = SQL_BIGINT;
        b.Int = v.RawInt();
        b.Size = 19;
        break;
    case TVarType::Double:
        // NaN and infinities are sent as NULL, since SQL numbers cannot hold them.
        if (!std::isfinite(double(v.RawFloat()))) {
            b.Indicator = SQL_NULL_DATA;
            break;
        }
        b.CType = SQL_C_DOUBLE;
        b.SqlType = SQL_DOUBLE;
        b.Float = double(v.RawFloat());
        b.Size = 15;
        break;
    // The value is printed with 19 significant digits. 12345.678 gives "12345.678" and goes as an
    // exact decimal with scale 3; 1e30 prints as "1e+30" and is sent as a double instead.
    case TVarType::Extended: {
        const long double x = v.RawFloat();
        if (!std::isfinite(double(x))) {
            b.Indicator = SQL_NULL_DATA;
            break;
        }
        const QString text = QString::asprintf("%.19Lg", x);
        if (text.contains(u'e') || text.contains(u'E')) {
            b.CType = SQL_C_DOUBLE;
            b.SqlType = SQL_DOUBLE;
            b.Float = double(x);
            b.Size = 15;
        } else {
            SetDecimal(b, text);
        }
        break;
    }
    case TVarType::Currency: {
        const Currency c = v.ToCurrency();
        // The magnitude is taken as -(Raw + 1) + 1 so that the smallest qint64 is not negated
        // directly. Raw -123456 gives 123456 and the text "-12.3456", the last four digits being
        // the fraction.
        const quint64 a = c.Raw < 0 ? quint64(-(c.Raw + 1)) + 1 : quint64(c.Raw);
        SetDecimal(b, QString::asprintf("%s%llu.%04llu", c.Raw < 0 ? "-" : "", a / 10000, a % 10000));
        b.Size = 19;
        break;
    }
    // The BCD's text is bound as a decimal of its own digits and scale.
    case TVarType::FMTBcd: SetDecimal(b, v.RawString()); break;
    case TVarType::Date: {
        const TDateTime d = v.ToDateTime();
        int y, mo, da, h, mi, s, ms;
        DecodeDate(d, y, mo, da);
        DecodeTime(d, h, mi, s, ms);
        // The parameter's Kind chooses between DATE, TIME and TIMESTAMP. Only TIMESTAMP carries
        // milliseconds, turned into nanoseconds with 3 fractional digits declared.
        if (p->Kind == TDbParam::Date) {
            b.CType = SQL_C_TYPE_DATE;
            b.SqlType = SQL_TYPE_DATE;
            b.DateValue = {SQLSMALLINT(y), SQLUSMALLINT(mo), SQLUSMALLINT(da)};
            b.Size = 10;
        } else if (p->Kind == TDbParam::Time) {
            b.CType = SQL_C_TYPE_TIME;
            b.SqlType = SQL_TYPE_TIME;
            b.TimeValue = {SQLUSMALLINT(h), SQLUSMALLINT(mi), SQLUSMALLINT(s)};
            b.Size = 8;
        } else {
            b.CType = SQL_C_TYPE_TIMESTAMP;
            b.SqlType = SQL_TYPE_TIMESTAMP;
            b.Stamp = {SQLSMALLINT(y), SQLUSMALLINT(mo), SQLUSMALLINT(da), SQLUSMALLINT(h),
                       SQLUSMALLINT(mi), SQLUSMALLINT(s), SQLUINTEGER(ms) * 1000000u};
            b.Size = 23;
            b.Digits = 3;
        }
        break;
    }
    case TVarType::String:
        // A string bound as Blob goes as its UTF-8 bytes, and bytes bound as Text are decoded as
        // UTF-8.
        if (p->Kind == TDbParam::Blob)
            SetBinary(b, v.RawString().toUtf8());
        else
            SetText(b, v.RawString(), wide);
        break;
    case TVarType::Bytes:
        if (p->Kind == TDbParam::Text)
            SetText(b, QString::fromUtf8(v.RawBytes()), wide);
        else
            SetBinary(b, v.RawBytes());
        break;
    // Any other variant type is bound as NULL.
    default: b.Indicator = SQL_NULL_DATA; break;
    }
    return b;
}

// Fixed-size C types point at their own field in the struct; text and binary types point at the
// Data buffer.
void* ValuePointer(TBoundParam& b)
{
    switch (b.CType) {
    case SQL_C_SBIGINT: return &b.Int;
    case SQL_C_DOUBLE: return &b.Float;
    case SQL_C_TYPE_DATE: return &b.DateValue;
    case SQL_C_TYPE_TIME: return &b.TimeValue;
    case SQL_C_TYPE_TIMESTAMP: return &b.Stamp;
    default: return b.Data.data();
    }
}

// Statements that may change tables, so the key columns learnt so far may be stale.
bool ChangesSchema(const QString& sql)
{
    // Matches these words anywhere in the text, so "SELECT 'drop'" also clears the key cache; the
    // cost is only that keys are fetched again.
    static const QRegularExpression re(QStringLiteral("\\b(CREATE|ALTER|DROP|RENAME)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(sql).hasMatch();
}

SQLUINTEGER IsolationOf(TDbIsolationLevel level, SQLUINTEGER supported)
{
    switch (level) {
    case TDbIsolationLevel::ReadCommitted: return SQL_TXN_READ_COMMITTED;
    case TDbIsolationLevel::ReadUncommitted: return SQL_TXN_READ_UNCOMMITTED;
    case TDbIsolationLevel::RepeatableRead: return SQL_TXN_REPEATABLE_READ;
    case TDbIsolationLevel::Serializable: return SQL_TXN_SERIALIZABLE;
    // Custom gets 0, which makes ApplyIsolation leave the session's level as it is.
    case TDbIsolationLevel::Snapshot: return (supported & kTxnSsSnapshot) ? kTxnSsSnapshot : SQL_TXN_REPEATABLE_READ;
    case TDbIsolationLevel::Custom: break;
    }
    return 0;
}

} // namespace

// --- connection ----------------------------------------------------------------------------

TOdbcDriver::TOdbcDriver(TOdbcDialect dialect) : FDialect(std::move(dialect)) {}

TOdbcDriver::~TOdbcDriver()
{
    // An open transaction is rolled back before the session closes.
    Disconnect();
}

QString TOdbcDriver::ConnectionString(const TDbConnectOptions& options) const
{
    QList<QPair<QString, QString>> pairs;
    // A key that is set again, in any letter case, keeps its first position but takes the newer
    // value. Because the sources run in the order below (dialect driver, options, dialect
    // attributes, options.Extra), an Extra "Server" overrides SERVER.
    auto set = [&pairs](const QString& key, const QString& value) {
        for (auto& p : pairs)
            if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
                p.second = value;
                return;
            }
        pairs.append({key, value});
    };
    set(QStringLiteral("DRIVER"), FDialect.Driver);
    if (!options.Host.isEmpty())
        set(QStringLiteral("SERVER"), options.Host);
    if (options.Port > 0)
        set(QStringLiteral("PORT"), QString::number(options.Port));
    if (!options.User.isEmpty())
        set(QStringLiteral("UID"), options.User);
    if (!options.Password.isEmpty())
        set(QStringLiteral("PWD"), options.Password);
    // A server-only connection opens the dialect's ServerOnlyDatabase instead of the database
    // named in the options.
    const QString database = options.ServerOnly ? FDialect.ServerOnlyDatabase : options.Database;
    if (!database.isEmpty())
        set(QStringLiteral("DATABASE"), database);
    for (auto it = FDialect.Attributes.cbegin(); it != FDialect.Attributes.cend(); ++it)
        set(it.key(), it.value());
    for (auto it = options.Extra.cbegin(); it != options.Extra.cend(); ++it)
        set(it.key(), it.value());
    QString text;
    // The pairs keep their insertion order, and every value goes through Braced: a password "a;b"
    // is written as PWD={a;b};.
    for (const auto& p : pairs) {
        // The driver manager takes the driver name braced when it holds blanks or separators.
        text += p.first + u'=' + Braced(p.second) + u';';
    }
    return text;
}

void TOdbcDriver::Connect(const TDbConnectOptions& options)
{
    // Closing first lets a second Connect replace the session. The options are kept because
    // CheckAlive reopens the session with them.
    Disconnect();
    FOptions = options;
    Open();
}

void TOdbcDriver::Open()
{
    if (FDialect.Driver.isEmpty())
        throw EDAError(QStringLiteral("No ODBC driver named for the connection"));
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw EDAError(QStringLiteral("Cannot create an ODBC environment"));
    // The ODBC 3 behaviour has to be set on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw EDAError(QStringLiteral("Cannot create an ODBC connection"));
    }
    // Logging in is bounded by 30 seconds unless the options set another time.
    const SQLULEN timeout = SQLULEN(FOptions.ConnectTimeout > 0 ? FOptions.ConnectTimeout : 30);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    // Requests other than statements (commit, catalog calls) wait no longer for a silent server.
    if (FOptions.ReadWriteTimeout > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(std::min(FOptions.ReadWriteTimeout, MaxReadWriteTimeout))), 0);
    const QString text = ConnectionString(FOptions);
    SQLRETURN rc;
    if (FDialect.Wide) {
        rc = SQLDriverConnectW(dbc, nullptr, const_cast<SQLWCHAR*>(W(text)), SQLSMALLINT(text.size()), nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT);
    } else {
        QByteArray utf8 = text.toUtf8();
        rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(utf8.data()), SQLSMALLINT(utf8.size()), nullptr,
                              0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    // The diagnostics are read while the connection handle still exists, and only then are both
    // handles freed.
    if (!SQL_SUCCEEDED(rc)) {
        int code = 0;
        QString message = Diagnostics(SQL_HANDLE_DBC, dbc, code);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        throw EDAError(message.isEmpty() ? QStringLiteral("Cannot connect through ODBC") : message, code);
    }
    // The handles are stored only after a successful connect, so a failure above leaves FDbc and
    // FEnv null.
    FEnv = env;
    FDbc = dbc;
    FInTransaction = false;
    // A new session may see a different schema, so the key cache starts empty.
    FKeys.clear();
    FLastUse.start();
    // If setting the isolation level or running the after-connect work throws, this closes the
    // half-prepared session again; Dismiss keeps it once both have succeeded.
    auto disconnect = Finally([this] { Disconnect(); });
    // A pending Cancel must not stop the set-up statements, so cancels are ignored here and the
    // caller's previous setting comes back afterwards.
    const bool ignoring = FIgnoreCancel;
    FIgnoreCancel = true;
    const auto endIgnore = Finally([this, ignoring] { FIgnoreCancel = ignoring; });
    ApplyIsolation();
    RunAfterConnect();
    disconnect.Dismiss();
}

void TOdbcDriver::CheckCancelled() const
{
    if (CancelRequested() && !FIgnoreCancel)
        throw EDAError(QStringLiteral("The statement was not run: the work on the server at %1 was cancelled.").arg(ServerText()),
                       0, TDbErrorKind::Cancelled);
}

QString TOdbcDriver::ServerText() const
{
    // With Host "db1" and Port 1433 this gives "db1:1433"; without a host it gives "(local)".
    const QString host = FOptions.Host.isEmpty() ? QStringLiteral("(local)") : FOptions.Host;
    return FOptions.Port > 0 ? host + u':' + QString::number(FOptions.Port) : host;
}

void TOdbcDriver::Cancel()
{
    TDbDriver::Cancel();
    // SQLCancel is the one ODBC call made for another thread's running statement; the driver
    // asks the server to stop it (on SQL Server an attention), and the statement time-out bounds
    // the wait for a server that does not answer that either.
    std::lock_guard<std::mutex> lock(FStatementLock);
    if (FRunning)
        SQLCancel(static_cast<SQLHSTMT>(FRunning));
}

void TOdbcDriver::Disconnect()
{
    if (FDbc) {
        // The rollback's result is not checked; the session is closed either way.
        if (FInTransaction)
            SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
        SQLDisconnect(FDbc);
        SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
        // The handles are nulled, so a second Disconnect does nothing.
        FDbc = nullptr;
    }
    if (FEnv) {
        SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
        FEnv = nullptr;
    }
    FInTransaction = false;
}

void TOdbcDriver::CheckAlive()
{
    if (!FDbc)
        throw EDAError(QStringLiteral("Database is not connected"));
    // Inside a transaction nothing is checked, since reopening would quietly lose the transaction.
    // Otherwise the driver is asked only after IdleCheckSeconds of idleness: with 60, a session
    // last used 90 s ago is checked. With 0, every call checks.
    if (FInTransaction || !FLastUse.isValid() || FLastUse.elapsed() < qint64(FOptions.IdleCheckSeconds) * 1000)
        return;
    SQLUINTEGER dead = SQL_CD_FALSE;
    // If the attribute cannot be read, the session is taken to be alive.
    if (SQL_SUCCEEDED(SQLGetConnectAttr(FDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
        // The server dropped the idle session: a new one before anything is sent.
        Disconnect();
        // Open starts the idle timer again and repeats the isolation and after-connect set-up.
        Open();
    }
}

void TOdbcDriver::ApplyIsolation()
{
    if (!FDbc || FLevel == TDbIsolationLevel::Custom)
        return;
    SQLUINTEGER supported = 0;
    // The result of this call is not checked; a mask left at 0 counts as unknown, and the level is
    // then tried anyway.
    SQLGetInfo(FDbc, SQL_TXN_ISOLATION_OPTION, &supported, sizeof(supported), nullptr);
    const SQLUINTEGER level = IsolationOf(FLevel, supported);
    // A database with a single level (SQLite) keeps it.
    if (!level || (supported && !(supported & level)))
        return;
    const SQLRETURN rc = SQLSetConnectAttr(FDbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQLULEN(level)), 0);
    Check(rc, SQL_HANDLE_DBC, FDbc, "Setting the isolation level");
}

// --- statements ----------------------------------------------------------------------------

QString TOdbcDriver::MarkersToPlaceholders(const QString& sql, const TDbParams& params, QList<const TDbParam*>& order)
{
    order.clear();
    // Each marker becomes one "?" in marker order, so a name used twice is bound twice. Names
    // match case-insensitively, and the first parameter with that name wins.
    const QList<TDbParamMarker> markers = FindParamMarkers(sql);
    QString out;
    out.reserve(sql.size());
    qsizetype pos = 0;
    for (const TDbParamMarker& m : markers) {
        out += QStringView(sql).mid(pos, m.Start - pos);
        const TDbParam* found = nullptr;
        for (const TDbParam& p : params)
            if (p.Name.compare(m.Name, Qt::CaseInsensitive) == 0) {
                found = &p;
                break;
            }
        order.append(found);
        out += u'?';
        pos = m.Start + m.Length;
    }
    out += QStringView(sql).mid(pos);
    return out;
}

void TOdbcDriver::Execute(const QString& sql, const TDbParams& params, TDbRowSink* sink)
{
    // -1 stays in place when the statement fails; only a completed ExecuteOn stores a count.
    FAffectedRows = -1;
    CheckCancelled();
    // A session the server dropped while idle is reopened here, before the statement handle is
    // made on it.
    CheckAlive();
    FLastUse.start();
    TStmt stmt(static_cast<SQLHDBC>(FDbc));
    // Each statement gets the read/write time-out, capped at MaxReadWriteTimeout; a time-out then
    // surfaces with the Timeout kind.
    if (FOptions.ReadWriteTimeout > 0)
        SQLSetStmtAttr(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(std::min(FOptions.ReadWriteTimeout, MaxReadWriteTimeout))), 0);
    {
        std::lock_guard<std::mutex> lock(FStatementLock);
        FRunning = stmt.Get();
    }
    // Cleared before the handle is freed: Cancel never reaches a freed statement.
    const auto done = Finally([this] {
        std::lock_guard<std::mutex> lock(FStatementLock);
        FRunning = nullptr;
    });
    // A Cancel that came after the check above but before the statement was known.
    CheckCancelled();
    try {
        ExecuteOn(stmt.Get(), sql, params, sink);
    } catch (EDAError& e) {
        // The message gains the server's address and the reason while the kind stays the same, and
        // the same exception object is rethrown.
        switch (e.Kind()) {
        case TDbErrorKind::Cancelled:
            e.SetMessage(QStringLiteral("The statement was cancelled on the server at %1: %2").arg(ServerText(), e.Message()));
            break;
        case TDbErrorKind::Timeout:
            e.SetMessage(QStringLiteral("The server at %1 did not answer for %2 seconds (the connection's \"ReadWriteTimeout\"): %3")
                             .arg(ServerText())
                             .arg(std::min(FOptions.ReadWriteTimeout, MaxReadWriteTimeout))
                             .arg(e.Message()));
            break;
        case TDbErrorKind::SessionLost:
            e.SetMessage(QStringLiteral("The connection to the server at %1 was lost: %2").arg(ServerText(), e.Message()));
            break;
        default: break;
        }
        throw;
    }
    // The key cache is cleared only after a statement that names CREATE, ALTER, DROP or RENAME has
    // succeeded.
    if (ChangesSchema(sql))
        FKeys.clear();
}

void TOdbcDriver::RunSimple(const QString& sql)
{
    Execute(sql, {}, nullptr);
}

void TOdbcDriver::ExecuteOn(void* handle, const QString& sql, const TDbParams& params, TDbRowSink* sink)
{
    SQLHSTMT st = static_cast<SQLHSTMT>(handle);
    const bool wide = FDialect.Wide;
    QString text = sql;
    std::vector<TBoundParam> bound;
    // Without parameters the text is sent as it is, and any ":name" markers in it are left
    // untouched.
    if (!params.isEmpty()) {
        QList<const TDbParam*> order;
        text = MarkersToPlaceholders(sql, params, order);
        bound.reserve(size_t(order.size()));
        for (const TDbParam* p : order)
            bound.push_back(BindValue(p, wide));
        // ODBC numbers parameters from 1, in the order the markers appear in the text.
        for (size_t i = 0; i < bound.size(); ++i) {
            TBoundParam& b = bound[i];
            const SQLRETURN rc = SQLBindParameter(st, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, b.CType, b.SqlType, b.Size,
                                                  b.Digits, ValuePointer(b), SQLLEN(b.Data.size()), &b.Indicator);
            if (!SQL_SUCCEEDED(rc))
                Fail(SQL_HANDLE_STMT, st, QStringLiteral("Binding parameter %1").arg(i + 1));
        }
    }
    SQLRETURN rc;
    // The UTF-8 copy must live until SQLExecDirect returns, so it is declared outside the branch.
    QByteArray narrow;
    if (wide) {
        rc = SQLExecDirectW(st, const_cast<SQLWCHAR*>(W(text)), SQLINTEGER(text.size()));
    } else {
        narrow = text.toUtf8();
        rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(narrow.data()), SQLINTEGER(narrow.size()));
    }
    // SQL_NO_DATA here means a searched UPDATE or DELETE that touched no rows; the affected count
    // then becomes 0.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        Fail(SQL_HANDLE_STMT, st, QString());

    qint64 affected = 0;
    bool delivered = false;
    // A held-back first result (its key columns are asked for once the session is free again).
    TDbColumns heldColumns;
    std::vector<std::vector<TOwnedCell>> heldRows;
    QList<QStringList> heldTables;  // catalog, schema, table of each table still to look up
    bool holding = false;

    // Walks every result of the batch through SQLMoreResults, so affected ends up with the last
    // result's value. "INSERT …; SELECT …" leaves 0, while "SELECT …; UPDATE …" leaves the
    // update's count.
    for (;;) {
        SQLSMALLINT columnCount = 0;
        if (rc != SQL_NO_DATA)
            Check(SQLNumResultCols(st, &columnCount), SQL_HANDLE_STMT, st, "Reading the result");
        // Only the first result that has columns reaches the sink; later row results are skipped
        // over.
        if (columnCount > 0 && sink && !delivered) {
            delivered = true;
            TDbColumns columns;
            std::vector<TColumnReader> readers;
            std::vector<QStringList> origins;  // catalog, schema, table per column
            for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(columnCount); ++i) {
                SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
                SQLULEN size = 0;
                QString name;
                if (wide) {
                    SQLWCHAR buffer[512] = {};
                    Check(SQLDescribeColW(st, i, buffer, SQLSMALLINT(std::size(buffer)), &nameLength, &sqlType, &size,
                                          &digits, &nullable),
                          SQL_HANDLE_STMT, st, "Describing the result");
                    name = FromW(buffer, qMin<qsizetype>(nameLength, qsizetype(std::size(buffer)) - 1));
                } else {
                    SQLCHAR buffer[1024] = {};
                    Check(SQLDescribeCol(st, i, buffer, SQLSMALLINT(sizeof(buffer)), &nameLength, &sqlType, &size,
                                         &digits, &nullable),
                          SQL_HANDLE_STMT, st, "Describing the result");
                    name = QString::fromUtf8(reinterpret_cast<const char*>(buffer),
                                             qMin<qsizetype>(nameLength, qsizetype(sizeof(buffer)) - 1));
                }
                TDbColumn c;
                c.Name = name;
                c.Table = StmtText(st, i, SQL_DESC_BASE_TABLE_NAME, wide);
                c.OriginName = StmtText(st, i, SQL_DESC_BASE_COLUMN_NAME, wide);
                // Without a base table the column is an expression, so no origin name is kept to
                // match against keys.
                if (c.Table.isEmpty())
                    c.OriginName.clear();
                c.DeclaredType = StmtText(st, i, SQL_DESC_TYPE_NAME, wide);
                c.Unsigned = StmtNumber(st, i, SQL_DESC_UNSIGNED) == SQL_TRUE;
                c.AutoIncrement = StmtNumber(st, i, SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE;
                // Exact numbers report themselves unsigned alike in some drivers. BIGINT's flag is
                // right in the drivers seen (MariaDB's tells BIGINT UNSIGNED, SQLite's and FreeTDS's
                // never claim it), and an unsigned BIGINT needs the wider type.
                if (sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC)
                    c.Unsigned = c.Unsigned && c.DeclaredType.contains(QLatin1String("unsigned"), Qt::CaseInsensitive);
                c.Type = TypeOf(sqlType, size, c.Unsigned, c.DeclaredType);
                switch (c.Type) {
                case TDbColumnType::String:
                case TDbColumnType::FixedString:
                case TDbColumnType::Bytes:
                case TDbColumnType::VarBytes: c.Size = int(size); break;
                case TDbColumnType::Decimal:
                    // An unsigned BIGINT becomes Decimal(20, 0), since 2^64-1 has 20 digits.
                    c.Precision = sqlType == SQL_BIGINT ? 20 : int(size);
                    c.Scale = sqlType == SQL_BIGINT ? 0 : digits;
                    break;
                default: break;
                }
                if (sqlType == SQL_GUID)
                    c.Size = 38;
                // Some drivers tell NOT NULL only through the descriptor.
                if (nullable != SQL_NO_NULLS && StmtNumber(st, i, SQL_DESC_NULLABLE) == SQL_NO_NULLS)
                    nullable = SQL_NO_NULLS;
                // Auto-increment columns and columns without a table are never marked required.
                c.Required = nullable == SQL_NO_NULLS && !c.AutoIncrement && !c.Table.isEmpty();
                columns.append(c);
                readers.push_back(ReaderOf(c, sqlType, wide));
                origins.push_back({StmtText(st, i, SQL_DESC_CATALOG_NAME, wide), StmtText(st, i, SQL_DESC_SCHEMA_NAME, wide),
                                   c.Table});
            }
            // Key columns: from the tables already known, else held back until the session is free.
            for (int i = 0; i < columns.size(); ++i) {
                const QStringList& o = origins[size_t(i)];
                if (o[2].isEmpty())
                    continue;
                // Keys are upper-cased catalog, schema and table joined by dots: catalog "main",
                // an empty schema and table "items" give "MAIN..ITEMS".
                const QString key = o.join(u'.').toUpper();
                auto it = FKeys.constFind(key);
                if (it == FKeys.cend()) {
                    // One cache miss is enough to hold back the whole result, with each missing
                    // table listed once.
                    if (!heldTables.contains(o))
                        heldTables.append(o);
                    holding = true;
                } else {
                    columns[i].Key = it->contains(columns[i].OriginName.toUpper());
                }
            }
            if (!holding)
                sink->BeginResult(columns);
            else
                heldColumns = columns;

            const int n = int(columns.size());
            // These vectors are reused for every row; each cell points into storage and is valid
            // only until the next fetch.
            std::vector<TDbCell> cells(static_cast<size_t>(n));
            std::vector<QByteArray> storage(static_cast<size_t>(n));
            std::vector<TOwnedCell> owned(static_cast<size_t>(n));
            for (;;) {
                const SQLRETURN f = SQLFetch(st);
                if (f == SQL_NO_DATA)
                    break;
                if (!SQL_SUCCEEDED(f))
                    Fail(SQL_HANDLE_STMT, st, QStringLiteral("Fetching a row"));
                for (int i = 0; i < n; ++i) {
                    const TColumnReader& r = readers[size_t(i)];
                    TDbCell& c = cells[size_t(i)];
                    const SQLUSMALLINT col = SQLUSMALLINT(i + 1);
                    SQLLEN indicator = 0;
                    if (r.Kind == TDbCell::kInteger) {
                        qint64 v = 0;
                        // Fixed-size C types ignore the buffer length, so 0 is passed. The value
                        // of Int does not matter once the cell is NULL.
                        Check(SQLGetData(st, col, SQL_C_SBIGINT, &v, 0, &indicator), SQL_HANDLE_STMT, st, "Reading a value");
                        c.Kind = indicator == SQL_NULL_DATA ? TDbCell::kNull : TDbCell::kInteger;
                        c.Int = v;
                    } else if (r.Kind == TDbCell::kFloat) {
                        double v = 0;
                        Check(SQLGetData(st, col, SQL_C_DOUBLE, &v, 0, &indicator), SQL_HANDLE_STMT, st, "Reading a value");
                        c.Kind = indicator == SQL_NULL_DATA ? TDbCell::kNull : TDbCell::kFloat;
                        c.Float = v;
                    } else if (r.Timestamp || r.Date || r.Time) {
                        QByteArray& s = storage[size_t(i)];
                        if (r.Timestamp) {
                            SQL_TIMESTAMP_STRUCT v{};
                            Check(SQLGetData(st, col, SQL_C_TYPE_TIMESTAMP, &v, sizeof(v), &indicator), SQL_HANDLE_STMT,
                                  st, "Reading a value");
                            // The fraction is in nanoseconds: 123456789 becomes 123 ms, and a
                            // fraction under one millisecond prints no fractional part.
                            const unsigned ms = v.fraction / 1000000u;
                            s = ms ? Printf("%04d-%02u-%02u %02u:%02u:%02u.%03u", v.year, v.month, v.day,
                                                          v.hour, v.minute, v.second, ms)
                                   : Printf("%04d-%02u-%02u %02u:%02u:%02u", v.year, v.month, v.day,
                                                          v.hour, v.minute, v.second);
                        } else if (r.Date) {
                            SQL_DATE_STRUCT v{};
                            Check(SQLGetData(st, col, SQL_C_TYPE_DATE, &v, sizeof(v), &indicator), SQL_HANDLE_STMT, st,
                                  "Reading a value");
                            s = Printf("%04d-%02u-%02u", v.year, v.month, v.day);
                        } else {
                            SQL_TIME_STRUCT v{};
                            Check(SQLGetData(st, col, SQL_C_TYPE_TIME, &v, sizeof(v), &indicator), SQL_HANDLE_STMT, st,
                                  "Reading a value");
                            s = Printf("%02u:%02u:%02u", v.hour, v.minute, v.second);
                        }
                        // Dates and times reach the sink as text, like "%04d-%02u-%02u".
                        c.Kind = indicator == SQL_NULL_DATA ? TDbCell::kNull : TDbCell::kText;
                        c.Data = s.constData();
                        c.Length = s.size();
                    } else {
                        QByteArray& s = storage[size_t(i)];
                        if (!ReadVariable(st, col, r.CType, s)) {
                            c.Kind = TDbCell::kNull;
                        } else {
                            // Wide text is turned into UTF-8, so the sink receives UTF-8 in both
                            // modes.
                            if (r.CType == SQL_C_WCHAR)
                                s = Utf16ToUtf8(s);
                            c.Kind = r.Kind;
                            c.Data = s.constData();
                            c.Length = s.size();
                        }
                    }
                }
                if (!holding) {
                    sink->AddRow(cells.data(), n);
                    continue;
                }
                // A held row is copied into owned cells, since storage is overwritten by the next
                // fetch.
                for (int i = 0; i < n; ++i) {
                    const TDbCell& c = cells[size_t(i)];
                    TOwnedCell& o = owned[size_t(i)];
                    o.Kind = c.Kind;
                    o.Int = c.Int;
                    o.Float = c.Float;
                    o.Data = c.Kind == TDbCell::kText || c.Kind == TDbCell::kBlob ? QByteArray(c.Data, c.Length)
                                                                                  : QByteArray();
                }
                heldRows.push_back(owned);
            }
            if (!holding)
                sink->EndResult();
            affected = 0;
        } else if (columnCount > 0) {
            affected = 0;  // further results are read past
        } else {
            SQLLEN count = 0;
            // A count of -1 (unknown) is skipped, leaving the previous value in affected.
            if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(st, &count)) && count >= 0)
                affected = count;
            else if (rc == SQL_NO_DATA)
                affected = 0;
        }
        rc = SQLMoreResults(st);
        if (rc == SQL_NO_DATA)
            break;
        // A later statement of the batch that fails raises its error even after the first result
        // has been delivered.
        if (!SQL_SUCCEEDED(rc))
            Fail(SQL_HANDLE_STMT, st, QString());
    }
    // The cursor is closed before PrimaryKeys opens another statement on the same connection.
    SQLFreeStmt(st, SQL_CLOSE);
    FAffectedRows = affected;

    if (holding) {
        for (const QStringList& o : heldTables)
            FKeys.insert(o.join(u'.').toUpper(), PrimaryKeys(o[0], o[1], o[2]));
        for (TDbColumn& c : heldColumns)
            if (!c.Table.isEmpty())
                for (const QStringList& o : heldTables)
                    if (o[2] == c.Table) {
                        c.Key = FKeys.value(o.join(u'.').toUpper()).contains(c.OriginName.toUpper());
                        break;
                    }
        sink->BeginResult(heldColumns);
        std::vector<TDbCell> cells(static_cast<size_t>(heldColumns.size()));
        for (const auto& row : heldRows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const TOwnedCell& o = row[i];
                // The cells point into heldRows' owned data, which lives until the end of this
                // function.
                cells[i] = {o.Kind, o.Int, o.Float, o.Data.constData(), o.Data.size()};
            }
            sink->AddRow(cells.data(), int(cells.size()));
        }
        sink->EndResult();
    }
}

QSet<QString> TOdbcDriver::PrimaryKeys(const QString& catalog, const QString& schema, const QString& table)
{
    QSet<QString> keys;
    TStmt stmt(static_cast<SQLHDBC>(FDbc));
    SQLHSTMT st = stmt.Get();
    SQLRETURN rc;
    if (FDialect.Wide) {
        // An empty catalog or schema is passed as null rather than as an empty name.
        rc = SQLPrimaryKeysW(st, catalog.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(W(catalog)), SQLSMALLINT(catalog.size()),
                             schema.isEmpty() ? nullptr : const_cast<SQLWCHAR*>(W(schema)), SQLSMALLINT(schema.size()),
                             const_cast<SQLWCHAR*>(W(table)), SQLSMALLINT(table.size()));
    } else {
        QByteArray c = catalog.toUtf8(), s = schema.toUtf8(), t = table.toUtf8();
        rc = SQLPrimaryKeys(st, c.isEmpty() ? nullptr : reinterpret_cast<SQLCHAR*>(c.data()), SQLSMALLINT(c.size()),
                            s.isEmpty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()), SQLSMALLINT(s.size()),
                            reinterpret_cast<SQLCHAR*>(t.data()), SQLSMALLINT(t.size()));
    }
    // A driver without key listings leaves every column a non-key one.
    if (!SQL_SUCCEEDED(rc))
        return keys;
    // COLUMN_NAME is the fourth column of the SQLPrimaryKeys result. Names are upper-cased to
    // match OriginName.toUpper(), and a failing fetch ends the list.
    while (SQL_SUCCEEDED(SQLFetch(st))) {
        QByteArray name;
        if (ReadVariable(st, 4, FDialect.Wide ? SQL_C_WCHAR : SQL_C_CHAR, name))
            keys.insert((FDialect.Wide ? QString::fromUtf8(Utf16ToUtf8(name)) : QString::fromUtf8(name)).toUpper());
    }
    return keys;
}

void TOdbcDriver::ExecuteScript(const QString& script)
{
    // A script may change tables, so the cache is emptied both before and after it. Each statement
    // goes through Execute with its own checks, and the first failure stops the statements after
    // it.
    FKeys.clear();
    for (const QString& statement : SplitOdbcScript(script))
        RunSimple(statement);
    FKeys.clear();
}

qint64 TOdbcDriver::LastInsertId() const
{
    // Without a dialect query, or without a session, the answer is 0.
    if (FDialect.LastInsertIdQuery.isEmpty() || !FDbc)
        return 0;
    // Asked of the session only when wanted; it keeps the value until the next insert.
    auto* self = const_cast<TOdbcDriver*>(this);
    // Running the query through Execute would overwrite the affected count, so it is saved here
    // and put back afterwards.
    const qint64 affected = FAffectedRows;
    TDbBufferSink sink;
    self->Execute(FDialect.LastInsertIdQuery, {}, &sink);
    self->FAffectedRows = affected;
    // An empty result, or a NULL first value, gives 0.
    if (sink.Rows.isEmpty() || sink.Rows[0].isEmpty() || sink.Rows[0][0].IsNull())
        return 0;
    return sink.Rows[0][0].ToInt64();
}

// --- transactions --------------------------------------------------------------------------

void TOdbcDriver::SetIsolationLevel(TDbIsolationLevel level)
{
    FLevel = level;
    // During a transaction the level is only stored; Open applies it to the next session it
    // creates.
    if (FDbc && !FInTransaction)
        ApplyIsolation();
}

void TOdbcDriver::StartTransaction()
{
    // A dropped idle session is reopened before the transaction starts. A second call while a
    // transaction is open does nothing.
    CheckAlive();
    if (FInTransaction)
        return;
    // With autocommit off, ODBC starts the transaction implicitly at the next statement.
    const SQLRETURN rc = SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Check(rc, SQL_HANDLE_DBC, FDbc, "Starting a transaction");
    FInTransaction = true;
}

void TOdbcDriver::Commit()
{
    // Callers expect an error outside a transaction, as the native drivers give.
    if (!FDbc || !FInTransaction)
        throw EDAError(QStringLiteral("Cannot commit: no transaction is active"));
    // A pending cancel refuses the commit and leaves FInTransaction set, so Rollback can still end
    // the transaction.
    if (CancelRequested())
        throw EDAError(QStringLiteral("The transaction was not committed: the work on the server at %1 was cancelled.")
                           .arg(ServerText()),
                       0, TDbErrorKind::Cancelled);
    const SQLRETURN committed = SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(committed)) {
        int code = 0;
        QString state;
        const QString message = Diagnostics(SQL_HANDLE_DBC, FDbc, code, &state);
        const TDbErrorKind kind = KindOf(state, code);
        // The COMMIT went out and its answer did not come back: the server may have saved it.
        if (kind == TDbErrorKind::SessionLost || kind == TDbErrorKind::OutcomeUnknown || kind == TDbErrorKind::Timeout) {
            FInTransaction = false;
            const QString of = FOptions.Name.isEmpty() ? QString() : QStringLiteral(" of connection \"%1\"").arg(FOptions.Name);
            throw EDAOutcomeUnknown(QStringLiteral("The connection to the server at %1 was lost while committing the "
                                                   "transaction%2 (%3). The outcome is unknown: the server may have saved "
                                                   "the transaction or not. Check what was stored before doing the work again.")
                                        .arg(ServerText(), of, message),
                                    code);
        }
        // On other failures the transaction stays marked open, so the caller can roll it back.
        throw EDAError(QStringLiteral("Commit: ") + message, code, kind);
    }
    FInTransaction = false;
    // Autocommit is switched back on only after the commit has succeeded.
    Check(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
          SQL_HANDLE_DBC, FDbc, "Commit");
}

void TOdbcDriver::Rollback()
{
    // Outside a transaction this does nothing. If SQLEndTran fails, Check throws before
    // FInTransaction is cleared.
    if (!FDbc || !FInTransaction)
        return;
    Check(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK), SQL_HANDLE_DBC, FDbc, "Rollback");
    FInTransaction = false;
    Check(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
          SQL_HANDLE_DBC, FDbc, "Rollback");
}

// --- names -----------------------------------------------------------------------------------

QString TOdbcDriver::ServerVersion()
{
    if (!FDbc)
        throw EDAError(QStringLiteral("Database is not connected"));
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    // The wide call is used whatever the dialect. Buffer and length are in bytes, hence the
    // halving for UTF-16 units.
    Check(SQLGetInfoW(FDbc, SQL_DBMS_VER, buffer, sizeof(buffer), &length), SQL_HANDLE_DBC, FDbc, "Server version");
    return FromW(buffer, qMin<qsizetype>(length / 2, qsizetype(std::size(buffer)) - 1));
}

QString TOdbcDriver::DatabaseName() const
{
    if (FOptions.ServerOnly)
        return QString();
    return FOptions.Database;
}

QStringList TOdbcDriver::DatabaseNames()
{
    CheckAlive();
    QStringList names;
    // The dialect's query, when there is one, supplies the names from its first column.
    if (!FDialect.DatabaseNamesQuery.isEmpty()) {
        TDbBufferSink sink;
        Execute(FDialect.DatabaseNamesQuery, {}, &sink);
        for (const auto& row : sink.Rows)
            names.append(row.value(0).ToString());
        return names;
    }
    TStmt stmt(static_cast<SQLHDBC>(FDbc));
    SQLHSTMT st = stmt.Get();
    SQLCHAR all[] = SQL_ALL_CATALOGS;
    SQLCHAR empty[] = "";
    // SQL_ALL_CATALOGS with empty schema and table names is the ODBC form that lists catalogs;
    // their names are in column 1.
    Check(SQLTables(st, all, SQL_NTS, empty, 0, empty, 0, nullptr, 0), SQL_HANDLE_STMT, st, "Listing databases");
    while (SQL_SUCCEEDED(SQLFetch(st))) {
        QByteArray name;
        if (ReadVariable(st, 1, SQL_C_CHAR, name))
            names.append(QString::fromUtf8(name));
    }
    return names;
}

QStringList TOdbcDriver::TableNames()
{
    CheckAlive();
    QStringList names;
    TStmt stmt(static_cast<SQLHDBC>(FDbc));
    SQLHSTMT st = stmt.Get();
    SQLCHAR types[] = "TABLE";
    // Only objects of type "TABLE" are listed, and their names are in column 3.
    Check(SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, types, SQL_NTS), SQL_HANDLE_STMT, st, "Listing tables");
    while (SQL_SUCCEEDED(SQLFetch(st))) {
        QByteArray name;
        if (ReadVariable(st, 3, SQL_C_CHAR, name))
            names.append(QString::fromUtf8(name));
    }
    return names;
}

// --- scripts ---------------------------------------------------------------------------------

namespace {

bool WordAt(const QString& s, qsizetype i, QLatin1StringView word)
{
    // Whole words only, in any letter case: "BEGIN" is not found in "BEGINNING" or in "X_BEGIN".
    if (i > 0 && (s[i - 1].isLetterOrNumber() || s[i - 1] == u'_'))
        return false;
    if (s.mid(i, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    const qsizetype e = i + word.size();
    return e >= s.size() || !(s[e].isLetterOrNumber() || s[e] == u'_');
}

// The next word after position i (skipping blanks), upper-cased.
QString NextWord(const QString& s, qsizetype i)
{
    // Returns "TRAN" for "BEGIN  tran;", and an empty string when the next character is not part
    // of a word, as with "BEGIN;".
    while (i < s.size() && s[i].isSpace())
        ++i;
    qsizetype e = i;
    while (e < s.size() && (s[e].isLetterOrNumber() || s[e] == u'_'))
        ++e;
    return s.mid(i, e - i).toUpper();
}

qsizetype SkipQuotedRun(const QString& s, qsizetype i)
{
    // A doubled closing character counts as an escape, so 'it''s' stays one run. "[" closes with
    // "]", and a run left unclosed extends to the end of the script.
    const QChar close = s[i] == u'[' ? QChar(u']') : s[i];
    ++i;
    while (i < s.size()) {
        if (s[i] == close) {
            if (i + 1 < s.size() && s[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

} // namespace

QStringList SplitOdbcScript(const QString& script)
{
    QStringList out;
    QString current;
    QString delimiter = QStringLiteral(";");
    int depth = 0;
    auto flush = [&]() {
        // Comments before a statement are no part of it (some drivers refuse a ";" in them).
        QString t = current.trimmed();
        for (;;) {
            if (t.startsWith(QLatin1String("--"))) {
                const qsizetype e = t.indexOf(u'\n');
                t = e < 0 ? QString() : t.mid(e + 1).trimmed();
            } else if (t.startsWith(QLatin1String("/*"))) {
                const qsizetype e = t.indexOf(QLatin1String("*/"));
                t = e < 0 ? QString() : t.mid(e + 2).trimmed();
            } else {
                break;
            }
        }
        if (!t.isEmpty())
            out.append(t);
        current.clear();
        depth = 0;
    };
    const qsizetype n = script.size();
    qsizetype i = 0;
    bool lineStart = true;
    while (i < n) {
        if (lineStart) {
            lineStart = false;
            qsizetype e = script.indexOf(u'\n', i);
            if (e < 0)
                e = n;
            const QString line = script.mid(i, e - i).trimmed();
            // A batch separator line of SQL Server's tools.
            if (line.compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0) {
                flush();
                i = e < n ? e + 1 : n;
                lineStart = true;
                continue;
            }
            // A MySQL-client style line such as "DELIMITER $$" makes "$$" the terminator from then
            // on; "DELIMITER ;" brings back the plain mode with its block tracking.
            if (line.left(10).compare(QLatin1String("DELIMITER "), Qt::CaseInsensitive) == 0 &&
                !line.mid(10).trimmed().isEmpty()) {
                flush();
                delimiter = line.mid(10).trimmed();
                i = e < n ? e + 1 : n;
                lineStart = true;
                continue;
            }
        }
        const QChar c = script[i];
        // Quoted runs are copied whole, so a ";" or "--" inside a literal or a quoted name splits
        // nothing.
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            const qsizetype e = SkipQuotedRun(script, i);
            current += script.mid(i, e - i);
            i = e;
            continue;
        }
        // The comment is copied up to and including its newline, and lineStart is set so that the
        // following line can still be GO or DELIMITER.
        if (c == u'-' && i + 1 < n && script[i + 1] == u'-') {
            qsizetype e = script.indexOf(u'\n', i);
            e = e < 0 ? n : e + 1;
            current += script.mid(i, e - i);
            i = e;
            lineStart = true;
            continue;
        }
        if (c == u'/' && i + 1 < n && script[i + 1] == u'*') {
            qsizetype e = script.indexOf(QLatin1String("*/"), i + 2);
            e = e < 0 ? n : e + 2;
            current += script.mid(i, e - i);
            i = e;
            continue;
        }
        // With a custom delimiter, BEGIN and END are not counted; only the delimiter ends a
        // statement.
        if (delimiter != QLatin1String(";")) {
            if (script.mid(i, delimiter.size()) == delimiter) {
                flush();
                i += delimiter.size();
                continue;
            }
        } else if (c == u';' && depth == 0) {
            flush();
            ++i;
            continue;
        } else if (c.isLetter()) {
            // Blocks whose inner ";" belong to one statement (trigger and procedure bodies).
            if (WordAt(script, i, QLatin1StringView("BEGIN"))) {
                const QString next = NextWord(script, i + 5);
                const bool transaction = next.isEmpty() || next == QLatin1String("TRANSACTION") ||
                                         next == QLatin1String("TRAN") || next == QLatin1String("DEFERRED") ||
                                         next == QLatin1String("IMMEDIATE") || next == QLatin1String("EXCLUSIVE") ||
                                         next == QLatin1String("DISTRIBUTED") || next == QLatin1String("WORK");
                if (!transaction)
                    ++depth;
            } else if (WordAt(script, i, QLatin1StringView("CASE"))) {
                // CASE is counted only inside a block, where its own END must not close the block.
                // Outside a block, END at depth 0 changes nothing.
                if (depth > 0)
                    ++depth;
            } else if (WordAt(script, i, QLatin1StringView("END"))) {
                if (depth > 0)
                    --depth;
            }
            // The whole word is consumed at once, so no later position inside it is tested for a
            // keyword.
            qsizetype e = i;
            while (e < n && (script[e].isLetterOrNumber() || script[e] == u'_'))
                ++e;
            current += script.mid(i, e - i);
            i = e;
            continue;
        }
        current += c;
        // A newline sets lineStart, so that the next line is tested for GO and DELIMITER.
        if (c == u'\n')
            lineStart = true;
        ++i;
    }
    // The last statement needs no terminator.
    flush();
    return out;
}

QString OdbcDriverLibrary(const QString& fileName)
{
    // An existing path with a "/" is returned unchanged. Otherwise the base name is looked for in
    // these folders in order, with the x86_64 ODBC folder first. The first match wins, and when
    // none exists the input comes back as it was.
    if (QFileInfo::exists(fileName) && fileName.contains(u'/'))
        return fileName;
    const QString base = QFileInfo(fileName).fileName();
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/odbc/", "/usr/lib/aarch64-linux-gnu/odbc/", "/usr/lib/odbc/",
                               "/usr/lib64/", "/usr/lib/", "/usr/local/lib/"}) {
        const QString path = QString::fromLatin1(folder) + base;
        if (QFileInfo::exists(path))
            return path;
    }
    return fileName;
}
