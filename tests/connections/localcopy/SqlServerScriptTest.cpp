// The SQL Server script read batch by batch as SQL Server reads it: every index and key one it can
// build (no VARCHAR(MAX) or VARBINARY(MAX) in a key, Msg 1919; no key over 900 bytes, which every
// version takes, Msg 1944 to 1946), and names outside the script's code page (Windows-1252) kept
// as they are instead of written as "?", which would make two columns one name (Msg 2705).
#include "Tools.h"

#include "connections/localcopy/LocalCopy.h"
#include "platform/core/AnsiCodePage.h"
#include "support/MSSQLReader.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QHash>

namespace {

const QString kDatabase = QStringLiteral("qtv_localcopy_mssql");

class SqlServerScript : public TFreshSourceTest {
protected:
    void SetUp() override
    {
        OpenFresh(QStringLiteral("Keys"), kDatabase);
        if (!Opened())
            return;
        Cnn->GetInternalDataBaseConnection()->ExecuteScript(QString::fromUtf8(R"(
CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, TableName VARCHAR(100),
  FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));
INSERT INTO VornTable VALUES (1, 't-1', 'Item', 'F', ''), (2, 't-2', 'Label', 'F', ''), (3, 't-3', 'Unit', 'F', '');
CREATE TABLE Item (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, Notes TEXT, Wide VARCHAR(9000),
  Medium VARCHAR(950), Small VARCHAR(10), Pic LONGBLOB, Code VARCHAR(600), Name VARCHAR(600), Qty INT) CHARSET latin1;
CREATE INDEX ByNotes ON Item (Notes(20));
CREATE INDEX ByWide ON Item (Wide(20));
CREATE INDEX ByMedium ON Item (Medium(100));
CREATE INDEX BySmallNotes ON Item (Small, Notes(10));
CREATE INDEX ByPic ON Item (Pic(10));
CREATE INDEX ByCodeName ON Item (Code, Name);
CREATE INDEX ByQtyCodeSmall ON Item (Qty, Code, Small);
CREATE INDEX ByCodeQtyName ON Item (Code, Qty, Name);
INSERT INTO Item VALUES (1, 'i-1', 'n', 'w', 'm', 's', X'00', REPEAT('c', 600), REPEAT('n', 600), 7);
CREATE TABLE Unit (ID INT NOT NULL PRIMARY KEY, UUID TEXT NOT NULL, Code VARCHAR(3));
INSERT INTO Unit VALUES (1, 'u-1', 'PZA');
CREATE TABLE Store (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(950) NOT NULL) CHARSET latin1;
CREATE TABLE Warehouse (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL);
CREATE TABLE Label (ID INT NOT NULL PRIMARY KEY, UUID VARCHAR(36) NOT NULL, `Ωx` INT, `Ψx` INT, `Año` INT);
CREATE INDEX ByOmega ON Label (`Ωx`);
CREATE INDEX ByPsiYear ON Label (`Ψx`, `Año`);
INSERT INTO Label VALUES (1, 'l-1', 5, 6, 7);
)"));
    }

    // The statements the script's batches run, as SQL Server receives them: a batch that runs a
    // statement from a Unicode text (DECLARE, then EXEC) stands for that statement.
    QStringList Statements()
    {
        TLocalDBBuilder builder(Definition, 1, ldMSSQL);
        builder.SetFolder(Dir.filePath(QStringLiteral("databases")));
        builder.Execute();
        FScript = ReadAll(builder.ScriptFileName());
        QStringList run;
        for (const QString& batch : mssql_reader::SplitBatches(AnsiDecode(FScript))) {
            QString statement = batch.trimmed();
            QString error;
            if (statement.startsWith(QLatin1String("DECLARE"))) {
                EXPECT_TRUE(mssql_reader::ReadDeclaredExec(batch, statement, error)) << error.toStdString();
            }
            run.append(statement);
        }
        return run;
    }
    QByteArray FScript;
};

} // namespace

TEST_F(SqlServerScript, EveryIndexAndKeyIsOneSqlServerCanBuild)
{
    const QStringList statements = Statements();
    ASSERT_FALSE(statements.isEmpty());
    QHash<QString, mssql_reader::TCreateTable> tables;
    QHash<QString, mssql_reader::TCreateIndex> indexes;
    for (const QString& batch : statements) {
        mssql_reader::TCreateTable table;
        mssql_reader::TCreateIndex index;
        if (mssql_reader::ReadCreateTable(batch, table)) {
            tables.insert(table.Table, table);
        } else if (batch.trimmed().startsWith(QLatin1String("CREATE ")) && batch.contains(QLatin1String(" INDEX "))) {
            ASSERT_TRUE(mssql_reader::ReadCreateIndex(batch, index)) << batch.toStdString();
        }
        if (!index.Name.isEmpty())
            indexes.insert(index.Name, index);
    }
    // The rule, read back: each key's columns are ones SQL Server keys, within 900 bytes.
    const auto keyBytes = [&](const QString& T, const QStringList& columns) {
        const mssql_reader::TCreateTable& table = tables[T];
        int total = 0;
        for (const QString& column : columns) {
            const qsizetype at = table.Columns.indexOf(column);
            EXPECT_GE(at, 0) << column.toStdString();
            const int bytes = at < 0 ? -1 : mssql_reader::KeyBytesOfType(table.Types[at]);
            EXPECT_GE(bytes, 0) << T.toStdString() << "." << column.toStdString() << " " << table.Types.value(at).toStdString();
            total += qMax(bytes, 0);
        }
        return total;
    };
    for (const auto& table : std::as_const(tables))
        EXPECT_LE(keyBytes(table.Table, table.Key), 900) << table.Table.toStdString();
    for (const auto& index : std::as_const(indexes)) {
        EXPECT_GE(index.Key.size(), 1) << index.Name.toStdString();
        EXPECT_LE(keyBytes(index.Table, index.Key), 900) << index.Name.toStdString();
        for (const QString& column : index.Included)
            EXPECT_TRUE(tables[index.Table].Columns.contains(column)) << column.toStdString();
    }

    // What each index of Item becomes: the leading columns that fit the key, the rest included;
    // an index whose first column cannot be a key is left out (the copy's indexes only speed up
    // reading, and a key that fails would cost the rows of its INSERT).
    struct TExpected {
        const char* Name;
        QStringList Key;
        QStringList Included;
    };
    const TExpected expected[] = {
        {"IX_ITEM_ID", {QStringLiteral("ID")}, {}},
        {"IX_ITEM_SMALL_NOTES", {QStringLiteral("Small")}, {QStringLiteral("Notes")}},
        {"IX_ITEM_CODE_NAME", {QStringLiteral("Code")}, {QStringLiteral("Name")}},
        {"IX_ITEM_QTY_CODE_SMALL", {QStringLiteral("Qty"), QStringLiteral("Code"), QStringLiteral("Small")}, {}},
        {"IX_ITEM_CODE_QTY_NAME", {QStringLiteral("Code"), QStringLiteral("Qty")}, {QStringLiteral("Name")}},
    };
    for (const TExpected& e : expected) {
        const QString name = QString::fromLatin1(e.Name);
        ASSERT_TRUE(indexes.contains(name)) << e.Name;
        EXPECT_EQ(indexes[name].Key, e.Key) << e.Name;
        EXPECT_EQ(indexes[name].Included, e.Included) << e.Name;
    }
    for (const char* gone : {"IX_ITEM_NOTES", "IX_ITEM_WIDE", "IX_ITEM_MEDIUM", "IX_ITEM_PIC"})
        EXPECT_FALSE(indexes.contains(QString::fromLatin1(gone))) << gone;

    // The key on UUID where UUID can be one; a table whose UUID cannot be a key gets none rather
    // than no table at all.
    EXPECT_EQ(tables[QStringLiteral("Warehouse")].Key, QStringList{QStringLiteral("UUID")});
    EXPECT_EQ(tables[QStringLiteral("Item")].Key, QStringList{QStringLiteral("UUID")});
    EXPECT_TRUE(tables[QStringLiteral("Unit")].Key.isEmpty());
    EXPECT_TRUE(tables[QStringLiteral("Store")].Key.isEmpty());
    EXPECT_TRUE(FScript.contains("INSERT INTO [Unit] VALUES\r\n (1,'u-1','PZA')\r\n;\r\nGO\r\n"));
}

TEST_F(SqlServerScript, NamesOutsideTheCodePageKeepTheirCharacters)
{
    // Statements whose names the code page cannot hold run from a Unicode text with those
    // characters as NCHAR(n); the file itself stays in the code page.
    const QStringList run = Statements();
    EXPECT_EQ(AnsiEncode(AnsiDecode(FScript)), FScript);
    EXPECT_EQ(QString::fromLatin1(FScript).count(QStringLiteral("DECLARE @qtv_sql")), 3);
    mssql_reader::TCreateTable label;
    for (const QString& statement : run)
        if (mssql_reader::ReadCreateTable(statement, label) && label.Table == QLatin1String("Label"))
            break;
    ASSERT_EQ(label.Table, QStringLiteral("Label"));
    EXPECT_EQ(label.Columns, (QStringList{QStringLiteral("ID"), QStringLiteral("UUID"), QString::fromUtf8("Ωx"),
                                          QString::fromUtf8("Ψx"), QString::fromUtf8("Año")}));
    QHash<QString, QStringList> keys;
    for (const QString& statement : run) {
        mssql_reader::TCreateIndex index;
        if (mssql_reader::ReadCreateIndex(statement, index) && index.Table == QLatin1String("Label"))
            keys.insert(index.Name, index.Key);
    }
    EXPECT_EQ(keys.value(QString::fromUtf8("IX_LABEL_ΩX")), QStringList{QString::fromUtf8("Ωx")});
    EXPECT_EQ(keys.value(QString::fromUtf8("IX_LABEL_ΨX_AÑO")), (QStringList{QString::fromUtf8("Ψx"), QString::fromUtf8("Año")}));
    // Statements the code page holds are written as they are, and the rows as always.
    EXPECT_TRUE(FScript.contains("CREATE TABLE [Item] (\r\n"));
    EXPECT_TRUE(FScript.contains("INSERT INTO [Label] VALUES\r\n (1,'l-1',5,6,7)\r\n;\r\nGO\r\n"));
}

TEST(SqlServerScriptNames, AConnectionNameOutsideTheCodePageIsRefusedBeforeAnythingIsWritten)
{
    // The script names its database in its first line, "USE [qtv.db.<connection>.<store>]", which
    // no statement can name otherwise: written as "?" it would put every table into whatever
    // database the session is in.
    QTemporaryDir dir;
    std::shared_ptr<TConnection> definition = TConnection::Create();
    definition->SetName(QString::fromUtf8("Sucursal Ω"));
    definition->SetDriver(QStringLiteral("MySQL"));
    TLocalDBBuilder builder(definition, 1, ldMSSQL);
    builder.SetFolder(dir.filePath(QStringLiteral("databases")));
    try {
        builder.Execute();
        FAIL() << "the build went on";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("\"Sucursal Ω\""))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Windows-1252"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("databases"))).entryList(QDir::Files).isEmpty());
}
