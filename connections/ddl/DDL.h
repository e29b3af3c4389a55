#pragma once
// Tables from the schema file: the SQL type of a schema type, the column definitions of a "table"
// element, ADD and ALTER COLUMN statements, index names and CREATE INDEX statements, and the table
// step of the install (TDBDdl::CreateUpdateTable), which creates the table or adds and alters its
// columns, creates its missing indexes and brings the replication triggers to what the element
// asks for. Columns the file does not name are never dropped.
//
// The builders are free functions over a dialect, so texts can be produced for any engine without
// a server; TDBDdl applies them on one connection. Every name they write is quoted by the
// engine's routine (TDdlDialect::Quote); the fixed names of the install's own statements are in
// square brackets, which the connection rewrites when it parses statements (ParseQueryBeforeRun).
//
// Schema file elements read here: "table" (name, vorn, vornReplication), "field" (name, type,
// size, pk, notNull, autoInc, default) and "index" (fieldName, indexName, unique).
#include "common/xml/Xml.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/SqlDialect.h"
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

// The SQL type of a schema type ("varchar", "int", ...; any case); "" for an unknown type. A
// varchar is TDdlDialect::VarcharType: VARCHAR(MAX) beyond 8000 on SQL Server, and a size below 1
// refused there (Exception).
QString GetSchemaTypeStatement(const TDdlDialect& d, const QString& AType, int ASize);
// The schema type of a data-set field type, for comparing existing columns; "" for others.
QString FieldTypeToSchemaType(TFieldType AType);
// The items of a comma-separated list, each trimmed: the column lists of the schema file.
QStringList SplitFieldList(const QString& AText);
// The length of a "varchar" field element: its "size", a whole number from 1 to the engine's
// longest VARCHAR (on SQL Server any, beyond 8000 made VARCHAR(MAX)). Raises Exception naming the field (and its table) when the size is missing,
// no such number, or too long for the engine.
int GetNodeVarcharSize(const TDdlDialect& d, const TXmlNode& ANodeField);

// One column definition: quoted name, type, NOT NULL (notNull "true" or any "pk"),
// AUTO_INCREMENT or IDENTITY, DEFAULT. Raises Exception naming the field for a type the schema
// file does not know or a varchar size it cannot take (GetNodeVarcharSize).
QString GetNodeFieldDefStatement(const TDdlDialect& d, const TXmlNode& ANodeField);
// Every column definition of a table element, one per line, then the PRIMARY KEY of the fields
// that carry "pk" (whatever its value).
QString GetNodeFieldsDefStatement(const TDdlDialect& d, const TXmlNode& ANodeTable);
// "CREATE TABLE T (...);", the name quoted for the engine, with ENGINE=InnoDB on MySQL.
QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeTable);
QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField);
// MySQL and SQLite MODIFY COLUMN with the whole definition; SQL Server ALTER COLUMN with the type
// and NULL or NOT NULL only (it takes neither IDENTITY nor DEFAULT there).
QString GetSqlAlterTableModifyColumnStatement(const TDdlDialect& d, const QString& ATableName, const TXmlNode& ANodeField);
// "IX", "_" + table when given, "_" + each column, as GetIndexObjectName. The text form takes a
// comma-separated list (items trimmed), the list form the columns as they are.
QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QString& AField);
QString GetIndexName(const TDdlDialect& d, const QString& ATable, const QStringList& AColumns);
// The name an "index" element gives its index: its "indexName" as GetIndexObjectName, or
// GetIndexName without table of its "fieldName".
QString GetNodeIndexName(const TDdlDialect& d, const TXmlNode& ANodeIndex);
// An index's name as the builders create it and look it up: upper case; one longer than the
// engine's identifier (SQL Server 128, MySQL 64) cut with a hash of the whole name at its end
// (TDdlDialect::ObjectName), so two long names that share their beginning stay two indexes.
// A name that fits is only upper-cased, as the indexes of existing databases were named.
QString GetIndexObjectName(const TDdlDialect& d, const QString& AName);
// CREATE [UNIQUE] INDEX with every name quoted by the engine's routine; on SQL Server 10 and
// above a unique index admits rows with NULL in any of its columns (filtered index). The text
// form takes a comma-separated list (items trimmed: the schema file's form), the list form the
// columns as they are, so a column whose name holds a comma stays one column. APrefixes (MySQL):
// per column, the characters of it the index takes ("`c`(n)"); 0 or none the whole column.
// AIncluded (SQL Server): columns the index carries beside its key, " INCLUDE ( ... )".
QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QString& fieldList, bool unique, bool asc);
QString GetSqlCreateIndexStatement(const TDdlDialect& d, const QString& tableName, const QString& indexName,
                                   const QStringList& columns, bool unique, bool asc, const QList<int>& APrefixes = {},
                                   const QStringList& AIncluded = {});
// The replication trigger AIndex of a table as the schema wants it ("" when it wants none there:
// neither vorn nor replication, or index 0 on SQL Server, which gets a UUID default instead).
QString GetWantedTriggerStatement(const TDdlDialect& d, const QString& ATableName, int AIndex, bool AVorn,
                                  bool AReplication);
// SQL Server's default constraint that gives UUID a new value ("DF_" + table + "_UUID", within
// the longest identifier: TDdlDialect::ObjectName).
QString GetUUIDDefaultName(const TDdlDialect& d, const QString& ATableName);
// SQL Server: runs AAlter (an ALTER COLUMN of the column; AInKey: the column is in the primary
// key, so it must stay NOT NULL) with the primary key the column belongs to and the column's
// DEFAULT constraint dropped before and made again after, under the names, with the columns and
// the definition the catalog gives (SQL Server refuses the change otherwise, Msg 5074 and 4922).
// The caller holds the transaction that makes it all or nothing; AExecute runs the constraint
// statements (the connection's Execute when not given).
void AlterColumnKeepingConstraintsMSSQL(TDataBaseConnection& ACnn, const TDdlDialect& d, const QString& ATableName,
                                        const QString& AFieldName, const std::function<void(bool AInKey)>& AAlter,
                                        const std::function<void(const QString&)>& AExecute = nullptr);
// SQL Server: the name of the column's DEFAULT constraint from the catalog, "" when it has none.
QString GetColumnDefaultNameMSSQL(TDataBaseConnection& ACnn, const TDdlDialect& d, const QString& ATableName,
                                  const QString& AFieldName);
// Runs AChange, a statement that changes columns of a table that may hold rows. MySQL servers
// whose mode is not strict cut a value the new type cannot hold and only warn: there the change
// runs in strict mode (the zero-date rules, which only ever applied with strictness, left out),
// so the server refuses it instead, and the session's mode is put back after. Other engines
// refuse such a change by themselves.
void RunColumnChange(TDataBaseConnection& cnn, const std::function<void()>& AChange);
// Whether an existing column differs from its field element in NOT NULL, type or varchar size.
// A column named exactly "ID" never does. With the engine's dialect, a SQL Server text column
// (VARCHAR(MAX)) is what a varchar longer than 8000 was made as.
bool IsFieldChanged(const TField& AField, const TXmlNode& ANodeField);
bool IsFieldChanged(const TDdlDialect& d, const TField& AField, const TXmlNode& ANodeField);

class TDBDdl {
public:
    explicit TDBDdl(TDataBaseConnection& cnn);

    const TDdlDialect& Dialect() const { return FDialect; }

    // Applies one table element. ACurrentTables are the database's tables when the run began: a
    // table found there under another letter case is altered under the server's spelling.
    // AMax and APosition are passed on to every progress call. The replication triggers are
    // compared with what the element asks for and only those that differ are touched: a missing
    // one is created, an unwanted one dropped, a different one replaced in one statement
    // (MariaDB's CREATE OR REPLACE, SQL Server's ALTER TRIGGER) or, on other MySQL servers, with
    // the table locked, so no write goes unrecorded meanwhile. A column
    // change that fails puts back the indexes dropped for it before the error is raised; every
    // error names the table and the field or the index (with its fields) it came from.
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
    // An index as the server holds it, to be made again when a column change fails.
    struct TIndexCopy {
        QString Name;
        QStringList Columns;
        bool Unique = false;
        bool Asc = true;
    };

    bool Exists(const QString& ACheckStatement);
    // A NOT NULL column without a default nor identity: rows already there need a value for it.
    static bool IsFilledNotNull(const TXmlNode& ANodeField);
    // Runs the work in a transaction of its own (unless one is running), rolled back on failure.
    void RunInTransaction(const std::function<void()>& AWork);
    // SQL Server: such a column added NULL-able, filled with its type's zero, then made NOT NULL.
    void AddNotNullColumnMSSQL(const QString& ATableName, const TXmlNode& ANodeField);
    // SQL Server: a changed column, with its indexes, the primary key it belongs to and its
    // DEFAULT constraint dropped first and the key and the default made again as they were (names
    // from the catalog); the indexes come back with the table's index step.
    void AlterColumnMSSQL(const TXmlNode& ANodeTable, const QString& ATableName, const QString& AFieldName,
                          const TXmlNode& ANodeField);
    // Drops the indexes of the element that use the field; returns what they were.
    QList<TIndexCopy> DropFieldIndexes(const TXmlNode& ANodeTable, const QString& ATableName, const QString& AFieldName);
    // Makes each index again; the failures as text ("" when all came back).
    QString PutBackIndexes(const QString& ATableName, const QList<TIndexCopy>& AIndexes);
    // The server's trigger of that name as its table and text, or "" when it has none.
    QString ExistingTrigger(const QString& ATriggerName, bool& AExists);
    void ApplyTriggers(const QString& ATableName, bool AVorn, bool AReplication);
    void Report(const TCreateUpdateDataBaseEvent& AEvent, int AMax, int APosition, const QString& AText) const;

    TDataBaseConnection& FCnn;
    TDdlDialect FDialect;
};
