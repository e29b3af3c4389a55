#pragma once
// The system's "ANSI" code page, fixed to Windows-1252 as on the installations the program serves.
#include <QByteArray>
#include <QString>

// Characters outside the code page become "?".
QByteArray AnsiEncode(QStringView text);
QString AnsiDecode(const QByteArray& bytes);
QString AnsiDecode(const char* data, qsizetype size);
