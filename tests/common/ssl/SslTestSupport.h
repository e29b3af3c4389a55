#pragma once
// Helpers of the OpenSSL tests: files in a temporary folder, and the openssl and xsltproc
// commands as independent oracles.
#include <QByteArray>
#include <QString>
#include <QStringList>

struct TToolResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// Runs a program with arguments, feeding it input; ExitCode -1 when it could not start.
TToolResult RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = QByteArray());
QByteArray ReadBytes(const QString& fileName);
void WriteBytes(const QString& fileName, const QByteArray& bytes);
QString SharedFixture(const QString& relative);
