// The set-up as a newcomer meets it: scripts/install-deps on a machine that has every package
// calls no apt at all (so every name in scripts/deps is a package Debian 12 has), and a checkout
// without the shared folder beside it configures, and each build gives its tests the time limits
// it should.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// The limits that ctest applies come from the build: a sanitizer build gets three times the time
// (a --timeout on ctest's command line would not override a test's own TIMEOUT), an explicit
// factor wins, and the tests see the same factor for their own waits.
TEST(Setup, EachBuildGivesItsTestsItsTimeLimits)
{
    struct TCase {
        const char* Name;
        QStringList Options;
        int Scale;
    };
    const TCase cases[] = {
        {"plain", {}, 1},
        {"sanitizers", {QStringLiteral("-DQTV_SANITIZE=ON")}, 3},
        {"explicit factor", {QStringLiteral("-DQTV_SANITIZE=ON"), QStringLiteral("-DQTV_TEST_TIME_SCALE=5")}, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const QString build = dir.filePath(QStringLiteral("build"));
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const TRun configured = RunTool(QStringLiteral("cmake"),
                                        QStringList{QStringLiteral("-S"), QStringLiteral(QTV_SOURCE_DIR), QStringLiteral("-B"), build,
                                                    QStringLiteral("-G"), QStringLiteral("Ninja"), QStringLiteral("-DCMAKE_C_COMPILER=clang-14"),
                                                    QStringLiteral("-DCMAKE_CXX_COMPILER=clang++-14")}
                                            + c.Options,
                                        env, 300000);
        ASSERT_EQ(configured.ExitCode, 0) << configured.Output.constData();
        const TRun listed = RunTool(QStringLiteral("ctest"), {QStringLiteral("--test-dir"), build, QStringLiteral("--show-only=json-v1")}, env, 60000);
        ASSERT_EQ(listed.ExitCode, 0) << listed.Output.constData();
        // The limits the CMakeLists files set: 900 s by default, 600 s for this program.
        const QMap<QString, int> limits{{QStringLiteral("test_wb_cfdi"), 900}, {QStringLiteral("test_scripts"), 600}};
        int seen = 0;
        for (const QJsonValue& test : QJsonDocument::fromJson(listed.Output).object().value(QStringLiteral("tests")).toArray()) {
            const QString name = test[QStringLiteral("name")].toString();
            if (!limits.contains(name))
                continue;
            ++seen;
            double timeout = 0;
            QStringList environment;
            for (const QJsonValue& property : test[QStringLiteral("properties")].toArray()) {
                if (property[QStringLiteral("name")] == QStringLiteral("TIMEOUT"))
                    timeout = property[QStringLiteral("value")].toDouble();
                if (property[QStringLiteral("name")] == QStringLiteral("ENVIRONMENT"))
                    for (const QJsonValue& v : property[QStringLiteral("value")].toArray())
                        environment << v.toString();
            }
            EXPECT_EQ(timeout, limits.value(name) * c.Scale) << name.toStdString();
            EXPECT_TRUE(environment.contains(QStringLiteral("QTV_TEST_TIME_SCALE=%1").arg(c.Scale)))
                << name.toStdString() << ": " << environment.join(u' ').toStdString();
        }
        EXPECT_EQ(seen, 2) << listed.Output.left(500).constData();
    }
}
