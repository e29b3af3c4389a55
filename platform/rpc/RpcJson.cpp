/*
 * Converts parameter values between the client's Variant and the JSON of the REST form, with one
 * case per TRpcKind in each direction. RpcValueToJson writes null for callbacks and for Null or
 * empty values, and raises ERpcError for numbers JSON cannot hold. RpcValueFromJson checks the
 * JSON's form and range against the declared kind, and raises ERpcError through Refuse, which
 * quotes the offending value. Date-times go out as fixed-width text from DateTimeText and come
 * back either as a number or as text read by ParseDateTime.
 */
#include "platform/rpc/RpcJson.h"

#include "platform/core/DateUtils.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

// Every field is zero-padded to a fixed width, so a year of 987 becomes "0987" and 5 milliseconds
// become "005".
QString DateTimeText(TDateTime value)
{
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    return QStringLiteral("%1-%2-%3T%4:%5:%6.%7")
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(mo, 2, 10, QLatin1Char('0'))
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(mi, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(ms, 3, 10, QLatin1Char('0'));
}

// Tries the forms in turn: ISO with milliseconds, then space-separated with and then without
// milliseconds, then a bare ISO date taken at midnight. It returns false when none of them fits or
// when TryEncodeDate refuses the date.
bool ParseDateTime(const QString& text, TDateTime& result)
{
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!dt.isValid())
        dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        dt = QDateTime(d, QTime(0, 0));
    }
    TDateTime date;
    if (!TryEncodeDate(dt.date().year(), dt.date().month(), dt.date().day(), date))
        return false;
    // The time of day as a fraction of a day: 43200000 ms (noon) gives 0.5.
    const double time = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // The fraction is added away from zero, so a date value of -2.0 at 6:00 (0.25) gives -2.25
    // rather than -1.75.
    result = TDateTime(date.Val < 0 ? date.Val - time : date.Val + time);
    return true;
}

// The dumped JSON is cut to keep messages short: text longer than 60 characters keeps its first 57
// and gains "...", so at most 60 characters of the value appear.
[[noreturn]] void Refuse(const QString& what, TRpcKind kind, const nlohmann::json& json)
{
    QString text = QString::fromStdString(json.dump());
    if (text.size() > 60)
        text = text.left(57) + QStringLiteral("...");
    throw ERpcError(QStringLiteral("%1: %2 is not a value of kind %3").arg(what, text, RpcKindName(kind)));
}

}  // namespace

// Callbacks and Null or empty values become null before the kind is looked at, so no case below
// sees them.
nlohmann::json RpcValueToJson(TRpcKind AKind, const Variant& AValue)
{
    if (AKind == TRpcKind::Callback)
        return nullptr;
    if (AValue.IsNullOrEmpty())
        return nullptr;
    switch (AKind) {
    case TRpcKind::String:
        return AValue.ToString().toStdString();
    case TRpcKind::Integer:
        return AValue.ToInt();
    case TRpcKind::Int64:
        return static_cast<std::int64_t>(AValue.ToInt64());
    // NaN and infinities have no JSON number form, so they raise ERpcError instead of being sent.
    case TRpcKind::Double: {
        const double v = AValue.ToDouble();
        if (!std::isfinite(v))
            throw ERpcError(QStringLiteral("%1 cannot travel as a number").arg(v));
        return v;
    }
    case TRpcKind::Boolean:
        return AValue.ToBool();
    case TRpcKind::DateTime:
        return DateTimeText(AValue.ToDateTime()).toStdString();
    // A Variant parameter takes its form from the value's own type rather than from the declared
    // kind.
    case TRpcKind::Variant:
        switch (AValue.Type()) {
        case TVarType::Bytes: {
            nlohmann::json bytes = nlohmann::json::array();
            const QByteArray& raw = AValue.RawBytes();
            bytes.get_ref<nlohmann::json::array_t&>().reserve(size_t(raw.size()));
            // Each char goes through unsigned char, so a byte 0xFF is written as 255, not -1.
            for (const char c : raw)
                bytes.push_back(static_cast<unsigned char>(c));
            return bytes;
        }
        case TVarType::String:
            return AValue.RawString().toStdString();
        case TVarType::Integer:
            return static_cast<std::int64_t>(AValue.RawInt());
        case TVarType::Boolean:
            return AValue.ToBool();
        case TVarType::Date:
            return DateTimeText(AValue.ToDateTime()).toStdString();
        // Any other type travels as a double, with the same finiteness check as the Double kind.
        default: {
            const double v = AValue.ToDouble();
            if (!std::isfinite(v))
                throw ERpcError(QStringLiteral("%1 cannot travel as a number").arg(v));
            return v;
        }
        }
    // Never reached, since callbacks return at the top; the case keeps the switch complete.
    case TRpcKind::Callback:
        break;
    }
    return nullptr;
}

Variant RpcValueFromJson(TRpcKind AKind, const nlohmann::json& AJson, const QString& AWhat)
{
    // A null answer gives Null for every kind, so no check below ever sees null.
    if (AJson.is_null() || AKind == TRpcKind::Callback)
        return Variant::Null();
    switch (AKind) {
    case TRpcKind::String:
        if (!AJson.is_string())
            Refuse(AWhat, AKind, AJson);
        return QString::fromStdString(AJson.get<std::string>());
    case TRpcKind::Integer:
        // The value must be an integer that fits 32 bits: 2147483648 is refused, and so is 1.5.
        if (!AJson.is_number_integer() || AJson.get<std::int64_t>() < std::numeric_limits<int>::min() ||
            AJson.get<std::int64_t>() > std::numeric_limits<int>::max())
            Refuse(AWhat, AKind, AJson);
        return AJson.get<int>();
    case TRpcKind::Int64:
        // An unsigned value past the qint64 maximum is refused, e.g. 9223372036854775808.
        if (!AJson.is_number_integer() || (AJson.is_number_unsigned() && AJson.get<std::uint64_t>() >
                                                                              std::uint64_t(std::numeric_limits<qint64>::max())))
            Refuse(AWhat, AKind, AJson);
        return static_cast<long long>(AJson.get<std::int64_t>());
    case TRpcKind::Double:
        // Integers are also accepted here and come back as doubles.
        if (!AJson.is_number())
            Refuse(AWhat, AKind, AJson);
        return AJson.get<double>();
    case TRpcKind::Boolean:
        if (!AJson.is_boolean())
            Refuse(AWhat, AKind, AJson);
        return AJson.get<bool>();
    case TRpcKind::DateTime: {
        // A number is taken as the TDateTime value itself; text must pass ParseDateTime.
        if (AJson.is_number())
            return TDateTime(AJson.get<double>());
        TDateTime value;
        if (!AJson.is_string() || !ParseDateTime(QString::fromStdString(AJson.get<std::string>()), value))
            Refuse(AWhat, AKind, AJson);
        return value;
    }
    case TRpcKind::Variant: {
        // An array is read as bytes: each element must be an integer from 0 to 255, or the whole
        // array is refused.
        if (AJson.is_array()) {
            QByteArray bytes;
            bytes.reserve(qsizetype(AJson.size()));
            for (const nlohmann::json& b : AJson) {
                if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
                    Refuse(AWhat, AKind, AJson);
                bytes.append(static_cast<char>(b.get<int>()));
            }
            return bytes;
        }
        if (AJson.is_string())
            return QString::fromStdString(AJson.get<std::string>());
        if (AJson.is_boolean())
            return AJson.get<bool>();
        // Integers are tested before other numbers so that they come back whole as 64-bit values
        // rather than as doubles.
        if (AJson.is_number_integer())
            return static_cast<long long>(AJson.get<std::int64_t>());
        if (AJson.is_number())
            return AJson.get<double>();
        // Objects reach this point and are refused; Refuse never returns, so nothing falls
        // through.
        Refuse(AWhat, AKind, AJson);
    }
    case TRpcKind::Callback:
        break;
    }
    return Variant::Null();
}
