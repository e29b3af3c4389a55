#pragma once
// Exact decimal numbers: what DECIMAL and NUMERIC columns hold, carried by FMTBcd fields and
// Variants without ever passing through a binary floating type. Up to 65 digits in all (the
// largest DECIMAL a server takes), any of them after the point.
#include "platform/core/Exception.h"
#include "platform/core/Types.h"

#include <QString>
#include <QStringView>
#include <compare>

// A value that does not fit in the digits a decimal can hold, or in the integer asked for.
QTV_DECLARE_EXCEPTION(EBcdOverflowException, Exception);

class TBcd {
public:
    static constexpr int MaxPrecision = 65;

    TBcd() = default;  // zero
    static TBcd FromInt64(qint64 value);
    static TBcd FromUInt64(quint64 value);
    static TBcd FromCurrency(Currency value);
    // The shortest decimal text that reads back as the same binary value (0.1 gives 0.1); an
    // extended value that is a double widened reads as that double.
    // Raises EConvertError for NaN and infinities, EBcdOverflowException beyond 65 integer digits.
    static TBcd FromDouble(double value);
    static TBcd FromExtended(long double value);

    // Blanks, an optional sign, digits with at most one decimal separator, an optional exponent
    // ("1.5e3"). Digits beyond the 65 a decimal holds are rounded off (half away from zero);
    // false for anything else, and for more than 65 integer digits.
    static bool TryParse(QStringView text, TBcd& value, QChar decimalSeparator = u'.');
    // As TryParse; raises EConvertError "'%s' is not a valid BCD value".
    static TBcd Parse(QStringView text, QChar decimalSeparator = u'.');

    // The plain text: "-12345678901234.5678", "0.001", "0"; no exponent, no trailing zeros after
    // the point. With "." it is the canonical form that packets, literals and Variants carry.
    QString ToString(QChar decimalSeparator = u'.') const;
    // Rounded half away from zero to `decimals` places and written with exactly that many.
    QString ToFixed(int decimals, QChar decimalSeparator = u'.') const;

    // Rounded to `decimals` places: half away from zero, or half to even.
    TBcd Round(int decimals, bool halfToEven = false) const;

    // The nearest binary values.
    double ToDouble() const;
    long double ToExtended() const;
    // Rounded half to even to an integer (the platform's Round); false when it does not fit.
    bool TryToInt64(qint64& value) const;
    bool TryToUInt64(quint64& value) const;
    // Rounded half to even to four places; false when it does not fit.
    bool TryToCurrency(Currency& value) const;

    bool IsZero() const { return FCount == 0; }
    bool IsNegative() const { return FNegative; }
    TBcd Negated() const;
    // Digits before the point (0 for values below 1) plus digits after it: the smallest
    // DECIMAL(precision, scale) that holds the value exactly.
    int Precision() const { return IntegerDigits() + FScale; }
    int Scale() const { return FScale; }
    int IntegerDigits() const { return FCount > FScale ? FCount - FScale : 0; }

    friend bool operator==(const TBcd& a, const TBcd& b) { return Compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const TBcd& a, const TBcd& b) { return Compare(a, b) <=> 0; }
    static int Compare(const TBcd& a, const TBcd& b);

    // The significant digits ('0'-'9', no leading zeros) and the count of digits after the point:
    // the value is digits × 10^-scale. Empty for zero.
    QByteArray Digits() const { return QByteArray(FDigits, FCount); }

private:
    // Builds a value from a digit string (leading zeros allowed) and its scale; rounds off
    // what does not fit. False when more than 65 integer digits remain.
    static bool Make(QByteArray digits, int scale, bool negative, TBcd& out);

    bool FNegative = false;
    quint8 FCount = 0;  // digits held; 0 for zero
    quint8 FScale = 0;  // digits after the point (may exceed FCount: 0.001 is "1" with scale 3)
    char FDigits[MaxPrecision] = {};
};

// a + b, exactly (every digit of both kept).
TBcd BcdAdd(const TBcd& a, const TBcd& b);
