// Values at the edges of their types copied from MariaDB: unsigned BIGINTs from 2^63, doubles of
// 1e14 to 1e300, decimals of 26 integer digits, a signed TINYINT(1) holding 2 and -1, zero dates,
// texts with line breaks, a "GO" line, a backslash before a break and a NUL. The MySQL script is
// loaded by the mariadb client and compared cell by cell by the server; the SQL Server script's
// literals are golden texts; the SQLite copy is read with sqlcipher. Connection names that hold
// the engine's quote go into the scripts quoted.
#include "Tools.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/localcopy/LocalCopy.h"
#include "platform/core/AnsiCodePage.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_hard");
const QString kCopy = QStringLiteral("qtv.db.Hard.1");

class HardValues : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Hard"), kDatabase);
        if (!Opened())
            return;
        // Zero dates are a server's own values: allowed for this session whatever the default.
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
SET SESSION sql_mode = 'STRICT_TRANS_TABLES';
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Unit', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Big BIGINT UNSIGNED, Dbl DOUBLE,
  Wide DECIMAL(30,4), Flag TINYINT(1), Born DATE, Stamp DATETIME, Note TEXT);
INSERT INTO Item VALUES
  (1, 'i-1', 18446744073709551615, 1e300, 12345678901234567890123456.1234, 2, '0000-00-00', '0000-00-00 00:00:00',
   CONCAT('a\\', CHAR(13), CHAR(10), 'GO', CHAR(13), CHAR(10), 'b', CHAR(0), 'c')),
  (2, 'i-2', 9223372036854775808, 1e14, -99999999999999999999999999.9999, -1, '2024-02-29', '2024-02-29 23:59:59',
   'O''Brien C:\\temp'),
  (3, 'i-3', 0, -1.5e15, 0.0001, 1, NULL, NULL, NULL),
  (4, 'i-4', 5, 0.25, 1, 0, '1999-12-31', '2000-01-01 00:00:00', '');
CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Flag TINYINT(1), Born DATE);
INSERT INTO Unit SELECT seq, CONCAT('u-', seq), IF(seq = 2500, 2, seq % 2),
  IF(seq = 2600, '0000-00-00', '2024-01-01' + INTERVAL seq DAY) FROM seq_1_to_3000;
)"));
    }

    QString Build(int driver, const std::shared_ptr<TConnection>& definition = nullptr)
    {
        TLocalDBBuilder builder(definition ? definition : Definition, 1, driver);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return driver == ldSQLite ? builder.DatabaseFileName() : builder.ScriptFileName();
    }
    // The client's session refuses zero dates, as MySQL's default mode does.
    TToolResult Load(const QString& script, bool force = false)
    {
        QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("-h"), Server.Host, QStringLiteral("-P"), Server.Port,
                         QStringLiteral("-u"), Server.User, QStringLiteral("-p") + Server.Password,
                         QStringLiteral("--default-character-set=utf8mb4"),
                         QStringLiteral("--init-command=SET SESSION sql_mode = "
                                        "'NO_ZERO_IN_DATE,STRICT_TRANS_TABLES,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO'")};
        if (force)
            args << QStringLiteral("--force");
        return RunTool(QStringLiteral("mariadb"), args, script);
    }
};

} // namespace

TEST_F(HardValues, MySQLScriptLoadsWholeAndEveryCellEqualsTheSource)
{
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kCopy));
    const QString script = Build(ldMySQL);
    const TToolResult loaded = Load(script);
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();

    // Exact types where the old DECIMAL(20,6) cut them; the Boolean column holding 2 and -1 as integers.
    const QString types = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
        "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = 'Item' "
        "AND COLUMN_NAME IN ('Big', 'Dbl', 'Wide', 'Flag') ORDER BY ORDINAL_POSITION").arg(kCopy)));
    EXPECT_EQ(types, QStringLiteral("Big\tdecimal(26,6)\nDbl\tdouble\nWide\tdecimal(32,6)\nFlag\tint(11)\n"));

    // Every cell compared by the server, NULLs included.
    // Texts byte for byte (the copy's database has a collation of its own).
    const QString columns[] = {QStringLiteral("BINARY %1.UUID"), QStringLiteral("%1.Big"), QStringLiteral("%1.Dbl"),
                               QStringLiteral("%1.Wide"), QStringLiteral("%1.Flag"), QStringLiteral("%1.Born"),
                               QStringLiteral("%1.Stamp"), QStringLiteral("BINARY %1.Note")};
    for (const QString& column : columns) {
        SCOPED_TRACE(column.toStdString());
        const QString differing = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
            "SELECT GROUP_CONCAT(s.ID) FROM `%1`.Item s LEFT JOIN `%2`.Item c ON c.ID = s.ID "
            "WHERE c.ID IS NULL OR NOT (%3 <=> %4)").arg(kDatabase, kCopy, column.arg(QStringLiteral("s")), column.arg(QStringLiteral("c"))))).trimmed();
        EXPECT_EQ(differing, QStringLiteral("NULL"));
    }
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT COUNT(*) FROM `%1`.Item").arg(kCopy)), QByteArray("4\n"));
    // The zero dates are zero dates, not 1899-12-30.
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT Born, Stamp, Flag FROM `%1`.Item WHERE ID = 1").arg(kCopy)),
              QByteArray("0000-00-00\t0000-00-00 00:00:00.000\t2\n"));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(kCopy));
}

TEST_F(HardValues, SQLServerScriptLiterals)
{
    const QByteArray bytes = ReadAll(Build(ldMSSQL));
    const QString script = AnsiDecode(bytes);
    EXPECT_TRUE(script.contains(QStringLiteral("CREATE TABLE [Item] (\r\n[ID] INT NULL,\r\n[UUID] VARCHAR(36) NOT NULL,\r\n"
                                               "[Big] DECIMAL(26,6) NULL,\r\n[Dbl] FLOAT NULL,\r\n[Wide] DECIMAL(32,6) NULL,\r\n"
                                               "[Flag] INT NULL,\r\n[Born] DATE NULL,\r\n[Stamp] DATETIME2(3) NULL,\r\n"
                                               "[Note] VARCHAR(MAX) NULL\r\n, PRIMARY KEY (UUID))")))
        << script.toStdString();
    const QStringList rows = {
        // Line breaks, NUL and the backslash before a break outside the quotes; the zero dates NULL.
        QStringLiteral(" (1,'i-1',18446744073709551615.000000,1e+300,12345678901234567890123456.123400,2,NULL,NULL,"
                       "'a\\'+CHAR(13)+CHAR(10)+'GO'+CHAR(13)+CHAR(10)+'b'+CHAR(0)+'c')"),
        QStringLiteral(",(2,'i-2',9223372036854775808.000000,1e+14,-99999999999999999999999999.999900,-1,"
                       "'2024-02-29','2024-02-29 23:59:59','O''Brien C:\\temp')"),
        QStringLiteral(",(3,'i-3',0.000000,-1.5e+15,0.000100,1,NULL,NULL,NULL)"),
        QStringLiteral(",(4,'i-4',5.000000,0.25,1.000000,0,'1999-12-31','2000-01-01 00:00:00','')"),
    };
    const QString expected = QStringLiteral("INSERT INTO [Item] VALUES\r\n") + rows.join(QStringLiteral("\r\n"))
                             + QStringLiteral("\r\n;\r\nGO\r\n\r\n");
    EXPECT_TRUE(script.contains(expected)) << script.toStdString();
    // No line of the script starts inside a literal: every "GO" is a batch's end.
    const QStringList lines = script.split(QStringLiteral("\r\n"));
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].trimmed().compare(QLatin1String("GO"), Qt::CaseInsensitive) == 0) {
            EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].isEmpty()) << "line " << i;
        }
    }
    EXPECT_FALSE(bytes.contains('\0'));
}

TEST_F(HardValues, SQLiteCopyKeepsSmallIntegersAndZeroDates)
{
    const QString db3 = Build(ldSQLite);
    const TToolResult r = SQLiteClient(db3, Definition->Password(),
                                       QStringLiteral("SELECT ID, Flag, quote(Born), quote(Stamp), Dbl FROM Item ORDER BY ID"));
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // Found long after the first rows were written: the table is read again with the column's
    // new type, every row once.
    const TToolResult unit = SQLiteClient(db3, Definition->Password(),
                                          QStringLiteral("SELECT COUNT(*), SUM(Flag), MAX(Flag), "
                                                         "(SELECT Born FROM Unit WHERE ID = 2600), "
                                                         "(SELECT Born FROM Unit WHERE ID = 2999) FROM Unit"));
    EXPECT_EQ(QString::fromUtf8(unit.Out), QStringLiteral("3000\t1502\t2\t0000-00-00\t2032-03-18\n"));
    EXPECT_EQ(QString::fromUtf8(r.Out), QStringLiteral("1\t2\t'0000-00-00'\t'0000-00-00 00:00:00'\t1.0e+300\n"
                                                       "2\t-1\t'2024-02-29'\t'2024-02-29 23:59:59'\t100000000000000\n"
                                                       "3\t1\tNULL\tNULL\t-1500000000000000\n"
                                                       "4\t0\t'1999-12-31'\t'2000-01-01 00:00:00'\t0.25\n"));
}

TEST_F(HardValues, ConnectionNamesGoQuotedIntoTheScripts)
{
    // Loaded with --force, a name that closed the quote ran the rest as statements.
    MariaDBClient(Server, QStringLiteral("CREATE DATABASE IF NOT EXISTS qtv_localcopy_victim"));
    TDbConnectOptions options;
    ASSERT_TRUE(ReadTestServer("QTV_TEST_MYSQL", options));
    options.Database = kDatabase;
    const QString name = QStringLiteral("H`; DROP DATABASE qtv_localcopy_victim; -- ]x");
    const std::shared_ptr<TConnection> evil = TestDefinition(name, QStringLiteral("MySQL"), options);
    const QString base = TLocalDBBuilder::BaseName(name, 1);
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(QString(base).replace(u'`', QLatin1String("``"))));

    const QString script = Build(ldMySQL, evil);
    const TToolResult loaded = Load(script, true);
    EXPECT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SHOW DATABASES LIKE 'qtv_localcopy_victim'")),
              QByteArray("qtv_localcopy_victim\n"));
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT COUNT(*) FROM `%1`.Item")
                                        .arg(QString(base).replace(u'`', QLatin1String("``")))),
              QByteArray("4\n"));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(QString(base).replace(u'`', QLatin1String("``"))));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE qtv_localcopy_victim"));

    // SQL Server: the closing bracket doubled.
    const QString mssql = AnsiDecode(ReadAll(Build(ldMSSQL, evil)));
    EXPECT_TRUE(mssql.startsWith(QStringLiteral("USE [qtv.db.H`; DROP DATABASE qtv_localcopy_victim; -- ]]x.1]\r\nGO\r\n")))
        << mssql.left(200).toStdString();
}
