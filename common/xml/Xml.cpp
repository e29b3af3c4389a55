/*
 * Each TXmlNode call is passed to the protected Node* method of the document object that made the
 * handle, together with the handle's node pointer. TXmlObject gets its loading and saving helpers
 * here. Every load ends in the virtual Load(QByteArray) or LoadUtf8Text, and saving ends in
 * GetBytes.
 */
#include "common/xml/Xml.h"

#include <QFile>
#include <QIODevice>

// Every node call goes through here. A handle from Copy, or a default one, raises EXmlException
// before the implementation is reached.
TXmlObject* TXmlNode::Object() const
{
    // A detached copy has no document object: it can only be handed to Add or AddPrev.
    if (XmlObject == nullptr)
        throw EXmlException(QStringLiteral("Error: the node has no document object"));
    return XmlObject;
}

TXmlNode TXmlNode::Add(const TXmlNode& AXmlNode) const
{
    return Object()->NodeAdd(PtrNode, AXmlNode);
}

TXmlNode TXmlNode::AddPrev(const TXmlNode& AXmlNode, const TXmlNode& AXmlNodePrev) const
{
    // The new node goes before AXmlNodePrev's node; this handle's own node is not used, only its
    // document object.
    return Object()->NodeAddPrev(AXmlNodePrev.PtrNode, AXmlNode);
}

TXmlNode TXmlNode::Copy() const
{
    return Object()->NodeCopy(PtrNode);
}

QString TXmlNode::GetAttribute(const QString& AAttrName) const
{
    return Object()->NodeGetAttribute(PtrNode, AAttrName);
}

QList<TXmlAttribute> TXmlNode::GetAttributes() const
{
    return Object()->NodeGetAttributes(PtrNode);
}

QString TXmlNode::GetContent() const
{
    return Object()->NodeGetContent(PtrNode);
}

QString TXmlNode::GetName() const
{
    return Object()->NodeGetName(PtrNode);
}

bool TXmlNode::HasAttribute(const QString& AAttrName) const
{
    return Object()->NodeHasAttribute(PtrNode, AAttrName);
}

bool TXmlNode::HasNamespaceDeclarated(const QString& ANameSpaceURI) const
{
    return Object()->NodeHasNamespaceDeclarated(PtrNode, ANameSpaceURI);
}

QString TXmlNode::Xml() const
{
    return Object()->NodeXml(PtrNode);
}

void TXmlNode::DeclareNamespace(const QString& APrefix, const QString& ANameSpaceURI) const
{
    Object()->NodeDeclareNamespace(PtrNode, APrefix, ANameSpaceURI);
}

void TXmlNode::Delete() const
{
    Object()->NodeDelete(PtrNode);
}

PXmlNodeList TXmlNode::SelectNodes(const QString& AXPath, PXmlNodeList ANodeList) const
{
    TXmlNodeList list = Object()->NodeSelectNodes(PtrNode, AXPath);
    // The query runs even when ANodeList is null; its result is then dropped and null is returned.
    if (ANodeList != nullptr)
        *ANodeList = std::move(list);
    return ANodeList;
}

void TXmlNode::SetAttribute(const QString& AAttrName, const QString& AValue) const
{
    Object()->NodeSetAttribute(PtrNode, AAttrName, AValue);
}

void TXmlNode::SetContent(const QString& AValue) const
{
    Object()->NodeSetContent(PtrNode, AValue);
}

void TXmlObject::Clear()
{
    Load(QByteArray());
}

void TXmlObject::Load(const QString& AValue)
{
    // Empty text goes to the bytes overload, which makes a new empty document instead of parsing
    // nothing.
    if (AValue.isEmpty())
        Load(QByteArray());
    else
        LoadUtf8Text(AValue.toUtf8());
}

void TXmlObject::LoadFromFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EXmlException(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    LoadFromStream(&file);
}

void TXmlObject::LoadFromStream(QIODevice* AStream)
{
    if (AStream == nullptr)
        throw EXmlException(QStringLiteral("Error: no stream to load from"));
    // A seekable device is read from its start, so one already read or written to still loads
    // whole; a sequential one gives only what is left.
    if (!AStream->isSequential())
        AStream->seek(0);
    const QByteArray bytes = AStream->readAll();
    Load(bytes);
}

void TXmlObject::SaveToStream(QIODevice* AStream)
{
    if (AStream == nullptr)
        throw EXmlException(QStringLiteral("Error: no stream to save to"));
    const QByteArray bytes = GetBytes();
    // A short write raises with the device's error text rather than leaving a cut document
    // unreported.
    if (AStream->write(bytes) != bytes.size())
        throw EXmlException(QStringLiteral("Error: could not write the document: %1").arg(AStream->errorString()));
}

bool TXmlObject::NodeHasNamespaceDeclarated(void* APtrNode, const QString& ANameSpaceURI)
{
    return NodeFindNamespace(APtrNode, ANameSpaceURI) != nullptr;
}
