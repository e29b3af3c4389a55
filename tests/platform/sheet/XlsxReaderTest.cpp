// The .xlsx reader against workbooks that tools we did not write made: openpyxl for the usual
// cells, and parts laid out by hand (with Python's zipfile) for the forms openpyxl never writes.
#include "platform/core/DateUtils.h"
#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsxReader.h"
#include "support/PythonOracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Fixture for tests that write workbooks: each test gets a fresh temporary directory, and Path
// names a file inside it, so every generated workbook is removed once the test ends.
class XlsxReaderTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path(const QString& name) const { return Dir.filePath(name); }
};

// Indexes in the checks are zero-based (row, column), so 'A3' is (2, 0), 'H3' is (2, 7) and the
// fill-only 'K9' is (8, 10).
TEST_F(XlsxReaderTest, ReadsTheCellsOpenpyxlWrites)
{
    const QString file = Path(QStringLiteral("filled.xlsx"));
    // The script receives the target path as sys.argv[1] and must have finished writing before the
    // reader opens the file.
    RunPython(QStringLiteral(R"(
import sys, datetime, openpyxl
from openpyxl.styles import PatternFill
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data 1'
ws['A1'] = 'Process:'; ws['B1'] = 'ExportItems'
ws['A3'] = 'Camisa azul'
ws['B3'] = 7501234567890
ws['C3'] = datetime.datetime(2024, 3, 5, 10, 30, 15)
ws['D3'] = 1234.5
ws['D3'].number_format = '#,##0.00'
ws['E3'] = True
ws['F3'] = datetime.date(1900, 1, 1)
ws['G3'] = 0.125
ws['G3'].number_format = '0.0%'
ws['H3'] = 1234567890123456
# Formatting without values must not count as used cells.
ws['K9'].fill = PatternFill('solid', fgColor='FF0000')
ws2 = wb.create_sheet('Data 2')
ws2['A1'] = 'second'
wb.create_sheet('Empty')
wb.save(sys.argv[1])
)"),
              {file});

    const TWorkbook wb = ReadXlsxWorkbook(file);
    // ASSERT rather than EXPECT, so a short sheet list stops the test before Sheets[1] and
    // Sheets[2] are indexed.
    ASSERT_EQ(wb.SheetCount(), 3);
    EXPECT_EQ(wb.Sheets[0].Name(), QStringLiteral("Data 1"));
    EXPECT_EQ(wb.Sheets[1].Name(), QStringLiteral("Data 2"));
    EXPECT_EQ(wb.Sheets[2].Name(), QStringLiteral("Empty"));
    EXPECT_FALSE(wb.Date1904);

    const TSheet& s = wb.Sheets[0];
    // Three rows because row 3 holds the last value, even though row 2 is empty; eight columns
    // because H is the rightmost value, and the fill at K9 widens nothing.
    EXPECT_EQ(s.RowCount(), 3);
    EXPECT_EQ(s.ColCount(), 8);
    EXPECT_EQ(wb.Sheets[2].RowCount(), 0);
    // K9 is stored as a Blank cell, carrying its format but no value, so HasValue is false there,
    // just as it is for the empty row 2.
    EXPECT_EQ(s.Cell(8, 10).Kind, TCellKind::Blank);
    EXPECT_FALSE(s.HasValue(8, 10));
    EXPECT_FALSE(s.HasValue(1, 0));

    EXPECT_EQ(s.Value(0, 1).ToString(), QStringLiteral("ExportItems"));
    EXPECT_EQ(s.Value(2, 0).ToString(), QStringLiteral("Camisa azul"));
    // A large integer keeps every digit, never an exponent.
    EXPECT_EQ(s.Cell(2, 1).Kind, TCellKind::Integer);
    // DisplayText under the General format must also give all 13 digits, not an exponent form.
    EXPECT_EQ(s.Value(2, 1).ToString(), QStringLiteral("7501234567890"));
    EXPECT_EQ(s.DisplayText(2, 1), QStringLiteral("7501234567890"));
    EXPECT_EQ(s.Value(2, 7).ToString(), QStringLiteral("1234567890123456"));
    // A number under a date format is a date-time, read from the number itself.
    ASSERT_EQ(s.Cell(2, 2).Kind, TCellKind::Date);
    EXPECT_TRUE(s.Value(2, 2).IsDate());
    // Compared through Val, the encoded date-time number, so the stored cell equals what
    // EncodeDateTime gives for the same instant, seconds included.
    EXPECT_DOUBLE_EQ(s.Value(2, 2).ToDateTime().Val, EncodeDateTime(2024, 3, 5, 10, 30, 15, 0).Val);
    EXPECT_EQ(s.DisplayText(2, 2), QStringLiteral("2024-03-05 10:30:15"));
    // The first day of the 1900 date system must come back as that exact date.
    EXPECT_DOUBLE_EQ(s.Value(2, 5).ToDateTime().Val, EncodeDate(1900, 1, 1).Val);
    EXPECT_DOUBLE_EQ(s.Value(2, 3).ToDouble(), 1234.5);
    // '#,##0.00' groups thousands and keeps two decimals: 1234.5 becomes "1,234.50".
    EXPECT_EQ(s.DisplayText(2, 3), QStringLiteral("1,234.50"));
    EXPECT_EQ(s.FormatCode(2, 3), QStringLiteral("#,##0.00"));
    EXPECT_EQ(s.Value(2, 4).Type(), TVarType::Boolean);
    EXPECT_TRUE(s.Value(2, 4).ToBool());
    // '0.0%' scales by 100 and keeps one decimal: 0.125 becomes "12.5%".
    EXPECT_EQ(s.DisplayText(2, 6), QStringLiteral("12.5%"));
}

// A workbook written part by part: shared strings with rich runs and phonetic text, escapes,
// inline strings, cached formula texts, errors, ISO dates, cells without references, the 1904
// date system and a custom format.
const char* const HandMadeScript = R"PY(
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
parts = {
 '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
 '_rels/.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="book/main.xml"/></Relationships>',
 'book/main.xml': '<?xml version="1.0"?><workbook ' + ns + '><workbookPr date1904="1"/><sheets><sheet name="Hoja Uno" sheetId="7" r:id="rA"/><sheet name="Dos" sheetId="2" r:id="rB"/></sheets></workbook>',
 'book/_rels/main.xml.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/book/s/two.xml"/><Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="s/one.xml"/><Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
 'book/strings.xml': '<?xml version="1.0"?><sst ' + ns + '><si><t>plain</t></si><si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space="preserve">text </t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si><si><t>line_x000D_break</t></si><si><t/></si></sst>',
 'book/styles.xml': '<?xml version="1.0"?><styleSheet ' + ns + '><numFmts count="1"><numFmt numFmtId="170" formatCode="dd/mm/yyyy"/></numFmts><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="170"/><xf numFmtId="49"/></cellXfs></styleSheet>',
 'book/s/one.xml': '<?xml version="1.0"?><worksheet ' + ns + '><sheetData>'
   '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>'
   '<row r="2"><c t="inlineStr"><is><r><t>in</t></r><r><t>line</t></r></is></c><c t="str"><f>A1</f><v>cached</v></c><c t="e"><v>#DIV/0!</v></c><c t="b"><v>0</v></c></row>'
   '<row r="4"><c r="B4" s="1"><v>0</v></c><c r="C4" s="1" t="d"><v>2023-12-31T06:00:00</v></c><c r="E4" s="2"><v>42</v></c><c r="F4" s="1"/></row>'
   '</sheetData></worksheet>',
 'book/s/two.xml': '<?xml version="1.0"?><worksheet ' + ns + '><sheetData/></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)PY";

// A workbook of one sheet "Data 1" whose sheetData is sys.argv[2].
const char* const OneSheetScript = R"PY(
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
parts = {
 '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
 '_rels/.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
 'xl/workbook.xml': '<?xml version="1.0"?><workbook ' + ns + '><sheets><sheet name="Data 1" sheetId="1" r:id="rA"/></sheets></workbook>',
 'xl/_rels/workbook.xml.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="s1.xml"/></Relationships>',
 'xl/s1.xml': '<?xml version="1.0"?><worksheet ' + ns + '><sheetData>' + sys.argv[2] + '</sheetData></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)PY";

// Case i is written as cell A of row i + 1, so it is read back at (i, 0); whole numbers inside the
// signed 64-bit range must stay Integer with every digit, and those past it become Number.
TEST_F(XlsxReaderTest, WholeNumbersOfTheWhole64BitRangeStayExact)
{
    struct TCase {
        const char* Stored;
        TCellKind Kind;
        // nullptr when only the kind is checked, since a Number past the range cannot show every
        // digit.
        const char* Text;
    };
    const TCase cases[] = {
        {"-9223372036854775807", TCellKind::Integer, "-9223372036854775807"},
        {"-9223372036854775808", TCellKind::Integer, "-9223372036854775808"},
        {"9223372036854775807", TCellKind::Integer, "9223372036854775807"},
        {"-1000000000000000001", TCellKind::Integer, "-1000000000000000001"},
        // Past the range: a number, as a spreadsheet program would have it.
        {"9223372036854775808", TCellKind::Number, nullptr},
        {"-99999999999999999999", TCellKind::Number, nullptr},
    };
    QString cells;
    // Builds the sheetData rows by hand, for example <row r="1"><c
    // r="A1"><v>-9223372036854775807</v></c></row>, because the stored text must reach the reader
    // exactly as written.
    for (int i = 0; i < int(std::size(cases)); ++i)
        cells += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c></row>").arg(i + 1).arg(QLatin1String(cases[i].Stored));
    const QString file = Path(QStringLiteral("limits.xlsx"));
    // OneSheetScript takes the path as sys.argv[1] and these rows as sys.argv[2], which it places
    // inside sheetData.
    RunPython(QString::fromUtf8(OneSheetScript), {file, cells});
    const TWorkbook wb = ReadXlsxWorkbook(file);
    ASSERT_EQ(wb.SheetCount(), 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // Each failure is labelled with the stored text, so the failing limit can be told apart.
        SCOPED_TRACE(cases[i].Stored);
        const TSheet& s = wb.Sheets[0];
        EXPECT_EQ(s.Cell(i, 0).Kind, cases[i].Kind);
        if (cases[i].Text) {
            EXPECT_EQ(s.Value(i, 0).ToString(), QLatin1String(cases[i].Text));
        }
    }
}

// The relationships list the sheets in reverse order, with one absolute target, and the sheetIds
// are 7 and 2; the sheet order checked below follows the workbook's sheets list alone.
TEST_F(XlsxReaderTest, ReadsTheFormsOfThePartsThatOpenpyxlDoesNotWrite)
{
    const QString file = Path(QStringLiteral("handmade.xlsx"));
    RunPython(QString::fromUtf8(HandMadeScript), {file});
    const TWorkbook wb = ReadXlsxWorkbook(file);
    ASSERT_EQ(wb.SheetCount(), 2);
    EXPECT_EQ(wb.Sheets[0].Name(), QStringLiteral("Hoja Uno"));
    EXPECT_EQ(wb.Sheets[1].Name(), QStringLiteral("Dos"));
    // Set by date1904="1" in workbookPr; it shifts how every date serial in this workbook is read.
    EXPECT_TRUE(wb.Date1904);

    const TSheet& s = wb.Sheets[0];
    EXPECT_EQ(s.Value(0, 0).ToString(), QStringLiteral("plain"));
    // "rich " has no xml:space="preserve": its blank at the end is layout, not text.
    EXPECT_EQ(s.Value(0, 1).ToString(), QStringLiteral("richtext "));
    // The _x000D_ escape in the stored string becomes a carriage return.
    EXPECT_EQ(s.Value(0, 2).ToString(), QStringLiteral("line\rbreak"));
    // An empty shared string is no value.
    EXPECT_FALSE(s.HasValue(0, 3));
    // Row 2 cells have no r attribute, so each takes the next column: A2 to D2 are (1, 0) to (1,
    // 3); the inline string's two runs join as "in" + "line".
    EXPECT_EQ(s.Value(1, 0).ToString(), QStringLiteral("inline"));
    // A t="str" formula cell yields its cached <v> text; the formula itself is not evaluated.
    EXPECT_EQ(s.Value(1, 1).ToString(), QStringLiteral("cached"));
    EXPECT_EQ(s.Cell(1, 2).Kind, TCellKind::Error);
    EXPECT_EQ(s.DisplayText(1, 2), QStringLiteral("#DIV/0!"));
    EXPECT_FALSE(s.Value(1, 3).ToBool());
    EXPECT_EQ(s.Value(1, 3).Type(), TVarType::Boolean);
    // Day 0 of the 1904 system.
    EXPECT_DOUBLE_EQ(s.Value(3, 1).ToDateTime().Val, EncodeDate(1904, 1, 1).Val);
    EXPECT_EQ(s.DisplayText(3, 1), QStringLiteral("01/01/1904"));
    // A t="d" cell holds ISO text rather than a serial, and it is read as a date-time.
    EXPECT_DOUBLE_EQ(s.Value(3, 2).ToDateTime().Val, EncodeDateTime(2023, 12, 31, 6, 0, 0, 0).Val);
    EXPECT_EQ(s.DisplayText(3, 4), QStringLiteral("42"));
    // Style 2 uses built-in numFmtId 49, which FormatCode reports as "@", so 42 shows as plain
    // "42".
    EXPECT_EQ(s.FormatCode(3, 4), QStringLiteral("@"));
    // F4 has a style but no <v>, so it is kept as Blank.
    EXPECT_EQ(s.Cell(3, 5).Kind, TCellKind::Blank);
    // Row 3 never appears, but row 4 is the last one, so there are four rows; E4 is the rightmost
    // value and the blank F4 adds no fifth-plus column.
    EXPECT_EQ(s.RowCount(), 4);
    EXPECT_EQ(s.ColCount(), 5);
    // The second sheet, reached through the absolute target /book/s/two.xml, has an empty
    // sheetData and so no rows.
    EXPECT_EQ(wb.Sheets[1].RowCount(), 0);
}

// Blank cells in the last column keep their format but do not widen ColCount; a column never
// written, such as 8000, reads as Empty rather than Blank.
TEST_F(XlsxReaderTest, FormattedEmptyCellsInTheLastColumnAreKeptWithoutFillingTheRows)
{
    // 2,000 rows with a number in A and a formatted empty cell in XFD, the last column there is.
    const QString file = Path(QStringLiteral("far.xlsx"));
    RunPython(QStringLiteral("import sys, openpyxl\n"
                             "wb = openpyxl.Workbook()\n"
                             "ws = wb.active\n"
                             "for r in range(1, 2001):\n"
                             "    ws.cell(row=r, column=1, value=r)\n"
                             "    ws.cell(row=r, column=16384).number_format = '0.00'\n"
                             "wb.save(sys.argv[1])\n"),
              {file});
    const TWorkbook wb = ReadXlsxWorkbook(file);
    ASSERT_EQ(wb.SheetCount(), 1);
    const TSheet& s = wb.Sheets[0];
    EXPECT_EQ(s.RowCount(), 2000);
    EXPECT_EQ(s.ColCount(), 1);
    // Samples the first, a middle and the last of the 2,000 rows.
    for (int r : {0, 999, 1999}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(s.Value(r, 0).ToString(), QString::number(r + 1));
        EXPECT_EQ(s.Cell(r, 16383).Kind, TCellKind::Blank);
        EXPECT_EQ(s.FormatCode(r, 16383), QStringLiteral("0.00"));
        EXPECT_EQ(s.Cell(r, 8000).Kind, TCellKind::Empty);
    }
}

// Exercises TSheet with no file: cells set far apart and out of order must all be found, and a
// second SetCell at the same place replaces the first.
TEST(SheetTest, CellsGoAnywhereInAnyOrderAndAreFoundAgain)
{
    TSheet s(QStringLiteral("H"));
    // Add returns the index of the format code; a cell whose Format holds that index gets "0.00"
    // back from FormatCode.
    const quint16 money = s.Formats().Add(QStringLiteral("0.00"));
    // As a reader would put them (row by row), then out of order, then replaced.
    s.SetCell(0, 2, TSheetCell::FromText(QStringLiteral("c1")));
    s.SetCell(0, 16383, TSheetCell::FromInteger(7));
    s.SetCell(5, 0, TSheetCell::FromNumber(1.5));
    // The last row of the grid (1,048,576 rows), with a value, so it sets RowCount.
    s.SetCell(1048575, 3, TSheetCell::FromBoolean(true));
    s.SetCell(0, 0, TSheetCell::FromText(QStringLiteral("a1")));
    s.SetCell(3, 9, TSheetCell::FromText(QStringLiteral("j4")));
    s.SetCell(0, 2, TSheetCell::FromText(QStringLiteral("c1 again")));
    TSheetCell blank;
    blank.Kind = TCellKind::Blank;
    blank.Format = money;
    // A Blank placed far beyond the grid is still stored and found, but it must not change the
    // counts.
    s.SetCell(2000000, 20000, blank);

    struct TCase {
        int Row;
        int Col;
        QString Text;  // "" for no value
    };
    // Includes the neighbours of stored cells, a row never touched and negative indexes; each of
    // these must report no value.
    const TCase cases[] = {
        {0, 0, QStringLiteral("a1")},   {0, 1, QString()},         {0, 2, QStringLiteral("c1 again")},
        {0, 16383, QStringLiteral("7")}, {3, 9, QStringLiteral("j4")}, {3, 8, QString()},
        {4, 0, QString()},              {5, 0, QStringLiteral("1.5")}, {1048575, 3, QStringLiteral("True")},
        {1048575, 4, QString()},         {-1, 0, QString()},          {0, -1, QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Row << ", " << c.Col);
        // HasValue must be true exactly where a text is expected.
        EXPECT_EQ(s.HasValue(c.Row, c.Col), !c.Text.isEmpty());
        if (!c.Text.isEmpty()) {
            EXPECT_EQ(s.Value(c.Row, c.Col).ToString(), c.Text);
        }
    }
    EXPECT_EQ(s.Cell(2000000, 20000).Kind, TCellKind::Blank);
    EXPECT_EQ(s.FormatCode(2000000, 20000), QStringLiteral("0.00"));
    // A blank cell does not count.
    EXPECT_EQ(s.RowCount(), 1048576);
    EXPECT_EQ(s.ColCount(), 16384);
}

// Each bad input must raise ESheetError whose message holds the expected phrase and the file's own
// path.
TEST_F(XlsxReaderTest, RefusesWhatIsNoWorkbookWithAMessageNamingTheFile)
{
    const QString good = Path(QStringLiteral("good.xlsx"));
    RunPython(QString::fromUtf8(HandMadeScript), {good});
    // Bytes of a valid workbook, so that "cut short" can keep exactly its first half.
    const QByteArray zipBytes = ReadBytes(good);

    struct TCase {
        const char* Name;
        // Empty when Script is set; the script then writes the file instead.
        QByteArray Bytes;  // empty with Script: made by the script
        const char* Script;
        const char* Expected;
    } cases[] = {
        {"text file", "Código,Descripción\r\n1,uno\r\n", nullptr, "is not an .xlsx workbook (not a zip archive)"},
        {"empty file", QByteArray(), nullptr, "is not an .xlsx workbook (not a zip archive)"},
        {"cut short", zipBytes.left(zipBytes.size() / 2), nullptr, "is not an .xlsx workbook (not a zip archive)"},
        {"zip without a workbook", QByteArray(),
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('readme.txt', 'hola')",
         "is not an .xlsx workbook (it holds no workbook part)"},
        {"damaged sheet", QByteArray(),
         "import sys, zipfile\n"
         "src = zipfile.ZipFile(sys.argv[2])\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for i in src.infolist():\n"
         "        data = src.read(i.filename)\n"
         "        if i.filename == 'book/s/one.xml': data = data[:200]\n"
         "        z.writestr(i.filename, data)\n",
         "is damaged (book/s/one.xml)"},
        {"shared string out of range", QByteArray(),
         "import sys, zipfile\n"
         "src = zipfile.ZipFile(sys.argv[2])\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    for i in src.infolist():\n"
         "        data = src.read(i.filename)\n"
         "        if i.filename == 'book/s/one.xml': data = data.replace(b'<v>3</v>', b'<v>99</v>')\n"
         "        z.writestr(i.filename, data)\n",
         "names shared string \"99\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QString::fromUtf8(c.Name) + QStringLiteral(".xlsx"));
        // A script receives the case's path as sys.argv[1] and the valid workbook as sys.argv[2],
        // copying it part by part with one part changed.
        if (c.Script)
            RunPython(QString::fromUtf8(c.Script), {file, good});
        else
            WriteBytes(file, c.Bytes);
        // Reading without any error counts as a failure; only ESheetError is caught, so any other
        // exception type ends the test.
        try {
            ReadXlsxWorkbook(file);
            ADD_FAILURE() << "read without an error";
        } catch (const ESheetError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Expected))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().contains(file)) << qPrintable(e.Message());
        }
    }
    // A path that does not exist also raises ESheetError; its message is not checked here.
    EXPECT_THROW(ReadXlsxWorkbook(Path(QStringLiteral("missing.xlsx"))), ESheetError);
}

// IsDateFormat decides whether each value is handled as a 1900-system date serial or as a plain
// number, then FormatCellText renders it under the code.
TEST(NumberFormatTest, ShowsNumbersAsASpreadsheetProgramDoes)
{
    struct TCase {
        double Value;
        const char* Code;
        const char* Expected;
    } cases[] = {
        {1234.5, "General", "1234.5"},
        {7501234567890.0, "General", "7501234567890"},
        {0.1 + 0.2, "General", "0.3"},
        {1234.567, "0.00", "1234.57"},
        {-1234.567, "#,##0.00", "-1,234.57"},
        {-1234.567, "#,##0.00;(#,##0.00)", "(1,234.57)"},
        {0, "#,##0.00;(#,##0.00);\"-\"", "-"},
        {1234567, "#,##0,", "1,235"},
        {0.256, "0%", "26%"},
        {12345.678, "0.00E+00", "1.23E+04"},
        {5, "\"Qty: \"0", "Qty: 5"},
        {5, "[Red]0_);(0)", "5 "},
        {1500, "[$$-80A]#,##0.00", "$1,500.00"},
        {45356.4375, "yyyy-mm-dd hh:mm", "2024-03-05 10:30"},
        {45356.4375, "d/m/yy", "5/3/24"},
        {45356.75, "h:mm AM/PM", "6:00 PM"},
        {45356.0, "dd/mm/yyyy", "05/03/2024"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {0.000694444444444444, "mm:ss", "01:00"},
    };
    // For example, 45356.4375 has a fraction of 0.4375 day, which is 10.5 hours, so it shows as
    // 10:30; 0.75 day is 18:00, shown as "6:00 PM"; [h] lets the 1.5 days run to 36 hours.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        const bool isDate = IsDateFormat(QString::fromUtf8(c.Code));
        // Date codes need a date cell built from the serial, because a number cell under a date
        // code is not the path the reader takes.
        const TSheetCell cell = isDate ? TSheetCell::FromDate(SheetSerialToDateTime(c.Value, false), 1)
                                       : TSheetCell::FromNumber(c.Value, 1);
        EXPECT_EQ(FormatCellText(cell, QString::fromUtf8(c.Code)), QString::fromUtf8(c.Expected));
    }
    // "0.00E+00" and the quoted "day" must not count as dates, since letters inside quotes are
    // literal text.
    EXPECT_FALSE(IsDateFormat(QStringLiteral("General")));
    EXPECT_FALSE(IsDateFormat(QStringLiteral("0.00E+00")));
    EXPECT_FALSE(IsDateFormat(QStringLiteral("\"day\" 0")));
    // Built-in format 14 must be recognised as a date format.
    EXPECT_TRUE(IsDateFormat(BuiltInNumberFormat(14)));
    // "@" stands for the text itself, with the quoted parts printed around it.
    EXPECT_EQ(FormatCellText(TSheetCell::FromText(QStringLiteral("abc")), QStringLiteral("\"<\"@\">\"")),
              QStringLiteral("<abc>"));
    // Under General a true boolean shows as "TRUE", unlike Value().ToString, which gives "True".
    EXPECT_EQ(FormatCellText(TSheetCell::FromBoolean(true), QStringLiteral("General")), QStringLiteral("TRUE"));
}

}  // namespace
