/*
 * Prepares each report test. Shared modules are initialized once per process. Each test then gets
 * a fresh program folder whose connections file registers two SQLite connections, and Item and
 * Sale sample tables in the Shop database. TearDown drops the registry and the folder variable, so
 * the next test starts in its own temporary folder.
 */
#include "ReportTestSupport.h"

#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "workbench/report/FrxFunctions.h"

#include <QCoreApplication>
#include <QFile>

namespace {
struct TOnce {
    TOnce()
    {
        InitializeXmlModule();
        RegisterDataBaseEngines();
        InitializeFrxFunctions();
    }
};
}  // namespace

void ProcessEvents()
{
    // Three passes, so that events posted while earlier ones are handled also get processed.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void ReportEnvironment::SetUp()
{
    // This is a function-local static, so the initializations run in the first SetUp only.
    static TOnce once;
    ASSERT_TRUE(FDir.isValid());
    qputenv("QTV_PROGRAM_DIR", FDir.path().toUtf8());
    const QString ini = Path("connections.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[Connections]\r\nShop=3060\r\nOther=3061\r\n[Shop]\r\nDriver=SQLite\r\nDatabase=[blank]%1\r\n"
                           "[Other]\r\nDriver=SQLite\r\nDatabase=[blank]%2\r\n")
                .arg(Path("shop.db3"), Path("other.db3"))
                .toUtf8());
    f.close();
    GlobalConnections = std::make_unique<TConnections>(ini, QStringList{QStringLiteral("test")});
    Exec("CREATE TABLE [Item] ([ID] INTEGER PRIMARY KEY, [StoreID] INTEGER NOT NULL, [Name] VARCHAR(40), "
         "[Price] NUMERIC(12,2), [Photo] BLOB)");
    Exec("INSERT INTO [Item] VALUES (1, 1, 'Lapiz', 5.5, NULL), (2, 1, 'Goma', 3, NULL), "
         "(3, 2, 'Cuaderno', 42.75, X'0102'), (4, 3, 'Regla', 12, NULL), (5, 2, 'Pluma', 9.9, NULL)");
    Exec("CREATE TABLE [Sale] ([Folio] VARCHAR(20), [StoreID] INTEGER, [Total] DOUBLE)");
    Exec("INSERT INTO [Sale] VALUES ('A-1', 1, 121.05), ('B-7', 2, 99.5)");
}

void ReportEnvironment::TearDown()
{
    GlobalConnections.reset();
    qunsetenv("QTV_PROGRAM_DIR");
}

void ReportEnvironment::Exec(const QString& sql)
{
    // Each statement gets a new Shop connection that is closed afterwards, so no connection stays
    // open between calls.
    auto cnn = GlobalConnections->GetItem(QStringLiteral("Shop"))->CreateDBConnection();
    cnn->SetParseQueryBeforeRun(true);
    cnn->Open();
    cnn->Execute(sql);
    cnn->Close();
}
