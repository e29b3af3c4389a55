#include "platform/report/dataset/DBDataset.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/report/ReportModel.h"

namespace {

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
    if (FDataSet && FDataSet->Active() && row >= 0 && row < FDataSet->RecordCount()) FDataSet->SetRecNo(row + 1);
}

int TfrxDBDataset::CurrentRow() const { return FDataSet && FDataSet->Active() ? FDataSet->RecNo() - 1 : -1; }

Variant TfrxDBDataset::Value(const QString& field) const
{
    TField* f = FieldOf(FDataSet, field, FUserName);
    return f->IsNull() ? Variant::Null() : f->AsVariant();
}

QString TfrxDBDataset::DisplayText(const QString& field) const { return FieldOf(FDataSet, field, FUserName)->DisplayText(); }

void TfrxDBDataset::Open()
{
    // A data set in edit or insert state keeps its pending values for the report.
    if (FDataSet && FDataSet->Active() && FDataSet->State() != dsBrowse && FDataSet->State() != dsInactive) FDataSet->Post();
}
