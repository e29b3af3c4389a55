#pragma once
// The back ends of the driver conformance cases: the native drivers and the ODBC driver on
// MariaDB's and SQLite's ODBC drivers, on the loopback server of QTV_TEST_MYSQL and temporary
// SQLite files.
#include "platform/db/OdbcDriver.h"

#include <QTemporaryDir>
#include <memory>
#include <string>

enum class TBackend { MariaDB, OdbcMariaDB, SQLite, OdbcSQLite };

std::string BackendName(TBackend backend);
inline bool IsMySQLFamily(TBackend b) { return b == TBackend::MariaDB || b == TBackend::OdbcMariaDB; }
inline bool IsOdbc(TBackend b) { return b == TBackend::OdbcMariaDB || b == TBackend::OdbcSQLite; }

// The ODBC settings the tests use for MariaDB's and SQLite's drivers.
TOdbcDialect MariaDBOdbcDialect();
TOdbcDialect SQLiteOdbcDialect();

// A new, unconnected driver of the back end.
std::unique_ptr<TDbDriver> MakeDriver(TBackend backend);
// Options of the back end: the test server's database `database`, or the file `database`.db in
// dir; false when the server is not configured (QTV_TEST_MYSQL unset).
bool BackendOptions(TBackend backend, const QString& database, const QTemporaryDir& dir, TDbConnectOptions& options);
