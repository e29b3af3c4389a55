/*
 * Reads a test server's address from an environment variable into connect options, derives the
 * database name for the running shard, creates that database, and builds connection definitions
 * and the global connection registry from them. TestMySQLOptions chains ReadTestServer,
 * TestDatabaseName and a server-only admin session, and TestMySQLDefinition passes its result to
 * TestDefinition.
 */
#include "support/DbTestServer.h"

#include "platform/db/MariaDBDriver.h"

#include <QFile>

bool ReadTestServer(const char* variable, TDbConnectOptions& options)
{
    const QString address = qEnvironmentVariable(variable);
    if (address.isEmpty())
        return false;
    // Reset first, so a key missing from the variable takes its default instead of a value the
    // caller left in `options`.
    options = TDbConnectOptions();
    // Each ';' piece splits at its first '=' only, so "host=db; Port=3306;password=a=b" gives Host
    // "db", Port 3306 and Password "a=b"; keys match case-insensitively, unknown keys are ignored,
    // and a non-numeric port becomes 0.
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const QString key = part.section(u'=', 0, 0).trimmed().toLower();
        const QString value = part.section(u'=', 1).trimmed();
        if (key == QLatin1String("host"))
            options.Host = value;
        else if (key == QLatin1String("port"))
            options.Port = value.toInt();
        else if (key == QLatin1String("user"))
            options.User = value;
        else if (key == QLatin1String("password"))
            options.Password = value;
        else if (key == QLatin1String("database"))
            options.Database = value;
    }
    return true;
}

QString TestDatabaseName(const QString& name)
{
    bool sharded = false;
    // `sharded` is true only when GTEST_SHARD_INDEX is set and parses as a number; with index 1 of
    // 3 shards, "erp" becomes "erp_s1".
    const int index = qEnvironmentVariableIntValue("GTEST_SHARD_INDEX", &sharded);
    if (!sharded || qEnvironmentVariableIntValue("GTEST_TOTAL_SHARDS") < 2)
        return name;
    const QString suffix = QStringLiteral("_s%1").arg(index);
    // A name that already ends in this shard's suffix is kept, so "erp_s1" never turns into
    // "erp_s1_s1".
    return name.endsWith(suffix) ? name : name + suffix;
}

bool TestMySQLOptions(const QString& name, TDbConnectOptions& options)
{
    if (!ReadTestServer("QTV_TEST_MYSQL", options))
        return false;
    const QString database = TestDatabaseName(name);
    TMariaDBDriver admin;
    TDbConnectOptions server = options;
    // The database may not exist yet, so the admin session connects to the server alone.
    server.Database.clear();
    server.ServerOnly = true;
    admin.Connect(server);
    // IF NOT EXISTS keeps an existing database with its tables and rows across runs.
    admin.Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` CHARACTER SET utf8mb4").arg(database), {}, nullptr);
    options.Database = database;
    return true;
}

std::shared_ptr<TConnection> TestDefinition(const QString& name, const QString& driver, const TDbConnectOptions& options)
{
    auto c = TConnection::Create();
    c->SetName(name);
    c->SetDriver(driver);
    c->SetServer(options.Host);
    c->SetPort(options.Port);
    c->SetUsername(options.User);
    c->SetPassword(options.Password);
    c->SetDatabase(options.Database);
    return c;
}

std::shared_ptr<TConnection> TestMySQLDefinition(const QString& name, const QString& database)
{
    TDbConnectOptions options;
    if (!TestMySQLOptions(database, options))
        return nullptr;
    return TestDefinition(name, QStringLiteral("MySQL"), options);
}

bool UseTestConnections(const QString& settingsFile, const std::shared_ptr<TConnection>& definition)
{
    QFile ini(settingsFile);
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    // Only the section header is written, so the registry opens with no connections before the
    // definition is added.
    ini.write("[Connections]\r\n");
    ini.close();
    // Replaces any registry an earlier call installed.
    GlobalConnections = std::make_unique<TConnections>(settingsFile, QStringList{QStringLiteral("qtv")});
    GlobalConnections->Add(definition);
    return true;
}
