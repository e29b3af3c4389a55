/*
 * Holds the process-wide PAC settings behind a mutex, and builds provider clients by normalised
 * name. It carries the SOAP exchange that all provider subclasses share. SendSOAP builds the HTTP
 * exchange and hands it to Transmit. Transmit reports to the callback, in order, the start (kind
 * 5), what went out (1), what came back (2) and an error body (4). SendSOAP then parses the answer
 * into FxmlSOAPResponse and records the service, operation and status. RequiredValue,
 * ReadSoapFault and RaiseUnreadableAnswer read that state afterwards. Further helpers check a
 * stamped document against the one sent, query the SAT status, and build the PFX and ZIP payloads
 * the providers need.
 */
#include "cfdi/pac/ServicePAC.h"

#include "cfdi/pac/ServicePACProviders.h"
#include "common/bre/BusinessRuleException.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/util/Globals.h"
#include "common/util/Util.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/ProgramDir.h"
#include "platform/ini/IniFile.h"

#include <QDir>
#include <QFileInfo>

#include <QMutex>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <zip.h>

namespace {

// Function-local statics are built on first use. That avoids depending on the order in which other
// translation units initialise.
QMutex& SettingsLock()
{
    static QMutex lock;
    return lock;
}

TServicePACSettings& Settings()
{
    static TServicePACSettings settings;
    return settings;
}

// The request's character set goes into the content type unless the operation names one itself.
QString WithCharset(const QString& AContentType)
{
    // Checked without regard to case. "text/xml" becomes "text/xml; charset=utf-8", while
    // "application/soap+xml; Charset=UTF-8" stays as it is.
    if (AContentType.contains(QLatin1String("charset"), Qt::CaseInsensitive))
        return AContentType;
    return AContentType + QStringLiteral("; charset=utf-8");
}

} // namespace

// Returns a copy, so a caller never holds a reference into the shared settings once the lock is
// released.
TServicePACSettings ServicePACSettings()
{
    QMutexLocker lock(&SettingsLock());
    return Settings();
}

void SetServicePACSettings(const TServicePACSettings& ASettings)
{
    QMutexLocker lock(&SettingsLock());
    Settings() = ASettings;
}

// A missing or empty file name gives the defaults unchanged. Each key only overrides its default
// when it is present and usable.
TServicePACSettings ReadServicePACSettings(const QString& AFileName, const TServicePACSettings& ADefaults)
{
    TServicePACSettings settings = ADefaults;
    if (AFileName.isEmpty() || !QFileInfo::exists(AFileName))
        return settings;
    const TIniFile ini(AFileName);
    const QString section = QString::fromLatin1(kServicePACSettingsSection);
    const QString address = ini.ReadString(section, QStringLiteral("QueryCFDiAddress")).trimmed();
    if (!address.isEmpty())
        settings.QueryCFDiAddress = address;
    const auto timeOut = [&](const char* AKey, int& AValue) {
        const int value = ini.ReadInteger(section, QString::fromLatin1(AKey), 0);
        // Zero, a negative number, a missing key or a non-number all read as 0 and keep the
        // default.
        if (value > 0)
            AValue = value;
    };
    timeOut("ConnectTimeout", settings.ConnectTimeOut);
    timeOut("Timeout", settings.TimeOut);
    const QString caFile = ini.ReadString(section, QStringLiteral("CAFile")).trimmed();
    if (!caFile.isEmpty())
        settings.CAFile = QFileInfo(caFile).isAbsolute() ? caFile : QDir(ProgramDir()).filePath(caFile);
    return settings;
}

void RegisterServicePACClients()
{
    RegisterPACClientFactory([](const QString& AName) -> std::unique_ptr<TPACClient> { return TServicePAC::New(AName); });
}

// ---------------------------------------------------------------------------------------------

QString TServicePAC::SoapEnvelopeNamespace()
{
    return QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
}

QString TServicePAC::Soap12EnvelopeNamespace()
{
    return QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
}

QString TServicePAC::TempuriNamespace()
{
    return QStringLiteral("http://tempuri.org/");
}

QString TServicePAC::SchemaInstanceNamespace()
{
    return QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
}

QString TServicePAC::SATConsultaContractNamespace()
{
    return QStringLiteral("http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio");
}

QString TServicePAC::SATCancelationNamespace()
{
    return QStringLiteral("http://cancelacfd.sat.gob.mx");
}

QString TServicePAC::SoapEnvelope(const QList<TSoapNamespace>& ANamespaces, const QString& ABody, bool AXmlDeclaration)
{
    // The first namespace supplies the prefix of Envelope, Header and Body, so the list must hold
    // at least one entry. The SOAP envelope namespace goes first.
    const QString soap = QString::fromLatin1(ANamespaces.first().Prefix);
    QString text;
    if (AXmlDeclaration)
        text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    text += QStringLiteral("<") + soap + QStringLiteral(":Envelope");
    for (const TSoapNamespace& ns : ANamespaces)
        text += QStringLiteral(" xmlns:") + QString::fromLatin1(ns.Prefix) + QStringLiteral("=\"") + ns.URI + QStringLiteral("\"");
    text += QStringLiteral(">\r\n   <%1:Header/>\r\n   <%1:Body>\r\n").arg(soap);
    text += ABody;
    text += QStringLiteral("   </%1:Body>\r\n</%1:Envelope>").arg(soap);
    return text;
}

// ---------------------------------------------------------------------------------------------

TServicePAC::TServicePAC()
    : FxmlSOAPRequestTimbrado(std::make_unique<TLibXml2Object>()),
      FxmlSOAPRequestCancelacion(std::make_unique<TLibXml2Object>()),
      FxmlSOAPRequestConsulta(std::make_unique<TLibXml2Object>()),
      FxmlSOAPResponse(std::make_unique<TLibXml2Object>()),
      FxmlAcuse(std::make_unique<TLibXml2Object>()),
      FxmlCFDi(std::make_unique<TLibXml2Object>())
{
    // The settings are copied at construction. A later SetServicePACSettings only reaches clients
    // built after it.
    const TServicePACSettings settings = ServicePACSettings();
    FHttp.UserAgent = "Mozilla/4.0 (compatible; QTV)";
    FHttp.ConnectTimeOut = settings.ConnectTimeOut;
    FHttp.TimeOut = settings.TimeOut;
    FHttp.CAFile = settings.CAFile;
}

TServicePAC::~TServicePAC() = default;

void TServicePAC::Initialize()
{
    // The three request templates are loaded once per client. Every public request path calls this
    // before using them.
    if (FInitialized)
        return;
    FxmlSOAPRequestTimbrado->Load(GetSOAPRequestTimbrado());
    FxmlSOAPRequestTimbrado->XPathInit();
    FxmlSOAPRequestCancelacion->Load(GetSOAPRequestCancelacion());
    FxmlSOAPRequestCancelacion->XPathInit();
    FxmlSOAPRequestConsulta->Load(GetSOAPRequestConsulta());
    FxmlSOAPRequestConsulta->XPathInit();
    FInitialized = true;
}

std::unique_ptr<TServicePAC> TServicePAC::New(const QString& AName)
{
    qsizetype first = 0;
    qsizetype last = AName.size();
    // Every character at or below 32 counts as blank at both ends, control characters included,
    // not just the space.
    while (first < last && AName[first].unicode() <= 32)
        ++first;
    while (last > first && AName[last - 1].unicode() <= 32)
        --last;
    QString key = AName.mid(first, last - first).toUpper();
    // " sat.pac.Solución Factible.dll " is trimmed and upper-cased, loses "SAT.PAC.", ".DLL" and
    // its spaces, and "Ó" becomes "O". That gives "SOLUCIONFACTIBLE".
    key.replace(QStringLiteral("SAT.PAC."), QString())
        .replace(QStringLiteral(".DLL"), QString())
        .replace(QStringLiteral(" "), QString())
        .replace(QStringLiteral("Á"), QStringLiteral("A"))
        .replace(QStringLiteral("É"), QStringLiteral("E"))
        .replace(QStringLiteral("Í"), QStringLiteral("I"))
        .replace(QStringLiteral("Ó"), QStringLiteral("O"))
        .replace(QStringLiteral("Ú"), QStringLiteral("U"));

    std::unique_ptr<TServicePAC> client;
    if (key == QLatin1String("SOLUCIONFACTIBLE"))
        client = Create<TServicePACSolucionFactible>();
    else if (key == QLatin1String("DIVERZA"))
        client = Create<TServicePACDiverza>();
    else if (key == QLatin1String("SIFEI"))
        client = Create<TServicePACSifei>();
    else if (key == QLatin1String("EKOMERCIO"))
        client = Create<TServicePACEkomercio>();
    else if (key == QLatin1String("EKOMERCIOSUC"))
        client = Create<TServicePACEkomercioSUC>();
    else if (key == QLatin1String("EDICOM"))
        client = Create<TServicePACEdicom>();
    else if (key == QLatin1String("FEL"))
        client = Create<TServicePACFEL>();
    else
        throw Exception(QStringLiteral("PAC: \"") + AName + QStringLiteral("\", not supported"));
    return client;
}

// ---------------------------------------------------------------------------------------------

TCFDEngine& TServicePAC::Engine() const
{
    if (FCFDEngine == nullptr)
        throw Exception(QStringLiteral("The PAC client has no CFDI engine"));
    return *FCFDEngine;
}

TXmlObject& TServicePAC::EngineXml() const
{
    // XPath is set up again on every call, so cfdi and tfd are always registered, whatever the
    // engine's document was used for last.
    TXmlObject& xml = *Engine().XmlObject();
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
    return xml;
}

TServicePAC::TCancellationCredentials TServicePAC::CancellationCredentials() const
{
    const TPAC& pac = Engine().PAC();
    // Each of the three values falls back on its own to the general one when its
    // cancellation-specific value is empty.
    return {pac.CancellationWsdl.isEmpty() ? pac.Wsdl : pac.CancellationWsdl,
            pac.CancellationUser.isEmpty() ? pac.User : pac.CancellationUser,
            pac.CancellationPassword.isEmpty() ? pac.Password : pac.CancellationPassword};
}

QString TServicePAC::EnginePFX() const
{
    return CreatePFX(Engine().PublicKey(), Engine().PrivateKey(), Engine().PasswordPrivateKey());
}

void TServicePAC::DoCallback(const QString& AText, int AKind)
{
    if (FCallback)
        FCallback(AKind, AText, int(AText.size()));
}

void TServicePAC::SetStampedXML(const QString& AXml)
{
    // The answer is parsed apart from the engine's document, so the document sent is still there
    // to compare against.
    TLibXml2Object stamped;
    bool parsed = true;
    try {
        stamped.Load(AXml);
    } catch (const EXmlException&) {
        parsed = false;
    }
    // Another document never goes further, nor to the callback that keeps what was stamped.
    if (parsed)
        CheckStampedDocument(stamped);
    Engine().SetPACResponseOK(true);
    DoCallback(AXml, 3);
    // The engine's document is replaced by the stamped one last. Before this point FactsOf could
    // still read the document sent.
    Engine().XmlObject()->Load(AXml);
}

namespace {

// What identifies a CFDI and its stamp, read without failing on what is missing (3.3 and 3.2
// attribute names).
struct TDocumentFacts {
    QString Sello;
    QString Rfc;
    QString Total;
    QString Serie;
    QString Folio;
    QString UUID;
    QString SelloCFD;
    bool Stamped = false;
};

QString AttributeOf(const TXmlNode& ANode, const char* AName, const char* AOldName)
{
    if (ANode.PtrNode == nullptr)
        return QString();
    const QString name = QString::fromLatin1(AName);
    if (ANode.HasAttribute(name))
        return ANode.GetAttribute(name);
    return ANode.GetAttribute(QString::fromLatin1(AOldName));
}

TDocumentFacts FactsOf(TXmlObject& ADocument)
{
    ADocument.XPathInit();
    ADocument.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    ADocument.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
    TDocumentFacts facts;
    const TXmlNodeList roots = ADocument.SelectNodes(QStringLiteral("/cfdi:Comprobante"));
    // value(0) on an empty list gives a node with no PtrNode, which AttributeOf turns into empty
    // values instead of failing.
    const TXmlNode root = roots.Item.value(0);
    facts.Sello = AttributeOf(root, "Sello", "sello");
    facts.Total = AttributeOf(root, "Total", "total");
    facts.Serie = AttributeOf(root, "Serie", "serie");
    facts.Folio = AttributeOf(root, "Folio", "folio");
    facts.Rfc = AttributeOf(ADocument.SelectNodes(QStringLiteral("/cfdi:Comprobante/cfdi:Emisor")).Item.value(0), "Rfc", "rfc");
    const TXmlNodeList stamps = ADocument.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital"));
    facts.Stamped = stamps.Length > 0;
    facts.UUID = AttributeOf(stamps.Item.value(0), "UUID", "UUID");
    facts.SelloCFD = AttributeOf(stamps.Item.value(0), "SelloCFD", "selloCFD");
    return facts;
}

QString Described(const TDocumentFacts& AFacts)
{
    // Serie "A" and Folio "15" give "A-15". With no Serie it gives just "15".
    const QString folio = AFacts.Serie.isEmpty() ? AFacts.Folio : AFacts.Serie + QLatin1Char('-') + AFacts.Folio;
    return QStringLiteral("issuer %1, total %2, folio %3").arg(AFacts.Rfc, AFacts.Total, folio);
}

} // namespace

void TServicePAC::CheckStampedDocument(TXmlObject& AStamped)
{
    const TDocumentFacts sent = FactsOf(*Engine().XmlObject());
    const TDocumentFacts got = FactsOf(AStamped);
    const QString reference = Engine().CFDiDocUUID().isEmpty() ? QString() : QStringLiteral(" (document %1)").arg(Engine().CFDiDocUUID());
    // The stamp must exist and carry a UUID before any comparison makes sense.
    if (!got.Stamped || got.UUID.isEmpty())
        throw PACTimbreException(QString(), QStringLiteral("%1 returned a document without a stamp (no TimbreFiscalDigital UUID) for the CFDI sent%2: %3")
                                                .arg(ProviderName(), reference, Described(got)));
    QStringList differs;
    if (got.Sello != sent.Sello)
        differs << QStringLiteral("Sello");
    // The stamp's SelloCFD repeats the seal of the document it stamps, so it is held against the
    // Sello sent, not against the Sello returned.
    if (got.SelloCFD != sent.Sello)
        differs << QStringLiteral("SelloCFD");
    if (got.Rfc != sent.Rfc)
        differs << QStringLiteral("issuer RFC");
    if (got.Total != sent.Total)
        differs << QStringLiteral("total");
    // Serie and Folio are reported together as one "folio" difference.
    if (got.Serie != sent.Serie || got.Folio != sent.Folio)
        differs << QStringLiteral("folio");
    if (differs.isEmpty())
        return;
    // The UUID of the sent document, when it was stamped before, names it best.
    const QString sentName = sent.UUID.isEmpty() ? QStringLiteral("the CFDI sent%1").arg(reference)
                                                 : QStringLiteral("the CFDI %1 sent%2").arg(sent.UUID, reference);
    throw PACTimbreException(QString(), QStringLiteral("%1 returned the stamp %2 on another document than %3 (%4 differ): sent %5; returned %6")
                                            .arg(ProviderName(), got.UUID, sentName, differs.join(QStringLiteral(", ")), Described(sent),
                                                 Described(got)));
}

// The first of the three paths found gives the status, so Folios/EstatusUUID wins over CodEstatus.
// 201 and 202 are accepted; 202 means the folio was already cancelled.
void TServicePAC::CheckAcknowledgement(TXmlObject& AAcuse)
{
    AAcuse.XPathInit();
    AAcuse.XPathRegisterNameSpace(QStringLiteral("can"), SATCancelationNamespace());
    QString status;
    for (const char* path : {"//can:Folios/can:EstatusUUID", "//Acuse/@CodEstatus", "//can:Acuse/@CodEstatus"}) {
        const QString xpath = QString::fromLatin1(path);
        if (AAcuse.ExistsNode(xpath)) {
            status = AAcuse.GetNodeValue(xpath).trimmed();
            break;
        }
    }
    // No status at all is an unreadable acknowledgement, a different exception from a refusal by
    // code.
    if (status.isEmpty())
        throw PACCancelacionException(status, GetCancelCodeMessage(status));
    if (status != QLatin1String("201") && status != QLatin1String("202"))
        throw EPACCancellationRefused(status, GetCancelCodeMessage(status));
}

QString TServicePAC::OptionalValue(TXmlObject& ADocument, const QString& AXPath)
{
    return ADocument.ExistsNode(AXPath) ? ADocument.GetNodeValue(AXPath) : QString();
}

// Reads FxmlSOAPResponse and reports with the FLast* values, so it is only meaningful after
// SendSOAP. A missing node throws EHttpException naming the service, the operation and the status.
QString TServicePAC::RequiredValue(const QString& AXPath, const QString& AWhat)
{
    TXmlObject& answer = *FxmlSOAPResponse;
    if (!answer.ExistsNode(AXPath))
        RaiseUnreadableAnswer(FLastService, FLastOperation, FLastStatus, QStringLiteral("the answer holds no ") + AWhat);
    return answer.GetNodeValue(AXPath);
}

void TServicePAC::RequestStamping()
{
    Initialize();
    // The OK flag is cleared before a new attempt. Only SetStampedXML sets it again.
    Engine().SetPACResponseOK(false);
}

void TServicePAC::DoRequestVoiding()
{
    Initialize();
    // These are the values before the SAT is asked. RequestVoiding overwrites them with the
    // query's answer.
    Engine().SetVoidStatus(QStringLiteral("Cancelado"));
    Engine().SetVoidState(QString());
}

void TServicePAC::RequestVoiding()
{
    DoRequestVoiding();
    const TQueryCFDiResponse status = RequestQueryCFDi();
    Engine().SetVoidStatus(status.EstatusCancelacion);
    Engine().SetVoidState(status.Estado);
    // When the SAT rejects the request, the voiding fails as a business rule. The engine already
    // holds the SAT's status, so the caller can show it.
    if (status.EstatusCancelacion == QLatin1String("Solicitud rechazada"))
        throw EBusinessRuleException(status.EstatusCancelacion);
}

// ---------------------------------------------------------------------------------------------
// The exchange

THttpResponse TServicePAC::Transmit(const THttpExchange& AExchange)
{
    THttpRequest request;
    request.Method = AExchange.Method;
    request.Url = AExchange.Address;
    request.Headers.append({QByteArrayLiteral("Accept"), AExchange.Accept.toUtf8()});
    request.Headers.append({QByteArrayLiteral("Content-Type"), AExchange.ContentType.toUtf8()});
    if (!AExchange.HeaderLine.isEmpty()) {
        const qsizetype colon = AExchange.HeaderLine.indexOf(QLatin1Char(':'));
        // Split at the first colon: "SOAPAction: \"x:y\"" gives the name "SOAPAction" and the
        // value "\"x:y\"". A line without a colon (-1) gives the whole line as both name and
        // value.
        request.Headers.append({AExchange.HeaderLine.left(colon).trimmed().toUtf8(), AExchange.HeaderLine.mid(colon + 1).trimmed().toUtf8()});
    }
    if (AExchange.AcceptEncoding)
        request.AcceptEncoding = "gzip,deflate";
    request.Body = AExchange.Body;

    // Cleared first, so a failed exchange leaves nothing from the previous answer behind.
    FResponse.clear();
    FResponseBody.clear();
    DoCallback(QString(), 5);
    QByteArray sent;
    THttpResponse response;
    try {
        response = FHttp.Send(request, &sent);
    } catch (const EHttpException&) {
        // Headers that were sent are still reported before the exception goes on. The masked body
        // stands in for the real one.
        if (!sent.isEmpty()) {
            FInterceptBuffer = AnsiDecode(sent) + AExchange.MaskedBody;
            DoCallback(FInterceptBuffer, 1);
        }
        throw;
    }
    // The callback sees the header lines that went out followed by the masked body, never the
    // bytes actually sent.
    FInterceptBuffer = AnsiDecode(sent) + AExchange.MaskedBody;
    DoCallback(FInterceptBuffer, 1);
    FResponseBody = response.Body;
    FResponse = AnsiDecode(response.Body);
    FInterceptBuffer = AnsiDecode(response.HeaderText) + FResponse;
    DoCallback(FInterceptBuffer, 2);
    // An error status is reported a second time as the body alone.
    if (response.StatusCode >= 300)
        DoCallback(FResponse, 4);
    return response;
}

void TServicePAC::SendSOAP(TXmlObject& ARequest, const TSoapCall& ACall, const QStringList& ASecretPaths)
{
    THttpExchange exchange;
    exchange.Address = ACall.Address;
    exchange.ContentType = WithCharset(ACall.ContentType);
    if (ACall.AcceptHtml)
        exchange.Accept = QStringLiteral("text/html, */*");
    exchange.AcceptEncoding = ACall.AcceptEncoding;
    exchange.HeaderLine = ACall.HeaderLine;
    const QString text = ARequest.GetText();
    exchange.Body = text.toUtf8();
    // The callback's copy shows no secret; what goes out is unchanged.
    if (ASecretPaths.isEmpty()) {
        // Without secret paths the masked copy is the request text itself.
        exchange.MaskedBody = text;
    } else {
        // The text to send was taken above, before masking. ARequest itself keeps the masked
        // values after this call.
        for (const QString& path : ASecretPaths)
            ARequest.SetNodeValue(path, QString::fromLatin1(kPACMaskedSecret));
        exchange.MaskedBody = ARequest.GetText();
    }

    const THttpResponse response = Transmit(exchange);
    const QString service = ACall.Service.isEmpty() ? ProviderName() : ACall.Service;
    FLastService = service;
    FLastOperation = ACall.Operation;
    // Only the status and reason are kept. They are what later errors from RequiredValue or
    // RaiseUnreadableAnswer quote.
    FLastStatus = THttpResponse{response.StatusCode, response.StatusText, {}, {}};
    if (response.StatusCode < 300) {
        // A success with a blank body is unreadable: there is nothing to load.
        if (response.Body.trimmed().isEmpty())
            RaiseUnreadableAnswer(service, ACall.Operation, response, QStringLiteral("empty answer"));
        try {
            LoadAnswer(*FxmlSOAPResponse, RepairUTF8Text(FResponse));
        } catch (const EXmlException& e) {
            RaiseUnreadableAnswer(service, ACall.Operation, response, QStringLiteral("incomplete or malformed answer"), e.Message());
        }
    } else {
        // An error answer is read like any other (a SOAP fault comes with status 500); one that
        // carries no SOAP envelope (nothing, text, a proxy's HTML page) says nothing more than
        // its status.
        const QString body = ACall.RepairErrorBody ? RepairUTF8Text(FResponse) : FResponse;
        if (body.trimmed().isEmpty())
            throw EHttpError(response.StatusCode, response.StatusText, response.Body);
        try {
            LoadAnswer(*FxmlSOAPResponse, body);
        } catch (const EXmlException&) {
            throw EHttpError(response.StatusCode, response.StatusText, response.Body);
        }
        // Only the local name is compared, so "soap:Envelope", "S:Envelope" and "Envelope" all
        // pass. Any other root is treated as a plain HTTP error.
        if (FxmlSOAPResponse->Root().GetName().section(QLatin1Char(':'), -1) != QLatin1String("Envelope"))
            throw EHttpError(response.StatusCode, response.StatusText, response.Body);
    }
    // The answer's XPath context is reset, so callers register their prefixes on a fresh context.
    FxmlSOAPResponse->XPathInit();
}

void TServicePAC::RaiseUnreadableAnswer(const QString& AService, const QString& AOperation, const THttpResponse& AResponse,
                                        const QString& AWhat, const QString& ADetail)
{
    const QString status = AResponse.StatusText.isEmpty() ? QStringLiteral("HTTP %1").arg(AResponse.StatusCode)
                                                          : QStringLiteral("HTTP %1 %2").arg(AResponse.StatusCode).arg(AResponse.StatusText);
    // For example "SAT Consulta: empty answer (HTTP 200 OK)", followed by ": detail" when the
    // detail has text left after simplifying.
    QString message = QStringLiteral("%1 %2: %3 (%4)").arg(AService, AOperation, AWhat, status);
    const QString detail = ADetail.simplified();
    if (!detail.isEmpty())
        message += QStringLiteral(": ") + detail;
    throw EHttpException(message);
}

TServicePAC::TSoapFault TServicePAC::ReadSoapFault()
{
    TXmlObject& answer = *FxmlSOAPResponse;
    // Prefixes of our own, so that no prefix of the operation's is changed.
    answer.XPathRegisterNameSpace(QStringLiteral("qtvsoap11"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("qtvsoap12"), Soap12EnvelopeNamespace());
    TSoapFault fault;
    // SOAP 1.1 and unqualified faults are looked for first; only when none exists is SOAP 1.2
    // tried.
    TXmlNodeList faults = answer.SelectNodes(QStringLiteral("//qtvsoap11:Fault | //Fault"));
    const bool soap12 = faults.Length == 0;
    if (soap12)
        faults = answer.SelectNodes(QStringLiteral("//qtvsoap12:Fault"));
    // No fault gives Found false with empty fields, which callers can tell apart from an empty
    // fault.
    if (faults.Length == 0)
        return fault;
    const TXmlNode node = faults.Item.first();
    // The text of the first element that the path selects below the fault; AFound tells whether
    // there was one.
    auto text = [&node](const QString& APath, bool* AFound = nullptr) {
        TXmlNodeList list;
        node.SelectNodes(APath, &list);
        if (AFound != nullptr)
            *AFound = list.Length > 0;
        return list.Length > 0 ? list.Item.first().GetContent() : QString();
    };
    fault.Found = true;
    if (soap12) {
        fault.Code = text(QStringLiteral("qtvsoap12:Code/qtvsoap12:Value"));
        fault.Text = text(QStringLiteral("qtvsoap12:Reason/qtvsoap12:Text"));
        fault.Detail = text(QStringLiteral("qtvsoap12:Detail"), &fault.HasDetail);
    } else {
        // SOAP 1.1 children are matched by local name, so they are found in or out of a namespace.
        fault.Code = text(QStringLiteral("*[local-name()='faultcode']"));
        fault.Text = text(QStringLiteral("*[local-name()='faultstring']"));
        fault.Detail = text(QStringLiteral("*[local-name()='detail']"), &fault.HasDetail);
    }
    return fault;
}

void TServicePAC::LoadAnswer(TXmlObject& ADocument, const QString& AText)
{
    ADocument.Load(AText);
}

// Finds the root element's local name without parsing. Whitespace, a byte order mark, comments,
// the declaration, processing instructions and a document type are skipped. For "<?xml
// version=\"1.0\"?><s:Envelope xmlns:s=...>" it returns "Envelope".
QString TServicePAC::RootElementName(const QString& AXml)
{
    qsizetype i = 0;
    const qsizetype n = AXml.size();
    while (i < n) {
        if (AXml[i].isSpace() || AXml[i] == QChar(0xFEFF)) {
            ++i;
        } else if (AXml.mid(i, 4) == QLatin1String("<!--")) {
            const qsizetype end = AXml.indexOf(QLatin1String("-->"), i + 4);
            // An unclosed comment gives no name.
            if (end < 0)
                return QString();
            i = end + 3;
        } else if (AXml.mid(i, 2) == QLatin1String("<?") || AXml.mid(i, 2) == QLatin1String("<!")) {
            // A declaration, a processing instruction or a document type (an internal subset
            // in brackets is passed over as a whole).
            qsizetype end = i + 2;
            int brackets = 0;
            // Brackets are counted so that a '>' inside a document type's internal subset does not
            // end it early.
            while (end < n && (AXml[end] != QLatin1Char('>') || brackets > 0)) {
                if (AXml[end] == QLatin1Char('['))
                    ++brackets;
                else if (AXml[end] == QLatin1Char(']'))
                    --brackets;
                ++end;
            }
            i = end + 1;
        } else if (AXml[i] == QLatin1Char('<')) {
            qsizetype end = i + 1;
            while (end < n && !AXml[end].isSpace() && AXml[end] != QLatin1Char('>') && AXml[end] != QLatin1Char('/'))
                ++end;
            const QString name = AXml.mid(i + 1, end - i - 1);
            // With no colon, indexOf gives -1 and the whole name is kept.
            return name.mid(name.indexOf(QLatin1Char(':')) + 1);
        } else {
            // Text before the first element means the input is not XML, and no name is returned.
            return QString();
        }
    }
    return QString();
}

void TServicePAC::AppendCDATA(TXmlObject& ADocument, const QString& AXPath, const QString& AText)
{
    // The CDATA node is created before the lookup. The expression goes in as character data, so
    // its "&" and "=" need no escaping.
    const TXmlNode section = ADocument.NewCDATABlock(AText);
    const TXmlNodeList nodes = ADocument.SelectNodes(AXPath);
    if (nodes.Length == 0)
        throw ELibXml2Error(QStringLiteral("Error: Empty result for XPath expression ") + AXPath);
    nodes.Item.first().Add(section);
}

// ---------------------------------------------------------------------------------------------
// The SAT status query

QString TServicePAC::GetSOAPRequestConsulta()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}},
                        QStringLiteral("      <tem:Consulta>\r\n"
                                       "         <tem:expresionImpresa></tem:expresionImpresa>\r\n"
                                       "      </tem:Consulta>\r\n"));
}

TQueryCFDiResponse TServicePAC::RequestQueryCFDi()
{
    Initialize();
    FResponse.clear();
    const TPAC& pac = Engine().PAC();
    // An address set on the PAC takes precedence over the one in the settings.
    const QString address = pac.QueryCFDiWsdl.isEmpty() ? ServicePACSettings().QueryCFDiAddress : pac.QueryCFDiWsdl;

    TXmlObject& cfdi = EngineXml();
    const QString emisor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/cfdi:Emisor/@Rfc"));
    const QString receptor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/cfdi:Receptor/@Rfc"));
    const QString total = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/@Total"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    // An "&" inside an RFC would end its parameter: the SAT's standard for the printed expression
    // writes it "&amp;", so that both RFCs arrive whole.
    const auto rfc = [](QString AText) { return AText.replace(QLatin1Char('&'), QLatin1String("&amp;")); };
    // RFCs "ABC010101AAA" and "XAXX010101000", total "116.00" and a UUID give
    // "?re=ABC010101AAA&rr=XAXX010101000&tt=116.00&id=" followed by the UUID.
    const QString expression = FormatParams(QStringLiteral("?re={0}&rr={1}&tt={2}&id={3}"), {rfc(emisor), rfc(receptor), total, uuid});

    // A fresh query document each time: the expression is appended, never written twice.
    TXmlObject& request = *FxmlSOAPRequestConsulta;
    // Reloading the template discards the CDATA that an earlier query appended, which would
    // otherwise be added to.
    request.Load(GetSOAPRequestConsulta());
    request.XPathInit();
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    AppendCDATA(request, QStringLiteral("//tem:Consulta/tem:expresionImpresa"), expression);

    TSoapCall call;
    call.Service = QStringLiteral("SAT");
    call.Operation = QStringLiteral("Consulta");
    call.Address = address;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    call.AcceptEncoding = true;
    call.HeaderLine = QStringLiteral("SOAPAction: \"") + TempuriNamespace() + QStringLiteral("IConsultaCFDIService/Consulta\"");
    // An error answer from the SAT is read as received, without the UTF-8 repair.
    call.RepairErrorBody = false;
    SendSOAP(request, call);

    TXmlObject& answer = *FxmlSOAPResponse;
    // Registered after SendSOAP reset the XPath context. The prefixes match the SAT's contract: S
    // for the envelope, tem for the service, a for the result fields.
    answer.XPathRegisterNameSpace(QStringLiteral("S"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("a"), SATConsultaContractNamespace());
    RaiseSoapFault<PACCancelacionException>();
    // A page or an envelope of another contract (a maintenance page answered with 200) is no status.
    if (!answer.ExistsNode(QStringLiteral("//tem:ConsultaResult")))
        RaiseUnreadableAnswer(FLastService, FLastOperation, FLastStatus, QStringLiteral("the answer holds no ConsultaResult"));
    // The state is the status; the other texts are what the SAT says, empty when it says nothing.
    const auto optional = [&answer](const QString& AXPath) { return answer.ExistsNode(AXPath) ? answer.GetNodeValue(AXPath) : QString(); };
    TQueryCFDiResponse result;
    // Estado is the only field that must be present. Without it the query fails as an unreadable
    // answer.
    result.Estado = RequiredValue(QStringLiteral("//tem:ConsultaResult/a:Estado"), QStringLiteral("Estado in its ConsultaResult"));
    result.CodigoEstatus = optional(QStringLiteral("//tem:ConsultaResult/a:CodigoEstatus"));
    result.EsCancelable = optional(QStringLiteral("//tem:ConsultaResult/a:EsCancelable"));
    result.EstatusCancelacion = optional(QStringLiteral("//tem:ConsultaResult/a:EstatusCancelacion"));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Shared routines

QString TServicePAC::GetCancelCodeMessage(const QString& ACode)
{
    // A linear search over a dozen codes. An unknown code, 201 included, gives an empty text.
    static const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("202"), QStringLiteral("El folio ya se había cancelado previamente")},
        {QStringLiteral("203"), QStringLiteral("El comprobante que intenta cancelar no corresponde al contribuyente con el que se ha firmado la solicitud de cancelación")},
        {QStringLiteral("204"), QStringLiteral("El CFDI no aplica para cancelación")},
        {QStringLiteral("205"), QStringLiteral("No se encuentra el folio del CFDI para su cancelación")},
        {QStringLiteral("301"), QStringLiteral("XML mal formado")},
        {QStringLiteral("302"), QStringLiteral("Sello mal formado o inválido")},
        {QStringLiteral("303"), QStringLiteral("Sello no corresponde a emisor o caduco")},
        {QStringLiteral("304"), QStringLiteral("Certificado revocado o caduco ")},
        {QStringLiteral("305"), QStringLiteral("La fecha de emisión no está dentro de la vigencia del CSD del Emisor")},
        {QStringLiteral("306"), QStringLiteral("El certificado no es de tipo CSD")},
        {QStringLiteral("307"), QStringLiteral("El CFDI contiene un timbre previo")},
        {QStringLiteral("308"), QStringLiteral("Certificado no expedido por el SAT")},
    };
    for (const auto& [code, text] : texts)
        if (code == ACode)
            return text;
    return QString();
}

namespace {

// Each owned OpenSSL object of CreatePFX lives here, so that every exit, thrown or returned, frees
// what was made. The destructor frees in reverse order of creation, and OpenSSL's free functions
// accept null for parts never made.
struct TPfxParts {
    X509* Certificate = nullptr;
    BIO* KeyBIO = nullptr;
    X509_SIG* EncryptedKey = nullptr;
    PKCS8_PRIV_KEY_INFO* KeyInfo = nullptr;
    EVP_PKEY* Key = nullptr;
    BIO* Output = nullptr;
    PKCS12* Bundle = nullptr;
    ~TPfxParts()
    {
        PKCS12_free(Bundle);
        BIO_free_all(Output);
        EVP_PKEY_free(Key);
        PKCS8_PRIV_KEY_INFO_free(KeyInfo);
        X509_SIG_free(EncryptedKey);
        BIO_free(KeyBIO);
        X509_free(Certificate);
        // Leaves no error of this run for the next user of OpenSSL on the thread.
        UnloadLibeay32();
    }
};

} // namespace

QString TServicePAC::CreatePFX(const QByteArray& APublicKey, const QByteArray& APrivateKey, const QString& APassword)
{
    // The library is loaded and the algorithms added before any decoding, since the PKCS#8
    // decryption and the PKCS#12 ciphers need them.
    LoadLibeay32();
    AddAllAlgorithms();
    TPfxParts parts;

    BIO* certificateBIO = BytesToBIO(APublicKey);
    // The certificate is read as DER from a temporary BIO that is freed at once.
    parts.Certificate = d2i_X509_bio(certificateBIO, nullptr);
    BIO_free(certificateBIO);
    if (parts.Certificate == nullptr)
        throw EOpenSSL(QStringLiteral("Unable to load certificate."));

    parts.KeyBIO = BytesToBIO(APrivateKey);
    parts.EncryptedKey = d2i_PKCS8_bio(parts.KeyBIO, nullptr);
    if (parts.EncryptedKey == nullptr)
        throw EOpenSSL(QStringLiteral("Fail read key."));
    // The same ANSI-encoded password decrypts the key and protects the bundle.
    const QByteArray password = AnsiEncode(APassword);
    parts.KeyInfo = PKCS8Decrypt(parts.EncryptedKey, password);
    // Freed and nulled at once, so the destructor does not free it a second time.
    X509_SIG_free(parts.EncryptedKey);
    parts.EncryptedKey = nullptr;
    if (parts.KeyInfo == nullptr)
        throw EOpenSSL(QStringLiteral("Fail decrypt key."));
    parts.Key = EVP_PKCS82PKEY(parts.KeyInfo);
    if (parts.Key == nullptr)
        throw EOpenSSL(QStringLiteral("Fail convert key."));
    BIO_free(parts.KeyBIO);
    parts.KeyBIO = nullptr;

    parts.Output = BIO_new(BIO_s_mem());
    if (parts.Output == nullptr)
        throw EOpenSSL(QStringLiteral("Fail open output memory."));
    // Key under 3DES, certificate under RC2-40 (the legacy provider), 2048 iterations, no MAC.
    parts.Bundle = PKCS12_create(password.constData(), nullptr, parts.Key, parts.Certificate, nullptr,
                                 NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And40BitRC2_CBC, 2048, -1, 0);
    if (parts.Bundle == nullptr)
        throw EOpenSSL(QStringLiteral("Fail to create pfx file."));
    if (i2d_PKCS12_bio(parts.Output, parts.Bundle) != 1)
        throw EOpenSSL(QStringLiteral("Fail to create pfx file."));
    // The result is the DER PKCS#12 bundle, Base64-encoded.
    return GlobalBase64Encoding().EncodeBytesToString(BIOToBytes(parts.Output));
}

QString TServicePAC::ZipBase64(const QByteArray& ABytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty in-memory source becomes the archive's target, so nothing touches the disk.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (archive == nullptr) {
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        if (target)
            zip_source_free(target);
        throw EZipException(QStringLiteral("Cannot create ZIP archive: %1").arg(text));
    }
    zip_error_fini(&error);
    // The archive's bytes are read from the target once the archive is closed.
    zip_source_keep(target);
    // Frees both the archive and the kept target before throwing, since neither is owned by
    // anything else at that point.
    auto fail = [&](const QString& AWhat) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(target);
        throw EZipException(QStringLiteral("%1: %2").arg(AWhat, text));
    };
    // The entry reads ABytes in place without a copy, so ABytes must stay alive until zip_close
    // has written the archive.
    zip_source_t* content = zip_source_buffer(archive, ABytes.constData(), zip_uint64_t(ABytes.size()), 0);
    if (content == nullptr)
        fail(QStringLiteral("Cannot add ZIP entry"));
    const zip_int64_t index = zip_file_add(archive, "cfdi.xml", content, ZIP_FL_OVERWRITE);
    if (index < 0) {
        // A source that zip_file_add refused stays with the caller, so it is freed here.
        zip_source_free(content);
        fail(QStringLiteral("Cannot add ZIP entry"));
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) != 0)
        fail(QStringLiteral("Cannot set ZIP compression"));
    if (zip_close(archive) != 0)
        fail(QStringLiteral("Cannot write ZIP archive"));

    QByteArray bytes;
    // The archive is read back from the start after seeking to the end to learn its size. A short
    // read shrinks the buffer to what came.
    if (zip_source_open(target) == 0) {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        if (size > 0) {
            bytes.resize(size);
            const zip_int64_t read = zip_source_read(target, bytes.data(), zip_uint64_t(size));
            bytes.resize(read < 0 ? 0 : read);
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    // An archive that cannot be read back, or is empty, is treated as one that could not be
    // written.
    if (bytes.isEmpty())
        throw EZipException(QStringLiteral("Cannot write ZIP archive"));
    return GlobalBase64Encoding().EncodeBytesToString(bytes);
}

QString TServicePAC::UnzipBase64(const QString& ABase64)
{
    return QString::fromUtf8(TUtil::UnZip(GlobalBase64Encoding().DecodeStringToBytes(ABase64)));
}

QString TServicePAC::UnzipAnswer(const QString& ABase64, const QString& AOperation) const
{
    try {
        return UnzipBase64(ABase64);
    } catch (EZipException& e) {
        // The same exception is passed on with the provider and the operation put in front of its
        // message.
        e.SetMessage(QStringLiteral("%1 %2: %3").arg(ProviderName(), AOperation, e.Message()));
        throw;
    }
}
