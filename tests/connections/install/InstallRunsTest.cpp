// Installs on a database the store keeps writing to, and installs that do not get through: the
// replication triggers are touched only when they differ and never leave a write unrecorded; a
// column change the server refuses keeps the column's indexes; an index that cannot be made is
// named with its fields; the version is recorded only by an install that got through, also when
// one is killed half way.
#include "InstallTestSupport.h"

#include "common/util/Util.h"
#include "connections/engine/Engines.h"
#include "connections/install/Install.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/TcpProxy.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A small ERP: the bookkeeping tables and one table the store writes to, with its index.
QByteArray Schema(const QString& version, const QString& qtyType = QStringLiteral("longint"),
                  const QString& codeSize = QStringLiteral("20"))
{
    const QString bookkeeping = QStringLiteral(
        "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
        "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/><field name=\"LastUpdate\" type=\"datetime\"/>"
        "<field name=\"TableName\" type=\"varchar\" size=\"100\"/><field name=\"Deleted\" type=\"varchar\" size=\"1\"/>"
        "<field name=\"RecordStatusID\" type=\"int\"/><field name=\"Status\" type=\"varchar\" size=\"50\"/>");
    return QStringLiteral(
               "<schema version=\"%1\">"
               "<table name=\"Version\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
               "<field name=\"UUID\" type=\"varchar\" size=\"36\"/><field name=\"CreationUserID\" type=\"int\"/>"
               "<field name=\"LastUpdate\" type=\"datetime\"/><field name=\"LastUpdateUserID\" type=\"int\"/>"
               "<field name=\"Schema\" type=\"varchar\" size=\"20\"/></table>"
               "<table name=\"Vorn\">%4</table><table name=\"VornReplication\">%4</table>"
               "<table name=\"Item\" vorn=\"true\" vornReplication=\"true\">"
               "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
               "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/>"
               "<field name=\"Code\" type=\"varchar\" size=\"%3\"/><field name=\"Qty\" type=\"%2\"/>"
               "<index fieldName=\"Code, Qty\" indexName=\"IX_CODE_QTY\"/></table>"
               "<table name=\"Unit\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\"/>"
               "<field name=\"UUID\" type=\"varchar\" size=\"36\"/><field name=\"Name\" type=\"varchar\" size=\"10\"/></table>"
               "</schema>")
        .arg(version, qtyType, codeSize, bookkeeping)
        .toUtf8();
}

QString Message(const std::function<void()>& run)
{
    try {
        run();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

class InstallRuns : public ::testing::Test {
protected:
    QString Database;
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
    QTemporaryDir Dir;

    void Open(const QString& database)
    {
        if (qEnvironmentVariableIsEmpty("QTV_TEST_MYSQL"))
            GTEST_SKIP() << "QTV_TEST_MYSQL is not set (scripts/services/mariadb)";
        RegisterDataBaseEngines();
        Database = database;
        DropTestDatabase(Database);
        TDbConnectOptions options;
        ASSERT_TRUE(ReadTestServer("QTV_TEST_MYSQL", options));
        options.Database = Database;
        Definition = TestDefinition(QStringLiteral("Runs_") + Database, QStringLiteral("MySQL"), options);
        Cnn = Definition->CreateDBConnection();
        ASSERT_TRUE(QDir().mkpath(DataDir()));
    }
    void TearDown() override
    {
        if (Cnn) {
            Cnn->Close();
            DropTestDatabase(Database);
        }
    }
    QString DataDir() const { return Dir.filePath(QStringLiteral("Data")); }
    QString SchemaFile(const QByteArray& schema)
    {
        const QString file = Dir.filePath(QStringLiteral("schema.xml"));
        WriteBytes(file, schema);
        return file;
    }
    void Install(const QByteArray& schema)
    {
        TDBInstall install(*Cnn);
        install.SetSchemaFile(SchemaFile(schema));
        install.SetDataDir(DataDir());
        install.CreateUpdateDataBase(Database, nullptr);
    }
    QString Rows(const QString& sql)
    {
        TClientDataSet ds;
        Cnn->SelectInto(ds, sql);
        QStringList rows;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            QStringList cells;
            for (int i = 0; i < ds.FieldCount(); ++i)
                cells << ds.Fields(i)->AsString();
            rows << cells.join(u'|');
        }
        return rows.join(u'\n');
    }
    QString Triggers()
    {
        return Rows(QStringLiteral("SELECT TRIGGER_NAME, CREATED FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
                                   "ORDER BY TRIGGER_NAME"));
    }
    QString Indexes()
    {
        return Rows(QStringLiteral("SELECT INDEX_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                                   "information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Item' "
                                   "GROUP BY INDEX_NAME ORDER BY INDEX_NAME"));
    }
};

} // namespace

TEST_F(InstallRuns, TriggersAreReplacedOnlyWhenTheyDifferAndNoWriteGoesUnrecorded)
{
    Open(QStringLiteral("qtv_install_runs_triggers"));
    if (IsSkipped() || HasFatalFailure())
        return;
    const QByteArray schema = Schema(QStringLiteral("1.0.0.0"));
    Install(schema);

    // The store: one row at a time on a connection of its own, for as long as the installs run.
    std::atomic<bool> stop{false};
    std::atomic<int> inserted{0};
    QString storeError;
    std::thread store([&] {
        try {
            std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
            while (!stop) {
                cnn->Execute(QStringLiteral("INSERT INTO Item (Code, Qty) VALUES ('c', %1)").arg(inserted.load()));
                ++inserted;
            }
            cnn->Close();
        } catch (const Exception& e) {
            storeError = e.Message();
        }
    });
    const QDeadlineTimer started(60000);
    while (inserted < 50 && !started.hasExpired() && storeError.isEmpty())
        std::this_thread::yield();

    // The first run changes the triggers (VornReplication is wanted now), the second nothing.
    Definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
    const int before = inserted;
    Install(schema);
    const QString afterChange = Triggers();
    Install(schema);
    const int during = inserted - before;
    const QString afterIdle = Triggers();
    // The store goes on past the second run before it stops.
    const int end = inserted + 50;
    const QDeadlineTimer more(60000);
    while (inserted < end && !more.hasExpired() && storeError.isEmpty())
        std::this_thread::yield();
    stop = true;
    store.join();
    ASSERT_TRUE(storeError.isEmpty()) << storeError.toStdString();
    ASSERT_GT(during, 0) << "no row was written while the installs ran";

    // Every row the store wrote has its bookkeeping row; those written after the first run in
    // VornReplication too.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item")), QString::number(inserted.load()));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item i WHERE NOT EXISTS (SELECT 1 FROM Vorn v WHERE v.UUID = i.UUID "
                                  "AND v.TableName = 'ITEM')")),
              QStringLiteral("0"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item i WHERE i.Qty >= %1 AND NOT EXISTS (SELECT 1 FROM VornReplication v "
                                  "WHERE v.UUID = i.UUID)").arg(before + during)),
              QStringLiteral("0"));
    // The second run left the triggers as they were.
    EXPECT_EQ(afterIdle, afterChange);
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()")),
              QStringLiteral("4"));
}

// The connection of an install that replaces triggers is lost right after one of the statements
// of the replacement (a network that drops, a program killed there): the table must still have
// every trigger, so the store's next writes are recorded; the next run finishes the change.
TEST_F(InstallRuns, AReplacementCutOffHalfWayLeavesNoWriteUnrecorded)
{
    Open(QStringLiteral("qtv_install_runs_cut"));
    if (IsSkipped() || HasFatalFailure())
        return;
    const QByteArray schema = Schema(QStringLiteral("1.0.0.0"));
    Install(schema);
    TTcpProxy proxy(Definition->Port() > 0 ? Definition->Port() : 3306);
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    const std::shared_ptr<TConnection> through = std::make_shared<TConnection>(*Definition);
    through->SetName(Definition->Name() + QStringLiteral(" cut"));
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());

    int written = 0;
    for (const char* cutAfter : {"DROP TRIGGER", "TRIGGER `TR_AU_Item`"}) {
        SCOPED_TRACE(cutAfter);
        // Each run changes the triggers: VornReplication wanted, then not.
        const QString wanted = written % 2 == 0 ? QStringLiteral("True") : QStringLiteral("False");
        through->SetUserParamValue(QStringLiteral("VornReplication"), wanted);
        {
            std::shared_ptr<TDataBaseConnection> cnn = through->CreateDBConnection();
            proxy.CutAfterAnswerTo(cutAfter);
            TDBInstall install(*cnn);
            install.SetSchemaFile(SchemaFile(schema));
            install.SetDataDir(DataDir());
            const QString outcome = Message([&] { install.CreateUpdateDataBase(Database, nullptr); });
            // Every way of replacing a trigger sends its new text.
            if (QByteArray(cutAfter).startsWith("TRIGGER"))
                EXPECT_TRUE(proxy.Cut());
            if (proxy.Cut())
                EXPECT_NE(outcome, QStringLiteral("<no error>"));
            else
                EXPECT_EQ(outcome, QStringLiteral("<no error>"));
            proxy.CutAfterAnswerTo(QByteArray());
        }
        // The store writes on a connection of its own: every row is recorded.
        ++written;
        Cnn->Execute(QStringLiteral("INSERT INTO Item (Code, Qty) VALUES ('cut', %1)").arg(written));
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM Item i WHERE NOT EXISTS (SELECT 1 FROM Vorn v WHERE v.UUID = i.UUID)")),
                  QStringLiteral("0"));
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()")),
                  QStringLiteral("4"));

        // The next run finishes what the cut one began.
        std::shared_ptr<TDataBaseConnection> cnn = through->CreateDBConnection();
        TDBInstall install(*cnn);
        install.SetSchemaFile(SchemaFile(schema));
        install.SetDataDir(DataDir());
        install.CreateUpdateDataBase(Database, nullptr);
        Cnn->Execute(QStringLiteral("INSERT INTO Item (Code, Qty) VALUES ('next', %1)").arg(written));
        EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM VornReplication v JOIN Item i ON i.UUID = v.UUID WHERE i.Code = 'next' "
                                      "AND i.Qty = %1").arg(written)),
                  wanted == QLatin1String("True") ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

TEST_F(InstallRuns, ARefusedColumnChangeKeepsItsIndexesAndAFailedIndexIsNamed)
{
    Open(QStringLiteral("qtv_install_runs_indexes"));
    if (IsSkipped() || HasFatalFailure())
        return;
    Install(Schema(QStringLiteral("1.0.0.0")));
    Cnn->Execute(QStringLiteral("INSERT INTO Item (Code, Qty) VALUES ('big', 9000000000000000000)"));
    const QString indexes = Indexes();
    ASSERT_EQ(indexes, QStringLiteral("IX_CODE_QTY|Code,Qty\nPRIMARY|ID"));

    // BIGINT to DECIMAL(20,6): a value of 19 digits does not fit, the server refuses the change.
    const QString refused = Message([&] { Install(Schema(QStringLiteral("2.0.0.0"), QStringLiteral("decimal"))); });
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Table \"Item\", field \"Qty\": "))) << refused.toStdString();
    EXPECT_EQ(Indexes(), indexes);
    EXPECT_EQ(Rows(QStringLiteral("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                                  "TABLE_NAME = 'Item' AND COLUMN_NAME = 'Qty'")),
              QStringLiteral("bigint"));
    // Nor is the version recorded.
    EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0"));

    // Once the value fits, the next run changes the column and keeps the index.
    Cnn->Execute(QStringLiteral("UPDATE Item SET Qty = 12345"));
    Install(Schema(QStringLiteral("2.0.0.0"), QStringLiteral("decimal")));
    EXPECT_EQ(Indexes(), indexes);
    EXPECT_EQ(Rows(QStringLiteral("SELECT Qty FROM Item")), QStringLiteral("12345"));

    // A widened column whose index no longer fits the server's key: the error says which index,
    // of which table, on which fields.
    const QString tooLong = Message([&] { Install(Schema(QStringLiteral("3.0.0.0"), QStringLiteral("decimal"), QStringLiteral("1100"))); });
    EXPECT_TRUE(tooLong.startsWith(QStringLiteral("Table \"Item\", index \"IX_CODE_QTY\" (fields \"Code, Qty\"): ")))
        << tooLong.toStdString();
    EXPECT_TRUE(tooLong.contains(QStringLiteral("too long"))) << tooLong.toStdString();
}

// A server whose mode is not strict (MySQL 5.6's default, and many an old store's) cuts a value
// that does not fit a changed column and only warns: the install must refuse the change instead,
// keep every value and say so. Its session is made such a server's before each run.
TEST_F(InstallRuns, OnAServerThatCutsValuesAColumnChangeThatDoesNotFitIsRefused)
{
    Open(QStringLiteral("qtv_install_runs_lax"));
    if (IsSkipped() || HasFatalFailure())
        return;
    Install(Schema(QStringLiteral("1.0.0.0")));
    // A zero date elsewhere in the table, as lax servers let stores write: the change must not
    // trip over it.
    Cnn->Execute(QStringLiteral("ALTER TABLE Item ADD COLUMN Born DATETIME NULL"));
    Cnn->Execute(QStringLiteral("SET SESSION sql_mode = 'NO_ZERO_DATE,NO_ENGINE_SUBSTITUTION'"));
    Cnn->Execute(QStringLiteral("INSERT INTO Item (Code, Qty, Born) VALUES ('abcdefghij', 9000000000000000000, '0000-00-00')"));
    const QString before = Rows(QStringLiteral("SELECT Code, Qty, Born FROM Item"));
    ASSERT_EQ(before, QStringLiteral("abcdefghij|9000000000000000000|0000-00-00 00:00:00"));

    struct TCase {
        const char* Field;
        const char* QtyType;
        const char* CodeSize;
        const char* Type;  // of the column, which stays
    } cases[] = {
        {"Qty", "decimal", "20", "bigint(20)"},       // 19 integer digits into DECIMAL(20,6)
        {"Code", "longint", "5", "varchar(20)"},      // ten characters into VARCHAR(5)
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Field);
        const QString refused = Message([&] {
            Install(Schema(QStringLiteral("2.0.0.0"), QString::fromLatin1(c.QtyType), QString::fromLatin1(c.CodeSize)));
        });
        EXPECT_TRUE(refused.startsWith(QStringLiteral("Table \"Item\", field \"%1\": ").arg(QLatin1String(c.Field))))
            << refused.toStdString();
        EXPECT_EQ(Rows(QStringLiteral("SELECT Code, Qty, Born FROM Item")), before);
        EXPECT_EQ(Rows(QStringLiteral("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                                      "TABLE_NAME = 'Item' AND COLUMN_NAME = '%1'").arg(QLatin1String(c.Field))),
                  QString::fromLatin1(c.Type));
        EXPECT_EQ(Indexes(), QStringLiteral("IX_CODE_QTY|Code,Qty\nPRIMARY|ID"));
        EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0"));
        // The session is as the server made it.
        EXPECT_EQ(Rows(QStringLiteral("SELECT @@SESSION.sql_mode")), QStringLiteral("NO_ZERO_DATE,NO_ENGINE_SUBSTITUTION"));
    }

    // Values that fit: the change goes through on that server, the zero date and all.
    Cnn->Execute(QStringLiteral("UPDATE Item SET Qty = 12345, Code = 'abc'"));
    Install(Schema(QStringLiteral("2.0.0.0"), QStringLiteral("decimal"), QStringLiteral("5")));
    EXPECT_EQ(Rows(QStringLiteral("SELECT Code, Qty, Born FROM Item")), QStringLiteral("abc|12345|0000-00-00 00:00:00"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0\n2.0.0.0"));
}

TEST_F(InstallRuns, OnlyAnInstallThatGotThroughRecordsItsVersion)
{
    Open(QStringLiteral("qtv_install_runs_version"));
    if (IsSkipped() || HasFatalFailure())
        return;
    Install(Schema(QStringLiteral("1.0.0.0")));
    const QByteArray seeds = "<data><rows>"
                             "<row tableName=\"Unit\" ID=\"1\" UUID=\"u-1\" Name=\"Pieza\"/>"
                             "<row tableName=\"Unit\" ID=\"2\" UUID=\"u-2\" Name=\"Caja\"/>"
                             "</rows></data>";
    WriteBytes(QDir(DataDir()).filePath(QStringLiteral("Units.xml")), seeds);
    const QString schema = SchemaFile(Schema(QStringLiteral("2.0.0.0")));

    // Killed while it loads the seed data: the tables are done, the version is not.
    QProcess child;
    child.setProgram(QStringLiteral(QTV_INSTALL_CHILD));
    child.setArguments({Database, schema, DataDir()});
    child.start();
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray out;
    const QDeadlineTimer deadline(120000);
    while (!out.contains("seeding\n") && child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        out += child.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("seeding\n")) << out.toStdString() << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0"));

    // A run whose seed data fails records no version either.
    WriteBytes(QDir(DataDir()).filePath(QStringLiteral("Units.xml")), QByteArray(seeds).replace("ID=\"2\"", "ID=\"dos\""));
    const QString failed = Message([&] { Install(Schema(QStringLiteral("2.0.0.0"))); });
    EXPECT_NE(failed, QStringLiteral("<no error>"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0"));

    // The next run gets through and records it.
    WriteBytes(QDir(DataDir()).filePath(QStringLiteral("Units.xml")), seeds);
    Install(Schema(QStringLiteral("2.0.0.0")));
    EXPECT_EQ(Rows(QStringLiteral("SELECT `Schema` FROM Version ORDER BY ID")), QStringLiteral("1.0.0.0\n2.0.0.0"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT Name FROM Unit ORDER BY ID")), QStringLiteral("Pieza\nCaja"));
}
