#pragma once
// The SMTPS sink of the tests (library qtv_test_smtp): Debian's python3-aiosmtpd, run with
// /usr/bin/python3 on tests/support/smtps_sink.py, listening with implicit TLS on a free loopback
// port under a certificate for 127.0.0.1 that the sink makes with the openssl command (once per
// process). Every message it accepts is taken apart by Python's email package; the tests read the
// envelope, the headers and the decoded parts back.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct TSinkPart {
    QString ContentType;
    QString Charset;
    QString Disposition; // "inline", "attachment" or empty
    QString FileName;
    QByteArray Content; // decoded
};

struct TSinkMessage {
    QString MailFrom;
    QStringList RcptTos;
    QString Login; // the user name the client logged in with; empty without a login
    QMap<QString, QStringList> Headers;
    QByteArray Raw; // the message as received
    QList<TSinkPart> Parts;
    QString Header(const QString& AName) const { return Headers.value(AName).value(0); }
};

class TSmtpsSink {
public:
    enum TMode { Accept, RefuseRecipients, Silent };

    // With a user name the sink requires a login with that name and password.
    explicit TSmtpsSink(TMode AMode = Accept, const QString& AUser = QString(), const QString& APassword = QString());
    ~TSmtpsSink();
    TSmtpsSink(const TSmtpsSink&) = delete;
    TSmtpsSink& operator=(const TSmtpsSink&) = delete;

    // False (with the reason) when python3-aiosmtpd or openssl is not there, or the sink did not
    // say its port in time. scripts/test installs both: the tests fail on it.
    bool Started() const { return FPort > 0; }
    const QString& Error() const { return FError; }
    int Port() const { return FPort; }
    // The PEM certificate the sink presents: the trust anchor a client needs.
    static QString CertFile();

    // The messages received so far, in order.
    QList<TSinkMessage> Messages() const;
    // Waits up to AMilliseconds (times the build's TestTimeScale) for at least ACount messages.
    QList<TSinkMessage> WaitForMessages(int ACount, int AMilliseconds = 10000) const;

private:
    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    int FPort = 0;
    QString FError;
};
