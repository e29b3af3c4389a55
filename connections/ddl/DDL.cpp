#include "connections/ddl/DDL.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "connections/triggers/Triggers.h"
#include "platform/dataset/ClientDataSet.h"

namespace {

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

int SizeOf(const TXmlNode& node)
{
    return Attr(node, "size").trimmed().toInt();
}

QString Quoted(const TDdlDialect& d, const QString& name)
{
    return d.Prefix + name + d.Suffix;
}

TXmlNodeList Children(const TXmlNode& node, const char* xpath)
{
    TXmlNodeList list;
    node.SelectNodes(QString::fromLatin1(xpath), &list);
    return list;
}

bool RequiredByNode(const TXmlNode& field)
{
    // Any "pk" makes the column NOT NULL when it is created; the comparison must agree, or the
    // column would be altered again on every install.
    return IsTrue(field, "notNull") || field.HasAttribute(QStringLiteral("pk"));
}

} // namespace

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

TDdlDialect TDdlDialect::Of(TDataBaseConnection& cnn)
{
    TDdlDialect d;
    d.Prefix = cnn.Prefix();
    d.Suffix = cnn.Suffix();
    d.Driver = cnn.Driver();
    d.IdentifierMaxLength = cnn.IdentifierMaxLength();
    if (d.Driver == drMSSQL)
        d.ServerMajorVersion = TUtil::GetMayorFromVersion(cnn.ServerVersion());
    return d;
}

QString GetSchemaTypeStatement(const TDdlDialect& d, const QString& AType, int ASize)
{
    const QString type = AType.toLower();
    const bool mysql = d.Driver == drMySQL;
    const bool mssql = d.Driver == drMSSQL;
    const bool oldMSSQL = mssql && d.ServerMajorVersion < 10;
    if (type == QLatin1String("varchar"))
        return QStringLiteral("VARCHAR(%1)").arg(ASize);
    if (type == QLatin1String("int"))
        return QStringLiteral("INT");
    if (type == QLatin1String("longint"))
        return mysql || mssql ? QStringLiteral("BIGINT") : QStringLiteral("INT");
    if (type == QLatin1String("decimal"))
        return QStringLiteral("DECIMAL(20,6)");
    if (type == QLatin1String("date"))
        return oldMSSQL ? QStringLiteral("DATETIME") : QStringLiteral("DATE");
    if (type == QLatin1String("time")) {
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
        switch (ASize) {
        case 8: return QStringLiteral("TINYTEXT");
        case 24: return QStringLiteral("MEDIUMTEXT");
        case 32: return QStringLiteral("LONGTEXT");
        default: return QStringLiteral("TEXT");
        }
    }
    return QString();
}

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

QStringList SplitFieldList(const QString& AText)
{
    QStringList items = AText.split(u',');
    for (QString& item : items)
        item = item.trimmed();
    return items;
}

QString GetNodeFieldDefStatement(const TDdlDialect& d, const TXmlNode& ANodeField)
{
    const QString name = Attr(ANodeField, "name");
    const QString type = Attr(ANodeField, "type");
    const QString sqlType = GetSchemaTypeStatement(d, type, SizeOf(ANodeField));
    if (sqlType.isEmpty())
        throw Exception(QStringLiteral("Unknown column type \"%1\" of field \"%2\"").arg(type, name));
    QString text = Quoted(d, name) + u' ' + sqlType;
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
    if (!keys.isEmpty()) {
        text += QStringLiteral("PRIMARY KEY (") + keys.mid(2) + u')' + kCrLf;
    } else {
        text.chop(3);
        text += kCrLf;
    }
    return text;
}

QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeTable)
{
    return TUtil::FormatSQL(QStringLiteral("CREATE TABLE [{0}] (\r\n{1:nfq}){2};"),
                            {Variant(ATableName), Variant(GetNodeFieldsDefStatement(d, ANodeTable)),
                             Variant(d.Driver == drMySQL ? QStringLiteral("ENGINE=InnoDB") : QString())});
}

QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField)
{
    const QString def = GetNodeFieldDefStatement(d, ANodeField);
    switch (d.Driver) {
    case drMSSQL: return QStringLiteral("ALTER TABLE [") + ATableName + QStringLiteral("] ADD ") + def;
    case drMySQL:
    case drSQLite: return QStringLiteral("ALTER TABLE [") + ATableName + QStringLiteral("] ADD COLUMN ") + def;
    default: return QString();
    }
}

QString GetSqlAlterTableModifyColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField)
{
    switch (d.Driver) {
    case drMSSQL: {
        const QString name = Attr(ANodeField, "name");
        const QString type = Attr(ANodeField, "type");
        const QString sqlType = GetSchemaTypeStatement(d, type, SizeOf(ANodeField));
        if (sqlType.isEmpty())
            throw Exception(QStringLiteral("Unknown column type \"%1\" of field \"%2\"").arg(type, name));
        return QStringLiteral("ALTER TABLE [") + ATableName + QStringLiteral("] ALTER COLUMN ") + Quoted(d, name)
               + u' ' + sqlType + (RequiredByNode(ANodeField) ? QStringLiteral(" NOT NULL") : QStringLiteral(" NULL"));
    }
    case drMySQL:
    case drSQLite:
        return QStringLiteral("ALTER TABLE [") + ATableName + QStringLiteral("] MODIFY COLUMN ")
               + GetNodeFieldDefStatement(d, ANodeField);
    default: return QString();
    }
}

QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QString& AField)
{
    QString name = QStringLiteral("IX");
    if (!ATable.isEmpty())
        name += u'_' + ATable;
    for (const QString& item : SplitFieldList(AField))
        name += u'_' + item;
    return name.left(d.IdentifierMaxLength).toUpper();
}

QString GetNodeIndexName(const TDdlDialect& d, const TXmlNode& ANodeIndex)
{
    const QString name = Attr(ANodeIndex, "indexName");
    if (name.isEmpty())
        return GetIndexName(d, QString(), Attr(ANodeIndex, "fieldName"));
    return name.left(d.IdentifierMaxLength).toUpper();
}

QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QString& fieldList, bool unique, bool asc)
{
    const bool mssql = d.Driver == drMSSQL;
    const QString word = unique && !(mssql && d.ServerMajorVersion < 10) ? QStringLiteral("UNIQUE") : QString();
    const QString direction = asc ? QStringLiteral("ASC") : QStringLiteral("DESC");
    const QStringList items = SplitFieldList(fieldList);
    QString columns;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            columns += QStringLiteral(", ");
        columns += (Quoted(d, items[i]) + u' ' + direction).trimmed();
    }
    QString text = QStringLiteral("CREATE ") + word + QStringLiteral(" INDEX ") + Quoted(d, indexName)
                   + QStringLiteral(" ON ") + Quoted(d, tableName) + QStringLiteral("( ") + columns + QStringLiteral(" )");
    if (unique && mssql && d.ServerMajorVersion >= 10) {
        text += kCrLf + QStringLiteral("WHERE");
        for (const QString& item : items)
            text += QStringLiteral(" (") + Quoted(d, item) + QStringLiteral(" IS NOT NULL) AND");
        text.chop(4);
    }
    return text;
}

bool IsFieldChanged(const TField& AField, const TXmlNode& ANodeField)
{
    if (AField.FieldName() == QLatin1String("ID"))
        return false;
    if (RequiredByNode(ANodeField) != AField.Required)
        return true;
    const QString type = Attr(ANodeField, "type");
    if (FieldTypeToSchemaType(AField.DataType()).compare(type, Qt::CaseInsensitive) != 0)
        return true;
    if (type.compare(QLatin1String("varchar"), Qt::CaseInsensitive) == 0 && SizeOf(ANodeField) != AField.Size())
        return true;
    return false;
}

// --- TDBDdl ---------------------------------------------------------------------------------

TDBDdl::TDBDdl(TDataBaseConnection& cnn) : FCnn(cnn), FDialect(TDdlDialect::Of(cnn)) {}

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

void TDBDdl::Report(const TCreateUpdateDataBaseEvent& AEvent, int AMax, int APosition, const QString& AText) const
{
    if (AEvent)
        AEvent(AMax, APosition, AText);
}

bool TDBDdl::Exists(const QString& ACheckStatement)
{
    TClientDataSet ds;
    FCnn.SelectInto(ds, ACheckStatement);
    return !ds.IsEmpty();
}

void TDBDdl::DropFieldIndexes(const TXmlNode& ANodeTable, const QString& ATableName, const QString& AFieldName)
{
    const QString field = AFieldName.toUpper();
    const TXmlNodeList indexes = Children(ANodeTable, ".//index");
    for (const TXmlNode& index : indexes.Item) {
        const QStringList items = SplitFieldList(Attr(index, "fieldName"));
        bool uses = false;
        for (const QString& item : items)
            uses = uses || item.toUpper() == field;
        if (!uses)
            continue;
        // The name the index was created under, or the drop would miss it.
        const QString name = GetNodeIndexName(FDialect, index);
        if (Exists(FCnn.GetSQLStatementCheckIndex(ATableName, name)))
            FCnn.Execute(QStringLiteral("DROP INDEX [{0}] ON [{1}]"), {Variant(name), Variant(ATableName)});
    }
}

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
        if (GetSchemaTypeStatement(FDialect, type, SizeOf(field)).isEmpty())
            throw Exception(QStringLiteral("Schema file: table \"%1\", field \"%2\": unknown column type \"%3\"")
                                .arg(name, fieldName, type));
    }

    bool isNew = true;
    for (const QString& current : ACurrentTables)
        isNew = isNew && current.compare(name, Qt::CaseInsensitive) != 0;
    // On servers that tell letter cases apart only the server's spelling reaches the table.
    const QString T = ResolveTableName(name, ACurrentTables);

    Report(AEvent, AMax, APosition, QStringLiteral("Check table: ") + T);
    for (const QString& prefix : TriggerPrefixes) {
        const QString trigger = prefix + T;
        if (Exists(FCnn.GetSQLStatementCheckTrigger(T, trigger)))
            FCnn.Execute(QStringLiteral("DROP TRIGGER [{0}];"), {Variant(trigger)});
    }

    const bool vorn = IsTrue(ANodeTable, "vorn");
    const bool replication = IsTrue(ANodeTable, "vornReplication") && FCnn.Params()
                             && FCnn.Params()->UserParamValue(QStringLiteral("VornReplication")) == QLatin1String("True");
    auto createTriggers = [&] {
        if (!vorn && !replication)
            return;
        for (int i = 0; i < 4; ++i) {
            if (i == 0 && FDialect.Driver == drMSSQL) {
                TClientDataSet ds;
                FCnn.SelectInto(ds, QStringList{QStringLiteral("SELECT 1"), QStringLiteral("FROM sys.objects o"),
                                                QStringLiteral("INNER JOIN sys.objects t on t.object_id = o.parent_object_id"),
                                                QStringLiteral("WHERE o.object_id = OBJECT_ID('[DF_{0}_UUID]')"),
                                                QStringLiteral("AND t.object_id = OBJECT_ID('[{0}]')")},
                                {Variant(T)});
                if (ds.IsEmpty())
                    FCnn.Execute(TUtil::ConcatLn({QStringLiteral("ALTER TABLE [dbo].[{0}] ADD CONSTRAINT [DF_{0}_UUID] "),
                                                  QStringLiteral("DEFAULT (newid()) FOR [UUID]")}),
                                 {Variant(T)});
                continue;
            }
            FCnn.Execute(GetTriggerStatement(FDialect.Driver, T, i, vorn, replication));
        }
    };

    bool exists = !isNew;
    QString column;  // the field whose statement runs
    try {
        if (isNew) {
            Report(AEvent, AMax, APosition, QStringLiteral("Creating table ") + T);
            FCnn.Execute(GetSqlCreateTableStatement(FDialect, T, ANodeTable));
            exists = true;
        } else {
            TClientDataSet ds;
            FCnn.SelectInto(ds, QStringLiteral("SELECT * FROM [{0}] WHERE 1=0"), {Variant(T)});
            for (const TXmlNode& field : fields.Item) {
                const QString F = Attr(field, "name");
                const TField* existing = FindFieldEx(&ds, F);
                column = F;
                if (!existing) {
                    Report(AEvent, AMax, APosition, QStringLiteral("Updating table ") + T + QStringLiteral(". Add field: ") + F);
                    FCnn.Execute(::GetSqlAlterTableAddColumnStatement(FDialect, T, field));
                } else if (IsFieldChanged(*existing, field)) {
                    Report(AEvent, AMax, APosition, QStringLiteral("Updating table ") + T + QStringLiteral(". Alter field: ") + F);
                    DropFieldIndexes(ANodeTable, T, F);
                    FCnn.Execute(::GetSqlAlterTableModifyColumnStatement(FDialect, T, field));
                }
            }
            column.clear();
        }

        const TXmlNodeList indexes = Children(ANodeTable, ".//index");
        for (const TXmlNode& index : indexes.Item) {
            const QString indexName = GetNodeIndexName(FDialect, index);
            if (!Exists(FCnn.GetSQLStatementCheckIndex(T, indexName)))
                FCnn.Execute(::GetSqlCreateIndexStatement(FDialect, T, indexName, Attr(index, "fieldName"),
                                                          IsTrue(index, "unique"), true));
        }
    } catch (Exception& e) {
        // The triggers went at the start of the step: without them the ERP's writes to the table
        // would go unrecorded for replication until a later run gets through.
        QString triggers;
        if (exists) {
            try {
                createTriggers();
            } catch (const Exception& t) {
                triggers = QStringLiteral("\r\nIts replication triggers could not be put back: ") + t.Message();
            }
        }
        e.SetMessage(QStringLiteral("Table \"%1\"").arg(T)
                     + (column.isEmpty() ? QString() : QStringLiteral(", field \"%1\"").arg(column)) + QStringLiteral(": ")
                     + e.Message() + triggers);
        throw;
    }
    createTriggers();
}
