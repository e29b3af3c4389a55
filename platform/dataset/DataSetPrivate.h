#pragma once
// Internal state of TClientDataSet, shared by its source files.
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/FilterExpression.h"
#include "platform/dataset/RecordStore.h"

#include <cstring>
#include <memory>
#include <vector>

struct TPacketContent;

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

    // Puts a packet's structure and rows into the data set (closing it first), as loading the
    // packet does: persistent fields stay and take the packet's columns by name.
    void InstallPacket(TPacketContent&& content);
    // The structure and rows a packet of this data set would carry. With take, the rows are moved
    // out rather than copied and the data set is closed (a nested data set is always copied).
    TPacketContent PacketContent(bool take);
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
// Escape, written as UTF-8.
void EscapeUtf8(QByteArray& out, QStringView s);
void EscapeUtf8(QByteArray& out, QLatin1StringView s);
// A character XML 1.0 can carry (as itself or as a reference).
bool IsXmlChar(char32_t c);

// A character reference "&#N;" or "&#xN;" (at most ten digits); End is the position of its ";".
struct TCharRef {
    qsizetype Start;
    qsizetype End;
    quint64 Value;
};
// Calls found(ref) for each character reference in data[0, n), in order, and returns where a
// reference may have been cut off by the end of the data: the caller keeps the bytes from there
// for its next call (n when there are none, and always when final).
template <class F>
qsizetype ScanCharRefs(const char* data, qsizetype n, bool final, F&& found)
{
    qsizetype i = 0;
    for (;;) {
        const void* amp = i < n ? std::memchr(data + i, '&', static_cast<size_t>(n - i)) : nullptr;
        if (!amp)
            return n;
        i = static_cast<const char*>(amp) - data;
        if (i + 1 >= n)
            return final ? n : i;
        if (data[i + 1] != '#') {
            ++i;
            continue;
        }
        qsizetype j = i + 2;
        if (j >= n)
            return final ? n : i;
        const bool hex = data[j] == 'x';
        if (hex)
            ++j;
        quint64 value = 0;
        const qsizetype digitsStart = j;
        for (; j < n && j - digitsStart < 10; ++j) {
            const char c = data[j];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            value = value * (hex ? 16 : 10) + d;
        }
        if (j >= n) {
            if (!final)
                return i;
            i += 2;
            continue;
        }
        if (j == digitsStart || data[j] != ';') {
            i += 2;
            continue;
        }
        found(TCharRef{i, j, value});
        i = j + 1;
    }
}
}  // namespace PacketXml
