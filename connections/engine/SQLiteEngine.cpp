#include "connections/engine/SQLiteEngine.h"

#include "connections/engine/EngineSupport.h"
#include "platform/db/SQLiteDriver.h"

namespace {

// A name inside an SQL literal keeps its apostrophes by doubling them.
QString Quoted(const QString& name)
{
    // For example, O'Brien becomes O''Brien, so the name cannot close the literal it sits in.
    QString s = name;
    return s.replace(u'\'', QStringLiteral("''"));
}

} // namespace

TDataBaseQuerySQLite::TDataBaseQuerySQLite(TDataBaseConnectionSQLite* connection, QObject* AOwner)
    : TDataBaseQueryNative(connection, AOwner)
{
}

TDataBaseConnectionSQLite::TDataBaseConnectionSQLite(const std::shared_ptr<TConnection>& connection)
    : TDataBaseConnectionNative(connection, std::make_unique<TSQLiteDriver>())
{
}

TDataBaseConnectionSQLite::~TDataBaseConnectionSQLite()
{
    // Close runs while this class's overrides are still in place.
    Close();
}

TDbConnectOptions TDataBaseConnectionSQLite::ConnectOptions() const
{
    // Only the database, password and name are copied; every other option keeps its default, since
    // a file needs no host or user.
    TDbConnectOptions o;
    o.Database = Connection()->Database();
    o.Password = Connection()->Password();
    o.Name = Connection()->Name();
    return o;
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionSQLite::CreateDBQuery()
{
    return std::make_unique<TDataBaseQuerySQLite>(this);
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionSQLite::CreateDBQuery(QObject* AOwner)
{
    return std::make_unique<TDataBaseQuerySQLite>(this, AOwner);
}

bool TDataBaseConnectionSQLite::ExistsTable(const QString& ATableName)
{
    TClientDataSet ds;
    // Both sides are upper-cased, so "orders" finds a table created as "Orders"; only rows of type
    // 'table' count, not views or indexes.
    SelectInto(ds, EngineFormatSQL(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND UPPER(name)={0:s}"),
                                   {Variant(ATableName.toUpper())}));
    return !ds.IsEmpty();
}

qint64 TDataBaseConnectionSQLite::GetSizeDataTable(const QString&)
{
    throw Exception(QStringLiteral("GetSizeDataTable not supported yet"));
}

QString TDataBaseConnectionSQLite::GetSQLStatementFromColumns(const QString& tableName)
{
    // The name goes in as a quoted string literal, with its apostrophes doubled by Quoted.
    return QStringLiteral("pragma table_info('%1')").arg(Quoted(tableName));
}

QString TDataBaseConnectionSQLite::GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName)
{
    // The table name is compared without regard to case and the index name exactly; the lines are
    // joined with CR LF.
    return QStringLiteral("SELECT * FROM sqlite_master\r\n"
                          "WHERE Upper(tbl_name) = Upper('%1')\r\n"
                          "AND type = 'index'\r\n"
                          "AND name = '%2'")
        .arg(Quoted(tableName), Quoted(indexName));
}

QString TDataBaseConnectionSQLite::GetSQLStatementCheckTrigger(const QString&, const QString&)
{
    throw Exception(QStringLiteral("GetSQLStatementCheckTrigger not implemented yet."));
}

QString TDataBaseConnectionSQLite::GetSQLStatementIndexSchema(const QString&)
{
    throw Exception(QStringLiteral("GetSQLStatementIndexSchema not supported"));
}
