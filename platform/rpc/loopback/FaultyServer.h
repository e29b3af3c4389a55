#pragma once
// A stand-in for the central server that misbehaves on purpose, for tests of what a user meets
// when the network or the server fails. It listens on 127.0.0.1 on a raw socket (no HTTP library
// between, so that it can do what a library would not): the connection check
// (GET .../DSAdmin/GetPlatformName) is answered as the server answers it, on a connection kept
// open; each call (a POST) is read whole, counted, and then met as the mode says.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class TRpcFaultyServer {
public:
    enum TMode {
        DropAfterBody,  // the connection is closed without a word once the call's body is in
        NeverAnswer,    // the connection stays open and silent until the server is destroyed
        EndlessAnswer,  // an answer without a length whose body never ends
        HugeAnswer,     // an answer that says it holds 10 GiB
        GarbageAnswer,  // "200 OK" with a page of HTML, no answer of the server's
        GatewayTimeout, // "504 Gateway Time-out" from a proxy in front of the server
        DropDuringBody, // the connection is reset once part of the call's body is in (not counted)
    };

    explicit TRpcFaultyServer(TMode AMode);
    ~TRpcFaultyServer();
    TRpcFaultyServer(const TRpcFaultyServer&) = delete;
    TRpcFaultyServer& operator=(const TRpcFaultyServer&) = delete;

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const;
    // The calls received whole, in order: the request line and the body of each.
    QList<QByteArray> Calls() const;
    // The calls whose connection was reset before their body was in (DropDuringBody).
    int CutCalls() const;
    int Handshakes() const;

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
};
