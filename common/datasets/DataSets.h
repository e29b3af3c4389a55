#pragma once
// The data-set toolbox every subsystem uses: empty in-memory data sets and fields, finding fields
// by name or origin, several fields at once, default values, filters from templates, copying
// records with their nested data sets, packets held in texts, the request-information packet,
// and small helpers for numbers, bytes, JSON objects and caller-chosen folios.
#include "platform/core/Types.h"
#include "platform/core/Variant.h"
#include "platform/dataset/ClientDataSet.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

// A new empty client data set with no owner.
std::unique_ptr<TClientDataSet> NewClientDataSet();
// The request-information packet, opened empty, with its six fields in order: ComputerID
// (string 2000), StoreID (integer), Machine (wide string 30), UserID, UserAuthID (integer),
// Register (wide string 36).
std::unique_ptr<TClientDataSet> CreateSessionDataSet();

// A persistent field of the class that matches the type. Size applies to the text types only;
// a wide string gets twice the given size. Other types than the ones listed in the source raise
// Exception "Field type \"ftX\" not supported in CreateField method" and create nothing.
TField* CreateField(TClientDataSet* dataSet, TFieldType fieldType, const QString& name, TFieldKind fieldKind,
                    int size);
// One CreateField of kind data per definition; nested definitions are skipped when skipNested,
// else the nested field's data set takes the definition's child definitions.
void CreateFieldsFromDefs(TClientDataSet* dataSet, const TFieldDefs& fieldDefs, bool skipNested);
// Closes, adds the definition unless one of that name exists, and creates the data set again (empty).
void AddFieldDef(TClientDataSet* dataSet, const QString& name, TFieldType fieldType, int size);

// By name (case-insensitive), else the first field whose origin equals the name; nullptr when none.
TField* FindFieldEx(const TClientDataSet* dataSet, const QString& name);
// FindFieldEx, else EDatabaseError "Field '%s' not found" (with the data set's name in front).
TField* FieldByNameEx(const TClientDataSet* dataSet, const QString& name);
// FieldByNameEx for each name of a ";" list, in order; the fields are added to list when given.
void GetFieldList(const TClientDataSet* dataSet, QList<TField*>* list, const QString& names);
// With a ";" in names: the values of the listed fields in order. Without: a list holding the
// value of the one field.
TVariantList GetFieldValues(const TClientDataSet* dataSet, const QString& names);
// With a ";" in names: each listed field gets the value of the same index. Without: the one
// field gets values[0].
void SetFieldValues(TClientDataSet* dataSet, const QString& names, const TVariantList& values);
// The one-field form: the field gets the whole value.
void SetFieldValues(TClientDataSet* dataSet, const QString& names, const Variant& value);
Extended AsExtended(const TField* field);

// Default values for the current record (insert or edit state): RecordStatusID 1, UUID a new
// UUID, texts "", numbers and Booleans 0, dates now, anything else Null.
void SetDefaultValues(TClientDataSet* dataSet);
// Copies same-named fields (found with FindFieldEx) from source's current record into the
// destination's edit buffer; nested data sets are replaced record by record. Returns the number of
// fields copied.
int CopyFieldValues(TClientDataSet* destination, TClientDataSet* source);
// Loads a packet held in a text: an XML packet is parsed as the Unicode text it is; anything else
// is taken one byte per character in the system's ANSI code page.
void LoadFromString(TClientDataSet* clientDataSet, const QString& text);

// Filter text from TUtil::FormatSQL of the template; filtering on.
void FilterFormat(TClientDataSet* dataSet, const QString& fmt, const TVariantList& values);
// Filter text from FormatParams of the template; filtering on only when it is not blank.
void ApplyFilter(TClientDataSet* dataSet, const QString& fmt, const TVariantList& values);

// Half away from zero with a small bias (0.50000001 in the last place).
Extended RoundDecimals(Extended value, int decimals);
// Two upper-case hexadecimal digits per byte.
QString BytesToHexStr(const QByteArray& bytes);
// The value of the pair; Exception "\"<name>\" not found in JSON Object" when missing.
const nlohmann::json& RequireValue(const nlohmann::json& object, const QString& name);
const nlohmann::ordered_json& RequireValue(const nlohmann::ordered_json& object, const QString& name);

// A document folio chosen by the caller (Prefix and Number).
struct TCustomFolio {
    QString Prefix;
    int Number = 0;
    void Clean()
    {
        Prefix.clear();
        Number = 0;
    }
    bool IsEmpty() const { return Prefix.isEmpty() && Number == 0; }
};
