#pragma once
// Internal state of TClientDataSet, shared by its source files.
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/FilterExpression.h"
#include "platform/dataset/RecordStore.h"

#include <memory>
#include <vector>

struct TClientDataSetPrivate {
    explicit TClientDataSetPrivate(TClientDataSet* q) : Q(q) {}
    ~TClientDataSetPrivate();

    TClientDataSet* Q;
    TFieldDefs Defs;
    QList<TField*> Fields;
    bool Persistent = false;
    TDataSetField* ParentField = nullptr;

    std::shared_ptr<TLayout> Layout;
    std::unique_ptr<TRecordStore> OwnStore;
    std::unique_ptr<TRecordStore> EmptyStore;  // nested: when the parent has no record
    TRecordStore* Store = nullptr;

    bool Active = false;
    TDataSetState State = dsInactive;
    bool UseView = false;
    std::vector<int> View;
    int Cur = -1;
    bool EofFlag = true;
    bool BofFlag = true;

    std::vector<Variant> Buf;
    std::vector<TRecordStore*> BufNested;
    bool BufModified = false;
    bool InsertAppend = true;
    uint32_t EditId = 0;

    bool LogChanges = true;
    bool ReadOnly = false;
    QString FilterText;
    bool Filtered = false;
    bool FilterCI = false;
    std::unique_ptr<TFilterExpression> Expr;
    QString IndexNames;
    std::vector<int> IndexFields;

    int DisableCount = 0;
    bool PendingReset = false;
    bool Bulk = false;
    std::vector<Variant> BulkBuf;
    TExtraAttributes PacketParams;

    // structure
    std::shared_ptr<TLayout> PrepareStructure();
    TField* MakeField(const QString& name, TFieldType type, int size, TFieldKind kind);
    void FreeFields();
    void Activate(std::unique_ptr<TRecordStore> store);
    void AttachStore(TRecordStore* store);

    // cursor and view
    int RowCount() const { return UseView ? static_cast<int>(View.size()) : static_cast<int>(Store->Recs.size()); }
    int StoreIndex(int row) const { return UseView ? View[row] : row; }
    TRec* CurRec() const;
    int RowOfId(uint32_t id) const;
    int StoreIndexOfId(uint32_t id) const;
    void RebuildView();
    // After the filter or the index changed: the new view, from its first row.
    void ShowNewView();
    bool Accepts(const TRec& rec) const;
    void CompileFilter();
    void CompileIndex();
    void CheckActive() const;
    void CheckBrowseMode();
    void SetState(TDataSetState s);

    // notifications
    // While controls are disabled a change only marks a reset for EnableControls.
    bool Deferred();
    void Scrolled();
    void SyncNested();
    void Reset();
    void RowInserted(int row);
    void RowRemoved(int row);
    void RowChanged(int row);
    void NoteNestedChange();

    // change log
    void KeepOriginal(TRec& rec);
};

// The attribute text of XML packets, shared by the XML and the binary packet's readers and writers.
namespace PacketXml {
// Appends s escaped for an attribute. Characters XML 1.0 cannot carry (most control characters,
// U+FFFE, U+FFFF, lone surrogates) are written as character references all the same ("&#1;").
void Escape(QString& out, const QString& s);
// Before parsing: turns such references into references to private-use characters the packet does
// not use (plane 15, else 16) and returns that plane's first character; 0 when there are none.
char32_t ProtectCharRefs(QByteArray& bytes);
// After parsing: puts the original characters back into a value.
void RestoreChars(QString& s, char32_t base);
// Appends ` name="value"`.
void Attr(QString& out, const QString& name, const QString& value);
}  // namespace PacketXml
