#pragma once
// The cipher service: short texts to hexadecimal Triple DES cipher text and back under the
// service key built into the program, hexadecimal digests and hexadecimal conversions.
// The cipher text format is shared with stored settings and ERP rows: 2 hexadecimal digits per
// byte of (4 random prefix bytes + the text's ANSI bytes), CFB-8 under the SHA-1 of the key.
#include <QByteArray>
#include <QString>

class TCryptoServices {
public:
    TCryptoServices() = delete;

    // Text (ANSI code page) to upper-case hexadecimal cipher text; never the same twice. A
    // character outside the code page goes in as "?" and a zero character ends the text: see
    // CanEncrypt.
    static QString Encrypt(const QString& Value);
    // Whether Decrypt gives the very text back: every character is in the ANSI code page
    // (Windows-1252) and none is the zero character.
    static bool CanEncrypt(const QString& Value);
    // Cipher text back to text; malformed or foreign cipher text gives garbage or an empty
    // text, never an exception.
    static QString Decrypt(const QString& Value);

    static QString TripleDES_Encrypt(const QByteArray& Value);
    // The plain bytes, cut at the first zero byte.
    static QByteArray TripleDES_Decrypt(const QString& Value);
    // Cipher bytes without the hexadecimal step; RawDecrypt does not cut at a zero byte.
    static QByteArray RawEncrypt(const QByteArray& AValue);
    static QByteArray RawDecrypt(const QByteArray& AValue);

    // Upper-case hexadecimal digests of the text's ANSI bytes; Hash is Hash_SHA256.
    static QString Hash(const QString& Value);
    static QString Hash_MD5(const QString& Value);
    static QString Hash_SHA1(const QString& Value);
    static QString Hash_SHA256(const QString& Value);

    // Two upper-case digits per byte.
    static QString BytesToHex(const QByteArray& bytes);
    // Length div 2 bytes; reading stops at the first pair that is not two hexadecimal digits
    // (either case) and the rest stays zero.
    static QByteArray HexToBytes(const QString& AHex);

    // A fresh copy of the 16-byte service key.
    static QByteArray GetKey();
};
