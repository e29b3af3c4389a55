#pragma once
#include "platform/report/Report.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

inline QString ReportFixture(const QString& name) { return QStringLiteral(QTV_FIXTURES_DIR "/report/") + name; }

// Runs a tool we did not write and returns its standard output (empty on failure).
inline QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return QString();
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline QString WriteTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// The text of a PDF as pdftotext -layout reads it.
inline QString PdfText(const QByteArray& pdf)
{
    QTemporaryDir dir;
    const QString path = WriteTemp(dir, QStringLiteral("out.pdf"), pdf);
    return RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

// Lines with runs of blanks squeezed to one, for layout-insensitive checks.
inline QString Squeeze(QString s)
{
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    return s.replace(blanks, QStringLiteral(" "));
}
