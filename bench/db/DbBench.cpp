// Selects 100,000 rows of ten mixed columns from a MariaDB server into a data set, and the same
// query through the mariadb command-line client to /dev/null, and prints both times and the
// memory the data set holds against the raw size of the rows.
//
// Usage: bench_db [host=...;port=...;user=...;password=...]   (default: $QTV_TEST_MYSQL)
#include "connections/engine/MySQLEngine.h"
#include "platform/db/MariaDBDriver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <malloc.h>

namespace {

const int kRows = 100000;
const char* kQuery = "SELECT ID, Code, Name, Price, Qty, Born, Stamp, Active, Big, Notes FROM BenchRows ORDER BY ID";

struct TServer {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 3306;
    QString User, Password;
};

TServer ParseServer(const QString& address)
{
    TServer s;
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        const QString key = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == QLatin1String("host"))
            s.Host = value;
        else if (key == QLatin1String("port"))
            s.Port = value.toInt();
        else if (key == QLatin1String("user"))
            s.User = value;
        else if (key == QLatin1String("password"))
            s.Password = value;
    }
    return s;
}

// Counts the bytes of the values as the server sends them.
class TRawSize : public TDbRowSink {
public:
    qint64 Bytes = 0;
    qint64 Rows = 0;
    void BeginResult(const TDbColumns&) override {}
    void AddRow(const TDbCell* cells, int count) override
    {
        ++Rows;
        for (int i = 0; i < count; ++i)
            if (cells[i].Kind != TDbCell::kNull)
                Bytes += cells[i].Length;
    }
};

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

void Prepare(const TServer& s)
{
    TMariaDBDriver d;
    TDbConnectOptions o;
    o.Host = s.Host;
    o.Port = s.Port;
    o.User = s.User;
    o.Password = s.Password;
    o.ServerOnly = true;
    d.Connect(o);
    d.Execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS qtv_bench CHARACTER SET utf8mb4"), {}, nullptr);
    d.Execute(QStringLiteral("USE qtv_bench"), {}, nullptr);
    TDbBufferSink count;
    d.Execute(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'qtv_bench' "
                             "AND TABLE_NAME = 'BenchRows'"),
              {}, &count);
    if (count.Rows[0][0].ToInt() == 1) {
        TDbBufferSink rows;
        d.Execute(QStringLiteral("SELECT COUNT(*) FROM BenchRows"), {}, &rows);
        if (rows.Rows[0][0].ToInt() == kRows)
            return;
    }
    std::fprintf(stderr, "Filling qtv_bench.BenchRows with %d rows...\n", kRows);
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

double ClientSeconds(const TServer& s)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("mariadb"),
            {QStringLiteral("--no-defaults"), QStringLiteral("-h"), s.Host, QStringLiteral("-P"), QString::number(s.Port),
             QStringLiteral("-u"), s.User, QStringLiteral("-p") + s.Password, QStringLiteral("qtv_bench"),
             QStringLiteral("-e"), QString::fromLatin1(kQuery)});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "mariadb client failed\n");
        std::exit(2);
    }
    return t.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString address = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QTV_TEST_MYSQL");
    if (address.isEmpty()) {
        std::fprintf(stderr, "Give the server as host=...;port=...;user=...;password=... or set QTV_TEST_MYSQL\n");
        return 2;
    }
    const TServer server = ParseServer(address);
    try {
        Prepare(server);

        auto def = TConnection::Create();
        def->SetDriver(QStringLiteral("MySQL"));
        def->SetServer(server.Host);
        def->SetPort(server.Port);
        def->SetUsername(server.User);
        def->SetPassword(server.Password);
        def->SetDatabase(QStringLiteral("qtv_bench"));

        TRawSize raw;
        {
            TDataBaseConnectionMySQL conn(def);
            conn.Open();
            conn.GetInternalDataBaseConnection()->Execute(QString::fromLatin1(kQuery), {}, &raw);
        }

        double best = 1e9, bestClient = 1e9, bestPacket = 1e9;
        size_t held = 0;
        for (int run = 0; run < 3; ++run) {
            bestClient = std::min(bestClient, ClientSeconds(server));
            const size_t before = HeapInUse();
            QElapsedTimer t;
            t.start();
            TDataBaseConnectionMySQL conn(def);
            auto q = conn.CreateDBQuery();
            q->SQL() = QStringList{QString::fromLatin1(kQuery)};
            q->Open();
            best = std::min(best, t.elapsed() / 1000.0);
            held = HeapInUse() - before;
            if (q->DataSet()->RecordCount() != kRows) {
                std::fprintf(stderr, "read %d rows\n", q->DataSet()->RecordCount());
                return 1;
            }
            q.reset();
            t.restart();
            const QByteArray packet = conn.Select(QString::fromLatin1(kQuery));
            bestPacket = std::min(bestPacket, t.elapsed() / 1000.0);
        }
        std::printf("rows: %lld, raw size: %.1f MB\n", static_cast<long long>(raw.Rows), raw.Bytes / 1048576.0);
        std::printf("mariadb client: %.3f s\n", bestClient);
        std::printf("data set:       %.3f s  (ratio %.2f, target <= 2)\n", best, best / bestClient);
        std::printf("memory held:    %.1f MB (ratio %.2f of raw, target <= 3)\n", held / 1048576.0,
                    double(held) / double(raw.Bytes));
        std::printf("Select packet:  %.3f s (query, data set and XML packet)\n", bestPacket);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(e.ClassName()), qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
