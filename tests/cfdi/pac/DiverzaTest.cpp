// The REST provider: its JSON requests (layout, escaping, the addenda it adds to the copy it
// sends), and its table of answers for stamping and cancellation.
#include "PacTestSupport.h"

#include "common/xml/LibXml2Object.h"

#include <nlohmann/json.hpp>

namespace {

using TDiverza = TPacTest;
using TOp = TPacTest::TOp;

// Namespace URI bound to the "cfdi" prefix, both for the XPath queries below and for the Addenda
// element the test adds itself.
const QString Cfdi = QStringLiteral("http://www.sat.gob.mx/cfd/3");
// Where Diverza's cancellation of the sample document goes.
QString CancelPathOf()
{
    // Yields "/cancel/" + kStampUUID + "/cancel", with the document's UUID between the two path
    // segments.
    return QStringLiteral("/cancel/") + kStampUUID + QStringLiteral("/cancel");
}

// nlohmann::json::parse throws on malformed input, so a request body that is not valid JSON fails
// the test here.
nlohmann::json ParsedBody(const TRecordedRequest& ARequest)
{
    return nlohmann::json::parse(ARequest.Body.constBegin(), ARequest.Body.constEnd());
}

// get<std::string> throws when the member is missing, null or not a string, so each Str call also
// checks the member's JSON type.
QString Str(const nlohmann::json& AValue)
{
    return QString::fromStdString(AValue.get<std::string>());
}

// Table-driven: each case rebuilds the engine and the server state, so that one request and one
// run of callbacks belong to that case alone.
TEST_F(TDiverza, StampingRequest)
{
    struct Case {
        const char* Name;
        // Switches the document to a payment, which changes the "type" member expected in the
        // JSON.
        bool Payment;        // a document with a complement
        // When set, the document already carries a cfdi:Addenda before stamping, which the
        // provider's addenda must join rather than duplicate.
        bool WithAddenda;    // the document has an addenda already
        const char* Type;
    };
    const Case cases[] = {
        {"invoice", false, false, "application/vnd.diverza.cfdi_3.3+xml"},
        {"invoice with an addenda", false, true, "application/vnd.diverza.cfdi_3.3+xml"},
        {"payment", true, false, "application/vnd.diverza.cfdi_3.3_complemento+xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without both resets, Requests().size() and Kinds() would also count the earlier cases.
        ResetServer();
        Callbacks.clear();
        auto engine = NewEngine(QStringLiteral("Diverza"), false);
        if (c.Payment) {
            auto payment = MakePayment();
            engine->Process(payment.get());
        }
        if (c.WithAddenda) {
            TXmlObject& xml = *engine->XmlObject();
            // The element is added to the root of the engine's own document, with Proveedor as an
            // unqualified child, so that it can be found again in the copy sent.
            const TXmlNode addenda = engine->XmlObject()->Root().Add(xml.NewNodeElement(QStringLiteral("cfdi"), QStringLiteral("Addenda"), Cfdi));
            addenda.Add(xml.NewNodeElement(QStringLiteral("Proveedor")));
        }
        // With User cleared, the backslash identifier sent in the request cannot have been read
        // from this field, and the field holds "cliente007" once stamping ends.
        engine->PAC().User.clear();
        TRecordedXml sent(engine->XML().toUtf8(), {{QStringLiteral("cfdi"), Cfdi}});
        // Seal taken before stamping; the copy with the provider's addenda must carry it
        // unchanged.
        const QString sentSeal = sent.Value(QStringLiteral("/cfdi:Comprobante/@Sello"));
        // Diverza stamps the document it was sent.
        const QString stamped = StampedAs(engine->XML());
        // The answer's "uuid" is "x" while the engine must end up with kStampUUID, so the UUID
        // comes from the decoded "content" and not from that member.
        Server->Answer(QStringLiteral("/stamp"), Json(QStringLiteral("{\"uuid\": \"x\", \"content\": \"%1\"}").arg(Base64(stamped)).toUtf8(), 201));
        engine->ProcessStamping();

        // The engine keeps what Diverza returned, not the copy with the addenda.
        EXPECT_EQ(engine->UUID(), kStampUUID);
        EXPECT_EQ(engine->XML(), FacadeText(stamped));
        EXPECT_EQ(engine->PAC().User, QStringLiteral("cliente007"));

        ASSERT_EQ(Server->Requests().size(), 1);
        const TRecordedRequest r = Server->Requests().first();
        EXPECT_EQ(r.Method, "POST");
        EXPECT_EQ(r.Path, "/stamp");
        // Exact header values are pinned, and the absence checks keep compression and SOAP headers
        // out of this REST call.
        EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r.Header("Accept"), "*/*");
        EXPECT_FALSE(r.HasHeader("Accept-Encoding"));
        EXPECT_FALSE(r.HasHeader("SOAPAction"));
        // The layout is checked byte for byte: three spaces after the opening brace with no line
        // break, then CRLF line ends with indents of three and six spaces. The id's JSON text
        // holds a doubled backslash.
        EXPECT_TRUE(r.Body.startsWith("{   \"credentials\": {\r\n      \"id\": \"cliente\\\\007\",\r\n      \"token\": ")) << r.Body.left(200).toStdString();
        EXPECT_TRUE(r.Body.contains("\r\n   },\r\n   \"receiver\": {\r\n      \"emails\": []\r\n   },\r\n   \"document\": {\r\n      \"ref-id\": "));
        EXPECT_TRUE(r.Body.endsWith("\"\r\n   }\r\n}"));
        // The password's quote and the backslash of the identifier are escaped: the body is JSON.
        const nlohmann::json body = ParsedBody(r);
        EXPECT_EQ(Str(body["credentials"]["id"]), QStringLiteral("cliente\\007"));
        EXPECT_EQ(Str(body["credentials"]["token"]), kPassword);
        EXPECT_EQ(Str(body["issuer"]["rfc"]), QStringLiteral("EKU9003173C9"));
        EXPECT_TRUE(body["receiver"]["emails"].is_array() && body["receiver"]["emails"].empty());
        const nlohmann::json& document = body["document"];
        // The reference identifier sent in the body is the same value the addenda carries as the
        // RefId datum.
        EXPECT_EQ(Str(document["ref-id"]), QStringLiteral("6F9619FF8B86D011B42D00C04FC964FF"));
        EXPECT_EQ(Str(document["certificate-number"]), QStringLiteral("30001000000500003416"));
        EXPECT_EQ(Str(document["section"]), QStringLiteral("all"));
        EXPECT_EQ(Str(document["format"]), QStringLiteral("xml"));
        EXPECT_EQ(Str(document["template"]), QStringLiteral("letter"));
        EXPECT_EQ(Str(document["type"]), QString::fromLatin1(c.Type));
        // Plain nlohmann::json keeps members in a sorted map and would lose their order;
        // ordered_json keeps it, which is what proves "ref-id" is written first inside "document".
        EXPECT_EQ(nlohmann::ordered_json::parse(r.Body.constBegin(), r.Body.constEnd())["document"].begin().key(), "ref-id");

        // The content: the document with the provider's addenda as the root's last child.
        const QByteArray content = QByteArray::fromBase64(Str(document["content"]).toLatin1());
        // The "dvz" prefix is bound to the provider's addenda namespace, so the queries below
        // match by namespace URI and not by the prefix used in the text.
        TRecordedXml copy(content, {{QStringLiteral("cfdi"), Cfdi}, {QStringLiteral("dvz"), PACNamespaces::DiverzaAddenda()}});
        const QString data = QStringLiteral("/cfdi:Comprobante/cfdi:Addenda/dvz:diverza[@version='1.1']/dvz:complemento/dvz:datosExtra[@atributo='RefId']");
        EXPECT_EQ(copy.Value(data + QStringLiteral("/@valor")), QStringLiteral("6F9619FF8B86D011B42D00C04FC964FF"));
        // The root's last element child must be an Addenda: the provider's data is placed after
        // every other child.
        EXPECT_TRUE(copy.Has(QStringLiteral("/cfdi:Comprobante/*[last()][self::cfdi:Addenda]")));
        // Even when the document brought its own Addenda, there is only one, so the provider's
        // element goes into the existing one.
        EXPECT_FALSE(copy.Has(QStringLiteral("/cfdi:Comprobante/cfdi:Addenda[2]")));
        // Proveedor survives only in the case that added it, so the merge keeps the document's own
        // addenda content.
        EXPECT_EQ(copy.Has(QStringLiteral("/cfdi:Comprobante/cfdi:Addenda/Proveedor")), c.WithAddenda);
        EXPECT_EQ(copy.Value(QStringLiteral("/cfdi:Comprobante/@Sello")), sentSeal);
        // Checks the literal declaration with the "dvz" prefix, which the XPath checks above
        // cannot see.
        EXPECT_TRUE(QString::fromUtf8(content).contains(QStringLiteral("xmlns:dvz=\"%1\"").arg(PACNamespaces::DiverzaAddenda())));

        // The callback's copy hides the token, and only the token.
        const QString reported = Callbacks[Kinds().indexOf(1)].Text;
        // The body starts after the first CRLF CRLF; the +4 skips those four bytes.
        const QString reportedBody = reported.mid(reported.indexOf(QStringLiteral("\r\n\r\n")) + 4);
        const nlohmann::json masked = nlohmann::json::parse(reportedBody.toStdString());
        EXPECT_EQ(Str(masked["credentials"]["token"]), QStringLiteral("********"));
        // The whole "document" object equals what was sent, so masking changed the token and
        // nothing else.
        EXPECT_EQ(masked["document"], document);
        // Pins both the kinds of callbacks and their order for a successful stamping.
        EXPECT_EQ(Kinds(), (QList<int>{5, 1, 2, 3}));
    }
}

TEST_F(TDiverza, CancellationRequest)
{
    const QString CancelPath = CancelPathOf();
    auto engine = NewEngine(QStringLiteral("Diverza"), true);
    // Scripted with Json's default status; the acknowledgement is the acuse in Base64, and it must
    // come back decoded as VoidSignature.
    Server->Answer(CancelPath, Json(QStringLiteral("{\"acknowledgement\": \"%1\"}").arg(Base64(Acuse(QStringLiteral("201")))).toUtf8()));
    // After the provider's answer the engine queries the SAT consultation service, whose answer
    // becomes VoidStatus.
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado sin aceptación")));
    engine->ProcessCancel();
    EXPECT_EQ(engine->VoidSignature(), Acuse(QStringLiteral("201")));
    EXPECT_EQ(engine->VoidStatus(), QStringLiteral("Cancelado sin aceptación"));

    const TRecordedRequest r = Server->Requests().at(0);
    EXPECT_EQ(r.Method, "PUT");
    EXPECT_EQ(r.Path, CancelPath.toUtf8());
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.HasHeader("Accept-Encoding"));
    // The cancellation body has a layout unlike the stamping one: a line break after the brace,
    // indents of two and four spaces, no "receiver" member and another certificate number. Only
    // the quote in the token is escaped; the ampersand stays as is.
    const QString expected = QStringLiteral("{\r\n  \"credentials\": {\r\n    \"id\": \"cliente\\\\007\",\r\n    \"token\": \"Cx\\\"cancel-77&\"\r\n  },\r\n"
                                            "  \"issuer\": {\r\n    \"rfc\": \"EKU9003173C9\"\r\n  },\r\n"
                                            "  \"document\": {\r\n    \"certificate-number\": \"30001000000400002434\"\r\n  }\r\n}");
    EXPECT_EQ(QString::fromUtf8(r.Body), expected);
    // Parsing the body back yields kCancelPassword, so the escaping of the quote round-trips.
    EXPECT_EQ(Str(ParsedBody(r)["credentials"]["token"]), kCancelPassword);
    const QString reported = Callbacks[Kinds().indexOf(1)].Text;
    // The expected text with the escaped token swapped for asterisks must end the report, so
    // masking replaces the whole escaped token, its backslash included.
    EXPECT_TRUE(reported.endsWith(QString(expected).replace(QStringLiteral("Cx\\\"cancel-77&"), QStringLiteral("********")))) << reported.toStdString();
    EXPECT_TRUE(reported.startsWith(QStringLiteral("PUT %1 HTTP/1.1\r\n").arg(CancelPath))) << reported.toStdString();
    // The SAT query is the second request, made only after the provider's cancellation.
    EXPECT_EQ(Server->Requests().at(1).Path, "/ConsultaCFDIService.svc");
}

// Each row names a case and an operation, gives the provider's scripted answers and the SAT's,
// then the expected exception class and message, left empty when no error is expected, followed by
// expected values for the outcome; cancellation rows also give the path.
TEST_F(TDiverza, EveryAnswer)
{
    const QString CancelPath = CancelPathOf();
    const QString acuse = Acuse(QStringLiteral("201"));
    // Wraps a literal body with an explicit status, which most error rows need because their
    // status is not Json's default.
    const auto json = [](const char* AText, int AStatus) { return Json(QByteArray(AText), AStatus); };
    // A 500 whose body is HTML is not JSON, so the message falls back to the HTTP status line
    // ("HTTP 500 Internal Server Error") with the plain Exception class.
    TScriptedAnswer html;
    html.Status = 500;
    html.ContentType = "text/html";
    html.Body = "<html><body>Internal error</body></html>";
    // Copies the HTML content type but drops the body, so a 502 with no body at all also yields a
    // status-line message.
    TScriptedAnswer gateway = html;
    gateway.Status = 502;
    gateway.Body.clear();
    // The bracket takes sat_error_code when present, otherwise error_id. For a list of lists, only
    // the first object of the first inner list is read, giving "[301] - XML mal formado\r\na". A
    // detail without a SAT code gives "[12] - Primero", the value of its first member in document
    // order ("zeta") and not alphabetical order ("alfa"). A missing member yields "[] - The PAC's
    // answer has no ..." naming that member. An empty acknowledgement is not an error: the SAT is
    // still queried and its status ("En proceso") is kept.
    RunProviderTable(QStringLiteral("Diverza"), {
        {"stamped", TOp::Stamp, {Json(QStringLiteral("{\"content\": \"%1\"}").arg(Base64(StampedSent())).toUtf8())}, {}, {}, {}, {}, {}, {}},
        {"error that is no JSON", TOp::Stamp, {html}, {}, QStringLiteral("Exception"), QStringLiteral("HTTP 500 Internal Server Error"), {}, {}, {}},
        {"error member", TOp::Stamp, {json("{\"error\": \"Credenciales inválidas\"}", 401)}, {}, QStringLiteral("Exception"),
         QStringLiteral("Credenciales inválidas de Diverza"), {}, {}, {}},
        {"SAT error in the detail", TOp::Stamp,
         {json("{\"error_id\": \"e-1\", \"comp_error_details\": {\"sat_error_code\": \"CFDI33101\", \"sat_error_message\": \"Fecha inválida\","
               " \"message\": \"Revise la fecha\"}}", 400)},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[CFDI33101] - Fecha inválida\r\nRevise la fecha"), {}, {}, {}},
        {"SAT error in a list of lists", TOp::Stamp,
         {json("{\"error_id\": 7, \"comp_error_details\": [[{\"sat_error_code\": 301, \"sat_error_message\": \"XML mal formado\", \"message\": \"a\"},"
               " {\"sat_error_code\": 302}], [{}]]}", 400)},
         {}, QStringLiteral("PACTimbreException"), QStringLiteral("[301] - XML mal formado\r\na"), {}, {}, {}},
        {"detail without SAT code", TOp::Stamp, {json("{\"error_id\": 12, \"comp_error_details\": [{\"zeta\": \"Primero\", \"alfa\": \"Segundo\"}]}", 422)}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[12] - Primero"), {}, {}, {}},
        {"detail as text", TOp::Stamp, {json("{\"error_id\": \"E9\", \"comp_error_details\": \"Documento duplicado\"}", 409)}, {},
         QStringLiteral("PACTimbreException"), QStringLiteral("[E9] - Documento duplicado"), {}, {}, {}},
        {"no details", TOp::Stamp, {json("{\"error_id\": \"E9\"}", 400)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has no \"comp_error_details\""), {}, {}, {}},
        {"empty details", TOp::Stamp, {json("{\"error_id\": \"E9\", \"comp_error_details\": []}", 400)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has an empty \"comp_error_details\""), {}, {}, {}},
        {"no error identifier", TOp::Stamp, {json("{\"comp_error_details\": \"x\"}", 400)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has no \"error_id\""), {}, {}, {}},
        {"SAT detail without its message", TOp::Stamp, {json("{\"comp_error_details\": {\"sat_error_code\": \"1\"}}", 400)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has no \"sat_error_message\""), {}, {}, {}},
        {"success without content", TOp::Stamp, {json("{\"uuid\": \"x\"}", 200)}, {}, QStringLiteral("PACTimbreException"),
         QStringLiteral("[] - The PAC's answer has no \"content\""), {}, {}, {}},
        {"success that is no JSON", TOp::Stamp, {json("ok", 200)}, {}, QStringLiteral("EHttpException"),
         QStringLiteral("Diverza stamping: incomplete or malformed answer (HTTP 200 OK)"), {}, {}, {}},

        {"cancelled", TOp::Cancel, {Json(QStringLiteral("{\"acknowledgement\": \"%1\"}").arg(Base64(acuse)).toUtf8())},
         {SatAnswer(QStringLiteral("Cancelado sin aceptación"))}, {}, {}, acuse, QStringLiteral("Cancelado sin aceptación"), {}, CancelPath},
        {"accepted only", TOp::Cancel, {json("", 202)}, {}, QStringLiteral("PACCancelacionException"), QStringLiteral("[202] - Accepted"), {},
         QStringLiteral("Cancelado"), {}, CancelPath},
        {"refused", TOp::Cancel, {json("{\"code\": \"205\", \"message\": \"UUID no encontrado\"}", 404)}, {}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[205] - UUID no encontrado"), {}, QStringLiteral("Cancelado"), {}, CancelPath},
        {"error member", TOp::Cancel, {json("{\"error\": \"Token inválido\"}", 401)}, {}, QStringLiteral("Exception"), QStringLiteral("Token inválido de Diverza"), {},
         QStringLiteral("Cancelado"), {}, CancelPath},
        {"error that is no JSON", TOp::Cancel, {gateway}, {}, QStringLiteral("Exception"), QStringLiteral("HTTP 502 Bad Gateway"), {}, QStringLiteral("Cancelado"), {},
         CancelPath},
        {"error without message", TOp::Cancel, {json("{\"code\": \"205\"}", 404)}, {}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[] - The PAC's answer has no \"message\""), {}, QStringLiteral("Cancelado"), {}, CancelPath},
        {"success without acknowledgement", TOp::Cancel, {json("{}", 200)}, {}, QStringLiteral("PACCancelacionException"),
         QStringLiteral("[] - The PAC's answer has no \"acknowledgement\""), {}, QStringLiteral("Cancelado"), {}, CancelPath},
        {"an empty acknowledgement is none yet", TOp::Cancel, {json("{\"acknowledgement\": \"\"}", 200)}, {SatAnswer(QStringLiteral("En proceso"))}, {}, {},
         {}, QStringLiteral("En proceso"), {}, CancelPath},
        {"no cancellation address", TOp::Cancel, {}, {}, QStringLiteral("Exception"), QStringLiteral("The PAC's cancellation address is empty"), {},
         QStringLiteral("Cancelado"), [](TCFDEngine& e) { e.PAC().CancellationWsdl.clear(); }},
        {"the SAT rejects", TOp::Cancel, {Json(QStringLiteral("{\"acknowledgement\": \"%1\"}").arg(Base64(acuse)).toUtf8())},
         {SatAnswer(QStringLiteral("Solicitud rechazada"))}, QStringLiteral("EBusinessRuleException"), QStringLiteral("Solicitud rechazada"), acuse,
         QStringLiteral("Solicitud rechazada"), {}, CancelPath},
    });
}

} // namespace
