// 200 CFDI 3.3 documents, made from the shared samples in a temporary folder, through our facade
// and through the peer tools given the same 200 files in one call:
//   chain strings   TLibXml2Object::Transform         vs  xsltproc --nonet <SAT stylesheet> files...
//   validation      Load + SchemaValidate             vs  xmllint --noout --schema <SAT schemas> files...
//   seal            TSign(certificate, key, password) + SignUpdate of each chain string
// Ours runs first in a fresh process, so its time includes preparing the stylesheet and the schemas
// once, as the peers' times include theirs. The outputs are compared, not only timed.
//
// Usage: bench_xml [count]   (default 200)
#include "common/ssl/Certificate.h"
#include "common/util/Globals.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

const QString kShared = QStringLiteral(QTV_SHARED_DIR);
const QString kSat = kShared + QStringLiteral("/sat/www.sat.gob.mx/sitio_internet/");

const QList<TXsdRef> kCfdiRefs = {
    {QStringLiteral("catCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos")},
    {QStringLiteral("tdCFDIxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/tipoDatos/tdCFDI")},
    {QStringLiteral("catPagosxsd"), QStringLiteral("http://www.sat.gob.mx/sitio_internet/cfd/catalogos/Pagos")},
    {QStringLiteral("Pagos10xsd"), QStringLiteral("http://www.sat.gob.mx/Pagos")},
    {QStringLiteral("TimbreFiscalDigitalv11xsd"), QStringLiteral("http://www.sat.gob.mx/TimbreFiscalDigital")},
};

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

// The 3.3 samples in turn, each copy with a folio of its own.
QStringList MakeDocuments(const QString& dir, int count)
{
    const QStringList samples = {QStringLiteral("cfdi33-valid.xml"), QStringLiteral("created-pago-with-ns-at-root-33.xml"),
                                 QStringLiteral("created-with-discounts-33.xml")};
    QList<QByteArray> texts;
    for (const QString& s : samples)
        texts << ReadBytes(kShared + QStringLiteral("/fixtures/cfdi/") + s);
    const QRegularExpression folio(QStringLiteral("\\sFolio=\"[^\"]*\""));
    QStringList files;
    for (int i = 0; i < count; ++i) {
        QString text = QString::fromUtf8(texts[i % texts.size()]);
        text.replace(folio, QStringLiteral(" Folio=\"B%1\"").arg(i + 1));
        const QString file = QDir(dir).filePath(QStringLiteral("doc-%1.xml").arg(i, 3, 10, QLatin1Char('0')));
        WriteBytes(file, text.toUtf8());
        files << file;
    }
    return files;
}

struct TRun {
    double Ms = 0;
    QByteArray Out;
    QByteArray Err;
    int ExitCode = -1;
};

TRun RunPeer(const QString& program, const QStringList& args)
{
    TRun r;
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        std::exit(2);
    }
    while (!p.waitForFinished(100))
        r.Out += p.readAllStandardOutput();
    r.Out += p.readAllStandardOutput();
    r.Ms = t.nsecsElapsed() / 1e6;
    r.Err = p.readAllStandardError();
    r.ExitCode = p.exitCode();
    return r;
}

// The best of three runs of a peer: its fixed start-up cost is part of what it is.
TRun BestPeer(const QString& program, const QStringList& args)
{
    TRun best;
    for (int i = 0; i < 3; ++i) {
        TRun r = RunPeer(program, args);
        if (i == 0 || r.Ms < best.Ms)
            best = r;
    }
    return best;
}

void Line(const char* what, double ours, double peer, int count)
{
    std::printf("%-34s ours %8.1f ms (%6.3f ms/doc)   peer %8.1f ms (%6.3f ms/doc)   ratio %5.2fx\n", what, ours,
                ours / count, peer, peer / count, ours / peer);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    InitializeCommonGlobals();
    InitializeXmlModule();

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    const QStringList files = MakeDocuments(dir.path(), count);
    const QString xslt = QString::fromUtf8(TResources::Get(QStringLiteral("cfdv3_3xslt")));
    const QString xsd = QString::fromUtf8(TResources::Get(QStringLiteral("cfdv3_3xsd")));
    std::printf("%d CFDI 3.3 documents in %s\n\n", count, qPrintable(dir.path()));

    // --- Chain strings -------------------------------------------------------------------------
    QStringList chains;
    QElapsedTimer t;
    t.start();
    for (const QString& file : files) {
        TLibXml2Object xml;
        chains << xml.Transform(QString::fromUtf8(ReadBytes(file)), xslt);
    }
    const double chainCold = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& file : files) {
        TLibXml2Object xml;
        xml.Transform(QString::fromUtf8(ReadBytes(file)), xslt);
    }
    const double chainWarm = t.nsecsElapsed() / 1e6;
    const TRun xsltproc = BestPeer(QStringLiteral("xsltproc"),
                                   QStringList{QStringLiteral("--nonet"), kSat + QStringLiteral("cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt")} + files);
    const bool sameChains = xsltproc.ExitCode == 0 && xsltproc.Out == chains.join(QString()).toUtf8();
    Line("chain strings (first pass)", chainCold, xsltproc.Ms, count);
    Line("chain strings (second pass)", chainWarm, xsltproc.Ms, count);
    std::printf("  same chain strings as xsltproc: %s\n\n", sameChains ? "yes" : "NO");

    // --- Validation ----------------------------------------------------------------------------
    int ourFailures = 0;
    t.restart();
    for (const QString& file : files) {
        TLibXml2Object xml;
        xml.Load(ReadBytes(file));
        try {
            xml.SchemaValidate(xsd, kCfdiRefs);
        } catch (const EXmlException& e) {
            if (++ourFailures == 1)
                std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        }
    }
    const double validCold = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QString& file : files) {
        TLibXml2Object xml;
        xml.Load(ReadBytes(file));
        try {
            xml.SchemaValidate(xsd, kCfdiRefs);
        } catch (const EXmlException&) {
        }
    }
    const double validWarm = t.nsecsElapsed() / 1e6;
    const QString wrapper = dir.filePath(QStringLiteral("wrapper.xsd"));
    WriteBytes(wrapper, QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"%1cfd/3/cfdv33.xsd\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                                       "schemaLocation=\"%1cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"%1cfd/Pagos/Pagos10.xsd\"/>"
                                       "</xs:schema>")
                            .arg(kSat)
                            .toUtf8());
    const TRun xmllint = BestPeer(QStringLiteral("xmllint"),
                                  QStringList{QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), wrapper} + files);
    const int peerValid = int(xmllint.Err.count(" validates\n"));
    Line("validation (first pass)", validCold, xmllint.Ms, count);
    Line("validation (second pass)", validWarm, xmllint.Ms, count);
    std::printf("  valid documents: ours %d, xmllint %d of %d\n\n", count - ourFailures, peerValid, count);

    // --- Seals ---------------------------------------------------------------------------------
    const QByteArray cer = ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.cer"));
    const QByteArray key = ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.key"));
    const QString password = QString::fromLatin1(ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.password"))).trimmed();
    t.restart();
    for (const QString& chain : std::as_const(chains)) {
        // As the CFDI engine seals: a signer per document.
        TSign sign(cer, key, password);
        sign.SignUpdate(chain.toUtf8(), QStringLiteral("3.3"));
    }
    const double sealMs = t.nsecsElapsed() / 1e6;
    std::printf("%-34s ours %8.1f ms (%6.3f ms/seal)\n", "seals, a signer per document", sealMs, sealMs / count);
    {
        TSign sign(cer, key, password);
        t.restart();
        for (const QString& chain : std::as_const(chains))
            sign.SignUpdate(chain.toUtf8(), QStringLiteral("3.3"));
    }
    const double sealOneMs = t.nsecsElapsed() / 1e6;
    std::printf("%-34s ours %8.1f ms (%6.3f ms/seal)\n", "seals, one signer", sealOneMs, sealOneMs / count);

    FinalizeXmlModule();
    FinalizeCommonGlobals();
    return sameChains && ourFailures == 0 && peerValid == count ? 0 : 1;
}
