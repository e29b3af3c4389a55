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

// The longest file name that goes as it is into a header parameter; longer ones are cut in the
// ASCII stand-in and sent in pieces in the encoded form, so that no header line grows past what
// SMTP carries.
constexpr qsizetype kPlainNameMax = 200;
// Encoded characters per piece of an RFC 2231 value.
constexpr qsizetype kPieceMax = 60;

bool IsPlainAscii(const QString& AText)
{
    for (QChar c : AText)
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

// A quoted-string of a header parameter (printable ASCII only).
QByteArray QuotedParameter(const QString& AAscii)
{
    QByteArray out = "\"";
    for (QChar c : AAscii) {
        if (c == u'"' || c == u'\\')
            out += '\\';
        out += char(c.unicode());
    }
    return out + '"';
}

// The name for readers that know no RFC 2231: accents dropped (ñ gives n), every other character
// outside printable ASCII "_", cut (keeping the extension) when it is too long for a header line.
QString AsciiFallback(const QString& AName)
{
    const QString decomposed = AName.normalized(QString::NormalizationForm_KD);
    QString out;
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed[i];
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed[i + 1].isLowSurrogate())
            ++i;
        out += c.unicode() >= 0x20 && c.unicode() < 0x7F ? c : QChar(u'_');
    }
    if (out.size() > kPlainNameMax) {
        const qsizetype dot = out.lastIndexOf(u'.');
        const QString extension = dot >= 0 && out.size() - dot <= 16 ? out.mid(dot) : QString();
        out = out.left(kPlainNameMax - extension.size()) + extension;
    }
    return out;
}

// RFC 2231 value pieces: the name's UTF-8 bytes, attr-chars as they are and the rest as %XX,
// each piece holding whole characters (a reader decodes every piece by itself).
QList<QByteArray> EncodedNamePieces(const QString& AName)
{
    static const QByteArray attrChars = "!#$&+-.^_`|~";
    QList<QByteArray> pieces{QByteArray()};
    for (qsizetype i = 0; i < AName.size();) {
        const qsizetype len = AName[i].isHighSurrogate() && i + 1 < AName.size() && AName[i + 1].isLowSurrogate() ? 2 : 1;
        QByteArray encoded;
        for (const char b : AName.mid(i, len).toUtf8()) {
            const uchar u = uchar(b);
            if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || attrChars.contains(b))
                encoded += b;
            else
                encoded += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        }
        if (pieces.last().size() + encoded.size() > kPieceMax && !pieces.last().isEmpty())
            pieces.append(QByteArray());
        pieces.last() += encoded;
        i += len;
    }
    return pieces;
}

// The content type and disposition of an attachment. A name of printable ASCII goes as it is; any
// other goes as RFC 2231 says (filename*=UTF-8''...), with its ASCII stand-in as the content
// type's name, which readers without RFC 2231 show. The stand-in stays out of the disposition:
// readers that find both there may show it instead of the real name.
struct TAttachmentHeaders {
    QByteArray ContentType;
    QByteArray Disposition;
};

TAttachmentHeaders AttachmentHeaders(const QString& AName)
{
    TAttachmentHeaders headers;
    const QString fallback = AsciiFallback(AName);
    headers.ContentType = "application/octet-stream; name=" + QuotedParameter(fallback);
    if (fallback == AName && IsPlainAscii(AName)) {
        headers.Disposition = "Content-Disposition: attachment; filename=" + QuotedParameter(AName);
        return headers;
    }
    const QList<QByteArray> pieces = EncodedNamePieces(AName);
    headers.Disposition = "Content-Disposition: attachment";
    if (pieces.size() == 1) {
        headers.Disposition += "; filename*=UTF-8''" + pieces.first();
        return headers;
    }
    // Continued pieces, one per folded line.
    for (qsizetype n = 0; n < pieces.size(); ++n)
        headers.Disposition += ";\r\n filename*" + QByteArray::number(n) + "*=" + (n == 0 ? "UTF-8''" : "") + pieces[n];
    return headers;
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
        // libcurl would put the name's UTF-8 bytes raw into the header: the headers are ours.
        const TAttachmentHeaders attachment = AttachmentHeaders(it.key());
        curl_mime_type(part, attachment.ContentType.constData());
        curl_mime_encoder(part, "base64");
        TSList partHeaders;
        partHeaders.Append(attachment.Disposition);
        curl_mime_headers(part, partHeaders.Release(), 1);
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
