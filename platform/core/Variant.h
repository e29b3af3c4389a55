#pragma once
// The platform's tagged value: Unassigned, Null, integers, floating, currency, extended,
// exact decimals (FMTBcd), date-time, Boolean, text and byte arrays. Null and Unassigned count as
// "no value".
#include "platform/core/Bcd.h"
#include "platform/core/Types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <initializer_list>

enum class TVarType { Empty, Null, Integer, Double, Currency, Extended, Date, Boolean, String, Bytes, FMTBcd };

class Variant {
public:
    Variant() = default;  // Unassigned
    static Variant Null();
    static Variant Unassigned() { return Variant(); }

    Variant(int v) : FType(TVarType::Integer), FInt(v) {}
    Variant(unsigned v) : FType(TVarType::Integer), FInt(v) {}
    Variant(long v) : FType(TVarType::Integer), FInt(v) {}
    Variant(unsigned long v) : Variant(static_cast<unsigned long long>(v)) {}
    Variant(long long v) : FType(TVarType::Integer), FInt(v) {}
    // Beyond the signed 64-bit range the value is carried exactly as a decimal.
    Variant(unsigned long long v);
    Variant(double v) : FType(TVarType::Double), FExt(v) {}
    Variant(long double v) : FType(TVarType::Extended), FExt(v) {}
    Variant(bool v) : FType(TVarType::Boolean), FInt(v ? 1 : 0) {}
    Variant(TDateTime v) : FType(TVarType::Date), FExt(v.Val) {}
    Variant(Currency v) : FType(TVarType::Currency), FInt(v.Raw) {}
    Variant(const QString& v) : FType(TVarType::String), FStr(v) {}
    Variant(const char* utf8) : FType(TVarType::String), FStr(QString::fromUtf8(utf8)) {}
    Variant(const char16_t* v) : FType(TVarType::String), FStr(QString::fromUtf16(v)) {}
    Variant(QStringView v) : FType(TVarType::String), FStr(v.toString()) {}
    Variant(QLatin1StringView v) : FType(TVarType::String), FStr(v) {}
    Variant(const QByteArray& bytes) : FType(TVarType::Bytes), FBytes(bytes) {}
    // An exact decimal; RawString() gives its canonical text ("-1234.5678").
    Variant(const TBcd& v) : FType(TVarType::FMTBcd), FStr(v.ToString()) {}

    TVarType Type() const { return FType; }
    bool IsEmpty() const { return FType == TVarType::Empty; }
    bool IsNull() const { return FType == TVarType::Null; }
    // Null or Unassigned.
    bool IsNullOrEmpty() const { return FType == TVarType::Empty || FType == TVarType::Null; }
    bool IsNumeric() const;  // integer, double, currency, extended, exact decimal
    bool IsOrdinal() const { return FType == TVarType::Integer || FType == TVarType::Boolean; }
    bool IsString() const { return FType == TVarType::String; }
    bool IsDate() const { return FType == TVarType::Date; }
    bool IsBytes() const { return FType == TVarType::Bytes; }
    bool IsBcd() const { return FType == TVarType::FMTBcd; }
    // "Unassigned", "Null", "Int64", "Double", "Currency", "Extended", "Date", "Boolean",
    // "UnicodeString", "Array of Byte", "FMTBcd": the names the platform's conversion errors use.
    QString TypeName() const;

    // The value text (the platform's Variant-to-text conversion under the process's locale):
    // Null and Unassigned give "", numbers and dates in the locale's formats, Booleans "True"/"False".
    QString ToString() const;
    // The platform's conversions. Unassigned converts to 0/""/False; Null raises
    // EVariantTypeCastError, as does a text that is not a number (or date, or Boolean).
    qint64 ToInt64() const;
    int ToInt() const;
    double ToDouble() const;
    long double ToExtended() const;
    Currency ToCurrency() const;
    TDateTime ToDateTime() const;
    bool ToBool() const;
    QByteArray ToBytes() const;  // bytes as they are; text as UTF-8
    // Exact for integers, currency, decimals and decimal texts (the locale's separator or ".");
    // floating values give their shortest text (0.1 gives 0.1).
    TBcd ToBcd() const;

    // Raw access for switch-on-type code (RawString() is also the canonical text of a decimal).
    qint64 RawInt() const { return FInt; }
    long double RawFloat() const { return FExt; }
    const QString& RawString() const { return FStr; }
    const QByteArray& RawBytes() const { return FBytes; }

    // The platform's Variant equality: Null equals only Null (and Unassigned only Unassigned or
    // the empty/zero value of the other side), numbers compare as numbers (exactly when one side is
    // a decimal), a text against a number is read as a number when it can be, texts compare exactly.
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

    [[noreturn]] void CastError(const QString& target) const;

private:
    TVarType FType = TVarType::Empty;
    qint64 FInt = 0;
    long double FExt = 0;
    QString FStr;
    QByteArray FBytes;
};

using TVariantList = QList<Variant>;
