/*
 * Encrypts short texts under a 16-byte key compiled in from a hexadecimal build macro, and hashes
 * texts into hexadecimal digests. RawEncrypt puts four random bytes ahead of the text and runs
 * 8-bit CFB Triple DES through a cipher keyed by InitStr with SHA-1. Each call builds its own
 * cipher and burns it, so no cipher state is shared between calls. Decryption reverses the steps:
 * hexadecimal to bytes, CFB decrypt, drop the prefix, cut at the first zero byte, then ANSI
 * decode. Intermediate plain bytes are wiped with SecureFill before they are released.
 */
#include "common/crypto/CryptoServices.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <memory>

#include "common/crypto/Cipher.h"
#include "common/crypto/Hash.h"
#include "platform/core/AnsiCodePage.h"

#ifndef QTV_CIPHER_KEY_HEX
#error "QTV_CIPHER_KEY_HEX must be defined by the build"
#endif

namespace {

// Random bytes ahead of the text, so equal texts never give equal cipher texts; readers drop them.
constexpr int kPrefixSize = 4;

// Gives the digit value in either case, or -1 for any other character; HexToBytes relies on the -1
// to stop reading.
constexpr int HexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Runs at compile time for kServiceKey; each byte is high digit times 16 plus low digit, so "A3"
// gives 10*16+3 = 163.
constexpr std::array<uint8_t, 16> ParseKey(const char* hex)
{
    std::array<uint8_t, 16> key{};
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(HexValue(hex[2 * i]) * 16 + HexValue(hex[2 * i + 1]));
    return key;
}

// sizeof a string literal counts its terminating zero, so 33 means exactly 32 digits, which is 16
// key bytes.
static_assert(sizeof(QTV_CIPHER_KEY_HEX) == 33, "the service key is 32 hexadecimal digits");
constexpr std::array<uint8_t, 16> kServiceKey = ParseKey(QTV_CIPHER_KEY_HEX);

// Prefix bytes from the system's CSPRNG, each 0 to 254 (255 is redrawn, keeping them uniform).
void DrawPrefix(uint8_t* prefix)
{
    // getrandom may return fewer bytes than asked, and rejected 255s leave gaps, so draws repeat
    // until all four prefix bytes are kept.
    int filled = 0;
    while (filled < kPrefixSize) {
        uint8_t pool[16];
        const ssize_t got = getrandom(pool, sizeof pool, 0);
        if (got < 0) {
            // A call interrupted by a signal is retried; any other failure throws instead of
            // leaving the prefix partly filled.
            if (errno == EINTR)
                continue;
            throw EOSError(QStringLiteral("No random numbers from the system (errno %1)").arg(errno));
        }
        for (ssize_t i = 0; i < got && filled < kPrefixSize; ++i)
            if (pool[i] != 255)
                prefix[filled++] = pool[i];
        // The pool held the random bytes, some now copied into the prefix, so it is cleared before
        // the next draw or return.
        SecureFill(pool, sizeof pool, 0);
    }
}

// Per InitStr, the initialisation vector is the encrypted zero block, so every call starts from
// the same chaining state; only the random prefix makes cipher texts differ.
std::unique_ptr<T3DES> ServiceCipher()
{
    auto cipher = std::make_unique<T3DES>();
    cipher->InitStr(TCryptoServices::GetKey(), TSHA1::Class);
    return cipher;
}

// data is taken by value, so the cipher works in place on a private copy; 8-bit CFB needs no
// padding, so the output is as long as the input.
QByteArray CfbEncrypt(QByteArray data)
{
    auto cipher = ServiceCipher();
    cipher->EncryptCFB8bit(data.constData(), data.data(), quint32(data.size()));
    cipher->Burn();
    return data;
}

QByteArray CfbDecrypt(QByteArray data)
{
    auto cipher = ServiceCipher();
    cipher->DecryptCFB8bit(data.constData(), data.data(), quint32(data.size()));
    cipher->Burn();
    return data;
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        SecureFill(bytes.data(), size_t(bytes.size()), 0);
}

template <class THashT>
QString HexDigest(const QString& value)
{
    QByteArray bytes = AnsiEncode(value);
    THashT hash;
    hash.Init();
    hash.UpdateStr(bytes);
    Wipe(bytes);
    return TCryptoServices::BytesToHex(hash.FinalBytes());
}

} // namespace

QByteArray TCryptoServices::GetKey()
{
    return QByteArray(reinterpret_cast<const char*>(kServiceKey.data()), qsizetype(kServiceKey.size()));
}

QByteArray TCryptoServices::RawEncrypt(const QByteArray& AValue)
{
    // For a two-byte value the buffer is 6 bytes: the prefix in 0–3, then the value in 4–5.
    QByteArray plain(kPrefixSize + AValue.size(), Qt::Uninitialized);
    DrawPrefix(reinterpret_cast<uint8_t*>(plain.data()));
    std::copy(AValue.cbegin(), AValue.cend(), plain.begin() + kPrefixSize);
    QByteArray cipher = CfbEncrypt(plain);
    Wipe(plain);
    return cipher;
}

QByteArray TCryptoServices::RawDecrypt(const QByteArray& AValue)
{
    QByteArray plain = CfbDecrypt(AValue);
    // Input of four bytes or fewer, including empty input, carries no text, so the result is empty
    // rather than an exception.
    if (plain.size() <= kPrefixSize) {
        Wipe(plain);
        return QByteArray();
    }
    QByteArray result = plain.mid(kPrefixSize);
    Wipe(plain);
    return result;
}

QString TCryptoServices::TripleDES_Encrypt(const QByteArray& Value)
{
    return BytesToHex(RawEncrypt(Value));
}

QByteArray TCryptoServices::TripleDES_Decrypt(const QString& Value)
{
    QByteArray plain = RawDecrypt(HexToBytes(Value));
    // The tail from the first zero byte is zeroed before truncating, so those bytes do not stay in
    // the buffer's spare capacity.
    const qsizetype zero = plain.indexOf('\0');
    if (zero >= 0) {
        SecureFill(plain.data() + zero, size_t(plain.size() - zero), 0);
        plain.truncate(zero);
    }
    return plain;
}

QString TCryptoServices::Encrypt(const QString& Value)
{
    QByteArray bytes = AnsiEncode(Value);
    const QString result = TripleDES_Encrypt(bytes);
    Wipe(bytes);
    return result;
}

bool TCryptoServices::CanEncrypt(const QString& Value)
{
    // Characters missing from the code page come back as "?" after the round trip and fail the
    // comparison; the zero character is refused because TripleDES_Decrypt cuts there.
    return !Value.contains(QChar(0)) && AnsiDecode(AnsiEncode(Value)) == Value;
}

QString TCryptoServices::Decrypt(const QString& Value)
{
    QByteArray bytes = TripleDES_Decrypt(Value);
    const QString result = AnsiDecode(bytes);
    Wipe(bytes);
    return result;
}

QString TCryptoServices::Hash(const QString& Value) { return Hash_SHA256(Value); }
QString TCryptoServices::Hash_MD5(const QString& Value) { return HexDigest<TMD5>(Value); }
QString TCryptoServices::Hash_SHA1(const QString& Value) { return HexDigest<TSHA1>(Value); }
QString TCryptoServices::Hash_SHA256(const QString& Value) { return HexDigest<TSHA256>(Value); }

QString TCryptoServices::BytesToHex(const QByteArray& bytes)
{
    // Each byte becomes its high and low nibble as digits, so 0x3C gives "3C".
    static const char digits[] = "0123456789ABCDEF";
    QString out(bytes.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        out[2 * i] = QLatin1Char(digits[b >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[b & 0xF]);
    }
    return out;
}

QByteArray TCryptoServices::HexToBytes(const QString& AHex)
{
    // An odd length drops the last character, so "ABC" gives one byte; bytes after a bad pair keep
    // their zero fill.
    QByteArray out(AHex.size() / 2, '\0');
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t hi = AHex.at(2 * i).unicode(), lo = AHex.at(2 * i + 1).unicode();
        const int h = hi < 128 ? HexValue(char(hi)) : -1;
        const int l = lo < 128 ? HexValue(char(lo)) : -1;
        if (h < 0 || l < 0)
            break;
        out[i] = char(h * 16 + l);
    }
    return out;
}
