#pragma once
// Shared helpers of the driver tests: the loopback MariaDB server named by QTV_TEST_MYSQL and
// temporary SQLite files.
#include "platform/db/DbDriver.h"

#include <QString>

// Options for the test server with the given database (created when missing); false when
// QTV_TEST_MYSQL is not set.
bool TestMySQLOptions(const QString& database, TDbConnectOptions& options);
