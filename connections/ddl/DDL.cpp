/*
 * Turns the table elements of a schema XML file into SQL for MySQL, SQL Server or SQLite, and
 * brings a live database in line with them. Free functions build statements from a TDdlDialect and
 * from field, index and table nodes. TDBDdl holds a connection and its dialect and runs those
 * statements. CreateUpdateTable handles one table: it checks every field definition, creates the
 * table or adds and alters its columns, creates indexes missing on the server, then sets the
 * triggers. Changing a column first drops the indexes that hold it (on SQL Server also the key and
 * default) and makes them again afterwards.
 */
#include "connections/ddl/DDL.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/triggers/Triggers.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"

#include <algorithm>
#include <climits>

namespace {

// Line break used between the lines of built statements and in added error texts.
const QString kCrLf = QStringLiteral("\r\n");

QString Attr(const TXmlNode& node, const char* name)
{
    return node.GetAttribute(QString::fromLatin1(name));
}

bool IsTrue(const TXmlNode& node, const char* name)
{
    // Written exactly so: "True" or "TRUE" do not count.
    return Attr(node, name) == QLatin1String("true");
}

// The size attribute as a number; QString::toInt gives 0 for a missing or non-numeric size.
int SizeOf(const TXmlNode& node)
{
    return Attr(node, "size").trimmed().toInt();
}

bool IsVarchar(const QString& type)
{
    return type.compare(QLatin1String("varchar"), Qt::CaseInsensitive) == 0;
}

// The size a field element's type is built with: checked for a varchar, as written otherwise
// (a "text" size only chooses among MySQL's text types).
int TypeSizeOf(const TDdlDialect& d, const TXmlNode& node)
{
    return IsVarchar(Attr(node, "type")) ? GetNodeVarcharSize(d, node) : SizeOf(node);
}

QString Quoted(const TDdlDialect& d, const QString& name)
{
    return d.Quote(name);
}

// Runs the XPath with the node as context; an empty selection gives Length 0 and no items.
TXmlNodeList Children(const TXmlNode& node, const char* xpath)
{
    TXmlNodeList list;
    node.SelectNodes(QString::fromLatin1(xpath), &list);
    return list;
}

// Whether the schema file knows the type (any case), whatever its size.
bool IsSchemaType(const QString& type)
{
    static const QStringList known = {QStringLiteral("varchar"), QStringLiteral("int"), QStringLiteral("longint"),
                                      QStringLiteral("decimal"), QStringLiteral("date"), QStringLiteral("time"),
                                      QStringLiteral("datetime"), QStringLiteral("blob"), QStringLiteral("text")};
    return known.contains(type, Qt::CaseInsensitive);
}

bool RequiredByNode(const TXmlNode& field)
{
    // Any "pk" makes the column NOT NULL when it is created; the comparison must agree, or the
    // column would be altered again on every install.
    return IsTrue(field, "notNull") || field.HasAttribute(QStringLiteral("pk"));
}

} // namespace

// Case-insensitive, so "MySQL" gives drMySQL. Any other name gives drUnknow, for which the ALTER
// builders below return an empty statement.
TDriverOption GetDbmsDriver(const QString& AName)
{
    if (AName.compare(QLatin1String("mssql"), Qt::CaseInsensitive) == 0)
        return drMSSQL;
    if (AName.compare(QLatin1String("mysql"), Qt::CaseInsensitive) == 0)
        return drMySQL;
    if (AName.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0)
        return drSQLite;
    return drUnknow;
}

// Maps a schema type, in any case, to the column type of the dialect's engine. An unknown type
// gives an empty text, so callers check IsSchemaType first. SQL Server below major version 10 gets
// DATETIME for both date and time.
QString GetSchemaTypeStatement(const TDdlDialect& d, const QString& AType, int ASize)
{
    const QString type = AType.toLower();
    const bool mysql = d.Driver == drMySQL;
    const bool mssql = d.Driver == drMSSQL;
    const bool oldMSSQL = mssql && d.ServerMajorVersion < 10;
    if (type == QLatin1String("varchar"))
        return d.VarcharType(ASize);
    if (type == QLatin1String("int"))
        return QStringLiteral("INT");
    // Only MySQL and SQL Server get BIGINT; SQLite gets INT.
    if (type == QLatin1String("longint"))
        return mysql || mssql ? QStringLiteral("BIGINT") : QStringLiteral("INT");
    if (type == QLatin1String("decimal"))
        return QStringLiteral("DECIMAL(20,6)");
    if (type == QLatin1String("date"))
        return oldMSSQL ? QStringLiteral("DATETIME") : QStringLiteral("DATE");
    if (type == QLatin1String("time")) {
        // MySQL keeps fractional seconds only when a precision is given: TIME(3) and DATETIME(3)
        // keep milliseconds.
        if (mysql)
            return QStringLiteral("TIME(3)");
        return oldMSSQL ? QStringLiteral("DATETIME") : QStringLiteral("TIME");
    }
    if (type == QLatin1String("datetime"))
        return mysql ? QStringLiteral("DATETIME(3)") : QStringLiteral("DATETIME");
    if (type == QLatin1String("blob"))
        return mysql ? QStringLiteral("LONGBLOB") : mssql ? QStringLiteral("VARBINARY(MAX)") : QStringLiteral("BLOB");
    if (type == QLatin1String("text")) {
        if (mssql)
            return QStringLiteral("VARCHAR(MAX)");
        if (!mysql)
            return QStringLiteral("TEXT");
        // On MySQL the size picks the text type. A field of type "text" with size "24" becomes
        // MEDIUMTEXT, and any size not listed, 0 included, gives TEXT.
        switch (ASize) {
        case 8: return QStringLiteral("TINYTEXT");
        case 24: return QStringLiteral("MEDIUMTEXT");
        case 32: return QStringLiteral("LONGTEXT");
        default: return QStringLiteral("TEXT");
        }
    }
    return QString();
}

// Maps the field type a dataset reports for an existing column back to a schema type name, for
// IsFieldChanged. A type not listed gives an empty text, which equals no schema type and so counts
// as changed.
QString FieldTypeToSchemaType(TFieldType AType)
{
    switch (AType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
        return QStringLiteral("varchar");
    // An auto-increment column is created as "int": read back it must compare as one.
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftShortint: case ftByte: case ftAutoInc:
        return QStringLiteral("int");
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd: case ftExtended: case ftSingle:
        return QStringLiteral("decimal");
    case ftDate: return QStringLiteral("date");
    case ftTime: return QStringLiteral("time");
    case ftDateTime: case ftTimeStamp: return QStringLiteral("datetime");
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: return QStringLiteral("blob");
    case ftMemo: case ftWideMemo: return QStringLiteral("text");
    case ftLargeint: case ftLongWord: return QStringLiteral("longint");
    default: return QString();
    }
}

// Splits an index's comma list and trims each name: " A , B" gives "A" and "B".
QStringList SplitFieldList(const QString& AText)
{
    QStringList items = AText.split(u',');
    for (QString& item : items)
        item = item.trimmed();
    return items;
}

// Reads and checks a varchar's size. It raises an Exception naming the field, and the nearest
// table ancestor when there is one, if the size is missing, is not all digits, is 0, or is more
// than the engine takes.
int GetNodeVarcharSize(const TDdlDialect& d, const TXmlNode& ANodeField)
{
    const QString text = Attr(ANodeField, "size").trimmed();
    QString problem;
    bool ok = !text.isEmpty();
    for (const QChar c : text)
        ok = ok && c >= u'0' && c <= u'9';
    // At most 12 digits are converted, so toLongLong cannot overflow; a longer text is refused
    // below.
    const long long size = ok ? text.left(12).toLongLong() : 0;
    // SQL Server makes VARCHAR(MAX) of a varchar longer than its VARCHAR(n) holds.
    const long long longest = d.Driver == drMSSQL ? INT_MAX : d.MaxVarcharLength();
    // An attribute that is present but blank skips this case and is reported as not a whole
    // number.
    if (text.isEmpty() && !ANodeField.HasAttribute(QStringLiteral("size")))
        problem = QStringLiteral("a varchar needs a \"size\"");
    else if (!ok || size < 1)
        problem = QStringLiteral("the size \"%1\" of a varchar is not a whole number above 0").arg(Attr(ANodeField, "size"));
    else if (text.size() > 12 || size > longest)
        problem = QStringLiteral("a varchar of %1 characters is longer than the engine takes (%2)")
                      .arg(text, QString::number(longest));
    if (problem.isEmpty())
        return int(size);
    // The table is looked up only on failure, for a message such as: Schema file: table "Orders",
    // field "Code": followed by the problem.
    TXmlNodeList table;
    ANodeField.SelectNodes(QStringLiteral("ancestor::table[1]"), &table);
    const QString where = table.Length > 0 ? QStringLiteral("table \"%1\", ").arg(Attr(table.Item[0], "name")) : QString();
    throw Exception(QStringLiteral("Schema file: %1field \"%2\": %3").arg(where, Attr(ANodeField, "name"), problem));
}

// One column definition: the quoted name, the engine type, NOT NULL when required, the
// auto-increment word of MySQL or SQL Server (none for SQLite), and the schema's default. The
// default is pasted exactly as written, so a text default must carry its own quotes.
QString GetNodeFieldDefStatement(const TDdlDialect& d, const TXmlNode& ANodeField)
{
    const QString name = Attr(ANodeField, "name");
    const QString type = Attr(ANodeField, "type");
    if (!IsSchemaType(type))
        throw Exception(QStringLiteral("Unknown column type \"%1\" of field \"%2\"").arg(type, name));
    QString text = Quoted(d, name) + u' ' + GetSchemaTypeStatement(d, type, TypeSizeOf(d, ANodeField));
    if (RequiredByNode(ANodeField))
        text += QStringLiteral(" NOT NULL");
    if (IsTrue(ANodeField, "autoInc")) {
        if (d.Driver == drMySQL)
            text += QStringLiteral(" AUTO_INCREMENT");
        else if (d.Driver == drMSSQL)
            text += QStringLiteral(" IDENTITY");
    }
    const QString def = Attr(ANodeField, "default");
    if (!def.isEmpty())
        text += QStringLiteral(" DEFAULT ") + def;
    return text;
}

// Builds the column definitions of every field element below the table, each ending in a comma and
// CRLF. After them comes one primary key over every field that carries a pk attribute, whatever
// its value, in document order.
QString GetNodeFieldsDefStatement(const TDdlDialect& d, const TXmlNode& ANodeTable)
{
    QString text;
    QString keys;
    const TXmlNodeList fields = Children(ANodeTable, ".//field");
    for (const TXmlNode& field : fields.Item) {
        text += GetNodeFieldDefStatement(d, field) + u',' + kCrLf;
        if (field.HasAttribute(QStringLiteral("pk")))
            keys += QStringLiteral(", ") + Quoted(d, Attr(field, "name"));
    }
    // For pk fields ID and Code, keys holds ", ID, Code" (names quoted), and mid(2) drops the
    // leading ", ".
    if (!keys.isEmpty()) {
        text += QStringLiteral("PRIMARY KEY (") + keys.mid(2) + u')' + kCrLf;
    } else {
        // Without a key, chop(3) takes off the last ",\r\n" so that the column list does not end
        // in a comma.
        text.chop(3);
        text += kCrLf;
    }
    return text;
}

QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeTable)
{
    return QStringLiteral("CREATE TABLE ") + Quoted(d, ATableName) + QStringLiteral(" (\r\n")
           + GetNodeFieldsDefStatement(d, ANodeTable) + u')'
           + (d.Driver == drMySQL ? QStringLiteral("ENGINE=InnoDB") : QString()) + u';';
}

// SQL Server writes ADD, MySQL and SQLite write ADD COLUMN; an unknown driver gives an empty
// statement.
QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField)
{
    const QString def = GetNodeFieldDefStatement(d, ANodeField);
    switch (d.Driver) {
    case drMSSQL: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD ") + def;
    case drMySQL:
    case drSQLite: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD COLUMN ") + def;
    default: return QString();
    }
}

// SQL Server's ALTER COLUMN takes only the type and nullability. Its statement is therefore built
// here without auto-increment or default, and with an explicit NULL when the column is not
// required. MySQL and SQLite get the full definition after MODIFY COLUMN.
QString GetSqlAlterTableModifyColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField)
{
    switch (d.Driver) {
    case drMSSQL: {
        const QString name = Attr(ANodeField, "name");
        const QString type = Attr(ANodeField, "type");
        if (!IsSchemaType(type))
            throw Exception(QStringLiteral("Unknown column type \"%1\" of field \"%2\"").arg(type, name));
        const QString sqlType = GetSchemaTypeStatement(d, type, TypeSizeOf(d, ANodeField));
        return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ALTER COLUMN ") + Quoted(d, name)
               + u' ' + sqlType + (RequiredByNode(ANodeField) ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL"));
    }
    case drMySQL:
    case drSQLite:
        return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" MODIFY COLUMN ")
               + GetNodeFieldDefStatement(d, ANodeField);
    default: return QString();
    }
}

QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QString& AField)
{
    return GetIndexName(d, ATable, SplitFieldList(AField));
}

// The name is made from the table and the columns. Table Orders with fields "A, B" gives
// IX_Orders_A_B, which goes to the dialect as IX_ORDERS_A_B. An empty table name leaves that part
// out.
QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QStringList& AColumns)
{
    QString name = QStringLiteral("IX");
    if (!ATable.isEmpty())
        name += u'_' + ATable;
    for (const QString& item : AColumns)
        name += u'_' + item;
    return GetIndexObjectName(d, name);
}

// A schema index without indexName is named from its fields alone, without the table: fieldName
// "Code" gives IX_CODE before the dialect's naming. Every run must give the same name, since that
// name is how the index is found on the server.
QString GetNodeIndexName(const TDdlDialect& d, const TXmlNode& ANodeIndex)
{
    const QString name = Attr(ANodeIndex, "indexName");
    if (name.isEmpty())
        return GetIndexName(d, QString(), Attr(ANodeIndex, "fieldName"));
    return GetIndexObjectName(d, name);
}

QString GetIndexObjectName(const TDdlDialect& d, const QString& AName)
{
    // Upper-cased before the hash: a name in another case is the same index.
    return d.ObjectName(AName.toUpper());
}

QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QString& fieldList, bool unique, bool asc)
{
    return GetSqlCreateIndexStatement(d, tableName, indexName, SplitFieldList(fieldList), unique, asc);
}

QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QStringList& items, bool unique, bool asc, const QList<int>& APrefixes,
                                   const QStringList& AIncluded)
{
    const bool mssql = d.Driver == drMSSQL;
    // SQL Server below major version 10 gets no UNIQUE word at all.
    const QString word = unique && !(mssql && d.ServerMajorVersion < 10) ? QStringLiteral("UNIQUE") : QString();
    const QString direction = asc ? QStringLiteral("ASC") : QStringLiteral("DESC");
    QString columns;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            columns += QStringLiteral(", ");
        columns += Quoted(d, items[i]);
        // A prefix length above 0 at a column's position is written after the column, e.g. (10);
        // columns beyond APrefixes get none. The one direction is used for every column.
        if (i < APrefixes.size() && APrefixes[i] > 0)
            columns += u'(' + QString::number(APrefixes[i]) + u')';
        columns += u' ' + direction;
    }
    QString text = QStringLiteral("CREATE ") + word + QStringLiteral(" INDEX ") + Quoted(d, indexName)
                   + QStringLiteral(" ON ") + Quoted(d, tableName) + QStringLiteral("( ") + columns + QStringLiteral(" )");
    // INCLUDE columns are written for SQL Server only; other drivers leave them out.
    if (!AIncluded.isEmpty() && mssql) {
        QStringList included;
        for (const QString& item : AIncluded)
            included.append(Quoted(d, item));
        text += QStringLiteral(" INCLUDE ( ") + included.join(QStringLiteral(", ")) + QStringLiteral(" )");
    }
    // From SQL Server 10 on, a unique index gets a filter, so rows holding NULL in any key column
    // are left out of the uniqueness check.
    if (unique && mssql && d.ServerMajorVersion >= 10) {
        text += kCrLf + QStringLiteral("WHERE");
        for (const QString& item : items)
            text += QStringLiteral(" (") + Quoted(d, item) + QStringLiteral(" IS NOT NULL) AND");
        // Drops the last " AND": for columns A and B the text ends WHERE (A IS NOT NULL) AND (B IS
        // NOT NULL).
        text.chop(4);
    }
    return text;
}

// Name of the SQL Server default constraint that gives the table's UUID column newid(); it goes
// through the dialect's object naming like the index names.
QString GetUUIDDefaultName(const TDdlDialect& d, const QString& ATableName)
{
    return d.ObjectName(QStringLiteral("DF_") + ATableName + QStringLiteral("_UUID"));
}

// Empty when the table wants neither trigger kind, and for slot 0 (before insert) on SQL Server,
// where ApplyTriggers adds a UUID default instead. An empty text makes ApplyTriggers drop an
// existing trigger.
QString GetWantedTriggerStatement(const TDdlDialect& d, const QString& ATableName, int AIndex, bool AVorn,
                                  bool AReplication)
{
    if (!AVorn && !AReplication)
        return QString();
    if (AIndex == 0 && d.Driver == drMSSQL)
        return QString();
    return GetTriggerStatement(d.Driver, ATableName, AIndex, AVorn, AReplication);
}

bool IsFieldChanged(const TField& AField, const TXmlNode& ANodeField)
{
    return IsFieldChanged(TDdlDialect(), AField, ANodeField);
}

// Whether an existing column differs from its field element in nullability, schema type or varchar
// size; the ID column always counts as unchanged. A varchar of size 50 against a column of size 40
// is changed. Type "VARCHAR" against a string column is not, since types compare in any case.
bool IsFieldChanged(const TDdlDialect& d, const TField& AField, const TXmlNode& ANodeField)
{
    if (AField.FieldName() == QLatin1String("ID"))
        return false;
    if (RequiredByNode(ANodeField) != AField.Required)
        return true;
    const QString type = Attr(ANodeField, "type");
    const QString current = FieldTypeToSchemaType(AField.DataType());
    // SQL Server made VARCHAR(MAX) of a varchar longer than 8000, which reads back as a text.
    if (d.Driver == drMSSQL && IsVarchar(type) && current == QLatin1String("text") && SizeOf(ANodeField) > d.MaxVarcharLength())
        return false;
    if (current.compare(type, Qt::CaseInsensitive) != 0)
        return true;
    if (IsVarchar(type) && SizeOf(ANodeField) != AField.Size())
        return true;
    return false;
}

// On MySQL the change runs under a strict sql_mode, so a value that does not fit the new type
// fails the ALTER instead of being cut with a warning. A session that is already strict, and every
// other driver, run the change as they are.
void RunColumnChange(TDataBaseConnection& cnn, const std::function<void()>& AChange)
{
    if (cnn.Driver() != drMySQL) {
        AChange();
        return;
    }
    const QString mode = TUtil::VarToString(cnn.ExecuteScalar(QStringLiteral("SELECT @@SESSION.sql_mode")));
    QStringList flags = mode.split(u',', Qt::SkipEmptyParts);
    if (flags.contains(QLatin1String("STRICT_TRANS_TABLES")) || flags.contains(QLatin1String("STRICT_ALL_TABLES"))) {
        AChange();
        return;
    }
    // Zero-date checks are removed for the change, so rows that already hold zero dates do not
    // make it fail. The mode read before is put back when the change ends, by the guard, also when
    // it raises.
    flags.removeAll(QStringLiteral("NO_ZERO_DATE"));
    flags.removeAll(QStringLiteral("NO_ZERO_IN_DATE"));
    flags.append(QStringLiteral("STRICT_ALL_TABLES"));
    cnn.Execute(QStringLiteral("SET SESSION sql_mode = {0:s}"), {Variant(flags.join(u','))});
    const auto restore = Finally([&] { cnn.Execute(QStringLiteral("SET SESSION sql_mode = {0:s}"), {Variant(mode)}); });
    AChange();
}

// --- TDBDdl ---------------------------------------------------------------------------------

TDBDdl::TDBDdl(TDataBaseConnection& cnn) : FCnn(cnn), FDialect(TDdlDialect::Of(cnn)) {}

// Gives the server's spelling of a table named in any case: "orders" with "Orders" on the server
// gives "Orders". A name not found is returned as given.
QString TDBDdl::ResolveTableName(const QString& ATableName, const QStringList& ATables)
{
    for (const QString& name : ATables)
        if (name.compare(ATableName, Qt::CaseInsensitive) == 0)
            return name;
    return ATableName;
}

QString TDBDdl::GetSqlAlterTableAddColumnStatement(const QString& ATableName, const TXmlNode& ANodeField) const
{
    return ::GetSqlAlterTableAddColumnStatement(FDialect, ATableName, ANodeField);
}

QString TDBDdl::GetSqlAlterTableModifyColumnStatement(const QString& ATableName, const TXmlNode& ANodeField) const
{
    return ::GetSqlAlterTableModifyColumnStatement(FDialect, ATableName, ANodeField);
}

QString TDBDdl::GetIndexName(const QString& ATable, const QString& AField) const
{
    return ::GetIndexName(FDialect, ATable, AField);
}

QString TDBDdl::GetSqlCreateIndexStatement(const QString& tableName, const QString& indexName, const QString& fieldList,
                                           bool unique, bool asc) const
{
    return ::GetSqlCreateIndexStatement(FDialect, tableName, indexName, fieldList, unique, asc);
}

// The progress event is optional: an empty one is skipped.
void TDBDdl::Report(const TCreateUpdateDataBaseEvent& AEvent, int AMax, int APosition, const QString& AText) const
{
    if (AEvent)
        AEvent(AMax, APosition, AText);
}

// True when the check statement returns at least one row.
bool TDBDdl::Exists(const QString& ACheckStatement)
{
    TClientDataSet ds;
    FCnn.SelectInto(ds, ACheckStatement);
    return !ds.IsEmpty();
}

// Drops each schema index whose field list holds the field, in any case, and that exists on the
// server, and returns what each one was for PutBackIndexes. The server's index list, with the
// columns Key_name, Column_name, Non_unique and Collation, is read once, when the first such index
// is found.
QList<TDBDdl::TIndexCopy> TDBDdl::DropFieldIndexes(const TXmlNode& ANodeTable, const QString& ATableName,
                                                   const QString& AFieldName)
{
    QList<TIndexCopy> dropped;
    const QString field = AFieldName.toUpper();
    const TXmlNodeList indexes = Children(ANodeTable, ".//index");
    TClientDataSet schema;
    bool schemaRead = false;
    for (const TXmlNode& index : indexes.Item) {
        const QStringList items = SplitFieldList(Attr(index, "fieldName"));
        bool uses = false;
        for (const QString& item : items)
            uses = uses || item.toUpper() == field;
        if (!uses)
            continue;
        // The name the index was created under, or the drop would miss it.
        const QString name = GetNodeIndexName(FDialect, index);
        if (!Exists(FCnn.GetSQLStatementCheckIndex(ATableName, name)))
            continue;
        // What the server holds, so that a failed change can make it again as it was.
        if (!schemaRead) {
            FCnn.SelectInto(schema, FCnn.GetSQLStatementIndexSchema(ATableName));
            schemaRead = true;
        }
        TIndexCopy copy;
        copy.Name = name;
        const TField* key = FindFieldEx(&schema, QStringLiteral("Key_name"));
        const TField* column = FindFieldEx(&schema, QStringLiteral("Column_name"));
        const TField* nonUnique = FindFieldEx(&schema, QStringLiteral("Non_unique"));
        const TField* collation = FindFieldEx(&schema, QStringLiteral("Collation"));
        // The rows of this index give its columns in the server's order. Uniqueness and direction
        // come from those rows; the last row decides, and a missing column counts as not unique
        // and ascending.
        for (schema.First(); key && column && !schema.Eof(); schema.Next()) {
            if (key->AsString().compare(name, Qt::CaseInsensitive) != 0)
                continue;
            copy.Columns.append(column->AsString());
            copy.Unique = nonUnique && !nonUnique->IsNull() && nonUnique->AsInteger() == 0;
            copy.Asc = !collation || collation->AsString() == QLatin1String("A");
        }
        // The server listed nothing under the name, so the schema's own fields and unique flag are
        // used.
        if (copy.Columns.isEmpty()) {
            copy.Columns = items;
            copy.Unique = IsTrue(index, "unique");
        }
        FCnn.Execute(QStringLiteral("DROP INDEX ") + Quoted(FDialect, name) + QStringLiteral(" ON ") + Quoted(FDialect, ATableName));
        dropped.append(copy);
    }
    return dropped;
}

// The one kind of new column SQL Server cannot add with a plain ADD to a table that has rows:
// required, with no default, not auto-increment.
bool TDBDdl::IsFilledNotNull(const TXmlNode& ANodeField)
{
    return RequiredByNode(ANodeField) && Attr(ANodeField, "default").isEmpty() && !IsTrue(ANodeField, "autoInc");
}

namespace {

// The value a NOT NULL column added to rows gets where MySQL would give its zero: SQL Server
// takes no zero date, its day 0 is 1900-01-01.
QString ZeroValueMSSQL(const QString& AType)
{
    // For example, varchar and text get '', blob gets 0x (no bytes), and int, longint and decimal
    // get 0.
    const QString type = AType.toLower();
    if (type == QLatin1String("varchar") || type == QLatin1String("text"))
        return QStringLiteral("''");
    if (type == QLatin1String("date") || type == QLatin1String("datetime"))
        return QStringLiteral("'1900-01-01'");
    if (type == QLatin1String("time"))
        return QStringLiteral("'00:00:00'");
    if (type == QLatin1String("blob"))
        return QStringLiteral("0x");
    return QStringLiteral("0");
}

// Only the type and nullability are written, since SQL Server's ALTER COLUMN takes no default or
// identity word.
QString AlterColumnMSSQL(const TDdlDialect& d, const QString& T, const QString& F, const TXmlNode& ANodeField, bool ANotNull)
{
    const QString type = GetSchemaTypeStatement(d, Attr(ANodeField, "type"), TypeSizeOf(d, ANodeField));
    return QStringLiteral("ALTER TABLE ") + Quoted(d, T) + QStringLiteral(" ALTER COLUMN ") + Quoted(d, F) + u' ' + type
           + (ANotNull ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL"));
}

// A name as a Unicode text for the catalog functions (OBJECT_ID and comparisons with sysname):
// quoted as a name first when it is to be parsed as one.
QString NameText(const QString& AName)
{
    return MSSQLUnicodeLiteral(AName);
}

} // namespace

// Opens a transaction only when none is open. Called inside another one, it joins it and leaves
// commit and rollback to the owner. The guard rolls back when the work raises and is dismissed
// after Commit.
void TDBDdl::RunInTransaction(const std::function<void()>& AWork)
{
    // SQL Server changes tables inside a transaction: a step that fails takes back the ones before.
    const bool own = !FCnn.InTransaction();
    if (own)
        FCnn.StartTransaction();
    auto rollback = Finally([&] {
        if (own)
            FCnn.Rollback();
    });
    AWork();
    if (own) {
        FCnn.Commit();
        rollback.Dismiss();
    }
}

void TDBDdl::AddNotNullColumnMSSQL(const QString& T, const TXmlNode& ANodeField)
{
    // SQL Server refuses a NOT NULL column without a default on a table with rows (Msg 4901). The
    // column comes with a DEFAULT of the type's zero, which SQL Server writes into every row it
    // has, and the DEFAULT goes again: the schema names none. No UPDATE fills the rows, since one
    // would fire the table's UPDATE triggers and mark every row as changed for the stores.
    const QString F = Attr(ANodeField, "name");
    // The fill default gets its own name, DF_<table>_<field>_FILL through the dialect, so that the
    // second statement can drop it by name.
    const QString fill = FDialect.ObjectName(QStringLiteral("DF_") + T + u'_' + F + QStringLiteral("_FILL"));
    RunInTransaction([&] {
        FCnn.Execute(QStringLiteral("ALTER TABLE ") + Quoted(FDialect, T) + QStringLiteral(" ADD ") + Quoted(FDialect, F) + u' '
                     + GetSchemaTypeStatement(FDialect, Attr(ANodeField, "type"), TypeSizeOf(FDialect, ANodeField))
                     + QStringLiteral(" NOT NULL CONSTRAINT ") + Quoted(FDialect, fill) + QStringLiteral(" DEFAULT ")
                     + ZeroValueMSSQL(Attr(ANodeField, "type")));
        FCnn.Execute(QStringLiteral("ALTER TABLE ") + Quoted(FDialect, T) + QStringLiteral(" DROP CONSTRAINT ") + Quoted(FDialect, fill));
    });
}

// Runs AAlter with F's default constraint, the table's primary key and its other indexes holding F
// out of the way, then makes them again from what the catalog said before. AAlter is told whether
// F is in the key. When AExecute is given, the drop and make statements go to it instead of the
// connection; the catalog reads always run on ACnn.
void AlterColumnKeepingConstraintsMSSQL(TDataBaseConnection& ACnn, const TDdlDialect& d, const QString& T, const QString& F,
                                        const std::function<void(bool AInKey)>& AAlter,
                                        const std::function<void(const QString&)>& AExecute)
{
    const auto execute = [&](const QString& statement) {
        if (AExecute)
            AExecute(statement);
        else
            ACnn.Execute(statement);
    };
    // SQL Server changes no column of the primary key, nor the type of a column with a DEFAULT
    // constraint (Msg 5074, 4922): both are dropped under the names the catalog gives them and
    // made again as they were, after the change.
    TClientDataSet key;
    ACnn.SelectInto(key, QStringList{QStringLiteral("SELECT kc.name AS KeyName, i.type_desc AS KeyType, c.name AS ColumnName, "
                                                    "ic.is_descending_key AS Descending"),
                                     QStringLiteral("FROM sys.key_constraints kc"),
                                     QStringLiteral("INNER JOIN sys.indexes i ON i.object_id = kc.parent_object_id AND i.index_id = "
                                                    "kc.unique_index_id"),
                                     QStringLiteral("INNER JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = "
                                                    "i.index_id AND ic.key_ordinal > 0"),
                                     QStringLiteral("INNER JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = "
                                                    "ic.column_id"),
                                     QStringLiteral("WHERE kc.type = 'PK' AND kc.parent_object_id = OBJECT_ID(")
                                         + NameText(Quoted(d, T)) + u')',
                                     QStringLiteral("ORDER BY ic.key_ordinal")}
                             .join(kCrLf));
    QString keyName;
    QString keyKind;
    QString keyColumns;
    bool inKey = false;
    // One row per key column in key order. A key on ID ascending and F descending gives keyColumns
    // "ID ASC, F DESC" (names quoted) and sets inKey.
    for (key.First(); !key.Eof(); key.Next()) {
        keyName = key.Fields(0)->AsString();
        keyKind = key.Fields(1)->AsString().compare(QLatin1String("CLUSTERED"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("CLUSTERED")
                      : QStringLiteral("NONCLUSTERED");
        const QString column = key.Fields(2)->AsString();
        inKey = inKey || column.compare(F, Qt::CaseInsensitive) == 0;
        keyColumns += (keyColumns.isEmpty() ? QString() : QStringLiteral(", ")) + Quoted(d, column)
                      + (key.Fields(3)->AsInteger() != 0 ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    }

    TClientDataSet def;
    ACnn.SelectInto(def, QStringList{QStringLiteral("SELECT dc.name AS DefaultName, dc.definition AS Definition"),
                                     QStringLiteral("FROM sys.default_constraints dc"),
                                     QStringLiteral("INNER JOIN sys.columns c ON c.object_id = dc.parent_object_id AND "
                                                    "c.column_id = dc.parent_column_id"),
                                     QStringLiteral("WHERE dc.parent_object_id = OBJECT_ID(") + NameText(Quoted(d, T))
                                         + QStringLiteral(") AND c.name = ") + NameText(F)}
                             .join(kCrLf));
    // A column has at most one default; with none, both texts stay empty and its drop and remake
    // are skipped.
    const QString defaultName = def.IsEmpty() ? QString() : def.Fields(0)->AsString();
    const QString definition = def.IsEmpty() ? QString() : def.Fields(1)->AsString();

    const QString table = Quoted(d, T);
    // Every other index that holds the column, as a key or included (one an older schema made
    // under another name, one a user made, a UNIQUE constraint): dropped and made again as the
    // catalog has it. A filter needs SQL Server 2008 (10).
    const int major = d.ServerMajorVersion > 0 ? d.ServerMajorVersion : TUtil::GetMayorFromVersion(ACnn.ServerVersion());
    TClientDataSet catalog;
    ACnn.SelectInto(catalog,
                    QStringList{QStringLiteral("SELECT i.name AS IndexName, i.is_unique AS IsUnique, i.is_unique_constraint AS "
                                               "IsConstraint, i.type_desc AS IndexType, ")
                                    + (major >= 10 ? QStringLiteral("i.filter_definition") : QStringLiteral("NULL"))
                                    + QStringLiteral(" AS Filter, c.name AS ColumnName, ic.is_descending_key AS Descending, "
                                                     "ic.is_included_column AS Included"),
                                QStringLiteral("FROM sys.indexes i"),
                                QStringLiteral("INNER JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id"),
                                QStringLiteral("INNER JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id"),
                                QStringLiteral("WHERE i.object_id = OBJECT_ID(") + NameText(Quoted(d, T))
                                    + QStringLiteral(") AND i.is_primary_key = 0 AND i.type IN (1, 2)"),
                                QStringLiteral("AND EXISTS (SELECT 1 FROM sys.index_columns ic2 INNER JOIN sys.columns c2 ON c2.object_id = "
                                               "ic2.object_id AND c2.column_id = ic2.column_id"),
                                QStringLiteral("  WHERE ic2.object_id = i.object_id AND ic2.index_id = i.index_id AND c2.name = ")
                                    + NameText(F) + u')',
                                QStringLiteral("ORDER BY i.index_id, ic.is_included_column, ic.key_ordinal, ic.index_column_id")}
                        .join(kCrLf));
    struct TCatalogIndex {
        QString Name;
        bool Unique = false;
        bool Constraint = false;
        bool Clustered = false;
        QString Filter;
        QStringList Key;
        QStringList Included;
    };
    QList<TCatalogIndex> indexes;
    // Rows come ordered by index, so the rows of one index are next to each other. A new name
    // opens an entry, and each row adds either a key column with its direction or an included
    // column.
    for (catalog.First(); !catalog.Eof(); catalog.Next()) {
        const QString name = catalog.Fields(0)->AsString();
        if (indexes.isEmpty() || indexes.last().Name != name) {
            TCatalogIndex index;
            index.Name = name;
            index.Unique = catalog.Fields(1)->AsInteger() != 0;
            index.Constraint = catalog.Fields(2)->AsInteger() != 0;
            index.Clustered = catalog.Fields(3)->AsString().compare(QLatin1String("CLUSTERED"), Qt::CaseInsensitive) == 0;
            index.Filter = catalog.Fields(4)->IsNull() ? QString() : catalog.Fields(4)->AsString();
            indexes.append(index);
        }
        const QString column = Quoted(d, catalog.Fields(5)->AsString());
        if (catalog.Fields(7)->AsInteger() != 0)
            indexes.last().Included.append(column);
        else
            indexes.last().Key.append(column + (catalog.Fields(6)->AsInteger() != 0 ? QStringLiteral(" DESC") : QStringLiteral(" ASC")));
    }
    // A clustered index goes last and comes back first: the others would be rebuilt on each.
    std::stable_sort(indexes.begin(), indexes.end(),
                     [](const TCatalogIndex& a, const TCatalogIndex& b) { return !a.Clustered && b.Clustered; });
    for (const TCatalogIndex& index : std::as_const(indexes)) {
        if (index.Constraint)
            execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT ") + Quoted(d, index.Name));
        else
            execute(QStringLiteral("DROP INDEX ") + Quoted(d, index.Name) + QStringLiteral(" ON ") + table);
    }

    // Dropped in this order: other indexes, then the default, then the key. After AAlter they come
    // back as key first, then indexes, then the default.
    if (!defaultName.isEmpty())
        execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT ") + Quoted(d, defaultName));
    if (inKey)
        execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" DROP CONSTRAINT ") + Quoted(d, keyName));
    AAlter(inKey);
    if (inKey)
        execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD CONSTRAINT ") + Quoted(d, keyName)
                     + QStringLiteral(" PRIMARY KEY ") + keyKind + QStringLiteral(" (") + keyColumns + u')');
    QList<TCatalogIndex> again;
    for (const TCatalogIndex& index : std::as_const(indexes))
        (index.Clustered ? again.prepend(index) : again.append(index));
    for (const TCatalogIndex& index : std::as_const(again)) {
        const QString kind = index.Clustered ? QStringLiteral("CLUSTERED") : QStringLiteral("NONCLUSTERED");
        const QString key = index.Key.join(QStringLiteral(", "));
        // A UNIQUE constraint comes back as a constraint under its name, without INCLUDE or
        // filter. A plain index gets back its INCLUDE columns and, from SQL Server 10 on, its
        // filter.
        if (index.Constraint) {
            execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD CONSTRAINT ") + Quoted(d, index.Name)
                    + QStringLiteral(" UNIQUE ") + kind + QStringLiteral(" (") + key + u')');
            continue;
        }
        QString create = QStringLiteral("CREATE ") + (index.Unique ? QStringLiteral("UNIQUE ") : QString()) + kind
                         + QStringLiteral(" INDEX ") + Quoted(d, index.Name) + QStringLiteral(" ON ") + table
                         + QStringLiteral(" (") + key + u')';
        if (!index.Included.isEmpty())
            create += QStringLiteral(" INCLUDE (") + index.Included.join(QStringLiteral(", ")) + u')';
        if (!index.Filter.isEmpty())
            create += QStringLiteral(" WHERE ") + index.Filter;
        execute(create);
    }
    if (!defaultName.isEmpty())
        execute(QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD CONSTRAINT ") + Quoted(d, defaultName)
                     + QStringLiteral(" DEFAULT ") + definition + QStringLiteral(" FOR ") + Quoted(d, F));
}

// Name of the column's default constraint, or empty when it has none.
QString GetColumnDefaultNameMSSQL(TDataBaseConnection& ACnn, const TDdlDialect& d, const QString& T, const QString& F)
{
    TClientDataSet def;
    ACnn.SelectInto(def, QStringList{QStringLiteral("SELECT dc.name AS DefaultName"), QStringLiteral("FROM sys.default_constraints dc"),
                                     QStringLiteral("INNER JOIN sys.columns c ON c.object_id = dc.parent_object_id AND "
                                                    "c.column_id = dc.parent_column_id"),
                                     QStringLiteral("WHERE dc.parent_object_id = OBJECT_ID(") + NameText(Quoted(d, T))
                                         + QStringLiteral(") AND c.name = ") + NameText(F)}
                             .join(kCrLf));
    return def.IsEmpty() ? QString() : def.Fields(0)->AsString();
}

void TDBDdl::AlterColumnMSSQL(const TXmlNode& ANodeTable, const QString& T, const QString& F, const TXmlNode& ANodeField)
{
    // All in one transaction: a change that fails takes back the drops before it.
    RunInTransaction([&] {
        // The schema's indexes on F dropped here are not put back in this step:
        // CreateUpdateTable's index pass makes every missing one after the fields. The catalog
        // step then deals with any other index, key or default that still holds F.
        DropFieldIndexes(ANodeTable, T, F);
        AlterColumnKeepingConstraintsMSSQL(FCnn, FDialect, T, F, [&](bool inKey) {
            // A column of the key stays NOT NULL, or the key could not be made again.
            FCnn.Execute(::AlterColumnMSSQL(FDialect, T, F, ANodeField, RequiredByNode(ANodeField) || inKey));
        });
    });
}

// Tries every index even after one fails. The failures come back as lines to add to the message of
// the error being raised, so that error stays the one reported.
QString TDBDdl::PutBackIndexes(const QString& ATableName, const QList<TIndexCopy>& AIndexes)
{
    QString failures;
    for (const TIndexCopy& index : AIndexes) {
        try {
            FCnn.Execute(::GetSqlCreateIndexStatement(FDialect, ATableName, index.Name, index.Columns, index.Unique, index.Asc));
        } catch (const Exception& e) {
            failures += QStringLiteral("\r\nIndex \"%1\" (fields \"%2\") could not be put back: %3")
                            .arg(index.Name, index.Columns.join(QStringLiteral(", ")), e.Message());
        }
    }
    return failures;
}

namespace {

// A trigger's text without what the server may change: the words up to TRIGGER (SQL Server
// keeps CREATE, ALTER or CREATE OR ALTER as it was sent), CRs and the blanks around it.
QString TriggerBody(const QString& AText, const QString& AAfter)
{
    // With AAfter "TRIGGER", "CREATE TRIGGER t AFTER INSERT ..." gives "t AFTER INSERT ..."; when
    // AAfter is not found, the whole text is kept.
    const qsizetype at = AText.indexOf(AAfter, 0, Qt::CaseInsensitive);
    QString body = at < 0 ? AText : AText.mid(at + AAfter.size());
    body.remove(u'\r');
    return body.trimmed();
}

// Timing and event of trigger slots 0 to 3, in ApplyTriggers' order; only the MySQL comparison
// reads them.
const char* const kTimings[] = {"BEFORE", "AFTER", "AFTER", "AFTER"};
const char* const kEvents[] = {"INSERT", "INSERT", "UPDATE", "DELETE"};

} // namespace

// Looks the trigger up by name and, when found, returns it in a form to compare with. MySQL gives
// table, upper-cased timing and event, and body, one per line. SQL Server gives table and the text
// after the word TRIGGER. AExists tells a found trigger from an empty text, and only the first row
// is read.
QString TDBDdl::ExistingTrigger(const QString& ATriggerName, bool& AExists)
{
    TClientDataSet ds;
    if (FDialect.Driver == drMySQL)
        FCnn.SelectInto(ds,
                        QStringLiteral("SELECT EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_STATEMENT "
                                       "FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() AND TRIGGER_NAME = {0:s}"),
                        {Variant(ATriggerName)});
    else
        FCnn.SelectInto(ds, QStringList{QStringLiteral("SELECT o.name AS TableName, m.definition AS Definition"),
                                        QStringLiteral("FROM sys.triggers t"),
                                        QStringLiteral("INNER JOIN sys.sql_modules m ON m.object_id = t.object_id"),
                                        QStringLiteral("INNER JOIN sys.objects o ON o.object_id = t.parent_id"),
                                        QStringLiteral("WHERE t.name = ") + NameText(ATriggerName)}
                                .join(kCrLf));
    AExists = !ds.IsEmpty();
    if (!AExists)
        return QString();
    if (FDialect.Driver == drMySQL)
        return ds.Fields(0)->AsString() + u'\n' + ds.Fields(1)->AsString().toUpper() + u' ' + ds.Fields(2)->AsString().toUpper()
               + u'\n' + TriggerBody(ds.Fields(3)->AsString(), QString());
    return ds.Fields(0)->AsString() + u'\n' + TriggerBody(ds.Fields(1)->AsString(), QStringLiteral("TRIGGER"));
}

void TDBDdl::ApplyTriggers(const QString& T, bool vorn, bool replication)
{
    // Brings the table's four trigger slots in line with the vorn and replication flags. An
    // unwanted trigger is dropped, a missing one is created, and one whose server text differs is
    // replaced; an equal one is left alone, so a rerun changes nothing.
    for (int i = 0; i < 4; ++i) {
        const QString name = TriggerName(FDialect.Driver, T, i);
        if (i == 0 && FDialect.Driver == drMSSQL && (vorn || replication)) {
            // SQL Server gives UUID a default instead of a before-insert trigger. The names go
            // quoted as names first, then as texts for OBJECT_ID.
            const QString df = GetUUIDDefaultName(FDialect, T);
            TClientDataSet ds;
            FCnn.SelectInto(ds, QStringList{QStringLiteral("SELECT 1"), QStringLiteral("FROM sys.objects o"),
                                            QStringLiteral("INNER JOIN sys.objects t on t.object_id = o.parent_object_id"),
                                            QStringLiteral("WHERE o.object_id = OBJECT_ID(") + NameText(Quoted(FDialect, df)) + u')',
                                            QStringLiteral("AND t.object_id = OBJECT_ID(") + NameText(Quoted(FDialect, T)) + u')'}
                                    .join(kCrLf));
            // The default is added only when no object of that name belongs to this table.
            if (ds.IsEmpty())
                FCnn.Execute(QStringLiteral("ALTER TABLE [dbo].") + Quoted(FDialect, T) + QStringLiteral(" ADD CONSTRAINT ")
                             + Quoted(FDialect, df) + QStringLiteral(" \r\nDEFAULT (newid()) FOR [UUID]"));
        }
        const QString wanted = GetWantedTriggerStatement(FDialect, T, i, vorn, replication);
        bool exists = false;
        const QString existing = ExistingTrigger(name, exists);
        if (wanted.isEmpty()) {
            if (exists)
                FCnn.Execute(QStringLiteral("DROP TRIGGER ") + Quoted(FDialect, name));
            continue;
        }
        if (!exists) {
            FCnn.Execute(wanted);
            continue;
        }
        // Compared as the server keeps it: MySQL its table, timing, event and body; SQL Server
        // its table and text after the word TRIGGER.
        bool same = false;
        if (FDialect.Driver == drMySQL) {
            // The body follows the header, whose names may hold any words. MySQL may show the
            // body's literals as sent or as they read (a backslash not doubled): both are the same.
            const QString head = QStringLiteral("CREATE TRIGGER ") + Quoted(FDialect, name) + u' ' + QLatin1String(kTimings[i])
                                 + u' ' + QLatin1String(kEvents[i]) + QStringLiteral(" ON ") + Quoted(FDialect, T)
                                 + QStringLiteral("\r\nFOR EACH ROW ");
            const QString prefix = T + u'\n' + QLatin1String(kTimings[i]) + u' ' + QLatin1String(kEvents[i]) + u'\n';
            // Both fixed forms of the wanted text are tried; either one matching counts as the
            // same trigger.
            for (const QString& text : {FCnn.GetFixedStatement(wanted), FCnn.GetFixedStatement(TUserSQL{wanted})}) {
                // The known header is cut off; a text that does not start with it is cut after FOR
                // EACH ROW.
                const QString body = text.startsWith(head) ? TriggerBody(text.mid(head.size()), QString())
                                                           : TriggerBody(text, QStringLiteral("FOR EACH ROW "));
                same = same || prefix + body == existing;
            }
        } else {
            same = T + u'\n' + TriggerBody(FCnn.GetFixedStatement(wanted), QStringLiteral("TRIGGER")) == existing;
        }
        if (same)
            continue;
        if (FDialect.Driver == drMSSQL) {
            // ALTER TRIGGER swaps the text at once.
            FCnn.Execute(QStringLiteral("ALTER") + wanted.mid(QStringLiteral("CREATE").size()));
            continue;
        }
        const QString version = FCnn.ServerVersion();
        if (version.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive) && TUtil::GetMayorFromVersion(version) >= 10) {
            // MariaDB replaces a trigger in one statement: the table has one at every moment, also
            // when the run stops right there.
            FCnn.Execute(QStringLiteral("CREATE OR REPLACE") + wanted.mid(QStringLiteral("CREATE").size()));
            continue;
        }
        // MySQL replaces a trigger only by dropping it: the table stays locked from the drop to
        // the new trigger, so every write of the store waits and is recorded.
        FCnn.Execute(QStringLiteral("LOCK TABLES ") + Quoted(FDialect, T) + QStringLiteral(" WRITE"));
        // UNLOCK TABLES runs when this step ends, also when the drop or the create raises.
        const auto unlock = Finally([this] { FCnn.Execute(QStringLiteral("UNLOCK TABLES")); });
        FCnn.Execute(QStringLiteral("DROP TRIGGER ") + Quoted(FDialect, name));
        FCnn.Execute(wanted);
    }
}

// Brings one table element to the server: it validates the fields, creates the table or updates
// its columns, adds missing indexes, then sets the triggers. ACurrentTables are the server's table
// names; AMax and APosition are used only for the progress event.
void TDBDdl::CreateUpdateTable(const TXmlNode& ANodeTable, int AMax, int APosition, const QStringList& ACurrentTables,
                               const TCreateUpdateDataBaseEvent& AEvent)
{
    const QString name = Attr(ANodeTable, "name");
    if (name.trimmed().isEmpty())
        throw Exception(QStringLiteral("Schema file: a \"table\" element has no \"name\""));
    const TXmlNodeList fields = Children(ANodeTable, ".//field");
    // Bad definitions stop the step before anything of the table is touched.
    for (const TXmlNode& field : fields.Item) {
        const QString fieldName = Attr(field, "name");
        const QString type = Attr(field, "type");
        if (fieldName.trimmed().isEmpty())
            throw Exception(QStringLiteral("Schema file: table \"%1\" has a \"field\" element without \"name\"").arg(name));
        if (!IsSchemaType(type))
            throw Exception(QStringLiteral("Schema file: table \"%1\", field \"%2\": unknown column type \"%3\"")
                                .arg(name, fieldName, type));
        // The call checks the size and raises on a bad one; its result is not needed here.
        if (IsVarchar(type))
            GetNodeVarcharSize(FDialect, field);
    }

    bool isNew = true;
    for (const QString& current : ACurrentTables)
        isNew = isNew && current.compare(name, Qt::CaseInsensitive) != 0;
    // On servers that tell letter cases apart only the server's spelling reaches the table.
    const QString T = ResolveTableName(name, ACurrentTables);

    Report(AEvent, AMax, APosition, QStringLiteral("Check table: ") + T);
    const bool vorn = IsTrue(ANodeTable, "vorn");
    // Replication triggers need both vornReplication="true" on the table and the connection's
    // VornReplication parameter written as "True".
    const bool replication = IsTrue(ANodeTable, "vornReplication") && FCnn.Params()
                             && FCnn.Params()->UserParamValue(QStringLiteral("VornReplication")) == QLatin1String("True");

    QString context;  // what the statement that runs belongs to, for the error
    try {
        // A table not on the server is created whole from the element; its indexes and triggers
        // follow below, as for an existing table.
        if (isNew) {
            Report(AEvent, AMax, APosition, QStringLiteral("Creating table ") + T);
            FCnn.Execute(GetSqlCreateTableStatement(FDialect, T, ANodeTable));
        } else {
            TClientDataSet ds;
            // WHERE 1=0 reads no rows but still gives the fields whose type, size and Required
            // flag IsFieldChanged compares.
            FCnn.SelectInto(ds, QStringLiteral("SELECT * FROM ") + Quoted(FDialect, T) + QStringLiteral(" WHERE 1=0"));
            for (const TXmlNode& field : fields.Item) {
                const QString F = Attr(field, "name");
                const TField* existing = FindFieldEx(&ds, F);
                context = QStringLiteral("field \"%1\"").arg(F);
                if (!existing) {
                    Report(AEvent, AMax, APosition, QStringLiteral("Updating table ") + T + QStringLiteral(". Add field: ") + F);
                    // On SQL Server a required column without a default goes through
                    // AddNotNullColumnMSSQL; any other new column is a plain ADD.
                    if (FDialect.Driver == drMSSQL && IsFilledNotNull(field))
                        AddNotNullColumnMSSQL(T, field);
                    else
                        FCnn.Execute(::GetSqlAlterTableAddColumnStatement(FDialect, T, field));
                } else if (IsFieldChanged(FDialect, *existing, field)) {
                    Report(AEvent, AMax, APosition, QStringLiteral("Updating table ") + T + QStringLiteral(". Alter field: ") + F);
                    if (FDialect.Driver == drMSSQL) {
                        // The server's spelling of the column is passed on, for the catalog
                        // lookups by name.
                        AlterColumnMSSQL(ANodeTable, T, existing->FieldName(), field);
                        continue;
                    }
                    // On other engines the indexes on the field are dropped before the modify and,
                    // if it fails, made again so the table keeps them.
                    const QList<TIndexCopy> dropped = DropFieldIndexes(ANodeTable, T, F);
                    try {
                        RunColumnChange(FCnn, [&] { FCnn.Execute(::GetSqlAlterTableModifyColumnStatement(FDialect, T, field)); });
                    } catch (Exception& e) {
                        // The column stays as it was: so must its indexes.
                        e.SetMessage(e.Message() + PutBackIndexes(T, dropped));
                        throw;
                    }
                }
            }
        }

        const TXmlNodeList indexes = Children(ANodeTable, ".//index");
        for (const TXmlNode& index : indexes.Item) {
            const QString indexName = GetNodeIndexName(FDialect, index);
            const QString fieldList = Attr(index, "fieldName");
            context = QStringLiteral("index \"%1\" (fields \"%2\")").arg(indexName, SplitFieldList(fieldList).join(QStringLiteral(", ")));
            // Creates missing indexes only, all ascending; an index that already exists under its
            // name is neither compared nor changed.
            if (!Exists(FCnn.GetSQLStatementCheckIndex(T, indexName)))
                FCnn.Execute(::GetSqlCreateIndexStatement(FDialect, T, indexName, fieldList, IsTrue(index, "unique"), true));
        }

        context = QStringLiteral("replication triggers");
        ApplyTriggers(T, vorn, replication);
    } catch (Exception& e) {
        // The message becomes, for example, Table "Orders", field "Code": followed by the server's
        // message. A failure while creating the table has no context, so only the table is named.
        e.SetMessage(QStringLiteral("Table \"%1\"").arg(T) + (context.isEmpty() ? QString() : QStringLiteral(", ") + context)
                     + QStringLiteral(": ") + e.Message());
        throw;
    }
}
