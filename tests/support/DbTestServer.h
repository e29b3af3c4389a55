#pragma once
// The test database servers, named by environment variables in the form
// "host=...;port=...;user=...;password=...;database=..." (QTV_TEST_MYSQL from scripts/services/mariadb,
// QTV_TEST_MSSQL when a SQL Server is configured by hand).
#include "connections/registry/Connections.h"
#include "platform/db/DbDriver.h"

#include <QString>

#include <memory>

// The server named by the variable; false when it is not set.
bool ReadTestServer(const char* variable, TDbConnectOptions& options);
// QTV_TEST_MYSQL's server with the database `database` (created when missing), so that each test
// program keeps to a database of its own; false when the variable is not set.
bool TestMySQLOptions(const QString& database, TDbConnectOptions& options);
// A connection definition for the given driver ("MySQL", "MSSQL") on those options.
std::shared_ptr<TConnection> TestDefinition(const QString& name, const QString& driver, const TDbConnectOptions& options);
// A "MySQL" definition on QTV_TEST_MYSQL's database `database`; null when the variable is not set.
std::shared_ptr<TConnection> TestMySQLDefinition(const QString& name, const QString& database);
// GlobalConnections on an empty settings file written at `settingsFile`, holding the definition as
// the file would name it; false when the file cannot be written.
bool UseTestConnections(const QString& settingsFile, const std::shared_ptr<TConnection>& definition);
