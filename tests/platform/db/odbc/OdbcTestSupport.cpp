/*
 * Maps each of the four test back ends to a printable name, a new unconnected driver and its
 * connect options. The two ODBC back ends wrap TOdbcDriver around a dialect that names the driver
 * library by file name through OdbcDriverLibrary and gives the query that reads the last inserted
 * id. MySQL-family back ends take their options from TestMySQLOptions and pass its false result
 * straight back. SQLite back ends get fresh options naming a file in the caller's temporary
 * folder, one file per database name.
 */
#include "OdbcTestSupport.h"

#include "platform/db/DbTestSupport.h"
#include "platform/db/MariaDBDriver.h"
#include "platform/db/SQLiteDriver.h"

std::string BackendName(TBackend backend)
{
    switch (backend) {
    case TBackend::MariaDB: return "MariaDB";
    case TBackend::OdbcMariaDB: return "OdbcMariaDB";
    case TBackend::SQLite: return "SQLite";
    case TBackend::OdbcSQLite: return "OdbcSQLite";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "?";
}

TOdbcDialect MariaDBOdbcDialect()
{
    TOdbcDialect d;
    d.Driver = OdbcDriverLibrary(QStringLiteral("libmaodbc.so"));
    d.Attributes.insert(QStringLiteral("CHARSET"), QStringLiteral("utf8mb4"));
    // Matched rows, as the native driver counts them.
    d.Attributes.insert(QStringLiteral("OPTION"), QStringLiteral("2"));
    d.LastInsertIdQuery = QStringLiteral("SELECT LAST_INSERT_ID()");
    return d;
}

TOdbcDialect SQLiteOdbcDialect()
{
    TOdbcDialect d;
    d.Driver = OdbcDriverLibrary(QStringLiteral("libsqlite3odbc.so"));
    d.Wide = false;  // the driver has only the narrow functions and speaks UTF-8
    d.LastInsertIdQuery = QStringLiteral("SELECT last_insert_rowid()");
    return d;
}

std::unique_ptr<TDbDriver> MakeDriver(TBackend backend)
{
    switch (backend) {
    case TBackend::MariaDB: return std::make_unique<TMariaDBDriver>();
    case TBackend::OdbcMariaDB: return std::make_unique<TOdbcDriver>(MariaDBOdbcDialect());
    case TBackend::SQLite: return std::make_unique<TSQLiteDriver>();
    case TBackend::OdbcSQLite: return std::make_unique<TOdbcDriver>(SQLiteOdbcDialect());
    }
    return nullptr;
}

bool BackendOptions(TBackend backend, const QString& database, const QTemporaryDir& dir, TDbConnectOptions& options)
{
    if (IsMySQLFamily(backend))
        return TestMySQLOptions(database, options);
    // Reset first so nothing from an earlier use of options stays; for database "Main" only
    // Database is set, to Main.db inside dir.
    options = TDbConnectOptions();
    options.Database = dir.filePath(database + QStringLiteral(".db"));
    return true;
}
