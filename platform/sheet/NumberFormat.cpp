#include "platform/sheet/NumberFormat.h"

#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/FormatSettings.h"

#include <cmath>
#include <cstring>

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
    enum Kind { Literal, Date, Elapsed, Digits, Text, Condition, Locale } K;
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
                // [$symbol-locale]: the symbol is shown; the locale names the language of month
                // and day names.
                const qsizetype dash = inner.indexOf(u'-');
                literal(inner.mid(1, dash < 0 ? -1 : dash - 1));
                if (dash >= 0)
                    tokens.append({TToken::Locale, inner.mid(dash + 1)});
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

// The month and day names a locale tag ([$-409], [$-80A]) asks for: English or Spanish by the
// language of its identifier; the process's own names for any other tag or none.
TFormatSettings NamesFor(const QList<TToken>& tokens)
{
    TFormatSettings fs = DisplaySettings();
    for (const TToken& t : tokens) {
        if (t.K != TToken::Locale)
            continue;
        bool ok = false;
        const uint id = t.S.toUInt(&ok, 16);
        if (!ok)
            continue;
        const TFormatSettings names = (id & 0x3FF) == 0x09   ? TFormatSettings::Invariant()
                                      : (id & 0x3FF) == 0x0A ? TFormatSettings::SpanishMexico()
                                                             : fs;
        fs.ShortMonthNames = names.ShortMonthNames;
        fs.LongMonthNames = names.LongMonthNames;
        fs.ShortDayNames = names.ShortDayNames;
        fs.LongDayNames = names.LongDayNames;
    }
    return fs;
}

// The places of the fraction of a second the section shows (the zeros after "ss.").
int SecondFractionPlaces(const QList<TToken>& tokens)
{
    for (int i = 1; i < tokens.size(); ++i) {
        if (tokens[i].K != TToken::Digits || tokens[i].S != u"." || tokens[i - 1].K != TToken::Date ||
            !tokens[i - 1].S.startsWith(u's'))
            continue;
        int places = 0;
        while (i + 1 + places < tokens.size() && tokens[i + 1 + places].S == u"0")
            ++places;
        return std::min(places, 3);
    }
    return 0;
}

// The date-time rounded to what the section shows: the nearest second, or the nearest tenth,
// hundredth or thousandth of one; 23:59:59.6 is the next day's 00:00:00, as spreadsheet programs
// show it.
double RoundToShown(double days, int places)
{
    const double units = 86400.0 * std::pow(10.0, places);
    const double day = std::trunc(days);
    double time = std::round(std::fabs(days - day) * units);
    double whole = day;
    if (time >= units) {
        time -= units;
        whole += 1;
    }
    // Before 1899-12-30 the date counts down while the time still counts up.
    return whole < 0 || (whole == 0 && days < 0 && time > 0) ? whole - time / units : whole + time / units;
}

QString FormatDateSection(QList<TToken> tokens, double value, double serial)
{
    const TFormatSettings fs = NamesFor(tokens);
    const int places = SecondFractionPlaces(tokens);
    value = RoundToShown(value, places);
    const double scale = std::pow(10.0, places);
    // Minutes: an m right after an hour, or right before a second (literals between do not count).
    QList<bool> minute(tokens.size(), false);
    for (int i = 0; i < tokens.size(); ++i) {
        if (tokens[i].K != TToken::Date || !tokens[i].S.startsWith(u'm') || tokens[i].S.size() > 2)
            continue;
        for (int j = i - 1; j >= 0; --j) {
            if (tokens[j].K == TToken::Literal || tokens[j].K == TToken::Locale)
                continue;
            if (tokens[j].S.startsWith(u'h') || tokens[j].K == TToken::Elapsed)
                minute[i] = true;
            break;
        }
        for (int j = i + 1; j < tokens.size() && !minute[i]; ++j) {
            if (tokens[j].K == TToken::Literal || tokens[j].K == TToken::Locale)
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
    // The time of day in units of the fraction shown, already rounded.
    const qint64 timeUnits = qint64(std::llround(std::fabs(days - std::trunc(days)) * 86400.0 * scale));
    QString out;
    for (int i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        switch (t.K) {
        case TToken::Literal:
            out += t.S;
            break;
        case TToken::Text:
        case TToken::Condition:
        case TToken::Locale:
            break;
        case TToken::Elapsed: {
            const qint64 whole = qint64(std::llround(serial * 86400.0 * scale) / qint64(scale));
            const qint64 v = t.S.startsWith(u'h') ? whole / 3600 : t.S.startsWith(u'm') ? whole / 60 : whole;
            out += QString::number(v).rightJustified(t.S.size(), u'0');
            break;
        }
        case TToken::Digits: {
            // A fraction of seconds: the decimal point and its zeros after a seconds field.
            if (t.S == u"." && i > 0 && tokens[i - 1].K == TToken::Date && tokens[i - 1].S.startsWith(u's')) {
                int shown = 0;
                while (i + 1 < tokens.size() && tokens[i + 1].S == u"0") {
                    ++shown;
                    ++i;
                }
                const qint64 fraction = places > 0 ? timeUnits % qint64(scale) : 0;
                out += u'.' + QString::number(fraction).rightJustified(places, u'0').left(shown).leftJustified(shown, u'0');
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
            out += FormatDateTime(field, TDateTime(days), fs);
            break;
        }
        }
    }
    return out;
}

// The best fraction n/d for a value of 0 or more with d at most AMaxDenominator: the closest, the
// smaller denominator of two equally close ones. The closest lie among the convergents of the
// value's continued fraction and the last semiconvergent before the limit.
std::pair<qint64, qint64> BestFraction(long double x, qint64 maxDenominator)
{
    qint64 h0 = 0, h1 = 1, k0 = 1, k1 = 0;
    std::pair<qint64, qint64> best{qint64(std::floor(x)), 1};
    long double bestError = std::fabs(x - best.first);
    long double rest = x;
    for (int step = 0; step < 64; ++step) {
        const long double a = std::floor(rest);
        if (a > 1e15L)
            break;
        const qint64 ai = qint64(a);
        // The largest multiple whose denominator stays within the limit.
        const qint64 m = k1 == 0 ? ai : std::min(ai, (maxDenominator - k0) / k1);
        if (m >= 1 || step == 0) {
            const qint64 h = m * h1 + h0;
            const qint64 k = m * k1 + k0;
            const long double error = std::fabs(x - (long double)h / (long double)k);
            if (k >= 1 && k <= maxDenominator && (error < bestError || (error == bestError && k < best.second))) {
                best = {h, k};
                bestError = error;
            }
        }
        if (m < ai)
            break;
        const qint64 h = ai * h1 + h0;
        const qint64 k = ai * k1 + k0;
        h0 = h1;
        h1 = h;
        k0 = k1;
        k1 = k;
        const long double fraction = rest - a;
        if (fraction < 1e-12L)
            break;
        rest = 1 / fraction;
    }
    return best;
}

// A fraction section ("# ?/?", "?/??", "# ?/8", "0 ??/100"), as parts of the section's text:
// what comes before the integer part, the integer part's placeholders (none for an improper
// fraction), the numerator's and the denominator's placeholders or fixed denominator, and what
// comes after.
struct TFractionLayout {
    QString Before;
    QString Integer;
    QString Numerator;
    QString Denominator;  // placeholders, or the digits of a fixed denominator
    bool Fixed = false;
    QString After;
};

bool IsPlaceholder(QChar c)
{
    return c == u'#' || c == u'0' || c == u'?';
}

// The literal text of a piece of a section (quotes, escapes and brackets taken out).
QString LiteralText(const QString& piece)
{
    QString out;
    for (const TToken& t : Tokenize(piece))
        if (t.K == TToken::Literal)
            out += t.S;
        else if (t.K == TToken::Digits && t.S != u"." && t.S != u"," && t.S != u"%")
            out += t.S;
    return out;
}

bool ParseFraction(const QString& section, TFractionLayout& layout)
{
    // The slash outside quotes and brackets.
    qsizetype slash = -1;
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (quoted) {
            quoted = c != u'"';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            ++bracket;
        } else if (c == u']' && bracket > 0) {
            --bracket;
        } else if (c == u'/' && bracket == 0) {
            slash = i;
            break;
        }
    }
    if (slash < 0)
        return false;
    // The numerator's placeholders right before the slash (blanks between allowed).
    qsizetype end = slash;
    while (end > 0 && section.at(end - 1) == u' ')
        --end;
    qsizetype start = end;
    while (start > 0 && IsPlaceholder(section.at(start - 1)))
        --start;
    if (start == end)
        return false;
    layout.Numerator = section.mid(start, end - start);
    // The denominator right after it: placeholders, or a fixed number.
    qsizetype from = slash + 1;
    while (from < section.size() && section.at(from) == u' ')
        ++from;
    qsizetype to = from;
    if (to < section.size() && section.at(to).isDigit() && section.at(to) != u'0') {
        while (to < section.size() && section.at(to).isDigit())
            ++to;
        layout.Fixed = true;
    } else {
        while (to < section.size() && IsPlaceholder(section.at(to)))
            ++to;
    }
    if (to == from)
        return false;
    layout.Denominator = section.mid(from, to - from);
    layout.After = LiteralText(section.mid(to));
    // The integer part: placeholders before the numerator, apart from it by a blank.
    qsizetype intEnd = start;
    while (intEnd > 0 && section.at(intEnd - 1) == u' ')
        --intEnd;
    qsizetype intStart = intEnd;
    while (intStart > 0 && (IsPlaceholder(section.at(intStart - 1)) || section.at(intStart - 1) == u','))
        --intStart;
    if (intStart < intEnd && intEnd < start) {
        layout.Integer = section.mid(intStart, intEnd - intStart);
        layout.Before = LiteralText(section.left(intStart));
    } else {
        layout.Before = LiteralText(section.left(start));
    }
    return true;
}

// Digits for a run of placeholders: "0" pads with zeros, "?" with blanks, "#" not at all.
QString Placed(qint64 value, const QString& placeholders, bool alignLeft)
{
    QString digits = QString::number(value);
    const qsizetype width = placeholders.size();
    if (digits.size() >= width)
        return digits;
    const QChar pad = placeholders.contains(u'0') ? u'0' : placeholders.contains(u'?') ? u' ' : QChar();
    if (pad.isNull())
        return digits;
    // Blanks keep a denominator's digits at the left of its place, zeros go before the digits.
    return alignLeft && pad == u' ' ? digits.leftJustified(width, pad) : digits.rightJustified(width, pad);
}

QString FormatFraction(const TFractionLayout& layout, long double value, bool absolute)
{
    const bool negative = value < 0 && !absolute;
    const long double a = std::fabs(value);
    const bool mixed = !layout.Integer.isEmpty();
    qint64 whole = mixed ? qint64(std::floor(a)) : 0;
    const long double rest = mixed ? a - whole : a;
    qint64 numerator;
    qint64 denominator;
    if (layout.Fixed) {
        denominator = layout.Denominator.toLongLong();
        numerator = qint64(std::llround(rest * denominator));
    } else {
        const int digits = std::min<int>(std::max(layout.Numerator.size(), layout.Denominator.size()), 7);
        qint64 max = 1;
        for (int i = 0; i < digits; ++i)
            max *= 10;
        const auto f = BestFraction(rest, max - 1);
        numerator = f.first;
        denominator = f.second;
    }
    if (mixed && numerator >= denominator && denominator > 0) {
        whole += numerator / denominator;
        numerator %= denominator;
    }
    // The minus goes before everything the section shows, as for numbers.
    QString out = negative && (whole != 0 || numerator != 0) ? u'-' + layout.Before : layout.Before;
    if (mixed) {
        // A zero integer part shows only under "0", or when there is no fraction either.
        if (whole != 0 || numerator == 0 || layout.Integer.contains(u'0'))
            out += QString::number(whole);
        out += u' ';
    }
    if (mixed && numerator == 0) {
        // A whole number: the fraction's place stays blank.
        out += QString(layout.Numerator.size() + 1 + layout.Denominator.size(), u' ');
    } else {
        out += Placed(numerator, layout.Numerator, false) + u'/';
        out += layout.Fixed ? layout.Denominator : Placed(denominator, layout.Denominator, true);
    }
    return out + layout.After;
}

QString FormatNumberSection(const QList<TToken>& tokens, long double value)
{
    // Percent signs scale by 100 each; commas after the last digit (of the integer part or of the
    // decimals: "0.0,," shows millions) scale by 1000 each and are not shown.
    int lastDigit = -1;
    for (int i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.K != TToken::Digits)
            continue;
        if (t.S.startsWith(u'E') || t.S.startsWith(u'e'))
            break;
        if (t.S == u"0" || t.S == u"#" || t.S == u"?")
            lastDigit = i;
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
        case TToken::Locale:
            break;
        case TToken::Digits:
            if (t.S == u"%") {
                value *= 100;
                pattern += Quote(QStringLiteral("%"));
            } else if (t.S == u",") {
                if (i > lastDigit && lastDigit >= 0)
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

// The comparison of a condition section ("[<=100]", "[>=1000]", "[=0]", "[<>5]").
bool MeetsCondition(const QList<TToken>& tokens, long double value, bool& hasCondition)
{
    hasCondition = false;
    for (const TToken& t : tokens) {
        if (t.K != TToken::Condition)
            continue;
        hasCondition = true;
        static const char* const operators[] = {"<=", ">=", "<>", "<", ">", "="};
        for (const char* op : operators) {
            if (!t.S.startsWith(QLatin1String(op)))
                continue;
            long double limit = 0;
            if (!TryParseCNumber(t.S.mid(qsizetype(std::strlen(op))).trimmed().toLatin1(), limit))
                return false;
            const QLatin1String o(op);
            if (o == QLatin1String("<="))
                return value <= limit;
            if (o == QLatin1String(">="))
                return value >= limit;
            if (o == QLatin1String("<>"))
                return value != limit;
            if (o == QLatin1String("<"))
                return value < limit;
            if (o == QLatin1String(">"))
                return value > limit;
            return value == limit;
        }
        return false;
    }
    return false;
}

// Whether a section holds nothing to show ("[Red]", "[Red][<=100]"): the number is then shown
// as the general format shows it.
bool ShowsNothing(const QList<TToken>& tokens)
{
    for (const TToken& t : tokens)
        if (t.K != TToken::Condition && t.K != TToken::Locale)
            return false;
    return true;
}

// Which section shows the value, and whether it shows its absolute value (the second section
// of a format, the negative one, carries its own sign). Without conditions: positive; negative;
// zero. With conditions ("[Red][<=100]0;\"mes\""): the first section whose condition holds, the
// last numeric section for anything else.
int ChooseSection(const QList<QList<TToken>>& sections, long double value, bool& absolute)
{
    absolute = false;
    // A fourth section is for texts.
    const int count = int(std::min<qsizetype>(sections.size(), 3));
    bool conditional0 = false;
    bool conditional1 = false;
    const bool meets0 = MeetsCondition(sections.at(0), value, conditional0);
    const bool meets1 = count >= 2 && MeetsCondition(sections.at(1), value, conditional1);
    if (!conditional0 && !conditional1) {
        if (count >= 2 && value < 0) {
            absolute = true;
            return 1;
        }
        if (count >= 3 && value == 0)
            return 2;
        return 0;
    }
    int chosen;
    if (conditional0 ? meets0 : !meets1)
        chosen = 0;
    else if (count >= 2 && (!conditional1 || meets1) && (count == 2 || conditional1))
        chosen = 1;
    else
        chosen = count - 1;
    absolute = chosen == 1 && value < 0;
    return chosen;
}

QString FormatNumber(long double value, bool isDate, const QString& code, bool date1904 = false)
{
    if (!std::isfinite(static_cast<double>(value)))
        return GeneralText(value);
    const QStringList texts = SplitSections(code);
    QList<QList<TToken>> sections;
    for (const QString& text : texts)
        sections.append(Tokenize(text));
    bool absolute = false;
    const int index = ChooseSection(sections, value, absolute);
    const QString& section = texts.at(index);
    const QList<TToken>& tokens = sections.at(index);
    const long double shown = absolute ? -value : value;
    // An empty section of a format of several hides its values ("0;-0;;@" shows no zeros).
    if (texts.size() > 1 && section.trimmed().isEmpty())
        return QString();
    if (IsGeneral(section) || section.trimmed().isEmpty() || ShowsNothing(tokens)) {
        return isDate ? DateTimeToStr(SheetSerialToDateTime(static_cast<double>(value), date1904), DisplaySettings())
                      : GeneralText(shown);
    }
    if (HasDateFields(tokens)) {
        // What no date of the calendar is, spreadsheet programs show as "####": a serial past
        // 9999-12-31, and one below 0 in the 1900 system. The 1904 system shows a time before
        // its start with a minus sign.
        const double serial = static_cast<double>(value);
        if (!IsSheetDateInRange(serial, date1904) || (serial < 0 && !date1904))
            return QStringLiteral("####");
        if (serial < 0) {
            const QString text = FormatDateSection(tokens, SheetSerialToDateTime(-serial, date1904).Val, -serial);
            return absolute ? text : u'-' + text;
        }
        return FormatDateSection(tokens, SheetSerialToDateTime(serial, date1904).Val, serial);
    }
    TFractionLayout fraction;
    if (ParseFraction(section, fraction))
        return FormatFraction(fraction, value, absolute);
    if (shown < 0) {
        // A section that is not the negative one shows a negative number with a minus before
        // everything, its literals too ("-$1.00" under "\"$\"0.00"); none when the number
        // shows as zero.
        const QString withSign = FormatNumberSection(tokens, shown);
        const QString magnitude = FormatNumberSection(tokens, -shown);
        return withSign == magnitude ? magnitude : u'-' + magnitude;
    }
    return FormatNumberSection(tokens, shown);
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
        return FormatNumber(static_cast<long double>(cell.Integer), false, code, date1904);
    case TCellKind::Number: {
        const Variant v = cell.Value();
        if ((IsGeneral(code) || code.isEmpty()) && v.Type() == TVarType::Integer)
            return QString::number(v.RawInt());
        return FormatNumber(cell.Number, false, code, date1904);
    }
    case TCellKind::Date:
        // Shown from its serial, as the file holds it.
        return FormatNumber(DateTimeToSheetSerial(TDateTime(cell.Number), date1904), true, code, date1904);
    }
    return QString();
}
