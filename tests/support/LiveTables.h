#pragma once
// Tables of a live test database (the loopback MariaDB server): emptied for a test program's start,
// and read back as texts for comparisons.
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"

#include <QStringList>

// Drops every table of the connection's database, so the tests start from an empty one.
inline void DropAllTables(TDataBaseConnection& cnn)
{
    QStringList tables;
    cnn.GetTableNames(tables);
    // Any name a test gave a table, quoted by the engine's routine.
    for (const QString& t : tables)
        cnn.Execute(QStringLiteral("DROP TABLE ") + cnn.QuoteName(t));
}

// The rows of a query, each as its values joined by "|" ("NULL" for a null).
inline QStringList RowTexts(TDataBaseConnection& cnn, const QString& sql)
{
    TClientDataSet ds;
    ds.SetData(cnn.Select(sql));
    QStringList rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList cells;
        for (int i = 0; i < ds.FieldCount(); ++i)
            cells.append(ds.Fields(i)->IsNull() ? QStringLiteral("NULL") : ds.Fields(i)->AsString());
        rows.append(cells.join(u'|'));
    }
    return rows;
}
