// Every provider operation and the SAT status query against answers shaped as real services send
// them: faults in the envelope's namespace under the prefixes services use (SOAP 1.1 and 1.2, with
// HTTP 500 and 200), a load balancer's HTML page, a body that is no XML, empty and cut-short
// successful answers, a stamped document just over the XML library's input limit, and one with
// characters outside the ANSI code page. Each ends with the provider's own text or the HTTP
// status, never with an XPath error, and a stamped document reaches the callback exactly as the
// provider sent it, before anything parses it.
#include "PacTestSupport.h"

#include "common/xml/LibXml2Object.h"
#include "common/util/Util.h"
#include "platform/core/AnsiCodePage.h"
#include "support/PeakMemory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using TAnswerShapes = TPacTest;
using TOp = TPacTest::TOp;

// Namespace URIs of the SOAP 1.1 and SOAP 1.2 envelopes. Faults are built under several prefixes
// bound to these, so the client has to recognize an envelope by its namespace and not by its
// prefix.
const QString Soap11 = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString Soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
// Holds accented characters, so each expected message also shows that the text arrived decoded and
// unchanged. The JSON provider's error answer reuses it too.
const QString FaultText = QStringLiteral("Sello inválido: el CFDI ya está cancelado");

// Text escaped as a service's serializer writes it: line ends too, so the text arrives unchanged.
QString Escaped(const QString& AText)
{
    // XmlEscape handles the markup characters. A literal carriage return in XML content would be
    // turned into a line feed by any conforming parser, so it is written as the reference &#xD;.
    // For example, the CR of a CRLF inside a document becomes "&#xD;" and reads back as CR.
    return XmlEscape(AText).replace(QLatin1Char('\r'), QLatin1String("&#xD;"));
}

QByteArray Envelope11(const QString& APrefix, const QString& ABody)
{
    // APrefix is both declared on the Envelope and used on Envelope and Body, so a test can choose
    // any prefix. ABody goes in as it is and the whole text is sent as UTF-8 bytes.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><%1:Envelope xmlns:%1=\"%2\"><%1:Body>%3</%1:Body></%1:Envelope>")
        .arg(APrefix, Soap11, ABody)
        .toUtf8();
}

// A fault as the services write it: SOAP 1.1 (faultcode, faultstring) or SOAP 1.2 (Code/Value,
// Reason/Text), under the envelope's own prefix.
struct TFaultShape {
    // Points to a string literal. Soap12 defaults to false, so {"soap"} is a SOAP 1.1 fault and
    // {"soap", true} a SOAP 1.2 one.
    const char* Prefix;
    bool Soap12 = false;
};

QByteArray FaultBody(const TFaultShape& AShape)
{
    const QString p = QString::fromLatin1(AShape.Prefix);
    // In SOAP 1.1 only Fault carries the prefix, and faultcode and faultstring are unqualified. In
    // SOAP 1.2 Code/Value and Reason/Text are all qualified, and Text carries xml:lang.
    if (!AShape.Soap12)
        return Envelope11(p, QStringLiteral("<%1:Fault><faultcode>%1:Server</faultcode><faultstring>%2</faultstring></%1:Fault>").arg(p, FaultText));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><%1:Envelope xmlns:%1=\"%2\"><%1:Body><%1:Fault>"
                          "<%1:Code><%1:Value>%1:Receiver</%1:Value></%1:Code><%1:Reason><%1:Text xml:lang=\"es\">%3</%1:Text></%1:Reason>"
                          "</%1:Fault></%1:Body></%1:Envelope>")
        .arg(p, Soap12, FaultText)
        .toUtf8();
}

QString FaultCode(const TFaultShape& AShape)
{
    // The code text that FaultBody puts in the fault. For {"env", true} this gives "env:Receiver",
    // so the expected message is "[env:Receiver] - " followed by FaultText.
    return QString::fromLatin1(AShape.Prefix) + (AShape.Soap12 ? QStringLiteral(":Receiver") : QStringLiteral(":Server"));
}

TScriptedAnswer Answer(const QByteArray& ABody, int AStatus, const QByteArray& AContentType = "text/xml; charset=utf-8")
{
    // Builds on Xml for the body and status, then overrides the content type, which by default is
    // XML in UTF-8.
    TScriptedAnswer answer = Xml(ABody, AStatus);
    answer.ContentType = AContentType;
    return answer;
}

// A load balancer's error page: well-formed XHTML, no SOAP envelope.
TScriptedAnswer HtmlGateway()
{
    // Parses as XML, so the client cannot stop at a parse error. It has to notice that there is no
    // SOAP envelope and report the HTTP status instead.
    return Answer("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>502 Bad Gateway</title></head>"
                  "<body><center><h1>502 Bad Gateway</h1></center><hr/><center>nginx</center></body></html>",
                  502, "text/html");
}

TScriptedAnswer TextGateway()
{
    // Not well-formed (the hr element is never closed) and ends in CRLF. Like the XHTML page, it
    // must end in "HTTP 502 Bad Gateway" with no trailing line end.
    return Answer("<html><body><h1>502 Bad Gateway</h1><hr><center>nginx</center></body></html>\r\n", 502, "text/html");
}

// ---- What the providers answer

QString SolucionFactibleStamped(const QString& ADocument)
{
    // The document travels as Base64 inside cfdiTimbrado. The ax25 prefix is bound to the
    // operation's namespace plus "/xsd", and status 200 appears both in resultados and in return.
    return QStringLiteral("<ns:timbrarBase64Response xmlns:ns=\"%1\"><ns:return xmlns:ax25=\"%1/xsd\"><ax25:mensaje>OK</ax25:mensaje>"
                          "<ax25:resultados><ax25:cfdiTimbrado>%2</ax25:cfdiTimbrado><ax25:mensaje>Timbrado</ax25:mensaje>"
                          "<ax25:status>200</ax25:status></ax25:resultados><ax25:status>200</ax25:status></ns:return></ns:timbrarBase64Response>")
        .arg(PACNamespaces::SolucionFactibleTimbrado(), Base64(ADocument));
}

QString Zipped(const QString& AText)
{
    // Uses the class's own packing helper, so the archive has the form the client unpacks.
    return TServicePAC::ZipBase64(AText.toUtf8());
}

// The provider's successful stamping answer carrying the document.
TScriptedAnswer StampedAnswer(const QString& AProvider, const QString& ADocument)
{
    // Each provider carries the document differently: as Base64, as a zipped archive in Base64, or
    // escaped as text inside an element. Any provider not named here gets the JSON answer with
    // HTTP 201 and kStampUUID. startsWith also catches "EkomercioSUC", although Operations lists
    // no stamping for it.
    if (AProvider == QLatin1String("SolucionFactible"))
        return Xml(Envelope11(QStringLiteral("soapenv"), SolucionFactibleStamped(ADocument)));
    if (AProvider == QLatin1String("Sifei"))
        return Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<ns2:getCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:getCFDIResponse>")
                                                         .arg(PACNamespaces::SifeiTimbrado(), Zipped(ADocument))));
    if (AProvider.startsWith(QLatin1String("Ekomercio")))
        return Xml(Envelope11(QStringLiteral("soap"), QStringLiteral("<getCFDIResponse xmlns=\"%1\"><getCFDIResult>%2</getCFDIResult></getCFDIResponse>")
                                                            .arg(PACNamespaces::Ekomercio(), Escaped(ADocument))));
    if (AProvider == QLatin1String("Edicom"))
        return Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns1:getCfdiResponse xmlns:ns1=\"%1\"><ns1:getCfdiReturn>%2</ns1:getCfdiReturn>"
                                                                         "</ns1:getCfdiResponse>")
                                                               .arg(PACNamespaces::Edicom(), Zipped(ADocument))));
    if (AProvider == QLatin1String("FEL"))
        return Xml(Envelope11(QStringLiteral("s"), QStringLiteral("<TimbrarCFDIResponse xmlns=\"http://tempuri.org/\"><TimbrarCFDIResult xmlns:a=\"%1\" "
                                                                   "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><a:CodigoRespuesta>0</a:CodigoRespuesta>"
                                                                   "<a:OperacionExitosa>true</a:OperacionExitosa><a:XMLResultado>%2</a:XMLResultado>"
                                                                   "</TimbrarCFDIResult></TimbrarCFDIResponse>")
                                                         .arg(PACNamespaces::FELContract(), Escaped(ADocument))));
    return Json(QStringLiteral("{\"uuid\": \"%1\", \"content\": \"%2\"}").arg(kStampUUID, Base64(ADocument)).toUtf8(), 201);
}

QByteArray SucAnswer(const QString& AOperation, const QString& AEstado, const QString& AMensaje)
{
    // The operation name fills the names of both Response and Result. For example,
    // "ConsultaCancelacionSUC" gives ConsultaCancelacionSUCResponse with
    // ConsultaCancelacionSUCResult holding Estado and Mensaje.
    return Envelope11(QStringLiteral("s"), QStringLiteral("<%1Response xmlns=\"http://tempuri.org/\"><%1Result><Estado>%2</Estado><Mensaje>%3</Mensaje>"
                                                          "</%1Result></%1Response>")
                                               .arg(AOperation, AEstado, AMensaje));
}

QByteArray FelResult(const QString& AOperation, const QString& AMembers)
{
    // The members in AMembers must use the a: prefix, which is bound to the provider's contract
    // namespace; i: is declared for the XML Schema instance namespace.
    return Envelope11(QStringLiteral("s"), QStringLiteral("<%1Response xmlns=\"http://tempuri.org/\"><%1Result xmlns:a=\"%2\" "
                                                          "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">%3</%1Result></%1Response>")
                                               .arg(AOperation, PACNamespaces::FELContract(), AMembers));
}

// One operation of a provider: where its answers wait, what precedes the answer under test (the
// SUC and FEL acknowledgements follow an accepted cancellation), its success and its business
// error, and the exception class of its faults.
struct TOperation {
    const char* Provider;
    // The messages for empty or malformed answers begin with "<Provider> <Name>:", for example
    // "Sifei getCFDI: empty answer (HTTP 200 OK)".
    const char* Name; // as the messages of unreadable answers name it
    // Chooses between ProcessStamping and ProcessCancel in RunShape, and tells NewEngine whether
    // to prepare a cancellation.
    TOp Op;
    QString Path;
    // Answers to the requests that come before the one under test. They are queued ahead of every
    // shape, so the shape always answers the same request.
    QList<TScriptedAnswer> Before;
    QList<TScriptedAnswer> Success; // cancellations only; stampings carry the sample document
    // A well-formed answer reporting the provider's own error. BusinessErrorClass and
    // BusinessErrorText are the exception class and exact message it must end in.
    TScriptedAnswer BusinessError;
    QString BusinessErrorClass;
    QString BusinessErrorText;
    QString FaultClass; // empty: the operation speaks no SOAP
};

QList<TOperation> Operations()
{
    // An acknowledgement with status 201 is what every successful cancellation in the table
    // carries.
    const QString acuse = Acuse(QStringLiteral("201"));
    const QString stampPath = QStringLiteral("/stamp");
    const QString cancelPath = QStringLiteral("/cancel");
    const QString timbre = QStringLiteral("PACTimbreException");
    const QString cancelacion = QStringLiteral("PACCancelacionException");
    // The SAT's acknowledgement refusing the folio: a PACCancelacionException of its own class.
    const QString refused = QStringLiteral("EPACCancellationRefused");
    const QList<TScriptedAnswer> none;
    // This serves both as the first step of SolicitarCancelacionSUC's success and as the Before
    // answer of ConsultaCancelacionSUC. The query is then always the second request, so the answer
    // under test reaches it.
    const TScriptedAnswer sucAccepted = Xml(SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("true"), QStringLiteral("Recibida")));
    // A successful cancellation with an empty XMLAcuse. It is the Before answer of
    // ObtenerAcuseCancelacion, matching the "acknowledgement asked for" sequence in CancelledWith.
    const TScriptedAnswer felPending = Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), QStringLiteral("<a:OperacionExitosa>true</a:OperacionExitosa><a:XMLAcuse/>")));
    // The success marker that every successful FEL member list starts with.
    const QString ok = QStringLiteral("<a:OperacionExitosa>true</a:OperacionExitosa>");
    // Fifteen operations, six of them stampings. Messages follow "[code] - text", with any detail
    // on a second line after CRLF. Two cancellations express their business error as an
    // acknowledgement with status 205, so they end in EPACCancellationRefused with the status's
    // own text. The JSON provider has an empty FaultClass, so no SOAP fault shapes are run for it.
    return {
        {"SolucionFactible", "timbrarBase64", TOp::Stamp, stampPath, {}, none,
         Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns:timbrarBase64Response xmlns:ns=\"%1\"><ns:return xmlns:ax25=\"%1/xsd\">"
                                                                  "<ax25:mensaje>Usuario bloqueado</ax25:mensaje><ax25:status>401</ax25:status></ns:return>"
                                                                  "</ns:timbrarBase64Response>")
                                                       .arg(PACNamespaces::SolucionFactibleTimbrado()))),
         timbre, QStringLiteral("[401] - Usuario bloqueado"), timbre},
        {"SolucionFactible", "cancelar", TOp::Cancel, cancelPath, {},
         {Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns:cancelarResponse xmlns:ns=\"%1\"><ns:return xmlns:ax=\"%2\"><ax:acuseSat>%3</ax:acuseSat>"
                                                                  "<ax:status>200</ax:status></ns:return></ns:cancelarResponse>")
                                                       .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd(), Base64(acuse))))},
         Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns:cancelarResponse xmlns:ns=\"%1\"><ns:return xmlns:ax=\"%2\"><ax:mensaje>UUID no encontrado</ax:mensaje>"
                                                                  "<ax:status>205</ax:status></ns:return></ns:cancelarResponse>")
                                                       .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd()))),
         cancelacion, QStringLiteral("[205] - UUID no encontrado"), cancelacion},
        {"Sifei", "getCFDI", TOp::Stamp, stampPath, {}, none,
         Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<S:Fault><faultcode>S:Server</faultcode><faultstring>Error</faultstring><detail>"
                                                            "<ns2:SifeiException xmlns:ns2=\"%1\"><codigo>307</codigo><error>Timbre previo</error>"
                                                            "<message>El CFDI contiene un timbre previo</message></ns2:SifeiException></detail></S:Fault>")
                                                 .arg(PACNamespaces::SifeiTimbrado())),
             500),
         timbre, QStringLiteral("[307] - Timbre previo\r\nEl CFDI contiene un timbre previo"), timbre},
        {"Sifei", "cancelaCFDI", TOp::Cancel, cancelPath, {},
         {Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<ns2:cancelaCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:cancelaCFDIResponse>")
                                                 .arg(PACNamespaces::SifeiCancelacion(), Escaped(acuse))))},
         Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<ns2:cancelaCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:cancelaCFDIResponse>")
                                                 .arg(PACNamespaces::SifeiCancelacion(), Escaped(Acuse(QStringLiteral("205")))))),
         refused, QStringLiteral("[205] - No se encuentra el folio del CFDI para su cancelación"), cancelacion},
        {"Ekomercio", "getCFDI", TOp::Stamp, stampPath, {}, none,
         Xml(Envelope11(QStringLiteral("soap"), QStringLiteral("<getCFDIResponse xmlns=\"%1\"><getCFDIResult>%2</getCFDIResult></getCFDIResponse>")
                                                    .arg(PACNamespaces::Ekomercio(), Escaped(QStringLiteral("<Error><ErrorCode>301</ErrorCode>"
                                                                                                            "<ErrorMessage>XML mal formado</ErrorMessage></Error>"))))),
         timbre, QStringLiteral("[301] - XML mal formado"), timbre},
        {"Ekomercio", "cancelarCFDI", TOp::Cancel, cancelPath, {},
         {Xml(Envelope11(QStringLiteral("soap"), QStringLiteral("<cancelarCFDIResponse xmlns=\"%1\"><cancelarCFDIResult>%2</cancelarCFDIResult></cancelarCFDIResponse>")
                                                    .arg(PACNamespaces::Ekomercio(), Escaped(acuse))))},
         Xml(Envelope11(QStringLiteral("soap"), QStringLiteral("<cancelarCFDIResponse xmlns=\"%1\"><cancelarCFDIResult>%2</cancelarCFDIResult></cancelarCFDIResponse>")
                                                    .arg(PACNamespaces::Ekomercio(), Escaped(QStringLiteral("<Error><ErrorCode>205</ErrorCode>"
                                                                                                            "<ErrorMessage>UUID no existe</ErrorMessage></Error>"))))),
         cancelacion, QStringLiteral("[205] - UUID no existe"), cancelacion},
        {"EkomercioSUC", "SolicitarCancelacionSUC", TOp::Cancel, cancelPath, {},
         {sucAccepted, Xml(SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("true"), QStringLiteral("En proceso")))},
         Xml(SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("false"), QStringLiteral("Token vencido"))), cancelacion,
         QStringLiteral("[] - Token vencido"), cancelacion},
        {"EkomercioSUC", "ConsultaCancelacionSUC", TOp::Cancel, cancelPath, {sucAccepted},
         {Xml(SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("true"), QStringLiteral("En proceso")))},
         Xml(SucAnswer(QStringLiteral("ConsultaCancelacionSUC"), QStringLiteral("false"), QStringLiteral("UUID desconocido"))), cancelacion,
         QStringLiteral("[] - UUID desconocido"), cancelacion},
        {"Edicom", "getCfdi", TOp::Stamp, stampPath, {}, none,
         Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>Error de timbrado</faultstring>"
                                                                  "<detail>CFDI33101</detail></soapenv:Fault>")),
             500),
         timbre, QStringLiteral("[soapenv:Server] - Error de timbrado\r\nCFDI33101"), timbre},
        {"Edicom", "cancelaCFDi", TOp::Cancel, cancelPath, {},
         {Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns1:cancelaCFDiResponse xmlns:ns1=\"%1\"><ns1:cancelaCFDiReturn><ns1:ack>%2</ns1:ack>"
                                                                  "</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>")
                                                       .arg(PACNamespaces::Edicom(), Base64(acuse))))},
         Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns1:cancelaCFDiResponse xmlns:ns1=\"%1\"><ns1:cancelaCFDiReturn><ns1:ack>%2</ns1:ack>"
                                                                  "</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>")
                                                       .arg(PACNamespaces::Edicom(), Base64(Acuse(QStringLiteral("205")))))),
         refused, QStringLiteral("[205] - No se encuentra el folio del CFDI para su cancelación"), cancelacion},
        {"FEL", "TimbrarCFDI", TOp::Stamp, stampPath, {}, none,
         Xml(FelResult(QStringLiteral("TimbrarCFDI"), QStringLiteral("<a:CodigoRespuesta>CFDI33118</a:CodigoRespuesta><a:MensajeError>Sello inválido</a:MensajeError>"
                                                                     "<a:OperacionExitosa>false</a:OperacionExitosa>"))),
         timbre, QStringLiteral("[CFDI33118] - Sello inválido"), timbre},
        {"FEL", "CancelarCFDIConValidacion", TOp::Cancel, cancelPath, {},
         {Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), ok + QStringLiteral("<a:XMLAcuse>%1</a:XMLAcuse>").arg(Escaped(acuse))))},
         Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), QStringLiteral("<a:CodigoResultado>205</a:CodigoResultado>"
                                                                                   "<a:MensajeResultado>No encontrado</a:MensajeResultado>"
                                                                                   "<a:OperacionExitosa>false</a:OperacionExitosa>"))),
         timbre, QStringLiteral("[205] - No encontrado"), cancelacion},
        {"FEL", "ObtenerAcuseCancelacion", TOp::Cancel, cancelPath, {felPending},
         {Xml(FelResult(QStringLiteral("ObtenerAcuseCancelacion"), ok + QStringLiteral("<a:XMLResultado>%1</a:XMLResultado>").arg(Escaped(acuse))))},
         Xml(FelResult(QStringLiteral("ObtenerAcuseCancelacion"), QStringLiteral("<a:CodigoRespuesta>404</a:CodigoRespuesta><a:MensajeError>Sin acuse</a:MensajeError>"
                                                                                 "<a:OperacionExitosa>false</a:OperacionExitosa>"))),
         timbre, QStringLiteral("[404] - Sin acuse"), timbre},
        {"Diverza", "stamping", TOp::Stamp, stampPath, {}, none,
         Json(QStringLiteral("{\"error_id\": \"e-1\", \"comp_error_details\": {\"sat_error_code\": \"CFDI33101\", \"sat_error_message\": \"%1\","
                             " \"message\": \"Revise el sello\"}}")
                  .arg(FaultText)
                  .toUtf8(),
              400),
         timbre, QStringLiteral("[CFDI33101] - %1\r\nRevise el sello").arg(FaultText), QString()},
        {"Diverza", "cancellation", TOp::Cancel, QStringLiteral("/cancel/") + kStampUUID + QStringLiteral("/cancel"), {},
         {Json(QStringLiteral("{\"acknowledgement\": \"%1\"}").arg(Base64(acuse)).toUtf8())},
         Json(QStringLiteral("{\"code\": \"205\", \"message\": \"%1\"}").arg(FaultText).toUtf8(), 404), cancelacion,
         QStringLiteral("[205] - %1").arg(FaultText), QString()},
    };
}

// The stamped document the stand-ins answer with, with one concept's description holding characters outside the ANSI code
// page ("ő", an emoji), and copies of its concepts and blanks added until its UTF-8 form has
// exactly ABytes bytes (when ABytes is not 0).
QString StampedDocument(qsizetype ABytes, bool AWideCharacters)
{
    QString document = StampedSent();
    if (AWideCharacters) {
        const qsizetype at = document.indexOf(QStringLiteral(" Descripcion=\""));
        // " Descripcion=\"" is 14 characters (a space, 11 letters, '=' and '"'), so the insertion
        // lands right after the opening quote of the first Descripcion value.
        document.insert(at + 14, QStringLiteral("Kő \U0001F600 "));
    }
    // With 0, the document keeps its natural size, with or without the wide characters.
    if (ABytes == 0)
        return document;
    const qsizetype conceptStart = document.indexOf(QStringLiteral("<cfdi:Concepto "));
    // "</cfdi:Concepto>" is 16 characters, so conceptEnd points just past the first concept's
    // closing tag. oneConcept is that whole element plus a line break and indentation.
    const qsizetype conceptEnd = document.indexOf(QStringLiteral("</cfdi:Concepto>")) + 16;
    const QString oneConcept = document.mid(conceptStart, conceptEnd - conceptStart) + QStringLiteral("\n    ");
    const qsizetype conceptBytes = oneConcept.toUtf8().size();
    // Sizes are counted in UTF-8 bytes, not QChars, because the wide characters take more bytes
    // than QChars and the target is a byte count. ABytes must be at least the document's own size.
    const qsizetype missing = ABytes - document.toUtf8().size();
    // Whole copies fill most of the gap, and the remainder is filled with spaces, one byte each.
    // For example, a gap of 1000 bytes and concepts of 300 bytes give 3 copies and 100 spaces.
    const qsizetype copies = missing / conceptBytes;
    QString concepts;
    concepts.reserve(copies * oneConcept.size() + conceptBytes);
    for (qsizetype i = 0; i < copies; ++i)
        concepts += oneConcept;
    concepts += QString(missing - copies * conceptBytes, QLatin1Char(' '));
    // The copies and blanks go in front of the first concept, so the original concept, with its
    // description, stays in the document.
    document.insert(conceptStart, concepts);
    return document;
}

class TShapes : public TAnswerShapes {
protected:
    // A default TExpected means success: an empty class and an empty message, matched exactly.
    struct TExpected {
        QString ErrorClass; // empty: success
        QString Error;      // exact message; with ErrorStartsWith only its beginning
        bool ErrorStartsWith = false;
    };

    // Runs the operation with the answers; returns what it ended with. Checks the expectation.
    TOutcome RunShape(const TOperation& AOperation, const QList<TScriptedAnswer>& AAnswers, const TExpected& AExpected,
                      std::unique_ptr<TCFDEngine>* AEngine = nullptr)
    {
        // Each run starts from an empty server queue and callback list, so answers and callbacks
        // from an earlier shape cannot leak into this one.
        ResetServer();
        Callbacks.clear();
        for (const TScriptedAnswer& answer : AOperation.Before + AAnswers)
            Server->Answer(AOperation.Path, answer);
        // Every run queues the SAT status answer. A cancellation that goes on to query the SAT
        // then gets "Cancelado sin aceptación", which the success checks read back as VoidStatus.
        Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
        auto engine = NewEngine(QString::fromLatin1(AOperation.Provider), AOperation.Op == TOp::Cancel);
        const TOutcome outcome = Run(*engine, [&] {
            if (AOperation.Op == TOp::Stamp)
                engine->ProcessStamping();
            else
                engine->ProcessCancel();
        });
        // Every outcome must name no XPath error and end with no line break. These checks hold
        // whatever the expected class, including success.
        EXPECT_EQ(outcome.ErrorClass, AExpected.ErrorClass) << outcome.Error.toStdString();
        if (AExpected.ErrorStartsWith) {
            EXPECT_TRUE(outcome.Error.startsWith(AExpected.Error)) << outcome.Error.toStdString();
        } else {
            EXPECT_EQ(outcome.Error, AExpected.Error);
        }
        EXPECT_FALSE(outcome.Error.contains(QLatin1String("XPath"))) << outcome.Error.toStdString();
        EXPECT_FALSE(outcome.Error.endsWith(QLatin1Char('\n')) || outcome.Error.endsWith(QLatin1Char('\r')));
        // Handing out the engine is optional, for tests that inspect its UUID or document after
        // the run.
        if (AEngine != nullptr)
            *AEngine = std::move(engine);
        return outcome;
    }

    QString KindThreeText() const
    {
        // Returns the text of the first callback of kind 3, the one that delivers the stamped
        // document, or an empty string if none came.
        for (const TCallbackRecord& c : Callbacks)
            if (c.Kind == 3)
                return c.Text;
        return QString();
    }
};

TEST_F(TShapes, EveryProviderOperationReadsRealAnswerShapes)
{
    // Four SOAP 1.1 prefixes and two SOAP 1.2 ones. Each is sent with HTTP 500 and with HTTP 200,
    // so every SOAP operation is run against 12 faults.
    const QList<TFaultShape> faults = {{"soap"}, {"s"}, {"S"}, {"soapenv"}, {"soap", true}, {"env", true}};
    for (const TOperation& op : Operations()) {
        SCOPED_TRACE(std::string(op.Provider) + " " + op.Name);
        // The service name that opens the expected messages for empty and cut-short answers.
        const QString service = QString::fromLatin1(op.Provider) + QLatin1Char(' ') + QString::fromLatin1(op.Name);
        {
            SCOPED_TRACE("success");
            if (op.Op == TOp::Stamp) {
                std::unique_ptr<TCFDEngine> engine;
                // A stamping succeeds when the answer carries the sent document with its stamp,
                // and the engine then reports the stamp's UUID.
                const TOutcome outcome = RunShape(op, {StampedAnswer(QString::fromLatin1(op.Provider), StampedSent())}, {}, &engine);
                EXPECT_TRUE(outcome.PACResponseOK);
                EXPECT_EQ(engine->UUID(), kStampUUID);
            } else {
                // A cancellation succeeds with the table's own success answers. VoidStatus comes
                // from the SAT answer that RunShape queues.
                const TOutcome outcome = RunShape(op, op.Success, {});
                EXPECT_EQ(outcome.VoidStatus, QStringLiteral("Cancelado sin aceptación"));
            }
        }
        {
            SCOPED_TRACE("business error");
            RunShape(op, {op.BusinessError}, {op.BusinessErrorClass, op.BusinessErrorText});
        }
        // Only operations that speak SOAP have a FaultClass, so the JSON provider skips the fault
        // shapes.
        if (!op.FaultClass.isEmpty()) {
            for (const TFaultShape& fault : faults) {
                for (const int status : {500, 200}) {
                    SCOPED_TRACE(std::string(fault.Prefix) + (fault.Soap12 ? ":Fault SOAP 1.2 " : ":Fault SOAP 1.1 ") + std::to_string(status));
                    // Edicom's stamping adds the fault's detail when it has one; these have none.
                    RunShape(op, {Answer(FaultBody(fault), status)}, {op.FaultClass, QStringLiteral("[%1] - %2").arg(FaultCode(fault), FaultText)});
                }
            }
        }
        // The JSON provider's client reports a gateway page with the class "Exception" and every
        // other one with EHttpError. The message is the same for all.
        const QString gatewayClass = QString::fromLatin1(op.Provider) == QLatin1String("Diverza") ? QStringLiteral("Exception") : QStringLiteral("EHttpError");
        {
            SCOPED_TRACE("well-formed HTML 502");
            RunShape(op, {HtmlGateway()}, {gatewayClass, QStringLiteral("HTTP 502 Bad Gateway")});
        }
        {
            SCOPED_TRACE("502 that is no XML");
            RunShape(op, {TextGateway()}, {gatewayClass, QStringLiteral("HTTP 502 Bad Gateway")});
        }
        {
            SCOPED_TRACE("empty 200");
            // An empty body with 200 is not success. It must end in EHttpException whose message
            // names the service.
            RunShape(op, {Answer(QByteArray(), 200)}, {QStringLiteral("EHttpException"), service + QStringLiteral(": empty answer (HTTP 200 OK)")});
        }
        {
            SCOPED_TRACE("truncated 200");
            // The first half of the bytes of this operation's success answer. For cancellations
            // that is the first success answer, and the Before answers still come ahead of it. The
            // message is matched as a prefix, because whatever follows it is free.
            QByteArray whole = op.Op == TOp::Stamp ? StampedAnswer(QString::fromLatin1(op.Provider), StampedSent()).Body : op.Success.first().Body;
            RunShape(op, {Answer(whole.left(whole.size() / 2), 200)},
                     {QStringLiteral("EHttpException"), service + QStringLiteral(": incomplete or malformed answer (HTTP 200 OK)"), true});
        }
    }
}

// A stamped document of 10,000,100 bytes (the XML library's limit is 10,000,000) and one with
// characters outside the ANSI code page: the callback gets it byte for byte before anything
// parses it, and the engine holds it; a stamped document that does not parse still reaches the
// callback whole before the load fails.
TEST_F(TShapes, StampedDocumentsReachTheCallbackExactlyWhateverTheirSize)
{
    // 100 bytes over the XML library's 10,000,000-byte limit, with the wide characters inside.
    const QString big = StampedDocument(10000100, true);
    ASSERT_EQ(big.toUtf8().size(), 10000100);
    const QString wide = StampedDocument(0, true);
    ASSERT_TRUE(wide.contains(QStringLiteral("Kő \U0001F600")));
    // Dropping the last 40 characters cuts off the closing tags, so this document cannot parse.
    const QString cut = StampedSent().left(StampedSent().size() - 40);
    struct Case {
        const char* Name;
        QString Document;
        bool Parses;
    };
    const Case cases[] = {{"10,000,100 bytes", big, true}, {"Kő and an emoji", wide, true}, {"cut short", cut, false}};
    // Only stamping operations deliver a stamped document.
    for (const TOperation& op : Operations()) {
        if (op.Op != TOp::Stamp)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op.Provider) + ", " + c.Name);
            std::unique_ptr<TCFDEngine> engine;
            const TOutcome outcome = RunShape(op, {StampedAnswer(QString::fromLatin1(op.Provider), c.Document)},
                                              c.Parses ? TExpected{} : TExpected{QStringLiteral("EXmlException"), QString(), true}, &engine);
            // PACResponseOK holds even when the document cannot be loaded, because the provider's
            // answer itself was read.
            EXPECT_TRUE(outcome.PACResponseOK);
            const QString reported = KindThreeText();
            // The length is compared first, so a difference shows up as two numbers.
            EXPECT_EQ(reported.size(), c.Document.size());
            // Compared with == inside EXPECT_TRUE, so a failure prints the short message instead
            // of two documents of several megabytes.
            EXPECT_TRUE(reported == c.Document) << "the callback's document differs from the one the provider sent";
            if (!c.Parses)
                continue;
            EXPECT_EQ(engine->UUID(), kStampUUID);
            const QString kept = engine->XML();
            // Compared with FacadeText of the sent document; again, no large text is printed.
            EXPECT_TRUE(kept == FacadeText(c.Document)) << "the engine's document differs";
            EXPECT_TRUE(kept.contains(QStringLiteral("Kő \U0001F600")));
        }
    }
}

// The client keeps the answer's body as it arrived, also when what it carries cannot be loaded:
// the caller can store it (here a gzip-compressed answer, kept decoded).
TEST_F(TShapes, ClientKeepsTheRawAnswerWhenTheStampedDocumentDoesNotLoad)
{
    // Cut short so it cannot load, with a non-ASCII character at the end, so the kept body and the
    // callback text must also keep that character.
    const QString cut = StampedSent().left(StampedSent().size() - 40) + QStringLiteral(" Kő");
    TScriptedAnswer answer = StampedAnswer(QStringLiteral("Sifei"), cut);
    // The HTTP answer is gzip-compressed. ResponseBody must still equal the plain body that the
    // answer was built from.
    answer.Gzip = true;
    Server->Answer(QStringLiteral("/stamp"), answer);
    auto engine = NewEngine(QStringLiteral("Sifei"), false);
    auto client = TServicePAC::New(QStringLiteral("Sifei"));
    client->SetCFDEngine(engine.get());
    // Records every callback in the fixture's list, as the engine runs do, so that KindThreeText
    // can find the document.
    client->SetCallback([this](int AKind, const QString& AText, int ALength) { Callbacks.append({AKind, AText, ALength}); });
    // Stamping is driven through the client directly, not through the engine, so the client's
    // ResponseBody can be read after the throw.
    EXPECT_THROW(client->RequestStamping(), EXmlException);
    EXPECT_EQ(client->ResponseBody(), answer.Body);
    EXPECT_TRUE(KindThreeText() == cut);
}

// The SAT's acknowledgement that EkomercioSUC hands over in Base64 keeps its characters however
// its bytes come: UTF-8 with or without a byte-order mark, UTF-16 with one, or ANSI.
TEST_F(TShapes, SucAcknowledgementKeepsItsCharactersInEveryEncoding)
{
    // Builds the SAT's acknowledgement with the given Leyenda and the status 201 that is accepted.
    const auto acuse = [](const QString& ALeyenda) {
        return QStringLiteral("<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Leyenda=\"%1\"><Folios><UUID>%2</UUID><EstatusUUID>201</EstatusUUID>"
                              "</Folios></Acuse>")
            .arg(ALeyenda, kStampUUID);
    };
    const QString wide = QStringLiteral("Cancelación de Kő \U0001F600");
    const QString ansi = QStringLiteral("Cancelación aceptada");
    const QString utf16Text = acuse(wide);
    // Starts with the byte-order mark FF FE, then the text's UTF-16 code units as stored in
    // memory. size() counts code units, so the emoji counts as two, and the byte count is twice
    // size().
    QByteArray utf16("\xFF\xFE");
    utf16.append(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    struct Case {
        const char* Name;
        QByteArray Bytes;
        QString Leyenda;
    };
    const Case cases[] = {
        {"UTF-8 without a mark", acuse(wide).toUtf8(), wide},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + acuse(wide).toUtf8(), wide},
        {"UTF-16 with its mark", utf16, wide},
        {"ANSI", AnsiEncode(acuse(ansi)), ansi},
    };
    const TScriptedAnswer accepted = Xml(SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("true"), QStringLiteral("Recibida")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetServer();
        // The request is accepted first, then the query answers with the bytes of the case in
        // Base64.
        Server->Answer(QStringLiteral("/cancel"), accepted);
        Server->Answer(QStringLiteral("/cancel"), Xml(Envelope11(QStringLiteral("s"), QStringLiteral("<ConsultaCancelacionSUCResponse xmlns=\"http://tempuri.org/\">"
                                                                                                      "<ConsultaCancelacionSUCResult><Estado>true</Estado>"
                                                                                                      "<XMLAcuseB64>%1</XMLAcuseB64></ConsultaCancelacionSUCResult>"
                                                                                                      "</ConsultaCancelacionSUCResponse>")
                                                                                           .arg(QString::fromLatin1(c.Bytes.toBase64())))));
        Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
        auto engine = NewEngine(QStringLiteral("EkomercioSUC"), true);
        const TOutcome outcome = Run(*engine, [&] { engine->ProcessCancel(); });
        // ASSERT stops this case here, because a failed cancellation has no acknowledgement to
        // parse.
        ASSERT_EQ(outcome.ErrorClass, QString()) << outcome.Error.toStdString();
        TLibXml2Object signature;
        // Parsing the kept acknowledgement and reading Leyenda checks the characters after
        // decoding, whatever encoding the bytes used.
        signature.Load(outcome.VoidSignature);
        EXPECT_EQ(signature.Root().GetAttribute(QStringLiteral("Leyenda")), c.Leyenda) << outcome.VoidSignature.toStdString();
    }
}

// The SAT's status query with the same shapes: its faults are PACCancelacionException.
TEST_F(TShapes, SatStatusQueryReadsRealAnswerShapes)
{
    struct Case {
        const char* Name;
        TScriptedAnswer Answer;
        QString ErrorClass;
        QString Error;
        bool StartsWith = false;
    };
    QList<Case> cases = {
        {"success", SatAnswer(QStringLiteral("Cancelado sin aceptación")), {}, {}},
        {"well-formed HTML 502", HtmlGateway(), QStringLiteral("EHttpError"), QStringLiteral("HTTP 502 Bad Gateway")},
        {"502 that is no XML", TextGateway(), QStringLiteral("EHttpError"), QStringLiteral("HTTP 502 Bad Gateway")},
        {"empty 200", Answer(QByteArray(), 200), QStringLiteral("EHttpException"), QStringLiteral("SAT Consulta: empty answer (HTTP 200 OK)")},
        {"truncated 200", Answer(SatAnswer(QStringLiteral("Cancelado")).Body.left(200), 200), QStringLiteral("EHttpException"),
         QStringLiteral("SAT Consulta: incomplete or malformed answer (HTTP 200 OK)"), true},
        // Answers of 200 that hold no status: a maintenance page, an envelope of another contract,
        // a result without its state.
        {"maintenance page with 200", Answer("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Mantenimiento</title>"
                                             "</head><body><h1>Servicio en mantenimiento</h1></body></html>",
                                             200, "text/html"),
         QStringLiteral("EHttpException"), QStringLiteral("SAT Consulta: the answer holds no ConsultaResult (HTTP 200 OK)")},
        {"envelope of another contract", Answer(Envelope11(QStringLiteral("s"), QStringLiteral("<ValidaResponse xmlns=\"http://tempuri.org/\"><ValidaResult>"
                                                                                             "<Estado>Vigente</Estado></ValidaResult></ValidaResponse>")),
                                                200),
         QStringLiteral("EHttpException"), QStringLiteral("SAT Consulta: the answer holds no ConsultaResult (HTTP 200 OK)")},
        {"result in another namespace", Answer(Envelope11(QStringLiteral("s"), QStringLiteral("<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
                                                                                            "xmlns:a=\"urn:otro\"><a:Estado>Vigente</a:Estado></ConsultaResult>"
                                                                                            "</ConsultaResponse>")),
                                               200),
         QStringLiteral("EHttpException"), QStringLiteral("SAT Consulta: the answer holds no Estado in its ConsultaResult (HTTP 200 OK)")},
    };
    // An answer past the XML library's 10,000,000 bytes whose Estado is one entity reference that
    // expands to 20,000,000 characters: refused, not expanded.
    {
        // l0 is 20 characters, and each of the six levels refers to the level below ten times. So
        // l6 expands to 20 × 10^6 = 20,000,000 characters.
        QByteArray laughs = "<!DOCTYPE s:Envelope [<!ENTITY l0 \"0123456789abcdefghij\">";
        for (int level = 1; level <= 6; ++level)
            laughs += "<!ENTITY l" + QByteArray::number(level) + " \"" + ("&l" + QByteArray::number(level - 1) + ";").repeated(10) + "\">";
        laughs += "]>";
        // The only Estado holds the single reference &l6;, so a parser that expanded entities
        // would have to build the full 20,000,000 characters.
        QByteArray body = SatAnswer(QStringLiteral("Cancelado sin aceptación"), QStringLiteral("&l6;")).Body;
        // The DOCTYPE goes right after the XML declaration, where a document type declaration must
        // stand.
        body.replace("?>", "?>" + laughs);
        // A comment of 10,500,000 bytes puts the whole answer past the XML library's limit.
        body.replace("</s:Envelope>", "<!--" + QByteArray(10'500'000, 'p') + "--></s:Envelope>");
        cases.append({"padded answer with an entity that expands", Answer(body, 200), QStringLiteral("EHttpException"),
                      QStringLiteral("SAT Consulta: incomplete or malformed answer (HTTP 200 OK): Error: the document declares the entity \"l0\""), true});
    }
    // Four fault shapes at HTTP 500 and 200 give eight more cases. Each must end in
    // PACCancelacionException with the fault's code and text.
    for (const TFaultShape& fault : {TFaultShape{"s"}, TFaultShape{"soap"}, TFaultShape{"S"}, TFaultShape{"soap", true}})
        for (const int status : {500, 200})
            cases.append({fault.Soap12 ? "SOAP 1.2 fault" : "SOAP 1.1 fault", Answer(FaultBody(fault), status), QStringLiteral("PACCancelacionException"),
                          QStringLiteral("[%1] - %2").arg(FaultCode(fault), FaultText)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetServer();
        Callbacks.clear();
        Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), c.Answer);
        // Only the SAT path has an answer queued. The provider only supplies an engine that can
        // run the query.
        auto engine = NewEngine(QStringLiteral("SolucionFactible"), true);
        TQueryCFDiResponse response;
        const TOutcome outcome = Run(*engine, [&] { response = engine->QueryCFDi(); });
        EXPECT_EQ(outcome.ErrorClass, c.ErrorClass) << outcome.Error.toStdString();
        if (c.StartsWith) {
            EXPECT_TRUE(outcome.Error.startsWith(c.Error)) << outcome.Error.toStdString();
        } else {
            EXPECT_EQ(outcome.Error, c.Error);
        }
        // Only the line feed is checked here. RunShape also rejects a trailing carriage return.
        EXPECT_FALSE(outcome.Error.endsWith(QLatin1Char('\n')));
        EXPECT_FALSE(outcome.Error.contains(QLatin1String("XPath"))) << outcome.Error.toStdString();
        // On success, the status fields come from the SAT answer.
        if (c.ErrorClass.isEmpty()) {
            EXPECT_EQ(response.EstatusCancelacion, QStringLiteral("Cancelado sin aceptación"));
            EXPECT_EQ(response.EsCancelable, QStringLiteral("Cancelable sin aceptación"));
        }
    }
}

} // namespace

namespace {

// The section "PAC Connection" of the settings file points the clients at another SAT service, at
// trust anchors of the site's own and at other time-outs; what it does not set keeps its default.
TEST_F(TShapes, SettingsFileSectionSetsTheSatAddressTrustAnchorsAndTimeOuts)
{
    const QString iniFile = QDir(ProgramDir.path()).filePath(QStringLiteral("settings.ini"));
    QDir(ProgramDir.path()).mkpath(QStringLiteral("certs"));
    const QString caCopy = QDir(ProgramDir.path()).filePath(QStringLiteral("certs/site-ca.pem"));
    // The test server's CA is copied beside the settings. The first case names the copy with a
    // relative path and the second with an absolute one.
    ASSERT_TRUE(QFile::copy(THttpTestServer::CAFile(), caCopy));
    const QString satPath = QStringLiteral("/sat/ConsultaCFDIService.svc");
    struct Case {
        const char* Name;
        QString Section; // the lines after "[PAC Connection]"
        bool Slow;       // the SAT answers after 4 seconds
        QString ErrorStart; // empty: the query succeeds
    };
    // Built once for the case table. Each case rewrites it after ResetServer, as the next lines
    // show.
    const QString address = QStringLiteral("QueryCFDiAddress=%1\r\n").arg(Server->Url(satPath));
    const Case cases[] = {
        {"address and relative CA file", address + QStringLiteral("CAFile=certs/site-ca.pem\r\n"), false, QString()},
        {"absolute CA file and time-outs", address + QStringLiteral("CAFile=%1\r\nConnectTimeout=3000\r\nTimeout=20000\r\n").arg(caCopy), false, QString()},
        {"no CA file: the system's store refuses the test CA", address, false, QStringLiteral("Secure connection to ")},
        {"a short time-out", address + QStringLiteral("CAFile=certs/site-ca.pem\r\nTimeout=1000\r\n"), true, QStringLiteral("No answer from ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetServer();
        // The address names the server of this run.
        QString section = c.Section;
        section.replace(QRegularExpression(QStringLiteral("QueryCFDiAddress=[^\\r]*")), QStringLiteral("QueryCFDiAddress=") + Server->Url(satPath));
        QFile ini(iniFile);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A Timeout of 5 under another section comes first and must not apply. Otherwise every
        // query in these cases would fail.
        ini.write(QStringLiteral("[Other]\r\nTimeout=5\r\n[PAC Connection]\r\n%1").arg(section).toUtf8());
        ini.close();
        // The settings are read and applied before the engine is made.
        SetServicePACSettings(ReadServicePACSettings(iniFile));
        TScriptedAnswer answer = SatAnswer(QStringLiteral("Cancelado sin aceptación"));
        if (c.Slow)
            answer.DelayMs = 4000;
        Server->Answer(satPath, answer);
        auto engine = NewEngine(QStringLiteral("Sifei"), true);
        // The engine's query WSDL is cleared. The request is then checked below to reach satPath,
        // the address the settings give.
        engine->PAC().QueryCFDiWsdl.clear();
        QElapsedTimer timer;
        timer.start();
        TQueryCFDiResponse response;
        const TOutcome outcome = Run(*engine, [&] { response = engine->QueryCFDi(); });
        if (c.ErrorStart.isEmpty()) {
            EXPECT_EQ(outcome.Error, QString());
            EXPECT_EQ(response.EstatusCancelacion, QStringLiteral("Cancelado sin aceptación"));
            // Exactly one request, and to satPath, so the query used the address from the settings
            // file.
            ASSERT_EQ(Server->Requests().size(), 1);
            EXPECT_EQ(Server->Requests().first().Path, satPath.toUtf8());
        } else {
            EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EHttpException"));
            EXPECT_TRUE(outcome.Error.startsWith(c.ErrorStart)) << outcome.Error.toStdString();
        }
        if (c.Slow) {
            // Under 3500 ms, which the 4-second answer could not meet, so the client gave up at
            // its own time-out.
            EXPECT_LT(timer.elapsed(), 3500);
        }
    }
}

TEST(ServicePACSettingsFile, MissingOrUnusableValuesKeepTheDefaults)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    TServicePACSettings defaults;
    // A non-default CAFile, so a blank CAFile in the file can be seen to keep it.
    defaults.CAFile = QStringLiteral("/etc/ssl/site.pem");
    struct Case {
        const char* Name;
        QByteArray Text; // nothing: no file
        QString Address;
        int ConnectTimeOut;
        int TimeOut;
        QString CAFile;
    };
    // Empty Text means the file is absent. The unusable case has an empty address, a non-numeric
    // time-out, a negative one and a blank CAFile, and each keeps its default. The last case shows
    // that section and key names match in any letter case and that the spaces around the address
    // are trimmed.
    const Case cases[] = {
        {"no file", QByteArray(), defaults.QueryCFDiAddress, defaults.ConnectTimeOut, defaults.TimeOut, defaults.CAFile},
        {"no section", "[SMTP Connection]\r\nTimeout=5\r\nCAFile=x.pem\r\n", defaults.QueryCFDiAddress, defaults.ConnectTimeOut, defaults.TimeOut,
         defaults.CAFile},
        {"unusable values", "[PAC Connection]\r\nQueryCFDiAddress=\r\nConnectTimeout=abc\r\nTimeout=-5\r\nCAFile=  \r\n", defaults.QueryCFDiAddress,
         defaults.ConnectTimeOut, defaults.TimeOut, defaults.CAFile},
        {"every key, any letter case", "[pac connection]\r\nquerycfdiaddress = https://sat.example/ConsultaCFDIService.svc \r\nCONNECTTIMEOUT=1500\r\n"
                                       "timeout=90000\r\ncafile=/opt/ca.pem\r\n",
         QStringLiteral("https://sat.example/ConsultaCFDIService.svc"), 1500, 90000, QStringLiteral("/opt/ca.pem")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removed before every case, so "no file" really reads no file.
        QFile::remove(file);
        if (!c.Text.isEmpty()) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.Text);
        }
        const TServicePACSettings settings = ReadServicePACSettings(file, defaults);
        EXPECT_EQ(settings.QueryCFDiAddress, c.Address);
        EXPECT_EQ(settings.ConnectTimeOut, c.ConnectTimeOut);
        EXPECT_EQ(settings.TimeOut, c.TimeOut);
        EXPECT_EQ(settings.CAFile, c.CAFile);
    }
}

} // namespace

namespace {

// A provider that answers with a stamped document which is not the one it was sent (another
// invoice, a stamp made for another seal, a document sealed again, one without a stamp) is
// refused before anything keeps it: no callback of kind 3, the engine's document unchanged, and
// the message names the stamp's UUID and the document's reference.
TEST_F(TShapes, AStampedDocumentThatIsNotTheOneSentIsRefused)
{
    const QString sent = SentForStamping();
    TLibXml2Object parsed;
    parsed.Load(sent);
    const QString seal = parsed.Root().GetAttribute(QStringLiteral("Sello"));
    ASSERT_FALSE(seal.isEmpty());
    QString otherSeal = seal;
    // Character 10 is swapped between 'A' and 'B', so otherSeal differs from seal at exactly that
    // position, whatever seal holds.
    otherSeal[10] = otherSeal[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    QString stampOfOtherSeal = StampedSent();
    // Only the stamp's own copy of the seal changes, so the stamp no longer belongs to the sent
    // seal.
    stampOfOtherSeal.replace(QStringLiteral("SelloCFD=\"") + seal, QStringLiteral("SelloCFD=\"") + otherSeal);
    QString resealed = sent;
    // The sent document gets another seal. StampedAs then stamps it, so both Sello and SelloCFD
    // differ from what was sent.
    resealed.replace(QStringLiteral("Sello=\"") + seal, QStringLiteral("Sello=\"") + otherSeal);
    // The document's reference, which every refusal message must name.
    const QString reference = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    struct Case {
        const char* Name;
        QString Document;
        QString Differ; // empty: no stamp at all
    };
    const Case cases[] = {
        {"another invoice", StampedFixture(), QStringLiteral("(Sello, SelloCFD, total, folio differ)")},
        {"a stamp made for another seal", stampOfOtherSeal, QStringLiteral("(SelloCFD differ)")},
        {"the document sealed again", StampedAs(resealed), QStringLiteral("(Sello, SelloCFD differ)")},
        {"no stamp", sent, QString()},
    };
    for (const TOperation& op : Operations()) {
        if (op.Op != TOp::Stamp)
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op.Provider) + ", " + c.Name);
            std::unique_ptr<TCFDEngine> engine;
            // A refusal is a PACTimbreException with any message text, checked piece by piece
            // below.
            const TOutcome outcome =
                RunShape(op, {StampedAnswer(QString::fromLatin1(op.Provider), c.Document)}, {QStringLiteral("PACTimbreException"), QString(), true}, &engine);
            // A refused document must not count as a stamped answer, must not replace the engine's
            // document and must not set a UUID.
            EXPECT_FALSE(outcome.PACResponseOK);
            EXPECT_FALSE(Kinds().contains(3)) << "the foreign document went to the callback that keeps stamps";
            EXPECT_TRUE(engine->XML() == FacadeText(sent)) << "the engine's document was replaced";
            EXPECT_TRUE(engine->UUID().isEmpty());
            EXPECT_TRUE(outcome.Error.contains(reference)) << outcome.Error.toStdString();
            EXPECT_TRUE(outcome.Error.contains(QString::fromLatin1(op.Provider))) << outcome.Error.toStdString();
            // A document without a stamp has no UUID to name, so only "without a stamp" is
            // expected. The others name the stamp's UUID and the fields that differ.
            if (c.Differ.isEmpty()) {
                EXPECT_TRUE(outcome.Error.contains(QStringLiteral("without a stamp"))) << outcome.Error.toStdString();
            } else {
                EXPECT_TRUE(outcome.Error.contains(kStampUUID)) << outcome.Error.toStdString();
                EXPECT_TRUE(outcome.Error.contains(c.Differ)) << outcome.Error.toStdString();
                EXPECT_TRUE(outcome.Error.contains(QStringLiteral("sent issuer EKU9003173C9"))) << outcome.Error.toStdString();
            }
        }
    }
}

// The answers of every provider's cancellation that carry the SAT's acknowledgement AAcuse, in
// the order its stand-in gives them.
QList<TScriptedAnswer> CancelledWith(const QString& AProvider, const QString& AAcuse)
{
    // The success marker that FEL's members start with.
    const QString ok = QStringLiteral("<a:OperacionExitosa>true</a:OperacionExitosa>");
    if (AProvider == QLatin1String("SolucionFactible"))
        return {Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns:cancelarResponse xmlns:ns=\"%1\"><ns:return xmlns:ax=\"%2\"><ax:acuseSat>%3</ax:acuseSat>"
                                                                         "<ax:status>200</ax:status></ns:return></ns:cancelarResponse>")
                                                              .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd(), Base64(AAcuse))))};
    if (AProvider == QLatin1String("Sifei"))
        return {Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<ns2:cancelaCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:cancelaCFDIResponse>")
                                                        .arg(PACNamespaces::SifeiCancelacion(), Escaped(AAcuse))))};
    if (AProvider == QLatin1String("Ekomercio"))
        return {Xml(Envelope11(QStringLiteral("soap"), QStringLiteral("<cancelarCFDIResponse xmlns=\"%1\"><cancelarCFDIResult>%2</cancelarCFDIResult></cancelarCFDIResponse>")
                                                           .arg(PACNamespaces::Ekomercio(), Escaped(AAcuse))))};
    if (AProvider == QLatin1String("EkomercioSUC"))
        return {Xml(SucAnswer(QStringLiteral("SolicitarCancelacionSUC"), QStringLiteral("true"), QStringLiteral("Recibida"))),
                Xml(Envelope11(QStringLiteral("s"), QStringLiteral("<ConsultaCancelacionSUCResponse xmlns=\"http://tempuri.org/\"><ConsultaCancelacionSUCResult>"
                                                                   "<Estado>true</Estado><XMLAcuseB64>%1</XMLAcuseB64></ConsultaCancelacionSUCResult>"
                                                                   "</ConsultaCancelacionSUCResponse>")
                                                        .arg(Base64(AAcuse))))};
    if (AProvider == QLatin1String("Edicom"))
        return {Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns1:cancelaCFDiResponse xmlns:ns1=\"%1\"><ns1:cancelaCFDiReturn><ns1:ack>%2</ns1:ack>"
                                                                         "</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>")
                                                              .arg(PACNamespaces::Edicom(), Base64(AAcuse))))};
    if (AProvider == QLatin1String("FEL"))
        return {Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), ok + QStringLiteral("<a:XMLAcuse>%1</a:XMLAcuse>").arg(Escaped(AAcuse))))};
    // A label rather than a provider: an empty XMLAcuse followed by the ObtenerAcuseCancelacion
    // answer that carries the acknowledgement.
    if (AProvider == QLatin1String("FEL, acknowledgement asked for"))
        return {Xml(FelResult(QStringLiteral("CancelarCFDIConValidacion"), ok + QStringLiteral("<a:XMLAcuse/>"))),
                Xml(FelResult(QStringLiteral("ObtenerAcuseCancelacion"), ok + QStringLiteral("<a:XMLResultado>%1</a:XMLResultado>").arg(Escaped(AAcuse))))};
    // Any other name gets the JSON provider's answer.
    return {Json(QStringLiteral("{\"acknowledgement\": \"%1\"}").arg(Base64(AAcuse)).toUtf8())};
}

// Every provider reads the acknowledgement it hands over: a folio the SAT did not cancel (205 "No
// se encuentra el folio", the SAT still saying "Vigente") ends in PACCancelacionException with the
// status and its text, never in success; 201 and 202 (cancelled before) are accepted.
TEST_F(TShapes, EveryCancellationReadsTheStatusOfItsAcknowledgement)
{
    // Eight labels, each run with four statuses. The FEL label with a comma picks a second
    // sequence of answers for the same provider.
    const char* const providers[] = {"SolucionFactible", "Sifei", "Ekomercio", "EkomercioSUC", "Edicom", "FEL", "FEL, acknowledgement asked for", "Diverza"};
    struct Case {
        QString Status;
        QString Error; // empty: accepted
    };
    const Case cases[] = {
        {QStringLiteral("205"), QStringLiteral("[205] - No se encuentra el folio del CFDI para su cancelación")},
        {QStringLiteral("203"), QStringLiteral("[203] - El comprobante que intenta cancelar no corresponde al contribuyente con el que se ha firmado "
                                               "la solicitud de cancelación")},
        {QStringLiteral("201"), QString()},
        {QStringLiteral("202"), QString()},
    };
    for (const char* name : providers) {
        // The text before the first comma names the provider the engine is made for, so the label
        // "FEL, acknowledgement asked for" makes a FEL engine.
        const QString provider = QString::fromLatin1(name).section(QLatin1Char(','), 0, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ", EstatusUUID " + c.Status.toStdString());
            ResetServer();
            Callbacks.clear();
            const QString acuse = Acuse(c.Status);
            // The JSON provider's cancellation path includes the stamp's UUID, while every other
            // provider uses /cancel.
            const QString path = provider == QLatin1String("Diverza") ? QStringLiteral("/cancel/") + kStampUUID + QStringLiteral("/cancel")
                                                                      : QStringLiteral("/cancel");
            for (const TScriptedAnswer& answer : CancelledWith(QString::fromLatin1(name), acuse))
                Server->Answer(path, answer);
            // For refused statuses the SAT answer says "Vigente". A run that ignored the
            // acknowledgement and asked the SAT still could not pass as cancelled.
            Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"),
                           c.Error.isEmpty() ? SatAnswer(QStringLiteral("Cancelado sin aceptación"))
                                             : SatAnswer(QString(), QStringLiteral("Vigente")));
            auto engine = NewEngine(provider, true);
            const TOutcome outcome = Run(*engine, [&] { engine->ProcessCancel(); });
            if (c.Error.isEmpty()) {
                EXPECT_EQ(outcome.Error, QString());
                EXPECT_EQ(outcome.VoidStatus, QStringLiteral("Cancelado sin aceptación"));
                // An accepted cancellation keeps the acknowledgement with its status, for both 201
                // and 202.
                EXPECT_TRUE(outcome.VoidSignature.contains(QStringLiteral("<EstatusUUID>%1</EstatusUUID>").arg(c.Status)))
                    << outcome.VoidSignature.toStdString();
            } else {
                // A PACCancelacionException that says the SAT refused, whichever request brought it.
                EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EPACCancellationRefused"));
                EXPECT_EQ(outcome.Error, c.Error);
                // A refused cancellation keeps no acknowledgement.
                EXPECT_EQ(outcome.VoidSignature, QString());
                // The provider's refusal ends it: the SAT is not asked.
                EXPECT_TRUE(RequestsTo("/ConsultaCFDIService.svc").isEmpty());
            }
        }
    }
}

} // namespace

namespace {

// The providers that answer with a ZIP archive: one whose entry holds 100 MiB (far more than any
// stamped document) ends in EZipException naming the provider and the operation, with memory
// bounded and nothing reported as stamped.
TEST_F(TShapes, ArchivesPastTheLimitNameTheProviderAndTheOperation)
{
    if (!TPeakMemory::Available())
        GTEST_SKIP() << "the peak resident size cannot be reset here (/proc/self/clear_refs)";
    // 100 × 1024 × 1024 = 104,857,600 spaces. The ASSERT holds it under 1 MiB once packed, so only
    // the size the entry claims is large, not the answer.
    const QString bomb = TServicePAC::ZipBase64(QByteArray(100 * 1024 * 1024, ' '));
    ASSERT_LT(bomb.size(), 1024 * 1024);
    for (const TOperation& op : Operations()) {
        const QString provider = QString::fromLatin1(op.Provider);
        // Only the stampings of the two providers that answer with a ZIP archive.
        if (op.Op != TOp::Stamp || (provider != QLatin1String("Sifei") && provider != QLatin1String("Edicom")))
            continue;
        SCOPED_TRACE(op.Provider);
        const TScriptedAnswer answer =
            provider == QLatin1String("Sifei")
                ? Xml(Envelope11(QStringLiteral("S"), QStringLiteral("<ns2:getCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:getCFDIResponse>")
                                                          .arg(PACNamespaces::SifeiTimbrado(), bomb)))
                : Xml(Envelope11(QStringLiteral("soapenv"), QStringLiteral("<ns1:getCfdiResponse xmlns:ns1=\"%1\"><ns1:getCfdiReturn>%2</ns1:getCfdiReturn>"
                                                                           "</ns1:getCfdiResponse>")
                                                                .arg(PACNamespaces::Edicom(), bomb)));
        TOutcome outcome;
        // Measures the growth of the peak resident size while the run takes place.
        const qint64 growth = TPeakMemory::GrowthOf([&] {
            outcome = RunShape(op, {answer},
                               {QStringLiteral("EZipException"),
                                QStringLiteral("%1 %2: The ZIP entry \"cfdi.xml\" claims 104857600 bytes, more than the %3 bytes an entry may hold")
                                    .arg(provider, QString::fromLatin1(op.Name))
                                    .arg(TUtil::UnZipMaxSize)});
        });
        if (TPeakMemory::Meaningful()) {
            // The bound of three times the entry limit is checked only when the measurement is
            // meaningful on this system.
            EXPECT_LT(growth, 3 * TUtil::UnZipMaxSize);
        }
        EXPECT_FALSE(outcome.PACResponseOK);
        // No kind-3 callback, so nothing was reported as stamped.
        EXPECT_FALSE(Kinds().contains(3));
    }
}

} // namespace
