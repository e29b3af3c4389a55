#pragma once
// The database install: brings a SQL Server or MySQL database to the state the schema file
// describes. In one run it creates the database when the server does not have it, creates or
// alters every table of the file (with its indexes and replication triggers), runs the file's
// migrations that are newer than the database, loads the seed data of the folder "Data" and, once
// all of that is done, appends a row to the table Version. Each statement commits by itself: a
// failure leaves the database as far as the run got, without the new version's row, and the next
// run goes on from there (running the migrations newer than the last completed run again).
//
// Schema file (no namespaces; element and attribute names case-sensitive):
//   root element (any name)  version="a.b.c.d", stored in Version.Schema
//   table    name, vorn="true", vornReplication="true"; field and index elements below it
//            (connections/ddl)
//   migration  version="a.b.c.d", dbms="all" (the default, written exactly so) or "mssql",
//            "mysql", "sqlite" (any case); content: one statement, run when its version is newer
//            than the database's recorded one
#include "connections/ddl/DDL.h"
#include "connections/engine/DataBaseConnection.h"

#include <QString>
#include <QStringList>

// The schema file's name in the program's folder.
inline const QString SchemaFileName = QStringLiteral("Vorn.QTV.ERP.Schema.xml");

class TDBInstall {
public:
    // The connection must not be used by another thread during a run.
    explicit TDBInstall(TDataBaseConnection& cnn);

    // The schema file and the seed folder; the program's folder's unless set.
    const QString& SchemaFile() const { return FSchemaFile; }
    void SetSchemaFile(const QString& value) { FSchemaFile = value; }
    const QString& DataDir() const { return FDataDir; }
    void SetDataDir(const QString& value) { FDataDir = value; }

    void CreateUpdateDataBase(const QString& ADataBaseName, const TCreateUpdateDataBaseEvent& AEvent);
    // Tables of ASkipTables are created and altered like any other; they only get no seed data.
    // Raises Exception "Driver not supported" for an engine other than SQL Server or MySQL. A
    // missing database is created through a login without a default database; a database or
    // table the server spells in another letter case is used under the server's spelling (the
    // connection's definition takes it too). Query parsing and required fields are on for the
    // run and set back afterwards; the connection's column cache is dropped after the tables and
    // after the migrations.
    void CreateUpdateDataBase(const QString& ADataBaseName, const QStringList& ASkipTables,
                              const TCreateUpdateDataBaseEvent& AEvent);

    // Compares up to four dotted decimal numbers (anything else counts 0, missing parts 0): true
    // when ACurrentVersion is the smaller.
    static bool IsNewerVersion(const QString& AVersion, const QString& ACurrentVersion);

private:
    void Run(const QString& ADataBaseName, const QStringList& ASkipTables, const TCreateUpdateDataBaseEvent& AEvent);
    void RunMigrations(class TXmlObject& AXml, const QString& AVersionTable);
    void AppendVersionRow(const QString& ATableName, const QString& ASchemaVersion);

    TDataBaseConnection& FCnn;
    QString FSchemaFile;
    QString FDataDir;
};
