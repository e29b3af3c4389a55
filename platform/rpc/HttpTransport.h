#pragma once
// The central server's REST form over HTTP, with libcurl. What is sent, from the public
// description of that form:
//   - a method call is a POST to http://host:port/datasnap/rest/<Class>/"<Method>" (the name in
//     quotes, so that the server does not map a POST to an "update" method of another name);
//   - the body is the JSON object {"_parameters": [...]} holding the values of the input
//     parameters in declaration order (RpcJson.h gives each value's form);
//   - the answer is {"result": [...]}: the out parameters in declaration order, then the
//     function result; an error is {"error": "message"}, raised with its message unchanged;
//   - the credentials go as HTTP basic authentication (over https, when the connection's
//     protocol asks for it, the token does not travel readable);
//   - every call goes on a connection of its own and is sent once: a call whose answer is lost
//     after its body went out raises ERpcOutcomeUnknown, never a second send;
//   - an answer larger than the connection's cap is refused while it arrives;
//   - opening the connection asks the server's administration class for its platform name
//     (GET .../DSAdmin/GetPlatformName), which proves that the server answers and takes the
//     credentials.
// The server's HTTP transport must be switched on, on the port the connection names.
#include "platform/rpc/RpcTransport.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// The answer's JSON object, with its "result" array; raises ERpcError for refused credentials,
// the server's error, an HTTP failure and anything but such an object (naming AAddress).
nlohmann::json RpcAnswerObject(long AStatus, const QByteArray& ABody, const QString& AAddress);

class TRpcHttpTransport : public IRpcTransport {
public:
    explicit TRpcHttpTransport(const TRpcConnectionParams& AParams);
    ~TRpcHttpTransport() override;
    TRpcHttpTransport(const TRpcHttpTransport&) = delete;
    TRpcHttpTransport& operator=(const TRpcHttpTransport&) = delete;

    void Open() override;
    void Close() override;
    void Execute(const QString& AMethodText, QList<TDBXParameter>& AParameters) override;

    // "http://host:port/datasnap/rest/".
    QString BaseUrl() const;
    // A call may take this long when the connection names no limit (milliseconds).
    static constexpr int DefaultCommunicationTimeoutMs = 10 * 60 * 1000;

private:
    struct TReply {
        long Status = 0;
        QByteArray Body;
    };
    // A GET, or a POST of the body; ACall names the call in the messages of a POST whose answer
    // was lost (ERpcOutcomeUnknown).
    TReply Request(const QString& AUrl, const QByteArray* APostBody, const QString& ACall);

    TRpcConnectionParams FParams;
    void* FCurl = nullptr;
};
