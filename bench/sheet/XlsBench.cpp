// Reading the largest sheet of an .xls workbook: ours (open the file, read the workbook, walk the
// sheet's values and displayed texts) against python3-xlrd (open the workbook on demand, read that
// sheet, walk its values), the same number of rounds each, timed inside each process so that the
// Python interpreter's start-up is not counted. xlrd is timed without and with formats; the ratio
// is taken against its faster form. Both sides count the cells with a value, which must agree.
//
// Usage: bench_xls [rounds] [workbook.xls ...]   (default 20 rounds, both SAT catalog editions)
#include "platform/core/Format.h"
#include "platform/sheet/XlsReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

const char* const XlrdScript = R"(
import sys, time, xlrd
path, name, rounds, formats = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == '1'
cells = 0
t0 = time.perf_counter()
for _ in range(rounds):
    b = xlrd.open_workbook(path, on_demand=True, formatting_info=formats, logfile=sys.stderr)
    s = b.sheet_by_name(name)
    cells = 0
    for r in range(s.nrows):
        for v in s.row_values(r):
            if v != '':
                cells += 1
    b.release_resources()
print(time.perf_counter() - t0, cells)
)";

struct TPeer {
    double Seconds = -1;
    long Cells = -1;
};

TPeer RunXlrd(const QString& file, const QString& sheet, int rounds, bool formats)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(XlrdScript), file, sheet,
                                                  QString::number(rounds), formats ? QStringLiteral("1") : QStringLiteral("0")});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "xlrd failed: %s\n", p.readAllStandardError().constData());
        std::exit(2);
    }
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).split(u' ');
    return {out.value(0).toDouble(), out.value(1).trimmed().toLong()};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    QStringList args = app.arguments().mid(1);
    int rounds = 20;
    if (!args.isEmpty() && args.first().toInt() > 0)
        rounds = args.takeFirst().toInt();
    if (args.isEmpty())
        args = {QStringLiteral(QTV_SHARED_DIR "/fixtures/catalogs/catCFDI-2019-10.xls"),
                QStringLiteral(QTV_SHARED_DIR "/fixtures/catalogs/catCFDI-2021-03.xls")};

    std::printf("%-22s %-26s %8s %12s %12s %14s %8s\n", "workbook", "largest sheet", "cells", "ours ms", "xlrd ms",
                "xlrd+fmt ms", "ratio");
    for (const QString& file : args) {
        // The largest sheet: the most rows times columns.
        const TWorkbook probe = ReadXlsWorkbook(file);
        int largest = -1;
        qint64 size = -1;
        for (int i = 0; i < probe.SheetCount(); ++i) {
            const qint64 s = qint64(probe.Sheets[i].RowCount()) * probe.Sheets[i].ColCount();
            if (s > size) {
                size = s;
                largest = i;
            }
        }
        if (largest < 0) {
            std::fprintf(stderr, "%s has no sheet\n", qPrintable(file));
            return 2;
        }
        const QString name = probe.Sheets[largest].Name();

        long cells = 0;
        qint64 shownLength = 0;
        QElapsedTimer t;
        t.start();
        for (int round = 0; round < rounds; ++round) {
            const TWorkbook wb = ReadXlsWorkbook(file);
            const TSheet& s = wb.Sheets[wb.IndexOfSheet(name)];
            cells = 0;
            for (int r = 0; r < s.RowCount(); ++r)
                for (int c = 0; c < s.ColCount(); ++c)
                    if (s.HasValue(r, c)) {
                        ++cells;
                        shownLength += s.DisplayText(r, c).size();
                    }
        }
        const double ours = t.nsecsElapsed() / 1e6 / rounds;
        const TPeer plain = RunXlrd(file, name, rounds, false);
        const TPeer formatted = RunXlrd(file, name, rounds, true);
        const double peer = plain.Seconds * 1000 / rounds;
        const double peerFormatted = formatted.Seconds * 1000 / rounds;
        if (plain.Cells != cells)
            std::fprintf(stderr, "cell counts differ: ours %ld, xlrd %ld\n", cells, plain.Cells);
        std::printf("%-22s %-26s %8ld %12.2f %12.2f %14.2f %8.3f\n", qPrintable(file.section(u'/', -1)),
                    qPrintable(QLatin1Char('"') + name + QLatin1Char('"')), cells, ours, peer, peerFormatted,
                    ours / std::min(peer, peerFormatted));
        if (shownLength < 0)
            return 1;  // keeps the displayed texts from being optimised away
    }
    std::printf("ratio = ours / xlrd's faster form (goal: at most 0.5)\n");
    return 0;
}
