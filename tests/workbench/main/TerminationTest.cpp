// The termination signal ends the program while a report's script that never ends holds the
// user-interface thread, whether it runs behind the progress window or not.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstring>

namespace {

TEST(Termination, EndsTheProgramWhileAScriptNeverEnds)
{
    for (const char* mode : {"plain", "progress"}) {
        SCOPED_TRACE(mode);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QTV_REPORTHELPER), {QString::fromLatin1(mode)});
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("PREPARING") && clock.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("PREPARING")) << out.constData() << p.readAllStandardError().constData();
        // It is busy in the script, past the time the progress window takes to show.
        QThread::msleep(700);
        out += p.readAllStandardOutput();
        ASSERT_EQ(p.state(), QProcess::Running) << out.constData();
        ASSERT_FALSE(out.contains("STOPPED") || out.contains("DONE")) << out.constData();

        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        const bool ended = p.waitForFinished(30000);
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        out += p.readAllStandardOutput();
        ASSERT_TRUE(ended) << "the program did not end on SIGTERM: " << out.constData();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        EXPECT_TRUE(out.contains(std::strcmp(mode, "plain") == 0 ? "STOPPED: " : "CANCELLED")) << out.constData();
        EXPECT_TRUE(out.contains("the program is ending") || std::strcmp(mode, "progress") == 0) << out.constData();
        EXPECT_TRUE(out.contains("EXIT 0")) << out.constData();
    }
}

}  // namespace
