#pragma once
// The command-line tools the local-copy tests read the copies with: the mariadb client, sqlite3,
// sqlcipher and unzip.
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct TToolServer {
    QString Host, Port, User, Password;
    // QTV_TEST_MYSQL's server; false when it is not set.
    bool Read()
    {
        const QString address = qEnvironmentVariable("QTV_TEST_MYSQL");
        if (address.isEmpty())
            return false;
        for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
            const QString key = part.section(u'=', 0, 0).trimmed().toLower();
            const QString value = part.section(u'=', 1).trimmed();
            if (key == QLatin1String("host"))
                Host = value;
            else if (key == QLatin1String("port"))
                Port = value;
            else if (key == QLatin1String("user"))
                User = value;
            else if (key == QLatin1String("password"))
                Password = value;
        }
        return true;
    }
};

struct TToolResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

inline TToolResult RunTool(const QString& program, const QStringList& args, const QString& input = QString())
{
    QProcess p;
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    p.start(program, args);
    if (!p.waitForFinished(300000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

// Rows as the client prints them in batch mode: tab-separated, raw, without column names.
inline QByteArray MariaDBClient(const TToolServer& s, const QString& sql, const QString& input = QString())
{
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("-h"), s.Host, QStringLiteral("-P"), s.Port,
                     QStringLiteral("-u"), s.User, QStringLiteral("-p") + s.Password, QStringLiteral("--batch"),
                     QStringLiteral("--raw"), QStringLiteral("--skip-column-names"),
                     QStringLiteral("--default-character-set=utf8mb4")};
    if (!sql.isEmpty())
        args << QStringLiteral("-e") << sql;
    const TToolResult r = RunTool(QStringLiteral("mariadb"), args, input);
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return r.Out;
}

// A script run by the mariadb client as a user would load it: its session's sql_mode set first,
// without --force (the first failing statement ends the load) unless asked.
inline TToolResult LoadWithClient(const TToolServer& s, const QString& script, const QString& sqlMode, bool force = false)
{
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("-h"), s.Host, QStringLiteral("-P"), s.Port,
                     QStringLiteral("-u"), s.User, QStringLiteral("-p") + s.Password,
                     QStringLiteral("--default-character-set=utf8mb4"),
                     QStringLiteral("--init-command=SET SESSION sql_mode = '%1'").arg(sqlMode)};
    if (force)
        args << QStringLiteral("--force");
    return RunTool(QStringLiteral("mariadb"), args, script);
}

// The same for a SQLite file: sqlcipher with the key, or sqlite3 for a plain file.
inline TToolResult SQLiteClient(const QString& file, const QString& key, const QString& sql)
{
    QStringList args{QStringLiteral("-batch"), QStringLiteral("-separator"), QStringLiteral("\t"), QStringLiteral("-nullvalue"),
                     QStringLiteral("NULL")};
    if (!key.isEmpty())
        args << QStringLiteral("-cmd") << QStringLiteral("PRAGMA key='%1'").arg(key);
    args << file << sql;
    return RunTool(key.isEmpty() ? QStringLiteral("sqlite3") : QStringLiteral("sqlcipher"), args);
}

// The names of an archive's entries.
inline QStringList ZipEntries(const QString& archive)
{
    const TToolResult r = RunTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return QString::fromUtf8(r.Out).split(u'\n', Qt::SkipEmptyParts);
}

inline QByteArray ZipContent(const QString& archive, const QString& entry)
{
    return RunTool(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry}).Out;
}

// The compression method of an archive's only entry as unzip names it ("Stored", "Defl:N").
inline QString ZipMethod(const QString& archive)
{
    const TToolResult r = RunTool(QStringLiteral("unzip"), {QStringLiteral("-v"), archive});
    const QStringList lines = QString::fromUtf8(r.Out).split(u'\n');
    return lines.size() > 3 ? lines[3].simplified().section(u' ', 1, 1) : QString();
}

inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A connection definition named AName for an empty database ADatabase (dropped and made again, in
// utf8mb4) on QTV_TEST_MYSQL's server; nullptr when the variable is not set.
inline std::shared_ptr<TConnection> FreshMySQLDefinition(const QString& AName, const QString& ADatabase)
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MYSQL", options))
        return nullptr;
    {
        TMariaDBDriver admin;
        options.ServerOnly = true;
        admin.Connect(options);
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS ") + ADatabase, {}, nullptr);
        admin.Execute(QStringLiteral("CREATE DATABASE ") + ADatabase + QStringLiteral(" CHARACTER SET utf8mb4"), {}, nullptr);
    }
    options.ServerOnly = false;
    options.Database = ADatabase;
    return TestDefinition(AName, QStringLiteral("MySQL"), options);
}

// A test on a fresh database of QTV_TEST_MYSQL's server: the server's address for the command-line
// tools, a connection definition for that database, its connection opened, and a temporary folder.
// OpenFresh skips the test when no server is configured; SetUp goes on only when Opened().
class TFreshSourceTest : public ::testing::Test {
protected:
    TToolServer Server;
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
    QTemporaryDir Dir;

    void OpenFresh(const QString& AName, const QString& ADatabase)
    {
        if (!Server.Read())
            GTEST_FAIL() << kNoTestMySQL;
        RegisterDataBaseEngines();
        Definition = FreshMySQLDefinition(AName, ADatabase);
        ASSERT_NE(Definition, nullptr);
        Cnn = Definition->CreateDBConnection();
        Cnn->Open();
    }
    bool Opened() const { return Cnn != nullptr && !IsSkipped() && !HasFatalFailure(); }
};
