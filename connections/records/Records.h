#pragma once
// Single-record writes and reads without hand-written SQL: INSERT, UPDATE and DELETE statements
// built from a table's cached columns (connections/schema), which tell the primary-key and the
// auto-increment columns; single values as SQL literals (for statements without parameters and
// for dump scripts); lookups by ID and UUID; the last inserted identity; the defaults of a new
// record; the row-limit clause.
//
// TDBRecords works on one TDataBaseConnection (used by one thread at a time, as the connection
// is). The builders themselves are free functions over a dialect and a table, so statement texts
// can be produced for any engine without a server.
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "connections/schema/DBSchema.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>

using TFields = QList<TField*>;

// What the builders need to know of a connection.
struct TSqlDialect {
    QString Prefix;   // identifier quotes of the engine
    QString Suffix;
    TDriverOption Driver = drUnknow;
    bool IgnoreAutoIncrement = false;     // write auto-increment columns too
    bool NoUseParamsForExecute = false;   // values as literals instead of ":name" placeholders

    static TSqlDialect Of(const TDataBaseConnection& cnn);
    // A table or column name between the quotes (QuoteIdentifier).
    QString Quote(const QString& name) const { return QuoteIdentifier(name, Prefix, Suffix, Driver); }
};

// "La tabla '<name>' no tiene definida una llave primaria. Por favor, verifique la estructura"
QString MissingPrimaryKeyMessage(const QString& tableName);

// --- builders over a table's columns (the column list is read under its monitor) ------------
// INSERT of the columns that have a parameter (auto-increment columns only with
// IgnoreAutoIncrement; null parameters left out when excludeNulls).
QString BuildSqlInsertStatement(const TSqlDialect& dialect, const QString& tableName, TDBTable& table,
                                const TParams& params, bool excludeNulls);
// UPDATE ... SET the non-key columns WHERE the key columns. Raises Exception
// (MissingPrimaryKeyMessage) when no key column has a parameter (a table without columns
// included); otherwise "" when nothing is to be set. On SQL Server identity
// columns are never set (the server refuses it).
QString BuildSqlUpdateStatement(const TSqlDialect& dialect, const QString& tableName, TDBTable& table,
                                const TParams& params, bool excludeNulls);
// DELETE ... WHERE the key columns; raises as the UPDATE does.
QString BuildSqlDeleteStatement(const TSqlDialect& dialect, const QString& tableName, TDBTable& table,
                                const TParams& params);

// One parameter value as an SQL literal: "Null" for null; texts quoted with apostrophes doubled
// (on SQL Server by MSSQLTextLiteral: control characters as CHAR(n) outside the quotes) and cut
// to the parameter's size when longer (size 0: no cut); memos whole; integers and
// auto-increment values as digits; Booleans 1 and 0; floats in the shortest form with "." (NaN
// and infinities refused naming the parameter, EConvertError);
// dates 'yyyy-mm-dd', times 'hh:nn:ss', date-times 'yyyy-mm-dd hh:nn:ss.zzz'; GUIDs quoted;
// bytes as upper-case hexadecimal, X'..' on MySQL and SQLite, 0x.. on SQL Server.
QString SqlParamValue(const TParam& param, TDriverOption driver);
// One field value for a dump-script row: "NULL" for null; texts quoted (on MySQL backslashes
// doubled, CR and LF written as \r and \n; on SQLite a text holding NUL or CR as
// CAST(X'..' AS TEXT); on SQL Server MSSQLTextLiteral); integers as their text; Booleans 1 and 0;
// floats with six decimals (NaN and infinities refused naming the field); dates and
// date-times without milliseconds; bytes in hexadecimal (hasBlob set when there is any byte).
// A "," follows unless isLast. Raises Exception "Field data type not supported: "<n>"" for
// other types.
void SqlFieldValue(const TField& field, bool isLast, QString& text, bool& hasBlob, TDriverOption driver);
// "LIMIT n" for MySQL and SQLite, "TOP n" for SQL Server; "" unless limit > 0 and the driver is
// one of options.
QString SqlStatementLimit(TDriverOption driver, TDriverOptions options, int limit);

class TDBRecords {
public:
    explicit TDBRecords(TDataBaseConnection& cnn);

    // The cache of the connection's definition name.
    std::shared_ptr<TDBSchema> Schema() const;
    // The table's cached columns, read from the database on first use (under the tables' monitor).
    std::shared_ptr<TDBTable> Table(const QString& tableName) const;

    // One input parameter per field, in field order: name, type, size and value.
    static std::unique_ptr<TParams> CreateDBParamsFromFields(const TFields& fields);

    void Insert(const QString& ATableName, const TParams& AParams, bool AExcludeNulls = false);
    void Insert(const QString& ATableName, const TFields& AFields, bool AExcludeNulls = false);
    // With AAddToVorn the row is recorded for replication by its field "UUID"; a missing field
    // raises the field-not-found error before anything is written.
    void Insert(const QString& ATableName, const TFields& AFields, bool AExcludeNulls, bool AAddToVorn);
    // Runs nothing when there is nothing to set.
    void Update(const QString& ATableName, const TParams& AParams, bool AExcludeNulls = false);
    void Update(const QString& ATableName, const TFields& AFields, bool AExcludeNulls = false);
    void Update(const QString& ATableName, const TFields& AFields, bool AExcludeNulls, bool AAddToVorn);
    void Delete(const QString& tableName, const TParams& params);
    void Delete(const QString& tableName, const TFields& fields);
    // The current record of cds: Insert when it was inserted (usInserted), otherwise Update.
    void Save(const QString& tableName, TClientDataSet& cds, bool excludeNulls);

    QString GetSqlInsertSatatement(const QString& ATableName, const TParams& AParams, bool AExcludeNulls) const;
    QString GetSqlInsertSatatement(const QString& ATableName, const TFields& AFields, bool AExcludeNulls) const;
    QString GetSqlUpdateSatatement(const QString& ATableName, const TParams& AParams, bool AExcludeNulls) const;
    QString GetSqlUpdateSatatement(const QString& ATableName, const TFields& AFields, bool AExcludeNulls) const;
    QString GetSqlDeleteStatement(const QString& tableName, const TParams& params) const;

    // The row as a client data-set packet.
    QByteArray GetByID(const QString& TableName, int ID);
    QByteArray GetByUUID(const QString& TableName, const QString& UUID);
    // The row straight into a data set (SelectInto), for callers inside the process.
    void GetByID(TClientDataSet& target, const QString& TableName, int ID);
    void GetByUUID(TClientDataSet& target, const QString& TableName, const QString& UUID);
    // The statement GetLastInsertID runs: LAST_INSERT_ID() on MySQL; on SQL Server the ID of the
    // row with that UUID (@@Identity when no UUID is given); elsewhere the ID of the UUID's row.
    QString GetSqlLastInsertID(const QString& ATableName, const QString& AUUID) const;
    int GetLastInsertID(const QString& ATableName, const QString& AUUID);

    // Defaults into the current record (in insert or edit state): "RecordStatusID" 1, texts "",
    // numbers and Booleans 0, dates and times now, everything else Null.
    static void InitValues(TClientDataSet& ds);
    // A packet of all visible rows of ds (no change log), in their order.
    static QByteArray GetDataFromDataSet(const TClientDataSet& ds);
    QString GetSqlStatementLimit(TDriverOptions ADriverOptions, int ALimit) const;
    void GetSqlFieldValue(const TField& AField, bool AIsLast, QString& AText, bool& AHasBlob) const;
    QString GetSqlParamValue(const TParam& param) const;

    // Records a row for replication (the replication bookkeeping of the data layer sets it). When
    // unset, a row is added to the table Vorn.
    using TAddToVornHandler = std::function<void(TDataBaseConnection&, const QString& ATableName, const QString& AUUID)>;
    static void SetAddToVornHandler(TAddToVornHandler handler);
    void AddToVorn(const QString& ATableName, const QString& AUUID);

private:
    TSqlDialect Dialect() const { return TSqlDialect::Of(FCnn); }
    static QString RequireUUID(const TFields& fields);

    TDataBaseConnection& FCnn;
};
