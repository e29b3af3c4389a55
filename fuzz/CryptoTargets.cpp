// Stored cipher texts (settings, ERP rows) and certificates (ERP rows, files), as the program reads
// them.
#include "fuzz/FuzzTargets.h"

#include "common/crypto/CryptoServices.h"
#include "common/ssl/Certificate.h"

// Latin-1 turns each byte into exactly one character, so every input reaches all three decrypt
// paths. Each path must take any bytes without raising, and a raise of any kind aborts the run.
int FuzzCipherText(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        TCryptoServices::Decrypt(QString::fromLatin1(bytes));
        TCryptoServices::TripleDES_Decrypt(QString::fromLatin1(bytes));
        TCryptoServices::RawDecrypt(bytes);
    } catch (...) {
        FuzzExpect(false, "reading a stored cipher text never raises");
    }
    // A text of ASCII letters comes back from its own cipher text.
    QString text = QString::fromLatin1(bytes.left(64));
    // Each character is mapped into 'a' to 'z' by its code modulo 26. For example, byte 65 gives
    // 65 % 26 = 13, which is 'n'. At most 64 characters are taken.
    for (QChar& c : text)
        c = QChar(u'a' + c.unicode() % 26);
    FuzzExpect(TCryptoServices::Decrypt(TCryptoServices::Encrypt(text)) == text, "a text comes back from its cipher text");
    return 0;
}

// A load that raises, or a certificate that reports itself not loaded, ends the run quietly. After
// a load, the accessors may raise Exception, but any other exception type escapes to the harness.
int FuzzCertificate(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TX509Certificate certificate;
    try {
        certificate.LoadFromBytes(bytes);
    } catch (const Exception&) {
        return 0;
    }
    if (!certificate.Loaded())
        return 0;
    try {
        certificate.SerialNumber();
        certificate.NotBefore();
        certificate.NotAfter();
        certificate.Issuer();
        certificate.Subject();
        certificate.KeyUsage();
        certificate.Text();
        certificate.GetEncodedBase64();
        certificate.IsExpired();
    } catch (const Exception&) {
    }
    return 0;
}
