#pragma once
// The cell model every workbook reader fills (.xlsx here, .xls beside it): per cell its kind, its
// value and the number format it is shown with, from which the displayed text follows. Readers
// keep the value as the file holds it (no text round trip): a number under a date format is a
// date-time, an integer stays an integer with all its digits.
#include "platform/core/Exception.h"
#include "platform/core/Types.h"
#include "platform/core/Variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// A workbook that cannot be read: not a zip archive, a damaged part, a missing sheet.
QTV_DECLARE_EXCEPTION(ESheetError, Exception);

// What one workbook may ask a reader for, whatever its file claims: the rows and columns of the
// .xlsx format, and a number of cells (and of shared texts) far past any workbook this program is
// given (the SAT's catalogs hold about 2.5 million cells, an import of 200,000 rows of 40 fields 8
// million), so that a small hostile file cannot make a reader take gigabytes and minutes.
inline constexpr int kSheetMaxRows = 1048576;
inline constexpr int kSheetMaxColumns = 16384;
inline constexpr qint64 kWorkbookMaxCells = 10000000;

enum class TCellKind : quint8 {
    Empty,    // no cell
    Blank,    // a cell without a value (formatting only)
    Number,   // a floating value
    Integer,  // a whole number kept exactly (the file wrote its digits)
    Date,     // a number under a date or time format, held as a TDateTime
    Text,
    Boolean,
    Error     // an error value; Text holds its code ("#N/A", "#DIV/0!", ...)
};

struct TSheetCell {
    TCellKind Kind = TCellKind::Empty;
    // A Blank cell that holds a formula whose value the file does not keep (a program that does
    // not compute formulas wrote it): a spreadsheet program shows a value there, a reader has none.
    bool FormulaWithoutValue = false;
    // Index of the number format in the workbook's TNumberFormats (0 is "General").
    quint16 Format = 0;
    union {
        double Number = 0;  // Number; Date: the TDateTime's days
        qint64 Integer;     // Integer
        bool Boolean;       // Boolean
    };
    QString Text;  // Text, Error

    static TSheetCell FromNumber(double value, quint16 format = 0);
    static TSheetCell FromInteger(qint64 value, quint16 format = 0);
    static TSheetCell FromDate(TDateTime value, quint16 format);
    static TSheetCell FromText(const QString& value, quint16 format = 0);
    static TSheetCell FromBoolean(bool value, quint16 format = 0);
    static TSheetCell FromError(const QString& code, quint16 format = 0);

    // Anything but no cell, a blank cell or an empty text.
    bool HasValue() const;
    // Unassigned for no value; Number gives a Double, except that a whole number within 2^53
    // gives an integer (so that it turns into text with all its digits); Integer an integer;
    // Date a TDateTime; Text and Error the text; Boolean a Boolean.
    Variant Value() const;
};

// The number-format codes of one workbook, each held once; index 0 is "General".
class TNumberFormats {
public:
    TNumberFormats();
    // The index of the code, added when new.
    quint16 Add(const QString& code);
    const QString& Code(int index) const;
    int Count() const { return static_cast<int>(FCodes.size()); }

private:
    QStringList FCodes;
    QHash<QString, quint16> FIndex;
};

class TSheet {
public:
    explicit TSheet(const QString& name = QString(), std::shared_ptr<TNumberFormats> formats = nullptr);

    const QString& Name() const { return FName; }
    // One past the last row (from 0) that holds a value; 0 for a sheet without values. Cells
    // without a value (blank, formatting only) do not count; formulas without their value do.
    int RowCount() const { return FRowCount; }
    // One past the last column (from 0) that holds a value.
    int ColCount() const { return FColCount; }

    // Rows and columns from 0; outside what the sheet holds, an empty cell.
    const TSheetCell& Cell(int row, int col) const;
    Variant Value(int row, int col) const { return Cell(row, col).Value(); }
    bool HasValue(int row, int col) const { return Cell(row, col).HasValue(); }
    const QString& FormatCode(int row, int col) const;
    // The text a spreadsheet program shows for the cell (FormatCellText).
    QString DisplayText(int row, int col) const;

    // Whether the workbook counts its dates from 1904 (elapsed times are shown from the serial).
    bool Date1904() const { return FDate1904; }
    void SetDate1904(bool value) { FDate1904 = value; }

    // For readers: stores the cell (a later one at the same place replaces it). Cells may come in
    // any order; those out of order are put in place once, when the sheet is packed.
    void SetCell(int row, int col, const TSheetCell& cell);
    // Puts the cells stored out of order in place (O(n log n)). Readers call it when a sheet is
    // read whole; reading a cell of a sheet that is not packed packs it first, so a sheet is
    // filled and first read by one thread.
    void Pack() const;
    TNumberFormats& Formats() { return *FFormats; }
    const TNumberFormats& Formats() const { return *FFormats; }

private:
    // Rows and their cells are kept sparse, in ascending order of their index: what a sheet costs
    // follows the cells it holds, not how far out they lie.
    struct TRow {
        int Index = 0;
        std::vector<std::pair<int, TSheetCell>> Cells;
        bool Sorted = true;  // the cells in ascending order of their column, each column once
    };
    QString FName;
    std::shared_ptr<TNumberFormats> FFormats;
    // A row or a cell stored out of order goes to the end and the sheet is packed later: inserting
    // it in place would move everything after it, which made a sheet stored bottom-up quadratic.
    mutable std::vector<TRow> FRows;
    mutable bool FRowsSorted = true;
    mutable bool FPacked = true;
    int FRowCount = 0;
    int FColCount = 0;
    bool FDate1904 = false;
};

class TWorkbook {
public:
    TWorkbook();

    // Dates count from 1904-01-01 instead of 1900-01-01 (a readers' matter; the cells already
    // hold TDateTime values).
    bool Date1904 = false;
    QList<TSheet> Sheets;
    std::shared_ptr<TNumberFormats> Formats;

    int SheetCount() const { return static_cast<int>(Sheets.size()); }
    // A new sheet at the end, sharing the workbook's formats and date system.
    TSheet& AddSheet(const QString& name);
    // The sheet of that name (exact); -1 when none.
    int IndexOfSheet(const QString& name) const;
};

// Counts the cells (or shared texts) a reader stores for one workbook and refuses the one past
// kWorkbookMaxCells, naming the file and where the reader was.
class TCellBudget {
public:
    TCellBudget(QString fileName, QString what) : FFileName(std::move(fileName)), FWhat(std::move(what)) {}
    // AWhere() names the place being read ("cell B12 of the sheet \"Data 1\""); it is called
    // only for the refusal.
    template <class TWhere>
    void Take(TWhere AWhere)
    {
        if (++FUsed > kWorkbookMaxCells)
            Refuse(AWhere());
    }
    qint64 Used() const { return FUsed; }

private:
    [[noreturn]] void Refuse(const QString& where) const;
    QString FFileName;
    QString FWhat;
    qint64 FUsed = 0;
};

// A serial day number of a spreadsheet to a TDateTime. The 1900 system counts 1900-01-01 as day
// 1 and has a day 60 (1900-02-29) that never was; the 1904 system counts from 1904-01-01 as 0.
// In the 1900 system a serial below 1 is a time of day without a date and stays one.
TDateTime SheetSerialToDateTime(double serial, bool date1904);
// Whether the serial is a date of the years 1 to 9999, the dates a TDateTime carries (in the
// 1900 system from its day 0 on: it has no earlier dates).
bool IsSheetDateInRange(double serial, bool date1904);
// The inverse: the serial day number of a TDateTime.
double DateTimeToSheetSerial(TDateTime value, bool date1904);
// "A1" style reference of a cell (rows and columns from 0).
QString CellReference(int row, int col);
// The column letters ("A", "Z", "AA", ...) of a column from 0.
QString ColumnLetters(int col);
