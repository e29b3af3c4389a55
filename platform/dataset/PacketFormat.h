#pragma once
// What the XML packet's reader, writer and the in-process transfers share (internal): the field
// types as the packet names them, the texts of values, the attributes a field is written with, and
// the packet's content ready to be put into a data set.
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/RecordStore.h"

#include <memory>
#include <vector>

namespace PacketFormat {

struct TTypeText {
    const char* FieldType;
    const char* SubType;  // nullptr: none
};
TTypeText TypeText(TFieldType t);
// Types whose size travels as WIDTH.
bool HasWidth(TFieldType t);
// ftUnknown for a type text this program does not know.
TFieldType TypeFromText(const QString& type, const QString& sub, bool hasWidth);

// The attribute names and the definitions' extra attributes a field set is written with.
struct TWriteField {
    TField* Field;
    QString AttrName;
    const TFieldDef* Def;
    std::vector<TWriteField> Children;
};
std::vector<TWriteField> PlanFields(const TClientDataSet& ds);
// The attributes of a FIELD element, in the order they are written (attrname among them).
TExtraAttributes FieldAttributes(const TWriteField& w);
// The data set's packet parameters as written (the change log is never part of them).
TExtraAttributes WrittenParams(const TExtraAttributes& params);

// A FIELD element's attributes read into a definition; returns its attrname. Raises EDBClient for a
// field without one.
QString ReadFieldDef(const TExtraAttributes& attrs, TFieldDef& def);

// A value as the packet writes it (never for nested fields). Raises EDBClient for a date the
// packet cannot carry, naming the field.
QString ValueText(TFieldType type, const Variant& v, const QString& fieldName);
// A packet's text as a value of the type; raises EDBClient naming the attribute when it is none.
Variant ParseValue(TFieldType type, const QString& text, const QString& attr);

// The layout a data set made from these definitions (and no persistent fields) has.
std::shared_ptr<TLayout> LayoutOfDefs(const TFieldDefs& defs);

// The definitions a data set gets from loading the packet of `ds` (what its metadata carries).
TFieldDefs PacketDefsOf(const TClientDataSet& ds);

}  // namespace PacketFormat

// A packet's structure and rows, ready for a data set: Store is laid out after Defs (LayoutOfDefs).
struct TPacketContent {
    TFieldDefs Defs;
    TExtraAttributes Params;
    std::unique_ptr<TRecordStore> Store;
};
