/*
 * Support code for the PAC provider tests: each test gets an HTTPS test server standing in for the
 * provider and the SAT query service, with the global service settings pointed at it. NewEngine
 * builds engines aimed at the current server with fixed credentials and a callback that records
 * every text. RunProviderTable scripts the server's answers for each case and checks what the
 * engine ends with. TearDown removes the global registrations and then searches every callback
 * text and log file for the credentials and key material. Sent and stamped documents are computed
 * once per process by static lambdas, and the free functions build the SOAP and JSON answers.
 */
#include "PacTestSupport.h"

#include "common/bre/BusinessRuleException.h"
#include "common/log/Logger.h"
#include "common/util/Globals.h"
#include "common/xml/LibXml2Object.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

// TearDown finds these credentials by the tails "stamp-9f3", "cancel-77" and "-51ab", so a changed
// value needs a matching tail there or the check no longer covers it.
const QString kUser = QStringLiteral("usuario&<1>");
const QString kPassword = QStringLiteral("Pw\"<&>'stamp-9f3");
const QString kCancelUser = QStringLiteral("cancela-usuario");
const QString kCancelPassword = QStringLiteral("Cx\"cancel-77&");
const QString kToken = QStringLiteral("tok<en>-51ab");
const QString kStampUUID = QStringLiteral("9FB6ED1A-5F37-4FEF-980A-7F8C83B51894");

QString StampedFixture()
{
    // Read from disk on every call; nothing is cached.
    return QString::fromUtf8(ReadFileBytes(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml"))));
}

QString SentForStamping()
{
    // Computed once per process, on first use, and then shared by every test: a fresh test engine
    // processes the sample invoice and its resulting XML is kept.
    static const QString sent = [] {
        auto engine = NewTestEngine();
        auto invoice = MakeInvoice();
        engine->Process(invoice.get());
        return engine->XML();
    }();
    return sent;
}

QString StampedAs(const QString& ADocument)
{
    TLibXml2Object document;
    document.Load(ADocument);
    // The document's own Sello becomes the stamp's SelloCFD, so the stamp matches the document it
    // is attached to.
    const QString sello = document.Root().GetAttribute(QStringLiteral("Sello"));
    const QRegularExpressionMatch stampMatch =
        QRegularExpression(QStringLiteral("<tfd:TimbreFiscalDigital [^>]*/>")).match(StampedFixture());
    // EXPECT_TRUE does not stop the function; without a match the captured stamp is empty and
    // nothing useful is inserted.
    EXPECT_TRUE(stampMatch.hasMatch());
    QString stamp = stampMatch.captured(0);
    stamp.replace(QRegularExpression(QStringLiteral("SelloCFD=\"[^\"]*\"")), QStringLiteral("SelloCFD=\"%1\"").arg(sello));
    QString text = ADocument;
    // An existing Complemento gets the stamp as its last child; otherwise a new Complemento
    // holding the stamp is placed just before the closing Comprobante tag.
    if (text.contains(QStringLiteral("</cfdi:Complemento>")))
        text.replace(QStringLiteral("</cfdi:Complemento>"), stamp + QStringLiteral("</cfdi:Complemento>"));
    else
        text.replace(QStringLiteral("</cfdi:Comprobante>"), QStringLiteral("<cfdi:Complemento>") + stamp + QStringLiteral("</cfdi:Complemento></cfdi:Comprobante>"));
    return text;
}

QString StampedSent()
{
    // Cached for the process, like SentForStamping.
    static const QString stamped = StampedAs(SentForStamping());
    return stamped;
}

// ---------------------------------------------------------------------------------------------

void TPacTest::SetUp()
{
    // Every provider test seals its documents with the SAT test certificate of the shared fixtures.
    QTV_REQUIRE_SHARED_FIXTURES();
    ASSERT_TRUE(ProgramDir.isValid());
    // Points the program directory at the temporary one, so log files land where TearDown can scan
    // them.
    qputenv("QTV_PROGRAM_DIR", ProgramDir.path().toUtf8());
    // The log every callback text also goes to, as the CFDI tools do; and the facade's tracking.
    GlobalLogger = new TLoggerFile();
    TrackingLogEnabled = true;
    // ResetServer must come first because it installs the settings that carry the SAT address.
    ResetServer();
    RegisterServicePACClients();
}

void TPacTest::ResetServer()
{
    // Requests to the server being replaced are kept so TearDown still checks their bodies.
    if (Server)
        PastRequests += Server->Requests();
    Server.reset();
    // Each reset starts a new server, so engines built before the reset still point at the old
    // server's URLs.
    Server = std::make_unique<THttpTestServer>(THttpTestServer::Https);
    TServicePACSettings settings;
    settings.QueryCFDiAddress = Server->Url(QStringLiteral("/ConsultaCFDIService.svc"));
    settings.ConnectTimeOut = 5000;
    settings.TimeOut = 20000;
    settings.CAFile = THttpTestServer::CAFile();
    SetServicePACSettings(settings);
}

void TPacTest::TearDown()
{
    if (!Server)
        return; // skipped before it set anything up
    // An empty factory and default settings undo SetUp's global changes before the next test.
    RegisterPACClientFactory({});
    SetServicePACSettings(TServicePACSettings());
    TrackingLogEnabled = false;
    delete GlobalLogger;
    GlobalLogger = nullptr;

    // No secret in any callback text or log line of the test: neither the credentials (found by
    // their distinctive tails, whatever escaping they went through) nor the key material that went
    // out (the key file, the key's password, the bundles on the wire).
    QStringList secrets = {QStringLiteral("stamp-9f3"), QStringLiteral("cancel-77"), QStringLiteral("-51ab"), TestPassword(),
                           QString::fromLatin1(TestPrivateKey().toBase64())};
    for (const TRecordedRequest& r : PastRequests + Server->Requests()) {
        const QString body = QString::fromUtf8(r.Body);
        // Only the first occurrence of each element per body is checked. The matched text also
        // covers prefixed names such as "ns:pfx>".
        for (const QString& element : {QStringLiteral("pfx>"), QStringLiteral("clavePrivada_Base64>")}) {
            const qsizetype start = body.indexOf(element);
            if (start >= 0) {
                const qsizetype end = body.indexOf(QLatin1Char('<'), start);
                // The bundle runs from the end of the element name to the next '<'; for
                // "<pfx>ABC</pfx>" that is "ABC".
                const QString bundle = body.mid(start + element.size(), end - start - element.size());
                // Short values are skipped so that tiny or empty contents do not become "secrets"
                // that match almost any text.
                if (bundle.size() > 100)
                    secrets << bundle;
            }
        }
    }
    QStringList texts = AllCallbackTexts;
    // Recursive, so logs in subdirectories of the program directory are scanned as well.
    QDirIterator logs(ProgramDir.path(), {QStringLiteral("*.log")}, QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext())
        texts << QString::fromLatin1(ReadFileBytes(logs.next()));
    for (const QString& secret : std::as_const(secrets)) {
        for (const QString& text : std::as_const(texts))
            EXPECT_FALSE(text.contains(secret)) << "secret " << secret.left(40).toStdString() << " shown in: " << text.left(300).toStdString();
    }
    qunsetenv("QTV_PROGRAM_DIR");
}

std::unique_ptr<TCFDEngine> TPacTest::NewEngine(const QString& AProvider, bool AStamped)
{
    auto engine = NewTestEngine();
    // A stamped engine takes the sample fixture exactly as it is, with its own stamp. An unstamped
    // one processes the sample invoice, leaving it sealed for stamping.
    if (AStamped) {
        engine->SetXML(StampedFixture());
    } else {
        auto invoice = MakeInvoice();
        engine->Process(invoice.get());
    }
    TPAC& pac = engine->PAC();
    pac.Name = AProvider;
    // The URLs come from the current Server, so an engine must be built after any ResetServer it
    // relies on.
    pac.Wsdl = Server->Url(QStringLiteral("/stamp"));
    pac.CancellationWsdl = Server->Url(QStringLiteral("/cancel"));
    pac.User = kUser;
    pac.Password = kPassword;
    pac.CancellationUser = kCancelUser;
    pac.CancellationPassword = kCancelPassword;
    pac.IdCliente = QStringLiteral("cliente\\007");
    engine->SetToken(kToken);
    engine->SetCFDiDocUUID(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // Texts also go to AllCallbackTexts, which survives Callbacks.clear(). Non-empty ones are
    // logged at tracking level, which brings them into TearDown's log scan too.
    engine->SetCallback([this](int AKind, const QString& AText, int ALength) {
        Callbacks.append({AKind, AText, ALength});
        AllCallbackTexts.append(AText);
        if (GlobalLogger != nullptr && !AText.isEmpty())
            GlobalLogger->Log(AText, llTracking);
    });
    return engine;
}

TOutcome TPacTest::Run(TCFDEngine& AEngine, const std::function<void()>& AOperation)
{
    TOutcome outcome;
    try {
        // Only exceptions derived from Exception are caught; anything else propagates out of Run.
        AOperation();
    } catch (const Exception& e) {
        outcome.ErrorClass = e.ClassName();
        outcome.Error = e.Message();
    }
    // The engine's fields are read whether or not the operation raised.
    outcome.VoidStatus = AEngine.VoidStatus();
    outcome.VoidSignature = AEngine.VoidSignature();
    outcome.PACResponseOK = AEngine.PACResponseOK();
    return outcome;
}

QList<TRecordedRequest> TPacTest::RequestsTo(const QByteArray& APath) const
{
    QList<TRecordedRequest> result;
    for (const TRecordedRequest& r : Server->Requests())
        if (r.Path == APath)
            result << r;
    return result;
}

QList<int> TPacTest::Kinds() const
{
    QList<int> kinds;
    for (const TCallbackRecord& c : Callbacks)
        kinds << c.Kind;
    return kinds;
}

void TPacTest::RunProviderTable(const QString& AProvider, const QList<TProviderCase>& ACases)
{
    for (const TProviderCase& c : ACases) {
        SCOPED_TRACE(c.Name);
        // Each row starts on a fresh server and an empty Callbacks list, so answers and callbacks
        // do not carry over between rows.
        ResetServer();
        Callbacks.clear();
        // Example: an empty Path with Op Cancel gives "/cancel"; a non-empty Path always wins.
        const QString path = !c.Path.isEmpty() ? c.Path : c.Op == TOp::Stamp ? QStringLiteral("/stamp") : QStringLiteral("/cancel");
        for (const TScriptedAnswer& answer : c.Provider)
            Server->Answer(path, answer);
        for (const TScriptedAnswer& answer : c.Sat)
            Server->Answer(QStringLiteral("/ConsultaCFDIService.svc"), answer);
        // Cancellations need an already stamped document, so the stamped engine is used only for
        // Cancel.
        auto engine = NewEngine(AProvider, c.Op == TOp::Cancel);
        if (c.Prepare)
            c.Prepare(*engine);
        const TOutcome outcome = Run(*engine, [&] {
            if (c.Op == TOp::Stamp)
                engine->ProcessStamping();
            else
                engine->ProcessCancel();
        });
        EXPECT_EQ(outcome.ErrorClass, c.ErrorClass);
        // For business-rule exceptions only the parsed user message is compared, not the full raw
        // message.
        if (outcome.ErrorClass == QLatin1String("EBusinessRuleException"))
            EXPECT_EQ(ParseBusinessRuleMessage(outcome.Error).Msg, c.Error);
        else
            EXPECT_EQ(outcome.Error, c.Error);
        if (c.Op == TOp::Cancel) {
            EXPECT_EQ(outcome.VoidStatus, c.VoidStatus);
            EXPECT_EQ(outcome.VoidSignature, c.VoidSignature);
        } else if (c.ErrorClass.isEmpty()) {
            EXPECT_TRUE(outcome.PACResponseOK);
            EXPECT_EQ(engine->UUID(), kStampUUID);
            EXPECT_EQ(engine->PublicKeySerialSAT(), QStringLiteral("20001000000300022779"));
            EXPECT_EQ(engine->OriginalStringSAT(), StampChainByXsltproc());
            // ASSERT_TRUE returns from RunProviderTable itself, so the remaining rows are not run.
            ASSERT_TRUE(Kinds().contains(3));
            // The reported kind-3 text is compared after being reparsed and written back by the
            // XML facade.
            EXPECT_EQ(FacadeText(Callbacks[Kinds().indexOf(3)].Text), engine->XML());
        } else {
            EXPECT_FALSE(outcome.PACResponseOK);
        }
        // Every request was reported before it went out and again when it was sent.
        EXPECT_EQ(Kinds().count(5), Server->Requests().size());
    }
}

// ---------------------------------------------------------------------------------------------

TRecordedXml::TRecordedXml(const QByteArray& ABody, const QList<QPair<QString, QString>>& APrefixes)
    : FXml(std::make_unique<TLibXml2Object>())
{
    FXml->Load(ABody);
    // XPathInit must run before namespaces are registered for the XPath queries.
    FXml->XPathInit();
    for (const auto& [prefix, uri] : APrefixes)
        FXml->XPathRegisterNameSpace(prefix, uri);
}

QString TRecordedXml::Value(const QString& AXPath)
{
    return FXml->GetNodeValue(AXPath);
}

bool TRecordedXml::Has(const QString& AXPath)
{
    return FXml->ExistsNode(AXPath);
}

QByteArray Envelope(const QString& ABody, const QString& APrefix, const QString& AExtraNamespaces)
{
    // APrefix names both the SOAP namespace binding and the tags. AExtraNamespaces is pasted
    // inside the start tag, so it must begin with a space. The three-argument arg() substitutes in
    // one pass, so '%' in the body is not reinterpreted.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><%1:Envelope xmlns:%1=\"http://schemas.xmlsoap.org/soap/envelope/\"%2>"
                          "<%1:Body>%3</%1:Body></%1:Envelope>")
        .arg(APrefix, AExtraNamespaces, ABody)
        .toUtf8();
}

QByteArray Fault(const QString& APrefix, const QString& ACode, const QString& AText, const QString& ADetail)
{
    // When ADetail is empty, the detail element is left out entirely rather than written empty.
    return Envelope(QStringLiteral("<%1:Fault><faultcode>%2</faultcode><faultstring>%3</faultstring>%4</%1:Fault>")
                        .arg(APrefix, ACode, AText, ADetail.isEmpty() ? QString() : QStringLiteral("<detail>%1</detail>").arg(ADetail)),
                    APrefix);
}

TScriptedAnswer Xml(const QByteArray& ABody, int AStatus)
{
    TScriptedAnswer answer;
    answer.Status = AStatus;
    answer.Body = ABody;
    return answer;
}

// Unlike Xml, this sets the content type explicitly.
TScriptedAnswer Json(const QByteArray& ABody, int AStatus)
{
    TScriptedAnswer answer;
    answer.Status = AStatus;
    answer.ContentType = "application/json";
    answer.Body = ABody;
    return answer;
}

TScriptedAnswer SatAnswer(const QString& AEstatusCancelacion, const QString& AEstado)
{
    // AEstado fills %1 (Estado) and AEstatusCancelacion fills %2 (EstatusCancelacion), the reverse
    // of the parameter order.
    return Xml(Envelope(QStringLiteral("<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
                                       "xmlns:a=\"http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\" "
                                       "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                       "<a:CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</a:CodigoEstatus>"
                                       "<a:EsCancelable>Cancelable sin aceptación</a:EsCancelable>"
                                       "<a:Estado>%1</a:Estado><a:EstatusCancelacion>%2</a:EstatusCancelacion>"
                                       "</ConsultaResult></ConsultaResponse>")
                            .arg(AEstado, AEstatusCancelacion),
                        QStringLiteral("s")));
}

QString Acuse(const QString& AStatus)
{
    // The acknowledgement always names kStampUUID, the UUID of the stamped sample.
    return QStringLiteral("<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2024-03-05T10:00:00\" RfcEmisor=\"EKU9003173C9\">"
                          "<Folios><UUID>%1</UUID><EstatusUUID>%2</EstatusUUID></Folios></Acuse>")
        .arg(kStampUUID, AStatus);
}

QString FacadeText(const QString& AXml)
{
    TLibXml2Object xml;
    xml.Load(AXml);
    return xml.GetText();
}

QString StampChainByXsltproc()
{
    // The temporary directory and stamp file exist only while this lambda runs, so XsltprocChain
    // must read the file before returning. value(0) yields a default node if no stamp is found.
    static const QString chain = [] {
        QTemporaryDir dir;
        TLibXml2Object xml;
        xml.Load(StampedSent());
        xml.XPathInit();
        xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
        TLibXml2Object stamp;
        stamp.Add(xml.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital")).Item.value(0).Copy());
        const QString file = dir.filePath(QStringLiteral("stamp.xml"));
        stamp.SaveToFile(file);
        return XsltprocChain(QStringLiteral("cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt"), file);
    }();
    return chain;
}

QString Base64(const QString& AText)
{
    // Encodes the UTF-8 bytes, so non-ASCII text yields multibyte sequences before encoding.
    return QString::fromLatin1(AText.toUtf8().toBase64());
}

QString XmlEscape(const QString& AText)
{
    // '&' is replaced first so the entities added afterwards are not escaped again; apostrophes
    // are left unchanged.
    return QString(AText).replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;")).replace(QLatin1Char('"'), QLatin1String("&quot;"));
}
