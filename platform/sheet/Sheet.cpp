/*
 * Implements the cell model. Factory functions set a cell's kind and fill the one union member
 * that kind reads. TNumberFormats stores each code once, so a cell carries only a 16-bit index.
 * TSheet appends cells in arrival order and sorts them lazily in Pack before any lookup. TWorkbook
 * gives each new sheet its shared format table and its date system, and free helpers convert
 * serials to and from TDateTime and build A1 references. Cell, FormatCode and DisplayText pack
 * first, so filling a sheet and its first read must not overlap across threads.
 */
#include "platform/sheet/Sheet.h"

#include "platform/sheet/NumberFormat.h"

#include <algorithm>
#include <iterator>
#include <cmath>

// ---- cells -------------------------------------------------------------------------------------

TSheetCell TSheetCell::FromNumber(double value, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Number;
    c.Format = format;
    c.Number = value;
    return c;
}

TSheetCell TSheetCell::FromInteger(qint64 value, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Integer;
    c.Format = format;
    c.Integer = value;
    return c;
}

TSheetCell TSheetCell::FromDate(TDateTime value, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Date;
    c.Format = format;
    // A Date cell keeps the TDateTime's days, not the sheet serial; the reader converts the serial
    // first (SheetSerialToDateTime).
    c.Number = value.Val;
    return c;
}

TSheetCell TSheetCell::FromText(const QString& value, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Text;
    c.Format = format;
    c.Text = value;
    return c;
}

TSheetCell TSheetCell::FromBoolean(bool value, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Boolean;
    c.Format = format;
    c.Boolean = value;
    return c;
}

TSheetCell TSheetCell::FromError(const QString& code, quint16 format)
{
    TSheetCell c;
    c.Kind = TCellKind::Error;
    c.Format = format;
    c.Text = code;
    return c;
}

bool TSheetCell::HasValue() const
{
    switch (Kind) {
    case TCellKind::Empty:
    case TCellKind::Blank:
        return false;
    case TCellKind::Text:
        // An empty text counts as no value, so storing "" never widens RowCount or ColCount in
        // SetCell.
        return !Text.isEmpty();
    default:
        return true;
    }
}

Variant TSheetCell::Value() const
{
    switch (Kind) {
    case TCellKind::Number: {
        // Beyond 2^53 a double no longer holds every whole number, so its digits are not exact.
        constexpr double exactLimit = 9007199254740992.0;
        // The bounds also keep the cast to qint64 defined. Example: 3.0 gives the integer 3, while
        // 3.5, 1e16, NaN and infinities stay doubles.
        if (std::isfinite(Number) && std::fabs(Number) < exactLimit && Number == std::trunc(Number))
            return Variant(static_cast<qint64>(Number));
        return Variant(Number);
    }
    case TCellKind::Integer:
        return Variant(static_cast<qint64>(Integer));
    case TCellKind::Date:
        return Variant(TDateTime(Number));
    case TCellKind::Text:
        return Text.isEmpty() ? Variant() : Variant(Text);
    case TCellKind::Error:
        // Unlike Text, an Error gives its code even when it is empty.
        return Variant(Text);
    case TCellKind::Boolean:
        return Variant(Boolean);
    case TCellKind::Empty:
    case TCellKind::Blank:
        break;
    }
    return Variant();
}

// ---- number formats ----------------------------------------------------------------------------

TNumberFormats::TNumberFormats()
{
    // "General" is added first so that it gets index 0, which Code falls back to.
    Add(QStringLiteral("General"));
}

quint16 TNumberFormats::Add(const QString& code)
{
    const auto it = FIndex.constFind(code);
    if (it != FIndex.constEnd())
        return *it;
    // A code already present returned above, so re-adding one never throws. The cap keeps every
    // index within quint16.
    if (FCodes.size() >= 0xFFFF)
        throw ESheetError(QStringLiteral("Too many number formats in the workbook"));
    const auto index = static_cast<quint16>(FCodes.size());
    FCodes.append(code);
    FIndex.insert(code, index);
    return index;
}

const QString& TNumberFormats::Code(int index) const
{
    // An index outside the table, such as a damaged format id, shows as "General" instead of
    // failing.
    return index >= 0 && index < FCodes.size() ? FCodes.at(index) : FCodes.at(0);
}

// ---- sheets ------------------------------------------------------------------------------------

TSheet::TSheet(const QString& name, std::shared_ptr<TNumberFormats> formats)
    : FName(name), FFormats(formats ? std::move(formats) : std::make_shared<TNumberFormats>())
{
}

const TSheetCell& TSheet::Cell(int row, int col) const
{
    // A cell with static storage, so a reference can be returned for positions that hold no cell.
    static const TSheetCell empty{};
    if (!FPacked)
        Pack();
    // Both binary searches need the rows and the cells sorted with unique indices, which Pack has
    // just ensured.
    const auto r = std::lower_bound(FRows.begin(), FRows.end(), row,
                                    [](const TRow& a, int index) { return a.Index < index; });
    if (r == FRows.end() || r->Index != row)
        return empty;
    const auto c = std::lower_bound(r->Cells.begin(), r->Cells.end(), col,
                                    [](const std::pair<int, TSheetCell>& a, int index) { return a.first < index; });
    if (c == r->Cells.end() || c->first != col)
        return empty;
    return c->second;
}

const QString& TSheet::FormatCode(int row, int col) const
{
    return FFormats->Code(Cell(row, col).Format);
}

QString TSheet::DisplayText(int row, int col) const
{
    const TSheetCell& cell = Cell(row, col);
    return FormatCellText(cell, FFormats->Code(cell.Format), FDate1904);
}

void TSheet::SetCell(int row, int col, const TSheetCell& cell)
{
    // The message gives the row and column counted from 1.
    if (row < 0 || col < 0)
        throw ESheetError(QStringLiteral("Invalid cell position (row %1, column %2)").arg(row + 1).arg(col + 1));
    // Readers mostly go row by row, left to right: a cell goes at the end. One out of order goes
    // there too and is put in place when the sheet is packed.
    if (FRows.empty() || FRows.back().Index < row) {
        FRows.push_back(TRow{row, {}, true});
    } else if (FRows.back().Index != row) {
        // A row below the last one opens another piece of that row at the end. For example, rows
        // 5, 3, 5 give three pieces, which Pack merges into rows 3 and 5.
        FRows.push_back(TRow{row, {}, true});
        FRowsSorted = false;
        FPacked = false;
    }
    // After the branches above, the last piece is always the one for this row.
    TRow& r = FRows.back();
    if (r.Cells.empty() || r.Cells.back().first < col) {
        r.Cells.emplace_back(col, cell);
    } else if (r.Cells.back().first == col) {
        // Only the last cell is compared; a repeated column further back is resolved by Pack.
        r.Cells.back().second = cell;
    } else {
        r.Cells.emplace_back(col, cell);
        r.Sorted = false;
        FPacked = false;
    }
    // Counts only grow: a blank stored over a valued cell leaves them as they were.
    if (cell.HasValue() || cell.FormulaWithoutValue) {
        FRowCount = std::max(FRowCount, row + 1);
        FColCount = std::max(FColCount, col + 1);
    }
}

void TSheet::Pack() const
{
    if (FPacked)
        return;
    if (!FRowsSorted) {
        // Stable: of two pieces of one row, the later one's cells come later and so win.
        std::stable_sort(FRows.begin(), FRows.end(), [](const TRow& a, const TRow& b) { return a.Index < b.Index; });
        std::vector<TRow> merged;
        merged.reserve(FRows.size());
        for (TRow& r : FRows) {
            if (!merged.empty() && merged.back().Index == r.Index) {
                TRow& into = merged.back();
                into.Cells.insert(into.Cells.end(), std::make_move_iterator(r.Cells.begin()),
                                  std::make_move_iterator(r.Cells.end()));
                // The appended cells may be out of order or repeat columns, so the loop below
                // sorts this row.
                into.Sorted = false;
            } else {
                merged.push_back(std::move(r));
            }
        }
        FRows = std::move(merged);
        FRowsSorted = true;
    }
    for (TRow& r : FRows) {
        if (r.Sorted)
            continue;
        std::stable_sort(r.Cells.begin(), r.Cells.end(),
                         [](const std::pair<int, TSheetCell>& a, const std::pair<int, TSheetCell>& b) { return a.first < b.first; });
        // Of the cells stored at one place, the last stored stays.
        size_t kept = 0;
        // Compacts in place: kept is the next write slot. Example: sorted columns [1,2,2,4] give 1
        // kept, 2 kept, the second 2 overwrites the first, 4 moves to slot 2, resize to 3.
        for (size_t i = 0; i < r.Cells.size(); ++i) {
            if (kept > 0 && r.Cells[kept - 1].first == r.Cells[i].first)
                r.Cells[kept - 1] = std::move(r.Cells[i]);
            else if (kept != i)
                r.Cells[kept++] = std::move(r.Cells[i]);
            else
                ++kept;
        }
        r.Cells.resize(kept);
        r.Sorted = true;
    }
    FPacked = true;
}

namespace {

// "10,000,000": counts in messages, whatever the locale.
QString Grouped(qint64 value)
{
    QString digits = QString::number(value);
    // Inserts a comma every three digits from the right, stopping before the first digit. Example:
    // "-1234567" becomes "-1234,567" at 5, then "-1,234,567" at 2.
    for (qsizetype i = digits.size() - 3; i > (digits.startsWith(u'-') ? 1 : 0); i -= 3)
        digits.insert(i, u',');
    return digits;
}

}  // namespace

void TCellBudget::Refuse(const QString& where) const
{
    // Refuse never returns; the limit is shown grouped.
    throw ESheetError(QStringLiteral("The workbook \"%1\" holds more than %2 %3 (%4 is one too many); no workbook this "
                                     "program reads holds so many")
                          .arg(FFileName, Grouped(kWorkbookMaxCells), FWhat, where));
}

// ---- workbooks ---------------------------------------------------------------------------------

TWorkbook::TWorkbook() : Formats(std::make_shared<TNumberFormats>()) {}

TSheet& TWorkbook::AddSheet(const QString& name)
{
    // QList may reallocate, so the returned reference can be invalidated by a later AddSheet.
    Sheets.append(TSheet(name, Formats));
    // The date system is copied once, so a later change to the workbook's Date1904 does not reach
    // existing sheets.
    Sheets.last().SetDate1904(Date1904);
    return Sheets.last();
}

int TWorkbook::IndexOfSheet(const QString& name) const
{
    // An exact, case-sensitive match; with duplicate names the first one wins.
    for (int i = 0; i < Sheets.size(); ++i)
        if (Sheets.at(i).Name() == name)
            return i;
    return -1;
}

// ---- helpers -----------------------------------------------------------------------------------

TDateTime SheetSerialToDateTime(double serial, bool date1904)
{
    // 1462 is the day number of 1904-01-01 counted from 1899-12-30, so 1904 serial 0 gives 1462.
    if (date1904)
        return TDateTime(serial + 1462.0);
    // A time of day without a date stays one (the platform's dates count it as day 0 too).
    if (serial >= 0.0 && serial < 1.0)
        return TDateTime(serial);
    // From day 61 (1900-03-01) on the serial equals the days since 1899-12-30; before the
    // phantom 1900-02-29 the serials run one day ahead of the calendar.
    if (serial < 61.0)
        return TDateTime(serial + 1.0);
    // Example: serial 1 became 2 above (1900-01-01). Serial 60, the phantom day, became 61 and so
    // shares 1900-03-01 with serial 61, which passes here unchanged.
    return TDateTime(serial);
}

bool IsSheetDateInRange(double serial, bool date1904)
{
    // The 1900 system has no dates before its day 0.
    if (!date1904 && !(serial >= 0))
        return false;
    // 0001-01-01 and the day after 9999-12-31, in days since 1899-12-30.
    const double days = SheetSerialToDateTime(serial, date1904).Val;
    // isfinite rejects NaN and infinities. In the 1904 system negative serials stay valid down to
    // year 1.
    return std::isfinite(days) && days > -693594.0 && days < 2958466.0;
}

double DateTimeToSheetSerial(TDateTime value, bool date1904)
{
    const double v = value.Val;
    if (date1904)
        return v - 1462.0;
    if (v >= 0.0 && v < 1.0)
        return v;
    // Example: 2 (1900-01-01) gives serial 1. 61 stays 61, so serial 60 is never produced.
    return v < 61.0 ? v - 1.0 : v;
}

QString ColumnLetters(int col)
{
    QString letters;
    // Letters without a zero digit, built right to left. Example: col 27 gives n=28, which yields
    // 'B', then n=1 yields 'A', so "AB"; col 25 gives "Z".
    for (int n = col + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + (n - 1) % 26));
    return letters;
}

QString CellReference(int row, int col)
{
    // Rows are shown counted from 1.
    return ColumnLetters(col) + QString::number(row + 1);
}
