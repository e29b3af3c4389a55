/*
 * Talks to one provider's SOAP service in two variants. TServicePACEkomercio stamps by sending the
 * signed document in a CDATA section and cancels by UUID and issuer RFC. It checks each answer for
 * an "Error" element both in the envelope and after the result text is loaded in its place.
 * TServicePACEkomercioSUC cancels with a token instead of a user and password: DoRequestVoiding
 * sends the request through SendSUC and then calls RequestCancelAcknowledgment. That method reuses
 * the same request object with the query template and a date range. An acknowledgement, when one
 * exists, is passed through an identity XSLT, checked and stored as the void signature.
 */
#include "cfdi/pac/ServicePACProviders.h"

#include "common/util/Globals.h"
#include "common/util/Util.h"

QString PACNamespaces::Ekomercio()
{
    return QStringLiteral("http://edixcfdisecure.ekomercio.com/");
}

namespace {

// The namespace ends in a slash, so the action is the namespace followed directly by the
// operation, such as the namespace then "getCFDI".
QString ActionContentType(const QString& ANamespace, const QString& AOperation)
{
    return QStringLiteral("text/xml;charset=UTF-8;action=\"") + ANamespace + AOperation + QStringLiteral("\"");
}

// Copies every attribute and node, writes no indentation and drops whitespace-only text.
const char* const IdentityTransform =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\r\n"
    "  <xsl:output method=\"xml\" indent=\"no\"/>\r\n"
    "  <xsl:strip-space elements=\"*\"/>\r\n"
    "  <xsl:template match=\"@*|node()\">\r\n"
    "    <xsl:copy>\r\n"
    "      <xsl:apply-templates select=\"@*|node()\"/>\r\n"
    "    </xsl:copy>\r\n"
    "  </xsl:template>\r\n"
    "</xsl:stylesheet>";

} // namespace

// ---------------------------------------------------------------------------------------------

QString TServicePACEkomercio::GetSOAPRequestTimbrado()
{
    // SOAP envelope under "soapenv"; the cancellation template uses Soap12EnvelopeNamespace under
    // "soap" instead.
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"edix", PACNamespaces::Ekomercio()}},
                        QStringLiteral("      <edix:getCFDI>\r\n"
                                       "         <edix:usuario></edix:usuario>\r\n"
                                       "         <edix:password></edix:password>\r\n"
                                       "         <edix:xmlFirmado></edix:xmlFirmado>\r\n"
                                       "      </edix:getCFDI>\r\n"));
}

QString TServicePACEkomercio::GetSOAPRequestCancelacion()
{
    return SoapEnvelope({{"soap", Soap12EnvelopeNamespace()}, {"edix", PACNamespaces::Ekomercio()}},
                        QStringLiteral("      <edix:cancelarCFDI>\r\n"
                                       "         <edix:usuario></edix:usuario>\r\n"
                                       "         <edix:password></edix:password>\r\n"
                                       "         <edix:rfcEmisor></edix:rfcEmisor>\r\n"
                                       "         <edix:uuid></edix:uuid>\r\n"
                                       "      </edix:cancelarCFDI>\r\n"));
}

void TServicePACEkomercio::RequestStamping()
{
    TServicePAC::RequestStamping();
    const TPAC& pac = Engine().PAC();
    TXmlObject& request = *FxmlSOAPRequestTimbrado;
    request.XPathRegisterNameSpace(QStringLiteral("edix"), PACNamespaces::Ekomercio());
    request.SetNodeValue(QStringLiteral("//edix:usuario"), pac.User);
    request.SetNodeValue(QStringLiteral("//edix:password"), pac.Password);
    // The document goes in a CDATA section, so its markup is not escaped.
    AppendCDATA(request, QStringLiteral("//edix:xmlFirmado"), Engine().XmlObject()->GetText());

    TSoapCall call;
    call.Operation = QStringLiteral("getCFDI");
    call.Address = pac.Wsdl;
    call.ContentType = ActionContentType(PACNamespaces::Ekomercio(), QStringLiteral("getCFDI"));
    call.AcceptEncoding = true;
    SendSOAP(request, call, {QStringLiteral("//edix:password")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("ns1"), PACNamespaces::Ekomercio());
    // The unprefixed "//Error" matches only an Error element in no namespace; its code and text
    // come from faultcode and faultstring.
    if (answer.ExistsNode(QStringLiteral("//Error")))
        throw PACTimbreException(OptionalValue(answer, QStringLiteral("//faultcode")), OptionalValue(answer, QStringLiteral("//faultstring")));
    RaiseSoapFault<PACTimbreException>();
    // Without the result there is nothing to stamp with: say so instead of loading nothing.
    if (!answer.ExistsNode(QStringLiteral("//ns1:getCFDIResult")))
        throw PACTimbreException(QString(), QStringLiteral("The PAC's answer has no getCFDIResult"));
    // A whitespace-only result is treated as empty.
    const QString result = answer.GetNodeValue(QStringLiteral("//ns1:getCFDIResult"));
    if (result.trimmed().isEmpty())
        throw PACTimbreException(QString(), QStringLiteral("The PAC's answer has an empty getCFDIResult"));
    // The result is a document in text: a stamped CFDI goes to the caller exactly as it came,
    // before anything parses it; any other document replaces the envelope and says what failed.
    if (RootElementName(result) == QLatin1String("Comprobante")) {
        SetStampedXML(result);
        return;
    }
    // The result replaces the envelope in the answer object; XPathInit follows so the next query
    // runs against the loaded result.
    LoadAnswer(answer, result);
    answer.XPathInit();
    if (answer.ExistsNode(QStringLiteral("//Error")))
        throw PACTimbreException(OptionalValue(answer, QStringLiteral("//ErrorCode")), OptionalValue(answer, QStringLiteral("//ErrorMessage")));
    // A result that is neither a Comprobante nor carries an Error is still passed on as the
    // stamped document.
    SetStampedXML(result);
}

void TServicePACEkomercio::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    const TCancellationCredentials credentials = CancellationCredentials();
    TXmlObject& cfdi = EngineXml();
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.XPathRegisterNameSpace(QStringLiteral("edix"), PACNamespaces::Ekomercio());
    request.SetNodeValue(QStringLiteral("//edix:usuario"), credentials.User);
    request.SetNodeValue(QStringLiteral("//edix:password"), credentials.Password);
    request.SetNodeValue(QStringLiteral("//edix:rfcEmisor"), rfc);
    request.SetNodeValue(QStringLiteral("//edix:uuid"), uuid);

    TSoapCall call;
    call.Operation = QStringLiteral("cancelarCFDI");
    call.Address = credentials.Address;
    call.ContentType = ActionContentType(PACNamespaces::Ekomercio(), QStringLiteral("cancelarCFDI"));
    call.AcceptEncoding = true;
    SendSOAP(request, call, {QStringLiteral("//edix:password")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("ns1"), PACNamespaces::Ekomercio());
    if (answer.ExistsNode(QStringLiteral("//Error")))
        throw PACCancelacionException(OptionalValue(answer, QStringLiteral("//faultcode")), OptionalValue(answer, QStringLiteral("//faultstring")));
    RaiseSoapFault<PACCancelacionException>();
    // The result is required and is loaded in place of the envelope, the same way as in stamping.
    LoadAnswer(answer, RequiredValue(QStringLiteral("//ns1:cancelarCFDIResult"), QStringLiteral("cancelarCFDIResult")));
    answer.XPathInit();
    if (answer.ExistsNode(QStringLiteral("//Error")))
        throw PACCancelacionException(OptionalValue(answer, QStringLiteral("//ErrorCode")), OptionalValue(answer, QStringLiteral("//ErrorMessage")));
    // The loaded result itself is the acknowledgement checked and stored.
    CheckAcknowledgement(answer);
    Engine().SetVoidSignature(answer.GetText());
}

// ---------------------------------------------------------------------------------------------

QString TServicePACEkomercioSUC::GetSOAPRequestCancelacion()
{
    // One cancellation entry carries UUID, issuer and receiver RFC and total; a token replaces the
    // user and password.
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}},
                        QStringLiteral("      <tem:SolicitarCancelacionSUC>\r\n"
                                       "         <tem:oListaSolicitudCancelacion>\r\n"
                                       "            <tem:SolicitudCancelacionDTO>\r\n"
                                       "               <tem:CFDI_UUID></tem:CFDI_UUID>\r\n"
                                       "               <tem:RFCEmisor></tem:RFCEmisor>\r\n"
                                       "               <tem:RFCReceptor></tem:RFCReceptor>\r\n"
                                       "               <tem:MontoTotal></tem:MontoTotal>\r\n"
                                       "            </tem:SolicitudCancelacionDTO>\r\n"
                                       "         </tem:oListaSolicitudCancelacion>\r\n"
                                       "         <tem:cToken></tem:cToken>\r\n"
                                       "      </tem:SolicitarCancelacionSUC>\r\n"));
}

QString TServicePACEkomercioSUC::GetSOAPRequestAcuse()
{
    // Asks for one UUID within a date range, authenticated by the token.
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}},
                        QStringLiteral("      <tem:ConsultaCancelacionSUC>\r\n"
                                       "         <tem:oListUUID>\r\n"
                                       "            <tem:string></tem:string>\r\n"
                                       "         </tem:oListUUID>\r\n"
                                       "         <tem:dFechaInicio></tem:dFechaInicio>\r\n"
                                       "         <tem:dFechaFin></tem:dFechaFin>\r\n"
                                       "         <tem:cToken></tem:cToken>\r\n"
                                       "      </tem:ConsultaCancelacionSUC>\r\n"));
}

QString TServicePACEkomercioSUC::GetToken() const
{
    // Read on every request, so an empty token fails before anything is sent.
    const QString token = Engine().Token();
    if (token.isEmpty())
        throw Exception(QStringLiteral("El token del proveedor PAC está vacío"));
    return token;
}

void TServicePACEkomercioSUC::SendSUC(TXmlObject& ARequest, const QString& AAddress, const QString& AOperation)
{
    TSoapCall call;
    call.Operation = AOperation;
    call.Address = AAddress;
    call.ContentType = ActionContentType(TempuriNamespace(), AOperation);
    call.AcceptEncoding = true;
    // The token is the only secret node named.
    SendSOAP(ARequest, call, {QStringLiteral("//tem:cToken")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    RaiseSoapFault<PACCancelacionException>();
    // "Estado" is required, and only the exact text "false" fails; any other value, "False"
    // included, passes. The message is empty when there is no "Mensaje".
    if (RequiredValue(QStringLiteral("//tem:Estado"), QStringLiteral("Estado")) == QLatin1String("false"))
        throw PACCancelacionException(QString(), answer.ExistsNode(QStringLiteral("//tem:Mensaje")) ? answer.GetNodeValue(QStringLiteral("//tem:Mensaje"))
                                                                                                    : QString());
}

void TServicePACEkomercioSUC::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    // Only the address is used; the token authenticates.
    const QString address = CancellationCredentials().Address;
    TXmlObject& cfdi = EngineXml();
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    const QString emisor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString receptor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Receptor/@Rfc"));
    // The total is sent as written in the document.
    const QString total = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/@Total"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    request.SetNodeValue(QStringLiteral("//tem:CFDI_UUID"), uuid);
    request.SetNodeValue(QStringLiteral("//tem:RFCEmisor"), emisor);
    request.SetNodeValue(QStringLiteral("//tem:RFCReceptor"), receptor);
    request.SetNodeValue(QStringLiteral("//tem:MontoTotal"), total);
    request.SetNodeValue(QStringLiteral("//tem:cToken"), GetToken());
    SendSUC(request, address, QStringLiteral("SolicitarCancelacionSUC"));
    // Runs only after the request succeeded, since SendSUC throws on any failure.
    RequestCancelAcknowledgment();
}

void TServicePACEkomercioSUC::RequestCancelAcknowledgment()
{
    Initialize();
    // Cleared first, so when no acknowledgement is returned the void signature stays empty.
    Engine().SetVoidSignature(QString());
    const QString address = CancellationCredentials().Address;
    const QString uuid = EngineXml().GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));
    // A client made without dates (the factory's) asks for the engine's range, not for 1899.
    const TDateTime from = FFromDate.Val != 0 ? FFromDate : Engine().FromDate();
    // A date whose Val is 0 is taken as unset, and the engine's date is used instead.
    const TDateTime to = FToDate.Val != 0 ? FToDate : Engine().ToDate();

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    // Replaces the cancellation request just sent with the query template; namespaces are
    // registered again after XPathInit.
    request.Load(GetSOAPRequestAcuse());
    request.XPathInit();
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    request.SetNodeValue(QStringLiteral("//tem:string"), uuid);
    request.SetNodeValue(QStringLiteral("//tem:dFechaInicio"), TUtil::StrDbDate(from));
    request.SetNodeValue(QStringLiteral("//tem:dFechaFin"), TUtil::StrDbDate(to));
    request.SetNodeValue(QStringLiteral("//tem:cToken"), GetToken());
    // The same Estado and fault checks as the cancellation request apply here.
    SendSUC(request, address, QStringLiteral("ConsultaCancelacionSUC"));

    TXmlObject& answer = *FxmlSOAPResponse;
    // The provider may have no acknowledgement yet.
    if (!answer.ExistsNode(QStringLiteral("//tem:XMLAcuseB64")))
        return;
    const QByteArray bytes = GlobalBase64Encoding().DecodeStringToBytes(answer.GetNodeValue(QStringLiteral("//tem:XMLAcuseB64")));
    // Without a byte-order mark the bytes are read as ANSI; UTF-8 read so is put right again.
    const QString acuse = FxmlAcuse->Transform(RepairUTF8Text(TUtil::Unicode2UTF8(bytes)), QString::fromLatin1(IdentityTransform));
    FxmlAcuse->Load(acuse);
    CheckAcknowledgement(*FxmlAcuse);
    // The stored signature is the transformed text, not the raw decoded bytes.
    Engine().SetVoidSignature(acuse);
}
