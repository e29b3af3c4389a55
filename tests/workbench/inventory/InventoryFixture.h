#pragma once
// The inventory tools' surroundings for tests: the ERP fixture installed fresh on the loopback
// MariaDB server, a connection registry that names it, message boxes answered and recorded, SQL
// read-backs, and data dumps of the inventory tables taken with mariadb-dump.
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/MessageBoxes.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

// The tables the inventory repairs and the rebuild read and write, and the replication log their
// triggers fill.
inline const QStringList InventoryTables{
    QStringLiteral("InventoryOnHand"),       QStringLiteral("InventoryOnHandDetail"),
    QStringLiteral("InventoryOnHandUnitDetail"), QStringLiteral("InventoryDocumentDetail"),
    QStringLiteral("SaleDocumentDetail"),    QStringLiteral("InventoryActivity"),
    QStringLiteral("Vorn"),
};

// The server's own record of the statements it ran (the general query log, kept in a table), on
// while the object lives.
// A MySQL statement file: what ran, after the statement that makes the replaying session read
// backslash escapes as the program's own session does.
inline QString FileOfWhatRan(const QStringList& AStatements)
{
    return QStringLiteral("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
                          "',NO_BACKSLASH_ESCAPES,', ','));\r\n") +
           AStatements.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

class TGeneralLog {
public:
    explicit TGeneralLog(TDataBaseConnection& ACnn) : FCnn(ACnn)
    {
        FCnn.Execute(QStringLiteral("SET GLOBAL log_output='TABLE'"));
        FCnn.Execute(QStringLiteral("SET GLOBAL general_log=1"));
    }
    ~TGeneralLog() { FCnn.Execute(QStringLiteral("SET GLOBAL general_log=0")); }
    TGeneralLog(const TGeneralLog&) = delete;
    TGeneralLog& operator=(const TGeneralLog&) = delete;

    // Every statement, in order, of the last session that ran one starting with AMarker.
    QStringList SessionOf(const QString& AMarker)
    {
        const Variant thread = FCnn.ExecuteScalar(
            QStringLiteral("SELECT thread_id FROM mysql.general_log WHERE command_type='Query' AND "
                           "CONVERT(argument USING utf8mb4) LIKE {0:s} ORDER BY event_time DESC LIMIT 1"),
            {AMarker + QStringLiteral("%")});
        if (thread.IsNullOrEmpty())
            return {};
        TClientDataSet ds;
        ds.SetData(FCnn.Select(QStringLiteral("SELECT CONVERT(argument USING utf8mb4) AS Statement FROM "
                                              "mysql.general_log WHERE thread_id={0} AND command_type='Query'"),
                               {thread}));
        QStringList statements;
        for (ds.First(); !ds.Eof(); ds.Next())
            statements << ds.Fields(0)->AsString();
        return statements;
    }

private:
    TDataBaseConnection& FCnn;
};

class InventoryFixture : public ::testing::Test {
public:
    static inline const QString Database = QStringLiteral("qtv_wb_inventory_test");

    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
    std::shared_ptr<TAnsweringProvider> Boxes;
    QTemporaryDir Dir;

    void SetUp() override
    {
        Definition = ErpFixtureDefinition(Database);
        if (!Definition)
            GTEST_SKIP() << "QTV_TEST_MYSQL is not set";
        // A fresh install takes seconds: it is made once, and each test starts from a copy of the
        // tables the tests change.
        if (!Installed || !Restore()) {
            Definition = InstallErpFixture(Database);
            TakeSnapshot();
            Installed = true;
        }
        Definition->SetName(QStringLiteral("ERP"));
        Cnn = Definition->CreateDBConnection();
        Boxes = std::make_shared<TAnsweringProvider>();
        MsgDlgProvider = Boxes;
        // A registry with the fixture's connection, as the settings file would give it.
        ASSERT_TRUE(UseTestConnections(Dir.filePath(QStringLiteral("settings.ini")), Definition));
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        GlobalConnections.reset();
        if (Cnn)
            Cnn->Close();
    }

    static inline bool Installed = false;
    static inline const QString Snapshot = Database + QStringLiteral("_snapshot");

    void TakeSnapshot()
    {
        const std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
        cnn->Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(Snapshot));
        cnn->Execute(QStringLiteral("CREATE DATABASE %1").arg(Snapshot));
        for (const QString& t : InventoryTables) {
            cnn->Execute(QStringLiteral("CREATE TABLE %1.%2 LIKE %2").arg(Snapshot, t));
            cnn->Execute(QStringLiteral("INSERT INTO %1.%2 SELECT * FROM %2").arg(Snapshot, t));
        }
        cnn->Close();
    }
    // The inventory tables as installed; false when a test left more than rows behind.
    bool Restore()
    {
        const std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
        cnn->Execute(QStringLiteral("DROP TRIGGER IF EXISTS TR_TEST_REFUSE"));
        cnn->Execute(QStringLiteral("DROP TRIGGER IF EXISTS TR_TEST_GATE"));
        if (cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                              "TABLE_SCHEMA=DATABASE() AND TABLE_NAME LIKE '%Away'"))
                .ToInt() != 0)
            return false;
        // The replication log last: the triggers of the others write into it.
        for (const QString& t : InventoryTables) {
            cnn->Execute(QStringLiteral("DELETE FROM %1").arg(t));
            cnn->Execute(QStringLiteral("INSERT INTO %1 SELECT * FROM %2.%1").arg(t, Snapshot));
        }
        cnn->Close();
        return true;
    }

    QString Scalar(const QString& ASQL) { return Cnn->ExecuteScalar(ASQL).ToString(); }
    void Exec(const QString& ASQL) { Cnn->Execute(ASQL); }

    // The rows of the inventory tables as mariadb-dump writes them (data only, one INSERT per row).
    static QByteArray DumpInventory()
    {
        TDbConnectOptions o;
        if (!ReadTestServer("QTV_TEST_MYSQL", o))
            return {};
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("mariadb-dump"));
        if (tool.isEmpty())
            return {};
        QProcess p;
        QStringList args{QStringLiteral("--host=") + o.Host,
                         QStringLiteral("--port=") + QString::number(o.Port),
                         QStringLiteral("--user=") + o.User,
                         QStringLiteral("--password=") + o.Password,
                         QStringLiteral("--no-create-info"),
                         QStringLiteral("--skip-extended-insert"),
                         QStringLiteral("--skip-dump-date"),
                         QStringLiteral("--order-by-primary"),
                         Database};
        args << InventoryTables;
        p.start(tool, args);
        p.waitForFinished(60000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return p.readAllStandardOutput();
    }

    // Runs the file's statements with the mariadb client on the test database (UTF-8), as a
    // support engineer would replay it; false with the client's messages in AErrors when it fails.
    // AInit: a statement the client's session runs first (--init-command), such as a server mode.
    static bool ReplayWithClient(const QString& AFile, QString& AErrors, const QString& AInit = QString())
    {
        TDbConnectOptions o;
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("mariadb"));
        if (!ReadTestServer("QTV_TEST_MYSQL", o) || tool.isEmpty()) {
            AErrors = QStringLiteral("no mariadb client or server");
            return false;
        }
        QProcess p;
        p.setStandardInputFile(AFile);
        QStringList args{QStringLiteral("--host=") + o.Host, QStringLiteral("--port=") + QString::number(o.Port),
                         QStringLiteral("--user=") + o.User, QStringLiteral("--password=") + o.Password,
                         QStringLiteral("--default-character-set=utf8mb4"), QStringLiteral("--batch")};
        if (!AInit.isEmpty())
            args << QStringLiteral("--init-command=") + AInit;
        p.start(tool, args << Database);
        const bool finished = p.waitForFinished(60000);
        AErrors = QString::fromUtf8(p.readAllStandardError());
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // Handles events until the condition holds or the time is up.
    static bool WaitUntil(const std::function<bool()>& ACondition, int AMilliseconds = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!ACondition()) {
            if (clock.elapsed() > AMilliseconds)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
};
