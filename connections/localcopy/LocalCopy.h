#pragma once
// The local copy of one store: the structure of a fixed list of ERP tables and the rows that
// belong to the store, copied from a named connection into a SQLite database file, or into a SQL
// script for SQL Server or for MySQL, and packed into a ZIP archive of the same name. The copies
// lie in the folder "databases" beside the program:
//
//   qtv.db.<connection>.<store>.db3   the SQLite database (keyed with the connection's password
//                                     through SQLCipher when it has one)
//   qtv.db.<connection>.<store>.sql   the SQL Server or MySQL script
//   qtv.db.<connection>.<store>.zip   one entry, the database or the script, deflated
//
// Rows are copied only for tables with a row in VornTable: the store's rows when its
// FilterByStore is 'T' (by the column FilterFieldStore), all rows otherwise. Folio is copied by
// StoreID when VornTable does not name it. Each table's indexes are copied as plain indexes.
//
// Scripts: CR LF line ends. SQL Server's is in the ANSI code page (Windows-1252: other characters
// become "?"), each statement followed by "GO" and an empty line; MySQL's is UTF-8 with its
// byte-order mark, each statement followed by ";" and an empty line. Rows go in INSERT statements
// of up to 1000 rows. Every name is quoted by the target's rule; floats keep every bit, times and
// date-times their fraction; what SQL Server cannot hold as the source has it (a DECIMAL beyond 38
// digits, a TIME beyond a day) is mapped to a type that holds it (see README "Local copies").
//
// A build writes new files ("<final>.<8 hex digits>.part") and puts them in place of the old ones
// only when it has succeeded as a whole; a failed build leaves the former copy as it was. It holds
// the lock file "<base>.lock" in the folder meanwhile, and first removes what killed builds of the
// same copy left. A failure while a table is copied names the table and the file.
#include "connections/registry/Connections.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TField;

// Target engines in the order of the window's driver box.
enum TLocalDBDriver : int { ldSQLite = 0, ldMSSQL = 1, ldMySQL = 2 };

struct TLocalDBProgress {
    QString CaptionMain;
    QString CaptionDetail;
    int TableNo = 0;       // of TableCount
    int TableCount = 0;
    int RecNo = 0;         // of RecordCount, in the table being copied
    int RecordCount = 0;
};
// Called on the builder's thread, once per table, once per row copied (but the 1000th rows of the
// scripts) and once per table restored into SQLite.
using TLocalDBProgressEvent = std::function<void(const TLocalDBProgress&)>;

class TLocalDBBuilder {
public:
    // ASource: the connection definition to copy from; ADriver: a TLocalDBDriver.
    TLocalDBBuilder(std::shared_ptr<TConnection> ASource, int AStoreID, int ADriver,
                    TLocalDBProgressEvent AProgress = {});

    // The tables copied, in copy order.
    static const QStringList& TableNames();
    // "qtv.db.<connection>.<store>", the connection's name as it is.
    static QString BaseName(const QString& AConnectionName, int AStoreID);
    // A connection name goes into file names: it must not be empty, hold a path separator, ".."
    // or a control character. Raises Exception naming it otherwise.
    static void CheckConnectionName(const QString& AConnectionName);
    // The SQL literal of a field's value followed by ",", as the scripts write it: NULL; texts
    // quoted with apostrophes doubled (and backslashes doubled on MySQL); integers; Booleans 1 and
    // 0; floats in their shortest exact form ("." whatever the locale; 0 for a subnormal number on
    // SQL Server); exact decimals with every digit (at least six decimals); dates 'yyyy-mm-dd',
    // times 'hh:nn:ss[.zzz]', date-times 'yyyy-mm-dd hh:nn:ss[.zzz]' (milliseconds when the value
    // has them); bytes in upper-case hexadecimal, X'..' (SQLite, MySQL) or 0x.. (SQL Server).
    // Raises Exception "GetValueFromField:" with the field's name, type and size and the cause.
    static QString GetValueFromField(const TField& AField, int ADriver);

    // The folder of the copies: the program's folder + "databases" unless set.
    QString Folder() const { return FFolder; }
    void SetFolder(const QString& AFolder) { FFolder = AFolder; }
    QString DatabaseFileName() const;
    QString ScriptFileName() const;
    // The archive of this build's engine.
    QString ArchiveFileName() const;

    // The whole build; raises the first failure.
    void Execute();

private:
    class TBuild;

    std::shared_ptr<TConnection> FSource;
    int FStoreID;
    int FDriver;
    TLocalDBProgressEvent FProgress;
    QString FFolder;
};
