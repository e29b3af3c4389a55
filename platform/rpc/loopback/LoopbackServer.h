#pragma once
// A loopback HTTP server that plays the central server for tests: it takes the REST form of the
// remote methods it is told about (HttpTransport.h), records every call (method, input values by
// ordinal, credentials) and answers from a script of answers queued per method.
#include "platform/core/Variant.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rpc/Rpc.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

struct TRpcRecordedCall {
    QString ClassName;
    QString Method;
    // The input values by ordinal (declaration order); data packets are bytes.
    QMap<int, Variant> Values;
    QString User;
    QString Password;

    // The data packet at the ordinal, loaded into a data set (nullptr for Null).
    std::unique_ptr<TClientDataSet> Packet(int ordinal) const;
};

struct TRpcAnswer {
    // Not empty: the server raises an error with this message.
    QString Error;
    // Not 0: the server answers with this HTTP status and a plain body.
    int HttpStatus = 0;
    // The out parameters in declaration order, then the result; what is missing is Null.
    TVariantList Values;
};

// The certificate and key (PEM files) of a loopback server that speaks https.
struct TRpcLoopbackTls {
    QString CertificateFile;
    QString KeyFile;
};

class TRpcLoopbackServer {
public:
    // Serves the methods on 127.0.0.1, on a free port (or the port given); over https when a
    // certificate is given.
    explicit TRpcLoopbackServer(const QList<TRpcMethodSignature>& AMethods, int APort = 0,
                                const TRpcLoopbackTls& ATls = TRpcLoopbackTls());
    ~TRpcLoopbackServer();
    TRpcLoopbackServer(const TRpcLoopbackServer&) = delete;
    TRpcLoopbackServer& operator=(const TRpcLoopbackServer&) = delete;

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return FPort; }

    // Only these credentials are taken afterwards (HTTP 401 for others).
    void RequireCredentials(const QString& AUser, const QString& APassword);
    // The answer to the next call of the method ("Method" or "Class.Method"); calls without a
    // queued answer get Null values.
    void Answer(const QString& AMethod, const TRpcAnswer& AAnswer);
    // Told about each call as it arrives (on the server's thread).
    void SetOnCall(std::function<void(const TRpcRecordedCall&)> AOnCall);

    QList<TRpcRecordedCall> Calls() const;
    // The connection checks (the administration class's platform name) answered so far.
    int Handshakes() const;
    void Clear();

private:
    struct TPrivate;
    std::unique_ptr<TPrivate> d;
    int FPort = 0;
};
