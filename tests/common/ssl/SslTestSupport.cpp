#include "SslTestSupport.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

TToolResult RunTool(const QString& program, const QStringList& arguments, const QByteArray& input)
{
    TToolResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

QByteArray ReadBytes(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + fileName).toStdString());
    return file.readAll();
}

void WriteBytes(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error(("cannot write " + fileName).toStdString());
}

QString SharedFixture(const QString& relative)
{
    return QStringLiteral(QTV_SHARED_FIXTURES_DIR "/") + relative;
}
