#include "EngineTestSupport.h"

#include "platform/db/MariaDBDriver.h"

std::shared_ptr<TConnection> TestMySQLConnection(const QString& database)
{
    const QString address = qEnvironmentVariable("QTV_TEST_MYSQL");
    if (address.isEmpty())
        return nullptr;
    auto c = TConnection::Create();
    c->SetName(QStringLiteral("TestMySQL"));
    c->SetDriver(QStringLiteral("MySQL"));
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        const QString key = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == QLatin1String("host"))
            c->SetServer(value);
        else if (key == QLatin1String("port"))
            c->SetPort(value.toInt());
        else if (key == QLatin1String("user"))
            c->SetUsername(value);
        else if (key == QLatin1String("password"))
            c->SetPassword(value);
    }
    TMariaDBDriver admin;
    TDbConnectOptions o;
    o.Host = c->Server();
    o.Port = c->Port();
    o.User = c->Username();
    o.Password = c->Password();
    o.ServerOnly = true;
    admin.Connect(o);
    admin.Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` CHARACTER SET utf8mb4").arg(database), {}, nullptr);
    c->SetDatabase(database);
    return c;
}

std::shared_ptr<TConnection> TestSQLiteConnection(const QString& path, const QString& key)
{
    auto c = TConnection::Create();
    c->SetName(QStringLiteral("TestSQLite"));
    c->SetDriver(QStringLiteral("SQLite"));
    c->SetDatabase(path);
    c->SetPassword(key);
    return c;
}
