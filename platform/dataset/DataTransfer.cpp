// Putting a packet's content into a data set, and moving or copying a data set's content into
// another without writing a packet: the result is what loading the packet would give.
#include "platform/dataset/ClientDataSet.h"
#include "platform/core/Guard.h"
#include "platform/dataset/DataSetPrivate.h"
#include "platform/dataset/PacketFormat.h"

using namespace PacketFormat;

namespace {

bool SameTypes(const TLayout& a, const TLayout& b)
{
    if (a.Types != b.Types)
        return false;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Kinds[i] == TSlotKind::Nested && !SameTypes(*a.Children[i], *b.Children[i]))
            return false;
    return true;
}

// Record blocks depend only on the slot kinds: a store of one layout serves another of the same kinds.
bool SameKinds(const TLayout& a, const TLayout& b)
{
    if (a.Kinds != b.Kinds)
        return false;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Kinds[i] == TSlotKind::Nested && !SameKinds(*a.Children[i], *b.Children[i]))
            return false;
    return true;
}

// Gives the store (and the nested stores of its records) the layout, as plain rows: no change
// log, every row unmodified.
void Relayout(TRecordStore& store, const std::shared_ptr<TLayout>& layout, bool plain)
{
    if (plain)
        store.ClearLog();
    store.Layout = layout;
    const TLayout& l = *layout;
    for (TRec& r : store.Recs) {
        if (plain)
            r.Status = usUnmodified;
        for (int i = 0; i < l.Count(); ++i)
            if (l.Kinds[i] == TSlotKind::Nested)
                if (TRecordStore* ns = RecordBlock::Nested(l, r.Data, i))
                    Relayout(*ns, l.Children[i], plain);
    }
}

// A copy of the rows laid out the same way, as plain rows.
std::unique_ptr<TRecordStore> CopyStore(const TRecordStore& source, const std::shared_ptr<TLayout>& layout)
{
    auto store = std::make_unique<TRecordStore>(layout);
    const TLayout& sl = *source.Layout;
    const TLayout& l = *layout;
    store->Recs.reserve(source.Recs.size());
    for (const TRec& r : source.Recs) {
        TRec copy;
        copy.Data = RecordBlock::CopyWithoutNested(sl, r.Data);
        copy.Id = store->NextId++;
        copy.Status = usUnmodified;
        store->Recs.push_back(copy);
        for (int i = 0; i < l.Count(); ++i)
            if (l.Kinds[i] == TSlotKind::Nested) {
                const TRecordStore* ns = RecordBlock::Nested(sl, r.Data, i);
                RecordBlock::SetNested(l, copy.Data, i,
                                       ns ? CopyStore(*ns, l.Children[i]).release() : new TRecordStore(l.Children[i]));
            }
    }
    return store;
}

// Where each field of a destination takes its values from: the index of a source field (-1: none).
struct TFieldMap {
    std::vector<int> From;
    QStringList Names;  // the destination's, for messages
    std::vector<TFieldMap> Children;
};

TFieldMap MapByName(const TFieldDefs& source, const TLayout& sourceLayout, const QList<TField*>& target,
                    const TLayout& targetLayout)
{
    TFieldMap map;
    for (int i = 0; i < target.size(); ++i) {
        int from = source.IndexOf(target[i]->FieldName());
        const bool nested = targetLayout.Kinds[i] == TSlotKind::Nested;
        if (from >= 0 && (sourceLayout.Kinds[from] == TSlotKind::Nested) != nested)
            from = -1;
        map.From.push_back(from);
        map.Names << target[i]->FieldName();
        if (nested && from >= 0)
            map.Children.push_back(MapByName(source[from].ChildDefs(), *sourceLayout.Children[from],
                                             static_cast<TDataSetField*>(target[i])->NestedDataSet()->FieldList(),
                                             *targetLayout.Children[i]));
        else
            map.Children.emplace_back();
    }
    return map;
}

TFieldMap MapByIndex(const TFieldDefs& defs)
{
    TFieldMap map;
    for (int i = 0; i < defs.Count(); ++i) {
        map.From.push_back(i);
        map.Names << defs[i].Name;
        map.Children.push_back(defs[i].DataType == ftDataSet ? MapByIndex(defs[i].ChildDefs()) : TFieldMap());
    }
    return map;
}

// Copies the rows into a store of another layout, field by field as the map says. A value whose
// type changes goes the way the packet would take it: its text, read as the new type.
void ConvertRows(const TRecordStore& source, TRecordStore& target, const TFieldMap& map)
{
    const TLayout& sl = *source.Layout;
    const TLayout& tl = *target.Layout;
    const int n = tl.Count();
    std::vector<Variant> values(n);
    std::vector<TRecordStore*> nested(n, nullptr);
    target.Recs.reserve(target.Recs.size() + source.Recs.size());
    for (const TRec& r : source.Recs) {
        // The nested stores of a row that fails are freed.
        auto release = Finally([&nested] {
            for (TRecordStore*& s : nested) {
                delete s;
                s = nullptr;
            }
        });
        for (int i = 0; i < n; ++i) {
            const int from = map.From[i];
            if (tl.Kinds[i] == TSlotKind::Nested) {
                nested[i] = new TRecordStore(tl.Children[i]);
                if (from >= 0)
                    if (const TRecordStore* ns = RecordBlock::Nested(sl, r.Data, from))
                        ConvertRows(*ns, *nested[i], map.Children[i]);
                continue;
            }
            if (from < 0 || RecordBlock::IsNull(sl, r.Data, from)) {
                values[i] = Variant::Null();
                continue;
            }
            values[i] = RecordBlock::Get(sl, r.Data, from);
            if (sl.Types[from] != tl.Types[i])
                values[i] = ParseValue(tl.Types[i], ValueText(sl.Types[from], values[i], map.Names[i]), map.Names[i]);
        }
        TRec rec;
        rec.Data = RecordBlock::Encode(tl, values.data(), nested.data());
        rec.Id = target.NextId++;
        rec.Status = r.Status;
        target.Recs.push_back(rec);
        std::fill(nested.begin(), nested.end(), nullptr);
        release.Dismiss();
    }
}

}  // namespace

void TClientDataSetPrivate::InstallPacket(TPacketContent&& content)
{
    Q->Close();
    std::unique_ptr<TRecordStore> store;
    if (!Persistent) {
        FreeFields();
        Defs = content.Defs;
        auto layout = PrepareStructure();
        if (SameTypes(*layout, *content.Store->Layout)) {
            Relayout(*content.Store, layout, false);
            store = std::move(content.Store);
        } else {
            store = std::make_unique<TRecordStore>(layout);
            ConvertRows(*content.Store, *store, MapByName(content.Defs, *content.Store->Layout, Fields, *layout));
        }
    } else {
        // Persistent fields stay; the packet's columns are matched to them by name.
        Defs.Clear();
        auto layout = PrepareStructure();
        store = std::make_unique<TRecordStore>(layout);
        ConvertRows(*content.Store, *store, MapByName(content.Defs, *content.Store->Layout, Fields, *layout));
    }
    PacketParams = std::move(content.Params);
    Activate(std::move(store));
}

TPacketContent TClientDataSetPrivate::PacketContent(bool take)
{
    if (!Active)
        throw EDBClient(QStringLiteral("Missing data provider or data packet"));
    TPacketContent content;
    content.Defs = PacketDefsOf(*Q);
    content.Params = WrittenParams(PacketParams);
    auto layout = LayoutOfDefs(content.Defs);
    if (!SameKinds(*Layout, *layout)) {
        // Field types a packet names otherwise: their values go through their texts.
        content.Store = std::make_unique<TRecordStore>(layout);
        ConvertRows(*Store, *content.Store, MapByIndex(content.Defs));
        Relayout(*content.Store, layout, true);
    } else if (take && !ParentField && Store == OwnStore.get()) {
        if (State == dsEdit || State == dsInsert)
            Q->Cancel();
        content.Store = std::make_unique<TRecordStore>(layout);
        content.Store->Recs.swap(Store->Recs);
        content.Store->NextId = Store->NextId;
        // The data set is left without rows before it closes, so nothing can reach the rows taken.
        Store->ClearLog();
        RebuildView();
        Cur = -1;
        BofFlag = EofFlag = true;
        SyncNested();
        Relayout(*content.Store, layout, true);
    } else {
        content.Store = CopyStore(*Store, layout);
    }
    if (take && !ParentField)
        Q->Close();
    return content;
}

void TClientDataSet::CopyDataSet(const TClientDataSet& source)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    d->InstallPacket(const_cast<TClientDataSet&>(source).d->PacketContent(false));
}

void TClientDataSet::MoveDataSet(TClientDataSet& source)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    d->InstallPacket(source.d->PacketContent(&source != this));
}
