/*
 * Writes and runs the DDL that keeps a database table in line with a list of field definitions,
 * for the engines a TDdlDialect describes. Free functions turn one TFieldDef into a column type
 * and NULL rule, compare an existing column with its target, and build CREATE TABLE and ALTER
 * TABLE text. TDBTableDefs runs that text on its connection. UpdateTable first calls ResumeRebuild
 * to put back rows that a failed rebuild left only in the "_tmp" copy, then either creates a
 * missing table, or copies the table to "_tmp", changes it through AlterColumns and checks that
 * the row counts still match before dropping the copy. Index helpers read the engine's index
 * schema into data sets, join and split compound column lists, and create the indexes that are
 * missing.
 */
#include "connections/tabledefs/TableDefs.h"

#include "common/datasets/DataSets.h"
#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "connections/engine/StatementListeners.h"
#include "connections/tabledefs/CreateTableText.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"

#include <memory>

namespace {

// Line break used between the parts of generated statements and in log lines.
const QString kCrLf = QStringLiteral("\r\n");

// Writes only when a global logger is set; otherwise the text is dropped.
void Log(const QString& text, TLogLevel level)
{
    if (GlobalLogger)
        GlobalLogger->Log(text, level);
}

// Every identifier in generated DDL is quoted by the dialect, so names are written the way the
// engine expects.
QString Quoted(const TDdlDialect& d, const QString& name)
{
    return d.Quote(name);
}

// Compared ignoring case, so "uuid" and "Uuid" also count; such a column is always NOT NULL and
// may become the primary key.
bool IsUUIDName(const QString& name)
{
    return name.compare(QLatin1String("UUID"), Qt::CaseInsensitive) == 0;
}

// A Size of 0 or less falls back to 38, the length of the braced form; a Size of 36 gives 36.
int GuidSize(const TFieldDef& def)
{
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    return def.Size > 0 ? def.Size : 38;
}

// The kind of type a definition's column gets, for comparing an existing column with its
// target: the schema types of the install, plus the kinds only data sets have.
QString SchemaTypeOf(TFieldType type)
{
    // The install's schema types come first, and only a type they map to "" reaches the switch. An
    // empty result for two unknown types compares equal in IsFieldDefChanged, so such columns
    // never count as changed by type.
    const QString kind = FieldTypeToSchemaType(type);
    if (!kind.isEmpty())
        return kind;
    switch (type) {
    case ftGuid: return QStringLiteral("varchar");
    case ftTypedBinary: case ftVariant: return QStringLiteral("blob");
    default: return QString();
    }
}

// The digits of a time's or date-time's second fraction: the definition's Size when it says, 3
// (milliseconds, all a TDateTime holds) when not, within what the engine takes.
int FractionDigits(const TDdlDialect& d, const TFieldDef& def)
{
    // Size 0 gives 3; Size 9 on an engine whose limit is 6 gives 6; Size 2 gives 2.
    return qBound(0, def.Size > 0 ? def.Size : 3, d.MaxFractionDigits());
}

// VARCHAR(n) of the engine (VARCHAR(MAX) beyond 8000 on SQL Server); a length SQL Server cannot
// make is refused naming the field.
QString VarcharTypeOf(const TDdlDialect& d, const TFieldDef& def, int length)
{
    // The trailing space lets the caller append the NULL rule directly. The same Exception object
    // is rethrown with the field's name in front, so ForTable can add the table's name in turn.
    try {
        return d.VarcharType(length) + u' ';
    } catch (Exception& e) {
        e.SetMessage(QStringLiteral("Field \"%1\": ").arg(def.Name) + e.Message());
        throw;
    }
}

// Adds the table's name before the message of a definition that cannot be written.
template <class F>
QString ForTable(const QString& ATableName, F&& build)
{
    // On an Exception, the message is rewritten in place and the same object is rethrown. For
    // example, 'Field "Qty": ...' becomes 'Table "T", field "Qty": ...'; the lower-cased first
    // letter lets both prefixes read as one sentence.
    try {
        return build();
    } catch (Exception& e) {
        QString message = e.Message();
        if (message.startsWith(QLatin1String("Field \"")))
            message[0] = u'f';
        e.SetMessage(QStringLiteral("Table \"%1\", ").arg(ATableName) + message);
        throw;
    }
}

// The length a varchar column is compared and keyed by. A GUID with Size 0 counts as 38; every
// other type takes Size as it stands.
int VarcharSize(const TFieldDef& def)
{
    return def.DataType == ftGuid ? GuidSize(def) : def.Size;
}

// DECIMAL(p,s): at least six decimals and twenty digits, and never fewer integer digits than the
// definition has (an unsigned BIGINT has twenty), within the engine's largest precision.
QString DecimalTypeStatement(const TDdlDialect& d, const TFieldDef& def)
{
    // For Precision 20 and Size 0: 20 integer digits, scale 6, precision max(20, 20, 26) = 26, so
    // DECIMAL(26,6) when the engine allows it. For Precision 10 and Size 2: DECIMAL(20,6). For
    // Precision 40 and Size 4 with a limit of 38: 36 integer digits, so precision 38 and scale
    // min(6, 38 - 36) = 2.
    const int integerDigits = qMax(0, def.Precision - qMax(def.Size, 0));
    int scale = qMax(def.Size, 6);
    int precision = qMax(qMax(def.Precision, 20), integerDigits + scale);
    const int maxPrecision = d.MaxDecimalPrecision();
    const int maxScale = d.MaxDecimalScale();
    // A MaxDecimalPrecision of 0 or less means no limit, and the scale is then not capped by
    // MaxDecimalScale either.
    if (maxPrecision > 0) {
        // The integer digits come first: a value that does not fit them does not load at all.
        scale = qMin(scale, maxScale);
        if (precision > maxPrecision) {
            precision = maxPrecision;
            scale = qMax(0, qMin(scale, maxPrecision - integerDigits));
        }
    }
    return QStringLiteral("DECIMAL(%1,%2) ").arg(precision).arg(scale);
}

} // namespace

// Both overloads only forward to TDdlDialect. The members of TDBTableDefs use the connection form,
// kept in FDialect.
TDdlDialect TextDialect(TDriverOption driver)
{
    return TDdlDialect::ForDriver(driver);
}

TDdlDialect TextDialect(const TDataBaseConnection& cnn)
{
    return TDdlDialect::TextOf(cnn);
}

// A name containing a comma or a double quote, or having leading or trailing spaces, is wrapped in
// double quotes with inner quotes doubled, so SplitIndexColumns can read it back. For example,
// {ID, "a,b"} gives ID,"a,b".
QString JoinIndexColumns(const QStringList& AColumns)
{
    QStringList items;
    for (const QString& name : AColumns) {
        const bool plain = !name.contains(u',') && !name.contains(u'"') && name == name.trimmed();
        items.append(plain ? name : u'"' + QString(name).replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"');
    }
    return items.join(u',');
}

// The loop runs up to i == n so that the last column is appended as well. Empty text gives one
// empty name, and a trailing comma gives a trailing empty name: "a," gives {"a", ""}.
QStringList SplitIndexColumns(const QString& AText)
{
    QStringList columns;
    QString current;
    qsizetype i = 0;
    const qsizetype n = AText.size();
    while (i <= n) {
        if (i == n || AText[i] == u',') {
            columns.append(current);
            current.clear();
            ++i;
            if (i > n)
                break;
            continue;
        }
        // A quote opens a quoted name only at the start of a column; inside it, a doubled quote
        // stands for one quote. Text after the closing quote, up to the comma, is appended
        // unquoted, and a quote in mid-name is kept as a character. For example, "a""b",c gives
        // a"b and c.
        if (AText[i] == u'"' && current.isEmpty()) {
            for (++i; i < n; ++i) {
                if (AText[i] == u'"') {
                    if (i + 1 < n && AText[i + 1] == u'"') {
                        current += u'"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                current += AText[i];
            }
            continue;
        }
        current += AText[i++];
    }
    return columns;
}

// Each type ends with a space so the NULL rule can follow it. A type this does not map gives "",
// and the column definition is then just the name and its NULL rule.
QString GetFieldDefTypeStatement(const TDdlDialect& d, const TFieldDef& def)
{
    // A driver that is none of these four takes the last fallback of each case, for example
    // SMALLINT for a Boolean, FLOAT, DATETIME and LONGBLOB.
    const bool ib = d.Driver == drInterbase;
    const bool mysql = d.Driver == drMySQL;
    const bool mssql = d.Driver == drMSSQL;
    const bool sqlite = d.Driver == drSQLite;
    switch (def.DataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
        return VarcharTypeOf(d, def, def.Size);
    case ftGuid:
        return VarcharTypeOf(d, def, GuidSize(def));
    // Every integer kind except Largeint and LongWord gets one INT-sized column; SQLite and
    // Interbase spell it INTEGER.
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftShortint: case ftByte:
        return ib || sqlite ? QStringLiteral("INTEGER ") : QStringLiteral("INT ");
    case ftBoolean:
        if (mysql)
            return QStringLiteral("TINYINT(1) ");
        if (mssql)
            return QStringLiteral("BIT ");
        return sqlite ? QStringLiteral("BOOLEAN ") : QStringLiteral("SMALLINT ");
    case ftFloat: case ftExtended: case ftSingle:
        if (sqlite)
            return QStringLiteral("NUMERIC ");
        // A precision says a decimal column was read as a float; a true binary float may reach
        // 1e308, which no DECIMAL holds.
        if (def.Precision > 0)
            return DecimalTypeStatement(d, def);
        if (mysql)
            return QStringLiteral("DOUBLE ");
        return ib ? QStringLiteral("DOUBLE PRECISION ") : QStringLiteral("FLOAT ");
    case ftCurrency: case ftBCD: case ftFMTBcd:
        if (sqlite)
            return QStringLiteral("NUMERIC ");
        return DecimalTypeStatement(d, def);
    case ftDate: return QStringLiteral("DATE ");
    // MySQL's fraction follows FractionDigits; SQL Server always gets seven digits, and the others
    // get a plain TIME.
    case ftTime:
        if (mysql)
            return QStringLiteral("TIME(%1) ").arg(FractionDigits(d, def));
        return mssql ? QStringLiteral("TIME(7) ") : QStringLiteral("TIME ");
    case ftDateTime: case ftTimeStamp:
        // SQL Server's DATETIME starts in 1753 and counts in 1/300 seconds: DATETIME2 holds both.
        if (mysql)
            return QStringLiteral("DATETIME(%1) ").arg(FractionDigits(d, def));
        return mssql ? QStringLiteral("DATETIME2(%1) ").arg(FractionDigits(d, def)) : QStringLiteral("DATETIME ");
    // Every binary and variant kind lands in one unbounded binary column per engine.
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftVariant:
        if (mssql)
            return QStringLiteral("VARBINARY(MAX) ");
        return sqlite ? QStringLiteral("BLOB ") : QStringLiteral("LONGBLOB ");
    case ftMemo: case ftWideMemo:
        if (mssql)
            return QStringLiteral("VARCHAR(MAX) ");
        return sqlite ? QStringLiteral("TEXT ") : QStringLiteral("LONGTEXT ");
    case ftLargeint: case ftLongWord: return QStringLiteral("BIGINT ");
    default: return QString();
    }
}

// The bytes a column of this type takes in a SQL Server index key, used to decide whether a UUID
// column can be the primary key. Other engines and unmapped types give 0. A value of -1 marks a
// column that can never be a key: a VARCHAR beyond MaxVarcharLength, made VARCHAR(MAX), or a MAX
// binary or text type. A GUID of Size 0 counts 38.
int IndexKeyBytes(const TDdlDialect& d, const TFieldDef& def)
{
    if (d.Driver != drMSSQL)
        return 0;
    switch (def.DataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftGuid: {
        const int length = VarcharSize(def);
        return length > d.MaxVarcharLength() ? -1 : length;
    }
    case ftBoolean: return 1;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftShortint: case ftByte: return 4;
    case ftLargeint: case ftLongWord: return 8;
    // FLOAT 8; a DECIMAL at most 17.
    case ftFloat: case ftExtended: case ftSingle: return def.Precision > 0 ? 17 : 8;
    case ftCurrency: case ftBCD: case ftFMTBcd: return 17;
    case ftDate: return 3;
    case ftTime: return 5;
    case ftDateTime: case ftTimeStamp: return 8;
    // VARBINARY(MAX), VARCHAR(MAX).
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftVariant: case ftMemo:
    case ftWideMemo:
        return -1;
    default: return 0;
    }
}

// Required makes a field NOT NULL, except for the one named exactly "ID" (case-sensitive here); a
// UUID column is NOT NULL even when it is not Required.
bool IsFieldDefNotNull(const TFieldDef& def)
{
    return (def.Required && def.Name != QLatin1String("ID")) || IsUUIDName(def.Name);
}

// For example, a Required ftInteger "Qty" on MySQL gives the quoted name followed by "INT NOT
// NULL".
QString GetFieldDefStatement(const TDdlDialect& d, const TFieldDef& def)
{
    return Quoted(d, def.Name) + u' ' + GetFieldDefTypeStatement(d, def)
           + (IsFieldDefNotNull(def) ? QStringLiteral("NOT NULL") : QStringLiteral("NULL"));
}

// One line per field, each ending with ",\r\n". The primary key goes only on the first UUID-named
// column, and only when the engine can key it.
static QString CreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDefs& AFieldDefs)
{
    QString block;
    const TFieldDef* uuid = nullptr;
    for (int i = 0; i < AFieldDefs.Count(); ++i) {
        const TFieldDef& def = AFieldDefs[i];
        block += GetFieldDefStatement(d, def) + u',' + kCrLf;
        if (!uuid && IsUUIDName(def.Name))
            uuid = &def;
    }
    QString key;
    if (uuid) {
        const int bytes = IndexKeyBytes(d, *uuid);
        // SQL Server keys no VARCHAR(MAX) (Msg 1919) and no value beyond its key's bytes.
        if (d.Driver != drMSSQL || (bytes >= 0 && bytes <= d.MaxIndexKeyBytes()))
            key = uuid->Name;
    }
    // Drops the ",\r\n" after the last column before a line break is put back.
    block.chop(3);
    block += kCrLf;
    // A table in this list, compared in upper case, gets no primary key even when it has a UUID
    // column.
    static const QStringList unkeyed = {QStringLiteral("VORN"), QStringLiteral("VORNSTANDBY"), QStringLiteral("VORN_TMP"),
                                        QStringLiteral("VORNSTANDBY_TMP")};
    if (!key.isEmpty() && !unkeyed.contains(ATableName.toUpper()))
        block += QStringLiteral(", PRIMARY KEY (") + key + u')';  // some spelling of UUID: no quotes needed
    // MySQL tables are asked for the InnoDB engine explicitly.
    const QString clause = d.Driver == drMySQL ? QStringLiteral(" ENGINE=InnoDB") : QString();
    return QStringLiteral("CREATE TABLE ") + Quoted(d, ATableName) + QStringLiteral(" (\r\n") + block + u')' + clause;
}

// Any error from building the statement carries the table's name.
QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDefs& AFieldDefs)
{
    return ForTable(ATableName, [&] { return CreateTableStatement(d, ATableName, AFieldDefs); });
}

// Removing the text leaves the column with no NULL rule written at all. Engines other than these
// four get "".
QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDef& AFieldDef)
{
    // A column added to a filled table must admit NULL.
    const QString def = ForTable(ATableName, [&] { return GetFieldDefStatement(d, AFieldDef); }).remove(QStringLiteral("NOT NULL"));
    switch (d.Driver) {
    case drInterbase:
    case drMSSQL: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD ") + def;
    case drMySQL:
    case drSQLite: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD COLUMN ") + def;
    default: return QString();
    }
}

// Interbase's syntax is DROP without COLUMN.
QString GetSqlAlterTableDropColumnStatement(const TDdlDialect& d, const QString& tableName, const QString& fieldName)
{
    const QString drop = d.Driver == drInterbase ? QStringLiteral(" DROP ") : QStringLiteral(" DROP COLUMN ");
    return QStringLiteral("ALTER TABLE ") + Quoted(d, tableName) + drop + Quoted(d, fieldName);
}

// On SQL Server, a target VARCHAR longer than MaxVarcharLength was made VARCHAR(MAX), which reads
// back as a text type. The current type is copied into the target, so the kinds compare equal and
// only the NULL rule can still differ. For example, a current text column against a target varchar
// of 10000 with a limit of 8000 counts as unchanged unless NOT NULL differs.
bool IsFieldDefChanged(const TDdlDialect& d, const TFieldDef& current, const TFieldDef& target, bool checkNotNull)
{
    // SQL Server made VARCHAR(MAX) of a VARCHAR longer than 8000, which reads back as a text.
    if (d.Driver == drMSSQL && SchemaTypeOf(current.DataType) == QLatin1String("text")
        && SchemaTypeOf(target.DataType) == QLatin1String("varchar") && VarcharSize(target) > d.MaxVarcharLength()) {
        TFieldDef same = target;
        same.DataType = current.DataType;
        return IsFieldDefChanged(current, same, checkNotNull);
    }
    return IsFieldDefChanged(current, target, checkNotNull);
}

// Checked in order: the NULL rule (skipped for a column named "ID"), then the kind of type
// ignoring case, then the length, for varchar only. Precision, scale and time fractions are never
// compared; varchar(50) against varchar(100) counts as changed.
bool IsFieldDefChanged(const TFieldDef& current, const TFieldDef& target, bool checkNotNull)
{
    // Compared with what the target's column is created as: a UUID column is NOT NULL whatever
    // its definition says, so it must not count as changed on every call.
    if (checkNotNull && current.Required != IsFieldDefNotNull(target) && current.Name != QLatin1String("ID"))
        return true;
    const QString currentType = SchemaTypeOf(current.DataType);
    const QString targetType = SchemaTypeOf(target.DataType);
    if (currentType.compare(targetType, Qt::CaseInsensitive) != 0)
        return true;
    return currentType == QLatin1String("varchar") && VarcharSize(current) != VarcharSize(target);
}

// --- TDBTableDefs ----------------------------------------------------------------------------

TDBTableDefs::TDBTableDefs(TDataBaseConnection& cnn) : FCnn(cnn), FDialect(TextDialect(cnn)) {}

// These wrappers hand this connection's dialect to the free functions.
QString TDBTableDefs::GetFieldDefStatement(const TFieldDef& fieldDef) const
{
    return ::GetFieldDefStatement(FDialect, fieldDef);
}

QString TDBTableDefs::GetSqlCreateTableStatement(const QString& ATableName, const TFieldDefs& AFieldDefs) const
{
    return ::GetSqlCreateTableStatement(FDialect, ATableName, AFieldDefs);
}

QString TDBTableDefs::GetSqlAlterTableAddColumnStatement(const QString& ATableName, const TFieldDef& AFieldDef) const
{
    return ::GetSqlAlterTableAddColumnStatement(FDialect, ATableName, AFieldDef);
}

QString TDBTableDefs::GetSqlAlterTableDropColumnStatement(const QString& tableName, const QString& fieldName) const
{
    return ::GetSqlAlterTableDropColumnStatement(FDialect, tableName, fieldName);
}

// Runs the CREATE TABLE without logging it, unlike ExecuteAndLog.
void TDBTableDefs::CreateTable(const QString& tableName, const TFieldDefs& fieldDefs)
{
    FCnn.Execute(GetSqlCreateTableStatement(tableName, fieldDefs));
}

// The statement is logged, in the form GetFixedStatement gives it, only after Execute returns.
void TDBTableDefs::ExecuteAndLog(const QString& statement)
{
    FCnn.Execute(statement);
    Log(FCnn.GetFixedStatement(statement), llNormal);
}

// COUNT(*) as a 64-bit number, used to check that a copy or a restore lost no row.
qint64 TDBTableDefs::RowCount(const QString& tableName)
{
    return TUtil::VarToInt64(FCnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM ") + FCnn.QuoteName(tableName)));
}

// The same column list, in ADefs order, is named on both sides, so the columns are matched by name
// and not by position.
void TDBTableDefs::CopyRows(const QString& AFrom, const QString& ATo, const TFieldDefs& ADefs)
{
    QString columns;
    for (int i = 0; i < ADefs.Count(); ++i)
        columns += FCnn.QuoteName(ADefs[i].Name) + QStringLiteral(", ");
    columns.chop(2);
    ExecuteAndLog(QStringLiteral("INSERT INTO ") + FCnn.QuoteName(ATo) + u'(' + columns + QStringLiteral(")\r\nSELECT ")
                  + columns + QStringLiteral(" FROM ") + FCnn.QuoteName(AFrom));
}

// Sends the text to the internal connection as written, with no parameters, and logs it only when
// that returns. This is used for CREATE TABLE text read back from the server, for saved index and
// trigger SQL, and for MySQL's ALTER. A native connection is connected first.
void TDBTableDefs::ExecuteVerbatim(const QString& statement)
{
    if (auto* native = dynamic_cast<TDataBaseConnectionNative*>(&FCnn))
        native->EnsureConnected();
    // The column cache hears of it as of any statement that changes tables, also when it failed.
    const auto announce = Finally([&] { NotifyStatementRun(FCnn.Name(), statement); });
    FCnn.GetInternalDataBaseConnection()->Execute(statement, {}, nullptr);
    Log(statement, llNormal);
}

// MySQL's LIKE copies keys and indexes as well, and ResumeRebuild relies on that. SQL Server's
// SELECT INTO and SQLite's CREATE AS make a table from the selected columns. Other engines build
// tmp from the read-back field definitions and then copy the rows.
void TDBTableDefs::CopyToTmp(const QString& T, const QString& tmp)
{
    switch (FDialect.Driver) {
    case drMySQL:
        ExecuteAndLog(QStringLiteral("CREATE TABLE ") + Quoted(FDialect, tmp) + QStringLiteral(" LIKE ") + Quoted(FDialect, T));
        ExecuteAndLog(QStringLiteral("INSERT INTO ") + Quoted(FDialect, tmp) + QStringLiteral(" SELECT * FROM ") + Quoted(FDialect, T));
        break;
    case drMSSQL:
        ExecuteAndLog(QStringLiteral("SELECT * INTO ") + Quoted(FDialect, tmp) + QStringLiteral(" FROM ") + Quoted(FDialect, T));
        break;
    case drSQLite:
        ExecuteAndLog(QStringLiteral("CREATE TABLE ") + Quoted(FDialect, tmp) + QStringLiteral(" AS SELECT * FROM ")
                      + Quoted(FDialect, T));
        break;
    default: {
        const TFieldDefs defs = ColumnsOf(T);
        ExecuteAndLog(GetSqlCreateTableStatement(tmp, defs));
        CopyRows(T, tmp, defs);
        break;
    }
    }
}

namespace {

// Matches by name ignoring case first, then by the last dot-separated part of Origin, so a column
// read back under another name still matches; "T.Qty" matches "qty". The first match wins in each
// pass.
const TFieldDef* FindDef(const TFieldDefs& defs, const QString& name)
{
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return &defs[i];
    for (int i = 0; i < defs.Count(); ++i) {
        const QString origin = defs[i].Origin.mid(defs[i].Origin.lastIndexOf(u'.') + 1);
        if (!origin.isEmpty() && origin.compare(name, Qt::CaseInsensitive) == 0)
            return &defs[i];
    }
    return nullptr;
}

// The NOT NULL rule a changed column gets: the target's, unless NOT NULL is not compared or the
// column is ID (a key the table's own definition keeps NOT NULL).
bool ChangedNotNull(const TFieldDef& current, bool currentNotNull, const TFieldDef& target, bool checkNotNull)
{
    // The rule given by the caller is kept: either the column as read back, or what its CREATE
    // item says.
    if (!checkNotNull || current.Name == QLatin1String("ID"))
        return currentNotNull;
    return IsFieldDefNotNull(target);
}

QString AddedColumn(const TDdlDialect& d, const TFieldDef& target)
{
    // A column added to a filled table must admit NULL.
    return GetFieldDefStatement(d, target).remove(QStringLiteral("NOT NULL"));
}

} // namespace

// Changes T's columns in place on SQL Server, in one ALTER TABLE on MySQL, and by a rebuild from
// tmp on SQLite; other engines throw. Targets missing from current are added nullable, and current
// columns missing from targets are dropped. tmp is read only on the SQLite path.
void TDBTableDefs::AlterColumns(const QString& T, const TFieldDefs& current, const TFieldDefs& targets, bool checkNotNull,
                                const QString& tmp)
{
    const QString table = Quoted(FDialect, T);
    if (FDialect.Driver == drMSSQL) {
        // ALTER COLUMN takes the type and the NULL rule; identity and defaults stay as they are.
        for (int i = 0; i < targets.Count(); ++i) {
            const TFieldDef* def = FindDef(current, targets[i].Name);
            if (!def) {
                ExecuteAndLog(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD ") + AddedColumn(FDialect, targets[i]));
            } else if (IsFieldDefChanged(FDialect, *def, targets[i], checkNotNull)) {
                // Inside the change, a column in a key stays NOT NULL whatever notNull says,
                // through inKey.
                const bool notNull = ChangedNotNull(*def, def->Required, targets[i], checkNotNull);
                // The key the column belongs to and its default are dropped around the change and
                // made again (SQL Server refuses it otherwise).
                AlterColumnKeepingConstraintsMSSQL(FCnn, FDialect, T, def->Name, [&](bool inKey) {
                    ExecuteAndLog(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ALTER COLUMN ")
                                  + Quoted(FDialect, def->Name) + u' ' + GetFieldDefTypeStatement(FDialect, targets[i])
                                  + (notNull || inKey ? QStringLiteral("NOT NULL") : QStringLiteral("NULL")));
                }, [this](const QString& statement) { ExecuteAndLog(statement); });
            }
        }
        // A current column that has no target is dropped.
        for (int i = 0; i < current.Count(); ++i) {
            if (FindDef(targets, current[i].Name))
                continue;
            // A column with a DEFAULT constraint is dropped only after it (Msg 5074).
            const QString defaultName = GetColumnDefaultNameMSSQL(FCnn, FDialect, T, current[i].Name);
            if (!defaultName.isEmpty())
                ExecuteAndLog(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT ") + Quoted(FDialect, defaultName));
            ExecuteAndLog(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP COLUMN ") + Quoted(FDialect, current[i].Name));
        }
        return;
    }
    // Only SQL Server, MySQL and SQLite get past this point.
    if (FDialect.Driver != drMySQL && FDialect.Driver != drSQLite)
        throw Exception(QStringLiteral("Update schema of \"%1\": the engine cannot change a table's columns").arg(T));

    // The table's own definition, as the server keeps it.
    QString definition;
    // SHOW CREATE TABLE returns the table's name and then its statement, so the statement is the
    // second field.
    if (FDialect.Driver == drMySQL) {
        TClientDataSet ds;
        FCnn.SelectInto(ds, QStringLiteral("SHOW CREATE TABLE ") + table);
        definition = ds.IsEmpty() || ds.FieldCount() < 2 ? QString() : ds.Fields(1)->AsString();
    } else {
        // SQLite keeps each table's CREATE text in sqlite_master, with T passed as the {0:s}
        // value.
        definition = TUtil::VarToString(FCnn.ExecuteScalar(
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = {0:s}"), {Variant(T)}));
    }
    TCreateTableText parsed;
    // Only the first 200 characters of the definition go into the message.
    if (!TCreateTableText::Parse(definition, parsed))
        throw Exception(QStringLiteral("Update schema of \"%1\": its definition cannot be read: %2").arg(T, definition.left(200)));
    // The position of the item that defines a column, ignoring case, or -1 when no item does.
    auto itemOf = [&](const QString& column) -> qsizetype {
        for (qsizetype i = 0; i < parsed.Items.size(); ++i)
            if (CreateItemColumnName(parsed.Items[i]).compare(column, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };

    if (FDialect.Driver == drMySQL) {
        // One ALTER TABLE: the server applies all of it or nothing.
        QStringList clauses;
        for (int i = 0; i < targets.Count(); ++i) {
            const TFieldDef* def = FindDef(current, targets[i].Name);
            if (!def) {
                clauses << QStringLiteral("ADD COLUMN ") + AddedColumn(FDialect, targets[i]);
                continue;
            }
            if (!IsFieldDefChanged(*def, targets[i], checkNotNull))
                continue;
            // A found item is changed keeping its attributes and its NULL rule as written. Without
            // an item, a bare quoted name is changed and the rule comes from def->Required.
            const qsizetype item = itemOf(def->Name);
            const QString text = item < 0 ? Quoted(FDialect, def->Name) : parsed.Items[item];
            const bool notNull = ChangedNotNull(*def, item < 0 ? def->Required : CreateItemNotNull(text), targets[i], checkNotNull);
            clauses << QStringLiteral("MODIFY COLUMN ") + ChangedColumnItem(FDialect, text, *def, targets[i], notNull);
        }
        // Drops go into the same single ALTER, after the adds and changes.
        for (int i = 0; i < current.Count(); ++i)
            if (!FindDef(targets, current[i].Name))
                clauses << QStringLiteral("DROP COLUMN ") + Quoted(FDialect, current[i].Name);
        // Nothing is sent when no column was added, changed or dropped.
        if (!clauses.isEmpty())
            RunColumnChange(FCnn, [&] { ExecuteVerbatim(QStringLiteral("ALTER TABLE ") + table + u' ' + clauses.join(QStringLiteral(", "))); });
        return;
    }

    // SQLite changes no column: the table is made again from its own definition so changed, in
    // the rebuild's transaction, its indexes and triggers after it.
    TClientDataSet others;
    // Index and trigger SQL is saved before the drop takes it away. Automatic indexes have NULL
    // sql and are left out, since the constraints in the table text make them again.
    FCnn.SelectInto(others, QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = {0:s} AND type IN "
                                           "('index', 'trigger') AND sql IS NOT NULL ORDER BY type, name"),
                    {Variant(T)});
    struct TObject {
        QString Sql;
        QStringList Columns;  // of an index
    };
    QList<TObject> objects;
    for (others.First(); !others.Eof(); others.Next()) {
        TObject o;
        o.Sql = others.Fields(2)->AsString();
        if (others.Fields(0)->AsString() == QLatin1String("index")) {
            TClientDataSet info;
            FCnn.SelectInto(info, QStringLiteral("PRAGMA index_info(") + Quoted(FDialect, others.Fields(1)->AsString()) + u')');
            for (info.First(); !info.Eof(); info.Next())
                o.Columns << info.FieldByName(QStringLiteral("name"))->AsString();
        }
        objects << o;
    }
    // sqlite_sequence exists only after some table has used AUTOINCREMENT, so it is looked for
    // before it is queried. The table's counter is read now because dropping the table removes its
    // row.
    const bool counted = !TUtil::VarToString(FCnn.ExecuteScalar(
                              QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'")))
                              .isEmpty();
    const Variant sequence = counted ? FCnn.ExecuteScalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = {0:s}"),
                                                          {Variant(T)})
                                     : Variant::Null();

    QStringList items;
    QStringList added;
    // Constraint items are kept as written. A column item with no target is dropped, a changed one
    // is rewritten by ChangedColumnItem, and any other is kept as it is.
    for (const QString& item : std::as_const(parsed.Items)) {
        const QString column = CreateItemColumnName(item);
        if (column.isEmpty()) {
            items << item;
            continue;
        }
        const TFieldDef* def = FindDef(current, column);
        const TFieldDef* target = FindDef(targets, column);
        if (!target)
            continue;  // dropped
        if (def && IsFieldDefChanged(*def, *target, checkNotNull))
            items << ChangedColumnItem(FDialect, item, *def, *target,
                                       ChangedNotNull(*def, CreateItemNotNull(item), *target, checkNotNull));
        else
            items << item;
    }
    // New columns are added nullable, as on the other engines.
    for (int i = 0; i < targets.Count(); ++i)
        if (!FindDef(current, targets[i].Name))
            added << AddedColumn(FDialect, targets[i]);
    // Column definitions come before the table's constraints.
    qsizetype at = 0;
    // The insertion point is after the leading run of column items. For example, [a, b, PRIMARY
    // KEY(a)] with an added c becomes [a, b, c, PRIMARY KEY(a)].
    while (at < items.size() && !CreateItemColumnName(items[at]).isEmpty())
        ++at;
    for (qsizetype i = 0; i < added.size(); ++i)
        items.insert(at + i, added[i]);
    parsed.Items = items;

    // The table is dropped and made again from the changed text; its rows come back from tmp,
    // which CopyToTmp filled.
    ExecuteAndLog(QStringLiteral("DROP TABLE ") + table);
    ExecuteVerbatim(parsed.Text());
    // Only columns in both the targets and the current table are copied, under their current
    // names. Added columns stay NULL and dropped ones are not copied.
    QString kept;
    for (int i = 0; i < targets.Count(); ++i)
        if (const TFieldDef* def = FindDef(current, targets[i].Name))
            kept += Quoted(FDialect, def->Name) + QStringLiteral(", ");
    kept.chop(2);
    if (!kept.isEmpty())
        ExecuteAndLog(QStringLiteral("INSERT INTO ") + table + u'(' + kept + QStringLiteral(")\r\nSELECT ") + kept
                      + QStringLiteral(" FROM ") + Quoted(FDialect, tmp));
    // Triggers have no Columns, so they are always made again, after the rows are in.
    for (const TObject& o : std::as_const(objects)) {
        bool whole = true;
        for (const QString& column : o.Columns)
            whole = whole && FindDef(targets, column);
        // An index on a dropped column goes with it, as MySQL drops it.
        if (whole)
            ExecuteVerbatim(o.Sql);
    }
    // MAX keeps any higher number the INSERT above already wrote. The INSERT that follows adds the
    // row when the rebuild left none.
    if (!sequence.IsNullOrEmpty()) {
        // The AUTOINCREMENT counter keeps the numbers of rows deleted before.
        const QString name = TUtil::FormatSQL(QStringLiteral("{0:s}"), {Variant(T)});
        const QString seq = QString::number(TUtil::VarToInt64(sequence));
        ExecuteAndLog(QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, %1) WHERE name = %2").arg(seq, name));
        ExecuteAndLog(QStringLiteral("INSERT INTO sqlite_sequence(name, seq) SELECT %2, %1 WHERE NOT EXISTS "
                                     "(SELECT 1 FROM sqlite_sequence WHERE name = %2)")
                          .arg(seq, name));
    }
}

// Returns true when it created, changed or restored the table, and otherwise returns what
// ResumeRebuild returned. The restore runs first, so the comparison below sees the table with its
// rows.
bool TDBTableDefs::UpdateTable(const QString& ATableName, const TFieldDefs& ATargetFieldDefs, bool ACheckNotNull)
{
    const bool resumed = ResumeRebuild(ATableName);
    QStringList tables;
    FCnn.GetTableNames(tables);
    QStringList upper = tables;
    for (QString& name : upper)
        name = name.toUpper();
    // Table names are compared in upper case. A missing table is simply created from the targets.
    if (!upper.contains(ATableName.toUpper())) {
        Log(QStringLiteral("Table not found: \"%1\" in:\r\n").arg(ATableName.toUpper()) + upper.join(kCrLf), llNormal);
        CreateTable(ATableName, ATargetFieldDefs);
        return true;
    }
    // Found without regard to letter case: servers that tell cases apart know it by their spelling.
    const QString T = TDBDdl::ResolveTableName(ATableName, tables);

    const TFieldDefs currentDefs = ColumnsOf(T);
    // The table counts as changed when the column counts differ, a target has no matching column,
    // or a match differs.
    bool changed = currentDefs.Count() != ATargetFieldDefs.Count();
    for (int i = 0; !changed && i < ATargetFieldDefs.Count(); ++i) {
        const TFieldDef* def = FindDef(currentDefs, ATargetFieldDefs[i].Name);
        changed = !def || IsFieldDefChanged(FDialect, *def, ATargetFieldDefs[i], ACheckNotNull);
    }
    if (!changed)
        return resumed;

    Log(QStringLiteral("Update schema: ") + T, llNormal);
    // The same "_tmp" name that ResumeRebuild looks for, ignoring case, on the next call.
    const QString tmp = T + QStringLiteral("_tmp");
    FCnn.StartTransaction();
    // Rolls back on every exit unless it is dismissed after the commit.
    auto rollback = Finally([this] { FCnn.Rollback(); });
    // A leftover of a rebuild that failed has been finished above: what is left holds no row
    // the table lacks.
    if (FCnn.ExistsTable(tmp)) {
        // A leftover tmp holding rows while T is empty is refused; any other leftover is dropped.
        if (RowCount(tmp) > 0 && RowCount(T) == 0)
            throw Exception(QStringLiteral("\"%1\" already exists and has data!").arg(tmp));
        ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(tmp));
    }
    CopyToTmp(T, tmp);
    // The row count of the copy, kept to check the table after the change.
    const qint64 copied = RowCount(tmp);
    {
        // MySQL commits every table statement: a change it refuses leaves the table whole, and the
        // copy is not needed (elsewhere the rollback takes it away).
        auto dropCopy = Finally([&] {
            if (FDialect.Driver == drMySQL && RowCount(T) == copied)
                ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(tmp));
        });
        AlterColumns(T, currentDefs, ATargetFieldDefs, ACheckNotNull, tmp);
        dropCopy.Dismiss();
    }
    // A mismatch throws before tmp is dropped.
    const qint64 restored = RowCount(T);
    if (copied != restored)
        throw Exception(QStringLiteral("Update schema of \"%1\": the table holds %2 rows, \"%3\" holds %4; \"%3\" is kept")
                            .arg(T)
                            .arg(restored)
                            .arg(tmp)
                            .arg(copied));
    ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(tmp));
    // MySQL has committed with the first table statement already.
    if (FCnn.InTransaction())
        FCnn.Commit();
    rollback.Dismiss();
    return true;
}

// WHERE 1=0 returns no row but gives the column definitions as the driver reads them.
TFieldDefs TDBTableDefs::ColumnsOf(const QString& tableName)
{
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("SELECT * FROM ") + FCnn.QuoteName(tableName) + QStringLiteral(" WHERE 1=0")};
    q->Open();
    return q->DataSet()->FieldDefs();
}

// Returns false when there is no tmp, when tmp is empty, or when tmp and the table hold the same
// number of rows. It throws when both hold rows in different counts. Otherwise it remakes the
// table from tmp and returns true: tmp with 500 rows and the table missing or empty gives a table
// of 500 rows.
bool TDBTableDefs::ResumeRebuild(const QString& ATableName)
{
    QStringList tables;
    FCnn.GetTableNames(tables);
    const QString tmpName = ATableName + QStringLiteral("_tmp");
    bool hasTmp = false;
    bool hasTable = false;
    for (const QString& name : std::as_const(tables)) {
        hasTmp = hasTmp || name.compare(tmpName, Qt::CaseInsensitive) == 0;
        hasTable = hasTable || name.compare(ATableName, Qt::CaseInsensitive) == 0;
    }
    if (!hasTmp)
        return false;
    // Uses the server's spelling of the name, which a server that tells cases apart needs.
    const QString tmp = TDBDdl::ResolveTableName(tmpName, tables);
    const qint64 kept = RowCount(tmp);
    if (kept == 0)
        return false;  // an empty leftover: the rebuild drops it
    const QString T = hasTable ? TDBDdl::ResolveTableName(ATableName, tables) : ATableName;
    const qint64 present = hasTable ? RowCount(T) : 0;
    if (present == kept)
        return false;  // the rows came back before the failure: tmp is only a copy
    if (present > 0)
        throw Exception(QStringLiteral("Update schema of \"%1\": a former rebuild left %2 rows in \"%3\" and %4 in the "
                                       "table; both are kept")
                            .arg(T)
                            .arg(kept)
                            .arg(tmp)
                            .arg(present));

    // The rows sit in tmp alone: the table is put back as it was before that rebuild, and the
    // rebuild that follows starts from it again.
    Log(QStringLiteral("Update schema: \"%1\" put back with %2 rows from \"%3\"").arg(T).arg(kept).arg(tmp), llNormal);
    FCnn.StartTransaction();
    try {
        // Read from tmp before the table is dropped.
        const TFieldDefs defs = ColumnsOf(tmp);
        if (hasTable)
            ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(T));
        // On MySQL tmp was made LIKE the table: its keys and indexes come back with it.
        if (FDialect.Driver == drMySQL)
            ExecuteAndLog(QStringLiteral("CREATE TABLE ") + FCnn.QuoteName(T) + QStringLiteral(" LIKE ") + FCnn.QuoteName(tmp));
        else
            ExecuteAndLog(GetSqlCreateTableStatement(T, defs));
        CopyRows(tmp, T, defs);
        // Fewer rows back than kept throws, and the catch below rolls back.
        const qint64 restored = RowCount(T);
        if (restored != kept)
            throw Exception(QStringLiteral("%1 of %2 rows came back").arg(restored).arg(kept));
        ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(tmp));
        if (FCnn.InTransaction())
            FCnn.Commit();
    } catch (const Exception& e) {
        FCnn.Rollback();
        throw Exception(QStringLiteral("Update schema of \"%1\": its rows are kept in \"%2\" from a former rebuild and "
                                       "cannot be put back: %3")
                            .arg(T, tmp, e.Message()));
    }
    return true;
}

// Rows of the index schema are grouped by Key_name, ignoring case, in the order they come, and
// each row appends its column and its Sub_part prefix (0 when there is none). An index is unique
// when Non_unique is 0 and is primary by is_primary_key when that field exists; otherwise, on
// MySQL, an index is primary when its key is named "PRIMARY".
QList<TIndexDef> TDBTableDefs::GetIndexes(const QString& ATableName)
{
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    q->SQL() = QStringList{FCnn.GetSQLStatementIndexSchema(ATableName)};
    q->Open();
    TClientDataSet& source = *q->DataSet();
    const TField* key = FieldByNameEx(&source, QStringLiteral("Key_name"));
    const TField* column = FieldByNameEx(&source, QStringLiteral("Column_name"));
    const TField* nonUnique = FindFieldEx(&source, QStringLiteral("Non_unique"));
    const TField* primary = FindFieldEx(&source, QStringLiteral("is_primary_key"));
    const TField* prefix = FindFieldEx(&source, QStringLiteral("Sub_part"));
    QList<TIndexDef> indexes;
    for (source.First(); !source.Eof(); source.Next()) {
        const QString name = key->AsString();
        TIndexDef* index = nullptr;
        for (TIndexDef& known : indexes)
            if (known.Name.compare(name, Qt::CaseInsensitive) == 0)
                index = &known;
        if (!index) {
            index = &indexes.emplace_back();
            index->Name = name;
            index->Unique = nonUnique && !nonUnique->IsNull() && nonUnique->AsInteger() == 0;
            index->Primary = primary ? !primary->IsNull() && primary->AsBoolean()
                                     : FCnn.Driver() == drMySQL && name == QLatin1String("PRIMARY");
        }
        index->Columns.append(column->AsString());
        index->Prefixes.append(prefix && !prefix->IsNull() ? prefix->AsInteger() : 0);
    }
    return indexes;
}

// Copies the index schema into out, one row per index. Each further row of the same Key_name
// rewrites that index's Column_name with all its columns so far and sets IsCompound to 1. For
// example, (IX_a, A) and (IX_a, B) become one row with "A,B". Without AWithCompoundIndexes those
// rows are deleted.
void TDBTableDefs::GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes, TClientDataSet& out)
{
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    q->SQL() = QStringList{FCnn.GetSQLStatementIndexSchema(ATableName)};
    q->Open();
    TClientDataSet& source = *q->DataSet();

    out.Close();
    out.ClearFields();
    // Required is cleared so added rows may leave fields empty, and Column_name is widened to hold
    // at least 4000 characters of joined names.
    TFieldDefs defs = source.FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        defs[i].Required = false;
        // Room for the columns of a compound index, one after the other.
        if (defs[i].Name.compare(QLatin1String("Column_name"), Qt::CaseInsensitive) == 0 && IsStringType(defs[i].DataType))
            defs[i].Size = qMax(defs[i].Size, 4000);
    }
    // is_primary_key is added when the engine has no such column; it is filled only on MySQL, from
    // the key's name. IsCompound is always added.
    if (defs.IndexOf(QStringLiteral("is_primary_key")) < 0)
        defs.Add(QStringLiteral("is_primary_key"), ftBoolean, 0, false);
    defs.Add(QStringLiteral("IsCompound"), ftInteger, 0, false);
    out.FieldDefs() = defs;
    out.CreateDataSet();

    TField* keyName = FieldByNameEx(&out, QStringLiteral("Key_name"));
    TField* columnName = FieldByNameEx(&out, QStringLiteral("Column_name"));
    TField* compound = out.FieldByName(QStringLiteral("IsCompound"));
    TField* primary = out.FieldByName(QStringLiteral("is_primary_key"));
    const TField* sourceKey = FieldByNameEx(&source, QStringLiteral("Key_name"));
    const TField* sourceColumn = FieldByNameEx(&source, QStringLiteral("Column_name"));
    // The columns of each index so far, joined again as each one comes (JoinIndexColumns).
    QHash<QString, QStringList> columnsOf;
    // SetRecNo counts from 1.
    for (int r = 0; r < source.RecordCount(); ++r) {
        source.SetRecNo(r + 1);
        QStringList& columns = columnsOf[sourceKey->AsString().toUpper()];
        columns.append(sourceColumn->AsString());
        // A match means this index was seen before, so its row is updated in place.
        if (out.Locate(keyName->FieldName(), Variant(sourceKey->AsString()), loCaseInsensitive)) {
            out.Edit();
            columnName->SetAsString(JoinIndexColumns(columns));
            compound->SetAsInteger(1);
        } else {
            out.Append();
            for (int i = 0; i < source.FieldCount(); ++i) {
                const TField* from = source.Fields(i);
                if (TField* to = out.FindField(from->FieldName()))
                    to->SetValue(from->Value());
            }
            columnName->SetAsString(JoinIndexColumns(columns));
            compound->SetAsInteger(0);
            if (FCnn.Driver() == drMySQL)
                primary->SetAsBoolean(sourceKey->AsString() == QLatin1String("PRIMARY"));
        }
        out.Post();
    }
    if (!AWithCompoundIndexes) {
        // Going backwards keeps the records still to be visited where they are after a delete.
        for (int r = out.RecordCount(); r >= 1; --r) {
            out.SetRecNo(r);
            if (compound->AsInteger() == 1)
                out.Delete();
        }
    }
    out.First();
}

// The same schema, as the data set's serialized data.
QByteArray TDBTableDefs::GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes)
{
    TClientDataSet out;
    GetIndexesSchema(ATableName, AWithCompoundIndexes, out);
    return out.Data();
}

// Walks dsIndexDefs from its current record to the end. An index on UUID alone is skipped. A key
// that matches GetIndexName's name for these columns with no table, or that is primary, gets the
// table-specific generated name; any other gets IX_table_key through GetIndexObjectName. An index
// is created only when the check finds none. It is unique when Non_unique is 0, it is not primary
// and it is not ID alone. A failure is logged as a warning and the loop goes on.
void TDBTableDefs::UpdateIndexes(const QString& tableName, TClientDataSet& dsIndexDefs)
{
    // CREATE UNIQUE INDEX depends on the server's version on SQL Server.
    const TDdlDialect d = TDdlDialect::Of(FCnn);
    const TField* keyName = FieldByNameEx(&dsIndexDefs, QStringLiteral("Key_name"));
    const TField* columnName = FieldByNameEx(&dsIndexDefs, QStringLiteral("Column_name"));
    const TField* nonUnique = FieldByNameEx(&dsIndexDefs, QStringLiteral("Non_unique"));
    const TField* primary = FindFieldEx(&dsIndexDefs, QStringLiteral("is_primary_key"));
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    for (; !dsIndexDefs.Eof(); dsIndexDefs.Next()) {
        const QStringList C = SplitIndexColumns(columnName->AsString());
        if (C.size() == 1 && C[0].toUpper() == QLatin1String("UUID"))
            continue;
        const bool isPrimary = primary && !primary->IsNull() && primary->AsBoolean();
        const QString key = keyName->AsString();
        QString name;
        if (key.compare(GetIndexName(d, QString(), C), Qt::CaseInsensitive) != 0 && !isPrimary)
            name = GetIndexObjectName(d, QStringLiteral("IX_%1_%2").arg(tableName, key));
        else
            name = GetIndexName(d, tableName, C);
        try {
            q->Close();
            q->SQL() = QStringList{FCnn.GetSQLStatementCheckIndex(tableName, name)};
            q->Open();
            if (q->DataSet()->IsEmpty()) {
                const bool unique = !nonUnique->IsNull() && nonUnique->AsInteger() == 0 && !isPrimary
                                    && !(C.size() == 1 && C[0].toUpper() == QLatin1String("ID"));
                FCnn.Execute(GetSqlCreateIndexStatement(d, tableName, name, C, unique, true));
            }
        } catch (const Exception& e) {
            Log(QStringLiteral("[UpdateIndexes] Table \"%1\", index \"%2\" (fields \"%3\"): ")
                    .arg(tableName, name, C.join(QStringLiteral(", ")))
                    + e.Message(),
                llWarning);
        }
    }
}

// Text that is not a JSON array is ignored, since parsing with exceptions off gives no array. An
// element that is not an object throws EInvalidCast, and the rules added before it stay. fieldType
// is read as text and turned into a number; on SQLite ftSingle is stored as ftFloat. fieldLength
// is optional.
void TDBTableDefs::AddDataTypeMapFromJSon(const QString& AJSonStr)
{
    const nlohmann::json doc = nlohmann::json::parse(AJSonStr.toStdString(), nullptr, false);
    if (!doc.is_array())
        return;
    for (const nlohmann::json& item : doc) {
        if (!item.is_object())
            throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        const QString name = TUtil::GetJSONStr(item.contains("fieldName") ? &item["fieldName"] : nullptr);
        int type = StrToInt(TUtil::GetJSONStr(item.contains("fieldType") ? &item["fieldType"] : nullptr));
        if (FCnn.Driver() == drSQLite && type == ftSingle)
            type = ftFloat;
        if (item.contains("fieldLength"))
            FCnn.DataTypeMap().AddFieldNameRule(name, static_cast<TFieldType>(type),
                                                StrToInt(TUtil::GetJSONStr(&item["fieldLength"])));
        else
            FCnn.DataTypeMap().AddFieldNameRule(name, static_cast<TFieldType>(type));
    }
}
