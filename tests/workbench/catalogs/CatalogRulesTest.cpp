// The merge rules on small workbooks written by openpyxl and seed files written here: IDs, codes,
// parents, cell readings, and every failure leaving the seed file as it was.
#include "CatalogsTestSupport.h"

#include "platform/core/FormatSettings.h"

#include <QFile>
#include <QLockFile>
#include <QProcess>

#include <csignal>

#include <future>
#include <thread>

namespace {

// Each test gets a temporary folder of its own for the workbook and the seed file, and starts from
// DefaultCatalogSheets(). Tests edit those sheets and then call Run(), or write a seed file into
// Target() first.
class CatalogRulesTest : public ::testing::Test {
public:
    // QTemporaryDir removes the folder and its contents when the fixture is destroyed, so no test
    // sees files left by another.
    QTemporaryDir Dir;
    // Tests edit these through SheetOf before Run writes them; the failure test resets them before
    // each of its cases.
    QList<TCatalogSheet> Sheets = DefaultCatalogSheets();

    // The leftover checks list files matching "CFDiCatalogs.xml*", which covers the target
    // together with its lock and any copy written beside it.
    QString Target() const { return Dir.filePath(QStringLiteral("CFDiCatalogs.xml")); }
    QString Workbook() const { return Dir.filePath(QStringLiteral("catCFDI.xlsx")); }
    // Writes the workbook and runs the update on the target.
    void Run()
    {
        // The workbook is written again on every call, so sheet edits made after an earlier Run
        // are taken up. The nullptr passes no progress callback; the concurrency test passes a
        // lambda there instead.
        WriteCatalogWorkbook(Workbook(), Sheets);
        UpdateCFDiCatalogs(Workbook(), Target(), nullptr);
    }
    // XPath for every row of one catalog; for example, Rows("c_Moneda") gives
    // /data/c_Moneda/rows/row.
    QString Rows(const char* sheet) const { return QStringLiteral("/data/%1/rows/row").arg(QLatin1String(sheet)); }
    QString Attr(const char* sheet, const char* code, const char* attribute) const
    {
        // Attr("c_UsoCFDI", "G09", "ID") queries /data/c_UsoCFDI/rows/row[@Code='G09']/@ID. The
        // parent test compares with QString(), so it relies on an empty result for an absent
        // attribute.
        return XPathString(Target(), Rows(sheet) + QStringLiteral("[@Code='%1']/@%2").arg(QLatin1String(code), QLatin1String(attribute)));
    }
};

// A seed row as a file written earlier holds it.
QString SeedRow(const char* table, int id, const char* code, const QString& more = QString())
{
    // QString::arg fills the lowest placeholder left, so the chain fills %1 to %5 in order. The
    // UUID's last group is the ID padded to twelve digits (ID 7 gives 000000000007). `more` goes
    // in verbatim after Code, so it must start with a blank. Lines end in CRLF, as the layout
    // checks expect of the written file.
    return QStringLiteral("      <row tableName=\"%1\" ID=\"%2\" UUID=\"00000000-0000-0000-0000-%3\" CreationDate=\"2020-01-02 "
                          "03:04:05\" CreationUserID=\"0\" LastUpdate=\"2020-01-02 03:04:05\" LastUpdateUserID=\"0\" "
                          "Code=\"%4\"%5 RecordStatusID=\"1\"/>\r\n")
        .arg(QLatin1String(table))
        .arg(id)
        .arg(id, 12, 10, QLatin1Char('0'))
        .arg(QLatin1String(code), more);
}

// Two blanks per level and CRLF endings, the same layout the written file is checked for, so seed
// lines and new catalogs can be compared byte for byte.
QString SeedCatalog(const char* sheet, const QString& rows)
{
    return QStringLiteral("  <%1>\r\n    <rows>\r\n%2    </rows>\r\n  </%1>\r\n").arg(QLatin1String(sheet), rows);
}

// The XML declaration and the data root around the catalogs, as UTF-8 bytes ready for WriteBytes.
QByteArray SeedFile(const QString& catalogs)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<data>\r\n") + catalogs + QStringLiteral("</data>\r\n"))
        .toUtf8();
}

// Sixteen cells. Only the fifth (border) and the eleventh (DST start time) can be changed, so that
// a test can put in an unreadable integer or another form of time. The default "02:00" is the time
// the locale test expects back as 02:00:00.
QJsonArray ZipRow(const char* code, const QJsonValue& startTime = QStringLiteral("02:00"), const QJsonValue& border = 0)
{
    return QJsonArray{QLatin1String(code), QStringLiteral("AGU"), QJsonValue(), QJsonValue(), border, QJsonValue(), QJsonValue(),
                      QStringLiteral("Tiempo del Centro"), QStringLiteral("Abril"), QStringLiteral("Primer domingo"), startTime,
                      -5, QStringLiteral("Octubre"), QStringLiteral("Último domingo"), QStringLiteral("02:00"), -6};
}

// The seed holds IDs 7 and 3 in c_UsoCFDI, and IDs 1, 5 and 3 across the two postal catalogs. New
// IDs must follow the largest ID the table holds, not the ID of the last row.
TEST_F(CatalogRulesTest, NewIDsGoOnFromTheLargestIDOfTheFile)
{
    // IDs out of order, and postal codes of both sheets: the largest is not the last.
    const QByteArray seed = SeedFile(
        QStringLiteral("  <!-- kept as it stands -->\r\n") +
        SeedCatalog("c_UsoCFDI", SeedRow("CFDiConcept", 7, "G07") + SeedRow("CFDiConcept", 3, "G03", QStringLiteral(" Legacy=\"x\""))) +
        SeedCatalog("c_CodigoPostal_Parte_1", SeedRow("CFDiZipCode", 1, "20000") + SeedRow("CFDiZipCode", 5, "20005")) +
        SeedCatalog("c_CodigoPostal_Parte_2", SeedRow("CFDiZipCode", 3, "64280")));
    // The seed is written before Run, so the update merges into it rather than creating the file.
    WriteBytes(Target(), seed);
    // G03 is in the seed already, so only G09 is new here.
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {
        {QStringLiteral("G03"), QStringLiteral("Gastos"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral("G09"), QStringLiteral("Nuevo"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    // Only 20001 and 64281 are new; 20000 and 64280 match seed rows.
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_1")).Rows = {ZipRow("20000"), ZipRow("20001")};
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_2")).Rows = {ZipRow("64280"), ZipRow("64281")};
    Run();

    // The largest CFDiConcept ID is 7, so G09 gets 8, even though the last seed row holds ID 3.
    EXPECT_EQ(Attr("c_UsoCFDI", "G09", "ID"), QStringLiteral("8"));
    // Both postal sheets write table CFDiZipCode, so they share one counter. The largest ID is 5,
    // so 20001 gets 6 and 64281, in the sheet after it, gets 7.
    EXPECT_EQ(Attr("c_CodigoPostal_Parte_1", "20001", "ID"), QStringLiteral("6"));
    EXPECT_EQ(Attr("c_CodigoPostal_Parte_2", "64281", "ID"), QStringLiteral("7"));
    // Checked across both postal catalogs, because they share the table.
    EXPECT_TRUE(AllDistinct(XPathValues(Target(), QStringLiteral("//row[@tableName='CFDiZipCode']/@ID"))));
    // What the file held stays as it was, unknown attributes and comments included.
    const QByteArray after = ReadBytes(Target());
    // Splitting on '\n' keeps each '\r', so every seed row and comment must come back with its
    // line ending as well. Other lines, such as </data>, are skipped because new catalogs are
    // written in among them.
    for (const QByteArray& line : seed.split('\n')) {
        if (line.contains("<row") || line.contains("<!--")) {
            EXPECT_TRUE(after.contains(line)) << line.constData();
        }
    }
    // Each new catalog goes in after the others, laid out alike.
    EXPECT_TRUE(after.contains("  </c_CodigoPostal_Parte_2>\r\n  <c_Moneda>\r\n    <rows>\r\n      <row tableName=\"CFDiCurrency\""));
}

// Within one sheet the first row of a code wins. A code found in both postal sheets, which write
// the same table, is added only once.
TEST_F(CatalogRulesTest, ACodeRepeatedInTheSheetOrInTheOtherPostalSheetIsAddedOnce)
{
    // The repeated G01 differs in name and flags, so the Name check shows which of the two rows
    // was kept.
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {
        {QStringLiteral("G01"), QStringLiteral("Uno"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral("G02"), QStringLiteral("Dos"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral("G01"), QStringLiteral("Otra vez"), QStringLiteral("No"), QStringLiteral("No")}};
    // Rows that are identical in every cell still give only one row.
    SheetOf(Sheets, QStringLiteral("c_ClaveProdServ")).Rows = {
        {QStringLiteral("01010101"), QStringLiteral("Uno")}, {QStringLiteral("01010101"), QStringLiteral("Uno")}};
    // 20000 appears twice here and once more in the next sheet, yet exactly one row must result.
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_1")).Rows = {ZipRow("20000"), ZipRow("20000")};
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_2")).Rows = {ZipRow("20000"), ZipRow("64280")};
    Run();

    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G02")}));
    // "Uno" comes from the first G01 row, not from "Otra vez".
    EXPECT_EQ(Attr("c_UsoCFDI", "G01", "Name"), QStringLiteral("Uno"));
    EXPECT_EQ(XPathCount(Target(), Rows("c_ClaveProdServ")), 1);
    // This XPath spans both postal catalogs, so a copy of 20000 written in either one would show
    // here.
    EXPECT_EQ(XPathValues(Target(), QStringLiteral("//row[@tableName='CFDiZipCode']/@Code")),
              (QStringList{QStringLiteral("20000"), QStringLiteral("64280")}));
}

// Trimming applies to codes from the sheet and from the file alike, and it leaves letter case as
// it is.
TEST_F(CatalogRulesTest, ACodeWithBlanksAroundItIsTheSameCode)
{
    // Codes the file holds, typed again with a blank before or after them (as the SAT's editions
    // have blanks in their sheets' names), and new codes with blanks: one row per code, without
    // the blanks. Letter case is the SAT's: "Ohm" is a unit code of its own edition.
    WriteBytes(Target(), SeedFile(SeedCatalog("c_UsoCFDI", SeedRow("CFDiConcept", 1, "G01") + SeedRow("CFDiConcept", 2, "G03 ")) +
                                  SeedCatalog("c_ClaveUnidad", SeedRow("CFDiUnit", 1, "Ohm")) +
                                  SeedCatalog("c_CodigoPostal_Parte_1", SeedRow("CFDiZipCode", 1, "20000"))));
    // The seed's "G03 " keeps its blank in the file, yet the sheet's "G03" matches it, so the
    // file's codes are trimmed when compared. The tab after G02 counts as a blank too.
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {
        {QStringLiteral("G01 "), QStringLiteral("Uno"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral(" G02"), QStringLiteral("Dos"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral("G02\t"), QStringLiteral("Dos otra vez"), QStringLiteral("Sí"), QStringLiteral("Sí")},
        {QStringLiteral("G03"), QStringLiteral("Tres"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    // "OHM" differs from the seed's "Ohm" only in case, so it is added as a code of its own, while
    // "Ohm " matches the seed.
    SheetOf(Sheets, QStringLiteral("c_ClaveUnidad")).Rows = {
        {QStringLiteral("Ohm "), QStringLiteral("Ohmio")}, {QStringLiteral("OHM"), QStringLiteral("Otra clave")}};
    // Blanks on both sides of a new code are removed, so the code is stored as "002".
    SheetOf(Sheets, QStringLiteral("c_Impuesto")).Rows = {{QStringLiteral(" 002 "), QStringLiteral("IVA")}};
    // " 20000" matches the seed. "20001 " here and "20001" in the next sheet are one code, added
    // once.
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_1")).Rows = {ZipRow(" 20000"), ZipRow("20001 ")};
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_2")).Rows = {ZipRow("20001")};
    Run();

    // The row of the file stays as it was (rows are never changed), and is not added again.
    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G03 "), QStringLiteral("G02")}));
    // The first G02 row (" G02") gives the name; "G02\t" is taken as a repeat of it.
    EXPECT_EQ(Attr("c_UsoCFDI", "G02", "Name"), QStringLiteral("Dos"));
    EXPECT_EQ(XPathValues(Target(), Rows("c_ClaveUnidad") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("Ohm"), QStringLiteral("OHM")}));
    EXPECT_EQ(XPathValues(Target(), Rows("c_Impuesto") + QStringLiteral("/@Code")), QStringList{QStringLiteral("002")});
    EXPECT_EQ(XPathValues(Target(), QStringLiteral("//row[@tableName='CFDiZipCode']/@Code")),
              (QStringList{QStringLiteral("20000"), QStringLiteral("20001")}));
}

// Each catalog reads its cells in its own way: flags, numbers, codes and times.
TEST_F(CatalogRulesTest, CellsAreReadAsTheCatalogsNeedThem)
{
    // G03 has no name, so the import of this sheet stops there and G04 after it is never added.
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {
        {QStringLiteral("G01"), QStringLiteral("Sí y No"), QStringLiteral("Sí"), QStringLiteral("No")},
        {QStringLiteral("G02"), QStringLiteral("Vacías"), QJsonValue(), QStringLiteral("no")},
        {QStringLiteral("G03"), QJsonValue(), QStringLiteral("Sí"), QStringLiteral("Sí")},  // no name: the import ends
        {QStringLiteral("G04"), QStringLiteral("Tras el hueco"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    // Decimals appear as the number 2 and as the text " 2 ". VariationPercentage appears as 0.35
    // under a percent format, as the text "0.5", and as an empty text for XXX.
    SheetOf(Sheets, QStringLiteral("c_Moneda")).Rows = {
        {QStringLiteral("MXN"), QStringLiteral("Peso"), 2, Formatted(0.35, "0%")},
        {QStringLiteral("USD"), QStringLiteral("Dólar"), QStringLiteral(" 2 "), QStringLiteral("0.5")},
        {QStringLiteral("XXX"), QStringLiteral("Ninguna"), QStringLiteral("0"), QStringLiteral("")}};
    // The 18 row has only its Symbol cell filled beyond the name. 7 is shown as "007" but must be
    // stored as "7".
    SheetOf(Sheets, QStringLiteral("c_ClaveUnidad")).Rows = {
        {18, QStringLiteral("Tambor"), QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue(), QStringLiteral("tb")},
        {Formatted(7, "000"), QStringLiteral("Siete"), QStringLiteral("Descripción")}};
    // Tax codes take the shown text instead: 1 under "000" becomes "001".
    SheetOf(Sheets, QStringLiteral("c_Impuesto")).Rows = {{Formatted(1, "000"), QStringLiteral("ISR")},
                                                         {QStringLiteral("002"), QStringLiteral("IVA")}};
    // Times: as a number under a time format, as a plain number, as a date and time, as texts.
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_1")).Rows = {
        ZipRow("20000", Formatted(2.0 / 24, "hh:mm")), ZipRow("20001", 0.5), ZipRow("20002", Formatted(43831.75, "m/d/yyyy h:mm")),
        ZipRow("20003", QStringLiteral("03:30")), ZipRow("20004", QStringLiteral("tarde")), ZipRow("20005", QJsonValue())};
    // A blank in the sheet's name (as an edition of the SAT has it).
    SheetOf(Sheets, QStringLiteral("c_CodigoPostal_Parte_2")).Name = QStringLiteral("c_CodigoPostal_Parte_2 ");
    // The second postal sheet, named with a trailing blank, must still be found; the last check
    // counts its row.
    Run();

    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G02")}));
    // "Sí" gives 1 and "No" gives 0, so joining the two attributes gives "10".
    EXPECT_EQ(Attr("c_UsoCFDI", "G01", "IsPerson") + Attr("c_UsoCFDI", "G01", "IsCompany"), QStringLiteral("10"));
    // Only "No" exactly is 0; an empty cell is 1.
    EXPECT_EQ(Attr("c_UsoCFDI", "G02", "IsPerson") + Attr("c_UsoCFDI", "G02", "IsCompany"), QStringLiteral("11"));

    EXPECT_EQ(Attr("c_Moneda", "MXN", "Decimals"), QStringLiteral("2"));
    // The stored value is 0.35, not the shown "35%".
    EXPECT_EQ(Attr("c_Moneda", "MXN", "VariationPercentage"), QStringLiteral("0.35"));
    // " 2 " is trimmed and read as 2.
    EXPECT_EQ(Attr("c_Moneda", "USD", "Decimals"), QStringLiteral("2"));
    EXPECT_EQ(Attr("c_Moneda", "USD", "VariationPercentage"), QStringLiteral("0.5"));
    // An empty cell gives no attribute at all, rather than an empty one.
    EXPECT_EQ(XPathCount(Target(), Rows("c_Moneda") + QStringLiteral("[@Code='XXX'][@VariationPercentage]")), 0);

    // Unit codes are read as their text, not as shown; empty cells give no attribute.
    EXPECT_EQ(XPathValues(Target(), Rows("c_ClaveUnidad") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("18"), QStringLiteral("7")}));
    // Same rule for units: the Description cell of 18 is empty, so there is no attribute.
    EXPECT_EQ(XPathCount(Target(), Rows("c_ClaveUnidad") + QStringLiteral("[@Code='18'][@Description]")), 0);
    EXPECT_EQ(Attr("c_ClaveUnidad", "18", "Symbol"), QStringLiteral("tb"));
    // Tax codes as shown: 1 under "000" and the text "002".
    EXPECT_EQ(XPathValues(Target(), Rows("c_Impuesto") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("001"), QStringLiteral("002")}));

    // 2/24 of a day is 02:00. 0.5 is noon. Only the fraction of 43831.75 counts, and .75 of a day
    // is 18:00. "03:30" gains seconds. The unreadable "tarde" and the empty cell both give
    // 00:00:00.
    const char* times[][2] = {{"20000", "02:00:00"}, {"20001", "12:00:00"}, {"20002", "18:00:00"},
                              {"20003", "03:30:00"}, {"20004", "00:00:00"}, {"20005", "00:00:00"}};
    for (const auto& t : times)
        EXPECT_EQ(Attr("c_CodigoPostal_Parte_1", t[0], "DstStartTime"), QLatin1String(t[1])) << t[0];
    // One row in this catalog shows that the sheet named with a trailing blank was read.
    EXPECT_EQ(XPathCount(Target(), QStringLiteral("/data/c_CodigoPostal_Parte_2/rows/row")), 1);
}

// The program's number and time settings are switched to comma decimals and point separators,
// while the file's texts must stay in point-and-colon form.
TEST_F(CatalogRulesTest, TextsDoNotDependOnTheLocale)
{
    TFormatSettings comma = TFormatSettings::SpanishMexico();
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    comma.TimeSeparator = u'.';
    TFormatSettingsScope scope(comma);
    // Here 0.35 is a plain number with no format, so only the writing of it is under test.
    SheetOf(Sheets, QStringLiteral("c_Moneda")).Rows = {{QStringLiteral("MXN"), QStringLiteral("Peso"), 2, 0.35}};
    Run();
    EXPECT_EQ(Attr("c_Moneda", "MXN", "VariationPercentage"), QStringLiteral("0.35"));
    EXPECT_EQ(Attr("c_CodigoPostal_Parte_1", "20000", "DstStartTime"), QStringLiteral("02:00:00"));
    // The dates the program stamps must keep this digit layout under the comma settings.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(Attr("c_Moneda", "MXN", "CreationDate"))
                    .hasMatch());
    // And the file reads back under the same settings: a second run adds nothing.
    const QByteArray first = ReadBytes(Target());
    // A second run reads the file back under the same settings. If any code failed to match, it
    // would be added again and the bytes would differ.
    UpdateCFDiCatalogs(Workbook(), Target(), nullptr);
    EXPECT_TRUE(ReadBytes(Target()) == first);
}

// The shared texts are re-indented, so whitespace appears between their elements. Codes and names
// must come out without it, and a second run must add nothing.
TEST_F(CatalogRulesTest, AWorkbookWithIndentedTextsAddsEachCodeOnceAndClean)
{
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {
        {QStringLiteral("G01"), QStringLiteral("Adquisición de mercancias"), QStringLiteral("Sí"), QStringLiteral("No")},
        {QStringLiteral("G02"), QStringLiteral("Devoluciones"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    // The workbook is written once here, and the Python script then rewrites its shared strings in
    // place.
    WriteCatalogWorkbook(Workbook(), Sheets);
    // The shared texts laid out again by a pretty-printer, as some writers leave them.
    RunPython(QStringLiteral(R"(
import sys, zipfile, shutil, xml.dom.minidom
path = sys.argv[1]
src = zipfile.ZipFile(path)
out = zipfile.ZipFile(path + '.tmp', 'w', zipfile.ZIP_DEFLATED)
for i in src.infolist():
    data = src.read(i.filename)
    if i.filename == 'xl/sharedStrings.xml':
        data = xml.dom.minidom.parseString(data).toprettyxml(indent='  ').encode('utf-8')
        assert b'\n  <si>\n    <t>G01</t>\n  </si>' in data, data
    out.writestr(i, data)
src.close(); out.close()
shutil.move(path + '.tmp', path)
)"),
              {Workbook()});
    // This calls UpdateCFDiCatalogs directly, because Run would write the workbook again over the
    // re-indented one.
    UpdateCFDiCatalogs(Workbook(), Target(), nullptr);
    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G02")}));
    EXPECT_EQ(Attr("c_UsoCFDI", "G01", "Name"), QStringLiteral("Adquisición de mercancias"));
    // "No", read through the re-indented shared text, still gives 0.
    EXPECT_EQ(Attr("c_UsoCFDI", "G01", "IsCompany"), QStringLiteral("0"));
    // H87 is the unit row DefaultCatalogSheets provides; it must come through unchanged too.
    EXPECT_EQ(XPathValues(Target(), Rows("c_ClaveUnidad") + QStringLiteral("/@Code")), QStringList{QStringLiteral("H87")});
    // Again: every code is there already, nothing is added.
    const QByteArray first = ReadBytes(Target());
    // An identical file shows that every code matched, whitespace and all.
    UpdateCFDiCatalogs(Workbook(), Target(), nullptr);
    EXPECT_TRUE(ReadBytes(Target()) == first);
}

// The data start wherever the heading is found, not at a fixed row.
TEST_F(CatalogRulesTest, TheDataStartAfterTheHeadingWhereverItStands)
{
    // The heading one row higher than the catalog expects, with a sub-heading row below it.
    TCatalogSheet& items = SheetOf(Sheets, QStringLiteral("c_ClaveProdServ"));
    // FirstRow 3 places the heading as the comment above describes. The first data row has no code
    // and only a third cell; the two products after it must still be read.
    items.FirstRow = 3;
    items.Rows = {{QJsonValue(), QJsonValue(), QStringLiteral("sub-heading")},
                  {10101500, QStringLiteral("Animales vivos de granja")},
                  {10101501, QStringLiteral("Gatos vivos")}};
    Run();
    EXPECT_EQ(XPathValues(Target(), Rows("c_ClaveProdServ") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("10101500"), QStringLiteral("10101501")}));
}

// The parent of a new product is the last existing code among its class, family and segment, that
// is, the code with its last two, four or six digits zeroed.
TEST_F(CatalogRulesTest, NewProductsGetTheirGroupsAsParentsLevelByLevel)
{
    // The seed's 50101501 carries ParentID 99, which points to no row. It must keep that value,
    // because rows already in the file are never changed.
    WriteBytes(Target(), SeedFile(SeedCatalog("c_ClaveProdServ", SeedRow("CFDiItem", 3, "50000000") +
                                                                      SeedRow("CFDiItem", 4, "50101501", QStringLiteral(" ParentID=\"99\"")))));
    // For 50101502 the candidates are 50101500, 50100000 and 50000000. All of them exist, and
    // segment 50000000 (seed ID 3) wins. 51101500 has no family row, so it gets segment 51000000.
    SheetOf(Sheets, QStringLiteral("c_ClaveProdServ")).Rows = {
        {QStringLiteral("50101501"), QStringLiteral("Cargado")},  {QStringLiteral("50100000"), QStringLiteral("Familia")},
        {QStringLiteral("50101500"), QStringLiteral("Clase")},    {QStringLiteral("50101502"), QStringLiteral("Producto")},
        {QStringLiteral("51000000"), QStringLiteral("Segmento")}, {QStringLiteral("51101500"), QStringLiteral("Clase sin familia")},
        {QStringLiteral("60101500"), QStringLiteral("Clase sola")}, {QStringLiteral("60101501"), QStringLiteral("Producto")}};
    // New rows get their IDs only in this run, so the expected parents are looked up afterwards.
    Run();
    const QString segment51 = Attr("c_ClaveProdServ", "51000000", "ID");
    const QString class60 = Attr("c_ClaveProdServ", "60101500", "ID");
    // Several cases compare against these IDs; an empty one would make those checks pass by
    // accident.
    ASSERT_FALSE(segment51.isEmpty());
    struct TCase {
        const char* Code;
        QString Parent;
    };
    // A later level replaces an earlier one: below a segment, the segment wins.
    const TCase cases[] = {{"50100000", QStringLiteral("3")}, {"50101500", QStringLiteral("3")}, {"50101502", QStringLiteral("3")},
                           {"51101500", segment51},           {"51000000", QString()},           {"60101500", QString()},
                           {"60101501", class60},             {"50101501", QStringLiteral("99")}, {"50000000", QString()}};
    // An empty expected value means the row has no ParentID attribute.
    for (const TCase& c : cases)
        EXPECT_EQ(Attr("c_ClaveProdServ", c.Code, "ParentID"), c.Parent) << c.Code;
}

// A run that finds the file held by another live run is refused. A hold left by a process that has
// ended does not block the next run.
TEST_F(CatalogRulesTest, ASecondRunOnTheSameFileWhileTheFirstWorksIsRefused)
{
    // Two windows (or two copies of the program) merge two workbooks into one seed file: the
    // first has read the file and is about to save when the second runs. Had the second run,
    // the first would save over what it added, each saying it was done.
    WriteBytes(Target(), SeedFile(SeedCatalog("c_UsoCFDI", SeedRow("CFDiConcept", 1, "G01"))));
    // The two workbooks differ only in their new code (G09 or G10), so the result shows which runs
    // saved.
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {{QStringLiteral("G09"), QStringLiteral("Nueve"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    const QString first = Dir.filePath(QStringLiteral("primero.xlsx"));
    WriteCatalogWorkbook(first, Sheets);
    SheetOf(Sheets, QStringLiteral("c_UsoCFDI")).Rows = {{QStringLiteral("G10"), QStringLiteral("Diez"), QStringLiteral("Sí"), QStringLiteral("Sí")}};
    const QString second = Dir.filePath(QStringLiteral("segundo.xlsx"));
    WriteCatalogWorkbook(second, Sheets);

    // `saving` tells this thread that the first run has reached its save. `goOn` keeps the first
    // run waiting there until the second run has been tried.
    std::promise<void> saving;
    std::promise<void> goOn;
    std::shared_future<void> mayGoOn = goOn.get_future().share();
    // The first run goes on its own thread so it can be paused inside its progress callback.
    std::thread firstRun([&] {
        UpdateCFDiCatalogs(first, Target(), [&](const QString& text, int, int) {
            // This progress text marks the step before saving. The first run waits here while it
            // still holds the file.
            if (text == QLatin1String("Save xml files...")) {
                saving.set_value();
                mayGoOn.wait();
            }
        });
    });
    // A 60-second bound. On a timeout the second run is skipped, and the test fails only after the
    // first run has been released and joined.
    const bool reached = saving.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    QString refusal;
    if (reached) {
        try {
            // Expected to throw, since the first run still holds the target.
            UpdateCFDiCatalogs(second, Target(), nullptr);
        } catch (const Exception& e) {
            refusal = e.Message();
        }
    }
    // Released in every case, so the first run can save and join does not wait forever.
    goOn.set_value();
    firstRun.join();
    // Checked after the join, because an ASSERT returns from the test, and destroying a
    // still-joinable std::thread calls std::terminate.
    ASSERT_TRUE(reached) << "the first run never came to its save";
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The catalogs file \"%1\" is being updated by another run").arg(Target())))
        << qPrintable(refusal);
    // Only G09 is present: the refused run wrote nothing, and the first run's save was not
    // overwritten.
    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G09")}));

    // A run killed with -9 leaves its hold behind; the next run sees that its holder is gone. (The
    // hold as this program writes it, its process one that has ended.)
    {
        // A real QLockFile writes a hold in Qt's own layout; only its first line is replaced
        // below.
        QLockFile sample(Dir.filePath(QStringLiteral("sample.lock")));
        ASSERT_TRUE(sample.tryLock(0));
        QByteArray hold = ReadBytes(Dir.filePath(QStringLiteral("sample.lock")));
        sample.unlock();
        // Everything before the first newline is the holder's process number; the rest is kept as
        // Qt wrote it.
        const qsizetype endOfPid = hold.indexOf('\n');
        ASSERT_GT(endOfPid, 0) << hold.constData();
        // The number of a process that has ended.
        QProcess dead;
        // sh prints its own process number and exits, so once it has finished that number names an
        // ended process.
        dead.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        ASSERT_TRUE(dead.waitForFinished(30000));
        const QByteArray pid = dead.readAllStandardOutput().trimmed();
        ASSERT_FALSE(pid.isEmpty());
        // Signal 0 sends nothing and only checks whether the process exists; nonzero means the
        // number cannot be reached.
        ASSERT_NE(::kill(pid.toInt(), 0), 0) << "the process " << pid.constData() << " still runs";
        // A stale hold beside the target. The next run must take it as free and remove it, as the
        // listing below checks.
        WriteBytes(Target() + QStringLiteral(".lock"), pid + hold.mid(endOfPid));
    }

    // Run again once the first has ended, the second adds its code.
    UpdateCFDiCatalogs(second, Target(), nullptr);
    // G10 follows G01 and G09: this run read the file the first run saved.
    EXPECT_EQ(XPathValues(Target(), Rows("c_UsoCFDI") + QStringLiteral("/@Code")),
              (QStringList{QStringLiteral("G01"), QStringLiteral("G09"), QStringLiteral("G10")}));
    // QDir::Hidden also lists dot-files, so no lock or temporary copy of any name beginning with
    // the target's is left.
    EXPECT_EQ(QDir(Dir.path()).entryList({QStringLiteral("CFDiCatalogs.xml*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("CFDiCatalogs.xml")});
}

// Each failure must throw an Exception with a telling message, leave the seed's bytes untouched,
// and leave no extra file beside the target.
TEST_F(CatalogRulesTest, AFailedRunLeavesTheSeedFileAsItWas)
{
    const QByteArray seed = SeedFile(SeedCatalog("c_UsoCFDI", SeedRow("CFDiConcept", 1, "G01")));
    // Plain text given an .xls name.
    const QString notAWorkbook = Dir.filePath(QStringLiteral("notas.xls"));
    WriteBytes(notAWorkbook, QByteArray("c_UsoCFDI;G01\n"));
    const QString halfWorkbook = Dir.filePath(QStringLiteral("mitad.xls"));
    // Cutting a real edition in half leaves a file that begins like a workbook but cannot be read
    // through.
    const QByteArray edition = ReadBytes(CatalogEdition("catCFDI-2021-03.xls"));
    WriteBytes(halfWorkbook, edition.left(edition.size() / 2));

    struct TCase {
        const char* Name;
        std::function<void(CatalogRulesTest&)> Prepare;
        // Cases that use another workbook still write the test's own workbook first, so the target
        // is the only variable.
        QString Source;  // the test's workbook when empty
        // Written as the seed before the run and compared byte for byte after it.
        QByteArray Target;
        // A part the error message must contain, not the whole message.
        const char* Message;
    };
    // The first case drops the second default sheet, and its message names c_Moneda. The row case
    // puts "x" in a border cell, where an integer is expected.
    const QList<TCase> cases{
        {"a sheet missing", [](CatalogRulesTest& t) { t.Sheets.removeAt(1); }, {}, seed, "WorkSheet not found: c_Moneda"},
        {"a row that cannot be read",
         [](CatalogRulesTest& t) { SheetOf(t.Sheets, QStringLiteral("c_CodigoPostal_Parte_2")).Rows = {ZipRow("64280", QStringLiteral("02:00"), QStringLiteral("x"))}; },
         {}, seed, "Row: 7\r\n'x' is not a valid integer value"},
        {"no workbook", nullptr, notAWorkbook, seed, "is not a workbook"},
        {"half a workbook", nullptr, halfWorkbook, seed, "is damaged"},
        {"a missing workbook", nullptr, QStringLiteral("/nonexistent/catCFDI.xls"), seed, "Cannot open the workbook"},
        {"a folder for a workbook", nullptr, QStringLiteral("/"), seed, "workbook"},
        {"a seed file that is no XML", nullptr, {}, QByteArray("<data>\r\n  <c_UsoCFDI>\r\n</data>"), "is not well-formed XML"},
        {"a seed file without data", nullptr, {}, QByteArray("<catalogos/>"), "has no \"data\" element"},
        {"a stored date that is no date", nullptr, {},
         SeedFile(SeedCatalog("c_UsoCFDI", SeedRow("CFDiConcept", 1, "G01").replace(QStringLiteral("2020-01-02 03:04:05"), QStringLiteral("ayer")))),
         "cannot be read (CreationDate=\"ayer\")"},
    };
    // Every case runs in the same folder, so each one rewrites both the workbook and the target.
    for (const TCase& c : cases) {
        // SCOPED_TRACE adds the case name to every failure reported inside this iteration.
        SCOPED_TRACE(c.Name);
        // Reset because a Prepare function may have edited Sheets in an earlier case.
        Sheets = DefaultCatalogSheets();
        if (c.Prepare)
            c.Prepare(*this);
        WriteCatalogWorkbook(Workbook(), Sheets);
        WriteBytes(Target(), c.Target);
        try {
            UpdateCFDiCatalogs(c.Source.isEmpty() ? Workbook() : c.Source, Target(), nullptr);
            // Reaching this line means the run returned without an error.
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Message))) << e.Message().toStdString();
        }
        // The seed must be byte-identical after the failure, including the malformed ones.
        EXPECT_TRUE(ReadBytes(Target()) == c.Target);
        // The target is the only file left: no lock and no half-written copy.
        EXPECT_EQ(QDir(Dir.path()).entryList({QStringLiteral("CFDiCatalogs.xml*")}, QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("CFDiCatalogs.xml")});
    }

    // Without a seed file a failed run leaves none; a target that cannot be written is named.
    QFile::remove(Target());
    // Drops c_Moneda, as in the first case, so the run fails with no seed file in place.
    Sheets.removeAt(1);
    // Run writes the workbook without c_Moneda, so the update throws.
    EXPECT_THROW(Run(), Exception);
    // A failed run must not create a target it did not find.
    EXPECT_FALSE(QFile::exists(Target()));
    // Back to the full sheets, so the only fault left is the target path.
    Sheets = DefaultCatalogSheets();
    WriteCatalogWorkbook(Workbook(), Sheets);
    // A plain file stands where the target's folder should be, so the target cannot be written.
    WriteBytes(Dir.filePath(QStringLiteral("archivo")), QByteArray("no folder"));
    try {
        // The workbook is sound; the run must fail only when it writes.
        UpdateCFDiCatalogs(Workbook(), Dir.filePath(QStringLiteral("archivo/CFDiCatalogs.xml")), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QLatin1String("Cannot write the catalogs file"))) << e.Message().toStdString();
    }
}

}  // namespace
