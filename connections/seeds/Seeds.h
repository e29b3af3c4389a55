#pragma once
// The seed data of the install: the XML files of the folder "Data" beside the program fill the
// schema's tables, row by row, matched against the rows already there (by "keyFields" or by
// UUID), so the load can run on every install: new rows are inserted, existing ones updated when
// the seed's LastUpdate is later. The address tables (City, County, Neighborhood, State, ZipCode)
// may also come from a script "<table>.sql" in that folder, run while the table is empty.
//
// Seed file: any root; "row" elements whose parent is a "rows" element, anywhere. Attributes:
// "tableName" (the table, any case), one per column (dates "yyyy-mm-dd", times "hh:nn:ss",
// date-times "yyyy-mm-dd hh:nn:ss", numbers with ".", BLOBs in Base64), and optionally "dbms"
// (the row applies to that engine only), "keyFields" (the columns that find the existing row).
//
// Decimal columns keep the seed's text exactly: the value reaches the server as that text, never
// through a binary floating-point number.
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Types.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// The seed texts, by character positions: "yyyy-mm-dd", "hh:nn:ss" (no fraction), and a date, a
// blank and a time. Raise EConvertError for digits that are not digits or an impossible value.
TDateTime StrToDateXml(const QString& AText);
TDateTime StrToTimeXml(const QString& AText);
TDateTime StrToDateTimeXml(const QString& AText);

class TDBSeedLoader {
public:
    explicit TDBSeedLoader(TDataBaseConnection& cnn);

    // The folder of the seed files; the program's folder + "Data" unless set.
    const QString& DataDir() const { return FDataDir; }
    void SetDataDir(const QString& value) { FDataDir = value; }

    // Loads every seed file, in name order without regard to case, into the schema's tables (in
    // the order given; an entry counts up to its first ","). Tables of ASkipTables get nothing.
    // Raises, naming the file and table, for a malformed file, a row naming a table the schema
    // does not have or a column the table does not have, a value its column cannot take, or a
    // failing statement; the rows written so far stay, and a second run completes the load.
    void LoadDataFiles(const QStringList& ASchemaTables, const QStringList& ASkipTables,
                       const TCreateUpdateDataBaseEvent& AEvent);

    // The seed files of a folder in the order they are loaded.
    static QStringList SeedFiles(const QString& ADataDir);

private:
    void LoadFile(const QString& AFileName, const QStringList& ASchemaTables, const QStringList& ASkipTables,
                  const TCreateUpdateDataBaseEvent& AEvent);
    void LoadTableRows(const QString& AFileName, const QString& T, const QList<TXmlNode>& ARows,
                       const TCreateUpdateDataBaseEvent& AEvent);
    std::optional<QSet<QString>> ExistingUUIDs(const QString& T, const class TClientDataSet& ATable, int ARows);
    void RunAddressScript(const QString& T, const TCreateUpdateDataBaseEvent& AEvent);
    void SetIdentityInsert(const QString& T, bool AOn);

    TDataBaseConnection& FCnn;
    QString FDataDir;
    // Tables truncated in this run: a table holding exactly its seed's rows is emptied once,
    // before its first file, so rows of several files add up.
    QSet<QString> FTruncated;
};
