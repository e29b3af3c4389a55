/*
 * Fills and invalidates the process-wide column cache. GetSafeTable reads a table's column
 * metadata through a new engine connection and maps the engine's result columns into TDBColumn
 * objects. SQLite results use name, pk and dflt_value; the other engines use Field, Key, Default
 * and Extra. TDBSchemas does lookup-or-create and table dropping under the list monitors.
 * GlobalDBSchemas registers DBSchemaStatementRun as a statement listener once. That listener drops
 * a connection's tables whenever a statement matches the table-structure pattern.
 */
#include "connections/schema/DBSchema.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/EngineSupport.h"
#include "connections/engine/StatementListeners.h"
#include "connections/registry/Connections.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// A NULL value gives ""; anything else gives the trimmed text. The result of FieldByName is
// dereferenced directly, so the column must be in the result.
QString FieldText(TClientDataSet* ds, const QString& name)
{
    const TField* f = ds->FieldByName(name);
    return f->IsNull() ? QString() : f->AsString().trimmed();
}

} // namespace

std::shared_ptr<TDBTable> TDBTables::GetSafeTable(const QString& name, TConnection& cnn)
{
    if (std::shared_ptr<TDBTable> cached = GetItem(name))
        return cached;

    // A connection object of our own: the caller's may be inside a transaction or a result.
    const std::shared_ptr<TDataBaseConnection> db = cnn.CreateDBConnection();
    auto table = std::make_shared<TDBTable>(name);
    {
        std::unique_ptr<TDataBaseQuery> query = db->CreateDBQuery();
        const QString sql = db->GetSQLStatementFromColumns(name);
        if (GlobalSQLDebug)
            EngineLog(QStringLiteral("\r\n") + sql.trimmed(), llDebug);
        query->SetParamCheck(false);
        query->SQL() = QStringList{sql};
        query->Open();
        TClientDataSet* ds = query->DataSet();
        // On SQLite, Extra stays empty, so IsAutoIncrement is false for every SQLite column.
        const bool sqlite = db->Driver() == drSQLite;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            auto column = std::make_shared<TDBColumn>();
            if (sqlite) {
                column->SetName(FieldText(ds, QStringLiteral("name")));
                // Every column of a composite key has its position in "pk", from 1.
                column->SetIsPrimaryKey(ds->FieldByName(QStringLiteral("pk"))->AsInteger() > 0);
                column->SetDefault(FieldText(ds, QStringLiteral("dflt_value")));
            } else {
                column->SetName(FieldText(ds, QStringLiteral("Field")));
                // Only a Key value of exactly "PRI" marks a primary-key column.
                column->SetIsPrimaryKey(FieldText(ds, QStringLiteral("Key")) == QLatin1String("PRI"));
                column->SetDefault(FieldText(ds, QStringLiteral("Default")));
                column->SetExtra(FieldText(ds, QStringLiteral("Extra")));
            }
            table->Columns().Add(column);
        }
        query->Close();
    }
    // The query is closed before the connection that ran it.
    db->Close();
    // A table that is not there yet stays out of the cache, so it is read again once created.
    if (table->Columns().Count() > 0)
        Add(table);
    // A table with no columns is still returned to the caller, even though it is not cached.
    return table;
}

std::shared_ptr<TDBSchema> TDBSchemas::GetItem(const QString& name)
{
    // The monitor is held across both the lookup and the Add, so two callers asking for the same
    // name cannot append two schemas.
    QMutexLocker lock(&Monitor());
    if (std::shared_ptr<TDBSchema> found = TDBNamedList<TDBSchema>::GetItem(name))
        return found;
    auto schema = std::make_shared<TDBSchema>(name);
    Add(schema);
    return schema;
}

void TDBSchemas::DropTables(const QString& name)
{
    std::shared_ptr<TDBSchema> schema;
    {
        // The list monitor is released before the tables' monitor is taken, so this method never
        // holds both locks at once.
        QMutexLocker lock(&Monitor());
        schema = TDBNamedList<TDBSchema>::GetItem(name);
    }
    if (!schema)
        return;
    QMutexLocker lock(&schema->Tables().Monitor());
    schema->Tables().Clear();
}

TDBSchemas& GlobalDBSchemas()
{
    // The cache hears of the statements run through the data layer from the moment it exists:
    // before that it holds no table to drop.
    static TDBSchemas& schemas = [] () -> TDBSchemas& {
        // A function-local static is initialised only once, even when threads race on the first
        // call. This is why the listener is added exactly once.
        static TDBSchemas made;
        AddStatementRunListener(&DBSchemaStatementRun);
        return made;
    }();
    return schemas;
}

void InitializeDBSchemas()
{
    // Making the cache here registers the listener before any statement runs, instead of waiting
    // for the first lookup.
    GlobalSQLDebug = false;
    GlobalDBSchemas();
}

void FinalizeDBSchemas()
{
    TDBSchemas& schemas = GlobalDBSchemas();
    // Clearing the cache does not invalidate tables that callers still hold, because those are
    // kept alive by their shared pointers.
    QMutexLocker lock(&schemas.Monitor());
    schemas.Clear();
}

bool IsTableStructureStatement(const QString& statement)
{
    // Matches "CREATE TABLE", "create or replace table", "CREATE GLOBAL TEMPORARY TABLE", "DROP
    // TEMP TABLE", "ALTER TABLE", "RENAME TABLE" or "sp_rename" anywhere in the text. A script
    // that contains one such statement among others therefore matches as a whole. "CREATE INDEX"
    // does not match.
    static const QRegularExpression re(
        QStringLiteral("\\b(?:(?:CREATE(?:\\s+OR\\s+REPLACE)?|ALTER|DROP|RENAME)\\s+"
                       "(?:(?:GLOBAL\\s+|LOCAL\\s+)?TEMPORARY\\s+|TEMP\\s+)?TABLE|SP_RENAME)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return re.match(statement).hasMatch();
}

void DBSchemaStatementRun(const QString& connectionName, const QString& statement)
{
    // Tables are dropped by connection name, so all cached tables of that connection go, not just
    // the one the statement changed.
    if (IsTableStructureStatement(statement))
        GlobalDBSchemas().DropTables(connectionName);
}
