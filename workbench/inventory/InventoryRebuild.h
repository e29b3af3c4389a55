#pragma once
// The inventory rebuild: one on-hand row of an item in a warehouse (one combination) recomputed
// from the stock movements the ERP keeps (sale lines of sales that are not cancelled, inventory
// document lines): the on-hand quantities and costs, the quantities and first receipt dates of its
// serial and batch details, the quantities of its unit details, the links from each movement line
// to its detail, and the stock ledger InventoryActivity.
//
// Everything is read (details, unit details and ledger rows in pages of 10,000), recomputed in
// memory, written as a list of statements that is saved, in the text the engine runs, to a file of
// its own in the program folder's "Log" and run in batches of 1000, all in one transaction on the
// run's own connection. Any failure rolls the whole run back; it is kept as the run's state and
// reported.
//
// Movements are applied in one total order, the same on every run: by creation date, receipts
// before issues at one instant, then by serial, by table (inventory lines before sale lines) and by
// the line's ID.
//
// The run belongs to one worker thread: its lists and on-hand row are thread-local state of the
// thread that runs it. Progress and the end are handed to the caller's procedures, called on that
// thread.
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRecords.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

// The on-hand row to rebuild, captured when the run is asked for.
struct TInventoryRebuildTarget {
    int OnHandID = 0;
    int ItemCombinationID = 0;  // 0 when the row has no combination
    int WarehouseID = 0;
    int ItemID = 0;
};

class TInventoryRebuild {
public:
    using TReportProc = std::function<void(const QString& AText, int APosition, int ACount)>;
    using TDoneProc = std::function<void()>;

    static constexpr int RebuildUserID = -5;
    static constexpr int BatchSize = 1000;
    static inline const QString PreparingText = QStringLiteral("Preparing data...");
    static inline const QString BuildingText = QStringLiteral("Building script...");
    static inline const QString ExecutingText = QStringLiteral("Executing script...");
    static inline const QString MovementText = QStringLiteral("Porcessing mov: \"{0}\" id: \"{1}\" fecha: \"{2}\"");
    static inline const QString ErrorPrefix = QStringLiteral("Error: ");

    // Called on the worker thread when a run starts, before anything else (tests watch the
    // window there). Set from any thread; a run calls the hook it found when it started.
    static void SetStartHook(std::function<void()> AHook);

    // AConnection is used by the run alone, on the thread that calls Run, and must have no
    // transaction open.
    TInventoryRebuild(std::shared_ptr<TDataBaseConnection> AConnection, const TInventoryRebuildTarget& ATarget,
                      TReportProc AReport = {}, TDoneProc ADone = {});
    ~TInventoryRebuild();
    TInventoryRebuild(const TInventoryRebuild&) = delete;
    TInventoryRebuild& operator=(const TInventoryRebuild&) = delete;

    // The whole run on the calling thread. Never raises: a failure of any kind is rolled back,
    // reported as "Error: " and its message (a business rule's own message), and kept; done is
    // reported last in every case.
    void Run();

    bool Failed() const { return static_cast<bool>(FFailure); }
    // The failure as it was raised; null after a successful run.
    std::exception_ptr Failure() const { return FFailure; }
    QString ErrorMessage() const { return FErrorMessage; }
    // The statements of the write phase, in order, as built (the engine runs them in its own text:
    // brackets to its quotes, on MySQL backslashes in texts doubled, which the file holds).
    const QStringList& Statements() const { return FStatements; }
    // The file the run wrote its statements to; empty when it wrote none.
    const QString& StatementFile() const { return FStatementFile; }
    // "fix.inventory.item-<item ID>.<yyyy-MM-dd_hh.mm.ss.zzz>.sql", in the program folder's "Log".
    static QString StatementFileName(int AItemID, const QDateTime& ATime);
    const TInventoryRebuildTarget& Target() const { return FTarget; }

private:
    void Work();
    void Report(const QString& AText, int APosition, int ACount);
    // Raises EBusinessRuleException naming the rows when the target's key has more than one.
    void RefuseDuplicateOnHandRows();
    void LoadLists();
    void BuildStatements();
    void RunStatements();
    // Saves the batches, as the engine runs them, to a new file in "Log"; raises EFCreateError.
    void WriteStatementFile(const QStringList& ABatches);

    std::shared_ptr<TDataBaseConnection> FConnection;
    TInventoryRebuildTarget FTarget;
    TReportProc FReport;
    TDoneProc FDone;

    int FStoreID = 0;
    QString FItemTypeCode;
    int FNoInventory = 0;
    QStringList FStatements;
    QString FStatementFile;
    std::unique_ptr<TClientDataSet> FMovements;

    std::exception_ptr FFailure;
    QString FErrorMessage;
};

// ---- the worker thread's state ----------------------------------------------------------------

// What one run works on, held per thread.
struct TThreadInventoryDataSets {
    TThreadInventoryDataSets();
    ~TThreadInventoryDataSets();
    // The InventoryOnHand row being recomputed; closed until the first movement.
    std::unique_ptr<TClientDataSet> OnHand;
    TInventoryOnHandDetails Details{CompareDetailsBySerial};
    TInventoryOnHandUnitDetails UnitDetails{CompareUnitDetailsByDetailID};
    TInventoryActivities Activities;
    // Index of the next ledger row to match.
    int ActivityPosition = 0;
    // The InventoryOnHand row to read by its ID; 0 to look it up by warehouse, item and combination.
    int OnHandID = 0;
};

// Makes (again) and frees the calling thread's state.
void CreateThreadInventoryDataSets();
void FreeThreadInventoryDataSets();
// The calling thread's state; raises Exception when it was not made.
TThreadInventoryDataSets& ThreadInventoryDataSets();

// Applies the movement list's current row to the calling thread's state: the on-hand row (read,
// or inserted when the item has none in the warehouse), the detail's quantities and first receipt
// date, the movement line's link to its detail and its cost (written at once), the unit detail's
// quantities and the matching ledger row. Items of type "SV", "P" or "CP" and items without
// inventory are left alone. Raises EBusinessRuleException (code 0) for a serial, batch or customs
// declaration without its detail, a movement without its unit detail, and a movement line without
// UUID whose link must be written.
void ApplyKardexMovement(TDataBaseConnection& AConnection, TClientDataSet& AMovements, int AStoreID, int AWarehouseID,
                         const QString& AItemTypeCode, int ANoInventory);

// The on-hand row's average cost after a movement of AItemQuantity (in the item's unit, signed) at
// ACost, from AOnHandBefore at AAverageBefore, rounded half away from zero to six decimals, in
// exact decimals. A receipt onto stock of zero or below takes the receipt's cost; any other
// receipt, and an outgoing serial (ASerial), the weighted mean; a movement that leaves exactly
// nothing in stock gives 0; other issues keep the average.
TBcd AverageCostAfter(const TBcd& AOnHandBefore, const TBcd& AAverageBefore, const TBcd& AItemQuantity,
                      const TBcd& ACost, bool ASerial);

namespace InventoryRebuildSql {
// {0} on-hand row ID.
QString ZeroOnHand();
// {0} on-hand row ID.
QString Details();
// {0} on-hand row ID.
QString UnitDetails();
// {0} warehouse ID, {1} item ID, {2} item combination ID (0 for none).
QStringList Activities();
// {0} item ID, {1} item combination ID (0 for none), {2} warehouse ID: sale lines of sales that are
// not cancelled, then inventory document lines, in the rebuild's one order (creation date, receipts
// before issues, serial, table, line ID). The columns it orders by are named in the first SELECT,
// since SQLite matches a compound ORDER BY only to the result's own names.
QStringList Movements();
// {0} item ID.
QStringList ItemType();
// {0} on-hand row ID.
QString StoreID();
// {0} warehouse ID, {1} item ID, {2} item combination ID (0 for none).
QString OnHand();
// {0} on-hand row ID.
QString OnHandByID();
// {0} warehouse ID, {1} item ID, {2} item combination ID (0 for none): the IDs of the rows of that key.
QString OnHandRowsOfKey();
// {0} table, {1} detail ID, {2} detail UUID, {3} movement UUID, {4} cost, {5} movement ID.
QString LinkDetail();
}  // namespace InventoryRebuildSql

inline const QString SerialBatchNotFoundText = QStringLiteral("La referencia de serie/lote no existe");
inline const QString UnitDetailNotFoundText = QStringLiteral("InventoryOnHandUnitDetail not found.");
