#pragma once
// Number-format codes of spreadsheets: the built-in codes by id, whether a code shows dates, and
// the text a spreadsheet program shows for a cell under a code. Numbers are shown with "." and
// "," (the program's own locale writes them so too), month and day names come from the
// process's format settings.
#include "platform/sheet/Sheet.h"

#include <QString>

// The code of a built-in number format (ids 0 to 49 of the file formats); empty for an id
// without one.
QString BuiltInNumberFormat(int id);
// Whether the code shows a date or a time (day, month, year, hour, minute or second fields,
// elapsed times included) in its first section.
bool IsDateFormat(const QString& code);
// The displayed text of the cell under the code. Supports sections (positive; negative; zero;
// text) and conditional ones ("[Red][<=100]0;\"mes\""), literals ("...", \c, _c, *c), [colour]
// and [$symbol-locale] brackets (the locale's language, English or Spanish, names months and
// days), 0 # ? digits, the thousands separator and trailing scaling commas, %, scientific E+/E-,
// fractions ("# ?/?", "# ??/100"), @, and the date and time fields (y m d h s, AM/PM, A/P, [h] [m]
// [s], fractions of seconds), rounded to the second (or the fraction shown) as spreadsheet
// programs round them. A serial that is no date of the calendar (past 9999-12-31, or below 0 in
// the 1900 system) shows as "####".
// Elapsed times ([h] [m] [s]) count from the serial day number of the workbook's date system.
QString FormatCellText(const TSheetCell& cell, const QString& code, bool date1904 = false);
