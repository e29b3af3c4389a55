// The client frame: provider names, the SAT status query against its stand-in, the reporting
// through the callback, the transport's failures and limits, and the shared routines (SAT
// cancellation texts, PKCS#12 bundle checked with openssl, zipped payload checked with unzip).
#include "PacTestSupport.h"

#include "common/bre/BusinessRuleException.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/AnsiCodePage.h"

#include <QElapsedTimer>

namespace {

// Names are matched after normalising. Surrounding whitespace, letter case, a space, a "sat.pac."
// prefix and a ".dll" suffix make no difference in these cases, while "Sifei2", "Foo" and the
// empty name are refused.
TEST(ServicePACNames, TheNormalisedNameSelectsTheProvider)
{
    struct Case {
        const char* Name;
        const char* Class; // nullptr: not supported
    };
    const Case cases[] = {
        {"  ekomerciosuc \t", "SUC"},
        {"Solución Factible", "SolucionFactible"},
        {"sat.pac.sifei.dll", "Sifei"},
        {"SAT.PAC.Edicom.DLL", "Edicom"},
        {"FEL", "FEL"},
        {"EKOMERCIO SUC", "SUC"},
        {"Ekomercio", "Ekomercio"},
        {"diverza", "Diverza"},
        {"Foo", nullptr},
        {"", nullptr},
        {"Sifei2", nullptr},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.Name);
        // A name New must refuse.
        if (c.Class == nullptr) {
            // An unsupported name throws the base Exception with the quoted name in its message.
            // Reaching ADD_FAILURE means nothing was thrown.
            try {
                TServicePAC::New(name);
                ADD_FAILURE() << c.Name;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("PAC: \"%1\", not supported").arg(name));
                EXPECT_EQ(e.ClassName(), QStringLiteral("Exception"));
            }
            continue;
        }
        // A supported name yields an owned client whose dynamic type is checked below.
        const std::unique_ptr<TServicePAC> client = TServicePAC::New(name);
        const QString expected = QString::fromLatin1(c.Class);
        TServicePAC* p = client.get();
        // Each expected class is checked with dynamic_cast. The plain case also requires the
        // object not to be the SUC class, so a SUC client cannot pass for it. The last branch
        // covers the one remaining name.
        const bool matches = expected == QLatin1String("SUC")                ? dynamic_cast<TServicePACEkomercioSUC*>(p) != nullptr
                             : expected == QLatin1String("Ekomercio")        ? dynamic_cast<TServicePACEkomercio*>(p) != nullptr
                                                                                   && dynamic_cast<TServicePACEkomercioSUC*>(p) == nullptr
                             : expected == QLatin1String("SolucionFactible") ? dynamic_cast<TServicePACSolucionFactible*>(p) != nullptr
                             : expected == QLatin1String("Sifei")            ? dynamic_cast<TServicePACSifei*>(p) != nullptr
                             : expected == QLatin1String("Edicom")           ? dynamic_cast<TServicePACEdicom*>(p) != nullptr
                             : expected == QLatin1String("FEL")              ? dynamic_cast<TServicePACFEL*>(p) != nullptr
                                                                             : dynamic_cast<TServicePACDiverza*>(p) != nullptr;
        EXPECT_TRUE(matches) << c.Name;
    }
}

TEST(ServicePACRoutines, CancellationCodeTexts)
{
    // Only these four codes have texts. The comparison requires the trailing space in 304's text.
    EXPECT_EQ(TServicePAC::GetCancelCodeMessage(QStringLiteral("202")), QStringLiteral("El folio ya se había cancelado previamente"));
    EXPECT_EQ(TServicePAC::GetCancelCodeMessage(QStringLiteral("205")), QStringLiteral("No se encuentra el folio del CFDI para su cancelación"));
    EXPECT_EQ(TServicePAC::GetCancelCodeMessage(QStringLiteral("304")), QStringLiteral("Certificado revocado o caduco "));
    EXPECT_EQ(TServicePAC::GetCancelCodeMessage(QStringLiteral("308")), QStringLiteral("Certificado no expedido por el SAT"));
    // Codes must match exactly: 201, an unknown code, the empty string, a leading space and an
    // extra digit all give an empty text.
    for (const char* code : {"201", "999", "", " 202", "2020"})
        EXPECT_EQ(TServicePAC::GetCancelCodeMessage(QString::fromLatin1(code)), QString()) << code;
}

TEST(ServicePACRoutines, TheBundleOpensWithOpensslAndShowsItsAlgorithms)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    // CreatePFX returns the PKCS#12 bundle in Base64.
    const QString pfx = TServicePAC::CreatePFX(TestCertificate(), TestPrivateKey(), TestPassword());
    const QString file = dir.filePath(QStringLiteral("bundle.p12"));
    // Decoded to bytes so openssl reads a binary bundle from the file.
    WriteFileBytes(file, QByteArray::fromBase64(pfx.toLatin1()));
    const QString pass = QStringLiteral("pass:") + TestPassword();

    // -legacy lets openssl read the older encryption algorithms the report below must name. -info
    // prints them and -noout suppresses the contents.
    const TToolResult info = RunTool(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-info"),
                                                                 QStringLiteral("-noout"), QStringLiteral("-in"), file, QStringLiteral("-passin"), pass});
    ASSERT_EQ(info.ExitCode, 0) << info.Err.toStdString();
    // Both streams are joined before searching, so a line is found whichever stream carries it.
    const QString report = QString::fromUtf8(info.Out + info.Err);
    // The key must be encrypted with SHA-1 and triple DES, the certificates with SHA-1 and 40-bit
    // RC2, both at 2048 iterations.
    EXPECT_TRUE(report.contains(QStringLiteral("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048"))) << report.toStdString();
    // No MAC line with a SHA digest may appear in the report.
    EXPECT_FALSE(report.contains(QStringLiteral("MAC: sha"))) << report.toStdString();

    // The certificate and the key inside are the engine's.
    const TToolResult certificate = RunTool(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-in"), file,
                                                                        QStringLiteral("-passin"), pass, QStringLiteral("-nokeys"), QStringLiteral("-clcerts")});
    // Extraction stops the test on failure, since the later steps read its output.
    ASSERT_EQ(certificate.ExitCode, 0) << certificate.Err.toStdString();
    const QString pem = dir.filePath(QStringLiteral("cert.pem"));
    WriteFileBytes(pem, certificate.Out);
    // The PEM certificate, converted back to DER, must equal the bytes given to CreatePFX.
    const TToolResult der = RunTool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), pem, QStringLiteral("-outform"), QStringLiteral("DER")});
    EXPECT_EQ(der.Out, TestCertificate());
    // -nodes writes the key unencrypted, so openssl rsa reads it without a password.
    const TToolResult key = RunTool(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-legacy"), QStringLiteral("-in"), file, QStringLiteral("-passin"),
                                                                pass, QStringLiteral("-nocerts"), QStringLiteral("-nodes")});
    ASSERT_EQ(key.ExitCode, 0) << key.Err.toStdString();
    const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
    WriteFileBytes(keyFile, key.Out);
    const TToolResult modulusOfKey = RunTool(QStringLiteral("openssl"), {QStringLiteral("rsa"), QStringLiteral("-in"), keyFile, QStringLiteral("-noout"), QStringLiteral("-modulus")});
    const TToolResult modulusOfCertificate = RunTool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), pem, QStringLiteral("-noout"), QStringLiteral("-modulus")});
    // This guards against two empty outputs comparing equal. Matching moduli show the key belongs
    // to the certificate.
    EXPECT_FALSE(modulusOfKey.Out.isEmpty());
    EXPECT_EQ(modulusOfKey.Out, modulusOfCertificate.Out);
}

TEST(ServicePACRoutines, BundleFailuresNameTheirStep)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    struct Case {
        QByteArray Certificate;
        QByteArray Key;
        QString Password;
        const char* Message;
    };
    // Each bad input fails at a different step with its own EOpenSSL message: wrong password at
    // decryption, garbage certificate at loading, garbage key at reading.
    const Case cases[] = {
        {TestCertificate(), TestPrivateKey(), QStringLiteral("wrong"), "Fail decrypt key."},
        {QByteArray("not a certificate"), TestPrivateKey(), TestPassword(), "Unable to load certificate."},
        {TestCertificate(), QByteArray("not a key"), TestPassword(), "Fail read key."},
    };
    for (const Case& c : cases) {
        try {
            // Reaching ADD_FAILURE means CreatePFX accepted bad input.
            TServicePAC::CreatePFX(c.Certificate, c.Key, c.Password);
            ADD_FAILURE() << c.Message;
        } catch (const EOpenSSL& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Message));
        }
    }
    // A failure leaves OpenSSL usable: the next bundle is made.
    EXPECT_FALSE(TServicePAC::CreatePFX(TestCertificate(), TestPrivateKey(), TestPassword()).isEmpty());
}

TEST(ServicePACRoutines, ZippedPayload)
{
    QTemporaryDir dir;
    // The fixture's UTF-8 bytes are the content the archive must hold.
    const QByteArray content = StampedFixture().toUtf8();
    const QString zip = dir.filePath(QStringLiteral("payload.zip"));
    // ZipBase64 yields a zip archive in Base64. The decoded bytes are written so unzip can list
    // and extract them.
    WriteFileBytes(zip, QByteArray::fromBase64(TServicePAC::ZipBase64(content).toLatin1()));
    const TToolResult list = RunTool(QStringLiteral("unzip"), {QStringLiteral("-v"), zip});
    // The entry must be deflated and named cfdi.xml.
    EXPECT_TRUE(list.Out.contains("Defl:")) << list.Out.toStdString();
    EXPECT_TRUE(list.Out.contains("cfdi.xml")) << list.Out.toStdString();
    // -p extracts the entry to standard output for a byte comparison.
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, QStringLiteral("cfdi.xml")}).Out, content);
    // A round trip through both routines returns the original text.
    EXPECT_EQ(TServicePAC::UnzipBase64(TServicePAC::ZipBase64(content)), StampedFixture());

    // An archive made elsewhere, whose one entry has another name, is read all the same.
    WriteFileBytes(dir.filePath(QStringLiteral("otro.xml")), QStringLiteral("<a>Año</a>").toUtf8());
    const QString other = dir.filePath(QStringLiteral("other.zip"));
    // -j stores the file without its directory, so the entry is named otro.xml, not cfdi.xml.
    const TToolResult made = RunTool(QStringLiteral("zip"), {QStringLiteral("-j"), other, dir.filePath(QStringLiteral("otro.xml"))});
    ASSERT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    // The non-ASCII character comes back intact, so the entry is read as UTF-8.
    EXPECT_EQ(TServicePAC::UnzipBase64(QString::fromLatin1(ReadFileBytes(other).toBase64())), QStringLiteral("<a>Año</a>"));
}

// ---------------------------------------------------------------------------------------------
// The SAT status query

using TStatusQuery = TPacTest;

TEST_F(TStatusQuery, ReadsTheFourTextsFromTheConfiguredService)
{
    auto engine = NewEngine(QStringLiteral("SolucionFactible"), true);
    // Both RFCs with "&": each is written "&amp;" in the printed expression, as the SAT's standard
    // prescribes, so that neither ends its parameter; the CDATA section carries the text as it is.
    engine->XmlObject()->XPathInit();
    // The cfdi prefix is registered before SelectNodes. Item.first() takes the first issuer and
    // receiver match.
    engine->XmlObject()->XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    engine->XmlObject()->SelectNodes(QStringLiteral("//cfdi:Emisor")).Item.first().SetAttribute(QStringLiteral("Rfc"), QStringLiteral("A&B010101AAA"));
    engine->XmlObject()->SelectNodes(QStringLiteral("//cfdi:Receptor")).Item.first().SetAttribute(QStringLiteral("Rfc"), QString::fromUtf8("Ñ&A010101AA1"));
    // SatAnswer's first text is the cancellation status and its second the state, as the
    // assertions below read them back.
    TScriptedAnswer answer = SatAnswer(QStringLiteral("En proceso"), QStringLiteral("Vigente"));
    // The answer is gzipped, so the client must decode it both to parse it and to report it.
    answer.Gzip = true;
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), answer);

    // One request returns all four texts of the answer.
    const TQueryCFDiResponse status = engine->QueryCFDi();
    EXPECT_EQ(status.CodigoEstatus, QStringLiteral("S - Comprobante obtenido satisfactoriamente."));
    EXPECT_EQ(status.EsCancelable, QStringLiteral("Cancelable sin aceptación"));
    EXPECT_EQ(status.Estado, QStringLiteral("Vigente"));
    EXPECT_EQ(status.EstatusCancelacion, QStringLiteral("En proceso"));

    const QList<TRecordedRequest> requests = Server->Requests();
    // Exactly one post: the query is neither retried nor split.
    ASSERT_EQ(requests.size(), 1);
    const TRecordedRequest& r = requests.first();
    EXPECT_EQ(r.Method, "POST");
    EXPECT_EQ(r.Path, "/ConsultaCFDIService.svc");
    // The query's headers are fixed: quoted SOAPAction, plain text/xml, gzip or deflate.
    EXPECT_EQ(r.Header("SOAPAction"), "\"http://tempuri.org/IConsultaCFDIService/Consulta\"");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.Header("Accept"), "text/html, */*");
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; QTV)");
    // In the raw body the expression sits in CDATA with "&amp;" kept literally and Ñ as its two
    // UTF-8 bytes.
    EXPECT_TRUE(r.Body.contains("<![CDATA[?re=A&amp;B010101AAA&rr=\xC3\x91&amp;A010101AA1&tt=2382870&id=9FB6ED1A-5F37-4FEF-980A-7F8C83B51894]]>"))
        << r.Body.toStdString();
    TRecordedXml body(r.Body, {{QStringLiteral("soapenv"), QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/")},
                               {QStringLiteral("tem"), QStringLiteral("http://tempuri.org/")}});
    // Parsed, the CDATA text still reads "&amp;", since CDATA content is not unescaped.
    EXPECT_EQ(body.Value(QStringLiteral("/soapenv:Envelope/soapenv:Body/tem:Consulta/tem:expresionImpresa")),
              QString::fromUtf8("?re=A&amp;B010101AAA&rr=Ñ&amp;A010101AA1&tt=2382870&id=9FB6ED1A-5F37-4FEF-980A-7F8C83B51894"));
    // The envelope must include a Header element.
    EXPECT_TRUE(body.Has(QStringLiteral("/soapenv:Envelope/soapenv:Header")));

    // Reporting: before posting, the request, the answer (decoded from gzip).
    EXPECT_EQ(Kinds(), (QList<int>{5, 1, 2}));
    // Kind 5 comes with no text and zero length.
    EXPECT_EQ(Callbacks[0].Text, QString());
    EXPECT_EQ(Callbacks[0].Length, 0);
    // The report starts with the request line, then the header lines.
    EXPECT_TRUE(Callbacks[1].Text.startsWith(QStringLiteral("POST /ConsultaCFDIService.svc HTTP/1.1\r\n"))) << Callbacks[1].Text.toStdString();
    EXPECT_TRUE(Callbacks[1].Text.contains(QStringLiteral("SOAPAction: \"http://tempuri.org/IConsultaCFDIService/Consulta\"\r\n")));
    // The reported request ends with exactly the body that was sent.
    EXPECT_TRUE(Callbacks[1].Text.endsWith(QString::fromUtf8(r.Body))) << Callbacks[1].Text.toStdString();
    // The answer report starts with the status line, and its content is the decoded, not the
    // gzipped, body.
    EXPECT_TRUE(Callbacks[2].Text.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << Callbacks[2].Text.toStdString();
    EXPECT_TRUE(Callbacks[2].Text.contains(QStringLiteral("<a:Estado>Vigente</a:Estado>")));
    // Each record's Length equals its text's size.
    for (const TCallbackRecord& c : std::as_const(Callbacks))
        EXPECT_EQ(c.Length, c.Text.size());
}

TEST_F(TStatusQuery, WithoutAnAddressOfItsOwnTheSettingsServiceAnswers)
{
    auto engine = NewEngine(QStringLiteral("Sifei"), true);
    // An address of the engine's own is used first. Once cleared, the query goes to the settings'
    // service at /ConsultaCFDIService.svc.
    engine->PAC().QueryCFDiWsdl = Server->Url(QStringLiteral("/propia/consulta"));
    Server->Answer(QStringLiteral("/propia/consulta"), SatAnswer(QString(), QStringLiteral("Vigente")));
    EXPECT_EQ(engine->QueryCFDi().Estado, QStringLiteral("Vigente"));
    engine->PAC().QueryCFDiWsdl.clear();
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QString(), QStringLiteral("No Encontrado")));
    EXPECT_EQ(engine->QueryCFDi().Estado, QStringLiteral("No Encontrado"));
    // Two requests, in order, show which address each query used.
    ASSERT_EQ(Server->Requests().size(), 2);
    EXPECT_EQ(Server->Requests()[0].Path, "/propia/consulta");
    EXPECT_EQ(Server->Requests()[1].Path, "/ConsultaCFDIService.svc");
}

TEST_F(TStatusQuery, EveryAnswerBranch)
{
    // A 503 with an HTML body: an error answer that is not XML.
    TScriptedAnswer html;
    html.Status = 503;
    html.ContentType = "text/html";
    html.Body = "<html><body><h1>Service Unavailable<br></h1></body></html>";
    // A 502 with its content type cleared and no body set.
    TScriptedAnswer empty502;
    empty502.Status = 502;
    empty502.ContentType.clear();
    struct Case {
        const char* Name;
        TScriptedAnswer Answer;
        const char* ErrorClass;
        QString Error;
        QList<int> Kinds;
    };
    // Faults become PACCancelacionException with "[code] - text" at either status. A missing
    // Estado or an unparsable 200 becomes EHttpException. Empty or non-XML error answers become
    // EHttpError with the status line. Kind 4 appears only for the statuses other than 200.
    const QList<Case> cases = {
        {"fault with status 500", Xml(Fault(QStringLiteral("s"), QStringLiteral("a:InternalServiceFault"), QStringLiteral("Expresión inválida")), 500),
         "PACCancelacionException", QStringLiteral("[a:InternalServiceFault] - Expresión inválida"), {5, 1, 2, 4}},
        {"fault with status 200", Xml(Fault(QStringLiteral("S"), QStringLiteral("s:Client"), QStringLiteral("Bad"))), "PACCancelacionException",
         QStringLiteral("[s:Client] - Bad"), {5, 1, 2}},
        {"result without a state",
         Xml(Envelope(QStringLiteral("<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult/></ConsultaResponse>"))), "EHttpException",
         QStringLiteral("SAT Consulta: the answer holds no Estado in its ConsultaResult (HTTP 200 OK)"), {5, 1, 2}},
        {"empty error answer", empty502, "EHttpError", QStringLiteral("HTTP 502 Bad Gateway"), {5, 1, 2, 4}},
        {"error answer that is no XML", html, "EHttpError", QStringLiteral("HTTP 503 Service Unavailable"), {5, 1, 2, 4}},
        {"garbage with status 200", Xml("\x01garbage<<"), "EHttpException", QString(), {5, 1, 2}},
    };
    // Each case gets a fresh engine and callback log, so Kinds() covers this case only.
    for (const Case& c : cases) {
        Callbacks.clear();
        auto engine = NewEngine(QStringLiteral("FEL"), true);
        Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), c.Answer);
        // Run catches the exception and gives its class name and message.
        const TOutcome outcome = Run(*engine, [&] { engine->QueryCFDi(); });
        EXPECT_EQ(outcome.ErrorClass, QString::fromLatin1(c.ErrorClass)) << c.Name;
        // In the garbage case the message has no fixed wording; it must merely exist.
        if (!c.Error.isEmpty()) {
            EXPECT_EQ(outcome.Error, c.Error) << c.Name;
        } else {
            EXPECT_FALSE(outcome.Error.isEmpty()) << c.Name;
        }
        EXPECT_EQ(Kinds(), c.Kinds) << c.Name;
        // Kind 4 carries the error answer's body, before the exception.
        if (c.Kinds.contains(4)) {
            // As the answer buffer holds it: the body's bytes read in the ANSI code page.
            EXPECT_EQ(Callbacks.last().Text, AnsiDecode(c.Answer.Body)) << c.Name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Transport

using TTransport = TPacTest;

TEST_F(TTransport, ATimeOutAndARefusedConnectionFailClearlyWithinTheSetTime)
{
    TServicePACSettings settings = ServicePACSettings();
    // A one-second time-out against an answer delayed by eight seconds: the query must give up
    // after 0.9 to 4 seconds.
    settings.TimeOut = 1000;
    SetServicePACSettings(settings);
    auto engine = NewEngine(QStringLiteral("Sifei"), true);
    TScriptedAnswer slow = SatAnswer(QString());
    slow.DelayMs = 8000;
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), slow);
    QElapsedTimer timer;
    timer.start();
    TOutcome outcome = Run(*engine, [&] { engine->QueryCFDi(); });
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EHttpException"));
    // With no address of the engine's own, the message names the settings' query address.
    EXPECT_TRUE(outcome.Error.startsWith(QStringLiteral("No answer from %1 within the time-out (").arg(settings.QueryCFDiAddress)))
        << outcome.Error.toStdString();
    // The request went out (and was reported); no answer came.
    EXPECT_EQ(Kinds(), (QList<int>{5, 1}));

    // Only the connection failure's records are counted next.
    Callbacks.clear();
    // An unused port on the loopback address: the connection is refused, well under two seconds.
    engine->PAC().QueryCFDiWsdl = QStringLiteral("https://127.0.0.1:%1/ConsultaCFDIService.svc").arg(THttpTestServer::UnusedPort());
    timer.restart();
    outcome = Run(*engine, [&] { engine->QueryCFDi(); });
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EHttpException"));
    EXPECT_TRUE(outcome.Error.startsWith(QStringLiteral("Cannot connect to %1 (").arg(engine->PAC().QueryCFDiWsdl))) << outcome.Error.toStdString();
    // Only kind 5 is reported, because without a connection no request is sent.
    EXPECT_EQ(Kinds(), (QList<int>{5}));
}

TEST_F(TTransport, PeersAreVerifiedAndPlainHttpWorks)
{
    // Without the test CA among the trust anchors the stand-in is refused before anything is sent.
    TServicePACSettings settings = ServicePACSettings();
    // Without the CA file the TLS handshake fails, so no request reaches the server.
    settings.CAFile.clear();
    SetServicePACSettings(settings);
    auto engine = NewEngine(QStringLiteral("Sifei"), true);
    const TOutcome outcome = Run(*engine, [&] { engine->QueryCFDi(); });
    EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EHttpException"));
    EXPECT_TRUE(outcome.Error.startsWith(QStringLiteral("Secure connection to "))) << outcome.Error.toStdString();
    EXPECT_TRUE(Server->Requests().isEmpty());

    // The name checked is the address's: "localhost" is in the certificate, another name is not.
    settings.CAFile = THttpTestServer::CAFile();
    SetServicePACSettings(settings);
    // The address is rewritten with localhost, a name the server certificate holds, so
    // verification passes.
    engine->PAC().QueryCFDiWsdl = QStringLiteral("https://localhost:%1/ConsultaCFDIService.svc").arg(Server->Port());
    Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatAnswer(QStringLiteral("Cancelado")));
    EXPECT_EQ(engine->QueryCFDi().EstatusCancelacion, QStringLiteral("Cancelado"));

    // A second server speaking plain HTTP; the same engine reads its answer.
    THttpTestServer plain(THttpTestServer::Http);
    plain.Answer(QStringLiteral("/c"), SatAnswer(QStringLiteral("Plano")));
    engine->PAC().QueryCFDiWsdl = plain.Url(QStringLiteral("/c"));
    EXPECT_EQ(engine->QueryCFDi().EstatusCancelacion, QStringLiteral("Plano"));
}

TEST_F(TTransport, AClientThatTheEngineCannotMakeFailsBeforeAnyRequest)
{
    // "Foo" names no provider, so building the client fails inside ProcessCancel with New's
    // message, before any post or callback.
    auto engine = NewEngine(QStringLiteral("Foo"), true);
    const TOutcome outcome = Run(*engine, [&] { engine->ProcessCancel(); });
    EXPECT_EQ(outcome.Error, QStringLiteral("PAC: \"Foo\", not supported"));
    EXPECT_TRUE(Server->Requests().isEmpty());
    EXPECT_TRUE(Callbacks.isEmpty());
}

} // namespace

namespace {

// Answers longer than the client takes end the exchange with a message, whether their length is
// announced, only known once a compressed body is decoded, or in a flood of header lines.
TEST_F(TTransport, AnAnswerPastTheCapEndsTheExchange)
{
    // The cap is 1 MiB (1,048,576 bytes). The filler comment is 2 MiB, so the padded body is over
    // twice the cap.
    const qint64 cap = 1024 * 1024;
    TScriptedAnswer big = SatAnswer(QStringLiteral("Cancelado"));
    big.Body.replace("</s:Envelope>", "<!--" + QByteArray(2 * cap, 'x') + "--></s:Envelope>");
    TScriptedAnswer compressed = big;
    // Gzipped, the run of 'x' shrinks far below the cap, so only the decoded size passes it.
    compressed.Gzip = true;
    TScriptedAnswer headers = SatAnswer(QStringLiteral("Cancelado"));
    // Twenty header lines of 60,000 bytes each, 1,200,000 bytes of values in all.
    for (int i = 0; i < 20; ++i)
        headers.Headers.append({"X-Filler-" + QByteArray::number(i), QByteArray(60000, 'h')});
    struct Case {
        const char* Name;
        TScriptedAnswer Answer;
        QString Error;
    };
    const QString address = Server->Url(QStringLiteral("/ConsultaCFDIService.svc"));
    // The first two cases share the answer-size message; the header case names MaxHeaderSize.
    const Case cases[] = {
        {"announced length", big, QStringLiteral("The answer of %1 is larger than the %2 bytes an answer may have").arg(address).arg(cap)},
        {"compressed body", compressed, QStringLiteral("The answer of %1 is larger than the %2 bytes an answer may have").arg(address).arg(cap)},
        {"header lines", headers, QStringLiteral("The header lines of the answer of %1 pass %2 bytes").arg(address).arg(THttpClient::MaxHeaderSize)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The answer is queued again for each case's first query.
        Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), c.Answer);
        auto engine = NewEngine(QStringLiteral("Sifei"), true);
        // A client of its own, so its MaxAnswerSize can be lowered; the engine only supplies the
        // document.
        auto client = TServicePAC::New(QStringLiteral("Sifei"));
        client->HttpClient().MaxAnswerSize = cap;
        client->SetCFDEngine(engine.get());
        const TOutcome outcome = Run(*engine, [&] { client->RequestQueryCFDi(); });
        EXPECT_EQ(outcome.ErrorClass, QStringLiteral("EHttpException"));
        // The message names the query address and the limit that was passed.
        EXPECT_EQ(outcome.Error, c.Error);
        // Under the cap the same body is read.
        if (QByteArray(c.Name) != "header lines") {
            // Queued again for the second query; with the default cap the same body is accepted.
            // The header case is skipped because MaxHeaderSize is not raised.
            Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), c.Answer);
            client->HttpClient().MaxAnswerSize = THttpClient::DefaultMaxAnswerSize;
            EXPECT_EQ(client->RequestQueryCFDi().EstatusCancelacion, QStringLiteral("Cancelado"));
        }
    }
}

} // namespace
