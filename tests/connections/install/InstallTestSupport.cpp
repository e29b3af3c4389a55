/*
 * Points the program folder at a temporary folder and GlobalLogger at an in-memory logger for a
 * test's scope, and runs scalar queries on a connection or single statements on the MariaDB server
 * read from QTV_TEST_MYSQL.
 */
#include "InstallTestSupport.h"

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"

TLogCapture::TLogCapture() : FOldProgramDir(qgetenv("QTV_PROGRAM_DIR"))
{
    qputenv("QTV_PROGRAM_DIR", FDir.path().toUtf8() + "/");
    FLogger = std::make_unique<TMemoryLogger>();
    GlobalLogger = FLogger.get();
}

TLogCapture::~TLogCapture()
{
    // Cleared in the body, before FLogger destroys the logger, so no later log call reaches a
    // freed object.
    GlobalLogger = nullptr;
    if (FOldProgramDir.isEmpty())
        qunsetenv("QTV_PROGRAM_DIR");
    else
        qputenv("QTV_PROGRAM_DIR", FOldProgramDir);
}

QString Scalar(TDataBaseConnection& cnn, const QString& sql)
{
    return TUtil::VarToString(cnn.ExecuteScalar(sql));
}

int Count(TDataBaseConnection& cnn, const QString& sql)
{
    return TUtil::VarToInt(cnn.ExecuteScalar(sql));
}

void ServerExecute(const QString& sql)
{
    TDbConnectOptions server;
    // Without the variable there is no server, and the statement is skipped silently.
    if (!ReadTestServer("QTV_TEST_MYSQL", server))
        return;
    server.Database.clear();
    server.ServerOnly = true;
    TMariaDBDriver admin;
    admin.Connect(server);
    admin.Execute(sql, {}, nullptr);
}

void DropTestDatabase(const QString& database)
{
    ServerExecute(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(database));
}
