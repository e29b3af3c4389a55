// Chain strings and seals of CFDI documents, ours against the tools the SAT's stylesheets and keys
// are usually run with.
//
// 1. 500 different 3.3 invoices are built from the model and written to files. Their chain strings
//    are computed through the engine (the stylesheet resource read and applied per document, as
//    Process does) and by xsltproc given the 500 files in one call; the outputs must be equal.
// 2. The 500 chain strings are sealed with the SAT's test key as the engine seals (a signer per
//    document, signing under the process-wide lock), against the time per signature that
//    "openssl speed" reports for the key's size. Both run for the same time, in turns, and the
//    best of a few turns counts.
//
// Usage: bench_cfdi [shared folder]   (default: the build's QTV_SHARED_DIR)
#include "platform/core/Format.h"
#include "cfdi/engine/CFDEngine.h"
#include "cfdi/engine/Serializer.h"
#include "cfdi/model/Version32.h"
#include "cfdi/model/Version33.h"
#include "common/ssl/Certificate.h"
#include "common/ssl/OpenSslBinding.h"
#include "common/util/Globals.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace V33 = SAT::CFDi::Version33;
namespace B = SAT::CFDi::Classes;

namespace {

const int kDocuments = 500;
const int kSealSeconds = 3;
const int kSealRounds = 3;

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return f.readAll();
}

// Invoice number i: i % 5 + 1 concepts with VAT, different quantities and prices.
std::unique_ptr<V33::TComprobante> MakeInvoice(int i)
{
    auto c = std::make_unique<V33::TComprobante>();
    c->serie = QStringLiteral("B");
    c->folio = QString::number(10000 + i);
    c->fecha = EncodeDateTime(2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 0);
    c->FormaPago = QStringLiteral("01");
    c->MetodoPago = QStringLiteral("PUE");
    c->Moneda = QStringLiteral("MXN");
    c->tipoDeComprobante = QStringLiteral("I");
    c->LugarExpedicion = QStringLiteral("52000");
    c->noCertificado = QStringLiteral("30001000000500003416");
    c->Emisor = std::make_unique<V33::TEmisor>();
    c->Emisor->rfc = QStringLiteral("EKU9003173C9");
    c->Emisor->nombre = QStringLiteral("ESCUELA KEMPER URGATE SA DE CV");
    static_cast<V33::TEmisor*>(c->Emisor.get())->RegimenFiscal = QStringLiteral("601");
    c->Receptor = std::make_unique<V33::TReceptor>();
    c->Receptor->rfc = QStringLiteral("COSC8001137NA");
    c->Receptor->nombre = QStringLiteral("Carlos Cortés Soto");
    c->Receptor->UsoCFDI = QStringLiteral("G01");
    c->Conceptos = std::make_unique<V33::TConceptos>();
    c->Conceptos->Concepto = std::make_unique<TObjectList<B::TConcepto>>();
    double subTotal = 0, tax = 0;
    for (int k = 0; k <= i % 5; ++k) {
        auto* concepto = c->Conceptos->Concepto->Add<V33::TConcepto>();
        concepto->ClaveProdServ = QStringLiteral("52161557");
        concepto->noIdentificacion = QStringLiteral("ART%1").arg(i * 10 + k);
        concepto->cantidad = 1 + (i + k) % 9;
        concepto->ClaveUnidad = QStringLiteral("H87");
        concepto->unidad = QStringLiteral("PIEZA");
        concepto->descripcion = QStringLiteral("Artículo número %1").arg(k + 1);
        concepto->valorUnitario = 10.5L + i + k;
        concepto->importe = concepto->cantidad * concepto->valorUnitario;
        auto impuestos = std::make_unique<V33::TImpuestosConcepto>();
        impuestos->Traslados = std::make_unique<V33::TTraslados>();
        impuestos->Traslados->Traslado = std::make_unique<TObjectList<B::TTraslado>>();
        auto* t = impuestos->Traslados->Traslado->Add<V33::TTrasladoConcepto>();
        t->Base = concepto->importe;
        t->impuesto = QStringLiteral("002");
        t->TipoFactor = QStringLiteral("Tasa");
        t->TasaOCuota = 0.16L;
        t->Importe = concepto->importe * 0.16L;
        concepto->Impuestos = std::move(impuestos);
        subTotal += double(concepto->importe);
        tax += double(t->Importe);
    }
    c->subTotal = subTotal;
    c->total = subTotal + tax;
    c->Impuestos = std::make_unique<V33::TImpuestos>();
    c->Impuestos->totalImpuestosTrasladados = tax;
    return c;
}

double SignSecondsByOpensslSpeed(int bits)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("speed"), QStringLiteral("-seconds"),
                                        QString::number(kSealSeconds),
                                        QStringLiteral("rsa%1").arg(bits)});
    p.waitForFinished(120000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QRegularExpression line(QStringLiteral("rsa\\s+%1\\s+bits\\s+([0-9.]+)s").arg(bits));
    const QRegularExpressionMatch m = line.match(out);
    if (!m.hasMatch()) {
        std::fprintf(stderr, "openssl speed gave no figure:\n%s\n", qPrintable(out));
        std::exit(2);
    }
    return m.captured(1).toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const QString shared = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QTV_SHARED_DIR);
    InitializeCommonGlobals();
    InitializeXmlModule();
    LoadLibeay32();
    InitializeCFDiClasses();
    RegisterVersion32Classes();
    RegisterVersion33Classes();

    QTemporaryDir dir;
    QStringList files;
    QStringList texts;
    for (int i = 0; i < kDocuments; ++i) {
        const auto invoice = MakeInvoice(i);
        TLibXml2Object xml;
        xml.Add(SerializeObject(xml, *invoice));
        texts << xml.GetText();
        files << dir.filePath(QStringLiteral("cfdi%1.xml").arg(i, 3, 10, QLatin1Char('0')));
        xml.SaveToFile(files.last());
    }

    // 1. Chain strings.
    TCFDEngine engine;
    QStringList chains;
    QElapsedTimer timer;
    timer.start();
    for (const QString& text : std::as_const(texts))
        chains << engine.GetTransformString(text, TCFDEngine::GetResourceAsString(QStringLiteral("cfdv3_3xslt")));
    const double ours = timer.nsecsElapsed() / 1e9;

    // Of which: reading the stylesheet resource (the rest is the facade's transformation).
    timer.restart();
    qsizetype resourceChars = 0;
    for (int i = 0; i < kDocuments; ++i)
        resourceChars += TCFDEngine::GetResourceAsString(QStringLiteral("cfdv3_3xslt")).size();
    const double resource = timer.nsecsElapsed() / 1e9;

    const QString stylesheet = shared + QStringLiteral("/sat/www.sat.gob.mx/sitio_internet/cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt");
    QProcess xsltproc;
    timer.restart();
    xsltproc.start(QStringLiteral("xsltproc"), QStringList{stylesheet} + files);
    xsltproc.waitForFinished(600000);
    const QByteArray peerOut = xsltproc.readAllStandardOutput();
    const double peer = timer.nsecsElapsed() / 1e9;
    const bool same = peerOut == chains.join(QString()).toUtf8();

    std::printf("chain strings of %d documents\n", kDocuments);
    std::printf("  engine:   %.3f s (%.2f ms each)\n", ours, ours * 1000 / kDocuments);
    std::printf("            of which reading the stylesheet resource %.3f s (%lld characters)\n", resource,
                static_cast<long long>(resourceChars / kDocuments));
    std::printf("  xsltproc: %.3f s (one call, %d files)\n", peer, kDocuments);
    std::printf("  ratio:    %.2f (goal <= 1.5); outputs %s\n", ours / peer, same ? "equal" : "DIFFER");

    // 2. Seals.
    const QByteArray certificate = ReadFile(shared + QStringLiteral("/fixtures/certs/EKU9003173C9.cer"));
    const QByteArray key = ReadFile(shared + QStringLiteral("/fixtures/certs/EKU9003173C9.key"));
    const QString password = QString::fromUtf8(ReadFile(shared + QStringLiteral("/fixtures/certs/EKU9003173C9.password"))).trimmed();
    TX509Certificate x509;
    x509.LoadFromBytes(certificate);
    EVP_PKEY* publicKey = x509.PubKey();
    const int bits = EVP_PKEY_get_bits(publicKey);
    EVP_PKEY_free(publicKey);

    // openssl speed signs for kSealSeconds; our seals run as long, in passes over the 500 chain
    // strings, and both are taken kSealRounds times in turn, the best of each counting (the machine
    // is shared, and a round may be slowed by others).
    QStringList seals;
    auto sealPass = [&] {
        QStringList pass;
        for (const QString& chain : std::as_const(chains)) {
            TSign signer(certificate, key, password);
            const QByteArray data = chain.toUtf8();
            {
                QMutexLocker lock(&GlobalCriticalSection());
                signer.SignUpdate(data, QStringLiteral("3.3"));
            }
            pass << signer.Signature();
        }
        return pass;
    };
    bool sealsStable = true;
    double perSeal = 0, perSignature = 0;
    for (int round = 0; round < kSealRounds; ++round) {
        qint64 sealed = 0;
        timer.restart();
        do {
            const QStringList pass = sealPass();
            if (seals.isEmpty())
                seals = pass;
            else if (pass != seals)
                sealsStable = false;
            sealed += kDocuments;
        } while (timer.nsecsElapsed() < qint64(kSealSeconds) * 1000000000);
        const double roundPerSeal = timer.nsecsElapsed() / 1e9 / double(sealed);
        const double roundPerSignature = SignSecondsByOpensslSpeed(bits);
        std::printf("  round %d: %lld seals, %.3f ms each; openssl speed %.3f ms per signature\n", round + 1,
                    static_cast<long long>(sealed), roundPerSeal * 1000, roundPerSignature * 1000);
        if (round == 0 || roundPerSeal < perSeal)
            perSeal = roundPerSeal;
        if (round == 0 || roundPerSignature < perSignature)
            perSignature = roundPerSignature;
    }
    std::printf("seals of %d chain strings (RSA %d), best of %d rounds of %d s\n", kDocuments, bits, kSealRounds,
                kSealSeconds);
    std::printf("  engine:        %.3f ms per seal; seals %s\n", perSeal * 1000,
                sealsStable ? "the same in every pass" : "DIFFER between passes");
    std::printf("  openssl speed: %.3f ms per signature\n", perSignature * 1000);
    std::printf("  ratio:         %.2f (goal <= 1.2)\n", perSeal / perSignature);

    FinalizeCFDiClasses();
    FinalizeXmlModule();
    FinalizeCommonGlobals();
    return same && sealsStable ? 0 : 1;
}
