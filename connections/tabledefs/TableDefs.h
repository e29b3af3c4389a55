#pragma once
// Tables defined from the field definitions of a data set (not from the schema file): the column
// definition of a TFieldDef, CREATE TABLE, ADD and DROP COLUMN, the rebuild of a table whose
// columns changed (TDBTableDefs::UpdateTable), a table's indexes as a data set and the creation of
// the indexes a table lacks, and the field-name rules of the engine's type mapping.
//
// The statement builders are free functions over a dialect, so the local-copy builder and the
// dump files can write texts for an engine that is never connected. Index names and CREATE INDEX
// texts are those of connections/ddl.
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/FieldDefs.h"

#include <QByteArray>
#include <QString>

// The dialect of a connection as far as statement texts go; unlike TDdlDialect::Of it never asks
// the server anything.
TDdlDialect TextDialect(const TDataBaseConnection& cnn);
// The dialect of an engine by its driver, for texts of an engine that is not connected.
TDdlDialect TextDialect(TDriverOption driver);

// The SQL type of a field definition followed by one blank ("INT ", "VARCHAR(36) "); "" for a
// field type no column can hold (ftADT, ftDataSet, ...). Booleans, fixed bytes, singles and
// GUIDs have types of their own.
QString GetFieldDefTypeStatement(const TDdlDialect& d, const TFieldDef& fieldDef);
// Whether the column of a definition is created NOT NULL: required and not named exactly "ID",
// or named "UUID" in any letter case (the key of the copy).
bool IsFieldDefNotNull(const TFieldDef& fieldDef);
// Quoted name, a blank, the type, then "NOT NULL" or "NULL".
QString GetFieldDefStatement(const TDdlDialect& d, const TFieldDef& fieldDef);
// CREATE TABLE without the final ";": one definition per line and, when a column is named UUID
// (any case) and the table is none of Vorn, VornStandBy, Vorn_tmp and VornStandBy_tmp,
// ", PRIMARY KEY (UUID)"; " ENGINE=InnoDB" on MySQL.
QString GetSqlCreateTableStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDefs& AFieldDefs);
// ADD (SQL Server, Interbase) or ADD COLUMN (MySQL, SQLite) of the definition without NOT NULL,
// since the table may hold rows; "" for any other engine.
QString GetSqlAlterTableAddColumnStatement(const TDdlDialect& d, const QString& ATableName, const TFieldDef& AFieldDef);
QString GetSqlAlterTableDropColumnStatement(const TDdlDialect& d, const QString& tableName, const QString& fieldName);
// Whether an existing column (current) differs from the definition it should have (target):
// NOT NULL (when checkNotNull; never for a column named exactly "ID"), the kind of type, or the
// size of a VARCHAR. Numeric precision and scale are not compared.
bool IsFieldDefChanged(const TFieldDef& current, const TFieldDef& target, bool checkNotNull);

class TDBTableDefs {
public:
    explicit TDBTableDefs(TDataBaseConnection& cnn);

    QString GetFieldDefStatement(const TFieldDef& fieldDef) const;
    QString GetSqlCreateTableStatement(const QString& ATableName, const TFieldDefs& AFieldDefs) const;
    QString GetSqlAlterTableAddColumnStatement(const QString& ATableName, const TFieldDef& AFieldDef) const;
    QString GetSqlAlterTableDropColumnStatement(const QString& tableName, const QString& fieldName) const;

    void CreateTable(const QString& tableName, const TFieldDefs& fieldDefs);
    // Creates the table when the database lacks it (letter case aside); otherwise, when its
    // columns differ from ATargetFieldDefs (count, names, IsFieldDefChanged), rebuilds it through
    // "<table>_tmp": the rows are copied there, the table is created again from the targets and
    // the columns both have are copied back. The tmp table is dropped only once both tables hold
    // the same number of rows; otherwise the rebuild raises and keeps tmp (MySQL commits table
    // changes at once, so a rollback cannot bring the rows back). The next call finishes such a
    // rebuild first: a table whose rows are left in tmp alone is put back from tmp. True when
    // anything was done.
    bool UpdateTable(const QString& ATableName, const TFieldDefs& ATargetFieldDefs, bool ACheckNotNull);

    // One row per index of the table from the engine's index query, plus is_primary_key (Boolean)
    // and IsCompound (1 for an index of several columns, whose Column_name lists them with ",").
    // Compound indexes only with AWithCompoundIndexes.
    void GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes, TClientDataSet& AIndexes);
    // The same as a client data-set packet.
    QByteArray GetIndexesSchema(const QString& ATableName, bool AWithCompoundIndexes);
    // Creates, from the current row of dsIndexDefs to its end, the indexes the table lacks (never
    // one on UUID, never a primary key). An index that cannot be created is logged as a warning.
    void UpdateIndexes(const QString& tableName, TClientDataSet& dsIndexDefs);

    // Field-name rules from a JSON array of {"fieldName", "fieldType" (an ordinal), optional
    // "fieldLength"} into the connection's DataTypeMap. Anything but an array does nothing; a type
    // or length that is no integer raises EConvertError, an element that is no object EInvalidCast.
    void AddDataTypeMapFromJSon(const QString& AJSonStr);
    // The field type decimal columns are read in.
    static TFieldType GetFieldTypeDecimal() { return ftFloat; }

private:
    void ExecuteAndLog(const QString& statement);
    // Copies every row of AFrom into ATo through the columns of ADefs.
    void CopyRows(const QString& AFrom, const QString& ATo, const TFieldDefs& ADefs);
    // Rows a failed rebuild left in "<table>_tmp" alone (the table gone or empty) put the table
    // back as it was, so the rebuild can start again; raises naming both tables when they cannot,
    // or when both hold rows that differ in number. True when a table was put back.
    bool ResumeRebuild(const QString& ATableName);
    TFieldDefs ColumnsOf(const QString& tableName);
    qint64 RowCount(const QString& tableName);

    TDataBaseConnection& FCnn;
    TDdlDialect FDialect;
};
