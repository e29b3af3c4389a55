#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace {

class TXmlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitializeXmlModule(); }
    void TearDown() override { FinalizeXmlModule(); }
};

[[maybe_unused]] ::testing::Environment* const XmlEnvironment = ::testing::AddGlobalTestEnvironment(new TXmlEnvironment);

} // namespace

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString SharedFixture(const QString& relative)
{
    return QStringLiteral(QTV_SHARED_FIXTURES_DIR "/") + relative;
}

QString SatFile(const QString& relative)
{
    return QStringLiteral(QTV_SHARED_FIXTURES_DIR "/../sat/www.sat.gob.mx/sitio_internet/") + relative;
}

TToolResult RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    TToolResult r;
    if (!p.waitForStarted(10000))
        return r;
    p.waitForFinished(120000);
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}
