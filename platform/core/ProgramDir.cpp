/*
 * Finds the program's folder and file, and maps Windows default folders to local ones.
 */
#include "platform/core/ProgramDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ProgramFile()
{
    // Resolves the kernel's link to the running executable; canonicalFilePath gives empty text
    // when it cannot.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString ProgramDir()
{
    QString dir = qEnvironmentVariable("QTV_PROGRAM_DIR");
    if (dir.isEmpty())
        dir = QFileInfo(ProgramFile()).absolutePath();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString MapWindowsDefaultPath(const QString& path)
{
    QString p = path.trimmed();
    p.replace(u'\\', u'/');
    const QString lower = p.toLower();
    // Matching is on the trimmed, slash-converted, lower-cased text, so "C:\TEMP\" maps to the
    // temporary folder; unmatched input returns untrimmed.
    if (lower == u"c:" || lower == u"c:/")
        return QDir::homePath() + u'/';
    if (lower == u"c:/temp" || lower == u"c:/temp/" || lower == u"c:/tmp" || lower == u"c:/tmp/")
        return QDir::tempPath() + u'/';
    return path;
}
