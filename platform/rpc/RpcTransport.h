#pragma once
// The transport under the command layer: how one call of a server method reaches the server.
// Transports register by the connection's "CommunicationProtocol"; the one offered here is the
// server's REST form over HTTP (HttpTransport.h).
#include "platform/rpc/Rpc.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TDBXParameter;

// The largest answer a transport takes: far past any answer of the server (a data packet travels
// as a JSON array of its bytes, so a 100 MB table is some 400 MB of answer).
inline constexpr qint64 kRpcMaxAnswerBytes = qint64(1) << 30;

// What a connection's parameters say about reaching the server.
struct TRpcConnectionParams {
    QString Protocol;               // "http", "https", "tcp/ip"
    QString HostName;
    int Port = 0;
    int ConnectTimeoutMs = 10000;
    int CommunicationTimeoutMs = 0;  // 0: the transport's own limit
    QString User;
    QString Password;
    // For https: a PEM file of the trust anchors that verify the server's certificate; empty for
    // the system's store.
    QString CAFile;
    // Answers past this size are refused (tests make it small).
    qint64 MaxAnswerBytes = kRpcMaxAnswerBytes;

    // "host:port", for messages.
    QString Address() const { return HostName + u':' + QString::number(Port); }
};

class IRpcTransport {
public:
    virtual ~IRpcTransport() = default;
    // Reaches the server and checks that it answers (and takes the credentials).
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Calls the method AMethodText ("Class.Method") with the values of the In and InOut
    // parameters; stores the answer into the InOut, Out and ReturnValue parameters, in order.
    virtual void Execute(const QString& AMethodText, QList<TDBXParameter>& AParameters) = 0;
};

using TRpcTransportFactory = std::function<std::unique_ptr<IRpcTransport>(const TRpcConnectionParams&)>;

// Makes the transport of the protocol (compared without regard to case) use the factory.
void RegisterRpcTransport(const QString& AProtocol, TRpcTransportFactory AFactory);
// The transport for the parameters' protocol; ERpcError for a protocol without one.
std::unique_ptr<IRpcTransport> CreateRpcTransport(const TRpcConnectionParams& AParams);
