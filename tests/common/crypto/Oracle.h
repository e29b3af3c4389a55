#pragma once
// The openssl command as the independent oracle of the crypto tests.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

// Runs openssl with the given arguments and input; returns its standard output (fails the test
// on a non-zero exit).
inline QByteArray OpenSsl(const QStringList& args, const QByteArray& input = QByteArray())
{
    QProcess process;
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "openssl did not start";
        return QByteArray();
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Digest of the bytes, by openssl dgst ("md5", "sha1", "sha256").
inline QByteArray OpenSslDigest(const QString& algorithm, const QByteArray& data)
{
    return OpenSsl({QStringLiteral("dgst"), QStringLiteral("-") + algorithm, QStringLiteral("-binary")}, data);
}

// openssl enc with a hexadecimal key and vector; no padding.
inline QByteArray OpenSslEnc(const QString& cipher, const QByteArray& key, const QByteArray& iv,
                             const QByteArray& data, bool decrypt = false)
{
    QStringList args{QStringLiteral("enc"), QStringLiteral("-") + cipher, QStringLiteral("-nopad"),
                     QStringLiteral("-K"), QString::fromLatin1(key.toHex())};
    if (!iv.isEmpty())
        args << QStringLiteral("-iv") << QString::fromLatin1(iv.toHex());
    if (decrypt)
        args << QStringLiteral("-d");
    return OpenSsl(args, data);
}

// Deterministic test bytes.
inline QByteArray TestBytes(int size, unsigned seed = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    unsigned x = seed * 2654435761u + 12345u;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 16);
    }
    return bytes;
}
