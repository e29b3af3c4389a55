// The .xlsx writer, checked with openpyxl and read back with our reader; the save replaces the
// target in one step and leaves nothing behind.
#include "platform/sheet/XlsxReader.h"
#include "platform/sheet/XlsxWriter.h"
#include "support/Locales.h"
#include "support/PythonOracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Each locale of kCommaLocales writes a decimal comma, which would turn 677.83 into something that
// no reader takes as that number.
TEST(XlsxWriterTest, NumbersAreWrittenWithAPointUnderACommaLocale)
{
    // The library writes widths and values with printf, which follows the C library's locale.
    for (const char* locale : kCommaLocales) {
        SCOPED_TRACE(locale);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("comma.xlsx"));
        {
            // The writer is built, filled and saved while this scope's numeric locale is in force.
            TNumericLocaleScope numbers(locale);
            // An empty Error means the locale was set; otherwise the case would test nothing.
            ASSERT_TRUE(numbers.Error().isEmpty()) << numbers.Error().toStdString();
            TXlsxWriter w(file);
            w.AddSheet(QStringLiteral("Data 1"));
            w.WriteNumber(0, 0, 0, 677.83);
            w.WriteNumber(0, 0, 1, -0.125);
            w.Save();
        }
        const QByteArray out = RunPython(QStringLiteral(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])['Data 1']
print(repr(ws['A1'].value), repr(ws['B1'].value))
)"),
                                         {file});
        // repr shows the floats exactly as openpyxl parsed them, so a comma or a lost digit
        // changes the line.
        EXPECT_EQ(out.toStdString(), "677.83 -0.125\n");
    }
}

TEST(XlsxWriterTest, WritesSheetsCellsAndStylesThatOpenpyxlReads)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out.xlsx"));
    {
        TXlsxWriter w(file);
        TXlsxCellStyle bold;
        bold.Bold = true;
        // 0x000000 is RGB; openpyxl reports it as ARGB, FF000000.
        bold.FontColor = 0x000000;
        TXlsxCellStyle head = bold;
        head.HorzAlign = TXlsxCellStyle::haCenter;
        head.VertAlign = TXlsxCellStyle::vaCenter;
        head.FillColor = 0xC0C0C0;
        head.ThinBorders = true;
        // AddSheet returns the index of the new sheet, counted from 0.
        EXPECT_EQ(w.AddSheet(QStringLiteral("Data 1")), 0);
        EXPECT_EQ(w.AddSheet(QStringLiteral("Data 2")), 1);
        // A name given twice is refused, as is a name with "/".
        EXPECT_THROW(w.AddSheet(QStringLiteral("Data 1")), ESheetError);
        EXPECT_THROW(w.AddSheet(QStringLiteral("a/b")), ESheetError);
        w.WriteText(0, 0, 0, QStringLiteral("Process:"), bold);
        w.WriteText(0, 0, 1, QStringLiteral("Artículos ñ"), bold);
        w.WriteText(0, 1, 0, QStringLiteral("Codigo"), head);
        // Sheet 1, row 2, column 3 is D3 of "Data 2"; thirteen digits test that the number keeps
        // them all.
        w.WriteNumber(1, 2, 3, 7501234567890.0);
        w.Save();
        // Once saved, the writer takes no more cells.
        EXPECT_THROW(w.WriteText(0, 5, 5, QStringLiteral("late")), ESheetError);
    }
    const QByteArray out = RunPython(QStringLiteral(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
ws = wb['Data 1']
for ref in ('A1', 'B1', 'A2'):
    c = ws[ref]
    print(ref, repr(c.value), c.font.b, c.font.color.rgb if c.font.color else None, c.fill.patternType,
          c.fill.fgColor.rgb, c.alignment.horizontal, c.alignment.vertical,
          c.border.top.style, c.border.left.style, c.border.right.style, c.border.bottom.style,
          c.border.top.color.rgb if c.border.top.color else None)
print(repr(wb['Data 2']['D3'].value))
)"),
                                     {file});
    // For A1 and B1 the pattern None and fgColor 00000000 are openpyxl's defaults, which show that
    // no fill was written; only A2 has fill, centring and borders.
    EXPECT_EQ(QString::fromUtf8(out),
              QStringLiteral("['Data 1', 'Data 2']\n"
                             "A1 'Process:' True FF000000 None 00000000 None None None None None None None\n"
                             "B1 'Artículos ñ' True FF000000 None 00000000 None None None None None None None\n"
                             "A2 'Codigo' True FF000000 solid FFC0C0C0 center center thin thin thin thin FF000000\n"
                             "7501234567890\n"));

    // Our reader takes the shared strings the library writes.
    const TWorkbook wb = ReadXlsxWorkbook(file);
    ASSERT_EQ(wb.SheetCount(), 2);
    EXPECT_EQ(wb.Sheets[0].Value(0, 1).ToString(), QStringLiteral("Artículos ñ"));
    // The number reads back as its full digits, not in exponent form.
    EXPECT_EQ(wb.Sheets[1].Value(2, 3).ToString(), QStringLiteral("7501234567890"));
    // Nothing but the workbook in the folder: no temporary file stays.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("out.xlsx")});
}

TEST(XlsxWriterTest, ASaveReplacesTheTargetAndAnUnsavedWriterLeavesItAlone)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("book.xlsx"));
    // The target exists beforehand, so a save must replace it and an unsaved writer must not touch
    // it.
    WriteBytes(file, "previous");
    {
        TXlsxWriter w(file);
        w.AddSheet(QStringLiteral("Data 1"));
        w.WriteText(0, 0, 0, QStringLiteral("new"));
        // Dropped without Save: the old file stays as it was.
    }
    EXPECT_EQ(ReadBytes(file), QByteArray("previous"));
    {
        TXlsxWriter w(file);
        w.AddSheet(QStringLiteral("Data 1"));
        w.WriteText(0, 0, 0, QStringLiteral("new"));
        // Only Save puts the new workbook in place of "previous".
        w.Save();
    }
    EXPECT_EQ(ReadXlsxWorkbook(file).Sheets[0].Value(0, 0).ToString(), QStringLiteral("new"));
    // The replacement leaves only the target in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("book.xlsx")});
    // A folder that does not exist: a clear error, nothing written.
    EXPECT_THROW(TXlsxWriter(dir.filePath(QStringLiteral("no/such/book.xlsx"))), ESheetError);
}

}  // namespace
