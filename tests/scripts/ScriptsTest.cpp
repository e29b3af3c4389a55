// The set-up as a newcomer meets it: scripts/install-deps on a machine that has every package
// calls no apt at all (so every name in scripts/deps is a package Debian 12 has), and a checkout
// without the shared folder beside it configures.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TRun {
    int ExitCode = -1;
    QByteArray Output;
};

TRun RunTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    TRun r;
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Output = p.readAll();
    return r;
}

} // namespace

TEST(Setup, InstallDepsCallsNoAptWhenEverythingIsInstalled)
{
    // apt-get, apt and sudo stand-ins that only write down that they were called.
    QTemporaryDir dir;
    const QString calls = dir.filePath(QStringLiteral("calls.txt"));
    for (const char* tool : {"apt-get", "apt", "sudo"}) {
        const QString path = dir.filePath(QString::fromLatin1(tool));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(QString::fromLatin1(tool), calls).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), dir.path() + u':' + env.value(QStringLiteral("PATH")));
    const TRun run = RunTool(QStringLiteral(QTV_SOURCE_DIR "/scripts/install-deps"), {}, env, 120000);
    EXPECT_EQ(run.ExitCode, 0) << run.Output.constData();
    QFile log(calls);
    EXPECT_FALSE(log.exists()) << "apt was called: " << (log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "")
                               << "\n" << run.Output.constData();
}

TEST(Setup, ConfiguresWithoutTheSharedFolder)
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const TRun run = RunTool(QStringLiteral("cmake"),
                         {QStringLiteral("-S"), QStringLiteral(QTV_SOURCE_DIR), QStringLiteral("-B"), dir.filePath(QStringLiteral("build")),
                          QStringLiteral("-G"), QStringLiteral("Ninja"), QStringLiteral("-DQTV_BUILD_TESTS=OFF"),
                          QStringLiteral("-DQTV_SHARED_DIR=") + dir.filePath(QStringLiteral("no-shared"))},
                         env, 300000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output.constData();
    EXPECT_TRUE(run.Output.contains("building without them")) << run.Output.constData();
    // The resources hold none of the SAT's files.
    QFile qrc(dir.filePath(QStringLiteral("build/resources/qtv_resources.qrc")));
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    const QByteArray text = qrc.readAll();
    EXPECT_FALSE(text.contains(".xsd")) << text.constData();
    EXPECT_FALSE(text.contains("satresources")) << text.constData();
}
