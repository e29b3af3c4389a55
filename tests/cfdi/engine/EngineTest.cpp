// The engine: documents built from the model and sealed, checked with xmllint, xsltproc and openssl;
// re-sealing, reading documents back, stamping through a PAC client, and the failures.
#include "CfdiTestSupport.h"

#include "cfdi/engine/Serializer.h"
#include "cfdi/model/Version32.h"
#include "common/ssl/Certificate.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string>

namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

// A path inside the SAT source tree, resolved through SatFile when xsltproc runs.
const QString Chain33 = QStringLiteral("cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt");

// Returns an empty string when no document is loaded (null root). This lets failure tests compare
// the Sello attribute with an empty string after a failed Process.
QString RootAttribute(TCFDEngine& AEngine, const char* AName)
{
    const TXmlNode root = AEngine.XmlObject()->Root();
    return root.PtrNode ? root.GetAttribute(QString::fromLatin1(AName)) : QString();
}

// The checks every document built and sealed here must pass.
void ExpectValidSealedDocument(TCFDEngine& AEngine, const QTemporaryDir& ADir, const QString& AName)
{
    // The document is saved to disk because xmllint, xsltproc and openssl work on files. Together
    // the checks cover the schema, the chain string against the SAT stylesheet, the seal against
    // the certificate, and the certificate attributes.
    const QString file = ADir.filePath(AName + QStringLiteral(".xml"));
    AEngine.XmlObject()->SaveToFile(file);
    EXPECT_EQ(XmllintErrors(ADir.path(), file), QString()) << AName.toStdString();
    EXPECT_EQ(AEngine.OriginalString(), XsltprocChain(Chain33, file)) << AName.toStdString();
    EXPECT_TRUE(OpensslVerifies(ADir.path(), AEngine.OriginalString(), AEngine.Signature())) << AName.toStdString();
    EXPECT_FALSE(AEngine.Signature().isEmpty());
    EXPECT_EQ(RootAttribute(AEngine, "Sello"), AEngine.Signature());
    // The Certificado attribute holds the DER certificate in Base64, so decoding it must give the
    // fixture's bytes exactly.
    EXPECT_EQ(QByteArray::fromBase64(RootAttribute(AEngine, "Certificado").toLatin1()), TestCertificate());
    EXPECT_EQ(RootAttribute(AEngine, "NoCertificado"), QStringLiteral("30001000000500003416"));
    EXPECT_EQ(AEngine.PublicKeySerial(), QStringLiteral("30001000000500003416"));
    EXPECT_EQ(AEngine.Version(), QStringLiteral("3.3"));
    EXPECT_TRUE(AEngine.OriginalString().startsWith(QStringLiteral("||3.3|"))) << AEngine.OriginalString().toStdString();
}

TEST(Engine, InvoiceFromTheModelValidatesChainsAndSeals)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    auto engine = NewTestEngine();
    auto invoice = MakeInvoice();
    // A single Process call builds the XML from the model, applies the clean-up rules, fills in
    // the certificate data and seals.
    engine->Process(invoice.get());
    ExpectValidSealedDocument(*engine, dir, QStringLiteral("invoice"));

    // The certificate step filled the model too.
    EXPECT_EQ(invoice->noCertificado, QStringLiteral("30001000000500003416"));
    EXPECT_EQ(QByteArray::fromBase64(invoice->certificado.toLatin1()), TestCertificate());
    // Document-level amounts appear in the chain with two decimals (2250.00, 500.00, 1990.00). The
    // certificate number sits between FormaPago and CondicionesDePago, in the stylesheet's order.
    EXPECT_TRUE(engine->OriginalString().startsWith(
        QStringLiteral("||3.3|A|1024|2024-03-05T14:07:09|01|30001000000500003416|Contado|2250.00|500.00|MXN|1990.00|I|PUE|52000|")))
        << engine->OriginalString().toStdString();
    // The texts are sealed as they stand: nothing "repaired" before signing.
    EXPECT_TRUE(engine->OriginalString().contains(QStringLiteral("|Carlos Cortés Soto|")));
    EXPECT_TRUE(engine->OriginalString().contains(QStringLiteral("(CafÃ©)")));

    // The exempt transfer lost its rate and amount; the taxed one kept them.
    TXmlObject& xml = *engine->XmlObject();
    // The XPath context must be set up and the cfdi prefix bound before any query that uses the
    // prefix.
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
    // Concept-level values are written with six decimals ("250.000000"), while the document total
    // below has two ("240.00").
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Concepto[2]//cfdi:Traslado/@Base")), QStringLiteral("250.000000"));
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("//cfdi:Concepto[2]//cfdi:Traslado/@TasaOCuota")));
    EXPECT_FALSE(xml.ExistsNode(QStringLiteral("//cfdi:Concepto[2]//cfdi:Traslado/@Importe")));
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Concepto[1]//cfdi:Traslado/@Importe")), QStringLiteral("240.000000"));
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("//cfdi:Concepto[1]/@Descuento")), QStringLiteral("500.000000"));
    EXPECT_EQ(xml.GetNodeValue(QStringLiteral("/cfdi:Comprobante/cfdi:Impuestos/cfdi:Traslados/cfdi:Traslado/@Importe")),
              QStringLiteral("240.00"));
}

TEST(Engine, PaymentFromTheModelValidatesChainsAndSeals)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    auto engine = NewTestEngine();
    auto payment = MakePayment();
    engine->Process(payment.get());
    ExpectValidSealedDocument(*engine, dir, QStringLiteral("payment"));
    EXPECT_TRUE(engine->OriginalString().contains(QStringLiteral("|1.0|2024-03-01T09:08:07|03|MXN|15000.00|963852|")))
        << engine->OriginalString().toStdString();
}

TEST(Engine, ProcessReplacesTheDocumentOfAnEarlierRun)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    auto engine = NewTestEngine();
    auto invoice = MakeInvoice();
    engine->Process(invoice.get());
    auto payment = MakePayment();
    engine->Process(payment.get());
    // The second Process replaced the invoice completely: the root now carries the payment's type
    // and its seal.
    EXPECT_EQ(RootAttribute(*engine, "TipoDeComprobante"), QStringLiteral("P"));
    EXPECT_EQ(RootAttribute(*engine, "Sello"), engine->Signature());

    // A failed run leaves neither the earlier document nor its seal.
    payment->serie = QStringLiteral("|");
    EXPECT_THROW(engine->Process(payment.get()), ECFDException);
    // After the failure, the XML, the signature and the chain string are all cleared rather than
    // left over from the earlier success.
    EXPECT_EQ(engine->XmlObject()->Root().PtrNode, nullptr);
    EXPECT_TRUE(engine->Signature().isEmpty());
    EXPECT_TRUE(engine->OriginalString().isEmpty());
}

TEST(Engine, ResealingTheFixturesGivesTheirStoredSeal)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    for (const char* name : {"created-pago-with-ns-at-root-33.xml", "created-with-discounts-33.xml"}) {
        QTemporaryDir dir;
        const QString file = SharedFixture(QStringLiteral("cfdi/") + QString::fromLatin1(name));
        TLibXml2Object fixture;
        fixture.LoadFromFile(file);
        const QString stored = fixture.Root().GetAttribute(QStringLiteral("Sello"));

        auto engine = NewTestEngine();
        // Unlike Process, SetXML followed by ProcessSign seals an existing document without the
        // model. The test expects the same key and the same chain to reproduce the stored Base64
        // seal exactly.
        engine->SetXML(QString::fromUtf8(ReadFileBytes(file)));
        engine->ProcessSign();
        EXPECT_EQ(engine->OriginalString(), XsltprocChain(Chain33, file)) << name;
        EXPECT_EQ(engine->Signature(), stored) << name;
        EXPECT_EQ(RootAttribute(*engine, "Sello"), stored) << name;
    }
}

TEST(Engine, FixturesReadIntoTheModelAndWrittenBackKeepTheirChainString)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    // Also where the C library's locale writes decimals with a comma: its readers stop at ".".
    for (const char* locale : {"C", kCommaLocales[0], kCommaLocales[1]}) {
        for (const char* name : {"cfdi33-valid.xml", "cfdi32-real.xml", "created-pago-with-ns-at-root-33.xml",
                                 "created-with-discounts-33.xml"}) {
            SCOPED_TRACE(locale);
            // Only the comma locales set up a scope. The "C" pass runs without one.
            std::optional<TNumericLocaleScope> numbers;
            if (std::string(locale) != "C") {
                numbers.emplace(locale);
                ASSERT_TRUE(numbers->Error().isEmpty()) << numbers->Error().toStdString();
            }
            const QString file = SharedFixture(QStringLiteral("cfdi/") + QString::fromLatin1(name));
            const QString text = QString::fromUtf8(ReadFileBytes(file));
            TLibXml2Object source;
            source.Load(text);
            // ReadComprobante picks the version's classes from the document, so both the 3.2 and
            // the 3.3 fixtures come back as model objects.
            const auto comprobante = ReadComprobante(source);
            ASSERT_NE(comprobante, nullptr) << name;

            TLibXml2Object written;
            written.Add(SerializeObject(written, *comprobante));
            TCFDEngine engine;
            // Each version's model names its own chain stylesheet resource, so 3.2 and 3.3
            // documents are each compared under their own rules.
            const QString stylesheet = TCFDEngine::GetResourceAsString(comprobante->GetXSLTResourceName());
            const QString expected = engine.GetTransformString(text, stylesheet);
            EXPECT_TRUE(expected.startsWith(QStringLiteral("||3."))) << name;
            // Matching chain strings from the source text and from the re-serialized model show
            // that no value in the chain was lost or reformatted by the round trip.
            EXPECT_EQ(engine.GetTransformString(written.GetText(), stylesheet), expected) << name;
        }
    }
}

TEST(Engine, ReadDocumentsTakeTheValuesOfTheirVersionClasses)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TLibXml2Object source;
    source.LoadFromFile(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml")));
    auto comprobante = ReadComprobante(source);
    auto* c = dynamic_cast<V33::TComprobante*>(comprobante.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fecha, EncodeDateTime(2021, 1, 13, 14, 15, 16, 0));
    // Amounts are compared with exact integers because these fixture values have no fraction.
    EXPECT_EQ(c->subTotal, 2269400);
    EXPECT_EQ(static_cast<V33::TEmisor*>(c->Emisor.get())->RegimenFiscal, QStringLiteral("601"));
    ASSERT_EQ(c->CfdiRelacionados->CfdiRelacionado->Count(), 1);
    const B::TConcepto* first = (*c->Conceptos->Concepto)[0];
    EXPECT_EQ(first->cantidad, 1.5L);
    const auto* traslado = dynamic_cast<const V33::TTrasladoConcepto*>((*first->Impuestos->Traslados->Traslado)[0]);
    ASSERT_NE(traslado, nullptr);
    EXPECT_EQ(traslado->Importe, 360000);
    EXPECT_EQ(traslado->TasaOCuota, 0.16L);

    // A value changed after reading is written by the rules, not as it was read.
    c->subTotal = 10;
    c->descuento = 0;
    TLibXml2Object written;
    written.Add(SerializeObject(written, *c));
    EXPECT_EQ(written.Root().GetAttribute(QStringLiteral("SubTotal")), QStringLiteral("10.00"));
    EXPECT_EQ(written.Root().GetAttribute(QStringLiteral("Descuento")), QStringLiteral("0.00"));
    // Total was not changed, so it keeps the form it was read in. The two changed amounts are
    // written with two decimals by the rules.
    EXPECT_EQ(written.Root().GetAttribute(QStringLiteral("Total")), QStringLiteral("2382870"));

    TLibXml2Object other;
    // A version with no registered classes raises instead of being read with the 3.3 classes.
    other.Load("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"4.0\"/>");
    EXPECT_THROW(ReadComprobante(other), ECFDException);
    other.Load("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\" Total=\"doce\"/>");
    try {
        ReadComprobante(other);
        ADD_FAILURE() << "nothing raised";
    } catch (const ECFDException& e) {
        // The message names the attribute, the node and the offending value as it was read.
        EXPECT_EQ(e.Message(), QStringLiteral("El atributo \"Total\" del nodo \"Comprobante\" no tiene un valor válido \"doce\"."));
    }
}

TEST(Engine, A32DocumentIsSealedUnderItsOwnAttributeNames)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    TLibXml2Object source;
    source.LoadFromFile(SharedFixture(QStringLiteral("cfdi/cfdi32-real.xml")));
    auto comprobante = ReadComprobante(source);
    // A date inside the test certificate's validity, because the engine checks the date against
    // the certificate when it seals.
    comprobante->fecha = EncodeDateTime(2024, 3, 5, 8, 17, 31, 0);
    // An empty certificate number is filled in from the loaded certificate, as the
    // certificate-limits test shows, instead of being checked against it.
    comprobante->noCertificado.clear();
    auto engine = NewTestEngine();
    engine->Process(comprobante.get());

    // The 3.2 root spells its version in lower case: the engine's version stays empty.
    EXPECT_TRUE(engine->Version().isEmpty());
    EXPECT_TRUE(engine->OriginalString().startsWith(QStringLiteral("||3.2|2024-03-05T08:17:31|ingreso|"))) << engine->OriginalString().toStdString();
    EXPECT_EQ(RootAttribute(*engine, "sello"), engine->Signature());
    // The 3.2 seal goes only into the lower-case "sello" attribute. No 3.3-style attribute is
    // added beside it.
    EXPECT_FALSE(engine->XmlObject()->Root().HasAttribute(QStringLiteral("Sello")));
    EXPECT_EQ(RootAttribute(*engine, "noCertificado"), QStringLiteral("30001000000500003416"));
    const QString file = dir.filePath(QStringLiteral("resealed32.xml"));
    engine->XmlObject()->SaveToFile(file);
    EXPECT_EQ(engine->OriginalString(), XsltprocChain(QStringLiteral("cfd/3/cadenaoriginal_3_2/cadenaoriginal_3_2.xslt"), file));
    EXPECT_TRUE(OpensslVerifies(dir.path(), engine->OriginalString(), engine->Signature()));
}

// A private key of its own, encrypted like the SAT's, that belongs to no certificate here.
QByteArray ForeignPrivateKey(const QTemporaryDir& ADir)
{
    // The key is generated fresh each run: 2048-bit RSA, then PKCS#8 DER encrypted with the test
    // password. The only way it differs from the real key is that it does not belong to the
    // certificate.
    const QString pem = ADir.filePath(QStringLiteral("foreign.pem"));
    const QString der = ADir.filePath(QStringLiteral("foreign.key"));
    EXPECT_EQ(RunTool(QStringLiteral("openssl"), {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                                                   QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"),
                                                   QStringLiteral("-out"), pem})
                  .ExitCode,
              0);
    EXPECT_EQ(RunTool(QStringLiteral("openssl"), {QStringLiteral("pkcs8"), QStringLiteral("-topk8"), QStringLiteral("-in"), pem,
                                                   QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), der,
                                                   QStringLiteral("-passout"), QStringLiteral("pass:") + TestPassword()})
                  .ExitCode,
              0);
    return ReadFileBytes(der);
}

TEST(Engine, BadInputSealsNothing)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    QTemporaryDir dir;
    const QByteArray foreignKey = ForeignPrivateKey(dir);
    ASSERT_FALSE(foreignKey.isEmpty());
    struct Case {
        const char* Name;
        std::function<void(TCFDEngine&, V33::TComprobante&)> Spoil;
        const char* ClassName;
        const char* Message; // the message, or its start when it ends with "..." (then never empty)
        bool ProcessOther = false;
    };
    // Each case damages exactly one input. The expected class name and message come from the
    // exception the engine raises for that damage.
    const Case cases[] = {
        {"wrong key password", [](TCFDEngine& e, V33::TComprobante&) { e.SetPasswordPrivateKey(QStringLiteral("12345678b")); },
         "EOpenSSL", "Password is incorrect"},
        {"key of another certificate", [&](TCFDEngine& e, V33::TComprobante&) { e.SetPrivateKey(foreignKey); }, "EOpenSSL",
         "The signature does not verify with the certificate's public key: the private key does not belong to the certificate."},
        {"date before the certificate", [](TCFDEngine&, V33::TComprobante& c) { c.fecha = EncodeDateTime(2023, 1, 2, 10, 0, 0, 0); },
         "ECFDException", "La fecha del Comprobante Fiscal Digital no es válida de acuerdo a la vigencia del certificado"},
        {"date after the certificate", [](TCFDEngine&, V33::TComprobante& c) { c.fecha = EncodeDateTime(2027, 6, 1, 10, 0, 0, 0); },
         "ECFDException", "La fecha del Comprobante Fiscal Digital no es válida de acuerdo a la vigencia del certificado"},
        {"certificate number one digit off",
         [](TCFDEngine&, V33::TComprobante& c) { c.noCertificado = QStringLiteral("30001000000500003417"); }, "ECFDException",
         "El número de certificado configurado no coincide con el número del certificado físico"},
        {"schema-invalid document", [](TCFDEngine&, V33::TComprobante& c) { c.Receptor->UsoCFDI = QStringLiteral("Z99"); },
         "EXmlException", "XML no válido\r\n\r\n[Error] Element '{http://www.sat.gob.mx/cfd/3}Receptor', attribute 'UsoCFDI'..."},
        {"bar in a text", [](TCFDEngine&, V33::TComprobante& c) { c.Receptor->nombre = QStringLiteral("Cortés | Soto"); },
         "ECFDException", "El atributo \"Nombre\" del nodo \"Receptor\", contiene un caracter no válido \"|\"."},
        {"character XML cannot carry", [](TCFDEngine&, V33::TComprobante& c) { c.condicionesDePago = QStringLiteral("30\x1b" "días"); },
         "ECFDException", "El atributo \"CondicionesDePago\" del nodo \"Comprobante\", contiene un caracter no válido \"U+001B\"."},
        {"no certificate", [](TCFDEngine& e, V33::TComprobante&) { e.SetPublicKey(QByteArray()); }, "ECFDException", "Public key empty"},
        {"no private key", [](TCFDEngine& e, V33::TComprobante&) { e.SetPrivateKey(QByteArray()); }, "ECFDException", "Private key empty"},
        {"not a document", [](TCFDEngine&, V33::TComprobante&) {}, "ECFDException", "Class not supported", true},
    };
    // A fresh engine and invoice for each case keep one case's damage from reaching the next.
    for (const Case& c : cases) {
        auto engine = NewTestEngine();
        auto invoice = MakeInvoice();
        c.Spoil(*engine, *invoice);
        QString className = QStringLiteral("<nothing raised>");
        QString message;
        try {
            V33::TEmisor notADocument;
            // ProcessOther passes an emitter object instead of a document. The engine must reject
            // it by its class before any sealing starts.
            engine->Process(c.ProcessOther ? static_cast<TCfdiObject*>(&notADocument) : invoice.get());
        } catch (const Exception& e) {
            // Exception is caught as the common base, so ClassName tells which kind was raised. If
            // nothing is raised, the placeholder text is kept and the comparison fails.
            className = e.ClassName();
            message = e.Message();
        }
        EXPECT_EQ(className, QString::fromLatin1(c.ClassName)) << c.Name << ": " << message.toStdString();
        const QString expected = QString::fromUtf8(c.Message);
        if (expected.endsWith(QStringLiteral("...")))
            EXPECT_TRUE(message.startsWith(expected.chopped(3)) && !message.isEmpty()) << c.Name << ": " << message.toStdString();
        else
            EXPECT_EQ(message, expected) << c.Name;
        // Every failure must leave both the engine's signature and the document's Sello empty.
        EXPECT_TRUE(engine->Signature().isEmpty()) << c.Name;
        EXPECT_TRUE(RootAttribute(*engine, "Sello").isEmpty()) << c.Name;
    }
}

TEST(Engine, TheCertificateLimitsAreValidDatesAndAnEmptyNumberIsFilledIn)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TX509Certificate certificate;
    certificate.LoadFromBytes(TestCertificate());
    // Both ends of the validity period are accepted, so the date check is inclusive at each limit.
    for (const TDateTime fecha : {certificate.NotBefore(), certificate.NotAfter()}) {
        auto engine = NewTestEngine();
        auto payment = MakePayment();
        payment->fecha = fecha;
        ASSERT_TRUE(payment->noCertificado.isEmpty());
        engine->Process(payment.get());
        EXPECT_EQ(payment->noCertificado, QStringLiteral("30001000000500003416"));
        EXPECT_EQ(engine->PublicKeyFrom(), certificate.NotBefore());
        EXPECT_EQ(engine->PublicKeyTo(), certificate.NotAfter());
        EXPECT_FALSE(engine->Signature().isEmpty());
    }
    auto engine = NewTestEngine();
    auto payment = MakePayment();
    // TDateTime counts in days, so 1/86400 of a day is one second. One second before NotBefore is
    // already rejected.
    payment->fecha = TDateTime(certificate.NotBefore().Val - 1.0 / 86400);
    EXPECT_THROW(engine->Process(payment.get()), ECFDException);
}

TEST(Engine, ProcessSignNeedsKeysAndTheRegistryClass)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    auto engine = NewTestEngine();
    engine->SetXML(QString::fromUtf8(ReadFileBytes(SharedFixture(QStringLiteral("cfdi/created-with-discounts-33.xml")))));
    GlobalClasses->Version = QStringLiteral("4.0");
    try {
        engine->ProcessSign();
        ADD_FAILURE() << "nothing raised";
    } catch (const ECFDException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Class not supported"));
    }
    GlobalClasses->Version = QStringLiteral("3.3");
    // With the version back to 3.3, the empty key is the only remaining fault, so the "Private key
    // empty" check is reached.
    engine->SetPrivateKey(QByteArray());
    try {
        engine->ProcessSign();
        ADD_FAILURE() << "nothing raised";
    } catch (const ECFDException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Private key empty"));
    }
    EXPECT_TRUE(engine->Signature().isEmpty());
}

// A PAC client that answers with a stored stamped document.
struct TFakePACLog {
    QString Name;
    QStringList Calls;
    bool ClientFreed = false;
    bool HadCallback = false;
    TCFDEngine* Engine = nullptr;
};

class TFakePAC : public TPACClient {
public:
    TFakePAC(TFakePACLog& ALog, QString AStamped) : FLog(ALog), FStamped(std::move(AStamped)) {}
    ~TFakePAC() override { FLog.ClientFreed = true; }
    void SetCFDEngine(TCFDEngine* AEngine) override { FLog.Engine = AEngine; }
    void SetCallback(const TCallback& ACallback) override { FLog.HadCallback = bool(ACallback); }
    // An empty stored document makes stamping fail with PAC code 301. Otherwise the stored
    // document is put into the engine as if the PAC had stamped it.
    void RequestStamping() override
    {
        FLog.Calls << QStringLiteral("stamp");
        if (FStamped.isEmpty())
            throw PACTimbreException(QStringLiteral("301"), QStringLiteral("XML mal formado"));
        FLog.Engine->SetXML(FStamped);
        FLog.Engine->SetPACResponseOK(true);
    }
    void RequestVoiding() override
    {
        FLog.Calls << QStringLiteral("void");
        FLog.Engine->SetVoidStatus(QStringLiteral("Cancelado"));
    }
    TQueryCFDiResponse RequestQueryCFDi() override
    {
        FLog.Calls << QStringLiteral("query");
        return {QStringLiteral("S - Comprobante obtenido satisfactoriamente."), QStringLiteral("Cancelable sin aceptación"),
                QStringLiteral("Vigente"), QString()};
    }

private:
    TFakePACLog& FLog;
    QString FStamped;
};

// The stamp of a stamped fixture as a file of its own, for xsltproc.
QString StampFile(const QTemporaryDir& ADir, const QString& AFixture)
{
    TLibXml2Object xml;
    xml.LoadFromFile(AFixture);
    xml.XPathInit();
    xml.XPathRegisterNameSpace(QStringLiteral("tfd"), TCFDEngine::GetTFDNamespace());
    TLibXml2Object stamp;
    stamp.Add(xml.SelectNodes(QStringLiteral("//tfd:TimbreFiscalDigital")).Item.value(0).Copy());
    const QString file = ADir.filePath(QStringLiteral("stamp.xml"));
    stamp.SaveToFile(file);
    return file;
}

TEST(Engine, StampingReadsTheStampThatThePACReturned)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    struct Case {
        const char* Fixture;
        const char* Version;
        const char* UUID;
        const char* SerialSAT;
        const char* SatStylesheet;
        const char* ChainStart;
    };
    // For the 3.2 fixture the version is expected to be empty, because its root spells the
    // attribute in lower case.
    const Case cases[] = {
        {"cfdi33-valid.xml", "3.3", "9FB6ED1A-5F37-4FEF-980A-7F8C83B51894", "20001000000300022779",
         "cfd/TimbreFiscalDigital/cadenaoriginal_TFD_1_1.xslt", "||1.1|9FB6ED1A-5F37-4FEF-980A-7F8C83B51894|2017-06-05T09:09:37|"},
        {"cfdi32-real.xml", "", "80824F3B-323E-407B-8F8E-40D83FE2E69F", "00001000000404477432",
         "timbrefiscaldigital/cadenaoriginal_TFD_1_0.xslt", "||1.0|80824F3B-323E-407B-8F8E-40D83FE2E69F|2017-03-21T08:18:08|"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString fixture = SharedFixture(QStringLiteral("cfdi/") + QString::fromLatin1(c.Fixture));
        TFakePACLog log;
        RegisterPACClientFactory([&](const QString& AName) -> std::unique_ptr<TPACClient> {
            log.Name = AName;
            return std::make_unique<TFakePAC>(log, QString::fromUtf8(ReadFileBytes(fixture)));
        });
        auto engine = NewTestEngine();
        engine->PAC().Name = QStringLiteral("SAT.PAC.Prueba.dll");
        engine->SetCallback([](int, const QString&, int) {});
        // A stale version proves that stamping reloads the version from the returned document
        // rather than keeping the old value.
        engine->SetVersion(QStringLiteral("stale"));
        engine->ProcessStamping();
        RegisterPACClientFactory({});

        EXPECT_EQ(log.Name, QStringLiteral("SAT.PAC.Prueba.dll"));
        EXPECT_EQ(log.Engine, engine.get());
        EXPECT_TRUE(log.HadCallback);
        EXPECT_TRUE(log.ClientFreed);
        EXPECT_TRUE(engine->PACResponseOK());
        EXPECT_EQ(engine->Version(), QString::fromLatin1(c.Version)) << c.Fixture;
        EXPECT_EQ(engine->UUID(), QString::fromLatin1(c.UUID)) << c.Fixture;
        EXPECT_EQ(engine->PublicKeySerialSAT(), QString::fromLatin1(c.SerialSAT)) << c.Fixture;
        // A 256-byte RSA signature in Base64 takes ceil(256 / 3) × 4 = 344 characters.
        EXPECT_EQ(engine->SignatureSAT().size(), 344) << c.Fixture;
        EXPECT_TRUE(engine->OriginalStringSAT().startsWith(QString::fromLatin1(c.ChainStart))) << engine->OriginalStringSAT().toStdString();
        EXPECT_EQ(engine->OriginalStringSAT(), XsltprocChain(QString::fromLatin1(c.SatStylesheet), StampFile(dir, fixture))) << c.Fixture;
    }
}

TEST(Engine, PACOperationsGoThroughOneClientEach)
{
    TFakePACLog log;
    int made = 0;
    RegisterPACClientFactory([&](const QString& AName) -> std::unique_ptr<TPACClient> {
        // A null return for any other name makes the engine report that the PAC is not supported.
        if (AName != QStringLiteral("Prueba"))
            return nullptr;
        ++made;
        return std::make_unique<TFakePAC>(log, QString());
    });
    auto engine = NewTestEngine();
    engine->PAC().Name = QStringLiteral("Prueba");
    engine->ProcessCancel();
    EXPECT_EQ(engine->VoidStatus(), QStringLiteral("Cancelado"));
    EXPECT_EQ(engine->QueryCFDi().Estado, QStringLiteral("Vigente"));
    // A failing client is freed too, and its error passes through.
    log.ClientFreed = false;
    try {
        engine->ProcessStamping();
        ADD_FAILURE() << "nothing raised";
    } catch (const PACTimbreException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("[301] - XML mal formado"));
        EXPECT_EQ(e.Code, QStringLiteral("301"));
    }
    EXPECT_TRUE(log.ClientFreed);
    // Three clients were made: one each for cancel, query and stamp. The query result is also read
    // from the engine after the cancel.
    EXPECT_EQ(made, 3);
    EXPECT_EQ(log.Calls, (QStringList{"void", "query", "stamp"}));

    // For "Nadie" the factory returns null before counting, so this call makes no client.
    engine->PAC().Name = QStringLiteral("Nadie");
    try {
        engine->ProcessStamping();
        ADD_FAILURE() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("PAC: \"Nadie\", not supported"));
    }
    // With no factory registered, any PAC operation raises, even for a name that worked before.
    RegisterPACClientFactory({});
    engine->PAC().Name = QStringLiteral("Prueba");
    EXPECT_THROW(engine->ProcessCancel(), Exception);
}

TEST(Engine, ResourcesAndTransformStreams)
{
    const QString rules = TCFDEngine::GetResourceAsString(QStringLiteral("XMLTRANSFORMV3_3XSLT"));
    EXPECT_TRUE(rules.startsWith(QStringLiteral("<?xml")));
    EXPECT_TRUE(rules.endsWith(QStringLiteral("</xsl:stylesheet>\r\n")));
    // Equal counts mean every line break in the resource is CRLF.
    EXPECT_EQ(rules.count(QLatin1Char('\n')), rules.count(QStringLiteral("\r\n")));
    EXPECT_THROW(TCFDEngine::GetResourceAsString(QStringLiteral("noSuchResource")), EResNotFound);

    TCFDEngine engine;
    // Non-ASCII characters must pass through the transform unchanged, both as text and as the
    // UTF-8 bytes of the stream.
    const QString input = QStringLiteral("<r a=\"Cortés ÿ\"/>");
    const QString xslt = QStringLiteral("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                        "<xsl:output method=\"text\"/><xsl:template match=\"/\">|<xsl:value-of select=\"r/@a\"/>|</xsl:template>"
                                        "</xsl:stylesheet>");
    EXPECT_EQ(engine.GetTransformString(input, xslt), QStringLiteral("|Cortés ÿ|"));
    const std::unique_ptr<QBuffer> stream = engine.GetTransformStream(input, xslt);
    // The stream comes back positioned at its start, so a reader can use readAll without seeking
    // first.
    EXPECT_EQ(stream->pos(), 0);
    EXPECT_EQ(stream->size(), QStringLiteral("|Cortés ÿ|").toUtf8().size());
    EXPECT_EQ(QString::fromUtf8(stream->readAll()), QStringLiteral("|Cortés ÿ|"));
}

// The clean-up rules leave no empty taxes element on a concept (the SAT's filling rules allow no
// empty nodes); the document's own lists are left for the schema to judge.
TEST(Engine, CleanUpLeavesNoEmptyTaxesOnAConcept)
{
    const QString transfer = QStringLiteral("<cfdi:Traslado Base=\"1\" Impuesto=\"002\" TipoFactor=\"Tasa\" TasaOCuota=\"0.160000\" Importe=\"0.16\"/>");
    const QString withholding = QStringLiteral("<cfdi:Retencion Base=\"1\" Impuesto=\"001\" TipoFactor=\"Tasa\" TasaOCuota=\"0.100000\" Importe=\"0.10\"/>");
    const struct {
        const char* Name;
        QString ConceptTaxes; // the concept's cfdi:Impuestos
        QString DocumentTaxes;
        QStringList Left; // the concept's elements below it afterwards
        QStringList DocumentLeft;
    } cases[] = {
        {"an empty transfer list", QStringLiteral("<cfdi:Impuestos><cfdi:Traslados/></cfdi:Impuestos>"), QString(), {}, {}},
        {"empty lists of both kinds", QStringLiteral("<cfdi:Impuestos><cfdi:Traslados/><cfdi:Retenciones/></cfdi:Impuestos>"), QString(), {}, {}},
        {"an empty taxes element", QStringLiteral("<cfdi:Impuestos/>"), QString(), {}, {}},
        {"withholdings beside an empty transfer list",
         QStringLiteral("<cfdi:Impuestos><cfdi:Traslados/><cfdi:Retenciones>%1</cfdi:Retenciones></cfdi:Impuestos>").arg(withholding), QString(),
         {"Impuestos", "Retenciones", "Retencion"}, {}},
        {"transfers beside an empty withholding list",
         QStringLiteral("<cfdi:Impuestos><cfdi:Traslados>%1</cfdi:Traslados><cfdi:Retenciones/></cfdi:Impuestos>").arg(transfer),
         QStringLiteral("<cfdi:Impuestos><cfdi:Traslados/></cfdi:Impuestos>"), {"Impuestos", "Traslados", "Traslado"}, {"Impuestos", "Traslados"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLibXml2Object xml;
        xml.Load(QStringLiteral("<cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" Version=\"3.3\"><cfdi:Conceptos>"
                                "<cfdi:Concepto Descripcion=\"uno\">%1</cfdi:Concepto></cfdi:Conceptos>%2</cfdi:Comprobante>")
                     .arg(c.ConceptTaxes, c.DocumentTaxes));
        TCFDEngine engine;
        // The rules run directly on a loaded document, with no model and no keys.
        engine.ApplyCFDiRulesToXML(&xml);
        xml.XPathInit();
        xml.XPathRegisterNameSpace(QStringLiteral("cfdi"), TCFDEngine::GetCFDiNamespace());
        const auto names = [&](const QString& AXPath) {
            QStringList list;
            for (const TXmlNode& n : xml.SelectNodes(AXPath).Item)
                list << n.GetName();
            return list;
        };
        EXPECT_EQ(names(QStringLiteral("//cfdi:Concepto//*")), c.Left);
        EXPECT_EQ(names(QStringLiteral("/cfdi:Comprobante/cfdi:Impuestos/descendant-or-self::*")), c.DocumentLeft);
    }
}

TEST(Engine, KeysLoadFromFilesAndStreams)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    TCFDEngine engine;
    EXPECT_EQ(engine.FromDate(), Date());
    EXPECT_TRUE(engine.Version().isEmpty());
    engine.LoadPublicKeyFromFile(SharedFixture(QStringLiteral("certs/EKU9003173C9.cer")));
    EXPECT_EQ(engine.PublicKey(), TestCertificate());
    QBuffer key;
    key.setData(TestPrivateKey());
    key.open(QIODevice::ReadOnly);
    engine.LoadPrivateKeyFromStream(key);
    EXPECT_EQ(engine.PrivateKey(), TestPrivateKey());
    // A missing key file raises EFOpenError rather than loading an empty key.
    EXPECT_THROW(engine.LoadPrivateKeyFromFile(QStringLiteral("/no/such/file.key")), EFOpenError);
}

TEST(Engine, RepairUTF8TextUndoesOnlyAWrongDecoding)
{
    struct Case {
        QString Text;
        QString Expected;
    };
    const Case cases[] = {
        {QStringLiteral("ascii only"), QStringLiteral("ascii only")},
        {AnsiDecode(QStringLiteral("Cortés Peña").toUtf8()), QStringLiteral("Cortés Peña")},
        {QStringLiteral("Cortés Peña"), QStringLiteral("Cortés Peña")},
        {QStringLiteral("€ 5"), QStringLiteral("€ 5")},
        // Characters outside the code page show a text that is right already: kept, never "?".
        {QStringLiteral("Kő"), QStringLiteral("Kő")},
        {QStringLiteral("Peña \U0001F600 Kő"), QStringLiteral("Peña \U0001F600 Kő")},
        {AnsiDecode(QStringLiteral("Kő \U0001F600").toUtf8()), QStringLiteral("Kő \U0001F600")},
        // Only the stretches around them are repaired.
        {QStringLiteral("Kő ") + AnsiDecode(QStringLiteral("Cancelación").toUtf8()), QStringLiteral("Kő Cancelación")},
        {AnsiDecode(QByteArray("Cancelaci\xF3n")), QStringLiteral("Cancelación")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RepairUTF8Text(c.Text), c.Expected) << c.Text.toStdString();
    // Exception messages take the form "[code] - text", and the text passes through the repair.
    EXPECT_EQ(PACCancelacionException(QStringLiteral("205"), AnsiDecode(QStringLiteral("UUID no existe ó no válido").toUtf8())).Message(),
              QStringLiteral("[205] - UUID no existe ó no válido"));
    EXPECT_EQ(PACTimbreException(QStringLiteral("1"), QStringLiteral("Sello de Kő inválido")).Message(), QStringLiteral("[1] - Sello de Kő inválido"));
}

} // namespace

namespace {

// A CFDI padded past the XML library's 10,000,000 bytes, whose addenda holds one entity reference
// that expands to 20,000,000 characters: neither loaded into the engine nor transformed, within
// moments.
TEST(Engine, APaddedDocumentCannotExpandEntities)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    // l0 is 20 characters, and each level holds ten references to the level below. l6 therefore
    // expands to 20 × 10^6 = 20,000,000 characters.
    QByteArray laughs = "<!DOCTYPE cfdi:Comprobante [<!ENTITY l0 \"0123456789abcdefghij\">";
    for (int level = 1; level <= 6; ++level)
        laughs += "<!ENTITY l" + QByteArray::number(level) + " \"" + ("&l" + QByteArray::number(level - 1) + ";").repeated(10) + "\">";
    laughs += "]>\n";
    QByteArray document = ReadFileBytes(SharedFixture(QStringLiteral("cfdi/cfdi33-valid.xml")));
    ASSERT_FALSE(document.isEmpty());
    document.insert(document.indexOf("<cfdi:Comprobante"), laughs);
    // The 10,500,000-byte comment makes the document larger than the library's limit before any
    // entity is expanded.
    document.replace("</cfdi:Comprobante>", "<cfdi:Addenda><Nota>&l6;</Nota><!--" + QByteArray(10'500'000, 'p') + "--></cfdi:Addenda></cfdi:Comprobante>");
    const QString text = QString::fromUtf8(document);
    QElapsedTimer clock;
    clock.start();
    TCFDEngine engine;
    try {
        engine.SetXML(text);
        ADD_FAILURE() << "the document was loaded";
    } catch (const EXmlException& e) {
        // Loading is refused because the document declares an entity. The refusal comes from the
        // declaration, not from a size limit being reached during expansion.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("declares the entity \"l0\""))) << e.Message().left(300).toStdString();
    }
    try {
        engine.GetTransformString(text, engine.GetResourceAsString(QStringLiteral("cfdv3_3xslt")));
        ADD_FAILURE() << "the document was transformed";
    } catch (const EXmlException& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error: Could not parse file: Error: the document declares the entity \"l0\"")))
            << e.Message().left(300).toStdString();
    }
    // The whole test, covering both refusals, must finish within ten seconds. A run that expanded
    // the entity would take far longer.
    EXPECT_LT(clock.elapsed(), 10000);
}

} // namespace
