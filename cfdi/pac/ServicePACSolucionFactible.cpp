/*
 * Talks to a SOAP provider that takes the document Base64-encoded and reports status codes in a
 * return structure. The GetSOAPRequest methods supply empty templates. RequestStamping and
 * DoRequestVoiding call their base, register the prefixes their XPaths need, fill the request
 * objects, send them with SendSOAP and read FxmlSOAPResponse. Stamping needs status "200" at two
 * levels and ends in SetStampedXML with the decoded document. Cancellation accepts "200" or "211"
 * and stores the SAT's acknowledgement as VoidSignature only when the answer carries one.
 */
#include "cfdi/pac/ServicePACProviders.h"

#include "common/util/Globals.h"

// Answers carry the stamping types under this value with "/xsd" appended, and they are read as
// "ax25".
QString PACNamespaces::SolucionFactibleTimbrado()
{
    return QStringLiteral("http://timbrado.ws.cfdi.solucionfactible.com");
}

QString PACNamespaces::SolucionFactibleCancelacion()
{
    return QStringLiteral("http://cancelacion.ws.cfdi.solucionfactible.com");
}

// The request binds this namespace to "xsd", and the answer is read with it as "ax".
QString PACNamespaces::SolucionFactibleCancelacionXsd()
{
    return QStringLiteral("http://cancelacion.ws.cfdi.solucionfactible.com/xsd");
}

QString TServicePACSolucionFactible::GetSOAPRequestTimbrado()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tim", PACNamespaces::SolucionFactibleTimbrado()}},
                        QStringLiteral("      <tim:timbrarBase64>\r\n"
                                       "         <tim:usuario></tim:usuario>\r\n"
                                       "         <tim:password></tim:password>\r\n"
                                       "         <tim:cfdiBase64></tim:cfdiBase64>\r\n"
                                       "         <tim:zip></tim:zip>\r\n"
                                       "      </tim:timbrarBase64>\r\n"), true);
}

// uuids takes a single UUID. DoRequestVoiding never fills properties, so it goes out as in the
// template.
QString TServicePACSolucionFactible::GetSOAPRequestCancelacion()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"ws", PACNamespaces::SolucionFactibleCancelacion()}, {"xsd", PACNamespaces::SolucionFactibleCancelacionXsd()}},
                        QStringLiteral("      <ws:cancelar>\r\n"
                                       "         <ws:usuario></ws:usuario>\r\n"
                                       "         <ws:password></ws:password>\r\n"
                                       "         <ws:rfcEmisor></ws:rfcEmisor>\r\n"
                                       "         <ws:uuids></ws:uuids>\r\n"
                                       "         <ws:derCertCSD></ws:derCertCSD>\r\n"
                                       "         <ws:derKeyCSD></ws:derKeyCSD>\r\n"
                                       "         <ws:contrasenaCSD></ws:contrasenaCSD>\r\n"
                                       "         <ws:properties></ws:properties>\r\n"
                                       "      </ws:cancelar>\r\n"));
}

void TServicePACSolucionFactible::RequestStamping()
{
    TServicePAC::RequestStamping();
    const TPAC& pac = Engine().PAC();
    TXmlObject& request = *FxmlSOAPRequestTimbrado;
    request.XPathRegisterNameSpace(QStringLiteral("tim"), PACNamespaces::SolucionFactibleTimbrado());
    request.SetNodeValue(QStringLiteral("//tim:usuario"), pac.User);
    request.SetNodeValue(QStringLiteral("//tim:password"), pac.Password);
    // The document's text is encoded as UTF-8 and then as Base64, so the XML travels as a plain
    // string.
    request.SetNodeValue(QStringLiteral("//tim:cfdiBase64"), GlobalBase64Encoding().EncodeBytesToString(Engine().XmlObject()->GetText().toUtf8()));
    // The literal text "false" is sent, and the document above is not compressed.
    request.SetNodeValue(QStringLiteral("//tim:zip"), QStringLiteral("false"));

    TSoapCall call;
    call.Operation = QStringLiteral("timbrarBase64");
    call.Address = pac.Wsdl;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    SendSOAP(request, call, {QStringLiteral("//tim:password")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("ns"), PACNamespaces::SolucionFactibleTimbrado());
    answer.XPathRegisterNameSpace(QStringLiteral("ax25"), PACNamespaces::SolucionFactibleTimbrado() + QStringLiteral("/xsd"));
    answer.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    // Any Error node in the answer is checked before RaiseSoapFault. Its exception takes faultcode
    // and faultstring wherever they appear, each empty when absent.
    if (answer.ExistsNode(QStringLiteral("//Error")))
        throw PACTimbreException(OptionalValue(answer, QStringLiteral("//faultcode")), OptionalValue(answer, QStringLiteral("//faultstring")));
    RaiseSoapFault<PACTimbreException>();
    const auto optional = [&answer](const QString& AXPath) { return answer.ExistsNode(AXPath) ? answer.GetNodeValue(AXPath) : QString(); };
    // Both levels must say "200". For example, an outer status "500" raises with "500" and the
    // outer message before resultados is read. An outer "200" with a resultados status of "401"
    // raises with "401" and the message under resultados.
    const QString status = RequiredValue(QStringLiteral("//ns:return/ax25:status"), QStringLiteral("return/status"));
    if (status != QLatin1String("200"))
        throw PACTimbreException(status, optional(QStringLiteral("//ns:return/ax25:mensaje")));
    const QString resultStatus = RequiredValue(QStringLiteral("//ns:return/ax25:resultados/ax25:status"), QStringLiteral("return/resultados/status"));
    if (resultStatus != QLatin1String("200"))
        throw PACTimbreException(resultStatus, optional(QStringLiteral("//ns:return/ax25:resultados/ax25:mensaje")));
    const QString stamped = RequiredValue(QStringLiteral("//ns:return/ax25:resultados/ax25:cfdiTimbrado"), QStringLiteral("return/resultados/cfdiTimbrado"));
    // cfdiTimbrado is Base64; its bytes are read back as UTF-8, the reverse of the encoding used
    // in the request.
    SetStampedXML(QString::fromUtf8(GlobalBase64Encoding().DecodeStringToBytes(stamped)));
}

void TServicePACSolucionFactible::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    const TCancellationCredentials credentials = CancellationCredentials();
    TXmlObject& cfdi = EngineXml();
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.XPathRegisterNameSpace(QStringLiteral("ws"), PACNamespaces::SolucionFactibleCancelacion());
    request.XPathRegisterNameSpace(QStringLiteral("xsd"), PACNamespaces::SolucionFactibleCancelacionXsd());
    request.SetNodeValue(QStringLiteral("//ws:usuario"), credentials.User);
    request.SetNodeValue(QStringLiteral("//ws:password"), credentials.Password);
    request.SetNodeValue(QStringLiteral("//ws:rfcEmisor"), rfc);
    request.SetNodeValue(QStringLiteral("//ws:uuids"), uuid);
    // The engine's certificate bytes, Base64-encoded.
    request.SetNodeValue(QStringLiteral("//ws:derCertCSD"), GlobalBase64Encoding().EncodeBytesToString(Engine().PublicKey()));
    // The key file as stored: still encrypted, but a secret all the same.
    request.SetNodeValue(QStringLiteral("//ws:derKeyCSD"), GlobalBase64Encoding().EncodeBytesToString(Engine().PrivateKey()));
    request.SetNodeValue(QStringLiteral("//ws:contrasenaCSD"), Engine().PasswordPrivateKey());

    TSoapCall call;
    call.Operation = QStringLiteral("cancelar");
    call.Address = credentials.Address;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptEncoding = true;
    call.HeaderLine = QStringLiteral("SOAPAction: urn:cancelar");
    call.RepairErrorBody = false;
    // The listed nodes are the password, the key and the key's password; the certificate is not
    // among them.
    SendSOAP(request, call, {QStringLiteral("//ws:password"), QStringLiteral("//ws:derKeyCSD"), QStringLiteral("//ws:contrasenaCSD")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("ns"), PACNamespaces::SolucionFactibleCancelacion());
    answer.XPathRegisterNameSpace(QStringLiteral("ax"), PACNamespaces::SolucionFactibleCancelacionXsd());
    answer.XPathRegisterNameSpace(QStringLiteral("xsi"), SchemaInstanceNamespace());
    RaiseSoapFault<PACCancelacionException>();
    const QString status = RequiredValue(QStringLiteral("//ns:return/ax:status"), QStringLiteral("return/status"));
    // Only "200" and "211" pass; any other status raises PACCancelacionException with the message,
    // or with an empty string when that node is missing.
    if (status.compare(QLatin1String("200"), Qt::CaseInsensitive) != 0 && status.compare(QLatin1String("211"), Qt::CaseInsensitive) != 0)
        throw PACCancelacionException(status, answer.ExistsNode(QStringLiteral("//ns:return/ax:mensaje"))
                                                  ? answer.GetNodeValue(QStringLiteral("//ns:return/ax:mensaje"))
                                                  : QString());
    // A request still in process (211) may come without the SAT's acknowledgement; one that comes
    // must say the folio was cancelled.
    const QString acuse = answer.ExistsNode(QStringLiteral("//ns:return/ax:acuseSat")) ? answer.GetNodeValue(QStringLiteral("//ns:return/ax:acuseSat"))
                                                                                       : QString();
    // For example, status "211" with no acuseSat skips this block, so the method returns without
    // error and does not set VoidSignature.
    if (!acuse.isEmpty()) {
        const QString text = QString::fromUtf8(GlobalBase64Encoding().DecodeStringToBytes(acuse));
        FxmlAcuse->Load(text);
        CheckAcknowledgement(*FxmlAcuse);
        // The decoded text is stored as received, not FxmlAcuse's own text.
        Engine().SetVoidSignature(text);
    }
}
