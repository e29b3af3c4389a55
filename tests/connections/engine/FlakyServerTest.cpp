// The MySQL engine against a flaky server: the loopback MariaDB server behind a TCP proxy of the
// test's own that cuts, drops or stalls connections on command. What the user is told must be
// true (a COMMIT whose answer was lost may have been saved; a transaction cut before its COMMIT
// was not), a silent server ends a statement after the connection's time-out, and Cancel from
// another thread ends a statement within seconds whatever the server does.
#include "EngineTestSupport.h"

#include "common/threads/ThreadBase.h"
#include "connections/engine/Engines.h"
#include "connections/engine/MySQLEngine.h"
#include "support/TcpProxy.h"
#include "support/TestFiles.h"
#include "support/ToolRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

const QString kDatabase = QStringLiteral("qtv_connections_engine");

// Runs f and gives back what it raised (nullptr when it raised nothing).
std::exception_ptr Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// What a database error told the caller.
struct TSeenError {
    QString ClassName;
    TDbErrorKind Kind = TDbErrorKind::Other;
    QString Message;
};

// The database error in e; fails the test (and gives an empty class name) when e is something else.
TSeenError DatabaseError(const std::exception_ptr& e)
{
    try {
        if (e)
            std::rethrow_exception(e);
        ADD_FAILURE() << "nothing was raised";
    } catch (const EDAError& error) {
        return {error.ClassName(), error.Kind(), error.Message()};
    } catch (const Exception& other) {
        ADD_FAILURE() << "not a database error: " << other.ClassName().toStdString() << ": " << other.Message().toStdString();
    }
    return {};
}

class FlakyServer : public ::testing::Test {
protected:
    std::shared_ptr<TConnection> Direct;  // straight to the server: what is stored
    std::shared_ptr<TConnection> Through; // through the proxy
    std::unique_ptr<TTcpProxy> Proxy;

    void SetUp() override
    {
        Direct = TestMySQLConnection(kDatabase);
        if (!Direct)
            GTEST_SKIP() << "QTV_TEST_MYSQL is not set: start scripts/services/mariadb";
        Proxy = std::make_unique<TTcpProxy>(Direct->Port());
        ASSERT_NE(Proxy->Port(), 0) << "the proxy could not listen on loopback";
        Through = std::make_shared<TConnection>(*Direct);
        Through->SetName(QStringLiteral("Tienda 12"));
        Through->SetServer(QStringLiteral("127.0.0.1"));
        Through->SetPort(Proxy->Port());
        TDataBaseConnectionMySQL admin(Direct);
        admin.Execute(QStringLiteral("DROP TABLE IF EXISTS Flaky"));
        admin.Execute(QStringLiteral("CREATE TABLE Flaky (ID INT PRIMARY KEY, V INT) ENGINE=InnoDB"));
        admin.Execute(QStringLiteral("INSERT INTO Flaky VALUES (1, 1)"));
    }
    int Stored() const
    {
        TDataBaseConnectionMySQL check(Direct);
        return check.ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")).ToInt();
    }
    QString ProxyServer() const { return QStringLiteral("127.0.0.1:%1").arg(Proxy->Port()); }
    // Waits until the server runs a statement whose text starts so; false after the deadline.
    bool ServerRuns(const QString& start, int timeoutMs) const
    {
        TDataBaseConnectionMySQL admin(Direct);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            if (admin.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE {0:s}"),
                                    {Variant(start + u'%')}).ToInt() > 0)
                return true;
            QThread::msleep(20);
        }
        return false;
    }
};

}  // namespace

// The server receives the COMMIT, commits, and its answer never reaches the program: the user is
// told the outcome is unknown, not that nothing was saved, and checking shows it was saved.
TEST_F(FlakyServer, ALostCommitAnswerIsOutcomeUnknownAndTheValueIsStored)
{
    TDataBaseConnectionMySQL conn(Through);
    conn.StartTransaction();
    conn.Execute(QStringLiteral("UPDATE Flaky SET V = 2 WHERE ID = 1"));
    Proxy->CutAfterAnswerTo("COMMIT");
    const std::exception_ptr e = Raised([&] { conn.Commit(); });
    ASSERT_TRUE(Proxy->Cut()) << "the proxy never saw the COMMIT";
    try {
        std::rethrow_exception(e);
    } catch (const EDAOutcomeUnknown& unknown) {
        EXPECT_EQ(unknown.Kind(), TDbErrorKind::OutcomeUnknown);
        EXPECT_EQ(unknown.ClassName(), QStringLiteral("EDAOutcomeUnknown"));
        const QString m = unknown.Message();
        EXPECT_TRUE(m.contains(QStringLiteral("connection \"Tienda 12\""))) << qPrintable(m);
        EXPECT_TRUE(m.contains(ProxyServer())) << qPrintable(m);
        EXPECT_TRUE(m.contains(QStringLiteral("outcome is unknown"))) << qPrintable(m);
        EXPECT_TRUE(m.contains(QStringLiteral("Check what was stored"))) << qPrintable(m);
        EXPECT_FALSE(m.contains(QStringLiteral("nothing of it was saved"))) << qPrintable(m);
    } catch (const Exception& other) {
        FAIL() << other.ClassName().toStdString() << ": " << other.Message().toStdString();
    }
    EXPECT_EQ(Stored(), 2);
    // The caller checks what was stored on the same connection: a new session answers.
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")).ToInt(), 2);
}

// A restart (every connection dropped at once) inside a transaction, before its COMMIT was
// sent: the truthful "rolled back" message, nothing changed, and the work done again succeeds.
TEST_F(FlakyServer, ARestartInsideATransactionSaysRolledBackAndChangesNothing)
{
    const struct {
        const char* Name;
        std::function<void(TDataBaseConnection&)> Next;
    } cases[] = {
        {"next statement", [](TDataBaseConnection& c) { c.Execute(QStringLiteral("UPDATE Flaky SET V = 4 WHERE ID = 1")); }},
        {"commit", [](TDataBaseConnection& c) { c.Commit(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDataBaseConnectionMySQL conn(Through);
        conn.StartTransaction();
        conn.Execute(QStringLiteral("UPDATE Flaky SET V = 3 WHERE ID = 1"));
        Proxy->DropAll();
        const TSeenError e = DatabaseError(Raised([&] { c.Next(conn); }));
        ASSERT_FALSE(e.ClassName.isEmpty());
        EXPECT_EQ(e.ClassName, QStringLiteral("EDAError"));
        EXPECT_EQ(e.Kind, TDbErrorKind::SessionLost);
        EXPECT_TRUE(e.Message.contains(QStringLiteral("The server rolled the transaction back: nothing of it was saved")))
            << qPrintable(e.Message);
        EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
        EXPECT_EQ(Stored(), 1);
        // Done again, the work is saved once.
        conn.StartTransaction();
        conn.Execute(QStringLiteral("UPDATE Flaky SET V = V + 10 WHERE ID = 1"));
        conn.Commit();
        EXPECT_EQ(Stored(), 11);
        TDataBaseConnectionMySQL(Direct).Execute(QStringLiteral("UPDATE Flaky SET V = 1 WHERE ID = 1"));
    }
}

// The connection's section of the settings file sets the time-out (seconds of silence) of its
// sessions; without a usable value the sessions wait ten minutes.
TEST_F(FlakyServer, TheTimeoutComesFromTheConnectionsSection)
{
    struct TOptionsOf : TDataBaseConnectionMySQL {
        using TDataBaseConnectionMySQL::TDataBaseConnectionMySQL;
        using TDataBaseConnectionMySQL::ConnectOptions;
    };
    const struct {
        const char* Value;  // nullptr: no key
        int Seconds;
    } cases[] = {{nullptr, 600}, {"2", 2},        {" 45 ", 45},          {"0", 600},     {"-5", 600},
                 {"abc", 600},   {"10s", 600},   {"1.5", 600},          {"", 600},
                 // A very long wait asked for is the longest the sessions keep, never the default.
                 {"2147483", 2147483}, {"4294968", 2147483}, {"99999999999", 2147483}};
    EXPECT_EQ(DefaultReadWriteTimeout, 600);
    for (const auto& c : cases) {
        auto def = std::make_shared<TConnection>(*Through);
        if (c.Value)
            def->SetUserParamValue(QStringLiteral("ReadWriteTimeout"), QString::fromLatin1(c.Value));
        EXPECT_EQ(TOptionsOf(def).ConnectOptions().ReadWriteTimeout, c.Seconds) << (c.Value ? c.Value : "(none)");
        EXPECT_EQ(TOptionsOf(def).ConnectOptions().Name, QStringLiteral("Tienda 12"));
    }
}

// A server that stops answering ends the statement after the time-out set in the settings file,
// with a message naming the server; once it answers again the next statement works.
TEST_F(FlakyServer, AStalledServerEndsTheStatementAfterTheConfiguredTimeout)
{
    QTemporaryDir program;
    const QString ini = program.filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini"));
    WriteBytes(ini, QStringLiteral("[Connections]\r\nTienda=3060\r\n\r\n[Tienda]\r\nDriver=MySQL\r\nServer=[blank]127.0.0.1\r\n"
                                   "Port=%1\r\nDatabase=[blank]%2\r\nUsername=[blank]%3\r\nPassword=[blank]%4\r\n"
                                   "ReadWriteTimeout=2\r\n")
                        .arg(Proxy->Port())
                        .arg(Direct->Database(), Direct->Username(), Direct->Password())
                        .toUtf8());
    RegisterDataBaseEngines();
    TConnections registry(ini, {QStringLiteral("qtv")});
    ASSERT_EQ(registry.Count(), 1);
    std::shared_ptr<TDataBaseConnection> conn = registry.GetItem(QStringLiteral("Tienda"))->CreateDBConnection();
    EXPECT_EQ(conn->ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")).ToInt(), 1);

    Proxy->Stall(true);
    QElapsedTimer clock;
    clock.start();
    const TSeenError e = DatabaseError(Raised([&] { conn->ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")); }));
    const qint64 waited = clock.elapsed();
    ASSERT_FALSE(e.ClassName.isEmpty());
    EXPECT_EQ(e.Kind, TDbErrorKind::Timeout);
    EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
    EXPECT_TRUE(e.Message.contains(QStringLiteral("did not answer for 2 seconds"))) << qPrintable(e.Message);
    EXPECT_GE(waited, 1500);
    EXPECT_LT(waited, 20000);

    Proxy->Stall(false);
    EXPECT_EQ(conn->ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")).ToInt(), 1);
}

// A report's query runs on a worker while the caller keeps handling its events; the server goes
// silent, and Cancel from the caller's thread ends the query within seconds, naming the server.
TEST_F(FlakyServer, CancelEndsAQueryOnASilentServerWhileTheCallerStaysResponsive)
{
    TDataBaseConnectionMySQL conn(Through);
    conn.SetParseQueryBeforeRun(true);
    conn.Open();
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    QElapsedTimer sinceCancel;
    int ticksAtStall = -1;
    bool stillRunningAtCancel = false;
    TClientDataSet rows;
    TBackgroundExecution worker;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // Once the query is on its way the server goes silent; the caller goes on handling its
        // events for a while, and then the user presses Cancel.
        if (ticksAtStall < 0 && Proxy->WaitForClientBytes("SLEEP(30)", 0)) {
            Proxy->Stall(true);
            ticksAtStall = ticks;
        } else if (ticksAtStall >= 0 && !sinceCancel.isValid() && ticks >= ticksAtStall + 10) {
            stillRunningAtCancel = worker.isRunning();
            sinceCancel.start();
            conn.Cancel();
        }
    });
    watcher.start(10);

    worker.SetMethod([&] { conn.SelectInto(rows, TUserSQL{QStringLiteral("SELECT SLEEP(30) AS [Slept]")}); });
    const TSeenError e = DatabaseError(Raised([&] { worker.Launch(); }));
    const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    watcher.stop();
    ASSERT_FALSE(e.ClassName.isEmpty());
    ASSERT_GE(ticksAtStall, 0) << "the query never reached the server";
    ASSERT_TRUE(sinceCancel.isValid()) << "the query ended before Cancel";
    // The query hung on the silent server while the caller's events kept running.
    EXPECT_TRUE(stillRunningAtCancel);
    EXPECT_EQ(e.Kind, TDbErrorKind::Cancelled);
    EXPECT_TRUE(e.Message.contains(QStringLiteral("cancelled"))) << qPrintable(e.Message);
    EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
    EXPECT_LT(afterCancel, 5000);

    // Nothing more runs until the owner starts new work; then the connection serves again.
    EXPECT_EQ(DatabaseError(Raised([&] { conn.ExecuteScalar(QStringLiteral("SELECT 1")); })).Kind, TDbErrorKind::Cancelled);
    Proxy->Stall(false);
    conn.ResetCancel();
    EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT 7")).ToInt(), 7);
}

// A server that accepts the connection and then says nothing: Cancel ends the connect at once
// instead of after the 30-second connection time-out.
TEST_F(FlakyServer, CancelEndsAConnectToASilentServer)
{
    Proxy->Stall(true);
    TDataBaseConnectionMySQL conn(Through);
    std::exception_ptr error;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        error = Raised([&] { conn.ExecuteScalar(QStringLiteral("SELECT 1")); });
        ended = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (Proxy->Connections() == 0 && clock.elapsed() < 10000)
        QThread::msleep(10);
    const bool connecting = Proxy->Connections() > 0 && !ended;
    clock.restart();
    conn.Cancel();
    worker.join();
    const qint64 afterCancel = clock.elapsed();
    ASSERT_TRUE(connecting) << "the connect never reached the proxy";
    const TSeenError e = DatabaseError(error);
    EXPECT_EQ(e.Kind, TDbErrorKind::Cancelled);
    EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
    EXPECT_LT(afterCancel, 5000);
}

// Cancel also tells the server to stop the work of the session it closed, so a heavy query or a
// transaction's locks do not stay behind on the server.
TEST_F(FlakyServer, CancelStopsTheServersWorkToo)
{
    TDataBaseConnectionMySQL conn(Direct);
    const qint64 session = conn.ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()")).ToInt64();
    std::exception_ptr error;
    std::thread worker([&] { error = Raised([&] { conn.ExecuteScalar(QStringLiteral("SELECT SLEEP(60)")); }); });
    const bool running = ServerRuns(QStringLiteral("SELECT SLEEP(60)"), 10000);
    conn.Cancel();
    worker.join();
    ASSERT_TRUE(running) << "the statement never ran on the server";
    const TSeenError e = DatabaseError(error);
    ASSERT_FALSE(e.ClassName.isEmpty());
    EXPECT_EQ(e.Kind, TDbErrorKind::Cancelled);
    TDataBaseConnectionMySQL admin(Direct);
    QElapsedTimer clock;
    clock.start();
    int left = 1;
    while (left > 0 && clock.elapsed() < 15000) {
        left = admin.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %1").arg(session)).ToInt();
        if (left > 0)
            QThread::msleep(50);
    }
    EXPECT_EQ(left, 0) << "the server still runs the cancelled session's statement";
}

// After a Cancel between statements the next one fails at once, the caller's rollback still
// works, and the work started afresh after ResetCancel runs.
TEST_F(FlakyServer, AfterCancelNothingRunsButTheRollbackUntilReset)
{
    TDataBaseConnectionMySQL conn(Through);
    conn.StartTransaction();
    conn.Execute(QStringLiteral("UPDATE Flaky SET V = 5 WHERE ID = 1"));
    conn.Cancel();
    QElapsedTimer clock;
    clock.start();
    for (const auto& step : std::initializer_list<std::function<void()>>{
             [&] { conn.Execute(QStringLiteral("UPDATE Flaky SET V = 6 WHERE ID = 1")); },
             [&] { conn.Commit(); },
             [&] { conn.ExecuteScalar(QStringLiteral("SELECT 1")); }}) {
        const TSeenError e = DatabaseError(Raised(step));
        ASSERT_FALSE(e.ClassName.isEmpty());
        EXPECT_EQ(e.Kind, TDbErrorKind::Cancelled);
        EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
    }
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_NO_THROW(conn.Rollback());
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(Stored(), 1);
    conn.ResetCancel();
    conn.StartTransaction();
    conn.Execute(QStringLiteral("UPDATE Flaky SET V = 8 WHERE ID = 1"));
    conn.Commit();
    EXPECT_EQ(Stored(), 8);
}

// A user's SQL reaches MariaDB as written: the mariadb client, given the same text, is the oracle.
// The program's own values keep every backslash as a character.
TEST_F(FlakyServer, UserSQLMeansWhatTheMariaDBClientReads)
{
    const QString client = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
    if (client.isEmpty())
        GTEST_SKIP() << "the mariadb client is not installed";
    const QString sql = QStringLiteral("SELECT LENGTH('a\\nb') AS L, 'it\\'s' AS T, 'C:\\\\d' AS P");
    const TToolResult oracle =
        RunTool(client, {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"), QStringLiteral("-P%1").arg(Direct->Port()),
                         QStringLiteral("-u%1").arg(Direct->Username()), QStringLiteral("-p%1").arg(Direct->Password()),
                         QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-r"), QStringLiteral("-e"), sql});
    ASSERT_EQ(oracle.ExitCode, 0) << oracle.Err.toStdString();
    const QStringList expected = QString::fromUtf8(oracle.Out).trimmed().split(u'\t');
    ASSERT_EQ(expected.size(), 3) << oracle.Out.toStdString();
    EXPECT_EQ(expected[0], QStringLiteral("3"));  // a\nb: a, line feed, b

    TDataBaseConnectionMySQL conn(Direct);
    conn.SetParseQueryBeforeRun(true);
    TClientDataSet ds;
    conn.SelectInto(ds, TUserSQL{sql});
    EXPECT_EQ(ds.FieldByName(QStringLiteral("L"))->AsString(), expected[0]);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("T"))->AsString(), expected[1]);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("P"))->AsString(), expected[2]);

    // Comments with apostrophes in them: the names after them are still the report's names.
    const QString commented = QStringLiteral("SELECT 1 AS [A] -- it's the first\n, 'x\\'y' AS [B] /* don't */, "
                                             "'C:\\\\d' AS [C] # that's all\n");
    QString asTheClientReadsIt = commented;
    asTheClientReadsIt.replace(u'[', u'`').replace(u']', u'`');
    const TToolResult commentOracle =
        RunTool(client, {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"), QStringLiteral("-P%1").arg(Direct->Port()),
                         QStringLiteral("-u%1").arg(Direct->Username()), QStringLiteral("-p%1").arg(Direct->Password()),
                         QStringLiteral("-N"), QStringLiteral("-B"), QStringLiteral("-r"), QStringLiteral("-e"), asTheClientReadsIt});
    ASSERT_EQ(commentOracle.ExitCode, 0) << commentOracle.Err.toStdString();
    const QStringList commentExpected = QString::fromUtf8(commentOracle.Out).trimmed().split(u'\t');
    ASSERT_EQ(commentExpected.size(), 3) << commentOracle.Out.toStdString();
    TClientDataSet commentedRows;
    conn.SelectInto(commentedRows, TUserSQL{commented});
    EXPECT_EQ(commentedRows.FieldByName(QStringLiteral("A"))->AsString(), commentExpected[0]);
    EXPECT_EQ(commentedRows.FieldByName(QStringLiteral("B"))->AsString(), commentExpected[1]);
    EXPECT_EQ(commentedRows.FieldByName(QStringLiteral("C"))->AsString(), commentExpected[2]);

    // A value the program puts into its own statement is stored as it stands.
    const QString path = QStringLiteral("C:\\dir\\new 'x'\\");
    conn.Execute(QStringLiteral("UPDATE Flaky SET V = LENGTH({0:s}) WHERE ID = 1"), {Variant(path)});
    EXPECT_EQ(Stored(), path.size());
}

// The connection dropped at other moments: while the session is being made, and right after the
// server answered a ROLLBACK. Each fails once with a message naming the server, nothing is saved,
// and the next statement works on a new session.
TEST_F(FlakyServer, DropsWhileConnectingOrOnRollbackFailOnceAndTheNextStatementWorks)
{
    {
        SCOPED_TRACE("while connecting");
        Proxy->Stall(true);
        TDataBaseConnectionMySQL conn(Through);
        std::exception_ptr error;
        std::thread worker([&] { error = Raised([&] { conn.ExecuteScalar(QStringLiteral("SELECT 1")); }); });
        QElapsedTimer clock;
        clock.start();
        while (Proxy->Connections() == 0 && clock.elapsed() < 10000)
            QThread::msleep(10);
        const bool connecting = Proxy->Connections() > 0;
        Proxy->DropAll();
        Proxy->Stall(false);
        worker.join();
        ASSERT_TRUE(connecting) << "the connect never reached the proxy";
        const TSeenError e = DatabaseError(error);
        ASSERT_FALSE(e.ClassName.isEmpty());
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT 7")).ToInt(), 7);
    }
    {
        SCOPED_TRACE("after the answer to ROLLBACK");
        TDataBaseConnectionMySQL conn(Through);
        conn.StartTransaction();
        conn.Execute(QStringLiteral("UPDATE Flaky SET V = 9 WHERE ID = 1"));
        Proxy->CutAfterAnswerTo(QByteArray("\x03" "ROLLBACK", 9));
        const std::exception_ptr error = Raised([&] { conn.Rollback(); });
        ASSERT_TRUE(Proxy->Cut()) << "the proxy never saw the ROLLBACK";
        if (error) {
            // Whatever is said about it, it must not claim the work may have been saved.
            const TSeenError e = DatabaseError(error);
            EXPECT_NE(e.Kind, TDbErrorKind::OutcomeUnknown);
            EXPECT_TRUE(e.Message.contains(ProxyServer())) << qPrintable(e.Message);
        }
        EXPECT_EQ(Stored(), 1);
        EXPECT_FALSE(conn.InTransaction());
        EXPECT_EQ(conn.ExecuteScalar(QStringLiteral("SELECT V FROM Flaky WHERE ID = 1")).ToInt(), 1);
    }
}
