#pragma once
// Table dump files: the rows of one table as an SQL script for the connection's engine, run later
// with ExecuteScript on a database of the same engine. Optionally the CREATE TABLE statement of
// the table's field definitions, then the statements that empty the table, one INSERT per row and
// the closing statements. Rows arrive page by page from a callback, so a table may be larger than
// memory.
//
// The file is UTF-8 with its byte-order mark and CR LF line ends. The load is one transaction
// that empties the table and writes the rows back, each INSERT naming its columns; the table's
// own key is never touched, so it is the same key afterwards, and a load that fails leaves the
// table as it was:
//   MySQL       the session's sql_mode kept aside, NO_AUTO_VALUE_ON_ZERO on and NO_BACKSLASH_ESCAPES
//               off (IDs of 0 and escaped texts load as written); START TRANSACTION;
//               DELETE FROM `T`; rows; COMMIT; the sql_mode put back
//   SQL Server  SET XACT_ABORT ON; BEGIN TRANSACTION; an empty line; TRUNCATE TABLE [T]; with the
//               first page IDENTITY_INSERT on when the table has an identity column among the
//               page's columns; rows; IDENTITY_INSERT off; COMMIT TRANSACTION; SET XACT_ABORT OFF;
//               A load that stops at an error skips the OFF: the SQL Server engine's own
//               failure path turns it off (TDataBaseConnectionMSSQL::MSSQLScriptFailed).
//   SQLite      BEGIN TRANSACTION;  DELETE FROM "T";  rows  COMMIT;
// Values are the record operations' literals (TDBRecords::GetSqlFieldValue; on SQL Server texts
// without control characters inside their quotes), except that an empty binary value stays
// empty instead of becoming NULL, floats keep every digit (NaN and infinities are refused naming
// the field) and times keep their milliseconds.
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>

// The file a dump is written to; an existing file is replaced. Raises EFCreateError when it cannot
// be created and EFileStreamError when a write fails.
class TDumpFileStream {
public:
    explicit TDumpFileStream(const QString& AFileName);
    ~TDumpFileStream();
    TDumpFileStream(const TDumpFileStream&) = delete;
    TDumpFileStream& operator=(const TDumpFileStream&) = delete;

    // The UTF-8 bytes of the text, without preamble.
    void WriteStr(const QString& AText);
    // WriteStr, then CR LF.
    void WriteStrLn(const QString& AText);
    void WriteBytes(const QByteArray& ABytes);
    void Close();

private:
    QFile FFile;
};

// The next rows of the table after the row whose UUID is given (empty for the first call), as a
// client data-set packet with every column, one of them named UUID. A packet without rows ends
// the dump.
using TGetDataEvent = std::function<QByteArray(const QString& ALastUUID)>;

// The dump for the engine of the dialect. ACdsSchema gives the definitions of the CREATE TABLE
// statement and is read only with AIncludeCreateStmt. Raises what the callback raises, the
// field-not-found error for a packet without UUID, the literal's error for an unsupported field
// type, and Exception when a page ends on the UUID it was asked to follow (the callback returned
// rows already written) or on a row without UUID; the partial file stays.
void CreateDumpFile(const TDdlDialect& d, const QString& ATableName, bool AIncludeCreateStmt, const QString& AFileName,
                    const TClientDataSet* ACdsSchema, const TGetDataEvent& AGetDataEvent);

class TDBDump {
public:
    explicit TDBDump(TDataBaseConnection& cnn);
    // The dump for this connection's engine.
    void CreateDumpFile(const QString& ATableName, bool AIncludeCreateStmt, const QString& AFileName,
                        const TClientDataSet* ACdsSchema, const TGetDataEvent& AGetDataEvent);

private:
    TDataBaseConnection& FCnn;
};
