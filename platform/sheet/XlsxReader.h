#pragma once
// Reading .xlsx workbooks (Office Open XML spreadsheets): every sheet in workbook order, with
// shared and inline strings, numbers, Booleans, errors and number formats, over libzip and the
// libxml2 stream reader (a sheet is never held as a document tree). Formulas are read as the
// values their files cached.
#include "platform/sheet/Sheet.h"

#include <QByteArray>
#include <QString>

// Raises ESheetError naming the file: "... is not an .xlsx workbook (not a zip archive)" for
// anything else, and a message naming the part for a damaged one.
TWorkbook ReadXlsxWorkbook(const QString& fileName);
// The same from the file's bytes; the name only serves the messages.
TWorkbook ReadXlsxWorkbook(const QByteArray& bytes, const QString& fileName);
