/*
 * Rebuilds one inventory on-hand row (warehouse, item, combination) by replaying the item's sale
 * and inventory document lines in date order, inside one read-committed transaction.
 * TInventoryRebuild::Run creates the per-thread state (TThreadInventoryDataSets). Work zeroes the
 * row, loads its details, unit details and stock-ledger rows into that state, then hands each
 * movement to ApplyKardexMovement, which updates those lists and the on-hand data set in memory
 * and links lines to their details. BuildStatements turns what changed into UPDATE, INSERT and
 * DELETE text; RunStatements writes the on-hand columns, saves the batches to a file under Log and
 * runs them, and Work then commits. A failure is kept with its message and the transaction rolled
 * back, and the done callback, when set, runs either way.
 */
#include "workbench/inventory/InventoryRebuild.h"

#include "common/bre/BusinessRuleException.h"
#include "common/datasets/DataSets.h"
#include "common/log/OwnerOnlyFiles.h"
#include "common/util/Util.h"
#include "connections/records/Records.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"
#include "platform/db/MariaDBDriver.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRepairs.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <boost/multiprecision/cpp_int.hpp>

#include <mutex>

// ---- statements -----------------------------------------------------------------------------

namespace InventoryRebuildSql {

// Runs first in Work's transaction, so the row that ApplyKardexMovement reads back by ID starts at
// zero stock and zero costs, and each movement adds onto that.
QString ZeroOnHand()
{
    return QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=0, QuantityReserved=0, LastCost=0, AverageCost=0, "
                          "ExtraCost1=0, ExtraCost2=0 WHERE ID={0}");
}

// The details of the target on-hand row. LoadLists adds each one to the thread's detail list,
// where movements find them by link, by serial, or by batch and customs text.
QString Details()
{
    return QStringLiteral("SELECT ID, UUID, Serial, Batch, CustomsInfo, Cost, Quantity, QuantityReserved, "
                          "FirstReceivedDate FROM InventoryOnHandDetail WHERE InventoryOnHandID={0}");
}

// The unit details of the target row. Each movement looks one up by detail ID and unit ID, and a
// movement with no match stops the run.
QString UnitDetails()
{
    return QStringLiteral("SELECT ID, UUID, InventoryOnHandDetailID, UnitID, Quantity, QuantityItemUnit FROM "
                          "InventoryOnHandUnitDetail WHERE InventoryOnHandID={0}");
}

// Stored ledger rows of the key. The LEFT JOIN gives the status of the sale a row belongs to, or
// NULL for a row with no sale. Rows with status 2 are the ones ApplyKardexMovement deletes.
// COALESCE makes a row with no combination match a combination ID of 0.
QStringList Activities()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  IA.ID,"),
        QStringLiteral("  IA.InventoryDocumentID,"),
        QStringLiteral("  IA.PurchaseDocumentID,"),
        QStringLiteral("  IA.SaleDocumentID,"),
        QStringLiteral("  IA.ItemCombinationID,"),
        QStringLiteral("  IA.InventoryOnHandDetailID,"),
        QStringLiteral("  IA.Serial,"),
        QStringLiteral("  IA.Batch,"),
        QStringLiteral("  IA.CustomsInfo,"),
        QStringLiteral("  IA.Quantity,"),
        QStringLiteral("  IA.QuantityOnHand,"),
        QStringLiteral("  IA.LastCost,"),
        QStringLiteral("  IA.AverageCost,"),
        QStringLiteral("  SD.DocumentStatusID"),
        QStringLiteral("FROM InventoryActivity IA"),
        QStringLiteral("LEFT JOIN SaleDocument SD ON SD.ID=IA.SaleDocumentID"),
        QStringLiteral("WHERE IA.WarehouseID={0} AND IA.ItemID={1} AND COALESCE(IA.ItemCombinationID,0)={2}"),
    };
}

// The movements to replay: sale lines of the item, combination and warehouse, leaving out lines of
// sale documents with status 2, plus inventory document lines of the same key. Outflow is 1 for a
// sale line with a zero or positive quantity and for a negative inventory line, so among equal
// CreationDate values receipts sort before issues. Serial, Mov and ID fix the order of the rest.
// The constant 0 columns let ApplyKardexMovement tell the two kinds apart by SaleDocumentID and
// InventoryDocumentID.
QStringList Movements()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  SDD.ID AS [ID],"),
        QStringLiteral("  SDD.UUID,"),
        QStringLiteral("  'Sale' AS [Mov],"),
        QStringLiteral("  SDD.CreationDate AS [CreationDate],"),
        QStringLiteral("  SDD.SaleDocumentID,"),
        QStringLiteral("  0 AS [InventoryDocumentID],"),
        QStringLiteral("  SDD.ItemID,"),
        QStringLiteral("  SDD.ItemCombinationID,"),
        QStringLiteral("  SDD.UnitID,"),
        QStringLiteral("  SDD.Quantity,"),
        QStringLiteral("  SDD.QuantityItemUnit,"),
        QStringLiteral("  SDD.Cost,"),
        QStringLiteral("  SDD.Serial AS [Serial],"),
        QStringLiteral("  SDD.Batch,"),
        QStringLiteral("  SDD.CustomsInfo,"),
        QStringLiteral("  SDD.InventoryOnHandDetailID,"),
        QStringLiteral("  SDD.InventoryOnHandDetailUUID,"),
        QStringLiteral("  CASE WHEN SDD.QuantityItemUnit < 0 THEN 0 ELSE 1 END AS [Outflow]"),
        QStringLiteral("FROM SaleDocumentDetail SDD"),
        QStringLiteral("INNER JOIN SaleDocument SD ON SD.ID=SDD.SaleDocumentID AND SD.DocumentStatusID NOT IN (2)"),
        QStringLiteral("WHERE"),
        QStringLiteral("  SDD.ItemID={0} AND"),
        QStringLiteral("  COALESCE(SDD.ItemCombinationID,0)={1} AND"),
        QStringLiteral("  SDD.WarehouseID={2}"),
        QString(),
        QStringLiteral("UNION ALL"),
        QString(),
        QStringLiteral("SELECT"),
        QStringLiteral("  IDD.ID,"),
        QStringLiteral("  IDD.UUID,"),
        QStringLiteral("  'Inv',"),
        QStringLiteral("  IDD.CreationDate,"),
        QStringLiteral("  0,"),
        QStringLiteral("  IDD.InventoryDocumentID,"),
        QStringLiteral("  IDD.ItemID,"),
        QStringLiteral("  IDD.ItemCombinationID,"),
        QStringLiteral("  IDD.UnitID,"),
        QStringLiteral("  IDD.Quantity,"),
        QStringLiteral("  IDD.QuantityItemUnit,"),
        QStringLiteral("  IDD.Cost,"),
        QStringLiteral("  IDD.Serial,"),
        QStringLiteral("  IDD.Batch,"),
        QStringLiteral("  IDD.CustomsInfo,"),
        QStringLiteral("  IDD.InventoryOnHandDetailID,"),
        QStringLiteral("  IDD.InventoryOnHandDetailUUID,"),
        QStringLiteral("  CASE WHEN IDD.QuantityItemUnit < 0 THEN 1 ELSE 0 END"),
        QStringLiteral("FROM InventoryDocumentDetail IDD"),
        QStringLiteral("INNER JOIN InventoryDocument ID ON ID.ID=IDD.InventoryDocumentID"),
        QStringLiteral("LEFT JOIN InventoryDocumentOrder IDO ON IDO.ID=ID.OriginInventoryDocumentOrderID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  IDD.ItemID={0} AND"),
        QStringLiteral("  COALESCE(IDD.ItemCombinationID,0)={1} AND"),
        QStringLiteral("  IDD.WarehouseID={2}"),
        QString(),
        QStringLiteral("ORDER BY"),
        QStringLiteral("  CreationDate,"),
        QStringLiteral("  Outflow,"),
        QStringLiteral("  Serial,"),
        QStringLiteral("  Mov,"),
        QStringLiteral("  ID"),
    };
}

// The item's type code and NoInventory flag. A missing item gives an empty code and 0, and its
// movements are then applied.
QStringList ItemType()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  ItemType.Code,"),
        QStringLiteral("  Item.NoInventory"),
        QStringLiteral("FROM Item"),
        QStringLiteral("INNER JOIN ItemType ON ItemType.ID = Item.ItemTypeID"),
        QStringLiteral("WHERE Item.ID={0}"),
    };
}

// The store of the target row; a newly inserted on-hand row takes this store.
QString StoreID()
{
    return QStringLiteral("SELECT StoreID FROM InventoryOnHand WHERE ID={0}");
}

// By key; used only when the run names no on-hand ID.
QString OnHand()
{
    return QStringLiteral(
        "SELECT * FROM InventoryOnHand WHERE WarehouseID={0} AND ItemID={1} AND COALESCE(ItemCombinationID,0)={2}");
}

QString OnHandByID()
{
    return QStringLiteral("SELECT * FROM InventoryOnHand WHERE ID={0}");
}

// Every row of the key, ordered so that the refusal message lists their IDs in ascending order.
QString OnHandRowsOfKey()
{
    return QStringLiteral("SELECT ID FROM InventoryOnHand WHERE WarehouseID={0} AND ItemID={1} AND "
                          "COALESCE(ItemCombinationID,0)={2} ORDER BY ID");
}

// Placeholders: {0} is the line's table, {1} and {2} the detail's ID and UUID, {3} the line's
// UUID, {4} the cost and {5} the line's ID. This matches the argument order in
// ApplyKardexMovement.
QString LinkDetail()
{
    // By the line's key and its UUID: exactly the line that was read.
    return QStringLiteral("UPDATE [{0}] SET InventoryOnHandDetailID={1}, InventoryOnHandDetailUUID={2:s}, "
                          "Cost={4:n6} WHERE ID={5} AND UUID={3:s}");
}

}  // namespace InventoryRebuildSql

namespace {

// {3} arrives as ready SQL text built in BuildStatements, either a quoted date or NULL. {4} and
// {5} are the run's single time stamp and user.
const QString kUpdateDetail = QStringLiteral(
    "UPDATE InventoryOnHandDetail SET Quantity={1:n6}, QuantityReserved={2:n6}, FirstReceivedDate={3:nfq}, "
    "LastUpdate={4:dtz}, LastUpdateUserID={5} WHERE ID={0};");
const QString kUpdateUnitDetail = QStringLiteral(
    "UPDATE InventoryOnHandUnitDetail SET Quantity={1:n6}, QuantityItemUnit={2:n6}, LastUpdate={3:dtz}, "
    "LastUpdateUserID={4} WHERE ID={0};");
// {1} to {3} take DocumentText values, so a document kind the row lacks is written as NULL.
const QString kUpdateActivity = QStringLiteral(
    "UPDATE InventoryActivity SET SaleDocumentID={1}, InventoryDocumentID={2}, PurchaseDocumentID={3}, "
    "InventoryOnHandDetailID={4}, Serial={5:s}, Batch={6:s}, CustomsInfo={7:s}, Quantity={8:n6}, "
    "QuantityOnHand={9:n6}, LastCost={10:n6}, AverageCost={11:n6}, LastUpdate={12:dtz}, LastUpdateUserID={13} "
    "WHERE ID={0};");
const QString kDeleteActivity = QStringLiteral("DELETE FROM InventoryActivity WHERE ID={0};");

const QString kOnHandTable = QStringLiteral("InventoryOnHand");
const QString kActivityTable = QStringLiteral("InventoryActivity");

// One state per thread. Each run creates its own in Run and frees it when Work returns or throws,
// so runs on different threads never share lists.
thread_local std::unique_ptr<TThreadInventoryDataSets> GThreadDataSets;

// The start hook is set on one thread and read by runs on others.
std::mutex GStartHookLock;
std::function<void()> GStartHook;

// A field the data set lacks, or a NULL, reads as 0.
int IntOf(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = FindFieldEx(&ADataSet, AFieldName);
    return f && !f->IsNull() ? f->AsInteger() : 0;
}

// A missing field or NULL gives an empty string. Longer texts are cut to
// InventoryRecordSizes::Text characters, so every text loaded or compared here keeps that bound.
QString TextOf(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = FindFieldEx(&ADataSet, AFieldName);
    QString text = f && !f->IsNull() ? f->AsString() : QString();
    if (text.size() > InventoryRecordSizes::Text)
        text.truncate(InventoryRecordSizes::Text);
    return text;
}

// A missing field or NULL gives a default TBcd, which this file treats as zero.
TBcd BcdOfField(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = FindFieldEx(&ADataSet, AFieldName);
    return f && !f->IsNull() ? f->Value().ToBcd() : TBcd();
}

// A missing field or NULL gives a default TDateTime, which callers test with IsZero.
TDateTime DateOfField(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = FindFieldEx(&ADataSet, AFieldName);
    return f && !f->IsNull() ? f->AsDateTime() : TDateTime();
}

// Two values count as equal once both are rounded to six decimals, so differences beyond that
// write no statement.
bool Same6(const TBcd& A, const TBcd& B)
{
    return A.Round(6) == B.Round(6);
}

// The value of the first of the columns that exists and is not zero, 0 when none.
int DocumentID(const TClientDataSet& AMovements, const QString& AColumn)
{
    // Reads only the named column. With Work's movements, PurchaseDocumentID and the other kinds
    // missing from the query read 0 through IntOf.
    return IntOf(AMovements, AColumn);
}

// A document ID of a ledger row as the UPDATE writes it.
Variant DocumentText(int AID)
{
    // Zero becomes the text NULL in the statement instead of an ID of 0.
    return AID == 0 ? Variant(QStringLiteral("NULL")) : Variant(QString::number(AID));
}

// Rethrows the failure to select by type. A business-rule exception gives its parsed Msg, or its
// whole message when Msg is empty. Other Exception and std::exception types give their message,
// the latter decoded from the local 8-bit encoding. Anything else gives a fixed text.
QString FailureMessage(const std::exception_ptr& AFailure)
{
    try {
        std::rethrow_exception(AFailure);
    } catch (const EBusinessRuleException& e) {
        const TBusinessRuleException rule = ParseBusinessRuleMessage(e.Message());
        return rule.Msg.isEmpty() ? e.Message() : rule.Msg;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

}  // namespace

// ---- average cost ----------------------------------------------------------------------------

namespace {

using boost::multiprecision::cpp_int;

// The value's digits as an integer: the value is that × 10^-Scale().
cpp_int Unscaled(const TBcd& AValue)
{
    // Example: 12.345 at scale 3 has the digits 12345. Empty digits give 0, and the sign is
    // applied afterwards.
    const QByteArray digits = AValue.Digits();
    cpp_int value = digits.isEmpty() ? cpp_int(0) : cpp_int(digits.constData());
    return AValue.IsNegative() ? cpp_int(-value) : value;
}

cpp_int PowerOf10(int AExponent)
{
    // Plain repeated multiplication; an exponent of 0 or less gives 1.
    cpp_int p = 1;
    for (int i = 0; i < AExponent; ++i)
        p *= 10;
    return p;
}

// (Q0 × A0 + Q × C) / (Q0 + Q), rounded half away from zero to six decimals; Q0 + Q must not be 0.
TBcd WeightedMean6(const TBcd& Q0, const TBcd& A0, const TBcd& Q, const TBcd& C)
{
    // Every value as an integer at one scale: the products at twice that, the sum at once.
    const int scale = std::max({Q0.Scale(), A0.Scale(), Q.Scale(), C.Scale()});
    // Example: Q0 10, A0 5.50, Q 5 and C 7.00 give scale 2, so at() yields 1000, 550, 500 and 700.
    // The numerator is 1000×550 + 500×700 = 900000 and the divisor is 1500.
    auto at = [scale](const TBcd& v) { return Unscaled(v) * PowerOf10(scale - v.Scale()); };
    const cpp_int numerator = at(Q0) * at(A0) + at(Q) * at(C);  // scale × 2
    const cpp_int divisor = at(Q0) + at(Q);                      // scale
    // (numerator / 10^2s) / (divisor / 10^s) × 10^6 = numerator × 10^6 / (divisor × 10^s)
    const cpp_int n = numerator * PowerOf10(6);
    // Continuing the example: n = 900000×10^6 and d = 1500×100 = 150000, so q = 6000000 with no
    // remainder. The text below becomes 6.000000, which is (55 + 35) / 15.
    const cpp_int d = divisor * PowerOf10(scale);
    // The sign is taken apart and the division is done on magnitudes, so the rounding below is
    // half away from zero for negative results as well.
    const bool negative = (n < 0) != (d < 0);
    const cpp_int an = n < 0 ? cpp_int(-n) : n;
    const cpp_int ad = d < 0 ? cpp_int(-d) : d;
    cpp_int q = an / ad;
    // A remainder of at least half the divisor rounds the magnitude up: 2.5000005 becomes
    // 2.500001, and -2.5000005 becomes -2.500001.
    if ((an % ad) * 2 >= ad)
        ++q;
    QString text = QString::fromStdString(q.str());
    // Padded to at least seven digits so that one digit stays before the point: a q of 5 becomes
    // 0000005 and then 0.000005.
    if (text.size() <= 6)
        text = QString(7 - text.size(), u'0') + text;
    text.insert(text.size() - 6, u'.');
    // A result that rounded to zero gets no sign, so a tiny negative mean reads 0.000000 rather
    // than -0.000000.
    if (negative && q != 0)
        text.prepend(u'-');
    return TBcd::Parse(text);
}

}  // namespace

// Gives the average cost of the on-hand row after one movement of AItemQuantity item units at
// ACost, to six decimals. Examples: 10 on hand at 5.50 receiving 5 at 7 gives 6.000000. Receiving
// 4 at 8 onto 0 or less gives 8. A serial issue of 1 at 10 from 2 at 15 gives (30 − 10) / 1 = 20.
// A serial issue that empties the stock gives zero, while a plain issue of any size keeps 5.50.
TBcd AverageCostAfter(const TBcd& AOnHandBefore, const TBcd& AAverageBefore, const TBcd& AItemQuantity,
                      const TBcd& ACost, bool ASerial)
{
    const TBcd zero;
    // A receipt is a positive item quantity. Zero counts as an issue and keeps the average.
    const bool receipt = AItemQuantity > zero;
    // Plain issues take stock out at the average: it stays.
    if (!receipt && !(AItemQuantity < zero && ASerial))
        return AAverageBefore.Round(6);
    // Stock that ends at exactly nothing has no average.
    if (BcdAdd(AOnHandBefore, AItemQuantity).IsZero())
        return TBcd();
    // Received onto no stock, or onto stock owed: nothing in stock to mix with, and the mean of a
    // negative quantity with a positive one lies outside every cost paid.
    if (receipt && AOnHandBefore <= zero)
        return ACost.Round(6);
    // The weighted mean; a serial that leaves takes its own cost out of it.
    return WeightedMean6(AOnHandBefore, AAverageBefore, AItemQuantity, ACost);
}

// ---- thread state -----------------------------------------------------------------------------

TThreadInventoryDataSets::TThreadInventoryDataSets() : OnHand(std::make_unique<TClientDataSet>()) {}

TThreadInventoryDataSets::~TThreadInventoryDataSets() = default;

// Called by Run before Work; replaces any state the thread still held.
void CreateThreadInventoryDataSets()
{
    GThreadDataSets = std::make_unique<TThreadInventoryDataSets>();
}

void FreeThreadInventoryDataSets()
{
    // Reached through Run's Finally, so the thread's lists are released when the run ends, on
    // failure too.
    GThreadDataSets.reset();
}

TThreadInventoryDataSets& ThreadInventoryDataSets()
{
    // Any use outside a run on this thread, before CreateThreadInventoryDataSets or after
    // FreeThreadInventoryDataSets, fails here with an Exception.
    if (!GThreadDataSets)
        throw Exception(QStringLiteral("The inventory data sets of this thread were not made"));
    return *GThreadDataSets;
}

// ---- one movement -----------------------------------------------------------------------------

void ApplyKardexMovement(TDataBaseConnection& AConnection, TClientDataSet& AMovements, int AStoreID, int AWarehouseID,
                         const QString& AItemTypeCode, int ANoInventory)
{
    // Applies the movement at the current record of AMovements to the thread's lists and on-hand
    // row. Work calls it once per record in query order; the on-hand row and the ledger position
    // carry over between calls.
    TThreadInventoryDataSets& state = ThreadInventoryDataSets();
    const QString typeCode = AItemTypeCode.trimmed();
    // These item types, and items flagged NoInventory, move no stock: the movement leaves every
    // list, the on-hand row and the ledger untouched.
    if (typeCode == QLatin1String("SV") || typeCode == QLatin1String("P") || typeCode == QLatin1String("CP") ||
        ANoInventory == 1)
        return;

    // The movement's kind: the first document column that holds a value.
    struct TKind {
        const char* Column;
        enum { Out, In, Reserve, Nothing } Effect;
        const char* Table;
    };
    // The order decides a line with more than one document ID: the first listed kind wins. With
    // Work's query only the sale and inventory kinds occur, since the other columns read 0.
    static const TKind kinds[] = {
        {"SaleDocumentID", TKind::Out, "SaleDocumentDetail"},
        {"InventoryDocumentID", TKind::In, "InventoryDocumentDetail"},
        {"PurchaseDocumentID", TKind::In, "PurchaseDocumentDetail"},
        {"LayawayDocumentID", TKind::Reserve, "LayawayDocumentDetail"},
        {"InventoryDocumentOrderID", TKind::Nothing, "InventoryDocumentOrderDetail"},
    };
    // quantity is in the line's unit and goes to the unit detail. itemQuantity is in item units
    // and goes to the on-hand row, the detail and the ledger. reserved changes only
    // QuantityReserved. All three stay zero when no kind matches.
    TBcd quantity;
    TBcd itemQuantity;
    TBcd reserved;
    QString table;
    for (const TKind& k : kinds) {
        if (DocumentID(AMovements, QLatin1String(k.Column)) == 0)
            continue;
        const TBcd q = BcdOfField(AMovements, QStringLiteral("Quantity"));
        const TBcd qi = BcdOfField(AMovements, QStringLiteral("QuantityItemUnit"));
        switch (k.Effect) {
        // Sales take stock out: a sale line of 3 gives -3, and a returned line of -2 gives +2.
        // Inventory lines keep their sign, so a negative one also issues stock.
        case TKind::Out: quantity = q.Negated(); itemQuantity = qi.Negated(); break;
        case TKind::In: quantity = q; itemQuantity = qi; break;
        case TKind::Reserve: reserved = q; break;
        case TKind::Nothing: break;
        }
        // The line's table, needed only to write its detail link back; it stays empty when no kind
        // matched.
        table = QLatin1String(k.Table);
        break;
    }

    const int movementID = IntOf(AMovements, QStringLiteral("ID"));
    const QString serial = TextOf(AMovements, QStringLiteral("Serial"));
    const QString batch = TextOf(AMovements, QStringLiteral("Batch"));
    const QString customs = TextOf(AMovements, QStringLiteral("CustomsInfo"));
    TInventoryOnHandDetails& details = state.Details;
    // Emptiness is judged by the detail list's own text rule.
    const bool hasSerial = !details.IsEmptyText(serial);
    // The line's own link first, when it names a detail of this row with the line's texts: the
    // server linked them, and texts that compare equal may name more than one detail.
    PInventoryOnHandDetail detail = details.GetByID(IntOf(AMovements, QStringLiteral("InventoryOnHandDetailID")));
    if (detail && !details.Names(*detail, serial, batch, customs))
        detail = nullptr;
    // Fallback: a serial finds its detail by serial alone; otherwise batch and customs text
    // together choose it.
    if (!detail)
        detail = hasSerial ? details.GetBySerial(serial) : details.GetByBatchAndCustomsInfo(batch, customs);

    // The detail's cost is the cost of every movement of it; a detail without one (NULL) leaves
    // the movements' own costs as they are.
    bool costChanged = false;
    // Only a found detail with a stored, non-NULL cost overrides the line's cost. The override is
    // kept in the movement data set, so the cost read below, the on-hand LastCost and the ledger
    // all use it. costChanged makes the line's own row be rewritten.
    if (detail && detail->HasCost && detail->OriginalCost != BcdOfField(AMovements, QStringLiteral("Cost"))) {
        AMovements.Edit();
        AMovements.FieldByName(QStringLiteral("Cost"))->SetAsBCD(detail->OriginalCost);
        AMovements.Post();
        costChanged = true;
    }
    const TBcd cost = BcdOfField(AMovements, QStringLiteral("Cost"));

    // The on-hand row: read once, or made when the item has none in the warehouse.
    TClientDataSet& onHand = *state.OnHand;
    // Work closes the data set before the first movement. The first call therefore reads the row,
    // and every later call edits the same in-memory row.
    if (!onHand.Active() || onHand.IsEmpty()) {
        // The row the run was asked for, when it names one: the key alone may match another row.
        if (state.OnHandID != 0)
            AConnection.SelectInto(onHand, InventoryRebuildSql::OnHandByID(), {state.OnHandID});
        else
            AConnection.SelectInto(onHand, InventoryRebuildSql::OnHand(),
                                   {AWarehouseID, IntOf(AMovements, QStringLiteral("ItemID")),
                                    IntOf(AMovements, QStringLiteral("ItemCombinationID"))});
        // Made writable for the Edit and Append below.
        onHand.SetReadOnly(false);
    }
    // When no row is stored, a new one is made from this first movement's item and combination,
    // the warehouse and the run's store.
    const bool appended = onHand.IsEmpty();
    if (!appended) {
        onHand.Edit();
    } else {
        onHand.Append();
        SetDefaultValues(&onHand);
        onHand.FieldByName(QStringLiteral("CreationUserID"))->SetAsInteger(TInventoryRebuild::RebuildUserID);
        onHand.FieldByName(QStringLiteral("StoreID"))->SetAsInteger(AStoreID);
        onHand.FieldByName(QStringLiteral("WarehouseID"))->SetAsInteger(AWarehouseID);
        onHand.FieldByName(QStringLiteral("ItemID"))->SetValue(AMovements.FieldByName(QStringLiteral("ItemID"))->Value());
        onHand.FieldByName(QStringLiteral("ItemCombinationID"))
            ->SetValue(AMovements.FieldByName(QStringLiteral("ItemCombinationID"))->Value());
    }

    const TBcd onHandBefore = BcdOfField(onHand, QStringLiteral("QuantityOnHand"));
    const TBcd averageBefore = BcdOfField(onHand, QStringLiteral("AverageCost"));
    const TBcd zero;
    // Computed from the values before this movement, before QuantityOnHand is overwritten.
    const TBcd average = AverageCostAfter(onHandBefore, averageBefore, itemQuantity, cost, hasSerial);
    const TBcd onHandAfter = BcdAdd(onHandBefore, itemQuantity).Round(6);
    onHand.FieldByName(QStringLiteral("AverageCost"))->SetAsBCD(average);
    onHand.FieldByName(QStringLiteral("LastUpdateUserID"))->SetAsInteger(TInventoryRebuild::RebuildUserID);
    onHand.FieldByName(QStringLiteral("LastUpdate"))->SetAsDateTime(Now());
    onHand.FieldByName(QStringLiteral("QuantityOnHand"))->SetAsBCD(onHandAfter);
    onHand.FieldByName(QStringLiteral("QuantityReserved"))
        ->SetAsBCD(BcdAdd(BcdOfField(onHand, QStringLiteral("QuantityReserved")), reserved).Round(6));
    // LastCost follows every movement, issues included.
    onHand.FieldByName(QStringLiteral("LastCost"))->SetAsBCD(cost);
    onHand.Post();
    // A new row is inserted at once so that it has an ID. Its UUID finds the ID the server gave,
    // and that ID is then set in the data set.
    if (appended) {
        TDBRecords records(AConnection);
        records.Insert(kOnHandTable, onHand.FieldList());
        const int id = records.GetLastInsertID(kOnHandTable, onHand.FieldByName(QStringLiteral("UUID"))->AsString());
        onHand.Edit();
        onHand.FieldByName(QStringLiteral("ID"))->SetAsInteger(id);
        onHand.Post();
    }
    // Existing rows are written once, at the end.
    onHand.MergeChangeLog();

    // A line with no detail is allowed only when it carries no serial, batch or customs text.
    // Otherwise the run stops and the message names the line's ID.
    if (!detail) {
        if (hasSerial || !details.IsEmptyText(batch) || !details.IsEmptyText(customs))
            throw EBusinessRuleException(0, SerialBatchNotFoundText + QStringLiteral("\r\nID: ") +
                                                QString::number(movementID));
    } else {
        detail->Quantity = BcdAdd(detail->Quantity, itemQuantity);
        detail->QuantityReserved = BcdAdd(detail->QuantityReserved, reserved);
        // The first received date is set only when the detail has none. It comes from the date
        // part of the first movement with a zero or positive item quantity.
        if (detail->FirstReceivedDate.IsZero() && itemQuantity >= zero)
            detail->FirstReceivedDate = DateOf(DateOfField(AMovements, QStringLiteral("CreationDate")));
        // Linked means the line already names this detail by both ID and UUID. In that case, with
        // no cost change, nothing is written back.
        const bool linked =
            IntOf(AMovements, QStringLiteral("InventoryOnHandDetailID")) == detail->ID &&
            AMovements.FieldByName(QStringLiteral("InventoryOnHandDetailUUID"))->AsString() == detail->UUID;
        if (!linked || costChanged) {
            if (!table.isEmpty()) {
                const QString uuid = AMovements.FieldByName(QStringLiteral("UUID"))->AsString();
                // Without its UUID the line cannot be told apart from others.
                if (uuid.trimmed().isEmpty())
                    throw EBusinessRuleException(
                        0, TUtil::FormatSQL(QStringLiteral("El movimiento ID: \"{1}\" de la tabla \"{0}\" no tiene UUID"),
                                            {table, movementID}));
                // Written at once inside the run's transaction rather than batched: the line's
                // detail link and its cost.
                AConnection.Execute(TUtil::FormatSQL(InventoryRebuildSql::LinkDetail(),
                                                     {table, detail->ID, detail->UUID, uuid, Variant(cost), movementID}));
            }
            // The in-memory line gets the link too, so the unit lookup below and the ledger use
            // this detail's ID.
            AMovements.Edit();
            AMovements.FieldByName(QStringLiteral("InventoryOnHandDetailID"))->SetAsInteger(detail->ID);
            AMovements.FieldByName(QStringLiteral("InventoryOnHandDetailUUID"))->SetAsString(detail->UUID);
            AMovements.Post();
        }
    }

    const int detailID = IntOf(AMovements, QStringLiteral("InventoryOnHandDetailID"));
    PInventoryOnHandUnitDetail unit =
        state.UnitDetails.GetByInventoryOnHandDetailIDAndUnitID(detailID, IntOf(AMovements, QStringLiteral("UnitID")));
    // Every movement needs a unit detail for its detail ID and unit, reservations included. A line
    // with no found detail looks up its own stored InventoryOnHandDetailID.
    if (!unit)
        throw EBusinessRuleException(0, UnitDetailNotFoundText + QStringLiteral("\r\nID: ") + QString::number(movementID));
    unit->Quantity = BcdAdd(unit->Quantity, quantity);
    unit->QuantityItemUnit = BcdAdd(unit->QuantityItemUnit, itemQuantity);

    // The stock ledger: one row per movement that moves stock, in order.
    if (!reserved.IsZero() || itemQuantity.IsZero())
        return;
    TInventoryActivities& activities = state.Activities;
    // A new ledger row starts with status 1 and rsInsert. The value Add returns is used as the
    // row's index.
    auto appendNew = [&activities] {
        auto a = std::make_unique<TInventoryActivity>();
        a->DocumentStatusID = 1;
        a->RecordState = rsInsert;
        return activities.Add(std::move(a));
    };
    // Stored ledger rows are reused by position, in the order LoadLists added them.
    // ActivityPosition is the next row not yet matched to a movement.
    int p = state.ActivityPosition;
    if (p < activities.Count()) {
        // Rows of cancelled sales are no movement: they go.
        while (p < activities.Count() - 1 && activities[p]->DocumentStatusID == 2) {
            activities[p]->RecordState = rsDelete;
            ++p;
        }
        // The last row is itself a cancelled sale: it is deleted too, and a new row takes this
        // movement.
        if (activities[p]->DocumentStatusID == 2) {
            activities[p]->RecordState = rsDelete;
            p = appendNew();
        }
    } else {
        p = appendNew();
    }
    TInventoryActivity& a = *activities[p];
    const int sale = DocumentID(AMovements, QStringLiteral("SaleDocumentID"));
    const int inventory = DocumentID(AMovements, QStringLiteral("InventoryDocumentID"));
    const int purchase = DocumentID(AMovements, QStringLiteral("PurchaseDocumentID"));
    // The ledger records the stock before the movement: 10 on hand issuing 3 gives an onHandAfter
    // of 7 and a QuantityOnHand of 10.
    const TBcd quantityOnHand = BcdAdd(onHandAfter, itemQuantity.Negated());
    // A row that already matches to six decimals keeps its state, so an unchanged stored row
    // writes nothing.
    const bool same = a.SaleDocumentID == sale && a.InventoryDocumentID == inventory &&
                      a.PurchaseDocumentID == purchase && a.InventoryOnHandDetailID == detailID && a.Serial == serial &&
                      a.Batch == batch && a.CustomsInfo == customs && Same6(a.Quantity, itemQuantity) &&
                      Same6(a.QuantityOnHand, quantityOnHand) && Same6(a.LastCost, cost) &&
                      Same6(a.AverageCost, average);
    if (!same) {
        a.SaleDocumentID = sale;
        a.InventoryDocumentID = inventory;
        a.PurchaseDocumentID = purchase;
        a.InventoryOnHandDetailID = detailID;
        a.Serial = serial;
        a.Batch = batch;
        a.CustomsInfo = customs;
        a.Quantity = itemQuantity;
        a.QuantityOnHand = quantityOnHand;
        a.LastCost = cost;
        a.AverageCost = average;
        a.CreationDate = DateOfField(AMovements, QStringLiteral("CreationDate"));
        // A new row stays rsInsert, and a changed stored row becomes rsUpdate. CreationDate is set
        // only here, so it changes only together with the other values.
        if (a.RecordState != rsInsert)
            a.RecordState = rsUpdate;
    }
    // The next movement takes the row after the one just used.
    state.ActivityPosition = p + 1;
}

// ---- the run ----------------------------------------------------------------------------------

TInventoryRebuild::TInventoryRebuild(std::shared_ptr<TDataBaseConnection> AConnection,
                                     const TInventoryRebuildTarget& ATarget, TReportProc AReport, TDoneProc ADone)
    : FConnection(std::move(AConnection)), FTarget(ATarget), FReport(std::move(AReport)), FDone(std::move(ADone))
{
}

TInventoryRebuild::~TInventoryRebuild() = default;

void TInventoryRebuild::SetStartHook(std::function<void()> AHook)
{
    const std::lock_guard<std::mutex> lock(GStartHookLock);
    GStartHook = std::move(AHook);
}

void TInventoryRebuild::Report(const QString& AText, int APosition, int ACount)
{
    if (FReport)
        FReport(AText, APosition, ACount);
}

void TInventoryRebuild::Run()
{
    // Cleared first, so the object can run again without keeping an earlier failure, statement
    // list or file name.
    FFailure = nullptr;
    FErrorMessage.clear();
    FStatements.clear();
    FStatementFile.clear();
    try {
        std::function<void()> hook;
        {
            const std::lock_guard<std::mutex> lock(GStartHookLock);
            // The hook is copied under the lock and called after the lock is released, so a hook
            // that waits does not block SetStartHook on another thread.
            hook = GStartHook;
        }
        if (hook)
            hook();
        Report(PreparingText, 0, 1);
        // Freed by the Finally when Work returns or throws, before the catch below runs.
        CreateThreadInventoryDataSets();
        const auto release = Finally([] { FreeThreadInventoryDataSets(); });
        Work();
    } catch (...) {
        // Every exception ends up here, including those from the hook and from Report.
        FFailure = std::current_exception();
    }
    if (FFailure) {
        // The message is built once; it is both reported and kept in FErrorMessage.
        FErrorMessage = FailureMessage(FFailure);
        try {
            Report(ErrorPrefix + FErrorMessage, 0, 0);
        } catch (...) {
            // The failure is the one to keep.
        }
        try {
            // Rolled back only when a transaction is open, since Work may fail before starting
            // one.
            if (FConnection && FConnection->InTransaction())
                FConnection->Rollback();
        } catch (...) {
            // The server ends an unfinished transaction when the session goes.
        }
    }
    try {
        // The done callback runs after success or failure. An exception from it is kept only when
        // the run had none.
        if (FDone)
            FDone();
    } catch (...) {
        if (!FFailure)
            FFailure = std::current_exception();
    }
}

void TInventoryRebuild::Work()
{
    TDataBaseConnection& cnn = *FConnection;
    // Our commit would end a transaction of somebody else's.
    if (cnn.InTransaction())
        throw Exception(QStringLiteral("The inventory rebuild needs a connection without an open transaction"));
    // Read committed is set before the transaction starts, so it covers every statement of the
    // run.
    cnn.SetTransactionIsolationLevel(tilReadCommitted);
    cnn.StartTransaction();
    // Checked inside the transaction and before any change.
    RefuseDuplicateOnHandRows();
    cnn.Execute(TUtil::FormatSQL(InventoryRebuildSql::ZeroOnHand(), {FTarget.OnHandID}));

    // The details, unit details and ledger rows must be loaded before any movement is applied.
    LoadLists();

    FMovements = std::make_unique<TClientDataSet>();
    TClientDataSet& movements = *FMovements;
    cnn.SelectInto(movements, TUtil::FormatSQL(InventoryRebuildSql::Movements(),
                                               {FTarget.ItemID, FTarget.ItemCombinationID, FTarget.WarehouseID}));
    // Made writable because ApplyKardexMovement edits the lines' cost and detail link in it.
    movements.SetReadOnly(false);

    TClientDataSet item;
    cnn.SelectInto(item, InventoryRebuildSql::ItemType(), {FTarget.ItemID});
    FItemTypeCode = item.IsEmpty() ? QString() : TextOf(item, QStringLiteral("Code"));
    FNoInventory = item.IsEmpty() ? 0 : IntOf(item, QStringLiteral("NoInventory"));

    // Reset for each run: ledger matching starts at the first stored row, and the closed on-hand
    // data set makes the first movement read the target row by OnHandID.
    TThreadInventoryDataSets& state = ThreadInventoryDataSets();
    state.ActivityPosition = 0;
    state.OnHand->Close();
    state.OnHandID = FTarget.OnHandID;
    // The store that a new on-hand row takes.
    FStoreID = TUtil::VarToInt(cnn.ExecuteScalar(InventoryRebuildSql::StoreID(), {FTarget.OnHandID}));

    QElapsedTimer sinceReport;
    sinceReport.start();
    const int count = movements.RecordCount();
    for (movements.First(); !movements.Eof(); movements.Next()) {
        // Progress is reported at most once a second: the movement's kind, ID and date, with its
        // record number out of the count.
        if (sinceReport.elapsed() >= 1000) {
            Report(TUtil::FormatSQL(MovementText,
                                    {movements.FieldByName(QStringLiteral("Mov"))->Value(),
                                     movements.FieldByName(QStringLiteral("ID"))->Value(),
                                     movements.FieldByName(QStringLiteral("CreationDate"))->Value()}),
                   movements.RecNo(), count);
            sinceReport.restart();
        }
        ApplyKardexMovement(cnn, movements, FStoreID, FTarget.WarehouseID, FItemTypeCode, FNoInventory);
    }

    // After every movement, the statements are built and run, then committed. Any exception skips
    // the commit and reaches Run, which rolls back.
    Report(BuildingText, 1, 2);
    BuildStatements();
    RunStatements();
    cnn.Commit();
}

void TInventoryRebuild::RefuseDuplicateOnHandRows()
{
    // The movements belong to the key (warehouse, item, combination; none counts as 0), not to a
    // row: with two rows of one key, rebuilding either would leave the other's stock counted twice.
    TClientDataSet rows;
    FConnection->SelectInto(rows, InventoryRebuildSql::OnHandRowsOfKey(),
                            {FTarget.WarehouseID, FTarget.ItemID, FTarget.ItemCombinationID});
    // No rows or one row passes. With more, the business-rule message names the item, the count,
    // the warehouse, the combination and every row ID.
    if (rows.RecordCount() <= 1)
        return;
    QStringList ids;
    for (rows.First(); !rows.Eof(); rows.Next())
        ids << rows.Fields(0)->AsString();
    throw EBusinessRuleException(
        0, QStringLiteral("El artículo ID: \"%1\" tiene %2 registros de existencia en el almacén ID: \"%3\" con la "
                          "combinación ID: \"%4\" (InventoryOnHand ID: %5). Elimine o combine los duplicados antes "
                          "de reconstruir el inventario.")
               .arg(FTarget.ItemID)
               .arg(ids.size())
               .arg(FTarget.WarehouseID)
               .arg(FTarget.ItemCombinationID)
               .arg(ids.join(QStringLiteral(", "))));
}

void TInventoryRebuild::LoadLists()
{
    TDataBaseConnection& cnn = *FConnection;
    TThreadInventoryDataSets& state = ThreadInventoryDataSets();
    // Movement lines name their details as the server compares texts.
    state.Details.SetTextMatch(TextMatchOf(cnn.Driver()));
    // Each SelectPaged call passes its rows to the callback, which copies them into the thread's
    // lists.
    SelectPaged(cnn, TUtil::FormatSQL(InventoryRebuildSql::Details(), {FTarget.OnHandID}), QStringLiteral("ID"),
                [&state](TClientDataSet& ds) {
                    const int i = state.Details.Add(
                        IntOf(ds, QStringLiteral("ID")), TextOf(ds, QStringLiteral("UUID")),
                        TextOf(ds, QStringLiteral("Serial")), TextOf(ds, QStringLiteral("Batch")),
                        TextOf(ds, QStringLiteral("CustomsInfo")), BcdOfField(ds, QStringLiteral("Cost")),
                        BcdOfField(ds, QStringLiteral("Quantity")), BcdOfField(ds, QStringLiteral("QuantityReserved")),
                        DateOfField(ds, QStringLiteral("FirstReceivedDate")));
                    // HasCost comes from the raw field because BcdOfField reads a NULL cost as
                    // zero, and a NULL cost must not override the movements' costs.
                    state.Details[i]->HasCost = !ds.FieldByName(QStringLiteral("Cost"))->IsNull();
                });
    SelectPaged(cnn, TUtil::FormatSQL(InventoryRebuildSql::UnitDetails(), {FTarget.OnHandID}), QStringLiteral("ID"),
                [&state](TClientDataSet& ds) {
                    state.UnitDetails.Add(IntOf(ds, QStringLiteral("ID")), TextOf(ds, QStringLiteral("UUID")),
                                          IntOf(ds, QStringLiteral("InventoryOnHandDetailID")),
                                          IntOf(ds, QStringLiteral("UnitID")), BcdOfField(ds, QStringLiteral("Quantity")),
                                          BcdOfField(ds, QStringLiteral("QuantityItemUnit")));
                });
    SelectPaged(cnn,
                TUtil::FormatSQL(InventoryRebuildSql::Activities(),
                                 {FTarget.WarehouseID, FTarget.ItemID, FTarget.ItemCombinationID}),
                QStringLiteral("IA.ID"), [&state](TClientDataSet& ds) {
                    state.Activities.Add(
                        IntOf(ds, QStringLiteral("ID")), IntOf(ds, QStringLiteral("SaleDocumentID")),
                        IntOf(ds, QStringLiteral("InventoryDocumentID")), IntOf(ds, QStringLiteral("PurchaseDocumentID")),
                        IntOf(ds, QStringLiteral("ItemCombinationID")), IntOf(ds, QStringLiteral("InventoryOnHandDetailID")),
                        TextOf(ds, QStringLiteral("Serial")), TextOf(ds, QStringLiteral("Batch")),
                        TextOf(ds, QStringLiteral("CustomsInfo")), BcdOfField(ds, QStringLiteral("Quantity")),
                        BcdOfField(ds, QStringLiteral("QuantityOnHand")), BcdOfField(ds, QStringLiteral("LastCost")),
                        BcdOfField(ds, QStringLiteral("AverageCost")), IntOf(ds, QStringLiteral("DocumentStatusID")));
                });
    // Details and unit details are sorted once all are loaded and before any lookup. Ledger rows
    // stay in load order, the order in which ApplyKardexMovement reuses them.
    state.Details.Sort();
    state.UnitDetails.Sort();
    state.Details.ResetLastFound();
    state.UnitDetails.ResetLastFound();
}

void TInventoryRebuild::BuildStatements()
{
    TThreadInventoryDataSets& state = ThreadInventoryDataSets();
    // One time stamp and one user for every statement of the run.
    const TDateTime now = Now();
    const Variant stamp(now);
    const Variant user(RebuildUserID);

    for (int i = 0; i < state.Details.Count(); ++i) {
        const TInventoryOnHandDetail& d = *state.Details[i];
        // Details unchanged to six decimals and by date give no statement.
        if (Same6(d.Quantity, d.OriginalQuantity) && Same6(d.QuantityReserved, d.OriginalQuantityReserved) &&
            d.FirstReceivedDate == d.OriginalFirstReceivedDate)
            continue;
        // The date goes in as ready text; a zero date writes NULL.
        const QString date = d.FirstReceivedDate.IsZero()
                                 ? QStringLiteral("NULL")
                                 : QLatin1Char('\'') + TUtil::StrDbDate(d.FirstReceivedDate) + QLatin1Char('\'');
        FStatements.append(TUtil::FormatSQL(
            kUpdateDetail, {d.ID, Variant(d.Quantity), Variant(d.QuantityReserved), date, stamp, user}));
    }

    for (int i = 0; i < state.UnitDetails.Count(); ++i) {
        const TInventoryOnHandUnitDetail& u = *state.UnitDetails[i];
        // The same rule applies to unit details.
        if (Same6(u.Quantity, u.OriginalQuantity) && Same6(u.QuantityItemUnit, u.OriginalQuantityItemUnit))
            continue;
        FStatements.append(TUtil::FormatSQL(kUpdateUnitDetail,
                                            {u.ID, Variant(u.Quantity), Variant(u.QuantityItemUnit), stamp, user}));
    }

    TDBRecords records(*FConnection);
    TClientDataSet tpl;
    // A fetch by ID -1 supplies a data set with the ledger table's columns, used as the template
    // for each INSERT text.
    records.GetByID(tpl, kActivityTable, -1);
    tpl.SetReadOnly(false);
    for (int i = 0; i < state.Activities.Count(); ++i) {
        const TInventoryActivity& a = *state.Activities[i];
        switch (a.RecordState) {
        case rsUpdate:
            // Updates write the row's rebuilt values through DocumentText, so zero document IDs go
            // in as NULL.
            FStatements.append(TUtil::FormatSQL(
                kUpdateActivity,
                {a.ID, DocumentText(a.SaleDocumentID), DocumentText(a.InventoryDocumentID),
                 DocumentText(a.PurchaseDocumentID), a.InventoryOnHandDetailID, a.Serial, a.Batch, a.CustomsInfo,
                 Variant(a.Quantity), Variant(a.QuantityOnHand), Variant(a.LastCost), Variant(a.AverageCost), stamp,
                 user}));
            break;
        case rsInsert: {
            tpl.Append();
            SetDefaultValues(&tpl);
            auto set = [&tpl](const char* AName, const Variant& AValue) {
                tpl.FieldByName(QLatin1String(AName))->SetValue(AValue);
            };
            set("CreationDate", Variant(a.CreationDate));
            set("CreationUserID", Variant(RebuildUserID));
            set("WarehouseID", Variant(FTarget.WarehouseID));
            set("SaleDocumentID", Variant::Null());
            set("InventoryDocumentID", Variant::Null());
            set("PurchaseDocumentID", Variant::Null());
            set("ItemID", Variant(FTarget.ItemID));
            set("ItemCombinationID", Variant(FTarget.ItemCombinationID));
            set("InventoryOnHandDetailID", Variant(a.InventoryOnHandDetailID));
            set("Serial", Variant(a.Serial));
            set("Batch", Variant(a.Batch));
            set("CustomsInfo", Variant(a.CustomsInfo));
            set("Quantity", Variant(a.Quantity.Round(6)));
            set("QuantityOnHand", Variant(a.QuantityOnHand.Round(6)));
            set("LastCost", Variant(a.LastCost.Round(6)));
            set("AverageCost", Variant(a.AverageCost.Round(6)));
            // Document columns default to NULL, and only a nonzero ID replaces it.
            if (a.SaleDocumentID != 0)
                set("SaleDocumentID", Variant(a.SaleDocumentID));
            if (a.InventoryDocumentID != 0)
                set("InventoryDocumentID", Variant(a.InventoryDocumentID));
            if (a.PurchaseDocumentID != 0)
                set("PurchaseDocumentID", Variant(a.PurchaseDocumentID));
            tpl.Post();
            FStatements.append(records.GetSqlInsertSatatement(kActivityTable, tpl.FieldList(), false) +
                               QLatin1Char(';'));
            // Emptied so that the template holds exactly one row for the next insert.
            tpl.EmptyDataSet();
            break;
        }
        case rsDelete:
            FStatements.append(TUtil::FormatSQL(kDeleteActivity, {a.ID}));
            break;
        // Unchanged rows, and rows in any other state, write nothing.
        default:
            break;
        }
    }
}

QString TInventoryRebuild::StatementFileName(int AItemID, const QDateTime& ATime)
{
    // Named after the item ID and the current time to the millisecond. WriteStatementFile adds -2,
    // -3 and so on when that name is already taken.
    return QStringLiteral("fix.inventory.item-%1.%2.sql")
        .arg(AItemID)
        .arg(ATime.toString(QStringLiteral("yyyy-MM-dd_hh.mm.ss.zzz")));
}

void TInventoryRebuild::WriteStatementFile(const QStringList& ABatches)
{
    const QString folder = TUtil::GetCurrentDir() + QStringLiteral("Log/");
    // Made as the log makes it: "Log" holds customers' data, and may have been removed meanwhile.
    QString why;
    // A failure to make the folder stops the run, with the reason in the message.
    if (!MakeOwnerOnlyFolder(folder, &why))
        throw EFCreateError(QStringLiteral("Cannot create the folder \"%1\" for the statement file: %2").arg(folder, why));
    QByteArray text;
    // The session that ran them read backslash escapes whatever the server's mode; so does the
    // client that replays the file.
    if (FConnection->Driver() == drMySQL && !ABatches.isEmpty())
        text += TMariaDBDriver::ReadEscapesStatement().toUtf8() + ";\r\n";
    for (const QString& b : ABatches) {
        // The engine's own readers: sqlcmd reads the ANSI code page, the mariadb and sqlite3
        // clients UTF-8 (so every character of the data replays as it ran).
        text += FConnection->Driver() == drMSSQL ? AnsiEncode(b) : b.toUtf8();
        text += "\r\n";
    }
    // A name of its own per run: never another run's file, and readable by its owner only, as it
    // holds the item's data.
    const QString base = folder + StatementFileName(FTarget.ItemID, QDateTime::currentDateTime());
    QFile file;
    for (int n = 1;; ++n) {
        // The first try uses the plain name. Later tries drop the four characters of .sql and add
        // -n.sql. NewOnly never opens an existing file.
        file.setFileName(n == 1 ? base : base.chopped(4) + QStringLiteral("-%1.sql").arg(n));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
        // Only an existing file moves on to the next number, for up to 100 tries; any other open
        // failure stops at once.
        if (!file.exists() || n >= 100)
            throw EFCreateError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(file.fileName(), file.errorString()));
    }
    // A short write or a failed flush counts as a failure.
    if (file.write(text) != text.size() || !file.flush()) {
        const QString why = file.errorString();
        // A cut-off script would pass for what the run tried.
        file.close();
        file.remove();
        throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(file.fileName(), why));
    }
    file.close();
    // Set only once the file is fully written; Run clears it at the start.
    FStatementFile = file.fileName();
}

void TInventoryRebuild::RunStatements()
{
    TDataBaseConnection& cnn = *FConnection;
    const int count = static_cast<int>(FStatements.size());
    // Progress starts at 0 of the statement count. The on-hand columns below are written by
    // InventoryRepairs::WriteColumns before any batch and are not among the batches, so the
    // statement file does not hold them.
    Report(ExecutingText, 0, count);

    // The on-hand row, when a movement read it; it was zeroed at the start otherwise.
    TClientDataSet& onHand = *ThreadInventoryDataSets().OnHand;
    // Only what the run recomputes: the other columns keep their stored text.
    if (onHand.Active() && !onHand.IsEmpty())
        InventoryRepairs::WriteColumns(cnn, kOnHandTable, onHand,
                                       {QStringLiteral("QuantityOnHand"), QStringLiteral("QuantityReserved"),
                                        QStringLiteral("LastCost"), QStringLiteral("AverageCost")});

    // The batches in the text the engine runs, written down before any of them runs, so the file
    // also tells what a failed run tried.
    QStringList batches;
    // Example with 250 statements and a BatchSize of 100: batches of 100, 100 and 50 statements,
    // each joined with CRLF.
    QStringList batch;
    for (int i = 0; i < count; ++i) {
        batch.append(FStatements[i]);
        if ((i + 1) % BatchSize == 0 || i + 1 == count) {
            batches.append(batch.join(QStringLiteral("\r\n")));
            batch.clear();
        }
    }
    // The file gets each batch as GetFixedStatement returns it, while Execute below receives the
    // batch as built.
    QStringList ran;
    for (const QString& b : batches)
        ran.append(cnn.GetFixedStatement(b));
    // Written before the first batch runs, so a failure to write it stops the run before any batch
    // executes. With no statements the file is still made, and it is empty.
    WriteStatementFile(ran);

    for (int b = 0; b < batches.size(); ++b) {
        cnn.Execute(batches[b]);
        // last is the index of the batch's final statement, and only full batches report. With 250
        // statements and a BatchSize of 100, reports come at 99 and 199, none for the last 50,
        // then 250 of 250 below.
        const int last = std::min((b + 1) * BatchSize, count) - 1;
        if ((last + 1) % BatchSize == 0)
            Report(ExecutingText, last, count);
    }
    Report(ExecutingText, count, count);
}
