// The install's SQL Server statements, recorded instead of run, against golden texts; and the
// rules of versions and engine names.
#include "InstallTestSupport.h"

#include "connections/install/Install.h"
#include "connections/registry/Connections.h"

#include <QDir>
#include <gtest/gtest.h>

#ifdef QTV_HAVE_RECORDING
#include "support/RecordingConnection.h"
#endif

namespace {

// The golden schema file and seed data directory lie under the fixtures directory the build
// defines.
QString GoldenDir()
{
    return QStringLiteral(QTV_FIXTURES_DIR "/install/golden");
}

} // namespace

TEST(InstallVersions, CompareUpToFourNumbers)
{
    struct Case {
        const char* version;
        const char* current;
        bool newer;
    } cases[] = {
        {"2.10", "2.9", true},       {"2.9", "2.10", false},    {"2.1", "2.1.0.0", false},
        {"1.2.3.4.9", "1.2.3.4", false}, {"0.0.0.1", "", true},  {"0.0.0.0", "", false},
        {"1.x.3", "1.0.2", true},    {"3", "2.99.99.99", true}, {"1.0.0.0", "1.0.0.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDBInstall::IsNewerVersion(QString::fromLatin1(c.version), QString::fromLatin1(c.current)), c.newer)
            << c.version << " over " << c.current;
}

TEST(InstallVersions, EngineNames)
{
    // Names match without regard to case; "all" and an empty name give drUnknow.
    EXPECT_EQ(GetDbmsDriver(QStringLiteral("MSSQL")), drMSSQL);
    EXPECT_EQ(GetDbmsDriver(QStringLiteral("mysql")), drMySQL);
    EXPECT_EQ(GetDbmsDriver(QStringLiteral("SQLite")), drSQLite);
    EXPECT_EQ(GetDbmsDriver(QStringLiteral("all")), drUnknow);
    EXPECT_EQ(GetDbmsDriver(QString()), drUnknow);
}

#ifdef QTV_HAVE_RECORDING

namespace {

// The columns the recording answers for [Version], the table that receives the install's version
// row at the end.
TDbColumns VersionColumns()
{
    return {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, false, true),
            RecordedColumn(QStringLiteral("UUID"), TDbColumnType::String, 36),
            RecordedColumn(QStringLiteral("CreationUserID"), TDbColumnType::Integer),
            RecordedColumn(QStringLiteral("LastUpdate"), TDbColumnType::DateTime),
            RecordedColumn(QStringLiteral("LastUpdateUserID"), TDbColumnType::Integer),
            RecordedColumn(QStringLiteral("Schema"), TDbColumnType::String, 20)};
}

// The columns answered for the seed's Item look-ups; they are the five the recorded INSERT lists,
// while the schema's other Item columns do not appear.
TDbColumns ItemColumns()
{
    return {RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer, 0, false, true),
            RecordedColumn(QStringLiteral("UUID"), TDbColumnType::String, 36, true),
            RecordedColumn(QStringLiteral("StoreID"), TDbColumnType::Integer, 0, true),
            RecordedColumn(QStringLiteral("Code"), TDbColumnType::String, 20, true),
            RecordedColumn(QStringLiteral("Price"), TDbColumnType::Decimal)};
}

// The engine's column list (Field, Default, Key, Extra) of a table, as the column cache reads it.
void AnswerColumns(TRecordingDbDriver& rec, const QString& upperTable, const QList<QList<Variant>>& rows)
{
    // Every answer to the column query has these four text columns; a Key of "PRI" and an Extra of
    // "auto_increment" mark the ID column in the rows given below.
    const TDbColumns columns = {RecordedColumn(QStringLiteral("Field"), TDbColumnType::String, 128),
                                RecordedColumn(QStringLiteral("Default"), TDbColumnType::String, 128),
                                RecordedColumn(QStringLiteral("Key"), TDbColumnType::String, 3),
                                RecordedColumn(QStringLiteral("Extra"), TDbColumnType::String, 20)};
    // The pattern is a regular expression matched against each statement, hence the escaped
    // parentheses; it picks the column query of one table by its upper-cased name.
    rec.Answer(QStringLiteral("WHERE UPPER\\(C.TABLE_NAME\\) = UPPER\\(N'%1'\\)").arg(upperTable), columns, rows);
}

// The column cache reads through a connection object of its own: on SQL Server that is another
// recording connection, told the two tables' columns.
class InstallGoldenMSSQL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // While this factory is registered, each connection made for an MSSQL definition is a
        // recording one that already knows the Version and Item columns, so the column cache reads
        // them without a server.
        RegisterDBConnectionFactory(drMSSQL, [](const std::shared_ptr<TConnection>& definition) {
            auto cnn = std::make_shared<TRecordingConnection>(definition);
            AnswerColumns(cnn->Rec(), QStringLiteral("VERSION"),
                          {{Variant(QStringLiteral("ID")), Variant::Null(), Variant(QStringLiteral("PRI")), Variant(QStringLiteral("auto_increment"))},
                           {Variant(QStringLiteral("UUID")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("CreationUserID")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("LastUpdate")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("LastUpdateUserID")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("Schema")), Variant::Null(), Variant::Null(), Variant(QString())}});
            AnswerColumns(cnn->Rec(), QStringLiteral("ITEM"),
                          {{Variant(QStringLiteral("ID")), Variant::Null(), Variant(QStringLiteral("PRI")), Variant(QStringLiteral("auto_increment"))},
                           {Variant(QStringLiteral("UUID")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("StoreID")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("Code")), Variant::Null(), Variant::Null(), Variant(QString())},
                           {Variant(QStringLiteral("Price")), Variant::Null(), Variant::Null(), Variant(QString())}});
            return std::shared_ptr<TDataBaseConnection>(cnn);
        });
    }
    // Unregistered after each test so no later test gets the recording factory.
    void TearDown() override { RegisterDBConnectionFactory(drMSSQL, nullptr); }
};

} // namespace

TEST_F(InstallGoldenMSSQL, FreshDatabase)
{
    // Collects the log messages for the warning checked at the end.
    TLogCapture capture;
    // Records each statement instead of running it.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), QStringLiteral("GoldenInstall"));
    // Only "master" exists, so CREATE DATABASE for ERP is the first statement recorded.
    cnn.Rec().Databases = {QStringLiteral("master")};
    // The shape of Version with no rows.
    cnn.Rec().Answer(QStringLiteral("^SELECT \\* FROM \\[Version\\] WHERE 1=0$"), VersionColumns(), {});
    // The seed's table look-ups: no row yet.
    cnn.Rec().Answer(QStringLiteral("^SELECT \\* FROM \\[Item\\] WHERE "), ItemColumns(), {});
    // Schema and seed data come from the golden directory, so the expected texts below do not move
    // with the ERP fixture.
    TDBInstall install(cnn);
    install.SetSchemaFile(QDir(GoldenDir()).filePath(SchemaFileName));
    install.SetDataDir(QDir(GoldenDir()).filePath(QStringLiteral("Data")));
    install.CreateUpdateDataBase(QStringLiteral("ERP"), nullptr);

    // The list is compared in order, so a statement run earlier or later than shown fails the test
    // as much as a changed text; lines end in CRLF as the install writes them, and seed inserts
    // keep their named placeholders such as :ID in the recorded text.
    const QStringList expected = {
        QStringLiteral("CREATE DATABASE [ERP] COLLATE Modern_Spanish_CI_AS;"),
        QStringLiteral("ALTER DATABASE [ERP] SET AUTO_CLOSE OFF;"),
        QStringLiteral("USE [ERP];"),
        QStringLiteral("CREATE TABLE [Version] (\r\n"
                       "[ID] INT NOT NULL IDENTITY,\r\n"
                       "[UUID] VARCHAR(36),\r\n"
                       "[CreationUserID] INT,\r\n"
                       "[LastUpdate] DATETIME,\r\n"
                       "[LastUpdateUserID] INT,\r\n"
                       "[Schema] VARCHAR(20),\r\n"
                       "PRIMARY KEY ([ID])\r\n"
                       ");"),
        QStringLiteral("CREATE TABLE [Item] (\r\n"
                       "[ID] INT NOT NULL IDENTITY,\r\n"
                       "[UUID] VARCHAR(36) NOT NULL,\r\n"
                       "[StoreID] INT NOT NULL,\r\n"
                       "[Code] VARCHAR(20) NOT NULL,\r\n"
                       "[Active] VARCHAR(1) DEFAULT 'T',\r\n"
                       "[Price] DECIMAL(20,6),\r\n"
                       "[Born] DATE,\r\n"
                       "[Opens] TIME,\r\n"
                       "[Stamp] DATETIME,\r\n"
                       "[Notes] VARCHAR(MAX),\r\n"
                       "[Photo] VARBINARY(MAX),\r\n"
                       "[Big] BIGINT,\r\n"
                       "PRIMARY KEY ([ID])\r\n"
                       ");"),
        QStringLiteral("CREATE UNIQUE INDEX [IX_STOREID_CODE] ON [Item]( [StoreID] ASC, [Code] ASC )\r\n"
                       "WHERE ([StoreID] IS NOT NULL) AND ([Code] IS NOT NULL)"),
        QStringLiteral("CREATE  INDEX [IX_ITEM_PRICE_WITH_A_NAME_LONGER_THAN_SIXTY_FOUR_CHARACTERS_IS_CUT_ON_MYSQL] ON [Item]( [Price] ASC )"),
        QStringLiteral("ALTER TABLE [dbo].[Item] ADD CONSTRAINT [DF_Item_UUID] \r\n"
                       "DEFAULT (newid()) FOR [UUID]"),
        QStringLiteral("CREATE TRIGGER [TR_AI_Item] ON [Item] AFTER INSERT\r\n"
                       "AS\r\n"
                       "BEGIN\r\n"
                       "  INSERT INTO [Vorn]([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT UUID, GETDATE(), 'ITEM', 'F' FROM INSERTED\r\n"
                       "\r\n"
                       "\r\n"
                       "\r\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER [TR_AU_Item] ON [Item] AFTER UPDATE\r\n"
                       "AS\r\n"
                       "BEGIN\r\n"
                       "\r\n"
                       "  UPDATE S SET S.RecordStatusID=1, S.[Status]=NULL, Deleted='F', LastUpdate=GETDATE() FROM Vorn AS S\r\n"
                       "  INNER JOIN inserted AS I ON I.UUID=S.UUID\r\n"
                       "  WHERE S.TableName='ITEM'\r\n"
                       "\r\n"
                       "  INSERT INTO Vorn([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT I.UUID, GETDATE(), 'ITEM', 'F' FROM inserted AS I\r\n"
                       "  LEFT JOIN Vorn AS S ON S.UUID=I.UUID AND S.TableName='ITEM'\r\n"
                       "  WHERE S.UUID IS NULL\r\n"
                       "\r\n"
                       "END"),
        QStringLiteral("CREATE TRIGGER [TR_AD_Item] ON [Item] AFTER DELETE\r\n"
                       "AS\r\n"
                       "BEGIN\r\n"
                       "  INSERT INTO [Vorn]([UUID], [LastUpdate], [TableName], [Deleted])\r\n"
                       "  SELECT UUID, GETDATE(), 'ITEM', 'T' FROM DELETED\r\n"
                       "\r\n"
                       "\r\n"
                       "\r\n"
                       "END"),
        QStringLiteral("CREATE TABLE [Unit] (\r\n"
                       "[ID] INT NOT NULL,\r\n"
                       "[Name] VARCHAR(30),\r\n"
                       "PRIMARY KEY ([ID])\r\n"
                       ");"),
        QStringLiteral("UPDATE [Item] SET [Active] = 'T' WHERE [Active] IS NULL"),
        QStringLiteral("UPDATE [Unit] SET [Name] = '' WHERE [Name] IS NULL"),
        // OBJECT_ID reads its text as a name: the name goes quoted as one, then as a text.
        QStringLiteral("IF OBJECTPROPERTY(OBJECT_ID('[Item]'), 'TableHasIdentity') = 1\r\n"
                       "\tSET IDENTITY_INSERT [Item] ON"),
        QStringLiteral("INSERT INTO [Item]([ID], [UUID], [StoreID], [Code], [Price]) VALUES(:ID, :UUID, :StoreID, :Code, :Price)"),
        QStringLiteral("IF OBJECTPROPERTY(OBJECT_ID('[Item]'), 'TableHasIdentity') = 1\r\n"
                       "\tSET IDENTITY_INSERT [Item] OFF"),
        // The version is recorded last, once everything of it is in place.
        QStringLiteral("INSERT INTO [Version]([UUID], [CreationUserID], [LastUpdate], [LastUpdateUserID], [Schema]) "
                       "VALUES(:UUID, :CreationUserID, :LastUpdate, :LastUpdateUserID, :Schema)"),
    };
    // Executed gives the statements in the order they were sent.
    EXPECT_EQ(cnn.Executed(), expected);
    // The migration marked "ALL" names no engine: it stays out, and the log says so.
    EXPECT_TRUE(capture.Log().Of(llWarning).join(u'\n').contains(QStringLiteral("Migration 2.1.0.0 is not run: dbms=\"ALL\"")));
}

TEST(InstallRefusal, OtherEnginesAreRefusedBeforeAnything)
{
    // A SQLite definition with a name of its own.
    auto definition = TConnection::Create();
    definition->SetDriver(QStringLiteral("SQLite"));
    definition->SetName(QStringLiteral("GoldenRefusalSQLite"));
    TRecordingConnection sqlite(definition);
    try {
        // Building the install and calling it both happen inside the try, so a refusal from either
        // is caught.
        TDBInstall(sqlite).CreateUpdateDataBase(QStringLiteral("ERP"), nullptr);
        // Reached only when nothing threw.
        FAIL() << "SQLite was not refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Driver not supported"));
    }
    // Nothing was sent to the engine before the refusal.
    EXPECT_TRUE(sqlite.Rec().Sent.isEmpty());
}

#endif
