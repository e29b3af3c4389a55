/*
 * Fills a client data set from a database result one row at a time. BeginResult maps each column
 * to a field type, a name rule from FMapRules taking precedence over the column's own type,
 * rebuilds the data set's structure and starts a bulk load; AddRow converts each cell to its
 * column's type, and EndResult ends the load and moves to the first row. When a cell does not fit,
 * Retype changes that column's type and reloads the rows read so far, so one odd value turns a
 * whole column into small integers, text or bytes instead of failing. FLoading records whether a
 * bulk load is open, and the destructor closes one left open.
 */
#include "platform/db/DataSetLoader.h"

#include "platform/core/DateUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The middle number is the size, except for decimals where it carries the scale; precision comes
// last. Unknown columns become wide memos so any value can be kept as text.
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

void TDAMapRules::AddFieldNameRule(const QString& AFieldName, TFieldType AFieldType)
{
    // A length of -1 means the rule sets none, and the column's own size is used.
    FRules.append({AFieldName, AFieldType, -1});
}

void TDAMapRules::AddFieldNameRule(const QString& AFieldName, TFieldType AFieldType, int AFieldLength)
{
    FRules.append({AFieldName, AFieldType, AFieldLength});
}

const TDAFieldNameRule* TDAMapRules::Find(const QString& AFieldName) const
{
    // Searched from the end, so the rule added last for a name wins.
    for (qsizetype i = FRules.size() - 1; i >= 0; --i)
        if (FRules[i].FieldName.compare(AFieldName, Qt::CaseInsensitive) == 0)
            return &FRules[i];
    return nullptr;
}

TDbFieldMapping FieldMappingOf(const TDbColumn& c, const TDAFieldNameRule& rule)
{
    const bool sized = rule.FieldLength >= 0;
    switch (rule.FieldType) {
    case ftString: case ftWideString: case ftGuid:
        // Without a rule length the column size is used, or 255 when the column reports none: an
        // ftString rule on a size-0 column gives ftWideString of 255.
        return {ftWideString, sized ? rule.FieldLength : (c.Size > 0 ? c.Size : 255), 0};
    case ftFixedChar: case ftFixedWideChar:
        return {ftFixedWideChar, sized ? rule.FieldLength : (c.Size > 0 ? c.Size : 255), 0};
    case ftMemo: case ftWideMemo: case ftFmtMemo: return {ftWideMemo, 0, 0};
    case ftSmallint: case ftShortint: case ftByte: return {ftSmallint, 0, 0};
    case ftInteger: case ftWord: return {ftInteger, 0, 0};
    case ftAutoInc: return {ftAutoInc, 0, 0};
    case ftLargeint: case ftLongWord: return {ftLargeint, 0, 0};
    case ftBoolean: return {ftBoolean, 0, 0};
    // Every floating and money type is loaded as ftFloat.
    case ftFloat: case ftSingle: case ftExtended: case ftCurrency: return {ftFloat, 0, 0};
    case ftBCD: case ftFMTBcd:
        // Only a decimal column has a scale and precision to keep; any other column gets scale 6
        // and precision 20.
        return {ftFMTBcd, c.Type == TDbColumnType::Decimal ? c.Scale : 6, c.Type == TDbColumnType::Decimal ? c.Precision : 20};
    case ftDate: return {ftDate, 0, 0};
    case ftTime: return {ftTime, 0, 0};
    case ftDateTime: case ftTimeStamp: return {ftDateTime, 0, 0};
    case ftBytes: return {ftBytes, sized ? rule.FieldLength : c.Size, 0};
    case ftVarBytes: return {ftVarBytes, sized ? rule.FieldLength : c.Size, 0};
    case ftBlob: case ftGraphic: case ftTypedBinary: return {ftBlob, 0, 0};
    // Types no case handles fall back to the column's own mapping.
    default: return FieldMappingOf(c);
    }
}

TDbDataSetLoader::TDbDataSetLoader(TClientDataSet& dataSet, bool requiredFields)
    : FDataSet(dataSet), FRequiredFields(requiredFields)
{
}

TDbDataSetLoader::~TDbDataSetLoader()
{
    // A failed fetch leaves the rows read so far, never a data set stuck in bulk mode.
    if (FLoading) {
        // Exceptions are swallowed, because one leaving a destructor would end the program.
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
    FMappings.clear();
    FTypes.clear();
    for (const TDbColumn& c : columns) {
        const TDAFieldNameRule* rule = FMapRules ? FMapRules->Find(c.Name) : nullptr;
        FMappings.push_back(rule ? FieldMappingOf(c, *rule) : FieldMappingOf(c));
        FTypes.push_back(FMappings.back().Type);
    }
    CreateStructure();
    // FRow is reused for every row, one Variant per column.
    FRow.assign(columns.size(), Variant());
    // The load starts only once the structure exists, and FLoading is set last so the destructor
    // never ends a load that did not begin.
    FDataSet.BeginBulkLoad();
    FLoading = true;
}

void TDbDataSetLoader::CreateStructure()
{
    // Closing and clearing drops any rows already loaded; Retype copies them out before calling
    // this.
    FDataSet.Close();
    FDataSet.ClearFields();
    TFieldDefs& defs = FDataSet.FieldDefs();
    defs.Clear();
    for (int i = 0; i < FColumns.size(); ++i) {
        const TDbColumn& c = FColumns[i];
        const TDbFieldMapping& m = FMappings[size_t(i)];
        // A result may repeat a name (SELECT a.ID, b.ID); the data set needs distinct names.
        QString name = c.Name;
        // The suffix counts up until the name is free: ID, ID, ID gives ID, ID_1, ID_2.
        for (int n = 1; defs.IndexOf(name) >= 0; ++n)
            name = c.Name + u'_' + QString::number(n);
        TFieldDef& def = defs.Add(name, m.Type, m.Size, FRequiredFields && c.Required);
        def.Precision = m.Precision;
        def.Origin = c.Origin();
        if (c.Key)
            def.ProviderFlags |= pfInKey;
    }
    FDataSet.CreateDataSet();
    // Fields are matched to defs by position, and Required, Origin and ProviderFlags are copied
    // onto each.
    for (int i = 0; i < FDataSet.FieldCount(); ++i) {
        TField* f = FDataSet.Fields(i);
        f->Required = defs[i].Required;
        f->Origin = defs[i].Origin;
        f->ProviderFlags = defs[i].ProviderFlags;
    }
}

namespace {

template <typename T>
bool ParseNumber(const TDbCell& cell, T& value)
{
    // The whole cell must be consumed: "12a", " 12" and empty text fail, and from_chars accepts no
    // leading '+'.
    const char* end = cell.Data + cell.Length;
    const auto r = std::from_chars(cell.Data, end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// The shortest text that reads back as the same double (0.1, not 0.10000000000000001).
QString ShortestText(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), value);
    return QString::fromLatin1(buf, r.ptr - buf);
}

bool IsIntegral(double value)
{
    // The range [-2^63, 2^63) keeps the later cast to long long defined; 1e19 and 2^63 itself
    // fail.
    return std::isfinite(value) && std::trunc(value) == value && value >= -9223372036854775808.0 &&
           value < 9223372036854775808.0;
}

bool IsZeroDate(const TDbCell& cell)
{
    // A prefix match, so a zero date followed by a time also counts.
    return cell.Length >= 10 && std::memcmp(cell.Data, "0000-00-00", 10) == 0;
}

// A Boolean column holding another number is carried on as a small integer; any other misfit
// turns its column into text (or bytes).
bool IsSmallInteger(const TDbCell& cell)
{
    long long v = 0;
    switch (cell.Kind) {
    case TDbCell::kInteger: v = cell.Int; break;
    case TDbCell::kFloat:
        if (!IsIntegral(cell.Float))
            return false;
        v = static_cast<long long>(cell.Float);
        break;
    case TDbCell::kText:
        if (!ParseNumber(cell, v))
            return false;
        break;
    default: return false;
    }
    // The 16-bit range: 2 is small, 40000 and 1.5 are not.
    return v >= -32768 && v <= 32767;
}

bool IsTextField(TFieldType t)
{
    return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo;
}

// A value already loaded, as the text of the column it turns into (what it was read from).
QString TextOf(TFieldType type, const Variant& v)
{
    switch (type) {
    case ftDate: return FormatDbDate(v.ToDateTime());
    case ftTime: return FormatDbTime(v.ToDateTime());
    case ftDateTime: return FormatDbDateTime(v.ToDateTime());
    // Booleans go back as "1" and "0", the numbers they were read from.
    case ftBoolean: return v.ToBool() ? QStringLiteral("1") : QStringLiteral("0");
    case ftFloat: return ShortestText(v.ToDouble());
    default: break;
    }
    if (v.IsBytes())
        return QString::fromUtf8(v.RawBytes());
    return v.IsBcd() ? v.RawString() : v.ToString();
}

} // namespace

// Returns false when the cell does not fit the column's current type and leaves value untouched,
// so AddRow can decide what to do.
bool TDbDataSetLoader::Convert(int index, const TDbCell& cell, Variant& value) const
{
    const TFieldType type = FTypes[size_t(index)];
    switch (cell.Kind) {
    case TDbCell::kNull: value = Variant::Null(); return true;
    case TDbCell::kInteger:
        switch (type) {
        case ftBoolean:
            // A TINYINT(1) may hold any small number: only 0 and 1 are Booleans.
            if (cell.Int != 0 && cell.Int != 1)
                return false;
            value = Variant(cell.Int != 0);
            return true;
        case ftFloat: value = Variant(static_cast<double>(cell.Int)); return true;
        case ftFMTBcd: value = Variant(TBcd::FromInt64(cell.Int)); return true;
        // A number is no date: SQLite's Unix times and day numbers are delivered as they stand.
        case ftDate: case ftTime: case ftDateTime: return false;
        case ftWideString: case ftFixedWideChar: case ftWideMemo: value = Variant(QString::number(cell.Int)); return true;
        default: value = Variant(static_cast<long long>(cell.Int)); return true;
        }
    case TDbCell::kFloat:
        switch (type) {
        case ftFMTBcd:
            // Infinity and NaN have no decimal form.
            if (!std::isfinite(cell.Float))
                return false;
            value = Variant(TBcd::FromDouble(cell.Float));
            return true;
        case ftSmallint: case ftInteger: case ftAutoInc: case ftLargeint:
            if (!IsIntegral(cell.Float))
                return false;
            value = Variant(static_cast<long long>(cell.Float));
            return true;
        case ftBoolean:
            if (cell.Float != 0 && cell.Float != 1)
                return false;
            value = Variant(cell.Float != 0);
            return true;
        case ftDate: case ftTime: case ftDateTime: return false;
        case ftWideString: case ftFixedWideChar: case ftWideMemo: value = Variant(ShortestText(cell.Float)); return true;
        default: value = Variant(cell.Float); return true;
        }
    case TDbCell::kText:
    case TDbCell::kBlob:
        break;
    }
    // A blob fits only text and binary columns; in a numeric or date column it is a misfit.
    if (cell.Kind == TDbCell::kBlob && !IsTextField(type) && !IsBinaryType(type))
        return false;
    switch (type) {
    case ftSmallint: case ftInteger: case ftAutoInc: case ftLargeint: {
        long long v = 0;
        if (!ParseNumber(cell, v))
            return false;
        value = Variant(v);
        return true;
    }
    case ftBoolean: {
        long long v = 0;
        if (!ParseNumber(cell, v) || (v != 0 && v != 1))
            return false;
        value = Variant(v != 0);
        return true;
    }
    case ftFloat: {
        double v = 0;
        if (!ParseNumber(cell, v))
            return false;
        value = Variant(v);
        return true;
    }
    case ftFMTBcd: {
        TBcd v;
        if (!TBcd::TryParse(QString::fromLatin1(cell.Data, cell.Length), v))
            return false;
        value = Variant(v);
        return true;
    }
    case ftDate: case ftDateTime: {
        // The server's zero date is no day at all: it stays the server's text, never 1899-12-30.
        if (IsZeroDate(cell))
            return false;
        TDateTime v;
        // The server's own format is tried first, then ISO 8601.
        if (!ParseDbDateTime(cell.Data, cell.Length, v) &&
            !TryISO8601ToDate(QString::fromUtf8(cell.Data, cell.Length), v))
            return false;
        // A date column keeps no time: a value with one is not a date.
        if (type == ftDate && v.Val != std::trunc(v.Val))
            return false;
        value = Variant(v);
        return true;
    }
    case ftTime: {
        // Times of day only; a server's longer or negative spans stay text.
        TDateTime v;
        // The value must lie in [0, 1), within one day.
        if (!ParseDbDateTime(cell.Data, cell.Length, v) || v.Val < 0 || v.Val >= 1)
            return false;
        value = Variant(v);
        return true;
    }
    case ftBytes: case ftVarBytes: case ftBlob: value = Variant(QByteArray(cell.Data, cell.Length)); return true;
    // Text columns take the bytes as UTF-8.
    default: value = Variant(QString::fromUtf8(cell.Data, cell.Length)); return true;
    }
}

// The value a cell gets once its column became a memo or blob. Retype runs first, so FTypes
// already holds the new type: a number becomes its text, stored as UTF-8 bytes when the column is
// binary.
Variant TDbDataSetLoader::Fallback(int index, const TDbCell& cell) const
{
    QString text;
    switch (cell.Kind) {
    case TDbCell::kNull: return Variant::Null();
    case TDbCell::kInteger: text = QString::number(cell.Int); break;
    case TDbCell::kFloat: text = ShortestText(cell.Float); break;
    case TDbCell::kText:
    case TDbCell::kBlob:
        if (IsBinaryType(FTypes[size_t(index)]))
            return Variant(QByteArray(cell.Data, cell.Length));
        return Variant(QString::fromUtf8(cell.Data, cell.Length));
    }
    if (IsBinaryType(FTypes[size_t(index)]))
        return Variant(text.toUtf8());
    return Variant(text);
}

// The rows loaded so far are copied into a temporary data set with the old structure, the column's
// type changes, the structure is rebuilt, and the rows are appended again, converting only the
// changed column. FLoading is false while no load is open, so an exception during the copy leaves
// the destructor nothing to end.
void TDbDataSetLoader::Retype(int index, TFieldType type)
{
    const TFieldType old = FTypes[size_t(index)];
    FDataSet.EndBulkLoad();
    FLoading = false;
    const int rows = FDataSet.RecordCount();
    const int n = FDataSet.FieldCount();
    // The rows so far, kept aside while the structure changes.
    TClientDataSet kept;
    kept.FieldDefs() = FDataSet.FieldDefs();
    kept.CreateDataSet();
    kept.BeginBulkLoad(rows);
    std::vector<Variant> row(static_cast<size_t>(n));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < n; ++c)
            row[size_t(c)] = FDataSet.RecordValue(r, c);
        kept.AppendRow(row.data(), n);
    }
    kept.EndBulkLoad();

    FTypes[size_t(index)] = type;
    // The new mapping carries no size or precision.
    FMappings[size_t(index)] = {type, 0, 0};
    CreateStructure();
    FDataSet.BeginBulkLoad(rows);
    FLoading = true;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < n; ++c) {
            Variant v = kept.RecordValue(r, c);
            // From Boolean to Smallint, loaded true and false become 1 and 0.
            if (c == index && !v.IsNullOrEmpty() && type == ftSmallint) {
                v = Variant(static_cast<long long>(v.ToBool() ? 1 : 0));
            } else if (c == index && !v.IsNullOrEmpty()) {
                // Other retypes store the text of the old value: an integer 5 becomes "5" in a
                // memo.
                const QString text = TextOf(old, v);
                v = IsBinaryType(type) ? Variant(text.toUtf8()) : Variant(text);
            }
            row[size_t(c)] = v;
        }
        FDataSet.AppendRow(row.data(), n);
    }
}

void TDbDataSetLoader::AddRow(const TDbCell* cells, int count)
{
    for (int i = 0; i < count; ++i) {
        Variant& v = FRow[size_t(i)];
        // Cells before i already sit in FRow under types Retype leaves alone, and the current row
        // is not yet in the data set, so it is not reloaded.
        if (!Convert(i, cells[i], v)) {
            if (FTypes[size_t(i)] == ftBoolean && IsSmallInteger(cells[i])) {
                // A Boolean column meeting 2 becomes ftSmallint and the cell is converted again
                // under that type.
                Retype(i, ftSmallint);
                Convert(i, cells[i], v);
                continue;
            }
            // Any other misfit turns the column into ftBlob for blob cells and ftWideMemo
            // otherwise.
            Retype(i, cells[i].Kind == TDbCell::kBlob ? ftBlob : ftWideMemo);
            v = Fallback(i, cells[i]);
        }
    }
    FDataSet.AppendRow(FRow.data(), count);
}

void TDbDataSetLoader::EndResult()
{
    // Does nothing when no result began; First puts the data set on its first row.
    if (FLoading) {
        FLoading = false;
        FDataSet.EndBulkLoad();
        FDataSet.First();
    }
}
