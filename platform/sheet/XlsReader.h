#pragma once
// Reading .xls workbooks (BIFF8, the format of Excel 97 to 2003): the compound file that holds
// the workbook stream is opened with libgsf, the records are decoded here. Every worksheet in
// workbook order, with shared strings (also those split over continuation records), labels,
// numbers, RK and multiple-RK values, Booleans, errors, the cached results of formulas, blank
// cells, number formats through the extended formats, and the 1900 or 1904 date system.
// Chart sheets and macro modules hold no cells and are left out.
#include "platform/sheet/Sheet.h"

#include <QByteArray>
#include <QString>

// Raises ESheetError naming the file: "... is not an .xls workbook (not a compound file)" for
// anything else, a message for the older formats (Excel 5.0/95 and before) and for encrypted
// workbooks, and one naming the damage for a truncated or damaged file.
TWorkbook ReadXlsWorkbook(const QString& fileName);
// The same from the file's bytes; the name only serves the messages.
TWorkbook ReadXlsWorkbook(const QByteArray& bytes, const QString& fileName);

// Whether the bytes start with the signature of a compound file (the container of .xls files).
bool IsCompoundFile(const QByteArray& bytes);

// A workbook of either format, chosen by the file's content (a compound file or a zip archive),
// not by its extension. Anything else raises ESheetError "The file ... is not a workbook".
TWorkbook ReadWorkbook(const QString& fileName);
