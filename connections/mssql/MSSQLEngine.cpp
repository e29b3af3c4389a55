/*
 * Connects SQL Server to the engine layer. Dialect picks the ODBC driver library and its
 * attributes, and the constructor hands them to the native connection together with an
 * after-connect hook that sets each session's lock time-out and date order. The catalog statements
 * for columns, indexes, triggers and table size are plain texts into which names go as Unicode
 * constants through NameText; their result columns carry names such as Field, Key, Non_unique and
 * Seq_in_index. MSSQLScriptFailed tidies a session after a failed script, and RegisterMSSQLEngine
 * adds the engine's factory to the registry.
 */
#include "connections/mssql/MSSQLEngine.h"

#include "common/util/Util.h"
#include "connections/engine/EngineSupport.h"
#include "connections/engine/SqlDialect.h"
#include "platform/db/OdbcDriver.h"

#include <QRegularExpression>

namespace {

// A name as the text the catalog compares with it: a Unicode constant, since sysname holds any
// character and a constant without N only those of the database's code page.
QString NameText(const QString& name)
{
    return MSSQLUnicodeLiteral(name);
}

// Upper case of the ASCII letters only, whatever the locale.
QString AsciiUpper(const QString& text)
{
    // The shift of 32 turns 'a' (0x61) into 'A' (0x41); any other character, 'é' included, stays
    // as it is, so the result does not depend on the process locale.
    QString s = text;
    for (QChar& c : s)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return s;
}

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

TDataBaseQueryMSSQL::TDataBaseQueryMSSQL(TDataBaseConnectionMSSQL* connection, QObject* AOwner)
    : TDataBaseQueryNative(connection, AOwner)
{
}

TOdbcDialect TDataBaseConnectionMSSQL::Dialect()
{
    TOdbcDialect d;
    // An empty or unset variable falls back to the FreeTDS library; any other value is passed to
    // OdbcDriverLibrary as it stands.
    const QString driver = qEnvironmentVariable("QTV_MSSQL_ODBC_DRIVER");
    d.Driver = driver.isEmpty() ? OdbcDriverLibrary(QStringLiteral("libtdsodbc.so")) : OdbcDriverLibrary(driver);
    // TDS 7.4 and a UTF-8 client charset, together with Wide, let the session exchange text beyond
    // the server's code page.
    d.Attributes.insert(QStringLiteral("TDS_Version"), QStringLiteral("7.4"));
    d.Attributes.insert(QStringLiteral("ClientCharset"), QStringLiteral("UTF-8"));
    d.Wide = true;
    // The database used when the definition names none, so that a login can connect to list the
    // databases.
    d.ServerOnlyDatabase = QStringLiteral("master");
    d.LastInsertIdQuery = QStringLiteral("SELECT @@IDENTITY");
    d.DatabaseNamesQuery = QStringLiteral("SELECT name FROM master.dbo.sysdatabases");
    return d;
}

TDataBaseConnectionMSSQL::TDataBaseConnectionMSSQL(const std::shared_ptr<TConnection>& connection)
    : TDataBaseConnectionNative(connection, std::make_unique<TOdbcDriver>(Dialect()))
{
    // The hook captures this, so it is only valid while this connection object lives; the
    // destructor closes the session before the object goes away.
    GetInternalDataBaseConnection()->SetAfterConnect([this](TDbDriver& driver) { MSSQLConnectionAfterConnect(driver); });
    FIdentifierMaxLength = 128;
}

TDataBaseConnectionMSSQL::~TDataBaseConnectionMSSQL()
{
    Close();
}

void TDataBaseConnectionMSSQL::MSSQLConnectionAfterConnect(TDbDriver& driver)
{
    // The time-out is in milliseconds: a statement waits at most 60 seconds for a lock before it
    // fails.
    driver.Execute(QStringLiteral("SET LOCK_TIMEOUT 60000"), {}, nullptr);
    // Date literals are written "yyyy-mm-dd"; a Spanish login would read them as year-day-month.
    driver.Execute(QStringLiteral("SET DATEFORMAT ymd"), {}, nullptr);
}

void TDataBaseConnectionMSSQL::MSSQLScriptFailed(TDbDriver& driver, const QString& script)
{
    if (!driver.Connected())
        return;
    QStringList undo;
    // Goes first in the list, so any open transaction is rolled back before the IDENTITY_INSERT
    // statements are switched off.
    if (!driver.InTransaction())
        undo.append(QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"));
    // Group 1 takes everything up to the whitespace before the final ON. For example, "IF
    // OBJECTPROPERTY(...) = 1 SET IDENTITY_INSERT [T] ON;" yields "IF OBJECTPROPERTY(...) = 1 SET
    // IDENTITY_INSERT [T] " plus "OFF", which keeps the statement's own condition.
    static const QRegularExpression identityOn(QStringLiteral(R"(^((?:SET|IF)\b.*\bSET\s+IDENTITY_INSERT\s+\S.*\s)ON\s*;?$)"),
                                               QRegularExpression::CaseInsensitiveOption
                                                   | QRegularExpression::DotMatchesEverythingOption);
    // The script is split the way the driver splits it, so each candidate is one statement as it
    // was sent.
    for (const QString& statement : SplitOdbcScript(script)) {
        const QString s = statement.trimmed();
        // Only a statement that ends in ON and names IDENTITY_INSERT is read further (a row's
        // INSERT ends in ")").
        if (!s.endsWith(QLatin1String("ON"), Qt::CaseInsensitive) && !s.endsWith(QLatin1String("ON;"), Qt::CaseInsensitive))
            continue;
        if (!s.contains(QLatin1String("IDENTITY_INSERT"), Qt::CaseInsensitive))
            continue;
        const QRegularExpressionMatch m = identityOn.match(s);
        if (m.hasMatch())
            undo.append(m.captured(1) + QStringLiteral("OFF"));
    }
    for (const QString& sql : undo) {
        // Each undo statement runs on its own, so a failing OFF, for example for a table the
        // script never reached, does not stop the rollback or the others.
        try {
            driver.Execute(sql, {}, nullptr);
        } catch (const std::exception& e) {
            EngineLog(QStringLiteral("[Script] After a failed script, \"%1\": %2").arg(sql, QString::fromUtf8(e.what())), llWarning);
        }
    }
}

TDbConnectOptions TDataBaseConnectionMSSQL::ConnectOptions() const
{
    return ServerConnectOptions();
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionMSSQL::CreateDBQuery()
{
    return std::make_unique<TDataBaseQueryMSSQL>(this);
}

std::unique_ptr<TDataBaseQuery> TDataBaseConnectionMSSQL::CreateDBQuery(QObject* AOwner)
{
    return std::make_unique<TDataBaseQueryMSSQL>(this, AOwner);
}

bool TDataBaseConnectionMSSQL::ExistsTable(const QString& ATableName)
{
    TClientDataSet ds;
    // The sysobjects rows of type 'U' are the user tables. A match on the upper-cased name finds
    // "Orders" when asked for "ORDERS", whatever the database's collation.
    SelectInto(ds, QStringLiteral("SELECT [name] FROM sysobjects WHERE xtype = 'U' AND UPPER([name]) = ") + NameText(ATableName.toUpper()));
    return !ds.IsEmpty();
}

qint64 TDataBaseConnectionMSSQL::GetSizeDataTable(const QString& ATableName)
{
    std::unique_ptr<TDataBaseQuery> q = CreateDBQuery();
    // SQL() is replaced with a single statement; sp_spaceused's first result set holds the "data"
    // column read below.
    q->SQL() = QStringList{GetSQLStatementSpaceUsed(ATableName)};
    q->Open();
    const TField* f = q->FieldByName(QStringLiteral("data"));
    // An empty result or a NULL data value becomes an empty text, which SizeFromSpaceUsed turns
    // into 0.
    return SizeFromSpaceUsed(q->DataSet()->IsEmpty() || f->IsNull() ? QString() : f->Value().ToString());
}

QString TDataBaseConnectionMSSQL::GetSQLStatementSpaceUsed(const QString& ATableName)
{
    // The procedure reads its argument as an object name: quoted as one, a "." or "]" stays in it.
    return QStringLiteral("EXEC sp_spaceused ") + NameText(QuoteIdentifier(drMSSQL, ATableName));
}

qint64 TDataBaseConnectionMSSQL::SizeFromSpaceUsed(const QString& data)
{
    QString text = data;
    // Only the unit is removed: a text such as "1,024 KB" still fails to convert and counts as 0.
    text = text.remove(QStringLiteral("KB")).trimmed();
    bool ok = false;
    const qint64 kilobytes = text.toLongLong(&ok);
    return (ok ? kilobytes : 0) * 1024;
}

QString TDataBaseConnectionMSSQL::GetSQLStatementFromColumns(const QString& tableName)
{
    // The primary-key constraints are joined per column, so a column outside every primary key
    // gets NULL in Key; Extra is "auto_increment" only when sys.identity_columns lists the column
    // for that table.
    const QStringList lines = {
        QStringLiteral("SELECT"),
        QStringLiteral("\t C.COLUMN_NAME AS Field,"),
        QStringLiteral("\t C.COLUMN_DEFAULT as [Default],"),
        QStringLiteral("CASE"),
        QStringLiteral("  WHEN T.CONSTRAINT_NAME IS NOT NULL"),
        QStringLiteral("  THEN 'PRI' "),
        QStringLiteral("  ELSE NULL"),
        QStringLiteral("END AS [Key],"),
        QStringLiteral("CASE"),
        // The table by its quoted schema and name: a name with a dot, a blank or "]" is one name.
        QStringLiteral("  WHEN EXISTS(SELECT 1 FROM sys.identity_columns  where "
                       "object_id=OBJECT_ID(QUOTENAME(C.TABLE_SCHEMA) + '.' + QUOTENAME(C.TABLE_NAME)) "
                       "AND name=C.COLUMN_NAME)"),
        QStringLiteral("  THEN 'auto_increment' "),
        QStringLiteral("  ELSE '' "),
        QStringLiteral("END AS Extra"),
        QStringLiteral("FROM INFORMATION_SCHEMA.COLUMNS C"),
        QStringLiteral("LEFT JOIN ("),
        QStringLiteral("\t SELECT TC.TABLE_SCHEMA, TC.TABLE_NAME, TC.CONSTRAINT_NAME, CCU.COLUMN_NAME"),
        QStringLiteral("\t FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS TC"),
        QStringLiteral("\t INNER JOIN INFORMATION_SCHEMA.CONSTRAINT_COLUMN_USAGE CCU ON"),
        QStringLiteral("\t   CCU.TABLE_SCHEMA = TC.TABLE_SCHEMA AND"),
        QStringLiteral("\t   CCU.TABLE_NAME = TC.TABLE_NAME AND"),
        QStringLiteral("\t   CCU.CONSTRAINT_NAME = TC.CONSTRAINT_NAME AND"),
        QStringLiteral("\t\t TC.CONSTRAINT_TYPE = 'PRIMARY KEY')"),
        QStringLiteral("AS T ON"),
        QStringLiteral("\t T.TABLE_SCHEMA = C.TABLE_SCHEMA AND"),
        QStringLiteral("\t T.TABLE_NAME = C.TABLE_NAME AND"),
        QStringLiteral("\t T.COLUMN_NAME = C.COLUMN_NAME"),
        QStringLiteral("WHERE UPPER(C.TABLE_NAME) = UPPER(%1)"),
    };
    // Both sides upper-cased by the server, so a case-sensitive collation finds the table too.
    return lines.join(kCrLf).arg(NameText(AsciiUpper(tableName)));
}

// Returns one row when the table has an index of that name. The table is matched by name only, in
// any schema, and only user tables (type 'U') count.
QString TDataBaseConnectionMSSQL::GetSQLStatementCheckIndex(const QString& tableName, const QString& indexName)
{
    const QStringList lines = {
        QStringLiteral("select 1"),
        QStringLiteral("from sys.indexes i"),
        QStringLiteral("inner join sys.objects o on o.object_id = i.object_id"),
        QStringLiteral("where o.type in ('U')"),
        QStringLiteral("and o.name = %1 "),
        QStringLiteral("and i.name = %2 "),
    };
    return lines.join(kCrLf).arg(NameText(tableName), NameText(indexName));
}

QString TDataBaseConnectionMSSQL::GetSQLStatementCheckTrigger(const QString& tableName, const QString& triggerName)
{
    // The join to sys.all_objects matches the trigger's parent table by name, so a trigger on a
    // table of that name in any schema counts.
    const QStringList lines = {
        QStringLiteral("SELECT"),
        QStringLiteral("  1"),
        QStringLiteral("FROM sys.triggers t"),
        QStringLiteral("LEFT JOIN sys.all_objects o ON t.parent_id = o.object_id"),
        QStringLiteral("WHERE o.name=%1"),
        QStringLiteral("AND t.name=%2"),
    };
    return lines.join(kCrLf).arg(NameText(tableName), NameText(triggerName));
}

QString TDataBaseConnectionMSSQL::GetSQLStatementIndexSchema(const QString& tableName)
{
    // Non_unique is 0 for a unique index (ABS(1-1)) and 1 otherwise (ABS(0-1)). Collation is 'A'
    // for an ascending key column and NULL for a descending one. Rows come in index order and then
    // in key-column order, so Seq_in_index runs 1, 2, ... within each index.
    const QStringList lines = {
        QStringLiteral("SELECT"),
        QStringLiteral("  tab.[name]              AS [Table],"),
        QStringLiteral("  ABS(idx.[is_unique]-1)  AS [Non_unique],"),
        QStringLiteral("  idx.[name]              AS [Key_name],"),
        QStringLiteral("  idxc.[index_column_id]  AS [Seq_in_index],"),
        QStringLiteral("  allc.[name]             AS [Column_name],"),
        QStringLiteral("  CASE WHEN idxc.[is_descending_key] = 1 THEN NULL"),
        QStringLiteral("  ELSE 'A' END          AS [Collation],"),
        QStringLiteral("  idx.[is_primary_key]"),
        QStringLiteral("FROM sys.[tables] AS tab"),
        QStringLiteral("INNER JOIN sys.[indexes]       idx  ON idx.[object_id]  = tab.[object_id]"),
        QStringLiteral("INNER JOIN sys.[index_columns] idxc ON idxc.[object_id] = idx.[object_id] AND  idxc.[index_id] = "
                       "idx.[index_id]"),
        QStringLiteral("INNER JOIN sys.[all_columns]   allc ON allc.[object_id] = tab.[object_id] AND allc.[column_id] = "
                       "idxc.[column_id]"),
        QStringLiteral("WHERE tab.[name] = %1"),
        QStringLiteral("  AND idx.[is_disabled] = 0"),
        // An INCLUDE column is carried by the index, not part of its key: read as one, it would
        // make a copy of the index on other columns (and a unique one unique on other columns).
        QStringLiteral("  AND idxc.[is_included_column] = 0"),
        QStringLiteral("ORDER BY tab.[name], idx.[index_id], idxc.[index_column_id]"),
    };
    return lines.join(kCrLf).arg(NameText(tableName));
}

void RegisterMSSQLEngine()
{
    // The factory builds a new connection for each definition it is given; the registry keeps one
    // factory per driver.
    RegisterDBConnectionFactory(drMSSQL, [](const std::shared_ptr<TConnection>& c) -> std::shared_ptr<TDataBaseConnection> {
        return std::make_shared<TDataBaseConnectionMSSQL>(c);
    });
}
