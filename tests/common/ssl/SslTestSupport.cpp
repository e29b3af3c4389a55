/*
 * Reads and writes whole files for the tests, throwing std::runtime_error with the file name when
 * a file cannot be opened or fully written, and resolves shared fixture paths.
 */
#include "SslTestSupport.h"

#include <QFile>
#include <QProcess>

#include <stdexcept>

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
    // A short write counts as a failure too, so a partly written file never passes silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error(("cannot write " + fileName).toStdString());
}

QString SharedFixture(const QString& relative)
{
    return SharedFixturePath(relative);
}
