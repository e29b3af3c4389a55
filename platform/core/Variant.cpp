/*
 * Converts a tagged value between the platform's types and compares two such values. The tag FType
 * chooses the field that holds the value: FInt for integers, booleans and currency in
 * ten-thousandths, FExt for double, extended and date, FStr for text and for exact decimals kept
 * as digits with a "." point, FBytes for byte arrays. Each To* method switches on the tag; a type
 * it cannot convert ends in CastError, which throws, and results out of range throw EVariantError.
 * Exact decimals are parsed again from FStr on every conversion.
 */
#include "platform/core/Variant.h"

#include "platform/core/Exception.h"
#include "platform/core/Format.h"

#include <cmath>
#include <limits>

Variant::Variant(unsigned long long v)
{
    // Values above the qint64 maximum cannot be an Integer, so they are kept exactly as decimal
    // digits; 18446744073709551615 becomes that text in FMTBcd.
    if (v <= static_cast<unsigned long long>(std::numeric_limits<qint64>::max())) {
        FType = TVarType::Integer;
        FInt = static_cast<qint64>(v);
    } else {
        FType = TVarType::FMTBcd;
        FStr = TBcd::FromUInt64(v).ToString();
    }
}

// A default Variant is Unassigned; Null is a separate state that operator== treats apart from it.
Variant Variant::Null()
{
    Variant v;
    v.FType = TVarType::Null;
    return v;
}

bool Variant::IsNumeric() const
{
    switch (FType) {
    case TVarType::Integer:
    case TVarType::Double:
    case TVarType::Currency:
    case TVarType::Extended:
    case TVarType::FMTBcd:
        return true;
    default:
        return false;
    }
}

// These names appear in the cast error text, e.g. "Could not convert variant of type
// (UnicodeString) into type (Double)".
QString Variant::TypeName() const
{
    switch (FType) {
    case TVarType::Empty: return QStringLiteral("Unassigned");
    case TVarType::Null: return QStringLiteral("Null");
    case TVarType::Integer: return QStringLiteral("Int64");
    case TVarType::Double: return QStringLiteral("Double");
    case TVarType::Currency: return QStringLiteral("Currency");
    case TVarType::Extended: return QStringLiteral("Extended");
    case TVarType::Date: return QStringLiteral("Date");
    case TVarType::Boolean: return QStringLiteral("Boolean");
    case TVarType::String: return QStringLiteral("UnicodeString");
    case TVarType::Bytes: return QStringLiteral("Array of Byte");
    case TVarType::FMTBcd: return QStringLiteral("FMTBcd");
    }
    return QString();
}

// Always throws, so a switch case that calls it never falls out without a value.
void Variant::CastError(const QString& target) const
{
    throw EVariantTypeCastError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)").arg(TypeName(), target));
}

// Empty and Null both give empty text; a Double is narrowed to double first so FloatToStr sees
// only double precision.
QString Variant::ToString() const
{
    switch (FType) {
    case TVarType::Empty:
    case TVarType::Null: return QString();
    case TVarType::Integer: return QString::number(FInt);
    case TVarType::Double: return FloatToStr(static_cast<double>(FExt));
    case TVarType::Extended: return FloatToStr(FExt);
    case TVarType::Currency: return CurrToStr(Currency::FromRaw(FInt));
    case TVarType::Date: return DateTimeToStr(TDateTime(static_cast<double>(FExt)));
    case TVarType::Boolean: return FInt ? QStringLiteral("True") : QStringLiteral("False");
    case TVarType::String: return FStr;
    case TVarType::Bytes: return QString::fromUtf8(FBytes);
    // The digits are stored with "."; with a "," separator "12.50" is shown as "12,50".
    case TVarType::FMTBcd: {
        const QChar sep = FormatSettings().DecimalSeparator;
        if (sep == u'.')
            return FStr;
        QString s = FStr;
        s.replace(u'.', sep);
        return s;
    }
    }
    return QString();
}

TBcd Variant::ToBcd() const
{
    switch (FType) {
    case TVarType::Empty: return TBcd();
    case TVarType::FMTBcd: return TBcd::Parse(FStr);
    case TVarType::Integer: return TBcd::FromInt64(FInt);
    // Boolean True converts to -1, the platform's numeric True.
    case TVarType::Boolean: return TBcd::FromInt64(FInt ? -1 : 0);
    case TVarType::Currency: return TBcd::FromCurrency(Currency::FromRaw(FInt));
    case TVarType::Double:
    case TVarType::Date: return TBcd::FromDouble(static_cast<double>(FExt));
    case TVarType::Extended: return TBcd::FromExtended(FExt);
    case TVarType::String: {
        TBcd v;
        // The settings' separator is tried first, then the form with no separator given, so both
        // "1,5" under "," settings and "1.5" read.
        if (TBcd::TryParse(FStr, v, FormatSettings().DecimalSeparator) || TBcd::TryParse(FStr, v))
            return v;
        CastError(QStringLiteral("FMTBcd"));
    }
    default: CastError(QStringLiteral("FMTBcd"));
    }
}

long double Variant::ToExtended() const
{
    switch (FType) {
    case TVarType::Empty: return 0;
    case TVarType::Integer: return static_cast<long double>(FInt);
    case TVarType::Double:
    case TVarType::Extended:
    case TVarType::Date: return FExt;
    case TVarType::Currency: return Currency::FromRaw(FInt).ToExtended();
    case TVarType::FMTBcd: return TBcd::Parse(FStr).ToExtended();
    case TVarType::Boolean: return FInt ? -1 : 0;  // the platform's True is -1 as a number
    // Under "," settings "1.5" fails the first reader, which takes no thousands separator, and
    // reads as 1.5 in the invariant form.
    case TVarType::String: {
        long double v;
        if (TryStrToFloat(FStr, v))
            return v;
        // Also the invariant form, as the platform falls back to it for texts with "."
        if (TryStrToFloat(FStr, v, TFormatSettings::Invariant()))
            return v;
        CastError(QStringLiteral("Double"));
    }
    default: CastError(QStringLiteral("Double"));
    }
}

double Variant::ToDouble() const
{
    // Straight from the digits: going through the 80-bit value could round twice.
    if (FType == TVarType::FMTBcd)
        return TBcd::Parse(FStr).ToDouble();
    return static_cast<double>(ToExtended());
}

qint64 Variant::ToInt64() const
{
    switch (FType) {
    case TVarType::Empty: return 0;
    case TVarType::Integer: return FInt;
    case TVarType::Boolean: return FInt ? -1 : 0;
    case TVarType::Double:
    case TVarType::Extended:
    // Ties go to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2; a Currency of raw 25000 (2.5)
    // gives 2.
    case TVarType::Date: return RoundBankers(FExt);
    case TVarType::Currency: return RoundBankers(Currency::FromRaw(FInt).ToExtended());
    case TVarType::FMTBcd: {
        qint64 v;
        // A decimal beyond the 64-bit range is an overflow, not a failed cast.
        if (!TBcd::Parse(FStr).TryToInt64(v))
            throw EVariantError(QStringLiteral("Arithmetic overflow: variant of type (FMTBcd) out of range for Int64"));
        return v;
    }
    case TVarType::String: {
        qint64 v;
        // The integer reader comes first so hexadecimal forms such as "$FF" read; "2.5" fails it
        // and rounds to 2 through the float reader.
        if (TryStrToInt64(FStr, v))
            return v;
        long double f;
        if (TryStrToFloat(FStr, f))
            return RoundBankers(f);
        CastError(QStringLiteral("Int64"));
    }
    default: CastError(QStringLiteral("Int64"));
    }
}

int Variant::ToInt() const
{
    const qint64 v = ToInt64();
    // Range is checked on the 64-bit result, so 3000000000 from any source type raises the
    // overflow naming that type.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw EVariantError(QStringLiteral("Arithmetic overflow: variant of type (%1) out of range for Integer")
                                .arg(TypeName()));
    return static_cast<int>(v);
}

Currency Variant::ToCurrency() const
{
    if (FType == TVarType::Currency)
        return Currency::FromRaw(FInt);
    if (FType == TVarType::Integer)
        return Currency::FromRaw(FInt * 10000);
    if (FType == TVarType::FMTBcd) {
        Currency c;
        if (!TBcd::Parse(FStr).TryToCurrency(c))
            throw EVariantError(QStringLiteral("Arithmetic overflow: variant of type (FMTBcd) out of range for Currency"));
        return c;
    }
    // Everything else goes through the 80-bit value, so texts follow ToExtended's readers and
    // Boolean True gives -1.0000.
    return Currency::FromDouble(ToExtended());
}

TDateTime Variant::ToDateTime() const
{
    switch (FType) {
    case TVarType::Empty: return TDateTime();
    // An integer is a day count: 1 is 1899-12-31 at midnight.
    case TVarType::Integer: return TDateTime(static_cast<double>(FInt));
    case TVarType::Double:
    case TVarType::Extended:
    case TVarType::Date: return TDateTime(static_cast<double>(FExt));
    case TVarType::Currency: return TDateTime(Currency::FromRaw(FInt).ToDouble());
    case TVarType::FMTBcd: return TDateTime(TBcd::Parse(FStr).ToDouble());
    case TVarType::String: {
        TDateTime d;
        if (TryStrToDateTime(FStr, d))
            return d;
        CastError(QStringLiteral("Date"));
    }
    // Boolean and Null end here with a cast error.
    default: CastError(QStringLiteral("Date"));
    }
}

bool Variant::ToBool() const
{
    switch (FType) {
    case TVarType::Empty: return false;
    case TVarType::Boolean:
    case TVarType::Integer: return FInt != 0;
    case TVarType::Double:
    case TVarType::Extended:
    case TVarType::Date: return FExt != 0;
    case TVarType::Currency: return FInt != 0;
    // Any nonzero digit makes it true, so "0.000" is false.
    case TVarType::FMTBcd: return !TBcd::Parse(FStr).IsZero();
    case TVarType::String: {
        bool b;
        if (TryStrToBool(FStr, b))
            return b;
        CastError(QStringLiteral("Boolean"));
    }
    default: CastError(QStringLiteral("Boolean"));
    }
}

QByteArray Variant::ToBytes() const
{
    if (FType == TVarType::Bytes)
        return FBytes;
    // Null has no bytes and raises; Empty gives empty bytes through ToString, other types their
    // text in UTF-8.
    if (FType == TVarType::Null)
        CastError(QStringLiteral("Array of Byte"));
    return ToString().toUtf8();
}

bool operator==(const Variant& a, const Variant& b)
{
    // Checked first so Null equals only Null, never Unassigned.
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    if (a.IsEmpty() && b.IsEmpty())
        return true;
    if (a.IsEmpty() || b.IsEmpty()) {
        // Unassigned equals the other side's empty or zero value.
        const Variant& o = a.IsEmpty() ? b : a;
        if (o.IsString())
            return o.RawString().isEmpty();
        if (o.IsBytes())
            return o.RawBytes().isEmpty();
        // Unassigned equals Integer 0 and Boolean False, both 0 as numbers.
        return o.ToExtended() == 0;
    }
    // Two texts compare exactly, so "1.0" and "1" differ.
    if (a.IsString() && b.IsString())
        return a.RawString() == b.RawString();
    if (a.IsBytes() || b.IsBytes())
        return a.ToBytes() == b.ToBytes();
    if (a.IsBcd() || b.IsBcd()) {
        // Exactly, digit by digit; a text that is not a number is compared as text.
        const Variant& o = a.IsBcd() ? b : a;
        const Variant& x = a.IsBcd() ? a : b;
        if (o.IsString()) {
            TBcd n;
            if (!TBcd::TryParse(o.RawString(), n, FormatSettings().DecimalSeparator) && !TBcd::TryParse(o.RawString(), n))
                return o.RawString() == x.ToString();
            return n == x.ToBcd();
        }
        // Infinity or NaN has no decimal form, so it never equals an exact decimal.
        if ((o.FType == TVarType::Double || o.FType == TVarType::Extended) && !std::isfinite(o.FExt))
            return false;
        return o.ToBcd() == x.ToBcd();
    }
    if (a.IsString() || b.IsString()) {
        // A text against a number or date: compared as numbers when the text reads as one,
        // otherwise as texts.
        const Variant& s = a.IsString() ? a : b;
        const Variant& o = a.IsString() ? b : a;
        long double f;
        // "1.50" equals Double 1.5; a date text is tried only when the text is not a number.
        if (TryStrToFloat(s.RawString(), f))
            return f == o.ToExtended();
        if (o.IsDate()) {
            TDateTime d;
            if (TryStrToDateTime(s.RawString(), d))
                return d.Val == o.ToDateTime().Val;
        }
        return s.RawString() == o.ToString();
    }
    // Same-type integers and currencies compare their raw FInt without rounding; a Currency raw
    // 10000 against Integer 1 compares as 1.0 and 1.0.
    if (a.FType == TVarType::Integer && b.FType == TVarType::Integer)
        return a.FInt == b.FInt;
    if (a.FType == TVarType::Currency && b.FType == TVarType::Currency)
        return a.FInt == b.FInt;
    return a.ToExtended() == b.ToExtended();
}
