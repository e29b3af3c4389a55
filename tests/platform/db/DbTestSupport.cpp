/*
 * Reads the test server settings from QTV_TEST_MYSQL as semicolon-separated key=value pairs, and
 * returns false when the variable is unset so that callers can skip. It then logs in without a
 * database, creates the named database with utf8mb4 if it is missing, and puts that database into
 * the options for the caller's own connection.
 */
#include "DbTestSupport.h"

#include "platform/db/MariaDBDriver.h"

bool TestMySQLOptions(const QString& database, TDbConnectOptions& options)
{
    const QString address = qEnvironmentVariable("QTV_TEST_MYSQL");
    if (address.isEmpty())
        return false;
    // Starts from default options, so nothing the caller held survives.
    options = TDbConnectOptions();
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        // Keys are trimmed and lowercased, and keys other than host, port, user and password are
        // ignored.
        const QString key = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == QLatin1String("host"))
            options.Host = value;
        else if (key == QLatin1String("port"))
            options.Port = value.toInt();
        else if (key == QLatin1String("user"))
            options.User = value;
        else if (key == QLatin1String("password"))
            options.Password = value;
    }
    // ServerOnly logs in without a database because the test database may not exist yet. IF NOT
    // EXISTS lets every run repeat this step.
    TMariaDBDriver admin;
    TDbConnectOptions server = options;
    server.ServerOnly = true;
    admin.Connect(server);
    admin.Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS `%1` CHARACTER SET utf8mb4").arg(database), {}, nullptr);
    options.Database = database;
    return true;
}
