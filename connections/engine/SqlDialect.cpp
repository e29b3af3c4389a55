#include "connections/engine/SqlDialect.h"

#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/FieldTypes.h"

#include <charconv>
#include <climits>
#include <cfloat>
#include <cmath>

namespace {

QString Doubled(const QString& name, QChar open, QChar close)
{
    QString quoted = name;
    quoted.replace(close, QString(2, close));
    return open + quoted + close;
}

} // namespace

QString QuoteIdentifier(TDriverOption driver, const QString& name)
{
    if (name.contains(QChar(0)))
        throw EDatabaseError(QStringLiteral("The name \"%1\" cannot be used in a statement: it holds a NUL character.")
                                 .arg(QString(name).replace(QChar(0), u' ')));
    switch (driver) {
    case drMySQL: return Doubled(name, u'`', u'`');
    case drMSSQL: return Doubled(name, u'[', u']');
    // SQLite's brackets have no escape for "]"; its double quotes do for '"'.
    case drSQLite:
    case drInterbase: return Doubled(name, u'"', u'"');
    default: break;
    }
    throw EDatabaseError(QStringLiteral("The name \"%1\" cannot be quoted: the engine is not known.").arg(name));
}

TDdlDialect TDdlDialect::Of(TDataBaseConnection& cnn)
{
    TDdlDialect d = TextOf(cnn);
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
    if (Driver == drMSSQL && value != 0 && std::fabs(value) < DBL_MIN)
        return QStringLiteral("0");
    return ShortestFloatText(value);
}

QString ShortestFloatText(double value)
{
    if (!std::isfinite(value))
        throw EConvertError(QStringLiteral("The number %1 has no SQL literal").arg(value));
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}
