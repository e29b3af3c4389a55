// Saving and loading a 100,000-row XML packet file (ten mixed columns, the rows of the report
// benchmark): time and peak memory of each, against the raw size of the rows (their values as
// text), with `xmllint --stream --noout` reading the same file beside the load. Each piece of
// work runs in a child process of its own; its memory figures are what the data set holds and the
// most the process took above its size at the start (the data set included).
//
// Usage: bench_packet
#include "platform/core/Format.h"
#include "bench/BenchSupport.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <charconv>
#include <cstdio>

namespace {

const int kRows = 100000;

// The rows, and the bytes of their values as text.
qint64 Fill(TClientDataSet& ds)
{
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
    ds.FieldDefs().Add(QStringLiteral("Code"), ftWideString, 20, true);
    ds.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 100);
    TFieldDef& price = ds.FieldDefs().Add(QStringLiteral("Price"), ftFMTBcd, 4, true);
    price.Precision = 18;
    ds.FieldDefs().Add(QStringLiteral("Qty"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("Born"), ftDate);
    ds.FieldDefs().Add(QStringLiteral("Stamp"), ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("Active"), ftBoolean);
    ds.FieldDefs().Add(QStringLiteral("Big"), ftLargeint);
    ds.FieldDefs().Add(QStringLiteral("Notes"), ftWideString, 200);
    ds.CreateDataSet();
    ds.BeginBulkLoad(kRows);
    qint64 raw = 0;
    TVariantList row(10);
    char buf[64];
    const TDateTime born = EncodeDate(2000, 1, 1), stamp = EncodeDateTime(2020, 1, 1, 8, 0, 0, 0);
    for (int seq = 1; seq <= kRows; ++seq) {
        const QString code = QStringLiteral("C%1").arg(seq, 8, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("Artículo número %1").arg(seq);
        const TBcd priceValue = TBcd::Parse(QString::number(seq * 12345LL / 10000) + u'.' +
                                            QString::number(seq * 12345LL % 10000).rightJustified(4, u'0'));
        const double qty = seq / 7.0;
        const QString notes = seq % 3 == 0 ? QString() : QStringLiteral("nota ").repeated(1 + seq % 10);
        row = {Variant(seq), Variant(code), Variant(name), Variant(priceValue), Variant(qty),
               Variant(TDateTime(born.Val + seq % 9000)), Variant(TDateTime(stamp.Val + seq / 1440.0)),
               Variant(seq % 2 == 1), Variant(static_cast<long long>(seq) * 100000),
               notes.isEmpty() ? Variant::Null() : Variant(notes)};
        ds.AppendRow(row);
        raw += std::to_chars(buf, buf + sizeof buf, seq).ptr - buf;
        raw += code.size() + name.toUtf8().size() + priceValue.ToString().size();
        raw += std::to_chars(buf, buf + sizeof buf, qty).ptr - buf;
        raw += 10 + 19 + 1;  // 2000-01-01, 2020-01-01 08:00:00, 0 or 1
        raw += std::to_chars(buf, buf + sizeof buf, static_cast<long long>(seq) * 100000).ptr - buf;
        raw += notes.size();
    }
    ds.EndBulkLoad();
    return raw;
}

int Child(char** argv)
{
    // bench_packet --child <save|load> <file>
    const QByteArray mode(argv[2]);
    const QString file = QString::fromLocal8Bit(argv[3]);
    try {
        bench::ResetPeak();
        const long before = bench::StatusKb("VmRSS");
        TClientDataSet ds;
        qint64 raw = 0;
        if (mode == "save")
            raw = Fill(ds);
        QElapsedTimer t;
        t.start();
        if (mode == "save")
            ds.SaveToFile(file);
        else
            ds.LoadFromFile(file);
        const double seconds = t.elapsed() / 1000.0;
        const long held = bench::StatusKb("VmRSS");
        const long peak = bench::StatusKb("VmHWM");
        if (ds.RecordCount() != kRows)
            return 1;
        std::printf("%.4f %ld %ld %ld %lld\n", seconds, before, held, peak, static_cast<long long>(raw));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}

struct TOurs {
    double Seconds = 1e99;
    double HeldKb = 0;  // the data set, once the work is done
    double PeakKb = 0;  // the most the work took at once, the data set included
    long ProcessKb = 0;
    qint64 Raw = 0;
};

TOurs Ours(const QString& self, const char* mode, const QString& file)
{
    TOurs best;
    for (int i = 0; i < bench::kRuns; ++i) {
        const bench::TRun run = bench::Run({self, QStringLiteral("--child"), QString::fromLatin1(mode), file}, true);
        const QList<QByteArray> f = run.Out.trimmed().split(' ');
        if (run.Exit != 0 || f.size() != 5) {
            std::fprintf(stderr, "child %s failed: %s\n", mode, run.Out.constData());
            std::exit(1);
        }
        if (f[0].toDouble() < best.Seconds) {
            best.Seconds = f[0].toDouble();
            best.HeldKb = f[2].toDouble() - f[1].toDouble();
            best.PeakKb = f[3].toDouble() - f[1].toDouble();
            best.ProcessKb = run.MaxRssKb;
            best.Raw = f[4].toLongLong();
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && QByteArray(argv[1]) == "--child")
        return Child(argv);
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const QString self = QCoreApplication::applicationFilePath();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.xml"));
    const TOurs save = Ours(self, "save", file);
    const TOurs load = Ours(self, "load", file);
    const bench::TRun peer = bench::Best({QStringLiteral("xmllint"), QStringLiteral("--stream"), QStringLiteral("--noout"), file}, false);
    const double rawKb = save.Raw / 1024.0;
    std::printf("packet file: %d rows, %.1f MiB; raw size of the rows %.1f MiB\n", kRows,
                QFileInfo(file).size() / 1048576.0, save.Raw / 1048576.0);
    for (const auto& [name, ours] : {std::pair{"save (SaveToFile)", save}, std::pair{"load (LoadFromFile)", load}})
        std::printf("  %-26s %7.3f s   data set %5.1f MiB, peak %5.1f MiB = %4.2f x raw (target <= 3)   "
                    "process peak %6.1f MiB\n",
                    name, ours.Seconds, bench::MiB(ours.HeldKb), bench::MiB(ours.PeakKb), ours.PeakKb / rawKb,
                    bench::MiB(ours.ProcessKb));
    std::printf("  %-26s %7.3f s   (load ratio %.2f)   process peak %6.1f MiB\n", "xmllint --stream --noout",
                peer.Seconds, load.Seconds / peer.Seconds, bench::MiB(peer.MaxRssKb));
    return 0;
}
