#pragma once
// Connections for the record tests: SQLite files, the loopback MariaDB server (QTV_TEST_MYSQL),
// and a SQL Server connection object that never connects, for statement texts. Each definition
// has a name of its own, as the column cache is shared by the whole process.
#include "connections/engine/DataBaseConnection.h"
#include "support/DbTestServer.h"
#include "connections/records/Records.h"
#include "connections/schema/DBSchema.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

QString UniqueConnectionName(const QString& base);
std::shared_ptr<TConnection> RecordsSQLiteDefinition(const QString& path);
// Null when QTV_TEST_MYSQL is not set; the database is made when missing.
std::shared_ptr<TConnection> RecordsMySQLDefinition(const QString& database);

// The engines the live record tests run on, each with placeholders and with literal statements.
struct TLiveMode {
    TDriverOption Driver;
    bool Literals;  // NoUseParamsForExecute
};
void PrintTo(const TLiveMode& mode, std::ostream* os);
std::string LiveModeName(const ::testing::TestParamInfo<TLiveMode>& info);
inline auto LiveModes()
{
    return ::testing::Values(TLiveMode{drSQLite, false}, TLiveMode{drSQLite, true}, TLiveMode{drMySQL, false},
                             TLiveMode{drMySQL, true});
}

// The record operations on a connection of the mode's engine: a SQLite file of the test's own, or
// the database "qtv_records" on the loopback server (the test skips when QTV_TEST_MYSQL is not
// set). CreateTables makes the test's tables once connected.
class RecordsLiveFixture : public ::testing::TestWithParam<TLiveMode> {
protected:
    explicit RecordsLiveFixture(const char* sqliteFile) : FSQLiteFile(QString::fromLatin1(sqliteFile)) {}

    QTemporaryDir Dir;
    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
    std::unique_ptr<TDBRecords> Rec;

    bool MySQL() const { return GetParam().Driver == drMySQL; }

    void SetUp() override
    {
        if (MySQL()) {
            Definition = RecordsMySQLDefinition(QStringLiteral("qtv_records"));
            if (!Definition)
                GTEST_FAIL() << kNoTestMySQL;
        } else {
            Definition = RecordsSQLiteDefinition(Dir.filePath(FSQLiteFile));
        }
        Cnn = Definition->CreateDBConnection();
        Cnn->SetNoUseParamsForExecute(GetParam().Literals);
        Rec = std::make_unique<TDBRecords>(*Cnn);
        CreateTables();
    }
    virtual void CreateTables() = 0;

private:
    QString FSQLiteFile;
};

// Identifiers in brackets, driver drMSSQL; every database operation raises.
class TOfflineMSSQLConnection : public TDataBaseConnection {
public:
    TOfflineMSSQLConnection();
    bool InTransaction() const override { return false; }
    QString Prefix() const override { return QStringLiteral("["); }
    QString Suffix() const override { return QStringLiteral("]"); }
    QString ServerVersion() override { return Fail(); }
    void Close() override {}
    void Commit() override { Fail(); }
    void Open() override { Fail(); }
    void Rollback() override {}
    void StartTransaction() override { Fail(); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery() override { Fail(); }
    std::unique_ptr<TDataBaseQuery> CreateDBQuery(QObject*) override { Fail(); }
    bool ExistsTable(const QString&) override { Fail(); }
    qint64 GetSizeDataTable(const QString&) override { Fail(); }
    TDbDriver* GetInternalDataBaseConnection() override { return nullptr; }
    QString GetSQLStatementFromColumns(const QString&) override { Fail(); }
    QString GetSQLStatementCheckIndex(const QString&, const QString&) override { Fail(); }
    QString GetSQLStatementCheckTrigger(const QString&, const QString&) override { Fail(); }
    QString GetSQLStatementIndexSchema(const QString&) override { Fail(); }
    void ExecuteScript(QIODevice*) override { Fail(); }
    void GetDatabaseNames(QStringList&) override { Fail(); }
    void GetTableNames(QStringList&) override { Fail(); }

private:
    [[noreturn]] static QString Fail();
};

// The SQL Server engine's own connection object when it is built, otherwise the offline stand-in;
// neither ever connects here.
std::unique_ptr<TDataBaseConnection> MakeOfflineMSSQLConnection();
// Puts a table into the connection's cache, so no server is asked for it.
void CacheTable(TDataBaseConnection& cnn, const std::shared_ptr<TDBTable>& table);

// A table: each column as "Name", "Name*" (primary key) and "+" at the end for auto-increment.
std::shared_ptr<TDBTable> MakeTable(const QString& name, const QStringList& columns);

// Readable texts in failure messages.
#include <ostream>
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
