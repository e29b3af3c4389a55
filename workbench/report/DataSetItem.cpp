/*
 * Pairs an in-memory client data set, parented to the report window, with a report-engine data set
 * bound to it, and names both from one user-given name.
 */
#include "workbench/report/DataSetItem.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/report/dataset/DBDataset.h"

TDataSetItem::TDataSetItem(QObject* AOwner)
    : QObject(AOwner), FDataSet(new TClientDataSet(AOwner)),
      FfrxDBDataset(std::make_unique<TfrxDBDataset>(FDataSet, QString()))
{
}

TDataSetItem::~TDataSetItem()
{
    // The engine data set is released before the data set it reads is deleted.
    if (FDataSet->Active())
        FDataSet->EmptyDataSet();
    FfrxDBDataset.reset();
    delete FDataSet;
}

void TDataSetItem::SetDataSetName(const QString& AName)
{
    FDataSet->SetName(QStringLiteral("CDS_") + AName);
    FfrxDBDataset->SetComponentName(QStringLiteral("FRX_") + AName);
    FfrxDBDataset->SetUserName(AName);
}

QString TDataSetItem::DataSetName() const
{
    return FfrxDBDataset->UserName();
}
