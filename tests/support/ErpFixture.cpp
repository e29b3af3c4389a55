#include "support/ErpFixture.h"

#include "common/crypto/CryptoServices.h"
#include "connections/engine/Engines.h"
#include "connections/install/Install.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"

#include <QDir>
#include <QFile>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read %1").arg(path));
    return f.readAll();
}

} // namespace

QString ErpFixtureDir()
{
    return QStringLiteral(QTV_ERP_FIXTURE_DIR);
}

QString ErpFixtureSchemaFile(bool upgraded)
{
    return QDir(ErpFixtureDir()).filePath(upgraded ? QStringLiteral("upgrade/Vorn.QTV.ERP.Schema.xml")
                                                   : QStringLiteral("Vorn.QTV.ERP.Schema.xml"));
}

QString ErpFixtureDataDir()
{
    return QDir(ErpFixtureDir()).filePath(QStringLiteral("Data"));
}

QString ErpFixtureCertsDir()
{
    return QStringLiteral(QTV_ERP_CERTS_DIR);
}

std::shared_ptr<TConnection> ErpFixtureDefinition(const QString& database, bool vornReplication)
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MYSQL", options))
        return nullptr;
    RegisterDataBaseEngines();
    options.Database = database;
    std::shared_ptr<TConnection> definition =
        TestDefinition(QStringLiteral("ErpFixture-") + database, QStringLiteral("MySQL"), options);
    if (vornReplication)
        definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    return definition;
}

std::shared_ptr<TConnection> InstallErpFixture(const QString& database, const TErpFixtureOptions& options)
{
    std::shared_ptr<TConnection> definition = ErpFixtureDefinition(database, options.VornReplication);
    if (!definition)
        return nullptr;
    if (options.Fresh) {
        TDbConnectOptions server;
        ReadTestServer("QTV_TEST_MYSQL", server);
        server.Database.clear();
        server.ServerOnly = true;
        TMariaDBDriver admin;
        admin.Connect(server);
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(database), {}, nullptr);
    }
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    TDBInstall install(*cnn);
    install.SetSchemaFile(ErpFixtureSchemaFile(options.Upgraded));
    install.SetDataDir(ErpFixtureDataDir());
    install.CreateUpdateDataBase(database, options.SkipTables, nullptr);
    if (options.Secrets)
        FillErpFixtureSecrets(*cnn);
    cnn->Close();
    return definition;
}

void FillErpFixtureSecrets(TDataBaseConnection& cnn)
{
    const QDir certs(ErpFixtureCertsDir());
    const QByteArray certificate = ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.cer")));
    const QByteArray key = ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.key")));
    const QString password = QString::fromUtf8(ReadAll(certs.filePath(QStringLiteral("EKU9003173C9.password")))).trimmed();

    TParams params;
    params.CreateParam(ftBlob, QStringLiteral("PublicKey"), ptInput).SetValue(Variant(certificate));
    params.CreateParam(ftBlob, QStringLiteral("PrivateKey"), ptInput).SetValue(Variant(key));
    params.CreateParam(ftWideString, QStringLiteral("PasswordPrivateKey"), ptInput)
        .SetValue(Variant(TCryptoServices::Encrypt(password)));
    params.CreateParam(ftWideString, QStringLiteral("Token"), ptInput)
        .SetValue(Variant(TCryptoServices::Encrypt(QStringLiteral("token-de-prueba"))));
    const bool noParams = cnn.NoUseParamsForExecute();
    cnn.SetNoUseParamsForExecute(false);
    try {
        cnn.Execute(QStringLiteral("UPDATE CFDiKey SET PublicKey = :PublicKey, PrivateKey = :PrivateKey, "
                                   "PasswordPrivateKey = :PasswordPrivateKey, Token = :Token WHERE ID = 1"),
                    &params);
        cnn.Execute(QStringLiteral("UPDATE CFDiPAC SET Password = {0:s}, CancellationPassword = {0:s}, Code = {1:s} WHERE ID = 1"),
                    {Variant(TCryptoServices::Encrypt(QStringLiteral("pac-secreto"))),
                     Variant(TCryptoServices::Encrypt(QStringLiteral("pac-codigo")))});
        cnn.Execute(QStringLiteral("UPDATE ConfigurationGlobalOption SET Val = {0:s} WHERE ConfigurationOptionDefinitionID = 2230094"),
                    {Variant(TCryptoServices::Encrypt(QStringLiteral("smtp-secreto")))});
    } catch (...) {
        cnn.SetNoUseParamsForExecute(noParams);
        throw;
    }
    cnn.SetNoUseParamsForExecute(noParams);
}
