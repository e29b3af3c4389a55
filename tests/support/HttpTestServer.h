#pragma once
// A loopback HTTP or HTTPS server for tests that play a remote service (the PACs, the SAT's status
// service, ...). It records every request and answers from a script, per path, in order. HTTPS
// servers use a certificate for 127.0.0.1 and localhost issued by a test CA that the process makes
// once (CAFile() for the clients' trust anchors).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

struct TRecordedRequest {
    QByteArray Method;
    QByteArray Path;   // without the query
    QByteArray Target; // as requested, with the query
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;   // as received (a compressed request body is decoded)

    // The first value of the header (name without regard to case); empty when absent.
    QByteArray Header(const QByteArray& AName) const;
    bool HasHeader(const QByteArray& AName) const;
};

struct TScriptedAnswer {
    int Status = 200;
    QByteArray ContentType = "text/xml; charset=utf-8"; // empty: no Content-Type header
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    bool Gzip = false; // the body goes gzip-compressed, with "Content-Encoding: gzip"
    int DelayMs = 0;   // the answer waits this long (time-out tests); a stopping server cuts it short
    // When set, the answer is made from the request (a stand-in that stamps what it is sent); the
    // answer it returns is given instead of this one.
    std::function<TScriptedAnswer(const TRecordedRequest& ARequest)> Reply;
};

class THttpTestServer {
public:
    enum TScheme { Http, Https };
    explicit THttpTestServer(TScheme AScheme = Http);
    ~THttpTestServer();
    THttpTestServer(const THttpTestServer&) = delete;
    THttpTestServer& operator=(const THttpTestServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>" or "https://..." followed by the path.
    QString Url(const QString& APath = QString()) const;

    // Appends an answer to the path's script (the path without query; "*" answers any path that has
    // no script of its own). Each request takes the next answer of its path; a request finding none
    // gets 404 with the text "no scripted answer".
    void Answer(const QString& APath, const TScriptedAnswer& AAnswer);
    // Requests in the order they arrived.
    QList<TRecordedRequest> Requests() const;
    void ClearRequests();

    // The test CA's certificate, a PEM file that lives as long as the process.
    static QString CAFile();
    // A loopback port on which nothing listens (connections are refused).
    static int UnusedPort();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The bytes compressed as gzip (what a "Content-Encoding: gzip" body holds).
QByteArray GzipBytes(const QByteArray& ABytes);
