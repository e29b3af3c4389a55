/*
 * Writes replication bookkeeping rows through the record layer (TDBRecords) on the caller's
 * connection. AddToVorn hands its arguments straight to TDBRecords::AddToVorn. AddToVornStandByX
 * works in two steps on the same connection: first it inserts or updates the store's stand-by row
 * for the UUID, then it adds a VornTable settings row only when the table has none yet. The object
 * keeps only a reference to the connection, so that connection must outlive it.
 */
#include "connections/replication/Replication.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"

TDBReplication::TDBReplication(TDataBaseConnection& cnn) : FCnn(cnn) {}

void TDBReplication::AddToVorn(const QString& ATableName, const QString& AUUID)
{
    // The record operations write the same row when asked to (Insert and Update with AAddToVorn).
    TDBRecords(FCnn).AddToVorn(ATableName, AUUID);
}

void TDBReplication::AddToVornStandByX(const QString& ATableName, const QString& AUUID, int AStoreID,
                                       bool AFilterByStore, bool AIsDeleted)
{
    // The stand-by table name is built from the store number: AStoreID 7 gives "VornStandBy_7".
    TDBRecords records(FCnn);
    const QString standBy = QStringLiteral("VornStandBy_") + QString::number(AStoreID);
    {
        TClientDataSet cds;
        FCnn.SelectInto(cds, TUtil::FormatSQL(QStringLiteral("SELECT * FROM {1:nfq} WHERE {2:nfq}={0:s}"),
                                              {Variant(AUUID), Variant(FCnn.QuoteName(standBy)),
                                               Variant(FCnn.QuoteName(QStringLiteral("UUID")))}));
        // An existing row for the UUID is edited in place, so each UUID keeps a single stand-by
        // row. Only a new row gets ID and UUID set here.
        if (!cds.IsEmpty()) {
            cds.First();
            cds.Edit();
        } else {
            cds.Append();
            FieldByNameEx(&cds, QStringLiteral("ID"))->SetAsInteger(0);
            FieldByNameEx(&cds, QStringLiteral("UUID"))->SetAsString(AUUID);
        }
        // Every call sets LastUpdate, TableName, Deleted and RecordStatusID again and clears
        // Status, whether the row was found or appended.
        FieldByNameEx(&cds, QStringLiteral("LastUpdate"))->SetAsDateTime(Now());
        FieldByNameEx(&cds, QStringLiteral("TableName"))->SetAsString(ATableName.toUpper());
        FieldByNameEx(&cds, QStringLiteral("Status"))->Clear();
        FieldByNameEx(&cds, QStringLiteral("Deleted"))->SetAsString(AIsDeleted ? QStringLiteral("T") : QStringLiteral("F"));
        FieldByNameEx(&cds, QStringLiteral("RecordStatusID"))->SetAsInteger(1);
        cds.Post();
        // Save sends the edited or appended row of cds to the stand-by table.
        records.Save(standBy, cds, false);
    }

    // This is a second dataset, separate from the stand-by block's dataset, which went out of
    // scope with its block.
    TClientDataSet cds;
    FCnn.SelectInto(cds, TUtil::FormatSQL(QStringLiteral("SELECT * FROM {1:nfq} WHERE {2:nfq}={0:s}"),
                                          {Variant(ATableName), Variant(FCnn.QuoteName(QStringLiteral("VornTable"))),
                                           Variant(FCnn.QuoteName(QStringLiteral("TableName")))}));
    // When the table already has a VornTable row, that row is left exactly as it is. Settings are
    // written only on the first call for a table.
    if (!cds.IsEmpty())
        return;
    cds.Append();
    FieldByNameEx(&cds, QStringLiteral("ID"))->SetAsInteger(0);
    FieldByNameEx(&cds, QStringLiteral("UUID"))->SetAsString(TUtil::NewUUID());
    FieldByNameEx(&cds, QStringLiteral("TableName"))->SetAsString(ATableName);
    FieldByNameEx(&cds, QStringLiteral("FilterByStore"))->SetAsString(AFilterByStore ? QStringLiteral("T") : QStringLiteral("F"));
    // FilterFieldStore is an empty text when the table is not filtered by store.
    FieldByNameEx(&cds, QStringLiteral("FilterFieldStore"))->SetAsString(AFilterByStore ? QStringLiteral("StoreID") : QString());
    FieldByNameEx(&cds, QStringLiteral("PacketRecords"))->SetAsInteger(1000);
    FieldByNameEx(&cds, QStringLiteral("MaxRowsSelected"))->SetAsInteger(10000);
    FieldByNameEx(&cds, QStringLiteral("RecordStatusID"))->SetAsInteger(1);
    cds.Post();
    // Only the single appended row is inserted, using that row's field list.
    records.Insert(QStringLiteral("VornTable"), cds.FieldList());
}
