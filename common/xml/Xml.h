#pragma once
// The one XML interface of the program: a document object that loads, serialises, builds, queries
// (XPath), transforms (XSLT) and validates (XML Schema) one document. The only implementation is
// TLibXml2Object (common/xml/LibXml2Object.h); users create that class and work through this one.
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
class TXmlObject;

QTV_DECLARE_EXCEPTION(EXmlException, Exception);

// Handle of one node of a document. It owns nothing: the node belongs to the document, and the
// handle stays valid until the node is deleted or the document is replaced (Load, Clear, SetText)
// or destroyed.
struct TXmlNodeList;
using PXmlNodeList = TXmlNodeList*;

// One attribute of an element: its name (with prefix, if any) and its value.
struct TXmlAttribute {
    QString Name;
    QString Value;
};

struct TXmlNode {
    TXmlObject* XmlObject = nullptr; // the document object doing the work; nullptr for a detached copy
    void* PtrNode = nullptr;         // the node as the implementation knows it; nullptr for "no node"

    // Appends AXmlNode's node as the last child of this node; returns the node now standing there.
    TXmlNode Add(const TXmlNode& AXmlNode) const;
    // Inserts AXmlNode's node right before AXmlNodePrev's node (this handle only picks the object).
    TXmlNode AddPrev(const TXmlNode& AXmlNode, const TXmlNode& AXmlNodePrev) const;
    // A deep copy attached nowhere (XmlObject nullptr): only for Add/AddPrev, which attach it.
    TXmlNode Copy() const;
    QString GetAttribute(const QString& AAttrName) const;
    // The element's attributes in document order (namespace declarations are not attributes).
    QList<TXmlAttribute> GetAttributes() const;
    QString GetContent() const;
    QString GetName() const;
    bool HasAttribute(const QString& AAttrName) const;
    bool HasNamespaceDeclarated(const QString& ANameSpaceURI) const;
    QString Xml() const;
    void DeclareNamespace(const QString& APrefix, const QString& ANameSpaceURI) const;
    void Delete() const;
    // The nodes selected with this node as context; stored into *ANodeList, which is returned.
    PXmlNodeList SelectNodes(const QString& AXPath, PXmlNodeList ANodeList) const;
    void SetAttribute(const QString& AAttrName, const QString& AValue) const;
    // Replaces the children by the text, read unescaped (entity references in it are resolved).
    void SetContent(const QString& AValue) const;

private:
    TXmlObject* Object() const;
};

struct TXmlNodeList {
    int Length = 0;
    QList<TXmlNode> Item; // document order, Length entries
};

// One schema imported by the schema being validated: the program resource that holds it and the
// namespace it defines.
struct TXsdRef {
    QString ResourceID;
    QString NamespaceURI;
};

class TXmlObject {
public:
    TXmlObject() = default;
    virtual ~TXmlObject() = default;
    TXmlObject(const TXmlObject&) = delete;
    TXmlObject& operator=(const TXmlObject&) = delete;

    // True exactly when the document has a root element (so a new object reports False).
    virtual bool IsEmpty() = 0;

    virtual bool ExistsNode(const QString& AXPath) = 0;
    // The whole document: UTF-8, with XML declaration, indented. Empty when there is no document.
    virtual QByteArray GetBytes() = 0;
    // The whole document as it stands: UTF-8, with XML declaration, no indentation added (its
    // own white-space text is its layout).
    virtual QByteArray GetBytesAsIs() = 0;
    // The root element; nullptr when there is none.
    virtual void* GetInterfaceNode() = 0;
    virtual QString GetDefaultNameSpace() = 0;
    virtual QString GetText() = 0;
    // Content of the first node selected; raises when nothing is selected.
    virtual QString GetNodeValue(const QString& AXPath) = 0;
    virtual TXmlNode NewCDATABlock(const QString& AContent) = 0;
    // A text node, not yet attached (line breaks and indentation put between elements).
    virtual TXmlNode NewTextNode(const QString& AContent) = 0;
    // A new element, not yet attached, in the namespace whose declaration for ANameSpaceURI is in
    // scope at the root element (or, before there is one, at the first element made here).
    virtual TXmlNode NewNodeElement(const QString& APrefix, const QString& AName, const QString& ANameSpaceURI) = 0;
    virtual TXmlNodeList SelectNodes(const QString& AXPath) = 0;
    // The stylesheet AXsltText applied to AXmlInput (to this document when AXmlInput is empty).
    virtual QString Transform(const QString& AXmlInput, const QString& AXsltText) = 0;
    // Makes the node the root element when there is none yet; otherwise does nothing.
    virtual void Add(const TXmlNode& AXmlNode) = 0;
    // Replaces the document by the XML in the bytes (their own declared encoding); empty bytes
    // give a new empty document.
    virtual void Load(const QByteArray& AValue) = 0;
    // Stores Value literally as the content of the first node selected; raises when none is.
    virtual void SetNodeValue(const QString& AXPath, const QString& Value) = 0;
    virtual void SaveToFile(const QString& AFileName) = 0;
    virtual void SetText(const QString& Value) = 0;
    // Raises EXmlException when the document does not validate. Imports of the schema, and the
    // schemas named in AXsdRefs, come from the program's resources.
    virtual void SchemaValidate(const QString& ASchemaContent, const QList<TXsdRef>& AXsdRefs = {}) = 0;
    virtual void XPathRegisterNameSpace(const QString& APrefix, const QString& ANameSpaceURI) = 0;
    // A fresh XPath context on the current document: root element as context node, no prefixes.
    // Needed before every XPath call, and again after every load.
    virtual void XPathInit() = 0;

    QString Text() { return GetText(); }
    TXmlNode Root() { return TXmlNode{this, GetInterfaceNode()}; }

    void Clear();
    // The text is parsed as the UTF-8 it is, whatever encoding its declaration names.
    void Load(const QString& AValue);
    void Load(const char* AValue) { Load(QString::fromUtf8(AValue)); }
    void LoadFromFile(const QString& AFileName);
    // The device's whole content, from position 0 when it can seek.
    void LoadFromStream(QIODevice* AStream);
    void SaveToStream(QIODevice* AStream);
    TXmlNode NewNodeElement(const QString& AName) { return NewNodeElement(QString(), AName, QString()); }
    bool NodeHasNamespaceDeclarated(void* APtrNode, const QString& ANameSpaceURI);

protected:
    friend struct TXmlNode;
    // Parses UTF-8 text, ignoring the encoding that its declaration names.
    virtual void LoadUtf8Text(const QByteArray& AValue) = 0;

    virtual TXmlNode NodeAdd(void* APtrNode, const TXmlNode& AXmlNode) = 0;
    virtual TXmlNode NodeAddPrev(void* APtrNode, const TXmlNode& AXmlNode) = 0;
    virtual QString NodeGetAttribute(void* APtrNode, const QString& AAttrName) = 0;
    virtual QList<TXmlAttribute> NodeGetAttributes(void* APtrNode) = 0;
    virtual TXmlNode NodeCopy(void* APtrNode) = 0;
    virtual void* NodeFindNamespace(void* APtrNode, const QString& ANameSpaceURI) = 0;
    virtual QString NodeGetContent(void* APtrNode) = 0;
    virtual QString NodeGetName(void* APtrNode) = 0;
    virtual QString NodeXml(void* APtrNode) = 0;
    virtual bool NodeHasAttribute(void* APtrNode, const QString& AAttrName) = 0;
    virtual TXmlNodeList NodeSelectNodes(void* APtrNode, const QString& AXPath) = 0;
    virtual void NodeDeclareNamespace(void* APtrNode, const QString& APrefix, const QString& ANameSpaceURI) = 0;
    virtual void NodeDelete(void* APtrNode) = 0;
    virtual void NodeSetContent(void* APtrNode, const QString& AValue) = 0;
    virtual void NodeSetAttribute(void* APtrNode, const QString& AAttrName, const QString& AValue) = 0;
};
