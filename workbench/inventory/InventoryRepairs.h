#pragma once
// Repairs of one on-hand row of an item in a warehouse, straight in the ERP tables: the on-hand
// quantity set to the sum of its movements, fractional quantities of serial movements made whole,
// and an outgoing movement moved from one serial to another.
//
// Each repair runs in one transaction of its own on the connection it is given (which must have
// none open): every row it edits is read first and must exist, else an EBusinessRuleException
// (code 0) tells which one is missing; any failure rolls the whole repair back and is raised again.
// Every row written is stamped with LastUpdate now and LastUpdateUserID -6, and only the columns a
// repair changes are written: the others keep their stored text (SQLite keeps dates as written).
#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Bcd.h"
#include "platform/core/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>

class TClientDataSet;

namespace InventoryRepairs {

inline constexpr int RepairUserID = -6;

inline const QString FixOnHandDoneText = QStringLiteral("La corrección del inventario se completó exitósamente");
inline const QString FixDecimalAmountsDoneText =
    QStringLiteral("La corrección de las cantidades decimales se completó exitósamente");
inline const QString ReassignSeriesDoneText = QStringLiteral("La reasignación de la serie se completó exitósamente");
inline const QString ReassignSeriesQuestion = QStringLiteral(
    "La serie: \"{0}\" del movimiento ID: \"{1}\", será reemplazada con la serie: \"{2}\". ¿Estás seguro de continuar?");
inline const QString NegativeSerialText = QStringLiteral("La serie a reemplazar debe de estar con cantidad negativa");
// The window's own texts around Fix On Hand.
inline const QString FixOnHandQuestion =
    QStringLiteral("The on-hand row ID {0} holds {1} and its movements add up to {2}.\n\nSet its quantity on hand to {2}?");
inline const QString FixOnHandUnitQuestion =
    QStringLiteral("\nIts unit row ID {0} changes too: quantity {1} to {2}, in the item's unit {3} to {4}.");
inline const QString FixOnHandNothingText =
    QStringLiteral("Nothing to fix: the on-hand row ID {0} holds {1}, the sum of its movements.");

// One row of the kardex: the movement line (its table, "SaleDocumentDetail" or
// "InventoryDocumentDetail", and ID), its serial and its quantity as the kardex shows it (negated
// for sales).
struct TKardexMovement {
    QString TableName;
    int ID = 0;
    QString Serial;
    Variant Quantity;
};

// LastUpdate := now, LastUpdateUserID := -6 on the current record (in edit).
void StampLastUpdate(TClientDataSet& ADataSet);
// UPDATE of the current record's key and the named columns only (with LastUpdate and
// LastUpdateUserID), so that a column the caller did not change keeps its stored text.
void WriteColumns(TDataBaseConnection& ACnn, const QString& ATableName, const TClientDataSet& ADataSet,
                  const QStringList& AColumns);

// An on-hand row beside the sums of its movements (sale lines of sales that are not cancelled
// taken out, inventory document lines as stored; only the movements of the row's own item,
// warehouse and combination; a NULL counts as 0).
// Quantities are compared at the columns' six decimals.
struct TOnHandCheck {
    int OnHandID = 0;
    TBcd QuantityOnHand;    // as stored
    TBcd Quantity;          // sum of the movements' Quantity, at six decimals
    TBcd QuantityItemUnit;  // sum of their QuantityItemUnit, at six decimals: what QuantityOnHand should hold
    // The row's one unit detail without a detail; 0 when it has none or several.
    int UnitDetailID = 0;
    TBcd UnitQuantity;          // as stored
    TBcd UnitQuantityItemUnit;  // as stored

    bool OnHandDiffers() const { return QuantityOnHand.Round(6) != QuantityItemUnit; }
    bool UnitDiffers() const
    {
        return UnitDetailID != 0 &&
               (UnitQuantity.Round(6) != Quantity || UnitQuantityItemUnit.Round(6) != QuantityItemUnit);
    }
    bool NeedsFix() const { return OnHandDiffers() || UnitDiffers(); }
};

// Reads the on-hand row (which must exist) and the sums; writes nothing.
TOnHandCheck CheckOnHand(TDataBaseConnection& ACnn, int AOnHandID);

// The on-hand row's QuantityOnHand becomes the sum of QuantityItemUnit of its movements (as
// CheckOnHand counts them). When the row has exactly one unit detail without a detail, that one
// gets Quantity := the sum of Quantity and QuantityItemUnit := the sum of QuantityItemUnit; with
// none or several no unit detail changes. A row that already holds its sums is not written (nor
// stamped). Returns the check made inside the repair's transaction: NeedsFix() tells whether
// anything was written.
TOnHandCheck FixOnHand(TDataBaseConnection& ACnn, int AOnHandID);

// For each movement whose quantity is not 1 or -1 and which names a serial: when the on-hand row
// has a detail of that serial with a unit detail, the stored movement line's Quantity becomes -1
// (when negative) or 1, and the serial's first unit detail's Quantity 0. Movements whose serial has
// no detail or no unit detail are left alone. Returns the number of movement lines changed.
int FixDecimalAmounts(TDataBaseConnection& ACnn, int AOnHandID, const QList<TKardexMovement>& AKardex);

// Moves the outgoing movement from the serial it names (whose detail must have a negative quantity)
// to the detail ANewDetailID of the same on-hand row: the old serial's detail and first unit detail
// get the movement's quantity back, the new ones take it, the movement line names the new detail
// (ID, UUID, Serial, Batch, CustomsInfo), and the on-hand quantity ends as it began.
void ReassignSeries(TDataBaseConnection& ACnn, int AOnHandID, int ANewDetailID, const TKardexMovement& AMovement);

}  // namespace InventoryRepairs
