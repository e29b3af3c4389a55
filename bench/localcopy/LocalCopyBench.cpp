// Builds the local copies of a table of a million rows with our builder and, in the same run,
// exports the same rows with the mariadb command-line client to a file (batch mode, rows streamed
// with --quick, tab-separated: the client's fastest export); prints the times, the ratios, our rows
// per second and the peak resident size of each build above the program at rest. The SQLite copy
// is built twice: from a connection without password (a plain SQLite file, deflated into its
// archive) and from one with a password (the file encrypted with it, stored in its archive); then
// the MySQL and the SQL Server scripts (deflated). The account without password is made for the
// run and dropped at its end.
//
// Usage: bench_localcopy [host=...;port=...;user=...;password=...]   (default: $QTV_TEST_MYSQL)
//        QTV_BENCH_ROWS=n sets another number of rows, QTV_BENCH_RUNS=n another number of runs.
#include "platform/core/Format.h"
#include "bench/BenchSupport.h"
#include "bench/support/BenchServer.h"
#include "connections/engine/Engines.h"
#include "connections/localcopy/LocalCopy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

int kRows = 1000000;
const char* kDatabase = "qtv_bench_localcopy";

double ClientSeconds(const TDbConnectOptions& s, const QString& output, qint64& bytes)
{
    const double seconds = bench::ClientSeconds(
        s, {QStringLiteral("--batch"), QStringLiteral("--quick"), QStringLiteral("--raw"), QStringLiteral("--default-character-set=utf8mb4"),
            QStringLiteral("-e"), QStringLiteral("SELECT * FROM CFDiItem"), QString::fromLatin1(kDatabase)},
        QString(), output);
    bytes = QFileInfo(output).size();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const TDbConnectOptions server = bench::RequireServer(argc, argv);
    if (const int rows = qEnvironmentVariableIntValue("QTV_BENCH_ROWS"); rows > 0)
        kRows = rows;
    const int runs = qEnvironmentVariableIntValue("QTV_BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("QTV_BENCH_RUNS") : bench::kRuns;
    try {
        RegisterDataBaseEngines();
        {
            TMariaDBDriver admin;
            bench::ConnectServer(admin, server);
            admin.Execute(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QString::fromLatin1(kDatabase)), {}, nullptr);
            admin.Execute(QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(QString::fromLatin1(kDatabase)), {},
                          nullptr);
            admin.Execute(QStringLiteral("USE %1").arg(QString::fromLatin1(kDatabase)), {}, nullptr);
            admin.ExecuteScript(QStringLiteral(
                "CREATE TABLE VornTable (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                "TableName VARCHAR(100), FilterByStore VARCHAR(1), FilterFieldStore VARCHAR(100));"
                "INSERT INTO VornTable VALUES (1, 'bench', 'CFDiItem', 'F', '');"
                "CREATE TABLE CFDiItem (ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, UUID VARCHAR(36) NOT NULL, "
                "CreationDate DATETIME(3), CreationUserID INT, LastUpdate DATETIME(3), LastUpdateUserID INT, "
                "RecordStatusID INT DEFAULT 1, Code VARCHAR(16), Description VARCHAR(512), ParentID INT, Factor DECIMAL(20,6));"
                "CREATE UNIQUE INDEX IX_UUID ON CFDiItem (UUID);"
                "CREATE INDEX IX_CODE ON CFDiItem (Code);"
                "INSERT INTO CFDiItem SELECT seq, CONCAT('00000000-0000-4000-8000-', LPAD(seq, 12, '0')), "
                "'2024-01-10 08:00:00', 0, '2024-01-15 09:00:00', 0, 1, LPAD(50000000 + seq, 8, '0'), "
                "CONCAT('Producto ', seq, ' — ñ''Ω € C:\\\\temp'), IF(seq % 50 = 1, NULL, seq - seq % 50 + 1), seq / 7 "
                "FROM seq_1_to_") + QString::number(kRows) + u';');
        }
        auto def = bench::MySQLDefinition(QStringLiteral("Bench"), server, QString::fromLatin1(kDatabase));

        TMariaDBDriver admin;
        bench::ConnectServer(admin, server);
        const QString account = QStringLiteral("'qtv_bench_plain'@'%1'").arg(server.Host);
        admin.Execute(QStringLiteral("DROP USER IF EXISTS ") + account, {}, nullptr);
        admin.Execute(QStringLiteral("CREATE USER ") + account, {}, nullptr);
        admin.Execute(QStringLiteral("GRANT SELECT ON %1.* TO ").arg(QString::fromLatin1(kDatabase)) + account, {}, nullptr);
        TDbConnectOptions plainLogin = server;
        plainLogin.User = QStringLiteral("qtv_bench_plain");
        plainLogin.Password.clear();
        auto plain = bench::MySQLDefinition(QStringLiteral("Bench"), plainLogin, QString::fromLatin1(kDatabase));

        QTemporaryDir dir;
        struct TBuildRun {
            const char* Name;
            std::shared_ptr<TConnection> Source;
            int Driver;
            double Best = 1e9;
            qint64 Bytes = 0;
            long PeakKb = 0;
        };
        std::vector<TBuildRun> builds = {{"plain SQLite copy, zipped:    ", plain, ldSQLite},
                                         {"encrypted SQLite copy, zipped:", def, ldSQLite},
                                         {"MySQL script, zipped:         ", def, ldMySQL},
                                         {"SQL Server script, zipped:    ", def, ldMSSQL}};
        double peer = 1e9;
        qint64 peerBytes = 0;
        auto build = [&](TBuildRun& b) {
            TLocalDBBuilder builder(b.Source, 1, b.Driver);
            builder.SetFolder(dir.filePath(QStringLiteral("databases")));
            // What earlier builds freed goes back to the system first: "at rest" is the program's
            // own size, not the heap a build before this one left behind.
            malloc_trim(0);
            const long rest = bench::StatusKb("VmRSS");
            bench::ResetPeak();
            QElapsedTimer t;
            t.start();
            builder.Execute();
            b.Best = std::min(b.Best, t.elapsed() / 1000.0);
            b.PeakKb = std::max(b.PeakKb, bench::StatusKb("VmHWM") - rest);
            b.Bytes = QFileInfo(b.Driver == ldSQLite ? builder.DatabaseFileName() : builder.ScriptFileName()).size();
        };
        // Peer and ours in turn, so that a busy moment of the machine spoils one round, not one side.
        for (int run = 0; run < runs; ++run) {
            qint64 bytes = 0;
            peer = std::min(peer, ClientSeconds(server, dir.filePath(QStringLiteral("export.tsv")), bytes));
            peerBytes = bytes;
            // Each build goes first in turn: the first build of a round finds no memory left over
            // by another, and the peak of each counts that case too.
            for (size_t i = 0; i < builds.size(); ++i)
                build(builds[(i + size_t(run)) % builds.size()]);
        }
        admin.Execute(QStringLiteral("DROP USER ") + account, {}, nullptr);
        std::printf("rows: %d (best of %d runs each)\n", kRows, runs);
        std::printf("peer (mariadb --batch --quick export): %.3f s, %.0f rows/s, file %lld bytes\n", peer, kRows / peer,
                    static_cast<long long>(peerBytes));
        for (const TBuildRun& b : builds)
            std::printf("ours, %s %.3f s, %.0f rows/s, file %lld bytes, ratio %.2f, peak %.1f MB above the program at rest\n",
                        b.Name, b.Best, kRows / b.Best, static_cast<long long>(b.Bytes), b.Best / peer, b.PeakKb / 1024.0);
        std::printf("goal: ratio at most 2 (plain copy), at most 64 MB above the program at rest for every copy\n");
        admin.Execute(QStringLiteral("DROP DATABASE %1").arg(QString::fromLatin1(kDatabase)), {}, nullptr);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
