#include "common/mail/QtvMail.h"

#include "common/settings/ConfigIni.h"
#include "common/util/Util.h"
#include "platform/ini/IniFile.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <memory>
#include <mutex>

namespace {

void InitializeCurl()
{
    // Never cleaned up: libcurl shares OpenSSL with the rest of the program.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A path of the settings: relative ones are taken from the program's folder.
QString ProgramPath(const QString& APath)
{
    if (APath.isEmpty() || QFileInfo(APath).isAbsolute())
        return APath;
    return QDir(TUtil::GetCurrentDir()).filePath(APath);
}

QStringList SplitAddresses(const QString& AText)
{
    return AText.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

bool IsControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

bool HasControl(const QString& AText)
{
    for (QChar c : AText)
        if (IsControl(c))
            return true;
    return false;
}

// The text as the error shows it: control characters as "\xNN".
QString Visible(const QString& AText)
{
    QString out;
    for (QChar c : AText)
        out += IsControl(c) ? QStringLiteral("\\x%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0')) : QString(c);
    return out;
}

// A header's text: plain when it is printable ASCII, else RFC 2047 encoded words (UTF-8, base64)
// of whole characters, so that no byte of the text can end the header line.
QByteArray HeaderText(const QString& AText)
{
    bool plain = true;
    for (QChar c : AText)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (plain)
        return AText.toLatin1();
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (qsizetype i = 0; i < AText.size();) {
        const qsizetype len = AText[i].isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate() ? 2 : 1;
        const QByteArray bytes = AText.mid(i, len).toUtf8();
        // 45 bytes make 60 base64 characters: an encoded word stays within 75.
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
        i += len;
    }
    flush();
    return out;
}

struct TCurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TMimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

class TSList {
public:
    void Append(const QByteArray& ALine)
    {
        curl_slist* next = curl_slist_append(FList.get(), ALine.constData());
        if (next == nullptr)
            throw EMailError(QStringLiteral("Out of memory while preparing the message"));
        (void)FList.release();
        FList.reset(next);
    }
    curl_slist* Get() const { return FList.get(); }
    curl_slist* Release() { return FList.release(); }

private:
    std::unique_ptr<curl_slist, TSListDeleter> FList;
};

// The server's last refusal (an answer line with a 4xx or 5xx status; the QUIT after it answers
// too); never what the client sent.
int Debug(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (line.startsWith('4') || line.startsWith('5'))
        *static_cast<QByteArray*>(userdata) = line;
    return 0;
}

} // namespace

TQtvMail::TQtvMail()
{
    InitializeCurl();
}

void TQtvMail::CheckAddress(const QString& AAddress)
{
    if (AAddress.isEmpty())
        throw EMailError(QStringLiteral("Empty mail address"));
    if (HasControl(AAddress))
        throw EMailError(QStringLiteral("Invalid mail address \"%1\": it holds a line break or a control character").arg(Visible(AAddress)));
}

void TQtvMail::SetIniFile(const QString& AFileName)
{
    FIniFile = ProgramPath(AFileName);
    if (FIniFile.isEmpty() || !QFileInfo::exists(FIniFile))
        return;
    TIniFile ini(FIniFile);
    if (!ini.SectionExists(IniSection))
        return;
    Host = ini.ReadString(IniSection, QStringLiteral("Host"));
    bool ok = false;
    Port = ini.ReadString(IniSection, QStringLiteral("Port")).toInt(&ok);
    if (!ok)
        Port = 0;
    Username = ini.ReadString(IniSection, QStringLiteral("Username"));
    Password = ReadEncryptedString(ini, IniSection, QStringLiteral("Password"));
    FromAddress = ini.ReadString(IniSection, QStringLiteral("FromAddress"));
    Subject = ini.ReadString(IniSection, QStringLiteral("Subject"));
    ToAddressList = SplitAddresses(ini.ReadString(IniSection, QStringLiteral("ToAddress")));
    CCList = SplitAddresses(ini.ReadString(IniSection, QStringLiteral("CCList")));
    CCOList = SplitAddresses(ini.ReadString(IniSection, QStringLiteral("BCCList")));
    ReadTransportSettings(FIniFile);
}

void TQtvMail::ReadTransportSettings(const QString& AFileName)
{
    const QString fileName = ProgramPath(AFileName);
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return;
    TIniFile ini(fileName);
    if (ini.ValueExists(IniSection, QStringLiteral("VerifyCertificate")))
        VerifyCertificate = ini.ReadBool(IniSection, QStringLiteral("VerifyCertificate"), true);
    if (ini.ValueExists(IniSection, QStringLiteral("CAFile")))
        CAFile = ProgramPath(ini.ReadString(IniSection, QStringLiteral("CAFile")));
    if (ini.ValueExists(IniSection, QStringLiteral("ConnectTimeout")))
        ConnectTimeout = ini.ReadInteger(IniSection, QStringLiteral("ConnectTimeout"), 0);
    if (ini.ValueExists(IniSection, QStringLiteral("Timeout")))
        Timeout = ini.ReadInteger(IniSection, QStringLiteral("Timeout"), 0);
}

void TQtvMail::Send()
{
    // Everything that goes into the envelope or a header is checked before any connection.
    if (Host.isEmpty())
        throw EMailError(QStringLiteral("No mail server is configured"));
    for (QChar c : Host)
        if (IsControl(c) || c.isSpace() || QStringLiteral("/\\?#@").contains(c))
            throw EMailError(QStringLiteral("Invalid mail server \"%1\"").arg(Visible(Host)));
    if (Port < 0 || Port > 65535)
        throw EMailError(QStringLiteral("Invalid mail server port %1").arg(Port));
    if (!FromAddress.isEmpty())
        CheckAddress(FromAddress);
    const QStringList recipients = ToAddressList + CCList + CCOList;
    if (recipients.isEmpty())
        throw EMailError(QStringLiteral("The message has no recipient"));
    for (const QString& address : recipients)
        CheckAddress(address);
    for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it)
        if (it.key().isEmpty() || HasControl(it.key()))
            throw EMailError(QStringLiteral("Invalid attachment name \"%1\"").arg(Visible(it.key())));

    const QString hostPart = Host.contains(QLatin1Char(':')) && !Host.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + Host + QLatin1Char(']') : Host;
    const QString server = QStringLiteral("smtps://") + hostPart + (Port > 0 ? QStringLiteral(":%1").arg(Port) : QString());

    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EMailError(QStringLiteral("Cannot start a mail session"));
    CURL* c = curl.get();

    TSList headers;
    headers.Append("Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date).toLatin1());
    if (!FromAddress.isEmpty())
        headers.Append("From: " + FromAddress.toUtf8());
    if (!ToAddressList.isEmpty())
        headers.Append("To: " + ToAddressList.join(QStringLiteral(", ")).toUtf8());
    if (!CCList.isEmpty())
        headers.Append("Cc: " + CCList.join(QStringLiteral(", ")).toUtf8());
    if (!Subject.isEmpty())
        headers.Append("Subject: " + HeaderText(Subject));
    const qsizetype at = FromAddress.lastIndexOf(QLatin1Char('@'));
    const QString domain = at >= 0 && at + 1 < FromAddress.size() ? FromAddress.mid(at + 1) : QStringLiteral("localhost");
    headers.Append("Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + domain.toUtf8() + ">");

    TSList rcpt;
    for (const QString& address : recipients)
        rcpt.Append("<" + address.toUtf8() + ">");

    std::unique_ptr<curl_mime, TMimeDeleter> mime(curl_mime_init(c));
    if (!mime)
        throw EMailError(QStringLiteral("Out of memory while preparing the message"));
    const QByteArray body = Body.toUtf8();
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, body.constData(), size_t(body.size()));
    curl_mime_type(part, "text/html; charset=utf-8");
    curl_mime_encoder(part, "quoted-printable");
    TSList bodyHeaders;
    bodyHeaders.Append("Content-Disposition: inline");
    curl_mime_headers(part, bodyHeaders.Release(), 1);
    for (auto it = Attachments.cbegin(); it != Attachments.cend(); ++it) {
        part = curl_mime_addpart(mime.get());
        curl_mime_data(part, it.value().constData(), size_t(it.value().size()));
        curl_mime_filename(part, it.key().toUtf8().constData());
        curl_mime_type(part, "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }

    char errors[CURL_ERROR_SIZE] = {};
    QByteArray lastRefusal;
    const QByteArray url = server.toUtf8();
    const QByteArray from = "<" + FromAddress.toUtf8() + ">";
    const QByteArray user = Username.toUtf8();
    const QByteArray password = Password.toUtf8();
    const QByteArray caFile = CAFile.toLocal8Bit();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(ConnectTimeout > 0 ? ConnectTimeout : 30000));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(Timeout > 0 ? Timeout : 120000));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, VerifyCertificate ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, VerifyCertificate ? 2L : 0L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.Get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.Get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, Debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &lastRefusal);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);

    // libcurl closes the connection however the exchange ends (QUIT when it still can).
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        return;
    QString detail = QString::fromLocal8Bit(errors[0] != '\0' ? errors : curl_easy_strerror(rc));
    // A refusal's status line says more than libcurl's summary ("535 5.7.8 Authentication failed").
    if (!lastRefusal.isEmpty())
        detail += QStringLiteral("; the server answered: ") + QString::fromUtf8(lastRefusal);
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        throw EMailError(QStringLiteral("The mail server %1 did not answer within the time-out (%2)").arg(server, detail));
    case CURLE_COULDNT_CONNECT:
        throw EMailError(QStringLiteral("Cannot connect to the mail server %1 (%2)").arg(server, detail));
    case CURLE_COULDNT_RESOLVE_HOST:
        throw EMailError(QStringLiteral("Cannot find the mail server %1 (%2)").arg(server, detail));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        throw EMailError(QStringLiteral("Secure connection to the mail server %1 refused (%2)").arg(server, detail));
    case CURLE_LOGIN_DENIED:
        throw EMailError(QStringLiteral("The mail server %1 refused the login (%2)").arg(server, detail));
    default:
        throw EMailError(QStringLiteral("The mail server %1 did not take the message (%2)").arg(server, detail));
    }
}
