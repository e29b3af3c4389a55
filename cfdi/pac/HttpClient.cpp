/*
 * Sends one HTTP request per call through libcurl, or through the Transport function when one is
 * set. The callbacks WriteBody, WriteHeader and Debug all fill one TTransfer on Send's stack; Send
 * reads it after curl_easy_perform returns. It builds the answer from it, or turns the flags a
 * callback set into a specific EHttpException. curl_global_init runs once per process, on the
 * first THttpClient built.
 */
#include "cfdi/pac/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

namespace {

void InitializeCurl()
{
    // Never cleaned up: libcurl shares OpenSSL with the rest of the program.
    static std::once_flag once;
    // call_once makes the global set-up run once even when clients are built on several threads at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the library's callbacks collect. They never throw into the library's C frames: a failure
// is recorded, the transfer aborted, and Send raises once curl_easy_perform has returned.
struct TTransfer {
    qint64 MaxBody = 0;
    QByteArray Body;
    QByteArray Headers;
    QByteArray SentHeaders;
    bool OutOfMemory = false;
    bool TooLarge = false;
    bool HeadersTooLarge = false;
};

// Returning fewer bytes than were handed in makes libcurl abort with CURLE_WRITE_ERROR, which Send
// then explains through the flags set here.
size_t WriteBody(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* t = static_cast<TTransfer*>(userdata);
    const size_t n = size * nmemb;
    // The room left is compared, not the new total, so the sum cannot overflow. With MaxBody 100
    // and 95 bytes kept, a chunk of 6 is refused and a chunk of 5 fits exactly.
    if (qint64(n) > t->MaxBody - t->Body.size()) {
        t->TooLarge = true;
        return 0;
    }
    try {
        t->Body.append(ptr, qsizetype(n));
    } catch (...) {
        t->OutOfMemory = true;
        return 0;
    }
    return n;
}

// Stores the status line and header lines of the final answer, each ending in CR LF, up to
// MaxHeaderSize bytes in all.
size_t WriteHeader(char* ptr, size_t size, size_t nmemb, void* userdata)
{
    auto* t = static_cast<TTransfer*>(userdata);
    const size_t n = size * nmemb;
    try {
        const QByteArray line(ptr, qsizetype(n));
        // An interim answer (100 Continue) is followed by the final one: keep only the last.
        if (line.startsWith("HTTP/"))
            t->Headers.clear();
        // The blank line that ends a header block is taken but not stored.
        if (line.trimmed().isEmpty())
            return n;
        // The 2 covers the CR LF that may be appended below. The check runs before the append, so
        // Headers never passes the limit.
        if (t->Headers.size() + line.size() + 2 > THttpClient::MaxHeaderSize) {
            t->HeadersTooLarge = true;
            return 0;
        }
        t->Headers.append(line);
        if (!t->Headers.endsWith('\n'))
            t->Headers.append("\r\n");
    } catch (...) {
        t->OutOfMemory = true;
        return 0;
    }
    return n;
}

// libcurl calls this only because CURLOPT_VERBOSE is on. Only the request headers that go out are
// kept; every other kind of data is ignored.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
{
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    auto* t = static_cast<TTransfer*>(userdata);
    try {
        QByteArray block(data, qsizetype(size));
        // Each block is left ending in a single CR LF, so that blocks can be joined. Send adds the
        // blank line back once at the end.
        while (block.endsWith("\r\n\r\n"))
            block.chop(2);
        t->SentHeaders.append(block);
    } catch (...) {
        // Only the report of what was sent is incomplete; the transfer goes on.
        t->OutOfMemory = true;
    }
    return 0;
}

// Takes the text after the second space of the first line. For "HTTP/1.1 502 Bad Gateway" the
// spaces are at 8 and 12, which gives "Bad Gateway". A status line without a reason gives an empty
// string.
QString ReasonOf(const QByteArray& headers)
{
    const qsizetype end = headers.indexOf("\r\n");
    const QByteArray statusLine = headers.left(end < 0 ? headers.size() : end);
    // "HTTP/1.1 502 Bad Gateway"
    const qsizetype first = statusLine.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : statusLine.indexOf(' ', first + 1);
    return second < 0 ? QString() : QString::fromLatin1(statusLine.mid(second + 1)).trimmed();
}

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

EHttpError::EHttpError(int AStatusCode, const QString& AStatusText, const QByteArray& AResponseBody)
    : EHttpException(AStatusText.isEmpty() ? QStringLiteral("HTTP %1").arg(AStatusCode)
                                           : QStringLiteral("HTTP %1 %2").arg(AStatusCode).arg(AStatusText)),
      StatusCode(AStatusCode),
      StatusText(AStatusText),
      ResponseBody(AResponseBody)
{
}

THttpClient::THttpClient()
{
    InitializeCurl();
}

THttpResponse THttpClient::Send(const THttpRequest& ARequest, QByteArray* ASentHeaders) const
{
    // A test transport gets no real header report: only a request line and a blank line are made
    // up.
    if (Transport) {
        if (ASentHeaders != nullptr)
            *ASentHeaders = ARequest.Method + ' ' + ARequest.Url.toUtf8() + " HTTP/1.1\r\n\r\n";
        return Transport(ARequest);
    }
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EHttpException(QStringLiteral("Cannot start an HTTP request"));
    CURL* c = curl.get();

    std::unique_ptr<curl_slist, TSListDeleter> headers;
    for (const auto& [name, value] : ARequest.Headers) {
        // On success curl_slist_append returns the head of the list. On failure it returns null
        // and leaves the old list alone, which the unique_ptr still owns and frees when the
        // exception leaves.
        curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).constData());
        if (next == nullptr)
            throw EHttpException(QStringLiteral("Cannot start an HTTP request"));
        (void)headers.release();
        headers.reset(next);
    }

    TTransfer transfer;
    transfer.MaxBody = MaxAnswerSize > 0 ? MaxAnswerSize : DefaultMaxAnswerSize;
    char errors[CURL_ERROR_SIZE] = {};
    const QByteArray url = ARequest.Url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A time-out of zero or less falls back to 30 s to connect and 60 s in all.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeOut > 0 ? ConnectTimeOut : 30000));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(TimeOut > 0 ? TimeOut : 60000));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = CAFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    // Together with FRESH_CONNECT this gives every call a new connection that is closed
    // afterwards.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    // Redirects are not followed: a 3xx answer is returned as it is.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (!UserAgent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent.constData());
    if (!ARequest.AcceptEncoding.isEmpty())
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ARequest.AcceptEncoding.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The body always goes as post fields, and only the method name is replaced. A PUT therefore
    // sends the same body under the PUT verb.
    if (ARequest.Method != "POST")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, ARequest.Method.constData());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(ARequest.Body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, ARequest.Body.constData());
    // An answer that announces a longer body is refused before it is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.MaxBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);

    const CURLcode rc = curl_easy_perform(c);
    // Filled before the result is checked, so the caller also sees what went out when the exchange
    // fails.
    if (ASentHeaders != nullptr)
        *ASentHeaders = transfer.SentHeaders.isEmpty() ? QByteArray() : transfer.SentHeaders + "\r\n";
    if (rc != CURLE_OK) {
        // libcurl's error buffer holds the most specific text. When it stays empty, the generic
        // text for the code is used.
        const QString detail = QString::fromLocal8Bit(errors[0] != '\0' ? errors : curl_easy_strerror(rc));
        switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            throw EHttpException(QStringLiteral("No answer from %1 within the time-out (%2)").arg(ARequest.Url, detail));
        case CURLE_COULDNT_CONNECT:
            throw EHttpException(QStringLiteral("Cannot connect to %1 (%2)").arg(ARequest.Url, detail));
        case CURLE_COULDNT_RESOLVE_HOST:
            throw EHttpException(QStringLiteral("Cannot find the host of %1 (%2)").arg(ARequest.Url, detail));
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            throw EHttpException(QStringLiteral("Secure connection to %1 refused (%2)").arg(ARequest.Url, detail));
        case CURLE_FILESIZE_EXCEEDED:
            throw EHttpException(QStringLiteral("The answer of %1 is larger than the %2 bytes an answer may have").arg(ARequest.Url).arg(transfer.MaxBody));
        case CURLE_WRITE_ERROR:
            if (transfer.TooLarge)
                throw EHttpException(QStringLiteral("The answer of %1 is larger than the %2 bytes an answer may have").arg(ARequest.Url).arg(transfer.MaxBody));
            if (transfer.HeadersTooLarge)
                throw EHttpException(QStringLiteral("The header lines of the answer of %1 pass %2 bytes").arg(ARequest.Url).arg(MaxHeaderSize));
            if (transfer.OutOfMemory)
                throw EHttpException(QStringLiteral("The answer of %1 does not fit in memory").arg(ARequest.Url));
            // A write error with no flag set comes from something other than these callbacks and
            // gets the generic message.
            [[fallthrough]];
        default:
            throw EHttpException(QStringLiteral("HTTP request to %1 failed (%2)").arg(ARequest.Url, detail));
        }
    }

    THttpResponse response;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.StatusCode = int(status);
    response.StatusText = ReasonOf(transfer.Headers);
    response.HeaderText = std::move(transfer.Headers);
    response.Body = std::move(transfer.Body);
    return response;
}
