#pragma once
// A report data set over a client data set (the report engine's TfrxDBDataset): the report reads
// field values and display texts of the client data set's current record.
#include "platform/report/DataSource.h"

class TClientDataSet;

class TfrxDBDataset : public TfrxDataSource {
public:
    // The client data set is not owned.
    TfrxDBDataset(TClientDataSet* dataSet, const QString& userName, const QString& componentName = QString())
        : FDataSet(dataSet), FUserName(userName), FComponentName(componentName) {}

    TClientDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TClientDataSet* dataSet) { FDataSet = dataSet; }
    void SetUserName(const QString& name) { FUserName = name; }
    void SetComponentName(const QString& name) { FComponentName = name; }

    QString UserName() const override { return FUserName; }
    QString ComponentName() const override { return FComponentName; }
    QStringList FieldNames() const override;
    bool HasField(const QString& field) const override;
    int RecordCount() const override;
    void MoveTo(int row) override;
    int CurrentRow() const override;
    Variant Value(const QString& field) const override;
    QString DisplayText(const QString& field) const override;
    int FieldDisplayWidth(const QString& field) const override;
    void Open() override;

private:
    TClientDataSet* FDataSet;
    QString FUserName, FComponentName;
};
