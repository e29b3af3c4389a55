// 200 CFDI 3.3 documents, made from the shared samples in a temporary folder, through our facade
// and through the peer tools given the same 200 files in one call:
//   chain strings   TLibXml2Object::Transform         vs  xsltproc --nonet <SAT stylesheet> files...
//   validation      Load + SchemaValidate             vs  xmllint --noout --schema <SAT schemas> files...
//   seal            TSign(certificate, key, password) + SignUpdate of each chain string
// Ours starts each round with nothing prepared, so its time includes preparing the stylesheet and
// the schemas once, as the peers' times include theirs; the second line of each shows ours with
// them ready. The outputs are compared, not only timed.
//
// Usage: bench_xml [count]   (default 200)
#include "platform/core/Format.h"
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
// These are the local copies of the published stylesheet and schemas, which xsltproc and xmllint
// read by path.
const QString kSat = kShared + QStringLiteral("/sat/www.sat.gob.mx/sitio_internet/");

// Each entry pairs a name with the namespace of a schema that the CFDI schema imports.
// SchemaValidate receives the whole list with the main schema.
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
    // Three samples are used, including a payment document and one with discounts, so the set
    // exercises the Pagos and catalog schemas.
    const QStringList samples = {QStringLiteral("cfdi33-valid.xml"), QStringLiteral("created-pago-with-ns-at-root-33.xml"),
                                 QStringLiteral("created-with-discounts-33.xml")};
    QList<QByteArray> texts;
    for (const QString& s : samples)
        texts << ReadBytes(kShared + QStringLiteral("/fixtures/cfdi/") + s);
    // This matches a Folio attribute together with its leading whitespace. A sample without one is
    // written unchanged.
    const QRegularExpression folio(QStringLiteral("\\sFolio=\"[^\"]*\""));
    QStringList files;
    for (int i = 0; i < count; ++i) {
        // The samples are cycled. With count 200, documents 0, 3, 6 and so on come from the first
        // sample.
        QString text = QString::fromUtf8(texts[i % texts.size()]);
        // The folios are B1, B2, and so on, numbered from 1 while the file names are numbered from
        // 0.
        text.replace(folio, QStringLiteral(" Folio=\"B%1\"").arg(i + 1));
        // The index is zero-padded to three digits, giving doc-000.xml to doc-199.xml. The peers
        // receive the files in this list's order, not sorted.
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

// The timing starts before the process starts, so the peer's start-up and loading of the
// stylesheet or schemas are counted.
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
    // Standard output is drained every 100 ms so that xsltproc's output cannot fill the pipe and
    // stall the child. Standard error is read only at the end.
    while (!p.waitForFinished(100))
        r.Out += p.readAllStandardOutput();
    r.Out += p.readAllStandardOutput();
    r.Ms = t.nsecsElapsed() / 1e6;
    r.Err = p.readAllStandardError();
    r.ExitCode = p.exitCode();
    return r;
}

// A ratio above 1 means ours is slower. The per-document figures divide by the number of
// documents, not by rounds.
void Line(const char* what, double ours, double peer, int count)
{
    std::printf("%-34s ours %8.1f ms (%6.3f ms/doc)   peer %8.1f ms (%6.3f ms/doc)   ratio %5.2fx\n", what, ours,
                ours / count, peer, peer / count, ours / peer);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    // A count of 0, a negative count or a non-numeric count becomes 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    InitializeCommonGlobals();
    InitializeXmlModule();

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    const QStringList files = MakeDocuments(dir.path(), count);
    // Our side gets the stylesheet and schema text from built-in resources. The peers read the
    // files under kSat instead.
    const QString xslt = QString::fromUtf8(TResources::Get(QStringLiteral("cfdv3_3xslt")));
    const QString xsd = QString::fromUtf8(TResources::Get(QStringLiteral("cfdv3_3xsd")));
    std::printf("%d CFDI 3.3 documents in %s\n\n", count, qPrintable(dir.path()));

    // --- Chain strings -------------------------------------------------------------------------
    // Three rounds, ours and the peer in turn, each side's best counted (the machine may be busy).
    // Ours starts every round with nothing prepared, as the peer does.
    QStringList chains;
    // A fresh object is created for each document, and reading the file is inside the timed loop,
    // as it is for xsltproc.
    auto ourChains = [&](QStringList* out) {
        QElapsedTimer t;
        t.start();
        for (const QString& file : files) {
            TLibXml2Object xml;
            const QString chain = xml.Transform(QString::fromUtf8(ReadBytes(file)), xslt);
            if (out)
                *out << chain;
        }
        return t.nsecsElapsed() / 1e6;
    };
    const QStringList xsltprocArgs =
        QStringList{QStringLiteral("--nonet"), kSat + QStringLiteral("cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt")} + files;
    double chainCold = 0, chainWarm = 0;
    TRun xsltproc;
    for (int round = 0; round < 3; ++round) {
        // Emptying the caches makes the first pass of each round cold. The second pass then runs
        // with the stylesheet already prepared.
        ClearXmlCaches();
        // Only round 0 keeps its chain strings; they are later compared and sealed.
        const double cold = ourChains(round == 0 ? &chains : nullptr);
        const double warm = ourChains(nullptr);
        const TRun peer = RunPeer(QStringLiteral("xsltproc"), xsltprocArgs);
        if (round == 0 || cold < chainCold)
            chainCold = cold;
        if (round == 0 || warm < chainWarm)
            chainWarm = warm;
        // The whole run with the lowest time is kept, output included, so the comparison below
        // uses that run's output.
        if (round == 0 || peer.Ms < xsltproc.Ms)
            xsltproc = peer;
    }
    // xsltproc writes each result back to back with no separator, so ours are joined with nothing
    // between them. A failed exit counts as a mismatch.
    const bool sameChains = xsltproc.ExitCode == 0 && xsltproc.Out == chains.join(QString()).toUtf8();
    Line("chain strings", chainCold, xsltproc.Ms, count);
    Line("chain strings, stylesheet ready", chainWarm, xsltproc.Ms, count);
    std::printf("  same chain strings as xsltproc: %s\n\n", sameChains ? "yes" : "NO");

    // --- Validation ----------------------------------------------------------------------------
    int ourFailures = 0;
    // The parameter count shadows the document count. Failures are counted only in round 0, and
    // only the first message is printed.
    auto ourValidation = [&](bool count) {
        QElapsedTimer t;
        t.start();
        for (const QString& file : files) {
            TLibXml2Object xml;
            xml.Load(ReadBytes(file));
            try {
                xml.SchemaValidate(xsd, kCfdiRefs);
            } catch (const EXmlException& e) {
                if (count && ++ourFailures == 1)
                    std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
            }
        }
        return t.nsecsElapsed() / 1e6;
    };
    // xmllint takes a single --schema. This wrapper imports the CFDI, stamp and payment schemas so
    // that every namespace in the samples is checked.
    const QString wrapper = dir.filePath(QStringLiteral("wrapper.xsd"));
    WriteBytes(wrapper, QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"%1cfd/3/cfdv33.xsd\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                                       "schemaLocation=\"%1cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"%1cfd/Pagos/Pagos10.xsd\"/>"
                                       "</xs:schema>")
                            .arg(kSat)
                            .toUtf8());
    const QStringList xmllintArgs =
        QStringList{QStringLiteral("--noout"), QStringLiteral("--nonet"), QStringLiteral("--schema"), wrapper} + files;
    double validCold = 0, validWarm = 0;
    TRun xmllint;
    for (int round = 0; round < 3; ++round) {
        ClearXmlCaches();
        const double cold = ourValidation(round == 0);
        const double warm = ourValidation(false);
        const TRun peer = RunPeer(QStringLiteral("xmllint"), xmllintArgs);
        if (round == 0 || cold < validCold)
            validCold = cold;
        if (round == 0 || warm < validWarm)
            validWarm = warm;
        if (round == 0 || peer.Ms < xmllint.Ms)
            xmllint = peer;
    }
    const int peerValid = int(xmllint.Err.count(" validates\n"));
    Line("validation", validCold, xmllint.Ms, count);
    Line("validation, schemas ready", validWarm, xmllint.Ms, count);
    std::printf("  valid documents: ours %d, xmllint %d of %d\n\n", count - ourFailures, peerValid, count);

    // --- Seals ---------------------------------------------------------------------------------
    // As the CFDI engine seals: a new signer per document. First with the key decrypted for every
    // seal (the store emptied before each, which is how every seal went before keys were kept),
    // then with the key kept between seals, then with one signer for all.
    const QByteArray cer = ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.cer"));
    const QByteArray key = ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.key"));
    const QString password = QString::fromLatin1(ReadBytes(kShared + QStringLiteral("/fixtures/certs/EKU9003173C9.password"))).trimmed();
    // A new TSign is built for every chain string, as in sealing. When decryptEach is set, the key
    // store is emptied first so that each seal decrypts the key again.
    auto seals = [&](bool decryptEach) {
        QElapsedTimer t;
        t.start();
        for (const QString& chain : std::as_const(chains)) {
            if (decryptEach)
                ReleaseCachedPrivateKeys();
            TSign sign(cer, key, password);
            sign.SignUpdate(chain.toUtf8(), QStringLiteral("3.3"));
        }
        return t.nsecsElapsed() / 1e6;
    };
    // The kept run comes second, so it starts from whatever the decrypting run left stored.
    const double sealDecrypting = seals(true);
    const double sealKept = seals(false);
    double sealOne;
    {
        // The signer is built before the timer starts, so this figure holds only the signing of
        // the chain strings.
        TSign sign(cer, key, password);
        QElapsedTimer t;
        t.start();
        for (const QString& chain : std::as_const(chains))
            sign.SignUpdate(chain.toUtf8(), QStringLiteral("3.3"));
        sealOne = t.nsecsElapsed() / 1e6;
    }
    std::printf("%-34s ours %8.1f ms (%6.3f ms/seal)\n", "seals, key decrypted for each", sealDecrypting, sealDecrypting / count);
    std::printf("%-34s ours %8.1f ms (%6.3f ms/seal)   %.2fx faster\n", "seals, key kept", sealKept, sealKept / count,
                sealDecrypting / sealKept);
    std::printf("%-34s ours %8.1f ms (%6.3f ms/seal)\n", "seals, one signer for all", sealOne, sealOne / count);
    // Any key still kept is released before the modules are finalized.
    ReleaseCachedPrivateKeys();

    // The modules are finalized in the reverse order of their initialization.
    FinalizeXmlModule();
    FinalizeCommonGlobals();
    // Only the outputs decide the exit code, never the timings. It is 0 when the chain strings
    // match xsltproc's and both sides find every document valid.
    return sameChains && ourFailures == 0 && peerValid == count ? 0 : 1;
}
