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

#include <vector>

struct TDbFieldMapping {
    TFieldType Type = ftUnknown;
    int Size = 0;
    int Precision = 0;
};
// The data-set field for a column (text as wide text, auto-increment integers as ftAutoInc,
// exact decimals as ftFMTBcd with Size = scale).
TDbFieldMapping FieldMappingOf(const TDbColumn& column);

class TDbDataSetLoader : public TDbRowSink {
public:
    // requiredFields: mark fields of NOT NULL columns required.
    TDbDataSetLoader(TClientDataSet& dataSet, bool requiredFields = true);
    ~TDbDataSetLoader() override;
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
    bool FRequiredFields;
    bool FHadResult = false;
    bool FLoading = false;
    TDbColumns FColumns;
    std::vector<TDbFieldMapping> FMappings;
    std::vector<TFieldType> FTypes;
    std::vector<Variant> FRow;
};
