#pragma once
// What the benchmarks on the MariaDB server share: the server's address as the tests give it, a
// session that logs in without a database, connection definitions, and the mariadb command-line
// client run as the peer tool.
#include "connections/registry/Connections.h"
#include "platform/db/MariaDBDriver.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace bench {

// The first argument, or $QTV_TEST_MYSQL when there is none; empty when neither is given.
QString ServerAddress(int argc, char** argv);
// "host=...;port=...;user=...;password=..." (127.0.0.1 and 3306 unless given).
TDbConnectOptions ParseServer(const QString& address);
// The server of ServerAddress; without one, says how to give it and ends the benchmark (exit 2).
TDbConnectOptions RequireServer(int argc, char** argv);
// Logs the driver in without a default database.
void ConnectServer(TMariaDBDriver& driver, const TDbConnectOptions& server);
// A "MySQL" definition named `name` on the server's database `database`.
std::shared_ptr<TConnection> MySQLDefinition(const QString& name, const TDbConnectOptions& server, const QString& database);

// The mariadb client's first arguments: no option files, then the server and the login.
QStringList ClientLogin(const TDbConnectOptions& server);
// Runs `mariadb` with the login and `args`, its standard input from the file `input` (none when
// empty) and its output to the file `output` (discarded when empty); the seconds it took. A client
// that fails ends the benchmark (exit 2): a figure of a failed run would mislead.
double ClientSeconds(const TDbConnectOptions& server, const QStringList& args, const QString& input = QString(),
                     const QString& output = QString());

}  // namespace bench
