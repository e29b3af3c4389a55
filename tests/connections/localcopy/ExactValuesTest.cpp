// Values every target must carry exactly: doubles to their last bit (subnormal and smallest normal
// numbers among them), a FLOAT, fractions of a second to the microsecond, and texts with
// backslashes and line breaks loaded by a session whose mode has NO_BACKSLASH_ESCAPES. And what
// SQL Server cannot hold as the source has it: a 65-digit decimal, MySQL's TIME spans, days
// before 1753. The MySQL script is loaded by the mariadb client and compared by the server, the
// SQLite copy is read with sqlcipher, the SQL Server script is read as SQL Server would.
#include "Tools.h"

#include "connections/localcopy/LocalCopy.h"
#include "platform/core/AnsiCodePage.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_exact");
const QString kCopy = QStringLiteral("qtv.db.Exact.1");

class ExactValues : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Exact"), kDatabase);
        if (!Opened())
            return;
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
SET SESSION sql_mode = 'STRICT_TRANS_TABLES';
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Unit', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Dbl DOUBLE, Flt FLOAT, Micro DATETIME(6),
  Milli DATETIME(3), Whole DATETIME, Span TIME(6), Note TEXT);
INSERT INTO Item VALUES
  (1, 'i-1', 0.1234567890123, -1.17549e-38, '2024-01-01 23:59:59.123456', '2024-01-01 23:59:59.123', '2024-01-01 23:59:59',
   '12:34:56.654321', CONCAT('C:\\temp\\new', CHAR(13), CHAR(10), 'O''Brien \\\\ "x"', CHAR(0), 'z')),
  (2, 'i-2', 5e-324, 3.5, '1000-01-01 00:00:00.000001', '9999-12-31 23:59:59.999', '1000-01-01 00:00:00', '-838:59:59.000000',
   'a\\nb'),
  (3, 'i-3', 2.2250738585072014e-308, NULL, NULL, NULL, NULL, '00:00:00.000001', NULL),
  (4, 'i-4', -1.7976931348623157e308, 0, '2000-02-29 00:00:00', '2000-02-29 00:00:00.500', '2000-02-29 12:00:00',
   '838:59:59.999999', '');
CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Wide DECIMAL(65,30), Narrow DECIMAL(65,30),
  Opens TIME, Born DATE);
INSERT INTO Unit VALUES
  (1, 'u-1', 12345678901234567890123456789012345.123456789012345678901234567890, 12345.5, '08:00:00', '0001-01-01'),
  (2, 'u-2', -0.000000000000000000000000000001, -3, '23:59:59', '1752-12-31'),
  (3, 'u-3', NULL, NULL, NULL, NULL);
)"));
    }

    QString Build(int driver)
    {
        TLocalDBBuilder builder(Definition, 1, driver);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return driver == ldSQLite ? builder.DatabaseFileName() : builder.ScriptFileName();
    }
    // The IDs of the rows whose column differs between the source and the loaded copy; "NULL"
    // when none does.
    QString Differing(const QString& table, const QString& column)
    {
        return QString::fromUtf8(MariaDBClient(Server, QStringLiteral("SELECT GROUP_CONCAT(s.ID) FROM `%1`.%3 s LEFT JOIN `%2`.%3 c "
                                                                      "ON c.ID = s.ID WHERE c.ID IS NULL OR NOT (%4 <=> %5)")
                                                           .arg(kDatabase, kCopy, table, column.arg(QStringLiteral("s")),
                                                                column.arg(QStringLiteral("c")))))
            .trimmed();
    }
};

} // namespace

TEST_F(ExactValues, MySQLScriptCarriesEveryBitUnderAnyMode)
{
    const QString script = Build(ldMySQL);
    // A server that reads backslashes as characters, and one that reads them as escapes.
    for (const char* mode : {"NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES,NO_ZERO_DATE", "STRICT_TRANS_TABLES"}) {
        SCOPED_TRACE(mode);
        MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kCopy));
        const TToolResult loaded = LoadWithClient(Server, script, QString::fromLatin1(mode));
        ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();
        for (const char* column : {"%1.Dbl", "%1.Micro", "%1.Milli", "%1.Whole", "%1.Span", "HEX(%1.Note)"})
            EXPECT_EQ(Differing(QStringLiteral("Item"), QString::fromLatin1(column)), QStringLiteral("NULL")) << column;
        // The copy's columns hold the source's fractions.
        EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                                                       "TABLE_SCHEMA = '%1' AND TABLE_NAME = 'Item' AND COLUMN_NAME IN "
                                                       "('Micro', 'Milli', 'Span') ORDER BY 1").arg(kCopy)),
                  QByteArray("Micro\tdatetime(6)\nMilli\tdatetime(3)\nSpan\ttime(6)\n"));
        // The FLOAT as the server wrote it, not 0.
        EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT ID FROM `%1`.Item WHERE Flt = -1.17549e-38").arg(kCopy)),
                  QByteArray("1\n"));
    }
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(kCopy));
}

TEST_F(ExactValues, SQLiteCopyCarriesEveryBit)
{
    const QString db3 = Build(ldSQLite);
    auto sqlite = [&](const QString& sql) {
        const TToolResult r = SQLiteClient(db3, Definition->Password(), sql);
        EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        return QString::fromUtf8(r.Out);
    };
    // Each double equal to its own literal, as SQLite reads it.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT ID FROM Item WHERE Dbl IN (0.1234567890123, 5e-324, 2.2250738585072014e-308, "
                                    "-1.7976931348623157e308) AND typeof(Dbl) = 'real' ORDER BY ID")),
              QStringLiteral("1\n2\n3\n4\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT Flt = CAST(-1.17549e-38 AS REAL) FROM Item WHERE ID = 1")), QStringLiteral("1\n"));
    // Times and date-times as the server wrote them, a fraction of zeros left out.
    EXPECT_EQ(sqlite(QStringLiteral("SELECT Micro, Milli, Whole, Span FROM Item ORDER BY ID")),
              QStringLiteral("2024-01-01 23:59:59.123456\t2024-01-01 23:59:59.123\t2024-01-01 23:59:59\t12:34:56.654321\n"
                             "1000-01-01 00:00:00.000001\t9999-12-31 23:59:59.999\t1000-01-01 00:00:00\t-838:59:59\n"
                             "NULL\tNULL\tNULL\t00:00:00.000001\n"
                             "2000-02-29 00:00:00\t2000-02-29 00:00:00.500\t2000-02-29 12:00:00\t838:59:59.999999\n"));
    EXPECT_EQ(sqlite(QStringLiteral("SELECT hex(Note) FROM Item WHERE ID = 1")),
              QString::fromLatin1(QByteArray("C:\\temp\\new\r\nO'Brien \\\\ \"x\"").append('\0').append('z').toHex().toUpper())
                  + u'\n');
}

TEST_F(ExactValues, SQLServerScriptWritesWhatSQLServerTakes)
{
    const QString script = AnsiDecode(ReadAll(Build(ldMSSQL)));
    const QStringList lines = script.split(QStringLiteral("\r\n"));
    const QStringList expected = {
        // Date-times are DATETIME2 with the source's digits: the fraction and the days before 1753.
        QStringLiteral("[Micro] DATETIME2(6) NULL,"),
        QStringLiteral("[Milli] DATETIME2(3) NULL,"),
        QStringLiteral("[Whole] DATETIME2(3) NULL,"),
        // A span beyond a day is no TIME of SQL Server's: the column keeps the texts, as long as
        // the longest ("838:59:59.999999").
        QStringLiteral("[Span] VARCHAR(16) NULL,"),
        QStringLiteral(" (1,'i-1',0.1234567890123,-1.17549e-38,'2024-01-01 23:59:59.123456',"
                       "'2024-01-01 23:59:59.123','2024-01-01 23:59:59','12:34:56.654321',"
                       "'C:\\temp\\new'+CHAR(13)+CHAR(10)+'O''Brien \\\\ \"x\"'+CHAR(0)+'z')"),
        // No subnormal number in SQL Server: 0.
        QStringLiteral(",(2,'i-2',0,3.5,'1000-01-01 00:00:00.000001','9999-12-31 23:59:59.999','1000-01-01 00:00:00',"
                       "'-838:59:59','a\\nb')"),
        QStringLiteral(",(3,'i-3',2.2250738585072014e-308,NULL,NULL,NULL,NULL,'00:00:00.000001',NULL)"),
        QStringLiteral(",(4,'i-4',-1.7976931348623157e+308,0,'2000-02-29 00:00:00','2000-02-29 00:00:00.500',"
                       "'2000-02-29 12:00:00','838:59:59.999999','')"),
        // A 65-digit value fits no DECIMAL(38,s): that column is text; the other's widest value
        // fits beside 30 decimals. Both columns' values go as exact texts.
        QStringLiteral("[Wide] VARCHAR(65) NULL,"),
        QStringLiteral("[Narrow] DECIMAL(38,30) NULL,"),
        QStringLiteral("[Opens] TIME(7) NULL,"),
        QStringLiteral(" (1,'u-1','12345678901234567890123456789012345.12345678901234567890123456789','12345.5','08:00:00',"
                       "'0001-01-01')"),
        QStringLiteral(",(2,'u-2','-0.000000000000000000000000000001','-3','23:59:59','1752-12-31')"),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << script.toStdString();
    // SQL Server reads no number literal of more than 38 digits.
    static const QRegularExpression number(QStringLiteral("(?<![\\w'.])-?(\\d+)(?:\\.(\\d+))?(?![\\w'])"));
    bool inText = false;
    for (const QString& line : lines) {
        QString bare;
        for (const QChar c : line) {
            if (c == u'\'')
                inText = !inText;
            else if (!inText)
                bare += c;
        }
        for (auto m = number.globalMatch(bare); m.hasNext();) {
            const auto match = m.next();
            EXPECT_LE(match.captured(1).size() + match.captured(2).size(), 38) << line.toStdString();
        }
    }
}

#ifdef QTV_HAVE_MSSQL
#include "connections/mssql/MSSQLEngine.h"

// Where a SQL Server is configured (QTV_TEST_MSSQL), the script is run there and read back.
TEST_F(ExactValues, SQLServerScriptLoadsOnAServer)
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MSSQL", options))
        GTEST_SKIP() << "QTV_TEST_MSSQL is not set: no SQL Server to load the script into";
    const QString script = AnsiDecode(ReadAll(Build(ldMSSQL)));
    TDataBaseConnectionMSSQL server(TestDefinition(QStringLiteral("ExactMSSQL"), QStringLiteral("MSSQL"), options));
    server.Open();
    server.Execute(QStringLiteral("IF DB_ID('%1') IS NOT NULL DROP DATABASE [%1]").arg(kCopy));
    server.Execute(QStringLiteral("CREATE DATABASE [%1]").arg(kCopy));
    server.GetInternalDataBaseConnection()->ExecuteScript(script);
    auto rows = [&](const QString& sql) {
        TClientDataSet ds;
        server.SelectInto(ds, sql);
        QStringList lines;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            QStringList cells;
            for (int i = 0; i < ds.FieldCount(); ++i)
                cells << ds.Fields(i)->AsString();
            lines << cells.join(u'|');
        }
        return lines.join(u'\n');
    };
    EXPECT_EQ(rows(QStringLiteral("SELECT ID FROM [%1].dbo.Item WHERE Dbl IN (0.1234567890123E0, 2.2250738585072014E-308, "
                                  "-1.7976931348623157E308) ORDER BY ID").arg(kCopy)),
              QStringLiteral("1\n3\n4"));
    EXPECT_EQ(rows(QStringLiteral("SELECT CONVERT(VARCHAR(30), Micro, 121), Span FROM [%1].dbo.Item ORDER BY ID").arg(kCopy)),
              QStringLiteral("2024-01-01 23:59:59.123456|12:34:56.654321\n1000-01-01 00:00:00.000001|-838:59:59\n"
                             "|00:00:00.000001\n2000-02-29 00:00:00.000000|838:59:59.999999"));
    EXPECT_EQ(rows(QStringLiteral("SELECT Wide, CONVERT(VARCHAR(50), Narrow), CONVERT(VARCHAR(10), Born, 23) FROM [%1].dbo.Unit "
                                  "WHERE ID < 3 ORDER BY ID").arg(kCopy)),
              QStringLiteral("12345678901234567890123456789012345.12345678901234567890123456789|"
                             "12345.500000000000000000000000000000|0001-01-01\n"
                             "-0.000000000000000000000000000001|-3.000000000000000000000000000000|1752-12-31"));
    server.Execute(QStringLiteral("USE master"));
    server.Execute(QStringLiteral("DROP DATABASE [%1]").arg(kCopy));
}
#endif
