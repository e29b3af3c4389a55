#pragma once
// The report layout as the ordered element tree of the template XML: class name = element name,
// properties = attributes in file order, children in order. What the engine does not interpret is
// kept as it stands, so a template authored elsewhere survives open and save.
#include "platform/core/Exception.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

QTV_DECLARE_EXCEPTION(EfrxError, Exception);
QTV_DECLARE_EXCEPTION(EfrxLoadError, EfrxError);

// Layout units: 96 per inch.
constexpr double fr_mm = 96.0 / 25.4;

class TfrxNode {
public:
    enum TKind { nkElement, nkText, nkCData, nkComment, nkProcessingInstruction };
    using TAttribute = QPair<QString, QString>;

    explicit TfrxNode(const QString& name = QString(), TKind kind = nkElement) : FKind(kind), FName(name) {}
    TfrxNode(const TfrxNode&) = delete;
    TfrxNode& operator=(const TfrxNode&) = delete;

    TKind Kind() const { return FKind; }
    bool IsElement() const { return FKind == nkElement; }
    // Element: the class name. Text, CDATA, comment: the content. Processing instruction: target.
    const QString& Name() const { return FName; }
    void SetName(const QString& name) { FName = name; }
    const QString& ClassName() const { return FName; }
    // Processing instruction data.
    const QString& Data() const { return FData; }
    void SetData(const QString& data) { FData = data; }

    // Properties (attributes), in file order; names compared without regard to case.
    const QList<TAttribute>& Attributes() const { return FAttributes; }
    QList<TAttribute>& Attributes() { return FAttributes; }
    bool HasProp(const QString& name) const;
    QString Prop(const QString& name, const QString& def = QString()) const;
    double PropFloat(const QString& name, double def = 0) const;
    int PropInt(const QString& name, int def = 0) const;
    bool PropBool(const QString& name, bool def = false) const;
    // A colour property (the platform's 0x00BBGGRR value or a "clXxx" name); invalid for clNone.
    QColor PropColor(const QString& name, const QColor& def = QColor()) const;
    // Changes the value in place, or appends the property when it is missing.
    void SetProp(const QString& name, const QString& value);
    void RemoveProp(const QString& name);
    // The object's component name (property "Name").
    QString ObjName() const { return Prop(QStringLiteral("Name")); }

    TfrxNode* Parent() const { return FParent; }
    int ChildCount() const { return static_cast<int>(FChildren.size()); }
    TfrxNode* Child(int index) const { return FChildren[static_cast<size_t>(index)].get(); }
    // Element children only, in order.
    QList<TfrxNode*> Elements() const;
    QList<TfrxNode*> Elements(const QString& className) const;
    TfrxNode* FirstElement(const QString& className) const;
    TfrxNode* AddChild(std::unique_ptr<TfrxNode> child, int index = -1);
    TfrxNode* AddElement(const QString& className, int index = -1);
    std::unique_ptr<TfrxNode> TakeChild(TfrxNode* child);
    void ClearChildren() { FChildren.clear(); }
    int IndexOf(const TfrxNode* child) const;
    // Element with the given component name in this subtree (without regard to case).
    TfrxNode* FindObject(const QString& name);
    void ForEachElement(const std::function<void(TfrxNode*)>& fn);

    std::unique_ptr<TfrxNode> Clone() const;

private:
    TKind FKind;
    QString FName;
    QString FData;
    QList<TAttribute> FAttributes;
    std::vector<std::unique_ptr<TfrxNode>> FChildren;
    TfrxNode* FParent = nullptr;
};

// A whole template document: the prolog nodes (declaration, comments) and the root element.
class TfrxDocument {
public:
    TfrxDocument();
    // Parses UTF-8 (or declared-encoding) XML; raises EfrxLoadError with line and column, and the
    // object and property where the fault lies inside one.
    void LoadFromData(const QByteArray& data);
    void LoadFromStream(QIODevice* stream);
    void LoadFromFile(const QString& fileName);
    QByteArray SaveToData() const;
    void SaveToStream(QIODevice* stream) const;
    void SaveToFile(const QString& fileName) const;

    TfrxNode* Root() const { return FRoot; }
    // Holds the prolog nodes, the root, and the line breaks between them as text nodes.
    TfrxNode* Document() const { return FDoc.get(); }
    // The line end the file was written with ("\r\n" or "\n"); saving writes every line end so.
    // A new document, or a file of one line, takes CR LF.
    const QString& LineBreak() const { return FLineBreak; }
    // Whether the file began with a UTF-8 byte-order mark; saving writes it again.
    bool Utf8Mark() const { return FUtf8Mark; }
    // Replaces the whole document by a single root element of the given class.
    TfrxNode* Reset(const QString& rootClass);

private:
    std::unique_ptr<TfrxNode> FDoc;
    TfrxNode* FRoot = nullptr;
    QString FLineBreak = QStringLiteral("\r\n");
    bool FUtf8Mark = false;
};

// A template's bytes as the parser is to read them. Older designers declared UTF-8 but wrote
// accented texts as single Windows-1252 bytes: bytes that declare UTF-8 (or no encoding) and are
// not valid UTF-8 are read as Windows-1252 and come back as UTF-8. Other bytes come back as they are.
QByteArray frxTemplateUtf8(const QByteArray& data);
// The declaration a template saved from these bytes carries (what stands between "<?xml" and
// "?>"): as written when it names UTF-8 or no encoding, else with the encoding "utf-8", since
// templates are saved in UTF-8. Empty when the bytes have none.
QString frxTemplateDeclaration(const QByteArray& data);
// The line end of a file's bytes: "\r\n" when its first line ends so, else "\n"; CR LF for bytes
// without line ends.
QString frxLineBreakOf(const QByteArray& data);

// The platform's colour value to a QColor; clNone (0x1FFFFFFF) and out-of-range values are invalid.
QColor frxColor(qint64 value);
bool frxTryParseColor(const QString& text, QColor& color);
// Numbers in the template are written with '.' whatever the locale.
QString frxFloatText(double value);
