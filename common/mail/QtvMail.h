#pragma once
// One mail message with an HTML body and binary attachments, sent through an SMTP server over
// implicit TLS (the connection is encrypted from its first byte, as on the SMTPS port 465).
// libcurl speaks SMTP and TLS and encodes the MIME parts; the body goes first (HTML, UTF-8), the
// attachments after it in the map's key order, each as base64 with its name as file name (a name
// that is not plain ASCII as RFC 2231 encodes it, with an ASCII stand-in for older readers).
//
// The settings may come from the section "SMTP Connection" of an INI file (SetIniFile). The
// server's certificate is verified (against CAFile, or the system's store) unless
// VerifyCertificate is off, for a company server with a certificate of its own making; connect and
// total time-outs are always set. Addresses that hold a line break or a control character are
// refused before anything is sent, so no address can add header lines or recipients.
//
// One object is used by one thread at a time; Send blocks until the server has answered.
#include "platform/core/Exception.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// A message that could not be sent: bad addresses, no connection, TLS refused, time-out, login or
// recipient refused. The message names the server and the cause.
QTV_DECLARE_EXCEPTION(EMailError, Exception);

class TQtvMail {
public:
    // File name -> content; attachments go out in key order.
    using TAttachments = QMap<QString, QByteArray>;

    // The section of an INI file that SetIniFile reads.
    static inline const QString IniSection = QStringLiteral("SMTP Connection");

    TQtvMail();

    TAttachments Attachments;
    QString FromAddress;
    QString Body; // HTML
    QStringList CCList;
    QStringList CCOList; // blind copies: recipients that no header names
    int Port = 0;        // 0: the SMTPS port 465
    QStringList ToAddressList;
    int ConnectTimeout = 0; // ms; 0: 30 seconds
    int Timeout = 0;        // ms, the whole exchange; 0: 120 seconds
    QString Password;       // plain text
    QString Username;       // no authentication when empty
    QString Host;
    QString Subject; // no Subject header when empty
    bool VerifyCertificate = true;
    // Trust anchors (PEM) in place of the system's store; empty: the system's store.
    QString CAFile;

    const QString& IniFile() const { return FIniFile; }
    // Stores the path (relative to the program's folder unless absolute) and, when that file has
    // the section "SMTP Connection", loads the properties from it: Host, Port (0 when not a
    // number), Username, Password (the "[blank]" rule: plain text after the prefix is encrypted
    // and written back, anything else is decrypted), FromAddress, Subject, ToAddress, CCList and
    // BCCList (split at ";", empty entries dropped), and the connection's settings that
    // ReadTransportSettings reads. A missing key of the mail reads as empty (Port 0).
    void SetIniFile(const QString& AFileName);

    // Reads only the connection's settings of the file's section "SMTP Connection":
    // VerifyCertificate, CAFile, ConnectTimeout and Timeout (ms), for mail whose server and
    // addresses come from elsewhere. A missing file, section or key changes nothing.
    void ReadTransportSettings(const QString& AFileName);

    // Sends the message now and returns when the server has accepted it. Raises EMailError.
    void Send();

    // Refuses (EMailError) an address that is empty or holds a line break or another control
    // character; used by Send for every address.
    static void CheckAddress(const QString& AAddress);

private:
    QString FIniFile;
};
