// The SOAP providers against their HTTPS stand-ins: one table per provider with every answer
// branch of its stamping and cancellation (the SAT status query following each cancellation),
// and what the stand-ins recorded of each request.
#include "PacTestSupport.h"

#include "common/bre/BusinessRuleException.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"

namespace {

using TProviders = TPacTest;
using TOp = TPacTest::TOp;

const QString SatPath = QStringLiteral("/ConsultaCFDIService.svc");
const QString Soap11 = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// Puts embedded XML (an acknowledgement, a stamped CFDI or an Error document) into an answer as
// escaped text of one element, so the provider must unescape and parse it a second time rather
// than find it as child elements.
QString Escaped(const QString& AText)
{
    return XmlEscape(AText);
}

// Builds the compressed Base64 form that the Sifei and Edicom answers carry. The text is turned
// into UTF-8 bytes first and then passed to ZipBase64; SolucionFactible instead gets plain Base64
// of the CFDI.
QString Zipped(const QString& AText)
{
    return TServicePAC::ZipBase64(AText.toUtf8());
}

// ---- SolucionFactible

QByteArray SFStamp(const QString& AStatus, const QString& AMessage, const QString& AResultStatus, const QString& AResultMessage,
                   const QString& ACfdi)
{
    // Each multi-argument arg call fills %1 to %6 in argument order, whatever their order in the
    // template: %1 the namespace (the result items use it plus /xsd), %2 and %3 the outer status
    // and message, %4 and %5 the result's status and message, %6 the stamped CFDI. The rows show
    // the outer status is checked first: outer 500 reports its own message even though the result
    // says 200.
    return Envelope(QStringLiteral("<ns:timbrarBase64Response xmlns:ns=\"%1\"><ns:return xmlns:ax25=\"%1/xsd\"><ax25:mensaje>%3</ax25:mensaje>"
                                   "<ax25:resultados><ax25:cfdiTimbrado>%6</ax25:cfdiTimbrado><ax25:mensaje>%5</ax25:mensaje>"
                                   "<ax25:status>%4</ax25:status></ax25:resultados><ax25:status>%2</ax25:status></ns:return>"
                                   "</ns:timbrarBase64Response>")
                        .arg(PACNamespaces::SolucionFactibleTimbrado(), AStatus, AMessage, AResultStatus, AResultMessage, ACfdi));
}

// The acknowledgement goes into acuseSat as given. Rows pass Base64(acuse) and expect the decoded
// acuse to be stored, so the provider must decode it.
QByteArray SFCancel(const QString& AStatus, const QString& AMessage, const QString& AAcuse)
{
    return Envelope(QStringLiteral("<ns:cancelarResponse xmlns:ns=\"%1\"><ns:return xmlns:ax=\"%2\"><ax:acuseSat>%5</ax:acuseSat>"
                                   "<ax:mensaje>%4</ax:mensaje><ax:status>%3</ax:status></ns:return></ns:cancelarResponse>")
                        .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd(), AStatus, AMessage, AAcuse));
}

// Error answers that are not SOAP faults still yield a code and a message. A SOAP fault with HTTP
// 500 yields faultcode and faultstring. An answer with no return/status raises EHttpException
// naming the HTTP status. An empty 502 body raises EHttpError. In cancel rows that fail before a
// SAT status is read, the expected status text stays Cancelado.
TEST_F(TProviders, SolucionFactible)
{
    // Plain Base64 of the stamped CFDI, as SolucionFactible returns it in cfdiTimbrado.
    const QString stamped = Base64(StampedSent());
    // The acknowledgement with folio status 201, which every successful cancel row in this test
    // uses.
    const QString acuse = Acuse(QStringLiteral("201"));
    // Row fields in order: name, operation, the PAC answers served in order, the SAT answers, the
    // expected exception class and message (empty for success), the expected acknowledgement, the
    // expected status text, and an optional setup on the engine. In the 211 row no acuseSat
    // arrives, so the signature set up beforehand must survive. When the SAT rejects, an
    // EBusinessRuleException is raised but the acknowledgement is still stored.
    RunProviderTable(QStringLiteral("SolucionFactible"), {
        {"stamped", TOp::Stamp, {Xml(SFStamp("200", "OK", "200", "Timbrado", stamped))}, {}, {}, {}, {}, {}, {}},
        {"error element", TOp::Stamp,
         {Xml(Envelope(QStringLiteral("<Error><faultcode>E1</faultcode><faultstring>Usuario inválido</faultstring></Error>")))}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[E1] - Usuario inválido"), {}, {}, {}},
        {"fault with status 500", TOp::Stamp, {Xml(Fault(QStringLiteral("soapenv"), QStringLiteral("soapenv:Server"), QStringLiteral("Caído")), 500)}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[soapenv:Server] - Caído"), {}, {}, {}},
        {"service status", TOp::Stamp, {Xml(SFStamp("500", "Error de autenticación", "200", "", stamped))}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[500] - Error de autenticación"), {}, {}, {}},
        {"document status", TOp::Stamp, {Xml(SFStamp("200", "OK", "307", "El CFDI contiene un timbre previo", QString()))}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[307] - El CFDI contiene un timbre previo"), {}, {}, {}},
        {"result missing", TOp::Stamp,
         {Xml(Envelope(QStringLiteral("<ns:timbrarBase64Response xmlns:ns=\"%1\"/>").arg(PACNamespaces::SolucionFactibleTimbrado())))}, {},
         QStringLiteral("EHttpException"), QStringLiteral("SolucionFactible timbrarBase64: the answer holds no return/status (HTTP 200 OK)"), {}, {}, {}},
        {"empty error answer", TOp::Stamp, {Xml(QByteArray(), 502)}, {}, QStringLiteral("EHttpError"), QStringLiteral("HTTP 502 Bad Gateway"), {}, {}, {}},

        {"cancelled", TOp::Cancel, {Xml(SFCancel("200", "OK", Base64(acuse)))}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {},
         acuse, QStringLiteral("Cancelado sin aceptación"), {}},
        {"211 without acknowledgement keeps the signature", TOp::Cancel, {Xml(SFCancel("211", "En proceso", QString()))},
         {SatAnswer(QStringLiteral("En proceso"))}, {}, {}, QStringLiteral("anterior"), QStringLiteral("En proceso"),
         [](TCFDEngine& e) { e.SetVoidSignature(QStringLiteral("anterior")); }},
        {"refused", TOp::Cancel, {Xml(SFCancel("205", "UUID no encontrado", QString()))}, {}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[205] - UUID no encontrado"), {}, QStringLiteral("Cancelado"), {}},
        {"fault with status 500", TOp::Cancel, {Xml(Fault(QStringLiteral("soapenv"), QStringLiteral("soapenv:Client"), QStringLiteral("Sin permiso")), 500)},
         {}, QStringLiteral("PACCancelacionException"), QStringLiteral("[soapenv:Client] - Sin permiso"), {}, QStringLiteral("Cancelado"), {}},
        {"the SAT rejects", TOp::Cancel, {Xml(SFCancel("200", "OK", Base64(acuse)))}, {SatAnswer(QStringLiteral("Solicitud rechazada"))},
         QStringLiteral("EBusinessRuleException"), QStringLiteral("Solicitud rechazada"), acuse, QStringLiteral("Solicitud rechazada"), {}},
        {"the SAT's fault", TOp::Cancel, {Xml(SFCancel("200", "OK", Base64(acuse)))},
         {Xml(Fault(QStringLiteral("s"), QStringLiteral("a:Fallo"), QStringLiteral("Servicio no disponible")), 500)}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[a:Fallo] - Servicio no disponible"), acuse, QStringLiteral("Cancelado"), {}},
    });
}

// ---- Sifei

QByteArray SifeiStamp(const QString& AReturn)
{
    // The CFDI arrives as zipped Base64 directly in return, with no status elements. Success is
    // judged only by the absence of a fault.
    return Envelope(QStringLiteral("<ns2:getCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:getCFDIResponse>").arg(PACNamespaces::SifeiTimbrado(), AReturn),
                    QStringLiteral("S"));
}

QByteArray SifeiCancel(const QString& AAcuse)
{
    // The acknowledgement XML travels escaped inside return. The expected stored value is
    // FacadeText of it, not the raw string.
    return Envelope(QStringLiteral("<ns2:cancelaCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:cancelaCFDIResponse>")
                        .arg(PACNamespaces::SifeiCancelacion(), Escaped(AAcuse)),
                    QStringLiteral("S"));
}

TEST_F(TProviders, Sifei)
{
    const QString acuse = Acuse(QStringLiteral("201"));
    // Written by hand with the status in the root's CodEstatus attribute and no folios. The row
    // built on it expects success, so 202 (folio cancelled before) is accepted like 201.
    const QString acuse202 = QStringLiteral("<Acuse CodEstatus=\"202\" Fecha=\"2024-03-05T10:00:00\"/>");
    // The gzip row sets the answer's Gzip flag, so the HTTP layer must decompress before parsing.
    // A SifeiException in the fault detail replaces the fault's own texts: code from codigo, then
    // error, a CRLF and message. Any other detail falls back to faultcode and faultstring. A 502
    // HTML page raises EHttpError without any XML parsing. Status 205 raises
    // EPACCancellationRefused, a different class from the fault's PACCancelacionException. An
    // acknowledgement with no status yields an empty code and an empty message.
    RunProviderTable(QStringLiteral("Sifei"), {
        {"stamped", TOp::Stamp, {Xml(SifeiStamp(Zipped(StampedSent())))}, {}, {}, {}, {}, {}, {}},
        {"stamped, answer compressed", TOp::Stamp, {[] { TScriptedAnswer a = Xml(SifeiStamp(Zipped(StampedSent()))); a.Gzip = true; return a; }()},
         {}, {}, {}, {}, {}, {}},
        {"provider's exception", TOp::Stamp,
         {Xml(Fault(QStringLiteral("S"), QStringLiteral("S:Server"), QStringLiteral("Error"),
                    QStringLiteral("<ns2:SifeiException xmlns:ns2=\"%1\"><codigo>307</codigo><error>Timbre previo</error>"
                                   "<message>El CFDI contiene un timbre previo</message></ns2:SifeiException>")
                        .arg(PACNamespaces::SifeiTimbrado())),
              500)},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[307] - Timbre previo\r\nEl CFDI contiene un timbre previo"), {}, {}, {}},
        {"plain fault", TOp::Stamp, {Xml(Fault(QStringLiteral("S"), QStringLiteral("S:Server"), QStringLiteral("Usuario bloqueado"), QStringLiteral("<x/>")), 500)},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[S:Server] - Usuario bloqueado"), {}, {}, {}},
        {"result missing", TOp::Stamp, {Xml(Envelope(QString(), QStringLiteral("S")))}, {}, QStringLiteral("EHttpException"),
         QStringLiteral("Sifei getCFDI: the answer holds no getCFDIResponse/return (HTTP 200 OK)"), {}, {}, {}},
        {"error answer that is no XML", TOp::Stamp, {Xml("<html><body>Bad gateway<br></body></html>", 502)}, {}, QStringLiteral("EHttpError"),
         QStringLiteral("HTTP 502 Bad Gateway"), {}, {}, {}},

        {"cancelled", TOp::Cancel, {Xml(SifeiCancel(acuse))}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {}, FacadeText(acuse),
         QStringLiteral("Cancelado sin aceptación"), {}},
        {"folio status", TOp::Cancel, {Xml(SifeiCancel(Acuse(QStringLiteral("205"))))}, {}, QStringLiteral("EPACCancellationRefused"),
         QStringLiteral("[205] - No se encuentra el folio del CFDI para su cancelación"), {}, QStringLiteral("Cancelado"), {}},
        {"acknowledgement of a folio cancelled before", TOp::Cancel, {Xml(SifeiCancel(acuse202))}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))},
         {}, {}, FacadeText(acuse202), QStringLiteral("Cancelado sin aceptación"), {}},
        {"no status at all", TOp::Cancel, {Xml(SifeiCancel(QStringLiteral("<Otro/>")))}, {}, QStringLiteral("PACCancelacionException"), QStringLiteral("[] - "),
         {}, QStringLiteral("Cancelado"), {}},
        {"fault", TOp::Cancel, {Xml(Fault(QStringLiteral("S"), QStringLiteral("S:Server"), QStringLiteral("PFX inválido")), 500)}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[S:Server] - PFX inválido"), {}, QStringLiteral("Cancelado"), {}},
        {"the SAT rejects", TOp::Cancel, {Xml(SifeiCancel(acuse))}, {SatAnswer(QStringLiteral("Solicitud rechazada"))},
         QStringLiteral("EBusinessRuleException"), QStringLiteral("Solicitud rechazada"), FacadeText(acuse), QStringLiteral("Solicitud rechazada"), {}},
    });
}

// ---- Ekomercio and its SUC service

QByteArray EkomercioResult(const QString& AOperation, const QString& AResult)
{
    // %1 names both the Response and Result elements, e.g. getCFDI gives
    // getCFDIResponse/getCFDIResult. These are in the Ekomercio default namespace with no prefix,
    // and the result content is escaped text.
    return Envelope(QStringLiteral("<%1Response xmlns=\"%2\"><%1Result>%3</%1Result></%1Response>").arg(AOperation, PACNamespaces::Ekomercio(), Escaped(AResult)));
}

// An error document carried inside the result text rather than as a SOAP fault. The rows expect
// its ErrorCode and ErrorMessage as code and message, for stamping and cancelling alike.
const QString EkomercioError = QStringLiteral("<Error><ErrorCode>301</ErrorCode><ErrorMessage>XML mal formado</ErrorMessage></Error>");

TEST_F(TProviders, Ekomercio)
{
    const QString acuse = Acuse(QStringLiteral("201"));
    // The fault's detail holds an empty Error element. The expected message uses faultcode and
    // faultstring, so an empty Error in the detail must not replace them.
    const QByteArray faultError = Envelope(QStringLiteral("<soapenv:Fault><faultcode>soap:Receiver</faultcode><faultstring>Credenciales inválidas</faultstring>"
                                                          "<detail><Error/></detail></soapenv:Fault>"));
    // A missing result and an empty result give distinct PACTimbreException messages with an empty
    // code. Here they raise no EHttpException as SolucionFactible and Sifei do.
    RunProviderTable(QStringLiteral("Ekomercio"), {
        {"stamped", TOp::Stamp, {Xml(EkomercioResult(QStringLiteral("getCFDI"), StampedSent()))}, {}, {}, {}, {}, {}, {}},
        {"error in the envelope", TOp::Stamp, {Xml(faultError, 500)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[soap:Receiver] - Credenciales inválidas"), {}, {}, {}},
        {"error in the result", TOp::Stamp, {Xml(EkomercioResult(QStringLiteral("getCFDI"), EkomercioError))}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[301] - XML mal formado"), {}, {}, {}},
        {"result missing", TOp::Stamp, {Xml(Envelope(QStringLiteral("<getCFDIResponse xmlns=\"%1\"/>").arg(PACNamespaces::Ekomercio())))}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[] - The PAC's answer has no getCFDIResult"), {}, {}, {}},
        {"result empty", TOp::Stamp, {Xml(EkomercioResult(QStringLiteral("getCFDI"), QString()))}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has an empty getCFDIResult"), {}, {}, {}},

        {"cancelled", TOp::Cancel, {Xml(EkomercioResult(QStringLiteral("cancelarCFDI"), acuse))}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))},
         {}, {}, FacadeText(acuse), QStringLiteral("Cancelado sin aceptación"), {}},
        {"error in the envelope", TOp::Cancel, {Xml(faultError, 500)}, {}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[soap:Receiver] - Credenciales inválidas"), {}, QStringLiteral("Cancelado"), {}},
        {"error in the result", TOp::Cancel, {Xml(EkomercioResult(QStringLiteral("cancelarCFDI"), EkomercioError))}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[301] - XML mal formado"), {}, QStringLiteral("Cancelado"), {}},
    });
}

// Estado carries true or false and Mensaje the provider's text. AExtra is inserted inside the
// Result after them, which is how XMLAcuseB64 is added.
QByteArray SucAnswer(const QString& AOperation, const QString& AEstado, const QString& AMensaje, const QString& AExtra = QString())
{
    return Envelope(QStringLiteral("<%1Response xmlns=\"http://tempuri.org/\"><%1Result><Estado>%2</Estado><Mensaje>%3</Mensaje>%4</%1Result></%1Response>")
                        .arg(AOperation, AEstado, AMensaje, AExtra));
}

// Cancellation here takes two requests, SolicitarCancelacionSUC and then ConsultaCancelacionSUC,
// each consuming the next scripted answer. A refused request therefore scripts one answer only.
TEST_F(TProviders, EkomercioSUC)
{
    // The acknowledgement arrives indented, as UTF-16 with its byte-order mark; it is kept compact.
    const QString indented = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2024-03-05T10:00:00\">\n"
                                            "  <Folios>\n    <UUID>%1</UUID>\n    <EstatusUUID>201</EstatusUUID>\n  </Folios>\n</Acuse>\n")
                                 .arg(kStampUUID);
    // FF FE is the little-endian UTF-16 byte-order mark. The next line appends size() code units
    // of two bytes each from the QString's UTF-16 buffer.
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(indented.utf16()), indented.size() * 2);
    // The form the stored acknowledgement must take: the declaration without its encoding
    // attribute, and no whitespace between elements. The namespace, the Fecha attribute and the
    // UUID are kept.
    const QString compact = QStringLiteral("<?xml version=\"1.0\"?>\n<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2024-03-05T10:00:00\">"
                                           "<Folios><UUID>%1</UUID><EstatusUUID>201</EstatusUUID></Folios></Acuse>")
                                .arg(kStampUUID);
    const QByteArray accepted = SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("true"), QStringLiteral("Solicitud recibida"));
    // Mensaje is empty and the acknowledgement is the UTF-16 byte string encoded with toBase64.
    // The provider must decode the Base64, honour the byte-order mark and compact the XML to match
    // compact.
    const QByteArray acknowledged = SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("true"), QString(),
                                              QStringLiteral("<XMLAcuseB64>%1</XMLAcuseB64>").arg(QString::fromLatin1(utf16.toBase64())));
    // Stamping reuses the plain Ekomercio getCFDI answer. When the query answers true without
    // XMLAcuseB64, the expected acknowledgement is empty even though the setup stored anterior,
    // unlike the SolucionFactible 211 row, which keeps it. The no-token row scripts no answers and
    // expects an Exception, so the token is checked before any request.
    RunProviderTable(QStringLiteral("EkomercioSUC"), {
        {"stamped as the plain service", TOp::Stamp, {Xml(EkomercioResult(QStringLiteral("getCFDI"), StampedSent()))}, {}, {}, {}, {}, {}, {}},
        {"cancelled and acknowledged", TOp::Cancel, {Xml(accepted), Xml(acknowledged)}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {},
         compact, QStringLiteral("Cancelado sin aceptación"), {}},
        {"no acknowledgement yet", TOp::Cancel,
         {Xml(accepted), Xml(SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("true"), QStringLiteral("En proceso")))},
         {SatAnswer(QStringLiteral("En proceso"))}, {}, {}, QString(), QStringLiteral("En proceso"),
         [](TCFDEngine& e) { e.SetVoidSignature(QStringLiteral("anterior")); }},
        {"request refused", TOp::Cancel, {Xml(SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("false"), QStringLiteral("Token vencido")))},
         {}, QStringLiteral("PACCancelacionException"), QStringLiteral("[] - Token vencido"), {}, QStringLiteral("Cancelado"), {}},
        {"request fault", TOp::Cancel,
         {Xml("<Envelope><Body><Fault><faultcode>Server</faultcode><faultstring>Sin servicio</faultstring></Fault></Body></Envelope>", 500)}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[Server] - Sin servicio"), {}, QStringLiteral("Cancelado"), {}},
        {"acknowledgement refused", TOp::Cancel,
         {Xml(accepted), Xml(SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("false"), QStringLiteral("UUID desconocido")))}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[] - UUID desconocido"), {}, QStringLiteral("Cancelado"), {}},
        {"no token", TOp::Cancel, {}, {}, QStringLiteral("Exception"), QStringLiteral("El token del proveedor PAC está vacío"), {}, QStringLiteral("Cancelado"),
         [](TCFDEngine& e) { e.SetToken(QString()); }},
    });
}

// ---- Edicom

QByteArray EdicomStamp(const QString& AOperation, const QString& AZip)
{
    // AOperation picks the Response and Return element names. The result-missing row uses otro, so
    // only the operation the provider expects is read. The Return holds the zipped Base64 CFDI.
    return Envelope(QStringLiteral("<ns1:%1Response xmlns:ns1=\"%2\"><ns1:%1Return>%3</ns1:%1Return></ns1:%1Response>").arg(AOperation, PACNamespaces::Edicom(), AZip));
}

QByteArray EdicomCancel(const QString& AAcuse)
{
    // The acknowledgement travels Base64-encoded in ack beside a text of ok. The expected stored
    // value is FacadeText of the decoded acuse.
    return Envelope(QStringLiteral("<ns1:cancelaCFDiResponse xmlns:ns1=\"%1\"><ns1:cancelaCFDiReturn><ns1:ack>%2</ns1:ack><ns1:text>ok</ns1:text>"
                                   "</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>")
                        .arg(PACNamespaces::Edicom(), Base64(AAcuse)));
}

TEST_F(TProviders, Edicom)
{
    const QString acuse = Acuse(QStringLiteral("201"));
    // The second row passes only if a WSDL under /stamptesting makes the provider read
    // getCfdiTestResponse/getCfdiTestReturn. A fault detail that is plain text is appended to
    // faultstring after a CRLF. Folio status 203 raises EPACCancellationRefused with its long
    // message.
    RunProviderTable(QStringLiteral("Edicom"), {
        {"stamped", TOp::Stamp, {Xml(EdicomStamp(QStringLiteral("getCfdi"), Zipped(StampedSent())))}, {}, {}, {}, {}, {}, {}},
        {"stamped by the test operation", TOp::Stamp, {Xml(EdicomStamp(QStringLiteral("getCfdiTest"), Zipped(StampedSent())))}, {}, {}, {}, {}, {}, 
         [this](TCFDEngine& e) { e.PAC().Wsdl = Server->Url(QStringLiteral("/stamptesting")); }},
        {"fault", TOp::Stamp, {Xml(Fault(QStringLiteral("soapenv"), QStringLiteral("soapenv:Server"), QStringLiteral("Error de timbrado"), QStringLiteral("CFDI33101")), 500)},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[soapenv:Server] - Error de timbrado\r\nCFDI33101"), {}, {}, {}},
        {"result missing", TOp::Stamp, {Xml(EdicomStamp(QStringLiteral("otro"), QString()))}, {}, QStringLiteral("EHttpException"),
         QStringLiteral("Edicom getCfdi: the answer holds no getCfdiReturn (HTTP 200 OK)"), {}, {}, {}},

        {"cancelled", TOp::Cancel, {Xml(EdicomCancel(acuse))}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {}, FacadeText(acuse),
         QStringLiteral("Cancelado sin aceptación"), {}},
        {"folio status", TOp::Cancel, {Xml(EdicomCancel(Acuse(QStringLiteral("203"))))}, {}, QStringLiteral("EPACCancellationRefused"),
         QStringLiteral("[203] - El comprobante que intenta cancelar no corresponde al contribuyente con el que se ha firmado la solicitud de cancelación"), {},
         QStringLiteral("Cancelado"), {}},
        {"fault", TOp::Cancel, {Xml(Fault(QStringLiteral("soapenv"), QStringLiteral("soapenv:Client"), QStringLiteral("Contraseña incorrecta")), 500)}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[soapenv:Client] - Contraseña incorrecta"), {}, QStringLiteral("Cancelado"), {}},
    });
}

// ---- FEL

QByteArray FelResult(const QString& AOperation, const QString& AMembers)
{
    // Members sit under the a prefix bound to the FEL contract namespace. The i prefix is the XML
    // Schema instance namespace, and the envelope is built with s, as the FEL fault rows use.
    return Envelope(QStringLiteral("<%1Response xmlns=\"http://tempuri.org/\"><%1Result xmlns:a=\"%2\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                   "%3</%1Result></%1Response>")
                        .arg(AOperation, PACNamespaces::FELContract(), AMembers),
                    QStringLiteral("s"));
}

TEST_F(TProviders, FEL)
{
    const QString acuse = Acuse(QStringLiteral("201"));
    // The success marker that every successful FEL answer here includes.
    const QString ok = QStringLiteral("<a:OperacionExitosa>true</a:OperacionExitosa>");
    // A cancellation answer whose acknowledgement is already inline, escaped, in XMLAcuse.
    const QByteArray cancelled = FelResult(QStringLiteral("CancelarCFDIConValidacion"), ok + QStringLiteral("<a:XMLAcuse>%1</a:XMLAcuse>").arg(Escaped(acuse)));
    // A successful cancellation with an empty XMLAcuse. The provider then makes a second request,
    // ObtenerAcuseCancelacion, and takes the acknowledgement from its XMLResultado.
    const QByteArray pending = FelResult(QStringLiteral("CancelarCFDIConValidacion"), ok + QStringLiteral("<a:XMLAcuse/>"));
    // The code comes from CodigoRespuesta or CodigoResultado. When MensajeResultado is present it
    // replaces MensajeError: x gives way to No encontrado, so 205 is reported as [205] - No
    // encontrado. With only MensajeError the code is empty. A refused follow-up for the
    // acknowledgement is expected as PACTimbreException, the same class as the unsuccessful
    // cancellations, while a fault raises PACCancelacionException.
    RunProviderTable(QStringLiteral("FEL"), {
        {"stamped", TOp::Stamp,
         {Xml(FelResult(QStringLiteral("TimbrarCFDI"), QStringLiteral("<a:CodigoRespuesta>0</a:CodigoRespuesta><a:MensajeError/>") + ok
                                                           + QStringLiteral("<a:XMLResultado>%1</a:XMLResultado>").arg(Escaped(StampedSent()))))},
         {}, {}, {}, {}, {}, {}},
        {"unsuccessful", TOp::Stamp,
         {Xml(FelResult(QStringLiteral("TimbrarCFDI"), QStringLiteral("<a:CodigoRespuesta>CFDI33118</a:CodigoRespuesta><a:MensajeError>Sello inválido</a:MensajeError>"
                                                                      "<a:OperacionExitosa>false</a:OperacionExitosa>")))},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[CFDI33118] - Sello inválido"), {}, {}, {}},
        {"fault", TOp::Stamp, {Xml(Fault(QStringLiteral("s"), QStringLiteral("s:Client"), QStringLiteral("Acción desconocida")), 500)}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[s:Client] - Acción desconocida"), {}, {}, {}},

        {"cancelled with its acknowledgement", TOp::Cancel, {Xml(cancelled)}, {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {},
         FacadeText(acuse), QStringLiteral("Cancelado sin aceptación"), {}},
        {"acknowledgement asked for", TOp::Cancel,
         {Xml(pending), Xml(FelResult(QStringLiteral("ObtenerAcuseCancelacion"), ok + QStringLiteral("<a:XMLResultado>%1</a:XMLResultado>").arg(Escaped(acuse))))},
         {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {}, FacadeText(acuse), QStringLiteral("Cancelado sin aceptación"), {}},
        {"acknowledgement refused", TOp::Cancel,
         {Xml(pending), Xml(FelResult(QStringLiteral("ObtenerAcuseCancelacion"), QStringLiteral("<a:CodigoRespuesta>404</a:CodigoRespuesta>"
                                                                                                "<a:MensajeError>Sin acuse</a:MensajeError>"
                                                                                                "<a:OperacionExitosa>false</a:OperacionExitosa>")))},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[404] - Sin acuse"), {}, QStringLiteral("Cancelado"), {}},
        {"unsuccessful with result texts", TOp::Cancel,
         {Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), QStringLiteral("<a:CodigoResultado>205</a:CodigoResultado><a:MensajeError>x</a:MensajeError>"
                                                                                    "<a:MensajeResultado>No encontrado</a:MensajeResultado>"
                                                                                    "<a:OperacionExitosa>false</a:OperacionExitosa>")))},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[205] - No encontrado"), {}, QStringLiteral("Cancelado"), {}},
        {"unsuccessful with the error text only", TOp::Cancel,
         {Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), QStringLiteral("<a:MensajeError>Usuario inválido</a:MensajeError>"
                                                                                    "<a:OperacionExitosa>false</a:OperacionExitosa>")))},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[] - Usuario inválido"), {}, QStringLiteral("Cancelado"), {}},
        {"fault", TOp::Cancel, {Xml(Fault(QStringLiteral("soapenv"), QStringLiteral("soapenv:Server"), QStringLiteral("Caído")), 500)}, {},
         QStringLiteral("PACCancelacionException"), QStringLiteral("[soapenv:Server] - Caído"), {}, QStringLiteral("Cancelado"), {}},
    });
}

} // namespace
