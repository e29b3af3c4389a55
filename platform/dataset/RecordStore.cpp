/*
 * Turns a row of Variants into one heap block and reads single fields back out of it without
 * decoding the rest. TLayout::Build must run after Types is filled, since Encode, Get and the
 * other RecordBlock calls rely on the kinds and offsets it works out. A TRecordStore owns the
 * blocks in Recs and Deleted together with the nested stores their nested slots point to, and the
 * Originals blocks, which are freed without touching nested stores.
 */
#include "platform/dataset/RecordStore.h"

#include <QVarLengthArray>

#include <cstdlib>
#include <cstring>

// Every date and time type is kept as a double; a type not listed becomes Bytes when IsBinaryType
// accepts it and Str otherwise.
TSlotKind SlotKindOf(TFieldType type)
{
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
        return TSlotKind::Int;
    case ftBoolean: return TSlotKind::Bool;
    case ftFloat: case ftSingle: case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return TSlotKind::Double;
    case ftCurrency: return TSlotKind::Currency;
    case ftBCD: case ftFMTBcd: return TSlotKind::Bcd;
    case ftExtended: return TSlotKind::Ext;
    case ftDataSet: return TSlotKind::Nested;
    default:
        return IsBinaryType(type) ? TSlotKind::Bytes : TSlotKind::Str;
    }
}

void TLayout::Build()
{
    Kinds.clear();
    for (TFieldType t : Types)
        Kinds.push_back(SlotKindOf(t));
    Children.resize(Types.size());
    // One null bit per field, and the slots start at the first multiple of 8 after the size word
    // and bitmap. With 3 fields: NullBytes 1, SlotsOffset 8, FixedSize 32; with 40 fields:
    // NullBytes 5, SlotsOffset 16, FixedSize 336.
    NullBytes = (Count() + 7) / 8;
    SlotsOffset = (4 + NullBytes + 7) & ~7;
    FixedSize = SlotsOffset + 8 * Count();
}

TRecordStore::~TRecordStore() { Clear(); }

void TRecordStore::ClearLog()
{
    // Deleted records own their nested stores, so those are deleted with them.
    for (auto& r : Deleted)
        RecordBlock::Free(*Layout, r.Data, true);
    Deleted.clear();
    // Original blocks are freed without deleting nested stores; whatever their nested slots point
    // to is left alone.
    for (auto& [id, block] : Originals)
        RecordBlock::Free(*Layout, block, false);
    Originals.clear();
}

void TRecordStore::Clear()
{
    for (auto& r : Recs)
        RecordBlock::Free(*Layout, r.Data, true);
    Recs.clear();
    ClearLog();
}

namespace RecordBlock {
namespace {
// Length word of a text slot: the top bit says the text is stored one byte per character.
constexpr uint32_t kLatin1Flag = 0x80000000u;

inline uint8_t* Slot(const TLayout& l, uint8_t* b, int f) { return b + l.SlotsOffset + 8 * f; }
inline const uint8_t* Slot(const TLayout& l, const uint8_t* b, int f) { return b + l.SlotsOffset + 8 * f; }

// ORs every UTF-16 unit together, so one unit above 0xFF leaves a bit above the low byte set.
// "café" gives true, "€" (0x20AC) false, and an empty string true.
bool IsLatin1(const QString& s)
{
    const auto* p = reinterpret_cast<const char16_t*>(s.constData());
    char16_t any = 0;
    for (qsizetype i = 0, n = s.size(); i < n; ++i)
        any |= p[i];
    return any <= 0xFF;
}
}  // namespace

// Two passes: the first adds up the variable part so one calloc fits the whole record, the second
// writes it. calloc zeroes the block, so every null bit starts clear and null fields keep a zero
// slot. The total is kept as a u32, so a record must stay below 4 GiB.
uint8_t* Encode(const TLayout& layout, const Variant* values, TRecordStore* const* nested)
{
    const int n = layout.Count();
    size_t var = 0;
    // Whether each text is stored one byte per character, worked out once.
    QVarLengthArray<bool, 64> latin1(n);
    for (int i = 0; i < n; ++i) {
        const Variant& v = values[i];
        // Null fields take no variable space, and their latin1 entry is never read.
        if (v.IsNullOrEmpty())
            continue;
        switch (layout.Kinds[i]) {
        case TSlotKind::Ext: var += sizeof(long double); break;
        case TSlotKind::Bcd: var += v.RawString().size(); break;
        case TSlotKind::Str: {
            const QString& s = v.RawString();
            latin1[i] = IsLatin1(s);
            var += latin1[i] ? s.size() : s.size() * 2;
            break;
        }
        case TSlotKind::Bytes: var += v.RawBytes().size(); break;
        default: break;
        }
    }
    const size_t total = layout.FixedSize + var;
    auto* b = static_cast<uint8_t*>(std::calloc(1, total));
    if (!b)
        throw std::bad_alloc();
    const uint32_t total32 = static_cast<uint32_t>(total);
    std::memcpy(b, &total32, 4);
    uint32_t pos = layout.FixedSize;
    for (int i = 0; i < n; ++i) {
        uint8_t* slot = Slot(layout, b, i);
        if (layout.Kinds[i] == TSlotKind::Nested) {
            // A nested slot is never marked null. Without a given store a new empty one with the
            // child layout is made, and the block then owns it until Free with freeNested.
            TRecordStore* s = nested ? nested[i] : nullptr;
            if (!s)
                s = new TRecordStore(layout.Children[i]);
            std::memcpy(slot, &s, sizeof(s));
            continue;
        }
        const Variant& v = values[i];
        if (v.IsNullOrEmpty()) {
            // Field 10 sets bit 2 of byte 5, the second bitmap byte.
            b[4 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            continue;
        }
        switch (layout.Kinds[i]) {
        case TSlotKind::Int:
        case TSlotKind::Bool:
        case TSlotKind::Currency: {
            // Integers, Booleans and currency all go into the slot as 64-bit integers; Get tells
            // them apart by the kind.
            const qint64 x = v.RawInt();
            std::memcpy(slot, &x, 8);
            break;
        }
        case TSlotKind::Double: {
            const double x = static_cast<double>(v.RawFloat());
            std::memcpy(slot, &x, 8);
            break;
        }
        case TSlotKind::Ext: {
            // The long double goes to the variable part, since it may be wider than the 8-byte
            // slot.
            const long double x = v.RawFloat();
            std::memcpy(b + pos, &x, sizeof(x));
            const uint32_t off = pos, len = sizeof(x);
            std::memcpy(slot, &off, 4);
            std::memcpy(slot + 4, &len, 4);
            pos += sizeof(x);
            break;
        }
        case TSlotKind::Bcd: {
            // The canonical text: digits, sign and point, one byte each.
            const QString& s = v.RawString();
            uint8_t* p = b + pos;
            // Each character is cut to one byte, so the text must be plain ASCII.
            for (QChar c : s)
                *p++ = static_cast<uint8_t>(c.unicode());
            const uint32_t off = pos, len = static_cast<uint32_t>(s.size());
            std::memcpy(slot, &off, 4);
            std::memcpy(slot + 4, &len, 4);
            pos += len;
            break;
        }
        case TSlotKind::Str: {
            const QString& s = v.RawString();
            uint32_t len;
            if (latin1[i]) {
                uint8_t* p = b + pos;
                const auto* c = reinterpret_cast<const char16_t*>(s.constData());
                for (qsizetype k = 0, m = s.size(); k < m; ++k)
                    p[k] = static_cast<uint8_t>(c[k]);
                len = static_cast<uint32_t>(s.size()) | kLatin1Flag;
                pos += s.size();
            } else {
                std::memcpy(b + pos, s.utf16(), s.size() * 2);
                len = static_cast<uint32_t>(s.size() * 2);
                pos += s.size() * 2;
            }
            // pos has already moved past the text, so the offset is found by stepping back its
            // length. Example: pos 32 and Latin-1 "abc" write 3 bytes, len is 3 with the flag, pos
            // becomes 35 and off 32.
            const uint32_t off = pos - (len & ~kLatin1Flag);
            std::memcpy(slot, &off, 4);
            std::memcpy(slot + 4, &len, 4);
            break;
        }
        case TSlotKind::Bytes: {
            const QByteArray& bytes = v.RawBytes();
            std::memcpy(b + pos, bytes.constData(), bytes.size());
            const uint32_t off = pos, len = static_cast<uint32_t>(bytes.size());
            std::memcpy(slot, &off, 4);
            std::memcpy(slot + 4, &len, 4);
            pos += bytes.size();
            break;
        }
        case TSlotKind::Nested: break;
        }
    }
    return b;
}

// A null block is ignored. With freeNested each nested store is deleted, and its destructor clears
// its own records in turn.
void Free(const TLayout& layout, uint8_t* block, bool freeNested)
{
    if (!block)
        return;
    if (freeNested)
        for (int i = 0; i < layout.Count(); ++i)
            if (layout.Kinds[i] == TSlotKind::Nested)
                delete Nested(layout, block, i);
    std::free(block);
}

// Offsets count from the block start, so a byte copy of the whole block stays valid. Nested slots
// are zeroed so the copy never points at the original's stores and Nested on it gives null.
uint8_t* CopyWithoutNested(const TLayout& layout, const uint8_t* block)
{
    const uint32_t size = Size(block);
    auto* b = static_cast<uint8_t*>(std::malloc(size));
    if (!b)
        throw std::bad_alloc();
    std::memcpy(b, block, size);
    for (int i = 0; i < layout.Count(); ++i)
        if (layout.Kinds[i] == TSlotKind::Nested)
            std::memset(Slot(layout, b, i), 0, 8);
    return b;
}

bool IsNull(const TLayout& layout, const uint8_t* block, int field)
{
    if (layout.Kinds[field] == TSlotKind::Nested)
        return false;
    return (block[4 + field / 8] >> (field % 8)) & 1u;
}

Variant Get(const TLayout& layout, const uint8_t* block, int field)
{
    if (IsNull(layout, block, field))
        return Variant::Null();
    const uint8_t* slot = Slot(layout, block, field);
    switch (layout.Kinds[field]) {
    case TSlotKind::Int: {
        qint64 x;
        std::memcpy(&x, slot, 8);
        return Variant(static_cast<long long>(x));
    }
    case TSlotKind::Bool: {
        qint64 x;
        std::memcpy(&x, slot, 8);
        return Variant(x != 0);
    }
    case TSlotKind::Currency: {
        qint64 x;
        std::memcpy(&x, slot, 8);
        return Variant(Currency::FromRaw(x));
    }
    case TSlotKind::Double: {
        double x;
        std::memcpy(&x, slot, 8);
        // Date and time types share the Double kind, so the field type decides whether a TDateTime
        // comes back.
        if (IsDateTimeType(layout.Types[field]))
            return Variant(TDateTime(x));
        return Variant(x);
    }
    case TSlotKind::Ext: {
        uint32_t off;
        std::memcpy(&off, slot, 4);
        long double x;
        std::memcpy(&x, block + off, sizeof(x));
        return Variant(x);
    }
    case TSlotKind::Bcd: {
        uint32_t off, len;
        std::memcpy(&off, slot, 4);
        std::memcpy(&len, slot + 4, 4);
        return Variant(TBcd::Parse(QString::fromLatin1(reinterpret_cast<const char*>(block + off), len)));
    }
    case TSlotKind::Str: {
        uint32_t off, len;
        std::memcpy(&off, slot, 4);
        std::memcpy(&len, slot + 4, 4);
        if (len & kLatin1Flag)
            return Variant(QString::fromLatin1(reinterpret_cast<const char*>(block + off), len & ~kLatin1Flag));
        // A UTF-16 slot's length is in bytes: 6 bytes give 3 units.
        QString s(static_cast<qsizetype>(len / 2), Qt::Uninitialized);
        std::memcpy(s.data(), block + off, len);
        return Variant(s);
    }
    case TSlotKind::Bytes: {
        uint32_t off, len;
        std::memcpy(&off, slot, 4);
        std::memcpy(&len, slot + 4, 4);
        return Variant(QByteArray(reinterpret_cast<const char*>(block + off), len));
    }
    case TSlotKind::Nested: break;
    }
    // Reached only for Nested fields, which are read through Nested instead.
    return Variant::Null();
}

// Reads the slot with no check of kind or null bit; a null text reads as an empty UTF-16 view,
// since calloc left its offset and length zero.
TTextView Text(const TLayout& layout, const uint8_t* block, int field)
{
    const uint8_t* slot = Slot(layout, block, field);
    uint32_t off, len;
    std::memcpy(&off, slot, 4);
    std::memcpy(&len, slot + 4, 4);
    if (len & kLatin1Flag)
        return {block + off, static_cast<qsizetype>(len & ~kLatin1Flag), true};
    return {block + off, static_cast<qsizetype>(len / 2), false};
}

TRecordStore* Nested(const TLayout& layout, const uint8_t* block, int field)
{
    TRecordStore* s;
    std::memcpy(&s, Slot(layout, block, field), sizeof(s));
    return s;
}

// Overwrites the pointer without deleting the store it held before.
void SetNested(const TLayout& layout, uint8_t* block, int field, TRecordStore* store)
{
    std::memcpy(Slot(layout, block, field), &store, sizeof(store));
}

uint32_t Size(const uint8_t* block)
{
    uint32_t s;
    std::memcpy(&s, block, 4);
    return s;
}
}  // namespace RecordBlock
