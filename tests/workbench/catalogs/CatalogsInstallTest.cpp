// The merged seed file as the install loads it: the ERP fixture's seed folder, its catalogs file
// merged with the newer SAT edition, installed into a database of its own on the loopback MariaDB
// server; every catalog row of the file arrives in its table.
#include "CatalogsTestSupport.h"

#include "connections/install/Install.h"
#include "platform/db/MariaDBDriver.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"

#include <QFile>

namespace {

TEST(CatalogsInstallTest, TheMergedSeedFileLoadsThroughTheInstall)
{
    QTV_REQUIRE_SHARED_FIXTURES();
    const QString database = QStringLiteral("qtv_wb_catalogs_test");
    const std::shared_ptr<TConnection> definition = ErpFixtureDefinition(database);
    if (!definition)
        GTEST_FAIL() << kNoTestMySQL;

    // The fixture's seed folder, with its catalogs file merged with the 2021 edition.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("Data"));
    ASSERT_TRUE(QDir().mkpath(data));
    for (const QString& name : QDir(ErpFixtureDataDir()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QDir(ErpFixtureDataDir()).filePath(name), QDir(data).filePath(name)));
    const QString seed = QDir(data).filePath(QStringLiteral("CFDiCatalogs.xml"));
    const int before = XPathCount(seed, QStringLiteral("//rows/row"));
    UpdateCFDiCatalogs(Edition2021, seed, nullptr);
    ASSERT_GT(XPathCount(seed, QStringLiteral("//rows/row")), before);

    TDbConnectOptions server;
    ASSERT_TRUE(ReadTestServer("QTV_TEST_MYSQL", server));
    server.Database.clear();
    server.ServerOnly = true;
    {
        TMariaDBDriver admin;
        admin.Connect(server);
        admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(database), {}, nullptr);
    }
    const std::shared_ptr<TDataBaseConnection> cnn = definition->CreateDBConnection();
    TDBInstall install(*cnn);
    install.SetSchemaFile(ErpFixtureSchemaFile());
    install.SetDataDir(data);
    install.CreateUpdateDataBase(database, QStringList(), nullptr);

    for (const char* table : {"CFDiConcept", "CFDiCurrency", "CFDiItem", "CFDiUnit", "CFDiTax", "CFDiTaxRegime",
                              "CFDiTenderType", "CFDiZipCode"}) {
        SCOPED_TRACE(table);
        const int rows = XPathCount(seed, QStringLiteral("//rows/row[@tableName='%1']").arg(QLatin1String(table)));
        EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).ToInt(), rows);
        // IDs and UUIDs as the file gives them.
        const QString lastID = XPathString(seed, QStringLiteral("(//rows/row[@tableName='%1'])[last()]/@ID").arg(QLatin1String(table)));
        const QString lastUUID = XPathString(seed, QStringLiteral("(//rows/row[@tableName='%1'])[last()]/@UUID").arg(QLatin1String(table)));
        EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT UUID FROM %1 WHERE ID = %2").arg(QLatin1String(table), lastID)).ToString(),
                  lastUUID);
    }
    // Values of new rows: a code shown as "001", a time, a parent.
    EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT Name FROM CFDiTax WHERE Code = '001'")).ToString(), QStringLiteral("ISR"));
    EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT TIME_FORMAT(DstStartTime, '%H:%i:%s') FROM CFDiZipCode WHERE Code = '20000'"))
                  .ToString(),
              QStringLiteral("02:00:00"));
    EXPECT_EQ(cnn->ExecuteScalar(QStringLiteral("SELECT p.Code FROM CFDiItem c JOIN CFDiItem p ON p.ID = c.ParentID "
                                                "WHERE c.Code = '10101501'"))
                  .ToString(),
              QStringLiteral("10101500"));
    cnn->Close();
}

}  // namespace
