/*
 * Holds the item window's statements as lists of lines, along with the kardex's running-total
 * pass. Each statement function returns its text with numbered placeholders for the caller to
 * fill. The Kardex statement leaves its three total columns as zero literals. BuildKardex rebuilds
 * such a result with exact decimal running sums. It works on a data set in place, and the packet
 * overload works by loading the packet into a data set.
 */
#include "workbench/inventory/ItemDetailQueries.h"

#include "platform/dataset/ClientDataSet.h"

#include <algorithm>
#include <cstring>

namespace ItemDetailSql {

// Every join is LEFT, so an item whose linked records are missing still gives its row, with NULL
// in those names.
QStringList Item()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  I.ID,"),
        QStringLiteral("  I.Code,"),
        QStringLiteral("  I.Description,"),
        QStringLiteral("  I.LargeDescription,"),
        QStringLiteral("  I.Price,"),
        QStringLiteral("  I.ApplyTax1,"),
        QStringLiteral("  I.ApplyTax2,"),
        QStringLiteral("  I.ApplyTax3,"),
        QStringLiteral("  I.Tax1,"),
        QStringLiteral("  I.Tax2,"),
        QStringLiteral("  I.Tax3,"),
        QStringLiteral("  I.ToSale,"),
        QStringLiteral("  I.UseCombination,"),
        QStringLiteral("  I.UseSerial,"),
        QStringLiteral("  I.UseBatch,"),
        QStringLiteral("  I.UseCustomsDeclaration,"),
        QStringLiteral("  I.UseMultiUnit,"),
        QStringLiteral("  I.AllowZeroPrice,"),
        QStringLiteral("  I.SerialInfoOptional,"),
        QStringLiteral("  IT.Name    AS [ItemType.Name],"),
        QStringLiteral("  U1.Name    AS [Unit.Name],"),
        QStringLiteral("  U2.Name    AS [SaleUnit.Name],"),
        QStringLiteral("  U3.Name    AS [AdditionalOnHandUnit.Name],"),
        QStringLiteral("  IST.Name   AS [ItemStatus.Name],"),
        QStringLiteral("  IST.ToSale AS [ItemStatus.ToSale],"),
        QStringLiteral("  M.Name     AS [Manufacturer.Name],"),
        QStringLiteral("  FC1.Name   AS [FixedCategory1.Name],"),
        QStringLiteral("  FC2.Name   AS [FixedCategory2.Name],"),
        QStringLiteral("  FC3.Name   AS [FixedCategory3.Name],"),
        QStringLiteral("  FC4.Name   AS [FixedCategory4.Name],"),
        QStringLiteral("  FC5.Name   AS [FixedCategory5.Name],"),
        QStringLiteral("  FC6.Name   AS [FixedCategory6.Name],"),
        QStringLiteral("  CB.Name    AS [CategoryBranch.Name],"),
        QStringLiteral("  RS.Name    AS [RecordStatus.Name]"),
        QStringLiteral("FROM [Item] I"),
        QStringLiteral("LEFT JOIN [ItemType] IT ON IT.ID=I.ItemTypeID"),
        QStringLiteral("LEFT JOIN [Unit] U1 ON U1.ID=I.UnitID"),
        QStringLiteral("LEFT JOIN [Unit] U2 ON U2.ID=I.SaleUnitID"),
        QStringLiteral("LEFT JOIN [Unit] U3 ON U3.ID=I.AdditionalOnHandUnitID"),
        QStringLiteral("LEFT JOIN [ItemStatus] IST ON IST.ID=I.ItemStatusID"),
        QStringLiteral("LEFT JOIN [Manufacturer] M ON M.ID=I.ManufacturerID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC1 ON FC1.ID=I.FixedCategory1ID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC2 ON FC2.ID=I.FixedCategory2ID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC3 ON FC3.ID=I.FixedCategory3ID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC4 ON FC4.ID=I.FixedCategory4ID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC5 ON FC5.ID=I.FixedCategory5ID"),
        QStringLiteral("LEFT JOIN [FixedCategory] FC6 ON FC6.ID=I.FixedCategory6ID"),
        QStringLiteral("LEFT JOIN [CategoryBranch] CB ON CB.ID=I.CategoryBranchID"),
        QStringLiteral("LEFT JOIN [RecordStatus] RS ON RS.ID=I.RecordStatusID"),
        QStringLiteral("WHERE"),
        QStringLiteral(" I.Code = {0:s}"),
    };
}

// Only stores with Vorn='T' are listed; the LEFT JOIN keeps a store whose main warehouse is
// missing, with a NULL warehouse name.
QStringList Stores()
{
    return {
        QStringLiteral("SELECT S.ID, S.Name, S.Number, S.MainWarehouseID, W.Name AS [Warehouse.Name]"),
        QStringLiteral("FROM [Store] S"),
        QStringLiteral("LEFT JOIN [Warehouse] W ON W.ID=S.MainWarehouseID"),
        QStringLiteral("WHERE S.Vorn='T' ORDER BY S.Name"),
    };
}

// One row per on-hand record of the item in that warehouse; the combination is NULL when the row
// has none. ItemCombinationID comes last, after the shown columns.
QStringList OnHand()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  IOH.ID,"),
        QStringLiteral("  IC.ExternalID        AS [Combination],"),
        QStringLiteral("  IOH.QuantityOnHand   AS [Quantity On Hand],"),
        QStringLiteral("  IOH.LastCost         AS [Last Cost],"),
        QStringLiteral("  IOH.AverageCost      AS [Average Cost],"),
        QStringLiteral("  IOH.ItemCombinationID"),
        QStringLiteral("FROM InventoryOnHand IOH"),
        QStringLiteral("LEFT JOIN ItemCombination IC ON IC.ID=IOH.ItemCombinationID"),
        QStringLiteral("WHERE IOH.ItemID={0} AND IOH.WarehouseID={1}"),
    };
}

// The unit rows are LEFT JOINed onto each detail. A detail with two unit rows therefore appears
// twice, and one with none appears once with NULL quantity and unit.
QStringList Details()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  IOHD.ID,"),
        QStringLiteral("  IOHD.Quantity          AS [Quantity On Hand],"),
        QStringLiteral("  IOHUD.Quantity         AS [Quantity],"),
        QStringLiteral("  U.Name                 AS [Unit],"),
        QStringLiteral("  IOHD.Serial,"),
        QStringLiteral("  IOHD.SerialGroup       AS [Serial Group],"),
        QStringLiteral("  IOHD.Batch,"),
        QStringLiteral("  IOHD.CustomsName       AS [Customs Name],"),
        QStringLiteral("  IOHD.ExpirationDate    AS [Expiration Date],"),
        QStringLiteral("  IOHD.FabricationDate   AS [Fabrication Date],"),
        QStringLiteral("  IOHD.FirstReceivedDate AS [First Received Date],"),
        QStringLiteral("  IOHD.FabricationSite   AS [Fabrication Site],"),
        QStringLiteral("  IOHD.CustomsNumber     AS [Customs Number],"),
        QStringLiteral("  IOHD.CustomsInfo       AS [Customs Info],"),
        QStringLiteral("  IOHD.CustomsInfoDate   AS [Customs Info Date]"),
        QStringLiteral("FROM InventoryOnHandDetail IOHD"),
        QStringLiteral("LEFT JOIN InventoryOnHandUnitDetail IOHUD ON IOHUD.InventoryOnHandDetailID=IOHD.ID"),
        QStringLiteral("LEFT JOIN [Unit] U ON U.ID=IOHUD.UnitID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  IOHD.InventoryOnHandID={0}"),
    };
}

// Only unit rows without a detail row are taken, so none of the rows per detail that Details
// already shows come back here.
QStringList UnitDetails()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  IOHUD.ID,"),
        QStringLiteral("  IOHUD.Quantity         AS [Quantity],"),
        QStringLiteral("  U.Name                 AS [Unit],"),
        QStringLiteral("  IOHUD.QuantityItemUnit AS [Quantity On Hand]"),
        QStringLiteral("FROM InventoryOnHandUnitDetail IOHUD"),
        QStringLiteral("LEFT JOIN [Unit] U ON U.ID=IOHUD.UnitID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  IOHUD.InventoryOnHandID={0} AND"),
        QStringLiteral("  IOHUD.InventoryOnHandDetailID IS NULL"),
    };
}

// Sale quantities and costs are negated so they count as outflows, while inventory lines keep
// their sign. The union takes its column names from the first select, which is why the second has
// no aliases. Sales with DocumentStatusID 2 are left out. All rows are sorted by creation date and
// then by serial, and the running totals follow that order. The three 0.000000 columns are only
// placeholders that BuildKardex fills.
QStringList Kardex()
{
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  SDD.ID,"),
        QStringLiteral("  DT.Name                AS [Document],"),
        QStringLiteral("  ''                   AS [Concept],"),
        QStringLiteral("  SD.ID                  AS [Document ID],"),
        QStringLiteral("  SD.Folio,"),
        QStringLiteral("  SDD.CreationDate       AS [Creation Date],"),
        QStringLiteral("  -SDD.Quantity          AS [Quantity],"),
        QStringLiteral("  0.000000               AS [Kardex],"),
        QStringLiteral("  -SDD.QuantityItemUnit  AS [Quantity On Hand],"),
        QStringLiteral("  0.000000               AS [Kardex On Hand],"),
        QStringLiteral("  SDD.Cost               AS [Cost],"),
        QStringLiteral("  -SDD.QuantityItemUnit * SDD.Cost AS [Total Cost],"),
        QStringLiteral("  0.000000               AS [Kardex Total Cost],"),
        QStringLiteral("  SDD.Serial             AS [Serial],"),
        QStringLiteral("  SDD.Batch              AS [Batch],"),
        QStringLiteral("  SDD.CustomsInfo        AS [CustomsInfo],"),
        QStringLiteral("  'SaleDocumentDetail' AS [TableName]"),
        QStringLiteral("FROM SaleDocumentDetail SDD"),
        QStringLiteral("INNER JOIN SaleDocument SD ON SD.ID=SDD.SaleDocumentID AND SD.DocumentStatusID NOT IN (2)"),
        QStringLiteral("LEFT JOIN DocumentType DT ON DT.ID=SD.DocumentTypeID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  SDD.ItemID={0} AND"),
        QStringLiteral("  SDD.WarehouseID={1}"),
        QString(),
        QStringLiteral("UNION ALL"),
        QString(),
        QStringLiteral("SELECT"),
        QStringLiteral("  IDD.ID,"),
        QStringLiteral("  DT.Name  AS [Document],"),
        QStringLiteral("  DC.Name  AS [Concept],"),
        QStringLiteral("  ID.ID,"),
        QStringLiteral("  ID.Folio,"),
        QStringLiteral("  IDD.CreationDate,"),
        QStringLiteral("  IDD.Quantity,"),
        QStringLiteral("  0.000000,"),
        QStringLiteral("  IDD.QuantityItemUnit,"),
        QStringLiteral("  0.000000,"),
        QStringLiteral("  IDD.Cost,"),
        QStringLiteral("  IDD.QuantityItemUnit * IDD.Cost,"),
        QStringLiteral("  0.000000,"),
        QStringLiteral("  IDD.Serial,"),
        QStringLiteral("  IDD.Batch,"),
        QStringLiteral("  IDD.CustomsInfo,"),
        QStringLiteral("  'InventoryDocumentDetail' "),
        QStringLiteral("FROM InventoryDocumentDetail IDD"),
        QStringLiteral("INNER JOIN InventoryDocument ID  ON ID.ID=IDD.InventoryDocumentID"),
        QStringLiteral("LEFT JOIN DocumentType DT        ON DT.ID=ID.DocumentTypeID"),
        QStringLiteral("LEFT JOIN DocumentConcept DC     ON DC.ID=ID.DocumentConceptID"),
        QStringLiteral("WHERE"),
        QStringLiteral("  IDD.ItemID={0} AND"),
        QStringLiteral("  IDD.WarehouseID={1}"),
        QString(),
        QStringLiteral("ORDER BY"),
        QStringLiteral("  [Creation Date],"),
        QStringLiteral("  [Serial]"),
    };
}

}  // namespace ItemDetailSql

TBcd BcdOf(const Variant& AValue)
{
    // Null and unassigned give a default TBcd, the same value the running sums start from.
    return AValue.IsNullOrEmpty() ? TBcd() : AValue.ToBcd();
}

// This builds a second data set from the source's field definitions, with the three totals
// retyped. It copies each source row into it with the totals replaced, then moves the result over
// the source.
bool BuildKardex(TClientDataSet& AKardex)
{
    const TClientDataSet& source = AKardex;
    TClientDataSet kardex;
    // Because this is a copy, retyping the totals leaves the source's definitions as they are
    // until MoveDataSet.
    TFieldDefs defs = source.FieldDefs();
    const QString totals[] = {KardexFields::Kardex, KardexFields::KardexOnHand, KardexFields::KardexTotalCost};
    int totalIndex[3];
    for (int t = 0; t < 3; ++t) {
        totalIndex[t] = defs.IndexOf(totals[t]);
        // If any of the three is missing, the function returns before anything is built, which
        // leaves the data set untouched.
        if (totalIndex[t] < 0)
            return false;
        TFieldDef& def = defs[totalIndex[t]];
        // Six decimal places match the rounding below, and the precision is the largest TBcd
        // holds.
        def.DataType = ftFMTBcd;
        def.Size = 6;
        def.Precision = TBcd::MaxPrecision;
    }
    // A missing addend gives -1. Its total then adds zero on every row and stays 0.
    const int addend[3] = {defs.IndexOf(KardexFields::Quantity), defs.IndexOf(KardexFields::QuantityOnHand),
                           defs.IndexOf(KardexFields::TotalCost)};
    kardex.FieldDefs() = defs;
    kardex.CreateDataSet();

    const int n = source.RecordCount();
    const int fields = defs.Count();
    TBcd sums[3];
    TVariantList row(fields);
    // The row count is given up front for the load.
    kardex.BeginBulkLoad(n);
    for (int r = 0; r < n; ++r) {
        // Every field is refilled for each row, so the reused buffer carries nothing over; the
        // totals are overwritten below.
        for (int f = 0; f < fields; ++f)
            row[f] = source.RecordValue(r, f);
        for (int t = 0; t < 3; ++t) {
            const TBcd value = addend[t] >= 0 ? BcdOf(row[addend[t]]) : TBcd();
            // The sum is rounded at each row, not once at the end. Example: two rows of 0.0000005
            // give 0.000001 and then 0.000002 (0.0000015 rounded half away from zero).
            sums[t] = BcdAdd(sums[t], value).Round(6);
            row[totalIndex[t]] = Variant(sums[t]);
        }
        kardex.AppendRow(row);
    }
    kardex.EndBulkLoad();
    // The rebuilt set replaces AKardex's contents.
    AKardex.MoveDataSet(kardex);
    return true;
}

QByteArray BuildKardex(const QByteArray& APacket)
{
    TClientDataSet kardex;
    kardex.SetData(APacket);
    // On false the packet comes back exactly as given, not as the data set would write it.
    return BuildKardex(kardex) ? kardex.Data() : APacket;
}
