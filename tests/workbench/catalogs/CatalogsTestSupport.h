#pragma once
// Helpers of the catalogs tests: small catalog workbooks written by openpyxl from a description
// (every catalog sheet with one valid row unless a test says otherwise), and the seed file read
// back with xmllint, which we did not write.
#include "support/PythonOracle.h"
#include "support/SharedFiles.h"
#include "support/TestFiles.h"
#include "workbench/catalogs/CFDiCatalogs.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

inline QString CatalogEdition(const char* name)
{
    return SharedFixturePath(QStringLiteral("catalogs/") + QLatin1String(name));
}
inline const QString Edition2019 = CatalogEdition("catCFDI-2019-10.xls");
inline const QString Edition2021 = CatalogEdition("catCFDI-2021-03.xls");

// A cell under a number format.
inline QJsonValue Formatted(const QJsonValue& value, const char* format)
{
    return QJsonObject{{QStringLiteral("v"), value}, {QStringLiteral("f"), QLatin1String(format)}};
}

// One catalog sheet: its name, its first data row (the heading of the code column goes in the row
// above) and its data rows from there (strings, numbers, null for an empty cell, Formatted).
struct TCatalogSheet {
    QString Name;
    int FirstRow = 0;
    QList<QJsonArray> Rows;
    QString Heading;  // the sheet's name when empty
};

// The nine catalog sheets, each with one row that imports cleanly.
inline QList<TCatalogSheet> DefaultCatalogSheets()
{
    auto zip = [](const char* code, const char* state) {
        return QJsonArray{QLatin1String(code), QLatin1String(state), QStringLiteral("001"), QStringLiteral("01"), 0,
                          QJsonValue(), QJsonValue(), QStringLiteral("Tiempo del Centro"), QStringLiteral("Abril"),
                          QStringLiteral("Primer domingo"), QStringLiteral("02:00"), -5, QStringLiteral("Octubre"),
                          QStringLiteral("Último domingo"), QStringLiteral("02:00"), -6};
    };
    return {
        {QStringLiteral("c_UsoCFDI"), 6, {{QStringLiteral("G01"), QStringLiteral("Adquisición de mercancias"), QStringLiteral("Sí"), QStringLiteral("Sí")}}, QString()},
        {QStringLiteral("c_Moneda"), 5, {{QStringLiteral("MXN"), QStringLiteral("Peso Mexicano"), QStringLiteral("2"), Formatted(0.35, "0%")}}, QString()},
        {QStringLiteral("c_ClaveProdServ"), 5, {{QStringLiteral("01010101"), QStringLiteral("No existe en el catálogo")}}, QString()},
        {QStringLiteral("c_ClaveUnidad"), 6,
         {{QStringLiteral("H87"), QStringLiteral("Pieza"), QStringLiteral("Unidad de conteo"), QJsonValue(), QJsonValue(), QJsonValue(), QStringLiteral("pza")}}, QString()},
        {QStringLiteral("c_Impuesto"), 5, {{Formatted(2, "000"), QStringLiteral("IVA")}}, QString()},
        {QStringLiteral("c_RegimenFiscal"), 6, {{601, QStringLiteral("General de Ley Personas Morales"), QStringLiteral("No"), QStringLiteral("Sí")}}, QString()},
        {QStringLiteral("c_FormaPago"), 6,
         {{Formatted(1, "00"), QStringLiteral("Efectivo"), QStringLiteral("No"), QStringLiteral("Opcional"), QStringLiteral("No"),
           QStringLiteral("No"), QStringLiteral("No"), QStringLiteral("No"), QStringLiteral("No"), QStringLiteral("No"),
           QStringLiteral("No"), QStringLiteral("No")}}, QString()},
        {QStringLiteral("c_CodigoPostal_Parte_1"), 7, {zip("20000", "AGU")}, QStringLiteral("c_CodigoPostal")},
        {QStringLiteral("c_CodigoPostal_Parte_2"), 7, {zip("64280", "NLE")}, QStringLiteral("c_CodigoPostal")},
    };
}

inline TCatalogSheet& SheetOf(QList<TCatalogSheet>& sheets, const QString& name)
{
    for (TCatalogSheet& s : sheets)
        if (s.Name == name)
            return s;
    ADD_FAILURE() << "no sheet " << name.toStdString();
    return sheets.first();
}

// Writes the sheets as an .xlsx workbook with openpyxl.
inline void WriteCatalogWorkbook(const QString& path, const QList<TCatalogSheet>& sheets)
{
    QJsonArray described;
    for (const TCatalogSheet& s : sheets) {
        QJsonArray rows;
        for (const QJsonArray& r : s.Rows)
            rows.append(r);
        described.append(QJsonObject{{QStringLiteral("name"), s.Name},
                                {QStringLiteral("first"), s.FirstRow},
                                {QStringLiteral("heading"), s.Heading.isEmpty() ? s.Name : s.Heading},
                                {QStringLiteral("rows"), rows}});
    }
    RunPython(QStringLiteral(R"(
import sys, json, openpyxl
described = json.loads(sys.argv[1])
wb = openpyxl.Workbook()
wb.remove(wb.active)
for s in described:
    ws = wb.create_sheet(s['name'])
    ws.cell(row=1, column=1, value='Catálogo')
    ws.cell(row=s['first'], column=1, value=s['heading'])
    ws.cell(row=s['first'], column=2, value='Descripción')
    for i, r in enumerate(s['rows']):
        for j, v in enumerate(r):
            if v is None:
                continue
            fmt = None
            if isinstance(v, dict):
                v, fmt = v['v'], v['f']
            c = ws.cell(row=s['first'] + 1 + i, column=j + 1, value=v)
            if fmt:
                c.number_format = fmt
wb.save(sys.argv[2])
)"),
              {QString::fromUtf8(QJsonDocument(described).toJson(QJsonDocument::Compact)), path});
}

// xmllint's answer to an XPath expression over the file.
inline QString XPath(const QString& file, const QString& expression)
{
    QProcess p;
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expression, file});
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "xmllint did not finish";
        return QString();
    }
    // xmllint answers "XPath set is empty" on standard error with exit code 10 for no nodes.
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline int XPathCount(const QString& file, const QString& expression)
{
    return XPath(file, QStringLiteral("count(") + expression + QLatin1Char(')')).trimmed().toInt();
}

// The values of the attributes the expression selects (name="value" as xmllint prints them),
// in document order.
inline QStringList XPathValues(const QString& file, const QString& expression)
{
    QStringList values;
    static const QRegularExpression attribute(QStringLiteral("\\s[A-Za-z_]+=\"([^\"]*)\""));
    auto it = attribute.globalMatch(XPath(file, expression));
    while (it.hasNext())
        values.append(it.next().captured(1));
    return values;
}

inline QString XPathString(const QString& file, const QString& expression)
{
    QString text = XPath(file, QStringLiteral("string(") + expression + QLatin1Char(')'));
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Whether the list holds each value once.
inline bool AllDistinct(const QStringList& values)
{
    return QSet<QString>(values.begin(), values.end()).size() == values.size();
}

// A progress listener that keeps every message.
struct TProgressLog {
    QStringList Texts;
    TProgressNotify Notify()
    {
        return [this](const QString& text, int, int) { Texts.append(text); };
    }
};
