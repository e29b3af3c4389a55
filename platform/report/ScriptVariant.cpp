// Variant arithmetic and comparison for scripts and memo expressions.
#include "platform/report/Script.h"

#include "platform/core/Format.h"

#include <cmath>
#include <limits>

namespace fsvar {
namespace {

// Coarse value classes that every operator below dispatches on, so each operator handles nine
// cases instead of every Variant type.
enum TClass { cNull, cEmpty, cInt, cFloat, cCurr, cDate, cBool, cStr, cBytes };

// Double, Extended and FMTBcd all count as float; a type value the switch does not list is treated
// as Empty.
TClass ClassOf(const Variant& v)
{
    switch (v.Type()) {
    case TVarType::Empty: return cEmpty;
    case TVarType::Null: return cNull;
    case TVarType::Integer: return cInt;
    case TVarType::Double:
    case TVarType::Extended:
    case TVarType::FMTBcd: return cFloat;
    case TVarType::Currency: return cCurr;
    case TVarType::Date: return cDate;
    case TVarType::Boolean: return cBool;
    case TVarType::String: return cStr;
    case TVarType::Bytes: return cBytes;
    }
    return cEmpty;
}

// Reads a value as a number without throwing. Empty is 0 and Boolean true is -1. Text is tried as
// a 64-bit integer, then as a float in the current format, then with '.' decimals. Null and Bytes
// fail. isInt is set only for Empty, Integer, Boolean and integer text, so " 12 " gives 12 with
// isInt true and "1.5" gives 1.5 with isInt false.
bool TryNumber(const Variant& v, long double& out, bool& isInt)
{
    isInt = false;
    switch (ClassOf(v)) {
    case cEmpty: out = 0; isInt = true; return true;
    case cInt: out = static_cast<long double>(v.RawInt()); isInt = true; return true;
    case cBool: out = v.RawInt() ? -1 : 0; isInt = true; return true;
    case cFloat: case cDate: out = v.ToExtended(); return true;
    case cCurr: out = v.ToExtended(); return true;
    case cStr: {
        const QString t = v.RawString().trimmed();
        qint64 i;
        if (TryStrToInt64(t, i)) { out = static_cast<long double>(i); isInt = true; return true; }
        if (TryStrToFloat(t, out)) return true;
        // Texts that come from templates and SQL are written with '.'.
        return TryStrToFloat(t, out, TFormatSettings::Invariant());
    }
    default: return false;
    }
}

// Works like TryNumber, but a non-numeric value goes to the value's CastError.
long double Num(const Variant& v)
{
    long double d;
    bool isInt;
    if (!TryNumber(v, d, isInt)) v.CastError(QStringLiteral("Double"));
    return d;
}

// Whole-number values are taken as they are, and others are rounded by RoundBankers: 2.5 gives 2
// and 3.5 gives 4.
qint64 IntOf(const Variant& v)
{
    long double d;
    bool isInt;
    if (!TryNumber(v, d, isInt)) v.CastError(QStringLiteral("Int64"));
    if (!isInt) return RoundBankers(d);
    return static_cast<qint64>(d);
}

[[noreturn]] void Overflow() { throw EfsScriptError(QStringLiteral("Integer overflow")); }

// Currency survives only when neither side is a float: Currency times Integer stays Currency,
// while Currency times Double becomes a plain float.
Variant FloatResult(long double value, TClass a, TClass b)
{
    if ((a == cCurr || b == cCurr) && a != cFloat && b != cFloat) return Variant(Currency::FromDouble(value));
    return Variant(value);
}

}  // namespace

// A date with no day part (0 <= value < 1) is a time of day, so it prints as a time alone.
QString ToText(const Variant& v)
{
    if (ClassOf(v) == cDate) {
        const double d = v.ToDateTime().Value();
        if (d >= 0 && d < 1) return TimeToStr(TDateTime(d));
    }
    return v.ToString();
}

// Null and Empty are false. Text is first read as a Boolean word, then as a number, where non-zero
// is true. Every other class is true when its numeric value is non-zero.
bool ToBool(const Variant& v)
{
    switch (ClassOf(v)) {
    case cNull: case cEmpty: return false;
    case cBool: return v.RawInt() != 0;
    case cStr: {
        bool b;
        if (TryStrToBool(v.RawString(), b)) return b;
        long double d;
        bool isInt;
        if (TryNumber(v, d, isInt)) return d != 0;
        v.CastError(QStringLiteral("Boolean"));
    }
    default: return Num(v) != 0;
    }
}

// Returns -1, 0 or 1. Two texts compare case-sensitively. Empty against text is equal only to
// empty text and otherwise sorts below it. Values that are both numeric compare as numbers, so
// "10" against 9 gives 1. Otherwise both sides compare as text, so "abc" against 5 compares "abc"
// with "5".
int Compare(const Variant& a, const Variant& b)
{
    const TClass ca = ClassOf(a), cb = ClassOf(b);
    // Null sorts below everything and equals only Null: Null against 5 gives 0 - 1 = -1.
    if (ca == cNull || cb == cNull) return (ca == cNull ? 0 : 1) - (cb == cNull ? 0 : 1);
    if (ca == cStr && cb == cStr) {
        const int c = QString::compare(a.RawString(), b.RawString(), Qt::CaseSensitive);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if ((ca == cStr && cb == cEmpty) || (ca == cEmpty && cb == cStr))
        return (ca == cStr && !a.RawString().isEmpty()) ? 1 : (cb == cStr && !b.RawString().isEmpty()) ? -1 : 0;
    long double x, y;
    bool ix, iy;
    if (TryNumber(a, x, ix) && TryNumber(b, y, iy)) return x < y ? -1 : x > y ? 1 : 0;
    // A text that is not a number against a number: compare the texts.
    const int c = QString::compare(a.ToString(), b.ToString(), Qt::CaseSensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

Variant BinaryOp(TOp op, const Variant& a, const Variant& b)
{
    const TClass ca = ClassOf(a), cb = ClassOf(b);
    switch (op) {
    // Equality treats Null as equal only to Null, and every ordering test is false when either
    // side is Null.
    case opEq: return Variant((ca == cNull || cb == cNull) ? (ca == cb) : Compare(a, b) == 0);
    case opNe: return Variant((ca == cNull || cb == cNull) ? (ca != cb) : Compare(a, b) != 0);
    case opLt: return Variant(ca != cNull && cb != cNull && Compare(a, b) < 0);
    case opGt: return Variant(ca != cNull && cb != cNull && Compare(a, b) > 0);
    case opLe: return Variant(ca != cNull && cb != cNull && Compare(a, b) <= 0);
    case opGe: return Variant(ca != cNull && cb != cNull && Compare(a, b) >= 0);
    default: break;
    }
    if (op == opAnd || op == opOr || op == opXor) {
        if (ca == cNull || cb == cNull) return Variant::Null();
        // Two Integers combine bitwise (6 and 3 gives 2). Any other pair, including Boolean with
        // Integer, is reduced to Booleans first.
        if ((ca == cInt && cb == cInt)) {
            const qint64 x = a.RawInt(), y = b.RawInt();
            return Variant(op == opAnd ? (x & y) : op == opOr ? (x | y) : (x ^ y));
        }
        const bool x = ToBool(a), y = ToBool(b);
        return Variant(op == opAnd ? (x && y) : op == opOr ? (x || y) : (x != y));
    }
    // From here on, a Null operand makes the result Null.
    if (ca == cNull || cb == cNull) return Variant::Null();
    if (op == opAdd) {
        const auto join = [](const QString& x, const QString& y) {
            fsCheckBuiltText(qint64(x.size()) + y.size());
            return Variant(x + y);
        };
        // Text and Empty join as text when at least one side is text, so 'a' + Empty gives 'a'.
        // join checks the combined length before concatenating.
        if ((ca == cStr || ca == cEmpty) && (cb == cStr || cb == cEmpty) && (ca == cStr || cb == cStr))
            return join(a.ToString(), b.ToString());
        if (ca == cStr || cb == cStr) {
            // A text with a number: added as numbers when the text is one, else joined as texts.
            long double x, y;
            bool ix, iy;
            // Text that is not a number joins: 'x' + 3 gives 'x3'.
            if (!TryNumber(a, x, ix) || !TryNumber(b, y, iy)) return join(ToText(a), ToText(b));
        }
    }
    long double x, y;
    bool ix, iy;
    if (!TryNumber(a, x, ix)) a.CastError(QStringLiteral("Double"));
    if (!TryNumber(b, y, iy)) b.CastError(QStringLiteral("Double"));
    // Text that parses as a whole number still takes the float path, so "2" + 3 gives the float 5,
    // not Integer 5.
    const bool bothInt = ix && iy && ca != cStr && cb != cStr;
    switch (op) {
    case opAdd:
    case opSub: {
        if (bothInt) {
            qint64 r;
            // The checked builtins report wrap-around, which becomes an "Integer overflow" error
            // instead of a wrapped result.
            if (op == opAdd ? __builtin_add_overflow(a.ToInt64(), b.ToInt64(), &r) : __builtin_sub_overflow(a.ToInt64(), b.ToInt64(), &r))
                Overflow();
            return Variant(r);
        }
        const long double r = op == opAdd ? x + y : x - y;
        // Exactly one Date operand keeps a date, so a date plus 1 is the next day. Date minus date
        // is a plain number of days.
        if ((ca == cDate) != (cb == cDate)) return Variant(TDateTime(static_cast<double>(r)));
        return FloatResult(r, ca, cb);
    }
    case opMul:
        if (bothInt) {
            qint64 r;
            if (__builtin_mul_overflow(a.ToInt64(), b.ToInt64(), &r)) Overflow();
            return Variant(r);
        }
        return FloatResult(x * y, ca, cb);
    case opDiv:
        // Division always yields a float: 6 / 3 gives 2.0.
        if (y == 0) throw EfsScriptError(QStringLiteral("Division by zero"));
        return Variant(x / y);
    case opIntDiv:
    case opMod: {
        const qint64 p = IntOf(a), q = IntOf(b);
        if (q == 0) throw EfsScriptError(QStringLiteral("Division by zero"));
        // The smallest Int64 divided by -1 has no Int64 result and is undefined in C++, so mod by
        // -1 answers 0 directly and div by -1 raises overflow.
        if (q == -1) {
            if (op == opMod) return Variant(qint64(0));
            if (p == std::numeric_limits<qint64>::min()) Overflow();
        }
        // C++ truncates toward zero and the remainder takes the dividend's sign: -7 div 2 is -3,
        // and -7 mod 2 is -1.
        return Variant(op == opIntDiv ? p / q : p % q);
    }
    case opShl:
    case opShr: {
        // Bits shifted out are gone; a count outside 0..63 leaves nothing.
        const qint64 n = IntOf(b);
        if (n < 0 || n > 63) return Variant(qint64(0));
        // The shift works on the unsigned form, so shr fills with zeros: -1 shr 60 gives 15.
        const quint64 x = static_cast<quint64>(IntOf(a));
        return Variant(static_cast<qint64>(op == opShl ? x << n : x >> n));
    }
    default: break;
    }
    // Any other operator gives Empty.
    return Variant();
}

// Null stays Null, and the smallest Integer has no positive counterpart. Currency is negated on
// its raw scaled value. Everything else becomes a negated float, so -True gives 1.0.
Variant Negate(const Variant& a)
{
    switch (ClassOf(a)) {
    case cNull: return a;
    case cInt:
        if (a.RawInt() == std::numeric_limits<qint64>::min()) Overflow();
        return Variant(-a.RawInt());
    case cCurr: return Variant(Currency::FromRaw(-a.ToCurrency().Raw));
    default: return Variant(-Num(a));
    }
}

// An Integer is complemented bitwise (not 0 is -1); any other value becomes the negated Boolean.
Variant Not(const Variant& a)
{
    switch (ClassOf(a)) {
    case cNull: return a;
    case cInt: return Variant(~a.RawInt());
    default: return Variant(!ToBool(a));
    }
}

}  // namespace fsvar
