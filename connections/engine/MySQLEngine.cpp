/*
 * Builds MySQL connections on the MariaDB driver and supplies the server-specific SQL the base
 * connection asks for. The constructor hooks a session set-up onto every connect of the driver.
 * Each lookup either runs a query, through SelectInto or a query object, or returns a statement
 * text built with EngineFormatSQL and QuoteName.
 */
#include "connections/engine/MySQLEngine.h"

#include "connections/engine/EngineSupport.h"
#include "platform/db/MariaDBDriver.h"

TDataBaseQueryMySQL::TDataBaseQueryMySQL(TDataBaseConnectionMySQL* connection, QObject* AOwner)
    : TDataBaseQueryNative(connection, AOwner)
{
}

TDataBaseConnectionMySQL::TDataBaseConnectionMySQL(const std::shared_ptr<TConnection>& connection)
    : TDataBaseConnectionNative(connection, std::make_unique<TMariaDBDriver>())
{
    // The hook captures this, and the destructor's Close runs before the object is gone.
    GetInternalDataBaseConnection()->SetAfterConnect([this](TDbDriver& driver) { MyConnectionAfterConnect(driver); });
    // This is the same 64-character limit that TDdlDialect::ForDriver gives MySQL.
    FIdentifierMaxLength = 64;
}

TDataBaseConnectionMySQL::~TDataBaseConnectionMySQL()
{
    Close();
}

void TDataBaseConnectionMySQL::MyConnectionAfterConnect(TDbDriver& driver)
{
    // Each statement runs with no parameters and no result target, and 180 seconds becomes the
    // idle limit for both kinds of session.
    driver.Execute(QStringLiteral("SET SESSION interactive_timeout = 180;"), {}, nullptr);
    driver.Execute(QStringLiteral("SET SESSION wait_timeout = 180;"), {}, nullptr);
}

TDbConnectOptions TDataBaseConnectionMySQL::ConnectOptions() const
{
    return ServerConnectOptions();
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionMySQL::CreateDBQuery()
{
    return std::make_unique<TDataBaseQueryMySQL>(this);
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionMySQL::CreateDBQuery(QObject* AOwner)
{
    return std::make_unique<TDataBaseQueryMySQL>(this, AOwner);
}

bool TDataBaseConnectionMySQL::ExistsTable(const QString& ATableName)
{
    // The name is a LIKE pattern: its wildcards and the escape character are taken literally.
    QString pattern;
    // Backslash is MySQL's default LIKE escape, so "my_tab" becomes "my\_tab" and matches only
    // itself, not "myXtab".
    for (const QChar c : ATableName) {
        if (c == u'\\' || c == u'_' || c == u'%')
            pattern += u'\\';
        pattern += c;
    }
    TClientDataSet ds;
    SelectInto(ds, EngineFormatSQL(QStringLiteral("SHOW TABLES LIKE {0:s}"), {Variant(pattern)}));
    return !ds.IsEmpty();
}

qint64 TDataBaseConnectionMySQL::GetSizeDataTable(const QString& ATableName)
{
    std::unique_ptr<TDataBaseQuery> q = CreateDBQuery();
    q->SQL() = QStringList{GetFixedStatement(EngineFormatSQL(
        QStringLiteral("SELECT DATA_LENGTH FROM information_schema.TABLES WHERE TABLE_SCHEMA={0:s} AND TABLE_NAME={1:s}"),
        {Variant(Connection()->Database()), Variant(ATableName)}))};
    // The schema is the connection definition's database, so a table of the same name in another
    // schema does not count.
    q->Open();
    TField* f = q->FieldByName(QStringLiteral("DATA_LENGTH"));
    // An empty result and a NULL length both become a null Variant, which is what yields the 0 for
    // a missing table.
    return EngineVarToInt64(q->DataSet()->IsEmpty() || f->IsNull() ? Variant::Null() : f->Value());
}

QString TDataBaseConnectionMySQL::GetSQLStatementFromColumns(const QString& tableName)
{
    // The table name is quoted with this connection's backquotes before it goes into the text.
    return EngineFormatSQL(QStringLiteral("SHOW COLUMNS FROM {0:nfq}"), {Variant(QuoteName(tableName))});
}

QString TDataBaseConnectionMySQL::GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName)
{
    return EngineFormatSQL(QStringLiteral("show indexes from {0:nfq} where key_name = {1:s} "),
                           {Variant(QuoteName(tableName)), Variant(indexName)});
}

QString TDataBaseConnectionMySQL::GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName)
{
    // A row comes back only when the schema, the trigger name and the table name all match.
    return EngineFormatSQL(EngineConcatLn({QStringLiteral("select 1 from information_schema.TRIGGERS"),
                                           QStringLiteral("where TRIGGER_SCHEMA={0:s}"),
                                           QStringLiteral("and TRIGGER_NAME={1:s}"),
                                           QStringLiteral("and EVENT_OBJECT_TABLE={2:s}")}),
                           {Variant(Connection()->Database()), Variant(triggerName), Variant(tableName)});
}

QString TDataBaseConnectionMySQL::GetSQLStatementIndexSchema(const QString& tableName)
{
    return EngineFormatSQL(QStringLiteral("SHOW INDEX FROM {0:nfq}"), {Variant(QuoteName(tableName))});
}
