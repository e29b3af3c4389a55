#include "platform/db/DataSetLoader.h"

#include <charconv>
#include <cstdlib>

TDbFieldMapping FieldMappingOf(const TDbColumn& c)
{
    switch (c.Type) {
    case TDbColumnType::Boolean: return {ftBoolean, 0, 0};
    case TDbColumnType::TinyInt:
    case TDbColumnType::SmallInt: return {ftSmallint, 0, 0};
    case TDbColumnType::Integer: return {c.AutoIncrement ? ftAutoInc : ftInteger, 0, 0};
    case TDbColumnType::LargeInt: return {ftLargeint, 0, 0};
    case TDbColumnType::Float: return {ftFloat, 0, 0};
    case TDbColumnType::Decimal: return {ftFMTBcd, c.Scale, c.Precision};
    case TDbColumnType::String: return {ftWideString, c.Size, 0};
    case TDbColumnType::FixedString: return {ftFixedWideChar, c.Size, 0};
    case TDbColumnType::Memo: return {ftWideMemo, 0, 0};
    case TDbColumnType::Bytes: return {ftBytes, c.Size, 0};
    case TDbColumnType::VarBytes: return {ftVarBytes, c.Size, 0};
    case TDbColumnType::Blob: return {ftBlob, 0, 0};
    case TDbColumnType::Date: return {ftDate, 0, 0};
    case TDbColumnType::Time: return {ftTime, 0, 0};
    case TDbColumnType::DateTime: return {ftDateTime, 0, 0};
    case TDbColumnType::Unknown: break;
    }
    return {ftWideMemo, 0, 0};
}

TDbDataSetLoader::TDbDataSetLoader(TClientDataSet& dataSet, bool requiredFields)
    : FDataSet(dataSet), FRequiredFields(requiredFields)
{
}

TDbDataSetLoader::~TDbDataSetLoader()
{
    // A failed fetch leaves the rows read so far, never a data set stuck in bulk mode.
    if (FLoading) {
        try {
            FDataSet.EndBulkLoad();
        } catch (...) {
        }
    }
}

void TDbDataSetLoader::BeginResult(const TDbColumns& columns)
{
    FHadResult = true;
    FColumns = columns;
    FDataSet.Close();
    FDataSet.ClearFields();
    TFieldDefs& defs = FDataSet.FieldDefs();
    defs.Clear();
    FTypes.clear();
    for (const TDbColumn& c : columns) {
        const TDbFieldMapping m = FieldMappingOf(c);
        // A result may repeat a name (SELECT a.ID, b.ID); the data set needs distinct names.
        QString name = c.Name;
        for (int n = 1; defs.IndexOf(name) >= 0; ++n)
            name = c.Name + u'_' + QString::number(n);
        TFieldDef& def = defs.Add(name, m.Type, m.Size, FRequiredFields && c.Required);
        def.Precision = m.Precision;
        def.Origin = c.Origin();
        if (c.Key)
            def.ProviderFlags |= pfInKey;
        FTypes.push_back(m.Type);
    }
    FDataSet.CreateDataSet();
    for (int i = 0; i < FDataSet.FieldCount(); ++i) {
        TField* f = FDataSet.Fields(i);
        f->Required = defs[i].Required;
        f->Origin = defs[i].Origin;
        f->ProviderFlags = defs[i].ProviderFlags;
    }
    FRow.assign(columns.size(), Variant());
    FDataSet.BeginBulkLoad();
    FLoading = true;
}

namespace {

template <typename T>
bool ParseNumber(const TDbCell& cell, T& value)
{
    const char* end = cell.Data + cell.Length;
    const auto r = std::from_chars(cell.Data, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

} // namespace

Variant TDbDataSetLoader::Convert(int index, const TDbCell& cell) const
{
    const TFieldType type = FTypes[size_t(index)];
    switch (cell.Kind) {
    case TDbCell::kNull: return Variant::Null();
    case TDbCell::kInteger:
        switch (type) {
        case ftBoolean: return Variant(cell.Int != 0);
        case ftFloat: return Variant(static_cast<double>(cell.Int));
        case ftFMTBcd: return Variant(static_cast<long double>(cell.Int));
        case ftDate: case ftTime: case ftDateTime: return Variant(TDateTime(static_cast<double>(cell.Int)));
        case ftWideString: case ftFixedWideChar: case ftWideMemo: return Variant(QString::number(cell.Int));
        default: return Variant(static_cast<long long>(cell.Int));
        }
    case TDbCell::kFloat:
        switch (type) {
        case ftFMTBcd: return Variant(static_cast<long double>(cell.Float));
        case ftSmallint: case ftInteger: case ftAutoInc: case ftLargeint:
            return Variant(static_cast<long long>(std::llround(cell.Float)));
        case ftBoolean: return Variant(cell.Float != 0);
        // A date stored as a Julian day number (SQLite's own date functions).
        case ftDate: case ftTime: case ftDateTime: return Variant(TDateTime(cell.Float - 2415018.5));
        case ftWideString: case ftFixedWideChar: case ftWideMemo: return Variant(QString::number(cell.Float, 'g', 17));
        default: return Variant(cell.Float);
        }
    case TDbCell::kText:
    case TDbCell::kBlob:
        break;
    }
    switch (type) {
    case ftSmallint: case ftInteger: case ftAutoInc: case ftLargeint: {
        long long v = 0;
        if (ParseNumber(cell, v))
            return Variant(v);
        unsigned long long u = 0;  // BIGINT UNSIGNED beyond the signed range keeps its bits
        if (ParseNumber(cell, u))
            return Variant(u);
        break;
    }
    case ftBoolean: {
        long long v = 0;
        if (ParseNumber(cell, v))
            return Variant(v != 0);
        break;
    }
    case ftFloat: {
        double v = 0;
        if (ParseNumber(cell, v))
            return Variant(v);
        break;
    }
    case ftFMTBcd: {
        long double v = 0;
        if (ParseNumber(cell, v))
            return Variant(v);
        break;
    }
    case ftDate: case ftTime: case ftDateTime: {
        TDateTime v;
        if (ParseDbDateTime(cell.Data, cell.Length, v))
            return Variant(v);
        break;
    }
    case ftBytes: case ftVarBytes: case ftBlob: return Variant(QByteArray(cell.Data, cell.Length));
    default: return Variant(QString::fromUtf8(cell.Data, cell.Length));
    }
    // A value the column type does not describe (SQLite keeps any value in any column): as text.
    return Variant(QString::fromUtf8(cell.Data, cell.Length));
}

void TDbDataSetLoader::AddRow(const TDbCell* cells, int count)
{
    for (int i = 0; i < count; ++i)
        FRow[size_t(i)] = Convert(i, cells[i]);
    FDataSet.AppendRow(FRow.data(), count);
}

void TDbDataSetLoader::EndResult()
{
    if (FLoading) {
        FLoading = false;
        FDataSet.EndBulkLoad();
        FDataSet.First();
    }
}
