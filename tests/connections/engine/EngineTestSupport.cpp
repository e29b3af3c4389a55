/*
 * Builds connection definitions for the engine tests: MySQL through the test-server helper, and
 * SQLite with the file path as Database and the optional key as Password.
 */
#include "EngineTestSupport.h"

#include "support/DbTestServer.h"

std::shared_ptr<TConnection> TestMySQLConnection(const QString& database)
{
    return TestMySQLDefinition(QStringLiteral("TestMySQL"), database);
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
