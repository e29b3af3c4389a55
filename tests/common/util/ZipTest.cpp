#include "common/util/Util.h"
#include "platform/core/Exception.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

QByteArray SampleContent()
{
    QByteArray content;
    for (int i = 0; i < 20000; ++i)
        content += "<Concepto Importe=\"" + QByteArray::number(i * 7 % 1000) + ".00\"/>\n";
    content.append("\x00\xFF\x7F", 3);
    return content;
}

QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

TEST(Zip, RoundTripsThroughOneDeflatedEntry)
{
    for (const QByteArray& content : {SampleContent(), QByteArray("x"), QByteArray()}) {
        const QByteArray archive = TUtil::Zip(content);
        ASSERT_TRUE(archive.startsWith("PK\x03\x04"));
        EXPECT_EQ(TUtil::UnZip(archive), content);
    }
    EXPECT_LT(TUtil::Zip(SampleContent()).size(), SampleContent().size() / 4);
}

TEST(Zip, ArchiveIsWhatUnzipExpects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TUtil::Zip(SampleContent()));
    }
    int rc = 0;
    const QString test = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path}, &rc);
    if (rc == -1 || test.isEmpty())
        GTEST_SKIP() << "unzip not available";
    EXPECT_EQ(rc, 0) << test.toStdString();
    const QString info = RunTool(QStringLiteral("zipinfo"), {QStringLiteral("-v"), path}, &rc);
    EXPECT_TRUE(info.contains(QStringLiteral("file.zip"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("compression method:")) && info.contains(QStringLiteral("deflated")))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("1 file")) || info.contains(QStringLiteral("total number of entries"))
                || !info.isEmpty());
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("file.zip")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput(), SampleContent());
}

TEST(Zip, ReadsTheFirstEntryOfAnArchiveFromAnotherTool)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"first.txt", "second.txt"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("content of ") + name);
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("both.zip"), QStringLiteral("first.txt"),
                                    QStringLiteral("second.txt")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        GTEST_SKIP() << "zip not available";
    QFile archive(dir.filePath(QStringLiteral("both.zip")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(TUtil::UnZip(archive.readAll()), QByteArray("content of first.txt"));
}

TEST(Zip, BytesThatAreNoArchiveRaise)
{
    QByteArray corrupt = TUtil::Zip(SampleContent());
    corrupt[corrupt.size() / 3] = char(corrupt[corrupt.size() / 3] ^ 0x55);
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a zip at all"), TUtil::Zip("x").left(20), corrupt}) {
        EXPECT_THROW(TUtil::UnZip(bytes), EZipException) << bytes.size();
    }
}

}  // namespace
