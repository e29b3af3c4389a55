#pragma once
// The HTTP(S) client of the PAC clients, over libcurl. One request per call on a fresh connection;
// connect and total time-outs are always set, TLS peers and host names are always verified, and
// only http and https are spoken. Nothing is logged here: the caller reports what it wants.
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// A failed exchange: no connection, TLS refused, time-out, or an answer that could not be read.
QTV_DECLARE_EXCEPTION(EHttpException, Exception);

// An answer whose status is an error (300 and above). The message is "HTTP " + status + reason
// ("HTTP 502 Bad Gateway").
class EHttpError : public EHttpException {
public:
    EHttpError(int AStatusCode, const QString& AStatusText, const QByteArray& AResponseBody);
    QString ClassName() const override { return QStringLiteral("EHttpError"); }
    int StatusCode = 0;
    QString StatusText;
    QByteArray ResponseBody;
};

struct THttpRequest {
    QByteArray Method = "POST"; // POST or PUT here
    QString Url;
    // Sent in this order, each "Name: value".
    QList<QPair<QByteArray, QByteArray>> Headers;
    // The encodings asked for ("gzip,deflate"); the answer is decoded. Empty: none asked.
    QByteArray AcceptEncoding;
    QByteArray Body;
};

struct THttpResponse {
    int StatusCode = 0;
    QString StatusText;
    // The status line and header lines of the final answer, each ended by CR LF.
    QByteArray HeaderText;
    // The body as it arrived, decoded when the request asked for an encoding; at most the
    // client's MaxAnswerSize bytes.
    QByteArray Body;
};

class THttpClient {
public:
    THttpClient();

    QByteArray UserAgent;
    int ConnectTimeOut = 30000; // ms
    int TimeOut = 60000;        // ms, the whole exchange
    // Trust anchors (PEM file) in place of the system's store; empty: the system's store.
    QString CAFile;
    // The largest answer body taken (decoded), far past any real answer: a stamped CFDI is at most
    // tens of MB. A longer answer ends the exchange with EHttpException, as do header lines of
    // more than MaxHeaderSize bytes in all.
    static constexpr qint64 DefaultMaxAnswerSize = 256LL * 1024 * 1024;
    qint64 MaxAnswerSize = DefaultMaxAnswerSize;
    static constexpr qint64 MaxHeaderSize = 256 * 1024;
    // When set, requests go to it instead of the network and its answer is taken as it is: the
    // fuzz targets answer every request with their input.
    std::function<THttpResponse(const THttpRequest& ARequest)> Transport;

    // Sends the request and returns the answer, whatever its status. ASentHeaders, when given,
    // receives the request line and header lines as they went out (CR LF each), also when the
    // exchange fails after sending them. Raises EHttpException when no answer could be had.
    THttpResponse Send(const THttpRequest& ARequest, QByteArray* ASentHeaders = nullptr) const;
};
