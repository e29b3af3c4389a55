#pragma once
// In-memory copies of one on-hand row's details, unit details and stock-ledger rows, as the
// inventory rebuild recomputes them, with lookups that start at their last hit; and the paged
// reader that fills them.
//
// Quantities and costs are exact decimals (what the DECIMAL columns hold), so sums never drift.
// Texts are cut to the lengths of their columns when a record is added.
#include "connections/registry/Connections.h"
#include "platform/core/Bcd.h"
#include "platform/core/Types.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class TClientDataSet;
class TDataBaseConnection;

namespace InventoryRecordSizes {
inline constexpr int UUID = 36;
inline constexpr int Text = 100;  // Serial, Batch, CustomsInfo
}  // namespace InventoryRecordSizes

// How the database compares serials, batches and customs declarations in "=": a movement line
// names its detail by these texts, and the ERP links them as its server sees them.
enum class TTextMatch {
    Exact,                     // byte for byte (SQLite's BINARY)
    CaseInsensitive,           // trailing blanks and letter case ignored (SQL Server, Modern_Spanish_CI_AS)
    CaseAndAccentInsensitive,  // trailing blanks of any kind, case, accents, control and format
                               // characters ignored, "ß" as "ss" (MySQL, utf8_unicode_ci)
};
// The comparison of the ERP database on that engine (the collations the install creates).
TTextMatch TextMatchOf(TDriverOption ADriver);
// The text as that comparison sees it: two texts are equal when their keys are.
QString TextMatchKey(const QString& AText, TTextMatch AMatch);

// A row of InventoryOnHandDetail: one serial, or one batch and customs declaration.
struct TInventoryOnHandDetail {
    int ID = 0;
    QString UUID;
    QString Serial;  // '' for batch items
    QString Batch;
    QString CustomsInfo;
    // Recomputed by the rebuild; start at 0 (no date).
    TBcd Quantity;
    TBcd QuantityReserved;
    TDateTime FirstReceivedDate;
    // As stored.
    TBcd OriginalCost;
    bool HasCost = true;  // false when Cost is NULL: the detail gives its movements no cost
    TBcd OriginalQuantity;
    TBcd OriginalQuantityReserved;
    TDateTime OriginalFirstReceivedDate;
    // Serial, Batch and CustomsInfo as the list's comparison sees them (TextMatchKey).
    QString SerialKey;
    QString BatchKey;
    QString CustomsInfoKey;

    bool IsEmpty() const { return ID == 0; }
};
using PInventoryOnHandDetail = TInventoryOnHandDetail*;

// A row of InventoryOnHandUnitDetail: the quantity of one detail, or of the on-hand row itself,
// in one unit of measure.
struct TInventoryOnHandUnitDetail {
    int ID = 0;
    QString UUID;
    int InventoryOnHandDetailID = 0;  // 0 when the column is NULL
    int UnitID = 0;
    // Recomputed; start at 0.
    TBcd Quantity;
    TBcd QuantityItemUnit;
    // As stored.
    TBcd OriginalQuantity;
    TBcd OriginalQuantityItemUnit;

    bool IsEmpty() const { return ID == 0; }
};
using PInventoryOnHandUnitDetail = TInventoryOnHandUnitDetail*;

// What the rebuild does with a stock-ledger row.
enum TActivityRecordState { rsUnchanged = 0, rsUpdate = 1, rsInsert = 2, rsDelete = 3 };

// A row of InventoryActivity, the stock ledger.
struct TInventoryActivity {
    int ID = 0;  // 0 for a row still to be inserted
    TDateTime CreationDate;
    int SaleDocumentID = 0;
    int InventoryDocumentID = 0;
    int PurchaseDocumentID = 0;
    int InventoryOnHandDetailID = 0;
    QString Serial;
    QString Batch;
    QString CustomsInfo;
    TBcd Quantity;        // in the item's inventory unit, signed
    TBcd QuantityOnHand;  // before the movement
    TBcd LastCost;
    TBcd AverageCost;     // after the movement
    int DocumentStatusID = 0;  // of the sale document; 2 is a cancelled sale
    int RecordState = rsUnchanged;
};
using PInventoryActivity = TInventoryActivity*;

// A list that owns its records and frees them last to first.
template <typename T>
class TInventoryRecordList {
public:
    using TComparer = std::function<int(const T*, const T*)>;

    explicit TInventoryRecordList(TComparer AComparer = {}) : FComparer(std::move(AComparer)) {}
    ~TInventoryRecordList() { Clear(); }
    TInventoryRecordList(const TInventoryRecordList&) = delete;
    TInventoryRecordList& operator=(const TInventoryRecordList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    T* operator[](int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }
    T* Items(int AIndex) const { return (*this)[AIndex]; }
    void Clear()
    {
        while (!FItems.empty()) {
            delete FItems.back();
            FItems.pop_back();
        }
    }
    // Sorted by the comparer given when the list was made (equal records keep their order).
    void Sort()
    {
        if (FComparer)
            std::stable_sort(FItems.begin(), FItems.end(),
                             [this](const T* A, const T* B) { return FComparer(A, B) < 0; });
    }

protected:
    int Append(std::unique_ptr<T> ARecord)
    {
        FItems.push_back(ARecord.release());
        return Count() - 1;
    }

    std::vector<T*> FItems;
    TComparer FComparer;
};

// Details by Serial, compared by character code.
int CompareDetailsBySerial(const TInventoryOnHandDetail* A, const TInventoryOnHandDetail* B);
// Unit details by InventoryOnHandDetailID, ascending.
int CompareUnitDetailsByDetailID(const TInventoryOnHandUnitDetail* A, const TInventoryOnHandUnitDetail* B);

class TInventoryOnHandDetails : public TInventoryRecordList<TInventoryOnHandDetail> {
public:
    explicit TInventoryOnHandDetails(TComparer AComparer = CompareDetailsBySerial)
        : TInventoryRecordList(std::move(AComparer))
    {
    }

    void Clear()
    {
        FByID.clear();
        TInventoryRecordList::Clear();
    }
    // How lookups compare texts; Exact until set. Setting it recomputes the keys of the records
    // already added.
    TTextMatch TextMatch() const { return FTextMatch; }
    void SetTextMatch(TTextMatch AMatch);

    // A new record: the current quantities and date at 0, the stored ones from the arguments
    // (AQuantityItemUnit is the stored reserved quantity). Returns its index.
    int Add(int AID, const QString& AUUID, const QString& ASerial, const QString& ABatch, const QString& ACustomsInfo,
            const TBcd& ACost, const TBcd& AQuantity, const TBcd& AQuantityItemUnit, TDateTime AFirstReceivedDate);
    // The record of that serial, looked for from the last hit on (downwards when the serial sorts
    // before the last one found) and around; every record is examined at most once. nullptr
    // when none; a miss leaves the remembered position as it was.
    PInventoryOnHandDetail GetBySerial(const QString& ASerial);
    // The first record, from the top, with that batch and customs declaration; nullptr when none.
    PInventoryOnHandDetail GetByBatchAndCustomsInfo(const QString& ABatch, const QString& ACustomsInfo) const;
    // The record of that ID; nullptr when none.
    PInventoryOnHandDetail GetByID(int AID);
    // The detail a movement with these texts names, under the list's comparison: with a serial the
    // detail of that serial, else the one of that batch and customs declaration.
    bool Names(const TInventoryOnHandDetail& ADetail, const QString& ASerial, const QString& ABatch,
               const QString& ACustomsInfo) const;
    // The text counts as empty under the list's comparison (blanks alone are empty on a server).
    bool IsEmptyText(const QString& AText) const { return TextMatchKey(AText, FTextMatch).isEmpty(); }
    // Forgets the last hit (position 0, serial '').
    void ResetLastFound();

    int LastIndexFounded() const { return FLastIndexFounded; }
    const QString& LastSerialFounded() const { return FLastSerialFounded; }
    // Records compared by GetBySerial since the list was made (how far lookups walk).
    qint64 Examined() const { return FExamined; }

private:
    void SetKeys(TInventoryOnHandDetail& ADetail) const;

    int FLastIndexFounded = 0;
    QString FLastSerialFounded;
    qint64 FExamined = 0;
    TTextMatch FTextMatch = TTextMatch::Exact;
    QHash<int, TInventoryOnHandDetail*> FByID;
};

class TInventoryOnHandUnitDetails : public TInventoryRecordList<TInventoryOnHandUnitDetail> {
public:
    explicit TInventoryOnHandUnitDetails(TComparer AComparer = CompareUnitDetailsByDetailID)
        : TInventoryRecordList(std::move(AComparer))
    {
    }

    // A new record with the current quantities at 0. Returns its index.
    int Add(int AID, const QString& AUUID, int AInventoryOnHandDetailID, int AUnitID, const TBcd& AQuantity,
            const TBcd& AQuantityItemUnit);
    // The record of that detail and unit, looked for from the last hit on as GetBySerial does
    // (downwards when the detail ID is below the last one found); nullptr when none.
    PInventoryOnHandUnitDetail GetByInventoryOnHandDetailIDAndUnitID(int AInventoryOnHandDetailID, int AUnitID);
    // Forgets the last hit (position 0, detail ID 0).
    void ResetLastFound();

    int LastIndexFounded() const { return FLastIndexFounded; }
    int LastIOHDIdFound() const { return FLastIOHDIdFound; }

private:
    int FLastIndexFounded = 0;
    int FLastIOHDIdFound = 0;
};

class TInventoryActivities : public TInventoryRecordList<TInventoryActivity> {
public:
    // Every field from its argument, RecordState 0, CreationDate 0. AItemCombinationID is not kept.
    int Add(int AID, int ASaleDocumentID, int AInventoryDocumentID, int APurchaseDocumentID, int AItemCombinationID,
            int AInventoryOnHandDetailID, const QString& ASerial, const QString& ABatch, const QString& ACustomsInfo,
            const TBcd& AQuantity, const TBcd& AQuantityOnHand, const TBcd& ALastCost, const TBcd& AAverageCost,
            int ADocumentStatusID);
    // A record made elsewhere (the rebuild's new ledger rows). Returns its index.
    int Add(std::unique_ptr<TInventoryActivity> ARecord) { return Append(std::move(ARecord)); }
};

// ---- the paged reader ----------------------------------------------------------------------

namespace SelectPagedSettings {
inline constexpr int PageSize = 10000;
}

// The template of a paged read: " {0}" right after the leading SELECT keyword (any letter case),
// " AND <key>>{2} ORDER BY <key> {1}" at the end; a condition with OR at its top level is put in
// parentheses first, so that the key bounds all of it. Raises Exception, before anything runs, for
// what cannot be paged so: a statement that does not start with SELECT, has no WHERE clause at its
// top level or a clause after it (GROUP BY, HAVING, ORDER BY, LIMIT, UNION, ...), holds comments,
// ";", unclosed texts or parentheses, or "{" (a value filled in with a brace would be taken for a
// placeholder).
QString SelectPagedTemplate(const QString& ASQL, const QString& AKeyField);

// Runs a complete SELECT (values filled in, with a WHERE clause) in pages of 10,000 rows ordered by
// the key, each page starting after the previous page's last "ID", and calls ARowProc once per row
// with the data set on that row. Ends after the first page without rows. The key must be the
// column returned as "ID" ("ID", or "IA.ID" for a table aliased IA). Returns the number of pages
// read, the last (empty) one included.
int SelectPaged(TDataBaseConnection& AConnection, const QString& ASQL, const QString& AKeyField,
                const std::function<void(TClientDataSet&)>& ARowProc);

