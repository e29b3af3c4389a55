// Rebuilds one on-hand row with 50,000 movements (25,000 serials, each received and sold) on the
// ERP fixture: once with an empty ledger (the rebuild writes 50,000 ledger rows), then with
// everything in agreement (reading and recomputing only), and prints movements per second. Then
// times the rebuild's reading alone (details, unit details and ledger in pages of 10,000, and the
// movements) against the same SELECTs through the mariadb command-line client, and prints the
// ratio (goal: at most 3).
//
// Usage: bench_inventory        (the server from $QTV_TEST_MYSQL; installs qtv_bench_inventory)
#include "platform/core/Format.h"
#include "bench/support/BenchServer.h"
#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/InventoryRecords.h"
#include "workbench/inventory/ItemDetailForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <tuple>

namespace {

const QString kDatabase = QStringLiteral("qtv_bench_inventory");
constexpr int kSerials = 25000;
// Every serial makes two movements, a receipt and a sale, so 25,000 serials give 50,000; the
// per-second figures divide by this count.
constexpr int kMovements = 2 * kSerials;
constexpr int kOnHandID = 100;
// Read passes its WarehouseID and ItemID to the activity and movement queries.
const TInventoryRebuildTarget kTarget{kOnHandID, 0, 3, 1};

void Fill(TDataBaseConnection& cnn)
{
    // This is an SQL expression, not a literal. For seq 42 it yields 'BS-000042', so every serial
    // is distinct and sorts in seq order.
    const QString serial = QStringLiteral("CONCAT('BS-', LPAD(seq, 6, '0'))");
    // seq_1_to_N is a table from the MariaDB Sequence engine that yields 1 to N, so each INSERT
    // ... SELECT below writes kSerials rows in one statement.
    const QString seq = QStringLiteral(" FROM seq_1_to_%1").arg(kSerials);
    // The single on-hand row starts with zero quantity and zero average cost; the rebuild
    // recomputes them from the movements.
    cnn.Execute(QStringLiteral("INSERT INTO InventoryOnHand (ID, UUID, StoreID, WarehouseID, ItemID, QuantityOnHand, "
                               "QuantityReserved, LastCost, AverageCost) VALUES (%1, 'bench-ioh', 3, 3, 1, 0, 0, 100, 0)")
                    .arg(kOnHandID));
    // Fill writes one detail row per serial, with IDs 100001 to 125000 (100000 + seq) and UUID
    // 'bench-iohd-' plus seq. The movement rows below point back to each detail by both this ID
    // and this UUID.
    cnn.Execute(QStringLiteral("INSERT INTO InventoryOnHandDetail (ID, UUID, InventoryOnHandID, Serial, Batch, "
                               "CustomsInfo, Quantity, QuantityReserved, Cost, FirstReceivedDate) SELECT 100000 + seq, "
                               "CONCAT('bench-iohd-', seq), %1, %2, '', '', 0, 0, 100, "
                               "DATE(DATE_ADD('2024-06-01', INTERVAL seq MINUTE))")
                    .arg(kOnHandID)
                    .arg(serial) +
                seq);
    // Each unit detail uses the same ID as its detail row, so the two line up by seq.
    cnn.Execute(QStringLiteral("INSERT INTO InventoryOnHandUnitDetail (ID, UUID, InventoryOnHandID, "
                               "InventoryOnHandDetailID, UnitID, Quantity, QuantityItemUnit) SELECT 100000 + seq, "
                               "CONCAT('bench-iohud-', seq), %1, 100000 + seq, 1, 0, 0")
                    .arg(kOnHandID) +
                seq);
    // Receipts go to the inventory-document table and sales to the sale table, with the same IDs.
    // Each sale's CreationDate is 30 seconds after its receipt, so in time order the receipt of
    // every serial comes first. %1 appears twice, and fills both the table name and the UUID
    // prefix.
    for (const auto& [table, document, offset] :
         {std::tuple{QStringLiteral("InventoryDocumentDetail"), QStringLiteral("InventoryDocumentID"), 0},
          std::tuple{QStringLiteral("SaleDocumentDetail"), QStringLiteral("SaleDocumentID"), 30}})
        cnn.Execute(QStringLiteral("INSERT INTO %1 (ID, UUID, CreationDate, %2, ItemID, WarehouseID, UnitID, Quantity, "
                                   "QuantityItemUnit, Cost, Serial, Batch, CustomsInfo, InventoryOnHandDetailID, "
                                   "InventoryOnHandDetailUUID) SELECT 100000 + seq, CONCAT('bench-%1-', seq), "
                                   "DATE_ADD(DATE_ADD('2024-06-01', INTERVAL seq MINUTE), INTERVAL %3 SECOND), 1, 1, 3, "
                                   "1, 1, 1, 100, %4, '', '', 100000 + seq, CONCAT('bench-iohd-', seq)")
                        .arg(table, document)
                        .arg(offset)
                        .arg(serial) +
                    seq);
}

// One rebuild; its time in seconds and the number of statements it wrote.
double Rebuild(const std::shared_ptr<TConnection>& definition, int& statements)
{
    // The timer starts before the connection is made, so the time includes connecting.
    QElapsedTimer t;
    t.start();
    TInventoryRebuild rebuild(TFormItemDetail::CreateConnection(*definition), kTarget);
    rebuild.Run();
    const double seconds = t.elapsed() / 1000.0;
    // A failed rebuild ends the process with status 1, because the figures printed after it would
    // mean nothing.
    if (rebuild.Failed()) {
        std::fprintf(stderr, "the rebuild failed: %s\n", qPrintable(rebuild.ErrorMessage()));
        std::exit(1);
    }
    // This is the number of written statements; main requires it to be zero on every rebuild after
    // the first.
    statements = static_cast<int>(rebuild.Statements().size());
    return seconds;
}

// The rebuild's reading: the three paged lists and the movements, into the same records. Keeps
// every statement it ran.
double Read(const std::shared_ptr<TConnection>& definition, QStringList& statements, int& rows)
{
    // Both are cleared because main calls Read three times with the same list and counter, and
    // only the last run's statements should reach the client.
    statements.clear();
    rows = 0;
    QElapsedTimer t;
    t.start();
    const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*definition);
    TInventoryOnHandDetails details;
    TInventoryOnHandUnitDetails units;
    TInventoryActivities activities;
    // The statements of the pages: each starts after the last key of the page before.
    auto paged = [&](const QString& sql, const QString& key, const std::function<void(TClientDataSet&)>& add) {
        // page is the paged template. Each listed statement is formed from it with the LIMIT
        // clause and one start key.
        const QString page = SelectPagedTemplate(sql, key);
        const QString limit = QStringLiteral("LIMIT %1").arg(SelectPagedSettings::PageSize);
        // The first page starts after key 0. A row whose running count is a multiple of the page
        // size ends a page, and its ID starts the next. With 25,000 rows and pages of 10,000, the
        // starts are 0, the 10,000th ID and the 20,000th ID; the partial-page step below adds the
        // 25,000th ID, four statements in all.
        QList<qint64> starts{0};
        int n = 0;
        qint64 id = 0;
        SelectPaged(*cnn, sql, key, [&](TClientDataSet& ds) {
            add(ds);
            id = ds.FieldByName(QStringLiteral("ID"))->AsLargeInt();
            if (++n % SelectPagedSettings::PageSize == 0)
                starts << id;
        });
        // When the last page was partial, its final ID is added as one more start. When the count
        // is an exact multiple, the start added in the callback already gives that final
        // statement.
        if (n % SelectPagedSettings::PageSize != 0)
            starts << id;
        for (qint64 start : starts)
            statements << TUtil::FormatSQL(page, {QString(), limit, start});
        rows += n;
    };
    // Field indices follow the column order of each InventoryRebuildSql query, so changing a
    // query's columns needs the matching change here.
    paged(TUtil::FormatSQL(InventoryRebuildSql::Details(), {kOnHandID}), QStringLiteral("ID"), [&](TClientDataSet& ds) {
        details.Add(ds.Fields(0)->AsInteger(), ds.Fields(1)->AsString(), ds.Fields(2)->AsString(),
                    ds.Fields(3)->AsString(), ds.Fields(4)->AsString(), ds.Fields(5)->AsBCD(), ds.Fields(6)->AsBCD(),
                    ds.Fields(7)->AsBCD(), ds.Fields(8)->AsDateTime());
    });
    paged(TUtil::FormatSQL(InventoryRebuildSql::UnitDetails(), {kOnHandID}), QStringLiteral("ID"),
          [&](TClientDataSet& ds) {
              units.Add(ds.Fields(0)->AsInteger(), ds.Fields(1)->AsString(), ds.Fields(2)->AsInteger(),
                        ds.Fields(3)->AsInteger(), ds.Fields(4)->AsBCD(), ds.Fields(5)->AsBCD());
          });
    // Each query takes its parameters in its own order: here warehouse, item, 0; Movements below
    // takes item, 0, warehouse.
    paged(TUtil::FormatSQL(InventoryRebuildSql::Activities(), {kTarget.WarehouseID, kTarget.ItemID, 0}),
          QStringLiteral("IA.ID"), [&](TClientDataSet& ds) {
              activities.Add(ds.Fields(0)->AsInteger(), ds.Fields(3)->AsInteger(), ds.Fields(1)->AsInteger(),
                             ds.Fields(2)->AsInteger(), ds.Fields(4)->AsInteger(), ds.Fields(5)->AsInteger(),
                             ds.Fields(6)->AsString(), ds.Fields(7)->AsString(), ds.Fields(8)->AsString(),
                             ds.Fields(9)->AsBCD(), ds.Fields(10)->AsBCD(), ds.Fields(11)->AsBCD(),
                             ds.Fields(12)->AsBCD(), ds.Fields(13)->AsInteger());
          });
    // The same fixed text is both run and kept, so the client runs exactly the statement read
    // here.
    const QString movements =
        cnn->GetFixedStatement(TUtil::FormatSQL(InventoryRebuildSql::Movements(), {kTarget.ItemID, 0, kTarget.WarehouseID}));
    TClientDataSet movementRows;
    cnn->SelectInto(movementRows, movements);
    // Movement rows count toward rows, so the rows/s figure covers all four reads.
    rows += movementRows.RecordCount();
    statements << movements;
    return t.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    TDbConnectOptions server;
    // Exit status 2 marks a missing server setting, and 1 marks a failure.
    if (!ReadTestServer("QTV_TEST_MYSQL", server)) {
        std::fprintf(stderr, "Set QTV_TEST_MYSQL (host=...;port=...;user=...;password=...)\n");
        return 2;
    }
    // This temporary folder is removed when dir goes out of scope at the end of main.
    QTemporaryDir dir;
    qputenv("QTV_PROGRAM_DIR", dir.path().toUtf8());  // the rebuild's statement files go to its "Log"
    try {
        std::fprintf(stderr, "Installing %s and %d movements...\n", qPrintable(kDatabase), kMovements);
        const std::shared_ptr<TConnection> definition = InstallErpFixture(kDatabase);
        {
            // The connection lives in its own scope, so it is closed before any timed rebuild
            // opens its own.
            const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
            Fill(*cnn);
            cnn->Close();
        }

        int statements = 0;
        // This rebuild runs once only, because it is the only one that finds the ledger empty and
        // so cannot be repeated for a best time. For example, 2.5 s gives 20,000 movements/s.
        const double first = Rebuild(definition, statements);
        std::printf("movements: %d (%d serials, each received and sold)\n", kMovements, kSerials);
        std::printf("rebuild, empty ledger:   %.3f s, %.0f movements/s, %d statements written\n", first,
                    kMovements / first, statements);
        // The best of three runs is taken; the minimum hides a busy moment of the machine.
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            best = std::min(best, Rebuild(definition, statements));
            // After the first rebuild everything agrees, so a later rebuild that still writes
            // makes the run fail.
            if (statements != 0) {
                std::fprintf(stderr, "a second rebuild wrote %d statements\n", statements);
                return 1;
            }
        }
        std::printf("rebuild, all in order:   %.3f s, %.0f movements/s\n", best, kMovements / best);

        QStringList selects;
        int rows = 0;
        double read = 1e9;
        double client = 1e9;
        // Our reading and the client alternate within each run, so a busy moment spoils one round
        // rather than one side. The client always gets the statements of the Read just before it.
        for (int run = 0; run < 3; ++run) {
            read = std::min(read, Read(definition, selects, rows));
            // All statements go in one -e argument joined by ";\n", with one client process per
            // run.
            client = std::min(client, bench::ClientSeconds(server, {kDatabase, QStringLiteral("-e"),
                                                                    selects.join(QStringLiteral(";\n"))}));
        }
        std::printf("reading, %lld SELECTs, %d rows: %.3f s, %.0f rows/s\n", static_cast<long long>(selects.size()),
                    rows, read, rows / read);
        std::printf("mariadb client, same SELECTs: %.3f s, %.0f rows/s\n", client, rows / client);
        // A ratio below 1 means our reading beat the client. For example, 0.90 s against 0.30 s
        // prints 3.00, right at the goal.
        std::printf("ratio: %.2f (goal <= 3)\n", read / client);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
