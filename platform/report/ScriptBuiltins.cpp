/*
 * Holds the script's built-in functions: a table of lambdas keyed by lower-case name, along with
 * the Format engine and the two text size limits. Helper readers turn script arguments into text,
 * integers, numbers and dates, using a default when an argument is missing or empty, and Need
 * raises when too few arguments were given. Builtins builds its table on the first call and
 * returns that same static table afterwards. BuiltinMaxParams gives the most parameters each name
 * takes. Format, %m, StringOfChar, IntToHex, StringReplace and QuotedStr check their output
 * against fsCheckTextSize or fsCheckBuiltText before building it.
 */
#include "platform/report/ScriptBuiltins.h"

#include "platform/core/Bcd.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------------------------
// Built-in functions

namespace {

// A missing argument gives an empty text; a present one goes through fsvar::ToText, so a date-time
// without a date part reads as a time.
QString Arg(const QList<TfsValue>& a, int i) { return i < a.size() ? fsvar::ToText(a[i].V) : QString(); }
// Only a missing or Empty argument gives `def`; anything else goes through ToInt64.
qint64 IntArg(const QList<TfsValue>& a, int i, qint64 def = 0) { return i < a.size() && !a[i].V.IsEmpty() ? a[i].V.ToInt64() : def; }
// A missing, Null or Empty argument is 0. A string is read first with the current format settings
// and then with the invariant ones, so "1.5" still reads as 1.5 where the local decimal separator
// is a comma. A string neither accepts falls to ToExtended.
long double NumArg(const QList<TfsValue>& a, int i)
{
    if (i >= a.size()) return 0;
    const Variant& v = a[i].V;
    if (v.IsNullOrEmpty()) return 0;
    if (v.IsString()) {
        long double d;
        if (TryStrToFloat(v.RawString(), d) || TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant())) return d;
    }
    return v.ToExtended();
}
// Only a lower bound; the upper count per name comes from BuiltinMaxParams.
void Need(const QList<TfsValue>& a, int n)
{
    if (a.size() < n) throw EfsScriptError(QStringLiteral("Not enough actual parameters"));
}

// Every `from` in `s` replaced by `to`, in one pass (QString::replace moves the rest of the text
// again for every thousand matches, which takes minutes on a long text with many of them).
QString ReplaceAll(const QString& s, const QString& from, const QString& to, Qt::CaseSensitivity cs)
{
    // A first pass counts the matches so the result size can be checked, and the buffer reserved
    // once, before any text is built. For example, s = "a'b'c" with from "'" and to "''" gives
    // count 2 and size 5 + 2·1 = 7.
    qsizetype at = s.indexOf(from, 0, cs);
    if (at < 0) return s;
    qsizetype count = 0;
    // Each search resumes after the previous match, so matches never overlap: "aaa" holds one
    // "aa".
    for (qsizetype i = at; i >= 0; i = s.indexOf(from, i + from.size(), cs)) ++count;
    // The arithmetic is done in 64 bits, so a large count times the length difference cannot
    // overflow before the comparison.
    fsCheckBuiltText(qint64(s.size()) + qint64(count) * (qint64(to.size()) - from.size()));
    QString out;
    out.reserve(s.size() + count * (to.size() - from.size()));
    qsizetype done = 0;
    // Copies the text between matches, then `to`; `done` moves past each match.
    for (; at >= 0; at = s.indexOf(from, done, cs)) {
        out += QStringView(s).mid(done, at - done);
        out += to;
        done = at + from.size();
    }
    // The tail after the last match.
    out += QStringView(s).mid(done);
    return out;
}

// %m: the decimal value itself rounded half away from zero, as the other numeric formats round
// (through a binary double 1.005 printed as 1.00), and no sign on an amount that rounds to zero.
QString FormatMoney(const Variant& v, int prec)
{
    const TFormatSettings& fs = FormatSettings();
    // A negative precision (%m without ".n") takes the currency's decimals; with d = 2 the pattern
    // is "#,##0.00".
    const int d = prec < 0 ? fs.CurrencyDecimals : prec;
    const QString pattern = d == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(d, QLatin1Char('0'));
    // The binary value serves only for the range test and the fallback below.
    const long double x = v.ToExtended();
    // Beyond what a decimal holds (and infinities) only the binary value is left.
    if (!std::isfinite(x) || std::fabs(x) >= 1e60L)
        return (x < 0 ? QStringLiteral("-") : QString()) + fs.CurrencyString + FormatFloat(pattern, std::fabs(x), fs);
    const TBcd amount = v.ToBcd().Round(d);
    // The sign is taken off before formatting and put back only when the rounded amount is
    // nonzero, so -0.004 with 2 decimals shows as "0.00", not "-0.00".
    const QString num = FormatBcd(pattern, amount.IsNegative() ? amount.Negated() : amount, fs);
    return (amount.IsNegative() && !amount.IsZero() ? QStringLiteral("-") : QString()) + fs.CurrencyString + num;
}

// The platform's Format: %[index:][-][width][.precision]type with d u e f g n m p s x.
QString DelphiFormat(const QString& fmt, const QList<Variant>& args)
{
    // Walks the format once, copying plain characters. Each specifier takes the next argument, and
    // an explicit index resets that running position. With arguments A, B, C, "%1:s %s" gives "B
    // C".
    QString out;
    int argIndex = 0;
    for (int i = 0; i < fmt.size(); ++i) {
        const QChar c = fmt[i];
        if (c != QLatin1Char('%')) { out += c; continue; }
        // "%%" gives one percent sign and takes no argument.
        if (i + 1 < fmt.size() && fmt[i + 1] == QLatin1Char('%')) { out += QLatin1Char('%'); ++i; continue; }
        int j = i + 1;
        // Reads the digits at j and advances j; when there are none it returns false and leaves
        // `value` as it was.
        auto readNum = [&](int& value) {
            int s = j;
            while (j < fmt.size() && fmt[j].isDigit()) ++j;
            if (j == s) return false;
            bool ok = false;
            value = fmt.mid(s, j - s).toInt(&ok);
            // Too many digits for an int: a size no report prints.
            if (!ok) value = std::numeric_limits<int>::max();
            return true;
        };
        int n = -1;
        const int save = j;
        // Digits followed by ':' are an index; otherwise j goes back so the same digits are read
        // again as the width. In "%5d", 5 is read, 'd' follows, and width becomes 5.
        if (readNum(n) && j < fmt.size() && fmt[j] == QLatin1Char(':')) { argIndex = n; ++j; } else j = save;
        bool left = false;
        if (j < fmt.size() && fmt[j] == QLatin1Char('-')) { left = true; ++j; }
        int width = 0, prec = -1;
        readNum(width);
        // A '.' with no digits means precision 0; no '.' leaves -1, the default for each type.
        if (j < fmt.size() && fmt[j] == QLatin1Char('.')) { ++j; prec = 0; readNum(prec); }
        // Width and precision are checked before any padding, so "%999999999d" raises instead of
        // allocating.
        fsCheckTextSize(width, QStringLiteral("Format width"));
        fsCheckTextSize(prec, QStringLiteral("Format precision"));
        // A '%' at the end of the format, with no type letter, raises.
        if (j >= fmt.size()) throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        const QChar type = fmt[j].toLower();
        if (argIndex >= args.size()) throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        // NULL is a number of 0 here, as FormatFloat and the other numeric functions take it.
        const Variant& arg = args[argIndex++];
        // Only %s keeps a Null as it is; every other type reads it as 0.
        const Variant v = type != QLatin1Char('s') && arg.IsNullOrEmpty() ? Variant(0) : arg;
        QString s;
        switch (type.unicode()) {
        case 'd': case 'u': {
            // d and u both print the signed value: the magnitude is zero-padded to the precision
            // and then the sign is added, so "%.4d" of -42 gives "-0042".
            s = QString::number(std::llabs(v.ToInt64()));
            if (prec > s.size()) s = QString(prec - s.size(), QLatin1Char('0')) + s;
            if (v.ToInt64() < 0) s.prepend(QLatin1Char('-'));
            break;
        }
        // Upper-case hexadecimal, zero-padded on the left to the precision.
        case 'x': s = QString::number(v.ToInt64(), 16).toUpper(); if (prec > s.size()) s = QString(prec - s.size(), QLatin1Char('0')) + s; break;
        // Two decimals by default; "%.3f" of 2.5 uses "0.000" and gives "2.500". Precision 0 is
        // redone with the pattern "0".
        case 'f': s = FormatFloat(QStringLiteral("0.") + QString(prec < 0 ? 2 : prec, QLatin1Char('0')), v.ToExtended()); if (prec == 0) s = FormatFloat(QStringLiteral("0"), v.ToExtended()); break;
        // Like f, but grouped with the format settings' thousand separator.
        case 'n': s = FormatFloat(prec == 0 ? QStringLiteral("#,##0") : QStringLiteral("#,##0.") + QString(prec < 0 ? 2 : prec, QLatin1Char('0')), v.ToExtended()); break;
        case 'm': s = FormatMoney(v, prec); break;
        // Goes through a double; 15 digits after the point by default.
        case 'e': s = QString::number(static_cast<double>(v.ToExtended()), 'E', prec < 0 ? 15 : prec); break;
        // g takes no precision; only the width applies.
        case 'g': s = FloatToStr(v.ToExtended()); break;
        // Always 16 hexadecimal digits, zero-padded.
        case 'p': s = QString::number(v.ToInt64(), 16).toUpper().rightJustified(16, QLatin1Char('0')); break;
        // For s the precision is a maximum length.
        case 's': s = fsvar::ToText(v); if (prec >= 0) s = s.left(prec); break;
        default: throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        }
        // Pads with spaces, on the right after '-' and on the left otherwise; a longer text is
        // never cut.
        if (s.size() < width) s = left ? s.leftJustified(width) : s.rightJustified(width);
        fsCheckBuiltText(qint64(out.size()) + s.size());
        out += s;
        // j is on the type letter; the loop's ++i steps past it.
        i = j;
    }
    return out;
}

// Only a present Null or Empty argument counts; a missing one gives false.
bool NoDate(const QList<TfsValue>& a, int i) { return i < a.size() && a[i].V.IsNullOrEmpty(); }

// A missing or empty argument gives a default TDateTime. A string is read with the current format
// settings and then the invariant ones, and anything else goes through ToDateTime.
TDateTime DateArg(const QList<TfsValue>& a, int i)
{
    if (i >= a.size()) return TDateTime();
    const Variant& v = a[i].V;
    if (v.IsNullOrEmpty()) return TDateTime();
    if (v.IsString()) {
        TDateTime d;
        if (TryStrToDateTime(v.RawString(), d) || TryStrToDateTime(v.RawString(), d, TFormatSettings::Invariant())) return d;
    }
    return v.ToDateTime();
}

}  // namespace

QString fsFormat(const QString& format, const QList<Variant>& args) { return DelphiFormat(format, args); }

// Negative sizes pass the check and come back unchanged, down to int's minimum. Format relies on
// this for its precision of -1, which means the default.
int fsCheckTextSize(qint64 size, const QString& what)
{
    if (size > fsMaxTextSize)
        throw EfsScriptError(QStringLiteral("%1 %2 is beyond the largest text a report prints (%3 characters)")
                                 .arg(what).arg(size).arg(fsMaxTextSize));
    // The upper bound was checked above and is within int, so only the lower end needs clamping.
    return static_cast<int>(std::max<qint64>(size, std::numeric_limits<int>::min()));
}

void fsCheckBuiltText(qint64 size)
{
    if (size > fsMaxBuiltTextSize)
        throw EfsScriptError(QStringLiteral("A text of %1 characters is beyond the largest text a script builds (%2 characters)")
                                 .arg(size).arg(fsMaxBuiltTextSize));
}

// Any name not listed here takes at most 1 parameter; now, date and time take none.
int BuiltinMaxParams(const QString& name)
{
    static const QHash<QString, int> max = [] {
        QHash<QString, int> h;
        for (const char* f : {"now", "date", "time"}) h.insert(QString::fromLatin1(f), 0);
        for (const char* f : {"strtointdef", "formatfloat", "formatcurr", "formatdatetime", "format", "pos", "stringofchar",
                              "comparetext", "comparestr", "sametext", "inttohex", "power", "incday"})
            h.insert(QString::fromLatin1(f), 2);
        for (const char* f : {"copy", "iif", "encodedate"}) h.insert(QString::fromLatin1(f), 3);
        h.insert(QStringLiteral("stringreplace"), 4);
        return h;
    }();
    return max.value(name, 1);
}

const QHash<QString, Builtin>& Builtins()
{
    // Built once on first use, as a function-local static; each entry reads its arguments from the
    // list it is passed.
    static const QHash<QString, Builtin> b = [] {
        QHash<QString, Builtin> h;
        h.insert("inttostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(IntToStr(a[0].V.ToInt64())); });
        h.insert("floattostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(FloatToStr(NumArg(a, 0))); });
        h.insert("currtostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(CurrToStr(Currency::FromDouble(NumArg(a, 0)))); });
        h.insert("strtoint", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToInt64(Arg(a, 0)))); });
        // A text that is not an integer gives the second argument instead.
        h.insert("strtointdef", [](QList<TfsValue>& a) { Need(a, 2); qint64 v; return TfsValue(Variant(TryStrToInt64(Arg(a, 0), v) ? v : IntArg(a, 1))); });
        h.insert("strtofloat", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToFloat(Arg(a, 0)))); });
        h.insert("strtocurr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(Currency::FromDouble(StrToFloat(Arg(a, 0))))); });
        h.insert("strtodate", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToDate(Arg(a, 0)))); });
        h.insert("strtodatetime", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(StrToDateTime(Arg(a, 0)))); });
        h.insert("formatfloat", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(FormatFloat(Arg(a, 0), NumArg(a, 1))); });
        // The currency's exact decimal, as %m takes it.
        h.insert("formatcurr", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(FormatBcd(Arg(a, 0), TBcd::FromCurrency(Currency::FromDouble(NumArg(a, 1))))); });
        // A date that is not there (NULL) shows as nothing, as a date display format shows it.
        h.insert("formatdatetime", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(NoDate(a, 1) ? QString() : FormatDateTime(Arg(a, 0), DateArg(a, 1))); });
        h.insert("datetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(NoDate(a, 0) ? QString() : DateToStr(DateArg(a, 0))); });
        h.insert("timetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(NoDate(a, 0) ? QString() : TimeToStr(DateArg(a, 0))); });
        h.insert("datetimetostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(NoDate(a, 0) ? QString() : DateTimeToStr(DateArg(a, 0))); });
        h.insert("format", [](QList<TfsValue>& a) {
            Need(a, 1);
            // A set literal [x, y] as second argument gives its items; any other value is a
            // one-item list.
            QList<Variant> items = a.size() > 1 ? (a[1].IsSet ? a[1].Items : QList<Variant>{a[1].V}) : QList<Variant>{};
            return TfsValue(DelphiFormat(Arg(a, 0), items));
        });
        h.insert("copy", [](QList<TfsValue>& a) {
            Need(a, 2);
            const QString s = Arg(a, 0);
            // Without a third argument the count runs to the end. A start below 1 becomes 1, so
            // Copy('abcdef', 0, 3) is 'abc', and Copy('abc', 5, 1) is ''.
            qint64 i = IntArg(a, 1), n = a.size() > 2 ? IntArg(a, 2) : s.size();
            if (i < 1) i = 1;
            if (i > s.size() || n <= 0) return TfsValue(QString());
            // Clamping the count to the text length keeps it within int; mid stops at the end of
            // the text anyway.
            return TfsValue(s.mid(static_cast<int>(i - 1), static_cast<int>(std::min<qint64>(n, s.size()))));
        });
        // indexOf gives -1 when there is no match, so the result is 0 then and the 1-based
        // position otherwise.
        h.insert("pos", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(Arg(a, 1).indexOf(Arg(a, 0)) + 1)); });
        h.insert("length", [](QList<TfsValue>& a) {
            Need(a, 1);
            // A set literal counts its items; any other value counts the characters of its text.
            return TfsValue(Variant(static_cast<qint64>(a[0].IsSet ? a[0].Items.size() : a[0].V.ToString().size())));
        });
        h.insert("trim", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).trimmed()); });
        h.insert("trimleft", [](QList<TfsValue>& a) {
            Need(a, 1);
            QString s = Arg(a, 0);
            int i = 0;
            while (i < s.size() && s[i] <= QLatin1Char(' ')) ++i;
            return TfsValue(s.mid(i));
        });
        h.insert("trimright", [](QList<TfsValue>& a) {
            Need(a, 1);
            QString s = Arg(a, 0);
            int i = s.size();
            while (i > 0 && s[i - 1] <= QLatin1Char(' ')) --i;
            return TfsValue(s.left(i));
        });
        h.insert("uppercase", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).toUpper()); });
        h.insert("lowercase", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Arg(a, 0).toLower()); });
        // The ansi names share the same lambdas.
        h.insert("ansiuppercase", h.value("uppercase"));
        h.insert("ansilowercase", h.value("lowercase"));
        h.insert("stringofchar", [](QList<TfsValue>& a) {
            Need(a, 2);
            const QString c = Arg(a, 0);
            // A negative count becomes 0; an empty character text gives spaces.
            const int n = fsCheckTextSize(std::max<qint64>(0, IntArg(a, 1)), QStringLiteral("StringOfChar count"));
            return TfsValue(QString(n, c.isEmpty() ? QChar(' ') : c[0]));
        });
        h.insert("stringreplace", [](QList<TfsValue>& a) {
            Need(a, 3);
            QString s = Arg(a, 0);
            const QString from = Arg(a, 1), to = Arg(a, 2);
            bool all = false, ic = false;
            if (a.size() > 3)
                for (const Variant& f : a[3].Items) {
                    all |= f.ToString().compare(QLatin1String("rfReplaceAll"), Qt::CaseInsensitive) == 0;
                    ic |= f.ToString().compare(QLatin1String("rfIgnoreCase"), Qt::CaseInsensitive) == 0;
                }
            // An empty `from` matches at every position and would keep ReplaceAll's search loop
            // from ever ending, so the text comes back unchanged.
            if (from.isEmpty()) return TfsValue(s);
            const Qt::CaseSensitivity cs = ic ? Qt::CaseInsensitive : Qt::CaseSensitive;
            if (all) return TfsValue(ReplaceAll(s, from, to, cs));
            // Without rfReplaceAll only the first match is replaced.
            const int p = s.indexOf(from, 0, cs);
            if (p >= 0) {
                fsCheckBuiltText(qint64(s.size()) - from.size() + to.size());
                s.replace(p, from.size(), to);
            }
            return TfsValue(s);
        });
        h.insert("comparetext", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseInsensitive))); });
        h.insert("comparestr", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseSensitive))); });
        h.insert("sametext", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(QString::compare(Arg(a, 0), Arg(a, 1), Qt::CaseInsensitive) == 0)); });
        h.insert("quotedstr", [](QList<TfsValue>& a) {
            Need(a, 1);
            // Each quote is doubled inside the outer quotes: it's becomes 'it''s'.
            return TfsValue(QLatin1Char('\'') + ReplaceAll(Arg(a, 0), QStringLiteral("'"), QStringLiteral("''"), Qt::CaseSensitive) + QLatin1Char('\''));
        });
        h.insert("inttohex", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(IntToHex(static_cast<quint64>(IntArg(a, 0)), fsCheckTextSize(IntArg(a, 1), QStringLiteral("IntToHex digits")))); });
        // The code is cut to 16 bits: 65 gives "A", and 65601 gives "A" as well.
        h.insert("chr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(QString(QChar(static_cast<char16_t>(IntArg(a, 0))))); });
        h.insert("ord", [](QList<TfsValue>& a) {
            Need(a, 1);
            // A string gives its first character's code, or 0 when empty; a Boolean gives 0 or 1.
            if (a[0].V.IsString()) { const QString s = a[0].V.RawString(); return TfsValue(Variant(s.isEmpty() ? 0 : s[0].unicode())); }
            return TfsValue(Variant(a[0].V.Type() == TVarType::Boolean ? (a[0].V.RawInt() ? 1 : 0) : a[0].V.ToInt64()));
        });
        // Both branches are already evaluated as arguments. The chosen value is returned whole, so
        // object references and sets pass through.
        h.insert("iif", [](QList<TfsValue>& a) { Need(a, 3); return fsvar::ToBool(a[0].V) ? a[1] : a[2]; });
        // Ties round to even: 2.5 gives 2 and 3.5 gives 4.
        h.insert("round", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(RoundBankers(NumArg(a, 0)))); });
        h.insert("trunc", [](QList<TfsValue>& a) {
            Need(a, 1);
            const long double t = std::trunc(NumArg(a, 0));
            // Written as a negated range test, so a NaN fails it too and raises.
            if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) throw EfsScriptError(QStringLiteral("Integer overflow"));
            return TfsValue(Variant(static_cast<qint64>(t)));
        });
        // Unlike Trunc, keeps a floating value and so has no range limit.
        h.insert("int", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(std::trunc(NumArg(a, 0)))); });
        // The sign follows the value: -2.75 gives -0.75.
        h.insert("frac", [](QList<TfsValue>& a) { Need(a, 1); const long double v = NumArg(a, 0); return TfsValue(Variant(v - std::trunc(v))); });
        h.insert("abs", [](QList<TfsValue>& a) {
            Need(a, 1);
            // An integer stays an integer; the lowest qint64 raises because its magnitude does not
            // fit.
            if (a[0].V.Type() == TVarType::Integer) {
                if (a[0].V.RawInt() == std::numeric_limits<qint64>::min()) throw EfsScriptError(QStringLiteral("Integer overflow"));
                return TfsValue(Variant(std::llabs(a[0].V.RawInt())));
            }
            return TfsValue(Variant(std::fabs(NumArg(a, 0))));
        });
        h.insert("sqrt", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(std::sqrt(NumArg(a, 0)))); });
        h.insert("power", [](QList<TfsValue>& a) { Need(a, 2); return TfsValue(Variant(std::pow(NumArg(a, 0), NumArg(a, 1)))); });
        h.insert("now", [](QList<TfsValue>&) { return TfsValue(Variant(Now())); });
        h.insert("date", [](QList<TfsValue>&) { return TfsValue(Variant(Date())); });
        h.insert("time", [](QList<TfsValue>&) { return TfsValue(Variant(Time())); });
        h.insert("encodedate", [](QList<TfsValue>& a) { Need(a, 3); return TfsValue(Variant(EncodeDate(static_cast<int>(IntArg(a, 0)), static_cast<int>(IntArg(a, 1)), static_cast<int>(IntArg(a, 2))))); });
        // Without a second argument the step is one day.
        h.insert("incday", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(IncDay(DateArg(a, 0), static_cast<int>(IntArg(a, 1, 1))))); });
        h.insert("dayofweek", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(DayOfWeek(DateArg(a, 0)))); });
        // Builds one lambda per date part: 0 for the year, 1 for the month, 2 for the day.
        auto part = [](int which) {
            return [which](QList<TfsValue>& a) {
                Need(a, 1);
                int y, m, d;
                DecodeDate(DateArg(a, 0), y, m, d);
                return TfsValue(Variant(which == 0 ? y : which == 1 ? m : d));
            };
        };
        h.insert("yearof", part(0));
        h.insert("monthof", part(1));
        h.insert("dayof", part(2));
        h.insert("vartostr", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(fsvar::ToText(a[0].V)); });
        h.insert("varisnull", [](QList<TfsValue>& a) { Need(a, 1); return TfsValue(Variant(a[0].V.IsNullOrEmpty())); });
        h.insert("isnull", h.value("varisnull"));
        // A value that is not Null or Empty comes back unchanged, objects and sets included.
        h.insert("nulltoempty", [](QList<TfsValue>& a) { Need(a, 1); return a[0].V.IsNullOrEmpty() ? TfsValue(QString()) : a[0]; });
        // Does nothing and returns an empty value.
        h.insert("showmessage", [](QList<TfsValue>&) { return TfsValue(); });
        return h;
    }();
    return b;
}
