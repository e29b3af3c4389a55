#include "HttpTestServer.h"
#include "LoopbackPort.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------------
// The test CA and the server certificate it issues, made once per process.

EVP_PKEY* NewKey()
{
    // Each call makes a fresh P-256 key, so the CA and the server never share one.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr)
        throw std::runtime_error("test CA: cannot make a key");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is used, and the context names issuer and subject so that "hash"
    // and "keyid:always" can read their keys.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr)
        throw std::runtime_error("test CA: bad extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// With no issuer the certificate is self-signed: its issuer name is its own subject and its own
// key signs it. It is valid from a day before creation for a year.
X509* NewCertificate(const char* commonName, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca)
{
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QTV tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : certificate;
    AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
    if (ca) {
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Taken from the signer's subject key identifier, which the CA certificate gets from the
        // "hash" extension above.
        AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
        AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
        // Names the host that Url() writes, so an HTTPS client checking the name accepts it.
        AddExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    if (X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        throw std::runtime_error("test CA: cannot sign");
    return certificate;
}

// Owns the CA and server keys and certificates, plus a temporary folder that holds the CA's PEM
// file for as long as this object lives.
struct TTestCA {
    EVP_PKEY* CAKey = nullptr;
    X509* CACertificate = nullptr;
    EVP_PKEY* ServerKey = nullptr;
    X509* ServerCertificate = nullptr;
    QTemporaryDir Dir;
    QString CAFile;

    TTestCA()
    {
        CAKey = NewKey();
        CACertificate = NewCertificate("QTV Test CA", 1, CAKey, nullptr, nullptr, true);
        ServerKey = NewKey();
        ServerCertificate = NewCertificate("127.0.0.1", 2, ServerKey, CACertificate, CAKey, false);
        CAFile = Dir.filePath(QStringLiteral("test-ca.pem"));
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, CACertificate);
        char* data = nullptr;
        // The data points into the BIO's own buffer, so it is written to the file before BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        QFile file(CAFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(data, size) != size)
            throw std::runtime_error("test CA: cannot write the CA file");
        BIO_free(bio);
    }
};

TTestCA& TestCA()
{
    // A function-local static is built on the first call only, so every server in the process
    // shares one CA.
    static TTestCA ca;
    return ca;
}

// Passes the size explicitly, so bytes after an embedded NUL are kept.
QByteArray Q(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

QByteArray GzipBytes(const QByteArray& ABytes)
{
    z_stream stream{};
    // windowBits 15+16 makes zlib write a gzip header and trailer instead of the zlib wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: cannot start");
    QByteArray out;
    // The bound plus slack lets a single Z_FINISH call finish the stream. With less room deflate
    // would not return Z_STREAM_END, and the function would throw.
    out.resize(qsizetype(deflateBound(&stream, uLong(ABytes.size()))) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABytes.constData()));
    stream.avail_in = uInt(ABytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    // Cuts the buffer down to the bytes actually written.
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip: cannot compress");
    return out;
}

// ---------------------------------------------------------------------------------------------

QByteArray TRecordedRequest::Header(const QByteArray& AName) const
{
    // The first match wins. A missing header and an empty value both give an empty array, and
    // HasHeader tells them apart.
    for (const auto& [name, value] : Headers)
        if (name.compare(AName, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

bool TRecordedRequest::HasHeader(const QByteArray& AName) const
{
    for (const auto& header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

struct THttpTestServer::TImpl {
    TScheme Scheme = Http;
    std::unique_ptr<httplib::Server> Server;
    std::thread Thread;
    int Port = 0;

    // Guards Stopped, Scripts and Requests. It is mutable so that the const Requests() can lock
    // it.
    mutable std::mutex Lock;
    std::condition_variable Stopping;
    bool Stopped = false;
    QMap<QString, std::deque<TScriptedAnswer>> Scripts;
    QList<TRecordedRequest> Requests;

    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        TRecordedRequest record;
        record.Method = Q(req.method);
        record.Path = Q(req.path);
        record.Target = Q(req.target);
        for (const auto& [name, value] : req.headers)
            record.Headers.append({Q(name), Q(value)});
        record.Body = Q(req.body);

        TScriptedAnswer answer;
        bool scripted = false;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // Recorded before an answer is looked for, so requests that end in 404 still show up.
            Requests.append(record);
            const QString path = QString::fromStdString(req.path);
            auto it = Scripts.find(path);
            // Falls back to "*" when the path has no queue or its queue is used up. Example: after
            // one Answer("/a", x), the first "/a" request gets x and the second gets the next "*"
            // answer, or a 404 if there is none.
            if (it == Scripts.end() || it->empty())
                it = Scripts.find(QStringLiteral("*"));
            // The answer is taken and popped under the lock, so concurrent requests never get the
            // same answer.
            if (it != Scripts.end() && !it->empty()) {
                answer = it->front();
                it->pop_front();
                scripted = true;
            }
        }
        if (!scripted) {
            res.status = 404;
            res.set_content("no scripted answer", "text/plain");
            return;
        }
        // Runs outside the lock. The returned answer replaces everything, including its Status,
        // DelayMs and Gzip, and its own Reply is not called.
        if (answer.Reply) {
            try {
                answer = answer.Reply(record);
            } catch (const std::exception& e) {
                res.status = 500;
                res.set_content(std::string("the stand-in failed: ") + e.what(), "text/plain");
                return;
            }
        }
        if (answer.DelayMs > 0) {
            std::unique_lock<std::mutex> guard(Lock);
            // Waits on Lock so the destructor's notify cannot be missed. The predicate ends the
            // wait early once Stopped is set.
            Stopping.wait_for(guard, std::chrono::milliseconds(answer.DelayMs), [this] { return Stopped; });
        }
        res.status = answer.Status;
        for (const auto& [name, value] : answer.Headers)
            res.set_header(name.toStdString(), value.toStdString());
        const QByteArray body = answer.Gzip ? GzipBytes(answer.Body) : answer.Body;
        if (answer.Gzip)
            res.set_header("Content-Encoding", "gzip");
        // Without a ContentType the body is stored directly, so no Content-Type header is added.
        if (answer.ContentType.isEmpty())
            res.body.assign(body.constData(), size_t(body.size()));
        else
            res.set_content(std::string(body.constData(), size_t(body.size())), answer.ContentType.toStdString());
    }
};

THttpTestServer::THttpTestServer(TScheme AScheme)
    : FImpl(std::make_unique<TImpl>())
{
    FImpl->Scheme = AScheme;
    if (AScheme == Https) {
        TTestCA& ca = TestCA();
        // Serves the in-memory certificate and key issued by the shared test CA.
        FImpl->Server = std::make_unique<httplib::SSLServer>(ca.ServerCertificate, ca.ServerKey);
    } else {
        FImpl->Server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *FImpl->Server;
    if (!server.is_valid())
        throw std::runtime_error("test server: cannot be made");
    // Captures the raw TImpl pointer. TImpl outlives every handler call because the destructor
    // joins the thread before FImpl is destroyed.
    const auto handler = [impl = FImpl.get()](const httplib::Request& req, httplib::Response& res) { impl->Handle(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    // Binds to loopback only. A non-positive result means no port was obtained.
    FImpl->Port = server.bind_to_any_port("127.0.0.1");
    if (FImpl->Port <= 0)
        throw std::runtime_error("test server: cannot bind a loopback port");
    // The server is taken by reference; it stays alive in FImpl->Server until after the join.
    FImpl->Thread = std::thread([&server] { server.listen_after_bind(); });
    // Polls for up to 500 × 2 ms, about a second, for listening to start, and carries on without
    // error if it never does.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Stopped is set before notify_all so waiting handlers see it, and stop() then ends
// listen_after_bind so the join can return.
THttpTestServer::~THttpTestServer()
{
    {
        std::lock_guard<std::mutex> guard(FImpl->Lock);
        FImpl->Stopped = true;
    }
    FImpl->Stopping.notify_all();
    FImpl->Server->stop();
    if (FImpl->Thread.joinable())
        FImpl->Thread.join();
}

int THttpTestServer::Port() const
{
    return FImpl->Port;
}

QString THttpTestServer::Url(const QString& APath) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(FImpl->Scheme == Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(FImpl->Port)
        .arg(APath);
}

void THttpTestServer::Answer(const QString& APath, const TScriptedAnswer& AAnswer)
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // operator[] creates an empty queue for a new path before appending.
    FImpl->Scripts[APath].push_back(AAnswer);
}

QList<TRecordedRequest> THttpTestServer::Requests() const
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    // Returns a copy made under the lock, so it does not change as the server thread records more
    // requests.
    return FImpl->Requests;
}

void THttpTestServer::ClearRequests()
{
    std::lock_guard<std::mutex> guard(FImpl->Lock);
    FImpl->Requests.clear();
}

// Static: the first call creates the test CA if no HTTPS server has created it yet.
QString THttpTestServer::CAFile()
{
    return TestCA().CAFile;
}

int THttpTestServer::UnusedPort()
{
    return ClosedPort();
}
