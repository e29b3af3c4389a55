// The report window's path on 100,000 rows of ten mixed columns, on MariaDB and on SQLite: the
// window's Execute SQL Query (the rows into the data set its grid shows, the grid painted) side by
// side with the `mariadb --batch --quick` and `sqlite3` clients writing the same rows to /dev/null.
// Each piece of our work runs in a child process of its own, so that its peak memory is its own;
// the memory figure is what the work adds to the resident size at its start, against the raw size
// of the rows (their values as text). For comparison the packet way, the rows written as a packet by
// Select and read back by SetData, is measured too.
//
// Usage: bench_db [host=...;port=...;user=...;password=...]   (default: $QTV_TEST_MYSQL; without
// a server only SQLite is measured)
#include "platform/core/Format.h"
#include "bench/BenchSupport.h"
#include "bench/support/BenchServer.h"
#include "common/xml/LibXml2Object.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/engine/Engines.h"
#include "connections/registry/Connections.h"
#include "platform/db/SQLiteDriver.h"
#include "platform/grid/DBGrid.h"
#include "platform/grid/DataSetModel.h"
#include "workbench/report/FormReport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <charconv>
#include <cstdio>

namespace {

// Both fill scripts below spell out 100,000 themselves (seq_1_to_100000 and seq < 100000), so this
// count and those scripts must change together; the refill checks, RawBytes and Ours all compare
// against it.
const int kRows = 100000;
// The same text is run by the window, the packet way, RawBytes and both clients, so every figure
// covers the same rows in the same order.
const char* kQuery = "SELECT ID, Code, Name, Price, Qty, Born, Stamp, Active, Big, Notes FROM BenchRows ORDER BY ID";

// The bytes of the values as text (what the clients print, without separators).
class TRawSize : public TDbRowSink {
public:
    qint64 Bytes = 0;
    qint64 Rows = 0;
    void BeginResult(const TDbColumns&) override {}
    // Counts what a client would print for each cell: integers and doubles by the length of their
    // shortest decimal text from std::to_chars, nulls as nothing, and every other kind by its
    // Length. For example, Big = 500000 for seq 5 adds 6 bytes.
    void AddRow(const TDbCell* cells, int count) override
    {
        ++Rows;
        char buf[64];
        for (int i = 0; i < count; ++i) {
            const TDbCell& c = cells[i];
            switch (c.Kind) {
            case TDbCell::kNull: break;
            case TDbCell::kInteger: Bytes += std::to_chars(buf, buf + sizeof buf, c.Int).ptr - buf; break;
            case TDbCell::kFloat: Bytes += std::to_chars(buf, buf + sizeof buf, c.Float).ptr - buf; break;
            default: Bytes += c.Length;
            }
        }
    }
};

// Takes the first cell of the first row of a one-value query such as COUNT(*), or 0 when no row
// comes back.
qint64 CountRows(TDbDriver& d, const QString& sql)
{
    TDbBufferSink rows;
    d.Execute(sql, {}, &rows);
    return rows.Rows.isEmpty() ? 0 : rows.Rows[0][0].ToInt64();
}

// Creates the database if it is missing. The table is refilled only when it is absent or does not
// hold exactly kRows rows, so later invocations reuse it.
void PrepareMariaDB(const TDbConnectOptions& s)
{
    TMariaDBDriver d;
    bench::ConnectServer(d, s);
    d.Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS qtv_bench CHARACTER SET utf8mb4"), {}, nullptr);
    d.Execute(QStringLiteral("USE qtv_bench"), {}, nullptr);
    if (CountRows(d, QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'qtv_bench' "
                                    "AND TABLE_NAME = 'BenchRows'")) == 1 &&
        CountRows(d, QStringLiteral("SELECT COUNT(*) FROM BenchRows")) == kRows)
        return;
    std::fprintf(stderr, "Filling qtv_bench.BenchRows with %d rows...\n", kRows);
    // The INSERT reads its numbers from seq_1_to_100000, a table of MariaDB's Sequence engine. The
    // values follow the same formulas as the SQLite script, so both engines hold the same rows.
    d.ExecuteScript(QStringLiteral(
        "DROP TABLE IF EXISTS BenchRows;\n"
        "CREATE TABLE BenchRows (ID INT NOT NULL PRIMARY KEY, Code VARCHAR(20) NOT NULL, Name VARCHAR(100), "
        "Price DECIMAL(18,4) NOT NULL, Qty DOUBLE, Born DATE, Stamp DATETIME, Active TINYINT(1), Big BIGINT, "
        "Notes VARCHAR(200)) ENGINE=InnoDB;\n"
        "INSERT INTO BenchRows SELECT seq, CONCAT('C', LPAD(seq, 8, '0')), CONCAT('Artículo número ', seq), "
        "seq * 1.2345, seq / 7, DATE_ADD('2000-01-01', INTERVAL seq % 9000 DAY), "
        "DATE_ADD('2020-01-01 08:00:00', INTERVAL seq MINUTE), seq % 2, seq * 100000, "
        "IF(seq % 3 = 0, NULL, REPEAT('nota ', 1 + seq % 10)) FROM seq_1_to_100000;\n"));
}

// The same rows in a SQLite file.
void PrepareSQLite(const QString& path)
{
    TSQLiteDriver d;
    TDbConnectOptions o;
    o.Database = path;
    d.Connect(o);
    // The SQLite file outlives each invocation, so it is filled only when the table is absent or
    // its row count differs from kRows.
    if (CountRows(d, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'BenchRows'")) == 1 &&
        CountRows(d, QStringLiteral("SELECT COUNT(*) FROM BenchRows")) == kRows)
        return;
    std::fprintf(stderr, "Filling %s with %d rows...\n", qPrintable(path), kRows);
    // The recursive CTE yields 1 to 100000. The substr of ten "nota " takes 5 * (1 + seq % 10)
    // characters, which matches REPEAT on MariaDB: seq 4 gives 25 characters, five times "nota ".
    d.ExecuteScript(QStringLiteral(
        "DROP TABLE IF EXISTS BenchRows;\n"
        "CREATE TABLE BenchRows (ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(20) NOT NULL, Name VARCHAR(100), "
        "Price DECIMAL(18,4) NOT NULL, Qty DOUBLE, Born DATE, Stamp DATETIME, Active BOOLEAN, Big BIGINT, "
        "Notes VARCHAR(200));\n"
        "WITH RECURSIVE s(seq) AS (SELECT 1 UNION ALL SELECT seq + 1 FROM s WHERE seq < 100000) "
        "INSERT INTO BenchRows SELECT seq, 'C' || substr('00000000' || seq, -8), 'Artículo número ' || seq, "
        "round(seq * 1.2345, 4), seq / 7.0, date('2000-01-01', '+' || (seq % 9000) || ' days'), "
        "datetime('2020-01-01 08:00:00', '+' || seq || ' minutes'), seq % 2, seq * 100000, "
        "CASE WHEN seq % 3 = 0 THEN NULL ELSE substr('nota nota nota nota nota nota nota nota nota nota ', 1, "
        "5 * (1 + seq % 10)) END FROM s;\n"));
}

// Reads every row through TRawSize and stops the benchmark if the count is not kRows. The returned
// bytes are the "raw" that Report divides memory by. The caller disconnects before the children
// run.
qint64 RawBytes(TDbDriver& d, const TDbConnectOptions& o)
{
    d.Connect(o);
    TRawSize raw;
    d.Execute(QString::fromLatin1(kQuery), {}, &raw);
    if (raw.Rows != kRows) {
        std::fprintf(stderr, "read %lld rows\n", static_cast<long long>(raw.Rows));
        std::exit(1);
    }
    return raw.Bytes;
}

// --- the child: one piece of work, its figures on standard output --------------------------------

int Child(int argc, char** argv)
{
    // bench_db --child <window|packet> <settings file>
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLatin1(argv[2]);
    const QString ini = QString::fromLocal8Bit(argv[3]);
    // Uses the offscreen platform unless one is already chosen, so the report window can be built
    // and painted without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Points QTV_PROGRAM_DIR at the settings file's folder before QApplication and TConnections
    // are created.
    qputenv("QTV_PROGRAM_DIR", QFileInfo(ini).absolutePath().toUtf8());
    QApplication app(argc, argv);
    PinNumericLocale();
    InitializeXmlModule();
    RegisterDataBaseEngines();
    // The "bench" list and the "Bench" item come from the file that WriteSettings wrote.
    GlobalConnections = std::make_unique<TConnections>(ini, QStringList{QStringLiteral("bench")});
    const QString query = QString::fromLatin1(kQuery);
    try {
        long before = 0;
        double seconds = 0;
        int rows = 0;
        if (mode == QLatin1String("window")) {
            TFormReport form;
            // Creating and showing the window, choosing the connection and flushing events all
            // happen before ResetPeak and the baseline, so this setup counts in neither the time
            // nor the memory.
            form.resize(1200, 800);
            form.show();
            form.SelectConnection(QStringLiteral("Bench"));
            form.AddDataset();
            form.MemoQuery->setPlainText(query);
            QApplication::processEvents();
            bench::ResetPeak();
            before = bench::StatusKb("VmRSS");
            QElapsedTimer t;
            t.start();
            form.ExecuteQuery();
            // The first page is painted inside the timing, so the window figure covers the query
            // as far as a visible grid.
            QApplication::processEvents();  // the grid paints its first page
            seconds = t.elapsed() / 1000.0;
            rows = form.Grid()->Model()->rowCount();
        } else {
            auto cnn = GlobalConnections->GetItem(QStringLiteral("Bench"))->CreateDBConnection();
            cnn->SetParseQueryBeforeRun(true);
            TClientDataSet ds;
            bench::ResetPeak();
            before = bench::StatusKb("VmRSS");
            QElapsedTimer t;
            t.start();
            // The timing covers both Select building the packet and SetData reading it into the
            // data set.
            ds.SetData(cnn->Select(query));
            seconds = t.elapsed() / 1000.0;
            rows = ds.RecordCount();
        }
        // ResetPeak set the high-water mark to the resident size at the start, so peak minus
        // before is the most the work added. The line holds exactly four space-separated fields,
        // which Ours requires.
        const long peak = bench::StatusKb("VmHWM");
        std::printf("%.4f %ld %ld %d\n", seconds, before, peak, rows);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}

// Seconds starts at 1e99 so the first run is always taken. AddedKb is peak minus start from the
// child's own figures. ProcessKb is wait4's ru_maxrss for the whole child, startup included.
struct TOurs {
    double Seconds = 1e99;
    double AddedKb = 0;
    long ProcessKb = 0;
};

// One run of a piece of our work in a child; the best of the runs is kept.
void Ours(TOurs& best, const QString& self, const QString& mode, const QString& ini)
{
    // Standard output is kept because the child's figures arrive on it.
    const bench::TRun run = bench::Run({self, QStringLiteral("--child"), mode, ini}, true);
    const QList<QByteArray> f = run.Out.trimmed().split(' ');
    // A failed child, a malformed line or a row count other than kRows ends the whole benchmark
    // with exit 1.
    if (run.Exit != 0 || f.size() != 4 || f[3].toInt() != kRows) {
        std::fprintf(stderr, "child %s failed: %s\n", qPrintable(mode), run.Out.constData());
        std::exit(1);
    }
    // The memory figures come from the fastest run, not from the run with the least memory.
    if (f[0].toDouble() < best.Seconds) {
        best.Seconds = f[0].toDouble();
        best.AddedKb = f[2].toDouble() - f[1].toDouble();
        best.ProcessKb = run.MaxRssKb;
    }
}

void Report(const char* engine, qint64 raw, const bench::TRun& peer, const char* peerName, const TOurs& window,
            const TOurs& packet)
{
    std::printf("\n== %s: %d rows, raw size of the rows %.1f MiB (best of %d runs each)\n", engine, kRows,
                raw / 1048576.0, bench::kRuns);
    // Memory is compared in KiB. For example, a raw size of 10 MiB gives 10240 KiB, so an AddedKb
    // of 25600 prints as 2.50 x raw.
    const double rawKb = raw / 1024.0;
    std::printf("  %-34s %8.3f s   peak RSS %7.1f MiB\n", peerName, peer.Seconds, bench::MiB(peer.MaxRssKb));
    std::printf("  %-34s %8.3f s   ratio %5.2f (target <= 2)   memory added %6.1f MiB = %4.2f x raw (target <= 3)"
                "   process peak %6.1f MiB\n",
                "report window, query to grid", window.Seconds, window.Seconds / peer.Seconds, bench::MiB(window.AddedKb),
                window.AddedKb / rawKb, bench::MiB(window.ProcessKb));
    std::printf("  %-34s %8.3f s   ratio %5.2f                 memory added %6.1f MiB = %4.2f x raw\n",
                "packet way: Select + SetData", packet.Seconds, packet.Seconds / peer.Seconds,
                bench::MiB(packet.AddedKb), packet.AddedKb / rawKb);
}

// The peer and our two ways in turn, so that the machine's load falls on all of them alike.
void Measure(const char* engine, qint64 raw, const QStringList& peerArgs, const char* peerName, const QString& self,
             const QString& ini)
{
    // Starts at 1e99 so that the first successful client run replaces it.
    bench::TRun peer;
    peer.Seconds = 1e99;
    TOurs window, packet;
    // Each round runs the client, then the window, then the packet way, so a passing load on the
    // machine slows all three alike. Each keeps its own best.
    for (int i = 0; i < bench::kRuns; ++i) {
        // The client's output goes to /dev/null; only its time and peak memory are used.
        const bench::TRun r = bench::Run(peerArgs, false);
        if (r.Exit != 0) {
            std::fprintf(stderr, "%s failed (exit %d)\n", peerName, r.Exit);
            std::exit(2);
        }
        if (r.Seconds < peer.Seconds)
            peer = r;
        Ours(window, self, QStringLiteral("window"), ini);
        Ours(packet, self, QStringLiteral("packet"), ini);
    }
    Report(engine, raw, peer, peerName, window, packet);
}

// Writes the settings file with CRLF line endings. A [Connections] section lists Bench, followed
// by a [Bench] section holding the driver lines in body. If the file cannot be opened, the program
// exits with 2 without a message.
QString WriteSettings(const QTemporaryDir& dir, const QString& body)
{
    const QString path = dir.filePath(QStringLiteral("connections.ini"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(2);
    f.write(QStringLiteral("[Connections]\r\nBench=3060\r\n[Bench]\r\n%1").arg(body).toUtf8());
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    // The child is recognised before any application object exists, because Child builds its own
    // QApplication.
    if (argc > 1 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv);
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // An empty address leaves MariaDB out, and only SQLite is measured.
    const QString address = bench::ServerAddress(argc, argv);
    try {
        if (!address.isEmpty()) {
            const TDbConnectOptions s = bench::ParseServer(address);
            PrepareMariaDB(s);
            TMariaDBDriver d;
            TDbConnectOptions o = s;
            o.Database = QStringLiteral("qtv_bench");
            // The raw size is read over a direct driver connection, which is closed before any
            // child connects.
            const qint64 raw = RawBytes(d, o);
            d.Disconnect();
            // The directory and its settings file last until this block ends, after Measure has
            // run every child.
            QTemporaryDir dir;
            const QString ini = WriteSettings(
                dir, QStringLiteral("Driver=MySQL\r\nServer=[blank]%1\r\nPort=%2\r\nUsername=[blank]%3\r\n"
                                    "Password=[blank]%4\r\nDatabase=[blank]qtv_bench\r\n")
                         .arg(s.Host)
                         .arg(s.Port)
                         .arg(s.User, s.Password));
            Measure("MariaDB", raw,
                    QStringList{QStringLiteral("mariadb")} + bench::ClientLogin(s) +
                        QStringList{QStringLiteral("--batch"), QStringLiteral("--quick"), QStringLiteral("qtv_bench"),
                                    QStringLiteral("-e"), QString::fromLatin1(kQuery)},
                    "mariadb --batch --quick", self, ini);
        } else {
            std::fprintf(stderr, "No server given (host=...;port=...;user=...;password=... or QTV_TEST_MYSQL): "
                                 "MariaDB is left out\n");
        }

        // The database lives in the system temporary folder rather than a QTemporaryDir, so it
        // survives between invocations and PrepareSQLite can skip the fill.
        const QString file = QDir::temp().filePath(QStringLiteral("qtv_bench.db3"));
        PrepareSQLite(file);
        TSQLiteDriver d;
        TDbConnectOptions o;
        o.Database = file;
        const qint64 raw = RawBytes(d, o);
        d.Disconnect();
        QTemporaryDir dir;
        const QString ini = WriteSettings(dir, QStringLiteral("Driver=SQLite\r\nDatabase=[blank]%1\r\n").arg(file));
        Measure("SQLite", raw, {QStringLiteral("sqlite3"), file, QString::fromLatin1(kQuery)}, "sqlite3", self, ini);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
