/*
 * Talks to one stamping provider over SOAP for three calls: stamping, cancellation with
 * validation, and a follow-up query for a cancellation's acknowledgement. Each GetSOAPRequest
 * method supplies an empty template. The request methods call their base first, fill the matching
 * request object by XPath, send it with SendSOAP and read FxmlSOAPResponse. ReadResult reads both
 * the stamping answer and the acknowledgement answer. DoRequestVoiding uses the acknowledgement in
 * its own answer when there is one and otherwise hands over to RequestCancelAcknowledgment; either
 * way the acknowledgement is loaded into FxmlAcuse, passed to CheckAcknowledgement and stored as
 * the engine's VoidSignature.
 */
#include "cfdi/pac/ServicePACProviders.h"

#include "common/util/Util.h"

// The namespace of the provider's data types: the cancellation template binds it to "tes", and the
// answers are read with it as "a".
QString PACNamespaces::FELContract()
{
    return QStringLiteral("http://schemas.datacontract.org/2004/07/TES.TFD.V33.Negocios");
}

QString TServicePACFEL::GetSOAPRequestTimbrado()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}},
                        QStringLiteral("      <tem:TimbrarCFDI>\r\n"
                                       "         <tem:usuario></tem:usuario>\r\n"
                                       "         <tem:password></tem:password>\r\n"
                                       "         <tem:cadenaXML></tem:cadenaXML>\r\n"
                                       "         <tem:referencia></tem:referencia>\r\n"
                                       "      </tem:TimbrarCFDI>\r\n"));
}

// listaCFDI holds a single DetalleCFDICancelacion, so one request cancels one document;
// DoRequestVoiding never fills EsCancelable, so it goes out as in the template.
QString TServicePACFEL::GetSOAPRequestCancelacion()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}, {"tes", PACNamespaces::FELContract()}},
                        QStringLiteral("      <tem:CancelarCFDIConValidacion>\r\n"
                                       "         <tem:usuario></tem:usuario>\r\n"
                                       "         <tem:password></tem:password>\r\n"
                                       "         <tem:rFCEmisor></tem:rFCEmisor>\r\n"
                                       "         <tem:listaCFDI>\r\n"
                                       "            <tes:DetalleCFDICancelacion>\r\n"
                                       "               <tes:EsCancelable></tes:EsCancelable>\r\n"
                                       "               <tes:RFCReceptor></tes:RFCReceptor>\r\n"
                                       "               <tes:Total></tes:Total>\r\n"
                                       "               <tes:UUID></tes:UUID>\r\n"
                                       "            </tes:DetalleCFDICancelacion>\r\n"
                                       "         </tem:listaCFDI>\r\n"
                                       "         <tem:clavePrivada_Base64></tem:clavePrivada_Base64>\r\n"
                                       "         <tem:passwordClavePrivada></tem:passwordClavePrivada>\r\n"
                                       "      </tem:CancelarCFDIConValidacion>\r\n"), true);
}

// The acknowledgement query names the cancelled document by its UUID only;
// RequestCancelAcknowledgment loads it into the cancellation request object.
QString TServicePACFEL::GetSOAPRequestAcuse()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"tem", TempuriNamespace()}},
                        QStringLiteral("      <tem:ObtenerAcuseCancelacion>\r\n"
                                       "         <tem:usuario></tem:usuario>\r\n"
                                       "         <tem:password></tem:password>\r\n"
                                       "         <tem:uUID></tem:uUID>\r\n"
                                       "      </tem:ObtenerAcuseCancelacion>\r\n"), true);
}

void TServicePACFEL::RequestStamping()
{
    TServicePAC::RequestStamping();
    const TPAC& pac = Engine().PAC();
    TXmlObject& request = *FxmlSOAPRequestTimbrado;
    // The prefix has to be registered before the "//tem:" XPaths below can find the fields.
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    request.SetNodeValue(QStringLiteral("//tem:usuario"), pac.User);
    request.SetNodeValue(QStringLiteral("//tem:password"), pac.Password);
    // The signed document goes in as a CDATA section, so its markup travels as text inside
    // cadenaXML instead of becoming child elements of the request.
    AppendCDATA(request, QStringLiteral("//tem:cadenaXML"), Engine().XmlObject()->GetText());
    // A fresh UUID on each call, so a repeated stamping carries a new reference every time.
    request.SetNodeValue(QStringLiteral("//tem:referencia"), TUtil::NewUUID());

    TSoapCall call;
    call.Operation = QStringLiteral("TimbrarCFDI");
    call.Address = pac.Wsdl;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    call.AcceptEncoding = true;
    call.HeaderLine = QStringLiteral("SOAPAction: \"") + TempuriNamespace() + QStringLiteral("IWSCFDI33/TimbrarCFDI\"");
    // Of the filled nodes, only the password is listed in the third argument.
    SendSOAP(request, call, {QStringLiteral("//tem:password")});
    // ReadResult raises on any failure, so SetStampedXML is reached only with the XMLResultado
    // text.
    SetStampedXML(ReadResult());
}

QString TServicePACFEL::ReadResult()
{
    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("s"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("a"), PACNamespaces::FELContract());
    answer.XPathRegisterNameSpace(QStringLiteral("i"), SchemaInstanceNamespace());
    RaiseSoapFault<PACTimbreException>();
    // Returns a node's text, or an empty string when the node is absent, so a refusal without a
    // code or message still raises its exception.
    const auto optional = [&answer](const QString& AXPath) { return answer.ExistsNode(AXPath) ? answer.GetNodeValue(AXPath) : QString(); };
    // The comparison is exact and case-sensitive: only the text "true" counts as success. A value
    // of "True" or "1" raises PACTimbreException with CodigoRespuesta and MensajeError, each empty
    // when missing.
    if (RequiredValue(QStringLiteral("//a:OperacionExitosa"), QStringLiteral("OperacionExitosa")) != QLatin1String("true"))
        throw PACTimbreException(optional(QStringLiteral("//a:CodigoRespuesta")), optional(QStringLiteral("//a:MensajeError")));
    return RequiredValue(QStringLiteral("//a:XMLResultado"), QStringLiteral("XMLResultado"));
}

void TServicePACFEL::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    const TCancellationCredentials credentials = CancellationCredentials();
    TXmlObject& cfdi = EngineXml();
    const QString emisor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString receptor = cfdi.GetNodeValue(QStringLiteral("//cfdi:Receptor/@Rfc"));
    const QString total = cfdi.GetNodeValue(QStringLiteral("//cfdi:Comprobante/@Total"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    // All three prefixes used by the XPaths below are registered here; "tes" reaches the detail
    // fields inside listaCFDI.
    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    request.XPathRegisterNameSpace(QStringLiteral("tes"), PACNamespaces::FELContract());
    request.SetNodeValue(QStringLiteral("//tem:usuario"), credentials.User);
    request.SetNodeValue(QStringLiteral("//tem:password"), credentials.Password);
    request.SetNodeValue(QStringLiteral("//tem:rFCEmisor"), emisor);
    request.SetNodeValue(QStringLiteral("//tes:RFCReceptor"), receptor);
    request.SetNodeValue(QStringLiteral("//tes:Total"), total);
    request.SetNodeValue(QStringLiteral("//tes:UUID"), uuid);
    // The PKCS#12 bundle, not the bare key.
    request.SetNodeValue(QStringLiteral("//tem:clavePrivada_Base64"), EnginePFX());
    request.SetNodeValue(QStringLiteral("//tem:passwordClavePrivada"), Engine().PasswordPrivateKey());

    TSoapCall call;
    call.Operation = QStringLiteral("CancelarCFDIConValidacion");
    call.Address = credentials.Address;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    call.HeaderLine = QStringLiteral("SOAPAction: ") + TempuriNamespace() + QStringLiteral("IWSCFDI33/CancelarCFDIConValidacion");
    call.RepairErrorBody = false;
    // The listed nodes are the account password, the key bundle and the bundle's password.
    SendSOAP(request, call,
             {QStringLiteral("//tem:password"), QStringLiteral("//tem:clavePrivada_Base64"), QStringLiteral("//tem:passwordClavePrivada")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("a"), PACNamespaces::FELContract());
    answer.XPathRegisterNameSpace(QStringLiteral("i"), SchemaInstanceNamespace());
    RaiseSoapFault<PACCancelacionException>();
    const auto optional = [&answer](const QString& AXPath) { return answer.ExistsNode(AXPath) ? answer.GetNodeValue(AXPath) : QString(); };
    // On refusal the code comes from CodigoResultado. The text comes from MensajeResultado when
    // that node exists, even if it is empty, and otherwise from MensajeError.
    if (RequiredValue(QStringLiteral("//a:OperacionExitosa"), QStringLiteral("OperacionExitosa")) != QLatin1String("true")) {
        const QString code = optional(QStringLiteral("//a:CodigoResultado"));
        const QString text = answer.ExistsNode(QStringLiteral("//a:MensajeResultado")) ? answer.GetNodeValue(QStringLiteral("//a:MensajeResultado"))
                                                                                        : optional(QStringLiteral("//a:MensajeError"));
        throw PACTimbreException(code, text);
    }
    // Without the acknowledgement in the answer it is asked for.
    const QString acuse = optional(QStringLiteral("//a:XMLAcuse"));
    // A successful answer with an empty or missing XMLAcuse leaves through
    // RequestCancelAcknowledgment, which sets VoidSignature and PACResponseOK itself.
    if (acuse.isEmpty()) {
        RequestCancelAcknowledgment();
        return;
    }
    FxmlAcuse->Load(acuse);
    // Both engine setters come after CheckAcknowledgement, so if it raises, neither PACResponseOK
    // nor VoidSignature is set.
    CheckAcknowledgement(*FxmlAcuse);
    Engine().SetPACResponseOK(true);
    Engine().SetVoidSignature(FxmlAcuse->GetText());
}

void TServicePACFEL::RequestCancelAcknowledgment()
{
    // VoidSignature is cleared before any call, so a failure further down leaves it empty instead
    // of holding an earlier value.
    Initialize();
    Engine().SetVoidSignature(QString());
    const TPAC& pac = Engine().PAC();
    // The cancellation endpoint is used even though the user and password are the stamping ones.
    const QString address = CancellationCredentials().Address;
    const QString uuid = EngineXml().GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    // The cancellation request object is reused: the acknowledgement template replaces whatever
    // the cancellation left in it, and XPathInit runs before the prefixes are registered on the
    // new document.
    request.Load(GetSOAPRequestAcuse());
    request.XPathInit();
    request.XPathRegisterNameSpace(QStringLiteral("soapenv"), SoapEnvelopeNamespace());
    request.XPathRegisterNameSpace(QStringLiteral("tem"), TempuriNamespace());
    // The stamping credentials, not the cancellation ones.
    request.SetNodeValue(QStringLiteral("//tem:usuario"), pac.User);
    request.SetNodeValue(QStringLiteral("//tem:password"), pac.Password);
    request.SetNodeValue(QStringLiteral("//tem:uUID"), uuid);

    TSoapCall call;
    call.Operation = QStringLiteral("ObtenerAcuseCancelacion");
    call.Address = address;
    // The action travels as a parameter of the content type; HeaderLine is left unset for this
    // call.
    call.ContentType = QStringLiteral("text/xml;charset=UTF-8;action=\"") + TempuriNamespace() + QStringLiteral("IWSCFDI33/ObtenerAcuseCancelacion\"");
    call.AcceptEncoding = true;
    SendSOAP(request, call, {QStringLiteral("//tem:password")});
    // ReadResult applies the stamping rules to this answer: a fault, or an OperacionExitosa other
    // than "true", raises PACTimbreException, and XMLResultado holds the acknowledgement document.
    FxmlAcuse->Load(ReadResult());
    CheckAcknowledgement(*FxmlAcuse);
    Engine().SetVoidSignature(FxmlAcuse->GetText());
    Engine().SetPACResponseOK(true);
}
