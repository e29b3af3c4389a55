#pragma once
// Compact record storage of the client data set (internal).
// A record is one heap block: [u32 total size][null bitmap][8-byte slot per field][variable part].
// Slots hold integers, doubles and currency directly; texts, bytes, extended numbers and exact
// decimals (their canonical text) hold (offset, length) into the variable part; nested data sets
// hold a pointer to their own store.
#include "platform/core/Variant.h"
#include "platform/dataset/FieldTypes.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

enum class TSlotKind : uint8_t { Int, Bool, Double, Currency, Ext, Bcd, Str, Bytes, Nested };

TSlotKind SlotKindOf(TFieldType type);

struct TLayout {
    std::vector<TFieldType> Types;
    std::vector<TSlotKind> Kinds;
    std::vector<std::shared_ptr<TLayout>> Children;  // for nested fields
    int NullBytes = 0;
    int SlotsOffset = 0;
    int FixedSize = 0;
    void Build();
    int Count() const { return static_cast<int>(Types.size()); }
};

struct TRecordStore;

struct TRec {
    uint8_t* Data = nullptr;
    uint32_t Id = 0;
    uint8_t Status = 0;  // TUpdateStatus
};

struct TRecordStore {
    explicit TRecordStore(std::shared_ptr<TLayout> layout) : Layout(std::move(layout)) {}
    ~TRecordStore();
    TRecordStore(const TRecordStore&) = delete;
    TRecordStore& operator=(const TRecordStore&) = delete;

    std::shared_ptr<TLayout> Layout;
    std::vector<TRec> Recs;
    std::vector<TRec> Deleted;                          // change log: deleted originals
    std::unordered_map<uint32_t, uint8_t*> Originals;   // change log: before the first edit
    uint32_t NextId = 1;

    void Clear();
    void ClearLog();
};

namespace RecordBlock {
// Values must already be converted to the field types (Null for no value). nested: the store
// pointers to put in nested slots (may be null: an empty store is made).
uint8_t* Encode(const TLayout& layout, const Variant* values, TRecordStore* const* nested);
void Free(const TLayout& layout, uint8_t* block, bool freeNested);
// A copy that shares nothing with the original: nested slots left empty.
uint8_t* CopyWithoutNested(const TLayout& layout, const uint8_t* block);
bool IsNull(const TLayout& layout, const uint8_t* block, int field);
Variant Get(const TLayout& layout, const uint8_t* block, int field);
TRecordStore* Nested(const TLayout& layout, const uint8_t* block, int field);
void SetNested(const TLayout& layout, uint8_t* block, int field, TRecordStore* store);
// The characters of a text slot (Str kind) without a copy: one byte each, or UTF-16 units.
struct TTextView {
    const void* Data;
    qsizetype Size;
    bool Latin1;
};
TTextView Text(const TLayout& layout, const uint8_t* block, int field);
// Memory a block takes (for tests of the size budget).
uint32_t Size(const uint8_t* block);
}  // namespace RecordBlock
