#include "platform/report/ReportModel.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

const QHash<QString, QRgb>& NamedColors()
{
    // The platform's colour names, as 0x00BBGGRR values.
    static const QHash<QString, QRgb> names = {
        {"clblack", 0x000000}, {"clmaroon", 0x000080}, {"clgreen", 0x008000}, {"clolive", 0x008080},
        {"clnavy", 0x800000}, {"clpurple", 0x800080}, {"clteal", 0x808000}, {"clgray", 0x808080},
        {"clsilver", 0xC0C0C0}, {"clred", 0x0000FF}, {"cllime", 0x00FF00}, {"clyellow", 0x00FFFF},
        {"clblue", 0xFF0000}, {"clfuchsia", 0xFF00FF}, {"claqua", 0xFFFF00}, {"clwhite", 0xFFFFFF},
        {"clltgray", 0xC0C0C0}, {"cldkgray", 0x808080}, {"clmoneygreen", 0xC0DCC0},
        {"clskyblue", 0xF0CAA6}, {"clcream", 0xF0FBFF}, {"clmedgray", 0xA4A0A0},
        {"clwindow", 0xFFFFFF}, {"clwindowtext", 0x000000}, {"clbtnface", 0xF0F0F0}};
    return names;
}

void EscapeInto(QString& out, const QString& text, bool attribute)
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        // Line breaks and tabs inside attributes must survive a parser's normalisation.
        case '\r': out += attribute ? QLatin1String("&#13;") : QLatin1String("&#13;"); break;
        case '\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        default: out += c;
        }
    }
}

void WriteNode(QString& out, const TfrxNode* node)
{
    switch (node->Kind()) {
    case TfrxNode::nkText: EscapeInto(out, node->Name(), false); return;
    case TfrxNode::nkCData: {
        // "]]>" cannot stand inside one section: split it over two.
        QString t = node->Name();
        t.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        out += QLatin1String("<![CDATA[") + t + QLatin1String("]]>");
        return;
    }
    case TfrxNode::nkComment: out += QLatin1String("<!--") + node->Name() + QLatin1String("-->"); return;
    case TfrxNode::nkProcessingInstruction:
        out += QLatin1String("<?") + node->Name();
        if (!node->Data().isEmpty()) out += QLatin1Char(' ') + node->Data();
        out += QLatin1String("?>");
        return;
    case TfrxNode::nkElement: break;
    }
    out += QLatin1Char('<') + node->Name();
    for (const auto& a : node->Attributes()) {
        out += QLatin1Char(' ') + a.first + QLatin1String("=\"");
        EscapeInto(out, a.second, true);
        out += QLatin1Char('"');
    }
    if (node->ChildCount() == 0) {
        out += QLatin1String("/>");
        return;
    }
    out += QLatin1Char('>');
    for (int i = 0; i < node->ChildCount(); ++i) WriteNode(out, node->Child(i));
    out += QLatin1String("</") + node->Name() + QLatin1Char('>');
}

}  // namespace

bool TfrxNode::HasProp(const QString& name) const
{
    for (const auto& a : FAttributes)
        if (a.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString TfrxNode::Prop(const QString& name, const QString& def) const
{
    for (const auto& a : FAttributes)
        if (a.first.compare(name, Qt::CaseInsensitive) == 0) return a.second;
    return def;
}

double TfrxNode::PropFloat(const QString& name, double def) const
{
    const QString s = Prop(name);
    if (s.isEmpty()) return def;
    bool ok = false;
    double v = s.trimmed().toDouble(&ok);
    if (!ok) v = QString(s).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok ? v : def;
}

int TfrxNode::PropInt(const QString& name, int def) const
{
    const QString s = Prop(name).trimmed();
    if (s.isEmpty()) return def;
    bool ok = false;
    int v = s.toInt(&ok);
    if (ok) return v;
    double d = s.toDouble(&ok);
    return ok ? static_cast<int>(d) : def;
}

bool TfrxNode::PropBool(const QString& name, bool def) const
{
    const QString s = Prop(name).trimmed();
    if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    return def;
}

QColor TfrxNode::PropColor(const QString& name, const QColor& def) const
{
    if (!HasProp(name)) return def;
    QColor c;
    if (!frxTryParseColor(Prop(name), c)) return def;
    return c;
}

void TfrxNode::SetProp(const QString& name, const QString& value)
{
    for (auto& a : FAttributes)
        if (a.first.compare(name, Qt::CaseInsensitive) == 0) {
            a.second = value;
            return;
        }
    FAttributes.append({name, value});
}

void TfrxNode::RemoveProp(const QString& name)
{
    for (qsizetype i = 0; i < FAttributes.size(); ++i)
        if (FAttributes[i].first.compare(name, Qt::CaseInsensitive) == 0) {
            FAttributes.removeAt(i);
            return;
        }
}

QList<TfrxNode*> TfrxNode::Elements() const
{
    QList<TfrxNode*> r;
    for (const auto& c : FChildren)
        if (c->IsElement()) r.append(c.get());
    return r;
}

QList<TfrxNode*> TfrxNode::Elements(const QString& className) const
{
    QList<TfrxNode*> r;
    for (const auto& c : FChildren)
        if (c->IsElement() && c->Name().compare(className, Qt::CaseInsensitive) == 0) r.append(c.get());
    return r;
}

TfrxNode* TfrxNode::FirstElement(const QString& className) const
{
    for (const auto& c : FChildren)
        if (c->IsElement() && c->Name().compare(className, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
}

TfrxNode* TfrxNode::AddChild(std::unique_ptr<TfrxNode> child, int index)
{
    child->FParent = this;
    TfrxNode* raw = child.get();
    if (index < 0 || index >= ChildCount())
        FChildren.push_back(std::move(child));
    else
        FChildren.insert(FChildren.begin() + index, std::move(child));
    return raw;
}

TfrxNode* TfrxNode::AddElement(const QString& className, int index)
{
    return AddChild(std::make_unique<TfrxNode>(className), index);
}

std::unique_ptr<TfrxNode> TfrxNode::TakeChild(TfrxNode* child)
{
    for (auto it = FChildren.begin(); it != FChildren.end(); ++it)
        if (it->get() == child) {
            std::unique_ptr<TfrxNode> r = std::move(*it);
            FChildren.erase(it);
            r->FParent = nullptr;
            return r;
        }
    return nullptr;
}

int TfrxNode::IndexOf(const TfrxNode* child) const
{
    for (size_t i = 0; i < FChildren.size(); ++i)
        if (FChildren[i].get() == child) return static_cast<int>(i);
    return -1;
}

TfrxNode* TfrxNode::FindObject(const QString& name)
{
    if (IsElement() && ObjName().compare(name, Qt::CaseInsensitive) == 0 && !name.isEmpty()) return this;
    for (const auto& c : FChildren)
        if (c->IsElement())
            if (TfrxNode* f = c->FindObject(name)) return f;
    return nullptr;
}

void TfrxNode::ForEachElement(const std::function<void(TfrxNode*)>& fn)
{
    if (IsElement()) fn(this);
    for (const auto& c : FChildren)
        if (c->IsElement()) c->ForEachElement(fn);
}

std::unique_ptr<TfrxNode> TfrxNode::Clone() const
{
    auto n = std::make_unique<TfrxNode>(FName, FKind);
    n->FData = FData;
    n->FAttributes = FAttributes;
    for (const auto& c : FChildren) n->AddChild(c->Clone());
    return n;
}

// --- document ---------------------------------------------------------------------------------

TfrxDocument::TfrxDocument() { Reset(QStringLiteral("TfrxReport")); }

TfrxNode* TfrxDocument::Reset(const QString& rootClass)
{
    FDoc = std::make_unique<TfrxNode>(QStringLiteral("#document"));
    FDoc->AddChild(std::make_unique<TfrxNode>(QStringLiteral("xml"), TfrxNode::nkProcessingInstruction))
        ->SetData(QStringLiteral("version=\"1.0\" encoding=\"utf-8\" standalone=\"no\""));
    FRoot = FDoc->AddElement(rootClass);
    return FRoot;
}

void TfrxDocument::LoadFromData(const QByteArray& data)
{
    auto doc = std::make_unique<TfrxNode>(QStringLiteral("#document"));
    TfrxNode* root = nullptr;
    TfrxNode* current = doc.get();
    // Templates nest a few levels (report, page, band, object, ...); a limit keeps the tree walks
    // (and freeing the tree) from running out of stack on a hostile file.
    constexpr int kMaxDepth = 256;
    int depth = 0;
    QXmlStreamReader r(data);
    // Some declared encodings (UTF-7, UTF-16) can decode to half a surrogate pair, which the
    // reader lets through but no UTF-8 file can carry: saved, the template could not be read again.
    const auto whole = [&](QStringView s) {
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            if (s[i].isSurrogate())
                throw EfrxLoadError(QStringLiteral("Invalid report template: a character that is no Unicode character (line %1, column %2)")
                                        .arg(r.lineNumber()).arg(r.columnNumber()));
        }
        return s.toString();
    };
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartDocument: {
            // The declaration as written, with the encoding we write.
            static const QRegularExpression declRe(QStringLiteral("^\\s*<\\?xml\\s+(.*?)\\?>"),
                                                   QRegularExpression::DotMatchesEverythingOption);
            QString decl = declRe.match(QString::fromUtf8(data.left(200))).captured(1).trimmed();
            static const QRegularExpression encRe(QStringLiteral("encoding\\s*=\\s*([\"'])[^\"']*\\1"));
            decl.replace(encRe, QStringLiteral("encoding=\"utf-8\""));
            if (decl.isEmpty()) decl = QStringLiteral("version=\"1.0\" encoding=\"utf-8\"");
            doc->AddChild(std::make_unique<TfrxNode>(QStringLiteral("xml"), TfrxNode::nkProcessingInstruction))->SetData(decl);
            break;
        }
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth)
                throw EfrxLoadError(QStringLiteral("Invalid report template: elements nested deeper than %1 levels (line %2, column %3)")
                                        .arg(kMaxDepth).arg(r.lineNumber()).arg(r.columnNumber()));
            auto n = std::make_unique<TfrxNode>(whole(r.qualifiedName()));
            for (const auto& a : r.attributes()) n->Attributes().append({whole(a.qualifiedName()), whole(a.value())});
            // Namespace declarations are attributes of the file as well.
            for (const auto& ns : r.namespaceDeclarations()) {
                const QString key = ns.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + ns.prefix().toString();
                n->Attributes().append({key, ns.namespaceUri().toString()});
            }
            if (current == doc.get()) {
                if (root) throw EfrxLoadError(QStringLiteral("Report template has more than one root element"));
                root = n.get();
            }
            current = current->AddChild(std::move(n));
            break;
        }
        case QXmlStreamReader::EndElement: current = current->Parent(); --depth; break;
        case QXmlStreamReader::Characters:
            if (current == doc.get()) break;  // whitespace between prolog and root
            if (r.isCDATA())
                current->AddChild(std::make_unique<TfrxNode>(whole(r.text()), TfrxNode::nkCData));
            else if (current->ChildCount() > 0 && current->Child(current->ChildCount() - 1)->Kind() == TfrxNode::nkText)
                current->Child(current->ChildCount() - 1)->SetName(current->Child(current->ChildCount() - 1)->Name() + whole(r.text()));
            else
                current->AddChild(std::make_unique<TfrxNode>(whole(r.text()), TfrxNode::nkText));
            break;
        case QXmlStreamReader::EntityReference:
            current->AddChild(std::make_unique<TfrxNode>(QStringLiteral("&%1;").arg(r.name().toString()), TfrxNode::nkText));
            break;
        case QXmlStreamReader::Comment:
            current->AddChild(std::make_unique<TfrxNode>(whole(r.text()), TfrxNode::nkComment));
            break;
        case QXmlStreamReader::ProcessingInstruction: {
            TfrxNode* pi = current->AddChild(std::make_unique<TfrxNode>(whole(r.processingInstructionTarget()),
                                                                       TfrxNode::nkProcessingInstruction));
            pi->SetData(whole(r.processingInstructionData()));
            break;
        }
        default: break;
        }
    }
    if (r.hasError())
        throw EfrxLoadError(QStringLiteral("Invalid report template: %1 (line %2, column %3)")
                                .arg(r.errorString()).arg(r.lineNumber()).arg(r.columnNumber()));
    if (!root) throw EfrxLoadError(QStringLiteral("Invalid report template: no root element"));
    FDoc = std::move(doc);
    FRoot = root;
}

void TfrxDocument::LoadFromStream(QIODevice* stream)
{
    LoadFromData(stream->readAll());
}

void TfrxDocument::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    LoadFromData(f.readAll());
}

QByteArray TfrxDocument::SaveToData() const
{
    QString out;
    for (int i = 0; i < FDoc->ChildCount(); ++i) WriteNode(out, FDoc->Child(i));
    return out.toUtf8();
}

void TfrxDocument::SaveToStream(QIODevice* stream) const
{
    const QByteArray data = SaveToData();
    if (stream->write(data) != data.size()) throw EStreamError(QStringLiteral("Stream write error"));
}

void TfrxDocument::SaveToFile(const QString& fileName) const
{
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(&f);
}

// --- colours and numbers ----------------------------------------------------------------------

QColor frxColor(qint64 value)
{
    if (value < 0 || value > 0xFFFFFF) {
        // System colours (negative) are read as their usual look; clNone and others as none.
        if (value == static_cast<qint32>(0xFF000005)) return Qt::white;
        if (value == static_cast<qint32>(0xFF000008)) return Qt::black;
        if (value == static_cast<qint32>(0xFF00000F)) return QColor(0xF0, 0xF0, 0xF0);
        return QColor();
    }
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF), static_cast<int>((value >> 16) & 0xFF));
}

bool frxTryParseColor(const QString& text, QColor& color)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    bool ok = false;
    qint64 v = t.startsWith(QLatin1Char('$')) ? t.mid(1).toLongLong(&ok, 16) : t.toLongLong(&ok);
    if (ok) {
        color = frxColor(v);
        return true;
    }
    const QString lower = t.toLower();
    if (lower == QLatin1String("clnone")) {
        color = QColor();
        return true;
    }
    auto it = NamedColors().constFind(lower);
    if (it == NamedColors().constEnd()) return false;
    color = frxColor(*it);
    return true;
}

QString frxFloatText(double value)
{
    if (value == static_cast<qint64>(value) && std::abs(value) < 1e15) return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 15);
}
