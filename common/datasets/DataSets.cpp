/*
 * Helpers over TClientDataSet that build data sets and fields, and find fields by name with a
 * fallback to their Origin. They also read and write several fields named in a semicolon list,
 * fill defaults, copy records with nested data sets, load packets from text, set filters, round
 * numbers and fetch required JSON members. The multi-field reads and writes go through
 * GetFieldList and FieldByNameEx, which resolve every name before any value is touched. The
 * functions keep no state of their own and act only on the data set passed in.
 */
#include "common/datasets/DataSets.h"

#include "common/util/Util.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Exception.h"

#include <cmath>

namespace {
// Each piece is trimmed and empty pieces are dropped, so "A; ;B;" gives A and B.
QStringList SplitFieldNames(const QString& names)
{
    QStringList out;
    for (const QString& n : names.split(u';')) {
        const QString t = n.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

std::string Key(const QString& name) { return name.toStdString(); }

template <typename Json>
const Json& Require(const Json& object, const QString& name)
{
    // A non-object value is treated as having no members, so it raises the same not-found message.
    if (object.is_object()) {
        auto it = object.find(Key(name));
        if (it != object.end())
            return *it;
    }
    throw Exception(FormatParams(QStringLiteral("\"{0}\" not found in JSON Object"), {name}));
}
}  // namespace

std::unique_ptr<TClientDataSet> NewClientDataSet() { return std::make_unique<TClientDataSet>(); }

std::unique_ptr<TClientDataSet> CreateSessionDataSet()
{
    auto ds = NewClientDataSet();
    struct Def {
        const char* Name;
        TFieldType Type;
        int Size;
    };
    // These definitions go to the data set's own CreateField, not the free CreateField below, so
    // its doubling of wide-string sizes does not apply. CreateDataSet runs only after all six
    // fields exist.
    static const Def defs[] = {{"ComputerID", ftString, 2000}, {"StoreID", ftInteger, 0},
                               {"Machine", ftWideString, 30},  {"UserID", ftInteger, 0},
                               {"UserAuthID", ftInteger, 0},   {"Register", ftWideString, 36}};
    for (const Def& d : defs)
        ds->CreateField(QString::fromLatin1(d.Name), d.Type, d.Size)->Name = QString::fromLatin1(d.Name);
    ds->CreateDataSet();
    return ds;
}

TField* CreateField(TClientDataSet* dataSet, TFieldType fieldType, const QString& name, TFieldKind fieldKind, int size)
{
    // A wide string gets twice the given size, so 30 becomes 60. Every listed non-text type gets 0
    // whatever size is passed, and an unlisted type throws before any field is created.
    int fieldSize = 0;
    switch (fieldType) {
    case ftString: fieldSize = size; break;
    case ftWideString: fieldSize = size * 2; break;
    case ftInteger: case ftFloat: case ftDate: case ftTime: case ftDateTime: case ftBlob: case ftMemo:
    case ftLargeint: case ftDataSet: case ftWideMemo: case ftExtended: case ftSingle:
        break;
    default:
        throw Exception(QStringLiteral("Field type \"%1\" not supported in CreateField method").arg(FieldTypeName(fieldType)));
    }
    TField* field = dataSet->CreateField(name, fieldType, fieldSize, fieldKind);
    field->Name = name;
    return field;
}

void CreateFieldsFromDefs(TClientDataSet* dataSet, const TFieldDefs& fieldDefs, bool skipNested)
{
    for (int i = 0; i < fieldDefs.Count(); ++i) {
        const TFieldDef& def = fieldDefs[i];
        // When nested definitions are kept, the nested data set only receives its child
        // definitions; this function creates no fields inside it.
        if (def.DataType == ftDataSet && skipNested)
            continue;
        TField* f = CreateField(dataSet, def.DataType, def.Name, fkData, def.Size);
        if (def.DataType == ftDataSet)
            static_cast<TDataSetField*>(f)->NestedDataSet()->FieldDefs() = def.ChildDefs();
    }
}

void AddFieldDef(TClientDataSet* dataSet, const QString& name, TFieldType fieldType, int size)
{
    // Definitions change only on a closed data set. Reopening it with CreateDataSet leaves it
    // empty even when the name already existed and nothing was added.
    dataSet->Close();
    if (dataSet->FieldDefs().IndexOf(name) < 0)
        dataSet->FieldDefs().Add(name, fieldType, size, false);
    dataSet->CreateDataSet();
}

TField* FindFieldEx(const TClientDataSet* dataSet, const QString& name)
{
    // An exact FindField match wins. Only then is Origin searched, in field-list order, and an
    // empty Origin never matches.
    if (TField* f = dataSet->FindField(name))
        return f;
    for (TField* f : dataSet->FieldList())
        if (!f->Origin.isEmpty() && f->Origin.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField* FieldByNameEx(const TClientDataSet* dataSet, const QString& name)
{
    if (TField* f = FindFieldEx(dataSet, name))
        return f;
    // The function has no return after this call, so it relies on DatabaseError to throw.
    DatabaseError(QStringLiteral("Field '%1' not found").arg(name), dataSet);
}

void GetFieldList(const TClientDataSet* dataSet, QList<TField*>* list, const QString& names)
{
    // Every name is resolved even when list is null, so a call without a list still raises on an
    // unknown name.
    for (const QString& n : SplitFieldNames(names)) {
        TField* f = FieldByNameEx(dataSet, n);
        if (list)
            list->append(f);
    }
}

TVariantList GetFieldValues(const TClientDataSet* dataSet, const QString& names)
{
    TVariantList values;
    // The semicolon decides the path: "A;B" goes through GetFieldList, while "A" is trimmed and
    // looked up alone. "A;" also takes the list path and gives one value.
    if (names.contains(u';')) {
        QList<TField*> fields;
        GetFieldList(dataSet, &fields, names);
        for (TField* f : fields)
            values.append(f->Value());
    } else {
        values.append(FieldByNameEx(dataSet, names.trimmed())->Value());
    }
    return values;
}

void SetFieldValues(TClientDataSet* dataSet, const QString& names, const TVariantList& values)
{
    if (names.contains(u';')) {
        QList<TField*> fields;
        GetFieldList(dataSet, &fields, names);
        // Extra values are ignored. Too few values raise before any field is set.
        if (values.size() < fields.size())
            throw EVariantError(QStringLiteral("Variant array index out of bounds"));
        for (qsizetype i = 0; i < fields.size(); ++i)
            fields[i]->SetValue(values[i]);
    } else {
        if (values.isEmpty())
            throw EVariantError(QStringLiteral("Variant array index out of bounds"));
        FieldByNameEx(dataSet, names.trimmed())->SetValue(values[0]);
    }
}

void SetFieldValues(TClientDataSet* dataSet, const QString& names, const Variant& value)
{
    if (names.contains(u';')) {
        // With several names, the single value becomes a one-element list: "A;B" raises the
        // out-of-bounds error, while "A;" sets A.
        SetFieldValues(dataSet, names, TVariantList{value});
        return;
    }
    FieldByNameEx(dataSet, names.trimmed())->SetValue(value);
}

Extended AsExtended(const TField* field) { return field->AsExtended(); }

void SetDefaultValues(TClientDataSet* dataSet)
{
    for (TField* f : dataSet->FieldList()) {
        const QString name = f->FieldName();
        Variant value;
        // RecordStatusID and UUID are matched by name before the type switch, so a text UUID field
        // gets a new UUID rather than an empty string.
        if (name.compare(u"RecordStatusID", Qt::CaseInsensitive) == 0) {
            value = Variant(1);
        } else if (name.compare(u"UUID", Qt::CaseInsensitive) == 0) {
            value = Variant(TUtil::NewUUID());
        } else {
            switch (f->DataType()) {
            case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
                value = Variant(QString());
                break;
            case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
            case ftBCD: case ftAutoInc: case ftLargeint: case ftFMTBcd: case ftLongWord: case ftShortint:
            case ftByte: case ftExtended: case ftSingle:
                value = Variant(0);
                break;
            case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
                value = Variant(Now());
                break;
            case ftDataSet:
                // A nested data set has no scalar value to clear.
                continue;
            default:
                // Memo, blob and every other unlisted type become Null.
                value = Variant::Null();
            }
        }
        dataSet->FieldByName(name)->SetValue(value);
    }
}

int CopyFieldValues(TClientDataSet* destination, TClientDataSet* source)
{
    int copied = 0;
    // The destination field is looked up by the source field's name through FindFieldEx, so a
    // destination field whose Origin equals that name also receives the value. Source fields
    // without a match are skipped and not counted.
    for (TField* sf : source->FieldList()) {
        TField* df = FindFieldEx(destination, sf->FieldName());
        if (!df)
            continue;
        if (df->DataType() == ftDataSet) {
            TClientDataSet* dest = static_cast<TDataSetField*>(df)->NestedDataSet();
            // The nested records are emptied even when the source field is not a data set; that
            // field still counts as copied.
            dest->EmptyDataSet();
            if (sf->DataType() == ftDataSet) {
                TClientDataSet* src = static_cast<TDataSetField*>(sf)->NestedDataSet();
                // Each source record is appended and filled by a recursive call, so nesting of any
                // depth is copied. The source's nested cursor is left at Eof.
                for (src->First(); !src->Eof(); src->Next()) {
                    dest->Append();
                    CopyFieldValues(dest, src);
                    dest->Post();
                }
            }
        } else {
            df->SetValue(sf->Value());
        }
        ++copied;
    }
    return copied;
}

void LoadFromString(TClientDataSet* clientDataSet, const QString& text)
{
    // An XML packet is Unicode text already; a trip through the ANSI code page would turn
    // characters outside it into "?".
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    if (i < text.size() && text[i] == u'<') {
        clientDataSet->LoadFromXmlText(text.mid(i));
        return;
    }
    clientDataSet->SetData(AnsiEncode(text));
}

void FilterFormat(TClientDataSet* dataSet, const QString& fmt, const TVariantList& values)
{
    dataSet->SetFiltered(false);
    dataSet->SetFilter(TUtil::FormatSQL(fmt, values));
    // Filtering is always switched on here, even when the formatted filter is empty, unlike
    // ApplyFilter.
    dataSet->SetFiltered(true);
}

void ApplyFilter(TClientDataSet* dataSet, const QString& fmt, const TVariantList& values)
{
    dataSet->SetFiltered(false);
    dataSet->SetFilter(FormatParams(fmt, values));
    // A blank result leaves filtering off, so an empty template clears any active filter.
    if (!dataSet->Filter().trimmed().isEmpty())
        dataSet->SetFiltered(true);
}

Extended RoundDecimals(Extended value, int decimals)
{
    // For 2.345 with 2 decimals, the scale is 100 and trunc(234.5 + 0.50000001) = 235, giving
    // 2.35; -2.345 gives -2.35. A negative decimals rounds to tens or hundreds: 1234 with -2 gives
    // 1200.
    const Extended scale = decimals == 0 ? 1.0L : std::pow(10.0L, static_cast<Extended>(decimals));
    Extended r = std::trunc(std::fabs(value) * scale + 0.50000001L);
    if (value < 0)
        r = -r;
    return decimals == 0 ? r : r / scale;
}

QString BytesToHexStr(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

const nlohmann::json& RequireValue(const nlohmann::json& object, const QString& name) { return Require(object, name); }

const nlohmann::ordered_json& RequireValue(const nlohmann::ordered_json& object, const QString& name)
{
    return Require(object, name);
}
