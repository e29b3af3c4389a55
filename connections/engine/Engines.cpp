/*
 * Binds each driver option to a factory lambda that wraps a connection definition in that engine's
 * class.
 */
#include "connections/engine/Engines.h"

#include "connections/engine/MySQLEngine.h"
#include "connections/engine/SQLiteEngine.h"

void RegisterDataBaseEngines()
{
    RegisterDBConnectionFactory(drMySQL, [](const std::shared_ptr<TConnection>& c) -> std::shared_ptr<TDataBaseConnection> {
        return std::make_shared<TDataBaseConnectionMySQL>(c);
    });
    RegisterDBConnectionFactory(drSQLite, [](const std::shared_ptr<TConnection>& c) -> std::shared_ptr<TDataBaseConnection> {
        return std::make_shared<TDataBaseConnectionSQLite>(c);
    });
}
