#pragma once
// Replication bookkeeping for rows that program code changes (the database triggers record the
// rest): a row in the table Vorn, or a row in the stand-by table of one store
// ("VornStandBy_<store ID>") together with the table's replication settings in VornTable.
// Neither opens a transaction: a caller whose data change must go with its bookkeeping row runs
// both in its own.
#include "connections/engine/DataBaseConnection.h"

#include <QString>

class TDBReplication {
public:
    explicit TDBReplication(TDataBaseConnection& cnn);

    // A new row in Vorn: the UUID, now (with milliseconds), the table name in capitals and
    // Deleted 'F'. Every call adds a row.
    void AddToVorn(const QString& ATableName, const QString& AUUID);
    // Records the row in VornStandBy_<AStoreID> (its row for that UUID is updated, else one is
    // added) and, when VornTable has no row for the table, adds one: filtered by "StoreID" when
    // AFilterByStore, 1000 rows per packet, 10000 rows per selection. A missing stand-by table
    // raises the database's error.
    void AddToVornStandByX(const QString& ATableName, const QString& AUUID, int AStoreID, bool AFilterByStore,
                           bool AIsDeleted);

private:
    TDataBaseConnection& FCnn;
};
