// What the SOAP providers' stand-ins recorded: method, address, headers and the values in the
// body, the secrets on the wire as they are and masked in the callback's copy, the EkomercioSUC
// acknowledgement's dates, and stamped documents far larger than any fixed limit.
#include "PacTestSupport.h"

#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"

namespace {

using TRequests = TPacTest;

// SOAP 1.1 envelope namespace. XPath paths below match an element only in the namespace bound to
// their prefix, so a request read under the wrong version finds nothing.
const QString Soap11 = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
// SOAP 1.2 envelope namespace, bound as "soap" where a provider sends 1.2 envelopes.
const QString Soap12 = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString Tempuri = QStringLiteral("http://tempuri.org/");
// What each secret must read in the callback's copy of a request. ExpectMasked compares the
// reported copy against it while the wire copy still holds the real value.
const QString Masked = QStringLiteral("********");

// Header expectations for one recorded request. ExpectHeaders checks these fields and also the
// method and User-Agent, which are the same for every provider here.
struct TExpectedRequest {
    QByteArray Path;
    QByteArray ContentType;
    QByteArray Accept;
    QByteArray AcceptEncoding; // empty: none asked
    QByteArray SOAPAction;     // empty: no such header
};

// Presence is checked apart from the value. An empty AcceptEncoding or SOAPAction therefore
// demands that the header be absent, not merely sent empty.
void ExpectHeaders(const TRecordedRequest& ARequest, const TExpectedRequest& AExpected)
{
    EXPECT_EQ(ARequest.Method, "POST");
    EXPECT_EQ(ARequest.Path, AExpected.Path);
    EXPECT_EQ(ARequest.Header("Content-Type"), AExpected.ContentType);
    EXPECT_EQ(ARequest.Header("Accept"), AExpected.Accept);
    EXPECT_EQ(ARequest.HasHeader("Accept-Encoding"), !AExpected.AcceptEncoding.isEmpty());
    EXPECT_EQ(ARequest.Header("Accept-Encoding"), AExpected.AcceptEncoding);
    EXPECT_EQ(ARequest.HasHeader("SOAPAction"), !AExpected.SOAPAction.isEmpty());
    EXPECT_EQ(ARequest.Header("SOAPAction"), AExpected.SOAPAction);
    EXPECT_EQ(ARequest.Header("User-Agent"), "Mozilla/4.0 (compatible; QTV)");
}

// The body of the n-th request as the callback showed it (kind 1: header lines, a blank line, the
// body).
QByteArray ReportedBody(const QList<TCallbackRecord>& ACallbacks, int AIndex)
{
    // Only kind-1 records (requests) are counted. AIndex 1 skips the first request and returns the
    // second one's body, whatever kind-2 or kind-5 records lie between them.
    int seen = 0;
    for (const TCallbackRecord& c : ACallbacks) {
        if (c.Kind != 1)
            continue;
        // Post-increment: the comparison uses the count before this record. The cut after the
        // first blank line ("\r\n\r\n", four characters) leaves only the body.
        if (seen++ == AIndex)
            return c.Text.mid(c.Text.indexOf(QStringLiteral("\r\n\r\n")) + 4).toUtf8();
    }
    // Fewer reported requests than AIndex+1 give an empty array.
    return QByteArray();
}

// Each secret XPath holds the real value on the wire and the mask in the callback's copy.
void ExpectMasked(const QByteArray& AWire, const QByteArray& AReported, const QList<QPair<QString, QString>>& APrefixes,
                  const QList<QPair<QString, QString>>& ASecrets)
{
    // Both copies are parsed with the same prefixes, so one XPath addresses the same element on
    // the wire and in the report. ASecrets pairs each XPath with its expected wire value.
    TRecordedXml wire(AWire, APrefixes);
    TRecordedXml reported(AReported, APrefixes);
    for (const auto& [path, value] : ASecrets) {
        // The path is streamed into the failure message, so a failing secret names itself.
        EXPECT_EQ(wire.Value(path), value) << path.toStdString();
        EXPECT_EQ(reported.Value(path), Masked) << path.toStdString();
    }
}

// The engine's document as it is sent for stamping. Each stamp request must carry exactly this
// text, however the provider encodes it.
QString SealedText(TCFDEngine& AEngine)
{
    return AEngine.XML();
}

TEST_F(TRequests, SolucionFactible)
{
    auto engine = NewEngine(QStringLiteral("Solución Factible"), false);
    const QString sealed = SealedText(*engine);
    // The answer carries the stamped document in Base64 inside cfdiTimbrado, with status 200 on
    // both the return and the result.
    const QString stamped = Base64(StampedSent());
    Server->Answer(QStringLiteral("/stamp"),
                   Xml(Envelope(QStringLiteral("<ns:r xmlns:ns=\"%1\"><ns:return xmlns:ax25=\"%1/xsd\"><ax25:status>200</ax25:status><ax25:resultados>"
                                               "<ax25:status>200</ax25:status><ax25:cfdiTimbrado>%2</ax25:cfdiTimbrado></ax25:resultados></ns:return></ns:r>")
                                    .arg(PACNamespaces::SolucionFactibleTimbrado(), stamped))));
    // Runs the whole exchange. Only the first recorded request, the stamp post, is examined below.
    engine->ProcessStamping();
    const QList<QPair<QString, QString>> tim = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("tim"), PACNamespaces::SolucionFactibleTimbrado()}};
    const TRecordedRequest stamp = Server->Requests().at(0);
    ExpectHeaders(stamp, {"/stamp", "text/xml; charset=utf-8", "text/html, */*", {}, {}});
    // The body must open with an XML declaration that names UTF-8.
    EXPECT_TRUE(stamp.Body.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    TRecordedXml body(stamp.Body, tim);
    // The absolute path also fixes the envelope, body and operation element names, not just the
    // user's value.
    EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/tim:timbrarBase64/tim:usuario")), kUser);
    // The document travels Base64-encoded. Its bytes, read as UTF-8, must give back the sealed
    // text exactly.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromBase64(body.Value(QStringLiteral("//tim:cfdiBase64")).toLatin1())), sealed);
    EXPECT_EQ(body.Value(QStringLiteral("//tim:zip")), QStringLiteral("false"));
    ExpectMasked(stamp.Body, ReportedBody(Callbacks, 0), tim, {{QStringLiteral("//tim:password"), kPassword}});

    // Clearing both logs makes index 0 refer to the cancellation phase only.
    Callbacks.clear();
    Server->ClearRequests();
    // A stamped document gives cancellation the UUID and issuer it sends.
    engine->SetXML(StampedFixture());
    engine->PAC().CancellationUser.clear(); // falls back to the stamping user
    Server->Answer(QStringLiteral("/cancel"),
                   Xml(Envelope(QStringLiteral("<ns:r xmlns:ns=\"%1\"><ns:return xmlns:ax=\"%2\"><ax:status>200</ax:status><ax:acuseSat/></ns:return></ns:r>")
                                    .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd()))));
    // Cancellation is followed by the SAT status query, so that path needs an answer too. Its
    // request is the second one recorded.
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    const QList<QPair<QString, QString>> ws = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("ws"), PACNamespaces::SolucionFactibleCancelacion()}};
    const TRecordedRequest cancel = Server->Requests().at(0);
    // Unlike the stamp, the cancel post accepts any type, asks for gzip or deflate and carries
    // SOAPAction urn:cancelar.
    ExpectHeaders(cancel, {"/cancel", "text/xml; charset=utf-8", "*/*", "gzip,deflate", "urn:cancelar"});
    TRecordedXml c(cancel.Body, ws);
    EXPECT_EQ(c.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/ws:cancelar/ws:usuario")), kUser);
    EXPECT_EQ(c.Value(QStringLiteral("//ws:rfcEmisor")), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(c.Value(QStringLiteral("//ws:uuids")), kStampUUID);
    // The certificate is sent in Base64 and must decode to the test certificate's exact bytes.
    EXPECT_EQ(QByteArray::fromBase64(c.Value(QStringLiteral("//ws:derCertCSD")).toLatin1()), TestCertificate());
    EXPECT_TRUE(c.Has(QStringLiteral("//ws:properties")));
    // Three secrets: the cancellation password, the private key in Base64 and the key's password.
    // Each is real on the wire and masked in the report.
    ExpectMasked(cancel.Body, ReportedBody(Callbacks, 0), ws,
                 {{QStringLiteral("//ws:password"), kCancelPassword},
                  {QStringLiteral("//ws:derKeyCSD"), QString::fromLatin1(TestPrivateKey().toBase64())},
                  {QStringLiteral("//ws:contrasenaCSD"), TestPassword()}});
    // Then the SAT's status query, on the same client.
    EXPECT_EQ(Server->Requests().at(1).Path, "/ConsultaCFDIService.svc");
    // After the clear come two exchanges, cancellation then status query. Each is reported as
    // kinds 5, 1, 2: before posting, the request, the answer.
    EXPECT_EQ(Kinds(), (QList<int>{5, 1, 2, 5, 1, 2}));
}

TEST_F(TRequests, Sifei)
{
    auto engine = NewEngine(QStringLiteral("SIFEI"), false);
    const QString sealed = SealedText(*engine);
    // This provider answers with the stamped document zipped and then Base64-encoded inside
    // return.
    Server->Answer(QStringLiteral("/stamp"), Xml(Envelope(QStringLiteral("<ns2:getCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:getCFDIResponse>")
                                                              .arg(PACNamespaces::SifeiTimbrado(), TServicePAC::ZipBase64(StampedSent().toUtf8())))));
    engine->ProcessStamping();
    const QList<QPair<QString, QString>> map = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("map"), PACNamespaces::SifeiTimbrado()}};
    const TRecordedRequest stamp = Server->Requests().at(0);
    ExpectHeaders(stamp, {"/stamp", "text/xml; charset=utf-8", "text/html, */*", "gzip,deflate", {}});
    TRecordedXml body(stamp.Body, map);
    // The children of getCFDI carry no namespace, so the path names them without a prefix.
    EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/map:getCFDI/Usuario")), kUser);
    // archivoXMLZip must unzip to the sealed text.
    EXPECT_EQ(TServicePAC::UnzipBase64(body.Value(QStringLiteral("//archivoXMLZip"))), sealed);
    // Serie is expected to be sent empty.
    EXPECT_EQ(body.Value(QStringLiteral("//Serie")), QString());
    EXPECT_EQ(body.Value(QStringLiteral("//IdEquipo")), QStringLiteral("cliente\\007"));
    ExpectMasked(stamp.Body, ReportedBody(Callbacks, 0), map, {{QStringLiteral("//Password"), kPassword}});

    Callbacks.clear();
    Server->ClearRequests();
    engine->SetXML(StampedFixture());
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<ns2:cancelaCFDIResponse xmlns:ns2=\"%1\"><return>%2</return></ns2:cancelaCFDIResponse>")
                                                               .arg(PACNamespaces::SifeiCancelacion(), XmlEscape(Acuse(QStringLiteral("201")))))));
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    const QList<QPair<QString, QString>> ser = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("ser"), PACNamespaces::SifeiCancelacion()}};
    const TRecordedRequest cancel = Server->Requests().at(0);
    // Both posts of this provider share these headers and send no SOAPAction.
    ExpectHeaders(cancel, {"/cancel", "text/xml; charset=utf-8", "text/html, */*", "gzip,deflate", {}});
    TRecordedXml c(cancel.Body, ser);
    // Cancellation sends the cancellation user, not the stamping one.
    EXPECT_EQ(c.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/ser:cancelaCFDI/usuarioSIFEI")), kCancelUser);
    EXPECT_EQ(c.Value(QStringLiteral("//rfcEmisor")), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(c.Value(QStringLiteral("//uuids")), kStampUUID);
    // The bundle opens with the key's password (its make-up is checked with openssl elsewhere).
    const QString pfx = c.Value(QStringLiteral("//pfx"));
    // The bundle is read off the wire, and only its length is checked here.
    EXPECT_GT(pfx.size(), 1000);
    // pfx is compared with the very value read from the wire. For it the test is only that the
    // report masks it.
    ExpectMasked(cancel.Body, ReportedBody(Callbacks, 0), ser,
                 {{QStringLiteral("//passwordSifei"), kCancelPassword}, {QStringLiteral("//pfx"), pfx}, {QStringLiteral("//passwordPfx"), TestPassword()}});
}

TEST_F(TRequests, EkomercioAndItsSUCService)
{
    // The action parameters below are this namespace with the operation name appended directly.
    const QString eko = PACNamespaces::Ekomercio();
    auto engine = NewEngine(QStringLiteral("Ekomercio"), false);
    const QString sealed = SealedText(*engine);
    // The stamped document comes back as escaped text inside getCFDIResult.
    Server->Answer(QStringLiteral("/stamp"), Xml(Envelope(QStringLiteral("<getCFDIResponse xmlns=\"%1\"><getCFDIResult>%2</getCFDIResult></getCFDIResponse>")
                                                              .arg(eko, XmlEscape(StampedSent())))));
    engine->ProcessStamping();
    // Both SOAP versions are bound: the stamp request is read under soapenv, the cancellation
    // request under soap.
    const QList<QPair<QString, QString>> edix = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("soap"), Soap12}, {QStringLiteral("edix"), eko}};
    const TRecordedRequest stamp = Server->Requests().at(0);
    // The operation travels as the action parameter of Content-Type, with no SOAPAction header.
    ExpectHeaders(stamp, {"/stamp", ("text/xml;charset=UTF-8;action=\"" + eko + "getCFDI\"").toUtf8(), "*/*", "gzip,deflate", {}});
    // The document travels whole inside a CDATA section.
    EXPECT_TRUE(stamp.Body.contains("<edix:xmlFirmado><![CDATA[<?xml")) << stamp.Body.left(2000).toStdString();
    // The CDATA check above runs on the raw bytes. Parsed, the element's text must equal the
    // sealed document unchanged.
    TRecordedXml body(stamp.Body, edix);
    EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/edix:getCFDI/edix:usuario")), kUser);
    EXPECT_EQ(body.Value(QStringLiteral("//edix:xmlFirmado")), sealed);
    ExpectMasked(stamp.Body, ReportedBody(Callbacks, 0), edix, {{QStringLiteral("//edix:password"), kPassword}});

    Callbacks.clear();
    Server->ClearRequests();
    engine->SetXML(StampedFixture());
    // An acknowledgement with code 201, escaped into cancelarCFDIResult.
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<r xmlns=\"%1\"><cancelarCFDIResult>%2</cancelarCFDIResult></r>")
                                                               .arg(eko, XmlEscape(Acuse(QStringLiteral("201")))))));
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    const TRecordedRequest cancel = Server->Requests().at(0);
    ExpectHeaders(cancel, {"/cancel", ("text/xml;charset=UTF-8;action=\"" + eko + "cancelarCFDI\"").toUtf8(), "*/*", "gzip,deflate", {}});
    TRecordedXml c(cancel.Body, edix);
    // The cancellation request is a SOAP 1.2 envelope, hence the soap prefix.
    EXPECT_EQ(c.Value(QStringLiteral("/soap:Envelope/soap:Body/edix:cancelarCFDI/edix:usuario")), kCancelUser);
    EXPECT_EQ(c.Value(QStringLiteral("//edix:rfcEmisor")), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(c.Value(QStringLiteral("//edix:uuid")), kStampUUID);
    ExpectMasked(cancel.Body, ReportedBody(Callbacks, 0), edix, {{QStringLiteral("//edix:password"), kCancelPassword}});

    // The SUC service: request by token, then the acknowledgement over the engine's dates.
    Callbacks.clear();
    Server->ClearRequests();
    // The new PAC name makes the next ProcessCancel build the SUC client. That client sends its
    // token and queries the acknowledgement over a date range.
    engine->PAC().Name = QStringLiteral("EkomercioSUC");
    // The engine's dates, which the factory-made client must send in its acknowledgement query.
    engine->SetFromDate(EncodeDate(2024, 3, 1));
    engine->SetToDate(EncodeDate(2024, 3, 31));
    // Two answers for /cancel, one per post: the cancellation request, then the acknowledgement
    // query.
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<x xmlns=\"http://tempuri.org/\"><Estado>true</Estado></x>"))));
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<y xmlns=\"http://tempuri.org/\"><Estado>true</Estado></y>"))));
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    const QList<QPair<QString, QString>> tem = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("tem"), Tempuri}};
    // Posted first, the cancellation request carries one SolicitudCancelacionDTO built from the
    // stamped document.
    const TRecordedRequest request = Server->Requests().at(0);
    ExpectHeaders(request, {"/cancel", "text/xml;charset=UTF-8;action=\"http://tempuri.org/SolicitarCancelacionSUC\"", "*/*", "gzip,deflate", {}});
    TRecordedXml r(request.Body, tem);
    // Common path to the DTO; each field below is appended to it.
    const QString dto = QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:SolicitarCancelacionSUC/tem:oListaSolicitudCancelacion/tem:SolicitudCancelacionDTO/");
    EXPECT_EQ(r.Value(dto + QStringLiteral("tem:CFDI_UUID")), kStampUUID);
    EXPECT_EQ(r.Value(dto + QStringLiteral("tem:RFCEmisor")), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(r.Value(dto + QStringLiteral("tem:RFCReceptor")), QStringLiteral("COSC8001137NA"));
    EXPECT_EQ(r.Value(dto + QStringLiteral("tem:MontoTotal")), QStringLiteral("2382870"));
    // The token is the only secret in both SUC posts.
    ExpectMasked(request.Body, ReportedBody(Callbacks, 0), tem,
                 {{QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:SolicitarCancelacionSUC/tem:cToken"), kToken}});
    // The second post goes to the same path and differs in its action parameter and body.
    const TRecordedRequest acknowledgement = Server->Requests().at(1);
    ExpectHeaders(acknowledgement, {"/cancel", "text/xml;charset=UTF-8;action=\"http://tempuri.org/ConsultaCancelacionSUC\"", "*/*", "gzip,deflate", {}});
    TRecordedXml a(acknowledgement.Body, tem);
    EXPECT_EQ(a.Value(QStringLiteral("//tem:ConsultaCancelacionSUC/tem:oListUUID/tem:string")), kStampUUID);
    // A client made by the factory has no dates of its own: the engine's go, not 1899-12-30.
    EXPECT_EQ(a.Value(QStringLiteral("//tem:dFechaInicio")), QStringLiteral("2024-03-01"));
    EXPECT_EQ(a.Value(QStringLiteral("//tem:dFechaFin")), QStringLiteral("2024-03-31"));
    // The acknowledgement is the second reported request in this phase, hence index 1.
    ExpectMasked(acknowledgement.Body, ReportedBody(Callbacks, 1), tem, {{QStringLiteral("//tem:cToken"), kToken}});

    // A client made directly, with dates of its own, asks for those.
    Server->ClearRequests();
    // Only one answer is queued, because the direct call below makes just the acknowledgement
    // query.
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<y xmlns=\"http://tempuri.org/\"><Estado>true</Estado></y>"))));
    // Built directly rather than by name. It is given the engine for the document and the engine's
    // callback to report through.
    auto client = TServicePAC::Create<TServicePACEkomercioSUC>();
    client->SetCFDEngine(engine.get());
    client->SetCallback(engine->Callback());
    client->SetFromDate(EncodeDate(2023, 12, 1));
    client->SetToDate(EncodeDate(2024, 1, 15));
    // This is the only request since the clear, so it sits at index 0.
    client->RequestCancelAcknowledgment();
    TRecordedXml d(Server->Requests().at(0).Body, tem);
    EXPECT_EQ(d.Value(QStringLiteral("//tem:dFechaInicio")), QStringLiteral("2023-12-01"));
    EXPECT_EQ(d.Value(QStringLiteral("//tem:dFechaFin")), QStringLiteral("2024-01-15"));
}

TEST_F(TRequests, Edicom)
{
    // The stamp operations and cancellation share these prefixes.
    const QString edicom = PACNamespaces::Edicom();
    const QList<QPair<QString, QString>> prefixes = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("cfdi"), edicom}};
    struct Case {
        const char* Wsdl;
        const char* Operation;
    };
    // The address ending /stamptesting selects getCfdiTest, the one ending /stamp selects getCfdi.
    // Both posts are still expected at /stamp, where the answer is queued.
    for (const Case& test : {Case{"/stamp", "getCfdi"}, Case{"/stamptesting", "getCfdiTest"}}) {
        SCOPED_TRACE(test.Operation);
        // A fresh server and callback log per case keep index 0 on this case's request.
        ResetServer();
        Callbacks.clear();
        auto engine = NewEngine(QStringLiteral("Edicom"), false);
        engine->PAC().Wsdl = Server->Url(QString::fromLatin1(test.Wsdl));
        const QString sealed = SealedText(*engine);
        const QString operation = QString::fromLatin1(test.Operation);
        Server->Answer(QStringLiteral("/stamp"), Xml(Envelope(QStringLiteral("<ns1:%1Response xmlns:ns1=\"%2\"><ns1:%1Return>%3</ns1:%1Return></ns1:%1Response>")
                                                                  .arg(operation, edicom, TServicePAC::ZipBase64(StampedSent().toUtf8())))));
        engine->ProcessStamping();
        // The UUID read from the unzipped answer must be the fixture's stamp UUID.
        EXPECT_EQ(engine->UUID(), kStampUUID);
        const TRecordedRequest stamp = Server->Requests().at(0);
        // This provider sends application/xml, no Accept-Encoding, and the bare operation name as
        // SOAPAction.
        ExpectHeaders(stamp, {"/stamp", "application/xml; charset=utf-8", "text/html, */*", {}, operation.toUtf8()});
        TRecordedXml body(stamp.Body, prefixes);
        // The operation element is named after the case, so the path is built with arg.
        EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/cfdi:%1/cfdi:user").arg(operation)), kUser);
        EXPECT_EQ(TServicePAC::UnzipBase64(body.Value(QStringLiteral("//cfdi:file"))), sealed);
        ExpectMasked(stamp.Body, ReportedBody(Callbacks, 0), prefixes, {{QStringLiteral("//cfdi:password"), kPassword}});
    }

    Callbacks.clear();
    Server->ClearRequests();
    // A fresh engine for cancellation, made with true as the second argument and without SetXML.
    auto engine = NewEngine(QStringLiteral("Edicom"), true);
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<ns1:cancelaCFDiResponse xmlns:ns1=\"%1\"><ns1:cancelaCFDiReturn><ns1:ack>%2</ns1:ack>"
                                                                           "</ns1:cancelaCFDiReturn></ns1:cancelaCFDiResponse>")
                                                               .arg(edicom, Base64(Acuse(QStringLiteral("201")))))));
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    const TRecordedRequest cancel = Server->Requests().at(0);
    ExpectHeaders(cancel, {"/cancel", "application/xml; charset=utf-8", "text/html, */*", {}, "cancelaCFDi"});
    TRecordedXml c(cancel.Body, prefixes);
    EXPECT_EQ(c.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/cfdi:cancelaCFDi/cfdi:user")), kCancelUser);
    EXPECT_EQ(c.Value(QStringLiteral("//cfdi:rfc")), QStringLiteral("EKU9003173C9"));
    EXPECT_EQ(c.Value(QStringLiteral("//cfdi:uuid")), kStampUUID);
    ExpectMasked(cancel.Body, ReportedBody(Callbacks, 0), prefixes,
                 {{QStringLiteral("//cfdi:password"), kCancelPassword},
                  {QStringLiteral("//cfdi:pfx"), TRecordedXml(cancel.Body, prefixes).Value(QStringLiteral("//cfdi:pfx"))},
                  {QStringLiteral("//cfdi:pfxPassword"), TestPassword()}});
}

TEST_F(TRequests, FEL)
{
    const QString fel = PACNamespaces::FELContract();
    auto engine = NewEngine(QStringLiteral("fel"), false);
    const QString sealed = SealedText(*engine);
    // The answer is built with envelope prefix s: OperacionExitosa is true and the stamped
    // document is escaped in XMLResultado.
    Server->Answer(QStringLiteral("/stamp"), Xml(Envelope(QStringLiteral("<R xmlns=\"http://tempuri.org/\"><T xmlns:a=\"%1\"><a:OperacionExitosa>true</a:OperacionExitosa>"
                                                                         "<a:XMLResultado>%2</a:XMLResultado></T></R>")
                                                              .arg(fel, XmlEscape(StampedSent())),
                                                          QStringLiteral("s"))));
    engine->ProcessStamping();
    // The tes prefix covers the contract namespace used by the cancellation details.
    const QList<QPair<QString, QString>> tem = {{QStringLiteral("soapenv"), Soap11}, {QStringLiteral("tem"), Tempuri}, {QStringLiteral("tes"), fel}};
    const TRecordedRequest stamp = Server->Requests().at(0);
    // SOAPAction here is the action URI wrapped in quotes.
    ExpectHeaders(stamp, {"/stamp", "text/xml; charset=utf-8", "text/html, */*", "gzip,deflate", "\"http://tempuri.org/IWSCFDI33/TimbrarCFDI\""});
    TRecordedXml body(stamp.Body, tem);
    EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:TimbrarCFDI/tem:usuario")), kUser);
    EXPECT_EQ(body.Value(QStringLiteral("//tem:cadenaXML")), sealed);
    // referencia must be a well-formed UUID by TUtil::IsUUIDOk; its value is printed when it is
    // not.
    EXPECT_TRUE(TUtil::IsUUIDOk(body.Value(QStringLiteral("//tem:referencia")))) << body.Value(QStringLiteral("//tem:referencia")).toStdString();
    ExpectMasked(stamp.Body, ReportedBody(Callbacks, 0), tem, {{QStringLiteral("//tem:password"), kPassword}});

    // A cancellation without acknowledgement asks for it, with the stamping credentials.
    Callbacks.clear();
    Server->ClearRequests();
    engine->SetXML(StampedFixture());
    // The first answer reports success with an empty XMLAcuse, which leads to a second post asking
    // for the acknowledgement. The second answer carries it.
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<R xmlns=\"http://tempuri.org/\"><T xmlns:a=\"%1\"><a:OperacionExitosa>true</a:OperacionExitosa>"
                                                                          "<a:XMLAcuse/></T></R>")
                                                               .arg(fel))));
    Server->Answer(QStringLiteral("/cancel"), Xml(Envelope(QStringLiteral("<R xmlns=\"http://tempuri.org/\"><T xmlns:a=\"%1\"><a:OperacionExitosa>true</a:OperacionExitosa>"
                                                                          "<a:XMLResultado>%2</a:XMLResultado></T></R>")
                                                               .arg(fel, XmlEscape(Acuse(QStringLiteral("201")))))));
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    // PACResponseOK must hold after the two-step exchange.
    EXPECT_TRUE(engine->PACResponseOK());
    const TRecordedRequest cancel = Server->Requests().at(0);
    // The cancellation's SOAPAction is unquoted and gzip is not asked for, unlike the stamp.
    ExpectHeaders(cancel, {"/cancel", "text/xml; charset=utf-8", "text/html, */*", {}, "http://tempuri.org/IWSCFDI33/CancelarCFDIConValidacion"});
    TRecordedXml c(cancel.Body, tem);
    EXPECT_EQ(c.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:CancelarCFDIConValidacion/tem:usuario")), kCancelUser);
    EXPECT_EQ(c.Value(QStringLiteral("//tem:rFCEmisor")), QStringLiteral("EKU9003173C9"));
    // Common path to the one cancellation detail; the fields below are appended.
    const QString detail = QStringLiteral("//tem:listaCFDI/tes:DetalleCFDICancelacion/");
    // EsCancelable is sent empty.
    EXPECT_EQ(c.Value(detail + QStringLiteral("tes:EsCancelable")), QString());
    EXPECT_EQ(c.Value(detail + QStringLiteral("tes:RFCReceptor")), QStringLiteral("COSC8001137NA"));
    EXPECT_EQ(c.Value(detail + QStringLiteral("tes:Total")), QStringLiteral("2382870"));
    EXPECT_EQ(c.Value(detail + QStringLiteral("tes:UUID")), kStampUUID);
    ExpectMasked(cancel.Body, ReportedBody(Callbacks, 0), tem,
                 {{QStringLiteral("//tem:password"), kCancelPassword},
                  {QStringLiteral("//tem:clavePrivada_Base64"), c.Value(QStringLiteral("//tem:clavePrivada_Base64"))},
                  {QStringLiteral("//tem:passwordClavePrivada"), TestPassword()}});
    const TRecordedRequest acknowledgement = Server->Requests().at(1);
    ExpectHeaders(acknowledgement,
                  {"/cancel", "text/xml;charset=UTF-8;action=\"http://tempuri.org/IWSCFDI33/ObtenerAcuseCancelacion\"", "*/*", "gzip,deflate", {}});
    TRecordedXml a(acknowledgement.Body, tem);
    EXPECT_EQ(a.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:ObtenerAcuseCancelacion/tem:usuario")), kUser);
    // The element is spelled uUID in this service.
    EXPECT_EQ(a.Value(QStringLiteral("//tem:uUID")), kStampUUID);
    ExpectMasked(acknowledgement.Body, ReportedBody(Callbacks, 1), tem, {{QStringLiteral("//tem:password"), kPassword}});
    // The SAT status query comes third, after both cancellation posts.
    EXPECT_EQ(Server->Requests().at(2).Path, "/ConsultaCFDIService.svc");
}

// A global invoice of many thousands of concepts: its stamped copy comes back whole, inside a
// Base64 text, as escaped text, and zipped, whatever its size.
TEST_F(TRequests, StampedDocumentsHaveNoSizeLimit)
{
    // Concepts added until the document passes the size: one just above what the XML library
    // takes in one text node without its huge-document option (10,000,000 bytes, once Base64),
    // one well beyond.
    const QString fixture = StampedSent();
    // One concept element is cut out of the fixture, from its opening tag through
    // "</cfdi:Concepto>" (16 characters), plus the whitespace that follows, to be repeated.
    const qsizetype conceptStart = fixture.indexOf(QStringLiteral("<cfdi:Concepto "));
    const qsizetype conceptEnd = fixture.indexOf(QStringLiteral("</cfdi:Concepto>")) + 16;
    const QString oneConcept = fixture.mid(conceptStart, conceptEnd - conceptStart) + QStringLiteral("\n    ");
    // 7,560,000 characters give at least 7,560,000 UTF-8 bytes. Their Base64 is at least 4 ×
    // 2,520,000 = 10,080,000 characters, just above the limit. 12,000,000 lies well beyond it.
    for (const qsizetype target : {qsizetype(7'560'000), qsizetype(12'000'000)}) {
        SCOPED_TRACE(target);
        QString big = fixture;
        QString concepts;
        // Concepts accumulate until the total reaches the target, so the document overshoots it by
        // less than one concept.
        while (big.size() + concepts.size() < target)
            concepts += oneConcept;
        // All copies go in before the original concept, leaving the rest of the document as it
        // was.
        big.insert(conceptStart, concepts);
        // Each provider returns the large document in its own encoding: Base64, escaped text or
        // zipped Base64.
        for (const char* provider : {"SolucionFactible", "Ekomercio", "Edicom"}) {
            SCOPED_TRACE(provider);
            ResetServer();
            Callbacks.clear();
            auto engine = NewEngine(QString::fromLatin1(provider), false);
            QByteArray answer;
            if (qstrcmp(provider, "SolucionFactible") == 0)
                answer = Envelope(QStringLiteral("<ns:r xmlns:ns=\"%1\"><ns:return xmlns:ax25=\"%1/xsd\"><ax25:status>200</ax25:status><ax25:resultados>"
                                                 "<ax25:status>200</ax25:status><ax25:cfdiTimbrado>%2</ax25:cfdiTimbrado></ax25:resultados></ns:return></ns:r>")
                                      .arg(PACNamespaces::SolucionFactibleTimbrado(), Base64(big)));
            else if (qstrcmp(provider, "Ekomercio") == 0)
                answer = Envelope(QStringLiteral("<getCFDIResponse xmlns=\"%1\"><getCFDIResult>%2</getCFDIResult></getCFDIResponse>")
                                      .arg(PACNamespaces::Ekomercio(), XmlEscape(big)));
            else
                answer = Envelope(QStringLiteral("<ns1:getCfdiResponse xmlns:ns1=\"%1\"><ns1:getCfdiReturn>%2</ns1:getCfdiReturn></ns1:getCfdiResponse>")
                                      .arg(PACNamespaces::Edicom(), TServicePAC::ZipBase64(big.toUtf8())));
            Server->Answer(QStringLiteral("/stamp"), Xml(answer));
            engine->ProcessStamping();
            // UUID, SAT chain and document must all come through intact despite the size.
            EXPECT_EQ(engine->UUID(), kStampUUID);
            EXPECT_EQ(engine->OriginalStringSAT(), StampChainByXsltproc());
            EXPECT_EQ(engine->XML(), FacadeText(big));
        }
    }
}

} // namespace
