#include "connections/tabledefs/TableDefs.h"

#include "common/datasets/DataSets.h"
#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"

#include <memory>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

void Log(const QString& text, TLogLevel level)
{
    if (GlobalLogger)
        GlobalLogger->Log(text, level);
}

QString Quoted(const TDdlDialect& d, const QString& name)
{
    return QuoteIdentifier(name, d.Prefix, d.Suffix, d.Driver);
}

bool IsUUIDName(const QString& name)
{
    return name.compare(QLatin1String("UUID"), Qt::CaseInsensitive) == 0;
}

int GuidSize(const TFieldDef& def)
{
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
    return def.Size > 0 ? def.Size : 38;
}

// The kind of type a definition's column gets, for comparing an existing column with its
// target: the schema types of the install, plus the kinds only data sets have.
QString SchemaTypeOf(TFieldType type)
{
    const QString kind = FieldTypeToSchemaType(type);
    if (!kind.isEmpty())
        return kind;
    switch (type) {
    case ftGuid: return QStringLiteral("varchar");
    case ftTypedBinary: case ftVariant: return QStringLiteral("blob");
    default: return QString();
    }
}

int VarcharSize(const TFieldDef& def)
{
    return def.DataType == ftGuid ? GuidSize(def) : def.Size;
}

// DECIMAL(p,s): at least six decimals and twenty digits, and never fewer integer digits than the
// definition has (an unsigned BIGINT has twenty), within the engine's largest precision.
QString DecimalTypeStatement(const TDdlDialect& d, const TFieldDef& def)
{
    const int integerDigits = qMax(0, def.Precision - qMax(def.Size, 0));
    int scale = qMax(def.Size, 6);
    int precision = qMax(qMax(def.Precision, 20), integerDigits + scale);
    const int maxPrecision = d.Driver == drMySQL ? 65 : d.Driver == drMSSQL ? 38 : 0;
    const int maxScale = d.Driver == drMySQL ? 30 : maxPrecision;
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

TDdlDialect TextDialect(TDriverOption driver)
{
    TDdlDialect d;
    d.Driver = driver;
    switch (driver) {
    case drMySQL:
        d.Prefix = d.Suffix = QStringLiteral("`");
        d.IdentifierMaxLength = 64;
        break;
    case drMSSQL:
        d.Prefix = QStringLiteral("[");
        d.Suffix = QStringLiteral("]");
        d.IdentifierMaxLength = 128;
        break;
    case drSQLite:
        d.Prefix = QStringLiteral("[");
        d.Suffix = QStringLiteral("]");
        break;
    default:
        d.Prefix = d.Suffix = QStringLiteral("\"");
        break;
    }
    return d;
}

TDdlDialect TextDialect(const TDataBaseConnection& cnn)
{
    TDdlDialect d;
    d.Prefix = cnn.Prefix();
    d.Suffix = cnn.Suffix();
    d.Driver = cnn.Driver();
    d.IdentifierMaxLength = cnn.IdentifierMaxLength();
    return d;
}

QString GetFieldDefTypeStatement(const TDdlDialect& d, const TFieldDef& def)
{
    const bool ib = d.Driver == drInterbase;
    const bool mysql = d.Driver == drMySQL;
    const bool mssql = d.Driver == drMSSQL;
    const bool sqlite = d.Driver == drSQLite;
    switch (def.DataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar:
        return QStringLiteral("VARCHAR(%1) ").arg(def.Size);
    case ftGuid:
        return QStringLiteral("VARCHAR(%1) ").arg(GuidSize(def));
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
    case ftTime:
        if (mysql)
            return QStringLiteral("TIME(3) ");
        return mssql ? QStringLiteral("TIME(7) ") : QStringLiteral("TIME ");
    case ftDateTime: case ftTimeStamp:
        return mysql ? QStringLiteral("DATETIME(3) ") : QStringLiteral("DATETIME ");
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

bool IsFieldDefNotNull(const TFieldDef& def)
{
    return (def.Required && def.Name != QLatin1String("ID")) || IsUUIDName(def.Name);
}

QString GetFieldDefStatement(const TDdlDialect& d, const TFieldDef& def)
{
    return Quoted(d, def.Name) + u' ' + GetFieldDefTypeStatement(d, def)
           + (IsFieldDefNotNull(def) ? QStringLiteral("NOT NULL") : QStringLiteral("NULL"));
}

QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDefs& AFieldDefs)
{
    QString block;
    QString key;
    for (int i = 0; i < AFieldDefs.Count(); ++i) {
        const TFieldDef& def = AFieldDefs[i];
        block += GetFieldDefStatement(d, def) + u',' + kCrLf;
        if (key.isEmpty() && IsUUIDName(def.Name))
            key = def.Name;
    }
    block.chop(3);
    block += kCrLf;
    static const QStringList unkeyed = {QStringLiteral("VORN"), QStringLiteral("VORNSTANDBY"), QStringLiteral("VORN_TMP"),
                                        QStringLiteral("VORNSTANDBY_TMP")};
    if (!key.isEmpty() && !unkeyed.contains(ATableName.toUpper()))
        block += QStringLiteral(", PRIMARY KEY (") + key + u')';
    const QString clause = d.Driver == drMySQL ? QStringLiteral(" ENGINE=InnoDB") : QString();
    return QStringLiteral("CREATE TABLE ") + Quoted(d, ATableName) + QStringLiteral(" (\r\n") + block + u')' + clause;
}

QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDef& AFieldDef)
{
    // A column added to a filled table must admit NULL.
    const QString def = GetFieldDefStatement(d, AFieldDef).remove(QStringLiteral("NOT NULL"));
    switch (d.Driver) {
    case drInterbase:
    case drMSSQL: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD ") + def;
    case drMySQL:
    case drSQLite: return QStringLiteral("ALTER TABLE ") + Quoted(d, ATableName) + QStringLiteral(" ADD COLUMN ") + def;
    default: return QString();
    }
}

QString GetSqlAlterTableDropColumnStatement(const TDdlDialect& d, const QString& tableName, const QString& fieldName)
{
    const QString drop = d.Driver == drInterbase ? QStringLiteral(" DROP ") : QStringLiteral(" DROP COLUMN ");
    return QStringLiteral("ALTER TABLE ") + Quoted(d, tableName) + drop + Quoted(d, fieldName);
}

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

void TDBTableDefs::CreateTable(const QString& tableName, const TFieldDefs& fieldDefs)
{
    FCnn.Execute(GetSqlCreateTableStatement(tableName, fieldDefs));
}

void TDBTableDefs::ExecuteAndLog(const QString& statement)
{
    FCnn.Execute(statement);
    Log(FCnn.GetFixedStatement(statement), llNormal);
}

qint64 TDBTableDefs::RowCount(const QString& tableName)
{
    return TUtil::VarToInt64(FCnn.ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM ") + FCnn.QuoteName(tableName)));
}

void TDBTableDefs::CopyRows(const QString& AFrom, const QString& ATo, const TFieldDefs& ADefs)
{
    QString columns;
    for (int i = 0; i < ADefs.Count(); ++i)
        columns += FCnn.QuoteName(ADefs[i].Name) + QStringLiteral(", ");
    columns.chop(2);
    ExecuteAndLog(QStringLiteral("INSERT INTO ") + FCnn.QuoteName(ATo) + u'(' + columns + QStringLiteral(")\r\nSELECT ")
                  + columns + QStringLiteral(" FROM ") + FCnn.QuoteName(AFrom));
}

bool TDBTableDefs::UpdateTable(const QString& ATableName, const TFieldDefs& ATargetFieldDefs, bool ACheckNotNull)
{
    const bool resumed = ResumeRebuild(ATableName);
    QStringList tables;
    FCnn.GetTableNames(tables);
    QStringList upper = tables;
    for (QString& name : upper)
        name = name.toUpper();
    if (!upper.contains(ATableName.toUpper())) {
        Log(QStringLiteral("Table not found: \"%1\" in:\r\n").arg(ATableName.toUpper()) + upper.join(kCrLf), llNormal);
        CreateTable(ATableName, ATargetFieldDefs);
        return true;
    }
    // Found without regard to letter case: servers that tell cases apart know it by their spelling.
    const QString T = TDBDdl::ResolveTableName(ATableName, tables);

    TClientDataSet current;
    {
        std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
        q->SQL() = QStringList{QStringLiteral("SELECT * FROM ") + FCnn.QuoteName(T) + QStringLiteral(" WHERE 1=0")};
        q->Open();
        current.FieldDefs() = q->DataSet()->FieldDefs();
    }
    const TFieldDefs& currentDefs = current.FieldDefs();
    auto findCurrent = [&](const QString& name) -> const TFieldDef* {
        for (int i = 0; i < currentDefs.Count(); ++i)
            if (currentDefs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
                return &currentDefs[i];
        for (int i = 0; i < currentDefs.Count(); ++i) {
            const QString origin = currentDefs[i].Origin.mid(currentDefs[i].Origin.lastIndexOf(u'.') + 1);
            if (!origin.isEmpty() && origin.compare(name, Qt::CaseInsensitive) == 0)
                return &currentDefs[i];
        }
        return nullptr;
    };
    bool changed = currentDefs.Count() != ATargetFieldDefs.Count();
    for (int i = 0; !changed && i < ATargetFieldDefs.Count(); ++i) {
        const TFieldDef* def = findCurrent(ATargetFieldDefs[i].Name);
        changed = !def || IsFieldDefChanged(*def, ATargetFieldDefs[i], ACheckNotNull);
    }
    if (!changed)
        return resumed;

    Log(QStringLiteral("Update schema: ") + T, llNormal);
    const QString tmp = T + QStringLiteral("_tmp");
    FCnn.StartTransaction();
    auto rollback = Finally([this] { FCnn.Rollback(); });
    // A leftover of a rebuild that failed has been finished above: what is left holds no row
    // the table lacks.
    if (FCnn.ExistsTable(tmp)) {
        if (RowCount(tmp) > 0 && RowCount(T) == 0)
            throw Exception(QStringLiteral("\"%1\" already exists and has data!").arg(tmp));
        ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(tmp));
    }
    ExecuteAndLog(GetSqlCreateTableStatement(tmp, currentDefs));
    CopyRows(T, tmp, currentDefs);
    ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(T));
    ExecuteAndLog(GetSqlCreateTableStatement(T, ATargetFieldDefs));
    QString kept;
    for (int i = 0; i < ATargetFieldDefs.Count(); ++i) {
        const TFieldDef* def = findCurrent(ATargetFieldDefs[i].Name);
        if (def)
            kept += FCnn.QuoteName(def->Name) + QStringLiteral(", ");
    }
    kept.chop(2);
    ExecuteAndLog(QStringLiteral("INSERT INTO ") + FCnn.QuoteName(T) + u'(' + kept + QStringLiteral(")\r\nSELECT ")
                  + kept + QStringLiteral(" FROM ") + FCnn.QuoteName(tmp));
    // On MySQL every table statement above is already committed: the copy in tmp is the only
    // one left until the table holds every row again.
    const qint64 copied = RowCount(tmp);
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

TFieldDefs TDBTableDefs::ColumnsOf(const QString& tableName)
{
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    q->SQL() = QStringList{QStringLiteral("SELECT * FROM ") + FCnn.QuoteName(tableName) + QStringLiteral(" WHERE 1=0")};
    q->Open();
    return q->DataSet()->FieldDefs();
}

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
        const TFieldDefs defs = ColumnsOf(tmp);
        if (hasTable)
            ExecuteAndLog(QStringLiteral("DROP TABLE ") + FCnn.QuoteName(T));
        ExecuteAndLog(GetSqlCreateTableStatement(T, defs));
        CopyRows(tmp, T, defs);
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

void TDBTableDefs::GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes, TClientDataSet& out)
{
    std::unique_ptr<TDataBaseQuery> q = FCnn.CreateDBQuery();
    q->SQL() = QStringList{FCnn.GetSQLStatementIndexSchema(ATableName)};
    q->Open();
    TClientDataSet& source = *q->DataSet();

    out.Close();
    out.ClearFields();
    TFieldDefs defs = source.FieldDefs();
    for (int i = 0; i < defs.Count(); ++i) {
        defs[i].Required = false;
        // Room for the columns of a compound index, one after the other.
        if (defs[i].Name.compare(QLatin1String("Column_name"), Qt::CaseInsensitive) == 0 && IsStringType(defs[i].DataType))
            defs[i].Size = qMax(defs[i].Size, 4000);
    }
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
    for (int r = 0; r < source.RecordCount(); ++r) {
        source.SetRecNo(r + 1);
        if (out.Locate(keyName->FieldName(), Variant(sourceKey->AsString()), loCaseInsensitive)) {
            out.Edit();
            columnName->SetAsString(columnName->AsString() + u',' + sourceColumn->AsString());
            compound->SetAsInteger(1);
        } else {
            out.Append();
            for (int i = 0; i < source.FieldCount(); ++i) {
                const TField* from = source.Fields(i);
                if (TField* to = out.FindField(from->FieldName()))
                    to->SetValue(from->Value());
            }
            compound->SetAsInteger(0);
            if (FCnn.Driver() == drMySQL)
                primary->SetAsBoolean(sourceKey->AsString() == QLatin1String("PRIMARY"));
        }
        out.Post();
    }
    if (!AWithCompoundIndexes) {
        for (int r = out.RecordCount(); r >= 1; --r) {
            out.SetRecNo(r);
            if (compound->AsInteger() == 1)
                out.Delete();
        }
    }
    out.First();
}

QByteArray TDBTableDefs::GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes)
{
    TClientDataSet out;
    GetIndexesSchema(ATableName, AWithCompoundIndexes, out);
    return out.Data();
}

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
        const QString C = columnName->AsString();
        if (C.toUpper() == QLatin1String("UUID"))
            continue;
        const bool isPrimary = primary && !primary->IsNull() && primary->AsBoolean();
        const QString key = keyName->AsString();
        QString name;
        if (key.compare(GetIndexName(d, QString(), C), Qt::CaseInsensitive) != 0 && !isPrimary)
            name = QStringLiteral("IX_%1_%2").arg(tableName, key).left(d.IdentifierMaxLength).toUpper();
        else
            name = GetIndexName(d, tableName, C);
        try {
            q->Close();
            q->SQL() = QStringList{FCnn.GetSQLStatementCheckIndex(tableName, name)};
            q->Open();
            if (q->DataSet()->IsEmpty()) {
                const bool unique = !nonUnique->IsNull() && nonUnique->AsInteger() == 0 && !isPrimary
                                    && C.toUpper() != QLatin1String("ID");
                FCnn.Execute(GetSqlCreateIndexStatement(d, tableName, name, C, unique, true));
            }
        } catch (const Exception& e) {
            Log(QStringLiteral("[UpdateIndexes] ") + e.Message(), llWarning);
        }
    }
}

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
