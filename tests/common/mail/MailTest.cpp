// The mail sender against an SMTPS sink on loopback (python3-aiosmtpd with a certificate made by
// openssl): what the server receives (envelope, headers, parts taken apart by Python's email
// package), the settings of an INI file, and the failures a user must be told about.
#include "common/crypto/CryptoServices.h"
#include "common/mail/QtvMail.h"
#include "platform/core/Guard.h"
#include "platform/ini/IniFile.h"
#include "support/LoopbackPort.h"
#include "support/PythonOracle.h"
#include "support/SmtpsSink.h"
#include "support/TimeScale.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kUser = QStringLiteral("facturas@example.com");
const QString kPassword = QStringLiteral("smtp-secreto");

// The sink is a part that scripts/test installs (python3-aiosmtpd, openssl): a sink that does not
// start fails the test with its reason.
#define REQUIRE_SINK(sink)                                                                                                                 \
    if (!(sink).Started())                                                                                                                 \
    GTEST_FAIL() << "The SMTPS sink did not start: " << (sink).Error().toStdString()

// A mail for the sink: trusted, logged in, one recipient.
TQtvMail MailFor(const TSmtpsSink& ASink)
{
    TQtvMail mail;
    mail.Host = QStringLiteral("127.0.0.1");
    mail.Port = ASink.Port();
    mail.Username = kUser;
    mail.Password = kPassword;
    mail.CAFile = TSmtpsSink::CertFile();
    mail.FromAddress = QStringLiteral("facturas@example.com");
    mail.ToAddressList = {QStringLiteral("cliente@example.com")};
    mail.Body = QStringLiteral("<p>Hola</p>");
    mail.ConnectTimeout = 5000;
    mail.Timeout = 20000;
    return mail;
}

QString SendError(TQtvMail& AMail)
{
    try {
        AMail.Send();
    } catch (const EMailError& e) {
        return e.Message();
    }
    return QString();
}

void WriteText(const QString& AFileName, const QByteArray& ABytes)
{
    QFile f(AFileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
}

TEST(MailTest, TheServerReceivesTheRecipientsTheHtmlBodyAndTheAttachmentsAsSent)
{
    TSmtpsSink sink(TSmtpsSink::Accept, kUser, kPassword);
    REQUIRE_SINK(sink);
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(char(i));
    binary.append("\r\n.\r\n.line after a lone dot\r\n", 29);

    TQtvMail mail = MailFor(sink);
    mail.ToAddressList = {QStringLiteral("uno@example.com"), QStringLiteral("dos@example.com")};
    mail.CCList = {QStringLiteral("copia@example.com")};
    mail.Subject = QStringLiteral("Factura electrónica — año 2026 ✓");
    mail.Body = QStringLiteral("<html><body><p>Estimado cliente: su CFDI está adjunto.</p>\r\n.\r\n<p>Ω €</p></body></html>");
    mail.Attachments.insert(QStringLiteral("doc.zip"), binary);
    mail.Attachments.insert(QStringLiteral("a-first.txt"), QByteArray("first by name"));
    mail.Send();

    const QList<TSinkMessage> messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    const TSinkMessage& m = messages.first();
    // Exactly the two recipients and the copy, and the login it was given.
    EXPECT_EQ(m.RcptTos, (QStringList{"uno@example.com", "dos@example.com", "copia@example.com"}));
    EXPECT_EQ(m.MailFrom, QStringLiteral("facturas@example.com"));
    EXPECT_EQ(m.Login, kUser);
    EXPECT_EQ(m.Header(QStringLiteral("To")), QStringLiteral("uno@example.com, dos@example.com"));
    EXPECT_EQ(m.Header(QStringLiteral("Cc")), QStringLiteral("copia@example.com"));
    EXPECT_EQ(m.Header(QStringLiteral("From")), QStringLiteral("facturas@example.com"));
    EXPECT_EQ(m.Header(QStringLiteral("Subject")), mail.Subject);
    EXPECT_FALSE(m.Header(QStringLiteral("Date")).isEmpty());
    EXPECT_FALSE(m.Header(QStringLiteral("Message-ID")).isEmpty());

    // The HTML body first, then the attachments in name order, each with its bytes.
    ASSERT_EQ(m.Parts.size(), 3);
    EXPECT_EQ(m.Parts[0].ContentType, QStringLiteral("text/html"));
    EXPECT_EQ(m.Parts[0].Charset, QStringLiteral("utf-8"));
    EXPECT_NE(m.Parts[0].Disposition, QStringLiteral("attachment"));
    EXPECT_EQ(QString::fromUtf8(m.Parts[0].Content), mail.Body);
    EXPECT_EQ(m.Parts[1].FileName, QStringLiteral("a-first.txt"));
    EXPECT_EQ(m.Parts[1].Content, QByteArray("first by name"));
    EXPECT_EQ(m.Parts[2].FileName, QStringLiteral("doc.zip"));
    EXPECT_EQ(m.Parts[2].Disposition, QStringLiteral("attachment"));
    EXPECT_EQ(m.Parts[2].Content, binary);
    // The password never travels in clear inside the message.
    EXPECT_FALSE(m.Raw.contains(kPassword.toUtf8()));
}

TEST(MailTest, BlindCopiesAreRecipientsThatNoHeaderNames)
{
    TSmtpsSink sink;
    REQUIRE_SINK(sink);
    TQtvMail mail = MailFor(sink);
    mail.Username.clear(); // a server without login
    mail.CCOList = {QStringLiteral("oculto@example.com")};
    mail.Send();
    const QList<TSinkMessage> messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].RcptTos, (QStringList{"cliente@example.com", "oculto@example.com"}));
    EXPECT_TRUE(messages[0].Login.isEmpty());
    EXPECT_FALSE(messages[0].Raw.contains("oculto@example.com"));
    EXPECT_FALSE(messages[0].Headers.contains(QStringLiteral("Subject")));
}

TEST(MailTest, SettingsComeFromTheIniSectionAndAPlainPasswordIsEncryptedThere)
{
    TSmtpsSink sink(TSmtpsSink::Accept, kUser, kPassword);
    REQUIRE_SINK(sink);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mail.ini"));
    QFile::copy(TSmtpsSink::CertFile(), dir.filePath(QStringLiteral("sink.pem")));
    WriteText(file, QStringLiteral("[Other]\r\nHost=nobody\r\n\r\n[SMTP Connection]\r\nHost=127.0.0.1\r\nPort=%1\r\nUsername=%2\r\n"
                                   "Password=[blank]%3\r\nFromAddress=facturas@example.com\r\nSubject=Aviso\r\n"
                                   "ToAddress=uno@example.com;dos@example.com;\r\nCCList=;copia@example.com\r\nBCCList=oculto@example.com\r\n"
                                   "CAFile=sink.pem\r\n")
                        .arg(sink.Port())
                        .arg(kUser, kPassword)
                        .toUtf8());

    // A relative path is taken from the program's folder.
    qputenv("QTV_PROGRAM_DIR", dir.path().toUtf8());
    TQtvMail mail;
    mail.SetIniFile(QStringLiteral("mail.ini"));
    qunsetenv("QTV_PROGRAM_DIR");
    EXPECT_EQ(QDir::cleanPath(mail.IniFile()), QDir::cleanPath(file));
    EXPECT_EQ(mail.Host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(mail.Port, sink.Port());
    EXPECT_EQ(mail.Password, kPassword);
    EXPECT_EQ(mail.ToAddressList, (QStringList{"uno@example.com", "dos@example.com"}));
    EXPECT_EQ(mail.CCList, QStringList{"copia@example.com"});
    EXPECT_EQ(mail.CCOList, QStringList{"oculto@example.com"});
    EXPECT_TRUE(mail.VerifyCertificate);
    EXPECT_EQ(QDir::cleanPath(mail.CAFile), QDir::cleanPath(dir.filePath(QStringLiteral("sink.pem"))));
    // The file now holds the password's cipher text, which reads back as the password.
    const QString stored = TIniFile(file).ReadString(QStringLiteral("SMTP Connection"), QStringLiteral("Password"));
    EXPECT_FALSE(stored.contains(kPassword));
    EXPECT_EQ(TCryptoServices::Decrypt(stored), kPassword);
    TQtvMail again;
    again.SetIniFile(file);
    EXPECT_EQ(again.Password, kPassword);

    mail.Send();
    const QList<TSinkMessage> messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].RcptTos, (QStringList{"uno@example.com", "dos@example.com", "copia@example.com", "oculto@example.com"}));
    EXPECT_EQ(messages[0].Header(QStringLiteral("Subject")), QStringLiteral("Aviso"));

    // No file, or no section: nothing changes.
    for (const QString& other : {dir.filePath(QStringLiteral("missing.ini")), dir.filePath(QStringLiteral("other.ini"))}) {
        WriteText(dir.filePath(QStringLiteral("other.ini")), "[Other]\r\nHost=x\r\n");
        TQtvMail untouched;
        untouched.Host = QStringLiteral("kept");
        untouched.SetIniFile(other);
        EXPECT_EQ(untouched.Host, QStringLiteral("kept"));
        EXPECT_EQ(untouched.IniFile(), other);
    }
    // A company server with a certificate of its own: verification off by the settings.
    WriteText(file, "[SMTP Connection]\r\nHost=mail.example.com\r\nPort=x\r\nVerifyCertificate=False\r\n");
    TQtvMail company;
    company.SetIniFile(file);
    EXPECT_FALSE(company.VerifyCertificate);
    EXPECT_EQ(company.Port, 0);
}

// Whatever the server or the network does, Send says what went wrong and with which server.
TEST(MailTest, RefusalsTimeOutsAndUntrustedServersRaiseClearErrors)
{
    const struct {
        const char* Name;
        TSmtpsSink::TMode Mode;
        std::function<void(TQtvMail&)> Change;
        QStringList Expected; // parts of the message
    } cases[] = {
        {"wrong password", TSmtpsSink::Accept, [](TQtvMail& m) { m.Password = QStringLiteral("otra"); }, {"refused the login", "535"}},
        {"recipient refused", TSmtpsSink::RefuseRecipients, nullptr, {"did not take the message", "550 5.1.1 Mailbox unavailable"}},
        {"untrusted certificate", TSmtpsSink::Accept, [](TQtvMail& m) { m.CAFile.clear(); }, {"Secure connection to the mail server", "refused"}},
        {"no answer", TSmtpsSink::Silent, [](TQtvMail& m) { m.Timeout = 1500; }, {"did not answer within the time-out"}},
        {"nobody listens", TSmtpsSink::Accept, [](TQtvMail& m) { m.Port = ClosedPort(); }, {"Cannot connect to the mail server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSmtpsSink sink(c.Mode, kUser, kPassword);
        REQUIRE_SINK(sink);
        TQtvMail mail = MailFor(sink);
        if (c.Change)
            c.Change(mail);
        QElapsedTimer clock;
        clock.start();
        const QString error = SendError(mail);
        for (const QString& part : c.Expected)
            EXPECT_TRUE(error.contains(part)) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("smtps://127.0.0.1:"))) << error.toStdString();
        EXPECT_FALSE(error.contains(kPassword));
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_TRUE(sink.Messages().isEmpty());
    }
}

TEST(MailTest, WithoutVerificationAServerOfItsOwnCertificateIsReached)
{
    TSmtpsSink sink;
    REQUIRE_SINK(sink);
    TQtvMail mail = MailFor(sink);
    mail.Username.clear();
    mail.CAFile.clear();
    mail.VerifyCertificate = false;
    mail.Send();
    EXPECT_EQ(sink.WaitForMessages(1).size(), 1);
}

// An address that could add header lines or recipients never reaches the server.
TEST(MailTest, AddressesWithLineBreaksOrControlCharactersAreRefused)
{
    TSmtpsSink sink;
    REQUIRE_SINK(sink);
    const QString bad[] = {QStringLiteral("a@example.com\r\nBcc: intruso@example.com"), QStringLiteral("a@example.com\nx"),
                           QStringLiteral("a@example.com\t"), QStringLiteral("a\x01@example.com"), QStringLiteral("a@example.com\u2028")};
    const std::function<void(TQtvMail&, const QString&)> places[] = {
        [](TQtvMail& m, const QString& a) { m.ToAddressList = {a}; },
        [](TQtvMail& m, const QString& a) { m.CCList = {a}; },
        [](TQtvMail& m, const QString& a) { m.CCOList = {a}; },
        [](TQtvMail& m, const QString& a) { m.FromAddress = a; },
    };
    for (const QString& address : bad)
        for (const auto& place : places) {
            TQtvMail mail = MailFor(sink);
            mail.Username.clear();
            place(mail, address);
            const QString error = SendError(mail);
            EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid mail address"))) << error.toStdString();
            EXPECT_FALSE(error.contains(QLatin1Char('\n'))) << error.toStdString();
        }
    TQtvMail none = MailFor(sink);
    none.ToAddressList.clear();
    EXPECT_EQ(SendError(none), QStringLiteral("The message has no recipient"));
    TQtvMail empty = MailFor(sink);
    empty.ToAddressList = {QString()};
    EXPECT_EQ(SendError(empty), QStringLiteral("Empty mail address"));
    TQtvMail attachment = MailFor(sink);
    attachment.Attachments.insert(QStringLiteral("a\r\nContent-Type: text/html"), QByteArray("x"));
    EXPECT_TRUE(SendError(attachment).startsWith(QStringLiteral("Invalid attachment name")));
    EXPECT_TRUE(sink.Messages().isEmpty());
}

// Attachment names beyond ASCII (a customer's name with accents, a symbol, a character outside the
// Basic Multilingual Plane) go in headers of plain ASCII as RFC 2231 encodes them, and arrive whole
// at readers that follow it: Python's email package, in its current form (the sink) and in its
// older one (compat32); the older one is also offered an ASCII stand-in as the content type's name.
// Long names are sent in pieces, so that no line grows past what SMTP carries.
TEST(MailTest, AttachmentNamesBeyondAsciiArriveWholeThroughSevenBitHeaders)
{
    TSmtpsSink sink;
    REQUIRE_SINK(sink);
    const struct {
        QString Name;
        QString Fallback;  // what a reader without RFC 2231 is offered
    } cases[] = {
        {QStringLiteral("Factura Señor Núñez.zip"), QStringLiteral("Factura Senor Nunez.zip")},
        {QStringLiteral("Ωmega €.pdf"), QStringLiteral("_mega _.pdf")},
        {QStringLiteral("\U0001F4CE adjunto.xml"), QStringLiteral("_ adjunto.xml")},
        {QStringLiteral("comillas \"y\" barra\\ inversa.txt"), QStringLiteral("comillas \"y\" barra\\ inversa.txt")},
        {QString(120, QChar(u'ñ')) + QStringLiteral(".xml"), QString(120, QChar(u'n')) + QStringLiteral(".xml")},
        {QString(250, QChar(u'Ñ')) + QStringLiteral(".zip"), QString(196, QChar(u'N')) + QStringLiteral(".zip")},
    };
    TQtvMail mail = MailFor(sink);
    mail.Username.clear();
    for (const auto& c : cases)
        mail.Attachments.insert(c.Name, c.Name.toUtf8() + "\r\n\x00\xFF");
    mail.Send();
    const QList<TSinkMessage> messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    const TSinkMessage& m = messages.first();

    QMap<QString, QByteArray> received;
    for (const TSinkPart& part : m.Parts)
        if (part.Disposition == QStringLiteral("attachment"))
            received.insert(part.FileName, part.Content);
    EXPECT_EQ(received.keys(), mail.Attachments.keys());
    for (const auto& c : cases)
        EXPECT_EQ(received.value(c.Name), mail.Attachments.value(c.Name)) << c.Name.toStdString();

    // Nothing of the message is 8-bit, and every line fits SMTP's 998 bytes.
    for (const char b : m.Raw)
        ASSERT_LT(uchar(b), 0x80) << "an 8-bit byte in the message";
    for (const QByteArray& line : m.Raw.split('\n'))
        EXPECT_LE(line.size(), 999) << line.left(80).toStdString();

    // The older reader of the same bytes.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("message.eml"));
    WriteText(raw, m.Raw);
    const QByteArray out = RunPython(QStringLiteral("import email, json, sys\n"
                                                    "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
                                                    "print(json.dumps([[p.get_filename(), p.get_param('name')] for p in m.walk()\n"
                                                    "                  if p.get_content_disposition() == 'attachment']))\n"),
                                     {raw});
    QMap<QString, QString> fallbacks;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
        fallbacks.insert(v.toArray().at(0).toString(), v.toArray().at(1).toString());
    EXPECT_EQ(fallbacks.keys(), mail.Attachments.keys()) << out.constData();
    for (const auto& c : cases)
        EXPECT_EQ(fallbacks.value(c.Name), c.Fallback) << c.Name.toStdString();
}

// A password outside the cipher's code page, written with "[blank]" in a settings file saved as
// UTF-8: it stays in clear in the file, and the server takes the login on the first start and on
// every later one (encrypted through the code page it came back as "Contraseña1?").
TEST(MailTest, APasswordTheCipherCannotKeepLogsInOnEveryStart)
{
    const QString password = QStringLiteral("Contraseña1Ω");
    TSmtpsSink sink(TSmtpsSink::Accept, kUser, password);
    REQUIRE_SINK(sink);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mail.ini"));
    const QByteArray settings = QStringLiteral("[SMTP Connection]\r\nHost=127.0.0.1\r\nPort=%1\r\nUsername=%2\r\nPassword=[blank]%3\r\n"
                                               "FromAddress=facturas@example.com\r\nToAddress=cliente@example.com\r\nCAFile=%4\r\n")
                                    .arg(sink.Port())
                                    .arg(kUser, password, TSmtpsSink::CertFile())
                                    .toUtf8();
    WriteText(file, settings);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        TQtvMail mail;
        mail.SetIniFile(file);
        EXPECT_EQ(mail.Password, password);
        EXPECT_EQ(SendError(mail), QString());
        EXPECT_EQ(sink.WaitForMessages(start).size(), start);
        EXPECT_EQ(ReadBytes(file), settings);
    }
}

// A server that goes wrong in or after the message, over the sink's TLS certificate: it drops
// the connection once the message is sent and before it answers, refuses the message, stops
// reading in the middle of it, says nothing after it, or accepts it and then drops or says nothing
// instead of answering QUIT. Send reports the first four as errors, never as a mail sent, and takes the last two as sent (the
// server had said so); no case holds Send much past its time-out.
const char* const kEndOfMessageServer = R"(
import socket, ssl, sys, threading
cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print("PORT %d" % server.getsockname()[1], flush=True)
def stall():
    threading.Event().wait()
def serve(raw):
    s = context.wrap_socket(raw, server_side=True)
    f = s.makefile("rb")
    say = lambda line: s.sendall(line.encode() + b"\r\n")
    say("220 test.sink ESMTP")
    in_data = False
    while True:
        line = f.readline()
        if not line:
            return
        if in_data:
            if line != b".\r\n":
                continue
            in_data = False
            if mode == "drop-after-data":
                return
            if mode == "stall-after-data":
                stall()
            say("554 5.7.1 Message refused" if mode == "refuse-data" else "250 2.0.0 Queued")
            continue
        verb = line[:4].upper()
        if verb in (b"EHLO", b"HELO"):
            say("250 test.sink")
        elif verb == b"DATA":
            in_data = True
            say("354 End data with <CR><LF>.<CR><LF>")
            if mode == "stall-in-data":
                stall()
        elif verb == b"QUIT":
            if mode == "drop-at-quit":
                return
            if mode == "stall-at-quit":
                stall()
            say("221 Bye")
            return
        else:
            say("250 OK")
while True:
    raw, _ = server.accept()
    try:
        serve(raw)
    except Exception:
        pass
    # The file of the socket keeps it open: shut it down to drop the connection for real.
    try:
        raw.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    raw.close()
)";

TEST(MailTest, AServerThatFailsInOrAfterTheMessageIsNeverTakenForASentMail)
{
    const QString cert = TSmtpsSink::CertFile();
    const QString key = QFileInfo(cert).dir().filePath(QStringLiteral("sink-key.pem"));
    ASSERT_TRUE(QFile::exists(cert) && QFile::exists(key)) << "the sink's certificate could not be made";
    const struct {
        const char* Mode;
        QString Expected; // part of the error; empty: sent
        qsizetype AttachmentSize = 20000;
    } cases[] = {
        {"drop-after-data", QStringLiteral("did not take the message")},
        {"refuse-data", QStringLiteral("554 5.7.1 Message refused")},
        // More than the sockets' buffers hold: the client's sending blocks.
        {"stall-in-data", QStringLiteral("did not answer within the time-out"), 32 * 1024 * 1024},
        {"stall-after-data", QStringLiteral("did not answer within the time-out")},
        {"drop-at-quit", QString()},
        {"stall-at-quit", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        QProcess server;
        server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kEndOfMessageServer), cert, key, QLatin1String(c.Mode)});
        const auto stop = Finally([&] {
            server.kill();
            server.waitForFinished(10000);
        });
        ASSERT_TRUE(server.waitForReadyRead(20000)) << server.readAllStandardError().constData();
        const QByteArray first = server.readLine().trimmed();
        ASSERT_TRUE(first.startsWith("PORT ")) << first.constData();
        TQtvMail mail;
        mail.Host = QStringLiteral("127.0.0.1");
        mail.Port = first.mid(5).toInt();
        mail.CAFile = cert;
        mail.FromAddress = QStringLiteral("facturas@example.com");
        mail.ToAddressList = {QStringLiteral("cliente@example.com")};
        mail.Body = QStringLiteral("<p>Hola</p>");
        mail.Attachments.insert(QStringLiteral("doc.zip"), QByteArray(c.AttachmentSize, 'z'));
        mail.ConnectTimeout = 5000;
        mail.Timeout = 4000;
        QElapsedTimer clock;
        clock.start();
        const QString error = SendError(mail);
        // The time-out once for the message and once for the goodbye, with room for a slow build.
        EXPECT_LT(clock.elapsed(), ScaledMs(20000));
        if (c.Expected.isEmpty()) {
            EXPECT_EQ(error, QString());
        } else {
            EXPECT_TRUE(error.contains(c.Expected)) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("smtps://127.0.0.1:"))) << error.toStdString();
        }
    }
}

} // namespace

namespace {

// Addresses as people write them in a list ("uno@example.com; dos@example.com") and as a text
// column of fixed width gives them back (spaces after the address): the server receives the
// addresses alone, and an entry of spaces only in a list of the settings counts for none. (A tab
// or a line break is still refused, as any control character.)
TEST(MailTest, BlanksAroundAnAddressNeverReachTheServer)
{
    TSmtpsSink sink;
    ASSERT_TRUE(sink.Started()) << sink.Error().toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("mail.ini"));
    WriteText(file, QStringLiteral("[SMTP Connection]\r\nHost=127.0.0.1\r\nPort=%1\r\nFromAddress=facturas@example.com   \r\n"
                                   "ToAddress=uno@example.com; dos@example.com ;  ; \r\nCCList= copia@example.com\r\n")
                        .arg(sink.Port())
                        .toUtf8());
    TQtvMail mail;
    mail.SetIniFile(file);
    EXPECT_EQ(mail.ToAddressList, (QStringList{"uno@example.com", "dos@example.com"}));
    EXPECT_EQ(mail.CCList, QStringList{"copia@example.com"});
    mail.CAFile = TSmtpsSink::CertFile();
    mail.ConnectTimeout = 5000;
    mail.Timeout = 20000;
    // Padded as a fixed-width column returns it.
    mail.FromAddress = QStringLiteral("facturas@example.com        ");
    mail.CCOList = {QStringLiteral("  oculto@example.com  ")};
    EXPECT_EQ(SendError(mail), QString());
    const QList<TSinkMessage> messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].MailFrom, QStringLiteral("facturas@example.com"));
    EXPECT_EQ(messages[0].RcptTos, (QStringList{"uno@example.com", "dos@example.com", "copia@example.com", "oculto@example.com"}));
    EXPECT_EQ(messages[0].Header(QStringLiteral("From")), QStringLiteral("facturas@example.com"));
    EXPECT_EQ(messages[0].Header(QStringLiteral("To")), QStringLiteral("uno@example.com, dos@example.com"));

    // Blanks alone are no address.
    mail.CCOList = {QStringLiteral("   ")};
    EXPECT_EQ(SendError(mail), QStringLiteral("Empty mail address"));
}

} // namespace
