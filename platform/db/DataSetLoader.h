#pragma once
// Fills an in-memory data set from a driver's result as it streams: field definitions from the
// column metadata (type, size in characters, precision, required, key, origin), then the rows
// in bulk, converted from the engine's cells to the fields' types.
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
    Variant Convert(int index, const TDbCell& cell) const;

    TClientDataSet& FDataSet;
    bool FRequiredFields;
    bool FHadResult = false;
    bool FLoading = false;
    TDbColumns FColumns;
    std::vector<TFieldType> FTypes;
    std::vector<Variant> FRow;
};
