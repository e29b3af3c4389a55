#include "platform/rpc/RpcTransport.h"

#include "platform/rpc/HttpTransport.h"

#include <QMap>
#include <QMutex>

namespace {

QMutex RegistryLock;

QMap<QString, TRpcTransportFactory>& Registry()
{
    static QMap<QString, TRpcTransportFactory> registry = [] {
        QMap<QString, TRpcTransportFactory> r;
        auto http = [](const TRpcConnectionParams& p) { return std::make_unique<TRpcHttpTransport>(p); };
        r.insert(QStringLiteral("http"), http);
        r.insert(QStringLiteral("https"), http);
        // The server's own TCP protocol is not publicly described; its HTTP transport serves
        // the same methods, so a connection set up for TCP/IP calls them over HTTP on its port.
        r.insert(QStringLiteral("tcp/ip"), http);
        return r;
    }();
    return registry;
}

}  // namespace

void RegisterRpcTransport(const QString& AProtocol, TRpcTransportFactory AFactory)
{
    QMutexLocker lock(&RegistryLock);
    if (AFactory)
        Registry().insert(AProtocol.toLower(), std::move(AFactory));
    else
        Registry().remove(AProtocol.toLower());
}

std::unique_ptr<IRpcTransport> CreateRpcTransport(const TRpcConnectionParams& AParams)
{
    TRpcTransportFactory factory;
    {
        QMutexLocker lock(&RegistryLock);
        factory = Registry().value(AParams.Protocol.toLower());
    }
    if (!factory)
        throw ERpcError(QStringLiteral("The communication protocol \"%1\" is not supported").arg(AParams.Protocol));
    return factory(AParams);
}
