#pragma once
// Helpers of the OpenSSL tests: files in a temporary folder, and the openssl and xsltproc
// commands as independent oracles.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "support/SharedFiles.h"
#include "support/ToolRun.h"


QByteArray ReadBytes(const QString& fileName);
void WriteBytes(const QString& fileName, const QByteArray& bytes);
QString SharedFixture(const QString& relative);
