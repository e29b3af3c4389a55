#include "RecordsTestSupport.h"

#include "connections/engine/Engines.h"
#include "platform/db/MariaDBDriver.h"

#include <QUuid>

#ifdef QTV_HAVE_MSSQL_ENGINE
#include "connections/mssql/MSSQLEngine.h"
#endif

QString UniqueConnectionName(const QString& base)
{
    return base + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

std::shared_ptr<TConnection> RecordsSQLiteDefinition(const QString& path)
{
    RegisterDataBaseEngines();
    auto c = TConnection::Create();
    c->SetName(UniqueConnectionName(QStringLiteral("RecSQLite")));
    c->SetDriver(QStringLiteral("SQLite"));
    c->SetDatabase(path);
    return c;
}

std::shared_ptr<TConnection> RecordsMySQLDefinition(const QString& database)
{
    const QString address = qEnvironmentVariable("QTV_TEST_MYSQL");
    if (address.isEmpty())
        return nullptr;
    RegisterDataBaseEngines();
    auto c = TConnection::Create();
    c->SetName(UniqueConnectionName(QStringLiteral("RecMySQL")));
    c->SetDriver(QStringLiteral("MySQL"));
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const QString key = part.section(u'=', 0, 0).trimmed().toLower();
        const QString value = part.section(u'=', 1).trimmed();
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

namespace {

std::shared_ptr<TConnection> OfflineDefinition()
{
    auto c = TConnection::Create();
    c->SetName(UniqueConnectionName(QStringLiteral("RecMSSQL")));
    c->SetDriver(QStringLiteral("MSSQL"));
    return c;
}

} // namespace

TOfflineMSSQLConnection::TOfflineMSSQLConnection() : TDataBaseConnection(OfflineDefinition()) {}

QString TOfflineMSSQLConnection::Fail()
{
    throw Exception(QStringLiteral("offline connection"));
}

std::unique_ptr<TDataBaseConnection> MakeOfflineMSSQLConnection()
{
#ifdef QTV_HAVE_MSSQL_ENGINE
    return std::make_unique<TDataBaseConnectionMSSQL>(OfflineDefinition());
#else
    return std::make_unique<TOfflineMSSQLConnection>();
#endif
}

void CacheTable(TDataBaseConnection& cnn, const std::shared_ptr<TDBTable>& table)
{
    GlobalDBSchemas().GetItem(cnn.Name())->Tables().SetItem(table->Name(), table);
}

std::shared_ptr<TDBTable> MakeTable(const QString& name, const QStringList& columns)
{
    auto table = std::make_shared<TDBTable>(name);
    for (QString c : columns) {
        auto column = std::make_shared<TDBColumn>();
        if (c.endsWith(u'+')) {
            column->SetExtra(QStringLiteral("auto_increment"));
            c.chop(1);
        }
        if (c.endsWith(u'*')) {
            column->SetIsPrimaryKey(true);
            c.chop(1);
        }
        column->SetName(c);
        table->Columns().Add(column);
    }
    return table;
}
