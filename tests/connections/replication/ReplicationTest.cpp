// Replication bookkeeping rows on the loopback MariaDB server: Vorn rows, stand-by rows of a store
// and the table's replication settings.
#include "connections/engine/Engines.h"
#include "connections/replication/Replication.h"
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/LiveTables.h"
#include "support/QtPrinters.h"

#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class ReplicationLive : public ::testing::Test {
protected:
    std::shared_ptr<TDataBaseConnection> Cnn;

    void SetUp() override
    {
        RegisterDataBaseEngines();
        // The connection name gets eight characters of a new UUID, so each fixture instance starts
        // from a definition no earlier test has used.
        auto definition = TestMySQLDefinition(QStringLiteral("Replication") + QUuid::createUuid().toString(QUuid::Id128).left(8),
                                              QStringLiteral("qtv_replication_test"));
        // A null definition means no test server could be reached, and the test fails instead of
        // being skipped.
        if (!definition)
            GTEST_FAIL() << kNoTestMySQL;
        Cnn = definition->CreateDBConnection();
        // Dropping first means that tables left by an earlier or failed run never clash with the
        // CREATE TABLE statements below.
        for (const char* table : {"Vorn", "VornStandBy_5", "VornTable"})
            Cnn->Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QString::fromLatin1(table)));
        Cnn->Execute(QStringLiteral("CREATE TABLE Vorn (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                                    "LastUpdate DATETIME(3), TableName VARCHAR(100), Deleted VARCHAR(1) DEFAULT 'F', "
                                    "RecordStatusID INT DEFAULT 1, Status VARCHAR(50))"));
        // Only the stand-by table for store 5 is created, so the last check can call with store 9
        // and find no table.
        Cnn->Execute(QStringLiteral("CREATE TABLE VornStandBy_5 (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) "
                                    "NOT NULL, LastUpdate DATETIME(3), TableName VARCHAR(100), Status VARCHAR(50), "
                                    "Deleted VARCHAR(1), RecordStatusID INT DEFAULT 1)"));
        Cnn->Execute(QStringLiteral("CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT "
                                    "NULL UNIQUE, CreationDate DATETIME(3), CreationUserID INT, LastUpdate DATETIME(3), "
                                    "LastUpdateUserID INT, RecordStatusID INT DEFAULT 1, TableName VARCHAR(100), "
                                    "FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100), PacketRecords INT, "
                                    "MaxRowsSelected INT)"));
    }
    // As the expectations show, each row becomes one text with its columns joined by '|' and SQL
    // NULL written as "NULL".
    QStringList Rows(const QString& sql) { return RowTexts(*Cnn, sql); }
    // Reads the first value of a one-value query as a TDateTime, used to bound or compare the
    // LastUpdate written by the code under test.
    TDateTime LastUpdate(const QString& sql) { return Cnn->ExecuteScalar(sql).ToDateTime(); }
};

} // namespace

TEST_F(ReplicationLive, AddToVornAddsARowEachCall)
{
    TDBReplication replication(*Cnn);
    // Taken before the calls, so the written LastUpdate can be bounded from below here and from
    // above by a later Now().
    const TDateTime before = Now();
    replication.AddToVorn(QStringLiteral("Folio"), QStringLiteral("u-1"));
    // The same arguments a second time: each call inserts its own row, so two rows share UUID u-1
    // and no match is made.
    replication.AddToVorn(QStringLiteral("Folio"), QStringLiteral("u-1"));
    // The table name is stored in upper case, and Deleted keeps its 'F' default.
    EXPECT_EQ(Rows(QStringLiteral("SELECT UUID, TableName, Deleted FROM Vorn ORDER BY ID")),
              (QStringList{QStringLiteral("u-1|FOLIO|F"), QStringLiteral("u-1|FOLIO|F")}));
    const TDateTime written = LastUpdate(QStringLiteral("SELECT MAX(LastUpdate) FROM Vorn"));
    // Val counts days, so 1.0 / 86400 is one second of slack on each side for rounding and for
    // clock differences between client and server.
    EXPECT_GE(written.Val, before.Val - 1.0 / 86400);
    EXPECT_LE(written.Val, Now().Val + 1.0 / 86400);
}

TEST_F(ReplicationLive, StandByRowsAndTheTablesSettings)
{
    TDBReplication replication(*Cnn);
    // Judging by the results, the fourth argument sets store filtering in the settings row, and
    // the fifth is written to Deleted ('F' here, 'T' on the second call).
    replication.AddToVornStandByX(QStringLiteral("SaleDocument"), QStringLiteral("s-1"), 5, true, false);
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, TableName, Status, Deleted, RecordStatusID FROM VornStandBy_5")),
              QStringList{QStringLiteral("1|s-1|SALEDOCUMENT|NULL|F|1")});
    // The settings row keeps the caller's spelling of the table.
    EXPECT_EQ(Rows(QStringLiteral("SELECT TableName, FilterByStore, FilterFieldStore, PacketRecords, MaxRowsSelected, "
                                  "RecordStatusID, LENGTH(UUID) FROM VornTable")),
              QStringList{QStringLiteral("SaleDocument|T|StoreID|1000|10000|1|36")});
    // Kept so the second call can be shown to move LastUpdate forward.
    const TDateTime first = LastUpdate(QStringLiteral("SELECT LastUpdate FROM VornStandBy_5"));

    // The same row again: updated in place; the settings stay as the first call made them.
    QThread::msleep(20);
    // The 20 ms pause ensures a later millisecond stamp, and Status is set here so the check below
    // can show the repeat call writes NULL back.
    Cnn->Execute(QStringLiteral("UPDATE VornStandBy_5 SET Status = 'sent'"));
    // A lower-case name and inverted flags for the same UUID: the row count and ID stay at one,
    // and no second row is inserted.
    replication.AddToVornStandByX(QStringLiteral("saledocument"), QStringLiteral("s-1"), 5, false, true);
    EXPECT_EQ(Rows(QStringLiteral("SELECT ID, UUID, TableName, Status, Deleted, RecordStatusID FROM VornStandBy_5")),
              QStringList{QStringLiteral("1|s-1|SALEDOCUMENT|NULL|T|1")});
    // The comparison is strict, so an unchanged timestamp would fail the test.
    EXPECT_GT(LastUpdate(QStringLiteral("SELECT LastUpdate FROM VornStandBy_5")).Val, first.Val);
    // FilterByStore stays 'T' even though this call passed false, because the settings row already
    // existed.
    EXPECT_EQ(Rows(QStringLiteral("SELECT TableName, FilterByStore, FilterFieldStore FROM VornTable")),
              QStringList{QStringLiteral("SaleDocument|T|StoreID")});

    // Another table without store filter.
    replication.AddToVornStandByX(QStringLiteral("Item"), QStringLiteral("i-1"), 5, false, false);
    // A new table name adds a second settings row, and with filtering off FilterFieldStore comes
    // back as empty text, not NULL.
    EXPECT_EQ(Rows(QStringLiteral("SELECT TableName, FilterByStore, FilterFieldStore FROM VornTable ORDER BY ID")),
              (QStringList{QStringLiteral("SaleDocument|T|StoreID"), QStringLiteral("Item|F|")}));
    // One stand-by row for each distinct UUID: s-1, updated in place, and i-1.
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM VornStandBy_5")), QStringList{QStringLiteral("2")});

    // A store without stand-by table.
    EXPECT_THROW(replication.AddToVornStandByX(QStringLiteral("Item"), QStringLiteral("i-2"), 9, false, false), Exception);
}
