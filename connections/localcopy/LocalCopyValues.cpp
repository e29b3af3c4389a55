#include "connections/localcopy/LocalCopyValues.h"

#include "connections/engine/SqlDialect.h"
#include "platform/core/Bcd.h"
#include "platform/core/DateUtils.h"
#include "platform/db/DbDriver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

bool IsLocalCopyTextField(TFieldType t)
{
    switch (t) {
    case ftString: case ftMemo: case ftFmtMemo: case ftFixedChar: case ftWideString: case ftFixedWideChar:
    case ftWideMemo: case ftGuid:
        return true;
    default:
        return false;
    }
}

bool IsLocalCopyTemporal(TFieldType t)
{
    return t == ftTime || t == ftDateTime || t == ftTimeStamp;
}

bool IsServerDate(const QString& AText)
{
    const QByteArray text = AText.toLatin1();
    TDateTime value;
    return !text.startsWith("0000-00-00") && ParseDbDateTime(text.constData(), text.size(), value);
}

namespace {

void AppendPadded(char*& out, int value, int width)
{
    // The digits, then zeros in front up to the width, as the platform's date formats pad.
    char digits[16];
    char* end = digits + sizeof digits;
    char* p = end;
    long long v = value < 0 ? -static_cast<long long>(value) : value;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        *--p = '-';
    for (long i = end - p; i < width; ++i)
        *out++ = '0';
    std::memcpy(out, p, size_t(end - p));
    out += end - p;
}

// A time of a server's text as seconds, or false when the text is no time ("[-]h+:mm:ss[.f]").
bool TimeSpanOf(const QString& text, bool& negative, double& seconds)
{
    const QStringList parts = QString(text).remove(u'-').split(u':');
    if (parts.size() != 3)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const double h = parts[0].toDouble(&ok1);
    const double m = parts[1].toDouble(&ok2);
    const double s = parts[2].toDouble(&ok3);
    negative = text.startsWith(u'-');
    seconds = h * 3600 + m * 60 + s;
    return ok1 && ok2 && ok3;
}

} // namespace

QByteArray DbDateText(TDateTime value, TFieldType type)
{
    int year, month, day, hour, minute, sec, msec;
    DecodeDateTime(value, year, month, day, hour, minute, sec, msec);
    char buffer[64];
    char* p = buffer;
    if (type != ftTime) {
        AppendPadded(p, year, 4);
        *p++ = '-';
        AppendPadded(p, month, 2);
        *p++ = '-';
        AppendPadded(p, day, 2);
    }
    if (type != ftDate) {
        if (type != ftTime)
            *p++ = ' ';
        AppendPadded(p, hour, 2);
        *p++ = ':';
        AppendPadded(p, minute, 2);
        *p++ = ':';
        AppendPadded(p, sec, 2);
        if (msec != 0) {
            *p++ = '.';
            AppendPadded(p, msec, 3);
        }
    }
    return QByteArray(buffer, p - buffer);
}

QString TemporalText(const QString& AServerText)
{
    const qsizetype dot = AServerText.lastIndexOf(u'.');
    if (dot < 0 || AServerText.indexOf(u':') < 0 || dot < AServerText.lastIndexOf(u':'))
        return AServerText;
    for (qsizetype i = dot + 1; i < AServerText.size(); ++i)
        if (AServerText[i] != u'0')
            return AServerText;
    return AServerText.left(dot);
}

int FractionDigitsOf(const QString& AText)
{
    const qsizetype dot = AText.lastIndexOf(u'.');
    if (dot < 0 || dot < AText.lastIndexOf(u':'))
        return 0;
    qsizetype end = AText.size();
    while (end > dot + 1 && AText[end - 1] == u'0')
        --end;
    return int(end - dot - 1);
}

QString FloatLiteral(double value, TDriverOption driver)
{
    return TDdlDialect::ForDriver(driver).FloatLiteral(value);
}

namespace {

constexpr int kMySQLCharBytes = 4;
constexpr int kMySQLVarcharChars = 16383;
constexpr qint64 kMySQLRowBytes = 65535;
constexpr qint64 kMySQLKeyBytes = 3072;

int VarcharChars(const TFieldDef& d)
{
    // As GetFieldDefTypeStatement writes a GUID's.
    return d.DataType == ftGuid && d.Size <= 0 ? 38 : d.Size;
}

bool IsLongText(TFieldType t)
{
    return t == ftMemo || t == ftWideMemo || t == ftFmtMemo;
}

// LONGTEXT or LONGBLOB in the copy.
bool IsLong(TFieldType t)
{
    return IsLongText(t) || IsBlobType(t) || t == ftBytes || t == ftVarBytes || t == ftVariant;
}

bool IsDecimal(const TFieldDef& d)
{
    return d.DataType == ftBCD || d.DataType == ftFMTBcd || d.DataType == ftCurrency
           || ((d.DataType == ftFloat || d.DataType == ftExtended) && d.Precision > 0);
}

// What a column takes of MySQL's row limit: a VARCHAR its longest text and the length, a LONGTEXT
// or LONGBLOB its pointer; the others at most 32 bytes (a DECIMAL(65) takes 30).
qint64 RowBytes(const TFieldDef& d)
{
    if (IsStringType(d.DataType)) {
        const qint64 bytes = qint64(VarcharChars(d)) * kMySQLCharBytes;
        return bytes + (bytes > 255 ? 2 : 1);
    }
    if (IsLong(d.DataType))
        return 12;
    return IsDecimal(d) ? 32 : 16;
}

const TFieldDef* FindDef(const TFieldDefs& defs, const QString& name)
{
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return &defs[i];
    return nullptr;
}

} // namespace

void FitMySQLColumns(TFieldDefs& defs)
{
    auto toText = [](TFieldDef& d) {
        d.DataType = ftWideMemo;
        d.Size = 0;
    };
    for (int i = 0; i < defs.Count(); ++i)
        if (IsStringType(defs[i].DataType) && VarcharChars(defs[i]) > kMySQLVarcharChars)
            toText(defs[i]);
    for (;;) {
        qint64 total = (defs.Count() + 7) / 8;
        int widest = -1;
        for (int i = 0; i < defs.Count(); ++i) {
            total += RowBytes(defs[i]);
            if (IsStringType(defs[i].DataType) && (widest < 0 || VarcharChars(defs[i]) > VarcharChars(defs[widest])))
                widest = i;
        }
        if (total <= kMySQLRowBytes || widest < 0)
            return;
        toText(defs[widest]);
    }
}

QList<int> MySQLIndexPrefixes(const QStringList& AColumns, const QList<int>& ASourcePrefixes, const TFieldDefs& ADefs)
{
    struct TPart {
        qsizetype Column;
        int Unit;       // bytes a character
        qint64 Wanted;  // bytes at the column's length, or the source's prefix
        bool Prefixed;  // written with a prefix even when it gets all it wants
    };
    QList<int> prefixes(AColumns.size(), 0);
    QList<TPart> parts;
    qint64 fixed = 0;
    for (qsizetype k = 0; k < AColumns.size(); ++k) {
        const TFieldDef* d = FindDef(ADefs, AColumns[k]);
        const int source = k < ASourcePrefixes.size() ? ASourcePrefixes[k] : 0;
        if (!d) {
            continue;
        } else if (IsStringType(d->DataType)) {
            const int chars = VarcharChars(*d);
            const bool prefixed = source > 0 && source < chars;
            parts.append({k, kMySQLCharBytes, qint64(prefixed ? source : chars) * kMySQLCharBytes, prefixed});
        } else if (IsLong(d->DataType)) {
            // A LONGTEXT or LONGBLOB is indexed only by a prefix.
            const int unit = IsLongText(d->DataType) ? kMySQLCharBytes : 1;
            parts.append({k, unit, source > 0 ? qint64(source) * unit : kMySQLKeyBytes, true});
        } else {
            fixed += IsDecimal(*d) ? 32 : 16;
        }
    }
    qint64 wanted = fixed;
    for (const TPart& p : std::as_const(parts))
        wanted += p.Wanted;
    if (wanted <= kMySQLKeyBytes) {
        for (const TPart& p : std::as_const(parts))
            prefixes[p.Column] = p.Prefixed ? int(p.Wanted / p.Unit) : 0;
        return prefixes;
    }
    // The shortest first: each takes what it wants or an even share of what is left.
    std::sort(parts.begin(), parts.end(), [](const TPart& a, const TPart& b) { return a.Wanted < b.Wanted; });
    qint64 left = qMax<qint64>(0, kMySQLKeyBytes - fixed);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const TPart& p = parts[i];
        qint64 give = qMin(p.Wanted, left / (parts.size() - i));
        give = qMax<qint64>(p.Unit, give - give % p.Unit);
        left -= give;
        prefixes[p.Column] = give < p.Wanted || p.Prefixed ? int(give / p.Unit) : 0;
    }
    return prefixes;
}

void TColumnStats::Merge(const TColumnStats& other)
{
    FractionDigits = qMax(FractionDigits, other.FractionDigits);
    BeyondDay = BeyondDay || other.BeyondDay;
    IntegerDigits = qMax(IntegerDigits, other.IntegerDigits);
    Decimals = qMax(Decimals, other.Decimals);
    TextLength = qMax(TextLength, other.TextLength);
}

namespace {

void AppendText(QString& out, const QString& text, TDriverOption driver)
{
    if (driver == drSQLite && text.contains(QChar(0))) {
        // SQLite ends a statement's text at a NUL.
        out += QLatin1String("CAST(X'") + QLatin1String(text.toUtf8().toHex().toUpper()) + QLatin1String("' AS TEXT)");
        return;
    }
    if (driver == drMSSQL) {
        // The one writer of SQL Server texts: no control character inside the quotes.
        AppendMSSQLTextLiteral(out, text);
        return;
    }
    // One pass over the text, the rows of a table being many.
    out += u'\'';
    const bool mysql = driver == drMySQL;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\'':
            out += QLatin1String("''");
            break;
        // A backslash escapes in MySQL texts: 'C:\temp' would load with a tab. Line breaks go
        // escaped too: the client drops the CR of a CR LF that ends a line of its input. The
        // script's session reads backslashes so (it takes NO_BACKSLASH_ESCAPES out of its mode).
        case u'\\':
            out += mysql ? QLatin1String("\\\\") : QLatin1String("\\");
            break;
        case 0:
            out += mysql ? QLatin1String("\\0") : QLatin1String("\0", 1);
            break;
        case u'\r':
            out += mysql ? QLatin1String("\\r") : QLatin1String("\r");
            break;
        case u'\n':
            out += mysql ? QLatin1String("\\n") : QLatin1String("\n");
            break;
        default:
            out += c;
            break;
        }
    }
    out += u'\'';
}

} // namespace

void AppendValue(QString& out, const TField& f, TDriverOption driver, const TColumnPlan* plan, TColumnStats* stats)
{
    if (f.IsNull()) {
        out += QLatin1String("NULL,");
        return;
    }
    const TFieldType t = f.DataType();
    const TFieldType declared = plan ? plan->Declared : t;
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftLongWord: case ftShortint:
    case ftByte:
        out += QString::number(f.AsLargeInt());
        break;
    case ftBoolean:
        // True and False are no literals in T-SQL nor in older SQLite.
        out += f.AsBoolean() ? u'1' : u'0';
        break;
    case ftFloat: case ftCurrency: case ftExtended: case ftSingle:
        out += FloatLiteral(double(f.AsExtended()), driver);
        break;
    case ftBCD: case ftFMTBcd: {
        // Every digit: a binary float would round a DECIMAL(20,6) beyond 15 digits.
        const TBcd value = f.AsBCD();
        if (plan && plan->WideDecimal) {
            const QString text = value.ToString();
            if (stats) {
                stats->IntegerDigits = qMax(stats->IntegerDigits, value.IntegerDigits());
                const qsizetype dot = text.indexOf(u'.');
                stats->Decimals = qMax(stats->Decimals, dot < 0 ? 0 : int(text.size() - dot - 1));
                stats->TextLength = qMax(stats->TextLength, int(text.size()));
            }
            out += u'\'' + text + u'\'';
        } else {
            out += value.ToFixed(qMax(6, value.Scale()));
        }
        break;
    }
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        out += u'\'';
        out += QLatin1String(DbDateText(f.AsDateTime(), t));
        out += u'\'';
        if (stats && t != ftDate)
            stats->FractionDigits = qMax(stats->FractionDigits, FractionDigitsOf(QString::fromLatin1(DbDateText(f.AsDateTime(), t))));
        break;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftStream: {
        const QByteArray hex = f.AsBytes().toHex().toUpper();
        if (driver == drMSSQL)
            out += QLatin1String("0x") + QLatin1String(hex);
        else
            out += QLatin1String("X'") + QLatin1String(hex) + u'\'';
        break;
    }
    default: {
        if (!IsLocalCopyTextField(t))
            throw Exception(QStringLiteral("Field data type not supported: \"%1\"").arg(FieldTypeName(t)));
        QString text = f.AsString();
        if (IsLocalCopyTemporal(declared) || declared == ftDate) {
            // A date or time the server wrote as text (its exact fraction, a zero date, a span
            // beyond a day).
            if (driver == drMSSQL && declared != ftTime && !IsServerDate(text)) {
                // The server's zero date (or a day 0) is no date SQL Server holds.
                out += QLatin1String("NULL,");
                return;
            }
            text = TemporalText(text);
            if (stats) {
                stats->FractionDigits = qMax(stats->FractionDigits, FractionDigitsOf(text));
                stats->TextLength = qMax(stats->TextLength, int(text.size()));
                if (declared == ftTime) {
                    bool negative = false;
                    double seconds = 0;
                    if (!TimeSpanOf(text, negative, seconds) || negative || seconds >= 86400)
                        stats->BeyondDay = true;
                }
            }
        }
        AppendText(out, text, driver);
        break;
    }
    }
    out += u',';
}
