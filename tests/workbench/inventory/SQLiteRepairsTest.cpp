// The repairs and the rebuild on a SQLite copy of the ERP fixture (made by the build's demo
// builder), read back with the sqlite3 tool: a row they write keeps the stored text of every
// column they do not repair (SQLite keeps dates as text, as they were written).
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/QtPrinters.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/InventoryRepairs.h"
#include "workbench/inventory/ItemDetailForm.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

namespace {

using namespace InventoryRepairs;

// One row as sqlite3 prints it (-json): column name to the stored value.
QJsonObject StoredRow(const QString& AFile, const QString& ATable, int AID)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-json"), AFile,
                                        QStringLiteral("SELECT * FROM \"%1\" WHERE ID=%2").arg(ATable).arg(AID)});
    p.waitForFinished(60000);
    const QJsonArray rows = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
}

struct TTouched {
    QString Table;
    int ID = 0;
    QStringList Repaired;  // the columns the repair may change (besides the stamp)
};

class SQLiteRepairsTest : public ::testing::Test {
public:
    QTemporaryDir Dir;
    QString File;
    std::shared_ptr<TConnection> Definition;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "the sqlite3 tool is not installed";
        RegisterDataBaseEngines();
        // The rebuild's statement file goes to the program folder's "Log".
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
    }
    // A fresh copy of the fixture, which the definition names.
    void MakeCopy(const QString& AName)
    {
        File = Dir.filePath(AName + QStringLiteral(".db3"));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(QTV_DEMO_DB_TOOL), {ErpFixtureSchemaFile(), ErpFixtureDataDir(), File});
        ASSERT_TRUE(tool.waitForFinished(300000));
        ASSERT_EQ(tool.exitCode(), 0) << "the ERP fixture could not be copied to SQLite";
        TDbConnectOptions options;
        options.Database = File;
        Definition = TestDefinition(AName, QStringLiteral("SQLite"), options);
    }
    void TearDown() override { qunsetenv("QTV_PROGRAM_DIR"); }
};

TEST_F(SQLiteRepairsTest, OnlyTheRepairedColumnsAreWritten)
{
    const QStringList stamp{QStringLiteral("LastUpdate"), QStringLiteral("LastUpdateUserID")};
    struct TCase {
        const char* Name;
        std::function<void(TDataBaseConnection&)> Repair;
        QList<TTouched> Rows;
        QList<TTouched> Changed;  // rows whose repaired columns must differ afterwards
    };
    const QList<TCase> cases{
        // PLN-001: on hand 9 and its unit row 9, where its movements make 7.
        {"Fix On Hand", [](TDataBaseConnection& ACnn) { FixOnHand(ACnn, 3); },
         {{QStringLiteral("InventoryOnHand"), 3, {QStringLiteral("QuantityOnHand")}},
          {QStringLiteral("InventoryOnHandUnitDetail"), 6, {QStringLiteral("Quantity"), QStringLiteral("QuantityItemUnit")}}},
         {{QStringLiteral("InventoryOnHand"), 3, {QStringLiteral("QuantityOnHand")}}}},
        // SER-001 in warehouse 2: half of SN-1003 sold.
        {"Fix Decimal Amounts",
         [](TDataBaseConnection& ACnn) {
             FixDecimalAmounts(ACnn, 6,
                               {{QStringLiteral("SaleDocumentDetail"), 6, QStringLiteral("SN-1003"),
                                 Variant(TBcd::Parse(QStringLiteral("-0.5")))}});
         },
         {{QStringLiteral("SaleDocumentDetail"), 6, {QStringLiteral("Quantity")}},
          {QStringLiteral("InventoryOnHandUnitDetail"), 11, {QStringLiteral("Quantity")}}},
         {{QStringLiteral("SaleDocumentDetail"), 6, {QStringLiteral("Quantity")}}}},
        // The sale of SN-1001 moved to SN-1002.
        {"Reassign Series",
         [](TDataBaseConnection& ACnn) {
             ReassignSeries(ACnn, 6, 7,
                            {QStringLiteral("SaleDocumentDetail"), 5, QStringLiteral("SN-1001"),
                             Variant(TBcd::FromInt64(-1))});
         },
         {{QStringLiteral("InventoryOnHand"), 6, {QStringLiteral("QuantityOnHand")}},
          {QStringLiteral("InventoryOnHandDetail"), 6, {QStringLiteral("Quantity")}},
          {QStringLiteral("InventoryOnHandDetail"), 7, {QStringLiteral("Quantity")}},
          {QStringLiteral("InventoryOnHandUnitDetail"), 9, {QStringLiteral("Quantity"), QStringLiteral("QuantityItemUnit")}},
          {QStringLiteral("InventoryOnHandUnitDetail"), 10, {QStringLiteral("Quantity"), QStringLiteral("QuantityItemUnit")}},
          {QStringLiteral("SaleDocumentDetail"), 5,
           {QStringLiteral("InventoryOnHandDetailID"), QStringLiteral("InventoryOnHandDetailUUID"), QStringLiteral("Serial"),
            QStringLiteral("Batch"), QStringLiteral("CustomsInfo")}}},
         {{QStringLiteral("SaleDocumentDetail"), 5, {QStringLiteral("Serial")}}}},
        // PLN-001 rebuilt: its on-hand row is zeroed and recomputed.
        {"the inventory rebuild",
         [](TDataBaseConnection& ACnn) {
             TInventoryRebuild rebuild(std::shared_ptr<TDataBaseConnection>(&ACnn, [](TDataBaseConnection*) {}),
                                       {3, 0, 1, 3});
             rebuild.Run();
             if (rebuild.Failed())
                 std::rethrow_exception(rebuild.Failure());
         },
         {{QStringLiteral("InventoryOnHand"), 3,
           {QStringLiteral("QuantityOnHand"), QStringLiteral("QuantityReserved"), QStringLiteral("LastCost"),
            QStringLiteral("AverageCost"), QStringLiteral("ExtraCost1"), QStringLiteral("ExtraCost2")}}},
         {{QStringLiteral("InventoryOnHand"), 3, {QStringLiteral("QuantityOnHand")}}}},
    };
    for (int n = 0; n < cases.size(); ++n) {
        const TCase& c = cases[n];
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(MakeCopy(QStringLiteral("erp-%1").arg(n)));
        QList<QJsonObject> before;
        for (const TTouched& t : c.Rows) {
            before << StoredRow(File, t.Table, t.ID);
            ASSERT_FALSE(before.last().isEmpty()) << t.Table.toStdString() << " " << t.ID;
        }
        {
            const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*Definition);
            ASSERT_NO_THROW(c.Repair(*cnn));
            cnn->Close();
        }
        for (int i = 0; i < c.Rows.size(); ++i) {
            const TTouched& t = c.Rows[i];
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(t.Table).arg(t.ID).toStdString());
            const QJsonObject after = StoredRow(File, t.Table, t.ID);
            QStringList kept;
            for (auto it = before[i].constBegin(); it != before[i].constEnd(); ++it)
                if (!t.Repaired.contains(it.key()) && !stamp.contains(it.key()) && after.value(it.key()) != it.value())
                    kept << QStringLiteral("%1: %2 became %3")
                                .arg(it.key(), it.value().toVariant().toString(),
                                     after.value(it.key()).toVariant().toString());
            EXPECT_EQ(kept, QStringList());
            EXPECT_EQ(after.value(QStringLiteral("CreationDate")).toString(),
                      before[i].value(QStringLiteral("CreationDate")).toString());
        }
        // The repair did write.
        for (const TTouched& t : c.Changed) {
            const int i = [&] {
                for (int k = 0; k < c.Rows.size(); ++k)
                    if (c.Rows[k].Table == t.Table && c.Rows[k].ID == t.ID)
                        return k;
                return -1;
            }();
            ASSERT_GE(i, 0);
            EXPECT_NE(StoredRow(File, t.Table, t.ID).value(t.Repaired.first()), before[i].value(t.Repaired.first()))
                << t.Table.toStdString() << " " << t.ID;
        }
    }
}

}  // namespace

namespace {

// The whole file as sqlite3 dumps it.
QByteArray DumpFile(const QString& AFile)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {AFile, QStringLiteral(".dump")});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

}  // namespace

// SQLite keeps decimals as binary floats and adds them so: 10,000 receipts of 0.1 and a sale of 0.5
// sum to 999.5000000001588. A row that holds 999.5 already agrees with them (the columns keep six
// decimals); one that does not is fixed once, to the sum at six decimals, and then there is nothing
// left to fix.
TEST_F(SQLiteRepairsTest, FixOnHandComparesAtTheColumnsSixDecimals)
{
    ASSERT_NO_FATAL_FAILURE(MakeCopy(QStringLiteral("erp-sums")));
    const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*Definition);
    // DEC-001 in warehouse 3.
    cnn->StartTransaction();
    cnn->Execute(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand) "
                                "VALUES (90, 'ioh-90', 3, 3, 6, 999.5)"));
    cnn->Execute(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, UnitID, Quantity, "
                                "QuantityItemUnit) VALUES (90, 'iohud-90', 90, 1, 999.5, 999.5)"));
    cnn->Execute(QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 10000) "
                                "INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, "
                                "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) "
                                "SELECT 1000 + I, 'idd-' || I, '2024-05-01 10:00:00', 1, 6, 3, 1, 0.1, 0.1, 10, '', '', '' "
                                "FROM N"));
    cnn->Execute(QStringLiteral("INSERT INTO SaleDocumentDetail (ID, UUID, CreationDate, SaleDocumentID, ItemID, "
                                "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) "
                                "VALUES (90, 'sdd-90', '2024-05-04 10:00:00', 1, 6, 3, 1, 0.5, 0.5, 10, '', '', '')"));
    cnn->Commit();
    cnn->Close();

    const QByteArray before = DumpFile(File);
    ASSERT_FALSE(before.isEmpty());
    const TOnHandCheck check = CheckOnHand(*TFormItemDetail::CreateConnection(*Definition), 90);
    EXPECT_FALSE(check.NeedsFix()) << check.QuantityOnHand.ToString().toStdString() << " against "
                                   << check.QuantityItemUnit.ToString().toStdString();
    EXPECT_FALSE(FixOnHand(*TFormItemDetail::CreateConnection(*Definition), 90).NeedsFix());
    EXPECT_EQ(DumpFile(File), before);

    // A row that says 1: fixed to 999.5 once, and the second time there is nothing to fix.
    TFormItemDetail::CreateConnection(*Definition)->Execute(
        QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=1 WHERE ID=90"));
    EXPECT_TRUE(FixOnHand(*TFormItemDetail::CreateConnection(*Definition), 90).NeedsFix());
    EXPECT_EQ(StoredRow(File, QStringLiteral("InventoryOnHand"), 90).value(QStringLiteral("QuantityOnHand")).toDouble(),
              999.5);
    EXPECT_FALSE(CheckOnHand(*TFormItemDetail::CreateConnection(*Definition), 90).NeedsFix());
}
