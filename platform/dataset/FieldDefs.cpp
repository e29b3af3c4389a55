/*
 * Stores field definitions as trees: a list owns each definition through its own heap object, and
 * a definition owns the list of its nested data set's definitions. Copying either type duplicates
 * the whole tree below it, so a copy shares nothing with its source. Because each definition sits
 * in its own allocation, the reference returned by Add or AddFieldDef stays valid while more
 * definitions are appended. Only Delete and Clear end its life. Lookups by name scan the list in
 * order and ignore case.
 */
#include "platform/dataset/FieldDefs.h"

TFieldDef::TFieldDef() = default;
TFieldDef::~TFieldDef() = default;

TFieldDef::TFieldDef(const TFieldDef& other) { *this = other; }

TFieldDef& TFieldDef::operator=(const TFieldDef& other)
{
    if (this == &other)
        return *this;
    Name = other.Name;
    DataType = other.DataType;
    Size = other.Size;
    Precision = other.Precision;
    Required = other.Required;
    ReadOnly = other.ReadOnly;
    Hidden = other.Hidden;
    Origin = other.Origin;
    ProviderFlags = other.ProviderFlags;
    ExtraAttributes = other.ExtraAttributes;
    // Deep copy of the nested definitions; a source without child definitions leaves this one
    // without any, so HasChildDefs stays false.
    FChildDefs = other.FChildDefs ? std::make_unique<TFieldDefs>(*other.FChildDefs) : nullptr;
    return *this;
}

TFieldDefs& TFieldDef::ChildDefs()
{
    // The non-const accessor creates the child list on first use, so callers can add nested
    // definitions straight away.
    if (!FChildDefs)
        FChildDefs = std::make_unique<TFieldDefs>();
    return *FChildDefs;
}

const TFieldDefs& TFieldDef::ChildDefs() const
{
    // Reading through a const definition never allocates: when there is no child list, one shared
    // empty list is returned instead.
    static const TFieldDefs empty;
    return FChildDefs ? *FChildDefs : empty;
}

// A child list that was created but left empty counts as having no child definitions.
bool TFieldDef::HasChildDefs() const { return FChildDefs && FChildDefs->Count() > 0; }

TFieldDefs::TFieldDefs(const TFieldDefs& other) { *this = other; }

TFieldDefs& TFieldDefs::operator=(const TFieldDefs& other)
{
    if (this == &other)
        return *this;
    // Existing definitions are dropped before the copy, so the result holds exactly the source's
    // items in the source's order.
    FItems.clear();
    for (const auto& item : other.FItems)
        FItems.push_back(std::make_unique<TFieldDef>(*item));
    return *this;
}

TFieldDef& TFieldDefs::Items(int index)
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *FItems[index];
}

const TFieldDef& TFieldDefs::Items(int index) const
{
    // Reuses the bounds check of the non-const overload, which only reads the list.
    return const_cast<TFieldDefs*>(this)->Items(index);
}

TFieldDef& TFieldDefs::Add(const QString& name, TFieldType type, int size, bool required)
{
    TFieldDef& def = AddFieldDef();
    def.Name = name;
    def.DataType = type;
    def.Size = size;
    def.Required = required;
    return def;
}

TFieldDef& TFieldDefs::AddFieldDef()
{
    FItems.push_back(std::make_unique<TFieldDef>());
    return *FItems.back();
}

void TFieldDefs::Append(const TFieldDef& def) { FItems.push_back(std::make_unique<TFieldDef>(def)); }

void TFieldDefs::Delete(int index)
{
    // Called only for its range check: an index outside 0..Count()-1 raises EListError before
    // anything is erased.
    Items(index);
    FItems.erase(FItems.begin() + index);
}

int TFieldDefs::IndexOf(const QString& name) const
{
    // Linear scan; when two names differ only in case, the earlier one is found.
    for (int i = 0; i < Count(); ++i)
        if (FItems[i]->Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TFieldDef* TFieldDefs::Find(const QString& name)
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : FItems[i].get();
}

const TFieldDef* TFieldDefs::Find(const QString& name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : FItems[i].get();
}

TFieldDef& TFieldDefs::FieldDefByName(const QString& name)
{
    if (TFieldDef* def = Find(name))
        return *def;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}
