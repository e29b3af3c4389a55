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
// Last the order of the rows: 200,000 rows of five values read from a workbook that stores them in
// order, one that stores them bottom-up and one that stores each row's cells right to left (the
// sheet parts written by Python, timed inside this process, the best of three; goal: at most 2x
// the time of the rows in order).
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

// Writes the workbooks of the row-order comparison: sys.argv[1] in order, [2] bottom-up, [3] each
// row's cells right to left; sys.argv[4] rows.
const char* const RowOrderScript = R"(
import sys, zipfile
rows = int(sys.argv[4])
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
def write(path, order):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<?xml version="1.0"?><workbook ' + ns + '><sheets><sheet name="Datos" sheetId="1" r:id="rA"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="s1.xml"/></Relationships>')
        with z.open('xl/s1.xml', 'w') as f:
            f.write(('<?xml version="1.0"?><worksheet ' + ns + '><sheetData>').encode())
            numbers = range(rows, 0, -1) if order == 'bottom-up' else range(1, rows + 1)
            for r in numbers:
                cells = ['<c r="A%d"><v>%d</v></c>' % (r, r), '<c r="B%d"><v>%s</v></c>' % (r, r * 0.5),
                         '<c r="C%d" t="inlineStr"><is><t>texto %d</t></is></c>' % (r, r), '<c r="D%d"><v>%d</v></c>' % (r, -r),
                         '<c r="E%d" t="inlineStr"><is><t>c%d</t></is></c>' % (r, r % 97)]
                if order == 'right-to-left':
                    cells.reverse()
                f.write(('<row r="%d">' % r + ''.join(cells) + '</row>').encode())
            f.write(b'</sheetData></worksheet>')
write(sys.argv[1], 'in order')
write(sys.argv[2], 'bottom-up')
write(sys.argv[3], 'right-to-left')
)";

// Times reading the row-order workbooks; false when one out of order takes more than twice as long
// as the one in order, or reads other values.
bool CompareRowOrder()
{
    constexpr int rows = 200000;
    QTemporaryDir dir;
    const QString inOrder = dir.filePath(QStringLiteral("in-order.xlsx"));
    const QString bottomUp = dir.filePath(QStringLiteral("bottom-up.xlsx"));
    const QString rightToLeft = dir.filePath(QStringLiteral("right-to-left.xlsx"));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QLatin1String(RowOrderScript), inOrder, bottomUp, rightToLeft, QString::number(rows)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "python3 failed: %s\n", p.readAllStandardError().constData());
        std::exit(2);
    }
    struct TCase {
        const char* Name;
        QString File;
    };
    const TCase cases[] = {{"rows in order", inOrder}, {"rows bottom-up", bottomUp}, {"cells right to left", rightToLeft}};
    std::printf("\n%-22s %10s %10s %8s\n", "200,000 rows", "file KiB", "ms", "ratio");
    double base = 0;
    bool ok = true;
    for (const TCase& c : cases) {
        double best = -1;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer t;
            t.start();
            const TWorkbook wb = ReadWorkbook(c.File);
            const TSheet& s = wb.Sheets.at(0);
            // Every row where it belongs: its first value is its number.
            for (int r = 0; r < s.RowCount(); r += 997)
                if (s.Value(r, 0).ToInt64() != r + 1 || s.DisplayText(r, 2) != QStringLiteral("texto %1").arg(r + 1)) {
                    std::fprintf(stderr, "%s: row %d reads wrong\n", c.Name, r + 1);
                    return false;
                }
            const double ms = t.nsecsElapsed() / 1e6;
            if (s.RowCount() != rows || s.ColCount() != 5) {
                std::fprintf(stderr, "%s: %d rows, %d columns\n", c.Name, s.RowCount(), s.ColCount());
                return false;
            }
            best = best < 0 ? ms : std::min(best, ms);
        }
        if (base == 0)
            base = best;
        const double ratio = best / base;
        ok = ok && ratio <= 2.0;
        std::printf("%-22s %10lld %10.1f %8.2f\n", c.Name, QFileInfo(c.File).size() / 1024, best, ratio);
    }
    std::printf("ratio = time / that of the rows in order (goal: at most 2)\n");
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
    const bool far = CompareFarColumns(QCoreApplication::applicationFilePath());
    const bool order = CompareRowOrder();
    return far && order ? 0 : 1;
}
