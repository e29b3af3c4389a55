#pragma once
// Fills an in-memory data set from a driver's result as it streams: field definitions from the
// column metadata (type, size in characters, precision, required, key, origin), then the rows
// in bulk, converted from the engine's cells to the fields' types.
//
// A value its column's field cannot hold (SQLite keeps any value in any column; a MySQL TIME may
// lie outside a day) is never refused: its column becomes a text column (a byte column for binary
// values), the rows read so far keep their values as text, and the value is delivered as it is.
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DbDriver.h"

#include <QList>
#include <QString>
#include <vector>

// The data-type mapping of a connection: field-name rules that make a column of that name (in
// any letter case) a field of the given type, and of the given length when one is set.
struct TDAFieldNameRule {
    QString FieldName;
    TFieldType FieldType = ftUnknown;
    int FieldLength = -1;  // -1: the column's own
};

class TDAMapRules {
public:
    void AddFieldNameRule(const QString& AFieldName, TFieldType AFieldType);
    void AddFieldNameRule(const QString& AFieldName, TFieldType AFieldType, int AFieldLength);
    void Clear() { FRules.clear(); }
    bool IsEmpty() const { return FRules.isEmpty(); }
    const QList<TDAFieldNameRule>& Rules() const { return FRules; }
    // The last rule added for the name; nullptr when none.
    const TDAFieldNameRule* Find(const QString& AFieldName) const;

private:
    QList<TDAFieldNameRule> FRules;
};

struct TDbFieldMapping {
    TFieldType Type = ftUnknown;
    int Size = 0;
    int Precision = 0;
};
// The data-set field for a column (text as wide text, auto-increment integers as ftAutoInc,
// exact decimals as ftFMTBcd with Size = scale).
TDbFieldMapping FieldMappingOf(const TDbColumn& column);
// The field for a column under a field-name rule: the rule's type as the loader holds it (wide
// texts, ftFloat for the binary floating types, ftDateTime for time stamps), its length for texts
// and bytes. Types a column cannot be read into keep the column's own field.
TDbFieldMapping FieldMappingOf(const TDbColumn& column, const TDAFieldNameRule& rule);

class TDbDataSetLoader : public TDbRowSink {
public:
    // requiredFields: mark fields of NOT NULL columns required.
    TDbDataSetLoader(TClientDataSet& dataSet, bool requiredFields = true);
    ~TDbDataSetLoader() override;
    // Field-name rules applied to the columns of the results that follow (nullptr: none); the
    // rules must outlive the load.
    void SetMapRules(const TDAMapRules* rules) { FMapRules = rules; }
    void BeginResult(const TDbColumns& columns) override;
    void AddRow(const TDbCell* cells, int count) override;
    void EndResult() override;
    bool HadResult() const { return FHadResult; }
    const TDbColumns& Columns() const { return FColumns; }

private:
    // The cell as a value of the field's type; false when that type cannot hold it.
    bool Convert(int index, const TDbCell& cell, Variant& value) const;
    // The cell as a value of the column's fallback type (text or bytes).
    Variant Fallback(int index, const TDbCell& cell) const;
    void CreateStructure();
    // Turns a column into text (or bytes), keeping the rows loaded so far.
    void Retype(int index, TFieldType type);

    TClientDataSet& FDataSet;
    const TDAMapRules* FMapRules = nullptr;
    bool FRequiredFields;
    bool FHadResult = false;
    bool FLoading = false;
    TDbColumns FColumns;
    std::vector<TDbFieldMapping> FMappings;
    std::vector<TFieldType> FTypes;
    std::vector<Variant> FRow;
};
