// The program itself, started on the offscreen platform in an empty program folder and asked to
// end as a session end asks it.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// Whether the process has a handler for the signal, as /proc/<pid>/status shows it.
bool CatchesSignal(qint64 pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

TEST(ProgramTest, StartsInAnEmptyFolderAndEndsCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTV_PROGRAM_DIR"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QTV_WORKBENCH), {});
    ASSERT_TRUE(p.waitForStarted(30000));

    // Start-up made the settings file and the log folder; then the window runs its loop.
    const QString ini = dir.filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini"));
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(ini) && clock.elapsed() < 30000 && p.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(ini)) << p.readAllStandardError().constData();
    // The end request is sent once the program catches it (the kernel's SigCgt mask), so that the
    // verdict below is about how the window's loop serves it, not about when it arrived.
    clock.restart();
    while (!CatchesSignal(p.processId(), SIGTERM) && clock.elapsed() < 30000 && p.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
    ASSERT_TRUE(CatchesSignal(p.processId(), SIGTERM)) << "the program never caught SIGTERM";

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[Local Settings]\r\nDatabase=\r\nSQLDebug=False\r\n"));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Log"))).exists());
    // A clean run logs no error.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Log"))).entryList({QStringLiteral("*.ERROR.log")}).isEmpty());
}

}  // namespace
