/*
 * Builds and runs the SQL that writes single rows. The free builders walk a table's cached column
 * list under its monitor lock and turn a set of parameters into INSERT, UPDATE or DELETE texts,
 * writing ":name" placeholders or, when the dialect sends no parameters, literals from
 * SqlParamValue. SqlFieldValue writes the literals of a script's rows, adapted to each engine's
 * quoting and escapes. TDBRecords ties all this to one connection: it takes the table's columns
 * from the global schema cache, turns dataset fields into parameters and executes the statement.
 * When asked, it then records the row's UUID through one process-wide handler that a mutex guards,
 * or through a default INSERT into Vorn.
 */
#include "connections/records/Records.h"

#include "common/crypto/CryptoServices.h"
#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/engine/SqlDialect.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

bool IsTextType(TFieldType t)
{
    switch (t) {
    // Only fixed and variable character types count here; memos have their own test, because
    // SqlParamValue truncates these types to the parameter's size and leaves memos whole.
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: return true;
    default: return false;
    }
}

bool IsMemoType(TFieldType t)
{
    return t == ftMemo || t == ftFmtMemo || t == ftWideMemo;
}

bool IsIntType(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftShortint: case ftByte: return true;
    default: return false;
    }
}

bool IsLargeIntType(TFieldType t)
{
    return t == ftLargeint || t == ftLongWord;
}

bool IsFloatingType(TFieldType t)
{
    switch (t) {
    // This list includes ftBCD and ftFMTBcd, so a caller that writes decimals exactly has to test
    // for them before it reaches this test.
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle: return true;
    default: return false;
    }
}

bool IsByteType(TFieldType t)
{
    switch (t) {
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftStream: case ftTypedBinary: return true;
    default: return false;
    }
}

// A text literal of the engine: SQL Server's own writer (no control character inside the
// quotes, where a backslash before a line break would vanish); elsewhere the engine-neutral form,
// which the connection adapts for MySQL.
QString Quote(const QString& text, TDriverOption driver)
{
    if (driver == drMSSQL)
        return MSSQLTextLiteral(text);
    return TUtil::FormatSQL(QStringLiteral("{0:s}"), {Variant(text)});
}

// SQLite reads a statement only up to a NUL character: a text holding one is written as its
// UTF-8 bytes, typed back to text.
bool NeedsBlobText(const QString& text, TDriverOption driver)
{
    // Only SQLite, and only a text with a NUL character, takes the blob form; every other engine
    // quotes the text.
    return driver == drSQLite && text.contains(QChar(u'\0'));
}

QString BlobText(const QString& text)
{
    // The text is hex-encoded as UTF-8 and cast back, so "a", NUL, "b" becomes CAST(X'610062' AS
    // TEXT), and no NUL character appears in the statement itself.
    return QStringLiteral("CAST(X'") + QString::fromLatin1(text.toUtf8().toHex().toUpper()) + QStringLiteral("' AS TEXT)");
}

QString HexLiteral(const QString& hex, TDriverOption driver)
{
    switch (driver) {
    case drMySQL:
    // MySQL and SQLite take X'..', SQL Server takes 0x..; any other driver gets the bare hex
    // digits.
    case drSQLite: return QStringLiteral("X'") + hex + u'\'';
    case drMSSQL: return QStringLiteral("0x") + hex;
    default: return hex;
    }
}

// The placeholder or, when statements carry no parameters, the literal. A placeholder name ends at
// the first character that is not a letter, digit or "_": the rest of an odd column name would be
// read as part of the statement, so such a column is refused.
QString ValueText(const TSqlDialect& d, const TDBColumn& column, const TParam& param)
{
    if (d.NoUseParamsForExecute)
        return SqlParamValue(param, d.Driver);
    const QString& name = column.Name();
    // A name counts as plain only when every character is a letter, digit or "_": "Unit_Price"
    // gives ":Unit_Price", while "Unit Price" or an empty name throws.
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.isLetterOrNumber() || c == u'_';
    });
    if (!plain)
        throw EDatabaseError(
            QStringLiteral("The column \"%1\" cannot be written through a parameter: its name is not a plain name.")
                .arg(name));
    return u':' + name;
}

} // namespace

TSqlDialect TSqlDialect::Of(const TDataBaseConnection& cnn)
{
    // Takes a snapshot of the connection's settings, so the builders need no connection and work
    // only from these values.
    TSqlDialect d;
    d.Prefix = cnn.Prefix();
    d.Suffix = cnn.Suffix();
    d.Driver = cnn.Driver();
    d.IgnoreAutoIncrement = cnn.IgnoreAutoIncrement();
    d.NoUseParamsForExecute = cnn.NoUseParamsForExecute();
    return d;
}

QString MissingPrimaryKeyMessage(const QString& tableName)
{
    return FormatParams(
        QStringLiteral("La tabla {0:s} no tiene definida una llave primaria. Por favor, verifique la estructura"),
        {Variant(tableName)});
}

// --- builders -------------------------------------------------------------------------------

QString BuildSqlInsertStatement(const TSqlDialect& d, const QString& tableName, TDBTable& table,
                                const TParams& params, bool excludeNulls)
{
    QString columns;
    QString values;
    {
        // The lock stays held while the whole column list is walked, so the list cannot change
        // midway through the statement.
        QMutexLocker lock(&table.Columns().Monitor());
        for (const std::shared_ptr<TDBColumn>& column : table.Columns()) {
            // An auto-increment column is left for the server to fill unless the dialect ignores
            // auto-increment; a column without a matching parameter is left out as well.
            if (column->IsAutoIncrement() && !d.IgnoreAutoIncrement)
                continue;
            const TParam* param = params.FindParam(column->Name());
            if (!param || (excludeNulls && param->IsNull()))
                continue;
            columns += d.Quote(column->Name()) + QStringLiteral(", ");
            values += ValueText(d, *column, *param) + QStringLiteral(", ");
        }
    }
    // Removes the trailing ", " that each column added.
    columns.chop(2);
    values.chop(2);
    return TUtil::FormatSQL(QStringLiteral("INSERT INTO {0:nfq}({1:nfq}) VALUES({2:nfq})"),
                            {Variant(d.Quote(tableName)), Variant(columns), Variant(values)});
}

QString BuildSqlUpdateStatement(const TSqlDialect& d, const QString& tableName, TDBTable& table,
                                const TParams& params, bool excludeNulls)
{
    QString sets;
    QString where;
    {
        QMutexLocker lock(&table.Columns().Monitor());
        for (const std::shared_ptr<TDBColumn>& column : table.Columns()) {
            const TParam* param = params.FindParam(column->Name());
            if (!param)
                continue;
            // The same name and value texts serve both the SET part and the WHERE part.
            const TVariantList args{Variant(d.Quote(column->Name())), Variant(ValueText(d, *column, *param))};
            // Key columns only ever go into WHERE, even when their value is NULL and excludeNulls
            // is set.
            if (column->IsPrimaryKey()) {
                where += TUtil::FormatSQL(QStringLiteral("{0:nfq} = {1:nfq} AND "), args);
                continue;
            }
            if (excludeNulls && param->IsNull())
                continue;
            // SQL Server refuses any write to an identity column.
            if (d.Driver == drMSSQL && column->IsAutoIncrement())
                continue;
            sets += TUtil::FormatSQL(QStringLiteral("{0:nfq} = {1:nfq}, "), args);
        }
    }
    // A table without key columns (or not there at all) is an error, never an update that
    // silently runs nothing.
    if (where.isEmpty())
        throw Exception(MissingPrimaryKeyMessage(tableName));
    // When every non-key column was skipped, the result is an empty text rather than an UPDATE
    // with nothing to set.
    if (sets.isEmpty())
        return QString();
    // chop(2) removes the last ", " and chop(5) the last " AND "; the added space ends the WHERE
    // text.
    sets.chop(2);
    where.chop(5);
    where += u' ';
    return TUtil::FormatSQL(QStringLiteral("UPDATE {0:nfq} SET {1:nfq} WHERE {2:nfq}"),
                            {Variant(d.Quote(tableName)), Variant(sets), Variant(where)});
}

QString BuildSqlDeleteStatement(const TSqlDialect& d, const QString& tableName, TDBTable& table, const TParams& params)
{
    QString where;
    {
        QMutexLocker lock(&table.Columns().Monitor());
        for (const std::shared_ptr<TDBColumn>& column : table.Columns()) {
            const TParam* param = params.FindParam(column->Name());
            // Only key columns that have a parameter take part; the other parameters are ignored.
            if (!param || !column->IsPrimaryKey())
                continue;
            where += d.Quote(column->Name()) + QStringLiteral(" = ") + ValueText(d, *column, *param)
                     + QStringLiteral(" AND ");
        }
    }
    if (where.isEmpty())
        throw Exception(MissingPrimaryKeyMessage(tableName));
    where.chop(5);
    where += u' ';
    return TUtil::FormatSQL(QStringLiteral("DELETE FROM {0:nfq} WHERE {1:nfq}"), {Variant(d.Quote(tableName)), Variant(where)});
}

// --- literals -------------------------------------------------------------------------------

QString SqlParamValue(const TParam& param, TDriverOption driver)
{
    if (param.IsNull())
        return QStringLiteral("Null");
    const Variant& v = param.Value();
    const TFieldType t = param.DataType;
    // A text longer than a positive Size is cut to Size characters: Size 5 turns "abcdefg" into
    // 'abcde'. A Size of 0 or less keeps the whole text.
    if (IsTextType(t) || t == ftGuid) {
        QString text = v.ToString();
        if (param.Size > 0 && text.size() > param.Size)
            text.truncate(param.Size);
        return NeedsBlobText(text, driver) ? BlobText(text) : Quote(text, driver);
    }
    if (IsMemoType(t))
        return NeedsBlobText(v.ToString(), driver) ? BlobText(v.ToString()) : Quote(v.ToString(), driver);
    // Whole numbers are written as 64-bit values, so a LongWord above 2^31 keeps its value.
    if (IsIntType(t) || IsLargeIntType(t) || t == ftAutoInc)
        return QString::number(v.ToInt64());
    if (t == ftBoolean)
        return v.ToBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Exact decimals with every digit: a float text would round them to 15.
    if (t == ftBCD || t == ftFMTBcd)
        return v.ToBcd().ToString();
    if (IsFloatingType(t)) {
        // A non-finite value is refused here, before any text is made.
        CheckFiniteValue(double(v.ToExtended()), param.Name);
        // The invariant settings always give "." as the decimal point, whatever the locale.
        return FloatToStr(v.ToExtended(), TFormatSettings::Invariant());
    }
    // A date goes as 'yyyy-mm-dd', which the SQL Server session reads correctly because its
    // after-connect hook sets DATEFORMAT ymd.
    if (t == ftDate)
        return u'\'' + TUtil::StrDbDate(v.ToDateTime()) + u'\'';
    if (t == ftTime)
        return u'\'' + TUtil::StrDbTime(v.ToDateTime()) + u'\'';
    if (t == ftDateTime || t == ftTimeStamp)
        return u'\'' + TUtil::StrDbDateTimeMilliSeconds(v.ToDateTime()) + u'\'';
    if (IsByteType(t))
        return HexLiteral(TCryptoServices::BytesToHex(v.ToBytes()), driver);
    // Any type not handled above is written as Null.
    return QStringLiteral("Null");
}

void SqlFieldValue(const TField& field, bool isLast, QString& text, bool& hasBlob, TDriverOption driver)
{
    // A NULL field keeps this text; every other branch replaces it, and the comma for a field that
    // is not the last is added at the end either way.
    text = QStringLiteral("NULL");
    if (!field.IsNull()) {
        const TFieldType t = field.DataType();
        if (IsTextType(t) || IsMemoType(t) || t == ftGuid) {
            const QString value = field.AsString();
            // A script's reader may drop the CR of a CR LF inside a value (the sqlite3 tool does):
            // on SQLite, where a text has no escapes, such a text goes as its bytes.
            const bool bytes = NeedsBlobText(value, driver) || (driver == drSQLite && value.contains(u'\r'));
            // SQL Server uses its own literal writer; the other engines double the quotes inside
            // ordinary quotes.
            text = bytes ? BlobText(value) : driver == drMSSQL ? MSSQLTextLiteral(value) : u'\'' + TUtil::FixQuote(value) + u'\'';
            if (driver == drMySQL) {
                // MySQL reads a backslash as an escape, so each one is doubled first; only then
                // are CR and LF written as \r and \n, so the escapes added here are not doubled
                // again.
                text.replace(u'\\', QStringLiteral("\\\\"));
                // The client drops the CR of a CR LF that ends a line of a script it reads.
                text.replace(u'\r', QStringLiteral("\\r"));
                text.replace(u'\n', QStringLiteral("\\n"));
            }
        } else if (t == ftBoolean) {
            text = field.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
        } else if (IsIntType(t) || IsLargeIntType(t) || t == ftAutoInc) {
            text = QString::number(field.AsLargeInt());
        } else if (t == ftBCD || t == ftFMTBcd) {
            // Six decimals as the other numbers, more when the value has them: no digit is lost.
            const TBcd value = field.AsBCD();
            // For example, scale 2 and 12.5 give "12.500000", while scale 8 keeps all eight
            // decimals.
            text = value.ToFixed(qMax(6, value.Scale()));
        } else if (IsFloatingType(t)) {
            CheckFiniteValue(double(field.AsExtended()), field.FieldName());
            // A float is always written with exactly six decimals, so 1.5 gives "1.500000" and any
            // further digits are rounded.
            text = FormatFloat(QStringLiteral("0.000000"), field.AsExtended(), TFormatSettings::Invariant());
        } else if (t == ftDate) {
            text = u'\'' + TUtil::StrDbDate(field.AsDateTime()) + u'\'';
        } else if (t == ftTime) {
            text = u'\'' + TUtil::StrDbTime(field.AsDateTime()) + u'\'';
        } else if (t == ftDateTime || t == ftTimeStamp) {
            text = u'\'' + TUtil::StrDbDateTime(field.AsDateTime()) + u'\'';
        } else if (IsByteType(t)) {
            const QByteArray bytes = field.AsBytes();
            // An empty byte value stays NULL. hasBlob is only ever set to true here and never
            // reset, so the caller learns whether any field of the row held bytes.
            if (!bytes.isEmpty()) {
                text = HexLiteral(BytesToHexStr(bytes), driver);
                hasBlob = true;
            }
        } else {
            // An unsupported type stops the script; its number is given in the message.
            throw Exception(QStringLiteral("Field data type not supported: \"%1\"").arg(static_cast<int>(t)));
        }
    }
    if (!isLast)
        text += u',';
}

QString SqlStatementLimit(TDriverOption driver, TDriverOptions options, int limit)
{
    // No clause is given when the limit is 0 or negative, or when the connection's driver is not
    // in the set.
    if (limit <= 0 || !options.Contains(driver))
        return QString();
    // The clause of the connection's own engine: a set that names several engines never gets
    // another engine's syntax.
    switch (driver) {
    case drMySQL:
    // For example, MSSQL with 10 gives "TOP 10", and MySQL with 10 gives "LIMIT 10".
    case drSQLite: return QStringLiteral("LIMIT ") + QString::number(limit);
    case drMSSQL: return QStringLiteral("TOP ") + QString::number(limit);
    default: return QString();
    }
}

// --- TDBRecords -----------------------------------------------------------------------------

namespace {

TDBRecords::TAddToVornHandler& AddToVornHandler()
{
    // One handler for the whole process, created on first use; every read and write of it goes
    // through the lock below.
    static TDBRecords::TAddToVornHandler handler;
    return handler;
}

QMutex& AddToVornHandlerLock()
{
    static QMutex lock;
    return lock;
}

} // namespace

TDBRecords::TDBRecords(TDataBaseConnection& cnn) : FCnn(cnn) {}

std::shared_ptr<TDBSchema> TDBRecords::Schema() const
{
    // The schema is looked up by the connection's name in the global cache.
    return GlobalDBSchemas().GetItem(FCnn.Name());
}

std::shared_ptr<TDBTable> TDBRecords::Table(const QString& tableName) const
{
    const std::shared_ptr<TDBSchema> schema = Schema();
    TConnection* definition = FCnn.Connection();
    if (!definition)
        throw Exception(QStringLiteral("The connection has no definition"));
    // One reader per schema, so a table is read from the database once.
    QMutexLocker lock(&schema->Tables().Monitor());
    // The definition is passed so that a table not yet in the cache can be read from the database.
    return schema->Tables().GetSafeTable(tableName, *definition);
}

std::unique_ptr<TParams> TDBRecords::CreateDBParamsFromFields(const TFields& fields)
{
    auto params = std::make_unique<TParams>();
    for (const TField* field : fields) {
        TParam& p = params->CreateParam(field->DataType(), field->FieldName(), ptInput);
        // Size is copied so that SqlParamValue can cut a text to the field's width.
        p.Size = field->Size();
        // A NULL field gives a NULL parameter, which the builders can leave out when nulls are
        // excluded.
        p.SetValue(field->IsNull() ? Variant::Null() : field->Value());
    }
    return params;
}

QString TDBRecords::GetSqlInsertSatatement(const QString& ATableName, const TParams& AParams, bool AExcludeNulls) const
{
    return BuildSqlInsertStatement(Dialect(), ATableName, *Table(ATableName), AParams, AExcludeNulls);
}

QString TDBRecords::GetSqlInsertSatatement(const QString& ATableName, const TFields& AFields, bool AExcludeNulls) const
{
    return GetSqlInsertSatatement(ATableName, *CreateDBParamsFromFields(AFields), AExcludeNulls);
}

QString TDBRecords::GetSqlUpdateSatatement(const QString& ATableName, const TParams& AParams, bool AExcludeNulls) const
{
    return BuildSqlUpdateStatement(Dialect(), ATableName, *Table(ATableName), AParams, AExcludeNulls);
}

QString TDBRecords::GetSqlUpdateSatatement(const QString& ATableName, const TFields& AFields, bool AExcludeNulls) const
{
    return GetSqlUpdateSatatement(ATableName, *CreateDBParamsFromFields(AFields), AExcludeNulls);
}

QString TDBRecords::GetSqlDeleteStatement(const QString& tableName, const TParams& params) const
{
    return BuildSqlDeleteStatement(Dialect(), tableName, *Table(tableName), params);
}

void TDBRecords::Insert(const QString& ATableName, const TParams& AParams, bool AExcludeNulls)
{
    // The same parameters are passed to Execute, so their values fill the ":name" placeholders
    // that the builder wrote.
    FCnn.Execute(GetSqlInsertSatatement(ATableName, AParams, AExcludeNulls), &AParams);
}

void TDBRecords::Insert(const QString& ATableName, const TFields& AFields, bool AExcludeNulls)
{
    const std::unique_ptr<TParams> params = CreateDBParamsFromFields(AFields);
    Insert(ATableName, *params, AExcludeNulls);
}

void TDBRecords::Insert(const QString& ATableName, const TFields& AFields, bool AExcludeNulls, bool AAddToVorn)
{
    // The UUID is read before the write, so a missing UUID field fails before any row is inserted.
    const QString uuid = AAddToVorn ? RequireUUID(AFields) : QString();
    Insert(ATableName, AFields, AExcludeNulls);
    // Vorn is only written after the insert has succeeded; an exception from Insert skips it.
    if (AAddToVorn)
        AddToVorn(ATableName, uuid);
}

void TDBRecords::Update(const QString& ATableName, const TParams& AParams, bool AExcludeNulls)
{
    FCnn.Execute(GetSqlUpdateSatatement(ATableName, AParams, AExcludeNulls), &AParams);
}

void TDBRecords::Update(const QString& ATableName, const TFields& AFields, bool AExcludeNulls)
{
    const std::unique_ptr<TParams> params = CreateDBParamsFromFields(AFields);
    Update(ATableName, *params, AExcludeNulls);
}

void TDBRecords::Update(const QString& ATableName, const TFields& AFields, bool AExcludeNulls, bool AAddToVorn)
{
    const QString uuid = AAddToVorn ? RequireUUID(AFields) : QString();
    Update(ATableName, AFields, AExcludeNulls);
    if (AAddToVorn)
        AddToVorn(ATableName, uuid);
}

void TDBRecords::Delete(const QString& tableName, const TParams& params)
{
    FCnn.Execute(GetSqlDeleteStatement(tableName, params), &params);
}

void TDBRecords::Delete(const QString& tableName, const TFields& fields)
{
    const std::unique_ptr<TParams> params = CreateDBParamsFromFields(fields);
    Delete(tableName, *params);
}

void TDBRecords::Save(const QString& tableName, TClientDataSet& cds, bool excludeNulls)
{
    // Only a row the dataset marks as inserted becomes an INSERT; any other status updates by key.
    if (cds.UpdateStatus() == usInserted)
        Insert(tableName, cds.FieldList(), excludeNulls);
    else
        Update(tableName, cds.FieldList(), excludeNulls);
}

QString TDBRecords::RequireUUID(const TFields& fields)
{
    // The first field named "UUID", in any case, gives the value.
    for (const TField* field : fields)
        if (field->FieldName().compare(QLatin1String("UUID"), Qt::CaseInsensitive) == 0)
            return field->AsString();
    DatabaseError(QStringLiteral("Field 'UUID' not found"), fields.isEmpty() ? nullptr : fields.first()->DataSet());
}

namespace {
QString SqlByID(TDataBaseConnection& cnn, const QString& TableName, int ID)
{
    // The ID is written into the text as a number, so no quoting is needed.
    return TUtil::FormatSQL(QStringLiteral("SELECT * FROM {0:nfq} WHERE ID={1}"), {Variant(cnn.QuoteName(TableName)), Variant(ID)});
}

QString SqlByUUID(TDataBaseConnection& cnn, const QString& TableName, const QString& UUID)
{
    return TUtil::FormatSQL(QStringLiteral("SELECT * FROM {0:nfq} WHERE UUID={1:s}"),
                            {Variant(cnn.QuoteName(TableName)), Variant(UUID)});
}
}  // namespace

QByteArray TDBRecords::GetByID(const QString& TableName, int ID)
{
    return FCnn.Select(SqlByID(FCnn, TableName, ID));
}

QByteArray TDBRecords::GetByUUID(const QString& TableName, const QString& UUID)
{
    return FCnn.Select(SqlByUUID(FCnn, TableName, UUID));
}

void TDBRecords::GetByID(TClientDataSet& target, const QString& TableName, int ID)
{
    FCnn.SelectInto(target, SqlByID(FCnn, TableName, ID));
}

void TDBRecords::GetByUUID(TClientDataSet& target, const QString& TableName, const QString& UUID)
{
    FCnn.SelectInto(target, SqlByUUID(FCnn, TableName, UUID));
}

QString TDBRecords::GetSqlLastInsertID(const QString& ATableName, const QString& AUUID) const
{
    switch (FCnn.Driver()) {
    case drMySQL:
        return QStringLiteral("SELECT LAST_INSERT_ID()");
    case drMSSQL:
        // @@Identity is the last identity of the session, which a replication trigger may have
        // made in another table; the row's UUID names the row itself.
        if (AUUID.isEmpty())
            return QStringLiteral("SELECT @@Identity");
        break;
    default:
        break;
    }
    // With a UUID, and on every engine except MySQL, the row is looked up by its own UUID.
    return TUtil::FormatSQL(QStringLiteral("SELECT ID FROM {0:nfq} WHERE UUID={1:s}"),
                            {Variant(FCnn.QuoteName(ATableName)), Variant(AUUID)});
}

int TDBRecords::GetLastInsertID(const QString& ATableName, const QString& AUUID)
{
    return TUtil::VarToInt(FCnn.ExecuteScalar(GetSqlLastInsertID(ATableName, AUUID)));
}

void TDBRecords::InitValues(TClientDataSet& ds)
{
    for (TField* field : ds.FieldList()) {
        const TFieldType t = field->DataType();
        Variant value = Variant::Null();
        // "RecordStatusID", in any case, starts at 1 whatever its type; that test comes before the
        // type tests.
        if (field->FieldName().compare(QLatin1String("RecordStatusID"), Qt::CaseInsensitive) == 0)
            value = Variant(1);
        else if (IsTextType(t))
            value = Variant(QString());
        else if (t == ftBoolean)
            value = Variant(false);
        else if (IsIntType(t) || IsLargeIntType(t) || IsFloatingType(t) || t == ftAutoInc)
            value = Variant(0);
        else if (t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp)
            value = Variant(Now());
        // The field is set through FieldByName on the same dataset, that is, the field under this
        // name.
        ds.FieldByName(field->FieldName())->SetValue(value);
    }
}

QByteArray TDBRecords::GetDataFromDataSet(const TClientDataSet& ds)
{
    TClientDataSet copy;
    for (const TField* field : ds.FieldList())
        copy.CreateField(field->FieldName(), field->DataType(), field->Size(), field->FieldKind());
    copy.CreateDataSet();
    const int count = ds.FieldCount();
    // A closed dataset gives zero rows, so the copy is empty but keeps its fields.
    const int rows = ds.Active() ? ds.RecordCount() : 0;
    copy.BeginBulkLoad(rows);
    // One value list is reused for every row; each row overwrites all of its slots before
    // AppendRow.
    TVariantList values(count);
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < count; ++i)
            values[i] = ds.RecordValue(row, i);
        copy.AppendRow(values);
    }
    copy.EndBulkLoad();
    return copy.Data();
}

QString TDBRecords::GetSqlStatementLimit(TDriverOptions ADriverOptions, int ALimit) const
{
    return SqlStatementLimit(FCnn.Driver(), ADriverOptions, ALimit);
}

void TDBRecords::GetSqlFieldValue(const TField& AField, bool AIsLast, QString& AText, bool& AHasBlob) const
{
    SqlFieldValue(AField, AIsLast, AText, AHasBlob, FCnn.Driver());
}

QString TDBRecords::GetSqlParamValue(const TParam& param) const
{
    return SqlParamValue(param, FCnn.Driver());
}

void TDBRecords::SetAddToVornHandler(TAddToVornHandler handler)
{
    QMutexLocker lock(&AddToVornHandlerLock());
    AddToVornHandler() = std::move(handler);
}

void TDBRecords::AddToVorn(const QString& ATableName, const QString& AUUID)
{
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that calls SetAddToVornHandler does not block on the same mutex.
    TAddToVornHandler handler;
    {
        QMutexLocker lock(&AddToVornHandlerLock());
        handler = AddToVornHandler();
    }
    if (handler) {
        handler(FCnn, ATableName, AUUID);
        return;
    }
    // {3} and {4} are the connection's identifier quotes. The row stores the UUID, the current
    // time, the table name in upper case and 'F' in Deleted.
    FCnn.Execute(TUtil::FormatSQL(
        QStringLiteral("INSERT INTO {3}Vorn{4}({3}UUID{4}, {3}LastUpdate{4}, {3}TableName{4}, {3}Deleted{4}) "
                       "VALUES({0:s}, {1:dtz}, {2:s}, 'F')"),
        {Variant(AUUID), Variant(Now()), Variant(ATableName.toUpper()), Variant(FCnn.Prefix()), Variant(FCnn.Suffix())}));
}
