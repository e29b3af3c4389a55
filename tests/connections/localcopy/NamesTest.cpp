// Column names a source table may have, copied into every target: one built to close the quotes
// and drop a database, one holding the engine's quote, one holding a comma (one column, not two),
// one holding SQLite's closing bracket, each with an index. The MySQL script is loaded by the
// mariadb client without --force; the SQLite copy is read with sqlcipher; the SQL Server script's
// statements are checked as SQL Server reads bracketed names (a "]" inside doubled).
#include "Tools.h"

#include "connections/localcopy/LocalCopy.h"
#include "platform/core/AnsiCodePage.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <algorithm>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_names");
const QString kCopy = QStringLiteral("qtv.db.Names.1");
const QString kVictim = QStringLiteral("qtv_localcopy_victim");
const QString kHostile = QStringLiteral("a` ASC); DROP DATABASE qtv_localcopy_victim; #");

class OddNames : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Names"), kDatabase);
        if (!Opened())
            return;
        MariaDBClient(Server, QStringLiteral("CREATE DATABASE IF NOT EXISTS %1").arg(kVictim));
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QStringLiteral(R"(
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, `a`` ASC); DROP DATABASE qtv_localcopy_victim; #` INT,
  `a``b` INT, `x,y` INT, `br]ck` INT, `q"t` VARCHAR(10));
CREATE INDEX ByHostile ON Item (`a`` ASC); DROP DATABASE qtv_localcopy_victim; #`);
CREATE INDEX ByQuote ON Item (`a``b`);
CREATE INDEX ByComma ON Item (`x,y`);
CREATE INDEX ByBracket ON Item (`br]ck`, `q"t`);
INSERT INTO Item VALUES (1, 'i-1', 10, 20, 30, 40, 'uno'), (2, 'i-2', NULL, -1, 0, 7, 'd"os');
)"));
    }
    void TearDown() override
    {
        if (Opened())
            MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS %1").arg(kVictim));
    }

    QString Build(int driver)
    {
        TLocalDBBuilder builder(Definition, 1, driver);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        return driver == ldSQLite ? builder.DatabaseFileName() : builder.ScriptFileName();
    }
    static QStringList Sorted(QStringList list)
    {
        std::sort(list.begin(), list.end());
        return list;
    }
    // The column lists of the copy's indexes, the source's (its key on ID an index there) and
    // the copy's key on UUID.
    static QStringList ExpectedIndexes()
    {
        return Sorted({QStringLiteral("ID"), QStringLiteral("UUID"), kHostile, QStringLiteral("a`b"), QStringLiteral("x,y"),
                       QStringLiteral("br]ck|q\"t")});
    }
};

} // namespace

TEST_F(OddNames, MySQLScriptLoadsWithoutForceAndLeavesEveryDatabase)
{
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kCopy));
    const TToolResult loaded = LoadWithClient(Server, Build(ldMySQL), QStringLiteral("STRICT_TRANS_TABLES,NO_ZERO_DATE"));
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SHOW DATABASES LIKE '%1'").arg(kVictim)), kVictim.toUtf8() + '\n');

    const QStringList indexes = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
        "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX SEPARATOR '|') FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = 'Item' GROUP BY INDEX_NAME").arg(kCopy))).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(Sorted(indexes), ExpectedIndexes());
    // Every cell as the source has it, under the same names.
    const QString differing = QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
        "SELECT COUNT(*) FROM `%1`.Item s LEFT JOIN `%2`.Item c ON c.ID = s.ID WHERE c.ID IS NULL OR NOT "
        "(s.`a`` ASC); DROP DATABASE qtv_localcopy_victim; #` <=> c.`a`` ASC); DROP DATABASE qtv_localcopy_victim; #` AND "
        "s.`a``b` <=> c.`a``b` AND s.`x,y` <=> c.`x,y` AND s.`br]ck` <=> c.`br]ck` AND BINARY s.`q\"t` <=> BINARY c.`q\"t`)")
                                                                     .arg(kDatabase, kCopy)));
    EXPECT_EQ(differing, QStringLiteral("0\n"));
    EXPECT_EQ(MariaDBClient(Server, QStringLiteral("SELECT COUNT(*) FROM `%1`.Item").arg(kCopy)), QByteArray("2\n"));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(kCopy));
}

TEST_F(OddNames, SQLiteCopyTakesEveryName)
{
    const QString db3 = Build(ldSQLite);
    const TToolResult list = SQLiteClient(db3, Definition->Password(), QStringLiteral("PRAGMA index_list('Item')"));
    ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
    QStringList indexes;
    for (const QString& line : QString::fromUtf8(list.Out).split(u'\n', Qt::SkipEmptyParts)) {
        QString name = line.section(u'\t', 1, 1);
        const TToolResult info = SQLiteClient(db3, Definition->Password(),
                                              QStringLiteral("PRAGMA index_info(\"%1\")").arg(name.replace(u'"', QLatin1String("\"\""))));
        QStringList columns;
        for (const QString& column : QString::fromUtf8(info.Out).split(u'\n', Qt::SkipEmptyParts))
            columns << column.section(u'\t', 2);
        indexes << columns.join(u'|');
    }
    EXPECT_EQ(Sorted(indexes), ExpectedIndexes());
    const TToolResult rows = SQLiteClient(db3, Definition->Password(), QStringLiteral(
        "SELECT ID, \"a` ASC); DROP DATABASE qtv_localcopy_victim; #\", \"a`b\", \"x,y\", \"br]ck\", \"q\"\"t\" FROM Item ORDER BY ID"));
    EXPECT_EQ(QString::fromUtf8(rows.Out), QStringLiteral("1\t10\t20\t30\t40\tuno\n2\tNULL\t-1\t0\t7\td\"os\n"));
}

TEST_F(OddNames, SQLServerScriptBracketsEveryName)
{
    const QString script = AnsiDecode(ReadAll(Build(ldMSSQL)));
    const QStringList lines = script.split(QStringLiteral("\r\n"));
    const QStringList expected = {
        QStringLiteral("[a` ASC); DROP DATABASE qtv_localcopy_victim; #] INT NULL,"),
        QStringLiteral("[br]]ck] INT NULL,"),
        QStringLiteral("CREATE  INDEX [IX_ITEM_A` ASC); DROP DATABASE QTV_LOCALCOPY_VICTIM; #] ON [Item]( "
                       "[a` ASC); DROP DATABASE qtv_localcopy_victim; #] ASC )"),
        QStringLiteral("CREATE  INDEX [IX_ITEM_A`B] ON [Item]( [a`b] ASC )"),
        QStringLiteral("CREATE  INDEX [IX_ITEM_X,Y] ON [Item]( [x,y] ASC )"),
        QStringLiteral("CREATE  INDEX [IX_ITEM_BR]]CK_Q\"T] ON [Item]( [br]]ck] ASC, [q\"t] ASC )"),
    };
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << script.left(1500).toStdString();
}

TEST_F(OddNames, ConnectionNamesKeepTheirCharactersInFileNames)
{
    TDbConnectOptions options;
    ASSERT_TRUE(ReadTestServer("QTV_TEST_MYSQL", options));
    options.Database = kDatabase;
    const std::shared_ptr<TConnection> named = TestDefinition(QStringLiteral("O'Brien"), QStringLiteral("MySQL"), options);
    TLocalDBBuilder builder(named, 1, ldSQLite);
    builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
    builder.Execute();
    EXPECT_EQ(Sorted(QDir(Dir.filePath(QStringLiteral("databases"))).entryList(QDir::Files)),
              (QStringList{QStringLiteral("qtv.db.O'Brien.1.db3"), QStringLiteral("qtv.db.O'Brien.1.zip")}));
    EXPECT_EQ(ZipEntries(builder.ArchiveFileName()), QStringList{QStringLiteral("qtv.db.O'Brien.1.db3")});
}

// VornTable's names as a person typed them: the server finds 'Item ' for 'Item' (its comparisons
// pass over trailing blanks, and letter case), and so must the copy, or the table's rows are left
// out without a word.
TEST_F(OddNames, VornTableNamesTypedWithBlanksOrInAnotherCaseStillCopyTheRows)
{
    Cnn->Execute(QStringLiteral("ALTER TABLE Item ADD COLUMN StoreID INT"));
    Cnn->Execute(QStringLiteral("UPDATE Item SET StoreID = ID"));
    struct TCase {
        const char* TableName;
        const char* FilterByStore;
        const char* FilterFieldStore;
        const char* Rows;  // IDs in the copy of store 1
    } cases[] = {
        {"Item ", "T", "StoreID ", "1\n"},
        {" ITEM", "T", " storeid", "1\n"},
        {"item\t", "F", "", "1\n2\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.TableName);
        Cnn->Execute(QStringLiteral("UPDATE VornTable SET TableName = {0:s}, FilterByStore = {1:s}, FilterFieldStore = {2:s}"),
                     {Variant(QString::fromLatin1(c.TableName)), Variant(QString::fromLatin1(c.FilterByStore)),
                      Variant(QString::fromLatin1(c.FilterFieldStore))});
        QDir(Dir.filePath(QStringLiteral("databases"))).removeRecursively();
        const TToolResult rows = SQLiteClient(Build(ldSQLite), Definition->Password(), QStringLiteral("SELECT ID FROM Item ORDER BY ID"));
        ASSERT_EQ(rows.ExitCode, 0) << rows.Err.toStdString();
        EXPECT_EQ(QString::fromUtf8(rows.Out), QString::fromLatin1(c.Rows));
    }
}

// Index names are cut to the engine's longest identifier (64 characters on MySQL): indexes whose
// columns differ only after that must still all arrive, each under a name of its own.
TEST_F(OddNames, IndexesWhoseNamesCutToOneAllArriveInTheMySQLScript)
{
    const QString a = QStringLiteral("WarehouseLocationIdentifierOfTheItemAsTheStoreKeepsItPrimary");
    const QString b = QStringLiteral("WarehouseLocationIdentifierOfTheItemAsTheStoreKeepsItSecondary");
    Cnn->Execute(QStringLiteral("ALTER TABLE Item ADD COLUMN `%1` INT, ADD COLUMN `%2` INT").arg(a, b));
    Cnn->Execute(QStringLiteral("CREATE INDEX ByA ON Item (`%1`)").arg(a));
    Cnn->Execute(QStringLiteral("CREATE INDEX ByB ON Item (`%1`)").arg(b));
    Cnn->Execute(QStringLiteral("CREATE INDEX ByIDA ON Item (ID, `%1`)").arg(a));
    Cnn->Execute(QStringLiteral("CREATE INDEX ByIDB ON Item (ID, `%1`)").arg(b));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(kCopy));
    const TToolResult loaded = LoadWithClient(Server, Build(ldMySQL), QStringLiteral("STRICT_TRANS_TABLES"));
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Err.toStdString();
    auto indexes = [&](const QString& database) {
        return Sorted(QString::fromUtf8(MariaDBClient(Server, QStringLiteral(
            "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX SEPARATOR '|') FROM information_schema.STATISTICS "
            "WHERE TABLE_SCHEMA = '%1' AND TABLE_NAME = 'Item' AND INDEX_NAME <> 'PRIMARY' GROUP BY INDEX_NAME").arg(database)))
                          .split(u'\n', Qt::SkipEmptyParts));
    };
    // The source's indexes and its key on ID (an index in the copy, whose key is UUID).
    EXPECT_EQ(indexes(kCopy), Sorted(indexes(kDatabase) << QStringLiteral("ID")));
    MariaDBClient(Server, QStringLiteral("DROP DATABASE `%1`").arg(kCopy));
}
