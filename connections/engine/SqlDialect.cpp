/*
 * Collects per-engine facts for statement builders: identifier quoting, name-length limits, type
 * limits, and the literal forms for text and floating values. A TDdlDialect is filled either from
 * a live connection (Of, TextOf) or from a driver alone (ForDriver), and its limit methods switch
 * on Driver. The free functions quote identifiers and write T-SQL text literals and float
 * literals; both the dialect methods and the builders use them.
 */
#include "connections/engine/SqlDialect.h"

#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/FieldTypes.h"

#include <QCryptographicHash>

#include <charconv>
#include <climits>
#include <cfloat>
#include <cmath>

namespace {

// Only the closing quote is doubled, since only it could end the name early: MySQL a`b becomes
// `a``b`, and SQL Server a]b becomes [a]]b].
QString Doubled(const QString& name, QChar open, QChar close)
{
    QString quoted = name;
    quoted.replace(close, QString(2, close));
    return open + quoted + close;
}

} // namespace

QString QuoteIdentifier(TDriverOption driver, const QString& name)
{
    // The message shows each NUL as a space, so the error text itself carries no NUL.
    if (name.contains(QChar(0)))
        throw EDatabaseError(QStringLiteral("The name \"%1\" cannot be used in a statement: it holds a NUL character.")
                                 .arg(QString(name).replace(QChar(0), u' ')));
    switch (driver) {
    case drMySQL: return Doubled(name, u'`', u'`');
    case drMSSQL: return Doubled(name, u'[', u']');
    // SQLite's brackets have no escape for "]"; its double quotes do for '"'.
    case drSQLite:
    // Interbase shares SQLite's double-quote rule by falling through to this case.
    case drInterbase: return Doubled(name, u'"', u'"');
    default: break;
    }
    // drUnknow and every other unlisted driver end up here.
    throw EDatabaseError(QStringLiteral("The name \"%1\" cannot be quoted: the engine is not known.").arg(name));
}

TDdlDialect TDdlDialect::Of(TDataBaseConnection& cnn)
{
    TDdlDialect d = TextOf(cnn);
    // Only SQL Server needs the major version, and asking for it may open the connection, so other
    // engines skip that round trip.
    if (d.Driver == drMSSQL)
        d.ServerMajorVersion = TUtil::GetMayorFromVersion(cnn.ServerVersion());
    return d;
}

TDdlDialect TDdlDialect::TextOf(const TDataBaseConnection& cnn)
{
    TDdlDialect d;
    d.Prefix = cnn.Prefix();
    d.Suffix = cnn.Suffix();
    d.Driver = cnn.Driver();
    d.IdentifierMaxLength = cnn.IdentifierMaxLength();
    return d;
}

TDdlDialect TDdlDialect::ForDriver(TDriverOption driver)
{
    TDdlDialect d;
    d.Driver = driver;
    switch (driver) {
    case drMySQL:
        // MySQL and SQLite get the same quotes as their connection classes; SQLite and the default
        // case keep the field's limit of 65535.
        d.Prefix = d.Suffix = QStringLiteral("`");
        d.IdentifierMaxLength = 64;
        break;
    case drMSSQL:
        d.Prefix = QStringLiteral("[");
        d.Suffix = QStringLiteral("]");
        d.IdentifierMaxLength = 128;
        break;
    case drSQLite:
        d.Prefix = QStringLiteral("[");
        d.Suffix = QStringLiteral("]");
        break;
    default:
        d.Prefix = d.Suffix = QStringLiteral("\"");
        break;
    }
    return d;
}

QString TDdlDialect::Quote(const QString& name) const
{
    return QuoteIdentifier(name, Prefix, Suffix, Driver);
}

QString TDdlDialect::ObjectName(const QString& name) const
{
    // A limit of 9 or less leaves no room for a cut plus "_" and eight digits, so the name is
    // returned unchanged.
    if (IdentifierMaxLength <= 9 || name.size() <= IdentifierMaxLength)
        return name;
    // With a limit of 64 and a 70-character name: 55 kept characters, "_", and 8 upper-case hex
    // digits of the SHA-1 make 64.
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper().left(8);
    QString cut = name.left(IdentifierMaxLength - 9);
    // A cut between the two halves of a surrogate pair would leave half a character.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + u'_' + QString::fromLatin1(hash);
}

QString TDdlDialect::VarcharType(int length) const
{
    if (Driver == drMSSQL) {
        // Only SQL Server rejects lengths below 1; other engines get VARCHAR(n) for whatever n is
        // given.
        if (length < 1)
            throw Exception(QStringLiteral("a varchar of %1 characters is no column SQL Server can make").arg(length));
        // 9000 gives VARCHAR(MAX) on SQL Server, while 8000 still gives VARCHAR(8000).
        if (length > MaxVarcharLength())
            return QStringLiteral("VARCHAR(MAX)");
    }
    return QStringLiteral("VARCHAR(%1)").arg(length);
}

int TDdlDialect::MaxDecimalPrecision() const
{
    switch (Driver) {
    case drMySQL: return 65;
    case drMSSQL: return 38;
    default: return 0;
    }
}

int TDdlDialect::MaxDecimalScale() const
{
    switch (Driver) {
    case drMySQL: return 30;
    case drMSSQL: return 38;
    default: return 0;
    }
}

int TDdlDialect::MaxVarcharLength() const
{
    switch (Driver) {
    case drMySQL: return 21845;
    case drMSSQL: return 8000;
    case drInterbase: return 32765;
    // Engines without a declared limit get INT_MAX, so any length fits.
    default: return INT_MAX;
    }
}

int TDdlDialect::MaxFractionDigits() const
{
    switch (Driver) {
    case drMySQL: return 6;
    case drMSSQL: return 7;
    default: return 9;
    }
}

QString TDdlDialect::BatchTerminator() const
{
    return Driver == drMSSQL ? QStringLiteral("GO") : QStringLiteral(";");
}

QString TDdlDialect::FloatLiteral(double value) const
{
    // DBL_MIN is the smallest normal double, so a nonzero value below it in magnitude is
    // subnormal; both signs become "0".
    if (Driver == drMSSQL && value != 0 && std::fabs(value) < DBL_MIN)
        return QStringLiteral("0");
    return ShortestFloatText(value);
}

namespace {

bool IsControl(QChar c)
{
    // Tab, CR, LF, NUL and DEL all count as control characters; characters above 0x7F do not.
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

} // namespace

void AppendMSSQLTextLiteral(QString& out, const QString& text)
{
    // A first pass chooses the form: text without control characters becomes a single quoted run.
    bool control = false;
    for (const QChar c : text)
        control = control || IsControl(c);
    if (!control) {
        out += u'\'';
        for (const QChar c : text) {
            out += c;
            if (c == u'\'')
                out += u'\'';
        }
        out += u'\'';
        return;
    }
    // A character may take up to three bytes in the database's code page (four as a pair of
    // UTF-16 units): beyond 8000 / 3 characters the join is made as VARCHAR(MAX).
    const bool wide = text.size() > 8000 / 3;
    bool first = true;
    bool open = false;
    if (wide) {
        out += QLatin1String("CAST('' AS VARCHAR(MAX))");
        // Clearing first makes the first piece start with "+", which joins it to the cast.
        first = false;
    }
    // Trace of "a\r\nb": 'a', then +CHAR(13)+CHAR(10), then +'b', giving
    // 'a'+CHAR(13)+CHAR(10)+'b'.
    for (const QChar c : text) {
        if (IsControl(c)) {
            // A control character closes any open quoted run, and the next ordinary character
            // opens a new one.
            if (open)
                out += u'\'';
            open = false;
            if (!first)
                out += u'+';
            out += QLatin1String("CHAR(") + QString::number(c.unicode()) + u')';
        } else {
            if (!open) {
                if (!first)
                    out += u'+';
                out += u'\'';
                open = true;
            }
            out += c;
            if (c == u'\'')
                out += u'\'';
        }
        first = false;
    }
    if (open)
        out += u'\'';
}

QString MSSQLTextLiteral(const QString& text)
{
    QString out;
    // The reserve covers the plain case of the text plus two apostrophes; doubled apostrophes or
    // CHAR pieces grow the string further.
    out.reserve(text.size() + 2);
    AppendMSSQLTextLiteral(out, text);
    return out;
}

void CheckFiniteValue(double value, const QString& fieldName)
{
    // NaN is tested first so that its message names it; the infinity message carries the sign.
    if (std::isnan(value))
        throw EConvertError(QStringLiteral("Field \"%1\": the value NaN (not a number) cannot be written to the database")
                                .arg(fieldName));
    if (std::isinf(value))
        throw EConvertError(QStringLiteral("Field \"%1\": the value %2 cannot be written to the database")
                                .arg(fieldName, value > 0 ? QStringLiteral("+infinity") : QStringLiteral("-infinity")));
}

QString ShortestFloatText(double value)
{
    if (!std::isfinite(value))
        throw EConvertError(QStringLiteral("The number %1 has no SQL literal").arg(value));
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double,
    // independent of the locale; 64 bytes is more than the longest such text.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    // r.ptr marks the end of the written characters, because the buffer is not NUL-terminated.
    return QString::fromLatin1(buffer, r.ptr - buffer);
}
