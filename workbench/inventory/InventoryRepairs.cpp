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

const QString kOnHand = QStringLiteral("InventoryOnHand");
const QString kDetail = QStringLiteral("InventoryOnHandDetail");
const QString kUnitDetail = QStringLiteral("InventoryOnHandUnitDetail");

const QString kUnitDetailsOfDetail = QStringLiteral(
    "SELECT * FROM InventoryOnHandUnitDetail WHERE InventoryOnHandID={0} AND InventoryOnHandDetailID={1}");
const QString kDetailBySerial =
    QStringLiteral("SELECT * FROM InventoryOnHandDetail WHERE InventoryOnHandID={0} AND Serial={1:s}");

// The sums of the movements of one combination of an item in a warehouse: sales (not cancelled)
// first, then inventory documents.
QStringList FixOnHandSumSql()
{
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
    ACnn.StartTransaction();
    // On failure the first error is the one reported, whatever the rollback says.
    auto rollback = Finally([&ACnn] { ACnn.Rollback(); });
    AWork();
    ACnn.Commit();
    rollback.Dismiss();
}

[[noreturn]] void Refuse(const QString& AFmt, const TVariantList& AValues)
{
    throw EBusinessRuleException(0, TUtil::FormatSQL(AFmt, AValues));
}

void LoadByID(TDBRecords& ARecords, TClientDataSet& ADataSet, const QString& ATableName, int AID)
{
    ARecords.GetByID(ADataSet, ATableName, AID);
    if (ADataSet.IsEmpty())
        Refuse(QStringLiteral("El registro ID: \"{1}\" de la tabla \"{0}\" no existe"), {ATableName, AID});
}

int IntOf(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    const TField* f = ADataSet.FieldByName(AFieldName);
    return f->IsNull() ? 0 : f->AsInteger();
}

TBcd BcdField(const TClientDataSet& ADataSet, const QString& AFieldName)
{
    return BcdOf(ADataSet.FieldByName(AFieldName)->Value());
}

void SetBcd(TClientDataSet& ADataSet, const QString& AFieldName, const TBcd& AValue)
{
    ADataSet.FieldByName(AFieldName)->SetAsBCD(AValue);
}

void Update(TDBRecords& ARecords, const QString& ATableName, const TClientDataSet& ADataSet)
{
    ARecords.Update(ATableName, ADataSet.FieldList());
}

}  // namespace

void StampLastUpdate(TClientDataSet& ADataSet)
{
    ADataSet.FieldByName(QStringLiteral("LastUpdate"))->SetAsDateTime(Now());
    ADataSet.FieldByName(QStringLiteral("LastUpdateUserID"))->SetAsInteger(RepairUserID);
}

void FixOnHand(TDataBaseConnection& ACnn, int AOnHandID)
{
    RunInTransaction(ACnn, [&] {
        TDBRecords records(ACnn);
        TClientDataSet onHand;
        LoadByID(records, onHand, kOnHand, AOnHandID);

        // Each combination has its own on-hand row, so only its own movements count.
        TClientDataSet sums;
        ACnn.SelectInto(sums, FixOnHandSumSql(),
                        {IntOf(onHand, QStringLiteral("ItemID")), IntOf(onHand, QStringLiteral("WarehouseID")),
                         IntOf(onHand, QStringLiteral("ItemCombinationID"))});
        TBcd quantity;
        TBcd itemQuantity;
        for (int r = 0; r < sums.RecordCount(); ++r) {
            quantity = BcdAdd(quantity, BcdOf(sums.RecordValue(r, 0)));
            itemQuantity = BcdAdd(itemQuantity, BcdOf(sums.RecordValue(r, 1)));
        }

        onHand.Edit();
        StampLastUpdate(onHand);
        SetBcd(onHand, QStringLiteral("QuantityOnHand"), itemQuantity);
        onHand.Post();

        TClientDataSet unit;
        ACnn.SelectInto(unit,
                        QStringLiteral("SELECT * FROM InventoryOnHandUnitDetail WHERE InventoryOnHandID={0} AND "
                                       "COALESCE(InventoryOnHandDetailID,0)=0"),
                        {AOnHandID});
        if (unit.RecordCount() == 1) {
            unit.Edit();
            StampLastUpdate(unit);
            SetBcd(unit, QStringLiteral("Quantity"), quantity);
            SetBcd(unit, QStringLiteral("QuantityItemUnit"), itemQuantity);
            unit.Post();
            Update(records, kUnitDetail, unit);
        }
        Update(records, kOnHand, onHand);
    });
}

int FixDecimalAmounts(TDataBaseConnection& ACnn, int AOnHandID, const QList<TKardexMovement>& AKardex)
{
    int changed = 0;
    RunInTransaction(ACnn, [&] {
        TDBRecords records(ACnn);
        const TBcd one = TBcd::FromInt64(1);
        const TBcd minusOne = TBcd::FromInt64(-1);
        changed = 0;
        for (const TKardexMovement& m : AKardex) {
            const TBcd q = BcdOf(m.Quantity);
            if (m.Serial.isEmpty() || q == one || q == minusOne)
                continue;
            const Variant detailID = ACnn.ExecuteScalar(
                QStringLiteral("SELECT ID FROM InventoryOnHandDetail WHERE InventoryOnHandID={0} AND Serial={1:s}"),
                {AOnHandID, m.Serial});
            if (detailID.IsNullOrEmpty() || detailID.ToInt() == 0)
                continue;
            TClientDataSet unit;
            ACnn.SelectInto(unit, kUnitDetailsOfDetail, {AOnHandID, detailID.ToInt()});
            if (unit.IsEmpty())
                continue;
            TClientDataSet line;
            LoadByID(records, line, m.TableName, m.ID);

            line.Edit();
            StampLastUpdate(line);
            const bool negative = BcdField(line, QStringLiteral("Quantity")).IsNegative();
            SetBcd(line, QStringLiteral("Quantity"), negative ? minusOne : one);
            line.Post();

            unit.First();
            unit.Edit();
            StampLastUpdate(unit);
            SetBcd(unit, QStringLiteral("Quantity"), TBcd());
            unit.Post();

            Update(records, kUnitDetail, unit);
            Update(records, m.TableName, line);
            ++changed;
        }
    });
    return changed;
}

void ReassignSeries(TDataBaseConnection& ACnn, int AOnHandID, int ANewDetailID, const TKardexMovement& AMovement)
{
    RunInTransaction(ACnn, [&] {
        TDBRecords records(ACnn);
        TClientDataSet onHand;
        LoadByID(records, onHand, kOnHand, AOnHandID);

        TClientDataSet oldDetail;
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

        if (!BcdField(oldDetail, QStringLiteral("Quantity")).IsNegative())
            throw EBusinessRuleException(0, NegativeSerialText);

        // Sales are stored positive and take stock out.
        TBcd q = BcdField(line, QStringLiteral("Quantity"));
        TBcd qi = BcdField(line, QStringLiteral("QuantityItemUnit"));
        if (AMovement.TableName.compare(QStringLiteral("SaleDocumentDetail"), Qt::CaseInsensitive) == 0) {
            q = q.Negated();
            qi = qi.Negated();
        }
        const QString quantity = QStringLiteral("Quantity");
        const QString quantityItemUnit = QStringLiteral("QuantityItemUnit");
        const QString quantityOnHand = QStringLiteral("QuantityOnHand");

        onHand.Edit();
        StampLastUpdate(onHand);
        SetBcd(onHand, quantityOnHand, BcdAdd(BcdField(onHand, quantityOnHand), qi.Negated()));
        onHand.Post();

        oldDetail.Edit();
        StampLastUpdate(oldDetail);
        SetBcd(oldDetail, quantity, BcdAdd(BcdField(oldDetail, quantity), qi.Negated()));
        oldDetail.Post();

        oldUnit.First();
        oldUnit.Edit();
        StampLastUpdate(oldUnit);
        SetBcd(oldUnit, quantity, BcdAdd(BcdField(oldUnit, quantity), q.Negated()));
        SetBcd(oldUnit, quantityItemUnit, BcdAdd(BcdField(oldUnit, quantityItemUnit), qi.Negated()));
        oldUnit.Post();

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

        Update(records, kOnHand, onHand);
        Update(records, kDetail, oldDetail);
        Update(records, kUnitDetail, oldUnit);
        Update(records, kDetail, newDetail);
        Update(records, kUnitDetail, newUnit);
        Update(records, AMovement.TableName, line);
    });
}

}  // namespace InventoryRepairs
