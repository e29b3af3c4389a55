/*
 * Stamps and cancels CFDI documents through one provider's SOAP service. Stamping fills the
 * stamping template with user, password and the engine's document zipped and Base64-encoded, then
 * unzips the returned value into SetStampedXML. An address containing "testing" switches to the
 * test operation and template. Cancellation fills its template with credentials, the issuer RFC,
 * the stamp's UUID and the PFX with its password, checks the decoded acknowledgement and stores it
 * as the void signature. Faults in either answer become the matching PAC exception.
 */
#include "cfdi/pac/ServicePACProviders.h"

#include "common/util/Globals.h"

// Bound to "cfdi" in requests and to "ns1" in answers.
QString PACNamespaces::Edicom()
{
    return QStringLiteral("http://cfdi.service.ediwinws.edicom.com");
}

namespace {

// "cfdi" is the provider's service namespace here, not the CFDI's.
QString StampingTemplate(const QString& AOperation)
{
    // A single-argument arg replaces every lowest-numbered placeholder, so both the opening and
    // the closing tag get the operation. The empty elements are filled later by SetNodeValue.
    return TServicePAC::SoapEnvelope({{"soapenv", TServicePAC::SoapEnvelopeNamespace()}, {"cfdi", PACNamespaces::Edicom()}},
                        QStringLiteral("      <cfdi:%1>\r\n"
                                       "         <cfdi:user></cfdi:user>\r\n"
                                       "         <cfdi:password></cfdi:password>\r\n"
                                       "         <cfdi:file></cfdi:file>\r\n"
                                       "      </cfdi:%1>\r\n").arg(AOperation), true);
}

} // namespace

QString TServicePACEdicom::GetSOAPRequestTimbrado()
{
    return StampingTemplate(QStringLiteral("getCfdi"));
}

QString TServicePACEdicom::GetSOAPRequestTimbradoTest()
{
    return StampingTemplate(QStringLiteral("getCfdiTest"));
}

QString TServicePACEdicom::GetSOAPRequestCancelacion()
{
    // Each empty element is filled by DoRequestVoiding before sending.
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"cfdi", PACNamespaces::Edicom()}},
                        QStringLiteral("      <cfdi:cancelaCFDi>\r\n"
                                       "         <cfdi:user></cfdi:user>\r\n"
                                       "         <cfdi:password></cfdi:password>\r\n"
                                       "         <cfdi:rfc></cfdi:rfc>\r\n"
                                       "         <cfdi:uuid></cfdi:uuid>\r\n"
                                       "         <cfdi:pfx></cfdi:pfx>\r\n"
                                       "         <cfdi:pfxPassword></cfdi:pfxPassword>\r\n"
                                       "      </cfdi:cancelaCFDi>\r\n"), true);
}

void TServicePACEdicom::RequestStamping()
{
    TServicePAC::RequestStamping();
    const TPAC& pac = Engine().PAC();
    QString operation = QStringLiteral("getCfdi");
    QString address = pac.Wsdl;
    // "testing" in the address selects the provider's test operation, at the address without it.
    if (address.contains(QLatin1String("testing"))) {
        // QString::remove drops every occurrence of "testing", and the prepared template is
        // replaced by the test one.
        address.remove(QStringLiteral("testing"));
        operation = QStringLiteral("getCfdiTest");
        FxmlSOAPRequestTimbrado->Load(GetSOAPRequestTimbradoTest());
        FxmlSOAPRequestTimbrado->XPathInit();
    }
    TXmlObject& request = *FxmlSOAPRequestTimbrado;
    // Registered after the branch, so it applies to either template.
    request.XPathRegisterNameSpace(QStringLiteral("cfdi"), PACNamespaces::Edicom());
    request.SetNodeValue(QStringLiteral("//cfdi:user"), pac.User);
    request.SetNodeValue(QStringLiteral("//cfdi:password"), pac.Password);
    request.SetNodeValue(QStringLiteral("//cfdi:file"), ZipBase64(Engine().XmlObject()->GetBytes()));

    TSoapCall call;
    call.Operation = operation;
    call.Address = address;
    call.ContentType = QStringLiteral("application/xml");
    call.AcceptHtml = true;
    call.HeaderLine = QStringLiteral("SOAPAction: ") + operation;
    // The third argument names the nodes holding secrets, here the password.
    SendSOAP(request, call, {QStringLiteral("//cfdi:password")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("ns1"), PACNamespaces::Edicom());
    // The fault's detail, when it has one, follows its text on a line of its own.
    const TSoapFault fault = ReadSoapFault();
    if (fault.Found)
        throw PACTimbreException(fault.Code, fault.HasDetail ? fault.Text + QStringLiteral("\r\n") + fault.Detail : fault.Text);
    // The answer's element names follow the operation: getCfdi expects
    // "getCfdiResponse/getCfdiReturn", and the test operation expects
    // "getCfdiTestResponse/getCfdiTestReturn".
    SetStampedXML(UnzipAnswer(RequiredValue(QStringLiteral("//ns1:%1Response/ns1:%1Return").arg(operation), QStringLiteral("%1Return").arg(operation)),
                              operation));
}

void TServicePACEdicom::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    const TCancellationCredentials credentials = CancellationCredentials();
    TXmlObject& cfdi = EngineXml();
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.XPathRegisterNameSpace(QStringLiteral("cfdi"), PACNamespaces::Edicom());
    request.SetNodeValue(QStringLiteral("//cfdi:user"), credentials.User);
    request.SetNodeValue(QStringLiteral("//cfdi:password"), credentials.Password);
    request.SetNodeValue(QStringLiteral("//cfdi:rfc"), rfc);
    // The certificate's PFX and its key password go with the request; all three secret nodes are
    // named when sending.
    request.SetNodeValue(QStringLiteral("//cfdi:pfx"), EnginePFX());
    request.SetNodeValue(QStringLiteral("//cfdi:pfxPassword"), Engine().PasswordPrivateKey());
    request.SetNodeValue(QStringLiteral("//cfdi:uuid"), uuid);

    TSoapCall call;
    call.Operation = QStringLiteral("cancelaCFDi");
    call.Address = credentials.Address;
    call.ContentType = QStringLiteral("application/xml");
    call.AcceptHtml = true;
    call.HeaderLine = QStringLiteral("SOAPAction: cancelaCFDi");
    call.RepairErrorBody = false;
    SendSOAP(request, call, {QStringLiteral("//cfdi:password"), QStringLiteral("//cfdi:pfx"), QStringLiteral("//cfdi:pfxPassword")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("ns1"), PACNamespaces::Edicom());
    // A fault ends the cancellation before the acknowledgement is read.
    RaiseSoapFault<PACCancelacionException>();
    const QString ack = RequiredValue(QStringLiteral("//ns1:cancelaCFDiResponse/ns1:cancelaCFDiReturn/ns1:ack"), QStringLiteral("cancelaCFDiReturn/ack"));
    TXmlObject& acuse = *FxmlAcuse;
    acuse.Load(QString::fromUtf8(GlobalBase64Encoding().DecodeStringToBytes(ack)));
    CheckAcknowledgement(acuse);
    // The stored signature is the acknowledgement's text as loaded, after the check passed.
    Engine().SetVoidSignature(acuse.GetText());
}
