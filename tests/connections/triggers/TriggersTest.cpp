// The replication triggers: their texts per engine, and what they write on the loopback MariaDB
// server on insert, update and delete.
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/Engines.h"
#include "connections/triggers/Triggers.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/LiveTables.h"
#include "support/SchemaTables.h"

#include <QUuid>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// GetTriggerStatement takes the driver, the table, a trigger index and two flags: the fourth
// argument adds the Vorn block and the fifth the VornReplication block. Index 1 is the AFTER
// INSERT trigger. With only the fourth flag set, the Vorn insert is written and the empty lines
// after it stay where the other block would go.
TEST(TriggerTexts, MySQLInsertTriggerOfATableMarkedVornOnly)
{
    // The trigger and the table keep the name's case, while the TableName literal is in capitals
    // ('ITEM'). Each line ends in CRLF, so a comparison is only exact if the line endings match
    // too.
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 1, true, false),
              QStringLiteral("CREATE TRIGGER `TR_AI_Item` AFTER INSERT ON `Item`\r\n"
                             "FOR EACH ROW BEGIN\r\n"
                             "  INSERT INTO Vorn(UUID, LastUpdate, TableName, Deleted)\r\n"
                             "\t VALUES (NEW.UUID, CURRENT_TIMESTAMP, 'ITEM', 'F');\r\n"
                             "\r\n"
                             "\r\n"
                             "\r\n"
                             "END"));
}

TEST(TriggerTexts, MySQLTexts)
{
    // Index 0 is the BEFORE INSERT trigger. It ignores both flags, only fills a NULL or empty
    // NEW.UUID with UUID(), and writes no bookkeeping row.
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 0, false, false),
              QStringLiteral("CREATE TRIGGER `TR_BI_Item` BEFORE INSERT ON `Item`\r\n"
                             "FOR EACH ROW BEGIN\r\n"
                             "  IF (NEW.UUID IS NULL) OR (NEW.UUID = '') THEN\r\n"
                             "\t\t SET NEW.UUID = UUID();\r\n"
                             "\tEND IF;\r\n"
                             "END"));
    // Index 2 is AFTER UPDATE. For each flagged table it refreshes an existing row for this UUID
    // and table (RecordStatusID=1, Status NULL, Deleted 'F', new LastUpdate). When no such row
    // exists, it inserts one instead.
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 2, true, true),
              QStringLiteral("CREATE TRIGGER `TR_AU_Item` AFTER UPDATE ON `Item`\r\n"
                             "FOR EACH ROW BEGIN \r\n"
                             "\r\n"
                             "  IF EXISTS (SELECT 1 FROM Vorn WHERE UUID=NEW.UUID AND TableName='ITEM') THEN\r\n"
                             "    UPDATE Vorn SET RecordStatusID=1, [Status]=NULL, Deleted='F', LastUpdate=CURRENT_TIMESTAMP\r\n"
                             "    WHERE UUID=NEW.UUID AND TableName='ITEM';\r\n"
                             "  ELSE\r\n"
                             "    INSERT INTO Vorn(UUID, LastUpdate, TableName, Deleted)\r\n"
                             "    VALUES (NEW.UUID, CURRENT_TIMESTAMP, 'ITEM', 'F');\r\n"
                             "  END IF;\r\n"
                             "\r\n"
                             "  IF EXISTS (SELECT 1 FROM VornReplication WHERE UUID=NEW.UUID AND TableName='ITEM') THEN\r\n"
                             "    UPDATE VornReplication SET RecordStatusID=1, [Status]=NULL, Deleted='F', LastUpdate=CURRENT_TIMESTAMP\r\n"
                             "    WHERE UUID=NEW.UUID AND TableName='ITEM';\r\n"
                             "  ELSE\r\n"
                             "    INSERT INTO VornReplication(UUID, LastUpdate, TableName, Deleted)\r\n"
                             "    VALUES (NEW.UUID, CURRENT_TIMESTAMP, 'ITEM', 'F');\r\n"
                             "  END IF;\r\n"
                             "END"));
    // Index 3 is AFTER DELETE. It takes OLD.UUID and always inserts with Deleted 'T', with no
    // existence check. With the fourth flag false, only the VornReplication insert is written.
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 3, false, true),
              QStringLiteral("CREATE TRIGGER `TR_AD_Item` AFTER DELETE ON `Item`\r\n"
                             "FOR EACH ROW BEGIN\r\n"
                             "\r\n"
                             "\r\n"
                             "\r\n"
                             "  INSERT INTO VornReplication(UUID, LastUpdate, TableName, Deleted)\r\n"
                             "\tVALUES (OLD.UUID, CURRENT_TIMESTAMP, 'ITEM', 'T');\r\n"
                             "END"));
    // A trigger with neither table keeps its frame.
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 2, false, false),
              QStringLiteral("CREATE TRIGGER `TR_AU_Item` AFTER UPDATE ON `Item`\r\nFOR EACH ROW BEGIN \r\n\r\n\r\nEND"));
    // The name in capitals is a literal: an apostrophe of its own is doubled.
    EXPECT_TRUE(GetTriggerStatement(drMySQL, QStringLiteral("O'Brien"), 1, true, false).contains(QStringLiteral("'O''BRIEN', 'F');")));
}

// Index 4 returns an empty string rather than throwing, on both MySQL and SQL Server. Any other
// refusal is an Exception whose message is checked word for word.
TEST(TriggerTexts, IndexesAndEnginesWithoutATrigger)
{
    EXPECT_EQ(GetTriggerStatement(drMySQL, QStringLiteral("Item"), 4, true, true), QString());
    EXPECT_EQ(GetTriggerStatement(drMSSQL, QStringLiteral("Item"), 4, true, true), QString());
    // FAIL() is only reached when the call returns normally. The message check runs only when an
    // Exception is thrown.
    try {
        GetTriggerStatement(drMSSQL, QStringLiteral("Item"), 0, true, true);
        FAIL() << "index 0 on SQL Server";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Trigger index 0 not supported for driver MSSQL. Use default value for UUID Column"));
    }
    // SQLite, Interbase and drUnknow are all refused with the same message, even for index 1 with
    // both flags set.
    for (const TDriverOption driver : {drSQLite, drInterbase, drUnknow}) {
        try {
            GetTriggerStatement(driver, QStringLiteral("Item"), 1, true, true);
            FAIL() << "driver " << driver;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("GetTriggerStatement driver not supported yet."));
        }
    }
}

TEST(TriggerTexts, NamesGoQuotedByTheEnginesRoutine)
{
    // A table name holding the engine's closing quote cannot end the quotes; in the literal of
    // the bookkeeping row its apostrophe is doubled.
    const QString mysql = GetTriggerStatement(drMySQL, QStringLiteral("it's `x`"), 1, true, false);
    // Inside backticks each backtick of the name is doubled, and the TR_AI_ prefix sits inside the
    // same quotes. The apostrophe is left alone in the identifier.
    EXPECT_TRUE(mysql.startsWith(QStringLiteral("CREATE TRIGGER `TR_AI_it's ``x``` AFTER INSERT ON `it's ``x```\r\n")))
        << mysql.toStdString();
    // In the capitalised literal the apostrophe is doubled, while the backticks pass through
    // unchanged.
    EXPECT_TRUE(mysql.contains(QStringLiteral("CURRENT_TIMESTAMP, 'IT''S `X`', 'F');"))) << mysql.toStdString();
    // SQL Server quotes with brackets and doubles ']'. Its form also puts AFTER DELETE after the
    // ON clause, not before it as MySQL does.
    EXPECT_TRUE(GetTriggerStatement(drMSSQL, QStringLiteral("a]b"), 3, true, false)
                    .startsWith(QStringLiteral("CREATE TRIGGER [TR_AD_a]]b] ON [a]]b] AFTER DELETE\r\n")));
}

// --- at work on MariaDB ------------------------------------------------------------------------

namespace {

// Vorn and VornReplication have identical columns. Their auto-increment ID gives Rows its
// insertion order. Item's UUID may be NULL, which lets the insert run without one and leaves the
// BEFORE INSERT trigger to fill it in.
const QString kSchema = QStringLiteral(
    "<schema>"
    "<table name=\"Vorn\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
    "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/><field name=\"LastUpdate\" type=\"datetime\"/>"
    "<field name=\"TableName\" type=\"varchar\" size=\"100\"/><field name=\"Deleted\" type=\"varchar\" size=\"1\"/>"
    "<field name=\"RecordStatusID\" type=\"int\"/><field name=\"Status\" type=\"varchar\" size=\"50\"/></table>"
    "<table name=\"VornReplication\"><field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
    "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/><field name=\"LastUpdate\" type=\"datetime\"/>"
    "<field name=\"TableName\" type=\"varchar\" size=\"100\"/><field name=\"Deleted\" type=\"varchar\" size=\"1\"/>"
    "<field name=\"RecordStatusID\" type=\"int\"/><field name=\"Status\" type=\"varchar\" size=\"50\"/></table>"
    "<table name=\"Item\" vorn=\"true\" vornReplication=\"true\">"
    "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
    "<field name=\"UUID\" type=\"varchar\" size=\"36\"/><field name=\"Code\" type=\"varchar\" size=\"20\"/></table>"
    "</schema>");

// Each test gets a freshly named database on the test MySQL/MariaDB server, emptied and rebuilt
// from kSchema before the test body runs.
class TriggersLive : public ::testing::Test {
protected:
    // Cnn is created anew in every SetUp and shared by the test body and the Rows and Scalar
    // helpers.
    std::shared_ptr<TDataBaseConnection> Cnn;

    void SetUp() override
    {
        // The engines must be registered before a connection definition can be made or turned into
        // a connection.
        RegisterDataBaseEngines();
        // The first argument ends in eight characters of a fresh UUID, so each run asks for a
        // different name.
        std::shared_ptr<TConnection> definition = TestMySQLDefinition(
            QStringLiteral("Triggers") + QUuid::createUuid().toString(QUuid::Id128).left(8), QStringLiteral("qtv_triggers_test"));
        // Without a test server the test fails rather than being skipped. A fatal failure in SetUp
        // also keeps the test body from running.
        if (!definition)
            GTEST_FAIL() << kNoTestMySQL;
        // The parameter is set on the definition before CreateDBConnection, so the connection is
        // built with it in place.
        definition->SetUserParamValue(QStringLiteral("VornReplication"), QStringLiteral("True"));
        Cnn = definition->CreateDBConnection();
        Cnn->SetParseQueryBeforeRun(true);
        // Dropping everything first clears tables left by an earlier run. The test below also
        // relies on Item's triggers being present after CreateSchemaTables.
        DropAllTables(*Cnn);
        CreateSchemaTables(*Cnn, kSchema, 3);
    }
    // "UUID|TableName|Deleted|RecordStatusID|Status" per bookkeeping row, oldest first.
    QStringList Rows(const QString& table)
    {
        TClientDataSet ds;
        // CONCAT_WS silently skips NULL arguments, so COALESCE turns NULLs into the text 'null' to
        // keep every row at five fields. For example, a fresh insert reads as
        // "<uuid>|ITEM|F|null|null".
        ds.SetData(Cnn->Select(QStringLiteral("SELECT CONCAT_WS('|', UUID, TableName, Deleted, COALESCE(RecordStatusID, 'null'), "
                                              "COALESCE(Status, 'null')) FROM %1 ORDER BY ID").arg(table)));
        QStringList rows;
        // The loop reads the data set from its first record until Eof, taking the single
        // concatenated column.
        for (ds.First(); !ds.Eof(); ds.Next())
            rows.append(ds.Fields(0)->AsString());
        return rows;
    }
    // This returns the first value of the result as text. The callers below only use it on queries
    // yielding one row.
    QString Scalar(const QString& sql) { return Cnn->ExecuteScalar(sql).ToString(); }
};

} // namespace

// The steps share one Item row and run in order. Each check depends on the bookkeeping rows left
// by the step before it.
TEST_F(TriggersLive, InsertUpdateAndDeleteAreRecorded)
{
    // Insert: the row gets a UUID, and each bookkeeping table a row.
    Cnn->Execute(QStringLiteral("INSERT INTO Item (Code) VALUES ('A')"));
    // Item holds exactly one row here, so the query yields that row's UUID.
    const QString uuid = Scalar(QStringLiteral("SELECT UUID FROM Item"));
    // 36 characters is the hyphenated text form that UUID() produces.
    EXPECT_EQ(uuid.size(), 36);
    // The insert trigger names only UUID, LastUpdate, TableName and Deleted, so RecordStatusID and
    // Status stay NULL.
    EXPECT_EQ(Rows(QStringLiteral("Vorn")), QStringList{uuid + QStringLiteral("|ITEM|F|null|null")});
    EXPECT_EQ(Rows(QStringLiteral("VornReplication")), QStringList{uuid + QStringLiteral("|ITEM|F|null|null")});

    // Update of a row whose bookkeeping row exists: that row is refreshed, no other is added.
    Cnn->Execute(QStringLiteral("UPDATE Vorn SET RecordStatusID = 0, Status = 'sent', Deleted = 'T', LastUpdate = '2001-01-01'"));
    // Vorn was altered by hand just before this, so every refreshed field shows up in the next
    // checks.
    Cnn->Execute(QStringLiteral("UPDATE Item SET Code = 'B'"));
    // The update trigger puts Deleted back to 'F', sets RecordStatusID to 1 and clears Status, and
    // it adds no second row.
    EXPECT_EQ(Rows(QStringLiteral("Vorn")), QStringList{uuid + QStringLiteral("|ITEM|F|1|null")});
    // LastUpdate is rewritten with CURRENT_TIMESTAMP, so the year set by hand (2001) is gone.
    EXPECT_NE(Scalar(QStringLiteral("SELECT YEAR(LastUpdate) FROM Vorn")), QStringLiteral("2001"));
    // VornReplication was never edited by hand, but its row already existed from the insert, so it
    // is refreshed the same way.
    EXPECT_EQ(Rows(QStringLiteral("VornReplication")), QStringList{uuid + QStringLiteral("|ITEM|F|1|null")});

    // Update with no bookkeeping row: one is added.
    Cnn->Execute(QStringLiteral("DELETE FROM Vorn"));
    // With Vorn empty, the update finds no row and inserts a new one. That row has NULL
    // RecordStatusID and Status.
    Cnn->Execute(QStringLiteral("UPDATE Item SET Code = 'C'"));
    EXPECT_EQ(Rows(QStringLiteral("Vorn")), QStringList{uuid + QStringLiteral("|ITEM|F|null|null")});

    // Delete: always a new row marked deleted.
    Cnn->Execute(QStringLiteral("DELETE FROM Item"));
    // The row from the previous update stays, and the delete adds a second row with Deleted 'T'.
    EXPECT_EQ(Rows(QStringLiteral("Vorn")),
              (QStringList{uuid + QStringLiteral("|ITEM|F|null|null"), uuid + QStringLiteral("|ITEM|T|null|null")}));
    // VornReplication holds the insert's row, refreshed by both updates, plus the delete's row: 2
    // in total.
    EXPECT_EQ(Rows(QStringLiteral("VornReplication")).size(), 2);
}
