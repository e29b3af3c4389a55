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
#include <QList>
#include <QString>
#include <QStringList>

// The dialect of a connection as far as statement texts go; unlike TDdlDialect::Of it never asks
// the server anything (TDdlDialect::TextOf).
TDdlDialect TextDialect(const TDataBaseConnection& cnn);
// The dialect of an engine by its driver, for texts of an engine that is not connected
// (TDdlDialect::ForDriver).
TDdlDialect TextDialect(TDriverOption driver);

// One index of a table as the engine's index query lists it, its columns in index order.
struct TIndexDef {
    QString Name;
    QStringList Columns;
    // Per column, the characters (bytes of a binary column) of it the index takes; 0 the whole
    // column. MySQL's Sub_part; other engines index whole columns.
    QList<int> Prefixes;
    bool Unique = false;
    bool Primary = false;
};

// The column list of an index as one text, the form of the index-schema data set's Column_name:
// the names joined with ","; a name holding a comma, a double quote or blanks at either end goes
// between double quotes (the quote doubled), so that every list reads back as it was. Plain
// names are written as they are.
QString JoinIndexColumns(const QStringList& AColumns);
QStringList SplitIndexColumns(const QString& AText);

// The SQL type of a field definition followed by one blank ("INT ", "VARCHAR(36) "); "" for a
// field type no column can hold (ftADT, ftDataSet, ...). Booleans, fixed bytes, singles and
// GUIDs have types of their own. On SQL Server a text longer than 8000 is VARCHAR(MAX) and one of
// no length is refused (Exception naming the field; CREATE TABLE and ADD COLUMN name the table
// too). A time or date-time definition's Size is the digits of its
// seconds' fraction (0: not known): MySQL TIME(n) and DATETIME(n), 3 when not known; SQL Server
// TIME(7) and DATETIME2(n), which holds every day from the year 1 and the fraction.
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
// The same on the engine of the dialect: on SQL Server a text column is what a VARCHAR longer
// than 8000 was made as (VARCHAR(MAX)).
bool IsFieldDefChanged(const TDdlDialect& d, const TFieldDef& current, const TFieldDef& target, bool checkNotNull);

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
    // "<table>_tmp", keeping everything the table has besides the columns that change: its keys,
    // indexes, triggers, auto-increment and the other attributes of its columns. First tmp gets
    // an exact copy of the table and its rows (MySQL CREATE TABLE ... LIKE, SQL Server SELECT
    // INTO, SQLite CREATE TABLE ... AS). Then the table's columns are added, changed (each from its
    // own definition, the server's SHOW CREATE TABLE or SQLite's schema text, with the new type
    // and NULL rule) and dropped: in place by one ALTER TABLE on MySQL and SQL Server; on SQLite,
    // which cannot change a column, the table is made again from its own definition so changed, in
    // the same transaction, with the rows copied back from tmp and its indexes and triggers
    // made again. The tmp table is dropped only once both tables hold the same number of rows;
    // otherwise the rebuild raises and keeps tmp. A change the server refuses leaves the table as
    // it was (and tmp is dropped). The next call finishes an older rebuild first: a table whose
    // rows are left in tmp alone is put back from tmp. True when anything was done.
    bool UpdateTable(const QString& ATableName, const TFieldDefs& ATargetFieldDefs, bool ACheckNotNull);

    // The table's indexes from the engine's index query, in the query's order.
    QList<TIndexDef> GetIndexes(const QString& ATableName);
    // One row per index of the table from the engine's index query, plus is_primary_key (Boolean)
    // and IsCompound (1 for an index of several columns, whose Column_name lists them as
    // JoinIndexColumns writes them). Compound indexes only with AWithCompoundIndexes.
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
    // A text the server gave (a table's or trigger's definition) run as it stands: no bracket or
    // backslash rewriting, logged and announced like ExecuteAndLog.
    void ExecuteVerbatim(const QString& statement);
    // The tmp copy of a table and its rows, made from the table's own definition.
    void CopyToTmp(const QString& ATableName, const QString& ATmp);
    // The columns of ATableName changed to the targets, everything else kept.
    void AlterColumns(const QString& ATableName, const TFieldDefs& ACurrent, const TFieldDefs& ATargets,
                      bool ACheckNotNull, const QString& ATmp);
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
