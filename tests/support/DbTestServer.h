#pragma once
// The test database servers, named by environment variables in the form
// "host=...;port=...;user=...;password=...;database=..." (QTV_TEST_MYSQL from scripts/services/mariadb,
// QTV_TEST_MSSQL when a SQL Server is configured by hand).
#include "connections/registry/Connections.h"
#include "platform/db/DbDriver.h"

#include <QString>

#include <memory>

// What a test says when QTV_TEST_MYSQL is not set: the server is a part that scripts/test starts,
// so its absence fails the test (GTEST_FAIL() << kNoTestMySQL) rather than skipping it.
inline constexpr const char* kNoTestMySQL =
    "QTV_TEST_MYSQL is not set: scripts/test starts the MariaDB server the tests need (scripts/services/mariadb start "
    "prints it)";

// The server named by the variable; false when it is not set.
bool ReadTestServer(const char* variable, TDbConnectOptions& options);
// The database a test program names, as this run uses it: a program split into shards
// (qtv_test's SHARDS, GoogleTest's GTEST_SHARD_INDEX) gives each shard its own, "<name>_s<index>",
// so shards running side by side never share one. Names already so made are returned as they are.
// The helpers below apply it to every database they are given.
QString TestDatabaseName(const QString& name);
// QTV_TEST_MYSQL's server with the database `database` (TestDatabaseName, created when missing),
// so that each test program keeps to a database of its own; false when the variable is not set.
bool TestMySQLOptions(const QString& database, TDbConnectOptions& options);
// A connection definition for the given driver ("MySQL", "MSSQL") on those options.
std::shared_ptr<TConnection> TestDefinition(const QString& name, const QString& driver, const TDbConnectOptions& options);
// A "MySQL" definition on QTV_TEST_MYSQL's database `database`; null when the variable is not set.
std::shared_ptr<TConnection> TestMySQLDefinition(const QString& name, const QString& database);
// GlobalConnections on an empty settings file written at `settingsFile`, holding the definition as
// the file would name it; false when the file cannot be written.
bool UseTestConnections(const QString& settingsFile, const std::shared_ptr<TConnection>& definition);
