/*
 * Turns the connection's "Name=Value" lines into transport parameters and keeps a single
 * TDBXConnection around the opened transport. Open does nothing when the connection is already
 * open, and only stores the connection once the transport has opened; Close closes the transport
 * and then drops the connection.
 */
#include "platform/rpc/SQLConnection.h"

TSQLConnection::~TSQLConnection() = default;

QString TSQLConnection::Param(const QString& AName) const
{
    // The first line whose trimmed name before '=' matches without regard to case wins. A line
    // with no '=' or starting with '=' is never matched, and the value is returned untrimmed.
    for (const QString& line : Params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

void TSQLConnection::SetParam(const QString& AName, const QString& AValue)
{
    // Replaces the first matching line, writing the name exactly as given; otherwise appends a new
    // line.
    for (QString& line : Params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(AName, Qt::CaseInsensitive) == 0) {
            line = AName + u'=' + AValue;
            return;
        }
    }
    Params.append(AName + u'=' + AValue);
}

TRpcConnectionParams TSQLConnection::TransportParams() const
{
    if (DriverName.compare(QLatin1String("Datasnap"), Qt::CaseInsensitive) != 0)
        throw ERpcError(QStringLiteral("Unknown driver \"%1\"").arg(DriverName));
    TRpcConnectionParams p;
    p.Protocol = Param(QStringLiteral("CommunicationProtocol")).trimmed();
    // An empty protocol means "tcp/ip", which the registry maps to the HTTP transport.
    if (p.Protocol.isEmpty())
        p.Protocol = QStringLiteral("tcp/ip");
    p.HostName = Param(QStringLiteral("HostName")).trimmed();
    if (p.HostName.isEmpty())
        throw ERpcError(QStringLiteral("The central server's host name is empty"));
    const QString port = Param(QStringLiteral("Port")).trimmed();
    bool ok = false;
    p.Port = port.toInt(&ok);
    // The port must parse and lie within 1 to 65535, so "", "0" and "70000" all raise.
    if (!ok || p.Port < 1 || p.Port > 65535)
        throw ERpcError(QStringLiteral("The central server's port \"%1\" is not a port number (1 to 65535)").arg(port));
    // An empty value gives the fallback; zero is allowed, while a negative or non-numeric value
    // raises.
    auto milliseconds = [&](const QString& name, int fallback) {
        const QString text = Param(name).trimmed();
        if (text.isEmpty())
            return fallback;
        bool good = false;
        const int value = text.toInt(&good);
        if (!good || value < 0)
            throw ERpcError(QStringLiteral("The parameter %1 \"%2\" is not a number of milliseconds").arg(name, text));
        return value;
    };
    p.ConnectTimeoutMs = milliseconds(QStringLiteral("ConnectTimeout"), 10000);
    p.CommunicationTimeoutMs = milliseconds(QStringLiteral("CommunicationTimeout"), 0);
    // The credentials are kept untrimmed, so spaces count as part of them.
    p.User = Param(QStringLiteral("DSAuthenticationUser"));
    p.Password = Param(QStringLiteral("DSAuthenticationPassword"));
    p.CAFile = Param(QStringLiteral("CAFile")).trimmed();
    return p;
}

void TSQLConnection::Open()
{
    if (FConnection)
        return;
    // If either call throws, the transport is destroyed with its unique_ptr and FConnection stays
    // null, so the connection stays closed.
    auto transport = CreateRpcTransport(TransportParams());
    transport->Open();
    FConnection = std::make_unique<TDBXConnection>(std::move(transport));
}

void TSQLConnection::Close()
{
    if (FConnection)
        FConnection->Transport().Close();
    FConnection.reset();
}

TDBXConnection* TSQLConnection::DBXConnection() const
{
    if (!FConnection)
        throw ERpcError(QStringLiteral("The connection to the central server is not open"));
    return FConnection.get();
}
