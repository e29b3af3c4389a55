#include "platform/rpc/HttpTransport.h"

#include "platform/rpc/DBXCommand.h"
#include "platform/rpc/RpcJson.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the write callback collects. libcurl calls it from C: nothing may be thrown through it, so
// an error is kept and the transfer ended; it is raised once curl_easy_perform has returned.
struct TAnswerSink {
    QByteArray Body;
    qint64 Max = kRpcMaxAnswerBytes;
    bool TooLarge = false;
    std::exception_ptr Error;
};

size_t Collect(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<TAnswerSink*>(userData);
    const size_t bytes = size * count;
    try {
        if (qint64(bytes) > sink->Max - sink->Body.size()) {
            sink->TooLarge = true;
            return 0;
        }
        sink->Body.append(data, qsizetype(bytes));
        return bytes;
    } catch (...) {
        sink->Error = std::current_exception();
        return 0;
    }
}

struct TSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistFree>;

void Append(TSlist& list, const char* header)
{
    curl_slist* grown = curl_slist_append(list.get(), header);
    if (!grown)
        throw ERpcError(QStringLiteral("Out of memory for the HTTP request's headers"));
    list.release();
    list.reset(grown);
}

QString Snippet(const QByteArray& body)
{
    QString text = QString::fromUtf8(body).simplified();
    return text.size() > 200 ? text.left(197) + QStringLiteral("...") : text;
}

QString MiB(qint64 bytes)
{
    return bytes >= (qint64(1) << 20) ? QStringLiteral("%1 MiB").arg(bytes >> 20) : QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

TRpcHttpTransport::TRpcHttpTransport(const TRpcConnectionParams& AParams) : FParams(AParams)
{
    GlobalInit();
    FCurl = curl_easy_init();
    if (!FCurl)
        throw ERpcError(QStringLiteral("Cannot start the HTTP client"));
}

TRpcHttpTransport::~TRpcHttpTransport()
{
    curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

QString TRpcHttpTransport::BaseUrl() const
{
    const QString scheme = FParams.Protocol.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                               ? QStringLiteral("https")
                               : QStringLiteral("http");
    const QString host = FParams.HostName.contains(u':') ? u'[' + FParams.HostName + u']' : FParams.HostName;
    return QStringLiteral("%1://%2:%3/datasnap/rest/").arg(scheme, host).arg(FParams.Port);
}

TRpcHttpTransport::TReply TRpcHttpTransport::Request(const QString& AUrl, const QByteArray* APostBody, const QString& ACall)
{
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_reset(curl);
    TAnswerSink sink;
    sink.Max = FParams.MaxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = AUrl.toUtf8();
    const QByteArray user = FParams.User.toUtf8();
    const QByteArray password = FParams.Password.toUtf8();
    const QByteArray caFile = QFile::encodeName(FParams.CAFile);
    TSlist headers;
    Append(headers, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(FParams.ConnectTimeoutMs > 0 ? FParams.ConnectTimeoutMs : 10000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     long(FParams.CommunicationTimeoutMs > 0 ? FParams.CommunicationTimeoutMs : DefaultCommunicationTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // An answer that says it is larger than the cap is refused before it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(FParams.MaxAnswerBytes));
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!FParams.User.isEmpty() || !FParams.Password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    if (APostBody) {
        Append(headers, "Content-Type: application/json; charset=utf-8");
        // No "Expect: 100-continue" round before large bodies: servers that ignore it cost a
        // second per call.
        Append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(APostBody->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, APostBody->constData());
        // A call goes on a connection of its own, closed after it: on a connection kept from an
        // earlier request that the server drops once it has the body, libcurl would send the
        // whole call again on a new one, and the server would do it twice.
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = curl_easy_perform(curl);
    if (sink.Error)
        std::rethrow_exception(sink.Error);
    curl_off_t sent = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent);
    // The whole call went out: whatever went wrong afterwards, the server may have done it.
    const bool bodyWentOut = APostBody && sent >= curl_off_t(APostBody->size());
    if (sink.TooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        const QString why = QStringLiteral("The central server at %1 answered with more than %2, more than any answer it gives")
                                .arg(FParams.Address(), MiB(FParams.MaxAnswerBytes));
        if (bodyWentOut)
            throw ERpcOutcomeUnknown(QStringLiteral("%1: %2; the call reached the server: outcome unknown: check the server "
                                                    "before sending again")
                                         .arg(ACall, why));
        throw ERpcError(why);
    }
    if (code != CURLE_OK) {
        QString why = QString::fromUtf8(curl_easy_strerror(code));
        if (errorText[0])
            why += QStringLiteral(" (") + QString::fromUtf8(errorText).trimmed() + u')';
        if (bodyWentOut)
            throw ERpcOutcomeUnknown(QStringLiteral("%1 was sent whole to the central server at %2, but its answer was lost "
                                                    "(%3): outcome unknown: check the server before sending again")
                                         .arg(ACall, FParams.Address(), why));
        throw ERpcError(QStringLiteral("Cannot reach the central server at %1: %2").arg(FParams.Address(), why));
    }
    TReply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    reply.Body = std::move(sink.Body);
    return reply;
}

namespace {

// The answer's object; AUnreadable tells a refusal that the server put into words (its error,
// refused credentials) from an answer that says nothing a client can read.
nlohmann::json ReadAnswerObject(long status, const QByteArray& body, const QString& address, bool& AUnreadable)
{
    AUnreadable = false;
    if (status == 401 || status == 403)
        throw ERpcError(QStringLiteral("The central server at %1 refused the credentials (HTTP %2)").arg(address).arg(status));
    // Answers carry a result array of plain values; deep nesting is no answer of ours, and the
    // library's dump and copy of such a value would recurse once per level.
    constexpr int kMaxDepth = 256;
    const auto limitDepth = [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxDepth)
            throw ERpcError(QStringLiteral("The central server at %1 sent an answer nested deeper than %2 levels").arg(address).arg(kMaxDepth));
        return true;
    };
    nlohmann::json answer = nlohmann::json::parse(body.constBegin(), body.constEnd(), limitDepth, false);
    if (answer.is_object()) {
        const auto error = answer.find("error");
        if (error != answer.end())
            throw ERpcError(error->is_string() ? QString::fromStdString(error->get<std::string>())
                                               : QString::fromStdString(error->dump()));
    }
    AUnreadable = true;
    if (status < 200 || status >= 300)
        throw ERpcError(QStringLiteral("The central server at %1 answered HTTP %2: %3").arg(address).arg(status).arg(Snippet(body)));
    if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_array())
        throw ERpcError(QStringLiteral("The central server at %1 sent an answer without a result: %2").arg(address, Snippet(body)));
    AUnreadable = false;
    return answer;
}

}  // namespace

nlohmann::json RpcAnswerObject(long status, const QByteArray& body, const QString& address)
{
    bool unreadable = false;
    return ReadAnswerObject(status, body, address, unreadable);
}


void TRpcHttpTransport::Open()
{
    try {
        const TReply reply = Request(BaseUrl() + QStringLiteral("DSAdmin/GetPlatformName"), nullptr, QString());
        RpcAnswerObject(reply.Status, reply.Body, FParams.Address());
    } catch (const ERpcError& e) {
        // The transport's own messages name the server already; the server's error does not.
        if (e.Message().startsWith(QLatin1String("Cannot reach")) || e.Message().startsWith(QLatin1String("The central server at")))
            throw;
        throw ERpcError(QStringLiteral("Cannot connect to the central server at %1: %2").arg(FParams.Address(), e.Message()));
    }
}

void TRpcHttpTransport::Close() {}

void TRpcHttpTransport::Execute(const QString& AMethodText, QList<TDBXParameter>& AParameters)
{
    const qsizetype dot = AMethodText.indexOf(u'.');
    const QString className = AMethodText.left(dot);
    const QString method = AMethodText.mid(dot + 1);

    nlohmann::json inputs = nlohmann::json::array();
    int expected = 0;
    for (const TDBXParameter& p : AParameters) {
        if (p.Direction() == TRpcDirection::In || p.Direction() == TRpcDirection::InOut) {
            if (p.Kind() == TRpcKind::Callback && p.GetCallbackValue())
                throw ERpcError(QStringLiteral("%1: the HTTP transport cannot carry the callback \"%2\"").arg(AMethodText, p.Name()));
            inputs.push_back(RpcValueToJson(p.Kind(), p.Value()));
        }
        if (p.Direction() != TRpcDirection::In)
            ++expected;
    }
    nlohmann::json body = nlohmann::json::object();
    body["_parameters"] = std::move(inputs);
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    const QString url = BaseUrl() + QString::fromLatin1(QUrl::toPercentEncoding(className)) + QStringLiteral("/%22") +
                        QString::fromLatin1(QUrl::toPercentEncoding(method)) + QStringLiteral("%22");
    const TReply reply = Request(url, &bytes, AMethodText);
    // The whole call went out and an answer came. Only the server's own word says the call was not
    // done: its error, refused credentials, a request refused as such (4xx). An answer that cannot
    // be read ("200 OK" with a page of HTML, a proxy's 504, values of the wrong kind) leaves the
    // server holding the call perhaps: sending it again could do it twice.
    bool unreadable = false;
    try {
        const nlohmann::json answer = ReadAnswerObject(reply.Status, reply.Body, FParams.Address(), unreadable);
        unreadable = true;
        const nlohmann::json& result = answer["result"];
        if (int(result.size()) != expected)
            throw ERpcError(QStringLiteral("The central server answered %1 with %2 values where %3 were expected")
                                .arg(AMethodText)
                                .arg(result.size())
                                .arg(expected));
        QList<Variant> received;
        size_t next = 0;
        for (const TDBXParameter& p : AParameters)
            if (p.Direction() != TRpcDirection::In)
                received.append(RpcValueFromJson(p.Kind(), result[next++], AMethodText + QStringLiteral(", ") + p.Name()));
        next = 0;
        for (TDBXParameter& p : AParameters)
            if (p.Direction() != TRpcDirection::In)
                p.SetReceived(received.at(qsizetype(next++)));
    } catch (const ERpcError& e) {
        const bool refused = reply.Status >= 300 && reply.Status < 500;
        if (!unreadable || refused)
            throw;
        throw ERpcOutcomeUnknown(QStringLiteral("%1 was sent whole to the central server at %2, but its answer cannot be read "
                                                "(%3): outcome unknown: check the server before sending again")
                                     .arg(AMethodText, FParams.Address(), e.Message()));
    }
}
