#pragma once
// Whole-file reads and writes for tests that compare files byte for byte, and the program's log.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

// The file's bytes, or "<missing>" so that a comparison names the fault.
inline QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces the file with bytes; a file that does not open fails the test.
inline void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The text of the program's log files of one level ("Error", "Info", ...) in the log folder, file
// after file.
inline QString LogFilesText(const QString& logFolder, const char* level)
{
    QString all;
    const QDir log(logFolder);
    for (const QString& f : log.entryList({QStringLiteral("*.%1.log").arg(QLatin1String(level))}))
        all += QString::fromLatin1(ReadBytes(log.filePath(f)));
    return all;
}
