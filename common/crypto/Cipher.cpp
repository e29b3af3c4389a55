/*
 * Implements DES and Triple DES inside a small cipher framework. TCipher checks the key size,
 * derives a key from a hashed password, and offers stream and Base64 string helpers. TBlockCipher
 * dispatches to the mode chosen in fCipherMode. TBlockCipher64 keeps an 8-byte IV and a chaining
 * value CV and builds CBC, CFB, OFB and CTR on top of EncryptECB. T3DES supplies EncryptECB by
 * chaining three DES key schedules. Init must come first; every mode then reads and advances CV,
 * so successive calls continue one chain until Reset, and Burn overwrites the key material and
 * clears the initialized flag.
 */
#include "common/crypto/Cipher.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <cstring>

#include "common/crypto/TextCodec.h"
#include "common/util/Globals.h"
#include "platform/core/Guard.h"

namespace {

const QString kNotInitialized = QStringLiteral("Cipher not initialized");

// --- DES tables (FIPS 46-3), bits numbered from 1 at the most significant end ---

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3, 13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1, 5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0, 5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5, 1,  13, 12, 7,  11, 4, 2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9, 8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5, 2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9, 10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5, 11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1, 7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0, 15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7, 1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0, 3,  5,  6,  11}};

// Lookup tables built once from the permutations above: the initial and final permutations
// byte by byte, and each S-box with the P permutation applied to its output.
struct TDESTables {
    // For each of the 8 input bytes and each of its 256 values, this holds the 64-bit permutation
    // result restricted to that byte's bits, so ORing the eight looked-up entries gives the whole
    // permutation.
    uint64_t IP[8][256];
    uint64_t FP[8][256];
    // For each S-box and each 6-bit input, this holds the 4-bit output placed in its 32-bit
    // position and already passed through P, so a round's f is the OR of eight lookups.
    uint32_t SP[8][64];
};

void BuildPermutation(const uint8_t (&table)[64], uint64_t (&out)[8][256])
{
    for (int b = 0; b < 8; ++b)
        for (int v = 0; v < 256; ++v) {
            uint64_t r = 0;
            for (int i = 0; i < 64; ++i) {
                // src is the 0-based source bit, counted from the most significant end. For
                // example, source bit 10 (src 9) lies in byte 1 and is tested in v at shift 7 - 1
                // = 6. The output bit i is set only when the source lies in byte b and is set in
                // v.
                const int src = table[i] - 1;
                if (src / 8 == b && ((v >> (7 - src % 8)) & 1))
                    r |= uint64_t(1) << (63 - i);
            }
            out[b][v] = r;
        }
}

const TDESTables& Tables()
{
    // Built once, on first use, by a static initializer, which the language runs exactly once even
    // across threads; the tables then stay for the life of the program.
    static const TDESTables* tables = [] {
        auto* t = new TDESTables;
        BuildPermutation(kIP, t->IP);
        uint8_t fp[64];
        // fp inverts IP: where IP takes output bit i from input bit kIP[i], FP sends that bit back
        // to position i.
        for (int i = 0; i < 64; ++i)
            fp[kIP[i] - 1] = uint8_t(i + 1);
        BuildPermutation(fp, t->FP);
        for (int j = 0; j < 8; ++j)
            for (int v = 0; v < 64; ++v) {
                // The outer bits (5 and 0) of the 6-bit input choose the row and the middle four
                // choose the column. For example, v = 0b100001 gives row 3, column 0.
                const int row = ((v >> 4) & 2) | (v & 1);
                const int col = (v >> 1) & 0xF;
                // S-box j's four output bits go to bits 28-4j through 31-4j, so box 0 fills the
                // top nibble; kP then selects from that word with bit 1 as the most significant.
                const uint32_t s = uint32_t(kS[j][row * 16 + col]) << (28 - 4 * j);
                uint32_t p = 0;
                for (int i = 0; i < 32; ++i)
                    if ((s >> (32 - kP[i])) & 1)
                        p |= uint32_t(1) << (31 - i);
                t->SP[j][v] = p;
            }
        return t;
    }();
    return *tables;
}

inline uint64_t Permute(const uint64_t (&table)[8][256], uint64_t x)
{
    uint64_t r = 0;
    for (int b = 0; b < 8; ++b)
        r |= table[b][(x >> (56 - 8 * b)) & 0xFF];
    return r;
}

// Big-endian, so in[0] becomes the top byte, matching the DES numbering where bit 1 is the most
// significant. Store64 writes the same order back.
inline uint64_t Load64(const uint8_t* p)
{
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = (r << 8) | p[i];
    return r;
}

inline void Store64(uint8_t* p, uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Sixteen rounds; Step walks the schedule forwards (encrypt) or backwards (decrypt).
void DESCrypt(const uint32_t* schedule, bool decrypt, const uint8_t in[8], uint8_t out[8])
{
    const TDESTables& t = Tables();
    const uint64_t x = Permute(t.IP, Load64(in));
    uint32_t L = uint32_t(x >> 32), R = uint32_t(x);
    for (int round = 0; round < 16; ++round) {
        const int k = decrypt ? 15 - round : round;
        const uint32_t k0 = schedule[2 * k], k1 = schedule[2 * k + 1];
        // e holds the 48-bit expansion in 34 bits: R with its lowest bit copied above and its
        // highest bit copied below. Each 6-bit window, taken at shifts 28, 24 and so on down to 0,
        // therefore overlaps its neighbours by two bits, as the DES expansion does.
        const uint64_t e = (uint64_t(R & 1) << 33) | (uint64_t(R) << 1) | (R >> 31);
        // Each window is XORed with its 6-bit subkey group, which DoKeySetup stores one per byte
        // in k0 and k1 in the same order.
        const uint32_t f = t.SP[0][((e >> 28) ^ (k0 >> 24)) & 0x3F] | t.SP[1][((e >> 24) ^ (k0 >> 16)) & 0x3F] |
                           t.SP[2][((e >> 20) ^ (k0 >> 8)) & 0x3F] | t.SP[3][((e >> 16) ^ k0) & 0x3F] |
                           t.SP[4][((e >> 12) ^ (k1 >> 24)) & 0x3F] | t.SP[5][((e >> 8) ^ (k1 >> 16)) & 0x3F] |
                           t.SP[6][((e >> 4) ^ (k1 >> 8)) & 0x3F] | t.SP[7][(e ^ k1) & 0x3F];
        const uint32_t next = L ^ f;
        L = R;
        R = next;
    }
    // R goes before L here, which undoes the swap made in the last round before the final
    // permutation.
    Store64(out, Permute(t.FP, (uint64_t(R) << 32) | L));
}

// out may alias a or b, since each byte is read before it is written.
inline void XorBytes(uint8_t* out, const uint8_t* a, const uint8_t* b, quint32 n)
{
    for (quint32 i = 0; i < n; ++i)
        out[i] = a[i] ^ b[i];
}

// Lines of 76 characters separated by CR LF, as the platform's encoder writes them.
QByteArray Base64Lines(const QByteArray& bytes)
{
    const QByteArray plain = bytes.toBase64();
    QByteArray out;
    out.reserve(plain.size() + plain.size() / 76 * 2);
    // For example, a 100-character encoding becomes 76 characters, CR LF, then 24 characters; no
    // line break is added at the end.
    for (qsizetype i = 0; i < plain.size(); i += 76) {
        if (i > 0)
            out.append("\r\n");
        out.append(plain.mid(i, 76));
    }
    return out;
}

QByteArray Base64Decode(const QByteArray& text)
{
    return GlobalBase64Encoding().Decode(text);
}

using TCryptFn = void (TBlockCipher::*)(const void*, void*, quint32);
using TCipherFn = void (TCipher::*)(const void*, void*, quint32);

} // namespace

// --- TCipher -------------------------------------------------------------------------------------

void TCipher::Init(const void* Key, quint32 Size, const void* InitVector)
{
    (void)Key;
    (void)InitVector;
    // Re-initializing burns the old state first. This base version checks only the size, in bits:
    // nonzero, a multiple of 4, and at most MaxKeySize. Key and InitVector are left to the derived
    // Init.
    if (fInitialized)
        Burn();
    if (Size == 0 || Size % 4 != 0 || qint64(Size) > qint64(MaxKeySize()))
        throw ECipher(QStringLiteral("Invalid key size"));
    fInitialized = true;
}

void TCipher::InitStr(const QByteArray& Key, const THashClass& HashType)
{
    QByteArray digest;
    // The digest is wiped on every way out; each failure keeps its own cause.
    const auto wipe = Finally([&digest] {
        if (!digest.isEmpty())
            SecureFill(digest.data(), size_t(digest.size()), 0xFF);
    });
    try {
        if (fInitialized)
            Burn();
        // GetHashSize is in bits, and the digest holds hashBits/8 bytes. The key size passed on is
        // the smaller of MaxKeySize and hashBits, so a 256-bit hash under a 192-bit limit gives a
        // key from the first 24 bytes.
        const int hashBits = HashType.GetHashSize();
        if (hashBits <= 0)
            throw ECipher(QStringLiteral("Invalid hash size"));
        digest = QByteArray(hashBits / 8, '\0');
        {
            std::unique_ptr<THash> hash = HashType.Create();
            hash->Init();
            hash->UpdateStr(Key);
            hash->Final(digest.data());
        }
        Init(digest.constData(), quint32(std::min(MaxKeySize(), hashBits)), nullptr);
    } catch (const std::bad_alloc&) {
        throw ECipher(QStringLiteral("Unable to allocate sufficient memory for hash digest"));
    }
}

void TCipher::InitStr(const QString& Key, const THashClass& HashType)
{
    // The password is hashed as its UTF-16LE bytes, and that copy is overwritten once InitStr
    // returns or throws.
    QByteArray units = Utf16LEBytes(Key);
    const auto burn = Finally([&units] { SecureFill(units.data(), size_t(units.size()), 0); });
    InitStr(units, HashType);
}

namespace {

template <class TCipherT, class TFn>
quint32 CryptStream(TCipherT& cipher, TFn fn, QIODevice& in, QIODevice& out, quint32 size)
{
    constexpr quint32 kChunk = 8192;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    quint32 total = 0;
    auto pass = [&](quint32 count) {
        const qint64 read = in.read(buffer.data(), count);
        if (read < 0)
            throw EStreamError(QStringLiteral("Stream read error"));
        (cipher.*fn)(buffer.constData(), buffer.data(), quint32(read));
        if (read > 0 && out.write(buffer.constData(), read) != read)
            throw EStreamError(QStringLiteral("Stream write error"));
        total += quint32(read);
    };
    // Size is split into full 8192-byte chunks plus a remainder, so 20000 bytes run as 8192, 8192
    // and 3616. The return value counts the bytes actually read, which can be less than Size if
    // the input ends early.
    for (quint32 i = 0; i < size / kChunk; ++i)
        pass(kChunk);
    if (size % kChunk != 0)
        pass(size % kChunk);
    SecureFill(buffer.data(), size_t(buffer.size()), 0);
    return total;
}

// The four string forms over one in-place crypt operation.
template <class TCipherT, class TFn>
QByteArray EncryptBytes(TCipherT& cipher, TFn fn, const QByteArray& str)
{
    QByteArray data = str;
    // detach gives a private copy, so the in-place crypt never changes the caller's shared data.
    data.detach();
    (cipher.*fn)(data.constData(), data.data(), quint32(data.size()));
    return Base64Lines(data);
}

template <class TCipherT, class TFn>
QByteArray DecryptBytes(TCipherT& cipher, TFn fn, const QByteArray& str)
{
    QByteArray data = Base64Decode(str);
    (cipher.*fn)(data.constData(), data.data(), quint32(data.size()));
    return data;
}

template <class TCipherT, class TFn>
QString EncryptText(TCipherT& cipher, TFn fn, const QString& str)
{
    // The text is crypted as UTF-16LE bytes. The Base64 of its WTF-8 form is pure ASCII, so
    // fromLatin1 here and toLatin1 on the way back lose nothing.
    QByteArray units = Utf16LEBytes(str);
    (cipher.*fn)(units.constData(), units.data(), quint32(units.size()));
    // The cipher units are arbitrary 16-bit values: lone surrogates must survive the UTF-8 step.
    const QString cipherText = FromUtf16LEBytes(units);
    return QString::fromLatin1(Base64Lines(Wtf8Encode(cipherText)));
}

template <class TCipherT, class TFn>
QString DecryptText(TCipherT& cipher, TFn fn, const QString& str)
{
    const QString cipherText = Wtf8Decode(Base64Decode(str.toLatin1()));
    QByteArray units = Utf16LEBytes(cipherText);
    (cipher.*fn)(units.constData(), units.data(), quint32(units.size()));
    const QString plain = FromUtf16LEBytes(units);
    SecureFill(units.data(), size_t(units.size()), 0);
    return plain;
}

} // namespace

quint32 TCipher::EncryptStream(QIODevice& InStream, QIODevice& OutStream, quint32 Size)
{
    return CryptStream(*this, &TCipher::Encrypt, InStream, OutStream, Size);
}

quint32 TCipher::DecryptStream(QIODevice& InStream, QIODevice& OutStream, quint32 Size)
{
    return CryptStream(*this, &TCipher::Decrypt, InStream, OutStream, Size);
}

QByteArray TCipher::EncryptString(const QByteArray& Str) { return EncryptBytes(*this, &TCipher::Encrypt, Str); }
QByteArray TCipher::DecryptString(const QByteArray& Str) { return DecryptBytes(*this, &TCipher::Decrypt, Str); }
QString TCipher::EncryptString(const QString& Str) { return EncryptText(*this, &TCipher::Encrypt, Str); }
QString TCipher::DecryptString(const QString& Str) { return DecryptText(*this, &TCipher::Decrypt, Str); }

// --- TBlockCipher --------------------------------------------------------------------------------

void TBlockCipher::Encrypt(const void* Indata, void* Outdata, quint32 Size)
{
    // A mode outside these five does nothing and leaves Outdata untouched.
    switch (fCipherMode) {
    case cmCBC: EncryptCBC(Indata, Outdata, Size); break;
    case cmCFB8bit: EncryptCFB8bit(Indata, Outdata, Size); break;
    case cmCFBblock: EncryptCFBblock(Indata, Outdata, Size); break;
    case cmOFB: EncryptOFB(Indata, Outdata, Size); break;
    case cmCTR: EncryptCTR(Indata, Outdata, Size); break;
    }
}

void TBlockCipher::Decrypt(const void* Indata, void* Outdata, quint32 Size)
{
    switch (fCipherMode) {
    case cmCBC: DecryptCBC(Indata, Outdata, Size); break;
    case cmCFB8bit: DecryptCFB8bit(Indata, Outdata, Size); break;
    case cmCFBblock: DecryptCFBblock(Indata, Outdata, Size); break;
    case cmOFB: DecryptOFB(Indata, Outdata, Size); break;
    case cmCTR: DecryptCTR(Indata, Outdata, Size); break;
    }
}

// The string forms always use 8-bit CFB, whatever fCipherMode holds, so any length works without
// padding and the output is as long as the input.
QByteArray TBlockCipher::EncryptString(const QByteArray& Str)
{
    return EncryptBytes(*this, &TBlockCipher::EncryptCFB8bit, Str);
}
QByteArray TBlockCipher::DecryptString(const QByteArray& Str)
{
    return DecryptBytes(*this, &TBlockCipher::DecryptCFB8bit, Str);
}
QString TBlockCipher::EncryptString(const QString& Str)
{
    return EncryptText(*this, &TBlockCipher::EncryptCFB8bit, Str);
}
QString TBlockCipher::DecryptString(const QString& Str)
{
    return DecryptText(*this, &TBlockCipher::DecryptCFB8bit, Str);
}

// --- TBlockCipher64 ------------------------------------------------------------------------------

TBlockCipher64::TBlockCipher64()
{
    // Starts with IV and CV filled and fInitialized false. The qualified call names this class's
    // Burn explicitly.
    TBlockCipher64::Burn();
}

TBlockCipher64::~TBlockCipher64()
{
    if (fInitialized)
        TBlockCipher64::Burn();
}

void TBlockCipher64::CheckInitialized() const
{
    if (!fInitialized)
        throw EBlockCipher(kNotInitialized);
}

// Order matters. The base Init validates the size and sets fInitialized, which EncryptECB's check
// needs. InitKey must run before the default IV is made, because that IV is the encryption of a
// zero block under the new key. A given InitVector is read as exactly 8 bytes.
void TBlockCipher64::Init(const void* Key, quint32 Size, const void* InitVector)
{
    TCipher::Init(Key, Size, InitVector);
    InitKey(Key, Size);
    if (InitVector == nullptr) {
        uint8_t zero[8] = {};
        EncryptECB(zero, IV);
    } else {
        std::memcpy(IV, InitVector, 8);
    }
    Reset();
}

void TBlockCipher64::Burn()
{
    SecureFill(IV, sizeof IV, 0xFF);
    SecureFill(CV, sizeof CV, 0xFF);
    fInitialized = false;
}

// Every mode reads and updates CV, so after Reset the next call starts again from IV.
void TBlockCipher64::Reset()
{
    CheckInitialized();
    std::memcpy(CV, IV, 8);
}

void TBlockCipher64::SetIV(const void* Value)
{
    CheckInitialized();
    std::memcpy(IV, Value, 8);
    Reset();
}

// Returns the current chaining value CV, not the IV given at Init, so after encrypting it shows
// the chain's position.
void TBlockCipher64::GetIV(void* Value)
{
    CheckInitialized();
    std::memcpy(Value, CV, 8);
}

// Full blocks run as CBC. A final partial block is XORed with the encryption of CV, CFB-style, so
// the output is as long as the input with no padding; 13 bytes, for example, are one CBC block
// plus 5 bytes of keystream.
void TBlockCipher64::EncryptCBC(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t t[8];
    quint32 i = 0;
    for (; i + 8 <= Size; i += 8) {
        XorBytes(t, in + i, CV, 8);
        EncryptECB(t, out + i);
        std::memcpy(CV, out + i, 8);
    }
    if (i < Size) {
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, Size - i);
    }
    SecureFill(t, sizeof t, 0);
}

void TBlockCipher64::DecryptCBC(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t c[8], t[8];
    quint32 i = 0;
    for (; i + 8 <= Size; i += 8) {
        std::memcpy(c, in + i, 8); // the input may be the output
        // c is saved before out is written, so CV receives the ciphertext even when in and out
        // share memory.
        DecryptECB(c, t);
        XorBytes(out + i, t, CV, 8);
        std::memcpy(CV, c, 8);
    }
    if (i < Size) {
        // This is the same tail step as in EncryptCBC, so XORing with the same keystream recovers
        // the partial block.
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, Size - i);
    }
    SecureFill(t, sizeof t, 0);
}

// Each byte costs one block encryption, of which only t[0] is used. CV then shifts left by one
// byte and takes the ciphertext byte at its end.
void TBlockCipher64::EncryptCFB8bit(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t t[8];
    for (quint32 i = 0; i < Size; ++i) {
        EncryptECB(CV, t);
        const uint8_t c = in[i] ^ t[0];
        out[i] = c;
        std::memmove(CV, CV + 1, 7);
        CV[7] = c;
    }
    SecureFill(t, sizeof t, 0);
}

void TBlockCipher64::DecryptCFB8bit(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t t[8];
    for (quint32 i = 0; i < Size; ++i) {
        EncryptECB(CV, t);
        // Decryption also encrypts CV and feeds back the ciphertext byte, which is read before out
        // is written.
        const uint8_t c = in[i];
        out[i] = c ^ t[0];
        std::memmove(CV, CV + 1, 7);
        CV[7] = c;
    }
    SecureFill(t, sizeof t, 0);
}

void TBlockCipher64::EncryptCFBblock(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    quint32 i = 0;
    for (; i + 8 <= Size; i += 8) {
        // CV is encrypted in place, XORed into the data, and then replaced by the ciphertext
        // block. The tail uses the keystream without feedback.
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, 8);
        std::memcpy(CV, out + i, 8);
    }
    if (i < Size) {
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, Size - i);
    }
}

void TBlockCipher64::DecryptCFBblock(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t c[8];
    quint32 i = 0;
    for (; i + 8 <= Size; i += 8) {
        // The ciphertext block is copied first so that CV can be fed from it even when the data is
        // decrypted in place.
        std::memcpy(c, in + i, 8);
        EncryptECB(CV, CV);
        XorBytes(out + i, c, CV, 8);
        std::memcpy(CV, c, 8);
    }
    if (i < Size) {
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, Size - i);
    }
}

void TBlockCipher64::EncryptOFB(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    // CV is re-encrypted for each block and never mixes with the data, so the same routine
    // decrypts. A short last block uses only the first bytes of keystream, though CV still
    // advances a full step.
    for (quint32 i = 0; i < Size; i += 8) {
        EncryptECB(CV, CV);
        XorBytes(out + i, in + i, CV, std::min<quint32>(8, Size - i));
    }
}

void TBlockCipher64::DecryptOFB(const void* Indata, void* Outdata, quint32 Size)
{
    EncryptOFB(Indata, Outdata, Size);
}

void TBlockCipher64::EncryptCTR(const void* Indata, void* Outdata, quint32 Size)
{
    CheckInitialized();
    const uint8_t* in = static_cast<const uint8_t*>(Indata);
    uint8_t* out = static_cast<uint8_t*>(Outdata);
    uint8_t t[8];
    for (quint32 i = 0; i < Size; i += 8) {
        // CV is the counter: its encryption is the keystream, and then it is incremented, so a
        // counter ending 00 FF steps to 01 00.
        EncryptECB(CV, t);
        // Big-endian counter, wrapping at the top.
        for (int b = 7; b >= 0; --b)
            if (++CV[b] != 0)
                break;
        XorBytes(out + i, in + i, t, std::min<quint32>(8, Size - i));
    }
    SecureFill(t, sizeof t, 0);
}

void TBlockCipher64::DecryptCTR(const void* Indata, void* Outdata, quint32 Size)
{
    EncryptCTR(Indata, Outdata, Size);
}

// --- DES and Triple DES --------------------------------------------------------------------------

void TCustomDES::DoKeySetup(const uint8_t Key[8], TKeySchedule& Schedule)
{
    // PC1 picks 56 of the 64 key bits into cd, dropping the DES parity bits. C is the top 28 bits
    // and D the bottom 28.
    const uint64_t key = Load64(Key);
    uint64_t cd = 0; // 56 bits: C then D
    for (int i = 0; i < 56; ++i)
        cd = (cd << 1) | ((key >> (64 - kPC1[i])) & 1);
    uint32_t C = uint32_t(cd >> 28) & 0x0FFFFFFF, D = uint32_t(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        // Each half rotates left within 28 bits, by 1 or 2 positions according to kShifts.
        C = ((C << s) | (C >> (28 - s))) & 0x0FFFFFFF;
        D = ((D << s) | (D >> (28 - s))) & 0x0FFFFFFF;
        const uint64_t both = (uint64_t(C) << 28) | D;
        uint64_t k = 0; // 48 bits
        // PC2 then selects the round's 48 subkey bits from the two halves.
        for (int i = 0; i < 48; ++i)
            k = (k << 1) | ((both >> (56 - kPC2[i])) & 1);
        // Eight 6-bit groups, four to a word, one per byte, as the round function reads them.
        uint32_t w0 = 0, w1 = 0;
        for (int j = 0; j < 4; ++j) {
            // Group j = 0 is subkey bits 47..42 and lands in the top byte of w0; groups 4 to 7
            // fill w1 the same way.
            w0 = (w0 << 8) | uint32_t((k >> (42 - 6 * j)) & 0x3F);
            w1 = (w1 << 8) | uint32_t((k >> (42 - 6 * (j + 4))) & 0x3F);
        }
        Schedule[2 * round] = w0;
        Schedule[2 * round + 1] = w1;
        k = 0;
    }
    cd = 0;
    C = D = 0;
}

void TCustomDES::EncryptBlock(const TKeySchedule& Schedule, const uint8_t In[8], uint8_t Out[8])
{
    DESCrypt(Schedule, false, In, Out);
}

void TCustomDES::DecryptBlock(const TKeySchedule& Schedule, const uint8_t In[8], uint8_t Out[8])
{
    DESCrypt(Schedule, true, In, Out);
}

T3DES::T3DES()
{
    T3DES::Burn();
}

T3DES::~T3DES()
{
    if (fInitialized)
        T3DES::Burn();
}

// Zeroes the three schedules, then overwrites IV and CV through the base Burn.
void T3DES::Burn()
{
    SecureFill(KeyData, sizeof KeyData, 0);
    TBlockCipher64::Burn();
}

void T3DES::InitKey(const void* Key, quint32 Size)
{
    // Size is in bits, and up to 24 bytes are copied, with the rest of key left zero. Size 192
    // builds three schedules. A Size of at most 128 reuses schedule 0 as the third, giving the
    // order K1, K2, K1. Size 160 copies 20 bytes, so the third schedule comes from four key bytes
    // and four zeros.
    uint8_t key[24] = {};
    std::memcpy(key, Key, std::min<quint32>(Size / 8, 24));
    DoKeySetup(key, KeyData[0]);
    DoKeySetup(key + 8, KeyData[1]);
    if (Size > 128)
        DoKeySetup(key + 16, KeyData[2]);
    else
        std::memcpy(KeyData[2], KeyData[0], sizeof(TKeySchedule));
    SecureFill(key, sizeof key, 0);
}

void T3DES::EncryptECB(const void* Indata, void* Outdata)
{
    CheckInitialized();
    uint8_t a[8], b[8];
    // Encrypt, decrypt, then encrypt, with schedules 0, 1 and 2; DecryptECB undoes the steps in
    // reverse order.
    EncryptBlock(KeyData[0], static_cast<const uint8_t*>(Indata), a);
    DecryptBlock(KeyData[1], a, b);
    EncryptBlock(KeyData[2], b, static_cast<uint8_t*>(Outdata));
    SecureFill(a, 8, 0);
    SecureFill(b, 8, 0);
}

void T3DES::DecryptECB(const void* Indata, void* Outdata)
{
    CheckInitialized();
    uint8_t a[8], b[8];
    DecryptBlock(KeyData[2], static_cast<const uint8_t*>(Indata), a);
    EncryptBlock(KeyData[1], a, b);
    DecryptBlock(KeyData[0], b, static_cast<uint8_t*>(Outdata));
    SecureFill(a, 8, 0);
    SecureFill(b, 8, 0);
}

bool T3DES::SelfTest()
{
    // Three-key known answer of NIST SP 800-67 (first block of its example).
    static const uint8_t key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                    0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
    static const uint8_t plain[8] = {0x54, 0x68, 0x65, 0x20, 0x71, 0x75, 0x66, 0x63};
    static const uint8_t expected[8] = {0xA8, 0x26, 0xFD, 0x8C, 0xE5, 0x3B, 0x85, 0x5F};
    // Uses a local cipher, so this object's state is untouched. Returns true only if both the
    // encryption and the decryption round trip match.
    T3DES cipher;
    cipher.Init(key, 192, nullptr);
    uint8_t block[8];
    cipher.EncryptECB(plain, block);
    const bool encrypted = std::memcmp(block, expected, 8) == 0;
    cipher.DecryptECB(block, block);
    const bool decrypted = std::memcmp(block, plain, 8) == 0;
    return encrypted && decrypted;
}
