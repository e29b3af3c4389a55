#pragma once
// How a CFDI model class becomes XML. Every version class carries one element description and one
// ordered mapping table (member, XML name, kind, use, type; the namespace of a child comes from the
// child's class). The serialiser and the reader of cfdi/engine walk these tables; no class has XML
// code of its own.
#include "platform/core/Exception.h"
#include "platform/core/Types.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// Errors of the CFDI engine and of the serialiser.
QTV_DECLARE_EXCEPTION(ECFDException, Exception);

// The field is written as an attribute, as one child element, or as a sequence of child elements.
enum TXMLMap { attribute, node, nodes };
// Required fields are always written; optional and conditional ones only when they have a value.
enum TTipoUso { requerido, opcional, condicional };

// A date without time of day: the formatter writes it "yyyy-mm-dd".
class TDate : public TDateTime {
public:
    constexpr TDate() = default;
    constexpr explicit TDate(double value) : TDateTime(value) {}
    constexpr TDate(TDateTime value) : TDateTime(value.Val) {}
};

// The element of a version class.
struct TClassAttribute {
    TClassAttribute() = default;
    TClassAttribute(const QString& ANameSpaceURI, const QString& APrefix, const QString& AXmlNodeName)
        : NameSpaceURI(ANameSpaceURI), Prefix(APrefix), XmlNodeName(AXmlNodeName)
    {
    }
    QString NameSpaceURI;
    QString Prefix;
    QString XmlNodeName;
};

// The mapping of one field.
struct TPropertyAttribute {
    TPropertyAttribute() = default;
    TPropertyAttribute(TXMLMap AXmlMap, TTipoUso ATipoUso) : XmlMap(AXmlMap), TipoUso(ATipoUso) {}
    TXMLMap XmlMap = attribute;
    TTipoUso TipoUso = requerido;
};

class TCfdiObject;
class TCfdiList;
class TCfdiClass;

// The value of an attribute field, in the field's own type (TDate fields travel as TDateTime).
using TCfdiValue = std::variant<QString, TDateTime, long double, double, int>;

using TCfdiClassRef = const TCfdiClass& (*)();

// One row of a class's mapping table.
struct TPropertyMap {
    QString FieldName; // the model's field
    QString XmlName;   // the attribute or element name written
    TPropertyAttribute Attribute;
    // "string", "TDateTime", "TDate", "Extended", "Double", "Integer"; for node and nodes the
    // class name of the field's declared type.
    QString TypeName;

    // attribute: read and write the value (no Set: computed from the object, e.g. the version)
    TCfdiValue (*Get)(const TCfdiObject&) = nullptr;
    void (*Set)(TCfdiObject&, const TCfdiValue&) = nullptr;
    // node: the object held, or nullptr; storing takes ownership (the type is checked)
    TCfdiObject* (*GetObject)(const TCfdiObject&) = nullptr;
    void (*SetObject)(TCfdiObject&, std::unique_ptr<TCfdiObject>) = nullptr;
    // nodes: the list held, or nullptr; adding creates the list when there is none
    const TCfdiList* (*GetList)(const TCfdiObject&) = nullptr;
    void (*AddItem)(TCfdiObject&, std::unique_ptr<TCfdiObject>) = nullptr;
    // node and nodes: the version class that a read element becomes, and for a node that holds a
    // list, the class of that list's items where it differs from the node class's own table
    // (concept-level taxes hold concept-level transfers).
    TCfdiClassRef ReadClass = nullptr;
    TCfdiClassRef ReadItemClass = nullptr;
};

// A model class: its place in the hierarchy, its element and mapping table (version classes
// only), and how to make a new object of it. Classes are constant descriptions made once.
class TCfdiClass {
public:
    QString UnitName;  // "SAT.CFDi.Classes", "SAT.CFDi.Version32", "SAT.CFDi.Version33"
    QString ClassName; // "TComprobante"
    const TCfdiClass* Parent = nullptr;
    std::optional<TClassAttribute> Element;
    QList<TPropertyMap> Properties;
    std::unique_ptr<TCfdiObject> (*Create)() = nullptr;

    QString QualifiedName() const { return UnitName + QLatin1Char('.') + ClassName; }
    bool InheritsFrom(const TCfdiClass& AClass) const;
    const TPropertyMap* FindField(const QString& AFieldName) const;
};

// What the reader found for one attribute of an object: written back as it stood while the field
// keeps the value read, so a document read and written again keeps its texts (and its chain string).
struct TSourceText {
    bool Present = false;
    QString Text;
    TCfdiValue Value;
};

// The root of every model class.
class TCfdiObject {
public:
    TCfdiObject() = default;
    virtual ~TCfdiObject() = default;
    TCfdiObject(const TCfdiObject&) = delete;
    TCfdiObject& operator=(const TCfdiObject&) = delete;

    // The most derived class.
    virtual const TCfdiClass& ClassType() const = 0;
    bool InheritsFrom(const TCfdiClass& AClass) const { return ClassType().InheritsFrom(AClass); }

    const TSourceText* SourceText(const QString& AXmlName) const;
    void SetSourceText(const QString& AXmlName, const TSourceText& AText);

private:
    std::unique_ptr<QHash<QString, TSourceText>> FSourceTexts;
};

// A list field's list: owns its items and frees them from the last to the first.
class TCfdiList {
public:
    TCfdiList() = default;
    virtual ~TCfdiList();
    TCfdiList(const TCfdiList&) = delete;
    TCfdiList& operator=(const TCfdiList&) = delete;

    qsizetype Count() const { return qsizetype(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    TCfdiObject* Item(qsizetype AIndex) const { return FItems.at(size_t(AIndex)).get(); }
    void Clear();

protected:
    void AddItem(std::unique_ptr<TCfdiObject> AItem) { FItems.push_back(std::move(AItem)); }
    std::vector<std::unique_ptr<TCfdiObject>> FItems;
};

// A list of objects of T or of any subclass of it.
template <class T>
class TObjectList : public TCfdiList {
public:
    T* operator[](qsizetype AIndex) const { return static_cast<T*>(Item(AIndex)); }
    // Takes ownership; returns the item.
    template <class U>
    U* Add(std::unique_ptr<U> AItem)
    {
        static_assert(std::is_base_of_v<T, U>);
        U* item = AItem.get();
        AddItem(std::move(AItem));
        return item;
    }
    // A new item of class U (T by default), appended and returned.
    template <class U = T>
    U* Add()
    {
        return Add(std::make_unique<U>());
    }

    class const_iterator {
    public:
        const_iterator(const TObjectList* AList, qsizetype AIndex) : FList(AList), FIndex(AIndex) {}
        T* operator*() const { return (*FList)[FIndex]; }
        const_iterator& operator++()
        {
            ++FIndex;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return FIndex != other.FIndex; }

    private:
        const TObjectList* FList;
        qsizetype FIndex;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, Count()); }

    // Only for items already checked to be a T (the reader).
    void AddChecked(std::unique_ptr<TCfdiObject> AItem) { AddItem(std::move(AItem)); }
};

// ---------------------------------------------------------------------------------------------
// Building the tables. Each version class's table is a list of these calls, one per mapped field.

namespace CfdiMapping {

[[noreturn]] void RaiseWrongClass(const TCfdiObject& AObject, const char* AField);

template <class>
struct TMember;
template <class C, class T>
struct TMember<T C::*> {
    using Class = C;
    using Type = T;
};

template <class>
struct TPointee;
template <class T>
struct TPointee<std::unique_ptr<T>> {
    using Type = T;
};

template <class T>
QString ValueTypeName()
{
    if constexpr (std::is_same_v<T, QString>)
        return QStringLiteral("string");
    else if constexpr (std::is_same_v<T, TDate>)
        return QStringLiteral("TDate");
    else if constexpr (std::is_same_v<T, TDateTime>)
        return QStringLiteral("TDateTime");
    else if constexpr (std::is_same_v<T, long double>)
        return QStringLiteral("Extended");
    else if constexpr (std::is_same_v<T, double>)
        return QStringLiteral("Double");
    else if constexpr (std::is_same_v<T, int>)
        return QStringLiteral("Integer");
    else
        static_assert(!sizeof(T), "no attribute type");
}

template <auto M>
TCfdiValue GetValue(const TCfdiObject& AObject)
{
    using C = typename TMember<decltype(M)>::Class;
    using T = typename TMember<decltype(M)>::Type;
    const T& value = static_cast<const C&>(AObject).*M;
    if constexpr (std::is_same_v<T, TDate>)
        return TCfdiValue(TDateTime(value.Val));
    else
        return TCfdiValue(value);
}

template <auto M>
void SetValue(TCfdiObject& AObject, const TCfdiValue& AValue)
{
    using C = typename TMember<decltype(M)>::Class;
    using T = typename TMember<decltype(M)>::Type;
    if constexpr (std::is_same_v<T, TDate>)
        static_cast<C&>(AObject).*M = TDate(std::get<TDateTime>(AValue));
    else
        static_cast<C&>(AObject).*M = std::get<T>(AValue);
}

// The object or list that a node or nodes field holds, as R.
template <class R, auto M>
R GetHeld(const TCfdiObject& AObject)
{
    using C = typename TMember<decltype(M)>::Class;
    return (static_cast<const C&>(AObject).*M).get();
}

template <auto M>
void SetObject(TCfdiObject& AObject, std::unique_ptr<TCfdiObject> AValue)
{
    using C = typename TMember<decltype(M)>::Class;
    using T = typename TPointee<typename TMember<decltype(M)>::Type>::Type;
    if (AValue && dynamic_cast<T*>(AValue.get()) == nullptr)
        RaiseWrongClass(*AValue, "node");
    static_cast<C&>(AObject).*M = std::unique_ptr<T>(static_cast<T*>(AValue.release()));
}

template <auto M>
void AddItem(TCfdiObject& AObject, std::unique_ptr<TCfdiObject> AItem)
{
    using C = typename TMember<decltype(M)>::Class;
    using L = typename TPointee<typename TMember<decltype(M)>::Type>::Type;
    using T = std::remove_pointer_t<decltype(std::declval<L&>()[0])>;
    if (dynamic_cast<T*>(AItem.get()) == nullptr)
        RaiseWrongClass(*AItem, "nodes");
    auto& list = static_cast<C&>(AObject).*M;
    if (!list)
        list = std::make_unique<L>();
    list->AddChecked(std::move(AItem));
}

// A row with the names, kind and use that every field has.
inline TPropertyMap Field(const char* AFieldName, const char* AXmlName, TXMLMap AXmlMap, TTipoUso AUse)
{
    TPropertyMap p;
    p.FieldName = QString::fromLatin1(AFieldName);
    p.XmlName = QString::fromLatin1(AXmlName);
    p.Attribute = TPropertyAttribute(AXmlMap, AUse);
    return p;
}

} // namespace CfdiMapping

// An attribute field.
template <auto M>
TPropertyMap Attr(const char* AFieldName, const char* AXmlName, TTipoUso AUse)
{
    using T = typename CfdiMapping::TMember<decltype(M)>::Type;
    TPropertyMap p = CfdiMapping::Field(AFieldName, AXmlName, attribute, AUse);
    p.TypeName = CfdiMapping::ValueTypeName<T>();
    p.Get = &CfdiMapping::GetValue<M>;
    p.Set = &CfdiMapping::SetValue<M>;
    return p;
}

// An attribute whose text comes from a virtual function of the object (the document's version).
template <class C, QString (C::*F)() const>
TPropertyMap Computed(const char* AFieldName, const char* AXmlName, TTipoUso AUse)
{
    TPropertyMap p = CfdiMapping::Field(AFieldName, AXmlName, attribute, AUse);
    p.TypeName = QStringLiteral("string");
    p.Get = [](const TCfdiObject& o) { return TCfdiValue((static_cast<const C&>(o).*F)()); };
    return p;
}

// A field holding one object, read as AReadClass.
template <auto M>
TPropertyMap Node(const char* AFieldName, const char* AXmlName, TTipoUso AUse, TCfdiClassRef AReadClass,
                  TCfdiClassRef AReadItemClass = nullptr)
{
    TPropertyMap p = CfdiMapping::Field(AFieldName, AXmlName, node, AUse);
    p.GetObject = &CfdiMapping::GetHeld<TCfdiObject*, M>;
    p.SetObject = &CfdiMapping::SetObject<M>;
    p.ReadClass = AReadClass;
    p.ReadItemClass = AReadItemClass;
    using T = typename CfdiMapping::TPointee<typename CfdiMapping::TMember<decltype(M)>::Type>::Type;
    p.TypeName = T::StaticClass().ClassName;
    return p;
}

// A field holding a list of objects, each read as AReadClass.
template <auto M>
TPropertyMap Nodes(const char* AFieldName, const char* AXmlName, TTipoUso AUse, TCfdiClassRef AReadClass)
{
    TPropertyMap p = CfdiMapping::Field(AFieldName, AXmlName, nodes, AUse);
    p.GetList = &CfdiMapping::GetHeld<const TCfdiList*, M>;
    p.AddItem = &CfdiMapping::AddItem<M>;
    p.ReadClass = AReadClass;
    p.TypeName = QStringLiteral("list");
    return p;
}

// Declares a model class's description (in the class body) ...
#define QTV_CFDI_CLASS                                                   \
public:                                                                  \
    static const TCfdiClass& StaticClass();                              \
    const TCfdiClass& ClassType() const override { return StaticClass(); }

// ... and defines it (in the unit's source): parent class, optional element, mapping table.
template <class C>
TCfdiClass DefineCfdiClass(const char* AUnitName, const char* AClassName, const TCfdiClass* AParent,
                           std::optional<TClassAttribute> AElement = std::nullopt, QList<TPropertyMap> AProperties = {})
{
    TCfdiClass c;
    c.UnitName = QString::fromLatin1(AUnitName);
    c.ClassName = QString::fromLatin1(AClassName);
    c.Parent = AParent;
    c.Element = std::move(AElement);
    c.Properties = std::move(AProperties);
    if constexpr (!std::is_abstract_v<C>)
        c.Create = [] { return std::unique_ptr<TCfdiObject>(new C()); };
    return c;
}
