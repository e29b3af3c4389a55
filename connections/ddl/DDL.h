#pragma once
// Tables from the schema file: the SQL type of a schema type, the column definitions of a "table"
// element, ADD and ALTER COLUMN statements, index names and CREATE INDEX statements, and the table
// step of the install (TDBDdl::CreateUpdateTable), which drops the table's replication triggers,
// creates the table or adds and alters its columns, creates its missing indexes and re-creates
// the triggers the element asks for. Columns the file does not name are never dropped.
//
// The builders are free functions over a dialect, so texts can be produced for any engine without
// a server; TDBDdl applies them on one connection. Statements are written with square brackets
// around identifiers and rely on the connection parsing them (ParseQueryBeforeRun).
//
// Schema file elements read here: "table" (name, vorn, vornReplication), "field" (name, type,
// size, pk, notNull, autoInc, default) and "index" (fieldName, indexName, unique).
#include "common/xml/Xml.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/FieldTypes.h"

#include <QString>
#include <QStringList>
#include <functional>

class TField;

// Progress of the install's steps: (maximum, position, text), called on the install's own thread
// at the start of each step.
using TCreateUpdateDataBaseEvent = std::function<void(int AMax, int APosition, const QString& AText)>;

// "mssql", "mysql", "sqlite" (any case) give their engine; any other text drUnknow.
TDriverOption GetDbmsDriver(const QString& AName);

// What the builders need to know of a connection.
struct TDdlDialect {
    QString Prefix;
    QString Suffix;
    TDriverOption Driver = drUnknow;
    // Major number of the server's version; SQL Server below 10 has no DATE, TIME or filtered index.
    int ServerMajorVersion = 0;
    int IdentifierMaxLength = 65535;

    // Asks the server for its version on SQL Server only (which opens the connection).
    static TDdlDialect Of(TDataBaseConnection& cnn);
};

// The SQL type of a schema type ("varchar", "int", ...; any case); "" for an unknown type.
QString GetSchemaTypeStatement(const TDdlDialect& d, const QString& AType, int ASize);
// The schema type of a data-set field type, for comparing existing columns; "" for others.
QString FieldTypeToSchemaType(TFieldType AType);
// The items of a comma-separated list, each trimmed.
QStringList SplitFieldList(const QString& AText);

// One column definition: quoted name, type, NOT NULL (notNull "true" or any "pk"),
// AUTO_INCREMENT or IDENTITY, DEFAULT. Raises Exception naming the table and field for a type
// the schema file does not know.
QString GetNodeFieldDefStatement(const TDdlDialect& d, const TXmlNode& ANodeField);
// Every column definition of a table element, one per line, then the PRIMARY KEY of the fields
// that carry "pk" (whatever its value).
QString GetNodeFieldsDefStatement(const TDdlDialect& d, const TXmlNode& ANodeTable);
// "CREATE TABLE [T] (...)" with ENGINE=InnoDB on MySQL.
QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeTable);
QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField);
// MySQL and SQLite MODIFY COLUMN with the whole definition; SQL Server ALTER COLUMN with the type
// and NULL or NOT NULL only (it takes neither IDENTITY nor DEFAULT there).
QString GetSqlAlterTableModifyColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField);
// "IX", "_" + table when given, "_" + each trimmed column; cut to the identifier limit, upper case.
QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QString& AField);
// The name an "index" element gives its index: its "indexName" cut and upper-cased, or
// GetIndexName without table of its "fieldName".
QString GetNodeIndexName(const TDdlDialect& d, const TXmlNode& ANodeIndex);
// CREATE [UNIQUE] INDEX; on SQL Server 10 and above a unique index admits rows with NULL in any
// of its columns (filtered index).
QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QString& fieldList, bool unique, bool asc);
// Whether an existing column differs from its field element in NOT NULL, type or varchar size.
// A column named exactly "ID" never does.
bool IsFieldChanged(const TField& AField, const TXmlNode& ANodeField);

class TDBDdl {
public:
    explicit TDBDdl(TDataBaseConnection& cnn);

    const TDdlDialect& Dialect() const { return FDialect; }

    // Applies one table element. ACurrentTables are the database's tables when the run began: a
    // table found there under another letter case is altered under the server's spelling.
    // AMax and APosition are passed on to every progress call.
    void CreateUpdateTable(const TXmlNode& ANodeTable, int AMax, int APosition, const QStringList& ACurrentTables,
                           const TCreateUpdateDataBaseEvent& AEvent);

    // The table's name as the database spells it when it is among ATables, else as given.
    static QString ResolveTableName(const QString& ATableName, const QStringList& ATables);

    QString GetSqlAlterTableAddColumnStatement(const QString& ATableName, const TXmlNode& ANodeField) const;
    QString GetSqlAlterTableModifyColumnStatement(const QString& ATableName, const TXmlNode& ANodeField) const;
    QString GetIndexName(const QString& ATable, const QString& AField) const;
    QString GetSqlCreateIndexStatement(const QString& tableName, const QString& indexName, const QString& fieldList,
                                       bool unique, bool asc) const;

private:
    bool Exists(const QString& ACheckStatement);
    void DropFieldIndexes(const TXmlNode& ANodeTable, const QString& ATableName, const QString& AFieldName);
    void Report(const TCreateUpdateDataBaseEvent& AEvent, int AMax, int APosition, const QString& AText) const;

    TDataBaseConnection& FCnn;
    TDdlDialect FDialect;
};
