/*
 * Holds decimal numbers as digit text: a TBcd keeps a sign, up to MaxPrecision digits with no
 * leading zero, and a scale that counts the digits after the point. TryParse reads text, taking a
 * short path when the digits already fit and otherwise leaving it to Make, which strips zeros,
 * rounds off surplus fraction digits and refuses an integer part longer than MaxPrecision. Doubles
 * enter as their to_chars text and leave through ToString and from_chars. Integer and Currency
 * results are built from the digits after rounding half to even. BcdAdd works on aligned digit
 * strings and parses its sum back.
 */
#include "platform/core/Bcd.h"

#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Drops digits after `decimals` places, rounding; digits may gain a leading "1" on a carry.
void RoundDigits(QByteArray& digits, int& scale, int decimals, bool halfToEven)
{
    // Rounding example: digits "12345" at scale 3 (12.345) to 2 decimals gives drop 1 and keep 4,
    // and the dropped digit is '5' with nothing after it, so half-to-even keeps 12.34 because '4'
    // is even, while half-up gives 12.35.
    if (decimals < 0)
        decimals = 0;
    if (scale <= decimals)
        return;
    const int drop = scale - decimals;
    // Zeros are padded in front so that at least one digit is kept and digits[keep - 1] exists:
    // "5" at scale 3 (0.005) to 1 decimal becomes "005", keep 1, and rounds to "0".
    if (digits.size() < drop + 1)
        digits.prepend(QByteArray(drop + 1 - digits.size(), '0'));
    const int keep = static_cast<int>(digits.size()) - drop;
    const char first = digits[keep];
    bool restNonZero = false;
    for (qsizetype i = keep + 1; i < digits.size(); ++i)
        restNonZero = restNonZero || digits[i] != '0';
    const bool lastOdd = ((digits[keep - 1] - '0') & 1) != 0;
    const bool up = first > '5' || (first == '5' && (!halfToEven || restNonZero || lastOdd));
    digits.truncate(keep);
    scale = decimals;
    if (!up)
        return;
    // The carry runs leftwards through the nines: "99" at scale 1 (9.9) rounded to 0 decimals
    // becomes "00" with i at -1, so a "1" is prepended, giving 10.
    int i = keep - 1;
    for (; i >= 0; --i) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            digits[i] = static_cast<char>(digits[i] + 1);
            break;
        }
    }
    if (i < 0)
        digits.prepend('1');
}

QString ShortestText(const char* begin, const char* end)
{
    return QString::fromLatin1(begin, end - begin);
}

} // namespace

bool TBcd::Make(QByteArray digits, int scale, bool negative, TBcd& out)
{
    // A negative scale moves the point to the right: "12" at scale -2 becomes "1200" at scale 0.
    if (scale < 0) {
        digits.append(QByteArray(-scale, '0'));
        scale = 0;
    }
    // The loop repeats because rounding can bring back trailing zeros or a new leading "1", and
    // both must be normalized again before the counts are checked.
    for (;;) {
        qsizetype lead = 0;
        while (lead < digits.size() && digits[lead] == '0')
            ++lead;
        digits.remove(0, lead);
        while (scale > 0 && !digits.isEmpty() && digits.endsWith('0')) {
            digits.chop(1);
            --scale;
        }
        // When only zeros remain, the result is the default TBcd, and the sign is dropped, so -0
        // is never stored.
        if (digits.isEmpty()) {
            out = TBcd();
            return true;
        }
        const int intDigits = digits.size() > scale ? static_cast<int>(digits.size()) - scale : 0;
        if (intDigits > MaxPrecision)
            return false;
        if (intDigits + scale <= MaxPrecision)
            break;
        // Surplus fraction digits are rounded half-up. When the integer part alone is too long,
        // the value is refused instead.
        RoundDigits(digits, scale, MaxPrecision - intDigits, false);
    }
    TBcd r;
    r.FNegative = negative;
    r.FCount = static_cast<quint8>(digits.size());
    r.FScale = static_cast<quint8>(scale);
    std::memcpy(r.FDigits, digits.constData(), static_cast<size_t>(digits.size()));
    out = r;
    return true;
}

TBcd TBcd::FromUInt64(quint64 value)
{
    TBcd r;
    Make(QByteArray::number(value), 0, false, r);
    return r;
}

TBcd TBcd::FromInt64(qint64 value)
{
    // The magnitude is computed as -(value + 1) + 1 so that INT64_MIN does not overflow: -(MIN +
    // 1) is INT64_MAX, and adding 1 in quint64 gives 2^63.
    const quint64 magnitude = value < 0 ? quint64(-(value + 1)) + 1 : quint64(value);
    TBcd r = FromUInt64(magnitude);
    r.FNegative = value < 0;
    return r;
}

TBcd TBcd::FromCurrency(Currency value)
{
    const quint64 magnitude = value.Raw < 0 ? quint64(-(value.Raw + 1)) + 1 : quint64(value.Raw);
    TBcd r;
    // Raw counts ten-thousandths, so Raw 12345 becomes digits "12345" at scale 4, which is 1.2345.
    Make(QByteArray::number(magnitude), 4, value.Raw < 0, r);
    return r;
}

TBcd TBcd::FromDouble(double value)
{
    if (!std::isfinite(value))
        throw EConvertError(QStringLiteral("Invalid floating point value for a BCD"));
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, which may be in
    // exponent form, e.g. "1e+300". TryParse refuses that one because its integer part is too
    // long, so the call throws EBcdOverflowException.
    const auto r = std::to_chars(buf, buf + sizeof(buf), value);
    char16_t text[64];
    std::copy(buf, r.ptr, text);
    TBcd out;
    if (!TryParse(QStringView(text, r.ptr - buf), out))
        throw EBcdOverflowException(QStringLiteral("BCD overflow: %1").arg(ShortestText(buf, r.ptr)));
    return out;
}

TBcd TBcd::FromExtended(long double value)
{
    if (!std::isfinite(value))
        throw EConvertError(QStringLiteral("Invalid floating point value for a BCD"));
    // A double widened to 80 bits reads as the double it was (1234567.891, not
    // 1234567.8910000000615).
    if (static_cast<long double>(static_cast<double>(value)) == value)
        return FromDouble(static_cast<double>(value));
    char buf[128];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value);
    TBcd out;
    if (!TryParse(ShortestText(buf, r.ptr), out))
        throw EBcdOverflowException(QStringLiteral("BCD overflow: %1").arg(ShortestText(buf, r.ptr)));
    return out;
}

bool TBcd::TryParse(QStringView text, TBcd& value, QChar decimalSeparator)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    bool negative = false;
    // TryParse accepts surrounding spaces, one sign, digits with at most one separator, and an
    // optional exponent. Text with no digits, such as "." or "-", is refused.
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Most texts fit the buffer on the stack: nothing is allocated for them.
    QVarLengthArray<char, 2 * MaxPrecision> digits;
    int scale = 0;
    bool point = false;
    bool any = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            // Leading zeros say nothing; they are not kept, so long runs of them cost nothing.
            if (!(digits.isEmpty() && c == u'0'))
                digits.append(static_cast<char>(c.unicode()));
            if (point)
                ++scale;
            any = true;
        } else if (c == decimalSeparator && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == u'-' || text[i] == u'+')) {
            expNegative = text[i] == u'-';
            ++i;
        }
        int exponent = 0;
        bool expDigits = false;
        for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            // The exponent is clamped at 100000 so that a long run of exponent digits cannot
            // overflow int.
            exponent = qMin(exponent * 10 + (text[i].unicode() - u'0'), 100000);
            expDigits = true;
        }
        if (!expDigits)
            return false;
        // Example: "1.5e3" gives digits "15", scale 1 - 3 = -2, and Make turns that into 1500.
        scale += expNegative ? exponent : -exponent;
    }
    while (i < n && text[i].isSpace())
        ++i;
    if (i != n)
        return false;
    // A fraction so deep that every digit falls off is zero; far beyond that there is no need to
    // spell the zeros out.
    if (scale > 4 * MaxPrecision + digits.size()) {
        value = TBcd();
        return true;
    }
    // Any non-zero digit at this scale would need more than MaxPrecision integer digits, so the
    // value is refused here, before Make appends up to 100000 zeros. With no digits, e.g.
    // "0e999999", the value is zero.
    if (scale < -(MaxPrecision + 1)) {
        if (!digits.isEmpty())
            return false;
        value = TBcd();
        return true;
    }
    // The usual case: no more digits than a decimal holds, nothing to round off.
    if (scale >= 0) {
        qsizetype count = digits.size();
        int trimmedScale = scale;
        // Trailing fraction zeros are not stored: "12.500" gives digits "12500" at scale 3, which
        // is kept as "125" at scale 1.
        while (trimmedScale > 0 && count > 0 && digits[count - 1] == '0') {
            --count;
            --trimmedScale;
        }
        const qsizetype intDigits = count > trimmedScale ? count - trimmedScale : 0;
        // The text "-0.000" gives count 0 and becomes an unsigned zero.
        if (count == 0) {
            value = TBcd();
            return true;
        }
        if (count <= MaxPrecision && intDigits + trimmedScale <= MaxPrecision) {
            TBcd out;
            out.FNegative = negative;
            out.FCount = static_cast<quint8>(count);
            out.FScale = static_cast<quint8>(trimmedScale);
            std::memcpy(out.FDigits, digits.constData(), static_cast<size_t>(count));
            value = out;
            return true;
        }
    }
    TBcd out;
    if (!Make(QByteArray(digits.constData(), digits.size()), scale, negative, out))
        return false;
    value = out;
    return true;
}

TBcd TBcd::Parse(QStringView text, QChar decimalSeparator)
{
    TBcd value;
    if (!TryParse(text, value, decimalSeparator))
        throw EConvertError(QStringLiteral("'%1' is not a valid BCD value").arg(text.toString()));
    return value;
}

QString TBcd::ToString(QChar decimalSeparator) const
{
    if (FCount == 0)
        return QStringLiteral("0");
    QString out;
    out.reserve(FCount + 4);
    if (FNegative)
        out += u'-';
    const int intDigits = IntegerDigits();
    if (intDigits == 0)
        out += u'0';
    else
        out += QLatin1StringView(FDigits, intDigits);
    if (FScale > 0) {
        out += decimalSeparator;
        // A fraction smaller than 0.1 stores fewer digits than its scale, and the gap is filled
        // with zeros: digits "5" at scale 2 prints as 0.05.
        for (int k = FCount; k < FScale; ++k)
            out += u'0';
        out += QLatin1StringView(FDigits + intDigits, FCount - intDigits);
    }
    return out;
}

QString TBcd::ToFixed(int decimals, QChar decimalSeparator) const
{
    decimals = qMax(0, decimals);
    const TBcd r = Round(decimals);
    QString out = r.ToString(decimalSeparator);
    // ToFixed pads with zeros to the exact number of decimals: 1.5 with 3 decimals gives "1.500",
    // and 2 gives "2.000" because the separator is added first.
    if (decimals > 0) {
        if (r.FScale == 0)
            out += decimalSeparator;
        out += QString(decimals - r.FScale, u'0');
    }
    return out;
}

TBcd TBcd::Round(int decimals, bool halfToEven) const
{
    if (FScale <= qMax(0, decimals))
        return *this;
    QByteArray digits = Digits();
    int scale = FScale;
    RoundDigits(digits, scale, decimals, halfToEven);
    TBcd r;
    // A carry can lengthen the integer part beyond MaxPrecision, which Make refuses.
    if (!Make(digits, scale, FNegative, r))
        throw EBcdOverflowException(QStringLiteral("BCD overflow"));
    return r;
}

double TBcd::ToDouble() const
{
    const QByteArray text = ToString().toLatin1();
    double v = 0;
    std::from_chars(text.constData(), text.constData() + text.size(), v);
    return v;
}

long double TBcd::ToExtended() const
{
    const QByteArray text = ToString().toLatin1();
    long double v = 0;
    std::from_chars(text.constData(), text.constData() + text.size(), v);
    return v;
}

bool TBcd::TryToUInt64(quint64& value) const
{
    // Rounding is half to even: 2.5 gives 2 and 3.5 gives 4. Also, -0.4 rounds to an unsigned
    // zero, so it converts to 0 instead of being refused.
    const TBcd r = Round(0, true);
    if (r.FNegative && !r.IsZero())
        return false;
    // After rounding at scale 0, FCount is the number of integer digits. quint64 has at most 20
    // digits, so the 128-bit accumulator below cannot overflow before the limit check.
    if (r.FCount > 20)
        return false;
    unsigned __int128 acc = 0;
    for (int i = 0; i < r.FCount; ++i)
        acc = acc * 10 + static_cast<unsigned>(r.FDigits[i] - '0');
    if (acc > std::numeric_limits<quint64>::max())
        return false;
    value = static_cast<quint64>(acc);
    return true;
}

bool TBcd::TryToInt64(qint64& value) const
{
    const TBcd r = Round(0, true);
    if (r.FCount > 19)
        return false;
    unsigned __int128 acc = 0;
    for (int i = 0; i < r.FCount; ++i)
        acc = acc * 10 + static_cast<unsigned>(r.FDigits[i] - '0');
    // A negative value may reach 2^63: -9223372036854775808 converts, but the same digits without
    // the sign are refused. The negation is done in __int128 so that this edge case does not
    // overflow.
    const unsigned __int128 limit = r.FNegative ? (unsigned __int128)std::numeric_limits<qint64>::max() + 1
                                                : (unsigned __int128)std::numeric_limits<qint64>::max();
    if (acc > limit)
        return false;
    value = r.FNegative ? static_cast<qint64>(-static_cast<__int128>(acc)) : static_cast<qint64>(acc);
    return true;
}

bool TBcd::TryToCurrency(Currency& value) const
{
    const TBcd r = Round(4, true);
    TBcd scaled;
    // Taking 4 from the scale shifts the point four places right, which yields Raw directly:
    // 1.23456 rounds to 1.2346 and becomes 12346, and 1.5 becomes "15000" at scale 0, which is
    // 15000.
    if (!Make(r.Digits(), r.FScale - 4, r.FNegative, scaled))
        return false;
    qint64 raw = 0;
    if (!scaled.TryToInt64(raw))
        return false;
    value = Currency::FromRaw(raw);
    return true;
}

TBcd TBcd::Negated() const
{
    TBcd r = *this;
    // Zero keeps no sign, so the only stored zero remains the default one.
    if (!r.IsZero())
        r.FNegative = !r.FNegative;
    return r;
}

int TBcd::Compare(const TBcd& a, const TBcd& b)
{
    if (a.IsZero() || b.IsZero()) {
        if (a.IsZero() && b.IsZero())
            return 0;
        if (a.IsZero())
            return b.FNegative ? 1 : -1;
        return a.FNegative ? -1 : 1;
    }
    if (a.FNegative != b.FNegative)
        return a.FNegative ? -1 : 1;
    // Both are 0.D × 10^e with D starting on a non-zero digit: e decides first, then D.
    const int ea = a.FCount - a.FScale;
    const int eb = b.FCount - b.FScale;
    // This relies on normalized digits with no leading zero. For example, 0.05 (e = -1) is smaller
    // than 0.5 (e = 0), and for 1.2 against 1.25, both with e = 1, the missing third digit counts
    // as '0'.
    int magnitude = 0;
    if (ea != eb) {
        magnitude = ea < eb ? -1 : 1;
    } else {
        const int n = qMax(a.FCount, b.FCount);
        for (int i = 0; i < n && magnitude == 0; ++i) {
            const char da = i < a.FCount ? a.FDigits[i] : '0';
            const char db = i < b.FCount ? b.FDigits[i] : '0';
            if (da != db)
                magnitude = da < db ? -1 : 1;
        }
    }
    return a.FNegative ? -magnitude : magnitude;
}

namespace {

// The magnitude's digits at the given scale (scale >= the value's own).
QByteArray ScaledDigits(const TBcd& v, int scale)
{
    QByteArray d = v.Digits();
    // For example, 1.5 at scale 3 gives "1500".
    d.append(QByteArray(scale - v.Scale(), '0'));
    return d;
}

// -1, 0, 1 for digit strings of the same length.
int CompareDigits(const QByteArray& a, const QByteArray& b)
{
    // On digit strings of equal length, byte order matches numeric order.
    const int c = std::memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

TBcd BcdAdd(const TBcd& a, const TBcd& b)
{
    if (a.IsZero())
        return b;
    if (b.IsZero())
        return a;
    const int scale = std::max(a.Scale(), b.Scale());
    QByteArray x = ScaledDigits(a, scale);
    QByteArray y = ScaledDigits(b, scale);
    // The extra width leaves room for a carry. For 9.5 + 0.75 at scale 2, the strings "0950" and
    // "0075" sum to "1025", which is 10.25.
    const qsizetype width = std::max(x.size(), y.size()) + 1;
    x.prepend(QByteArray(width - x.size(), '0'));
    y.prepend(QByteArray(width - y.size(), '0'));

    bool negative = a.IsNegative();
    QByteArray r(width, '0');
    if (a.IsNegative() == b.IsNegative()) {
        int carry = 0;
        for (qsizetype i = width - 1; i >= 0; --i) {
            const int s = (x[i] - '0') + (y[i] - '0') + carry;
            r[i] = static_cast<char>('0' + s % 10);
            carry = s / 10;
        }
    } else {
        const int c = CompareDigits(x, y);
        if (c == 0)
            return TBcd();
        // The smaller magnitude is subtracted from the larger, and the result takes the larger
        // one's sign. For 1.2 + -3.45, the operands are swapped to 0345 - 0120 = 0225, which reads
        // back as -2.25.
        if (c < 0) {
            std::swap(x, y);
            negative = b.IsNegative();
        }
        int borrow = 0;
        for (qsizetype i = width - 1; i >= 0; --i) {
            int s = (x[i] - '0') - (y[i] - '0') - borrow;
            borrow = s < 0 ? 1 : 0;
            if (s < 0)
                s += 10;
            r[i] = static_cast<char>('0' + s);
        }
    }
    QString text = QString::fromLatin1(r);
    if (scale > 0)
        text.insert(text.size() - scale, u'.');
    if (negative)
        text.prepend(u'-');
    // Parse strips the padding zeros. It raises when the sum has more integer digits than
    // MaxPrecision.
    return TBcd::Parse(text);
}
