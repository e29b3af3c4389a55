/*
 * Starts the Python SMTPS sink as a child process under a self-signed certificate shared by the
 * whole process, and learns its port from the first line the child prints. It then reads back what
 * the sink stored: each accepted message is a numbered folder in this sink's temporary directory,
 * holding envelope.json, headers.json, message.eml, parts.json and one file per part. Messages
 * rebuilds the values from those files, WaitForMessages polls it, and the destructor stops the
 * child. Failures are kept as text in FError, not thrown.
 */
#include "support/SmtpsSink.h"

#include "support/TimeScale.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

namespace {

// A missing or unreadable file reads as empty bytes. QJsonDocument::fromJson then yields an empty
// object or array, so a folder lacking a file gives empty fields rather than an error.
QByteArray ReadFile(const QString& APath)
{
    QFile f(APath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TCertificate {
    // The instance lives for the rest of the process, so the certificate and key paths in this
    // folder stay valid for every sink.
    QTemporaryDir Dir;
    QString Cert;
    QString Key;
    QString Error;
};

// A self-signed certificate for 127.0.0.1, made once per process by the openssl command.
const TCertificate& Certificate()
{
    // A function-local static is initialised once, even across threads. A failure is kept as well,
    // so every later sink reports the same Error without running openssl again.
    static TCertificate* certificate = [] {
        auto* c = new TCertificate;
        c->Cert = c->Dir.filePath(QStringLiteral("sink-cert.pem"));
        c->Key = c->Dir.filePath(QStringLiteral("sink-key.pem"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), c->Key, QStringLiteral("-out"), c->Cert, QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")});
        // Not starting and failing give different messages; a failure carries openssl's error
        // output.
        if (!p.waitForStarted(ScaledMs(10000)))
            c->Error = QStringLiteral("the openssl command did not start (Debian's package 'openssl')");
        else if (!p.waitForFinished(ScaledMs(60000)) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            c->Error = QStringLiteral("openssl req failed: ") + QString::fromUtf8(p.readAllStandardError());
        return c;
    }();
    return *certificate;
}

} // namespace

TSmtpsSink::TSmtpsSink(TMode AMode, const QString& AUser, const QString& APassword)
{
    const TCertificate& certificate = Certificate();
    if (!certificate.Error.isEmpty()) {
        FError = certificate.Error;
        return;
    }
    const QString mode = AMode == RefuseRecipients ? QStringLiteral("refuse-rcpt") : AMode == Silent ? QStringLiteral("silent") : QStringLiteral("accept");
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::SeparateChannels);
    // The sink writes into FDir, this object's own temporary folder, so two sinks never see each
    // other's messages.
    FProcess->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(QTV_SMTPS_SINK_SCRIPT), QStringLiteral("--cert"), certificate.Cert, QStringLiteral("--key"), certificate.Key,
                     QStringLiteral("--dir"), FDir.path(), QStringLiteral("--user"), AUser, QStringLiteral("--password"), APassword,
                     QStringLiteral("--mode"), mode});
    if (!FProcess->waitForStarted(ScaledMs(10000))) {
        FError = QStringLiteral("/usr/bin/python3 did not start (Debian's package 'python3')");
        return;
    }
    // Output is gathered until a newline arrives, the child exits, or the scaled 30 s pass. For
    // example, "PORT 40123\n" becomes mid(5) "40123\n", which trims to 40123. Any other first line
    // leaves FPort at 0.
    QDeadlineTimer deadline(ScaledMs(30000));
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        if (FProcess->state() == QProcess::NotRunning)
            break;
        // Each wait is capped at 200 ms, so the deadline and the exit check run at least that
        // often.
        FProcess->waitForReadyRead(200);
        out += FProcess->readAllStandardOutput();
    }
    if (out.startsWith("PORT "))
        FPort = out.mid(5).trimmed().toInt();
    // An FPort of 0 makes Started() false. The message separates a child that exited from one that
    // stayed silent, and appends its error output.
    if (FPort <= 0)
        FError = (FProcess->state() == QProcess::NotRunning ? QStringLiteral("it ended before it listened")
                                                             : QStringLiteral("it named no port within %1 s").arg(ScaledMs(30000) / 1000))
                 + QStringLiteral(" (python3-aiosmtpd): ") + QString::fromUtf8(FProcess->readAllStandardError());
}

TSmtpsSink::~TSmtpsSink()
{
    // FProcess is null when the certificate failed. Otherwise the child is asked to terminate
    // first, and is killed only if it has not ended within 5 s, which is not scaled.
    if (FProcess && FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
}

// Static because the certificate is shared; the first call makes it if no sink has yet.
QString TSmtpsSink::CertFile()
{
    return Certificate().Cert;
}

QList<TSinkMessage> TSmtpsSink::Messages() const
{
    QList<TSinkMessage> messages;
    // Scanning stops at the first missing number. So messages come back in numbering order, and
    // any folder after a gap is not seen.
    for (int n = 1;; ++n) {
        const QString folder = FDir.filePath(QString::number(n));
        if (!QFileInfo::exists(folder))
            break;
        TSinkMessage m;
        const QJsonObject envelope = QJsonDocument::fromJson(ReadFile(folder + QStringLiteral("/envelope.json"))).object();
        m.MailFrom = envelope.value(QStringLiteral("mail_from")).toString();
        for (const auto& to : envelope.value(QStringLiteral("rcpt_tos")).toArray())
            m.RcptTos << to.toString();
        m.Login = envelope.value(QStringLiteral("login")).toString();
        const QJsonObject headers = QJsonDocument::fromJson(ReadFile(folder + QStringLiteral("/headers.json"))).object();
        // headers.json maps each name to a list, so a repeated header keeps every value; Header()
        // returns the first.
        for (auto it = headers.begin(); it != headers.end(); ++it)
            for (const auto& value : it.value().toArray())
                m.Headers[it.key()] << value.toString();
        m.Raw = ReadFile(folder + QStringLiteral("/message.eml"));
        for (const auto& item : QJsonDocument::fromJson(ReadFile(folder + QStringLiteral("/parts.json"))).array()) {
            const QJsonObject p = item.toObject();
            TSinkPart part;
            part.ContentType = p.value(QStringLiteral("content_type")).toString();
            part.Charset = p.value(QStringLiteral("charset")).toString();
            part.Disposition = p.value(QStringLiteral("disposition")).toString();
            part.FileName = p.value(QStringLiteral("filename")).toString();
            // Each part's content is a separate file, named in parts.json, inside the message
            // folder.
            part.Content = ReadFile(folder + QLatin1Char('/') + p.value(QStringLiteral("file")).toString());
            m.Parts << part;
        }
        messages << m;
    }
    return messages;
}

QList<TSinkMessage> TSmtpsSink::WaitForMessages(int ACount, int AMilliseconds) const
{
    // Every 50 ms all folders are read again. When time runs out, whatever is there is returned,
    // which may be fewer than ACount, so callers check the size.
    QDeadlineTimer deadline(ScaledMs(AMilliseconds));
    QList<TSinkMessage> messages = Messages();
    while (messages.size() < ACount && !deadline.hasExpired()) {
        QThread::msleep(50);
        messages = Messages();
    }
    return messages;
}
