/*
 * Repairs the stored quantities of one on-hand row and of the details, unit details and movement
 * lines that hang from it. Each repair opens its own transaction, locks the on-hand row, reads
 * rows into client data sets, edits them there with the repair user and time stamped, and then
 * writes back through WriteColumns only the columns it set. CheckOnHand and FixOnHand compare the
 * stored quantities with the sums of sale and inventory document lines. FixDecimalAmounts sets
 * serial movement lines whose kardex quantity is not 1 or -1 to exactly ±1. ReassignSeries moves
 * one movement line from its serial to another serial of the same on-hand row, and moves its
 * quantity along with it. A refusal inside a repair raises EBusinessRuleException, and the whole
 * repair is rolled back.
 */
#include "workbench/inventory/InventoryRepairs.h"

#include "common/bre/BusinessRuleException.h"
#include "common/util/Util.h"
#include "connections/records/Records.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include <functional>
#include <utility>

namespace InventoryRepairs {

namespace {

// Table names used both to load rows by ID and to name the table that WriteColumns updates.
const QString kOnHand = QStringLiteral("InventoryOnHand");
const QString kDetail = QStringLiteral("InventoryOnHandDetail");
const QString kUnitDetail = QStringLiteral("InventoryOnHandUnitDetail");

// Unit details of one detail within one on-hand row; {0} is the on-hand ID and {1} is the detail
// ID.
const QString kUnitDetailsOfDetail = QStringLiteral(
    "SELECT * FROM InventoryOnHandUnitDetail WHERE InventoryOnHandID={0} AND InventoryOnHandDetailID={1}");
// Matches the serial with the database's own "=", so the match follows that server's collation.
const QString kDetailBySerial =
    QStringLiteral("SELECT * FROM InventoryOnHandDetail WHERE InventoryOnHandID={0} AND Serial={1:s}");

// The sums of the movements of one combination of an item in a warehouse: sales (not cancelled)
// first, then inventory documents.
QStringList FixOnHandSumSql()
{
    // UNION ALL gives one summing row per source, so the result has two rows. {0}, {1} and {2} are
    // the item, the warehouse and the combination. COALESCE on ItemCombinationID lets 0, which is
    // what IntOf returns for a NULL column, match lines that have no combination. Sale lines are
    // negated because sales are stored positive.
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  SUM(COALESCE(-SDD.Quantity, 0)) AS Quantity,"),
        QStringLiteral("  SUM(COALESCE(-SDD.QuantityItemUnit, 0)) AS QuantityItemUnit"),
        QStringLiteral("FROM SaleDocumentDetail SDD"),
        QStringLiteral("INNER JOIN SaleDocument SD ON SD.ID=SDD.SaleDocumentID AND SD.DocumentStatusID NOT IN (2)"),
        QStringLiteral("WHERE"),
        QStringLiteral("  SDD.ItemID={0} AND"),
        QStringLiteral("  SDD.WarehouseID={1} AND"),
        QStringLiteral("  COALESCE(SDD.ItemCombinationID,0)={2}"),
        QString(),
        QStringLiteral("UNION ALL"),
        QString(),
        QStringLiteral("SELECT"),
        QStringLiteral("  SUM(COALESCE(IDD.Quantity, 0)),"),
        QStringLiteral("  SUM(COALESCE(IDD.QuantityItemUnit, 0))"),
        QStringLiteral("FROM InventoryDocumentDetail IDD"),
        QStringLiteral("INNER JOIN InventoryDocument ID ON ID.ID=IDD.InventoryDocumentID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  IDD.ItemID={0} AND"),
        QStringLiteral("  IDD.WarehouseID={1} AND"),
        QStringLiteral("  COALESCE(IDD.ItemCombinationID,0)={2}"),
    };
}

// Every statement of a repair, or none.
void RunInTransaction(TDataBaseConnection& ACnn, const std::function<void()>& AWork)
{
    // A transaction of the caller would take our commit for its own.
    if (ACnn.InTransaction())
        throw Exception(QStringLiteral("The inventory repair needs a connection without an open transaction"));
    // Dismiss comes after Commit, so the guard still rolls back when Commit itself throws.
    ACnn.StartTransaction();
    // On failure the first error is the one reported, whatever the rollback says.
    auto rollback = Finally([&ACnn] { ACnn.Rollback(); });
    // A Refuse or any other throw here leaves before Commit, and the guard rolls back every
    // statement of the repair.
    AWork();
    ACnn.Commit();
    rollback.Dismiss();
}

// Locks the on-hand row until the repair's transaction ends, first thing in it: a repair (or a
// rebuild) of the same row at the same time waits here, and then reads what this one wrote instead
// of writing back values it read before. SQLite locks the whole file on the first write anyway.
void LockOnHandRow(TDataBaseConnection& ACnn, int AOnHandID)
{
    // Both lock hints hold the row until the transaction ends. Other drivers take no row lock
    // here.
    switch (ACnn.Driver()) {
    case drMySQL:
        ACnn.ExecuteScalar(QStringLiteral("SELECT ID FROM InventoryOnHand WHERE ID={0} FOR UPDATE"), {AOnHandID});
        break;
    case drMSSQL:
        ACnn.ExecuteScalar(QStringLiteral("SELECT ID FROM InventoryOnHand WITH (UPDLOCK, HOLDLOCK) WHERE ID={0}"),
                           {AOnHandID});
        break;
    default: break;
    }
}

// Fills the placeholders of AFmt from AValues by TUtil::FormatSQL and raises the result as a
// business-rule error with code 0.
[[noreturn]] void Refuse(const QString& AFmt, const TVariantList& AValues)
{
    throw EBusinessRuleException(0, TUtil::FormatSQL(AFmt, AValues));
}

// A missing row raises an error naming the table and the ID, instead of returning an empty data
// set that later field reads would have to handle.
void LoadByID(TDBRecords& ARecords, TClientDataSet& ADataSet, const QString& ATableName, int AID)
{
    ARecords.GetByID(ADataSet, ATableName, AID);
    if (ADataSet.IsEmpty())
        Refuse(QStringLiteral("El registro ID: \"{1}\" de la tabla \"{0}\" no existe"), {ATableName, AID});
}

// A NULL column reads as 0, the same convention the header's records use for absent IDs.
int IntOf(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = ADataSet.FieldByName(AFieldName);
    return f->IsNull() ? 0 : f->AsInteger();
}

// Reads through BcdOf, so the decimal column stays exact instead of passing through a float.
TBcd BcdField(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    return BcdOf(ADataSet.FieldByName(AFieldName)->Value());
}

void SetBcd(TClientDataSet& ADataSet, const QString& AFieldName, const TBcd& AValue)
{
    ADataSet.FieldByName(AFieldName)->SetAsBCD(AValue);
}

const QString kQuantity = QStringLiteral("Quantity");
const QString kQuantityItemUnit = QStringLiteral("QuantityItemUnit");
const QString kQuantityOnHand = QStringLiteral("QuantityOnHand");

// The unit details of an on-hand row that belong to no detail.
const QString kOwnUnitDetails = QStringLiteral(
    "SELECT * FROM InventoryOnHandUnitDetail WHERE InventoryOnHandID={0} AND COALESCE(InventoryOnHandDetailID,0)=0");

// Reads what Fix On Hand compares; the on-hand row and its one own unit detail (when it has exactly
// one) stay in the data sets for the repair to edit.
TOnHandCheck ReadOnHandCheck(TDataBaseConnection& ACnn, int AOnHandID, TClientDataSet& AOnHand, TClientDataSet& AUnit)
{
    // Raises when the on-hand row does not exist, before any sums are read.
    TDBRecords records(ACnn);
    LoadByID(records, AOnHand, kOnHand, AOnHandID);
    TOnHandCheck check;
    check.OnHandID = AOnHandID;
    check.QuantityOnHand = BcdField(AOnHand, kQuantityOnHand);

    // Each combination has its own on-hand row, so only its own movements count.
    TClientDataSet sums;
    // ItemCombinationID comes through IntOf, so a NULL combination is passed as 0, matching the
    // COALESCE in the query.
    ACnn.SelectInto(sums, FixOnHandSumSql(),
                    {IntOf(AOnHand, QStringLiteral("ItemID")), IntOf(AOnHand, QStringLiteral("WarehouseID")),
                     IntOf(AOnHand, QStringLiteral("ItemCombinationID"))});
    // The rows are added together. For example, sales of 3 and inventory lines of +10 give the
    // rows -3 and 10, so Quantity is 7.
    for (int r = 0; r < sums.RecordCount(); ++r) {
        check.Quantity = BcdAdd(check.Quantity, BcdOf(sums.RecordValue(r, 0)));
        check.QuantityItemUnit = BcdAdd(check.QuantityItemUnit, BcdOf(sums.RecordValue(r, 1)));
    }
    // The columns keep six decimals; SQLite adds its binary floats with an error past them.
    check.Quantity = check.Quantity.Round(6);
    check.QuantityItemUnit = check.QuantityItemUnit.Round(6);

    // Leaves AUnit holding every unit detail of the on-hand row that belongs to no detail.
    ACnn.SelectInto(AUnit, kOwnUnitDetails, {AOnHandID});
    // With zero or several such rows, the unit fields keep the values a default-made TOnHandCheck
    // has, and AUnit is not positioned for editing.
    if (AUnit.RecordCount() == 1) {
        AUnit.First();
        check.UnitDetailID = IntOf(AUnit, QStringLiteral("ID"));
        check.UnitQuantity = BcdField(AUnit, kQuantity);
        check.UnitQuantityItemUnit = BcdField(AUnit, kQuantityItemUnit);
    }
    return check;
}

}  // namespace

// Every row a repair writes is stamped with the current time and RepairUserID.
void StampLastUpdate(TClientDataSet& ADataSet)
{
    ADataSet.FieldByName(QStringLiteral("LastUpdate"))->SetAsDateTime(Now());
    ADataSet.FieldByName(QStringLiteral("LastUpdateUserID"))->SetAsInteger(RepairUserID);
}

// Writes one row with only the given columns plus ID and the two stamp columns. Other columns of
// the data set are left out of the UPDATE, so values changed elsewhere are not overwritten with
// what was read.
void WriteColumns(TDataBaseConnection& ACnn, const QString& ATableName, const TClientDataSet& ADataSet,
                  const QStringList& AColumns)
{
    // Column names are matched without regard to letter case.
    QStringList keep = AColumns;
    keep << QStringLiteral("ID") << QStringLiteral("LastUpdate") << QStringLiteral("LastUpdateUserID");
    std::unique_ptr<TParams> params = TDBRecords::CreateDBParamsFromFields(ADataSet.FieldList());
    // Runs from the end so that Delete does not shift the indexes still to be visited.
    for (int i = params->Count() - 1; i >= 0; --i)
        if (!keep.contains(params->Items(i).Name, Qt::CaseInsensitive))
            params->Delete(i);
    TDBRecords(ACnn).Update(ATableName, *params);
}

// Reads only: it opens no transaction, takes no lock and writes nothing.
TOnHandCheck CheckOnHand(TDataBaseConnection& ACnn, int AOnHandID)
{
    TClientDataSet onHand;
    TClientDataSet unit;
    return ReadOnHandCheck(ACnn, AOnHandID, onHand, unit);
}

// Returns the check as it was read before any write, so the caller can see what differed.
TOnHandCheck FixOnHand(TDataBaseConnection& ACnn, int AOnHandID)
{
    TOnHandCheck check;
    RunInTransaction(ACnn, [&] {
        LockOnHandRow(ACnn, AOnHandID);
        TClientDataSet onHand;
        TClientDataSet unit;
        // The read happens after the lock, so the sums and stored values cannot change under this
        // repair before it writes.
        check = ReadOnHandCheck(ACnn, AOnHandID, onHand, unit);
        // The unit row first, then the on-hand row.
        if (check.UnitDiffers()) {
            unit.Edit();
            StampLastUpdate(unit);
            SetBcd(unit, kQuantity, check.Quantity);
            SetBcd(unit, kQuantityItemUnit, check.QuantityItemUnit);
            unit.Post();
            WriteColumns(ACnn, kUnitDetail, unit, {kQuantity, kQuantityItemUnit});
        }
        if (check.OnHandDiffers()) {
            onHand.Edit();
            StampLastUpdate(onHand);
            // The on-hand total takes the sum in the item's unit (QuantityItemUnit), not the sum
            // in the lines' units.
            SetBcd(onHand, kQuantityOnHand, check.QuantityItemUnit);
            onHand.Post();
            WriteColumns(ACnn, kOnHand, onHand, {kQuantityOnHand});
        }
    });
    // When the work throws, the exception passes through here and check is never returned.
    return check;
}

// Returns the number of movement lines set to ±1. The loop walks the kardex the caller passes in,
// not a fresh read.
int FixDecimalAmounts(TDataBaseConnection& ACnn, int AOnHandID, const QList<TKardexMovement>& AKardex)
{
    int changed = 0;
    RunInTransaction(ACnn, [&] {
        LockOnHandRow(ACnn, AOnHandID);
        TDBRecords records(ACnn);
        const TBcd one = TBcd::FromInt64(1);
        const TBcd minusOne = TBcd::FromInt64(-1);
        // Resetting here makes the count describe this run only.
        changed = 0;
        for (const TKardexMovement& m : AKardex) {
            const TBcd q = BcdOf(m.Quantity);
            // Only serial movements whose kardex quantity is other than 1 or -1 are touched. For
            // example, 0.5 qualifies, while 1 and -1 are skipped.
            if (m.Serial.isEmpty() || q == one || q == minusOne)
                continue;
            // A serial with no detail in this on-hand row, or a detail ID that reads as 0, skips
            // the movement without raising.
            const Variant detailID = ACnn.ExecuteScalar(
                QStringLiteral("SELECT ID FROM InventoryOnHandDetail WHERE InventoryOnHandID={0} AND Serial={1:s}"),
                {AOnHandID, m.Serial});
            if (detailID.IsNullOrEmpty() || detailID.ToInt() == 0)
                continue;
            TClientDataSet unit;
            // A detail without unit details is skipped, so the line is left as it was.
            ACnn.SelectInto(unit, kUnitDetailsOfDetail, {AOnHandID, detailID.ToInt()});
            if (unit.IsEmpty())
                continue;
            TClientDataSet line;
            LoadByID(records, line, m.TableName, m.ID);

            line.Edit();
            StampLastUpdate(line);
            // The sign is taken from the line as stored now, not from the kardex. A stored -0.5
            // becomes -1, and a stored 0.5 becomes 1.
            const bool negative = BcdField(line, QStringLiteral("Quantity")).IsNegative();
            SetBcd(line, QStringLiteral("Quantity"), negative ? minusOne : one);
            line.Post();

            // Only the first unit detail of the serial is edited, and its Quantity is set to a
            // default TBcd.
            unit.First();
            unit.Edit();
            StampLastUpdate(unit);
            SetBcd(unit, QStringLiteral("Quantity"), TBcd());
            unit.Post();

            // The unit detail is written before the line, and both are written inside the same
            // transaction.
            WriteColumns(ACnn, kUnitDetail, unit, {kQuantity});
            WriteColumns(ACnn, m.TableName, line, {kQuantity});
            ++changed;
        }
    });
    return changed;
}

// Moves the movement line AMovement from the detail of AMovement.Serial to the detail ANewDetailID
// of the same on-hand row. Every check is made before the first write.
void ReassignSeries(TDataBaseConnection& ACnn, int AOnHandID, int ANewDetailID, const TKardexMovement& AMovement)
{
    RunInTransaction(ACnn, [&] {
        LockOnHandRow(ACnn, AOnHandID);
        TDBRecords records(ACnn);
        TClientDataSet onHand;
        LoadByID(records, onHand, kOnHand, AOnHandID);

        TClientDataSet oldDetail;
        // The old detail is found by its serial, using the database's comparison, within this
        // on-hand row only.
        ACnn.SelectInto(oldDetail, kDetailBySerial, {AOnHandID, AMovement.Serial});
        if (oldDetail.IsEmpty())
            Refuse(QStringLiteral("La serie: \"{0}\" no existe en las existencias ID: \"{1}\""),
                   {AMovement.Serial, AOnHandID});
        TClientDataSet newDetail;
        LoadByID(records, newDetail, kDetail, ANewDetailID);
        const int oldDetailID = IntOf(oldDetail, QStringLiteral("ID"));
        const QString newSerial = newDetail.FieldByName(QStringLiteral("Serial"))->AsString();
        // The serial taken over must be one of this on-hand row's, and a serial at all.
        const int newOwner = IntOf(newDetail, QStringLiteral("InventoryOnHandID"));
        if (newOwner != AOnHandID)
            Refuse(QStringLiteral("El detalle ID: \"{0}\" pertenece a las existencias ID: \"{1}\", no a las existencias "
                                  "ID: \"{2}\""),
                   {ANewDetailID, newOwner, AOnHandID});
        if (newSerial.isEmpty())
            Refuse(QStringLiteral("El detalle ID: \"{0}\" no tiene serie"), {ANewDetailID});
        // Both edits would land on one row, the second undoing the first.
        if (oldDetailID == ANewDetailID || newSerial == AMovement.Serial)
            Refuse(QStringLiteral("La serie: \"{0}\" no puede ser reemplazada con ella misma"), {AMovement.Serial});

        TClientDataSet oldUnit;
        ACnn.SelectInto(oldUnit, kUnitDetailsOfDetail, {AOnHandID, oldDetailID});
        if (oldUnit.IsEmpty())
            Refuse(QStringLiteral("La serie: \"{0}\" no tiene existencias por unidad (InventoryOnHandUnitDetail)"),
                   {AMovement.Serial});
        TClientDataSet newUnit;
        ACnn.SelectInto(newUnit, kUnitDetailsOfDetail, {AOnHandID, ANewDetailID});
        if (newUnit.IsEmpty())
            Refuse(QStringLiteral("La serie: \"{0}\" no tiene existencias por unidad (InventoryOnHandUnitDetail)"),
                   {newSerial});
        TClientDataSet line;
        LoadByID(records, line, AMovement.TableName, AMovement.ID);
        // The kardex the user chose from may be older than the line: moved already (by this repair
        // whose answer was lost, or by somebody else), it must not be moved from the old serial again.
        const QString lineSerial = line.FieldByName(QStringLiteral("Serial"))->AsString();
        // This test is the exact comparison of QString, not the collation of the database.
        if (lineSerial != AMovement.Serial)
            Refuse(QStringLiteral("El movimiento ID: \"{1}\" de la tabla \"{0}\" tiene la serie: \"{2}\", no la serie: "
                                  "\"{3}\". Vuelva a cargar el kardex."),
                   {AMovement.TableName, AMovement.ID, lineSerial, AMovement.Serial});

        // The repair goes ahead only when the stored Quantity of the old serial is negative.
        // Otherwise it raises NegativeSerialText.
        if (!BcdField(oldDetail, QStringLiteral("Quantity")).IsNegative())
            throw EBusinessRuleException(0, NegativeSerialText);

        // Sales are stored positive and take stock out.
        TBcd q = BcdField(line, QStringLiteral("Quantity"));
        TBcd qi = BcdField(line, QStringLiteral("QuantityItemUnit"));
        // After the negation, q and qi are the line's signed effect on stock. For example, a sale
        // of 1 gives q = qi = -1, and an inventory line of +1 keeps +1.
        if (AMovement.TableName.compare(QStringLiteral("SaleDocumentDetail"), Qt::CaseInsensitive) == 0) {
            q = q.Negated();
            qi = qi.Negated();
        }
        const QString quantity = QStringLiteral("Quantity");
        const QString quantityItemUnit = QStringLiteral("QuantityItemUnit");
        const QString quantityOnHand = QStringLiteral("QuantityOnHand");

        // The on-hand total loses qi here and gets it back below, so the total ends as read and
        // only the split between the two serials changes.
        onHand.Edit();
        StampLastUpdate(onHand);
        SetBcd(onHand, quantityOnHand, BcdAdd(BcdField(onHand, quantityOnHand), qi.Negated()));
        onHand.Post();

        oldDetail.Edit();
        StampLastUpdate(oldDetail);
        SetBcd(oldDetail, quantity, BcdAdd(BcdField(oldDetail, quantity), qi.Negated()));
        oldDetail.Post();

        // Only the first unit detail of each serial is adjusted. Its Quantity moves by q, in the
        // line's unit, and its QuantityItemUnit moves by qi.
        oldUnit.First();
        oldUnit.Edit();
        StampLastUpdate(oldUnit);
        SetBcd(oldUnit, quantity, BcdAdd(BcdField(oldUnit, quantity), q.Negated()));
        SetBcd(oldUnit, quantityItemUnit, BcdAdd(BcdField(oldUnit, quantityItemUnit), qi.Negated()));
        oldUnit.Post();

        // The line takes the new detail's ID, UUID, serial, batch and customs declaration, so it
        // now names that detail in every linking column.
        line.Edit();
        StampLastUpdate(line);
        static const std::pair<const char*, const char*> links[] = {{"InventoryOnHandDetailID", "ID"},
                                                                    {"InventoryOnHandDetailUUID", "UUID"},
                                                                    {"Serial", "Serial"},
                                                                    {"Batch", "Batch"},
                                                                    {"CustomsInfo", "CustomsInfo"}};
        for (const auto& [to, from] : links)
            line.FieldByName(QLatin1String(to))->SetValue(newDetail.FieldByName(QLatin1String(from))->Value());
        line.Post();

        newDetail.Edit();
        StampLastUpdate(newDetail);
        // Worked through for a sale of 1 (qi = -1): the old detail gains 1, which undoes the sale,
        // and the new detail loses 1.
        SetBcd(newDetail, quantity, BcdAdd(BcdField(newDetail, quantity), qi));
        newDetail.Post();

        newUnit.First();
        newUnit.Edit();
        StampLastUpdate(newUnit);
        SetBcd(newUnit, quantity, BcdAdd(BcdField(newUnit, quantity), q));
        SetBcd(newUnit, quantityItemUnit, BcdAdd(BcdField(newUnit, quantityItemUnit), qi));
        newUnit.Post();

        onHand.Edit();
        StampLastUpdate(onHand);
        SetBcd(onHand, quantityOnHand, BcdAdd(BcdField(onHand, quantityOnHand), qi));
        onHand.Post();

        // The data sets were only edited in memory until now. These writes send all six rows
        // within the one transaction.
        WriteColumns(ACnn, kOnHand, onHand, {kQuantityOnHand});
        WriteColumns(ACnn, kDetail, oldDetail, {kQuantity});
        WriteColumns(ACnn, kUnitDetail, oldUnit, {kQuantity, kQuantityItemUnit});
        WriteColumns(ACnn, kDetail, newDetail, {kQuantity});
        WriteColumns(ACnn, kUnitDetail, newUnit, {kQuantity, kQuantityItemUnit});
        WriteColumns(ACnn, AMovement.TableName, line,
                     {QStringLiteral("InventoryOnHandDetailID"), QStringLiteral("InventoryOnHandDetailUUID"),
                      QStringLiteral("Serial"), QStringLiteral("Batch"), QStringLiteral("CustomsInfo")});
    });
}

}  // namespace InventoryRepairs
