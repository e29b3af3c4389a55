// Loads a catalog seed file of 50,000 rows (the form the catalogs update writes) into an empty
// table with our seed loader, and the same rows with the mariadb command-line client from a
// plain SQL script of one INSERT per row (the client's fastest form that still writes each row
// by itself, as the seed load does), and prints both times and their ratio.
//
// Usage: bench_seeds [host=...;port=...;user=...;password=...]   (default: $QTV_TEST_MYSQL)
#include "platform/core/Format.h"
#include "bench/support/BenchServer.h"
#include "common/xml/LibXml2Object.h"
#include "connections/ddl/DDL.h"
#include "connections/engine/Engines.h"
#include "connections/seeds/Seeds.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const int kRows = 50000;
const char* kDatabase = "qtv_bench_seeds";

// The table definition goes to our DDL, so the table both loaders fill is the one our code
// creates: an autoincrement primary key on ID, a unique index on UUID and a plain one on Code.
const char* kTable =
    "<table name=\"CFDiItem\">"
    "<field name=\"ID\" type=\"int\" pk=\"true\" notNull=\"true\" autoInc=\"true\"/>"
    "<field name=\"UUID\" type=\"varchar\" size=\"36\" notNull=\"true\"/>"
    "<field name=\"CreationDate\" type=\"datetime\"/><field name=\"CreationUserID\" type=\"int\"/>"
    "<field name=\"LastUpdate\" type=\"datetime\"/><field name=\"LastUpdateUserID\" type=\"int\"/>"
    "<field name=\"RecordStatusID\" type=\"int\" default=\"1\"/>"
    "<field name=\"Code\" type=\"varchar\" size=\"16\"/><field name=\"Description\" type=\"varchar\" size=\"512\"/>"
    "<field name=\"ParentID\" type=\"int\"/>"
    "<index fieldName=\"UUID\" unique=\"true\"/><index fieldName=\"Code\"/></table>";

// A ParentID of 0 means no parent; the seed writer leaves the attribute out and the script writer
// writes NULL.
struct TRow {
    int ID;
    QString UUID;
    QString Code;
    QString Description;
    int ParentID;
};

QList<TRow> MakeRows()
{
    QList<TRow> rows;
    rows.reserve(kRows);
    for (int i = 1; i <= kRows; ++i) {
        // Rows come in families of 50. Code is 50000000 + family*100 + the row's place in its
        // family, padded to 8 digits, so i = 51 (family 1) gets 50000100. The first row of a
        // family has no parent, and the rest point at its ID, family*50+1, so i = 52 gets parent
        // 51.
        const int family = (i - 1) / 50;
        // The description mixes non-ASCII text with an apostrophe, so both writers' escaping is
        // exercised.
        rows.append({i, QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0')),
                     QStringLiteral("%1").arg(50000000 + family * 100 + (i - 1) % 50, 8, 10, QLatin1Char('0')),
                     QStringLiteral("Producto %1 — ñ'Ω €").arg(i), (i - 1) % 50 == 0 ? 0 : family * 50 + 1});
    }
    return rows;
}

QString XmlAttr(QString text)
{
    // & is replaced first so that the entities added by the later replacements are not escaped
    // again. Apostrophes stay as they are because every attribute is double-quoted.
    return text.replace(u'&', QStringLiteral("&amp;")).replace(u'"', QStringLiteral("&quot;")).replace(u'<', QStringLiteral("&lt;"));
}

QString SqlText(QString text)
{
    // Backslashes are doubled because the server treats them as escapes in string literals by
    // default, and single quotes are doubled too. The result includes its own surrounding quotes.
    return u'\'' + text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("''")) + u'\'';
}

void WriteSeed(const QString& path, const QList<TRow>& rows)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Rows sit under data, c_ClaveProdServ and rows, with CRLF line breaks.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<data>\r\n  <c_ClaveProdServ>\r\n    <rows>");
    for (const TRow& r : rows) {
        QString line = QStringLiteral("\r\n      <row tableName=\"CFDiItem\" ID=\"%1\" UUID=\"%2\" CreationDate=\"2024-01-10 08:00:00\" "
                                      "CreationUserID=\"0\" LastUpdate=\"2024-01-15 09:00:00\" LastUpdateUserID=\"0\" Code=\"%3\" "
                                      "Description=\"%4\"")
                           .arg(r.ID)
                           .arg(r.UUID, r.Code, XmlAttr(r.Description));
        // A row without a parent leaves out the ParentID attribute rather than writing 0.
        if (r.ParentID)
            line += QStringLiteral(" ParentID=\"%1\"").arg(r.ParentID);
        line += QStringLiteral(" RecordStatusID=\"1\"/>");
        f.write(line.toUtf8());
    }
    f.write("\r\n    </rows>\r\n  </c_ClaveProdServ>\r\n</data>\r\n");
}

void WriteScript(const QString& path, const QList<TRow>& rows)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The script has one INSERT per row and per line, each ending in a semicolon, so the client
    // runs each row as its own statement.
    for (const TRow& r : rows) {
        const QString line =
            QStringLiteral("INSERT INTO CFDiItem (ID, UUID, CreationDate, CreationUserID, LastUpdate, LastUpdateUserID, Code, "
                           "Description, ParentID, RecordStatusID) VALUES (%1, '%2', '2024-01-10 08:00:00', 0, '2024-01-15 09:00:00', "
                           "0, '%3', %4, %5, 1);\n")
                .arg(r.ID)
                .arg(r.UUID, r.Code, SqlText(r.Description), r.ParentID ? QString::number(r.ParentID) : QStringLiteral("NULL"));
        f.write(line.toUtf8());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const TDbConnectOptions server = bench::RequireServer(argc, argv);
    try {
        RegisterDataBaseEngines();
        {
            TMariaDBDriver admin;
            bench::ConnectServer(admin, server);
            admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QString::fromLatin1(kDatabase)), {}, nullptr);
            admin.Execute(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8 COLLATE utf8_unicode_ci").arg(QString::fromLatin1(kDatabase)),
                          {}, nullptr);
        }
        auto def = bench::MySQLDefinition(QStringLiteral("BenchSeeds"), server, QString::fromLatin1(kDatabase));
        const std::shared_ptr<TDataBaseConnection> cnn = def->CreateDBConnection();
        cnn->SetParseQueryBeforeRun(true);
        {
            TLibXml2Object xml;
            xml.Load(QString::fromLatin1(kTable));
            xml.XPathInit();
            // The XML object lives only in this block and is freed once the table exists.
            TDBDdl(*cnn).CreateUpdateTable(xml.Root(), 1, 0, {}, nullptr);
        }

        QTemporaryDir dir;
        const QString data = QDir(dir.path()).filePath(QStringLiteral("Data"));
        // The seed file goes into a Data folder, which is later passed to SetDataDir.
        QDir().mkpath(data);
        const QList<TRow> rows = MakeRows();
        WriteSeed(QDir(data).filePath(QStringLiteral("CFDiCatalogs.xml")), rows);
        const QString script = dir.filePath(QStringLiteral("catalog.sql"));
        WriteScript(script, rows);

        double ours = 1e9, peer = 1e9;
        // Each side keeps its best of two runs. The table is emptied before each side, because the
        // primary key and the unique UUID index would reject the same rows a second time.
        for (int run = 0; run < 2; ++run) {
            cnn->Execute(QStringLiteral("TRUNCATE TABLE CFDiItem"));
            // The script is given as the client's input, so its time covers reading and running
            // all 50,000 INSERTs.
            peer = std::min(peer, bench::ClientSeconds(server, {QString::fromLatin1(kDatabase)}, script));
            cnn->Execute(QStringLiteral("TRUNCATE TABLE CFDiItem"));
            QElapsedTimer t;
            t.start();
            // The timer covers making the loader as well as the load itself.
            TDBSeedLoader loader(*cnn);
            loader.SetDataDir(data);
            loader.LoadDataFiles({QStringLiteral("CFDiItem")}, {}, nullptr);
            ours = std::min(ours, t.elapsed() / 1000.0);
            // Only our load is counted. A short load ends the run with status 1 before any figure
            // is printed.
            const int loaded = cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiItem")).ToInt();
            if (loaded != kRows) {
                std::fprintf(stderr, "loaded %d rows\n", loaded);
                return 1;
            }
        }
        std::printf("rows: %d\n", kRows);
        std::printf("mariadb client (script): %.3f s\n", peer);
        // A ratio above 1 means the seed load is slower; for example, 6.0 s against 2.5 s prints
        // 2.40.
        std::printf("seed load:               %.3f s  (ratio %.2f, target <= 3)\n", ours, ours / peer);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
