#include "platform/sheet/NumberFormat.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"

#include <cmath>

namespace {

// Splits a code into its sections at the semicolons outside quotes, brackets and escapes.
QStringList SplitSections(const QString& code)
{
    QStringList sections;
    QString current;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (quoted) {
            current += c;
            if (c == u'"')
                quoted = false;
            continue;
        }
        if ((c == u'\\' || c == u'_' || c == u'*') && i + 1 < code.size()) {
            current += c;
            current += code.at(++i);
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'[')
            ++bracket;
        else if (c == u']' && bracket > 0)
            --bracket;
        else if (c == u';' && bracket == 0) {
            sections.append(current);
            current.clear();
            continue;
        }
        current += c;
    }
    sections.append(current);
    return sections;
}

bool IsGeneral(const QString& section)
{
    return section.trimmed().compare(QLatin1String("General"), Qt::CaseInsensitive) == 0;
}

// The pieces of one section.
struct TToken {
    enum Kind { Literal, Date, Elapsed, Digits, Text, Condition } K;
    QString S;
};

// Tokenises a section: literals (quoted, escaped, spacing and fill characters, brackets that
// carry a symbol), date fields, number characters and the text placeholder.
QList<TToken> Tokenize(const QString& section)
{
    QList<TToken> tokens;
    auto literal = [&](const QString& s) {
        if (!tokens.isEmpty() && tokens.last().K == TToken::Literal)
            tokens.last().S += s;
        else
            tokens.append({TToken::Literal, s});
    };
    const qsizetype n = section.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = section.at(i);
        const QChar lc = c.toLower();
        if (c == u'"') {
            qsizetype j = i + 1;
            QString s;
            while (j < n && section.at(j) != u'"')
                s += section.at(j++);
            literal(s);
            i = j + 1;
        } else if (c == u'\\' && i + 1 < n) {
            literal(section.at(i + 1));
            i += 2;
        } else if (c == u'_' && i + 1 < n) {
            literal(QStringLiteral(" "));
            i += 2;
        } else if (c == u'*' && i + 1 < n) {
            i += 2;
        } else if (c == u'[') {
            const qsizetype end = section.indexOf(u']', i);
            const QString inner = section.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? n : end + 1;
            const QString lower = inner.toLower();
            if (inner.startsWith(u'$')) {
                // [$symbol-locale]: the symbol is shown, the locale is not.
                const qsizetype dash = inner.indexOf(u'-');
                literal(inner.mid(1, dash < 0 ? -1 : dash - 1));
            } else if (!lower.isEmpty() && (lower.count(u'h') == lower.size() || lower.count(u'm') == lower.size() ||
                                            lower.count(u's') == lower.size())) {
                tokens.append({TToken::Elapsed, lower});
            } else if (!inner.isEmpty() && QStringLiteral("<>=").contains(inner.at(0))) {
                tokens.append({TToken::Condition, inner});
            }
            // Anything else in brackets is a colour: not part of the text.
        } else if (section.mid(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            tokens.append({TToken::Date, section.mid(i, 5)});
            i += 5;
        } else if (section.mid(i, 3).compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0) {
            tokens.append({TToken::Date, section.mid(i, 3)});
            i += 3;
        } else if (lc == u'y' || lc == u'm' || lc == u'd' || lc == u'h' || lc == u's') {
            qsizetype j = i;
            while (j < n && section.at(j).toLower() == lc)
                ++j;
            tokens.append({TToken::Date, section.mid(i, j - i).toLower()});
            i = j;
        } else if (c == u'@') {
            tokens.append({TToken::Text, QStringLiteral("@")});
            ++i;
        } else if (c == u'0' || c == u'#' || c == u'?' || c == u'.' || c == u',' || c == u'%') {
            tokens.append({TToken::Digits, QString(c)});
            ++i;
        } else if ((c == u'E' || c == u'e') && i + 1 < n && (section.at(i + 1) == u'+' || section.at(i + 1) == u'-')) {
            tokens.append({TToken::Digits, section.mid(i, 2)});
            i += 2;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    return tokens;
}

bool HasDateFields(const QList<TToken>& tokens)
{
    for (const TToken& t : tokens)
        if (t.K == TToken::Date || t.K == TToken::Elapsed)
            return true;
    return false;
}

// Quotes a literal for the platform's pattern languages.
QString Quote(const QString& s)
{
    if (s.isEmpty())
        return QString();
    if (!s.contains(u'"'))
        return u'"' + s + u'"';
    if (!s.contains(u'\''))
        return u'\'' + s + u'\'';
    QString out;
    for (const QChar c : s)
        out += c == u'"' ? QStringLiteral("'\"'") : QStringLiteral("\"") + c + QStringLiteral("\"");
    return out;
}

TFormatSettings DisplaySettings()
{
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = u'.';
    fs.ThousandSeparator = u',';
    fs.DateSeparator = u'/';
    fs.TimeSeparator = u':';
    return fs;
}

QString GeneralText(long double value)
{
    return FloatToStr(value, DisplaySettings());
}

// Twelve-hour hours when the section shows AM/PM or A/P.
QList<TToken> ApplyTwelveHourClock(QList<TToken> tokens, double value)
{
    bool twelve = false;
    for (const TToken& t : tokens)
        if (t.K == TToken::Date && (t.S.startsWith(u'a') || t.S.startsWith(u'A')))
            twelve = true;
    if (!twelve)
        return tokens;
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(TDateTime(value), y, mo, d, h, mi, s, ms);
    int h12 = h % 12;
    if (h12 == 0)
        h12 = 12;
    for (TToken& t : tokens)
        if (t.K == TToken::Date && t.S.startsWith(u'h'))
            t = {TToken::Literal, QString::number(h12).rightJustified(t.S.size() >= 2 ? 2 : 1, u'0')};
    for (TToken& t : tokens) {
        if (t.K != TToken::Date)
            continue;
        if (t.S.compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0)
            t = {TToken::Literal, h < 12 ? t.S.left(2) : t.S.mid(3, 2)};
        else if (t.S.compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0)
            t = {TToken::Literal, h < 12 ? t.S.left(1) : t.S.mid(2, 1)};
    }
    return tokens;
}

QString FormatDateSection(QList<TToken> tokens, double value, double serial)
{
    const TFormatSettings fs = DisplaySettings();
    // Minutes: an m right after an hour, or right before a second (literals between do not count).
    QList<bool> minute(tokens.size(), false);
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i].K != TToken::Date || !tokens[i].S.startsWith(u'm') || tokens[i].S.size() > 2)
            continue;
        for (int j = i - 1; j >= 0; --j) {
            if (tokens[j].K == TToken::Literal)
                continue;
            if (tokens[j].S.startsWith(u'h') || tokens[j].K == TToken::Elapsed)
                minute[i] = true;
            break;
        }
        for (int j = i + 1; j < tokens.size() && !minute[i]; ++j) {
            if (tokens[j].K == TToken::Literal)
                continue;
            if (tokens[j].S.startsWith(u's'))
                minute[i] = true;
            break;
        }
    }
    // The hour fields become literals once the twelve-hour clock is applied, so the minutes
    // were told apart above, on the fields as written.
    tokens = ApplyTwelveHourClock(tokens, value);
    const double days = value;
    const double totalSeconds = std::round(days * 86400000.0) / 1000.0;
    QString out;
    for (int i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        switch (t.K) {
        case TToken::Literal:
            out += t.S;
            break;
        case TToken::Text:
            break;
        case TToken::Condition:
            break;
        case TToken::Elapsed: {
            const qint64 whole = static_cast<qint64>(std::floor(std::round(serial * 86400000.0) / 1000.0));
            qint64 v = t.S.startsWith(u'h') ? whole / 3600 : t.S.startsWith(u'm') ? whole / 60 : whole;
            out += QString::number(v).rightJustified(t.S.size(), u'0');
            break;
        }
        case TToken::Digits: {
            // A fraction of seconds: the decimal point and its zeros after a seconds field.
            if (t.S == u"." && i > 0 && tokens[i - 1].K == TToken::Date && tokens[i - 1].S.startsWith(u's')) {
                int places = 0;
                while (i + 1 < tokens.size() && tokens[i + 1].S == u"0") {
                    ++places;
                    ++i;
                }
                const double frac = totalSeconds - std::floor(totalSeconds);
                const qint64 scaled = static_cast<qint64>(std::floor(frac * std::pow(10.0, places)));
                out += u'.' + QString::number(scaled).rightJustified(places, u'0');
            } else {
                out += t.S;
            }
            break;
        }
        case TToken::Date: {
            QString field = t.S;
            if (field.startsWith(u'm') && minute[i])
                field = field.size() == 1 ? QStringLiteral("n") : QStringLiteral("nn");
            else if (field.startsWith(u'y'))
                field = field.size() <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
            else if (field.startsWith(u'd') && field.size() > 4)
                field = QStringLiteral("dddd");
            else if (field.startsWith(u'm') && field.size() > 4) {
                // mmmmm: the month's first letter.
                int y, m, d;
                DecodeDate(TDateTime(days), y, m, d);
                out += fs.LongMonthNames.value(m - 1).left(1).toUpper();
                break;
            } else if (field.startsWith(u's') && field.size() > 2)
                field = QStringLiteral("ss");
            else if (field.startsWith(u'h') && field.size() > 2)
                field = QStringLiteral("hh");
            // Whole seconds are shown without rounding up into the next minute.
            const double shown = std::floor(totalSeconds) / 86400.0;
            out += FormatDateTime(field, TDateTime(shown), fs);
            break;
        }
        }
    }
    return out;
}

QString FormatNumberSection(const QList<TToken>& tokens, long double value)
{
    // Fractions need a layout of their own; they are shown as the general format would.
    bool digits = false;
    for (const TToken& t : tokens) {
        if (t.K == TToken::Digits && t.S != u"%")
            digits = true;
        if (t.K == TToken::Literal && t.S.contains(u'/') && digits)
            return GeneralText(value);
    }
    // Percent signs scale by 100 each; commas after the last digit of the integer part scale by
    // 1000 each and are not shown.
    int lastIntegerDigit = -1;
    for (int i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.K != TToken::Digits)
            continue;
        if (t.S == u"." || t.S.startsWith(u'E') || t.S.startsWith(u'e'))
            break;
        if (t.S == u"0" || t.S == u"#" || t.S == u"?")
            lastIntegerDigit = i;
    }
    QString pattern;
    bool anyDigit = false;
    for (int i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        switch (t.K) {
        case TToken::Literal:
            pattern += Quote(t.S);
            break;
        case TToken::Text:
        case TToken::Condition:
        case TToken::Elapsed:
        case TToken::Date:
            break;
        case TToken::Digits:
            if (t.S == u"%") {
                value *= 100;
                pattern += Quote(QStringLiteral("%"));
            } else if (t.S == u",") {
                if (i > lastIntegerDigit && lastIntegerDigit >= 0 && !pattern.contains(u'.'))
                    value /= 1000;
                else
                    pattern += u',';
            } else if (t.S == u"?") {
                pattern += u'#';
                anyDigit = true;
            } else {
                pattern += t.S;
                if (t.S == u"0" || t.S == u"#")
                    anyDigit = true;
            }
            break;
        }
    }
    if (!anyDigit) {
        // A number under a text format ("@") is shown as the general format shows it.
        for (const TToken& t : tokens)
            if (t.K == TToken::Text)
                return GeneralText(value);
        // A section of literals only ("-", "n/a"): the literals are the text.
        QString out;
        for (const TToken& t : tokens)
            if (t.K == TToken::Literal)
                out += t.S;
        return out;
    }
    return FormatFloat(pattern, value, DisplaySettings());
}

QString FormatText(const QString& text, const QString& code)
{
    const QStringList sections = SplitSections(code);
    QString section;
    if (sections.size() >= 4)
        section = sections.at(3);
    else if (sections.size() == 1 && sections.at(0).contains(u'@'))
        section = sections.at(0);
    else
        return text;
    QString out;
    for (const TToken& t : Tokenize(section)) {
        if (t.K == TToken::Literal)
            out += t.S;
        else if (t.K == TToken::Text)
            out += text;
    }
    return out;
}

QString FormatNumber(long double value, bool isDate, const QString& code, bool date1904 = false)
{
    if (!std::isfinite(static_cast<double>(value)))
        return GeneralText(value);
    const QStringList sections = SplitSections(code);
    int index = 0;
    bool absolute = false;
    if (sections.size() >= 2 && value < 0) {
        index = 1;
        absolute = true;
    } else if (sections.size() >= 3 && value == 0) {
        index = 2;
    }
    const QString& section = sections.at(index);
    if (IsGeneral(section) || section.isEmpty())
        return isDate ? DateTimeToStr(TDateTime(static_cast<double>(value)), DisplaySettings())
                      : (absolute ? GeneralText(-value) : GeneralText(value));
    QList<TToken> tokens = Tokenize(section);
    for (const TToken& t : tokens)
        if (t.K == TToken::Condition)
            return GeneralText(value);
    if (HasDateFields(tokens))
        return FormatDateSection(tokens, static_cast<double>(value),
                                 isDate ? DateTimeToSheetSerial(TDateTime(static_cast<double>(value)), date1904)
                                        : static_cast<double>(value));
    return FormatNumberSection(tokens, absolute ? -value : value);
}

}  // namespace

QString BuiltInNumberFormat(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("\"$\"#,##0_);(\"$\"#,##0)");
    case 6: return QStringLiteral("\"$\"#,##0_);[Red](\"$\"#,##0)");
    case 7: return QStringLiteral("\"$\"#,##0.00_);(\"$\"#,##0.00)");
    case 8: return QStringLiteral("\"$\"#,##0.00_);[Red](\"$\"#,##0.00)");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/??");
    case 14: return QStringLiteral("m/d/yyyy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yyyy h:mm");
    case 37: return QStringLiteral("#,##0_);(#,##0)");
    case 38: return QStringLiteral("#,##0_);[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00_);(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00_);[Red](#,##0.00)");
    case 41: return QStringLiteral("_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)");
    case 42: return QStringLiteral("_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)");
    case 43: return QStringLiteral("_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)");
    case 44: return QStringLiteral("_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"??_);_(@_)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: break;
    }
    // The East Asian date formats (27 to 36, 50 to 58) are dates whatever their exact layout.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return QStringLiteral("yyyy/m/d");
    return QString();
}

bool IsDateFormat(const QString& code)
{
    const QStringList sections = SplitSections(code);
    if (sections.isEmpty() || IsGeneral(sections.at(0)))
        return false;
    return HasDateFields(Tokenize(sections.at(0)));
}

QString FormatCellText(const TSheetCell& cell, const QString& code, bool date1904)
{
    switch (cell.Kind) {
    case TCellKind::Empty:
    case TCellKind::Blank:
        return QString();
    case TCellKind::Text:
        return FormatText(cell.Text, code);
    case TCellKind::Error:
        return cell.Text;
    case TCellKind::Boolean:
        return cell.Boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TCellKind::Integer:
        if (IsGeneral(code) || code.isEmpty())
            return QString::number(cell.Integer);
        return FormatNumber(static_cast<long double>(cell.Integer), false, code);
    case TCellKind::Number: {
        const Variant v = cell.Value();
        if ((IsGeneral(code) || code.isEmpty()) && v.Type() == TVarType::Integer)
            return QString::number(v.RawInt());
        return FormatNumber(cell.Number, false, code);
    }
    case TCellKind::Date:
        return FormatNumber(cell.Number, true, code, date1904);
    }
    return QString();
}
