#pragma once
// Field definitions: what a data set's records hold, before fields exist.
#include "platform/dataset/FieldTypes.h"

#include <QList>
#include <QPair>
#include <QString>
#include <memory>
#include <vector>

class TFieldDefs;

// Attributes a packet carried that this program does not interpret; written back unchanged.
using TExtraAttributes = QList<QPair<QString, QString>>;

class TFieldDef {
public:
    TFieldDef();
    TFieldDef(const TFieldDef& other);
    TFieldDef& operator=(const TFieldDef& other);
    ~TFieldDef();

    QString Name;
    TFieldType DataType = ftUnknown;
    // Characters for texts (the wide types keep what the caller gave), bytes for byte types,
    // decimals for BCD types; 0 where it does not apply.
    int Size = 0;
    int Precision = 0;  // total digits of BCD types
    bool Required = false;
    bool ReadOnly = false;
    bool Hidden = false;
    // "table.column" the value came from when a query produced it; empty otherwise.
    QString Origin;
    TProviderFlags ProviderFlags = TProviderFlags(pfInUpdate | pfInWhere);
    TExtraAttributes ExtraAttributes;

    // Definitions of the fields of a nested data set (ftDataSet).
    TFieldDefs& ChildDefs();
    const TFieldDefs& ChildDefs() const;
    bool HasChildDefs() const;

private:
    std::unique_ptr<TFieldDefs> FChildDefs;
};

class TFieldDefs {
public:
    TFieldDefs() = default;
    TFieldDefs(const TFieldDefs& other);
    TFieldDefs& operator=(const TFieldDefs& other);

    int Count() const { return static_cast<int>(FItems.size()); }
    TFieldDef& Items(int index);
    const TFieldDef& Items(int index) const;
    TFieldDef& operator[](int index) { return Items(index); }
    const TFieldDef& operator[](int index) const { return Items(index); }

    // Appends a definition and returns it.
    TFieldDef& Add(const QString& name, TFieldType type, int size = 0, bool required = false);
    TFieldDef& AddFieldDef();
    void Append(const TFieldDef& def);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // Case-insensitive; -1 / nullptr when missing.
    int IndexOf(const QString& name) const;
    TFieldDef* Find(const QString& name);
    const TFieldDef* Find(const QString& name) const;
    // Raises EDatabaseError "Field '%s' not found" when missing.
    TFieldDef& FieldDefByName(const QString& name);

private:
    std::vector<std::unique_ptr<TFieldDef>> FItems;
};
