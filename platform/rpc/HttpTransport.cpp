#include "platform/rpc/HttpTransport.h"

#include "platform/rpc/DBXCommand.h"
#include "platform/rpc/RpcJson.h"

#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t Collect(char* data, size_t size, size_t count, void* userData)
{
    static_cast<QByteArray*>(userData)->append(data, qsizetype(size * count));
    return size * count;
}

QString Snippet(const QByteArray& body)
{
    QString text = QString::fromUtf8(body).simplified();
    return text.size() > 200 ? text.left(197) + QStringLiteral("...") : text;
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

TRpcHttpTransport::TReply TRpcHttpTransport::Request(const QString& AUrl, const QByteArray* APostBody)
{
    CURL* curl = static_cast<CURL*>(FCurl);
    curl_easy_reset(curl);
    TReply reply;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = AUrl.toUtf8();
    const QByteArray user = FParams.User.toUtf8();
    const QByteArray password = FParams.Password.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(FParams.ConnectTimeoutMs > 0 ? FParams.ConnectTimeoutMs : 10000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     long(FParams.CommunicationTimeoutMs > 0 ? FParams.CommunicationTimeoutMs : DefaultCommunicationTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
    if (!FParams.User.isEmpty() || !FParams.Password.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    if (APostBody) {
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
        // No "Expect: 100-continue" round before large bodies: servers that ignore it cost a
        // second per call.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(APostBody->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, APostBody->constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        QString why = QString::fromUtf8(curl_easy_strerror(code));
        if (errorText[0])
            why += QStringLiteral(" (") + QString::fromUtf8(errorText).trimmed() + u')';
        throw ERpcError(QStringLiteral("Cannot reach the central server at %1: %2").arg(FParams.Address(), why));
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    return reply;
}

nlohmann::json RpcAnswerObject(long status, const QByteArray& body, const QString& address)
{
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
    if (status < 200 || status >= 300)
        throw ERpcError(QStringLiteral("The central server at %1 answered HTTP %2: %3").arg(address).arg(status).arg(Snippet(body)));
    if (!answer.is_object() || !answer.contains("result") || !answer["result"].is_array())
        throw ERpcError(QStringLiteral("The central server at %1 sent an answer without a result: %2").arg(address, Snippet(body)));
    return answer;
}


void TRpcHttpTransport::Open()
{
    try {
        const TReply reply = Request(BaseUrl() + QStringLiteral("DSAdmin/GetPlatformName"), nullptr);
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
    const TReply reply = Request(url, &bytes);
    const nlohmann::json answer = RpcAnswerObject(reply.Status, reply.Body, FParams.Address());
    const nlohmann::json& result = answer["result"];
    if (int(result.size()) != expected)
        throw ERpcError(QStringLiteral("The central server answered %1 with %2 values where %3 were expected")
                            .arg(AMethodText)
                            .arg(result.size())
                            .arg(expected));
    size_t next = 0;
    for (TDBXParameter& p : AParameters) {
        if (p.Direction() == TRpcDirection::In)
            continue;
        p.SetReceived(RpcValueFromJson(p.Kind(), result[next++], AMethodText + QStringLiteral(", ") + p.Name()));
    }
}
