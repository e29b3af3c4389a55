// SQL text templating and the engine-neutral literal formatters.
#include "common/util/Util.h"

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

namespace {

// Only a-z: SQL texts compare accented capitals as the data has them.
QString UpperAscii(const QString& text)
{
    // Only a to z change, so "josé" gives "JOSé".
    QString r = text;
    for (QChar& c : r) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return r;
}

QString Quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The five XML special characters and the accented vowels and Ñ in both cases.
bool IsXmlEscaped(char16_t c)
{
    switch (c) {
    case u'"': case u'&': case u'\'': case u'<': case u'>':
    case u'\u00C1': case u'\u00C9': case u'\u00CD': case u'\u00D1': case u'\u00D3': case u'\u00DA':
    case u'\u00E1': case u'\u00E9': case u'\u00ED': case u'\u00F1': case u'\u00F3': case u'\u00FA':
        return true;
    default:
        return false;
    }
}

QString XmlText(const QString& text)
{
    QString r;
    r.reserve(text.size() + 16);
    for (QChar c : text) {
        if (IsXmlEscaped(c.unicode()))
            r += QStringLiteral("&#") + QString::number(c.unicode()) + QLatin1Char(';');
        else
            r += c;
    }
    return r;
}

// A JSON string literal. Double quotes are dropped (as the callers have always had them), while
// backslashes and control characters are escaped so that the literal stays valid JSON.
QString JsonText(const QString& text)
{
    QString r;
    r.reserve(text.size() + 2);
    r += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': break;
        case u'\\': r += QStringLiteral("\\\\"); break;
        case u'\b': r += QStringLiteral("\\b"); break;
        case u'\f': r += QStringLiteral("\\f"); break;
        case u'\n': r += QStringLiteral("\\n"); break;
        case u'\r': r += QStringLiteral("\\r"); break;
        case u'\t': r += QStringLiteral("\\t"); break;
        default:
            if (u < 0x20)
                r += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
            else
                r += c;
        }
    }
    r += QLatin1Char('"');
    return r;
}

// Expands one placeholder body of the form index[:type[precision]]: "2:n4" takes value 2 with type
// "n" and 4 decimals. The type is lowered, so "S" works as "s", and a type that starts with a
// digit raises.
QString ExpandBody(const QString& body, const TVariantList& values)
{
    QString indexText = body;
    QString type;
    QString precision;
    const qsizetype colon = body.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        indexText = body.left(colon);
        type = body.mid(colon + 1).toLower();
        if (!type.isEmpty() && type.at(0) >= u'0' && type.at(0) <= u'9')
            throw Exception(QStringLiteral("Param data type invalid."));
        for (qsizetype i = 0; i < type.size(); ++i) {
            if (type.at(i) >= u'0' && type.at(i) <= u'9') {
                precision = type.mid(i);
                type.truncate(i);
                break;
            }
        }
    }
    const int index = StrToInt(indexText);
    // Raises for an index outside the list instead of reading past it.
    if (index < 0 || index >= values.size())
        throw EArgumentOutOfRangeException(
            QStringLiteral("Parameter index %1 out of range: %2 value(s) given.").arg(index).arg(values.size()));
    const Variant& value = values.at(index);

    // With no type the value's text goes in with quotes doubled but no enclosing quotes.
    if (type.isEmpty())
        return TUtil::FixQuote(value.ToString());
    if (type == u"s")
        return Quoted(TUtil::FixQuote(value.ToString()));
    if (type == u"sn") {
        // "sn" turns a null value or an empty string into the bare word NULL.
        if (value.IsNull() || value == Variant(QString()))
            return QStringLiteral("NULL");
        return Quoted(TUtil::FixQuote(value.ToString()));
    }
    if (type == u"su")
        return Quoted(TUtil::FixQuote(UpperAscii(value.ToString())));
    // Builds a LIKE pattern: "abc" gives '%ABC%'.
    if (type == u"lk")
        return QStringLiteral("'%") + TUtil::FixQuote(UpperAscii(value.ToString())) + QStringLiteral("%'");
    if (type == u"d")
        return Quoted(TUtil::StrDbDate(value.ToDateTime()));
    if (type == u"t")
        return Quoted(TUtil::StrDbTime(value.ToDateTime()));
    if (type == u"tz")
        return Quoted(TUtil::StrDbTimeMilliSeconds(value.ToDateTime()));
    if (type == u"dt" || type == u"dtz") {
        // No value is no date: NULL rather than a failed conversion of Null.
        if (value.IsNullOrEmpty() || value == Variant(0))
            return QStringLiteral("NULL");
        const TDateTime d = value.ToDateTime();
        return Quoted(type == u"dt" ? TUtil::StrDbDateTime(d) : TUtil::StrDbDateTimeMilliSeconds(d));
    }
    if (type == u"n") {
        int decimals = 2;
        // An unreadable precision falls back to 2 decimals.
        if (!precision.isEmpty() && !TryStrToInt(precision, decimals))
            decimals = 2;
        // Exact decimals keep every digit, rounded as the other numbers are.
        if (value.IsBcd())
            return value.ToBcd().ToFixed(decimals);
        long double number = 0;
        // Null and the empty string count as 0.
        if (!value.IsNull() && !(value.IsString() && value.RawString().isEmpty()))
            number = value.ToExtended();
        return TUtil::StrDBNumeric(number, decimals);
    }
    // The value's text goes in as it is, unquoted and with its quotes not doubled.
    if (type == u"nfq")
        return value.ToString();
    if (type == u"xml")
        return XmlText(value.ToString());
    if (type == u"json") {
        if (value.IsNull())
            return QStringLiteral("\"null\"");
        return JsonText(value.ToString());
    }
    throw Exception(QStringLiteral("Param data type not supported."));
}

}  // namespace

// Copies the text between placeholders and replaces each {body} with its expansion: "A = {0:s}"
// with O'Brien gives "A = 'O''Brien'". A text without '{' is returned as it is, a '}' with no '{'
// before it is copied, and a '{' without a later '}', or an empty "{}", raises.
QString TUtil::FormatSQL(const QString& AFmt, const TVariantList& AValues)
{
    qsizetype open = AFmt.indexOf(QLatin1Char('{'));
    if (open < 0)
        return AFmt;
    QString result;
    result.reserve(AFmt.size() + 32);
    qsizetype pos = 0;
    while (open >= 0) {
        result += QStringView(AFmt).mid(pos, open - pos);
        // The search starts after the '{', so a second '{' before the '}' becomes part of the
        // body.
        const qsizetype close = AFmt.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0 || close == open + 1)
            throw Exception(QStringLiteral("Parameter not valid \"%1\".").arg(AFmt.mid(open + 1)));
        result += ExpandBody(AFmt.mid(open + 1, close - open - 1), AValues);
        pos = close + 1;
        open = AFmt.indexOf(QLatin1Char('{'), pos);
    }
    result += QStringView(AFmt).mid(pos);
    return result;
}

QString TUtil::FormatSQL(const QStringList& AFmt, const TVariantList& AValues)
{
    // The lines are joined with CRLF before expansion, so one placeholder cannot span two lines.
    return FormatSQL(ConcatLn(AFmt), AValues);
}

QString FormatParams(const QString& AFmt, const TVariantList& AValues)
{
    return TUtil::FormatSQL(AFmt, AValues);
}

QString FormatParamsLines(const QStringList& AFmt, const TVariantList& AValues)
{
    return TUtil::FormatSQL(AFmt, AValues);
}

QString TUtil::ConcatLn(const QStringList& AValues)
{
    return AValues.join(QStringLiteral("\r\n"));
}

QString TUtil::Replace(const QString& AStr, const QString& AOldStr, const QString& ANewStr)
{
    // An empty pattern matches nothing (Qt would insert between every character).
    if (AOldStr.isEmpty())
        return AStr;
    QString r = AStr;
    r.replace(AOldStr, ANewStr, Qt::CaseSensitive);
    return r;
}

QString TUtil::FixQuote(const QString& AText)
{
    // Doubles each single quote: it's gives it''s.
    return Replace(AText, QStringLiteral("'"), QStringLiteral("''"));
}

// The date-time literals use the invariant settings so that "-", ":" and "." stay as written
// whatever separators the user's locale has.
QString TUtil::StrDbDate(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd"), AValue, TFormatSettings::Invariant());
}

QString TUtil::StrDbDateTime(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue, TFormatSettings::Invariant());
}

QString TUtil::StrDbDateTimeMilliSeconds(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), AValue, TFormatSettings::Invariant());
}

QString TUtil::StrDbTime(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("hh:nn:ss"), AValue, TFormatSettings::Invariant());
}

QString TUtil::StrDbTimeMilliSeconds(TDateTime AValue)
{
    return FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), AValue, TFormatSettings::Invariant());
}

QString TUtil::StrDBNumeric(Decimal AValue, int APrecition)
{
    // A negative precision is treated as zero.
    if (APrecition < 0)
        APrecition = 0;
    const TFormatSettings& fs = FormatSettings();
    QString text = FormatFloat(QStringLiteral("0.") + QString(APrecition, QLatin1Char('0')), AValue, fs);
    // The locale's decimal separator is swapped back to '.', so with a comma locale 3,50 becomes
    // 3.50.
    if (fs.DecimalSeparator != u'.')
        text.replace(fs.DecimalSeparator, QLatin1Char('.'));
    return text;
}
