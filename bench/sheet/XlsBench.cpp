// Reading the largest sheet of an .xls workbook: ours (open the file, read the workbook, walk the
// sheet's values and displayed texts) against python3-xlrd (open the workbook on demand, read that
// sheet, walk its values), the same number of rounds each, timed inside each process so that the
// Python interpreter's start-up is not counted. xlrd is timed without and with formats; the ratio
// is taken against its faster form. Both sides count the cells with a value, which must agree.
//
// Then the memory a sheet costs: the same 20,000 rows of five values read from a workbook that
// holds them in columns A to E, from one that holds them in the last five columns (XEZ to XFD),
// and from one with a formatted empty cell in column XFD on every row. Each is
// read by a child process of its own; its peak resident size is compared with the first's (goal:
// at most 2x). The workbooks are written by python3-openpyxl.
//
// Usage: bench_xls [rounds] [workbook.xls ...]   (default 20 rounds, both SAT catalog editions)
#include "bench/BenchSupport.h"
#include "platform/core/Format.h"
#include "platform/sheet/XlsReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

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

// Writes the three workbooks of the memory comparison: sys.argv[1] values in A-E, [2] the same
// values in the last five columns, [3] the values in A-E and a formatted empty cell in XFD.
const char* const FarColumnsScript = R"(
import sys, openpyxl
def write(path, first, blank_far):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet('Datos')
    for r in range(1, 20001):
        row = [None] * (first - 1) + [r, r * 0.5, 'texto %d' % r, -r, 'c%d' % (r % 97)]
        if blank_far:
            from openpyxl.cell import WriteOnlyCell
            cell = WriteOnlyCell(ws)
            cell.number_format = '0.00'
            row += [None] * (16384 - len(row) - 1) + [cell]
        ws.append(row)
    wb.save(path)
write(sys.argv[1], 1, False)
write(sys.argv[2], 16380, False)
write(sys.argv[3], 1, True)
)";

// The child of the memory comparison: reads the workbook and checks the five values of every row,
// starting at the given column (from 0). Prints the peak resident size in KiB.
int ReadChild(const QString& file, int first)
{
    try {
        const TWorkbook wb = ReadWorkbook(file);
        const TSheet& s = wb.Sheets.at(0);
        if (s.RowCount() != 20000 || s.ColCount() != first + 5) {
            std::fprintf(stderr, "%s: %d rows, %d columns\n", qPrintable(file), s.RowCount(), s.ColCount());
            return 1;
        }
        for (int r = 0; r < s.RowCount(); ++r)
            for (int c = first; c < first + 5; ++c)
                if (!s.HasValue(r, c)) {
                    std::fprintf(stderr, "%s: no value at row %d, column %d\n", qPrintable(file), r, c);
                    return 1;
                }
        std::printf("%ld\n", bench::StatusKb("VmHWM"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// Peak resident sizes of reading the three workbooks; false when the far ones cost more than twice.
bool CompareFarColumns(const QString& self)
{
    QTemporaryDir dir;
    const QString near = dir.filePath(QStringLiteral("near.xlsx"));
    const QString far = dir.filePath(QStringLiteral("far.xlsx"));
    const QString blank = dir.filePath(QStringLiteral("blank-xfd.xlsx"));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(FarColumnsScript), near, far, blank});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "openpyxl failed: %s\n", p.readAllStandardError().constData());
        std::exit(2);
    }
    struct TCase {
        const char* Name;
        QString File;
        int First;
    };
    const TCase cases[] = {{"values in A-E", near, 0}, {"values in XEZ-XFD", far, 16379}, {"A-E + blank XFD", blank, 0}};
    std::printf("\n%-20s %10s %12s %8s\n", "20,000 rows", "file KiB", "peak MiB", "ratio");
    long baseKb = 0;
    bool ok = true;
    for (const TCase& c : cases) {
        const bench::TRun run =
            bench::Best({self, QStringLiteral("--read"), c.File, QString::number(c.First)}, true, 3);
        const long peakKb = run.Out.trimmed().toLong();
        if (baseKb == 0)
            baseKb = peakKb;
        const double ratio = double(peakKb) / double(baseKb);
        ok = ok && ratio <= 2.0;
        std::printf("%-20s %10lld %12.1f %8.2f\n", c.Name, QFileInfo(c.File).size() / 1024, bench::MiB(peakKb), ratio);
    }
    std::printf("ratio = peak memory / that of the values in A-E (goal: at most 2)\n");
    return ok;
}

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
    // bench_xls --read <workbook> <first column>: the child of the memory comparison.
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return ReadChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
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
    return CompareFarColumns(QCoreApplication::applicationFilePath()) ? 0 : 1;
}
