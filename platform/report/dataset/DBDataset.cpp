/*
 * Adapts a client data set to the report's data-source interface. Report rows count from 0 while
 * the data set's record numbers start at 1, so MoveTo and CurrentRow shift by one. Value and
 * DisplayText read the current record, and a missing field raises an error naming the data set by
 * its report user name. Without a data set, or while it is inactive, the record count is 0 and the
 * current row is -1.
 */
#include "platform/report/dataset/DBDataset.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/report/ReportModel.h"

namespace {

// A missing data set is reported the same way as a missing field.
TField* FieldOf(const TClientDataSet* ds, const QString& name, const QString& userName)
{
    TField* f = ds ? ds->FindField(name) : nullptr;
    if (!f) throw EfrxError(QStringLiteral("Unknown field \"%1\" in data set \"%2\"").arg(name, userName));
    return f;
}

}  // namespace

QStringList TfrxDBDataset::FieldNames() const
{
    QStringList r;
    if (FDataSet)
        for (TField* f : FDataSet->FieldList()) r.append(f->FieldName());
    return r;
}

bool TfrxDBDataset::HasField(const QString& field) const { return FDataSet && FDataSet->FindField(field); }

int TfrxDBDataset::RecordCount() const { return FDataSet && FDataSet->Active() ? FDataSet->RecordCount() : 0; }

void TfrxDBDataset::MoveTo(int row)
{
    // Out-of-range rows are ignored. Row 0 selects record 1.
    if (FDataSet && FDataSet->Active() && row >= 0 && row < FDataSet->RecordCount()) FDataSet->SetRecNo(row + 1);
}

int TfrxDBDataset::CurrentRow() const { return FDataSet && FDataSet->Active() ? FDataSet->RecNo() - 1 : -1; }

Variant TfrxDBDataset::Value(const QString& field) const
{
    TField* f = FieldOf(FDataSet, field, FUserName);
    // A null field becomes a Null variant, which the script's comparisons and arithmetic treat as
    // Null.
    return f->IsNull() ? Variant::Null() : f->AsVariant();
}

QString TfrxDBDataset::DisplayText(const QString& field) const { return FieldOf(FDataSet, field, FUserName)->DisplayText(); }

// A width set on the field wins. Otherwise the width comes from the data type, and text types use
// their declared size. Unlisted types and unknown fields give 0.
int TfrxDBDataset::FieldDisplayWidth(const QString& field) const
{
    const TField* f = FDataSet ? FDataSet->FindField(field) : nullptr;
    if (!f) return 0;
    if (f->DisplayWidth > 0) return f->DisplayWidth;
    switch (f->DataType()) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: return f->Size();
    case ftGuid: return 38;
    case ftBoolean: return 5;
    case ftShortint: case ftByte: case ftSmallint: case ftWord: return 6;
    case ftInteger: case ftAutoInc: case ftLongWord: return 10;
    case ftLargeint: return 15;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle: return 14;
    case ftDate: return 10;
    case ftTime: return 8;
    case ftDateTime: case ftTimeStamp: case ftOraTimeStamp: case ftTimeStampOffset: return 19;
    case ftMemo: case ftWideMemo: case ftFmtMemo: return 40;
    default: return 0;
    }
}

void TfrxDBDataset::Open()
{
    // A data set in edit or insert state keeps its pending values for the report.
    if (FDataSet && FDataSet->Active() && FDataSet->State() != dsBrowse && FDataSet->State() != dsInactive) FDataSet->Post();
}
