#pragma once
// One report data set of a report window: the in-memory data set that a query or a file fills,
// the report engine's data set bound to it (the name report authors see), and its SQL text (or
// the full name of a client data-set file).
#include <QObject>
#include <QString>
#include <memory>

class TClientDataSet;
class TfrxDBDataset;

class TDataSetItem : public QObject {
    Q_OBJECT
public:
    // The data set is a child of the owner (the report window); the report data set is kept here.
    explicit TDataSetItem(QObject* AOwner);
    ~TDataSetItem() override;

    TClientDataSet* DataSet() const { return FDataSet; }
    TfrxDBDataset* frxDBDataset() const { return FfrxDBDataset.get(); }
    const QString& SQL() const { return FSQL; }
    void SetSQL(const QString& Value) { FSQL = Value; }
    // "CDS_" + name, "FRX_" + name, user name name.
    void SetDataSetName(const QString& AName);
    QString DataSetName() const;

private:
    TClientDataSet* FDataSet = nullptr;
    std::unique_ptr<TfrxDBDataset> FfrxDBDataset;
    QString FSQL;
};
