// Builds a SQLite database from a schema file and its seed folder: the demo database that
// scripts/run gives a newcomer, so the first report has rows to show. The install itself serves
// SQL Server and MySQL only; here the tables and indexes come from the same schema builders and
// the rows from the same seed loader. Triggers are left out (SQLite gets none).
//
// Usage: qtv-demo-db <schema file> <seed folder> <database file>
// The file is built beside the target and renamed over it only when the whole build succeeded.
#include "platform/core/Format.h"
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "connections/seeds/Seeds.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

void Build(const QString& schemaFile, const QString& dataDir, const QString& databaseFile)
{
    auto definition = TConnection::Create();
    definition->SetName(QStringLiteral("DemoBuild"));
    definition->SetDriver(QStringLiteral("SQLite"));
    definition->SetDatabase(databaseFile);
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    cnn->SetParseQueryBeforeRun(true);
    // A file built aside and renamed when complete needs no flush per statement.
    cnn->Execute(QStringLiteral("PRAGMA synchronous = OFF"));

    TLibXml2Object xml;
    xml.LoadFromFile(schemaFile);
    xml.XPathInit();
    const TDdlDialect dialect = TDdlDialect::Of(*cnn);
    QStringList tables;
    const TXmlNodeList elements = xml.SelectNodes(QStringLiteral("//table"));
    for (const TXmlNode& table : elements.Item) {
        const QString name = table.GetAttribute(QStringLiteral("name"));
        tables.append(name);
        cnn->Execute(GetSqlCreateTableStatement(dialect, name, table));
        TXmlNodeList indexes;
        table.SelectNodes(QStringLiteral(".//index"), &indexes);
        for (const TXmlNode& index : indexes.Item) {
            // Index names are per database in SQLite: the table goes into the name.
            const QString fields = index.GetAttribute(QStringLiteral("fieldName"));
            cnn->Execute(GetSqlCreateIndexStatement(dialect, name, GetIndexName(dialect, name, fields), fields,
                                                    index.GetAttribute(QStringLiteral("unique")) == QLatin1String("true"),
                                                    true));
        }
    }
    TDBSeedLoader seeds(*cnn);
    seeds.SetDataDir(dataDir);
    seeds.LoadDataFiles(tables, {}, nullptr);
    cnn->Close();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: qtv-demo-db <schema file> <seed folder> <database file>\n");
        return 2;
    }
    RegisterDataBaseEngines();
    const QString target = QFileInfo(args[3]).absoluteFilePath();
    const QString building = target + QStringLiteral(".building");
    QFile::remove(building);
    try {
        Build(args[1], args[2], building);
    } catch (const Exception& e) {
        QFile::remove(building);
        std::fprintf(stderr, "qtv-demo-db: %s\n", qPrintable(e.Message()));
        return 1;
    }
    QFile::remove(target);
    if (!QFile::rename(building, target)) {
        std::fprintf(stderr, "qtv-demo-db: cannot write %s\n", qPrintable(target));
        return 1;
    }
    return 0;
}
