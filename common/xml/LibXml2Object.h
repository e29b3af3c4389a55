#pragma once
// The XML facade on libxml2 (tree, XPath, XML Schema) and libxslt (XSLT).
//
// Library reports never become exceptions inside the library's callbacks: they are collected while
// a call runs and raised after it returns, once what the call produced has been freed. Warnings
// (the SAT's "version 2.0" stylesheets, namespace warnings) do not fail an operation that succeeds.
// Inputs that the program's own stylesheets and schemas open by URI (includes, imports) come from
// the program's resources when the last path segment, without dots, names one; other local files
// go to the library; network locations are refused. A document that is loaded or transformed
// never makes the library read anything else: its external entities and DTD are not read.
//
// Compiled stylesheets and parsed schema sets are kept for the life of the process (see
// XmlCacheCounts) and shared by every object and thread; each call has its own context.
#include "common/xml/Xml.h"

#include <QSet>

struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathContext;
struct _xmlXPathObject;

// Errors that this module detects itself (as opposed to the library's own reports).
QTV_DECLARE_EXCEPTION(ELibXml2Error, EXmlException);

enum TSchemaValiditySeverity { svsWarning, svsError };

struct TSchemaValidityMessage {
    TSchemaValiditySeverity Severity = svsError;
    QString Message;
};

class TLibXml2Object : public TXmlObject {
public:
    TLibXml2Object();
    ~TLibXml2Object() override;

    using TXmlObject::Load;
    using TXmlObject::NewNodeElement;

    bool IsEmpty() override;
    bool ExistsNode(const QString& AXPath) override;
    QByteArray GetBytes() override;
    QByteArray GetBytesAsIs() override;
    void* GetInterfaceNode() override;
    QString GetDefaultNameSpace() override;
    QString GetText() override;
    QString GetNodeValue(const QString& AXPath) override;
    TXmlNode NewCDATABlock(const QString& AContent) override;
    TXmlNode NewTextNode(const QString& AContent) override;
    TXmlNode NewNodeElement(const QString& APrefix, const QString& AName, const QString& ANameSpaceURI) override;
    TXmlNodeList SelectNodes(const QString& AXPath) override;
    QString Transform(const QString& AXmlInput, const QString& AXsltText) override;
    void Add(const TXmlNode& AXmlNode) override;
    void Load(const QByteArray& AValue) override;
    void SetNodeValue(const QString& AXPath, const QString& Value) override;
    void SaveToFile(const QString& AFileName) override;
    void SetText(const QString& Value) override;
    void SchemaValidate(const QString& ASchemaContent, const QList<TXsdRef>& AXsdRefs = {}) override;
    void XPathRegisterNameSpace(const QString& APrefix, const QString& ANameSpaceURI) override;
    void XPathInit() override;

    // The messages collected by the last SchemaValidate.
    const QList<TSchemaValidityMessage>& SchemaValidityMessages() const { return FSchemaValidityMessages; }

protected:
    void LoadUtf8Text(const QByteArray& AValue) override;

    TXmlNode NodeAdd(void* APtrNode, const TXmlNode& AXmlNode) override;
    TXmlNode NodeAddPrev(void* APtrNode, const TXmlNode& AXmlNode) override;
    QString NodeGetAttribute(void* APtrNode, const QString& AAttrName) override;
    QList<TXmlAttribute> NodeGetAttributes(void* APtrNode) override;
    TXmlNode NodeCopy(void* APtrNode) override;
    void* NodeFindNamespace(void* APtrNode, const QString& ANameSpaceURI) override;
    QString NodeGetContent(void* APtrNode) override;
    QString NodeGetName(void* APtrNode) override;
    QString NodeXml(void* APtrNode) override;
    bool NodeHasAttribute(void* APtrNode, const QString& AAttrName) override;
    TXmlNodeList NodeSelectNodes(void* APtrNode, const QString& AXPath) override;
    void NodeDeclareNamespace(void* APtrNode, const QString& APrefix, const QString& ANameSpaceURI) override;
    void NodeDelete(void* APtrNode) override;
    void NodeSetContent(void* APtrNode, const QString& AValue) override;
    void NodeSetAttribute(void* APtrNode, const QString& AAttrName, const QString& AValue) override;

private:
    void LoadBytes(const QByteArray& AValue, bool AUtf8Text);
    void FreeDocument();
    void FreeXPathObject();
    void FreeXPathContext();
    _xmlXPathObject* Evaluate(const QString& AXPath, bool ARequireNodes);
    TXmlNodeList TakeNodeList();
    void TrackDetached(_xmlNode* ANode);
    static void UntrackDetached(_xmlNode* ANode);
    void AttachCheck(_xmlNode* APlace, _xmlNode* ANode) const;
    // Links a detached node at APlace with ALink (as child, as previous sibling).
    TXmlNode Attach(void* APlace, const TXmlNode& AXmlNode, _xmlNode* (*ALink)(_xmlNode*, _xmlNode*));
    void* FindNamespace(_xmlNode* ANode, const QByteArray& AUri) const;

    _xmlDoc* FDoc = nullptr;
    _xmlXPathContext* FXPathCtxt = nullptr;
    _xmlXPathObject* FXPathObj = nullptr;
    _xmlNode* FFirstNodeCreated = nullptr;
    QList<TSchemaValidityMessage> FSchemaValidityMessages;
    // Nodes made here (NewNodeElement, NewCDATABlock, NewTextNode, Copy) and not attached yet: freed with the
    // document, since nothing else would free them.
    QSet<_xmlNode*> FDetached;
};

// The XML text laid out again: one element per line, indented by two blanks per level, with the
// XML declaration. The white space between elements goes and is made again; texts, attributes,
// comments and elements under xml:space="preserve" stay as they are. Raises EXmlException for
// text that is not well-formed.
QString FormatXMLText(const QString& AXml);

// Start-up and shut-down of the XML module: the library's initialisation and the input handlers
// that serve resources. Initialisation may be called more than once; TLibXml2Object's constructor
// makes sure it has run.
void InitializeXmlModule();
void FinalizeXmlModule();

// The prepared objects kept for the process: stylesheets by their text, schema sets by the schema
// text and the imports added to it. Each store keeps the 32 most recently used.
struct TXmlCacheCounts {
    int Stylesheets = 0;
    int SchemaSets = 0;
};
TXmlCacheCounts XmlCacheCounts();
// Drops them (the next use prepares them again); objects in use stay alive until the call ends.
void ClearXmlCaches();
