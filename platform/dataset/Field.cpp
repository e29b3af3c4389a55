/*
 * Accessors that read and write one column of the owning data set's current record through
 * GetFieldValue and SetFieldValue, by the field's index. The readers turn a null or empty value
 * into the zero of their type (empty text, 0, false, or a default-constructed Currency, TBcd or
 * TDateTime). ConvertValue maps any Variant onto the storage kind of the field's type, and texts
 * and bytes cross through the ANSI code page unless the type is wide. Every writer goes through
 * SetValue, and SetAsString first parses the text by the field's type.
 */
#include "platform/dataset/Field.h"

#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetPrivate.h"

TField::TField(TClientDataSet* dataSet, const QString& fieldName, TFieldType type, int size, TFieldKind kind)
    : FDataSet(dataSet), FFieldName(fieldName), FDataType(type), FSize(size), FFieldKind(kind)
{
}

TField::~TField() = default;

// The field creates and owns its nested data set. Setting ParentField makes that data set nested,
// so CopyDataSet and MoveDataSet refuse it. Its name is the owner's name plus the field name, e.g.
// "Orders" and "Items" give "OrdersItems"; it is empty when the owner has no name.
TDataSetField::TDataSetField(TClientDataSet* dataSet, const QString& fieldName, TFieldKind kind)
    : TField(dataSet, fieldName, ftDataSet, 0, kind), FNested(new TClientDataSet())
{
    FNested->d->ParentField = this;
    FNested->SetName(dataSet->Name().isEmpty() ? QString() : dataSet->Name() + fieldName);
}

// The nested data set lives and dies with this field.
TDataSetField::~TDataSetField() { delete FNested; }

bool TField::IsNull() const { return FDataSet->GetFieldValue(FIndex).IsNullOrEmpty(); }
Variant TField::Value() const { return FDataSet->GetFieldValue(FIndex); }

// Dates, times and currency are formatted by the conversion helpers, bytes are decoded through the
// ANSI code page, and anything else uses the Variant's own text.
QString TField::AsString() const
{
    const Variant v = Value();
    if (v.IsNullOrEmpty())
        return QString();
    switch (FDataType) {
    case ftDate: return DateToStr(v.ToDateTime());
    case ftTime: return TimeToStr(v.ToDateTime());
    case ftCurrency: return FloatToStr(v.ToCurrency().ToExtended());
    default: break;
    }
    if (v.IsBytes())
        return AnsiDecode(v.RawBytes());
    return v.ToString();
}

int TField::AsInteger() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? 0 : v.ToInt();
}

qint64 TField::AsLargeInt() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? 0 : v.ToInt64();
}

double TField::AsFloat() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? 0.0 : v.ToDouble();
}

TBcd TField::AsBCD() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? TBcd() : v.ToBcd();
}

long double TField::AsExtended() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? 0.0L : v.ToExtended();
}

Currency TField::AsCurrency() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? Currency() : v.ToCurrency();
}

bool TField::AsBoolean() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? false : v.ToBool();
}

TDateTime TField::AsDateTime() const
{
    const Variant v = Value();
    return v.IsNullOrEmpty() ? TDateTime() : v.ToDateTime();
}

QByteArray TField::AsBytes() const
{
    const Variant v = Value();
    if (v.IsNullOrEmpty())
        return QByteArray();
    // A string in a narrow text type becomes bytes through the ANSI code page; wide types and
    // other values use ToBytes.
    if (v.IsString() && !IsWideType(FDataType))
        return AnsiEncode(v.RawString());
    return v.ToBytes();
}

QString TField::DisplayText() const
{
    const Variant v = Value();
    if (v.IsNullOrEmpty())
        return QString();
    // DisplayFormat is used only for date/time, BCD and numeric types; other types, or an empty
    // format, fall back to AsString.
    if (!DisplayFormat.isEmpty()) {
        if (IsDateTimeType(FDataType))
            return FormatDateTime(DisplayFormat, v.ToDateTime());
        if (SlotKindOf(FDataType) == TSlotKind::Bcd)
            return FormatBcd(DisplayFormat, v.ToBcd());
        if (IsNumericType(FDataType))
            return FormatFloat(DisplayFormat, v.ToExtended());
    }
    return AsString();
}

Variant TField::OldValue() const { return FDataSet->GetOldFieldValue(FIndex); }

Variant TField::ConvertValue(const Variant& value) const
{
    if (value.IsNullOrEmpty())
        return Variant::Null();
    switch (SlotKindOf(FDataType)) {
    case TSlotKind::Int:
        // An integer Variant is kept as it is; any other value is converted to a 64-bit integer.
        if (value.Type() == TVarType::Integer)
            return value;
        return Variant(static_cast<long long>(value.ToInt64()));
    case TSlotKind::Bool:
        return Variant(value.ToBool());
    case TSlotKind::Double: {
        if (IsDateTimeType(FDataType)) {
            TDateTime dt = value.ToDateTime();
            // ftDate keeps only the date part, so a time of day given with it is dropped.
            if (FDataType == ftDate)
                dt = DateOf(dt);
            return Variant(dt);
        }
        double x = value.ToDouble();
        // ftSingle rounds through float, so the stored double equals what a single can hold, e.g.
        // 0.1 becomes 0.100000001490116.
        if (FDataType == ftSingle)
            x = static_cast<float>(x);
        return Variant(x);
    }
    case TSlotKind::Currency:
        return Variant(value.ToCurrency());
    case TSlotKind::Ext:
        return Variant(value.ToExtended());
    case TSlotKind::Bcd:
        // Kept exactly as given: what the database holds is what goes back to it.
        if (value.IsBcd())
            return value;
        return Variant(value.ToBcd());
    case TSlotKind::Str:
        if (value.IsString())
            return value;
        // Bytes put into a text field are read as UTF-8 for wide types and through the ANSI code
        // page otherwise.
        if (value.IsBytes())
            return Variant(IsWideType(FDataType) ? QString::fromUtf8(value.RawBytes()) : AnsiDecode(value.RawBytes()));
        return Variant(value.ToString());
    case TSlotKind::Bytes:
        if (value.IsBytes())
            return value;
        if (value.IsString())
            return Variant(AnsiEncode(value.RawString()));
        return Variant(value.ToBytes());
    // A nested field holds no value of its own, so it reaches the error below.
    case TSlotKind::Nested:
        break;
    }
    DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(FFieldName), FDataSet);
}

void TField::SetValue(const Variant& value)
{
    // A read-only field can still be set in dsInsert, so that a new record can get its values.
    if (ReadOnly && FDataSet->State() != dsInsert)
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(FFieldName), FDataSet);
    FDataSet->SetFieldValue(FIndex, value);
}

void TField::SetAsString(const QString& value)
{
    // An empty text means no value for the types that cannot hold an empty text.
    if (value.isEmpty() && !IsStringType(FDataType) && !IsBlobType(FDataType)) {
        SetValue(Variant::Null());
        return;
    }
    if (IsNumericType(FDataType)) {
        if (IsIntegerType(FDataType)) {
            SetValue(Variant(static_cast<long long>(StrToInt64(value))));
            return;
        }
        if (SlotKindOf(FDataType) == TSlotKind::Bcd) {
            TBcd bcd;
            // The text is parsed with the current decimal separator; text that does not parse
            // raises EConvertError, and nothing is set.
            if (!TBcd::TryParse(value, bcd, FormatSettings().DecimalSeparator))
                throw EConvertError(QStringLiteral("'%1' is not a valid BCD value").arg(value));
            SetValue(Variant(bcd));
            return;
        }
        SetValue(Variant(StrToFloat(value)));
        return;
    }
    if (IsDateTimeType(FDataType)) {
        // The parser is picked by the type, so "12:30" suits an ftTime field but would be read as
        // a date for ftDate.
        SetValue(Variant(FDataType == ftDate ? StrToDate(value)
                         : FDataType == ftTime ? StrToTime(value) : StrToDateTime(value)));
        return;
    }
    if (FDataType == ftBoolean) {
        SetValue(Variant(StrToBool(value)));
        return;
    }
    SetValue(Variant(value));
}

void TField::SetAsInteger(int value) { SetValue(Variant(value)); }
void TField::SetAsLargeInt(qint64 value) { SetValue(Variant(static_cast<long long>(value))); }
void TField::SetAsFloat(double value) { SetValue(Variant(value)); }
void TField::SetAsExtended(long double value) { SetValue(Variant(value)); }
void TField::SetAsBCD(const TBcd& value) { SetValue(Variant(value)); }
void TField::SetAsCurrency(Currency value) { SetValue(Variant(value)); }
void TField::SetAsBoolean(bool value) { SetValue(Variant(value)); }
void TField::SetAsDateTime(TDateTime value) { SetValue(Variant(value)); }
void TField::SetAsBytes(const QByteArray& value) { SetValue(Variant(value)); }
void TField::Clear() { SetValue(Variant::Null()); }
