/*
 * Implements MD5, SHA-1 and SHA-256 on the shared TBlockHash<Words> machinery. Feed buffers input
 * into 64-byte blocks and counts the bit length in two 32-bit words; each algorithm's Compress
 * folds a full block into CurrentHash and empties the buffer. Final pads, appends the length,
 * writes the state words out and burns. Calls must run Init, then Update, UpdateStr or
 * UpdateStream, then Final. Update or Final without Init throws EHash, and Final leaves the object
 * uninitialised until the next Init. Buffers, message schedules and state are overwritten with
 * SecureFill.
 */
#include "common/crypto/Hash.h"

#include <QIODevice>
#include <cstring>

#include "common/crypto/TextCodec.h"
#include "platform/core/AnsiCodePage.h"

// The writes go through a volatile pointer so the compiler cannot drop them as dead stores to
// memory about to be freed.
void SecureFill(void* Buffer, size_t Size, uint8_t Value)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(Buffer);
    while (Size--)
        *p++ = Value;
}

namespace {

const QString kNotInitialized = QStringLiteral("Hash not initialized");

// n must be 1 to 31; a shift by 32 is undefined. Every caller here passes such a constant.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Bytes 01 02 03 04 load as 0x04030201 here and as 0x01020304 with LoadBE.
inline uint32_t LoadLE(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t LoadBE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void StoreLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void StoreBE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Binds the class's static functions and a factory into one record; constexpr lets each Class
// object below be constinit.
template <class T>
constexpr THashClass MakeClass()
{
    return THashClass{&T::GetId, &T::GetAlgorithm, &T::GetHashSize, &T::SelfTest,
                      []() -> std::unique_ptr<THash> { return std::make_unique<T>(); }};
}

// Hashes two ANSI texts and compares the digests with the published results.
template <class T>
bool RunSelfTest(const char* text1, const char* hex1, const char* text2, const char* hex2)
{
    // fromHex accepts the lower-case expected digests; each check uses a fresh object, so the
    // second test does not depend on state left by the first.
    auto check = [](const char* text, const char* hex) {
        T hash;
        hash.Init();
        hash.UpdateStr(AnsiEncode(QString::fromLatin1(text)));
        return hash.FinalBytes() == QByteArray::fromHex(hex);
    };
    return check(text1, hex1) && check(text2, hex2);
}

} // namespace

constinit const THashClass THash::Class{&THash::GetId, &THash::GetAlgorithm, &THash::GetHashSize, &THash::SelfTest,
                              []() -> std::unique_ptr<THash> { return std::make_unique<THash>(); }};
constinit const THashClass TMD5::Class = MakeClass<TMD5>();
constinit const THashClass TSHA1::Class = MakeClass<TSHA1>();
constinit const THashClass TSHA256::Class = MakeClass<TSHA256>();

// --- THash -------------------------------------------------------------------------------------

void THash::UpdateStream(QIODevice& Stream, quint32 Size)
{
    // Size is read in 8192-byte chunks plus a remainder; 20000 gives two full reads and one of
    // 3616. A short read hashes only the bytes actually read, and only a negative result throws.
    constexpr quint32 kChunk = 8192;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    auto feed = [&](quint32 count) {
        const qint64 read = Stream.read(buffer.data(), count);
        if (read < 0)
            throw EStreamError(QStringLiteral("Stream read error"));
        Update(buffer.constData(), quint32(read));
    };
    for (quint32 i = 0; i < Size / kChunk; ++i)
        feed(kChunk);
    if (Size % kChunk != 0)
        feed(Size % kChunk);
    SecureFill(buffer.data(), size_t(buffer.size()), 0);
}

void THash::UpdateStr(const QByteArray& Str)
{
    Update(Str.constData(), quint32(Str.size()));
}

void THash::UpdateStr(const QString& Str)
{
    // The text is hashed as UTF-16LE, so the digest differs from that of the text's ANSI bytes
    // that CryptoServices hashes.
    QByteArray bytes = Utf16LEBytes(Str);
    UpdateStr(bytes);
    SecureFill(bytes.data(), size_t(bytes.size()), 0);
}

QByteArray THash::FinalBytes()
{
    const int size = HashSize();
    // HashSize is in bits, so 160 gives a 20-byte digest; a non-positive size gives an empty
    // digest.
    QByteArray digest(size > 0 ? size / 8 : 0, '\0');
    Final(digest.data());
    return digest;
}

// --- shared block machinery ----------------------------------------------------------------------

template <int Words>
void TBlockHash<Words>::AddLength(quint32 Size)
{
    // The product is formed in 64 bits, so 0x20000000 bytes gives 2^32 bits: low adds 0 and LenHi
    // gains 1.
    const uint64_t bits = uint64_t(Size) * 8;
    const uint32_t low = uint32_t(bits);
    LenHi += uint32_t(bits >> 32);
    LenLo += low;
    // After an unsigned add, a sum smaller than the addend means LenLo wrapped, so the carry goes
    // into LenHi.
    if (LenLo < low)
        ++LenHi;
}

template <int Words>
void TBlockHash<Words>::Feed(const void* Buffer, quint32 Size)
{
    if (!fInitialized)
        throw EHash(kNotInitialized);
    AddLength(Size);
    const uint8_t* p = static_cast<const uint8_t*>(Buffer);
    while (Size > 0) {
        // Each pass fills up to the end of the block: with Index 60 and Size 10 it copies 4,
        // compresses, then copies 6 into the fresh block.
        const quint32 take = std::min<quint32>(Size, 64 - Index);
        std::memcpy(HashBuffer + Index, p, take);
        Index += take;
        p += take;
        Size -= take;
        // Compress resets Index to 0, which is what lets the loop carry on into a new block.
        if (Index == 64)
            Compress();
    }
}

template <int Words>
void TBlockHash<Words>::Pad(bool BigEndianLength)
{
    // The 0x80 marker always fits, because Compress empties the buffer whenever it reaches 64. If
    // more than 56 bytes are then in use, there is no room for the 8-byte length, so the rest is
    // zeroed and an extra block is compressed. Index 55 becomes 56 and fits; Index 56 becomes 57
    // and needs the extra block.
    HashBuffer[Index++] = 0x80;
    if (Index > 56) {
        std::memset(HashBuffer + Index, 0, 64 - Index);
        Compress();
    }
    std::memset(HashBuffer + Index, 0, 56 - Index);
    // SHA takes the 64-bit length big-endian, high word first; MD5 takes it little-endian, low
    // word first.
    if (BigEndianLength) {
        StoreBE(HashBuffer + 56, LenHi);
        StoreBE(HashBuffer + 60, LenLo);
    } else {
        StoreLE(HashBuffer + 56, LenLo);
        StoreLE(HashBuffer + 60, LenHi);
    }
    Compress();
}

template <int Words>
void TBlockHash<Words>::Wipe()
{
    LenHi = 0;
    LenLo = 0;
    Index = 0;
    SecureFill(HashBuffer, sizeof HashBuffer, 0);
    SecureFill(CurrentHash, sizeof CurrentHash, 0);
    // Clearing the flag makes any later Update or Final throw until Init runs again.
    fInitialized = false;
}

// The member templates are defined only in this file, so the 4-, 5- and 8-word forms used by MD5,
// SHA-1 and SHA-256 are instantiated here.
template class TBlockHash<4>;
template class TBlockHash<5>;
template class TBlockHash<8>;

// --- MD5 (RFC 1321) ------------------------------------------------------------------------------

TMD5::~TMD5()
{
    // Final already burns, so only an object dropped mid-message still holds state to wipe.
    if (fInitialized)
        Burn();
}

bool TMD5::SelfTest()
{
    return RunSelfTest<TMD5>("abc", "900150983cd24fb0d6963f7d28e17f72",
                             "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b");
}

void TMD5::Init()
{
    // Burning first resets the length, Index and buffer, so calling Init mid-message discards
    // everything fed so far.
    Burn();
    CurrentHash[0] = 0x67452301;
    CurrentHash[1] = 0xefcdab89;
    CurrentHash[2] = 0x98badcfe;
    CurrentHash[3] = 0x10325476;
    fInitialized = true;
}

void TMD5::Burn() { Wipe(); }

void TMD5::Update(const void* Buffer, quint32 Size) { Feed(Buffer, Size); }

void TMD5::Final(void* Digest)
{
    if (!fInitialized)
        throw EHash(kNotInitialized);
    Pad(false);
    uint8_t* out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 4; ++i)
        StoreLE(out + 4 * i, CurrentHash[i]);
    // Final burns the state once the digest is written, so each digest needs its own Init.
    Burn();
}

void TMD5::Compress()
{
    static constexpr uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t M[16];
    for (int i = 0; i < 16; ++i)
        M[i] = LoadLE(HashBuffer + 4 * i);
    // Each round rotates the four registers: only b gets a new value, and the others shift along
    // one place.
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // g picks the message word for the round; for i = 17 it is (5*17+1) % 16 = 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + M[g], S[i]);
        a = t;
    }
    CurrentHash[0] += a;
    CurrentHash[1] += b;
    CurrentHash[2] += c;
    CurrentHash[3] += d;
    // M and the buffer hold copies of the message, so both are cleared after each block.
    SecureFill(M, sizeof M, 0);
    Index = 0;
    SecureFill(HashBuffer, sizeof HashBuffer, 0);
}

// --- SHA-1 (FIPS 180-4) --------------------------------------------------------------------------

TSHA1::~TSHA1()
{
    if (fInitialized)
        Burn();
}

bool TSHA1::SelfTest()
{
    return RunSelfTest<TSHA1>("abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
                              "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

void TSHA1::Init()
{
    Burn();
    CurrentHash[0] = 0x67452301;
    CurrentHash[1] = 0xefcdab89;
    CurrentHash[2] = 0x98badcfe;
    CurrentHash[3] = 0x10325476;
    CurrentHash[4] = 0xc3d2e1f0;
    fInitialized = true;
}

void TSHA1::Burn() { Wipe(); }

void TSHA1::Update(const void* Buffer, quint32 Size) { Feed(Buffer, Size); }

void TSHA1::Final(void* Digest)
{
    if (!fInitialized)
        throw EHash(kNotInitialized);
    Pad(true);
    uint8_t* out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 5; ++i)
        StoreBE(out + 4 * i, CurrentHash[i]);
    Burn();
}

void TSHA1::Compress()
{
    uint32_t W[80];
    for (int i = 0; i < 16; ++i)
        W[i] = LoadBE(HashBuffer + 4 * i);
    // The 16 big-endian words are expanded to 80, each the one-bit rotation of an XOR of four
    // earlier words.
    for (int i = 16; i < 80; ++i)
        W[i] = rotl(W[i - 3] ^ W[i - 8] ^ W[i - 14] ^ W[i - 16], 1);
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3], e = CurrentHash[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        // t is computed before the registers shift, because it reads a and e, which the shift
        // overwrites.
        const uint32_t t = rotl(a, 5) + f + e + k + W[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    CurrentHash[0] += a;
    CurrentHash[1] += b;
    CurrentHash[2] += c;
    CurrentHash[3] += d;
    CurrentHash[4] += e;
    SecureFill(W, sizeof W, 0);
    Index = 0;
    SecureFill(HashBuffer, sizeof HashBuffer, 0);
}

// --- SHA-256 (FIPS 180-4) ------------------------------------------------------------------------

TSHA256::~TSHA256()
{
    if (fInitialized)
        Burn();
}

bool TSHA256::SelfTest()
{
    return RunSelfTest<TSHA256>("abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

void TSHA256::Init()
{
    Burn();
    static constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(CurrentHash, H0, sizeof H0);
    fInitialized = true;
}

void TSHA256::Burn() { Wipe(); }

void TSHA256::Update(const void* Buffer, quint32 Size) { Feed(Buffer, Size); }

void TSHA256::Final(void* Digest)
{
    if (!fInitialized)
        throw EHash(kNotInitialized);
    Pad(true);
    uint8_t* out = static_cast<uint8_t*>(Digest);
    for (int i = 0; i < 8; ++i)
        StoreBE(out + 4 * i, CurrentHash[i]);
    Burn();
}

void TSHA256::Compress()
{
    static constexpr uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t W[64];
    for (int i = 0; i < 16; ++i)
        W[i] = LoadBE(HashBuffer + 4 * i);
    // Words 16 to 63 mix four earlier words through the two sigma functions; additions wrap modulo
    // 2^32.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(W[i - 15], 7) ^ rotr(W[i - 15], 18) ^ (W[i - 15] >> 3);
        const uint32_t s1 = rotr(W[i - 2], 17) ^ rotr(W[i - 2], 19) ^ (W[i - 2] >> 10);
        W[i] = W[i - 16] + s0 + W[i - 7] + s1;
    }
    uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3];
    uint32_t e = CurrentHash[4], f = CurrentHash[5], g = CurrentHash[6], h = CurrentHash[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + K[i] + W[i];
        const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        // e and a both take t1, so it is computed before the registers shift.
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    CurrentHash[0] += a;
    CurrentHash[1] += b;
    CurrentHash[2] += c;
    CurrentHash[3] += d;
    CurrentHash[4] += e;
    CurrentHash[5] += f;
    CurrentHash[6] += g;
    CurrentHash[7] += h;
    SecureFill(W, sizeof W, 0);
    Index = 0;
    SecureFill(HashBuffer, sizeof HashBuffer, 0);
}
