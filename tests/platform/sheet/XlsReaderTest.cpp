// The .xls reader against python3-xlrd, which we did not write: every cell of both SAT catalog
// editions, and workbooks whose records are laid out here (put into a compound file with
// libgsf) for the forms a spreadsheet program writes only now and then: texts split over
// continuation records, rich and phonetic texts, every RK form, formula results, the 1904 system.
#include "platform/core/DateUtils.h"
#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsReader.h"
#include "support/PythonOracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <limits>
#include <QTemporaryDir>
#include <QtEndian>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <cstring>

namespace {

// The fixtures directory comes from a compile-time macro joined to the literal, and the trailing
// slash lets an edition's file name be appended directly.
const QString CatalogsDir = QStringLiteral(QTV_SHARED_FIXTURES_DIR "/catalogs/");

// ---- xlrd --------------------------------------------------------------------------------------

// Every cell xlrd sees (blank cells too when formats are read), as JSON.
QJsonObject XlrdCells(const QString& file, bool formattingInfo)
{
    // The script gets the file and "1" or "0" as its arguments, so formatting_info is on only for
    // "1". It skips empty cells, turns an error cell's code into xlrd's error text ('?' for a code
    // its table lacks), and prints one JSON object for all sheets.
    const QByteArray out = RunPython(QStringLiteral(R"(
import sys, json, xlrd
from xlrd.biffh import error_text_from_code
b = xlrd.open_workbook(sys.argv[1], formatting_info=(sys.argv[2] == '1'), logfile=sys.stderr)
out = {'datemode': b.datemode, 'sheets': []}
for s in b.sheets():
    cells = []
    for r in range(s.nrows):
        for c in range(s.ncols):
            cell = s.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            v = cell.value
            if cell.ctype == xlrd.XL_CELL_ERROR:
                v = error_text_from_code.get(v, '?')
            cells.append([r, c, cell.ctype, v])
    out['sheets'].append({'name': s.name, 'nrows': s.nrows, 'ncols': s.ncols, 'cells': cells})
print(json.dumps(out))
)"),
                                     {file, formattingInfo ? QStringLiteral("1") : QStringLiteral("0")});
    // Output that is not JSON gives a null document whose object is empty; the comparison then
    // finds no sheets and fails on the sheet count.
    return QJsonDocument::fromJson(out).object();
}

// Text for failure messages only. Numbers are printed with 17 significant digits, so two doubles
// that differ in their last bit also print differently.
QString Describe(const TSheetCell& c)
{
    switch (c.Kind) {
    case TCellKind::Empty: return QStringLiteral("empty");
    case TCellKind::Blank: return QStringLiteral("blank");
    case TCellKind::Number: return QStringLiteral("number %1").arg(c.Number, 0, 'g', 17);
    case TCellKind::Integer: return QStringLiteral("integer %1").arg(c.Integer);
    case TCellKind::Date: return QStringLiteral("date %1").arg(c.Number, 0, 'g', 17);
    case TCellKind::Text: return QStringLiteral("text \"%1\"").arg(c.Text);
    case TCellKind::Boolean: return QStringLiteral("boolean %1").arg(c.Boolean);
    case TCellKind::Error: return QStringLiteral("error %1").arg(c.Text);
    }
    // Reached only if the kind holds a value outside the listed cases.
    return QString();
}

// Whether our cell holds what xlrd read (its cell type and value).
bool SameAsXlrd(const TSheetCell& c, int ctype, const QJsonValue& v, bool date1904)
{
    // The ctype values are xlrd's cell types: 1 text, 2 number, 3 date, 4 boolean, 5 error, 6
    // blank. Empty cells (0) never reach here because the script drops them.
    switch (ctype) {
    case 1: return c.Kind == TCellKind::Text && c.Text == v.toString();
    case 2:
        // xlrd has a single number type, so either of our numeric kinds matches when it holds the
        // same value, compared exactly.
        return (c.Kind == TCellKind::Number && c.Number == v.toDouble()) ||
               (c.Kind == TCellKind::Integer && double(c.Integer) == v.toDouble());
    case 3:
        // Our date is turned back into a serial in the workbook's own date system and must lie
        // within 1e-9 of a day (about 86 microseconds) of xlrd's.
        return c.Kind == TCellKind::Date && std::abs(DateTimeToSheetSerial(TDateTime(c.Number), date1904) - v.toDouble()) < 1e-9;
    // xlrd gives a boolean as 0 or 1.
    case 4: return c.Kind == TCellKind::Boolean && c.Boolean == (v.toInt() != 0);
    case 5: return c.Kind == TCellKind::Error && c.Text == v.toString();
    case 6: return c.Kind == TCellKind::Blank;
    // Any other ctype counts as a mismatch.
    default: return false;
    }
}

// Without formats xlrd leaves blank cells out.
void ExpectAgreesWithXlrd(const TWorkbook& wb, const QJsonObject& oracle, const QString& file, bool blanksReported)
{
    SCOPED_TRACE(file.toStdString());
    // An xlrd datemode of 1 means the 1904 system.
    EXPECT_EQ(wb.Date1904, oracle.value(QStringLiteral("datemode")).toInt() == 1);
    const QJsonArray sheets = oracle.value(QStringLiteral("sheets")).toArray();
    // A failing ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(wb.SheetCount(), sheets.size());
    int compared = 0;
    for (int s = 0; s < sheets.size(); ++s) {
        const QJsonObject o = sheets.at(s).toObject();
        const TSheet& sheet = wb.Sheets[s];
        SCOPED_TRACE(sheet.Name().toStdString());
        EXPECT_EQ(sheet.Name(), o.value(QStringLiteral("name")).toString());
        const int nrows = o.value(QStringLiteral("nrows")).toInt();
        const int ncols = o.value(QStringLiteral("ncols")).toInt();
        // Our extent counts cells with values only, so it never goes past xlrd's.
        EXPECT_LE(sheet.RowCount(), nrows);
        // Both extents may fall short of xlrd's, since xlrd also counts cells that hold no value.
        EXPECT_LE(sheet.ColCount(), ncols);
        // xlrd's cells keyed by (row, column), so each of our cells can be looked up.
        QHash<QPair<int, int>, QJsonArray> theirs;
        for (const QJsonValue& cell : o.value(QStringLiteral("cells")).toArray()) {
            const QJsonArray a = cell.toArray();
            theirs.insert({a.at(0).toInt(), a.at(1).toInt()}, a);
        }
        int mismatches = 0;
        // The scan runs one past the larger extent in each direction, so a cell just beyond both
        // extents is checked too and must be empty on both sides.
        for (int r = 0; r < std::max(nrows, sheet.RowCount()) + 1; ++r) {
            for (int c = 0; c < std::max(ncols, sheet.ColCount()) + 1; ++c) {
                const TSheetCell& ours = sheet.Cell(r, c);
                const auto it = theirs.constFind({r, c});
                // A cell xlrd does not list must be empty for us, or blank when xlrd ran without
                // formatting info and therefore left blanks out.
                const bool same = it == theirs.constEnd()
                                      ? ours.Kind == TCellKind::Empty || (!blanksReported && ours.Kind == TCellKind::Blank)
                                                          : SameAsXlrd(ours, it->at(2).toInt(), it->at(3), wb.Date1904);
                // Only the first five mismatches of a sheet are reported, but all of them are
                // counted for the check below.
                if (!same && ++mismatches <= 5)
                    ADD_FAILURE() << "cell " << CellReference(r, c).toStdString() << ": ours "
                                  << Describe(ours).toStdString() << ", xlrd "
                                  << (it == theirs.constEnd() ? std::string("nothing")
                                                              : QJsonDocument(*it).toJson(QJsonDocument::Compact).toStdString());
                // Every position visited counts, across all sheets.
                ++compared;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // Guards against a pass with nothing compared, for example when both sides have no sheets.
    EXPECT_GT(compared, 0);
}

// ---- workbooks laid out by hand ----------------------------------------------------------------

QByteArray Le16(quint16 v)
{
    QByteArray b(2, '\0');
    // BIFF stores its integers little-endian.
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray Le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray LeF64(double v)
{
    quint64 bits;
    // The double's bits are copied out with memcpy, then written little-endian like the integers.
    std::memcpy(&bits, &v, 8);
    QByteArray b(8, '\0');
    qToLittleEndian(bits, b.data());
    return b;
}
QByteArray Utf16(const QString& s)
{
    QByteArray b;
    // Each QChar is one UTF-16 code unit, so a character outside the BMP gives its two surrogates.
    for (QChar ch : s)
        b += Le16(ch.unicode());
    return b;
}
QByteArray Rec(quint16 type, const QByteArray& data)
{
    // A record is its type and data length (four bytes of header) followed by the data.
    return Le16(type) + Le16(quint16(data.size())) + data;
}
// An XLUnicodeString: count, flags, characters (one byte each, or UTF-16 when wide).
QByteArray Str16(const QString& s, bool wide)
{
    // The count is in characters, not bytes. A flags byte of 1 marks two bytes per character, 0
    // one byte.
    return Le16(quint16(s.size())) + QByteArray(1, wide ? 1 : 0) + (wide ? Utf16(s) : s.toLatin1());
}
QByteArray Bof(quint16 type)
{
    // A start record of 20 bytes in all. 0x0600 is the version the reader accepts; the "not BIFF8"
    // case below writes 0x0500 instead and is refused.
    return Rec(0x0809, Le16(0x0600) + Le16(type) + Le16(0x0DBB) + Le16(0x07CC) + Le32(0) + Le32(0x06));
}
QByteArray Eof()
{
    // A record with no data, four bytes in all.
    return Rec(0x000A, QByteArray());
}
QByteArray Xf(quint16 format)
{
    // The format index sits at offset 2 and everything else is zero; 24 bytes with the header, as
    // the offset sum in the bad-files test counts.
    return Rec(0x00E0, Le16(0) + Le16(format) + Le16(0) + QByteArray(14, '\0'));
}
QByteArray Cell(quint16 type, int row, int col, int xf, const QByteArray& rest)
{
    // The row, column and XF index that begin each cell record; the record's type-specific value
    // follows them.
    return Rec(type, Le16(quint16(row)) + Le16(quint16(col)) + Le16(quint16(xf)) + rest);
}
QByteArray Rk(int row, int col, int xf, quint32 rk)
{
    // The RK's two low bits are flags: bit 1 marks an integer held in the upper 30 bits, and bit 0
    // divides the value by 100.
    return Cell(0x027E, row, col, xf, Le32(rk));
}
// The top 32 bits of a double, as an RK keeps them.
quint32 RkOfDouble(double v, bool hundredths = false)
{
    // Only the top word survives, so the value is exact only when the low 32 bits of the double
    // are zero, as for 0.5, 2.5 and 150.0. Setting bit 0 turns 150.0 into 1.5.
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    return quint32(bits >> 32) | (hundredths ? 1u : 0u);
}
QByteArray Formula(int row, int col, int xf, const QByteArray& value)
{
    // The result's eight bytes are followed by two bytes, four bytes and a two-byte token length
    // of zero, so the formula has no tokens.
    return Cell(0x0006, row, col, xf, value + Le16(0) + Le32(0) + Le16(0));
}
QByteArray FormulaSpecial(quint8 kind, quint8 value)
{
    // The 0xFFFF in bytes 6 and 7 marks the eight bytes as a result that is no number. Byte 0 is
    // its kind and byte 2 its value: the tests below use 0 for a text in a following record, 1 for
    // a boolean, 2 for an error and 3 for an empty result.
    QByteArray v(8, '\0');
    v[0] = char(kind);
    v[2] = char(value);
    v[6] = char(0xFF);
    v[7] = char(0xFF);
    return v;
}

struct TTestSheet {
    QString Name;
    QByteArray Body;  // the records between the sheet's start and end
    quint8 Type = 0;  // in its BOUNDSHEET: 0 worksheet, 2 chart
};

// The workbook stream: globals (with the sheets' positions), then each sheet.
QByteArray WorkbookStream(const QByteArray& globalsBody, const QList<TTestSheet>& sheets)
{
    // One sheet entry per sheet: its offset, a zero byte, the sheet type, the name length, a flags
    // byte of 1 and the name in UTF-16. offsets.value(i) gives 0 when the list is short, so a call
    // with no offsets builds entries of the final size.
    auto boundSheets = [&](const QList<quint32>& offsets) {
        QByteArray b;
        for (int i = 0; i < sheets.size(); ++i) {
            const QString& n = sheets[i].Name;
            b += Rec(0x0085, Le32(offsets.value(i)) + QByteArray(1, 0) + QByteArray(1, char(sheets[i].Type)) +
                                 QByteArray(1, char(n.size())) + QByteArray(1, 1) + Utf16(n));
        }
        return b;
    };
    const QByteArray head = Bof(0x0005);
    // The entries' size does not depend on the offsets they hold, so the globals can be measured
    // before the sheets' positions are known.
    const int globalsSize = int(head.size() + globalsBody.size() + boundSheets({}).size() + Eof().size());
    QList<quint32> offsets;
    QByteArray body;
    for (const TTestSheet& s : sheets) {
        // An offset counts from the start of the stream, where the globals begin.
        offsets.append(quint32(globalsSize + body.size()));
        // A chart gets substream type 0x0020 and a worksheet 0x0010 in its start record.
        body += Bof(s.Type == 2 ? 0x0020 : 0x0010) + s.Body + Eof();
    }
    return head + globalsBody + boundSheets(offsets) + Eof() + body;
}

// The stream put into a compound file under the given name.
QByteArray CompoundFile(const QByteArray& stream, const char* streamName = "Workbook")
{
    gsf_init();
    GsfOutput* memory = gsf_output_memory_new();
    GsfOutfile* ole = gsf_outfile_msole_new(memory);
    // FALSE makes the child a stream, not a storage.
    GsfOutput* child = gsf_outfile_new_child(ole, streamName, FALSE);
    gsf_output_write(child, size_t(stream.size()), reinterpret_cast<const guint8*>(stream.constData()));
    gsf_output_close(child);
    g_object_unref(child);
    // The compound file's directory is written only when the outfile is closed, so the bytes are
    // read after this.
    gsf_output_close(GSF_OUTPUT(ole));
    g_object_unref(ole);
    // The bytes are copied into the QByteArray before the memory output that holds them is
    // released.
    const QByteArray bytes(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory))),
                           qsizetype(gsf_output_size(memory)));
    g_object_unref(memory);
    return bytes;
}

class XlsReaderTest : public ::testing::Test {
protected:
    // Each test gets its own temporary directory, removed with the fixture.
    QTemporaryDir Dir;
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = Dir.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }
};

// ---- the SAT's workbooks -----------------------------------------------------------------------

TEST_F(XlsReaderTest, EveryCellOfBothCatalogEditionsAgreesWithXlrd)
{
    // Both editions are read with formats, so xlrd reports blank cells and ours must match them.
    for (const char* edition : {"catCFDI-2019-10.xls", "catCFDI-2021-03.xls"}) {
        const QString file = CatalogsDir + QLatin1String(edition);
        ExpectAgreesWithXlrd(ReadXlsWorkbook(file), XlrdCells(file, true), file, true);
    }
}

TEST_F(XlsReaderTest, CatalogCellsShowTheirFormats)
{
    const TWorkbook wb = ReadXlsWorkbook(CatalogsDir + QStringLiteral("catCFDI-2019-10.xls"));
    // The sheet name keeps its trailing blank: finding it is the caller's business.
    EXPECT_GE(wb.IndexOfSheet(QStringLiteral("c_CodigoPostal_Parte_2 ")), 0);
    // Names are matched exactly, so the name without its trailing blank is not found.
    EXPECT_EQ(wb.IndexOfSheet(QStringLiteral("c_CodigoPostal_Parte_2")), -1);

    struct TCase {
        const char* Sheet;
        int Row, Col;
        const char* Shown;
        TCellKind Kind;
    };
    // Shown is what the cell's format makes of the value; Kind is how the reader stores the value.
    const TCase cases[] = {
        {"c_Impuesto", 5, 0, "001", TCellKind::Number},         // 1 under "000"
        {"c_Impuesto", 7, 0, "003", TCellKind::Number},
        {"c_FormaPago", 6, 0, "01", TCellKind::Number},         // under "00"
        {"c_UsoCFDI", 6, 4, "1/1/2017", TCellKind::Date},       // 42736 under the built-in date 14
        {"c_Moneda", 5, 3, "500%", TCellKind::Number},          // 5 under "0%"
        {"c_Moneda", 5, 2, "2", TCellKind::Text},               // a number stored as text
        {"c_ClaveUnidad", 6, 0, "18", TCellKind::Number},       // a number under "@"
        {"c_ClaveProdServ", 148, 0, "01010101", TCellKind::Text},
        {"c_ClaveProdServ", 4, 0, "10101500", TCellKind::Integer},  // an RK integer
        {"c_CodigoPostal_Parte_1", 7, 0, "00000", TCellKind::Text},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Sheet) + " " + CellReference(c.Row, c.Col).toStdString());
        const int index = wb.IndexOfSheet(QLatin1String(c.Sheet));
        ASSERT_GE(index, 0);
        const TSheet& sheet = wb.Sheets[index];
        EXPECT_EQ(sheet.DisplayText(c.Row, c.Col), QLatin1String(c.Shown));
        EXPECT_EQ(sheet.Cell(c.Row, c.Col).Kind, c.Kind);
    }
    const TSheet& uso = wb.Sheets[wb.IndexOfSheet(QStringLiteral("c_UsoCFDI"))];
    // The date cell holds 2017-01-01 at midnight.
    EXPECT_DOUBLE_EQ(uso.Value(6, 4).ToDateTime().Val, EncodeDate(2017, 1, 1).Val);
}

// ---- records laid out by hand ------------------------------------------------------------------

TEST_F(XlsReaderTest, ReadsEveryCellRecordAsXlrdDoes)
{
    // Formats: 164 "000", 165 "0.00"; XF 0 General, 1 "000", 2 built-in date 14, 3 "0.00".
    const QByteArray formats = Rec(0x041E, Le16(164) + Str16(QStringLiteral("000"), false)) +
                               Rec(0x041E, Le16(165) + Str16(QStringLiteral("0.00"), true));
    // The XFs get indices 0 to 3 in the order they are written.
    const QByteArray xfs = Xf(0) + Xf(164) + Xf(14) + Xf(165);

    // Shared texts, split over three continuation records: "Año→€" goes on in UTF-16 after a
    // flags byte, "Rico"'s rich-text runs open the next record, "Fon" carries phonetic data, an
    // empty text, and "Último" whose characters start a record of their own.
    QByteArray sst = Le32(6) + Le32(6);
    // The first four bytes are the total count of texts and the next four the count of unique
    // ones, six each.
    sst += Le16(5) + QByteArray(1, 0) + QByteArray("Clave");
    // "Año" declares five characters but has only three in this record; the other two continue in
    // the next record after a new flags byte of 1, so the text switches to UTF-16 partway through.
    sst += Le16(5) + QByteArray(1, 0) + QStringLiteral("Año").toLatin1();
    QByteArray cont1 = QByteArray(1, 1) + Utf16(QStringLiteral("→€"));
    // Flags 0x08 mark rich text, and the run count of 2 comes before the characters.
    cont1 += Le16(4) + QByteArray(1, 0x08) + Le16(2) + QByteArray("Rico");
    // Each run is two 16-bit values, so two runs take eight bytes at the start of this record.
    QByteArray cont2 = Le16(0) + Le16(1) + Le16(2) + Le16(2);  // two runs
    // Flags 0x04 mark phonetic data whose size (6) comes before the characters; those six bytes
    // follow "Fon" and must be skipped.
    cont2 += Le16(3) + QByteArray(1, 0x04) + Le32(6) + QByteArray("Fon") + QByteArray(6, 'x');
    cont2 += Le16(0) + QByteArray(1, 0);
    // The count and flags of "Último" end this record; its characters start the next one with
    // their own flags byte.
    cont2 += Le16(6) + QByteArray(1, 0);
    const QByteArray cont3 = QByteArray(1, 1) + Utf16(QStringLiteral("Último"));
    // The shared-text record and its three continuations, one after another.
    const QByteArray sstRecords = Rec(0x00FC, sst) + Rec(0x003C, cont1) + Rec(0x003C, cont2) + Rec(0x003C, cont3);

    QByteArray cells;
    // Row 0 holds six cells naming the shared texts 0 to 5 by index.
    for (int i = 0; i < 6; ++i)
        cells += Cell(0x00FD, 0, i, 0, Le32(quint32(i)));
    // RK: integer, integer hundredths, double, double hundredths, negative integer.
    cells += Rk(1, 0, 0, (42u << 2) | 2);
    // Integer and hundredths: 12345 / 100 = 123.45.
    cells += Rk(1, 1, 0, (12345u << 2) | 3);
    cells += Rk(1, 2, 0, RkOfDouble(0.5));
    cells += Rk(1, 3, 0, RkOfDouble(150.0, true));
    // -28 has its two low bits clear, so with bit 1 set the upper 30 bits give -7 once shifted
    // with the sign kept.
    cells += Rk(1, 4, 0, quint32(-7 * 4) | 2);
    // MULRK: three values, each with its own format.
    cells += Rec(0x00BD, Le16(2) + Le16(1) + Le16(1) + Le32((7u << 2) | 2) + Le16(3) + Le32(RkOfDouble(2.5)) + Le16(2) +
                             Le32((43831u << 2) | 2) + Le16(3));
    // 3.14159 under "0.00" shows "3.14", 1 under "000" shows "001", and 43831.75 is 2020-01-01 at
    // 18:00.
    cells += Cell(0x0203, 3, 0, 3, LeF64(3.14159));
    cells += Cell(0x0203, 3, 1, 1, LeF64(1));
    cells += Cell(0x0203, 3, 2, 2, LeF64(43831.75));
    // The value byte comes first and the second byte tells a boolean (0) from an error (1).
    cells += Cell(0x0205, 4, 0, 0, QByteArray("\x01\x00", 2));
    cells += Cell(0x0205, 4, 1, 0, QByteArray("\x2A\x01", 2));
    // A blank cell still carries its XF, so its format code can be read back as "000".
    cells += Cell(0x0201, 4, 3, 1, QByteArray());
    // Row 4, columns 4 to 5, with XFs 1 and 2.
    cells += Rec(0x00BE, Le16(4) + Le16(4) + Le16(1) + Le16(2) + Le16(5));
    cells += Formula(5, 0, 0, LeF64(10));
    // A text result is followed by its own record holding the text.
    cells += Formula(5, 1, 0, FormulaSpecial(0, 0)) + Rec(0x0207, Str16(QStringLiteral("hecho Ω"), true));
    cells += Formula(5, 2, 0, FormulaSpecial(1, 0));
    // An error result with code 0x07, which the cell shows as "#DIV/0!".
    cells += Formula(5, 3, 0, FormulaSpecial(2, 0x07));
    // An empty result leaves the cell without a value.
    cells += Formula(5, 4, 0, FormulaSpecial(3, 0));
    cells += Cell(0x0204, 6, 0, 0, Str16(QStringLiteral("Ω Ñ"), true));
    cells += Cell(0x0204, 6, 1, 0, Str16(QStringLiteral("sin ñ"), false));
    // A chart inside the sheet: its records are not the sheet's cells.
    cells += Bof(0x0020) + Cell(0x0203, 9, 9, 0, LeF64(99)) + Eof();

    // A worksheet, a chart sheet and an empty worksheet; the workbook read has two sheets, so the
    // chart sheet is not among them.
    const QList<TTestSheet> sheets{{QStringLiteral("Hoja Ñ"), cells, 0},
                                   {QStringLiteral("Gráfica"), QByteArray(), 2},
                                   {QStringLiteral("Vacía"), QByteArray(), 0}};
    const QString file =
        Write(QStringLiteral("records.xls"), CompoundFile(WorkbookStream(formats + xfs + sstRecords, sheets)));

    const TWorkbook wb = ReadXlsWorkbook(file);
    // xlrd runs without formatting info here, so it leaves out the blank cells of row 4.
    ExpectAgreesWithXlrd(wb, XlrdCells(file, false), file, false);

    ASSERT_EQ(wb.SheetCount(), 2);
    const TSheet& s = wb.Sheets[0];
    EXPECT_EQ(s.Value(0, 1).ToString(), QStringLiteral("Año→€"));
    EXPECT_EQ(s.Value(0, 5).ToString(), QStringLiteral("Último"));
    EXPECT_EQ(s.Cell(1, 0).Kind, TCellKind::Integer);
    EXPECT_EQ(s.DisplayText(2, 1), QStringLiteral("007"));
    EXPECT_EQ(s.DisplayText(3, 1), QStringLiteral("001"));
    EXPECT_EQ(s.DisplayText(3, 0), QStringLiteral("3.14"));
    EXPECT_EQ(s.Cell(2, 3).Kind, TCellKind::Date);
    EXPECT_DOUBLE_EQ(s.Value(2, 3).ToDateTime().Val, EncodeDate(2020, 1, 1).Val);
    EXPECT_DOUBLE_EQ(s.Value(3, 2).ToDateTime().Val, EncodeDateTime(2020, 1, 1, 18, 0, 0, 0).Val);
    EXPECT_EQ(s.Value(5, 1).ToString(), QStringLiteral("hecho Ω"));
    EXPECT_EQ(s.Value(5, 3).ToString(), QStringLiteral("#DIV/0!"));
    EXPECT_FALSE(s.HasValue(5, 4));
    // Rows 0 to 6 and columns 0 to 5 hold values or blanks.
    EXPECT_EQ(s.RowCount(), 7);
    EXPECT_EQ(s.ColCount(), 6);
    EXPECT_EQ(s.FormatCode(4, 3), QStringLiteral("000"));
}

TEST_F(XlsReaderTest, DatesOfThe1904SystemCountFromIts1stOfJanuary)
{
    // The first record sets the 1904 flag, which the workbook must report. XF 1 is the built-in
    // date 14.
    const QByteArray globals = Rec(0x0022, Le16(1)) + Xf(0) + Xf(14);
    // Serial 0 is 1904-01-01, and since 1904 is a leap year, 366 days later is 1905-01-01. The
    // same 366 under General stays the number "366".
    const QByteArray cells = Cell(0x0203, 0, 0, 1, LeF64(0)) + Rk(0, 1, 1, (366u << 2) | 2) + Rk(0, 2, 0, (366u << 2) | 2);
    const QString file = Write(QStringLiteral("1904.xls"),
                               CompoundFile(WorkbookStream(globals, {{QStringLiteral("Fechas"), cells, 0}})));
    const TWorkbook wb = ReadXlsWorkbook(file);
    ExpectAgreesWithXlrd(wb, XlrdCells(file, false), file, false);
    ASSERT_TRUE(wb.Date1904);
    EXPECT_DOUBLE_EQ(wb.Sheets[0].Value(0, 0).ToDateTime().Val, EncodeDate(1904, 1, 1).Val);
    EXPECT_DOUBLE_EQ(wb.Sheets[0].Value(0, 1).ToDateTime().Val, EncodeDate(1905, 1, 1).Val);
    EXPECT_EQ(wb.Sheets[0].Value(0, 2).ToString(), QStringLiteral("366"));
}

TEST_F(XlsReaderTest, BadFilesAreRefusedWithTheirReason)
{
    const QByteArray good = ReadBytes(CatalogsDir + QStringLiteral("catCFDI-2021-03.xls"));
    const QByteArray sheetCells = Cell(0x0203, 0, 0, 0, LeF64(1));
    auto workbook = [&](const QByteArray& globals, const QByteArray& body) {
        return CompoundFile(WorkbookStream(globals, {{QStringLiteral("H"), body, 0}}));
    };
    // The stream ends in an 18-byte cell record and the 4-byte end record. Chopping 6 bytes drops
    // the end record and two bytes of the cell, so that record's length runs past the stream's
    // end.
    QByteArray cutStream = WorkbookStream(Xf(0), {{QStringLiteral("H"), sheetCells, 0}});
    cutStream.chop(6);
    QByteArray badSheetOffset = WorkbookStream(Xf(0), {{QStringLiteral("H"), sheetCells, 0}});
    // The BOUNDSHEET's position field: after the globals' start record (20 bytes), the XF (24)
    // and the BOUNDSHEET's header (4).
    qToLittleEndian(quint32(0x7FFFFFF0), badSheetOffset.data() + 20 + 24 + 4);

    struct TCase {
        const char* Name;
        QByteArray Bytes;
        const char* Message;
    };
    // Each message is a part the error must contain; the row and column in it count from 1, so
    // column index 65280 is column 65281 and row index 3 is row 4.
    const TCase cases[] = {
        {"text", QByteArray("c_UsoCFDI,Descripción\nG01,Adquisición\n"), "is not an .xls workbook (not a compound file)"},
        {"empty", QByteArray(), "is not an .xls workbook (not a compound file)"},
        {"half of a workbook", good.left(good.size() / 2), "is damaged"},
        {"no workbook stream", CompoundFile(QByteArray(600, 'x'), "Datos"), "holds no workbook"},
        {"Excel 95", CompoundFile(QByteArray(600, 'x'), "Book"), "Excel 5.0/95 format"},
        {"encrypted", workbook(Rec(0x002F, QByteArray(6, '\0')), sheetCells), "protected with a password"},
        {"missing shared text", workbook(Xf(0), Cell(0x00FD, 0, 0, 0, Le32(3))), "names the shared text 3"},
        {"stream cut inside a record", CompoundFile(cutStream), "runs past the end of the workbook stream"},
        {"sheet past the end", CompoundFile(badSheetOffset), "past the end of the workbook stream"},
        {"not BIFF8", CompoundFile(Rec(0x0809, Le16(0x0500) + Le16(5) + QByteArray(4, '\0')) + Eof()),
         "older than Excel 97"},
        // The format has columns A to IV: a cell further out would make a sparse file dense.
        {"a cell past column IV", workbook(Xf(0), sheetCells + Cell(0x0203, 3, 65280, 0, LeF64(2))),
         "row 4, column 65281 lies past column IV"},
        {"a MULRK running past column IV",
         workbook(Xf(0), Rec(0x00BD, Le16(0) + Le16(255) + Le16(0) + Le32((1u << 2) | 2) + Le16(0) +
                                         Le32((2u << 2) | 2) + Le16(256))),
         "row 1, column 257 lies past column IV"},
    };
    // Every case overwrites the same file, and its error must give both the reason and the file's
    // path.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Write(QStringLiteral("bad.xls"), c.Bytes);
        try {
            ReadXlsWorkbook(file);
            ADD_FAILURE() << "no error";
        } catch (const ESheetError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Message))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
        }
    }
}

TEST_F(XlsReaderTest, ADateSerialThatIsNoDateStaysANumberAndTheRestIsRead)
{
    // Under the built-in date format 14: a date, a serial past 9999-12-31, one below the 1900
    // system's day 0, and plain cells after them.
    const QByteArray cells = Cell(0x0203, 0, 0, 1, LeF64(45356)) + Cell(0x0203, 0, 1, 1, LeF64(1e300)) +
                             Cell(0x0203, 0, 2, 1, LeF64(-3)) + Rk(0, 3, 0, (7u << 2) | 2) +
                             Cell(0x0204, 1, 0, 0, Str16(QStringLiteral("sigue"), false));
    const QString file = Write(QStringLiteral("dates.xls"), CompoundFile(WorkbookStream(Xf(0) + Xf(14), {{QStringLiteral("H"), cells, 0}})));
    const TWorkbook wb = ReadXlsWorkbook(file);
    const TSheet& s = wb.Sheets.at(0);
    // xlrd holds every serial as the file has it.
    QHash<int, double> serials;
    // xlrd's values of row 0 by column, used to check that our numbers keep the serial unchanged.
    for (const QJsonValue& v : XlrdCells(file, false).value(QStringLiteral("sheets")).toArray().at(0).toObject()
                                   .value(QStringLiteral("cells")).toArray())
        if (v.toArray().at(0).toInt() == 0)
            serials.insert(v.toArray().at(1).toInt(), v.toArray().at(3).toDouble());
    EXPECT_EQ(s.Cell(0, 0).Kind, TCellKind::Date);
    EXPECT_EQ(s.DisplayText(0, 0), QStringLiteral("3/5/2024"));
    for (int col : {1, 2}) {
        SCOPED_TRACE(col);
        EXPECT_EQ(s.Cell(0, col).Kind, TCellKind::Number);
        // Compared exactly: the serial must not be rounded or converted.
        EXPECT_EQ(s.Value(0, col).ToDouble(), serials.value(col));
        EXPECT_EQ(s.DisplayText(0, col), QStringLiteral("####"));
    }
    EXPECT_EQ(s.Value(0, 3).ToString(), QStringLiteral("7"));
    EXPECT_EQ(s.Value(1, 0).ToString(), QStringLiteral("sigue"));
}

TEST_F(XlsReaderTest, AWorkbookOfMoreCellsThanAnyIsRefused)
{
    // 39,100 rows of 256 blank cells, two bytes each in MULBLANK records: ten million cells from
    // 20 MB. Refused at the ten-millionth and first, the 129th (column DY) of row 39,063 (10,000,000 = 39,062 rows of
    // 256 and 128 more).
    QByteArray cells;
    QByteArray blanks;
    // 256 XF indices of two bytes each, all 0.
    for (int c = 0; c < 256; ++c)
        blanks += Le16(0);
    for (int r = 0; r < 39100; ++r)
        cells += Rec(0x00BE, Le16(quint16(r)) + Le16(0) + blanks + Le16(255));
    const QString file = Write(QStringLiteral("blanks.xls"), CompoundFile(WorkbookStream(Xf(0), {{QStringLiteral("H"), cells, 0}})));
    try {
        ReadXlsWorkbook(file);
        ADD_FAILURE() << "read without an error";
    } catch (const ESheetError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("holds more than 10,000,000 cells (cell %1 of the sheet \"H\" is one too many)")
                                             .arg(QStringLiteral("DY39063"))))
            << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().contains(file)) << qPrintable(e.Message());
    }
}

TEST_F(XlsReaderTest, SheetsThatShareTheirRecordsAreReadInTimeOfTheStream)
{
    // 100,000 sheet entries that all point at one sheet of 100,000 records (1.7 MB): read each
    // time, they made ten billion records to walk. A sound file's sheets never share records.
    const int entries = 100000;
    const int fillers = 100000;
    // A ROW record with no data is 4 bytes and a sheet entry 13, so 100,000 of each make about 1.7
    // MB.
    QByteArray sheetBody;
    for (int i = 0; i < fillers; ++i)
        sheetBody += Rec(0x0208, QByteArray());  // a ROW record without its fields: no cell
    sheetBody += Cell(0x0203, 0, 0, 0, LeF64(1.5));
    auto stream = [&](int count, const QByteArray& body) {
        const QByteArray head = Bof(0x0005) + Xf(0);
        // A sheet entry with offset 0 and a one-character name stored one byte per character; the
        // offset is patched after each copy is appended.
        const QByteArray entry = Rec(0x0085, Le32(0) + QByteArray(1, 0) + QByteArray(1, 0) + QByteArray(1, 1) +
                                                 QByteArray(1, 0) + QByteArray("S"));
        // The offset of the only sheet's start record: after the head, every entry and the
        // globals' end record.
        const quint32 sheetOffset = quint32(head.size() + count * entry.size() + Eof().size());
        QByteArray globals = head;
        for (int i = 0; i < count; ++i) {
            globals += entry;
            // The offset field is four bytes into the entry just appended, right after its record
            // header.
            qToLittleEndian(sheetOffset, globals.data() + globals.size() - entry.size() + 4);
        }
        return globals + Eof() + Bof(0x0010) + body + Eof();
    };

    const QString file = Write(QStringLiteral("shared.xls"), CompoundFile(stream(entries, sheetBody)));
    // The file stays under 2 MiB, so the time limit below is measured against a small input.
    ASSERT_LT(QFileInfo(file).size(), 2 << 20);
    QElapsedTimer clock;
    clock.start();
    try {
        ReadXlsWorkbook(file);
        ADD_FAILURE() << "read without an error";
    } catch (const ESheetError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("records that other sheets read already"))) << qPrintable(e.Message());
        EXPECT_TRUE(e.Message().contains(file)) << qPrintable(e.Message());
    }
    // One pass over the stream takes milliseconds; the walk of every entry took minutes.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST_F(XlsReaderTest, ReadWorkbookGoesByContentNotByName)
{
    // An .xls under an .xlsx name and the other way round.
    const QString xls = Write(QStringLiteral("catalog.xlsx"), ReadBytes(CatalogsDir + QStringLiteral("catCFDI-2021-03.xls")));
    // The 2021 edition read as .xls in spite of its .xlsx name, with its 18 sheets.
    EXPECT_EQ(ReadWorkbook(xls).SheetCount(), 18);

    const QString xlsx = Dir.filePath(QStringLiteral("book.xls"));
    // openpyxl writes a real .xlsx file under an .xls name.
    RunPython(QStringLiteral("import sys, openpyxl\nwb = openpyxl.Workbook()\nwb.active['A1'] = 'hola'\nwb.save(sys.argv[1])\n"),
              {xlsx});
    EXPECT_EQ(ReadWorkbook(xlsx).Sheets[0].Value(0, 0).ToString(), QStringLiteral("hola"));

    const QString text = Write(QStringLiteral("notes.xls"), QByteArray("just text"));
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the ESheetError.
    EXPECT_THROW(
        {
            try {
                ReadWorkbook(text);
            } catch (const ESheetError& e) {
                EXPECT_TRUE(e.Message().contains(QLatin1String("is not a workbook"))) << e.Message().toStdString();
                throw;
            }
        },
        ESheetError);
    // A file that does not exist is also refused with an ESheetError.
    EXPECT_THROW(ReadWorkbook(Dir.filePath(QStringLiteral("missing.xls"))), ESheetError);
}

}  // namespace
