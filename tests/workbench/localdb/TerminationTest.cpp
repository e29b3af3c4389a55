// The termination signal (as a session's logout sends it) during a local copy: the program stays
// until the build has ended, then closes and exits with 0; the copy it made is whole.
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

// The build runs in a separate helper process, so the test can send it a real SIGTERM. The order
// of events is read back from the helper's standard output.
TEST(LocalDBTermination, TheEndRequestWaitsForTheBuild)
{
    // A null definition means no MySQL test server is configured, and the test is skipped.
    const std::shared_ptr<TConnection> definition = InstallErpFixture(QStringLiteral("qtv_wb_localdb_term"));
    if (!definition)
        GTEST_SKIP() << "QTV_TEST_MYSQL is not set (scripts/services/mariadb)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The helper receives this settings file as its first argument. Its connection "ERP" points at
    // the fixture database.
    const QString ini = dir.filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Connections]\r\nERP=1\r\n[ERP]\r\nDriver=MySQL\r\nServer=[blank]%1\r\nPort=%2\r\n"
                               "Database=[blank]%3\r\nUsername=[blank]%4\r\nPassword=[blank]%5\r\n")
                    .arg(definition->Server())
                    .arg(definition->Port())
                    .arg(definition->Database(), definition->Username(), definition->Password())
                    .toUtf8());
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the helper's windows run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QTV_PROGRAM_DIR"), dir.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QTV_TERMHELPER), {ini});
    ASSERT_TRUE(p.waitForStarted(30000));
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Standard output is polled in 100 ms steps. The loop stops when "RUNNING" appears, when 60 s
    // have passed, or when the helper has exited.
    while (!out.contains("RUNNING") && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    // "NOT RUNNING" also contains "RUNNING", so both checks are needed to know that the build
    // actually started.
    ASSERT_TRUE(out.contains("RUNNING") && !out.contains("NOT RUNNING")) << out.constData() << p.readAllStandardError().constData();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const QString zip = dir.filePath(QStringLiteral("databases/qtv.db.ERP.1.zip"));
    // If the archive already exists, the build finished before the signal arrived. The waiting
    // could not be observed, so the test only lets the process end and then skips.
    if (QFile::exists(zip)) {
        p.waitForFinished(60000);
        GTEST_SKIP() << "the build had ended before the signal arrived";
    }
    // The build and the close get up to 180 s. On timeout the helper is killed, so that no stray
    // process outlives the test, and the assertion below reports the failure.
    const bool ended = p.waitForFinished(180000);
    if (!ended) {
        p.kill();
        p.waitForFinished(10000);
    }
    out += p.readAllStandardOutput();
    ASSERT_TRUE(ended) << "the program did not end after the build: " << out.constData();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // The build ran to its end before the program closed.
    const qsizetype done = out.indexOf("BOX: Build local database is done!");
    ASSERT_GE(done, 0) << out.constData();
    EXPECT_LT(done, out.indexOf("EXIT 0")) << out.constData();
    ASSERT_TRUE(QFile::exists(zip));
    // `unzip -tq` checks the archive's integrity. The check is skipped where unzip is not
    // installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}).ExitCode, 0);
}
