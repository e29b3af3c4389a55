// The mail sender against an SMTPS sink on loopback (python3-aiosmtpd with a certificate made by
// openssl): what the server receives (envelope, headers, parts taken apart by Python's email
// package), the settings of an INI file, and the failures a user must be told about.
#include "common/crypto/CryptoServices.h"
#include "common/mail/QtvMail.h"
#include "platform/ini/IniFile.h"
#include "support/LoopbackPort.h"
#include "support/PythonOracle.h"
#include "support/SmtpsSink.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kUser = QStringLiteral("facturas@example.com");
const QString kPassword = QStringLiteral("smtp-secreto");

#define REQUIRE_SINK(sink)                                                                                                                 \
    if (!(sink).Started())                                                                                                                 \
    GTEST_SKIP() << (sink).Error().toStdString()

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

} // namespace
