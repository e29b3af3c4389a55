// The demo database of scripts/run: built from the ERP fixture by the build's qtv-demo-db, read
// back with the sqlite3 tool.
#include "common/xml/LibXml2Object.h"
#include "support/ErpFixture.h"

#include <QDir>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the sqlite3 tool on the file with one statement and returns its standard output trimmed,
// one row per line with no header; standard error is not read, so a failing statement yields only
// what reached standard output.
QString Sqlite(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-noheader"), file, sql});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(DemoDatabase, HoldsTheFixturesTablesAndRows)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("demo.db3"));
    QProcess tool;
    // The tool's own output goes straight to the test's, so a failed build shows why.
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral(QTV_DEMO_DB_TOOL), {ErpFixtureSchemaFile(), ErpFixtureDataDir(), file});
    ASSERT_TRUE(tool.waitForFinished(300000));
    ASSERT_EQ(tool.exitCode(), 0);
    // No ".building" file is left beside the finished database.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".building")));

    // Every table of the schema file, with as many rows as the seed files give it.
    TLibXml2Object schema;
    schema.LoadFromFile(ErpFixtureSchemaFile());
    schema.XPathInit();
    // Each schema table starts at 0 and gains one for each seed row naming it, so a table without
    // seed rows is expected empty.
    QMap<QString, int> expected;
    const TXmlNodeList tables = schema.SelectNodes(QStringLiteral("//table"));
    for (const TXmlNode& t : tables.Item)
        expected.insert(t.GetAttribute(QStringLiteral("name")), 0);
    for (const QString& name : QDir(ErpFixtureDataDir()).entryList({QStringLiteral("*.xml")}, QDir::Files)) {
        TLibXml2Object seed;
        seed.LoadFromFile(QDir(ErpFixtureDataDir()).filePath(name));
        seed.XPathInit();
        const TXmlNodeList rows = seed.SelectNodes(QStringLiteral("//rows/row"));
        for (const TXmlNode& row : rows.Item)
            ++expected[row.GetAttribute(QStringLiteral("tableName"))];
    }
    // Rows that no XML seed file holds.
    expected[QStringLiteral("City")] += 3;  // City.sql
    QMap<QString, int> actual;
    for (const QString& table : Sqlite(file, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
                                    .split(u'\n', Qt::SkipEmptyParts))
        actual.insert(table, Sqlite(file, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)).toInt());
    // Both maps must hold the same table names, so an extra or missing table fails as well as a
    // wrong count.
    EXPECT_EQ(actual, expected);
    // A quote, a backslash and non-ASCII characters come through the build intact.
    EXPECT_EQ(Sqlite(file, QStringLiteral("SELECT Name FROM Customer WHERE ID = 2")), QStringLiteral("O'Brien \\ Hijos, S.A. — Ω €"));
    EXPECT_EQ(Sqlite(file, QStringLiteral("SELECT length(PDF) FROM CFDiFile WHERE ID = 1")), QStringLiteral("34"));
}
