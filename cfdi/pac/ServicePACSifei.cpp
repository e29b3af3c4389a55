/*
 * Talks to a SOAP provider that takes the document zipped and Base64-encoded and answers a
 * cancellation with the SAT's acknowledgement. The GetSOAPRequest methods supply empty templates.
 * RequestStamping and DoRequestVoiding call their base, fill the request objects by XPath, send
 * them with SendSOAP and read FxmlSOAPResponse. Stamping ends in SetStampedXML with the unzipped
 * answer. Cancellation loads the acknowledgement into FxmlAcuse, checks it and stores it as
 * VoidSignature.
 */
#include "cfdi/pac/ServicePACProviders.h"

QString PACNamespaces::SifeiTimbrado()
{
    return QStringLiteral("http://MApeador.stampingservice.sifei.com.mx/");
}

QString PACNamespaces::SifeiCancelacion()
{
    return QStringLiteral("http://service.cancelacion.sifei.com.mx/");
}

// The fields have no prefix, and the XPaths below reach them without any prefixes registered for
// the request.
QString TServicePACSifei::GetSOAPRequestTimbrado()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"map", PACNamespaces::SifeiTimbrado()}},
                        QStringLiteral("      <map:getCFDI>\r\n"
                                       "         <Usuario></Usuario>\r\n"
                                       "         <Password></Password>\r\n"
                                       "         <archivoXMLZip></archivoXMLZip>\r\n"
                                       "         <Serie></Serie>\r\n"
                                       "         <IdEquipo></IdEquipo>\r\n"
                                       "      </map:getCFDI>\r\n"));
}

// uuids takes a single UUID, so one request cancels one document.
QString TServicePACSifei::GetSOAPRequestCancelacion()
{
    return SoapEnvelope({{"soapenv", SoapEnvelopeNamespace()}, {"ser", PACNamespaces::SifeiCancelacion()}},
                        QStringLiteral("      <ser:cancelaCFDI>\r\n"
                                       "         <usuarioSIFEI></usuarioSIFEI>\r\n"
                                       "         <passwordSifei></passwordSifei>\r\n"
                                       "         <rfcEmisor></rfcEmisor>\r\n"
                                       "         <pfx></pfx>\r\n"
                                       "         <passwordPfx></passwordPfx>\r\n"
                                       "         <uuids></uuids>\r\n"
                                       "      </ser:cancelaCFDI>\r\n"));
}

void TServicePACSifei::RequestStamping()
{
    TServicePAC::RequestStamping();
    const TPAC& pac = Engine().PAC();
    TXmlObject& request = *FxmlSOAPRequestTimbrado;
    request.SetNodeValue(QStringLiteral("//Usuario"), pac.User);
    request.SetNodeValue(QStringLiteral("//Password"), pac.Password);
    // ZipBase64 compresses the document's bytes and Base64-encodes them, and the result goes into
    // archivoXMLZip.
    request.SetNodeValue(QStringLiteral("//archivoXMLZip"), ZipBase64(Engine().XmlObject()->GetBytes()));
    request.SetNodeValue(QStringLiteral("//IdEquipo"), pac.IdCliente);

    TSoapCall call;
    call.Operation = QStringLiteral("getCFDI");
    call.Address = pac.Wsdl;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    call.AcceptEncoding = true;
    SendSOAP(request, call, {QStringLiteral("//Password")});

    TXmlObject& answer = *FxmlSOAPResponse;
    // These prefixes are only for the XPaths below; they need not match the prefixes the answer
    // itself uses.
    answer.XPathRegisterNameSpace(QStringLiteral("S"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("ns2"), PACNamespaces::SifeiTimbrado());
    // Checked before RaiseSoapFault, so a fault that carries the provider's exception node raises
    // PACTimbreException with its codigo and with error and message joined by CRLF. For example,
    // error "X" and message "Y" give the text "X\r\nY", and missing parts are empty. Other faults
    // fall through to RaiseSoapFault.
    if (answer.ExistsNode(QStringLiteral("//S:Fault/detail")) && answer.ExistsNode(QStringLiteral("//S:Fault/detail/ns2:SifeiException")))
        throw PACTimbreException(OptionalValue(answer, QStringLiteral("//S:Fault/detail/ns2:SifeiException/codigo")),
                                 OptionalValue(answer, QStringLiteral("//S:Fault/detail/ns2:SifeiException/error")) + QStringLiteral("\r\n")
                                     + OptionalValue(answer, QStringLiteral("//S:Fault/detail/ns2:SifeiException/message")));
    RaiseSoapFault<PACTimbreException>();
    // The return node holds the stamped document, zipped; UnzipAnswer turns it back into text.
    SetStampedXML(UnzipAnswer(RequiredValue(QStringLiteral("//ns2:getCFDIResponse/return"), QStringLiteral("getCFDIResponse/return")),
                              QStringLiteral("getCFDI")));
}

void TServicePACSifei::DoRequestVoiding()
{
    TServicePAC::DoRequestVoiding();
    const TCancellationCredentials credentials = CancellationCredentials();
    TXmlObject& cfdi = EngineXml();
    const QString rfc = cfdi.GetNodeValue(QStringLiteral("//cfdi:Emisor/@Rfc"));
    const QString uuid = cfdi.GetNodeValue(QStringLiteral("//tfd:TimbreFiscalDigital/@UUID"));

    TXmlObject& request = *FxmlSOAPRequestCancelacion;
    request.SetNodeValue(QStringLiteral("//usuarioSIFEI"), credentials.User);
    request.SetNodeValue(QStringLiteral("//passwordSifei"), credentials.Password);
    request.SetNodeValue(QStringLiteral("//rfcEmisor"), rfc);
    request.SetNodeValue(QStringLiteral("//pfx"), EnginePFX());
    request.SetNodeValue(QStringLiteral("//passwordPfx"), Engine().PasswordPrivateKey());
    request.SetNodeValue(QStringLiteral("//uuids"), uuid);

    TSoapCall call;
    call.Operation = QStringLiteral("cancelaCFDI");
    call.Address = credentials.Address;
    call.ContentType = QStringLiteral("text/xml");
    call.AcceptHtml = true;
    call.AcceptEncoding = true;
    call.RepairErrorBody = false;
    // The listed nodes are the account password, the key bundle and its password.
    SendSOAP(request, call, {QStringLiteral("//passwordSifei"), QStringLiteral("//pfx"), QStringLiteral("//passwordPfx")});

    TXmlObject& answer = *FxmlSOAPResponse;
    answer.XPathRegisterNameSpace(QStringLiteral("S"), SoapEnvelopeNamespace());
    answer.XPathRegisterNameSpace(QStringLiteral("ns2"), PACNamespaces::SifeiCancelacion());
    // No success flag is read: after the fault check, the return text is taken as the
    // acknowledgement, and CheckAcknowledgement judges it before it is stored.
    RaiseSoapFault<PACCancelacionException>();

    // The answer carries the SAT's acknowledgement as a document in text.
    TXmlObject& acuse = *FxmlAcuse;
    acuse.Load(RequiredValue(QStringLiteral("//ns2:cancelaCFDIResponse/return"), QStringLiteral("cancelaCFDIResponse/return")));
    CheckAcknowledgement(acuse);
    Engine().SetVoidSignature(acuse.GetText());
}
