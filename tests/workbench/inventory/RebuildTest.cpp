// The inventory rebuild on the ERP fixture, without windows: what it leaves in the tables (read
// back by SQL), the statements it writes and the file that holds them, its progress, and whole
// rollbacks (the inventory tables dumped before and after by mariadb-dump) when it fails.
#include "InventoryFixture.h"

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/ItemDetailForm.h"

#include <QDir>
#include <QRegularExpression>

#include <stdexcept>
#include <tuple>

namespace {

struct TReport {
    QString Text;
    int Position = 0;
    int Count = 0;
    bool operator==(const TReport&) const = default;
};

void PrintTo(const TReport& r, std::ostream* os)
{
    *os << "(" << r.Text.toStdString() << ", " << r.Position << ", " << r.Count << ")";
}

struct TRunResult {
    QList<TReport> Reports;
    int Done = 0;
    bool DoneLast = false;
    bool Failed = false;
    QString Error;
    QStringList Statements;
};

class RebuildTest : public InventoryFixture {
public:
    QString OldDir;

    void SetUp() override
    {
        InventoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The statement file goes to the current folder.
        OldDir = QDir::currentPath();
        QDir::setCurrent(Dir.path());
    }
    void TearDown() override
    {
        if (!OldDir.isEmpty())
            QDir::setCurrent(OldDir);
        InventoryFixture::TearDown();
    }

    TInventoryRebuildTarget Target(int AOnHandID)
    {
        const QStringList v =
            Scalar(QStringLiteral("SELECT CONCAT_WS('|', ItemID, WarehouseID, COALESCE(ItemCombinationID, 0)) FROM "
                                  "InventoryOnHand WHERE ID=%1")
                       .arg(AOnHandID))
                .split(u'|');
        TInventoryRebuildTarget t;
        t.OnHandID = AOnHandID;
        t.ItemID = v.value(0).toInt();
        t.WarehouseID = v.value(1).toInt();
        t.ItemCombinationID = v.value(2).toInt();
        return t;
    }

    TRunResult Rebuild(const TInventoryRebuildTarget& ATarget,
                       const std::function<void(const QString&)>& AOnReport = {})
    {
        TRunResult r;
        TInventoryRebuild rebuild(
            TFormItemDetail::CreateConnection(*Definition), ATarget,
            [&r, &AOnReport](const QString& AText, int APosition, int ACount) {
                r.Reports.append({AText, APosition, ACount});
                r.DoneLast = false;
                if (AOnReport)
                    AOnReport(AText);
            },
            [&r] {
                ++r.Done;
                r.DoneLast = true;
            });
        rebuild.Run();
        r.Failed = rebuild.Failed();
        r.Error = rebuild.ErrorMessage();
        r.Statements = rebuild.Statements();
        return r;
    }
    TRunResult Rebuild(int AOnHandID) { return Rebuild(Target(AOnHandID)); }

    // The first column of every row.
    QStringList Rows(const QString& ASQL)
    {
        TClientDataSet ds;
        ds.SetData(Cnn->Select(ASQL));
        QStringList rows;
        for (ds.First(); !ds.Eof(); ds.Next())
            rows << ds.Fields(0)->AsString();
        return rows;
    }
    // The ledger of an item in a warehouse: sale|inventory document|detail|serial|quantity|on hand
    // before|cost|average, by ID.
    QStringList Ledger(int AItemID, int AWarehouseID)
    {
        return Rows(QStringLiteral("SELECT CONCAT_WS('|', COALESCE(SaleDocumentID, 0), COALESCE(InventoryDocumentID, 0), "
                                   "COALESCE(InventoryOnHandDetailID, 0), Serial, Quantity, QuantityOnHand, LastCost, "
                                   "AverageCost) FROM InventoryActivity WHERE ItemID=%1 AND WarehouseID=%2 ORDER BY ID")
                        .arg(AItemID)
                        .arg(AWarehouseID));
    }
    // quantity on hand|reserved|last cost|average cost|extra 1|extra 2 of an on-hand row.
    QString OnHand(int AID)
    {
        return Scalar(QStringLiteral("SELECT CONCAT_WS('|', QuantityOnHand, QuantityReserved, LastCost, AverageCost, "
                                     "ExtraCost1, ExtraCost2) FROM InventoryOnHand WHERE ID=%1")
                          .arg(AID));
    }
    QString StatementFile()
    {
        QFile f(QDir::current().filePath(TInventoryRebuild::StatementFileName));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QStringLiteral("(no file)");
    }
    static QStringList Normalized(QStringList AStatements)
    {
        static const QRegularExpression stamp(QStringLiteral("'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}'"));
        for (QString& s : AStatements)
            s.replace(stamp, QStringLiteral("NOW"));
        return AStatements;
    }
};

TEST_F(RebuildTest, RowsThatAgreeWithTheirMovementsGetNoStatements)
{
    // SER-001 in warehouse 1: details, unit details, links and ledger all agree.
    const TRunResult r = Rebuild(1);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    EXPECT_EQ(r.Statements, QStringList());
    EXPECT_EQ(StatementFile(), QString());
    EXPECT_EQ(OnHand(1), QStringLiteral("2.000000|0.000000|1500.000000|1500.000000|0.000000|0.000000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT LastUpdateUserID FROM InventoryOnHand WHERE ID=1")), QStringLiteral("-5"));
    EXPECT_EQ(Ledger(1, 1).size(), 4);
    EXPECT_EQ(r.Reports.first(), (TReport{TInventoryRebuild::PreparingText, 0, 1}));
    EXPECT_EQ(r.Reports.mid(r.Reports.size() - 3),
              (QList<TReport>{{TInventoryRebuild::BuildingText, 1, 2},
                              {TInventoryRebuild::ExecutingText, 0, 0},
                              {TInventoryRebuild::ExecutingText, 0, 0}}));
    EXPECT_EQ(r.Done, 1);
    EXPECT_TRUE(r.DoneLast);

    // A batch item with fractional receipts and sales that sum to its stored quantities.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) VALUES "
                        "(90, 'ioh-90', 3, 3, 2, 0.3)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, CustomsInfo, "
                        "Quantity, QuantityReserved, Cost, FirstReceivedDate) VALUES "
                        "(90, 'iohd-90', 90, '', 'L-90', 'P-90', 0.3, 0, 10, '2024-05-01')"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandDetailID, "
                        "UnitID, Quantity, QuantityItemUnit) VALUES (90, 'iohud-90', 90, 90, 1, 0.3, 0.3)"));
    Exec(QStringLiteral(
        "INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, WarehouseID, UnitID, "
        "Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
        "InventoryOnHandDetailUUID) VALUES "
        "(90, 'idd-90', '2024-05-01 10:00:00', 1, 2, 3, 1, 0.1, 0.1, 10, '', 'L-90', 'P-90', 90, 'iohd-90'), "
        "(91, 'idd-91', '2024-05-02 10:00:00', 1, 2, 3, 1, 0.2, 0.2, 10, '', 'L-90', 'P-90', 90, 'iohd-90'), "
        "(92, 'idd-92', '2024-05-03 10:00:00', 1, 2, 3, 1, 0.7, 0.7, 10, '', 'L-90', 'P-90', 90, 'iohd-90')"));
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                        "InventoryOnHandDetailUUID) VALUES "
                        "(90, 'sdd-90', '2024-05-04 10:00:00', 1, 2, 3, 1, 0.7, 0.7, 10, '', 'L-90', 'P-90', 90, 'iohd-90')"));
    const TRunResult batch = Rebuild(90);
    ASSERT_FALSE(batch.Failed) << batch.Error.toStdString();
    // Only the ledger, which had no rows yet.
    EXPECT_EQ(batch.Statements.size(), 4);
    EXPECT_EQ(batch.Statements.filter(QRegularExpression(QStringLiteral("^INSERT INTO `InventoryActivity`"))).size(), 4);
    EXPECT_EQ(Ledger(2, 3), (QStringList{QStringLiteral("0|1|90||0.100000|0.000000|10.000000|10.000000"),
                                         QStringLiteral("0|1|90||0.200000|0.100000|10.000000|10.000000"),
                                         QStringLiteral("0|1|90||0.700000|0.300000|10.000000|10.000000"),
                                         QStringLiteral("1|0|90||-0.700000|1.000000|10.000000|10.000000")}));
    EXPECT_EQ(OnHand(90), QStringLiteral("0.300000|0.000000|10.000000|10.000000|0.000000|0.000000"));
}

TEST_F(RebuildTest, AnItemWithoutCombinationsAndADeletedLedgerRow)
{
    // PLN-001: on hand 9 where its movements make 7; its sale's ledger row is gone, so the sale
    // meets the row of the cancelled sale, which goes, and gets a new one.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=2"));
    const TRunResult r = Rebuild(3);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    ASSERT_EQ(r.Statements.size(), 3);
    EXPECT_EQ(Normalized(r.Statements.mid(0, 2)),
              (QStringList{QStringLiteral("UPDATE InventoryOnHandUnitDetail SET Quantity=7.000000, "
                                          "QuantityItemUnit=7.000000, LastUpdate=NOW, LastUpdateUserID=-5 WHERE ID=6;"),
                           QStringLiteral("DELETE FROM InventoryActivity WHERE ID=3;")}));
    EXPECT_TRUE(r.Statements[2].startsWith(QStringLiteral("INSERT INTO `InventoryActivity`("))) << r.Statements[2].toStdString();
    EXPECT_EQ(StatementFile(), r.Statements.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    EXPECT_EQ(OnHand(3), QStringLiteral("7.000000|0.000000|55.000000|55.000000|0.000000|0.000000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Quantity, QuantityItemUnit, LastUpdateUserID) FROM "
                                    "InventoryOnHandUnitDetail WHERE ID=6")),
              QStringLiteral("7.000000|7.000000|-5"));
    EXPECT_EQ(Ledger(3, 1), (QStringList{QStringLiteral("0|1|0||10.000000|0.000000|55.000000|55.000000"),
                                         QStringLiteral("1|0|0||-3.000000|10.000000|55.000000|55.000000")}));
    // The new row: the movement's date, the rebuild's user, combination 0, a UUID of its own.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', CreationDate, CreationUserID, "
                                    "COALESCE(ItemCombinationID, 'NULL'), LENGTH(UUID), RecordStatusID) FROM "
                                    "InventoryActivity WHERE ItemID=3 AND ID>3")),
              QStringLiteral("2024-02-05 12:00:00.000|-5|0|36|1"));

    // Ledger rows beyond the movements stay: the row of the cancelled sale is left alone when no
    // movement walks over it.
    Restore();
    const TRunResult again = Rebuild(3);
    ASSERT_FALSE(again.Failed);
    EXPECT_EQ(again.Statements.size(), 1);
    EXPECT_EQ(Ledger(3, 1).size(), 3);
}

TEST_F(RebuildTest, ALastCancelledLedgerRowBeforeTwoMovements)
{
    // PLN-001 sold 1 more and received 2 after the cancelled sale's ledger row, the last one.
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                        "(90, 'sdd-90', '2024-02-07 12:00:00', 1, 3, 1, 1, 1, 1, 55, '', '', '')"));
    Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, "
                        "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                        "(90, 'idd-90', '2024-02-08 12:00:00', 1, 3, 1, 1, 2, 2, 65, '', '', '')"));
    const TRunResult r = Rebuild(3);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    EXPECT_EQ(r.Statements.filter(QStringLiteral("DELETE")), QStringList{QStringLiteral("DELETE FROM InventoryActivity WHERE ID=3;")});
    EXPECT_EQ(r.Statements.filter(QStringLiteral("INSERT")).size(), 2);
    EXPECT_EQ(Ledger(3, 1), (QStringList{QStringLiteral("0|1|0||10.000000|0.000000|55.000000|55.000000"),
                                         QStringLiteral("1|0|0||-3.000000|10.000000|55.000000|55.000000"),
                                         QStringLiteral("1|0|0||-1.000000|7.000000|55.000000|55.000000"),
                                         QStringLiteral("0|1|0||2.000000|6.000000|65.000000|57.500000")}));
    EXPECT_EQ(OnHand(3), QStringLiteral("8.000000|0.000000|65.000000|57.500000|0.000000|0.000000"));
}

TEST_F(RebuildTest, AverageCostsFirstReceiptsAndCostsOfSerials)
{
    // SER-001 in warehouse 3: SN-A received, sold with a wrong cost, received again; SN-B received;
    // both sold on the same day, which leaves nothing on hand.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand, LastCost, "
                        "AverageCost) VALUES (90, 'ioh-90', 3, 3, 1, 4, 1, 1)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, CustomsInfo, "
                        "Quantity, QuantityReserved, Cost, FirstReceivedDate) VALUES "
                        "(90, 'iohd-90', 90, 'SN-A', '', '', 1, 0, 100, NULL), "
                        "(91, 'iohd-91', 90, 'SN-B', '', '', 1, 0, 200, '2020-01-01')"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandDetailID, "
                        "UnitID, Quantity, QuantityItemUnit) VALUES (90, 'iohud-90', 90, 90, 1, 0, 0), "
                        "(91, 'iohud-91', 90, 91, 1, 0, 0)"));
    Exec(QStringLiteral(
        "INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, WarehouseID, UnitID, "
        "Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
        "InventoryOnHandDetailUUID) VALUES "
        "(90, 'idd-90', '2024-05-01 10:00:00', 1, 1, 3, 1, 1, 1, 100, 'SN-A', '', '', 90, 'iohd-90'), "
        "(91, 'idd-91', '2024-05-02 10:00:00', 1, 1, 3, 1, 1, 1, 200, 'SN-B', '', '', NULL, NULL), "
        "(92, 'idd-92', '2024-05-04 10:00:00', 1, 1, 3, 1, 1, 1, 100, 'SN-A', '', '', 90, 'iohd-90')"));
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                        "InventoryOnHandDetailUUID) VALUES "
                        "(90, 'sdd-90', '2024-05-03 10:00:00', 1, 1, 3, 1, 1, 1, 999, 'SN-A', '', '', 90, 'iohd-90'), "
                        "(91, 'sdd-91', '2024-05-05 10:00:00', 1, 1, 3, 1, 1, 1, 200, 'SN-B', '', '', 91, 'iohd-91'), "
                        "(92, 'sdd-92', '2024-05-05 10:00:00', 1, 1, 3, 1, 1, 1, 100, 'SN-A', '', '', 90, 'iohd-90')"));
    const TRunResult r = Rebuild(90);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();

    // In: 100; in: 150; a serial out takes its own cost out: 200; in again: 150; out: 200; the
    // last out leaves nothing, so no average.
    EXPECT_EQ(Ledger(1, 3), (QStringList{QStringLiteral("0|1|90|SN-A|1.000000|0.000000|100.000000|100.000000"),
                                         QStringLiteral("0|1|91|SN-B|1.000000|1.000000|200.000000|150.000000"),
                                         QStringLiteral("1|0|90|SN-A|-1.000000|2.000000|100.000000|200.000000"),
                                         QStringLiteral("0|1|90|SN-A|1.000000|1.000000|100.000000|150.000000"),
                                         QStringLiteral("1|0|90|SN-A|-1.000000|2.000000|100.000000|200.000000"),
                                         QStringLiteral("1|0|91|SN-B|-1.000000|1.000000|200.000000|0.000000")}));
    EXPECT_EQ(OnHand(90), QStringLiteral("0.000000|0.000000|200.000000|0.000000|0.000000|0.000000"));
    // The first receipt's date stays; a stored date that no receipt gives is corrected.
    EXPECT_EQ(Rows(QStringLiteral("SELECT CONCAT_WS('|', Quantity, FirstReceivedDate, LastUpdateUserID) FROM "
                                  "InventoryOnHandDetail WHERE InventoryOnHandID=90 ORDER BY ID")),
              (QStringList{QStringLiteral("0.000000|2024-05-01|-5"), QStringLiteral("0.000000|2024-05-02|-5")}));
    // The sale with the wrong cost takes its detail's cost; the receipt without link gets one.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Cost, InventoryOnHandDetailID, InventoryOnHandDetailUUID) "
                                    "FROM SaleDocumentDetail WHERE ID=90")),
              QStringLiteral("100.000000|90|iohd-90"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', Cost, InventoryOnHandDetailID, InventoryOnHandDetailUUID) "
                                    "FROM InventoryDocumentDetail WHERE ID=91")),
              QStringLiteral("200.000000|91|iohd-91"));
}

TEST_F(RebuildTest, PlainOutflowsKeepTheAverage)
{
    // DEC-001 in warehouse 3: 10 at 50, 10 at 70, 25 sold (stored at another cost), 5 at 80.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) VALUES "
                        "(90, 'ioh-90', 3, 3, 6, 0)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, UnitID, Quantity, "
                        "QuantityItemUnit) VALUES (90, 'iohud-90', 90, 1, 0, 0)"));
    Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, "
                        "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                        "(90, 'idd-90', '2024-05-01 10:00:00', 1, 6, 3, 1, 10, 10, 50, '', '', ''), "
                        "(91, 'idd-91', '2024-05-02 10:00:00', 1, 6, 3, 1, 10, 10, 70, '', '', ''), "
                        "(92, 'idd-92', '2024-05-04 10:00:00', 1, 6, 3, 1, 5, 5, 80, '', '', '')"));
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                        "(90, 'sdd-90', '2024-05-03 10:00:00', 1, 6, 3, 1, 25, 25, 999, '', '', '')"));
    const TRunResult r = Rebuild(90);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    EXPECT_EQ(Ledger(6, 3), (QStringList{QStringLiteral("0|1|0||10.000000|0.000000|50.000000|50.000000"),
                                         QStringLiteral("0|1|0||10.000000|10.000000|70.000000|60.000000"),
                                         QStringLiteral("1|0|0||-25.000000|20.000000|999.000000|60.000000"),
                                         QStringLiteral("0|1|0||5.000000|-5.000000|80.000000|0.000000")}));
    EXPECT_EQ(OnHand(90), QStringLiteral("0.000000|0.000000|80.000000|0.000000|0.000000|0.000000"));
    // Lines without detail keep their cost and have no link to write.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(Cost AS CHAR) FROM SaleDocumentDetail WHERE ID=90")), QStringLiteral("999.000000"));
}

TEST_F(RebuildTest, ItemsWithoutInventoryAndLargeScripts)
{
    // SRV-001 (type SV) with an on-hand row, 2,500 details and unit details of stock, and a ledger
    // row: its movements change nothing, so every detail goes to zero without date, every unit
    // detail to zero, and the ledger and the zeroed on-hand row stay.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand, LastCost, "
                        "AverageCost, ExtraCost1) VALUES (90, 'ioh-90', 1, 1, 5, 4, 3, 3, 2)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, CustomsInfo, "
                        "Quantity, QuantityReserved, Cost, FirstReceivedDate) SELECT 1000 + seq, CONCAT('iohd-', seq), 90, "
                        "'', CONCAT('B-', seq), '', IF(seq <= 1250, 1, 0), 0, 3, IF(seq <= 1250, NULL, '2024-01-01') "
                        "FROM seq_1_to_2500"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandDetailID, "
                        "UnitID, Quantity, QuantityItemUnit) VALUES (90, 'iohud-90', 90, NULL, 1, 4, 4), "
                        "(91, 'iohud-91', 90, NULL, 2, 0, 0)"));
    Exec(QStringLiteral("INSERT INTO InventoryActivity (ID, UUID, WarehouseID, ItemID, SaleDocumentID, Serial, "
                        "Quantity) VALUES (90, 'ia-90', 1, 5, 3, '', 5)"));
    const TRunResult r = Rebuild(90);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    ASSERT_EQ(r.Statements.size(), 2501);
    EXPECT_EQ(Normalized({r.Statements.first(), r.Statements.last()}),
              (QStringList{QStringLiteral("UPDATE InventoryOnHandDetail SET Quantity=0.000000, QuantityReserved=0.000000, "
                                          "FirstReceivedDate=NULL, LastUpdate=NOW, LastUpdateUserID=-5 WHERE ID=1001;"),
                           QStringLiteral("UPDATE InventoryOnHandUnitDetail SET Quantity=0.000000, "
                                          "QuantityItemUnit=0.000000, LastUpdate=NOW, LastUpdateUserID=-5 WHERE ID=90;")}));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE InventoryOnHandID=90 AND "
                                    "Quantity=0 AND FirstReceivedDate IS NULL AND LastUpdateUserID=-5")),
              QStringLiteral("2500"));
    EXPECT_EQ(OnHand(90), QStringLiteral("0.000000|0.000000|0.000000|0.000000|0.000000|0.000000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COALESCE(LastUpdateUserID, 'NULL') FROM InventoryOnHand WHERE ID=90")),
              QStringLiteral("NULL"));
    EXPECT_EQ(Ledger(5, 1), QStringList{QStringLiteral("3|0|0||5.000000")});

    // Batches of 1000: after the 1000th and the 2000th statement, then the rest.
    QList<TReport> executing;
    for (const TReport& report : r.Reports)
        if (report.Text == TInventoryRebuild::ExecutingText)
            executing << report;
    EXPECT_EQ(executing, (QList<TReport>{{TInventoryRebuild::ExecutingText, 0, 2501},
                                         {TInventoryRebuild::ExecutingText, 999, 2501},
                                         {TInventoryRebuild::ExecutingText, 1999, 2501},
                                         {TInventoryRebuild::ExecutingText, 2501, 2501}}));
    EXPECT_EQ(StatementFile().count(QStringLiteral("\r\n")), 2501);
}

TEST_F(RebuildTest, AnyFailureRollsEverythingBack)
{
    struct TCase {
        const char* Name;
        std::function<void(RebuildTest&)> Prepare;
        QString Message;  // the message, or a part of it for server errors
        QString FailAt;   // a progress text at which the caller's report fails
    };
    // SER-001 in warehouse 1, with a receipt linked to the wrong detail so that a link is
    // written before the failure.
    const auto wrongLink = [](RebuildTest& t) {
        t.Exec(QStringLiteral("UPDATE InventoryDocumentDetail SET InventoryOnHandDetailID=1, InventoryOnHandDetailUUID="
                              "(SELECT UUID FROM InventoryOnHandDetail WHERE ID=1) WHERE ID=2"));
    };
    const QList<TCase> cases{
        {"a serial without detail",
         [wrongLink](RebuildTest& t) {
             wrongLink(t);
             t.Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, "
                                   "ItemID, WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, "
                                   "CustomsInfo) VALUES (90, 'idd-90', '2024-02-03 10:00:00', 1, 1, 1, 1, 1, 1, 1500, "
                                   "'SN-0099', '', '')"));
         },
         SerialBatchNotFoundText + QStringLiteral("\r\nID: 90"), {}},
        {"a movement without its unit detail",
         [wrongLink](RebuildTest& t) {
             wrongLink(t);
             t.Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail WHERE ID=3"));
         },
         UnitDetailNotFoundText + QStringLiteral("\r\nID: 3"), {}},
        {"a line to relink without UUID",
         [](RebuildTest& t) {
             t.Exec(QStringLiteral("UPDATE SaleDocumentDetail SET UUID='', InventoryOnHandDetailID=2 WHERE ID=1"));
         },
         QStringLiteral("El movimiento ID: \"1\" de la tabla \"SaleDocumentDetail\" no tiene UUID"), {}},
        {"the server refuses a statement of the script",
         [wrongLink](RebuildTest& t) {
             wrongLink(t);
             t.Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=7"));
             t.Exec(QStringLiteral("CREATE TRIGGER TR_TEST_REFUSE BEFORE INSERT ON InventoryActivity FOR EACH ROW "
                                   "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'"));
         },
         QStringLiteral("refused by the test"), {}},
        {"a failure that is no exception of the platform", wrongLink, QStringLiteral("the caller gave up"),
         TInventoryRebuild::ExecutingText},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Restore());
        QFile::remove(QDir::current().filePath(TInventoryRebuild::StatementFileName));
        c.Prepare(*this);
        const QByteArray before = DumpInventory();
        ASSERT_FALSE(before.isEmpty());
        const TRunResult r = Rebuild(Target(1), [&c](const QString& AText) {
            if (!c.FailAt.isEmpty() && AText == c.FailAt)
                throw std::runtime_error("the caller gave up");
        });
        EXPECT_TRUE(r.Failed);
        EXPECT_TRUE(r.Error.contains(c.Message)) << r.Error.toStdString();
        ASSERT_FALSE(r.Reports.isEmpty());
        EXPECT_EQ(r.Reports.last(), (TReport{TInventoryRebuild::ErrorPrefix + r.Error, 0, 0}));
        EXPECT_EQ(r.Done, 1);
        EXPECT_TRUE(r.DoneLast);
        EXPECT_EQ(DumpInventory(), before);
        Exec(QStringLiteral("DROP TRIGGER IF EXISTS TR_TEST_REFUSE"));
    }
}

TEST_F(RebuildTest, TwoOnHandRowsOfOneKeyAreRefusedNamingBoth)
{
    // SER-001 in warehouse 2 (row 6, no combination) gets a second row of the same key: the
    // movements belong to both, so neither may be rebuilt from them.
    struct TCase {
        const char* Name;
        const char* Combination;  // of the second row; none and 0 are the same key
        int Chosen;
    };
    const QList<TCase> cases{
        {"no combination on both", "NULL", 6},
        {"combination 0 on the second, the first chosen", "0", 6},
        {"combination 0 on the second, the second chosen", "0", 95},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Restore());
        Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, ItemCombinationID, "
                            "QuantityOnHand, LastCost, AverageCost) VALUES (95, 'ioh-95', 2, 2, 1, %1, 3, 7, 7)")
                 .arg(QLatin1String(c.Combination)));
        const QByteArray before = DumpInventory();
        ASSERT_FALSE(before.isEmpty());
        const TRunResult r = Rebuild(Target(c.Chosen));
        EXPECT_TRUE(r.Failed);
        EXPECT_TRUE(r.Error.contains(QStringLiteral("InventoryOnHand ID: 6, 95"))) << r.Error.toStdString();
        EXPECT_EQ(r.Reports.last(), (TReport{TInventoryRebuild::ErrorPrefix + r.Error, 0, 0}));
        EXPECT_EQ(r.Statements, QStringList());
        EXPECT_EQ(DumpInventory(), before);

        // Once the duplicate is gone the row that owns the details is rebuilt, and no row is added.
        Exec(QStringLiteral("DELETE FROM InventoryOnHand WHERE ID=95"));
        const TRunResult again = Rebuild(Target(6));
        ASSERT_FALSE(again.Failed) << again.Error.toStdString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryOnHand WHERE WarehouseID=2 AND ItemID=1")),
                  QStringLiteral("1"));
        EXPECT_EQ(Scalar(QStringLiteral("SELECT LastUpdateUserID FROM InventoryOnHand WHERE ID=6")),
                  QStringLiteral("-5"));
    }
}

}  // namespace
