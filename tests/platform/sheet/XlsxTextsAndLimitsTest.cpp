// What the .xlsx reader takes from a file that a writer laid out in its own way, and what it
// refuses to be asked for: texts of pretty-printed parts against xlrd and openpyxl, hostile files
// with the time and the peak memory they cost, date serials past the calendar, cells stored in any
// order, and the writer's escapes read back by xlrd.
#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsxReader.h"
#include "platform/sheet/XlsxWriter.h"
#include "support/PythonOracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A workbook of one sheet "Data 1": sys.argv[2] the sheet's part, sys.argv[3] the shared strings
// part (both without the root element), sys.argv[4] the number format of style 1.
const char* const PartsScript = R"PY(
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
parts = {
 '[Content_Types].xml': '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/s1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>',
 '_rels/.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
 'xl/workbook.xml': '<?xml version="1.0"?><workbook ' + ns + '><sheets><sheet name="Data 1" sheetId="1" r:id="rA"/></sheets></workbook>',
 'xl/_rels/workbook.xml.rels': '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="s1.xml"/><Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
 'xl/styles.xml': '<?xml version="1.0"?><styleSheet ' + ns + '><numFmts count="1"><numFmt numFmtId="170" formatCode="' + sys.argv[4] + '"/></numFmts><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="170" applyNumberFormat="1"/></cellXfs></styleSheet>',
 'xl/sharedStrings.xml': '<?xml version="1.0" encoding="UTF-8"?>\n<sst ' + ns + '>' + sys.argv[3] + '</sst>',
 'xl/s1.xml': '<?xml version="1.0"?><worksheet ' + ns + '><sheetData>' + sys.argv[2] + '</sheetData></worksheet>',
}
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)PY";

// Every cell as xlrd and openpyxl read it: [row, col, xlrd's type, xlrd's value, openpyxl's value].
QJsonArray OracleCells(const QString& file)
{
    // xlrd counts rows and columns from 0 and openpyxl from 1, hence the +1; a value openpyxl
    // gives as neither text nor number (a date, or None) goes through str so that JSON can carry
    // it.
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, json, warnings, xlrd, openpyxl
warnings.simplefilter('ignore')
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = []
for r in range(s.nrows):
    for c in range(s.ncols):
        cell = s.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY:
            continue
        theirs = ws.cell(row=r + 1, column=c + 1).value
        cells.append([r, c, cell.ctype, cell.value, theirs if isinstance(theirs, (str, int, float)) else str(theirs)])
print(json.dumps(cells))
)PY"),
                                     {file});
    // Output that is not a JSON array gives an empty array, so a broken oracle shows up as a
    // failed size check in the caller.
    return QJsonDocument::fromJson(out).array();
}

// Each test gets its own temporary folder, so files of one test never meet another's.
class XlsxLimitsTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString Path(const QString& name) const { return Dir.filePath(name); }
    // The arguments reach PartsScript as sys.argv[1] to [4] in this order; dateFormat goes into
    // the formatCode attribute as it stands, and an empty strings gives an empty <sst>.
    QString Book(const QString& name, const QString& sheetData, const QString& strings = QString(),
                 const QString& dateFormat = QStringLiteral("yyyy-mm-dd"))
    {
        const QString file = Path(name);
        // Only the file matters here, so the script's output is dropped.
        RunPython(QString::fromUtf8(PartsScript), {file, sheetData, strings, dateFormat});
        return file;
    }
};

TEST_F(XlsxLimitsTest, TextsAreTheCharacterDataOfTheirTElementsAsXlrdReadsThem)
{
    // Shared strings as a pretty-printing writer lays them out: indented elements, a rich text in
    // runs with its phonetic reading, spaces kept by xml:space="preserve", a text whose own line
    // breaks are layout (no xml:space), an escaped blank at the start.
    const QString strings = QStringLiteral(R"(
  <si>
    <t>date midnight</t>
  </si>
  <si>
    <r>
      <t xml:space="preserve">G01 </t>
    </r>
    <r>
      <rPr><b/></rPr>
      <t>Adquisición</t>
    </r>
    <rPh sb="0" eb="1">
      <t>ふりがな</t>
    </rPh>
  </si>
  <si>
    <t xml:space="preserve">  con espacios  </t>
  </si>
  <si>
    <t>
      PZA
    </t>
  </si>
  <si>
    <t>_x0020_inicio</t>
  </si>
)");
    // Cells A1 to E1 point at the five shared strings by index 0 to 4; F1 is an inline string
    // whose <t> has layout blanks and line breaks around it but none inside.
    const QString file = Book(QStringLiteral("indented.xlsx"),
                              QStringLiteral("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                             "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c>"
                                             "<c r=\"E1\" t=\"s\"><v>4</v></c><c r=\"F1\" t=\"inlineStr\"><is>\n"
                                             "    <t>en línea</t>\n  </is></c></row>"),
                              strings);
    // The reader and both oracles open the same file, so any difference lies in how each takes the
    // text out of the XML.
    const TWorkbook wb = ReadXlsxWorkbook(file);
    const TSheet& s = wb.Sheets.at(0);
    const QJsonArray cells = OracleCells(file);
    // Six cells: the five shared strings and the inline one, and xlrd skips no cell as empty.
    ASSERT_EQ(cells.size(), 6);
    for (const QJsonValue& v : cells) {
        const QJsonArray c = v.toArray();
        const int col = c.at(1).toInt();
        SCOPED_TRACE(CellReference(0, col).toStdString());
        ASSERT_EQ(c.at(2).toInt(), 1);  // a text to xlrd
        // Value and DisplayText must both give xlrd's text, so a text cell shows exactly what it
        // holds.
        EXPECT_EQ(s.Value(0, col).ToString(), c.at(3).toString());
        EXPECT_EQ(s.DisplayText(0, col), c.at(3).toString());
        // openpyxl agrees where the blanks lie between elements; it keeps a <t>'s own line breaks
        // and does not decode escapes.
        if (col != 3 && col != 4) {
            EXPECT_EQ(s.Value(0, col).ToString(), c.at(4).toString());
        }
    }
    EXPECT_EQ(s.Value(0, 0).ToString(), QStringLiteral("date midnight"));
    // The two runs are joined ("G01 " keeps its blank through xml:space), and the <rPh> phonetic
    // reading is left out of the value.
    EXPECT_EQ(s.Value(0, 1).ToString(), QStringLiteral("G01 Adquisición"));
    // The indentation and line breaks inside a <t> with no xml:space are dropped here, where
    // openpyxl keeps them.
    EXPECT_EQ(s.Value(0, 3).ToString(), QStringLiteral("PZA"));
}

// The peak resident size of this process in KiB since ResetPeak.
long PeakKb()
{
    // A line reads like "VmHWM:   123456 kB": mid(6) and trimmed leave "123456 kB", and the first
    // word gives 123456; -1 means no such file or no such line.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Writing "5" to clear_refs makes the kernel start VmHWM afresh from the current resident size;
// false where the file cannot be written.
bool ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Hostile workbooks: small files that ask for more than any workbook holds. Each part is written
// as a stream, so that Python never holds it whole.
const char* const HostileScript = R"PY(
import sys, zipfile
kind, path = sys.argv[1], sys.argv[2]
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
def rows(w):
    if kind == 'cells-without-references':
        # One row of 20,000 cells without references: they run past column XFD.
        w('<row>' + '<c><v>1</v></c>' * 20000 + '</row>')
    elif kind == 'rows-without-numbers':
        w('<row/>' * 1048576 + '<row><c><v>1</v></c></row>')
    elif kind == 'reference-past-xfd':
        w('<row r="1"><c r="XFD1"><v>1</v></c><c r="XFE1"><v>2</v></c></row>')
    elif kind == 'row-past-the-last':
        w('<row r="1048577"><c r="A1048577"><v>1</v></c></row>')
    elif kind == 'many-cells':
        # 672 rows of 16,384 formatted blank cells: 11 million cells from a few hundred KiB.
        row = '<row>' + '<c s="1"/>' * 16384 + '</row>'
        for _ in range(672):
            w(row)
    elif kind in ('inflates', 'inflates-past-its-stated-size'):
        # 600 MiB of blanks.
        block = ' ' * (1 << 20)
        for _ in range(600):
            w(block)
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', '<?xml version="1.0"?><workbook ' + ns + '><sheets><sheet name="Data 1" sheetId="1" r:id="rA"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="s1.xml"/></Relationships>')
    with z.open('xl/s1.xml', 'w', force_zip64=True) as f:
        w = lambda text: f.write(text.encode())
        w('<?xml version="1.0"?><worksheet ' + ns + '><sheetData>')
        rows(w)
        w('</sheetData></worksheet>')
if kind == 'inflates-past-its-stated-size':
    # The central directory says the sheet holds 100 bytes: nothing refuses it before it inflates.
    import struct
    data = bytearray(open(path, 'rb').read())
    i = data.find(b'PK\x01\x02')
    while i >= 0:
        nlen, elen = struct.unpack('<HH', data[i + 28:i + 32])
        if bytes(data[i + 46:i + 46 + nlen]) == b'xl/s1.xml':
            if data[i + 24:i + 28] != b'\xff\xff\xff\xff':
                data[i + 24:i + 28] = struct.pack('<I', 100)
            j = i + 46 + nlen
            while j < i + 46 + nlen + elen:
                hid, hlen = struct.unpack('<HH', data[j:j + 4])
                if hid == 1:
                    data[j + 4:j + 12] = struct.pack('<Q', 100)
                j += 4 + hlen
        i = data.find(b'PK\x01\x02', i + 4)
    open(path, 'wb').write(data)
)PY";

TEST_F(XlsxLimitsTest, AHostileFileIsRefusedWithinBoundsOfTimeAndMemory)
{
    // Each case pairs a kind of HostileScript with a fragment that the error message must contain
    // and a bound on the peak memory that reading it may add.
    const struct {
        const char* Kind;
        const char* Message;
        long MaxGrowthMiB;  // the peak memory the refusal may cost, generously
    } cases[] = {
        {"cells-without-references", "the cell at row 1, column 16385 lies past column XFD, the last of the format's 16384 columns", 128},
        {"rows-without-numbers", "the row after row 1048576 lies past row 1048576", 128},
        {"reference-past-xfd", "the cell reference \"XFE1\" names no cell of the format", 128},
        {"row-past-the-last", "the row 1048577 lies past row 1048576, the format's last", 128},
        // Refused at its ten-millionth cell; what the cells stored by then cost is the bound.
        {"many-cells", "holds more than 10,000,000 cells (cell ", 1536},
        {"inflates", "its parts inflate to more than 512 MiB (at the part \"xl/s1.xml\")", 128},
        // Refused while it inflates: a text (here the blanks between elements) past any a sheet
        // holds, before the parser has kept it whole.
        {"inflates-past-its-stated-size", "is damaged (xl/s1.xml)", 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        const QString file = Path(QString::fromLatin1(c.Kind) + QStringLiteral(".xlsx"));
        // The kind and the path become sys.argv[1] and sys.argv[2] of the script.
        RunPython(QString::fromUtf8(HostileScript), {QString::fromLatin1(c.Kind), file});
        // 4 << 20 is 4 MiB: the cost must come from what the file asks for, not from its size.
        ASSERT_LT(QFileInfo(file).size(), 4 << 20) << "the hostile file should be small";
        // Resetting the peak before every read lets VmHWM measure only this read, not the cases
        // before it; where it cannot be reset, the whole test is skipped.
        if (!ResetPeak())
            GTEST_SKIP() << "the kernel does not let the peak memory be measured afresh (/proc/self/clear_refs)";
        const long before = PeakKb();
        QElapsedTimer clock;
        clock.start();
        // Only ESheetError is caught; any other exception leaves the test as a failure.
        try {
            ReadXlsxWorkbook(file);
            ADD_FAILURE() << "read without an error";
        } catch (const ESheetError& e) {
            // A fragment, not the whole message, since the rest (the cell of "many-cells", for
            // one) may vary.
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Message))) << qPrintable(e.Message());
            // The message must name the file it was reading.
            EXPECT_TRUE(e.Message().contains(file)) << qPrintable(e.Message());
        }
        // Before, the first of these took 30 seconds and 3.7 GB.
        EXPECT_LT(clock.elapsed(), 60000);
        // Integer division in KiB: 200000 KiB more comes to 195 MiB.
        const long growthMiB = (PeakKb() - before) / 1024;
        EXPECT_LT(growthMiB, c.MaxGrowthMiB);
        // Printed so that the time and memory of each case can be seen even when they pass.
        std::printf("  %s: %lld ms, %ld MiB more at the peak\n", c.Kind, clock.elapsed(), growthMiB);
    }
}

TEST_F(XlsxLimitsTest, ADateSerialPastTheCalendarStaysANumberAndTheRestIsRead)
{
    // 9999-12-31 is the calendar's last day (serial 2958465); a spreadsheet program shows the
    // rest as "####".
    const QString file = Book(QStringLiteral("dates.xlsx"),
                              QStringLiteral("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45356</v></c><c r=\"B1\" s=\"1\"><v>1e300</v></c>"
                                             "<c r=\"C1\" s=\"1\"><v>2958465</v></c><c r=\"D1\" s=\"1\"><v>2958466</v></c>"
                                             "<c r=\"E1\" t=\"s\"><v>0</v></c></row>"
                                             "<row r=\"2\"><c r=\"A2\"><v>7</v></c></row>"),
                              QStringLiteral("<si><t>sigue</t></si>"));
    // A1 and C1 lie within the calendar, B1 and D1 past it; E1 and row 2 check that reading goes
    // on after such a cell.
    const TWorkbook wb = ReadXlsxWorkbook(file);
    const TSheet& s = wb.Sheets.at(0);
    // Col is the column of row 1, Kind the kind the reader must give, and Shown the text it must
    // display.
    struct TCase {
        int Col;
        TCellKind Kind;
        const char* Shown;
    } cases[] = {
        {0, TCellKind::Date, "2024-03-05"},
        {1, TCellKind::Number, "####"},
        {2, TCellKind::Date, "9999-12-31"},
        {3, TCellKind::Number, "####"},
    };
    // xlrd keeps every serial as the file holds it.
    QHash<int, double> serials;
    // Keeps only row 0 cells that xlrd types as dates (type 3), keyed by column, with the serial
    // xlrd holds.
    for (const QJsonValue& v : OracleCells(file))
        if (v.toArray().at(0).toInt() == 0 && v.toArray().at(2).toInt() == 3)
            serials.insert(v.toArray().at(1).toInt(), v.toArray().at(3).toDouble());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Col);
        EXPECT_EQ(s.Cell(0, c.Col).Kind, c.Kind);
        EXPECT_EQ(s.DisplayText(0, c.Col), QLatin1String(c.Shown));
        // xlrd must have typed each of the four columns as a date, even the ones past the
        // calendar.
        ASSERT_TRUE(serials.contains(c.Col));
        if (c.Kind == TCellKind::Number) {
            // A cell kept as a number must hold the very serial from the file, so the comparison
            // is exact.
            EXPECT_EQ(s.Value(0, c.Col).ToDouble(), serials.value(c.Col));
        } else {
            // A date is turned back into a serial and must match within a few units in the last
            // place, since the round trip through a date may round.
            EXPECT_DOUBLE_EQ(DateTimeToSheetSerial(s.Value(0, c.Col).ToDateTime(), false), serials.value(c.Col));
        }
    }
    EXPECT_EQ(s.Value(0, 4).ToString(), QStringLiteral("sigue"));
    // A2 has no style, so 7 stays a plain number and reads as "7".
    EXPECT_EQ(s.Value(1, 0).ToString(), QStringLiteral("7"));
}

TEST_F(XlsxLimitsTest, CellsStoredInAnyOrderReadAsOpenpyxlReadsThem)
{
    // Rows bottom-up, the cells of a row right to left, a cell given twice (the later counts).
    QString data;
    // Row r holds C = 3r, A = r and B = the shared string "x", written right to left and from row
    // 300 down; for r = 2 that is C2 = 6, A2 = 2, B2 = "x".
    for (int r = 300; r >= 1; --r)
        data += QStringLiteral("<row r=\"%1\"><c r=\"C%1\"><v>%2</v></c><c r=\"A%1\"><v>%3</v></c><c r=\"B%1\" t=\"s\"><v>0</v></c></row>")
                    .arg(r)
                    .arg(r * 3)
                    .arg(r);
    // A5 comes again after every row, so -1 must replace the 5 stored first.
    data += QStringLiteral("<row r=\"5\"><c r=\"A5\"><v>-1</v></c></row>");
    const QString file = Book(QStringLiteral("bottom-up.xlsx"), data, QStringLiteral("<si><t>x</t></si>"));
    const TWorkbook wb = ReadXlsxWorkbook(file);
    const TSheet& s = wb.Sheets.at(0);
    // 300 rows and columns A to C, however the cells were stored.
    EXPECT_EQ(s.RowCount(), 300);
    EXPECT_EQ(s.ColCount(), 3);
    // openpyxl prints each row of A to C joined by '|', an empty cell as ''.
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=3, values_only=True):
    print('|'.join('' if v is None else str(v) for v in row))
)PY"),
                                     {file});
    // trimmed drops the last line break, so the split yields exactly one line for each row.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 300);
    for (int r = 0; r < 300; ++r) {
        const QString ours = QStringList{s.DisplayText(r, 0), s.DisplayText(r, 1), s.DisplayText(r, 2)}.join(u'|');
        EXPECT_EQ(ours, QString::fromUtf8(lines[r])) << "row " << r + 1;
    }
    // Row index 4 is row 5, whose later value -1 wins.
    EXPECT_EQ(s.Value(4, 0).ToString(), QStringLiteral("-1"));
}

TEST(SheetPackTest, OutOfOrderCellsArePutInPlaceAndTheLastStoredWins)
{
    // Cells are stored straight through SetCell, with no file, so the packing of the sheet is
    // tested alone.
    TSheet s(QStringLiteral("H"));
    // Rows from the bottom up, each row's cells from the right; row 7 in two pieces; some places
    // given twice.
    for (int r = 9; r >= 0; --r)
        for (int c = 4; c >= 0; --c)
            s.SetCell(r, c, TSheetCell::FromInteger(r * 10 + c));
    // Overwrites the 72 stored by the loop at (7, 2).
    s.SetCell(7, 2, TSheetCell::FromText(QStringLiteral("again")));
    // Column 9 lies past the five the loop filled, so the sheet grows to ten columns; the next
    // line overwrites it.
    s.SetCell(3, 9, TSheetCell::FromText(QStringLiteral("far")));
    s.SetCell(3, 9, TSheetCell::FromText(QStringLiteral("farther")));
    // (0, 0) was the last place the loop stored; storing it once more must still replace it.
    s.SetCell(0, 0, TSheetCell::FromText(QStringLiteral("first")));
    EXPECT_EQ(s.RowCount(), 10);
    EXPECT_EQ(s.ColCount(), 10);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            SCOPED_TRACE(CellReference(r, c).toStdString());
            // Columns 5 to 9 hold nothing but (3, 9), so they show an empty text.
            QString expected = c < 5 ? QString::number(r * 10 + c) : QString();
            if (r == 7 && c == 2)
                expected = QStringLiteral("again");
            if (r == 3 && c == 9)
                expected = QStringLiteral("farther");
            if (r == 0 && c == 0)
                expected = QStringLiteral("first");
            EXPECT_EQ(s.DisplayText(r, c), expected);
        }
    // Stored again after it was read: still found.
    s.SetCell(2, 1, TSheetCell::FromText(QStringLiteral("late")));
    EXPECT_EQ(s.DisplayText(2, 1), QStringLiteral("late"));
    // The neighbour of the late store keeps the value the loop gave it.
    EXPECT_EQ(s.DisplayText(2, 0), QStringLiteral("20"));
}

TEST(XlsxWriterEscapesTest, ATextThatLooksLikeAnEscapeReadsBackAsWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("escapes.xlsx"));
    // Each text looks like, or nearly like, an _xHHHH_ escape, and the last holds a raw tab; each
    // must come back exactly as written.
    const QStringList texts{QStringLiteral("_x0041_"), QStringLiteral("a_x000D_b"), QStringLiteral("_x005F_x0041_"),
                            QStringLiteral("_xZZZZ_"), QStringLiteral("_X0041_"), QStringLiteral("tab\there")};
    {
        // WriteText takes sheet, row and column, so the texts go down column A of the one sheet.
        TXlsxWriter w(file);
        w.AddSheet(QStringLiteral("Data 1"));
        for (int i = 0; i < texts.size(); ++i)
            w.WriteText(0, i, 0, texts[i]);
        // The writer is saved and dropped at the end of the block, before anything reads the file.
        w.Save();
    }
    const TWorkbook wb = ReadXlsxWorkbook(file);
    // xlrd gives column A of every row, in row order.
    const QByteArray out = RunPython(QStringLiteral(R"PY(
import sys, json, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(json.dumps([s.cell_value(r, 0) for r in range(s.nrows)]))
)PY"),
                                     {file});
    const QJsonArray theirs = QJsonDocument::fromJson(out).array();
    // One value for each text, so no text was split or lost.
    ASSERT_EQ(theirs.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(theirs.at(i).toString(), texts[i]);
        EXPECT_EQ(wb.Sheets.at(0).Value(i, 0).ToString(), texts[i]);
    }
}

}  // namespace
