/*
 * Declares the parameter and parameter list used by statements and remote calls. The value lives
 * in a private Variant reached through Value and the As and SetAs accessors; each SetAs call sets
 * DataType to its matching field type, while SetValue only fills in an unknown one. TParams holds
 * each parameter through a unique_ptr, so references returned by AddParam, Items and ParamByName
 * stay valid as the list grows, until that entry is deleted or the list cleared.
 */
#pragma once
// Parameters of statements and remote calls: name, type, direction and value.
#include "platform/core/Variant.h"
#include "platform/dataset/FieldTypes.h"

#include <QString>
#include <memory>
#include <vector>

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
public:
    TParam() = default;
    TParam(const QString& name, TFieldType type = ftUnknown, TParamType paramType = ptInput);

    QString Name;
    TFieldType DataType = ftUnknown;
    TParamType ParamType = ptInput;
    int Size = 0;
    int Precision = 0;
    int NumericScale = 0;

    const Variant& Value() const { return FValue; }
    // Sets the value; an unknown DataType takes the type of the value (as the platform does).
    void SetValue(const Variant& value);
    // True for both a Null and an empty value.
    bool IsNull() const { return FValue.IsNullOrEmpty(); }
    // Clears the value but keeps DataType, Size and the other settings.
    void Clear() { FValue = Variant::Null(); }

    QString AsString() const { return FValue.ToString(); }
    int AsInteger() const { return FValue.ToInt(); }
    qint64 AsLargeInt() const { return FValue.ToInt64(); }
    double AsFloat() const { return FValue.ToDouble(); }
    Currency AsCurrency() const { return FValue.ToCurrency(); }
    bool AsBoolean() const { return FValue.ToBool(); }
    TDateTime AsDateTime() const { return FValue.ToDateTime(); }
    QByteArray AsBytes() const { return FValue.ToBytes(); }
    void SetAsString(const QString& v) { SetTyped(ftWideString, Variant(v)); }
    void SetAsInteger(int v) { SetTyped(ftInteger, Variant(v)); }
    void SetAsLargeInt(qint64 v) { SetTyped(ftLargeint, Variant(static_cast<long long>(v))); }
    void SetAsFloat(double v) { SetTyped(ftFloat, Variant(v)); }
    void SetAsCurrency(Currency v) { SetTyped(ftCurrency, Variant(v)); }
    void SetAsBoolean(bool v) { SetTyped(ftBoolean, Variant(v)); }
    // Stores the same kind of value as SetAsDateTime; only the recorded type, ftDate, differs.
    void SetAsDate(TDateTime v) { SetTyped(ftDate, Variant(v)); }
    void SetAsDateTime(TDateTime v) { SetTyped(ftDateTime, Variant(v)); }
    void SetAsBytes(const QByteArray& v) { SetTyped(ftBlob, Variant(v)); }
    void SetAsMemo(const QString& v) { SetTyped(ftMemo, Variant(v)); }

    // The field type that matches a Variant's kind (text → ftWideString, integer → ftInteger or
    // ftLargeint, ...).
    static TFieldType FieldTypeOfVariant(const Variant& value);

private:
    // Stores the value exactly as given, with no empty-to-Null step, unlike SetValue.
    void SetTyped(TFieldType type, const Variant& value);
    // Starts as Null, so a new parameter reports IsNull.
    Variant FValue = Variant::Null();
};

class TParams {
public:
    TParams() = default;
    TParams(const TParams& other);
    TParams& operator=(const TParams& other);

    int Count() const { return static_cast<int>(FItems.size()); }
    // Throws EListError when index is outside 0..Count()-1.
    TParam& Items(int index);
    const TParam& Items(int index) const;
    TParam& operator[](int index) { return Items(index); }
    const TParam& operator[](int index) const { return Items(index); }

    // Names are not checked for duplicates; FindParam then returns the earliest of them.
    TParam& AddParam(const QString& name, TFieldType type = ftUnknown, TParamType paramType = ptInput);
    // The same as AddParam, with the name and type arguments in the other order.
    TParam& CreateParam(TFieldType type, const QString& name, TParamType paramType = ptInput)
    {
        return AddParam(name, type, paramType);
    }
    void Delete(int index);
    // Destroys every parameter, so references handed out earlier no longer hold.
    void Clear() { FItems.clear(); }
    // Case-insensitive; nullptr when missing.
    TParam* FindParam(const QString& name);
    const TParam* FindParam(const QString& name) const;
    // Raises EDatabaseError "Parameter '%s' not found" when missing.
    TParam& ParamByName(const QString& name);
    const TParam& ParamByName(const QString& name) const;
    // Copies values (and types) of same-named parameters from source.
    void AssignValues(const TParams& source);

private:
    std::vector<std::unique_ptr<TParam>> FItems;
};
