/*
 * Formats numbers and date-times with the platform's format strings and reads them back from text.
 * A long double or a TBcd becomes TDecimalDigits (significant digits plus the place of the point)
 * through a TNumberDigits callback that rounds to a requested number of significant digits.
 * FormatNumber picks the ';' section for a positive, negative or zero value, Analyse counts the
 * section's placeholders, and FormatSection lays the digits into the pattern. Date-times are
 * decoded once and written token by token, following named formats of TFormatSettings up to two
 * levels deep. Floating-point readers build a C-style number and parse it with std::from_chars,
 * which does not depend on the C locale.
 */
#include "platform/core/Format.h"

#include "platform/core/Bcd.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <locale.h>

namespace {

// Decimal digits of |value| rounded to `sigDigits` significant digits: digits without leading
// zeros and the position of the decimal point (the count of integer digits; may be <= 0).
struct TDecimalDigits {
    QByteArray digits;  // "" for zero
    // The place of the point counted from the first digit: 12.5 is "125" with 2, and 0.05 is "5"
    // with -1.
    int exponent = 0;
    bool negative = false;
};

// Scientific notation with sigDigits - 1 fraction digits rounds to sigDigits significant digits.
// The digits are collected without the point and with trailing zeros dropped, and the exponent is
// the written exponent plus one. 1234.5 at 3 digits is "1.23e+03", giving "123" and exponent 4.
TDecimalDigits ToDecimal(long double value, int sigDigits = 18)
{
    TDecimalDigits r;
    // Negative zero is not marked negative.
    r.negative = std::signbit(value) && value != 0;
    long double a = std::fabs(value);
    // Zero, NaN and the infinities all give empty digits; callers that must tell them apart test
    // first.
    if (a == 0 || !std::isfinite(a))
        return r;
    char buf[64];
    // d.ddddde[+-]xx, with "." whatever the C library's locale says
    const std::to_chars_result written =
        std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, sigDigits - 1);
    *written.ptr = 0;
    const char* p = buf;
    QByteArray digits;
    while (*p && *p != 'e') {
        if (*p >= '0' && *p <= '9')
            digits.append(*p);
        ++p;
    }
    int exp10 = (*p == 'e') ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    r.digits = digits;
    r.exponent = exp10 + 1;
    if (r.digits == "0")
        r.digits.clear();
    return r;
}

// Rounds the digits half away from zero so that at most `decimals` digits follow the point.
void RoundDecimals(TDecimalDigits& d, int decimals)
{
    if (d.digits.isEmpty())
        return;
    // keep counts the digits that stay. 12.5 ("125", exponent 2) at 0 decimals keeps 2, and the
    // dropped '5' rounds up to "13". Only magnitude digits are handled, so ties go away from zero.
    int keep = d.exponent + decimals;  // digits to keep
    if (keep >= d.digits.size())
        return;
    // The value lies below half a unit of the last place kept: 0.006 at 1 decimal has keep -1 and
    // becomes zero. At keep 0, 0.05 still rounds up to 0.1.
    if (keep < 0) {
        d.digits.clear();
        d.exponent = 0;
        return;
    }
    bool up = d.digits[keep] >= '5';
    d.digits.truncate(keep);
    if (up) {
        int i = keep - 1;
        while (i >= 0) {
            if (d.digits[i] == '9') {
                d.digits[i] = '0';
                --i;
            } else {
                d.digits[i] = d.digits[i] + 1;
                break;
            }
        }
        // A carry out of the first digit adds a new leading digit: 9.95 at 1 decimal, "99" becomes
        // "00", and prepending '1' with exponent 2 gives "100", that is 10.
        if (i < 0) {
            d.digits.prepend('1');
            d.exponent += 1;
        }
    }
    while (!d.digits.isEmpty() && d.digits.endsWith('0'))
        d.digits.chop(1);
    // A result of zero resets the exponent, so zero always reads as empty digits and exponent 0.
    if (d.digits.isEmpty())
        d.exponent = 0;
}

char DigitAt(const TDecimalDigits& d, int pos)  // pos: 0 = first integer digit from the left at exponent
{
    // Places outside the stored digits read as '0'. This supplies the zeros of 1500 ("15",
    // exponent 4) and the padding on either side.
    if (pos < 0 || pos >= d.digits.size())
        return '0';
    return d.digits[pos];
}

QStringList SplitSections(const QString& format)
{
    // Splits on ';' outside quotes and keeps the quotes in each section: "#;(#);'none'" gives
    // three sections. An empty format gives one empty section.
    QStringList sections;
    QString cur;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            cur += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            cur += c;
        } else if (c == u';') {
            sections << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    sections << cur;
    return sections;
}

struct TSectionInfo {
    int intPlaceholders = 0;
    int firstZeroInInt = -1;  // index among integer placeholders of the first '0'
    int decPlaceholders = 0;
    int lastZeroInDec = -1;   // index among decimal placeholders of the last '0'
    bool hasDecimalPoint = false;
    // Set by any ',' before the point, wherever it stands among the placeholders.
    bool thousands = false;
    bool scientific = false;
    bool hasPlaceholder = false;
};

TSectionInfo Analyse(const QString& s)
{
    TSectionInfo info;
    QChar quote;
    bool afterPoint = false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        // After an E+ or E- marker nothing more is counted, so the exponent's zeros are not taken
        // as placeholders.
        if (info.scientific)
            continue;
        if (c == u'0' || c == u'#') {
            info.hasPlaceholder = true;
            if (afterPoint) {
                if (c == u'0')
                    info.lastZeroInDec = info.decPlaceholders;
                ++info.decPlaceholders;
            } else {
                if (c == u'0' && info.firstZeroInInt < 0)
                    info.firstZeroInInt = info.intPlaceholders;
                ++info.intPlaceholders;
            }
        } else if (c == u'.' && !afterPoint) {
            afterPoint = true;
            info.hasDecimalPoint = true;
        } else if (c == u',') {
            if (!afterPoint)
                info.thousands = true;
        } else if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
            info.scientific = true;
        }
    }
    return info;
}

QString FormatGeneral(long double value, int precision, const TFormatSettings& fs)
{
    // Works like %g with `precision` significant digits, the platform's separator and an unpadded
    // "E" exponent.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    TDecimalDigits d = ToDecimal(value, precision);
    if (d.digits.isEmpty())
        return QStringLiteral("0");
    QString out;
    if (d.negative)
        out += u'-';
    // Scientific notation when the integer digits exceed the precision or the value is below
    // 0.00001: 1e15 at 15 digits gives "1E15", and 0.000001 gives "1E-6", while 0.00001 stays
    // "0.00001".
    if (d.exponent > precision || d.exponent < -4) {
        out += QChar(d.digits[0]);
        if (d.digits.size() > 1) {
            out += fs.DecimalSeparator;
            out += QString::fromLatin1(d.digits.mid(1));
        }
        int e = d.exponent - 1;
        out += u'E';
        if (e < 0)
            out += u'-';
        out += QString::number(std::abs(e));
        return out;
    }
    // Values below 1 get leading zeros after the point: "12" with exponent -2 gives "0.0012".
    if (d.exponent <= 0) {
        out += u'0';
        out += fs.DecimalSeparator;
        out += QString(-d.exponent, u'0');
        out += QString::fromLatin1(d.digits);
        return out;
    }
    // DigitAt supplies the zeros of the integer part: "15" with exponent 4 gives "1500".
    for (int i = 0; i < d.exponent; ++i)
        out += QChar(DigitAt(d, i));
    if (d.digits.size() > d.exponent) {
        out += fs.DecimalSeparator;
        out += QString::fromLatin1(d.digits.mid(d.exponent));
    }
    return out;
}

// A number to format: its digits rounded to a count of significant digits (at most MaxDigits).
struct TNumberDigits {
    // Returns the digits rounded to the given number of significant digits. MaxDigits is 18 for
    // binary values and 65 (TBcd::MaxPrecision) for decimals.
    std::function<TDecimalDigits(int)> Digits;
    int MaxDigits = 18;
    // The digits at the most precision the value holds.
    TDecimalDigits All() const { return Digits(MaxDigits); }
};

TNumberDigits OfFloat(long double value)
{
    // Each request rounds the binary value afresh through ToDecimal.
    return {[value](int sig) { return ToDecimal(value, sig); }, 18};
}

TNumberDigits OfBcd(const TBcd& value)
{
    TDecimalDigits exact;
    exact.negative = value.IsNegative();
    exact.digits = value.Digits();
    // The point sits `scale` digits from the right: "12345" at scale 3 is 12.345 with exponent 2,
    // and "1" at scale 3 (0.001) has exponent -2.
    exact.exponent = static_cast<int>(exact.digits.size()) - value.Scale();
    // Trailing zeros are dropped so the digits follow the same form as ToDecimal's; DigitAt still
    // reads those places as '0'.
    while (exact.digits.endsWith('0'))
        exact.digits.chop(1);
    return {[exact](int sig) {
                TDecimalDigits d = exact;
                // A count of significant digits becomes a count of decimals: 12.345 at 3 digits is
                // rounded to 3 - 2 = 1 decimal, giving 12.3, with ties away from zero.
                RoundDecimals(d, sig - d.exponent);
                return d;
            },
            TBcd::MaxPrecision};
}

TNumberDigits Negated(TNumberDigits number)
{
    auto inner = number.Digits;
    number.Digits = [inner](int sig) {
        TDecimalDigits d = inner(sig);
        // Zero never becomes negative. A negative value is formatted here as its magnitude, and
        // its sign comes from the section's own text.
        d.negative = !d.negative && !d.digits.isEmpty();
        return d;
    };
    return number;
}

QString FormatSection(const QString& s, const TSectionInfo& info, const TNumberDigits& value, bool writeMinus,
                      const TFormatSettings& fs)
{
    // Full-precision digits; each path below narrows them to what the pattern shows.
    TDecimalDigits d = value.All();
    QString out;
    if (info.scientific) {
        // Mantissa with the section's integer and decimal placeholders, exponent after E.
        int intDigits = std::max(1, info.intPlaceholders);
        int sig = intDigits + info.decPlaceholders;
        d = value.Digits(std::max(1, std::min(sig, value.MaxDigits)));
        int exp = d.digits.isEmpty() ? 0 : d.exponent - intDigits;
        TDecimalDigits m = d;
        // The mantissa's point is placed after intDigits digits, so DigitAt can index its integer
        // and decimal digits directly.
        m.exponent = d.digits.isEmpty() ? 0 : intDigits;
        RoundDecimals(m, info.decPlaceholders);
        QString mant;
        for (int i = 0; i < intDigits; ++i)
            mant += QChar(DigitAt(m, i));
        QString dec;
        for (int i = 0; i < info.decPlaceholders; ++i) {
            char c = DigitAt(m, intDigits + i);
            dec += QChar(c);
        }
        // Optional decimals drop trailing zeros.
        int minDec = info.lastZeroInDec + 1;
        // Decimal '#' placeholders drop trailing zeros, down to the last '0' placeholder.
        while (dec.size() > minDec && dec.endsWith(u'0'))
            dec.chop(1);
        QChar quote;
        bool numberDone = false;
        for (qsizetype i = 0; i < s.size(); ++i) {
            QChar c = s[i];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                else
                    out += c;
                continue;
            }
            if (c == u'\'' || c == u'"') {
                quote = c;
                continue;
            }
            // The whole mantissa is written at the first placeholder, point or comma; later
            // characters of these kinds add nothing.
            if (c == u'0' || c == u'#' || c == u'.' || c == u',') {
                if (!numberDone) {
                    if (writeMinus && d.negative)
                        out += u'-';
                    out += mant;
                    if (!dec.isEmpty())
                        out += fs.DecimalSeparator + dec;
                    numberDone = true;
                }
                continue;
            }
            // The count of '0's after the sign sets the minimum number of exponent digits. '+'
            // writes a sign for every exponent, while '-' writes one only for negative exponents.
            if ((c == u'E' || c == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
                QChar sign = s[i + 1];
                int digits = 0;
                qsizetype j = i + 2;
                while (j < s.size() && s[j] == u'0') {
                    ++digits;
                    ++j;
                }
                out += c;
                if (exp < 0)
                    out += u'-';
                else if (sign == u'+')
                    out += u'+';
                QString e = QString::number(std::abs(exp));
                if (e.size() < digits)
                    e = QString(digits - e.size(), u'0') + e;
                out += e;
                i = j - 1;
                continue;
            }
            out += c;
        }
        return out;
    }

    // The fixed path rounds half away from zero to the section's decimal placeholders first, so
    // every digit written below is final.
    RoundDecimals(d, info.decPlaceholders);
    const int intLen = std::max(0, d.exponent);  // integer digits of the number
    // The placeholders from the first integer '0' through the units force that many digits: "#0.0"
    // writes 0.5 as "0.5", and "000" writes 5 as "005".
    const int minInt = info.firstZeroInInt < 0 ? 0 : info.intPlaceholders - info.firstZeroInInt;
    const int intWidth = std::max(intLen, minInt);
    // Integer digits to write, left-padded with zeros.
    QString intDigits;
    for (int i = 0; i < intWidth; ++i) {
        // With intWidth 3 and intLen 1, pos is -2, -1, 0, so two padding zeros precede the digit.
        int pos = i - (intWidth - intLen);
        intDigits += pos < 0 ? QChar(u'0') : QChar(DigitAt(d, pos));
    }
    QString decDigits;
    for (int i = 0; i < info.decPlaceholders; ++i)
        decDigits += QChar(DigitAt(d, d.exponent + i));
    int minDec = info.lastZeroInDec + 1;
    while (decDigits.size() > minDec && decDigits.endsWith(u'0'))
        decDigits.chop(1);
    const bool isZero = d.digits.isEmpty();

    // Walk the pattern: integer placeholders take digits from the right, the first one takes all
    // that are left over; separators follow the digit's place from the decimal point.
    int intPlaceholderIndex = 0;
    int decPlaceholderIndex = 0;
    int intDigitsWritten = 0;
    // Negative when there are more placeholders than digits; the leftmost placeholders then write
    // nothing.
    const int extra = intWidth - info.intPlaceholders;  // digits beyond the placeholders
    bool afterPoint = false;
    // True means no minus is due. Otherwise the minus is written just before the first digit or
    // the point, so literal text at the start of the pattern stays ahead of it.
    bool minusWritten = !(writeMinus && d.negative && !isZero);
    QChar quote;
    auto writeIntDigit = [&](QChar digit) {
        if (!minusWritten) {
            out += u'-';
            minusWritten = true;
        }
        out += digit;
        ++intDigitsWritten;
        int remaining = intWidth - intDigitsWritten;
        // A thousands separator follows a digit when the integer digits still to come are a
        // positive multiple of three. 1234567.891 with "#,##0.00": the first '#' writes "1", "2",
        // "3" (the extra digits) and then "4", with separators after "1" and "4", and the result
        // is "1,234,567.89".
        if (info.thousands && remaining > 0 && remaining % 3 == 0)
            out += fs.ThousandSeparator;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        QChar c = s[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                out += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            continue;
        }
        if ((c == u'0' || c == u'#') && !afterPoint) {
            int slot = intPlaceholderIndex++;
            if (slot == 0) {
                // The first placeholder takes the digits that have no placeholder of their own.
                for (int k = 0; k < extra; ++k)
                    writeIntDigit(intDigits[intDigitsWritten]);
            }
            int posFromRight = info.intPlaceholders - slot;  // 1 = units
            // An integer placeholder left of the number's width writes nothing: "###0" with 5
            // gives "5".
            if (posFromRight <= intWidth)
                writeIntDigit(intDigits[intWidth - posFromRight]);
            continue;
        }
        if (c == u'.' && !afterPoint) {
            afterPoint = true;
            // A pattern with a point but no integer placeholder writes all integer digits before
            // it: ".00" with 12.5 gives "12.50".
            if (intPlaceholderIndex == 0 && extra > 0) {
                for (int k = 0; k < extra; ++k)
                    writeIntDigit(intDigits[intDigitsWritten]);
            }
            if (!minusWritten) {
                out += u'-';
                minusWritten = true;
            }
            // The separator appears only if decimal digits survive trimming: "0.##" with 3 gives
            // "3".
            if (!decDigits.isEmpty())
                out += fs.DecimalSeparator;
            continue;
        }
        if ((c == u'0' || c == u'#') && afterPoint) {
            int slot = decPlaceholderIndex++;
            if (slot < decDigits.size())
                out += decDigits[slot];
            continue;
        }
        // Commas write nothing themselves; writeIntDigit places the thousands separators.
        if (c == u',')
            continue;
        out += c;
    }
    // No digit or point took the minus, so it leads the text.
    if (!minusWritten)
        out.prepend(u'-');
    return out;
}

}  // namespace

namespace {

QString FormatNumber(const QString& format, const TNumberDigits& value, const TFormatSettings& fs)
{
    const QStringList sections = SplitSections(format);
    QString section = sections[0];
    bool writeMinus = true;
    TNumberDigits v = value;
    TSectionInfo first = Analyse(sections[0]);
    // Zero section: used when the value rounds to zero under the first section.
    {
        // A value counts as zero if it rounds to zero under the first section. With
        // "0.00;(0.00);Zero", -0.004 gives "Zero". A scientific first section is not rounded here,
        // so only an exact zero counts.
        TDecimalDigits d = value.All();
        const bool negative = d.negative && !d.digits.isEmpty();
        if (!first.scientific)
            RoundDecimals(d, first.decPlaceholders);
        if (d.digits.isEmpty()) {
            // The zero section is used only when a third, non-empty section exists. Otherwise the
            // first section writes 0 without a minus, so no "-0.00" appears.
            if (sections.size() >= 3 && !sections[2].isEmpty())
                section = sections[2];
            v = OfFloat(0);
            writeMinus = false;
        } else if (negative && sections.size() >= 2 && !sections[1].isEmpty()) {
            section = sections[1];
            v = Negated(value);
            writeMinus = false;
        }
    }
    TSectionInfo info = Analyse(section);
    // A section without placeholders is only text, with its quotes removed: "#;'below zero'"
    // writes "below zero" for every negative value.
    if (!info.hasPlaceholder) {
        // A section without placeholders is written as its literal text.
        QString out;
        QChar quote;
        for (QChar c : section) {
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                else
                    out += c;
            } else if (c == u'\'' || c == u'"') {
                quote = c;
            } else {
                out += c;
            }
        }
        return out;
    }
    return FormatSection(section, info, v, writeMinus, fs);
}

}  // namespace

QString FormatFloat(const QString& format, long double value, const TFormatSettings& fs)
{
    // NaN, the infinities and an empty format all use the general form with 15 significant digits.
    if (std::isnan(value) || std::isinf(value))
        return FormatGeneral(value, 15, fs);
    if (format.isEmpty())
        return FormatGeneral(value, 15, fs);
    return FormatNumber(format, OfFloat(value), fs);
}

QString FormatBcd(const QString& format, const TBcd& value, const TFormatSettings& fs)
{
    if (format.isEmpty())
        return value.ToString(fs.DecimalSeparator);
    return FormatNumber(format, OfBcd(value), fs);
}

QString FormatCurr(const QString& format, Currency value, const TFormatSettings& fs)
{
    // Goes through long double, so it rounds like any binary value.
    return FormatFloat(format, value.ToExtended(), fs);
}

QString FloatToStr(long double value, const TFormatSettings& fs)
{
    return FormatGeneral(value, 15, fs);
}

QString CurrToStr(Currency value, const TFormatSettings& fs)
{
    // 19 significant digits, as many as a 64-bit raw count in ten-thousandths can have.
    return FormatGeneral(value.ToExtended(), 19, fs);
}

QString IntToStr(qint64 value)
{
    return QString::number(value);
}

QString IntToHex(quint64 value, int digits)
{
    // Uppercase and padded with zeros to at least `digits`; longer values are never cut.
    QString s = QString::number(value, 16).toUpper();
    if (s.size() < digits)
        s = QString(digits - s.size(), u'0') + s;
    return s;
}

// ---------------------------------------------------------------------------------------------
// FormatDateTime

namespace {

void AppendNumber(QString& out, int value, int width)
{
    // Pads with zeros to at least `width` and never truncates.
    QString s = QString::number(value);
    if (s.size() < width)
        s = QString(width - s.size(), u'0') + s;
    out += s;
}

void FormatDateTimeInto(QString& out, const QString& format, TDateTime value, const TFormatSettings& fs, int depth)
{
    int year, month, day, hour, minute, sec, msec;
    // The value is decoded once; all tokens read the same fields. `depth` stops the recursion into
    // named formats after two levels, so a named format that names itself ends there.
    DecodeDateTime(value, year, month, day, hour, minute, sec, msec);
    const int dow = DayOfWeek(value);
    // Whether the h/hh seen last makes the next m/mm mean minutes.
    bool lastWasHour = false;
    // Whether a 12-hour marker appears in the pattern.
    bool twelveHour = false;
    {
        QString lower = format.toLower();
        // A 12-hour marker anywhere in the format switches every h token to the 12-hour clock.
        twelveHour = lower.contains(u"am/pm") || lower.contains(u"a/p") || lower.contains(u"ampm");
    }
    const qsizetype n = format.size();
    qsizetype i = 0;
    auto run = [&](QChar c) {
        // The length of the run of letter c, in either case, starting at i.
        qsizetype j = i;
        while (j < n && format[j].toLower() == c)
            ++j;
        return static_cast<int>(j - i);
    };
    while (i < n) {
        QChar c = format[i];
        QChar lc = c.toLower();
        if (c == u'\'' || c == u'"') {
            // Quoted text is copied as it stands. An unclosed quote copies to the end, and i then
            // passes n, which ends the loop.
            qsizetype j = i + 1;
            while (j < n && format[j] != c)
                out += format[j++];
            i = j + 1;
            continue;
        }
        if (lc == u'y') {
            int cnt = run(u'y');
            // "y" or "yy" gives the last two digits; three or more give four digits.
            if (cnt <= 2)
                AppendNumber(out, year % 100, 2);
            else
                AppendNumber(out, year, 4);
            i += cnt;
            lastWasHour = false;
            continue;
        }
        if (lc == u'm') {
            if (format.mid(i, 5).toLower() == u"am/pm" || format.mid(i, 4).toLower() == u"ampm") {
                // handled under 'a'
            }
            int cnt = run(u'm');
            // m or mm right after an h token means minutes. ':' does not reset lastWasHour, so
            // "hh:mm" writes minutes, while "mmm" after an hour is still a month name.
            if (lastWasHour && cnt <= 2) {
                AppendNumber(out, minute, cnt == 2 ? 2 : 1);
            } else if (cnt == 1) {
                AppendNumber(out, month, 1);
            } else if (cnt == 2) {
                AppendNumber(out, month, 2);
            } else if (cnt == 3) {
                // QStringList::value gives an empty name for an index outside the list, such as
                // month 0 from a value before year 1.
                out += fs.ShortMonthNames.value(month - 1);
            } else {
                out += fs.LongMonthNames.value(month - 1);
            }
            i += cnt;
            lastWasHour = false;
            continue;
        }
        if (lc == u'd') {
            int cnt = run(u'd');
            // d and dd write the day of the month. ddd and dddd write day names indexed by
            // DayOfWeek, where 1 (Sunday) is index 0. ddddd writes the short date and six or more
            // d's the long date.
            switch (cnt) {
            case 1: AppendNumber(out, day, 1); break;
            case 2: AppendNumber(out, day, 2); break;
            case 3: out += fs.ShortDayNames.value(dow - 1); break;
            case 4: out += fs.LongDayNames.value(dow - 1); break;
            case 5:
                if (depth < 2)
                    FormatDateTimeInto(out, fs.ShortDateFormat, value, fs, depth + 1);
                break;
            default:
                if (depth < 2)
                    FormatDateTimeInto(out, fs.LongDateFormat, value, fs, depth + 1);
                break;
            }
            i += cnt;
            lastWasHour = false;
            continue;
        }
        if (lc == u'h') {
            int cnt = run(u'h');
            int h = hour;
            if (twelveHour) {
                // Both 0 and 12 show as 12 on the 12-hour clock.
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            AppendNumber(out, h, cnt >= 2 ? 2 : 1);
            i += cnt;
            lastWasHour = true;
            continue;
        }
        if (lc == u'n') {
            int cnt = run(u'n');
            AppendNumber(out, minute, cnt >= 2 ? 2 : 1);
            i += cnt;
            lastWasHour = false;
            continue;
        }
        if (lc == u's') {
            int cnt = run(u's');
            AppendNumber(out, sec, cnt >= 2 ? 2 : 1);
            i += cnt;
            lastWasHour = false;
            continue;
        }
        if (lc == u'z') {
            int cnt = run(u'z');
            // z writes the milliseconds unpadded ("5" or "123"); zzz and longer pad to three
            // digits.
            AppendNumber(out, msec, cnt >= 3 ? 3 : 1);
            i += cnt;
            continue;
        }
        if (lc == u't') {
            int cnt = run(u't');
            // t writes the short time format, tt and longer the long one.
            if (depth < 2)
                FormatDateTimeInto(out, cnt >= 2 ? fs.LongTimeFormat : fs.ShortTimeFormat, value, fs, depth + 1);
            i += cnt;
            continue;
        }
        if (lc == u'c') {
            if (depth < 2) {
                FormatDateTimeInto(out, fs.ShortDateFormat, value, fs, depth + 1);
                // The long time is added only when the time part is not zero, so midnight shows
                // the date alone.
                if (TimeOf(value).Val != 0) {
                    out += u' ';
                    FormatDateTimeInto(out, fs.LongTimeFormat, value, fs, depth + 1);
                }
            }
            ++i;
            continue;
        }
        if (lc == u'a') {
            QString rest = format.mid(i, 5).toLower();
            if (rest == u"am/pm") {
                // "am/pm" copies the letters from the pattern, keeping their case; 12:00 and later
                // count as pm.
                out += hour < 12 ? format.mid(i, 2) : format.mid(i + 3, 2);
                i += 5;
                continue;
            }
            if (rest.left(3) == u"a/p") {
                out += hour < 12 ? format.mid(i, 1) : format.mid(i + 2, 1);
                i += 3;
                continue;
            }
            if (format.mid(i, 4).toLower() == u"ampm") {
                out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
                continue;
            }
            // A lone 'a' that starts no marker is copied as it stands.
            out += c;
            ++i;
            continue;
        }
        if (c == u'/') {
            // '/' and ':' become the settings' separators; every other character is copied.
            out += fs.DateSeparator;
            ++i;
            continue;
        }
        if (c == u':') {
            out += fs.TimeSeparator;
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
}

}  // namespace

QString FormatDateTime(const QString& format, TDateTime value, const TFormatSettings& fs)
{
    QString out;
    // An empty format means "c": the short date, plus the long time when there is one.
    FormatDateTimeInto(out, format.isEmpty() ? QStringLiteral("c") : format, value, fs, 0);
    return out;
}

QString DateToStr(TDateTime value, const TFormatSettings& fs)
{
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

QString TimeToStr(TDateTime value, const TFormatSettings& fs)
{
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

QString DateTimeToStr(TDateTime value, const TFormatSettings& fs)
{
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

// ---------------------------------------------------------------------------------------------
// Readers

bool TryStrToInt64(const QString& text, qint64& value)
{
    // Leading blanks are allowed, trailing ones are not (as the platform's reader).
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only blanks are skipped here; a tab or any other white space fails below.
    while (i < n && text[i] == u' ')
        ++i;
    bool neg = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        neg = text[i] == u'-';
        ++i;
    }
    int base = 10;
    // Hexadecimal is marked by '$' or "0x" after the sign: "-$FF" gives -255.
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // The prefix must be followed by at least one digit.
    if (i >= n)
        return false;
    quint64 acc = 0;
    for (; i < n; ++i) {
        int d = -1;
        char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0)
            return false;
        // Rejects any text whose magnitude would not fit in 64 unsigned bits.
        if (acc > (std::numeric_limits<quint64>::max() - d) / base)
            return false;
        acc = acc * base + d;
    }
    // Decimal text must fit qint64; the negative limit is one larger, so "-9223372036854775808" is
    // taken. Hexadecimal may use all 64 bits and wraps: "$FFFFFFFFFFFFFFFF" gives -1.
    if (base == 10) {
        if (!neg && acc > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return false;
        if (neg && acc > static_cast<quint64>(std::numeric_limits<qint64>::max()) + 1)
            return false;
    }
    // Negation is done in unsigned arithmetic, which is how acc = 2^63 gives the smallest qint64.
    value = neg ? static_cast<qint64>(0 - acc) : static_cast<qint64>(acc);
    return true;
}

bool TryStrToInt(const QString& text, int& value)
{
    qint64 v;
    if (!TryStrToInt64(text, v))
        return false;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        // Hexadecimal texts of 32 bits wrap, as the platform's reader does.
        if (v >= 0 && v <= 0xFFFFFFFFLL && (text.contains(u'$') || text.contains(u'x') || text.contains(u'X'))) {
            // "$FFFFFFFF" gives -1 and "$80000000" gives the smallest int.
            value = static_cast<int>(static_cast<quint32>(v));
            return true;
        }
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

int StrToInt(const QString& text)
{
    int v;
    if (!TryStrToInt(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

qint64 StrToInt64(const QString& text)
{
    qint64 v;
    if (!TryStrToInt64(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

int StrToIntDef(const QString& text, int def)
{
    int v;
    return TryStrToInt(text, v) ? v : def;
}

bool TryStrToFloat(const QString& text, long double& value, const TFormatSettings& fs)
{
    // Trims both ends, unlike the integer readers.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    QByteArray c;
    c.reserve(t.size());
    qsizetype i = 0;
    const qsizetype n = t.size();
    // The leading '+' is dropped because TryParseCNumber rejects one.
    if (t[i] == u'-')
        c.append(static_cast<char>(t[i++].unicode()));
    else if (t[i] == u'+')
        ++i;
    int digits = 0;
    // QChar::isDigit also accepts digits of other scripts, so the check keeps ASCII only.
    while (i < n && t[i].isDigit() && t[i].unicode() < 128) {
        c.append(static_cast<char>(t[i++].unicode()));
        ++digits;
    }
    // The settings' separator becomes '.' for the C reader. "5." and ".5" are both taken, since
    // digits on either side of it count.
    if (i < n && t[i] == fs.DecimalSeparator) {
        c.append('.');
        ++i;
        while (i < n && t[i].unicode() >= u'0' && t[i].unicode() <= u'9') {
            c.append(static_cast<char>(t[i++].unicode()));
            ++digits;
        }
    }
    // At least one mantissa digit must be present, so "." and "e5" fail.
    if (digits == 0)
        return false;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        c.append('e');
        ++i;
        if (i < n && (t[i] == u'-' || t[i] == u'+'))
            c.append(static_cast<char>(t[i++].unicode()));
        int expDigits = 0;
        while (i < n && t[i].unicode() >= u'0' && t[i].unicode() <= u'9') {
            c.append(static_cast<char>(t[i++].unicode()));
            ++expDigits;
        }
        // An exponent needs digits: "1e" and "1e+" fail.
        if (expDigits == 0)
            return false;
    }
    if (i != n)
        return false;
    return TryParseCNumber(c, value);
}

long double StrToFloat(const QString& text, const TFormatSettings& fs)
{
    long double v;
    if (!TryStrToFloat(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return v;
}

bool TryStrToCurr(const QString& text, Currency& value, const TFormatSettings& fs)
{
    long double v;
    if (!TryStrToFloat(text, v, fs))
        return false;
    // Rounds to four places, ties to even. A value beyond the 64-bit range raises EConvertError
    // from RoundBankers instead of returning false.
    value = Currency::FromDouble(v);
    return true;
}

namespace {

// The order of day, month and year in a short date format: "DMY", "MDY" or "YMD".
QString DateOrder(const QString& format)
{
    // The order in which d, m and y first appear: "yyyy-mm-dd" gives "YMD". A format missing any
    // of the three counts as "DMY".
    QString order;
    for (QChar c : format) {
        QChar l = c.toLower();
        if ((l == u'd' || l == u'm' || l == u'y') && !order.contains(l.toUpper()))
            order += l.toUpper();
    }
    if (order.size() != 3)
        return QStringLiteral("DMY");
    return order;
}

bool ScanNumber(const QString& s, qsizetype& i, int& value, int& digits)
{
    value = 0;
    digits = 0;
    while (i < s.size() && s[i].unicode() >= u'0' && s[i].unicode() <= u'9') {
        // Only the first nine digits add to the value, so the int cannot overflow, while `digits`
        // counts every digit read.
        if (digits < 9)
            value = value * 10 + (s[i].unicode() - u'0');
        ++digits;
        ++i;
    }
    return digits > 0;
}

void SkipBlanks(const QString& s, qsizetype& i)
{
    while (i < s.size() && s[i] == u' ')
        ++i;
}

bool ScanDate(const QString& s, qsizetype& i, TDateTime& out, const TFormatSettings& fs)
{
    int n[3] = {0, 0, 0};
    int d[3] = {0, 0, 0};
    int count = 0;
    SkipBlanks(s, i);
    // Reads up to three numbers joined by the date separator. "12/05/2023" gives three, "12/05"
    // gives two, and "12" alone fails, which lets TryStrToDateTime read "12:30" as a time.
    for (; count < 3; ++count) {
        if (!ScanNumber(s, i, n[count], d[count]))
            break;
        if (count < 2 && i < s.size() && s[i] == fs.DateSeparator) {
            ++i;
            continue;
        }
        ++count;
        break;
    }
    if (count < 2)
        return false;
    const QString order = DateOrder(fs.ShortDateFormat);
    int year = 0, month = 0, day = 0;
    int yearDigits = 0;
    if (count == 3) {
        // The three numbers are assigned in the order of the short date format.
        for (int k = 0; k < 3; ++k) {
            if (order[k] == u'Y') {
                year = n[k];
                yearDigits = d[k];
            } else if (order[k] == u'M') {
                month = n[k];
            } else {
                day = n[k];
            }
        }
    } else {
        int y, m, dd;
        // With two numbers the year is the current one. "YMD" is read like "MDY": month first,
        // then day.
        DecodeDate(Date(), y, m, dd);
        year = y;
        yearDigits = 4;
        if (order == u"MDY" || order == u"YMD") {
            month = n[0];
            day = n[1];
        } else {
            day = n[0];
            month = n[1];
        }
    }
    // Years written with two or fewer digits fall in the window from 50 years before today
    // (excluded) to 50 years after (included). In 2024, "30" is 2030, "80" would be 2080 and so
    // becomes 1980, and "74" stays 2074. "0024" has four digits and stays year 24.
    if (yearDigits <= 2) {
        // Two-digit years fall in the 100 years around today, as the platform's window of 50.
        int cy, cm, cd;
        DecodeDate(Date(), cy, cm, cd);
        int century = cy - cy % 100;
        year += century;
        if (year > cy + 50)
            year -= 100;
        else if (year <= cy - 50)
            year += 100;
    }
    // The assembled fields are checked here, so "31/02" fails.
    return TryEncodeDate(year, month, day, out);
}

bool ScanTime(const QString& s, qsizetype& i, TDateTime& out, const TFormatSettings& fs)
{
    SkipBlanks(s, i);
    int h = 0, m = 0, sec = 0, ms = 0, dig = 0;
    if (!ScanNumber(s, i, h, dig))
        return false;
    if (i >= s.size() || s[i] != fs.TimeSeparator)
        return false;
    ++i;
    if (!ScanNumber(s, i, m, dig))
        return false;
    if (i < s.size() && s[i] == fs.TimeSeparator) {
        ++i;
        if (!ScanNumber(s, i, sec, dig))
            return false;
        if (i < s.size() && (s[i] == fs.DecimalSeparator || s[i] == u'.')) {
            ++i;
            qsizetype start = i;
            if (!ScanNumber(s, i, ms, dig))
                return false;
            // The fraction is scaled to three digits: ".5" gives 500, and ".1234" gives 123.
            int len = static_cast<int>(i - start);
            while (len < 3) {
                ms *= 10;
                ++len;
            }
            while (len > 3) {
                ms /= 10;
                --len;
            }
        }
    }
    SkipBlanks(s, i);
    const QString rest = s.mid(i).trimmed().toLower();
    auto matches = [&](const QString& marker) {
        return !marker.isEmpty() && rest.startsWith(marker.toLower());
    };
    // "am", or any rest that begins with 'a', means am: hours above 12 fail and 12 becomes 0. The
    // rest of the text then counts as read.
    if (matches(fs.TimeAMString) || rest.startsWith(u"am") || rest.startsWith(u"a")) {
        if (!rest.isEmpty()) {
            if (h > 12)
                return false;
            if (h == 12)
                h = 0;
            i = s.size();
        }
    } else if (matches(fs.TimePMString) || rest.startsWith(u"pm") || rest.startsWith(u"p")) {
        // pm keeps 12, adds 12 to the hours below it, and rejects hours above 12.
        if (h > 12)
            return false;
        if (h < 12)
            h += 12;
        i = s.size();
    }
    return TryEncodeTime(h, m, sec, ms, out);
}

// The whole text read by one scanner; only blanks may follow what it reads.
bool ScanWhole(bool (*scan)(const QString&, qsizetype&, TDateTime&, const TFormatSettings&), const QString& text,
               TDateTime& value, const TFormatSettings& fs)
{
    qsizetype i = 0;
    TDateTime v;
    if (!scan(text, i, v, fs))
        return false;
    // Blanks after what the scanner read are allowed; anything else fails.
    SkipBlanks(text, i);
    if (i != text.size())
        return false;
    value = v;
    return true;
}

}  // namespace

bool TryStrToDate(const QString& text, TDateTime& value, const TFormatSettings& fs)
{
    return ScanWhole(ScanDate, text, value, fs);
}

bool TryStrToTime(const QString& text, TDateTime& value, const TFormatSettings& fs)
{
    return ScanWhole(ScanTime, text, value, fs);
}

bool TryStrToDateTime(const QString& text, TDateTime& value, const TFormatSettings& fs)
{
    qsizetype i = 0;
    TDateTime d;
    // A date alone is taken; otherwise a time must follow it, and the two are joined by the rule
    // for negative days. Text that does not start with a date is read as a time alone, on day 0.
    if (ScanDate(text, i, d, fs)) {
        SkipBlanks(text, i);
        if (i == text.size()) {
            value = d;
            return true;
        }
        TDateTime t;
        if (!ScanTime(text, i, t, fs))
            return false;
        SkipBlanks(text, i);
        if (i != text.size())
            return false;
        value = TDateTime(d.Val >= 0 ? d.Val + t.Val : d.Val - t.Val);
        return true;
    }
    return TryStrToTime(text, value, fs);
}

TDateTime StrToDate(const QString& text, const TFormatSettings& fs)
{
    TDateTime v;
    if (!TryStrToDate(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return v;
}

TDateTime StrToTime(const QString& text, const TFormatSettings& fs)
{
    TDateTime v;
    if (!TryStrToTime(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return v;
}

TDateTime StrToDateTime(const QString& text, const TFormatSettings& fs)
{
    TDateTime v;
    if (!TryStrToDateTime(text, v, fs))
        throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return v;
}

bool TryStrToBool(const QString& text, bool& value)
{
    const QString t = text.trimmed();
    // "True" or "False" in any case; otherwise any number, with zero false: "0.0" gives false and
    // "2" gives true.
    if (t.compare(u"True", Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (t.compare(u"False", Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    long double f;
    if (TryStrToFloat(t, f)) {
        value = f != 0;
        return true;
    }
    return false;
}

bool StrToBool(const QString& text)
{
    bool v;
    if (!TryStrToBool(text, v))
        throw EConvertError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
    return v;
}

long double RoundHalfAwayFromZero(long double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    // Rounds the decimal digits (18 significant) rather than the binary value, with ties away from
    // zero. Decimals below 0 count as 0. 1.25 at 1 gives "13" with exponent 1, rebuilt as
    // "0.13e1", which is 1.3.
    TDecimalDigits d = ToDecimal(value);
    RoundDecimals(d, decimals);
    if (d.digits.isEmpty())
        return 0;
    QByteArray s = "0.";
    s += d.digits;
    s += 'e';
    s += QByteArray::number(d.exponent);
    long double r = 0;
    TryParseCNumber(s, r);
    return d.negative ? -r : r;
}

namespace {

// The decimal exponent of the first significant digit of a C number (1 for "5", -1 for "0.05"),
// so that an out-of-range result can be told an underflow (C reads it as zero) from an overflow.
long SignificantExponent(const char* first, const char* last)
{
    const char* p = first;
    if (p != last && *p == '-')
        ++p;
    long magnitude = 0;
    bool significant = false, point = false;
    // Leading zeros after the point lower the magnitude ("0.001" gives -2), and significant digits
    // before it raise it ("123" gives 3).
    for (; p != last && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            point = true;
        } else if (!significant && *p == '0') {
            if (point)
                --magnitude;
        } else {
            significant = true;
            if (!point)
                ++magnitude;
        }
    }
    long exponent = 0;
    if (p != last) {
        ++p;
        if (p != last && *p == '+')
            ++p;
        // An exponent too long to parse saturates to the int limit of its sign, which keeps the
        // sum at 1683 from overflowing.
        if (std::from_chars(p, last, exponent).ec != std::errc())
            exponent = (p != last && *p == '-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    return magnitude + exponent;
}

}  // namespace

bool TryParseCNumber(const char* first, const char* last, long double& value)
{
    // A leading '+' is rejected, since callers drop it before calling.
    if (first == last || *first == '+')
        return false;
    // Only digits, one point and an exponent: from_chars alone would also take "inf", "nan".
    for (const char* p = first; p != last; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '-' || *p == '+'))
            return false;
    long double v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v);
    // The whole range must be consumed; "1.5x" and "1..2" fail.
    if (r.ptr != last)
        return false;
    // from_chars reports out-of-range for both directions. A first significant digit above the
    // units place is an overflow and fails; otherwise the value is an underflow and reads as a
    // zero of its sign: "1e-5000" gives 0, and "0.001e400" (498 - 100) fails.
    if (r.ec == std::errc::result_out_of_range) {
        if (SignificantExponent(first, last) > 0)
            return false;
        v = *first == '-' ? -0.0L : 0.0L;
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = v;
    return true;
}

bool TryParseCNumber(const QByteArray& text, long double& value)
{
    return TryParseCNumber(text.constData(), text.constData() + text.size(), value);
}

void PinNumericLocale()
{
    // Sets the numeric locale for the whole process, for every C library call that reads or writes
    // numbers.
    std::setlocale(LC_NUMERIC, "C");
}

TCNumericThreadScope::TCNumericThreadScope()
{
    // The thread's present locale with C's numbers; the rest (the character set) stays.
    const locale_t present = ::duplocale(::uselocale(locale_t(nullptr)));
    locale_t numbers = present ? ::newlocale(LC_NUMERIC_MASK, "C", present) : locale_t(nullptr);
    if (!numbers && present)
        ::freelocale(present);
    FLocale = numbers;
    // When any step fails, FLocale stays null, the thread's locale is left as it was, and the
    // destructor does nothing.
    FPrevious = numbers ? ::uselocale(numbers) : nullptr;
}

TCNumericThreadScope::~TCNumericThreadScope()
{
    // Restores the locale the thread had before, then frees the one this scope made.
    if (FLocale) {
        ::uselocale(static_cast<locale_t>(FPrevious));
        ::freelocale(static_cast<locale_t>(FLocale));
    }
}

qint64 RoundBankers(long double value)
{
    // The default rounding mode sends ties to the even integer: 2.5 gives 2, and 3.5 gives 4.
    long double r = std::nearbyint(value);  // default rounding mode: ties to even
    // No 64-bit integer is that large (or a NaN): converting would give nonsense.
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
        throw EConvertError(QStringLiteral("%1 is beyond the range of a 64-bit integer").arg(static_cast<double>(value), 0, 'g', 17));
    return static_cast<qint64>(r);
}

Currency Currency::FromDouble(long double value)
{
    // Currency holds a raw count of ten-thousandths. The value is scaled by 10000 and rounded to
    // that count, ties to even, raising EConvertError beyond the qint64 range.
    return Currency::FromRaw(RoundBankers(value * 10000.0L));
}
