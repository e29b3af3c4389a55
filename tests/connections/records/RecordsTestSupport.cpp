/*
 * Builds connection definitions for the record tests, an SQL Server connection that never
 * connects, and hand-made table descriptions. Each definition gets a name with a random suffix
 * because the schema cache is looked up by connection name across the whole process. CacheTable
 * puts a table made by MakeTable into that cache, so statements can be generated without asking a
 * server. PrintTo and LiveModeName give readable labels to the live modes.
 */
#include "RecordsTestSupport.h"

#include "connections/engine/Engines.h"
#include "support/DbTestServer.h"

#include <QUuid>

#ifdef QTV_HAVE_MSSQL_ENGINE
#include "connections/mssql/MSSQLEngine.h"
#endif

QString UniqueConnectionName(const QString& base)
{
    // The first eight characters of a random UUID's Id128 text form, which has no braces or
    // hyphens.
    return base + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

std::shared_ptr<TConnection> RecordsSQLiteDefinition(const QString& path)
{
    // Engines are registered on each call, so a definition works whichever test creates one first.
    RegisterDataBaseEngines();
    auto c = TConnection::Create();
    c->SetName(UniqueConnectionName(QStringLiteral("RecSQLite")));
    c->SetDriver(QStringLiteral("SQLite"));
    c->SetDatabase(path);
    return c;
}

std::shared_ptr<TConnection> RecordsMySQLDefinition(const QString& database)
{
    RegisterDataBaseEngines();
    return TestMySQLDefinition(UniqueConnectionName(QStringLiteral("RecMySQL")), database);
}

namespace {

// Only a name and the driver are set; nothing here points at a database.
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
    // Declared noreturn, so the overrides that return a value can end by calling it.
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
    // The cache is keyed by connection name, which is why each definition needs a name of its own.
    GlobalDBSchemas().GetItem(cnn.Name())->Tables().SetItem(table->Name(), table);
}

std::shared_ptr<TDBTable> MakeTable(const QString& name, const QStringList& columns)
{
    auto table = std::make_shared<TDBTable>(name);
    // Taken by value so the suffixes can be chopped. "+" is checked before "*", so a key with
    // auto-increment is written "ID*+". "ID+*" would leave the column named "ID+".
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

void PrintTo(const TLiveMode& mode, std::ostream* os)
{
    *os << (mode.Driver == drMySQL ? "MySQL" : "SQLite") << (mode.Literals ? " literals" : " params");
}

std::string LiveModeName(const ::testing::TestParamInfo<TLiveMode>& info)
{
    // gtest needs an identifier, so the parts are joined without spaces, e.g. "MySQLLiterals".
    return std::string(info.param.Driver == drMySQL ? "MySQL" : "SQLite") + (info.param.Literals ? "Literals" : "Params");
}
