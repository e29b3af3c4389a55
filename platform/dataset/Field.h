#pragma once
// Typed fields: the window onto one column of a data set's current record.
#include "platform/core/Variant.h"
#include "platform/dataset/FieldDefs.h"

#include <QByteArray>
#include <QString>

class TClientDataSet;

class TField {
public:
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TClientDataSet* DataSet() const { return FDataSet; }
    // The field's component name (persistent fields made by CreateField carry one).
    QString Name;
    QString FieldName() const { return FFieldName; }
    // The name among object fields; the field name for ordinary fields.
    QString FullName() const { return FFieldName; }
    TFieldType DataType() const { return FDataType; }
    // The platform's field class ("TStringField", "TDataSetField", ...).
    QString ClassName() const { return FieldClassName(FDataType); }
    int Size() const { return FSize; }
    int Precision() const { return FPrecision; }
    TFieldKind FieldKind() const { return FFieldKind; }
    // Position among the data set's fields, from 0.
    int Index() const { return FIndex; }
    // Position among the data set's fields, from 1 (the platform's FieldNo).
    int FieldNo() const { return FIndex + 1; }

    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    QString Origin;
    TProviderFlags ProviderFlags = TProviderFlags(pfInUpdate | pfInWhere);
    QString DisplayLabel;     // empty: the field name
    QString DisplayFormat;    // numbers: FormatFloat pattern; dates: FormatDateTime pattern
    int DisplayWidth = 0;     // 0: from the size
    QString GetDisplayLabel() const { return DisplayLabel.isEmpty() ? FFieldName : DisplayLabel; }

    // Values of the current record. Reading a Null gives 0 / "" / False as the platform does.
    bool IsNull() const;
    Variant Value() const;
    Variant AsVariant() const { return Value(); }
    QString AsString() const;
    int AsInteger() const;
    qint64 AsLargeInt() const;
    double AsFloat() const;
    long double AsExtended() const;
    // Exact for BCD fields (every digit the column holds); others as Variant::ToBcd converts.
    TBcd AsBCD() const;
    Currency AsCurrency() const;
    bool AsBoolean() const;
    TDateTime AsDateTime() const;
    QByteArray AsBytes() const;
    // The text a grid shows: DisplayFormat applied to numbers and dates; memo texts; "(BLOB)" style
    // captions are left to the grid.
    QString DisplayText() const;
    // The value before the current edit (or as last merged); the current value for new records.
    Variant OldValue() const;

    // Writing needs the data set in edit or insert state (EDatabaseError otherwise). Values are
    // converted to the field's type; a value that does not convert raises.
    void SetValue(const Variant& value);
    void SetAsString(const QString& value);
    void SetAsInteger(int value);
    void SetAsLargeInt(qint64 value);
    void SetAsFloat(double value);
    void SetAsExtended(long double value);
    void SetAsBCD(const TBcd& value);
    void SetAsCurrency(Currency value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(TDateTime value);
    void SetAsBytes(const QByteArray& value);
    void Clear();  // sets Null

    // Converts a value to what a field of this type stores (raises EConvertError / EVariantTypeCastError).
    Variant ConvertValue(const Variant& value) const;

protected:
    friend class TClientDataSet;
    friend struct TClientDataSetPrivate;
    TField(TClientDataSet* dataSet, const QString& fieldName, TFieldType type, int size, TFieldKind kind);

    TClientDataSet* FDataSet;
    QString FFieldName;
    TFieldType FDataType;
    int FSize;
    int FPrecision = 0;
    TFieldKind FFieldKind;
    int FIndex = -1;
};

// A field of type ftDataSet: its value is a data set of its own, holding the rows that belong to
// the parent's current record.
class TDataSetField : public TField {
public:
    ~TDataSetField() override;
    TClientDataSet* NestedDataSet() const { return FNested; }

private:
    friend class TClientDataSet;
    friend struct TClientDataSetPrivate;
    TDataSetField(TClientDataSet* dataSet, const QString& fieldName, TFieldKind kind);
    TClientDataSet* FNested = nullptr;
};
