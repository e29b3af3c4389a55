// The inventory repairs on the ERP fixture, without windows: the rows they leave (read back by SQL),
// the rows they refuse to touch, and whole rollbacks (the inventory tables dumped before and after
// by mariadb-dump) when they fail half way.
#include "InventoryFixture.h"

#include "common/bre/BusinessRuleException.h"
#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRepairs.h"
#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/inventory/ItemDetailQueries.h"

#include "support/TcpProxy.h"
#include "support/TwoAtOnce.h"

#include <QThread>

namespace {

using namespace InventoryRepairs;

class RepairsTest : public InventoryFixture {
public:
    std::shared_ptr<TDataBaseConnection> RepairConnection()
    {
        return TFormItemDetail::CreateConnection(*Definition);
    }

    // The kardex of an item in a warehouse, as the window shows it.
    QList<TKardexMovement> Kardex(int AItemID, int AWarehouseID)
    {
        TClientDataSet ds;
        ds.SetData(BuildKardex(RepairConnection()->Select(ItemDetailSql::Kardex(), {AItemID, AWarehouseID})));
        QList<TKardexMovement> rows;
        for (ds.First(); !ds.Eof(); ds.Next())
            rows.append({ds.FieldByName(QStringLiteral("TableName"))->AsString().trimmed(),
                         ds.FieldByName(QStringLiteral("ID"))->AsInteger(),
                         ds.FieldByName(QStringLiteral("Serial"))->AsString(),
                         ds.FieldByName(KardexFields::Quantity)->Value()});
        return rows;
    }

    TKardexMovement Movement(const QString& ATable, int AID, const QString& ASerial, const char* AQuantity)
    {
        return {ATable, AID, ASerial, Variant(TBcd::Parse(QString::fromLatin1(AQuantity)))};
    }

    // "quantity/item quantity" of a unit detail, "quantity" of others, as the server writes them.
    QString Q(const QString& ATable, int AID, const QString& AColumn = QStringLiteral("Quantity"))
    {
        return Scalar(QStringLiteral("SELECT CAST(%1 AS CHAR) FROM %2 WHERE ID=%3").arg(AColumn, ATable).arg(AID));
    }

    // The stamp of a row: "-6" and a LastUpdate of today, or what it has.
    QString Stamp(const QString& ATable, int AID)
    {
        return Scalar(QStringLiteral("SELECT CONCAT(LastUpdateUserID, IF(DATE(LastUpdate)=CURDATE(), ' today', "
                                     "CONCAT(' ', DATE_FORMAT(LastUpdate, '%Y-%m-%d %H:%i:%s')))) FROM %1 WHERE ID=%2")
                          .arg(ATable, QString::number(AID)));
    }

    // The message of a business-rule failure of the work; fails the test for anything else.
    QString RuleMessage(const std::function<void()>& AWork)
    {
        try {
            AWork();
        } catch (const EBusinessRuleException& e) {
            EXPECT_EQ(e.Code(), 0);
            return ParseBusinessRuleMessage(e.Message()).Msg;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a business rule: " << e.what();
            return {};
        }
        ADD_FAILURE() << "nothing was raised";
        return {};
    }
};

TEST_F(RepairsTest, FixOnHandSetsTheSumOfTheMovements)
{
    // PLN-001: on hand 9; received 10, sold 3, a cancelled sale of 1 that does not count.
    FixOnHand(*RepairConnection(), 3);
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 3, QStringLiteral("QuantityOnHand")), QStringLiteral("7.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 6), QStringLiteral("7.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 6, QStringLiteral("QuantityItemUnit")), QStringLiteral("7.000000"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHand"), 3), QStringLiteral("-6 today"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHandUnitDetail"), 6), QStringLiteral("-6 today"));
    // Costs and the other rows are left alone.
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 3, QStringLiteral("AverageCost")), QStringLiteral("55.000000"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHand"), 1), QStringLiteral("0 2024-01-15 09:00:00"));
}

TEST_F(RepairsTest, FixOnHandCountsOnlyTheRowsOwnCombination)
{
    // CMB-001 in warehouse 2: combination 1 says 5 and moved 2; combination 2 says 1 and moved 3
    // plus a line without quantity.
    FixOnHand(*RepairConnection(), 7);
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 7, QStringLiteral("QuantityOnHand")), QStringLiteral("2.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 12), QStringLiteral("2.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 8, QStringLiteral("QuantityOnHand")), QStringLiteral("1.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 13), QStringLiteral("1.000000"));

    FixOnHand(*RepairConnection(), 8);
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 8, QStringLiteral("QuantityOnHand")), QStringLiteral("3.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 13, QStringLiteral("QuantityItemUnit")),
              QStringLiteral("3.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 7, QStringLiteral("QuantityOnHand")), QStringLiteral("2.000000"));
}

TEST_F(RepairsTest, FixOnHandWithoutMovementsOrWithTwoUnitRows)
{
    // DEC-001 has no movements: its new on-hand row goes to 0. Its two unit rows without detail
    // are left as they are.
    Exec(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) "
                        "VALUES (90, 'ioh-90', 1, 1, 6, 4.5)"));
    Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, UnitID, Quantity, "
                        "QuantityItemUnit) VALUES (90, 'iohud-90', 90, 1, 4.5, 4.5), (91, 'iohud-91', 90, 2, 1, 12)"));
    FixOnHand(*RepairConnection(), 90);
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 90, QStringLiteral("QuantityOnHand")), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 90), QStringLiteral("4.500000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 91, QStringLiteral("QuantityItemUnit")),
              QStringLiteral("12.000000"));
}

TEST_F(RepairsTest, FixOnHandWritesOnlyWhatDiffers)
{
    // SER-001 in warehouse 1 holds 2, its movements make 3 - 1: nothing to write, nothing stamped.
    const QByteArray before = DumpInventory();
    ASSERT_FALSE(before.isEmpty());
    const TOnHandCheck consistent = CheckOnHand(*RepairConnection(), 1);
    EXPECT_FALSE(consistent.NeedsFix());
    EXPECT_EQ(consistent.QuantityOnHand.ToString(), QStringLiteral("2"));
    EXPECT_EQ(consistent.QuantityItemUnit.ToString(), QStringLiteral("2"));
    EXPECT_FALSE(FixOnHand(*RepairConnection(), 1).NeedsFix());
    EXPECT_EQ(DumpInventory(), before);

    // PLN-001 already holds 7 on its row, but its unit row still says 9: only the unit row is
    // written; the on-hand row keeps its stamp.
    Exec(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=7 WHERE ID=3"));
    const TOnHandCheck check = CheckOnHand(*RepairConnection(), 3);
    EXPECT_FALSE(check.OnHandDiffers());
    EXPECT_TRUE(check.UnitDiffers());
    EXPECT_EQ(check.UnitDetailID, 6);
    EXPECT_EQ(check.UnitQuantity.ToString(), QStringLiteral("9"));
    EXPECT_TRUE(FixOnHand(*RepairConnection(), 3).NeedsFix());
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 6), QStringLiteral("7.000000"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHandUnitDetail"), 6), QStringLiteral("-6 today"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHand"), 3), QStringLiteral("0 2024-01-15 09:00:00"));
    // And then there is nothing left to fix.
    EXPECT_FALSE(CheckOnHand(*RepairConnection(), 3).NeedsFix());
}

TEST_F(RepairsTest, FixDecimalAmountsMakesSerialMovementsWhole)
{
    // SER-001 in warehouse 2: half of SN-1003 was sold (-0.5 in the kardex).
    const QList<TKardexMovement> kardex = Kardex(ErpFixture::SerialItemID, 2);
    ASSERT_EQ(kardex.size(), 4);
    EXPECT_EQ(FixDecimalAmounts(*RepairConnection(), 6, kardex), 1);
    EXPECT_EQ(Q(QStringLiteral("SaleDocumentDetail"), 6), QStringLiteral("1.000000"));
    // Only Quantity: the item-unit quantity stays as sold.
    EXPECT_EQ(Q(QStringLiteral("SaleDocumentDetail"), 6, QStringLiteral("QuantityItemUnit")), QStringLiteral("0.500000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 11), QStringLiteral("0.000000"));
    EXPECT_EQ(Stamp(QStringLiteral("SaleDocumentDetail"), 6), QStringLiteral("-6 today"));
    EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHandUnitDetail"), 11), QStringLiteral("-6 today"));
    // Movements of one unit, and the others' serials, are untouched.
    for (int id : {5})
        EXPECT_EQ(Stamp(QStringLiteral("SaleDocumentDetail"), id), QStringLiteral("0 2024-01-15 09:00:00"));
    for (int id : {9, 10})
        EXPECT_EQ(Stamp(QStringLiteral("InventoryDocumentDetail"), id), QStringLiteral("0 2024-01-15 09:00:00"));
    for (int id : {9, 10})
        EXPECT_EQ(Stamp(QStringLiteral("InventoryOnHandUnitDetail"), id), QStringLiteral("0 2024-01-15 09:00:00"));

    // Nothing is left to fix the second time.
    EXPECT_EQ(FixDecimalAmounts(*RepairConnection(), 6, Kardex(ErpFixture::SerialItemID, 2)), 0);
}

TEST_F(RepairsTest, FixDecimalAmountsSkipsLinesWithoutSerialOrWithoutItsDetail)
{
    const QList<TKardexMovement> kardex{
        Movement(QStringLiteral("InventoryDocumentDetail"), 11, QString(), "2"),     // no serial
        Movement(QStringLiteral("SaleDocumentDetail"), 6, QStringLiteral("SN-9999"), "-0.5"),  // no such detail
    };
    const QByteArray before = DumpInventory();
    EXPECT_EQ(FixDecimalAmounts(*RepairConnection(), 6, kardex), 0);
    EXPECT_EQ(DumpInventory(), before);
}

TEST_F(RepairsTest, ReassignSeriesMovesTheSaleToTheChosenSerial)
{
    // Sale line 5 took SN-1001 (never received: -1); SN-1002 (1) is the one that left.
    ReassignSeries(*RepairConnection(), 6, 7,
                   Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"), "-1"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 6), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 7), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 9), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 9, QStringLiteral("QuantityItemUnit")), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 10), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 10, QStringLiteral("QuantityItemUnit")), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 6, QStringLiteral("QuantityOnHand")), QStringLiteral("0.500000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', InventoryOnHandDetailID, InventoryOnHandDetailUUID, Serial, "
                                    "Batch, CustomsInfo) FROM SaleDocumentDetail WHERE ID=5")),
              QStringLiteral("7|") + Scalar(QStringLiteral("SELECT UUID FROM InventoryOnHandDetail WHERE ID=7")) +
                  QStringLiteral("|SN-1002||"));
    for (const auto& [table, id] : QList<QPair<QString, int>>{{QStringLiteral("InventoryOnHand"), 6},
                                                              {QStringLiteral("InventoryOnHandDetail"), 6},
                                                              {QStringLiteral("InventoryOnHandDetail"), 7},
                                                              {QStringLiteral("InventoryOnHandUnitDetail"), 9},
                                                              {QStringLiteral("InventoryOnHandUnitDetail"), 10},
                                                              {QStringLiteral("SaleDocumentDetail"), 5}})
        EXPECT_EQ(Stamp(table, id), QStringLiteral("-6 today")) << table.toStdString() << " " << id;
}

// The COMMIT of a Reassign Series reaches the server and its answer is lost: the user is told the
// outcome is unknown and, with the kardex still showing the sale on the old serial, asks again.
// The line already names the new serial: the second run says so and moves nothing twice.
TEST_F(RepairsTest, ReassignSeriesAskedAgainAfterALostCommitMovesNothingTwice)
{
    // SN-1001 was sold twice (sale lines 5 and 90) without being received: its detail holds -2.
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                        "InventoryOnHandDetailUUID) SELECT 90, 'sdd-90', '2024-04-07 12:00:00', 4, 1, 2, 1, 1, 1, 1500, "
                        "'SN-1001', '', '', 6, UUID FROM InventoryOnHandDetail WHERE ID=6"));
    Exec(QStringLiteral("UPDATE InventoryOnHandDetail SET Quantity=-2 WHERE ID=6"));
    Exec(QStringLiteral("UPDATE InventoryOnHandUnitDetail SET Quantity=-2, QuantityItemUnit=-2 WHERE ID=9"));
    TTcpProxy proxy(Definition->Port());
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    auto through = std::make_shared<TConnection>(*Definition);
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());
    const TKardexMovement sale5 = Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"), "-1");

    // The COMMIT statement itself (its command byte first): "READ UNCOMMITTED" is no trigger.
    proxy.CutAfterAnswerTo(QByteArray("\x03" "COMMIT", 7));
    EXPECT_THROW(ReassignSeries(*TFormItemDetail::CreateConnection(*through), 6, 7, sale5), EDAOutcomeUnknown);
    ASSERT_TRUE(proxy.Cut()) << "the proxy never saw the COMMIT";
    // The server saved it: sale 5 names SN-1002, which went from 1 to 0; SN-1001 keeps sale 90.
    const auto state = [this] {
        return Scalar(QStringLiteral(
            "SELECT CONCAT_WS('|', (SELECT Quantity FROM InventoryOnHandDetail WHERE ID=6), (SELECT Quantity FROM "
            "InventoryOnHandDetail WHERE ID=7), (SELECT CONCAT(Quantity, '/', QuantityItemUnit) FROM "
            "InventoryOnHandUnitDetail WHERE ID=9), (SELECT CONCAT(Quantity, '/', QuantityItemUnit) FROM "
            "InventoryOnHandUnitDetail WHERE ID=10), (SELECT QuantityOnHand FROM InventoryOnHand WHERE ID=6), (SELECT "
            "CONCAT(InventoryOnHandDetailID, ' ', Serial) FROM SaleDocumentDetail WHERE ID=5))"));
    };
    const QString saved = QStringLiteral("-1.000000|0.000000|-1.000000/-1.000000|0.000000/0.000000|0.500000|7 SN-1002");
    ASSERT_EQ(state(), saved);

    const QByteArray before = DumpInventory();
    ASSERT_FALSE(before.isEmpty());
    const QString message = RuleMessage([&] { ReassignSeries(*RepairConnection(), 6, 7, sale5); });
    EXPECT_TRUE(message.contains(QStringLiteral("SN-1002"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("\"5\""))) << message.toStdString();
    EXPECT_EQ(DumpInventory(), before);
    EXPECT_EQ(state(), saved);
}

// Two engineers reassign the two sales of one serial at the same moment, each to another serial.
// The second must read the row as the first left it: both sales leave SN-1001, which ends at 0, and
// nothing written by the first is overwritten by the second's older reading.
TEST_F(RepairsTest, TwoRepairsOfOneRowAtOnceBothCount)
{
    // SN-1001 was sold twice (sale lines 5 and 90) without being received: its detail holds -2.
    Exec(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, WarehouseID, "
                        "UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                        "InventoryOnHandDetailUUID) SELECT 90, 'sdd-90', '2024-04-07 12:00:00', 4, 1, 2, 1, 1, 1, 1500, "
                        "'SN-1001', '', '', 6, UUID FROM InventoryOnHandDetail WHERE ID=6"));
    Exec(QStringLiteral("UPDATE InventoryOnHandDetail SET Quantity=-2 WHERE ID=6"));
    Exec(QStringLiteral("UPDATE InventoryOnHandUnitDetail SET Quantity=-2, QuantityItemUnit=-2 WHERE ID=9"));
    // The first repair to write the on-hand row waits at a gate the test holds, with the row locked;
    // the gate opens once the other repair is waiting too.
    Exec(QStringLiteral("CREATE TRIGGER TR_TEST_GATE BEFORE UPDATE ON InventoryOnHand FOR EACH ROW "
                        "BEGIN DECLARE got INT; SET got = GET_LOCK('qtv_test_gate', 60); "
                        "SET got = RELEASE_LOCK('qtv_test_gate'); END"));
    const std::shared_ptr<TDataBaseConnection> gate = Definition->CreateDBConnection();
    ASSERT_EQ(gate->ExecuteScalar(QStringLiteral("SELECT GET_LOCK('qtv_test_gate', 10)")).ToInt(), 1);
    std::atomic<bool> bothWaited{false};
    std::thread opener([&] {
        const std::shared_ptr<TDataBaseConnection> watch = Definition->CreateDBConnection();
        const auto count = [&watch](const QString& ASQL) { return watch->ExecuteScalar(ASQL).ToInt(); };
        QElapsedTimer clock;
        clock.start();
        // One at the gate with the row locked, the other waiting for a lock the first holds.
        while (!bothWaited && clock.elapsed() < 30000) {
            bothWaited = count(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE='User lock'")) == 1 &&
                         count(QStringLiteral("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state='LOCK WAIT'")) == 1;
            if (!bothWaited)
                QThread::msleep(20);
        }
        gate->ExecuteScalar(QStringLiteral("SELECT RELEASE_LOCK('qtv_test_gate')"));
    });
    const TKardexMovement sale5 = Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"), "-1");
    const TKardexMovement sale90 = Movement(QStringLiteral("SaleDocumentDetail"), 90, QStringLiteral("SN-1001"), "-1");
    const std::array<QString, 2> raised = RunTwoAtOnce([&](int AIndex) {
        if (AIndex == 0)
            ReassignSeries(*RepairConnection(), 6, 7, sale5);
        else
            ReassignSeries(*RepairConnection(), 6, 8, sale90);
    });
    opener.join();
    Exec(QStringLiteral("DROP TRIGGER TR_TEST_GATE"));
    EXPECT_TRUE(bothWaited) << "the two repairs never met at the gate";
    EXPECT_EQ(raised[0], QString());
    EXPECT_EQ(raised[1], QString());
    // SN-1001 -2 + 1 + 1; SN-1002 1 - 1; SN-1003 0.5 - 1; the on-hand row unchanged.
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 6), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 7), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 8), QStringLiteral("-0.500000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 9), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 6, QStringLiteral("QuantityOnHand")), QStringLiteral("0.500000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT GROUP_CONCAT(Serial ORDER BY ID) FROM SaleDocumentDetail WHERE ID IN (5, 90)")),
              QStringLiteral("SN-1002,SN-1003"));
}

TEST_F(RepairsTest, ReassignSeriesOfAnInventoryLineKeepsItsSign)
{
    // An inventory document line that took SN-1001 out (stored -1).
    Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, InventoryDocumentID, ItemID, WarehouseID, UnitID, "
                        "Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID) "
                        "VALUES (90, 'idd-90', 2, 1, 2, 1, -1, -1, 1500, 'SN-1001', '', '', 6)"));
    ReassignSeries(*RepairConnection(), 6, 7,
                   Movement(QStringLiteral("InventoryDocumentDetail"), 90, QStringLiteral("SN-1001"), "-1"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 6), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandDetail"), 7), QStringLiteral("0.000000"));
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHandUnitDetail"), 10), QStringLiteral("0.000000"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Serial FROM InventoryDocumentDetail WHERE ID=90")), QStringLiteral("SN-1002"));
}

struct TRefusal {
    const char* Name;
    std::function<void(RepairsTest&)> Prepare;
    std::function<void(RepairsTest&)> Repair;
    QString Message;
};

TEST_F(RepairsTest, RefusesAndChangesNothingWhenARowIsMissingOrWrong)
{
    const TKardexMovement sale5 = Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"), "-1");
    const QList<TRefusal> refusals{
        {"no on-hand row", {}, [](RepairsTest& t) { FixOnHand(*t.RepairConnection(), 999); },
         QStringLiteral("El registro ID: \"999\" de la tabla \"InventoryOnHand\" no existe")},
        {"the old serial's detail is not negative", {},
         [](RepairsTest& t) {
             ReassignSeries(*t.RepairConnection(), 1, 1,
                            t.Movement(QStringLiteral("SaleDocumentDetail"), 1, QStringLiteral("SN-0003"), "-1"));
         },
         NegativeSerialText},
        {"a serial to itself", {}, [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 6, sale5); },
         QStringLiteral("La serie: \"SN-1001\" no puede ser reemplazada con ella misma")},
        {"the old serial is not on the row", {},
         [](RepairsTest& t) {
             ReassignSeries(*t.RepairConnection(), 6, 7,
                            t.Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-0001"), "-1"));
         },
         QStringLiteral("La serie: \"SN-0001\" no existe en las existencias ID: \"6\"")},
        {"no such new detail", {}, [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 999, sale5); },
         QStringLiteral("El registro ID: \"999\" de la tabla \"InventoryOnHandDetail\" no existe")},
        {"no such movement line", {},
         [](RepairsTest& t) {
             ReassignSeries(*t.RepairConnection(), 6, 7,
                            t.Movement(QStringLiteral("SaleDocumentDetail"), 999, QStringLiteral("SN-1001"), "-1"));
         },
         QStringLiteral("El registro ID: \"999\" de la tabla \"SaleDocumentDetail\" no existe")},
        {"a movement line gone after the first fix",
         {},
         [](RepairsTest& t) {
             // The first line is fixed, then the second is missing: the first fix is undone.
             FixDecimalAmounts(*t.RepairConnection(), 6,
                               {t.Movement(QStringLiteral("SaleDocumentDetail"), 6, QStringLiteral("SN-1003"), "-0.5"),
                                t.Movement(QStringLiteral("SaleDocumentDetail"), 999, QStringLiteral("SN-1002"), "-0.5")});
         },
         QStringLiteral("El registro ID: \"999\" de la tabla \"SaleDocumentDetail\" no existe")},
        {"a new detail of another on-hand row", {},
         [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 1, sale5); },
         QStringLiteral("El detalle ID: \"1\" pertenece a las existencias ID: \"1\", no a las existencias ID: \"6\"")},
        {"a new batch detail of another on-hand row", {},
         [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 4, sale5); },
         QStringLiteral("El detalle ID: \"4\" pertenece a las existencias ID: \"2\", no a las existencias ID: \"6\"")},
        // Last: these add or take rows for good.
        {"a new detail without serial",
         [](RepairsTest& t) {
             t.Exec(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, "
                                   "CustomsInfo, Quantity, QuantityReserved, Cost) VALUES (96, 'iohd-96', 6, '', "
                                   "'L-96', '', 1, 0, 1500)"));
             t.Exec(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, "
                                   "InventoryOnHandDetailID, UnitID, Quantity, QuantityItemUnit) VALUES "
                                   "(96, 'iohud-96', 6, 96, 1, 1, 1)"));
         },
         [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 96, sale5); },
         QStringLiteral("El detalle ID: \"96\" no tiene serie")},
        {"the new serial has no unit row",
         [](RepairsTest& t) { t.Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail WHERE ID=10")); },
         [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 7, sale5); },
         QStringLiteral("La serie: \"SN-1002\" no tiene existencias por unidad (InventoryOnHandUnitDetail)")},
        {"the old serial has no unit row",
         [](RepairsTest& t) { t.Exec(QStringLiteral("DELETE FROM InventoryOnHandUnitDetail WHERE ID=9")); },
         [sale5](RepairsTest& t) { ReassignSeries(*t.RepairConnection(), 6, 7, sale5); },
         QStringLiteral("La serie: \"SN-1001\" no tiene existencias por unidad (InventoryOnHandUnitDetail)")},
    };
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.Name);
        if (r.Prepare)
            r.Prepare(*this);
        const QByteArray before = DumpInventory();
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(RuleMessage([&] { r.Repair(*this); }), r.Message);
        EXPECT_EQ(DumpInventory(), before);
    }
}

TEST_F(RepairsTest, AFailureHalfWayRollsBackEveryEarlierWrite)
{
    // The server refuses the last write of each repair: what was written before it must go too.
    struct TCase {
        const char* Name;
        const char* Table;
        std::function<void(RepairsTest&)> Repair;
    };
    const QList<TCase> cases{
        {"Fix On Hand: the on-hand row after its unit row", "InventoryOnHand",
         [](RepairsTest& t) { FixOnHand(*t.RepairConnection(), 3); }},
        {"Reassign Series: the movement line after five rows", "SaleDocumentDetail",
         [](RepairsTest& t) {
             ReassignSeries(*t.RepairConnection(), 6, 7,
                            t.Movement(QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"), "-1"));
         }},
        {"Fix Decimal Amounts: the movement line after its unit row", "SaleDocumentDetail",
         [](RepairsTest& t) { FixDecimalAmounts(*t.RepairConnection(), 6, t.Kardex(ErpFixture::SerialItemID, 2)); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Exec(QStringLiteral("CREATE TRIGGER TR_TEST_REFUSE BEFORE UPDATE ON %1 FOR EACH ROW "
                            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'")
                 .arg(QLatin1String(c.Table)));
        const QByteArray before = DumpInventory();
        ASSERT_FALSE(before.isEmpty());
        try {
            c.Repair(*this);
            ADD_FAILURE() << "the repair went through";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("refused by the test"))) << e.Message().toStdString();
        }
        EXPECT_EQ(DumpInventory(), before);
        Exec(QStringLiteral("DROP TRIGGER TR_TEST_REFUSE"));
    }
}

TEST_F(RepairsTest, RefusesAConnectionThatIsInATransaction)
{
    const std::shared_ptr<TDataBaseConnection> cnn = RepairConnection();
    cnn->StartTransaction();
    EXPECT_THROW(FixOnHand(*cnn, 3), Exception);
    cnn->Rollback();
    EXPECT_EQ(Q(QStringLiteral("InventoryOnHand"), 3, QStringLiteral("QuantityOnHand")), QStringLiteral("9.000000"));
}

}  // namespace
