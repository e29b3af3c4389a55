#pragma once
// The one walk between model objects and XML: an object of a version class becomes an element
// from its class's element description and mapping table (cfdi/model/Mapping.h), and an element
// becomes an object the same way. No class has serialisation code of its own.
#include "cfdi/model/Classes.h"
#include "common/xml/Xml.h"

// A new element for the object, not attached to any tree yet; the caller attaches it (as the
// document's root or as a child). For a TComprobante the element also declares the namespaces and
// carries xsi:schemaLocation. Raises ECFDException for a text with "|" or with a character that
// XML cannot carry, and for an object of a class without an element; nothing stays behind then.
TXmlNode SerializeObject(TXmlObject& AXml, const TCfdiObject& AObject);
// Serialises each item in list order and appends it as the last child of AParent.
void SerializeList(TXmlObject& AXml, const TXmlNode& AParent, const TCfdiList& AList);
// The attribute text of a value, by the field's type name ("TDateTime", "TDate", "Extended",
// "Decimal", "Double", "t_Importe", "Integer", anything else as text). Numbers never depend on
// the locale.
QString FormatValue(const TCfdiValue& AValue, const QString& AXmlName, const QString& ATypeName);
// True for the texts that an optional or conditional field does not write.
bool IsEmptyAttributeText(const QString& AText);

// A new object of AClass read from AElement by the class's table (child elements are matched by
// namespace and name; what the table does not name is ignored). The object remembers the texts
// read, so that writing it back unchanged gives the same attributes. Resets AXml's XPath context.
std::unique_ptr<TCfdiObject> DeserializeObject(TXmlObject& AXml, const TXmlNode& AElement, const TCfdiClass& AClass);
// The document in AXml as a model tree of its version's classes (3.2 or 3.3).
std::unique_ptr<SAT::CFDi::Classes::TComprobante> ReadComprobante(TXmlObject& AXml);
