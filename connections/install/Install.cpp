/*
 * Brings the database named by the caller up to the schema file on one connection, in a fixed
 * order: find or create the database, switch to it, create or alter the tables, run newer
 * migrations, load seeds, then append the Version row. TOptionsScope holds the connection's
 * options for the whole run and puts them back when Run leaves, also when it throws. The
 * server-only login state it also carries is released once the database exists. The schema cache
 * is dropped after the table pass and after the migrations, so later steps read the columns as
 * they are now.
 */
#include "connections/install/Install.h"

#include "common/log/Logger.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "connections/records/Records.h"
#include "connections/schema/DBSchema.h"
#include "connections/seeds/Seeds.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <array>

namespace {

// Splits on dots and keeps at most four parts, so "2.1.x" gives {2,1,0,0} and "1.2.3.4.5" gives
// {1,2,3,4}; an empty string gives all zeros.
std::array<int, 4> VersionNumbers(const QString& AVersion)
{
    std::array<int, 4> numbers{0, 0, 0, 0};
    const QStringList parts = AVersion.split(u'.');
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i) {
        bool ok = false;
        const int n = parts[i].toInt(&ok);
        numbers[size_t(i)] = ok ? n : 0;
    }
    return numbers;
}

// Trimmed of blanks and control characters at both ends.
QString TrimControls(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start].unicode() <= 32)
        ++start;
    while (end > start && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(start, end - start);
}

// ", line n, column m" of the first error of a malformed XML file; "" when the reader finds none.
QString ErrorPlace(const QString& AFileName)
{
    // Reads the file a second time with Qt's reader, separately from libxml2, only to locate the
    // error; a file that cannot be opened gives "".
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return QString();
    return QStringLiteral(", line %1, column %2").arg(reader.lineNumber()).arg(reader.columnNumber());
}

// Without a global logger the warning is dropped.
void LogWarning(const QString& text)
{
    if (GlobalLogger)
        GlobalLogger->Log(text, llWarning);
}

// Sets the connection's options for the run and puts them back, also on failure.
class TOptionsScope {
public:
    // The current options are read before they are changed, so the destructor can put back exactly
    // what the caller had.
    explicit TOptionsScope(TDataBaseConnection& cnn)
        : FCnn(cnn), FParse(cnn.ParseQueryBeforeRun()), FRequired(cnn.RequiredFields())
    {
        // Statements are written with brackets; the column comparison needs NOT NULL read back.
        FCnn.SetParseQueryBeforeRun(true);
        FCnn.SetRequiredFields(true);
    }
    // ServerOnly is put back only while FNative is still set; after EndServerOnly it is left
    // alone.
    ~TOptionsScope()
    {
        FCnn.SetParseQueryBeforeRun(FParse);
        FCnn.SetRequiredFields(FRequired);
        if (FNative)
            FNative->ServerOnly = FServerOnly;
    }
    // Logs in without a default database until the database exists.
    void ServerOnlyLogin(TDataBaseConnectionNative* native)
    {
        FNative = native;
        FServerOnly = native->ServerOnly;
        native->ServerOnly = true;
    }
    TDataBaseConnectionNative* ServerOnlyConnection() const { return FNative; }
    // Puts the flag back early and clears FNative, so the destructor does not restore it a second
    // time.
    void EndServerOnly()
    {
        if (FNative)
            FNative->ServerOnly = FServerOnly;
        FNative = nullptr;
    }

private:
    TDataBaseConnection& FCnn;
    bool FParse;
    bool FRequired;
    TDataBaseConnectionNative* FNative = nullptr;
    bool FServerOnly = false;
};

} // namespace

TDBInstall::TDBInstall(TDataBaseConnection& cnn) : FCnn(cnn)
{
    // Both paths default to the current directory; the setters can override them before a run.
    const QDir dir(TUtil::GetCurrentDir());
    FSchemaFile = dir.filePath(SchemaFileName);
    FDataDir = dir.filePath(QStringLiteral("Data"));
}

// Compares part by part and the first difference decides: "1.2.10" against current "1.2.9" stops
// at the third part, where 9 < 10, so it returns true. Equal versions return false.
bool TDBInstall::IsNewerVersion(const QString& AVersion, const QString& ACurrentVersion)
{
    const std::array<int, 4> version = VersionNumbers(AVersion);
    const std::array<int, 4> current = VersionNumbers(ACurrentVersion);
    for (size_t i = 0; i < 4; ++i)
        if (current[i] != version[i])
            return current[i] < version[i];
    return false;
}

void TDBInstall::CreateUpdateDataBase(const QString& ADataBaseName, const TCreateUpdateDataBaseEvent& AEvent)
{
    CreateUpdateDataBase(ADataBaseName, QStringList(), AEvent);
}

void TDBInstall::CreateUpdateDataBase(const QString& ADataBaseName, const QStringList& ASkipTables,
                                      const TCreateUpdateDataBaseEvent& AEvent)
{
    if (FCnn.Driver() != drMySQL && FCnn.Driver() != drMSSQL)
        throw Exception(QStringLiteral("Driver not supported"));
    Run(ADataBaseName, ASkipTables, AEvent);
}

void TDBInstall::Run(const QString& ADataBaseName, const QStringList& ASkipTables, const TCreateUpdateDataBaseEvent& AEvent)
{
    // Declared first, so its destructor runs after every other step of the run, including on
    // exceptions.
    TOptionsScope options(FCnn);
    auto* native = dynamic_cast<TDataBaseConnectionNative*>(&FCnn);
    // A server refuses a login that names a database it does not have.
    if (native && !native->GetInternalDataBaseConnection()->Connected())
        options.ServerOnlyLogin(native);

    QStringList databases;
    // Taken before GetDatabaseNames, so the catch can tell whether that call was the first contact
    // with the server.
    const bool connected = native && native->GetInternalDataBaseConnection()->Connected();
    try {
        FCnn.GetDatabaseNames(databases);
    } catch (Exception& e) {
        // The first contact with the server: the driver's text does not always say which one.
        if (const TConnection* definition = FCnn.Connection(); definition && !connected) {
            // When the definition has no port, 3306 is shown for MySQL and 1433 for SQL Server;
            // e.g. Port 0 on MySQL gives "Server "x", port 3306: ".
            const int port = definition->Port() > 0 ? definition->Port() : FCnn.Driver() == drMySQL ? 3306 : 1433;
            e.SetMessage(QStringLiteral("Server \"%1\", port %2: ").arg(definition->Server()).arg(port) + e.Message());
        }
        throw;
    }
    QString database = ADataBaseName;
    bool found = false;
    // Compared ignoring case, and the server's spelling is kept: asking for "erp" when the server
    // lists "ERP" makes database "ERP".
    for (const QString& name : databases) {
        if (name.compare(ADataBaseName, Qt::CaseInsensitive) == 0) {
            database = name;
            found = true;
            break;
        }
    }
    // Created only when no name matched; MySQL gets a utf8 schema, and SQL Server a Spanish
    // case-insensitive collation with AUTO_CLOSE off.
    if (!found) {
        if (FCnn.Driver() == drMySQL) {
            FCnn.Execute(QStringLiteral("CREATE SCHEMA {0:nfq} DEFAULT CHARACTER SET utf8 COLLATE utf8_unicode_ci ;"),
                         {Variant(FCnn.QuoteName(database))});
        } else {
            FCnn.Execute(QStringLiteral("CREATE DATABASE {0:nfq} COLLATE Modern_Spanish_CI_AS;"), {Variant(FCnn.QuoteName(database))});
            FCnn.Execute(QStringLiteral("ALTER DATABASE {0:nfq} SET AUTO_CLOSE OFF;"), {Variant(FCnn.QuoteName(database))});
        }
    }
    // Where letter cases count, the definition must name the database as the server does, or the
    // engine's own look-ups and every later login miss it.
    TConnection* definition = FCnn.Connection();
    if (definition && definition->Database() != database
        && definition->Database().compare(database, Qt::CaseInsensitive) == 0)
        definition->SetDatabase(database);
    // The flag is put back before Close/Open, so the reopened session logs into the database; this
    // happens only when the definition now names it.
    if (TDataBaseConnectionNative* serverOnly = options.ServerOnlyConnection()) {
        options.EndServerOnly();
        // A session of its own on the database, so a reconnect later in the run keeps it.
        if (definition && definition->Database() == database) {
            serverOnly->Close();
            serverOnly->Open();
        }
    }
    FCnn.Execute(QStringLiteral("USE {0:nfq};"), {Variant(FCnn.QuoteName(database))});

    TLibXml2Object xml;
    // Checked before loading, so a missing file raises EFOpenError rather than an XML error.
    if (!QFileInfo(FSchemaFile).isFile())
        throw EFOpenError(QStringLiteral("Schema file \"%1\" not found").arg(FSchemaFile));
    try {
        xml.LoadFromFile(FSchemaFile);
        xml.XPathInit();
    } catch (const Exception& e) {
        throw EXmlException(QStringLiteral("Schema file \"%1\"%2: %3").arg(FSchemaFile, ErrorPlace(FSchemaFile), e.Message()));
    }
    const QString schemaVersion = xml.Root().GetAttribute(QStringLiteral("version"));

    QStringList currentTables;
    FCnn.GetTableNames(currentTables);

    TDBDdl ddl(FCnn);
    QStringList schemaTables;
    const TXmlNodeList tables = xml.SelectNodes(QStringLiteral("//table"));
    {
        // The record builders must see the columns as they are now, however far the tables got.
        const auto forget = Finally([this] { GlobalDBSchemas().DropTables(FCnn.Name()); });
        // Each name is resolved against the tables already present, so schemaTables holds the
        // server's spelling; p and the count go to the DDL for progress events.
        for (int p = 0; p < tables.Length; ++p) {
            const TXmlNode& table = tables.Item[p];
            schemaTables.append(TDBDdl::ResolveTableName(table.GetAttribute(QStringLiteral("name")), currentTables));
            ddl.CreateUpdateTable(table, tables.Length, p, currentTables, AEvent);
        }
    }

    // Resolved against the names read before the table pass.
    const QString versionTable = TDBDdl::ResolveTableName(QStringLiteral("Version"), currentTables);
    {
        const auto forget = Finally([this] { GlobalDBSchemas().DropTables(FCnn.Name()); });
        RunMigrations(xml, versionTable);
    }

    // Seeds load after the migrations, so they meet the altered columns.
    TDBSeedLoader seeds(FCnn);
    seeds.SetDataDir(FDataDir);
    seeds.LoadDataFiles(schemaTables, ASkipTables, AEvent);

    // Last: the row says the version is in place, which a run that failed or was killed has not
    // done; the next run then takes the migrations and seeds again.
    AppendVersionRow(versionTable, schemaVersion);
}

void TDBInstall::RunMigrations(TXmlObject& AXml, const QString& AVersionTable)
{
    const QString recorded = TUtil::VarToString(FCnn.ExecuteScalar(
        QStringLiteral("SELECT [Schema] FROM {0:nfq} WHERE ID IN (SELECT MAX(ID) FROM {0:nfq})"), {Variant(FCnn.QuoteName(AVersionTable))}));
    const TXmlNodeList migrations = AXml.SelectNodes(QStringLiteral("//migration"));
    for (const TXmlNode& migration : migrations.Item) {
        const QString version = migration.GetAttribute(QStringLiteral("version"));
        if (!IsNewerVersion(version, recorded))
            continue;
        // Control characters around the XML content are trimmed before the statement is run.
        const QString statement = TrimControls(migration.GetContent());
        const QString dbms = migration.HasAttribute(QStringLiteral("dbms")) ? migration.GetAttribute(QStringLiteral("dbms"))
                                                                            : QStringLiteral("all");
        // Only the exact lower-case "all" runs on every engine; any other value goes to the driver
        // comparison, and a differently cased "all" is first logged as a warning.
        if (dbms != QLatin1String("all")) {
            if (dbms.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
                LogWarning(QStringLiteral("Migration %1 is not run: dbms=\"%2\" names no engine (every engine is \"all\", "
                                          "written in lower case)")
                               .arg(version, dbms));
            if (GetDbmsDriver(dbms) != FCnn.Driver())
                continue;
        }
        // The whole content is sent as one statement, which commits by itself.
        FCnn.Execute(statement);
    }
}

void TDBInstall::AppendVersionRow(const QString& ATableName, const QString& ASchemaVersion)
{
    TClientDataSet ds;
    // WHERE 1=0 returns no rows but the table's columns, giving the data set the shape that Append
    // and FieldByName need.
    FCnn.SelectInto(ds, QStringLiteral("SELECT * FROM {0:nfq} WHERE 1=0"), {Variant(FCnn.QuoteName(ATableName))});
    ds.Append();
    ds.FieldByName(QStringLiteral("ID"))->SetValue(Variant(0));
    ds.FieldByName(QStringLiteral("UUID"))->SetValue(Variant(TUtil::NewUUID()));
    ds.FieldByName(QStringLiteral("CreationUserID"))->SetValue(Variant(0));
    ds.FieldByName(QStringLiteral("LastUpdateUserID"))->SetValue(Variant(0));
    ds.FieldByName(QStringLiteral("LastUpdate"))->SetValue(Variant(Now()));
    ds.FieldByName(QStringLiteral("Schema"))->SetValue(Variant(ASchemaVersion));
    ds.Post();
    // The row is written through TDBRecords, with the fields posted above.
    TDBRecords(FCnn).Insert(ATableName, ds.FieldList());
}
