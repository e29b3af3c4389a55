#pragma once
// The client's connection object as the program sets it up: a driver name, "Name=Value"
// parameters, Open and Close. Only the driver "Datasnap" (the central server's remote methods)
// is known. Parameters read:
//   CommunicationProtocol  the transport ("tcp/ip" and "http" both use the HTTP transport, see
//                          HttpTransport.h; "https" the same over TLS)
//   HostName, Port         the server
//   ConnectTimeout         milliseconds to reach the server (10000 when not given)
//   CommunicationTimeout   milliseconds a call may take (the transport's limit when not given)
//   DSAuthenticationUser, DSAuthenticationPassword   the credentials
//   CAFile                 for https, a PEM file of trust anchors (the system's store when not given)
// Other parameters ("BuferKBSize", ...) are kept and not used.
#include "platform/rpc/DBXCommand.h"
#include "platform/rpc/RpcTransport.h"

#include <QString>
#include <QStringList>

#include <memory>

class TSQLConnection {
public:
    TSQLConnection() = default;
    ~TSQLConnection();
    TSQLConnection(const TSQLConnection&) = delete;
    TSQLConnection& operator=(const TSQLConnection&) = delete;

    QString DriverName;
    bool LoginPrompt = true;
    bool KeepConnection = true;
    // "Name=Value" lines.
    QStringList Params;

    // The value of a parameter (names without regard to case); empty when missing.
    QString Param(const QString& AName) const;
    void SetParam(const QString& AName, const QString& AValue);

    // Checks the parameters, makes the transport and reaches the server. Raises ERpcError with
    // a message that names the server for anything that fails.
    void Open();
    void Close();
    bool Connected() const { return FConnection != nullptr; }
    // The open connection; ERpcError when closed.
    TDBXConnection* DBXConnection() const;

    // The transport parameters the connection's parameters give (ERpcError for bad ones).
    TRpcConnectionParams TransportParams() const;

private:
    std::unique_ptr<TDBXConnection> FConnection;
};
