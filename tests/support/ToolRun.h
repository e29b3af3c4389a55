#pragma once
// Outside programs run as oracles (xmllint, xsltproc, openssl, ...): their exit code and output.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TToolResult {
    int ExitCode = -1;  // -1 when the program could not start or did not end normally
    QByteArray Out;
    QByteArray Err;
};

// Runs the program with the arguments, `input` on its standard input (closed after it).
inline TToolResult RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray())
{
    TToolResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}
