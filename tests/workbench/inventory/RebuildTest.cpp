// The inventory rebuild on the ERP fixture, without windows: what it leaves in the tables (read
// back by SQL), the statements it writes and the file that holds them, its progress, and whole
// rollbacks (the inventory tables dumped before and after by mariadb-dump) when it fails.
#include "InventoryFixture.h"

#include "common/util/Util.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/ItemDetailForm.h"

#include "support/FileModes.h"
#include "support/TcpProxy.h"
#include "support/TwoAtOnce.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <QFileInfo>
#include <QTemporaryDir>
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
    QString File;  // the statement file the run wrote
};

class RebuildTest : public InventoryFixture {
public:
    void SetUp() override
    {
        InventoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The program folder: its "Log" gets the statement files.
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("QTV_PROGRAM_DIR");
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
        r.File = rebuild.StatementFile();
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
    static QString StatementFile(const TRunResult& ARun)
    {
        QFile f(ARun.File);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no file)");
    }
    // The statement files in the program folder's "Log", by name.
    QStringList StatementFiles() const
    {
        return QDir(Dir.filePath(QStringLiteral("Log")))
            .entryList({QStringLiteral("fix.inventory.*")}, QDir::Files, QDir::Name);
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
    EXPECT_EQ(StatementFile(r), QString());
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
    EXPECT_EQ(StatementFile(r), FileOfWhatRan(r.Statements));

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
    // The statements, after the session's mode line.
    EXPECT_EQ(StatementFile(r).count(QStringLiteral("\r\n")), 2502);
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

// The child of KilledAtEachStepStoresNothing: rebuilds SER-001 in warehouse 1 on its own connection
// and, at the progress text named by QTV_REBUILD_STOP_AT, says so on its standard output and waits
// there to be killed (two minutes at most, should its parent be gone).
TEST(RebuildKillChild, DISABLED_WaitsAtAStepToBeKilled)
{
    const QString stopAt = qEnvironmentVariable("QTV_REBUILD_STOP_AT");
    const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(InventoryFixture::Database);
    if (stopAt.isEmpty() || !definition)
        GTEST_SKIP() << "run by KilledAtEachStepStoresNothing only";
    TInventoryRebuildTarget target;
    target.OnHandID = 1;
    target.ItemID = 1;
    target.WarehouseID = 1;
    // "Executing script..." at its last position: every batch has run.
    const bool last = qEnvironmentVariableIsSet("QTV_REBUILD_STOP_LAST");
    TInventoryRebuild rebuild(TFormItemDetail::CreateConnection(*definition), target,
                              [&stopAt, last](const QString& AText, int APosition, int ACount) {
                                  if (AText != stopAt || (last && (ACount == 0 || APosition != ACount)))
                                      return;
                                  std::printf("STOPPED AT %s\n", qPrintable(AText));
                                  std::fflush(stdout);
                                  QThread::sleep(120);
                              });
    rebuild.Run();
    FAIL() << "the run was not killed: " << rebuild.ErrorMessage().toStdString();
}

// kill -9 of a process running the rebuild, at each step of its run (the links are written at once
// before "Building script...", the whole script has run at the last "Executing script..."): nothing
// of it is stored, and the next run does the whole work.
TEST_F(RebuildTest, KilledAtEachStepStoresNothing)
{
    const QStringList ledger = Ledger(1, 1);
    ASSERT_EQ(ledger.size(), 4);
    const QStringList steps{TInventoryRebuild::PreparingText, TInventoryRebuild::BuildingText,
                            TInventoryRebuild::ExecutingText};
    for (const QString& step : steps) {
        SCOPED_TRACE(step.toStdString());
        ASSERT_TRUE(Restore());
        // A wrong quantity and average, the sale linked to SN-0002's detail, the ledger row of
        // SN-0002's receipt deleted.
        Exec(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=5, AverageCost=99 WHERE ID=1"));
        Exec(QStringLiteral("UPDATE SaleDocumentDetail SET InventoryOnHandDetailID=2, InventoryOnHandDetailUUID="
                            "(SELECT UUID FROM InventoryOnHandDetail WHERE ID=2) WHERE ID=1"));
        Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=5"));
        const QByteArray before = DumpInventory();
        ASSERT_FALSE(before.isEmpty());

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QTV_REBUILD_STOP_AT"), step);
        // The last "Executing script..." comes after every batch ran, right before the COMMIT.
        if (step == TInventoryRebuild::ExecutingText)
            env.insert(QStringLiteral("QTV_REBUILD_STOP_LAST"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=RebuildKillChild.DISABLED_WaitsAtAStepToBeKilled")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("STOPPED AT") && child.state() == QProcess::Running && clock.elapsed() < 60000) {
            child.waitForReadyRead(200);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("STOPPED AT")) << out.toStdString() << child.readAllStandardError().toStdString();
        child.kill();  // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        EXPECT_EQ(DumpInventory(), before);
        const TRunResult next = Rebuild(1);
        ASSERT_FALSE(next.Failed) << next.Error.toStdString();
        EXPECT_EQ(Ledger(1, 1), ledger);
        EXPECT_EQ(OnHand(1), QStringLiteral("2.000000|0.000000|1500.000000|1500.000000|0.000000|0.000000"));
        EXPECT_EQ(Rebuild(1).Statements, QStringList());
    }
}

// The server commits the rebuild and its answer never arrives: the run says the outcome is unknown
// (not that nothing was saved), the tables hold the rebuilt row, and a second run, which the user
// makes to see where things stand, finds nothing left to do.
TEST_F(RebuildTest, ALostCommitAnswerSaysSoAndASecondRunFindsTheWorkDone)
{
    const QStringList ledger = Ledger(1, 1);
    Exec(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=5, AverageCost=99 WHERE ID=1"));
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=5"));
    TTcpProxy proxy(Definition->Port());
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    auto through = std::make_shared<TConnection>(*Definition);
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());
    // The COMMIT statement itself (its command byte first): "READ UNCOMMITTED" is no trigger.
    proxy.CutAfterAnswerTo(QByteArray("\x03" "COMMIT", 7));
    TInventoryRebuild rebuild(TFormItemDetail::CreateConnection(*through), Target(1));
    rebuild.Run();
    ASSERT_TRUE(proxy.Cut()) << "the proxy never saw the COMMIT";
    ASSERT_TRUE(rebuild.Failed());
    try {
        std::rethrow_exception(rebuild.Failure());
    } catch (const EDAOutcomeUnknown&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the outcome-unknown error: " << e.what();
    }
    EXPECT_TRUE(rebuild.ErrorMessage().contains(QStringLiteral("outcome is unknown"))) << rebuild.ErrorMessage().toStdString();
    EXPECT_FALSE(rebuild.ErrorMessage().contains(QStringLiteral("nothing of it was saved")));
    EXPECT_EQ(Ledger(1, 1), ledger);
    EXPECT_EQ(OnHand(1), QStringLiteral("2.000000|0.000000|1500.000000|1500.000000|0.000000|0.000000"));
    const TRunResult again = Rebuild(1);
    ASSERT_FALSE(again.Failed) << again.Error.toStdString();
    EXPECT_EQ(again.Statements, QStringList());
}

// Two engineers rebuild one row at the same moment: the second waits for the first and finds its
// work done, so the ledger gets each row once and a third run has nothing left to do.
TEST_F(RebuildTest, TwoRebuildsOfOneRowAtOnceLeaveOneLedger)
{
    // SER-001 in warehouse 1: a wrong quantity and average, its sale linked to SN-0002's detail,
    // and the ledger row of SN-0002's receipt deleted.
    const QStringList ledger = Ledger(1, 1);
    ASSERT_EQ(ledger.size(), 4);
    Exec(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=5, AverageCost=99 WHERE ID=1"));
    Exec(QStringLiteral("UPDATE SaleDocumentDetail SET InventoryOnHandDetailID=2, InventoryOnHandDetailUUID="
                        "(SELECT UUID FROM InventoryOnHandDetail WHERE ID=2) WHERE ID=1"));
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=5"));

    std::array<TRunResult, 2> runs;
    const std::array<QString, 2> raised = RunTwoAtOnce([&](int AIndex) { runs[AIndex] = Rebuild(1); });
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(raised[i], QString());
        EXPECT_FALSE(runs[i].Failed) << runs[i].Error.toStdString();
    }
    EXPECT_EQ(Ledger(1, 1), ledger);
    EXPECT_EQ(OnHand(1), QStringLiteral("2.000000|0.000000|1500.000000|1500.000000|0.000000|0.000000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT InventoryOnHandDetailID FROM SaleDocumentDetail WHERE ID=1")),
              QStringLiteral("3"));
    EXPECT_EQ(Rebuild(1).Statements, QStringList());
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

// ---- one order, one average, texts as the server compares them, the statement file -----------

// DEC-001 (no serials, no batches) in warehouse 3: an on-hand row 90 with its unit row, and
// movement lines written as "kind ID time quantity cost".
class PlainItemRebuildTest : public RebuildTest {
public:
    static constexpr int ItemID = 6;
    static constexpr int WarehouseID = 3;

    void SetUp() override
    {
        RebuildTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        AddRow();
    }
    void AddRow()
    {
        Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) "
                            "VALUES (90, 'ioh-90', 3, 3, 6, 0)"));
        Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, UnitID, Quantity, "
                            "QuantityItemUnit) VALUES (90, 'iohud-90', 90, 1, 0, 0)"));
    }
    void Receipt(int AID, const char* ATime, const char* AQuantity, const char* ACost)
    {
        Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, "
                            "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                            "(%1, 'idd-%1', '%2', 1, 6, 3, 1, %3, %3, %4, '', '', '')")
                 .arg(AID)
                 .arg(QLatin1String(ATime), QLatin1String(AQuantity), QLatin1String(ACost)));
    }
    void Sale(int AID, const char* ATime, const char* AQuantity, const char* ACost)
    {
        Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, "
                            "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                            "(%1, 'sdd-%1', '%2', 1, 6, 3, 1, %3, %3, %4, '', '', '')")
                 .arg(AID)
                 .arg(QLatin1String(ATime), QLatin1String(AQuantity), QLatin1String(ACost)));
    }
};

TEST_F(PlainItemRebuildTest, MovementsAtOneInstantFollowOneOrderOnEveryRun)
{
    // At 10:00 a sale and a receipt; at 11:00 two receipts and two sales, each table's lines out of
    // ID order. The sale lines are stored first, as the server would meet them.
    Sale(90, "2024-05-01 10:00:00", "4", "45");
    Sale(92, "2024-05-01 11:00:00", "1", "45");
    Sale(91, "2024-05-01 11:00:00", "3", "45");
    Receipt(90, "2024-05-01 09:00:00", "5", "40");
    Receipt(91, "2024-05-01 10:00:00", "10", "50");
    Receipt(93, "2024-05-01 11:00:00", "1", "80");
    Receipt(92, "2024-05-01 11:00:00", "2", "70");
    // Receipts before issues at one instant, then by line: 5@40; 10@50 onto 5 gives 700/15 =
    // 46.666667; 4 out; 2@70 onto 11 gives (11 x 46.666667 + 140)/13 = 50.256411; 1@80 onto 13
    // gives (13 x 50.256411 + 80)/14 = 52.380953; 3 and 1 out.
    const QStringList expected{
        QStringLiteral("0|1|0||5.000000|0.000000|40.000000|40.000000"),
        QStringLiteral("0|1|0||10.000000|5.000000|50.000000|46.666667"),
        QStringLiteral("1|0|0||-4.000000|15.000000|45.000000|46.666667"),
        QStringLiteral("0|1|0||2.000000|11.000000|70.000000|50.256411"),
        QStringLiteral("0|1|0||1.000000|13.000000|80.000000|52.380953"),
        QStringLiteral("1|0|0||-3.000000|14.000000|45.000000|52.380953"),
        QStringLiteral("1|0|0||-1.000000|11.000000|45.000000|52.380953"),
    };
    const TRunResult first = Rebuild(90);
    ASSERT_FALSE(first.Failed) << first.Error.toStdString();
    EXPECT_EQ(Ledger(ItemID, WarehouseID), expected);
    const QString onHand = QStringLiteral("10.000000|0.000000|45.000000|52.380953|0.000000|0.000000");
    EXPECT_EQ(OnHand(90), onHand);

    // New statistics may change the server's plan and with it the order it returns ties in: the
    // rebuild's order does not depend on it, so nothing is left to repair.
    for (const char* table : {"SaleDocumentDetail", "InventoryDocumentDetail", "InventoryActivity"})
        Cnn->Select(QStringLiteral("ANALYZE TABLE %1").arg(QLatin1String(table)));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const TRunResult again = Rebuild(90);
        ASSERT_FALSE(again.Failed) << again.Error.toStdString();
        EXPECT_EQ(again.Statements, QStringList());
        EXPECT_EQ(Ledger(ItemID, WarehouseID), expected);
        EXPECT_EQ(OnHand(90), onHand);
    }
}

TEST_F(PlainItemRebuildTest, ReceiptsAfterNegativeStockTakeTheirOwnCost)
{
    struct TCase {
        const char* Name;
        std::function<void(PlainItemRebuildTest&)> Movements;
        QStringList Averages;  // of the ledger rows, in order
        QString OnHand;
    };
    const QList<TCase> cases{
        // 5@60; 10 out leaves -5; 4@80 onto -5 leaves -1 at 80; 6@80 onto -1 leaves 5 at 80; 5@100
        // onto 5 at 80 gives 900/10 = 90.
        {"receipts that bring the stock back from below zero",
         [](PlainItemRebuildTest& t) {
             t.Receipt(90, "2024-05-01 09:00:00", "5", "60");
             t.Sale(90, "2024-05-02 09:00:00", "10", "60");
             t.Receipt(91, "2024-05-03 09:00:00", "4", "80");
             t.Receipt(92, "2024-05-04 09:00:00", "6", "80");
             t.Receipt(93, "2024-05-05 09:00:00", "5", "100");
         },
         {QStringLiteral("60.000000"), QStringLiteral("60.000000"), QStringLiteral("80.000000"),
          QStringLiteral("80.000000"), QStringLiteral("90.000000")},
         QStringLiteral("10.000000|0.000000|100.000000|90.000000|0.000000|0.000000")},
        // 10@100; 15 out leaves -5; 8@90 crosses zero and leaves 3 at 90; 2@50 onto 3 at 90 gives
        // 370/5 = 74.
        {"one receipt across zero, then a cheaper one",
         [](PlainItemRebuildTest& t) {
             t.Receipt(90, "2024-05-01 09:00:00", "10", "100");
             t.Sale(90, "2024-05-02 09:00:00", "15", "100");
             t.Receipt(91, "2024-05-03 09:00:00", "8", "90");
             t.Receipt(92, "2024-05-04 09:00:00", "2", "50");
         },
         {QStringLiteral("100.000000"), QStringLiteral("100.000000"), QStringLiteral("90.000000"),
          QStringLiteral("74.000000")},
         QStringLiteral("5.000000|0.000000|50.000000|74.000000|0.000000|0.000000")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Restore());
        AddRow();
        c.Movements(*this);
        const TRunResult r = Rebuild(90);
        ASSERT_FALSE(r.Failed) << r.Error.toStdString();
        EXPECT_EQ(Rows(QStringLiteral("SELECT CAST(AverageCost AS CHAR) FROM InventoryActivity WHERE ItemID=6 AND "
                                      "WarehouseID=3 ORDER BY ID")),
                  c.Averages);
        EXPECT_EQ(OnHand(90), c.OnHand);
        // Whatever the rule, an average never leaves the range of the costs received.
        EXPECT_EQ(Scalar(QStringLiteral(
                      "SELECT COUNT(*) FROM InventoryActivity IA, (SELECT MIN(Cost) AS Low, MAX(Cost) AS High FROM "
                      "InventoryDocumentDetail WHERE ItemID=6 AND WarehouseID=3 AND Quantity>0) R WHERE IA.ItemID=6 "
                      "AND IA.WarehouseID=3 AND (IA.AverageCost < R.Low OR IA.AverageCost > R.High)")),
                  QStringLiteral("0"));
    }
}

TEST(AverageCostTest, ReceiptsOntoNoStockTakeTheirCostAndSumsAreExact)
{
    struct TCase {
        const char* Name;
        const char* OnHand;
        const char* Average;
        const char* Quantity;
        const char* Cost;
        bool Serial;
        const char* Expected;
    };
    const QList<TCase> cases{
        {"the first receipt", "0", "0", "5", "60", false, "60"},
        {"a receipt onto stock", "10", "100", "5", "70", false, "90"},
        {"a receipt onto stock owed, less than owed", "-5", "60", "4", "80", false, "80"},
        {"a receipt across zero", "-5", "60", "6", "80", false, "80"},
        {"a receipt that leaves exactly nothing", "-5", "60", "5", "80", false, "0"},
        {"a plain issue keeps the average", "10", "55.5", "-3", "999", false, "55.5"},
        {"an issue into stock owed keeps it too", "1", "55.5", "-3", "999", false, "55.5"},
        {"a serial that leaves takes its cost out", "2", "150", "-1", "100", true, "200"},
        {"the last serial leaves nothing", "1", "150", "-1", "150", true, "0"},
        // (0.000001 + 0.000002) / 2 = 0.0000015: half away from zero.
        {"rounded half away from zero", "1", "0.000001", "1", "0.000002", false, "0.000002"},
        // 77.777869 x 9885278224986.867749 + 101.071365 x 3960482443532.12799, over 178.849234, is
        // 6537054787933.33117498...; a binary sum gives ...331176.
        {"exact at the columns' full size", "77.777869", "9885278224986.867749", "101.071365",
         "3960482443532.12799", false, "6537054787933.331175"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto b = [](const char* AText) { return TBcd::Parse(QString::fromLatin1(AText)); };
        EXPECT_EQ(AverageCostAfter(b(c.OnHand), b(c.Average), b(c.Quantity), b(c.Cost), c.Serial).ToString(),
                  b(c.Expected).ToString());
    }
}

TEST_F(RebuildTest, BatchesAndSerialsMatchAsTheServerComparesThem)
{
    struct TCase {
        const char* Name;
        int OnHandID;
        QString Prepare;  // statements, ";" apart
        QString Matches;  // the server's own comparison of the movement's texts with the detail's
        QString Detail;   // quantity of the detail afterwards
        int DetailID;
    };
    const QString lotSale = QStringLiteral(
        "INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, UnitID, Quantity, "
        "QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, InventoryOnHandDetailUUID) VALUES "
        "(90, 'sdd-90', '2024-03-01 10:00:00', 1, 2, 1, 1, 2, 2, 40.25, '', %1, %2, %3, %4)");
    // LOT-001 in warehouse 1 received L2024-01 (5) and L2024-02 (3); SER-001 sold SN-0003.
    const QList<TCase> cases{
        {"a batch in small letters with a trailing blank, linked by the ERP", 2,
         lotSale.arg(QStringLiteral("'l2024-01 '"), QStringLiteral("'24  47  3807  4000123'"), QStringLiteral("4"),
                     QStringLiteral("(SELECT UUID FROM InventoryOnHandDetail WHERE ID=4)")),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='l2024-01 '"),
         QStringLiteral("3.000000"), 4},
        {"the same batch without a link", 2,
         lotSale.arg(QStringLiteral("'l2024-01 '"), QStringLiteral("'24  47  3807  4000123'"), QStringLiteral("NULL"),
                     QStringLiteral("NULL")),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='l2024-01 '"),
         QStringLiteral("3.000000"), 4},
        {"a customs declaration with a trailing blank", 2,
         lotSale.arg(QStringLiteral("'L2024-02'"), QStringLiteral("'24  47  3807  4000124 '"), QStringLiteral("NULL"),
                     QStringLiteral("NULL")),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=5 AND CustomsInfo='24  47  3807  4000124 '"),
         QStringLiteral("1.000000"), 5},
        {"a batch with accents the movement leaves out", 2,
         QStringLiteral("UPDATE InventoryOnHandDetail SET Batch='LOTE-CAFÉ' WHERE ID=4;"
                        "UPDATE InventoryDocumentDetail SET Batch='lote-cafe', InventoryOnHandDetailID=NULL WHERE ID=4"),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='lote-cafe'"),
         QStringLiteral("5.000000"), 4},
        {"a serial in small letters with a trailing blank", 1,
         QStringLiteral("UPDATE SaleDocumentDetail SET Serial='sn-0003 ' WHERE ID=1"),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=3 AND Serial='sn-0003 '"),
         QStringLiteral("0.000000"), 3},
        // What else the server passes over: blanks of other kinds at the end (pasted from a
        // spreadsheet), control and format characters (a scanner's GS1 group separator, a
        // zero-width space), and "ß" read as "ss".
        {"a batch pasted with a no-break space after it", 2,
         lotSale.arg(QStringLiteral("'L2024-01\u00A0'"), QStringLiteral("'24  47  3807  4000123'"),
                     QStringLiteral("NULL"), QStringLiteral("NULL")),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='L2024-01\u00A0'"),
         QStringLiteral("3.000000"), 4},
        {"a serial scanned with a group separator, linked by the ERP", 1,
         QStringLiteral("UPDATE SaleDocumentDetail SET Serial=CONCAT('SN-', CHAR(29 USING utf8mb3), '0003') WHERE ID=1"),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=3 AND Serial=CONCAT('SN-', CHAR(29 USING "
                        "utf8mb3), '0003')"),
         QStringLiteral("0.000000"), 3},
        {"a batch with a zero-width space, without a link", 2,
         lotSale.arg(QStringLiteral("'L2024\u200B-01'"), QStringLiteral("'24  47  3807  4000123'"),
                     QStringLiteral("NULL"), QStringLiteral("NULL")),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='L2024\u200B-01'"),
         QStringLiteral("3.000000"), 4},
        {"a batch written with \u00DF where the detail has ss", 2,
         QStringLiteral("UPDATE InventoryOnHandDetail SET Batch='STRASSE-01' WHERE ID=4;"
                        "UPDATE InventoryDocumentDetail SET Batch='stra\u00DFe-01', InventoryOnHandDetailID=NULL WHERE ID=4"),
         QStringLiteral("SELECT COUNT(*) FROM InventoryOnHandDetail WHERE ID=4 AND Batch='stra\u00DFe-01'"),
         QStringLiteral("5.000000"), 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Restore());
        for (const QString& statement : c.Prepare.split(u';'))
            Exec(statement);
        ASSERT_EQ(Scalar(c.Matches), QStringLiteral("1")) << "the server should take them for equal";
        const TRunResult r = Rebuild(c.OnHandID);
        ASSERT_FALSE(r.Failed) << r.Error.toStdString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(Quantity AS CHAR) FROM InventoryOnHandDetail WHERE ID=%1")
                             .arg(c.DetailID)),
                  c.Detail);
        // Every movement of the row is linked to its detail, and nothing is left for another run.
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT InventoryOnHandDetailID FROM SaleDocumentDetail "
                                        "WHERE ItemID=(SELECT ItemID FROM InventoryOnHand WHERE ID=%1) AND "
                                        "WarehouseID=1 UNION ALL SELECT InventoryOnHandDetailID FROM "
                                        "InventoryDocumentDetail WHERE ItemID=(SELECT ItemID FROM InventoryOnHand "
                                        "WHERE ID=%1) AND WarehouseID=1) M WHERE COALESCE(M.InventoryOnHandDetailID, "
                                        "0)=0")
                             .arg(c.OnHandID)),
                  QStringLiteral("0"));
        const TRunResult again = Rebuild(c.OnHandID);
        ASSERT_FALSE(again.Failed) << again.Error.toStdString();
        EXPECT_EQ(again.Statements, QStringList());
    }
}

// A batch whose detail has no cost (NULL): its movements keep their own costs, and the average is
// worked out from them. A detail with a cost, 0 among them, still gives it to its movements.
TEST_F(RebuildTest, ADetailWithoutACostLeavesItsMovementsCostsAlone)
{
    // LOT-001 in warehouse 3: batch L-90 received 3 at 10 and 2 at 20, 1 sold.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) VALUES "
                        "(90, 'ioh-90', 3, 3, 2, 0)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, CustomsInfo, "
                        "Quantity, QuantityReserved, Cost) VALUES (90, 'iohd-90', 90, '', 'L-90', '', 0, 0, NULL)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandDetailID, "
                        "UnitID, Quantity, QuantityItemUnit) VALUES (90, 'iohud-90', 90, 90, 1, 0, 0)"));
    Exec(QStringLiteral(
        "INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, WarehouseID, UnitID, "
        "Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
        "InventoryOnHandDetailUUID) VALUES "
        "(90, 'idd-90', '2024-05-01 10:00:00', 1, 2, 3, 1, 3, 3, 10, '', 'L-90', '', 90, 'iohd-90'), "
        "(91, 'idd-91', '2024-05-02 10:00:00', 1, 2, 3, 1, 2, 2, 20, '', 'L-90', '', 90, 'iohd-90')"));
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                        "InventoryOnHandDetailUUID) VALUES "
                        "(90, 'sdd-90', '2024-05-03 10:00:00', 1, 2, 3, 1, 1, 1, 14, '', 'L-90', '', 90, 'iohd-90')"));
    const TRunResult r = Rebuild(90);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    const QString costs = QStringLiteral(
        "SELECT CONCAT_WS('|', (SELECT Cost FROM InventoryDocumentDetail WHERE ID=90), (SELECT Cost FROM "
        "InventoryDocumentDetail WHERE ID=91), (SELECT Cost FROM SaleDocumentDetail WHERE ID=90))");
    EXPECT_EQ(Scalar(costs), QStringLiteral("10.000000|20.000000|14.000000"));
    // 3 at 10; 2 at 20 onto them: 70 / 5 = 14; the sale keeps it.
    EXPECT_EQ(Rows(QStringLiteral("SELECT CAST(AverageCost AS CHAR) FROM InventoryActivity WHERE ItemID=2 AND "
                                  "WarehouseID=3 ORDER BY ID")),
              (QStringList{QStringLiteral("10.000000"), QStringLiteral("14.000000"), QStringLiteral("14.000000")}));
    EXPECT_EQ(OnHand(90), QStringLiteral("4.000000|0.000000|14.000000|14.000000|0.000000|0.000000"));
    EXPECT_EQ(Rebuild(90).Statements, QStringList());

    // Given a cost of 0, the detail's cost is every movement's.
    Exec(QStringLiteral("UPDATE InventoryOnHandDetail SET Cost=0 WHERE ID=90"));
    const TRunResult zero = Rebuild(90);
    ASSERT_FALSE(zero.Failed) << zero.Error.toStdString();
    EXPECT_EQ(Scalar(costs), QStringLiteral("0.000000|0.000000|0.000000"));
}

// Changes the process's current folder for a while.
class TCurrentDir {
public:
    explicit TCurrentDir(const QString& APath) : FOld(QDir::currentPath()) { QDir::setCurrent(APath); }
    ~TCurrentDir() { QDir::setCurrent(FOld); }

private:
    QString FOld;
};

TEST_F(RebuildTest, TheStatementFileGoesToTheProgramFoldersLog)
{
    // Started from a folder that cannot be written: one that is gone (root writes anywhere else).
    QTemporaryDir gone;
    const TCurrentDir cwd(gone.path());
    ASSERT_TRUE(gone.remove());

    // PLN-001: its unit row and the ledger row of the cancelled sale are repaired.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=2"));
    const TRunResult r = Rebuild(3);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    ASSERT_EQ(r.Statements.size(), 3);
    const QFileInfo file(r.File);
    EXPECT_EQ(file.absolutePath(), QDir(Dir.filePath(QStringLiteral("Log"))).absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^fix\\.inventory\\.item-3\\.\\d{4}-\\d\\d-\\d\\d_\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}\\.sql$"))
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    // The item's data, readable by its owner only.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_EQ(StatementFile(r), FileOfWhatRan(r.Statements));

    // Another run writes a file of its own and leaves the first as it was.
    const QString firstText = StatementFile(r);
    const TRunResult again = Rebuild(3);
    ASSERT_FALSE(again.Failed) << again.Error.toStdString();
    EXPECT_NE(again.File, r.File);
    EXPECT_EQ(StatementFiles().size(), 2);
    EXPECT_EQ(StatementFile(r), firstText);

    // A "Log" that cannot take the file ends the run before anything is stored; once it can, the
    // run goes through.
    ASSERT_TRUE(Restore());
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=2"));
    ASSERT_TRUE(QDir(Dir.filePath(QStringLiteral("Log"))).removeRecursively());
    {
        QFile blocker(Dir.filePath(QStringLiteral("Log")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QByteArray before = DumpInventory();
    ASSERT_FALSE(before.isEmpty());
    const TRunResult blocked = Rebuild(3);
    EXPECT_TRUE(blocked.Failed);
    EXPECT_TRUE(blocked.Error.contains(Dir.filePath(QStringLiteral("Log")))) << blocked.Error.toStdString();
    EXPECT_EQ(blocked.Reports.last(), (TReport{TInventoryRebuild::ErrorPrefix + blocked.Error, 0, 0}));
    EXPECT_EQ(DumpInventory(), before);
    ASSERT_TRUE(QFile::remove(Dir.filePath(QStringLiteral("Log"))));
    const TRunResult finished = Rebuild(3);
    ASSERT_FALSE(finished.Failed) << finished.Error.toStdString();
    EXPECT_EQ(finished.Statements.size(), 3);
    EXPECT_EQ(Ledger(3, 1).size(), 2);
}

// "Log" removed while the program runs: the folder the run makes again holds the item's data and
// the other tools' files, so it is its owner's alone under the usual umask, as the log makes it.
TEST_F(RebuildTest, ALogFolderTheRunMakesIsTheOwnersAlone)
{
    const TUmaskScope umask(022);
    const QString log = Dir.filePath(QStringLiteral("Log"));
    QDir(log).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(log));
    // PLN-001: its unit row and the ledger row of the cancelled sale are repaired.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=2"));
    const TRunResult r = Rebuild(3);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    ASSERT_EQ(QFileInfo(r.File).absolutePath(), QDir(log).absolutePath());
    EXPECT_EQ(StatMode(log), "700");
    EXPECT_EQ(StatMode(r.File), "600");
}

// The program folder's file system is full: the statement file cannot be written whole, so the run
// stores nothing and says where; with room again, the next run goes through.
TEST_F(RebuildTest, AFullDiskStopsTheRunBeforeAnythingIsStored)
{
    QTemporaryDir mountPoint;
    const QString program = mountPoint.path();
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=64k"), QStringLiteral("tmpfs"), program}) != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (mount -t tmpfs needs root)";
    const auto unmount = Finally([&program] { QProcess::execute(QStringLiteral("umount"), {program}); });
    qputenv("QTV_PROGRAM_DIR", program.toUtf8());
    ASSERT_TRUE(QDir(program).mkpath(QStringLiteral("Log")));
    // Every page taken.
    {
        QFile filler(program + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    // PLN-001: its unit row and the ledger row of the cancelled sale are repaired.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=2"));
    const QByteArray before = DumpInventory();
    ASSERT_FALSE(before.isEmpty());
    const TRunResult full = Rebuild(3);
    EXPECT_TRUE(full.Failed);
    EXPECT_TRUE(full.Error.contains(program + QStringLiteral("/Log/fix.inventory.item-3."))) << full.Error.toStdString();
    EXPECT_EQ(DumpInventory(), before);
    // No cut-off file is left to be taken for what the run did.
    EXPECT_EQ(QDir(program + QStringLiteral("/Log")).entryList(QDir::Files), QStringList());

    ASSERT_TRUE(QFile::remove(program + QStringLiteral("/filler")));
    const TRunResult roomy = Rebuild(3);
    ASSERT_FALSE(roomy.Failed) << roomy.Error.toStdString();
    EXPECT_EQ(roomy.Statements.size(), 3);
    QFile written(roomy.File);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), FileOfWhatRan(roomy.Statements));
    qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
}

TEST_F(RebuildTest, HostileBatchTextsRebuildAndTheFileReplaysAsItRan)
{
    // LOT-001 in warehouse 3 with three batches: one that would close its text and carry a
    // statement, one that ends in a backslash, and one with letters outside the ANSI code page.
    QString nul = QStringLiteral("L4-");
    nul.append(QChar(0)).append(QStringLiteral("*/ -- #\t\r\n;"));
    const QStringList batches{QStringLiteral("L1\\', NULL, 1, 1, 1, 1); DELETE FROM Manufacturer; -- "),
                              QStringLiteral("L2\\"), QStringLiteral("LOTE-Ω-ñ"), nul};
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) VALUES "
                        "(90, 'ioh-90', 3, 3, 2, 0)"));
    for (int i = 0; i < batches.size(); ++i) {
        const int id = 90 + i;
        Cnn->Execute(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, "
                                    "CustomsInfo, Quantity, QuantityReserved, Cost) VALUES ({0}, 'iohd-{0}', 90, '', "
                                    "{1:s}, '', 0, 0, 10)"),
                     {id, batches[i]});
        Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, InventoryOnHandDetailID, "
                            "UnitID, Quantity, QuantityItemUnit) VALUES (%1, 'iohud-%1', 90, %1, 1, 0, 0)")
                 .arg(id));
        Cnn->Execute(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, "
                                    "ItemID, WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, "
                                    "CustomsInfo, InventoryOnHandDetailID, InventoryOnHandDetailUUID) VALUES ({0}, "
                                    "'idd-{0}', '2024-05-0{1} 10:00:00', 1, 2, 3, 1, 3, 3, 10, '', {2:s}, '', {0}, "
                                    "'iohd-{0}')"),
                     {id, i + 1, batches[i]});
    }
    Cnn->Execute(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, "
                                "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, "
                                "InventoryOnHandDetailID, InventoryOnHandDetailUUID) VALUES (90, 'sdd-90', "
                                "'2024-05-09 10:00:00', 1, 2, 3, 1, 1, 1, 10, '', {0:s}, '', 91, 'iohd-91')"),
                 {batches[1]});
    ASSERT_EQ(Rows(QStringLiteral("SELECT Batch FROM InventoryOnHandDetail WHERE InventoryOnHandID=90 ORDER BY ID")),
              batches);
    const QString manufacturers = Scalar(QStringLiteral("SELECT COUNT(*) FROM Manufacturer"));
    ASSERT_NE(manufacturers, QStringLiteral("0"));

    const TRunResult r = Rebuild(90);
    ASSERT_FALSE(r.Failed) << r.Error.toStdString();
    EXPECT_EQ(Rows(QStringLiteral("SELECT CAST(Quantity AS CHAR) FROM InventoryOnHandDetail WHERE InventoryOnHandID=90 "
                                  "ORDER BY ID")),
              (QStringList{QStringLiteral("3.000000"), QStringLiteral("2.000000"), QStringLiteral("3.000000"),
                           QStringLiteral("3.000000")}));
    const QString ledgerOf = QStringLiteral(
        "SELECT CONCAT_WS('|', UUID, COALESCE(SaleDocumentID, 0), COALESCE(InventoryDocumentID, 0), "
        "InventoryOnHandDetailID, Batch, Quantity, QuantityOnHand, LastCost, AverageCost) FROM InventoryActivity WHERE "
        "ItemID=2 AND WarehouseID=3 ORDER BY ID");
    const QStringList ledger = Rows(ledgerOf);
    ASSERT_EQ(ledger.size(), 5);
    EXPECT_EQ(Rows(QStringLiteral("SELECT Batch FROM InventoryActivity WHERE ItemID=2 AND WarehouseID=3 ORDER BY ID")),
              (QStringList{batches[0], batches[1], batches[2], batches[3], batches[1]}));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manufacturer")), manufacturers);

    // The file replays with the mariadb client: the ledger comes back as the run wrote it, and
    // nothing that hid in the texts runs.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ItemID=2 AND WarehouseID=3"));
    QString errors;
    EXPECT_TRUE(ReplayWithClient(r.File, errors)) << errors.toStdString();
    EXPECT_EQ(errors, QString());
    EXPECT_EQ(Rows(ledgerOf), ledger);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manufacturer")), manufacturers);

    // The same on a session that starts with backslashes read as plain characters (a server set up
    // so): the file's first statement takes that mode away again.
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ItemID=2 AND WarehouseID=3"));
    EXPECT_TRUE(ReplayWithClient(r.File, errors, QStringLiteral("SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'")))
        << errors.toStdString();
    EXPECT_EQ(errors, QString());
    EXPECT_EQ(Rows(ledgerOf), ledger);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM Manufacturer")), manufacturers);
}

}  // namespace
