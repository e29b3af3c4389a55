/*
 * Support code shared by the CFDI engine tests. A global gtest environment starts the common, XML,
 * OpenSSL and CFDI class modules before any test runs and finalizes them afterwards. The
 * certificate, key and password are read from the shared fixture tree and loaded into fresh
 * engines. MakeInvoice and MakePayment build version 3.3 documents whose amounts add up. Three
 * oracles write scratch files into a caller's directory and run xmllint, xsltproc and openssl
 * through RunTool, returning their verdicts for the tests to compare with the engine's own
 * results.
 */
#include "CfdiTestSupport.h"

#include "cfdi/model/Version32.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/util/Globals.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

// Registered once for the whole test program, so the modules start before the first test and stop
// after the last.
class TCfdiEnvironment : public ::testing::Environment {
public:
    // The class registries are filled only after the class module is initialized, and the 3.2
    // classes are registered before the 3.3 ones.
    void SetUp() override
    {
        InitializeCommonGlobals();
        InitializeXmlModule();
        LoadLibeay32();
        InitializeCFDiClasses();
        RegisterVersion32Classes();
        RegisterVersion33Classes();
    }
    // Finalizes in roughly the reverse order of SetUp. The OpenSSL library loaded in SetUp is not
    // unloaded here.
    void TearDown() override
    {
        FinalizeCFDiClasses();
        FinalizeXmlModule();
        FinalizeCommonGlobals();
    }
};

// Registration runs during static initialization, so no test's main has to call it. gtest takes
// ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const CfdiEnvironment = ::testing::AddGlobalTestEnvironment(new TCfdiEnvironment);

} // namespace

QString SharedFixture(const QString& relative)
{
    return SharedFixturePath(relative);
}

QString SatFile(const QString& relative)
{
    return SatSourcePath(relative);
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened yields an empty array rather than an error. Callers such as the
    // key and certificate readers get empty bytes in that case.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE inside a void helper ends only this helper on failure. The test records a fatal
    // failure, but the caller's code keeps running.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray TestCertificate()
{
    return ReadFileBytes(SharedFixture(QStringLiteral("certs/EKU9003173C9.cer")));
}

QByteArray TestPrivateKey()
{
    return ReadFileBytes(SharedFixture(QStringLiteral("certs/EKU9003173C9.key")));
}

QString TestPassword()
{
    // trimmed() drops the line break a password file usually ends with, which would otherwise
    // become part of the password.
    return QString::fromUtf8(ReadFileBytes(SharedFixture(QStringLiteral("certs/EKU9003173C9.password")))).trimmed();
}

std::unique_ptr<TCFDEngine> NewTestEngine()
{
    // Each engine gets its own copy of the certificate, key and password, so a test that changes
    // one of them cannot affect another test.
    auto engine = std::make_unique<TCFDEngine>();
    engine->SetPublicKey(TestCertificate());
    engine->SetPrivateKey(TestPrivateKey());
    engine->SetPasswordPrivateKey(TestPassword());
    return engine;
}

namespace {

// Emisor is held through its base type. The pointer is cast back to the 3.3 class to reach
// RegimenFiscal, which the receiver code does not need.
void FillParties(V33::TComprobante& c, const QString& AUsoCFDI)
{
    c.Emisor = std::make_unique<V33::TEmisor>();
    auto* emisor = static_cast<V33::TEmisor*>(c.Emisor.get());
    emisor->rfc = QStringLiteral("EKU9003173C9");
    emisor->nombre = QStringLiteral("ESCUELA KEMPER URGATE SA DE CV");
    emisor->RegimenFiscal = QStringLiteral("601");
    c.Receptor = std::make_unique<V33::TReceptor>();
    c.Receptor->rfc = QStringLiteral("COSC8001137NA");
    c.Receptor->nombre = QStringLiteral("Carlos Cortés Soto");
    c.Receptor->UsoCFDI = AUsoCFDI;
}

// Builds the chain Impuestos → Traslados → list and adds one 3.3 concept transfer. Ownership of
// the whole chain moves into the concept, so the returned pointer stays valid only as long as the
// concept does.
V33::TTrasladoConcepto* AddConceptTransfer(B::TConcepto& concepto)
{
    auto impuestos = std::make_unique<V33::TImpuestosConcepto>();
    impuestos->Traslados = std::make_unique<V33::TTraslados>();
    impuestos->Traslados->Traslado = std::make_unique<TObjectList<B::TTraslado>>();
    auto* traslado = impuestos->Traslados->Traslado->Add<V33::TTrasladoConcepto>();
    concepto.Impuestos = std::move(impuestos);
    return traslado;
}

} // namespace

// The amounts agree with one another. SubTotal 2250 is 2000 + 250 from the two concepts. The taxed
// base is 2000 − 500 = 1500, and VAT is 1500 × 0.16 = 240. Total is 2250 − 500 + 240 = 1990.
std::unique_ptr<V33::TComprobante> MakeInvoice()
{
    auto c = std::make_unique<V33::TComprobante>();
    c->serie = QStringLiteral("A");
    c->folio = QStringLiteral("1024");
    // This date lies inside the test certificate's validity. A date outside it makes Process
    // raise, as the bad-input cases show.
    c->fecha = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    c->FormaPago = QStringLiteral("01");
    c->MetodoPago = QStringLiteral("PUE");
    c->condicionesDePago = QStringLiteral("Contado");
    c->Moneda = QStringLiteral("MXN");
    c->tipoDeComprobante = QStringLiteral("I");
    c->LugarExpedicion = QStringLiteral("52000");
    c->subTotal = 2250;
    c->descuento = 500;
    c->total = 1990;
    FillParties(*c, QStringLiteral("G01"));

    c->Conceptos = std::make_unique<V33::TConceptos>();
    c->Conceptos->Concepto = std::make_unique<TObjectList<B::TConcepto>>();
    auto* gamepad = c->Conceptos->Concepto->Add<V33::TConcepto>();
    gamepad->ClaveProdServ = QStringLiteral("52161557");
    gamepad->noIdentificacion = QStringLiteral("GAMEPAD007");
    gamepad->cantidad = 4;
    gamepad->ClaveUnidad = QStringLiteral("H87");
    gamepad->unidad = QStringLiteral("PIEZA");
    gamepad->descripcion = QStringLiteral("Control de juego \"pro\" & más");
    gamepad->valorUnitario = 500;
    gamepad->importe = 2000;
    gamepad->Descuento = 500;
    auto* iva = AddConceptTransfer(*gamepad);
    iva->Base = 1500;
    iva->impuesto = QStringLiteral("002");
    iva->TipoFactor = QStringLiteral("Tasa");
    iva->TasaOCuota = 0.16L;
    iva->Importe = 240;

    // Exempt: no rate and no amount once the clean-up rules ran. Its text holds what a UTF-8 "é"
    // looks like when read as ANSI, which must be sealed as it stands.
    auto* book = c->Conceptos->Concepto->Add<V33::TConcepto>();
    book->ClaveProdServ = QStringLiteral("55101500");
    // A fractional quantity checks decimal output: 2.5 × 100 = 250, matching importe.
    book->cantidad = 2.5L;
    book->ClaveUnidad = QStringLiteral("H87");
    book->descripcion = QStringLiteral("Libro de lectura (CafÃ©)");
    book->valorUnitario = 100;
    book->importe = 250;
    auto* exento = AddConceptTransfer(*book);
    exento->Base = 250;
    exento->impuesto = QStringLiteral("002");
    exento->TipoFactor = QStringLiteral("Exento");

    // The document-level totals repeat the single taxed concept's figures (rate 0.16, amount 240).
    // The exempt concept adds nothing to them.
    c->Impuestos = std::make_unique<V33::TImpuestos>();
    c->Impuestos->totalImpuestosTrasladados = 240;
    c->Impuestos->Traslados = std::make_unique<V33::TTraslados>();
    c->Impuestos->Traslados->Traslado = std::make_unique<TObjectList<B::TTraslado>>();
    auto* total = c->Impuestos->Traslados->Traslado->Add<V33::TTraslado>();
    total->impuesto = QStringLiteral("002");
    total->TipoFactor = QStringLiteral("Tasa");
    total->TasaOCuota = 0.16L;
    total->importe = 240;
    return c;
}

// A type "P" document with currency "XXX" and one concept that carries no amounts. The payment
// data lives wholly in the Pagos complement.
std::unique_ptr<V33::TComprobante> MakePayment()
{
    auto c = std::make_unique<V33::TComprobante>();
    c->fecha = EncodeDateTime(2024, 3, 5, 10, 0, 0, 0);
    c->tipoDeComprobante = QStringLiteral("P");
    c->LugarExpedicion = QStringLiteral("52000");
    c->Moneda = QStringLiteral("XXX");
    FillParties(*c, QStringLiteral("P01"));
    c->Conceptos = std::make_unique<V33::TConceptos>();
    c->Conceptos->Concepto = std::make_unique<TObjectList<B::TConcepto>>();
    auto* concepto = c->Conceptos->Concepto->Add<V33::TConcepto>();
    concepto->ClaveProdServ = QStringLiteral("84111506");
    concepto->cantidad = 1;
    concepto->ClaveUnidad = QStringLiteral("ACT");
    concepto->descripcion = QStringLiteral("Pago");

    c->Complemento = std::make_unique<V33::TComplemento>();
    auto& pagos = c->Complemento->Pagos = std::make_unique<V33::TPagos>();
    pagos->Version = QStringLiteral("1.0");
    pagos->Pago = std::make_unique<TObjectList<B::TPago>>();
    auto* pago = pagos->Pago->Add<V33::TPago>();
    pago->FechaPago = EncodeDateTime(2024, 3, 1, 9, 8, 7, 0);
    pago->FormaDePagoP = QStringLiteral("03");
    pago->MonedaP = QStringLiteral("MXN");
    pago->Monto = 15000;
    pago->NumOperacion = QStringLiteral("963852");
    pago->DoctoRelacionado = std::make_unique<TObjectList<B::TDoctoRelacionado>>();
    // In each row the unpaid balance is the previous balance less the payment (12000 − 12000 = 0
    // and 10000 − 3000 = 7000). The two payments add up to the Monto of 15000.
    const struct {
        const char* Id;
        int Parcialidad;
        double Anterior, Pagado, Insoluto;
    } doctos[] = {
        {"00000000-1111-2222-3333-00000000000A", 2, 12000, 12000, 0},
        {"00000000-1111-2222-3333-00000000000B", 1, 10000, 3000, 7000},
    };
    for (const auto& d : doctos) {
        auto* docto = pago->DoctoRelacionado->Add<V33::TDoctoRelacionado>();
        docto->IdDocumento = QString::fromLatin1(d.Id);
        docto->MonedaDR = QStringLiteral("MXN");
        docto->MetodoDePagoDR = QStringLiteral("PPD");
        docto->NumParcialidad = d.Parcialidad;
        docto->ImpSaldoAnt = d.Anterior;
        docto->ImpPagado = d.Pagado;
        docto->ImpSaldoInsoluto = d.Insoluto;
    }
    return c;
}

// A wrapper schema that imports the three SAT schemas lets a single xmllint run validate the cfdi,
// Pagos and stamp namespaces together. The wrapper file is overwritten on each call.
QString XmllintErrors(const QString& dir, const QString& file)
{
    const QString wrapper = dir + QStringLiteral("/wrapper.xsd");
    WriteFileBytes(wrapper, QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                           "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"%1\"/>"
                                           "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"%2\"/>"
                                           "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" schemaLocation=\"%3\"/>"
                                           "</xs:schema>")
                                .arg(SatFile(QStringLiteral("cfd/3/cfdv33.xsd")), SatFile(QStringLiteral("cfd/Pagos/Pagos10.xsd")),
                                     SatFile(QStringLiteral("cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd")))
                                .toUtf8());
    const TToolResult r = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), wrapper, file});
    // Only exit code 0 counts as valid. Any other code is returned together with xmllint's
    // standard error, so a test's expected-empty comparison prints the schema errors.
    if (r.ExitCode == 0)
        return QString();
    return QStringLiteral("exit %1: %2").arg(r.ExitCode).arg(QString::fromUtf8(r.Err));
}

QString XsltprocChain(const QString& satStylesheet, const QString& file)
{
    // A nonzero exit records a non-fatal failure, but the standard output is still returned, so
    // the calling comparison also reports what was produced.
    const TToolResult r = RunTool(QStringLiteral("xsltproc"), {SatFile(satStylesheet), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return QString::fromUtf8(r.Out);
}

// Checks the seal independently of the engine. The public key is extracted from the DER
// certificate into PEM, and openssl verifies a SHA-256 signature over the text's UTF-8 bytes. A
// match means the engine signed exactly those bytes.
bool OpensslVerifies(const QString& dir, const QString& text, const QString& signatureBase64)
{
    const QString cer = dir + QStringLiteral("/cert.cer");
    const QString pub = dir + QStringLiteral("/pub.pem");
    const QString data = dir + QStringLiteral("/data.txt");
    const QString sig = dir + QStringLiteral("/seal.bin");
    WriteFileBytes(cer, TestCertificate());
    WriteFileBytes(data, text.toUtf8());
    // openssl reads the signature as raw bytes, so the Base64 seal is decoded before it is
    // written.
    WriteFileBytes(sig, QByteArray::fromBase64(signatureBase64.toLatin1()));
    const TToolResult key = RunTool(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                                                QStringLiteral("-in"), cer, QStringLiteral("-pubkey"), QStringLiteral("-noout")});
    EXPECT_EQ(key.ExitCode, 0) << key.Err.toStdString();
    WriteFileBytes(pub, key.Out);
    const TToolResult r = RunTool(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), pub,
                                                              QStringLiteral("-signature"), sig, data});
    // Both a zero exit and openssl's "Verified OK" line are required before the seal counts as
    // verified.
    return r.ExitCode == 0 && r.Out.contains("Verified OK");
}
