#include "platform/report/ReportModel.h"

#include "platform/core/AnsiCodePage.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cmath>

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

void EscapeInto(QString& out, const QString& text, bool attribute, const QString& lineBreak = QStringLiteral("\n"))
{
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        // Line breaks and tabs inside attributes must survive a parser's normalisation.
        case '\r': out += attribute ? QLatin1String("&#13;") : QLatin1String("&#13;"); break;
        case '\n':
            if (attribute) out += QLatin1String("&#10;");
            else out += lineBreak;
            break;
        case '\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
        default: out += c;
        }
    }
}

// A parser hands every line end back as LF; the file's own line end goes out again.
QString WithLineBreaks(const QString& text, const QString& lineBreak)
{
    if (lineBreak == QLatin1String("\n") || !text.contains(QLatin1Char('\n'))) return text;
    return QString(text).replace(QLatin1Char('\n'), lineBreak);
}

void WriteNode(QString& out, const TfrxNode* node, const QString& lineBreak)
{
    switch (node->Kind()) {
    case TfrxNode::nkText: EscapeInto(out, node->Name(), false, lineBreak); return;
    case TfrxNode::nkCData: {
        // "]]>" cannot stand inside one section: split it over two.
        QString t = WithLineBreaks(node->Name(), lineBreak);
        t.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        out += QLatin1String("<![CDATA[") + t + QLatin1String("]]>");
        return;
    }
    case TfrxNode::nkComment: out += QLatin1String("<!--") + WithLineBreaks(node->Name(), lineBreak) + QLatin1String("-->"); return;
    case TfrxNode::nkProcessingInstruction:
        out += QLatin1String("<?") + node->Name();
        if (!node->Data().isEmpty()) out += QLatin1Char(' ') + WithLineBreaks(node->Data(), lineBreak);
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
    for (int i = 0; i < node->ChildCount(); ++i) WriteNode(out, node->Child(i), lineBreak);
    out += QLatin1String("</") + node->Name() + QLatin1Char('>');
}

// The encoding a declaration names, in lower case; empty when the bytes name none.
QByteArray DeclaredEncoding(QByteArrayView bytes)
{
    if (!bytes.startsWith("<?xml")) return QByteArray();
    const qsizetype end = bytes.indexOf("?>");
    const QString decl = QString::fromLatin1(bytes.first(end < 0 ? qMin<qsizetype>(bytes.size(), 200) : end).toByteArray());
    static const QRegularExpression encRe(QStringLiteral("encoding\\s*=\\s*([\"'])([^\"']*)\\1"));
    const QRegularExpressionMatch m = encRe.match(decl);
    return m.hasMatch() ? m.captured(2).trimmed().toLower().toLatin1() : QByteArray();
}

bool IsUtf8Name(const QByteArray& encoding) { return encoding == "utf-8" || encoding == "utf8"; }

// The names a Western Windows program gives its code page. ISO-8859-1 (and ASCII) have control
// characters, or nothing, where Windows-1252 has the euro sign, quotes and dashes that such a file
// holds.
bool IsWindows1252Name(const QByteArray& encoding)
{
    static const QByteArrayList names = {"windows-1252", "cp1252", "iso-8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii"};
    return names.contains(encoding);
}

// Bytes that are not UTF-8 as an older designer wrote them, in Windows-1252; a well-formed UTF-8
// sequence among them (a text an editor of our days added) as the character it encodes.
QString Windows1252WithUtf8(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto cont = [&](qsizetype at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (at >= bytes.size()) return false;
        const auto b = static_cast<unsigned char>(bytes[at]);
        return b >= lo && b <= hi;
    };
    qsizetype plain = 0;  // start of the bytes not yet decoded
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        int n = 0;
        if (b < 0x80) n = 1;
        else if (b >= 0xC2 && b <= 0xDF) n = cont(i + 1) ? 2 : 0;
        else if (b == 0xE0) n = cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
        else if (b == 0xED) n = cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
        else if (b >= 0xE1 && b <= 0xEF) n = cont(i + 1) && cont(i + 2) ? 3 : 0;
        else if (b == 0xF0) n = cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        else if (b >= 0xF1 && b <= 0xF3) n = cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        else if (b == 0xF4) n = cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
        if (n > 0) {
            i += n;
            continue;
        }
        out += QString::fromUtf8(bytes.sliced(plain, i - plain));
        out += AnsiDecode(bytes.data() + i, 1);
        plain = ++i;
    }
    out += QString::fromUtf8(bytes.sliced(plain));
    return out;
}

// The text a parser reads from the bytes, for telling where a fault lies; empty when the bytes
// are in an encoding we cannot name.
QString DecodedText(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) view = view.sliced(3);
    const QByteArray encoding = DeclaredEncoding(view);
    if (encoding.isEmpty() || IsUtf8Name(encoding)) return QString::fromUtf8(view);
    QStringDecoder decoder(encoding.constData());
    return decoder.isValid() ? QString(decoder(view)) : QString();
}

// The object and property a parse fault lies in. `from` is where the last well-read part of the
// text ended: the start tag being read, if any, begins after it. Outside a start tag the fault
// lies in the content of `current`.
QString FaultPlace(QStringView text, qsizetype from, qsizetype at, const TfrxNode* current)
{
    QString object, property;
    if (current && current->IsElement())
        object = current->ObjName().isEmpty() ? current->ClassName() : QStringLiteral("%1 (%2)").arg(current->ObjName(), current->ClassName());
    // The reader takes the '<' that ends a text along with the text.
    from = std::clamp<qsizetype>(from - 1, 0, text.size());
    at = std::clamp<qsizetype>(at, from, text.size());
    qsizetype i = from;
    while (i < at && text[i] != QLatin1Char('<')) ++i;
    const auto isNameChar = [](QChar c) {
        return !c.isSpace() && c != QLatin1Char('/') && c != QLatin1Char('>') && c != QLatin1Char('=') &&
               c != QLatin1Char('"') && c != QLatin1Char('\'') && c != QLatin1Char('<');
    };
    if (i < at && i + 1 < text.size() && isNameChar(text[i + 1]) && text[i + 1] != QLatin1Char('?') && text[i + 1] != QLatin1Char('!')) {
        // Inside a start tag: its class, its Name and the attribute under way at the fault.
        ++i;
        const qsizetype nameStart = i;
        while (i < text.size() && isNameChar(text[i])) ++i;
        const QString className = text.mid(nameStart, i - nameStart).toString();
        QString objName;
        const qsizetype limit = std::min<qsizetype>(text.size(), at + 65536);
        while (i < limit) {
            while (i < limit && text[i].isSpace()) ++i;
            if (i >= limit || text[i] == QLatin1Char('>') || text[i] == QLatin1Char('/')) break;
            const qsizetype attrStart = i;
            while (i < limit && isNameChar(text[i])) ++i;
            const QString attr = text.mid(attrStart, i - attrStart).toString();
            while (i < limit && text[i].isSpace()) ++i;
            bool quoted = false;
            qsizetype valueStart = i, valueEnd = i;
            if (i < limit && text[i] == QLatin1Char('=')) {
                ++i;
                while (i < limit && text[i].isSpace()) ++i;
                if (i < limit && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
                    const QChar quote = text[i++];
                    valueStart = i;
                    while (i < limit && text[i] != quote) ++i;
                    valueEnd = i;
                    quoted = i < limit;
                    if (quoted) ++i;
                }
            }
            if (property.isEmpty() && !attr.isEmpty() && at >= attrStart && (at < i || !quoted)) property = attr;
            if (attr.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && quoted)
                objName = text.mid(valueStart, valueEnd - valueStart).toString();
            if (attr.isEmpty() || (!quoted && i >= at)) break;
            if (!objName.isEmpty() && !property.isEmpty()) break;
        }
        object = objName.isEmpty() ? className : QStringLiteral("%1 (%2)").arg(objName, className);
    }
    QString place;
    if (!object.isEmpty()) place += QStringLiteral("; object ") + object;
    if (!property.isEmpty()) place += QStringLiteral("; property ") + property;
    return place;
}

}  // namespace

QByteArray frxTemplateUtf8(const QByteArray& data)
{
    QByteArrayView bytes(data);
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    // UTF-16 and UTF-32 announce themselves by a mark or by zero bytes among the first ones.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.first(qMin<qsizetype>(4, bytes.size())).contains('\0'))
        return data;
    const QByteArray encoding = DeclaredEncoding(bytes);
    if (IsWindows1252Name(encoding)) {
        // Read here, so it no longer depends on what the XML reader knows of code pages; the
        // declaration then names the UTF-8 it is.
        static const QRegularExpression encRe(QStringLiteral("^(\\s*<\\?xml[^>]*?encoding\\s*=\\s*)([\"'])[^\"']*\\2"));
        QString text = AnsiDecode(bytes.data(), bytes.size());
        text.replace(encRe, QStringLiteral("\\1\\2utf-8\\2"));
        return text.toUtf8();
    }
    if (!encoding.isEmpty() && !IsUtf8Name(encoding)) return data;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString probe = utf8(bytes);
    if (!utf8.hasError()) return data;
    return Windows1252WithUtf8(bytes).toUtf8();
}

QString frxTemplateDeclaration(const QByteArray& data)
{
    QByteArrayView bytes(data);
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    static const QRegularExpression declRe(QStringLiteral("^\\s*<\\?xml\\s+(.*?)\\?>"), QRegularExpression::DotMatchesEverythingOption);
    QString decl = declRe.match(QString::fromUtf8(bytes.first(qMin<qsizetype>(bytes.size(), 200)))).captured(1).trimmed();
    // A declaration of UTF-8 stays as written, so that a saved file differs from its original
    // only where it was changed; any other encoding becomes the UTF-8 we write.
    if (!IsUtf8Name(DeclaredEncoding(bytes))) {
        static const QRegularExpression encRe(QStringLiteral("encoding\\s*=\\s*([\"'])[^\"']*\\1"));
        decl.replace(encRe, QStringLiteral("encoding=\"utf-8\""));
    }
    return decl;
}

QString frxLineBreakOf(const QByteArray& data)
{
    const qsizetype lf = data.indexOf('\n');
    if (lf < 0) return QStringLiteral("\r\n");
    // UTF-16 puts a zero byte between CR and LF.
    if ((lf > 0 && data[lf - 1] == '\r') || (lf > 1 && data[lf - 1] == '\0' && data[lf - 2] == '\r')) return QStringLiteral("\r\n");
    return QStringLiteral("\n");
}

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
    // "inf" and "nan" read as numbers, but no property of a template is one.
    return ok && std::isfinite(v) ? v : def;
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
    FDoc->AddChild(std::make_unique<TfrxNode>(QStringLiteral("\n"), TfrxNode::nkText));
    FRoot = FDoc->AddElement(rootClass);
    FLineBreak = QStringLiteral("\r\n");
    FUtf8Mark = false;
    return FRoot;
}

void TfrxDocument::LoadFromData(const QByteArray& source)
{
    const QByteArray data = frxTemplateUtf8(source);
    auto doc = std::make_unique<TfrxNode>(QStringLiteral("#document"));
    TfrxNode* root = nullptr;
    TfrxNode* current = doc.get();
    // Templates nest a few levels (report, page, band, object, ...); a limit keeps the tree walks
    // (and freeing the tree) from running out of stack on a hostile file.
    constexpr int kMaxDepth = 256;
    int depth = 0;
    QXmlStreamReader r(data);
    // Where the last token read ended: a fault lies in what follows.
    qint64 readTo = 0;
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
            QString decl = frxTemplateDeclaration(data);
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
            // The line breaks between the prolog and the root are kept, so the root stays on a
            // line of its own.
            if (current == doc.get()) {
                doc->AddChild(std::make_unique<TfrxNode>(r.text().toString(), TfrxNode::nkText));
                break;
            }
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
        if (!r.hasError()) readTo = r.characterOffset();
    }
    if (r.hasError())
        throw EfrxLoadError(QStringLiteral("Invalid report template: %1 (line %2, column %3%4)")
                                .arg(r.errorString(), QString::number(r.lineNumber()), QString::number(r.columnNumber()),
                                     FaultPlace(DecodedText(data), readTo, r.characterOffset(), current)));
    if (!root) throw EfrxLoadError(QStringLiteral("Invalid report template: no root element"));
    // The reader does not hand over the line break after the root: it is taken from the bytes.
    qsizetype end = data.size();
    while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r' || data[end - 1] == ' ' || data[end - 1] == '\t')) --end;
    if (end < data.size() && end > 0 && data[end - 1] == '>' && doc->Child(doc->ChildCount() - 1)->Kind() != TfrxNode::nkText) {
        QString tail = QString::fromLatin1(data.mid(end));
        tail.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        doc->AddChild(std::make_unique<TfrxNode>(tail, TfrxNode::nkText));
    }
    FDoc = std::move(doc);
    FRoot = root;
    FLineBreak = frxLineBreakOf(data);
    // Kept on save, so that a file differs from its original only where it was changed.
    FUtf8Mark = data.startsWith("\xEF\xBB\xBF");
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
    for (int i = 0; i < FDoc->ChildCount(); ++i) {
        const TfrxNode* node = FDoc->Child(i);
        // The declaration and the root each on a line of their own, also where the file put none.
        if (i > 0 && node->Kind() != TfrxNode::nkText && FDoc->Child(i - 1)->Kind() != TfrxNode::nkText) out += FLineBreak;
        WriteNode(out, node, FLineBreak);
    }
    return FUtf8Mark ? QByteArray("\xEF\xBB\xBF") + out.toUtf8() : out.toUtf8();
}

void TfrxDocument::SaveToStream(QIODevice* stream) const
{
    const QByteArray data = SaveToData();
    if (stream->write(data) != data.size()) throw EStreamError(QStringLiteral("Stream write error"));
}

void TfrxDocument::SaveToFile(const QString& fileName) const
{
    // Written beside and renamed over the old file: a failed save leaves the old template whole.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(&f);
    if (!f.commit()) throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, f.errorString()));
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
    // The range first: a cast of a number beyond a 64-bit integer is undefined.
    if (std::abs(value) < 1e15 && value == std::trunc(value)) return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 15);
}
