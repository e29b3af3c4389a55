#pragma once
// Runs Debian's Python (/usr/bin/python3, where python3-openpyxl lives) on a script, as an
// oracle the program did not write. The script's standard output is returned; a failing script
// fails the test with its error output.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

inline QByteArray RunPython(const QString& script, const QStringList& args = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << "python3 did not finish";
        return QByteArray();
    }
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return out;
}
