/*
 * Reads the benchmarks' server address from the first argument or the environment and parses it
 * into connection options. It then turns those options into three things: a driver session with no
 * default database, a "MySQL" connection definition, and the login arguments for the mariadb
 * command-line client. RequireServer is the usual entry point, and it ends the process when no
 * address is given. ClientSeconds builds on ClientLogin to time one client run.
 */
#include "bench/support/BenchServer.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace bench {

QString ServerAddress(int argc, char** argv)
{
    // An argument that is present wins over the environment variable, even when that argument is
    // empty.
    return argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("QTV_TEST_MYSQL");
}

TDbConnectOptions ParseServer(const QString& address)
{
    TDbConnectOptions o;
    o.Host = QStringLiteral("127.0.0.1");
    o.Port = 3306;
    // SkipEmptyParts lets a trailing or doubled ';' pass. Keys match without regard to case, and
    // unknown keys are ignored.
    for (const QString& part : address.split(u';', Qt::SkipEmptyParts)) {
        const QString key = part.section(u'=', 0, 0).trimmed().toLower();
        // section(u'=', 1) keeps everything after the first '=', so "password=a=b" yields "a=b". A
        // ';' inside a value would still split it.
        const QString value = part.section(u'=', 1).trimmed();
        if (key == QLatin1String("host"))
            o.Host = value;
        else if (key == QLatin1String("port"))
            o.Port = value.toInt();
        else if (key == QLatin1String("user"))
            o.User = value;
        else if (key == QLatin1String("password"))
            o.Password = value;
    }
    return o;
}

TDbConnectOptions RequireServer(int argc, char** argv)
{
    const QString address = ServerAddress(argc, argv);
    if (address.isEmpty()) {
        std::fprintf(stderr, "Give the server as host=...;port=...;user=...;password=... or set QTV_TEST_MYSQL\n");
        std::exit(2);
    }
    return ParseServer(address);
}

void ConnectServer(TMariaDBDriver& driver, const TDbConnectOptions& server)
{
    // The options are copied so that the caller's Database survives the clearing.
    TDbConnectOptions o = server;
    o.Database.clear();
    o.ServerOnly = true;
    driver.Connect(o);
}

std::shared_ptr<TConnection> MySQLDefinition(const QString& name, const TDbConnectOptions& server, const QString& database)
{
    auto c = TConnection::Create();
    c->SetName(name);
    c->SetDriver(QStringLiteral("MySQL"));
    c->SetServer(server.Host);
    c->SetPort(server.Port);
    c->SetUsername(server.User);
    c->SetPassword(server.Password);
    c->SetDatabase(database);
    return c;
}

QStringList ClientLogin(const TDbConnectOptions& server)
{
    // The password is joined to "-p" with no space. Given as a separate argument, the client would
    // prompt for it instead.
    return {QStringLiteral("--no-defaults"), QStringLiteral("-h"), server.Host,  QStringLiteral("-P"),
            QString::number(server.Port),    QStringLiteral("-u"), server.User, QStringLiteral("-p") + server.Password};
}

double ClientSeconds(const TDbConnectOptions& server, const QStringList& args, const QString& input, const QString& output)
{
    QProcess p;
    if (!input.isEmpty())
        p.setStandardInputFile(input);
    // With no output file, the output goes to the null device, so large results do not fill a
    // pipe.
    p.setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("mariadb"), ClientLogin(server) + args);
    // A crash or a nonzero exit ends the benchmark. A timeout after 10 minutes does the same.
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "mariadb client failed\n");
        std::exit(2);
    }
    // The time includes starting the client process and logging in.
    return t.elapsed() / 1000.0;
}

}  // namespace bench
