#pragma once
// What the item inventory window reads: the statements (written once, with bracketed names and
// numbered placeholders; the window's connections rewrite the brackets for their engine) and the
// kardex's running totals, which are worked out apart from any window so they can be checked alone.
#include "platform/core/Bcd.h"
#include "platform/core/Variant.h"

#include <QByteArray>
#include <QStringList>

class TClientDataSet;

namespace ItemDetailSql {
// {0} the item code as typed.
QStringList Item();
// Stores that take part in replication, by name.
QStringList Stores();
// {0} item ID, {1} warehouse ID.
QStringList OnHand();
// {0} on-hand row ID.
QStringList Details();
// {0} on-hand row ID: unit quantities of the on-hand row itself (no detail).
QStringList UnitDetails();
// {0} item ID, {1} warehouse ID: sale lines of sales that are not cancelled, as outflows, then
// inventory document lines; "TableName" tells the table of each line.
QStringList Kardex();
}  // namespace ItemDetailSql

// The running-total columns of the kardex and the columns they add up.
namespace KardexFields {
inline const QString Quantity = QStringLiteral("Quantity");
inline const QString QuantityOnHand = QStringLiteral("Quantity On Hand");
inline const QString TotalCost = QStringLiteral("Total Cost");
inline const QString Kardex = QStringLiteral("Kardex");
inline const QString KardexOnHand = QStringLiteral("Kardex On Hand");
inline const QString KardexTotalCost = QStringLiteral("Kardex Total Cost");
}  // namespace KardexFields

// The value as an exact decimal; Null and Unassigned count as 0.
TBcd BcdOf(const Variant& AValue);

// The kardex rows with their running totals filled in: going down the rows, "Kardex",
// "Kardex On Hand" and "Kardex Total Cost" each take the sum so far plus the row's "Quantity",
// "Quantity On Hand" and "Total Cost", rounded at each step to six decimals half away from zero;
// a NULL counts as 0. The three columns become exact decimals with room for any sum: the query
// gives them the type of a placeholder literal (seven digits on MySQL, a double on SQLite), which
// would cut the totals. The data set is rebuilt in place (opened on its first row); without the
// three columns it is left as it was and the result is false.
bool BuildKardex(TClientDataSet& AKardex);
// The same on a packet; one without the three columns comes back unchanged.
QByteArray BuildKardex(const QByteArray& APacket);
