#pragma once
// Definitions for the engine tests: the loopback MariaDB server named by QTV_TEST_MYSQL (with a
// database of this test program's own) and temporary SQLite files.
#include "connections/registry/Connections.h"

#include <memory>

// A "MySQL" definition on the test server's database `database` (created when missing); null
// when QTV_TEST_MYSQL is not set.
std::shared_ptr<TConnection> TestMySQLConnection(const QString& database);
std::shared_ptr<TConnection> TestSQLiteConnection(const QString& path, const QString& key = QString());
