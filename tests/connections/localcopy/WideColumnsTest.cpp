// Tables at the limits of the source's character set: the install makes utf8 tables (three bytes a
// character) and takes a VARCHAR of up to 21845 characters, while the MySQL script's database is
// utf8mb4 (four bytes a character), whose VARCHAR, row and index key hold fewer characters. A
// source made for the purpose: a VARCHAR(20000), a row of six VARCHAR(3000), a two-column index of
// 1,000 characters, an index on a TEXT column's first characters and one on the long VARCHAR's.
// The script is loaded by the mariadb client without --force; every cell is compared by the server
// and every index is there with its columns.
#include "Tools.h"

#include "connections/localcopy/LocalCopy.h"
#include "support/QtPrinters.h"

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_wide");
const QString kCopy = QStringLiteral("qtv.db.Wide.1");

class WideColumns : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Wide"), kDatabase);
        if (!Opened())
            return;
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
SET SESSION sql_mode = 'STRICT_TRANS_TABLES';
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Unit', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Note VARCHAR(20000), Code VARCHAR(500),
  Name VARCHAR(500), Txt TEXT, Qty INT) CHARACTER SET utf8;
CREATE INDEX IX_CODE_NAME ON Item (Code, Name);
CREATE INDEX IX_TXT ON Item (Txt(20), Qty);
CREATE INDEX IX_NOTE ON Item (Note(100));
INSERT INTO Item VALUES (1, 'i-1', REPEAT('ñ', 20000), REPEAT('c', 500), REPEAT('é', 500), 'texto', 7),
  (2, 'i-2', 'corto', 'c', NULL, NULL, NULL);
CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, A VARCHAR(3000), B VARCHAR(3000),
  C VARCHAR(3000), D VARCHAR(3000), E VARCHAR(3000), F VARCHAR(3000)) CHARACTER SET utf8;
INSERT INTO Unit VALUES (1, 'u-1', REPEAT('a', 3000), REPEAT('b', 3000), REPEAT('c', 3000), REPEAT('d', 3000),
  REPEAT('e', 3000), REPEAT('ó', 3000));
)"));
    }

    QString Build(int driver)
    {
        TLocalDBBuilder builder(Definition, 1, driver);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return builder.ScriptFileName();
    }
    QString Differing(const QString& table, const QString& column)
    {
        return QString::fromUtf8(MariaDBClient(Server, QStringLiteral("SELECT GROUP_CONCAT(s.ID) FROM `%1`.%3 s LEFT JOIN `%2`.%3 c "
                                                                      "ON c.ID = s.ID WHERE c.ID IS NULL OR NOT (HEX(s.%4) <=> HEX(c.%4))")
                                                           .arg(kDatabase, kCopy, table, column)))
            .trimmed();
    }
    QString Indexes(const QString& database)
    {
        return QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
            "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '%1' "
            "AND TABLE_NAME = 'Item' AND INDEX_NAME NOT IN ('PRIMARY', 'IX_ITEM_ID') GROUP BY INDEX_NAME ORDER BY 1").arg(database)));
    }
};

} // namespace

TEST_F(WideColumns, MySQLScriptOfAUtf8SourceLoadsWithEveryValueAndIndex)
{
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kCopy));
    const TToolResult loaded = LoadWithClient(Server, Build(ldMySQL), QStringLiteral("STRICT_TRANS_TABLES,NO_ZERO_DATE"));
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();
    for (const char* column : {"Note", "Code", "Name", "Txt", "Qty"})
        EXPECT_EQ(Differing(QStringLiteral("Item"), QString::fromLatin1(column)), QStringLiteral("NULL")) << column;
    for (const char* column : {"A", "B", "C", "D", "E", "F"})
        EXPECT_EQ(Differing(QStringLiteral("Unit"), QString::fromLatin1(column)), QStringLiteral("NULL")) << column;
    // The source's indexes, on the same columns.
    EXPECT_EQ(Indexes(kCopy), Indexes(kDatabase));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(kCopy));
}
