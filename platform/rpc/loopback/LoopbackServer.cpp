/*
 * Serves the REST form of remote methods over loopback HTTP or HTTPS with httplib, on a thread
 * that the constructor starts and the destructor stops. GET requests for the platform name are
 * counted as handshakes. POSTs to /datasnap/rest/Class/Method go through TPrivate::Call, which
 * checks credentials, finds the signature, turns the JSON _parameters array into input values by
 * ordinal, records the call and answers from the method's answer queue. Lock guards the shared
 * state, because tests read and script it from their own thread while handlers run on the server's
 * threads.
 */
#include "platform/rpc/loopback/LoopbackServer.h"

#include "platform/rpc/RpcJson.h"

#include <httplib.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>

#include <mutex>
#include <thread>

std::unique_ptr<TClientDataSet> TRpcRecordedCall::Packet(int ordinal) const
{
    // A missing ordinal yields Null, so it gives nullptr just as a sent Null does.
    const Variant v = Values.value(ordinal, Variant::Null());
    if (v.IsNullOrEmpty())
        return nullptr;
    auto ds = std::make_unique<TClientDataSet>();
    // Bytes are loaded as a raw packet; any other value is read as XML text.
    if (v.IsBytes())
        ds->SetData(v.RawBytes());
    else
        ds->LoadFromXmlText(v.ToString());
    return ds;
}

struct TRpcLoopbackServer::TPrivate {
    std::unique_ptr<httplib::Server> Server;
    std::thread Thread;
    QHash<QString, TRpcMethodSignature> Methods;  // by "Class.Method"
    mutable std::mutex Lock;
    QList<TRpcRecordedCall> Calls;
    // Keyed by the bare method name: Answer strips any "Class." prefix and Call looks up by the
    // signature's Name, so methods of different classes with one name share a queue.
    QHash<QString, QList<TRpcAnswer>> Answers;
    int Handshakes = 0;
    bool CheckCredentials = false;
    QString User;
    QString Password;
    std::function<void(const TRpcRecordedCall&)> OnCall;

    static void Json(httplib::Response& res, int status, const nlohmann::json& body)
    {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    // The credentials of the request; false (and the answer made) when they are refused.
    bool Authorize(const httplib::Request& req, httplib::Response& res, QString& user, QString& password)
    {
        // Without a Basic header, user and password stay empty and are still checked against the
        // required ones.
        const std::string header = req.get_header_value("Authorization");
        if (header.rfind("Basic ", 0) == 0) {
            const QByteArray pair = QByteArray::fromBase64(QByteArray::fromStdString(header.substr(6)));
            const qsizetype colon = pair.indexOf(':');
            user = QString::fromUtf8(pair.left(colon));
            // Without a colon, left(-1) returns the whole pair as the user, and the password is
            // empty.
            password = QString::fromUtf8(colon < 0 ? QByteArray() : pair.mid(colon + 1));
        }
        // Taken because RequireCredentials may change the check from another thread while requests
        // are served.
        std::lock_guard<std::mutex> guard(Lock);
        if (CheckCredentials && (user != User || password != Password)) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"loopback\"");
            res.set_content("Unauthorized", "text/plain");
            return false;
        }
        return true;
    }

    void Call(const httplib::Request& req, httplib::Response& res)
    {
        QString user, password;
        if (!Authorize(req, res, user, password))
            return;
        const QString className = QString::fromStdString(req.matches[1].str());
        QString method = QString::fromStdString(req.matches[2].str());
        // A quoted name such as "\"Echo\"" is reduced to Echo before the lookup.
        if (method.size() >= 2 && method.startsWith(u'"') && method.endsWith(u'"'))
            method = method.mid(1, method.size() - 2);
        const auto found = Methods.constFind(className + u'.' + method);
        if (found == Methods.constEnd()) {
            Json(res, 404, {{"error", QStringLiteral("Method %1.%2 not found").arg(className, method).toStdString()}});
            return;
        }
        const TRpcMethodSignature& signature = *found;
        // With exceptions off, a malformed body parses to a discarded value, which is not an
        // object, so it gets the 400 below.
        const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("_parameters") || !body["_parameters"].is_array()) {
            Json(res, 400, {{"error", "The body holds no _parameters array"}});
            return;
        }
        const nlohmann::json& inputs = body["_parameters"];
        TRpcRecordedCall call;
        call.ClassName = className;
        call.Method = method;
        call.User = user;
        call.Password = password;
        // next walks the JSON array and counts only In and InOut parameters, while i keeps the
        // declaration ordinal. For (In a, Out b, InOut c) and [1,2], Values becomes {0:1, 2:2}.
        size_t next = 0;
        try {
            for (int i = 0; i < signature.Params.size(); ++i) {
                const TRpcParamDesc& p = signature.Params[i];
                if (p.Direction != TRpcDirection::In && p.Direction != TRpcDirection::InOut)
                    continue;
                if (next >= inputs.size())
                    throw ERpcError(QStringLiteral("Too few parameters for %1").arg(signature.Text()));
                call.Values.insert(i, RpcValueFromJson(p.Kind, inputs[next++], p.Name));
            }
            // Leftover array elements are refused as well, so the array must match the inputs
            // exactly.
            if (next != inputs.size())
                throw ERpcError(QStringLiteral("Too many parameters for %1").arg(signature.Text()));
        } catch (const ERpcError& e) {
            Json(res, 400, {{"error", e.Message().toStdString()}});
            return;
        }

        TRpcAnswer answer;
        std::function<void(const TRpcRecordedCall&)> onCall;
        {
            // The call is recorded and its answer dequeued in one locked step. The callback is
            // copied so that it runs after the lock is released: a callback that calls Calls()
            // would otherwise block on the non-recursive mutex.
            std::lock_guard<std::mutex> guard(Lock);
            Calls.append(call);
            QList<TRpcAnswer>& queue = Answers[signature.Name];
            if (!queue.isEmpty())
                answer = queue.takeFirst();
            onCall = OnCall;
        }
        if (onCall)
            onCall(call);
        // A scripted HTTP status takes precedence over a scripted error message.
        if (answer.HttpStatus != 0) {
            res.status = answer.HttpStatus;
            res.set_content("scripted failure", "text/plain");
            return;
        }
        if (!answer.Error.isEmpty()) {
            Json(res, 500, {{"error", answer.Error.toStdString()}});
            return;
        }
        // One element for each parameter that is not In, in declaration order, drawn from
        // answer.Values in turn. For (In a, Out b, InOut c) and Values [5], the result is [5,
        // null].
        nlohmann::json result = nlohmann::json::array();
        int index = 0;
        for (const TRpcParamDesc& p : signature.Params) {
            if (p.Direction == TRpcDirection::In)
                continue;
            result.push_back(RpcValueToJson(p.Kind, answer.Values.value(index++, Variant::Null())));
        }
        Json(res, 200, {{"result", result}});
    }
};

TRpcLoopbackServer::TRpcLoopbackServer(const QList<TRpcMethodSignature>& AMethods, int APort, const TRpcLoopbackTls& ATls)
    : d(std::make_unique<TPrivate>())
{
    for (const TRpcMethodSignature& m : AMethods)
        d->Methods.insert(m.Text(), m);
    if (ATls.CertificateFile.isEmpty()) {
        d->Server = std::make_unique<httplib::Server>();
    } else {
        // The SSL server is held through the base pointer. is_valid is false when the certificate
        // or key cannot be loaded.
        d->Server = std::make_unique<httplib::SSLServer>(QFile::encodeName(ATls.CertificateFile).constData(),
                                                         QFile::encodeName(ATls.KeyFile).constData());
        if (!d->Server->is_valid())
            throw ERpcError(QStringLiteral("The loopback server cannot use the certificate \"%1\"").arg(ATls.CertificateFile));
    }
    httplib::Server& server = *d->Server;
    server.Get("/datasnap/rest/DSAdmin/GetPlatformName", [this](const httplib::Request& req, httplib::Response& res) {
        QString user, password;
        if (!d->Authorize(req, res, user, password))
            return;
        {
            std::lock_guard<std::mutex> guard(d->Lock);
            ++d->Handshakes;
        }
        TPrivate::Json(res, 200, {{"result", {"Linux"}}});
    });
    server.Post(R"(/datasnap/rest/([^/]+)/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) { d->Call(req, res); });
    // Headers and body go out as separate writes: without this every answer waits for the
    // client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    // Large packets (pictures) must pass.
    server.set_payload_max_length(512 * 1024 * 1024);
    // bind_to_port reports only success, so a failure is mapped to -1; bind_to_any_port returns
    // the chosen port, or -1.
    if (APort > 0)
        FPort = server.bind_to_port("127.0.0.1", APort) ? APort : -1;
    else
        FPort = server.bind_to_any_port("127.0.0.1");
    if (FPort <= 0)
        throw ERpcError(QStringLiteral("The loopback server cannot listen on 127.0.0.1:%1").arg(APort));
    // listen_after_bind blocks until stop() is called, so it runs on its own thread.
    d->Thread = std::thread([this] { d->Server->listen_after_bind(); });
    QElapsedTimer clock;
    clock.start();
    // Waits for the listener, so that a client connecting right after construction is not refused.
    // After 10 s the constructor returns anyway.
    while (!d->Server->is_running() && clock.elapsed() < 10000)
        QThread::msleep(1);
}

TRpcLoopbackServer::~TRpcLoopbackServer()
{
    // stop() makes listen_after_bind return, so the join below can finish.
    d->Server->stop();
    if (d->Thread.joinable())
        d->Thread.join();
}

void TRpcLoopbackServer::RequireCredentials(const QString& AUser, const QString& APassword)
{
    std::lock_guard<std::mutex> guard(d->Lock);
    d->CheckCredentials = true;
    d->User = AUser;
    d->Password = APassword;
}

void TRpcLoopbackServer::Answer(const QString& AMethod, const TRpcAnswer& AAnswer)
{
    std::lock_guard<std::mutex> guard(d->Lock);
    const qsizetype dot = AMethod.indexOf(u'.');
    // "Svc.Echo" and "Echo" append to the same queue; each call takes answers first in, first out.
    d->Answers[dot < 0 ? AMethod : AMethod.mid(dot + 1)].append(AAnswer);
}

void TRpcLoopbackServer::SetOnCall(std::function<void(const TRpcRecordedCall&)> AOnCall)
{
    std::lock_guard<std::mutex> guard(d->Lock);
    d->OnCall = std::move(AOnCall);
}

QList<TRpcRecordedCall> TRpcLoopbackServer::Calls() const
{
    std::lock_guard<std::mutex> guard(d->Lock);
    return d->Calls;
}

int TRpcLoopbackServer::Handshakes() const
{
    std::lock_guard<std::mutex> guard(d->Lock);
    return d->Handshakes;
}

// Credentials and the OnCall callback are kept; only the records, queued answers and handshake
// count are reset.
void TRpcLoopbackServer::Clear()
{
    std::lock_guard<std::mutex> guard(d->Lock);
    d->Calls.clear();
    d->Answers.clear();
    d->Handshakes = 0;
}
