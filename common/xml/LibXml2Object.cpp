#include "common/xml/LibXml2Object.h"

#include "common/log/Logger.h"
#include "common/util/Globals.h"
#include "common/xml/PreparedCache.h"
#include "platform/core/Guard.h"
#include "platform/core/Resources.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringDecoder>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The library refuses an input of more than XML_MAX_LOOKUP_LIMIT bytes (10,000,000: "Huge input
// lookup"), and a text or attribute value of more than XML_MAX_TEXT_LENGTH, unless its huge-document
// option is set. Every parse of the facade sets that option exactly when the input could pass one
// of those limits once the library holds it as UTF-8. With that option the library also drops its
// own guard against entity expansion ("billion laughs"), so a parse that takes it refuses every
// entity declaration of the document (ParseDocument): a document's size never turns the guard off.
constexpr qsizetype LibraryInputLimit = qMin<qsizetype>(XML_MAX_LOOKUP_LIMIT, XML_MAX_TEXT_LENGTH);

// Whether bytes handed to the library with their own encoding are UTF-8 already: no byte-order
// mark of UTF-16 or UTF-32 and a declaration that names UTF-8 or no encoding at all.
bool BytesAreUtf8(const QByteArray& ABytes)
{
    QByteArrayView bytes(ABytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (!bytes.startsWith("<?xml"))
        return !(bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0", 1)));
    const qsizetype end = bytes.indexOf("?>");
    const QByteArray declaration = bytes.first(end < 0 ? qMin<qsizetype>(bytes.size(), 200) : end).toByteArray().toLower();
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    const QByteArray rest = declaration.mid(at + 8).trimmed();
    return rest.startsWith("=") && (rest.mid(1).trimmed().startsWith("\"utf-8\"") || rest.mid(1).trimmed().startsWith("'utf-8'"));
}

// AOptions with the huge-document option added when the input may be refused without it. AUtf8
// tells that the bytes are the UTF-8 the library will hold; bytes in another encoding (their
// declaration decides) may grow up to three times once the library has converted them.
int WithSizeOption(int AOptions, qsizetype ASize, bool AUtf8)
{
    const qsizetype held = AUtf8 ? ASize : ASize * 3;
    return held > LibraryInputLimit ? (AOptions | XML_PARSE_HUGE) : AOptions;
}

// ---------------------------------------------------------------------------------------------
// Library reports. While one of our calls runs, the thread's handlers point at a scope that
// records what the library says; the call's result and the recorded errors decide afterwards.

struct TXmlReport {
    bool IsError = true;
    QString Message;
};

class TXmlErrorScope;
thread_local TXmlErrorScope* CurrentScope = nullptr;

QString TrimReport(QString text)
{
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))))
        text.chop(1);
    return text;
}

void StructuredHandler(void* context, xmlErrorPtr error);
void GenericHandler(void* context, const char* format, ...);

class TXmlErrorScope {
public:
    TXmlErrorScope()
        : FPrevScope(CurrentScope),
          FPrevStructured(xmlStructuredError),
          FPrevStructuredContext(xmlStructuredErrorContext),
          FPrevGeneric(xmlGenericError),
          FPrevGenericContext(xmlGenericErrorContext)
    {
        CurrentScope = this;
        xmlSetStructuredErrorFunc(this, StructuredHandler);
        xmlSetGenericErrorFunc(this, GenericHandler);
    }
    ~TXmlErrorScope()
    {
        xmlSetStructuredErrorFunc(FPrevStructuredContext, FPrevStructured);
        xmlSetGenericErrorFunc(FPrevGenericContext, FPrevGeneric);
        CurrentScope = FPrevScope;
    }
    TXmlErrorScope(const TXmlErrorScope&) = delete;
    TXmlErrorScope& operator=(const TXmlErrorScope&) = delete;

    void AddStructured(const xmlError* error)
    {
        if (error == nullptr)
            return;
        TXmlReport report;
        // Namespace reports (an unbound prefix in a node cut from a SAT document, a relative
        // namespace name) leave a usable tree: they do not fail the call.
        report.IsError = error->level >= XML_ERR_ERROR && error->domain != XML_FROM_NAMESPACE;
        report.Message = QString::fromUtf8(error->message ? error->message : "");
        FReports.append(report);
    }
    // Unstructured messages arrive in pieces; a line feed ends one.
    void AddGeneric(const QByteArray& piece)
    {
        FPending.append(piece);
        qsizetype eol;
        while ((eol = FPending.indexOf('\n')) >= 0) {
            const QByteArray line = FPending.left(eol);
            FPending.remove(0, eol + 1);
            if (!line.trimmed().isEmpty())
                FGeneric.append(QString::fromUtf8(line));
        }
    }
    void AddError(const QString& message) { FReports.append(TXmlReport{true, message}); }

    bool HasErrors() const
    {
        for (const TXmlReport& r : FReports)
            if (r.IsError)
                return true;
        return false;
    }
    QString FirstError() const
    {
        // The library ends its reports with a line break; a message ends without one.
        for (const TXmlReport& r : FReports)
            if (r.IsError)
                return TrimReport(r.Message);
        return QString();
    }
    // Everything the library said, errors first, one report a line: the detail of a failure.
    QString Details() const
    {
        QStringList lines;
        for (const TXmlReport& r : FReports)
            if (r.IsError)
                lines << TrimReport(r.Message);
        for (const QString& g : FGeneric)
            lines << g;
        if (!FPending.trimmed().isEmpty())
            lines << QString::fromUtf8(FPending);
        for (const TXmlReport& r : FReports)
            if (!r.IsError)
                lines << TrimReport(r.Message);
        lines.removeDuplicates();
        return lines.join(QStringLiteral("\r\n"));
    }
    void Reset()
    {
        FReports.clear();
        FGeneric.clear();
        FPending.clear();
    }

private:
    TXmlErrorScope* FPrevScope;
    xmlStructuredErrorFunc FPrevStructured;
    void* FPrevStructuredContext;
    xmlGenericErrorFunc FPrevGeneric;
    void* FPrevGenericContext;
    QList<TXmlReport> FReports;
    QStringList FGeneric;
    QByteArray FPending;
};

void StructuredHandler(void* context, xmlErrorPtr error)
{
    if (auto* scope = static_cast<TXmlErrorScope*>(context))
        scope->AddStructured(error);
}

QByteArray FormatMessage(const char* format, va_list args)
{
    char buffer[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0)
        return QByteArray();
    if (n < int(sizeof buffer))
        return QByteArray(buffer, n);
    QByteArray big(n + 1, '\0');
    std::vsnprintf(big.data(), size_t(n) + 1, format, args);
    big.resize(n);
    return big;
}

void GenericHandler(void* context, const char* format, ...)
{
    auto* scope = static_cast<TXmlErrorScope*>(context);
    if (scope == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    scope->AddGeneric(FormatMessage(format, args));
    va_end(args);
}

// libxslt's own error channel is process-wide: it is set once and writes to the calling thread's
// scope (nothing is printed when no scope is active).
void XsltGenericHandler(void*, const char* format, ...)
{
    TXmlErrorScope* scope = CurrentScope;
    if (scope == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    scope->AddGeneric(FormatMessage(format, args));
    va_end(args);
}

void ValidityHandler(void* context, xmlErrorPtr error)
{
    auto* messages = static_cast<QList<TSchemaValidityMessage>*>(context);
    if (messages == nullptr || error == nullptr)
        return;
    TSchemaValidityMessage m;
    m.Severity = error->level >= XML_ERR_ERROR ? svsError : svsWarning;
    m.Message = TrimReport(QString::fromUtf8(error->message ? error->message : ""));
    messages->append(m);
}

// ---------------------------------------------------------------------------------------------
// Text across the boundary.

QString FromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Frees the library string after reading it whole.
QString TakeXml(xmlChar* text)
{
    const QString result = FromXml(text);
    if (text)
        xmlFree(text);
    return result;
}

const xmlChar* X(const QByteArray& utf8)
{
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

xmlNodePtr N(void* p)
{
    return static_cast<xmlNodePtr>(p);
}

xmlNodePtr RequireNode(void* p)
{
    if (p == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: no node"));
    return N(p);
}

bool IsInside(xmlNodePtr node, xmlNodePtr ancestor)
{
    for (xmlNodePtr n = node; n != nullptr; n = n->parent)
        if (n == ancestor)
            return true;
    return false;
}

int CheckedSize(const QByteArray& bytes)
{
    if (bytes.size() > INT_MAX)
        throw ELibXml2Error(QStringLiteral("Error: document too large"));
    return int(bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Input handlers: resources by name, network refused, everything else left to the library.

struct TInputStream {
    QByteArray Data;
    qsizetype Pos = 0;
    bool Refused = false; // reads fail: the library must not try its other handlers
};

// " (<how to add the SAT's files>)" when they were not built in, so a schema or stylesheet of the
// SAT that cannot be found says why; empty otherwise.
QString SatMissingNote()
{
    const QString text = TResources::SatMissingText();
    return text.isEmpty() ? QString() : QStringLiteral(" (") + text + u')';
}

QString ResourceNameOfUri(const QString& uri)
{
    QString name = uri.mid(uri.lastIndexOf(QLatin1Char('/')) + 1);
    name.remove(QLatin1Char('.'));
    return name;
}

bool IsNetworkUri(const QString& uri)
{
    static const char* const schemes[] = {"http:", "https:", "ftp:", "ftps:"};
    for (const char* s : schemes)
        if (uri.startsWith(QLatin1String(s), Qt::CaseInsensitive))
            return true;
    return false;
}

int InputMatch(const char* uri)
{
    if (uri == nullptr)
        return 0;
    const QString u = QString::fromUtf8(uri);
    const QString name = ResourceNameOfUri(u);
    if (!name.isEmpty() && TResources::Exists(name))
        return 1;
    // Claimed so that the library's own network handlers never see it; refused at open.
    return IsNetworkUri(u) ? 1 : 0;
}

void* InputOpen(const char* uri)
{
    if (uri == nullptr)
        return nullptr;
    const QString u = QString::fromUtf8(uri);
    const QString name = ResourceNameOfUri(u);
    if (!name.isEmpty()) {
        if (std::optional<QByteArray> data = TResources::Find(name))
            return new TInputStream{*data, 0};
    }
    if (CurrentScope != nullptr)
        CurrentScope->AddError(QStringLiteral("Error: network access refused for \"%1\"").arg(u)
                               + (u.contains(QLatin1String("sat.gob.mx"), Qt::CaseInsensitive) ? SatMissingNote() : QString()));
    // A null context would send the library on to its own network handlers.
    return new TInputStream{QByteArray(), 0, true};
}

int InputRead(void* context, char* buffer, int len)
{
    auto* stream = static_cast<TInputStream*>(context);
    if (stream == nullptr || buffer == nullptr || len < 0 || stream->Refused)
        return -1;
    const qsizetype n = qMin<qsizetype>(len, stream->Data.size() - stream->Pos);
    if (n > 0) {
        std::memcpy(buffer, stream->Data.constData() + stream->Pos, size_t(n));
        stream->Pos += n;
    }
    return int(n);
}

int InputClose(void* context)
{
    delete static_cast<TInputStream*>(context);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Documents from outside (whatever is loaded or transformed) never make the library read anything
// else: while one is parsed on a thread, every external entity, external DTD or parameter entity it
// names is refused, so a document cannot pull a local file into its text (and from there into a
// signed chain string). Only the program's own stylesheets and schemas open inputs, for their
// includes and imports, through the handlers above.

thread_local int UntrustedParses = 0;
xmlExternalEntityLoader LibraryEntityLoader = nullptr;

class TUntrustedParse {
public:
    TUntrustedParse() { ++UntrustedParses; }
    ~TUntrustedParse() { --UntrustedParses; }
    TUntrustedParse(const TUntrustedParse&) = delete;
    TUntrustedParse& operator=(const TUntrustedParse&) = delete;
};

xmlParserInputPtr GuardedEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context)
{
    if (UntrustedParses > 0) {
        if (CurrentScope != nullptr)
            CurrentScope->AddError(QStringLiteral("Error: the document refers to the external entity \"%1\", which is not read")
                                       .arg(QString::fromUtf8(url ? url : (id ? id : ""))));
        return nullptr;
    }
    return LibraryEntityLoader ? LibraryEntityLoader(url, id, context) : nullptr;
}

QMutex ModuleLock;
bool ModuleInitialized = false;

// Parser options of the facade's own loads: never the network, no entity read from outside.
constexpr int LoadOptions = XML_PARSE_NONET;
// The program's stylesheets: entities substituted, their DTD read for default attributes.
constexpr int StylesheetOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_NONET;
// The input of a transformation: entities substituted and the internal subset's default
// attributes added, as XSLT expects; nothing external (its external DTD is skipped).
constexpr int TransformInputOptions = XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET;

// A parse with the huge-document option: the document's entity declarations are refused, since
// the library no longer bounds what their references expand to.
void RefusedEntityDecl(void* AContext, const xmlChar* AName, int AType, const xmlChar*, const xmlChar*, xmlChar*)
{
    if (CurrentScope != nullptr) {
        const bool parameter = AType == XML_INTERNAL_PARAMETER_ENTITY || AType == XML_EXTERNAL_PARAMETER_ENTITY;
        CurrentScope->AddError(QStringLiteral("Error: the document declares the %1entity \"%2\"; a document of more than %3 bytes "
                                              "may not declare entities")
                                   .arg(parameter ? QStringLiteral("parameter ") : QString(), FromXml(AName))
                                   .arg(LibraryInputLimit));
    }
    xmlStopParser(static_cast<xmlParserCtxtPtr>(AContext));
}

struct TParse {
    int Options = 0;
    // The bytes' own declaration names their encoding; otherwise they are UTF-8 whatever it says.
    bool OwnEncoding = false;
    // The external DTD is skipped as if it were not named (default attributes come from the
    // internal subset only): the input of a transformation, whose DTD would be read otherwise.
    bool SkipExternalSubset = false;
};

// Every parse of the facade. Runs inside a TXmlErrorScope, which receives what the library and
// the guards say; a refused document gives nullptr or a document with errors in the scope.
xmlDocPtr ParseDocument(const QByteArray& ABytes, const TParse& AParse)
{
    const int size = CheckedSize(ABytes);
    const bool utf8 = !AParse.OwnEncoding || BytesAreUtf8(ABytes);
    int options = WithSizeOption(AParse.Options, ABytes.size(), utf8);
    if (!AParse.OwnEncoding)
        options |= XML_PARSE_IGNORE_ENC;
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: out of memory"));
    if (AParse.SkipExternalSubset)
        context->sax->externalSubset = nullptr;
    if (options & XML_PARSE_HUGE)
        context->sax->entityDecl = RefusedEntityDecl;
    xmlDocPtr doc = xmlCtxtReadMemory(context, ABytes.constData(), size, nullptr, AParse.OwnEncoding ? nullptr : "UTF-8", options);
    xmlFreeParserCtxt(context);
    return doc;
}

// ---------------------------------------------------------------------------------------------
// Prepared stylesheets and schema sets, shared by every object and thread of the process. The
// library only reads a compiled stylesheet or schema while it transforms or validates, so one
// copy serves several threads at once; each call has its own transformation or validation context.

constexpr qsizetype PreparedCapacity = 32;

struct TPreparedStylesheet {
    xsltStylesheetPtr Style = nullptr; // owns its document
    ~TPreparedStylesheet()
    {
        if (Style)
            xsltFreeStylesheet(Style);
    }
};

struct TPreparedSchema {
    xmlDocPtr SchemaDoc = nullptr; // the schema's nodes point into it: it lives as long
    xmlSchemaPtr Schema = nullptr;
    ~TPreparedSchema()
    {
        if (Schema)
            xmlSchemaFree(Schema);
        if (SchemaDoc)
            xmlFreeDoc(SchemaDoc);
    }
};

TPreparedCache<TPreparedStylesheet>& Stylesheets()
{
    static TPreparedCache<TPreparedStylesheet> cache(PreparedCapacity);
    return cache;
}

TPreparedCache<TPreparedSchema>& SchemaSets()
{
    static TPreparedCache<TPreparedSchema> cache(PreparedCapacity);
    return cache;
}

// One stylesheet is compiled at a time, so two threads that miss the same one compile it once.
QMutex StylesheetBuildLock;

} // namespace

void InitializeXmlModule()
{
    QMutexLocker lock(&ModuleLock);
    if (ModuleInitialized)
        return;
    xmlInitParser();
    xmlRegisterInputCallbacks(InputMatch, InputOpen, InputRead, InputClose);
    if (LibraryEntityLoader == nullptr) {
        LibraryEntityLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(GuardedEntityLoader);
    }
    xsltSetGenericErrorFunc(nullptr, XsltGenericHandler);
    ModuleInitialized = true;
}

void FinalizeXmlModule()
{
    QMutexLocker lock(&ModuleLock);
    if (!ModuleInitialized)
        return;
    ClearXmlCaches();
    xsltCleanupGlobals();
    xmlCleanupParser();
    xmlCleanupInputCallbacks();
    ModuleInitialized = false;
}

void ClearXmlCaches()
{
    Stylesheets().Clear();
    SchemaSets().Clear();
}

TXmlCacheCounts XmlCacheCounts()
{
    return TXmlCacheCounts{int(Stylesheets().Count()), int(SchemaSets().Count())};
}

// ---------------------------------------------------------------------------------------------

TLibXml2Object::TLibXml2Object()
{
    LogTracking(QStringLiteral("TLibXml2Object.Create [Begin]"));
    InitializeXmlModule();
    FDoc = xmlNewDoc(BAD_CAST "1.0");
    LogTracking(QStringLiteral("TLibXml2Object.Create [End]"));
}

TLibXml2Object::~TLibXml2Object()
{
    LogTracking(QStringLiteral("TLibXml2Object.Destroy [Begin]"));
    FreeDocument();
    LogTracking(QStringLiteral("TLibXml2Object.Destroy [End]"));
}

void TLibXml2Object::FreeXPathObject()
{
    if (FXPathObj) {
        xmlXPathFreeObject(FXPathObj);
        FXPathObj = nullptr;
    }
}

void TLibXml2Object::FreeXPathContext()
{
    FreeXPathObject();
    if (FXPathCtxt) {
        xmlXPathFreeContext(FXPathCtxt);
        FXPathCtxt = nullptr;
    }
}

void TLibXml2Object::FreeDocument()
{
    FreeXPathContext();
    for (xmlNodePtr node : std::as_const(FDetached)) {
        node->_private = nullptr;
        xmlFreeNode(node);
    }
    FDetached.clear();
    FFirstNodeCreated = nullptr;
    if (FDoc) {
        xmlFreeDoc(FDoc);
        FDoc = nullptr;
    }
}

void TLibXml2Object::TrackDetached(xmlNodePtr node)
{
    node->_private = this;
    FDetached.insert(node);
}

void TLibXml2Object::UntrackDetached(xmlNodePtr node)
{
    if (node != nullptr && node->_private != nullptr) {
        static_cast<TLibXml2Object*>(node->_private)->FDetached.remove(node);
        node->_private = nullptr;
    }
}

void TLibXml2Object::AttachCheck(xmlNodePtr place, xmlNodePtr node) const
{
    if (node == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: no node to add"));
    // A node put below itself would make the tree a cycle.
    if (IsInside(place, node))
        throw ELibXml2Error(QStringLiteral("Error: a node cannot be added inside itself"));
}

// ---------------------------------------------------------------------------------------------
// Loading and serialising

void TLibXml2Object::LoadBytes(const QByteArray& AValue, bool AUtf8Text)
{
    FreeDocument();
    if (AValue.isEmpty()) {
        FDoc = xmlNewDoc(BAD_CAST "1.0");
        return;
    }
    TXmlErrorScope scope;
    TUntrustedParse untrusted;
    xmlDocPtr doc = ParseDocument(AValue, TParse{LoadOptions, !AUtf8Text});
    if (doc == nullptr || scope.HasErrors()) {
        if (doc)
            xmlFreeDoc(doc);
        const QString message = scope.FirstError();
        throw EXmlException(message.isEmpty() ? QStringLiteral("Error: Could not parse document") : message);
    }
    FDoc = doc;
}

void TLibXml2Object::Load(const QByteArray& AValue)
{
    LoadBytes(AValue, false);
}

void TLibXml2Object::LoadUtf8Text(const QByteArray& AValue)
{
    LoadBytes(AValue, true);
}

void TLibXml2Object::SetText(const QString& Value)
{
    TXmlObject::Load(Value);
}

QByteArray TLibXml2Object::GetBytes()
{
    if (FDoc == nullptr)
        return QByteArray();
    // The indentation settings are the thread's: set around this one serialisation only.
    const char* prevIndent = xmlTreeIndentString;
    const int prevIndentOutput = xmlIndentTreeOutput;
    xmlTreeIndentString = "  ";
    xmlIndentTreeOutput = 1;
    xmlChar* mem = nullptr;
    int size = 0;
    {
        TXmlErrorScope scope;
        xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, "UTF-8", 1);
    }
    xmlTreeIndentString = prevIndent;
    xmlIndentTreeOutput = prevIndentOutput;
    if (mem == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Could not serialise the document"));
    QByteArray bytes(reinterpret_cast<const char*>(mem), size);
    xmlFree(mem);
    return bytes;
}

QByteArray TLibXml2Object::GetBytesAsIs()
{
    if (FDoc == nullptr)
        return QByteArray();
    xmlChar* mem = nullptr;
    int size = 0;
    {
        TXmlErrorScope scope;
        xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, "UTF-8", 0);
    }
    if (mem == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Could not serialise the document"));
    QByteArray bytes(reinterpret_cast<const char*>(mem), size);
    xmlFree(mem);
    return bytes;
}

QString TLibXml2Object::GetText()
{
    return QString::fromUtf8(GetBytes());
}

void TLibXml2Object::SaveToFile(const QString& AFileName)
{
    if (FDoc == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: no document to save"));
    const QByteArray bytes = GetBytes();
    // Written whole or not at all: a failed save never leaves a truncated file behind.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EXmlException(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
}

// ---------------------------------------------------------------------------------------------
// Tree

bool TLibXml2Object::IsEmpty()
{
    return GetInterfaceNode() != nullptr;
}

void* TLibXml2Object::GetInterfaceNode()
{
    return FDoc ? xmlDocGetRootElement(FDoc) : nullptr;
}

void TLibXml2Object::Add(const TXmlNode& AXmlNode)
{
    xmlNodePtr node = N(AXmlNode.PtrNode);
    if (node == nullptr || FDoc == nullptr || xmlDocGetRootElement(FDoc) != nullptr)
        return;
    if (node->parent != nullptr)
        throw ELibXml2Error(QStringLiteral("Error: the node is already part of a tree"));
    UntrackDetached(node);
    xmlDocSetRootElement(FDoc, node);
}

TXmlNode TLibXml2Object::Attach(void* APlace, const TXmlNode& AXmlNode, _xmlNode* (*ALink)(_xmlNode*, _xmlNode*))
{
    xmlNodePtr place = RequireNode(APlace);
    xmlNodePtr node = N(AXmlNode.PtrNode);
    AttachCheck(place, node);
    // Untracked first: the library may merge a text node into its neighbour and free it.
    void* owner = node->_private;
    UntrackDetached(node);
    xmlNodePtr added = ALink(place, node);
    if (added == nullptr) {
        if (owner)
            static_cast<TLibXml2Object*>(owner)->TrackDetached(node);
        throw ELibXml2Error(QStringLiteral("Error: the node could not be added"));
    }
    return TXmlNode{this, added};
}

TXmlNode TLibXml2Object::NodeAdd(void* APtrNode, const TXmlNode& AXmlNode)
{
    return Attach(APtrNode, AXmlNode, xmlAddChild);
}

TXmlNode TLibXml2Object::NodeAddPrev(void* APtrNode, const TXmlNode& AXmlNode)
{
    return Attach(APtrNode, AXmlNode, xmlAddPrevSibling);
}

QString TLibXml2Object::NodeGetAttribute(void* APtrNode, const QString& AAttrName)
{
    return TakeXml(xmlGetProp(RequireNode(APtrNode), X(AAttrName.toUtf8())));
}

QList<TXmlAttribute> TLibXml2Object::NodeGetAttributes(void* APtrNode)
{
    QList<TXmlAttribute> result;
    for (xmlAttrPtr a = RequireNode(APtrNode)->properties; a != nullptr; a = a->next) {
        QString name = FromXml(a->name);
        if (a->ns != nullptr && a->ns->prefix != nullptr)
            name = FromXml(a->ns->prefix) + u':' + name;
        result.append({name, TakeXml(xmlNodeListGetString(a->doc, a->children, 1))});
    }
    return result;
}

TXmlNode TLibXml2Object::NodeCopy(void* APtrNode)
{
    xmlNodePtr copy = xmlCopyNode(RequireNode(APtrNode), 1);
    if (copy == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: the node could not be copied"));
    TrackDetached(copy);
    return TXmlNode{nullptr, copy};
}

void* TLibXml2Object::FindNamespace(xmlNodePtr node, const QByteArray& uri) const
{
    xmlNsPtr* list = xmlGetNsList(node->doc, node);
    if (list == nullptr)
        return nullptr;
    xmlNsPtr found = nullptr;
    for (xmlNsPtr* ns = list; *ns != nullptr; ++ns) {
        if ((*ns)->href != nullptr && std::strcmp(reinterpret_cast<const char*>((*ns)->href), uri.constData()) == 0) {
            found = *ns;
            break;
        }
    }
    xmlFree(list);
    return found;
}

void* TLibXml2Object::NodeFindNamespace(void* APtrNode, const QString& ANameSpaceURI)
{
    return FindNamespace(RequireNode(APtrNode), ANameSpaceURI.toUtf8());
}

QString TLibXml2Object::NodeGetContent(void* APtrNode)
{
    return TakeXml(xmlNodeGetContent(RequireNode(APtrNode)));
}

QString TLibXml2Object::NodeGetName(void* APtrNode)
{
    return FromXml(RequireNode(APtrNode)->name);
}

QString TLibXml2Object::NodeXml(void* APtrNode)
{
    xmlNodePtr node = RequireNode(APtrNode);
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: out of memory"));
    int written;
    {
        TXmlErrorScope scope;
        written = xmlNodeDump(buffer, node->doc, node, 0, 1);
    }
    QString text;
    if (written >= 0)
        text = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    if (written < 0)
        throw ELibXml2Error(QStringLiteral("Error: Could not serialise the node"));
    return text;
}

bool TLibXml2Object::NodeHasAttribute(void* APtrNode, const QString& AAttrName)
{
    return xmlHasProp(RequireNode(APtrNode), X(AAttrName.toUtf8())) != nullptr;
}

void TLibXml2Object::NodeDeclareNamespace(void* APtrNode, const QString& APrefix, const QString& ANameSpaceURI)
{
    xmlNodePtr node = RequireNode(APtrNode);
    const QByteArray uri = ANameSpaceURI.toUtf8();
    const QByteArray prefix = APrefix.toUtf8();
    xmlNsPtr ns = xmlNewNs(node, X(uri), APrefix.isEmpty() ? nullptr : X(prefix));
    if (ns != nullptr && node->ns == nullptr)
        xmlSetNs(node, ns);
}

void TLibXml2Object::NodeDelete(void* APtrNode)
{
    xmlNodePtr node = RequireNode(APtrNode);
    if (FFirstNodeCreated != nullptr && IsInside(FFirstNodeCreated, node))
        FFirstNodeCreated = nullptr;
    xmlUnlinkNode(node);
    // The XPath context must not keep pointing into the freed subtree.
    if (FXPathCtxt != nullptr && FXPathCtxt->node != nullptr && IsInside(FXPathCtxt->node, node))
        FXPathCtxt->node = FDoc ? xmlDocGetRootElement(FDoc) : nullptr;
    FreeXPathObject();
    UntrackDetached(node);
    xmlFreeNode(node);
}

void TLibXml2Object::NodeSetContent(void* APtrNode, const QString& AValue)
{
    xmlNodePtr node = RequireNode(APtrNode);
    TXmlErrorScope scope;
    xmlNodeSetContent(node, X(AValue.toUtf8()));
    if (scope.HasErrors())
        throw EXmlException(scope.FirstError());
}

void TLibXml2Object::NodeSetAttribute(void* APtrNode, const QString& AAttrName, const QString& AValue)
{
    xmlNodePtr node = RequireNode(APtrNode);
    TXmlErrorScope scope;
    if (xmlSetProp(node, X(AAttrName.toUtf8()), X(AValue.toUtf8())) == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: could not set attribute %1").arg(AAttrName));
}

QString TLibXml2Object::GetDefaultNameSpace()
{
    xmlNodePtr root = N(GetInterfaceNode());
    if (root == nullptr)
        return QString();
    xmlNsPtr* list = xmlGetNsList(FDoc, root);
    if (list == nullptr)
        return QString();
    const QString uri = FromXml(list[0] ? list[0]->href : nullptr);
    xmlFree(list);
    return uri;
}

TXmlNode TLibXml2Object::NewCDATABlock(const QString& AContent)
{
    const QByteArray utf8 = AContent.toUtf8();
    xmlNodePtr node = xmlNewCDataBlock(FDoc, X(utf8), CheckedSize(utf8));
    if (node == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: out of memory"));
    TrackDetached(node);
    return TXmlNode{this, node};
}

TXmlNode TLibXml2Object::NewTextNode(const QString& AContent)
{
    const QByteArray utf8 = AContent.toUtf8();
    xmlNodePtr node = xmlNewDocTextLen(FDoc, X(utf8), CheckedSize(utf8));
    if (node == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: out of memory"));
    TrackDetached(node);
    return TXmlNode{this, node};
}

TXmlNode TLibXml2Object::NewNodeElement(const QString& APrefix, const QString& AName, const QString& ANameSpaceURI)
{
    Q_UNUSED(APrefix); // the element shows the prefix of the declaration in scope
    xmlNodePtr place = N(GetInterfaceNode());
    if (place == nullptr)
        place = FFirstNodeCreated;
    xmlNsPtr ns = nullptr;
    if (place != nullptr && !ANameSpaceURI.isEmpty())
        ns = static_cast<xmlNsPtr>(FindNamespace(place, ANameSpaceURI.toUtf8()));
    xmlNodePtr node = xmlNewNode(ns, X(AName.toUtf8()));
    if (node == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: could not create element %1").arg(AName));
    TrackDetached(node);
    if (FFirstNodeCreated == nullptr)
        FFirstNodeCreated = node;
    return TXmlNode{this, node};
}

// ---------------------------------------------------------------------------------------------
// XPath

void TLibXml2Object::XPathInit()
{
    FreeXPathContext();
    FXPathCtxt = xmlXPathNewContext(FDoc);
    if (FXPathCtxt == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: unable to create new XPath context"));
    xmlXPathSetContextNode(N(GetInterfaceNode()), FXPathCtxt);
}

void TLibXml2Object::XPathRegisterNameSpace(const QString& APrefix, const QString& ANameSpaceURI)
{
    const QByteArray prefix = APrefix.toUtf8();
    const QByteArray uri = ANameSpaceURI.toUtf8();
    if (FXPathCtxt == nullptr || APrefix.isEmpty() || xmlXPathRegisterNs(FXPathCtxt, X(prefix), X(uri)) != 0)
        throw EXmlException(QStringLiteral("Error: unable to register NS with prefix=\"%1\" and href=\"%2\"").arg(APrefix, ANameSpaceURI));
}

xmlXPathObjectPtr TLibXml2Object::Evaluate(const QString& AXPath, bool ARequireNodes)
{
    if (FXPathCtxt == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: XPath context not initialised (call XPathInit first)"));
    FreeXPathObject();
    {
        TXmlErrorScope scope;
        FXPathObj = xmlXPathEval(X(AXPath.toUtf8()), FXPathCtxt);
        if (scope.HasErrors()) {
            FreeXPathObject();
            throw EXmlException(scope.FirstError());
        }
    }
    if (FXPathObj == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: unable to evaluate XPath expression ") + AXPath);
    if (ARequireNodes && xmlXPathNodeSetIsEmpty(FXPathObj->nodesetval)) {
        FreeXPathObject();
        throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression ") + AXPath);
    }
    return FXPathObj;
}

TXmlNodeList TLibXml2Object::TakeNodeList()
{
    TXmlNodeList list;
    if (FXPathObj != nullptr && FXPathObj->nodesetval != nullptr) {
        xmlNodeSetPtr set = FXPathObj->nodesetval;
        list.Item.reserve(set->nodeNr);
        for (int i = 0; i < set->nodeNr; ++i) {
            // Namespace nodes are copies that go with the result: a handle to one would dangle.
            if (set->nodeTab[i]->type == XML_NAMESPACE_DECL)
                continue;
            list.Item.append(TXmlNode{this, set->nodeTab[i]});
        }
    }
    list.Length = int(list.Item.size());
    FreeXPathObject();
    return list;
}

bool TLibXml2Object::ExistsNode(const QString& AXPath)
{
    if (FXPathCtxt == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: XPath context not initialised (call XPathInit first)"));
    FreeXPathObject();
    TXmlErrorScope scope;
    FXPathObj = xmlXPathEval(X(AXPath.toUtf8()), FXPathCtxt);
    if (scope.HasErrors()) {
        FreeXPathObject();
        throw EXmlException(scope.FirstError());
    }
    return FXPathObj != nullptr && !xmlXPathNodeSetIsEmpty(FXPathObj->nodesetval);
}

TXmlNodeList TLibXml2Object::SelectNodes(const QString& AXPath)
{
    Evaluate(AXPath, false);
    return TakeNodeList();
}

QString TLibXml2Object::GetNodeValue(const QString& AXPath)
{
    xmlXPathObjectPtr result = Evaluate(AXPath, true);
    const QString value = TakeXml(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
    FreeXPathObject();
    return value;
}

void TLibXml2Object::SetNodeValue(const QString& AXPath, const QString& Value)
{
    xmlXPathObjectPtr result = Evaluate(AXPath, true);
    xmlNodePtr node = result->nodesetval->nodeTab[0];
    FreeXPathObject();
    // The library reads entity references in the content: escaped, the value is stored literally.
    QString escaped = Value;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\''), QLatin1String("&apos;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    if (node->type == XML_NAMESPACE_DECL)
        throw ELibXml2Error(QStringLiteral("Error: a namespace node cannot be changed"));
    TXmlErrorScope scope;
    xmlNodeSetContent(node, X(escaped.toUtf8()));
    if (scope.HasErrors())
        throw EXmlException(scope.FirstError());
}

TXmlNodeList TLibXml2Object::NodeSelectNodes(void* APtrNode, const QString& AXPath)
{
    xmlNodePtr node = RequireNode(APtrNode);
    if (FXPathCtxt == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: XPath context not initialised (call XPathInit first)"));
    xmlXPathSetContextNode(node, FXPathCtxt);
    const auto restore = Finally([this] { xmlXPathSetContextNode(N(GetInterfaceNode()), FXPathCtxt); });
    return SelectNodes(AXPath);
}

// ---------------------------------------------------------------------------------------------
// Transformation

namespace {

struct TTransformParts {
    xmlDocPtr Input = nullptr;
    xsltTransformContextPtr Context = nullptr;
    xmlDocPtr Result = nullptr;
    xmlChar* Output = nullptr;
    ~TTransformParts()
    {
        if (Output)
            xmlFree(Output);
        if (Result)
            xmlFreeDoc(Result);
        if (Context)
            xsltFreeTransformContext(Context);
        if (Input)
            xmlFreeDoc(Input);
    }
};

QString WithDetails(const QString& message, const TXmlErrorScope& scope)
{
    const QString details = scope.Details();
    return details.isEmpty() ? message : message + QStringLiteral("\r\n") + details;
}

// A refused parse says why on its first line (an external entity refused, an entity loop, an
// amplification), then everything the library reported.
QString ParseFailure(const QString& message, const TXmlErrorScope& scope)
{
    const QString reason = scope.FirstError();
    if (reason.isEmpty())
        return WithDetails(message, scope);
    QStringList details = scope.Details().split(QStringLiteral("\r\n"));
    details.removeOne(reason);
    details.prepend(message + QStringLiteral(": ") + reason);
    return details.join(QStringLiteral("\r\n"));
}

std::shared_ptr<const TPreparedStylesheet> CompileStylesheet(const QString& text)
{
    TXmlErrorScope scope;
    auto prepared = std::make_shared<TPreparedStylesheet>();
    xmlDocPtr styleDoc = ParseDocument(text.toUtf8(), TParse{StylesheetOptions});
    if (styleDoc == nullptr || scope.HasErrors()) {
        if (styleDoc)
            xmlFreeDoc(styleDoc);
        throw ELibXml2Error(ParseFailure(QStringLiteral("Error: Could not parse stylesheet"), scope));
    }
    prepared->Style = xsltParseStylesheetDoc(styleDoc);
    if (prepared->Style == nullptr)
        xmlFreeDoc(styleDoc);
    // Stylesheets declared as a later version only draw a warning; errors leave no stylesheet,
    // or count on it.
    if (prepared->Style == nullptr || prepared->Style->errors != 0)
        throw ELibXml2Error(WithDetails(QStringLiteral("Error: Could not parse stylesheet"), scope));
    return prepared;
}

// The stylesheet compiled once for the process; its includes come from the resources, which do
// not change while the program runs, so the text alone identifies it.
std::shared_ptr<const TPreparedStylesheet> PreparedStylesheet(const QString& text)
{
    if (auto found = Stylesheets().Find(text))
        return found;
    QMutexLocker build(&StylesheetBuildLock);
    if (auto found = Stylesheets().Find(text))
        return found;
    return Stylesheets().Insert(text, CompileStylesheet(text));
}

} // namespace

QString TLibXml2Object::Transform(const QString& AXmlInput, const QString& AXsltText)
{
    const QString inputText = AXmlInput.isEmpty() ? GetText() : AXmlInput;
    const std::shared_ptr<const TPreparedStylesheet> prepared = PreparedStylesheet(AXsltText);
    xsltStylesheetPtr style = prepared->Style;
    TTransformParts parts;
    TXmlErrorScope scope;

    {
        TUntrustedParse untrusted;
        parts.Input = ParseDocument(inputText.toUtf8(), TParse{TransformInputOptions, false, true});
    }
    if (parts.Input == nullptr || scope.HasErrors())
        throw ELibXml2Error(ParseFailure(QStringLiteral("Error: Could not parse file"), scope));

    parts.Context = xsltNewTransformContext(style, parts.Input);
    if (parts.Context == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Could not apply stylesheet"));
    parts.Result = xsltApplyStylesheetUser(style, parts.Input, nullptr, nullptr, nullptr, parts.Context);
    if (parts.Result == nullptr || parts.Context->state == XSLT_STATE_ERROR || parts.Context->state == XSLT_STATE_STOPPED)
        throw ELibXml2Error(WithDetails(QStringLiteral("Error: Could not apply stylesheet"), scope));

    int length = 0;
    const int prevIndentOutput = xmlIndentTreeOutput;
    xmlIndentTreeOutput = 1;
    const int rc = xsltSaveResultToString(&parts.Output, &length, parts.Result, style);
    xmlIndentTreeOutput = prevIndentOutput;
    if (rc != 0)
        throw ELibXml2Error(WithDetails(QStringLiteral("Error: Could not apply stylesheet"), scope));
    if (parts.Output == nullptr || length <= 0)
        return QString();
    const QByteArray bytes(reinterpret_cast<const char*>(parts.Output), length);
    // The bytes are in the encoding that the stylesheet's output element names (UTF-8 by default).
    const QString encoding = FromXml(style->encoding);
    if (!encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
        QStringDecoder decoder(encoding.toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

// ---------------------------------------------------------------------------------------------
// Validation

namespace {

const xmlChar* const XsdNamespace = BAD_CAST "http://www.w3.org/2001/XMLSchema";

// Adds an import for every referenced schema whose namespace the schema does not import yet, so
// that the elements of those namespaces (complements, the stamp) are declared for validation.
void AddSchemaImports(xmlDocPtr schemaDoc, const QList<TXsdRef>& refs)
{
    xmlNodePtr root = xmlDocGetRootElement(schemaDoc);
    if (root == nullptr || root->ns == nullptr || !xmlStrEqual(root->ns->href, XsdNamespace))
        return;
    const QString target = TakeXml(xmlGetProp(root, BAD_CAST "targetNamespace"));
    for (const TXsdRef& ref : refs) {
        if (ref.NamespaceURI.isEmpty() || ref.NamespaceURI == target)
            continue;
        if (!TResources::Exists(ref.ResourceID))
            throw ELibXml2Error(QStringLiteral("Error: schema resource \"%1\" not found").arg(ref.ResourceID)
                                + SatMissingNote());
        bool imported = false;
        for (xmlNodePtr c = root->children; c != nullptr && !imported; c = c->next) {
            if (c->type == XML_ELEMENT_NODE && c->ns != nullptr && xmlStrEqual(c->ns->href, XsdNamespace)
                && xmlStrEqual(c->name, BAD_CAST "import"))
                imported = TakeXml(xmlGetProp(c, BAD_CAST "namespace")) == ref.NamespaceURI;
        }
        if (imported)
            continue;
        xmlNodePtr import = xmlNewDocNode(schemaDoc, root->ns, BAD_CAST "import", nullptr);
        xmlSetProp(import, BAD_CAST "namespace", X(ref.NamespaceURI.toUtf8()));
        // The resource name is its own location: the input handlers serve it by that name.
        xmlSetProp(import, BAD_CAST "schemaLocation", X(ref.ResourceID.toUtf8()));
        if (root->children != nullptr)
            xmlAddPrevSibling(root->children, import);
        else
            xmlAddChild(root, import);
    }
}

// The schema text and its added imports, in order: what makes one prepared schema set.
QString SchemaKey(const QString& content, const QList<TXsdRef>& refs)
{
    QString key = content;
    for (const TXsdRef& ref : refs)
        key += QChar(0x1f) + ref.ResourceID + QChar(0x1e) + ref.NamespaceURI;
    return key;
}

std::shared_ptr<const TPreparedSchema> ParseSchema(const QString& content, const QList<TXsdRef>& refs)
{
    TXmlErrorScope scope;
    auto prepared = std::make_shared<TPreparedSchema>();
    prepared->SchemaDoc = ParseDocument(content.toUtf8(), TParse{LoadOptions});
    if (prepared->SchemaDoc == nullptr || scope.HasErrors())
        throw EXmlException(ParseFailure(QStringLiteral("Error: Could not parse schema"), scope));
    AddSchemaImports(prepared->SchemaDoc, refs);
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewDocParserCtxt(prepared->SchemaDoc);
    if (parser == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Could not parse schema"));
    xmlSchemaSetParserStructuredErrors(parser, StructuredHandler, &scope);
    prepared->Schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (prepared->Schema == nullptr || scope.HasErrors()) {
        const QString details = scope.Details();
        throw EXmlException(details.isEmpty() ? QStringLiteral("Error: Could not parse schema") : details);
    }
    return prepared;
}

// The schema set parsed once for the process. Parsing reads resources through the input
// handlers and stays one at a time in the process, under the common critical section.
std::shared_ptr<const TPreparedSchema> PreparedSchema(const QString& content, const QList<TXsdRef>& refs)
{
    const QString key = SchemaKey(content, refs);
    if (auto found = SchemaSets().Find(key))
        return found;
    QMutexLocker lock(&GlobalCriticalSection());
    if (auto found = SchemaSets().Find(key))
        return found;
    return SchemaSets().Insert(key, ParseSchema(content, refs));
}

struct TValidContext {
    xmlSchemaValidCtxtPtr Context = nullptr;
    ~TValidContext()
    {
        if (Context)
            xmlSchemaFreeValidCtxt(Context);
    }
};

} // namespace

void TLibXml2Object::SchemaValidate(const QString& ASchemaContent, const QList<TXsdRef>& AXsdRefs)
{
    FSchemaValidityMessages.clear();
    const std::shared_ptr<const TPreparedSchema> prepared = PreparedSchema(ASchemaContent, AXsdRefs);
    // After a failed load there is nothing to validate, and the library would let that pass
    // silently; a document without a root element is reported by the validator itself.
    if (FDoc == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: no document to validate"));
    TValidContext valid;
    valid.Context = xmlSchemaNewValidCtxt(prepared->Schema);
    if (valid.Context == nullptr)
        throw ELibXml2Error(QStringLiteral("Error: Could not create the validation context"));
    xmlSchemaSetValidStructuredErrors(valid.Context, ValidityHandler, &FSchemaValidityMessages);
    int rc;
    {
        TXmlErrorScope scope; // anything not routed to the validator's handler stays quiet
        rc = xmlSchemaValidateDoc(valid.Context, FDoc);
    }
    if (!FSchemaValidityMessages.isEmpty()) {
        QString message = QStringLiteral("XML no válido\r\n\r\n");
        for (const TSchemaValidityMessage& m : std::as_const(FSchemaValidityMessages)) {
            message += m.Severity == svsWarning ? QStringLiteral("[Warning] ") : QStringLiteral("[Error] ");
            message += m.Message + QStringLiteral("\r\n");
        }
        throw EXmlException(message);
    }
    if (rc != 0)
        throw ELibXml2Error(QStringLiteral("Error: the document could not be validated (internal error %1)").arg(rc));
}

// ---------------------------------------------------------------------------------------------
// Layout

namespace {

// Removes the white-space text between the elements under ANode, so that the serialiser lays
// them out afresh (it indents only elements whose content is elements alone). Elements with text
// of their own beside child elements are left as they are.
void DropLayout(xmlNodePtr ANode)
{
    if (xmlNodeGetSpacePreserve(ANode) == 1)
        return;
    bool elements = false;
    bool mixed = false;
    for (xmlNodePtr child = ANode->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            elements = true;
            DropLayout(child);
        } else if ((child->type == XML_TEXT_NODE && !xmlIsBlankNode(child)) || child->type == XML_CDATA_SECTION_NODE
                   || child->type == XML_ENTITY_REF_NODE) {
            mixed = true;
        }
    }
    // Text beside elements is content: its blanks stay.
    if (!elements || mixed)
        return;
    for (xmlNodePtr child = ANode->children; child != nullptr;) {
        const xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
}

} // namespace

QString FormatXMLText(const QString& AXml)
{
    TLibXml2Object xml;
    xml.Load(AXml);
    if (auto* root = static_cast<xmlNodePtr>(xml.GetInterfaceNode()))
        DropLayout(root);
    return xml.GetText();
}
