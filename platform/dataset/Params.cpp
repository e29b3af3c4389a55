/*
 * TParam keeps a parameter's name, field type, direction and Variant value; TParams owns a list of
 * them on the heap and finds them by name without regard to case. A parameter whose type is still
 * ftUnknown takes the type of the first value given to it, while the typed setters set the type
 * outright. Copying a list copies every parameter, and AssignValues moves values between lists by
 * name.
 */
#include "platform/dataset/Params.h"

TParam::TParam(const QString& name, TFieldType type, TParamType paramType)
    : Name(name), DataType(type), ParamType(paramType)
{
}

TFieldType TParam::FieldTypeOfVariant(const Variant& value)
{
    switch (value.Type()) {
    case TVarType::Integer:
        // Values that fit 32 bits become ftInteger; 3000000000 becomes ftLargeint. Any kind not
        // listed here gives ftUnknown.
        return (value.RawInt() >= INT32_MIN && value.RawInt() <= INT32_MAX) ? ftInteger : ftLargeint;
    case TVarType::Double: return ftFloat;
    case TVarType::Extended: return ftExtended;
    case TVarType::Currency: return ftCurrency;
    case TVarType::Date: return ftDateTime;
    case TVarType::Boolean: return ftBoolean;
    case TVarType::String: return ftWideString;
    case TVarType::Bytes: return ftBlob;
    case TVarType::FMTBcd: return ftFMTBcd;
    default: return ftUnknown;
    }
}

void TParam::SetValue(const Variant& value)
{
    // Only an untyped parameter infers its type; once it has one, later values keep it.
    if (DataType == ftUnknown)
        DataType = FieldTypeOfVariant(value);
    // An empty Variant is stored as Null, so later reads see one form of no value.
    FValue = value.IsEmpty() ? Variant::Null() : value;
}

void TParam::SetTyped(TFieldType type, const Variant& value)
{
    DataType = type;
    FValue = value;
}

TParams::TParams(const TParams& other) { *this = other; }

TParams& TParams::operator=(const TParams& other)
{
    // Without this check, clearing FItems would destroy the very items about to be copied.
    if (this == &other)
        return *this;
    FItems.clear();
    for (const auto& p : other.FItems)
        FItems.push_back(std::make_unique<TParam>(*p));
    return *this;
}

TParam& TParams::Items(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *FItems[index];
}

const TParam& TParams::Items(int index) const { return const_cast<TParams*>(this)->Items(index); }

TParam& TParams::AddParam(const QString& name, TFieldType type, TParamType paramType)
{
    FItems.push_back(std::make_unique<TParam>(name, type, paramType));
    return *FItems.back();
}

void TParams::Delete(int index)
{
    // Called only for its bounds check, which throws EListError before erase could be given an
    // invalid iterator.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

TParam* TParams::FindParam(const QString& name)
{
    // A linear, case-insensitive search; with duplicate names the one added first wins.
    for (auto& p : FItems)
        if (p->Name.compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

const TParam* TParams::FindParam(const QString& name) const
{
    return const_cast<TParams*>(this)->FindParam(name);
}

TParam& TParams::ParamByName(const QString& name)
{
    if (TParam* p = FindParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

const TParam& TParams::ParamByName(const QString& name) const
{
    return const_cast<TParams*>(this)->ParamByName(name);
}

void TParams::AssignValues(const TParams& source)
{
    for (const auto& s : source.FItems)
        if (TParam* p = FindParam(s->Name)) {
            p->DataType = s->DataType;
            p->SetValue(s->Value());
        }
}
