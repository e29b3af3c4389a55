// A MySQL server whose sql_mode reads backslashes in literals as plain characters
// (NO_BACKSLASH_ESCAPES): the program's own literals double their backslashes, so every session it
// opens must read them as escapes again. The server is a private one of this test's own, since the
// shared test server's global mode must not change under the programs running beside this one; the
// stored bytes are read back with the mariadb client.
#include "RecordsTestSupport.h"

#include "connections/engine/Engines.h"
#include "support/DbTestServer.h"
#include "support/LoopbackPort.h"
#include "support/ToolRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const QString kDatabase = QStringLiteral("qtv_sqlmode");

QString FindProgram(const QString& name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"),
                                                 QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin")});
}

// A mariadbd of its own on a free loopback port, started with the given global sql_mode and without
// grant tables (root needs no password); stopped by its own process handle.
class TPrivateMariaDB {
public:
    QString Error;  // why it could not start; empty once it runs
    int Port = 0;

    bool Start(const QString& sqlMode)
    {
        const QString installer = FindProgram(QStringLiteral("mariadb-install-db"));
        const QString server = FindProgram(QStringLiteral("mariadbd"));
        FClient = FindProgram(QStringLiteral("mariadb"));
        if (installer.isEmpty() || server.isEmpty() || FClient.isEmpty()) {
            Error = QStringLiteral("mariadb-install-db, mariadbd or mariadb is not installed");
            return false;
        }
        if (!FDir.isValid()) {
            Error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString data = FDir.filePath(QStringLiteral("data"));
        const QString tmp = FDir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(data);
        QDir().mkpath(tmp);
        QStringList asRoot;
        if (::geteuid() == 0)
            asRoot << QStringLiteral("--user=root");
        const TToolResult installed =
            RunTool(installer, QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                                           QStringLiteral("--tmpdir=") + tmp, QStringLiteral("--skip-test-db"),
                                           QStringLiteral("--auth-root-authentication-method=normal")}
                                   + asRoot);
        if (installed.ExitCode != 0) {
            Error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(installed.Err + installed.Out).right(600);
            return false;
        }
        Port = ClosedPort();
        FSocket = FDir.filePath(QStringLiteral("mariadbd.sock"));
        FServer.setProgram(server);
        FServer.setArguments(QStringList{QStringLiteral("--no-defaults")} + asRoot
                             + QStringList{QStringLiteral("--datadir=") + data, QStringLiteral("--tmpdir=") + tmp,
                                           QStringLiteral("--bind-address=127.0.0.1"),
                                           QStringLiteral("--port=%1").arg(Port), QStringLiteral("--socket=") + FSocket,
                                           QStringLiteral("--pid-file=") + FDir.filePath(QStringLiteral("mariadbd.pid")),
                                           QStringLiteral("--log-error=") + FDir.filePath(QStringLiteral("error.log")),
                                           QStringLiteral("--skip-grant-tables"), QStringLiteral("--skip-name-resolve"),
                                           QStringLiteral("--skip-log-bin"), QStringLiteral("--character-set-server=utf8mb4"),
                                           QStringLiteral("--innodb-buffer-pool-size=32M"),
                                           QStringLiteral("--innodb-log-file-size=16M"),
                                           QStringLiteral("--sql-mode=") + sqlMode});
        // Its own log file says why it failed; its console says nothing the test needs.
        FServer.setStandardOutputFile(QProcess::nullDevice());
        FServer.setStandardErrorFile(QProcess::nullDevice());
        FServer.start();
        if (!FServer.waitForStarted(10000)) {
            Error = QStringLiteral("mariadbd did not start: ") + FServer.errorString();
            return false;
        }
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            if (FServer.state() != QProcess::Running) {
                Error = QStringLiteral("mariadbd ended at start: ") + ErrorLog();
                return false;
            }
            if (Client(QStringLiteral("SELECT 1")).ExitCode == 0)
                return true;
            QThread::msleep(100);
        }
        Error = QStringLiteral("mariadbd did not answer within a minute: ") + ErrorLog();
        return false;
    }

    ~TPrivateMariaDB()
    {
        if (FServer.state() == QProcess::NotRunning)
            return;
        FServer.terminate();
        if (!FServer.waitForFinished(30000)) {
            FServer.kill();
            FServer.waitForFinished(10000);
        }
    }

    // The mariadb client over the server's socket: tab-separated rows, no column names.
    TToolResult Client(const QString& sql) const
    {
        return RunTool(FClient, {QStringLiteral("--no-defaults"), QStringLiteral("-uroot"), QStringLiteral("--socket=") + FSocket,
                                 QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-e"), sql});
    }

private:
    QString ErrorLog() const
    {
        QFile log(FDir.filePath(QStringLiteral("error.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(800)) : QString();
    }

    QTemporaryDir FDir;
    QProcess FServer;
    QString FSocket;
    QString FClient;
};

class ServerSqlMode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Server = new TPrivateMariaDB;
        if (!Server->Start(QStringLiteral("NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES")))
            return;
        const TToolResult made = Server->Client(
            QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4; CREATE TABLE %1.Texts (ID INT NOT NULL PRIMARY KEY, "
                           "Way VARCHAR(20) NOT NULL, Body TEXT NULL) CHARACTER SET utf8mb4")
                .arg(kDatabase));
        if (made.ExitCode != 0)
            Server->Error = QStringLiteral("the test database could not be made: ") + QString::fromLocal8Bit(made.Err);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        if (!Server->Error.isEmpty())
            GTEST_SKIP() << "no private MariaDB server with NO_BACKSLASH_ESCAPES: " << Server->Error.toStdString();
        RegisterDataBaseEngines();
        TDbConnectOptions options;
        options.Host = QStringLiteral("127.0.0.1");
        options.Port = Server->Port;
        options.User = QStringLiteral("root");
        options.Database = kDatabase;
        Definition = TestDefinition(UniqueConnectionName(QStringLiteral("SqlMode")), QStringLiteral("MySQL"), options);
        Cnn = Definition->CreateDBConnection();
        Cnn->SetParseQueryBeforeRun(true);
        ASSERT_EQ(Server->Client(QStringLiteral("DELETE FROM %1.Texts").arg(kDatabase)).ExitCode, 0);
    }

    // ID -> upper-case hexadecimal of the stored UTF-8 bytes ("NULL" for a null), as the client reads them.
    QMap<int, QString> StoredHex() const
    {
        const TToolResult r = Server->Client(QStringLiteral("SELECT ID, HEX(Body) FROM %1.Texts ORDER BY ID").arg(kDatabase));
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        QMap<int, QString> rows;
        for (const QString& line : QString::fromUtf8(r.Out).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList cells = line.split(u'\t');
            rows.insert(cells.value(0).toInt(), cells.value(1));
        }
        return rows;
    }

    static TPrivateMariaDB* Server;
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
};

TPrivateMariaDB* ServerSqlMode::Server = nullptr;

QString With(const char* before, QChar c, const char* after)
{
    return QString::fromUtf8(before) + c + QString::fromUtf8(after);
}

// What a user keeps in the ERP: paths, quotes, and the characters MySQL writes with escapes.
const struct {
    const char* Name;
    QString Text;
} kTexts[] = {
    {"windows path", QStringLiteral("C:\\dir\\new\\table.txt")},
    {"trailing backslash", QStringLiteral("end\\")},
    {"backslash before apostrophe", QStringLiteral("a\\'b")},
    {"apostrophes and double quotes", QStringLiteral("it's \"quoted\"")},
    {"escape look-alikes", QStringLiteral("\\n\\t\\0\\%\\_\\Z")},
    {"zero character", With("a", QChar(0), "b")},
    {"carriage return", QStringLiteral("line 1\r\nline 2\r")},
    {"ctrl+z", With("x", QChar(0x1A), "y")},
    {"outside ASCII", QStringLiteral("Año\\Niño ñ")},
};

TEST_F(ServerSqlMode, TextsAreStoredAsTheyAreWhateverTheServersMode)
{
    // The server really reads backslashes as plain characters for a session that leaves its mode.
    const TToolResult global = Server->Client(QStringLiteral("SELECT @@GLOBAL.sql_mode"));
    ASSERT_EQ(global.ExitCode, 0) << global.Err.toStdString();
    const QStringList globalModes = QString::fromUtf8(global.Out).trimmed().split(u',');
    ASSERT_TRUE(globalModes.contains(QStringLiteral("NO_BACKSLASH_ESCAPES"))) << global.Out.toStdString();

    // Three ways the program writes a text: a statement filled with FormatSQL values, and a record
    // insert with bound parameters and with literals.
    TDBRecords records(*Cnn);
    QMap<int, QString> expected;
    int id = 0;
    for (const auto& t : kTexts) {
        ++id;
        Cnn->Execute(QStringLiteral("INSERT INTO [Texts] (ID, Way, Body) VALUES ({0}, {1:s}, {2:s})"),
                     {Variant(id), Variant(QStringLiteral("FormatSQL")), Variant(t.Text)});
        expected.insert(id, QString::fromLatin1(t.Text.toUtf8().toHex().toUpper()));
        for (const bool literals : {false, true}) {
            ++id;
            Cnn->SetNoUseParamsForExecute(literals);
            TParams p;
            p.CreateParam(ftInteger, QStringLiteral("ID")).SetValue(Variant(id));
            p.CreateParam(ftString, QStringLiteral("Way")).SetValue(Variant(literals ? QStringLiteral("literals") : QStringLiteral("params")));
            p.CreateParam(ftMemo, QStringLiteral("Body")).SetValue(Variant(t.Text));
            records.Insert(QStringLiteral("Texts"), p);
            expected.insert(id, QString::fromLatin1(t.Text.toUtf8().toHex().toUpper()));
        }
        Cnn->SetNoUseParamsForExecute(false);
    }
    const QMap<int, QString> stored = StoredHex();
    ASSERT_EQ(stored.size(), expected.size());
    id = 0;
    for (const auto& t : kTexts) {
        for (const char* way : {"FormatSQL", "params", "literals"}) {
            ++id;
            EXPECT_EQ(stored.value(id), expected.value(id)) << t.Name << " through " << way;
        }
    }

    // Every other mode of the server stays as it is for the program's sessions.
    QStringList kept = globalModes;
    kept.removeAll(QStringLiteral("NO_BACKSLASH_ESCAPES"));
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT @@SESSION.sql_mode")).ToString().split(u','), kept);
}

TEST_F(ServerSqlMode, ASessionOpenedAgainReadsEscapesToo)
{
    const QString path = QStringLiteral("C:\\Log\\fix.sql");
    Cnn->Execute(QStringLiteral("INSERT INTO [Texts] (ID, Way, Body) VALUES (1, 'first', {0:s})"), {Variant(path)});
    // The server ends the program's session; the next statement runs on a new one.
    const QString session = Cnn->ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()")).ToString();
    const TToolResult killed = Server->Client(QStringLiteral("KILL CONNECTION ") + session);
    ASSERT_EQ(killed.ExitCode, 0) << killed.Err.toStdString();
    const QDeadlineTimer deadline(10000);
    while (Server->Client(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID=") + session).Out.trimmed() != "0"
           && !deadline.hasExpired())
        QThread::msleep(50);
    Cnn->Execute(QStringLiteral("INSERT INTO [Texts] (ID, Way, Body) VALUES (2, 'again', {0:s})"), {Variant(path)});
    EXPECT_NE(Cnn->ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()")).ToString(), session);

    const QString hex = QString::fromLatin1(path.toUtf8().toHex().toUpper());
    const QMap<int, QString> stored = StoredHex();
    EXPECT_EQ(stored.value(1), hex);
    EXPECT_EQ(stored.value(2), hex);
}

} // namespace
