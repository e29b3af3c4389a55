// The cipher service's stored format, cross-checked with openssl, and its helpers.
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include "Oracle.h"
#include "common/crypto/Cipher.h"
#include "common/crypto/CryptoServices.h"
#include "platform/core/AnsiCodePage.h"

namespace {

const QRegularExpression kUpperHex(QStringLiteral("^(?:[0-9A-F]{2})*$"));

// Key and vector of the service as openssl derives them: SHA-1 of the service key, 160 bits
// (K3 padded with zeros), the vector the encryption of eight zero bytes.
struct TServiceMaterial {
    QByteArray Key;
    QByteArray IV;
};

const TServiceMaterial& ServiceMaterial()
{
    static const TServiceMaterial material = [] {
        TServiceMaterial m;
        m.Key = OpenSslDigest(QStringLiteral("sha1"), TCryptoServices::GetKey()) + QByteArray(4, '\0');
        m.IV = OpenSslEnc(QStringLiteral("des-ede3"), m.Key, {}, QByteArray(8, '\0'));
        return m;
    }();
    return material;
}

// The plain bytes (prefix included) of a service cipher text, by our own cipher.
QByteArray PlainWithPrefix(const QString& cipherText)
{
    QByteArray data = TCryptoServices::HexToBytes(cipherText);
    T3DES cipher;
    cipher.InitStr(TCryptoServices::GetKey(), TSHA1::Class);
    cipher.DecryptCFB8bit(data.constData(), data.data(), quint32(data.size()));
    return data;
}

} // namespace

TEST(CryptoServices, RoundTripsAndFormat)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("a"),
        QStringLiteral("contraseña"),
        QStringLiteral("Árbol ÉÍÓÚ ñÑ üÜ ¿¡ € «»"),
        QStringLiteral("sa'; DROP TABLE x; -- \"\\\r\n\t"),
        QStringLiteral("Server=192.168.0.10;Database=ERP"),
        QString(10000, QChar(u'é')),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString encrypted = TCryptoServices::Encrypt(text);
        EXPECT_TRUE(kUpperHex.match(encrypted).hasMatch());
        EXPECT_EQ(encrypted.size(), 2 * (4 + AnsiEncode(text).size()));
        EXPECT_EQ(TCryptoServices::Decrypt(encrypted), text);
        // Lower-case digits read the same.
        EXPECT_EQ(TCryptoServices::Decrypt(encrypted.toLower()), text);
        // An odd last digit is ignored.
        EXPECT_EQ(TCryptoServices::Decrypt(encrypted + QLatin1Char('7')), text);
    }
    EXPECT_EQ(TCryptoServices::Encrypt(QString()).size(), 8);
}

TEST(CryptoServices, TextsOutsideTheFormat)
{
    // A zero character ends the text; characters the code page lacks become "?".
    EXPECT_EQ(TCryptoServices::Decrypt(TCryptoServices::Encrypt(QStringLiteral("abc") + QChar(0) + QStringLiteral("def"))),
              QStringLiteral("abc"));
    EXPECT_EQ(TCryptoServices::Decrypt(TCryptoServices::Encrypt(QStringLiteral("a漢b"))), QStringLiteral("a?b"));

    // Short, empty and foreign cipher texts give an empty text or garbage, never an error.
    for (const char* bad : {"", "1", "1234567", "12345678", "ZZZZZZZZZZZZZZZZ", "0A1B2C3D4E5F6G7H8I9J", "ÿÿÿÿÿÿÿÿÿÿ"}) {
        SCOPED_TRACE(bad);
        QString result;
        EXPECT_NO_THROW(result = TCryptoServices::Decrypt(QString::fromUtf8(bad)));
        if (QString::fromUtf8(bad).size() < 10) {
            EXPECT_TRUE(result.isEmpty());
        }
    }
}

// CanEncrypt says beforehand what TextsOutsideTheFormat shows afterwards: whether the text comes
// back as it went in.
TEST(CryptoServices, CanEncryptTellsWhichTextsComeBackWhole)
{
    const struct {
        QString Text;
        bool Whole;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("Contraseña1"), true},
        {QStringLiteral("€ ‚ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ"), true},
        {QString(QChar(0x81)) + QChar(0x8D) + QChar(0x9D), true},  // unassigned bytes of the code page
        {QStringLiteral("Contraseña1Ω"), false},
        {QStringLiteral("Łukasz"), false},
        {QStringLiteral("漢"), false},
        {QStringLiteral("clave \U0001F511"), false},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        EXPECT_EQ(TCryptoServices::CanEncrypt(c.Text), c.Whole);
        EXPECT_EQ(TCryptoServices::Decrypt(TCryptoServices::Encrypt(c.Text)) == c.Text, c.Whole);
    }
}

TEST(CryptoServices, EveryEncryptionDiffersAndThePrefixIsNever255)
{
    const QString text = QStringLiteral("misma contraseña");
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString encrypted = TCryptoServices::Encrypt(text);
        seen.insert(encrypted);
        const QByteArray plain = PlainWithPrefix(encrypted);
        ASSERT_EQ(plain.mid(4), AnsiEncode(text));
        for (int b = 0; b < 4; ++b)
            ASSERT_NE(uchar(plain[b]), 255);
    }
    // Back-to-back calls within one clock tick still differ.
    EXPECT_EQ(seen.size(), 2000);
}

TEST(CryptoServices, BytesForms)
{
    const QByteArray bytes("ab\0cd\xff", 6);
    const QString hex = TCryptoServices::TripleDES_Encrypt(bytes);
    EXPECT_EQ(hex.size(), 2 * (4 + 6));
    // The text form cuts at the first zero byte; the raw form keeps it.
    EXPECT_EQ(TCryptoServices::TripleDES_Decrypt(hex), QByteArray("ab"));
    const QByteArray raw = TCryptoServices::RawEncrypt(bytes);
    EXPECT_EQ(raw.size(), 10);
    EXPECT_EQ(TCryptoServices::RawDecrypt(raw), bytes);
    EXPECT_EQ(TCryptoServices::RawDecrypt(raw.left(4)), QByteArray());
    EXPECT_EQ(TCryptoServices::RawDecrypt(QByteArray()), QByteArray());
    EXPECT_EQ(TCryptoServices::TripleDES_Decrypt(TCryptoServices::BytesToHex(raw)), QByteArray("ab"));
}

// The stored format, read and written by openssl from the documented derivation.
TEST(CryptoServices, OpenSslReadsAndWritesTheStoredFormat)
{
    const TServiceMaterial& m = ServiceMaterial();
    const QString text = QStringLiteral("Contraseña del PAC: Ñandú-2024 €");
    const QString encrypted = TCryptoServices::Encrypt(text);
    const QByteArray cipherBytes = QByteArray::fromHex(encrypted.toLatin1());
    const QByteArray plain = OpenSslEnc(QStringLiteral("des-ede3-cfb8"), m.Key, m.IV, cipherBytes, true);
    ASSERT_EQ(plain.size(), 4 + AnsiEncode(text).size());
    EXPECT_EQ(plain.mid(4), AnsiEncode(text));
    for (int b = 0; b < 4; ++b)
        EXPECT_NE(uchar(plain[b]), 255);

    // And what openssl writes, the service reads.
    const QByteArray written = OpenSslEnc(QStringLiteral("des-ede3-cfb8"), m.Key, m.IV,
                                          QByteArray("\x01\x02\xFE\x00", 4) + AnsiEncode(text));
    EXPECT_EQ(TCryptoServices::Decrypt(QString::fromLatin1(written.toHex().toUpper())), text);
    EXPECT_EQ(TCryptoServices::Decrypt(QString::fromLatin1(written.toHex())), text);
}

TEST(CryptoServices, Hexadecimal)
{
    const struct {
        const char* Hex;
        QByteArray Bytes;
    } cases[] = {
        {"", QByteArray()},
        {"0A1", QByteArray("\x0A", 1)},
        {"0AZZ10", QByteArray("\x0A\x00\x00", 3)},
        {"00ab", QByteArray("\x00\xAB", 2)},
        {"fFeE", QByteArray("\xFF\xEE", 2)},
        {"0G12", QByteArray("\x00\x00", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Hex);
        EXPECT_EQ(TCryptoServices::HexToBytes(QString::fromLatin1(c.Hex)), c.Bytes);
    }
    // Non-ASCII characters are not digits, whatever their low byte.
    EXPECT_EQ(TCryptoServices::HexToBytes(QString(QChar(0x0141)) + QStringLiteral("1")), QByteArray(1, '\0'));
    EXPECT_EQ(TCryptoServices::BytesToHex(QByteArray("\x00\xAB", 2)), QStringLiteral("00AB"));
    EXPECT_EQ(TCryptoServices::BytesToHex(QByteArray()), QString());
    const QByteArray all = TestBytes(256, 3);
    EXPECT_EQ(TCryptoServices::BytesToHex(all), QString::fromLatin1(all.toHex().toUpper()));
    EXPECT_EQ(TCryptoServices::HexToBytes(TCryptoServices::BytesToHex(all)), all);
}

TEST(CryptoServices, DigestsOfAnsiText)
{
    const QString text = QStringLiteral("contraseña €");
    const QByteArray ansi = AnsiEncode(text);
    ASSERT_EQ(ansi.size(), 12);
    const struct {
        QString (*Fn)(const QString&);
        const char* Name;
    } cases[] = {{&TCryptoServices::Hash_MD5, "md5"},
                 {&TCryptoServices::Hash_SHA1, "sha1"},
                 {&TCryptoServices::Hash_SHA256, "sha256"},
                 {&TCryptoServices::Hash, "sha256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Fn(text), QString::fromLatin1(OpenSslDigest(QString::fromLatin1(c.Name), ansi).toHex().toUpper()));
    }
    EXPECT_EQ(TCryptoServices::Hash_MD5(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

TEST(CryptoServices, KeyIsAFreshCopy)
{
    QByteArray key = TCryptoServices::GetKey();
    ASSERT_EQ(key.size(), 16);
    // The key the build was configured with.
    EXPECT_EQ(key, QByteArray::fromHex(QTV_TEST_CIPHER_KEY_HEX));
    const QByteArray original = key;
    key[0] = char(key[0] ^ 0x55);
    EXPECT_EQ(TCryptoServices::GetKey(), original);
}

TEST(CryptoServices, ParallelCallsStayIndependent)
{
    QList<QString> texts;
    for (int i = 0; i < 64; ++i)
        texts << QStringLiteral("clave %1 ñ").arg(i).repeated(i % 7 + 1);
    const QList<bool> ok = QtConcurrent::blockingMapped(texts, [](const QString& t) {
        for (int i = 0; i < 20; ++i)
            if (TCryptoServices::Decrypt(TCryptoServices::Encrypt(t)) != t)
                return false;
        return true;
    });
    EXPECT_FALSE(ok.contains(false));
}
