// The catalogs update at the sizes of the SAT's workbook: python3-openpyxl writes a workbook with
// 45,550 product codes (50 segments, their families, classes and products) and 95,000 postal codes
// in the two postal-code sheets; the update merges it into a new seed file, then into that file
// again (every code present), then a workbook with 1,000 more postal codes. Each run's time is
// printed: growing linearly with the rows is the point (no tool does this merge to compare with).
//
// Usage: bench_catalogs
#include "platform/core/Format.h"
#include "workbench/catalogs/CFDiCatalogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const char* const Generator = R"(
import sys, openpyxl
path, zips = sys.argv[1], int(sys.argv[2])
wb = openpyxl.Workbook(write_only=True)
def sheet(name, first, heading, rows):
    ws = wb.create_sheet(name)
    for i in range(first - 1):
        ws.append([])
    ws.append([heading, 'Descripcion'])
    for r in rows:
        ws.append(r)
sheet('c_UsoCFDI', 6, 'c_UsoCFDI', [['G01', 'Adquisicion', 'Si', 'Si']])
sheet('c_Moneda', 5, 'c_Moneda', [['MXN', 'Peso', '2', 0.35]])
products = []
for s in range(10, 60):
    products.append(['%02d000000' % s, 'Segmento'])
    for f in range(10, 20):
        products.append(['%02d%02d0000' % (s, f), 'Familia'])
        for c in range(10, 20):
            products.append(['%02d%02d%02d00' % (s, f, c), 'Clase'])
            for p in range(1, 9):
                products.append(['%02d%02d%02d%02d' % (s, f, c, p), 'Producto'])
sheet('c_ClaveProdServ', 5, 'c_ClaveProdServ', products)
sheet('c_ClaveUnidad', 6, 'c_ClaveUnidad', [['H87', 'Pieza', 'Unidad', None, None, None, 'pza']])
sheet('c_Impuesto', 5, 'c_Impuesto', [['002', 'IVA']])
sheet('c_RegimenFiscal', 6, 'c_RegimenFiscal', [[601, 'General', 'No', 'Si']])
sheet('c_FormaPago', 6, 'c_FormaPago', [['01', 'Efectivo'] + ['No'] * 10])
z = ['AGU', None, None, 0, None, None, 'Tiempo del Centro', 'Abril', 'Primer domingo', '02:00', -5, 'Octubre',
     'Ultimo domingo', '02:00', -6]
half = zips // 2
sheet('c_CodigoPostal_Parte_1', 7, 'c_CodigoPostal', [['%06d' % i] + z for i in range(0, half)])
sheet('c_CodigoPostal_Parte_2', 7, 'c_CodigoPostal', [['%06d' % i] + z for i in range(half, zips)])
wb.save(path)
)";

void Generate(const QString& path, int zips)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(Generator), path, QString::number(zips)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "openpyxl failed: %s\n", p.readAllStandardError().constData());
        std::exit(2);
    }
}

double Run(const QString& workbook, const QString& target)
{
    QElapsedTimer t;
    t.start();
    UpdateCFDiCatalogs(workbook, target, nullptr);
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    QTemporaryDir dir;
    const QString workbook = dir.filePath(QStringLiteral("catCFDI.xlsx"));
    const QString more = dir.filePath(QStringLiteral("catCFDI-more.xlsx"));
    const QString target = dir.filePath(QStringLiteral("CFDiCatalogs.xml"));
    std::printf("generating the workbooks with openpyxl...\n");
    Generate(workbook, 95000);
    Generate(more, 96000);
    try {
        std::printf("new seed file (45,550 products, 95,000 postal codes): %8.2f s\n", Run(workbook, target));
        std::printf("the same workbook again (nothing new):                %8.2f s\n", Run(workbook, target));
        std::printf("1,000 more postal codes:                             %8.2f s\n", Run(more, target));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    std::printf("seed file: %.1f MB\n", QFile(target).size() / 1e6);
    return 0;
}
