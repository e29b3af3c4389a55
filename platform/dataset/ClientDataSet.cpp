/*
 * Implements an in-memory client data set whose fields are made from definitions or created as
 * persistent fields, with each row stored as an encoded block in a record store. PrepareStructure
 * builds a layout from the field types, and Activate places a store behind it. Cur is a row of the
 * visible order; when a filter or index is active, View maps those rows to store indexes. Editing
 * copies a record into Buf and Post encodes it back, keeping the change log through record
 * statuses, Originals and Deleted. Nested data sets follow the parent's current record through
 * SyncNested, and control notifications are held back while controls are disabled.
 */
#include "platform/dataset/ClientDataSet.h"

#include "platform/core/Guard.h"
#include "platform/dataset/DataSetPrivate.h"

#include <QFile>
#include <algorithm>

// Never returns. The data set's name, when set, is put in front: name "Orders" and "Field 'X' not
// found" give "Orders: Field 'X' not found".
void DatabaseError(const QString& message, const TClientDataSet* dataSet)
{
    if (dataSet && !dataSet->Name().isEmpty())
        throw EDatabaseError(dataSet->Name() + QStringLiteral(": ") + message);
    throw EDatabaseError(message);
}

namespace {
// Splits a ';'-separated list, trimming each name and dropping empty ones, so " A ; ;B" gives
// ["A","B"].
QStringList SplitNames(const QString& names)
{
    QStringList out;
    for (const QString& n : names.split(u';', Qt::SkipEmptyParts)) {
        const QString t = n.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// private

TClientDataSetPrivate::~TClientDataSetPrivate()
{
    // Pending nested insert buffers are deleted before the fields, which own the nested data sets.
    for (TRecordStore* s : BufNested)
        delete s;
    BufNested.clear();
    FreeFields();
}

// FIndex is the field's position in Fields. It stays correct because fields are only appended here
// and are freed all together. Dataset-typed fields are TDataSetField, which carry a nested data
// set.
TField* TClientDataSetPrivate::MakeField(const QString& name, TFieldType type, int size, TFieldKind kind)
{
    TField* f = type == ftDataSet ? new TDataSetField(Q, name, kind) : new TField(Q, name, type, size, kind);
    f->FIndex = static_cast<int>(Fields.size());
    Fields.append(f);
    return f;
}

void TClientDataSetPrivate::FreeFields()
{
    for (TField* f : Fields)
        delete f;
    Fields.clear();
}

// Works in one of two directions. With no fields, fields are made from Defs and marked
// non-persistent, so Close frees them again. With persistent fields and empty Defs (CreateField
// clears them), Defs are rebuilt from the fields. Nested layouts are then prepared recursively.
std::shared_ptr<TLayout> TClientDataSetPrivate::PrepareStructure()
{
    if (Fields.isEmpty()) {
        Persistent = false;
        for (int i = 0; i < Defs.Count(); ++i) {
            const TFieldDef& def = Defs[i];
            TField* f = MakeField(def.Name, def.DataType, def.Size, fkData);
            f->FPrecision = def.Precision;
            f->Required = def.Required;
            f->ReadOnly = def.ReadOnly;
            f->Visible = !def.Hidden;
            f->Origin = def.Origin;
            f->ProviderFlags = def.ProviderFlags;
            // The child definitions must be in place before the nested PrepareStructure below
            // runs, so that it can make its own fields from them.
            if (def.DataType == ftDataSet)
                static_cast<TDataSetField*>(f)->FNested->d->Defs = def.ChildDefs();
        }
    } else if (Defs.Count() == 0) {
        for (TField* f : Fields) {
            TFieldDef& def = Defs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
            def.Precision = f->Precision();
            def.ReadOnly = f->ReadOnly;
            def.Origin = f->Origin;
            def.ProviderFlags = f->ProviderFlags;
        }
    }
    auto layout = std::make_shared<TLayout>();
    for (TField* f : Fields)
        layout->Types.push_back(f->DataType());
    layout->Build();
    for (TField* f : Fields)
        if (f->DataType() == ftDataSet) {
            TClientDataSet* nested = static_cast<TDataSetField*>(f)->FNested;
            // Children is indexed by field index. Each nested data set prepares its own layout, so
            // any depth of nesting is followed.
            layout->Children[f->Index()] = nested->d->PrepareStructure();
            if (TFieldDef* def = Defs.Find(f->FieldName()))
                def->ChildDefs() = nested->d->Defs;
        }
    return layout;
}

// Takes ownership of the store; the layout comes from the store itself. The filter and index must
// be compiled before RebuildView, because RebuildView reads Expr and IndexFields.
void TClientDataSetPrivate::Activate(std::unique_ptr<TRecordStore> store)
{
    Layout = store->Layout;
    OwnStore = std::move(store);
    Store = OwnStore.get();
    Active = true;
    State = dsBrowse;
    CompileFilter();
    CompileIndex();
    RebuildView();
    Cur = RowCount() > 0 ? 0 : -1;
    BofFlag = true;
    EofFlag = RowCount() == 0;
    // Nested data sets open with their parent.
    for (TField* f : Fields)
        if (f->DataType() == ftDataSet) {
            TClientDataSet* nested = static_cast<TDataSetField*>(f)->FNested;
            auto& nd = *nested->d;
            nd.Layout = Layout->Children[f->Index()];
            // Each nested data set gets an empty store of its child layout. AttachStore falls back
            // to this store whenever the parent has no nested store to offer.
            nd.EmptyStore = std::make_unique<TRecordStore>(nd.Layout);
            nd.Store = nd.EmptyStore.get();
            nd.Active = true;
            nd.State = dsBrowse;
            nd.CompileFilter();
            nd.CompileIndex();
        }
    SyncNested();
    Reset();
    emit Q->AfterOpen(Q);
    emit Q->AfterScroll(Q);
}

// Moves a nested data set onto another parent record's store and puts its cursor on the first row.
// A pending child insert buffer is deleted, and State is set directly, so no StateChanged is
// emitted.
void TClientDataSetPrivate::AttachStore(TRecordStore* store)
{
    if (State == dsEdit || State == dsInsert) {
        // The parent moved: a pending child edit goes with the record it belongs to.
        for (TRecordStore* s : BufNested)
            delete s;
        BufNested.clear();
        State = dsBrowse;
    }
    Store = store ? store : EmptyStore.get();
    RebuildView();
    Cur = RowCount() > 0 ? 0 : -1;
    BofFlag = true;
    EofFlag = RowCount() == 0;
    SyncNested();
    Reset();
    emit Q->AfterScroll(Q);
}

// Returns null when the set is closed or the cursor is outside the rows. Cur is a view row, so it
// is mapped to a store index through StoreIndex.
TRec* TClientDataSetPrivate::CurRec() const
{
    if (!Active || Cur < 0 || Cur >= RowCount())
        return nullptr;
    return &Store->Recs[StoreIndex(Cur)];
}

int TClientDataSetPrivate::StoreIndexOfId(uint32_t id) const
{
    const auto& recs = Store->Recs;
    // The record asked for is nearly always the one at the cursor (an edit being posted) or the
    // last one (an append): found at once, so that a loop of edits or appends stays linear.
    if (const TRec* cur = CurRec(); cur && cur->Id == id)
        return static_cast<int>(cur - recs.data());
    if (!recs.empty() && recs.back().Id == id)
        return static_cast<int>(recs.size()) - 1;
    for (int i = 0; i < static_cast<int>(recs.size()); ++i)
        if (recs[i].Id == id)
            return i;
    // Returns -1 when no record has this id.
    return -1;
}

// Without a view, a store index is already the row. With a view, the row is found by a linear
// search; it is -1 when the filter hides the record.
int TClientDataSetPrivate::RowOfId(uint32_t id) const
{
    const int si = StoreIndexOfId(id);
    if (si < 0)
        return -1;
    if (!UseView)
        return si;
    auto it = std::find(View.begin(), View.end(), si);
    return it == View.end() ? -1 : static_cast<int>(it - View.begin());
}

bool TClientDataSetPrivate::Accepts(const TRec& rec) const
{
    // With no active, non-empty expression, every record passes. The evaluator reads field values
    // by index from the record's block.
    if (!Filtered || !Expr || Expr->IsEmpty())
        return true;
    const TLayout& l = *Layout;
    return Expr->Evaluate([&](int f) { return RecordBlock::Get(l, rec.Data, f); });
}

// View holds the store indexes of accepted records in store order, then stable-sorted by the index
// fields; the first field that differs decides. Example: index field values [3,1,2] give View
// [1,2,0]. Without a filter or an index, UseView is false and rows are store indexes.
void TClientDataSetPrivate::RebuildView()
{
    const bool filtering = Filtered && Expr && !Expr->IsEmpty();
    UseView = filtering || !IndexFields.empty();
    View.clear();
    if (!UseView || !Store)
        return;
    const auto& recs = Store->Recs;
    View.reserve(recs.size());
    for (int i = 0; i < static_cast<int>(recs.size()); ++i)
        if (Accepts(recs[i]))
            View.push_back(i);
    if (!IndexFields.empty()) {
        const TLayout& l = *Layout;
        std::stable_sort(View.begin(), View.end(), [&](int a, int b) {
            for (int f : IndexFields) {
                const int c = CompareVariants(RecordBlock::Get(l, recs[a].Data, f), RecordBlock::Get(l, recs[b].Data, f));
                if (c != 0)
                    return c < 0;
            }
            return false;
        });
    }
}

void TClientDataSetPrivate::CompileFilter()
{
    Expr.reset();
    // An empty filter text leaves Expr null, which Accepts treats as letting every record pass.
    if (FilterText.trimmed().isEmpty() || Fields.isEmpty())
        return;
    // Names are resolved case-insensitively through FindField. An unknown name resolves to -1.
    auto resolve = [this](const QString& name) {
        TField* f = Q->FindField(name);
        return f ? f->Index() : -1;
    };
    try {
        Expr = std::make_unique<TFilterExpression>(FilterText, resolve, FilterCI);
    } catch (const EDatabaseError& e) {
        // Compile errors are raised again with the data set's name in front.
        DatabaseError(e.Message(), Q);
    }
}

void TClientDataSetPrivate::CompileIndex()
{
    IndexFields.clear();
    // Unknown names raise. Empty names give no index, so a view is used only when filtering.
    for (const QString& n : SplitNames(IndexNames)) {
        TField* f = Q->FindField(n);
        if (!f)
            DatabaseError(QStringLiteral("Field '%1' not found").arg(n), Q);
        IndexFields.push_back(f->Index());
    }
}

void TClientDataSetPrivate::CheckActive() const
{
    if (!Active)
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"), Q);
}

void TClientDataSetPrivate::CheckBrowseMode()
{
    CheckActive();
    // Navigation and view changes commit a pending edit first. A Post that fails raises out of the
    // caller and leaves the cursor where it was.
    if (State == dsEdit || State == dsInsert)
        Q->Post();
}

void TClientDataSetPrivate::SetState(TDataSetState s)
{
    // StateChanged is emitted only for a real change.
    if (State == s)
        return;
    State = s;
    emit Q->StateChanged(Q);
}

void TClientDataSetPrivate::SyncNested()
{
    for (TField* f : Fields) {
        if (f->DataType() != ftDataSet)
            continue;
        TClientDataSet* nested = static_cast<TDataSetField*>(f)->FNested;
        if (!nested->d->Active)
            continue;
        TRecordStore* s = nullptr;
        // BufNested is filled only by Append/Insert, and Edit clears it. So during an edit this
        // size check fails, and the record's own nested stores are shown.
        if ((State == dsEdit || State == dsInsert) && f->Index() < static_cast<int>(BufNested.size()))
            s = BufNested[f->Index()];
        else if (TRec* r = CurRec())
            s = RecordBlock::Nested(*Layout, r->Data, f->Index());
        // Reattaches only when the store differs. A null store leads to the empty store and a
        // cursor reset.
        if (nested->d->Store != s || !s)
            nested->d->AttachStore(s);
    }
}

void TClientDataSetPrivate::Scrolled()
{
    SyncNested();
    emit Q->AfterScroll(Q);
}

bool TClientDataSetPrivate::Deferred()
{
    // While controls are disabled, each notification is dropped and one reset is remembered.
    // EnableControls later emits that single DataReset.
    if (DisableCount > 0) {
        PendingReset = true;
        return true;
    }
    return false;
}

void TClientDataSetPrivate::ShowNewView()
{
    RebuildView();
    // First also posts a pending edit, syncs the nested data sets and emits AfterScroll.
    Q->First();
    Reset();
}

void TClientDataSetPrivate::Reset()
{
    if (!Deferred())
        emit Q->DataReset();
}

void TClientDataSetPrivate::RowInserted(int row)
{
    if (!Deferred())
        emit Q->RowsInserted(row, 1);
}

void TClientDataSetPrivate::RowRemoved(int row)
{
    if (!Deferred())
        emit Q->RowsRemoved(row, 1);
}

void TClientDataSetPrivate::RowChanged(int row)
{
    if (!Deferred())
        emit Q->RecordChanged(row);
}

void TClientDataSetPrivate::NoteNestedChange()
{
    // A change inside a nested data set marks the parent's current record as modified. This
    // happens only while the parent is browsing, is logging, and the record is still unmodified.
    if (!ParentField)
        return;
    TClientDataSetPrivate& pd = *ParentField->DataSet()->d;
    if (pd.State != dsBrowse)
        return;
    if (TRec* r = pd.CurRec())
        if (pd.LogChanges && r->Status == usUnmodified)
            r->Status = usModified;
}

void TClientDataSetPrivate::KeepOriginal(TRec& rec)
{
    // Only the first change of an unmodified record saves a copy, keyed by Id, so later edits keep
    // the earliest original. The copy holds no nested stores.
    if (!LogChanges || rec.Status != usUnmodified)
        return;
    Store->Originals.emplace(rec.Id, RecordBlock::CopyWithoutNested(*Layout, rec.Data));
}

// ---------------------------------------------------------------------------------------------
// public

TClientDataSet::TClientDataSet(QObject* owner) : QObject(owner), d(std::make_unique<TClientDataSetPrivate>(this)) {}

TClientDataSet::~TClientDataSet()
{
    // Fields refer back to this object; free them (and nested data sets) before the rest.
    for (TRecordStore* s : d->BufNested)
        delete s;
    d->BufNested.clear();
    // Store points into OwnStore or EmptyStore without owning it, so it is cleared before the
    // owning pointer is reset.
    d->Store = nullptr;
    d->OwnStore.reset();
    d->FreeFields();
}

TFieldDefs& TClientDataSet::FieldDefs() { return d->Defs; }
const TFieldDefs& TClientDataSet::FieldDefs() const { return d->Defs; }
int TClientDataSet::FieldCount() const { return static_cast<int>(d->Fields.size()); }

TField* TClientDataSet::Fields(int index) const
{
    // Out-of-range indexes raise EListError with the index, for example "List index out of bounds
    // (7)".
    if (index < 0 || index >= FieldCount())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return d->Fields[index];
}

const QList<TField*>& TClientDataSet::FieldList() const { return d->Fields; }

TField* TClientDataSet::FindField(const QString& fieldName) const
{
    // Matching is case-insensitive and the first match wins; null is returned when no field
    // matches.
    for (TField* f : d->Fields)
        if (f->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField* TClientDataSet::FieldByName(const QString& fieldName) const
{
    if (TField* f = FindField(fieldName))
        return f;
    DatabaseError(QStringLiteral("Field '%1' not found").arg(fieldName), this);
}

TField* TClientDataSet::CreateField(const QString& fieldName, TFieldType type, int size, TFieldKind kind)
{
    // Allowed only while closed. Duplicate names are checked case-insensitively.
    if (d->Active)
        DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"), this);
    if (FindField(fieldName))
        DatabaseError(QStringLiteral("Duplicate field name '%1'").arg(fieldName), this);
    // The first persistent field discards fields and definitions left from an earlier open. Defs
    // are cleared after each field so that the next open rebuilds them from the fields.
    if (!d->Persistent) {
        // Fields left from an earlier open were made from definitions; persistent fields replace them.
        d->FreeFields();
        d->Defs.Clear();
    }
    d->Persistent = true;
    TField* f = d->MakeField(fieldName, type, size, kind);
    f->Name = fieldName;
    d->Defs.Clear();  // made again from the fields when the data set opens
    return f;
}

void TClientDataSet::ClearFields()
{
    if (d->Active)
        DatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"), this);
    d->FreeFields();
    // The next open makes fields from Defs again.
    d->Persistent = false;
}

TDataSetField* TClientDataSet::DataSetField() const { return d->ParentField; }

void TClientDataSet::CreateDataSet()
{
    // A nested data set is opened only through its parent. An open set is closed and then reopened
    // with a new empty store.
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    if (d->Active)
        Close();
    if (d->Fields.isEmpty() && d->Defs.Count() == 0)
        throw EDBClient(QStringLiteral("Field definitions are missing"));
    auto layout = d->PrepareStructure();
    d->Activate(std::make_unique<TRecordStore>(layout));
}

void TClientDataSet::Open()
{
    if (d->Active)
        return;
    // An open data set stays open; otherwise this raises, since nothing here loads data.
    DatabaseError(QStringLiteral("Missing data provider or data packet"), this);
}

void TClientDataSet::Close()
{
    if (!d->Active)
        return;
    // A pending edit is discarded, not posted.
    if (d->State == dsEdit || d->State == dsInsert)
        Cancel();
    emit BeforeClose(this);
    // Nested data sets are deactivated directly, without signals, and their non-persistent fields
    // are freed along with the parent's.
    for (TField* f : d->Fields)
        if (f->DataType() == ftDataSet) {
            auto& nd = *static_cast<TDataSetField*>(f)->FNested->d;
            nd.Active = false;
            nd.State = dsInactive;
            nd.Store = nullptr;
            nd.EmptyStore.reset();
            nd.Layout.reset();
            if (!nd.Persistent)
                nd.FreeFields();
        }
    d->Store = nullptr;
    d->OwnStore.reset();
    d->Layout.reset();
    d->Active = false;
    d->Expr.reset();
    d->UseView = false;
    d->View.clear();
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
    if (!d->Persistent)
        d->FreeFields();
    d->SetState(dsInactive);
    d->Reset();
}

bool TClientDataSet::Active() const { return d->Active; }

void TClientDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

TDataSetState TClientDataSet::State() const { return d->State; }

// Bof is always true here; Eof is true only for an empty set.
void TClientDataSet::First()
{
    d->CheckBrowseMode();
    d->Cur = d->RowCount() > 0 ? 0 : -1;
    d->BofFlag = true;
    d->EofFlag = d->RowCount() == 0;
    d->Scrolled();
}

void TClientDataSet::Last()
{
    d->CheckBrowseMode();
    // On an empty set Cur becomes -1. Eof is always true and Bof only for an empty set.
    d->Cur = d->RowCount() - 1;
    d->EofFlag = true;
    d->BofFlag = d->RowCount() == 0;
    d->Scrolled();
}

void TClientDataSet::Next() { MoveBy(1); }
void TClientDataSet::Prior() { MoveBy(-1); }

// Clamps the target and returns the distance actually moved. Example with 5 rows: from Cur 3,
// MoveBy(4) gives to 4, sets Eof and returns 1. From Cur 0, MoveBy(-2) sets Bof and returns 0 with
// no scroll signal.
int TClientDataSet::MoveBy(int distance)
{
    d->CheckBrowseMode();
    const int count = d->RowCount();
    const int from = d->Cur;
    int to = from + distance;
    d->EofFlag = d->BofFlag = false;
    if (to >= count) {
        to = count - 1;
        d->EofFlag = true;
    }
    if (to < 0) {
        to = count > 0 ? 0 : -1;
        d->BofFlag = true;
    }
    if (count == 0)
        d->EofFlag = d->BofFlag = true;
    d->Cur = to;
    if (to != from)
        d->Scrolled();
    return to - from;
}

bool TClientDataSet::Eof() const { return !d->Active || d->EofFlag; }
bool TClientDataSet::Bof() const { return !d->Active || d->BofFlag; }
// During an insert into an empty set, the pending row counts, so IsEmpty is false.
bool TClientDataSet::IsEmpty() const { return !d->Active || (d->RowCount() == 0 && d->State != dsInsert); }
int TClientDataSet::RecordCount() const { return d->Active ? d->RowCount() : 0; }

int TClientDataSet::RecNo() const
{
    // RecNo is 1-based. It is 0 during an insert or when there is no current row.
    if (!d->Active || d->State == dsInsert || d->Cur < 0)
        return 0;
    return d->Cur + 1;
}

void TClientDataSet::SetRecNo(int recNo)
{
    d->CheckBrowseMode();
    const int count = d->RowCount();
    if (count == 0)
        return;
    // The 1-based number is clamped: 0 gives the first row and 99 on 5 rows gives the last. Both
    // flags are cleared even at the ends. An empty set does nothing.
    d->Cur = std::clamp(recNo - 1, 0, count - 1);
    d->EofFlag = d->BofFlag = false;
    d->Scrolled();
}

bool TClientDataSet::Locate(const QString& keyFields, const Variant& keyValue, TLocateOptions options)
{
    return Locate(keyFields, TVariantList{keyValue}, options);
}

namespace {
bool KeyMatches(const Variant& value, const Variant& key, TLocateOptions options)
{
    // Null or empty matches only null or empty.
    if (key.IsNullOrEmpty() || value.IsNullOrEmpty())
        return key.IsNullOrEmpty() && value.IsNullOrEmpty();
    if (value.IsString() || key.IsString()) {
        if (value.IsString() && key.IsString()) {
            const Qt::CaseSensitivity cs = options & loCaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // With loPartialKey, strings match by prefix: "Smi" matches "Smith". When the types
            // are mixed, the comparison falls to CompareVariants and the partial key is ignored.
            if (options & loPartialKey)
                return value.RawString().startsWith(key.RawString(), cs);
            return value.RawString().compare(key.RawString(), cs) == 0;
        }
    }
    return CompareVariants(value, key, options & loCaseInsensitive) == 0;
}

// Scans rows in view order (filtered and sorted) and returns the first matching row, or -1.
// Unknown key fields raise through FieldByName. Fewer values than key fields raise; extra values
// are ignored.
int FindRow(TClientDataSetPrivate& d, const QString& keyFields, const TVariantList& keyValues, TLocateOptions options)
{
    d.CheckActive();
    const QStringList names = SplitNames(keyFields);
    std::vector<int> idx;
    for (const QString& n : names)
        idx.push_back(d.Q->FieldByName(n)->Index());
    if (static_cast<int>(keyValues.size()) < static_cast<int>(idx.size()))
        throw EVariantError(QStringLiteral("Variant array index out of bounds"));
    const TLayout& l = *d.Layout;
    for (int row = 0; row < d.RowCount(); ++row) {
        const TRec& r = d.Store->Recs[d.StoreIndex(row)];
        bool ok = true;
        for (size_t k = 0; k < idx.size() && ok; ++k)
            ok = KeyMatches(RecordBlock::Get(l, r.Data, idx[k]), keyValues[static_cast<qsizetype>(k)], options);
        if (ok)
            return row;
    }
    return -1;
}
}  // namespace

bool TClientDataSet::Locate(const QString& keyFields, const TVariantList& keyValues, TLocateOptions options)
{
    d->CheckBrowseMode();
    const int row = FindRow(*d, keyFields, keyValues, options);
    // When nothing matches, the cursor stays where it was.
    if (row < 0)
        return false;
    d->Cur = row;
    d->EofFlag = d->BofFlag = false;
    d->Scrolled();
    return true;
}

Variant TClientDataSet::Lookup(const QString& keyFields, const TVariantList& keyValues, const QString& resultField)
{
    // Uses no options, so matching is exact and case-sensitive. The cursor does not move and
    // nothing is posted.
    const int row = FindRow(*d, keyFields, keyValues, {});
    if (row < 0)
        return Variant::Null();
    return RecordValue(row, FieldByName(resultField)->Index());
}

// --- editing ------------------------------------------------------------------------------

void TClientDataSet::Append()
{
    d->CheckBrowseMode();
    if (d->ReadOnly)
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"), this);
    const int n = FieldCount();
    // Buf starts with one Null per field. Each nested field gets a fresh empty store, so child
    // rows can be added before the parent is posted. InsertAppend makes Post add the record at the
    // end.
    d->Buf.assign(n, Variant::Null());
    d->BufNested.assign(n, nullptr);
    for (TField* f : d->Fields)
        if (f->DataType() == ftDataSet)
            d->BufNested[f->Index()] = new TRecordStore(d->Layout->Children[f->Index()]);
    d->BufModified = false;
    d->InsertAppend = true;
    d->SetState(dsInsert);
    // The nested data sets now show the new buffer stores.
    d->SyncNested();
    emit AfterScroll(this);
    if (OnNewRecord)
        OnNewRecord(this);
}

void TClientDataSet::Insert()
{
    Append();
    // Same as Append, except that Post places the record before the current one.
    d->InsertAppend = false;
}

void TClientDataSet::Edit()
{
    d->CheckActive();
    if (d->State == dsEdit || d->State == dsInsert)
        return;
    if (d->ReadOnly)
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"), this);
    TRec* r = d->CurRec();
    // With no current record (an empty set), Edit becomes Append.
    if (!r) {
        Append();
        return;
    }
    const int n = FieldCount();
    // Buf holds decoded copies of every field. RecordValue and GetFieldValue read from it while
    // editing.
    d->Buf.resize(n);
    for (int i = 0; i < n; ++i)
        d->Buf[i] = RecordBlock::Get(*d->Layout, r->Data, i);
    // Nested stores stay with the record; the edit works on them in place.
    d->BufNested.clear();
    d->EditId = r->Id;
    d->BufModified = false;
    d->SetState(dsEdit);
}

void TClientDataSet::Post()
{
    d->CheckActive();
    if (d->State != dsEdit && d->State != dsInsert)
        return;
    // Checked before BeforePost. Nested and non-data fields are skipped, and on failure the state
    // stays edit or insert.
    for (TField* f : d->Fields)
        if (f->Required && f->DataType() != ftDataSet && f->FieldKind() == fkData && d->Buf[f->Index()].IsNullOrEmpty())
            DatabaseError(QStringLiteral("Field '%1' must have a value").arg(f->FieldName()), this);
    if (BeforePost)
        BeforePost(this);
    const TLayout& l = *d->Layout;
    if (d->State == dsInsert) {
        uint8_t* block = RecordBlock::Encode(l, d->Buf.data(), d->BufNested.data());
        // The buffer stores were passed into the encoded block, so they are cleared here without
        // being deleted.
        d->BufNested.clear();
        TRec rec;
        rec.Data = block;
        // Ids grow with each new record, which is the order CancelUpdates restores.
        rec.Id = d->Store->NextId++;
        rec.Status = d->LogChanges ? usInserted : usUnmodified;
        auto& recs = d->Store->Recs;
        // Append adds at the end; Insert adds at the current store index, ahead of the current
        // record. With a view, the visible row is found afterwards by RowOfId.
        int at = static_cast<int>(recs.size());
        if (!d->InsertAppend)
            if (TRec* cur = d->CurRec())
                at = static_cast<int>(cur - recs.data());
        recs.insert(recs.begin() + at, rec);
        d->RebuildView();
        const int row = d->RowOfId(rec.Id);
        d->SetState(dsBrowse);
        // The row is -1 when the filter hides the new record. The cursor then stays in range and
        // RowInserted is not emitted.
        if (row >= 0) {
            d->Cur = row;
            d->RowInserted(row);
        } else {
            d->Cur = std::min(d->Cur, d->RowCount() - 1);
            if (d->Cur < 0 && d->RowCount() > 0)
                d->Cur = 0;
        }
        d->EofFlag = d->BofFlag = false;
        if (d->RowCount() == 0)
            d->EofFlag = d->BofFlag = true;
    } else {
        const int si = d->StoreIndexOfId(d->EditId);
        TRec& rec = d->Store->Recs[si];
        // The new block takes the record's existing nested stores. The old block is then freed
        // with false, which leaves those stores alive.
        std::vector<TRecordStore*> nested(l.Count(), nullptr);
        for (int i = 0; i < l.Count(); ++i)
            if (l.Kinds[i] == TSlotKind::Nested)
                nested[i] = RecordBlock::Nested(l, rec.Data, i);
        uint8_t* block = RecordBlock::Encode(l, d->Buf.data(), nested.data());
        // The first change to an unmodified record saves the original before the block is
        // replaced. Inserted or already modified records keep their status.
        if (d->LogChanges && rec.Status == usUnmodified) {
            d->KeepOriginal(rec);
            rec.Status = usModified;
        }
        RecordBlock::Free(l, rec.Data, false);
        rec.Data = block;
        const int oldRow = d->Cur;
        d->SetState(dsBrowse);
        // With a view, the record can move or drop out, so the view is rebuilt and a full reset
        // follows. Example: sorted by Name, "Adams" edited to "Zed" moves to the last row and the
        // cursor follows it. Without a view, only the row's change is signalled.
        if (d->UseView) {
            d->RebuildView();
            const int row = d->RowOfId(rec.Id);
            if (row >= 0)
                d->Cur = row;
            else
                d->Cur = std::min(oldRow, d->RowCount() - 1);
            d->Reset();
        } else {
            d->RowChanged(d->Cur);
        }
    }
    d->Buf.clear();
    d->BufModified = false;
    d->NoteNestedChange();
    emit AfterPost(this);
    // Re-syncs the nested data sets to the posted record's own stores.
    d->Scrolled();
}

void TClientDataSet::Cancel()
{
    if (!d->Active || (d->State != dsEdit && d->State != dsInsert))
        return;
    // Insert buffer stores never reached a record, so they are deleted. In edit, BufNested is
    // empty, and nested changes made in place remain.
    for (TRecordStore* s : d->BufNested)
        delete s;
    d->BufNested.clear();
    d->Buf.clear();
    d->BufModified = false;
    const bool wasEdit = d->State == dsEdit;
    d->SetState(dsBrowse);
    // Lets controls drop the buffered values they showed for that row.
    if (wasEdit)
        d->RowChanged(d->Cur);
    d->Scrolled();
}

void TClientDataSet::Delete()
{
    d->CheckActive();
    if (d->ReadOnly)
        DatabaseError(QStringLiteral("Cannot modify a read-only dataset"), this);
    // During an insert, the new row is only discarded. During an edit, the edit is dropped and the
    // record is then deleted.
    if (d->State == dsInsert) {
        Cancel();
        return;
    }
    if (d->State == dsEdit)
        Cancel();
    TRec* r = d->CurRec();
    if (!r)
        DatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"), this);
    auto& recs = d->Store->Recs;
    const int si = static_cast<int>(r - recs.data());
    // The copy is needed because r points into the vector that is erased next.
    TRec rec = *r;
    recs.erase(recs.begin() + si);
    // With logging, records that were not inserted go to Deleted. A modified record is logged with
    // its saved original, which gets fresh empty nested stores because the saved copy has none.
    // Inserted records, or any record when not logging, are freed entirely.
    if (d->LogChanges && rec.Status != usInserted) {
        auto orig = d->Store->Originals.find(rec.Id);
        if (orig != d->Store->Originals.end()) {
            // The log keeps the record as it was before any change.
            RecordBlock::Free(*d->Layout, rec.Data, true);
            rec.Data = orig->second;
            d->Store->Originals.erase(orig);
            for (int i = 0; i < d->Layout->Count(); ++i)
                if (d->Layout->Kinds[i] == TSlotKind::Nested)
                    RecordBlock::SetNested(*d->Layout, rec.Data, i, new TRecordStore(d->Layout->Children[i]));
        }
        rec.Status = usDeleted;
        d->Store->Deleted.push_back(rec);
    } else {
        RecordBlock::Free(*d->Layout, rec.Data, true);
    }
    // The cursor keeps its row number, so the next record takes the place of the deleted one.
    // Example: 3 rows, Cur 2 deleted gives count 2, Cur 1 and Eof true. Deleting Cur 0 instead
    // gives Cur 0 and Eof false.
    const int row = d->Cur;
    d->RebuildView();
    d->RowRemoved(row);
    const int count = d->RowCount();
    d->Cur = std::min(row, count - 1);
    d->EofFlag = d->Cur >= count - 1 && row >= count;
    d->BofFlag = count == 0;
    if (count == 0)
        d->EofFlag = true;
    d->NoteNestedChange();
    emit AfterDelete(this);
    d->Scrolled();
}

void TClientDataSet::AppendRecord(const TVariantList& values)
{
    // Values go by field position. Empty variants are skipped, and extra values are ignored. If
    // SetValue or Post raises, the Finally guard cancels the pending row.
    Append();
    // A record that cannot be posted is not added.
    auto cancel = Finally([this] { Cancel(); });
    const int n = std::min(static_cast<int>(values.size()), FieldCount());
    for (int i = 0; i < n; ++i)
        if (!values[i].IsEmpty())
            d->Fields[i]->SetValue(values[i]);
    Post();
    cancel.Dismiss();
}

void TClientDataSet::EmptyDataSet()
{
    d->CheckActive();
    // A pending edit is discarded, not posted.
    Cancel();
    d->Store->Clear();
    d->RebuildView();
    d->Cur = -1;
    d->EofFlag = d->BofFlag = true;
    d->NoteNestedChange();
    d->Reset();
    d->Scrolled();
}

bool TClientDataSet::ReadOnly() const { return d->ReadOnly; }
void TClientDataSet::SetReadOnly(bool readOnly) { d->ReadOnly = readOnly; }
bool TClientDataSet::Modified() const { return d->BufModified; }

void TClientDataSet::BeginBulkLoad(int expectedRows)
{
    d->CheckBrowseMode();
    // A pending edit is posted first. The reservation only avoids repeated reallocation.
    d->Bulk = true;
    if (expectedRows > 0)
        d->Store->Recs.reserve(d->Store->Recs.size() + expectedRows);
}

void TClientDataSet::AppendRow(const Variant* values, int count)
{
    // No view rebuild, signals or change log here. Rows are always stored unmodified, even when
    // logging is on.
    if (!d->Bulk)
        DatabaseError(QStringLiteral("AppendRow outside a bulk load"), this);
    const int n = FieldCount();
    d->BulkBuf.resize(n);
    for (int i = 0; i < n; ++i) {
        // Missing, null and nested values are stored as Null. The others are converted by their
        // field.
        if (i >= count || values[i].IsNullOrEmpty() || d->Layout->Kinds[i] == TSlotKind::Nested)
            d->BulkBuf[i] = Variant::Null();
        else
            d->BulkBuf[i] = d->Fields[i]->ConvertValue(values[i]);
    }
    TRec rec;
    rec.Data = RecordBlock::Encode(*d->Layout, d->BulkBuf.data(), nullptr);
    rec.Id = d->Store->NextId++;
    rec.Status = usUnmodified;
    d->Store->Recs.push_back(rec);
}

// Rebuilds the view once, puts the cursor on the first row and emits a single reset for the whole
// load.
void TClientDataSet::EndBulkLoad()
{
    if (!d->Bulk)
        return;
    d->Bulk = false;
    d->BulkBuf.clear();
    d->RebuildView();
    d->Cur = d->RowCount() > 0 ? 0 : -1;
    d->BofFlag = true;
    d->EofFlag = d->RowCount() == 0;
    d->Reset();
    d->Scrolled();
}

// --- change log ---------------------------------------------------------------------------

bool TClientDataSet::LogChanges() const { return d->LogChanges; }
void TClientDataSet::SetLogChanges(bool value) { d->LogChanges = value; }

int TClientDataSet::ChangeCount() const
{
    if (!d->Active)
        return 0;
    // Counts deleted records plus every record whose status is not unmodified. Example: 1
    // inserted, 2 modified and 1 deleted give 4.
    int n = static_cast<int>(d->Store->Deleted.size());
    for (const TRec& r : d->Store->Recs)
        if (r.Status != usUnmodified)
            ++n;
    return n;
}

void TClientDataSet::MergeChangeLog()
{
    // Accepts all changes: statuses are reset, and ClearLog drops the logged data.
    d->CheckBrowseMode();
    for (TRec& r : d->Store->Recs)
        r.Status = usUnmodified;
    d->Store->ClearLog();
}

// Frees inserted records, restores originals and brings back deleted records. A restored original
// receives the record's current nested stores, so nested changes survive. Sorting by Id restores
// creation order: with ids 1,2,3 and 2 deleted, kept is [1,3,2], which sorts to [1,2,3]. Positions
// given by Insert are not kept.
void TClientDataSet::CancelUpdates()
{
    d->CheckActive();
    Cancel();
    auto& store = *d->Store;
    const TLayout& l = *d->Layout;
    std::vector<TRec> kept;
    for (TRec& r : store.Recs) {
        if (r.Status == usInserted) {
            RecordBlock::Free(l, r.Data, true);
            continue;
        }
        auto orig = store.Originals.find(r.Id);
        if (orig != store.Originals.end()) {
            for (int i = 0; i < l.Count(); ++i)
                if (l.Kinds[i] == TSlotKind::Nested)
                    RecordBlock::SetNested(l, orig->second, i, RecordBlock::Nested(l, r.Data, i));
            RecordBlock::Free(l, r.Data, false);
            r.Data = orig->second;
            store.Originals.erase(orig);
        }
        r.Status = usUnmodified;
        kept.push_back(r);
    }
    for (TRec& r : store.Deleted) {
        r.Status = usUnmodified;
        kept.push_back(r);
    }
    store.Deleted.clear();
    std::sort(kept.begin(), kept.end(), [](const TRec& a, const TRec& b) { return a.Id < b.Id; });
    store.Recs = std::move(kept);
    store.ClearLog();
    d->RebuildView();
    d->Cur = d->RowCount() > 0 ? 0 : -1;
    d->BofFlag = true;
    d->EofFlag = d->RowCount() == 0;
    d->Reset();
    d->Scrolled();
}

TUpdateStatus TClientDataSet::UpdateStatus() const
{
    // A pending insert reports inserted; an edit reports the stored record's status.
    if (d->State == dsInsert)
        return usInserted;
    if (TRec* r = d->CurRec())
        return static_cast<TUpdateStatus>(r->Status);
    return usUnmodified;
}

// --- filter and index ---------------------------------------------------------------------

QString TClientDataSet::Filter() const { return d->FilterText; }

// The text is kept while closed and compiled on open. When open, it is compiled even with
// filtering off, so errors surface now; the view is refreshed only when filtering is on.
void TClientDataSet::SetFilter(const QString& filter)
{
    if (d->Active)
        d->CheckBrowseMode();
    d->FilterText = filter;
    if (!d->Active)
        return;
    d->CompileFilter();
    if (d->Filtered) {
        d->ShowNewView();
    }
}

bool TClientDataSet::Filtered() const { return d->Filtered; }

// Toggling rebuilds the view and moves the cursor to the first row.
void TClientDataSet::SetFiltered(bool filtered)
{
    if (d->Filtered == filtered)
        return;
    if (d->Active)
        d->CheckBrowseMode();
    d->Filtered = filtered;
    if (!d->Active)
        return;
    d->ShowNewView();
}

bool TClientDataSet::FilterCaseInsensitive() const { return d->FilterCI; }

void TClientDataSet::SetFilterCaseInsensitive(bool value)
{
    // Case sensitivity is fixed when the expression is compiled, so the filter is compiled again.
    d->FilterCI = value;
    if (d->Active) {
        d->CompileFilter();
        if (d->Filtered) {
            d->ShowNewView();
        }
    }
}

QString TClientDataSet::IndexFieldNames() const { return d->IndexNames; }

// An empty name list removes the sort. The cursor moves to the first row of the new order.
void TClientDataSet::SetIndexFieldNames(const QString& names)
{
    if (d->Active)
        d->CheckBrowseMode();
    d->IndexNames = names;
    if (!d->Active)
        return;
    d->CompileIndex();
    d->ShowNewView();
}

// --- controls -----------------------------------------------------------------------------

void TClientDataSet::DisableControls() { ++d->DisableCount; }

void TClientDataSet::EnableControls()
{
    // An unmatched call is ignored. Nesting is counted: only the outermost call emits, and it
    // emits one DataReset however many signals were dropped.
    if (d->DisableCount == 0)
        return;
    if (--d->DisableCount == 0 && d->PendingReset) {
        d->PendingReset = false;
        emit DataReset();
    }
}

bool TClientDataSet::ControlsDisabled() const { return d->DisableCount > 0; }

// --- low level ----------------------------------------------------------------------------

Variant TClientDataSet::RecordValue(int row, int fieldIndex) const
{
    // Row is a view row; out-of-range arguments give Null. The row being edited reads from Buf, so
    // controls show unposted values.
    if (!d->Active || row < 0 || row >= d->RowCount() || fieldIndex < 0 || fieldIndex >= FieldCount())
        return Variant::Null();
    if (d->State == dsEdit && row == d->Cur)
        return d->Buf[fieldIndex];
    return RecordBlock::Get(*d->Layout, d->Store->Recs[d->StoreIndex(row)].Data, fieldIndex);
}

bool TClientDataSet::RecordIsNull(int row, int fieldIndex) const { return RecordValue(row, fieldIndex).IsNullOrEmpty(); }

// In edit or insert, values come from Buf; when browsing, they come from the current record.
Variant TClientDataSet::GetFieldValue(int fieldIndex) const
{
    if (!d->Active)
        return Variant::Null();
    if (d->State == dsEdit || d->State == dsInsert)
        return d->Buf[fieldIndex];
    TRec* r = d->CurRec();
    if (!r)
        return Variant::Null();
    return RecordBlock::Get(*d->Layout, r->Data, fieldIndex);
}

// Converts through the field. Nested fields cannot be set. In edit, the row is signalled so
// controls show the buffered value; an insert has no row yet.
void TClientDataSet::SetFieldValue(int fieldIndex, const Variant& value)
{
    d->CheckActive();
    TField* f = Fields(fieldIndex);
    if (d->State != dsEdit && d->State != dsInsert)
        DatabaseError(QStringLiteral("Dataset not in edit or insert mode"), this);
    if (f->DataType() == ftDataSet)
        DatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->FieldName()), this);
    d->Buf[fieldIndex] = f->ConvertValue(value);
    d->BufModified = true;
    if (d->State == dsEdit)
        d->RowChanged(d->Cur);
}

// An original exists only after a posted first change. Until then, and always for nested fields,
// the stored current value is returned, not the buffer.
Variant TClientDataSet::GetOldFieldValue(int fieldIndex) const
{
    if (!d->Active || d->State == dsInsert)
        return Variant::Null();
    TRec* r = d->CurRec();
    if (!r)
        return Variant::Null();
    auto orig = d->Store->Originals.find(r->Id);
    if (orig != d->Store->Originals.end() && d->Layout->Kinds[fieldIndex] != TSlotKind::Nested)
        return RecordBlock::Get(*d->Layout, orig->second, fieldIndex);
    return RecordBlock::Get(*d->Layout, r->Data, fieldIndex);
}

TExtraAttributes& TClientDataSet::PacketParams() { return d->PacketParams; }

