// Triple DES and its chaining modes against published answers and openssl enc.
#include <QBuffer>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

#include "Oracle.h"
#include "common/crypto/Cipher.h"
#include "common/crypto/TextCodec.h"

namespace {

// These are the three-key test key and the 8-byte vector shared by the mode tests. The key is the
// same as in the first published rows below.
const QByteArray kKey3 = QByteArray::fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
const QByteArray kIV = QByteArray::fromHex("1234567890ABCDEF");

// Makes and keys a cipher from raw bytes. The bit size is the byte count times 8, so 24 bytes give
// 192 and 16 bytes give 128. An empty iv passes nullptr, which leaves the cipher to set its own
// vector (see VectorAndRegister).
std::unique_ptr<T3DES> Keyed(const QByteArray& key, const QByteArray& iv = QByteArray())
{
    auto cipher = std::make_unique<T3DES>();
    cipher->Init(key.constData(), quint32(key.size() * 8), iv.isEmpty() ? nullptr : iv.constData());
    return cipher;
}

// Runs single-block ECB over each whole 8-byte block. Bytes of a trailing partial block stay zero
// in the output, so callers pass multiples of 8.
QByteArray Ecb(T3DES& cipher, const QByteArray& data, bool decrypt = false)
{
    QByteArray out(data.size(), '\0');
    for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
        if (decrypt)
            cipher.DecryptECB(data.constData() + i, out.data() + i);
        else
            cipher.EncryptECB(data.constData() + i, out.data() + i);
    }
    return out;
}

using TModeFn = void (TBlockCipher::*)(const void*, void*, quint32);

// Calls one mode member through a member pointer, with an output the same size as the input. The
// register state left in the cipher carries into the next call.
QByteArray Crypt(TBlockCipher& cipher, TModeFn fn, const QByteArray& data)
{
    QByteArray out(data.size(), '\0');
    (cipher.*fn)(data.constData(), out.data(), quint32(data.size()));
    return out;
}

} // namespace

TEST(Cipher, ClassValuesAndSelfTest)
{
    // Each static class value has a virtual counterpart, reached here through the base reference.
    // The bases answer -1, an empty name or false, and TBlockCipher64 fixes the block at 64 bits.
    EXPECT_EQ(T3DES::GetId(), 24);
    EXPECT_EQ(T3DES::GetAlgorithm(), QStringLiteral("3DES"));
    EXPECT_EQ(T3DES::GetMaxKeySize(), 192);
    EXPECT_EQ(T3DES::GetBlockSize(), 64);
    EXPECT_TRUE(T3DES::SelfTest());
    T3DES cipher;
    TBlockCipher& block = cipher;
    EXPECT_EQ(block.Id(), 24);
    EXPECT_EQ(block.Algorithm(), QStringLiteral("3DES"));
    EXPECT_EQ(block.MaxKeySize(), 192);
    EXPECT_EQ(block.BlockSize(), 64);
    // A fresh cipher starts in CBC mode with no key.
    EXPECT_EQ(block.CipherMode(), cmCBC);
    EXPECT_FALSE(block.Initialized());
    EXPECT_EQ(TCipher::GetId(), -1);
    EXPECT_EQ(TCipher::GetMaxKeySize(), -1);
    EXPECT_EQ(TCipher::GetAlgorithm(), QString());
    EXPECT_FALSE(TCipher::SelfTest());
    EXPECT_EQ(TBlockCipher::GetBlockSize(), -1);
    EXPECT_EQ(TBlockCipher64::GetBlockSize(), 64);
}

TEST(Cipher, PublishedBlocks)
{
    const struct {
        const char* Key;
        const char* Plain;
        const char* Cipher;
    } cases[] = {
        // NIST SP 800-67 example, three keys.
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663", "A826FD8CE53B855F"},
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "6B2062726F776E20", "CCE21C8112256FE6"},
        {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "666F78206A756D70", "68D5C05DD9B6B900"},
        // Single DES (all three keys equal): the classic "Now is t" answer and a FIPS 81 block.
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
        // The parity bits of the key are ignored.
        {"0022446688AACCEE0022446688AACCEE0022446688AACCEE", "4E6F772069732074", "3FA40E8A984D4815"},
    };
    // Each row uses a fresh cipher and is checked both ways: encrypting gives the upper-case hex
    // answer, and decrypting that answer gives the plain block back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Plain);
        auto cipher = Keyed(QByteArray::fromHex(c.Key));
        const QByteArray plain = QByteArray::fromHex(c.Plain);
        EXPECT_EQ(Ecb(*cipher, plain).toHex().toUpper(), QByteArray(c.Cipher));
        EXPECT_EQ(Ecb(*cipher, QByteArray::fromHex(c.Cipher), true), plain);
    }
}

TEST(Cipher, EcbMatchesOpenSslForThreeAndTwoKeys)
{
    // The data is 512 bytes, or 64 blocks. Keys from three seeds guard against an answer that fits
    // only one key.
    const QByteArray data = TestBytes(8 * 64, 7);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const QByteArray key = TestBytes(24, seed * 31);
        SCOPED_TRACE(key.toHex().toStdString());
        auto three = Keyed(key);
        // des-ede3 with no vector is openssl's ECB form, compared over all 64 blocks at once.
        EXPECT_EQ(Ecb(*three, data), OpenSslEnc(QStringLiteral("des-ede3"), key, {}, data));
        // 128 bits: two-key Triple DES, K3 = K1.
        auto two = Keyed(key.left(16));
        EXPECT_EQ(Ecb(*two, data), OpenSslEnc(QStringLiteral("des-ede"), key.left(16), {}, data));
        // Decrypting the encryption returns the data, so the two-key schedule also inverts.
        EXPECT_EQ(Ecb(*two, Ecb(*two, data), true), data);
    }
}

TEST(Cipher, KeySizesBelowFullAreZeroFilled)
{
    // 160 bits: K3 is the last four key bytes and four zero bytes.
    const QByteArray key = TestBytes(20, 5);
    auto cipher = Keyed(key);
    const QByteArray data = TestBytes(64, 9);
    // The expected key is the same 20 bytes padded to 24 with zeros.
    EXPECT_EQ(Ecb(*cipher, data), OpenSslEnc(QStringLiteral("des-ede3"), key + QByteArray(4, '\0'), {}, data));
}

TEST(Cipher, InvalidKeySizes)
{
    const QByteArray key(24, 'k');
    // The rejected sizes are 0, sizes that are not a multiple of 4 (3 and 62), and sizes over the
    // 192-bit maximum (196 and 256).
    for (quint32 bits : {0u, 3u, 62u, 196u, 256u}) {
        SCOPED_TRACE(bits);
        T3DES cipher;
        try {
            cipher.Init(key.constData(), bits, nullptr);
            FAIL() << "accepted";
        } catch (const ECipher& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid key size"));
        }
        // A refused key leaves the cipher without one.
        EXPECT_FALSE(cipher.Initialized());
    }
    // A failed re-key leaves no usable key behind.
    auto cipher = Keyed(key);
    EXPECT_THROW(cipher->Init(key.constData(), 0, nullptr), ECipher);
    EXPECT_FALSE(cipher->Initialized());
    // Multiples of 4 bits up to the maximum are accepted.
    for (quint32 bits : {4u, 64u, 100u, 128u, 192u})
        EXPECT_NO_THROW(cipher->Init(key.constData(), bits, nullptr)) << bits;
}

TEST(Cipher, EverythingNeedsAKey)
{
    T3DES cipher;
    uint8_t buf[16] = {};
    // Every mode, the vector calls and the string form must throw EBlockCipher when there is no
    // key. The zeroed buffer only gives each call valid memory.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"EncryptECB", [&] { cipher.EncryptECB(buf, buf); }},
        {"DecryptECB", [&] { cipher.DecryptECB(buf, buf); }},
        {"SetIV", [&] { cipher.SetIV(buf); }},
        {"GetIV", [&] { cipher.GetIV(buf); }},
        {"Reset", [&] { cipher.Reset(); }},
        {"CBC", [&] { cipher.EncryptCBC(buf, buf, 16); }},
        {"CBC-d", [&] { cipher.DecryptCBC(buf, buf, 16); }},
        {"CFB8", [&] { cipher.EncryptCFB8bit(buf, buf, 16); }},
        {"CFB8-d", [&] { cipher.DecryptCFB8bit(buf, buf, 16); }},
        {"CFB", [&] { cipher.EncryptCFBblock(buf, buf, 16); }},
        {"CFB-d", [&] { cipher.DecryptCFBblock(buf, buf, 16); }},
        {"OFB", [&] { cipher.EncryptOFB(buf, buf, 16); }},
        {"OFB-d", [&] { cipher.DecryptOFB(buf, buf, 16); }},
        {"CTR", [&] { cipher.EncryptCTR(buf, buf, 16); }},
        {"CTR-d", [&] { cipher.DecryptCTR(buf, buf, 16); }},
        {"Encrypt", [&] { cipher.Encrypt(buf, buf, 16); }},
        {"EncryptString", [&] { cipher.EncryptString(QStringLiteral("x")); }},
    };
    // Round 0 uses the fresh cipher. Round 1 repeats every call after keying and then Burn, which
    // must drop the key.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            try {
                call();
                FAIL() << "ran without a key";
            } catch (const EBlockCipher& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Cipher not initialized"));
            }
        }
        // The same after Burn of a keyed cipher.
        cipher.Init(kKey3.constData(), 192, nullptr);
        cipher.Burn();
        EXPECT_FALSE(cipher.Initialized());
    }
}

// Each mode against openssl, in one call, in pieces that keep the register across calls, and in place.
TEST(Cipher, ModesMatchOpenSsl)
{
    // Each mode has a piece length: 16 is two CBC blocks, 3 splits CFB-8 inside a block, 8 is one
    // CFB block and 24 is three OFB blocks. With the odd sizes, the pieces therefore end both on
    // and off block edges.
    const struct {
        const char* Name;
        const char* OpenSsl;
        TModeFn Encrypt;
        TModeFn Decrypt;
        int Piece; // a split that must not change the result
    } modes[] = {
        {"CBC", "des-ede3-cbc", &TBlockCipher::EncryptCBC, &TBlockCipher::DecryptCBC, 16},
        {"CFB8", "des-ede3-cfb8", &TBlockCipher::EncryptCFB8bit, &TBlockCipher::DecryptCFB8bit, 3},
        {"CFB", "des-ede3-cfb", &TBlockCipher::EncryptCFBblock, &TBlockCipher::DecryptCFBblock, 8},
        {"OFB", "des-ede3-ofb", &TBlockCipher::EncryptOFB, &TBlockCipher::DecryptOFB, 24},
    };
    for (const auto& m : modes) {
        // CBC's own final-part rule is not the standard's, so openssl sees whole blocks only.
        const int sizes[] = {0, 8, 64, 1, 13, 70};
        for (int size : sizes) {
            if (QByteArray(m.Name) == "CBC" && size % 8 != 0)
                continue;
            SCOPED_TRACE(std::string(m.Name) + " size " + std::to_string(size));
            const QByteArray plain = TestBytes(size, unsigned(size) + 3);
            const QByteArray expected = OpenSslEnc(QString::fromLatin1(m.OpenSsl), kKey3, kIV, plain);
            auto cipher = Keyed(kKey3, kIV);
            EXPECT_EQ(Crypt(*cipher, m.Encrypt, plain).toHex(), expected.toHex());

            // Reset returns the register to the vector. The pieces then continue from the register
            // each call leaves. For CFB-8, size 13 runs as 3, 3, 3, 3 and 1 bytes and must still
            // equal the one-call result; for OFB, size 70 runs as 24, 24 and 22.
            cipher->Reset();
            QByteArray pieces;
            for (int pos = 0; pos < size; pos += m.Piece)
                pieces += Crypt(*cipher, m.Encrypt, plain.mid(pos, m.Piece));
            EXPECT_EQ(pieces.toHex(), expected.toHex());

            cipher->Reset();
            // In place means the same buffer is both input and output.
            QByteArray inPlace = plain;
            (cipher.get()->*m.Encrypt)(inPlace.constData(), inPlace.data(), quint32(size));
            EXPECT_EQ(inPlace, expected);
            // Reset again so the decryption starts from the vector, as the encryption did.
            cipher->Reset();
            (cipher.get()->*m.Decrypt)(inPlace.constData(), inPlace.data(), quint32(size));
            EXPECT_EQ(inPlace, plain);
        }
    }
}

// These sizes all end in a partial block, where the cipher uses its own rule. Only the whole
// blocks can be compared with openssl, and decryption must undo the entire output.
TEST(Cipher, CbcFinalPartRoundTrips)
{
    for (int size : {1, 7, 9, 15, 17}) {
        SCOPED_TRACE(size);
        const QByteArray plain = TestBytes(size, 11);
        auto cipher = Keyed(kKey3, kIV);
        const QByteArray encrypted = Crypt(*cipher, &TBlockCipher::EncryptCBC, plain);
        // The whole blocks are standard CBC.
        const int whole = size / 8 * 8;
        // For 17 bytes whole is 16, so two blocks are compared; for 7 it is 0, so both sides are
        // empty.
        EXPECT_EQ(encrypted.left(whole), OpenSslEnc(QStringLiteral("des-ede3-cbc"), kKey3, kIV, plain.left(whole)));
        cipher->Reset();
        EXPECT_EQ(Crypt(*cipher, &TBlockCipher::DecryptCBC, encrypted), plain);
    }
}

TEST(Cipher, CounterModeIsBigEndianAndWraps)
{
    // The starts are zero, one below a carry into the next byte, a carry through seven bytes, and
    // the all-ones value that wraps.
    const QByteArray starts[] = {QByteArray::fromHex("0000000000000000"), QByteArray::fromHex("00000000000000FE"),
                                 QByteArray::fromHex("01FFFFFFFFFFFFFF"), QByteArray::fromHex("FFFFFFFFFFFFFFFF")};
    for (const QByteArray& start : starts) {
        SCOPED_TRACE(start.toHex().toStdString());
        // Counter blocks written out by hand, encrypted by openssl's ECB.
        QByteArray counters;
        // The start is read big-endian into 64 bits, and four counters are written back
        // big-endian. The quint64 increment wraps the all-ones start to zero. For the FE start the
        // counters end in FE, FF, 0100 and 0101, so the carry must reach the next byte.
        quint64 value = 0;
        for (char b : start)
            value = (value << 8) | uchar(b);
        for (int i = 0; i < 4; ++i, ++value)
            for (int b = 7; b >= 0; --b)
                counters.append(char(value >> (8 * b)));
        const QByteArray stream = OpenSslEnc(QStringLiteral("des-ede3"), kKey3, {}, counters);
        const QByteArray plain = TestBytes(29, 2);
        QByteArray expected = plain;
        // 29 bytes need four counter blocks, since 29 rounds up to 32. The expected output is the
        // keystream XORed with the plain bytes.
        for (int i = 0; i < plain.size(); ++i)
            expected[i] = char(plain[i] ^ stream[i]);

        auto cipher = Keyed(kKey3, start);
        EXPECT_EQ(Crypt(*cipher, &TBlockCipher::EncryptCTR, plain).toHex(), expected.toHex());
        // Four blocks used: the register moved on by four, wrapping at the top.
        QByteArray next(8, '\0'), after;
        // The loop left value at start plus four, wrapped, which is the register expected after
        // four blocks.
        cipher->GetIV(next.data());
        for (int b = 7; b >= 0; --b)
            after.append(char(value >> (8 * b)));
        EXPECT_EQ(next.toHex(), after.toHex());
        cipher->Reset();
        // Decryption is the same XOR with the same counters, so after Reset it returns the plain
        // bytes.
        EXPECT_EQ(Crypt(*cipher, &TBlockCipher::DecryptCTR, expected), plain);
    }
}

TEST(Cipher, DispatchFollowsCipherMode)
{
    const QByteArray plain = TestBytes(40, 4);
    const struct {
        TCipherMode Mode;
        TModeFn Fn;
    } cases[] = {{cmCBC, &TBlockCipher::EncryptCBC},
                 {cmCFB8bit, &TBlockCipher::EncryptCFB8bit},
                 {cmCFBblock, &TBlockCipher::EncryptCFBblock},
                 {cmOFB, &TBlockCipher::EncryptOFB},
                 {cmCTR, &TBlockCipher::EncryptCTR}};
    // For each mode, Encrypt after SetCipherMode must match the direct mode call, and Decrypt must
    // undo it. The 40 bytes are five whole blocks, so CBC needs no final-part rule here.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        auto cipher = Keyed(kKey3, kIV);
        const QByteArray direct = Crypt(*cipher, c.Fn, plain);
        cipher->Reset();
        cipher->SetCipherMode(c.Mode);
        QByteArray viaEncrypt(plain.size(), '\0');
        cipher->Encrypt(plain.constData(), viaEncrypt.data(), quint32(plain.size()));
        EXPECT_EQ(viaEncrypt, direct);
        cipher->Reset();
        QByteArray back(plain.size(), '\0');
        cipher->Decrypt(viaEncrypt.constData(), back.data(), quint32(back.size()));
        EXPECT_EQ(back, plain);
    }
}

TEST(Cipher, VectorAndRegister)
{
    // Without a vector, the vector is the encrypted zero block.
    auto cipher = Keyed(kKey3);
    QByteArray iv(8, '\0');
    cipher->GetIV(iv.data());
    // The expected vector is the zero block encrypted in ECB under the same key.
    EXPECT_EQ(iv, OpenSslEnc(QStringLiteral("des-ede3"), kKey3, {}, QByteArray(8, '\0')));

    // After three CFB-8 bytes the register is the last eight of vector + cipher bytes.
    const QByteArray cipherBytes = Crypt(*cipher, &TBlockCipher::EncryptCFB8bit, "abc");
    QByteArray reg(8, '\0');
    cipher->GetIV(reg.data());
    // CFB-8 shifts one cipher byte into the 8-byte register per byte. After three bytes the
    // register holds the last five vector bytes followed by the three cipher bytes.
    EXPECT_EQ(reg, (iv + cipherBytes).right(8));

    // Reset goes back to the vector; SetIV sets a new one and resets.
    cipher->Reset();
    cipher->GetIV(reg.data());
    EXPECT_EQ(reg, iv);
    cipher->SetIV(kIV.constData());
    cipher->GetIV(reg.data());
    EXPECT_EQ(reg, kIV);
    // Matching openssl with the new vector shows that SetIV took effect.
    EXPECT_EQ(Crypt(*cipher, &TBlockCipher::EncryptCFB8bit, "abc"),
              OpenSslEnc(QStringLiteral("des-ede3-cfb8"), kKey3, kIV, "abc"));
}

TEST(Cipher, KeyFromDigest)
{
    const QByteArray key = "service key 16 b";
    // The digest is cut to the key size. SHA-1's 20 bytes are padded with four zeros, as in the
    // 160-bit case above. SHA-256's 32 bytes are cut to 24. MD5's 16 bytes give a two-key cipher.
    const struct {
        const THashClass* Hash;
        const char* Name;
        int Bytes;      // key bytes taken from the digest
        const char* Oracle; // openssl cipher of that key
    } cases[] = {
        {&TSHA1::Class, "sha1", 20, "des-ede3"},
        {&TSHA256::Class, "sha256", 24, "des-ede3"},
        {&TMD5::Class, "md5", 16, "des-ede"},
    };
    const QByteArray data = TestBytes(32, 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray material = OpenSslDigest(QString::fromLatin1(c.Name), key).left(c.Bytes);
        if (c.Bytes == 20)
            material += QByteArray(4, '\0');
        T3DES cipher;
        // InitStr hashes the key and keys the cipher with the digest. With no vector given, the
        // vector is the key's encryption of the zero block, as the check below expects.
        cipher.InitStr(key, *c.Hash);
        EXPECT_TRUE(cipher.Initialized());
        EXPECT_EQ(Ecb(cipher, data), OpenSslEnc(QString::fromLatin1(c.Oracle), material, {}, data));
        QByteArray iv(8, '\0');
        cipher.GetIV(iv.data());
        EXPECT_EQ(iv, OpenSslEnc(QString::fromLatin1(c.Oracle), material, {}, QByteArray(8, '\0')));
    }
    // A text key is hashed as its UTF-16LE units.
    T3DES fromText, fromUnits;
    fromText.InitStr(QStringLiteral("clave"), TSHA1::Class);
    // The same five characters as UTF-16LE units: each ASCII byte followed by a zero byte, 10
    // bytes in all.
    fromUnits.InitStr(QByteArray("c\0l\0a\0v\0e\0", 10), TSHA1::Class);
    EXPECT_EQ(Ecb(fromText, data), Ecb(fromUnits, data));

}

// Each failure of the key set-up says its own cause; only a failed allocation speaks of memory.
TEST(Cipher, KeyFromDigestFailuresSayTheirCause)
{
    // A hash whose Final always throws its own EHash, to show that the error passes through
    // unchanged.
    struct TFailingHash : THash {
        void Final(void*) override { throw EHash(QStringLiteral("Hash not initialized")); }
    };
    // Hash classes are built from function tables. One has a 6-bit digest, one has a factory that
    // throws bad_alloc, and one makes the failing hash. 160 bits is a digest size the cipher
    // accepts.
    static const THashClass sixBits = {THash::GetId, THash::GetAlgorithm, [] { return 6; }, THash::SelfTest,
                                       [] { return std::unique_ptr<THash>(new THash()); }};
    static const THashClass noMemory = {THash::GetId, THash::GetAlgorithm, [] { return 160; }, THash::SelfTest,
                                        []() -> std::unique_ptr<THash> { throw std::bad_alloc(); }};
    static const THashClass failing = {THash::GetId, THash::GetAlgorithm, [] { return 160; }, THash::SelfTest,
                                       [] { return std::unique_ptr<THash>(new TFailingHash()); }};
    // The base THash class yields "Invalid hash size". 6 bits is not a multiple of 4, so the
    // cipher refuses it. bad_alloc becomes an ECipher with a memory message. The hash's own EHash
    // keeps its class and its text.
    const struct {
        const char* Name;
        const THashClass* Hash;
        const char* Class;
        const char* Message;
    } cases[] = {
        {"no size", &THash::Class, "ECipher", "Invalid hash size"},
        {"a key size the cipher refuses", &sixBits, "ECipher", "Invalid key size"},
        {"no memory", &noMemory, "ECipher", "Unable to allocate sufficient memory for hash digest"},
        {"the hash's own error", &failing, "EHash", "Hash not initialized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        T3DES cipher;
        try {
            cipher.InitStr(QByteArray("service key 16 b"), *c.Hash);
            FAIL() << "accepted";
        } catch (const Exception& e) {
            EXPECT_EQ(e.ClassName(), QLatin1String(c.Class));
            EXPECT_EQ(e.Message(), QLatin1String(c.Message));
        }
        // No failure may leave a partly set key behind.
        EXPECT_FALSE(cipher.Initialized());
    }
}

TEST(Cipher, StringForms)
{
    // Bytes: the CFB-8 cipher bytes in Base64 lines of 76 characters, whatever the mode.
    const QByteArray plain = TestBytes(200, 6);
    auto cipher = Keyed(kKey3);
    cipher->SetCipherMode(cmOFB);
    // The mode is OFB, yet EncryptString gives CFB-8 bytes under the vector derived from the zero
    // block, as the expected value shows.
    const QByteArray text = cipher->EncryptString(plain);
    const QByteArray cfb8 = OpenSslEnc(QStringLiteral("des-ede3-cfb8"), kKey3, Ecb(*cipher, QByteArray(8, '\0')), plain);
    const QList<QByteArray> lines = text.split('\n');
    // 200 bytes give 268 Base64 characters, ceil(200/3) times 4, split as 76, 76, 76 and 40, so
    // there are four lines. The lines are joined by CR LF, so the first line is 77 bytes before
    // its LF.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].size(), 77);
    EXPECT_TRUE(lines[0].endsWith('\r'));
    // Removing the CR LF pairs and decoding gives the raw CFB-8 bytes.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(text).replace("\r\n", "")), cfb8);
    cipher->Reset();
    EXPECT_EQ(cipher->DecryptString(text), plain);

    // The base class's forms follow the mode instead.
    cipher->Reset();
    // The qualified calls skip the override and reach TCipher's forms, which follow the OFB mode
    // set above.
    const QByteArray ofbText = cipher->TCipher::EncryptString(plain);
    cipher->Reset();
    EXPECT_EQ(QByteArray::fromBase64(QByteArray(ofbText).replace("\r\n", "")),
              Crypt(*cipher, &TBlockCipher::EncryptOFB, plain));
    cipher->Reset();
    EXPECT_EQ(cipher->TCipher::DecryptString(ofbText), plain);
}

TEST(Cipher, TextFormRoundTripsAnyCodeUnits)
{
    // The texts are empty, accented Latin, characters outside the BMP, lone surrogates and a long
    // run. Each must come back exactly.
    const QString texts[] = {
        QString(),
        QStringLiteral("contraseña Árbol €"),
        QStringLiteral("😀 emoji and CJK 漢字"),
        QString(QChar(0xD800)) + QStringLiteral("lone surrogates") + QChar(0xDFFF),
        QString(500, QChar(u'x')),
    };
    for (const QString& text : texts) {
        auto cipher = Keyed(kKey3);
        const QString encrypted = cipher->EncryptString(text);
        cipher->Reset();
        EXPECT_EQ(cipher->DecryptString(encrypted), text);
    }
    // The cipher units are arbitrary: scan texts until some cipher text holds unpaired surrogates,
    // which plain UTF-8 would have replaced.
    int withSurrogates = 0;
    for (unsigned seed = 0; seed < 40; ++seed) {
        // The input is the hex text of 24 seeded bytes: 48 ASCII characters.
        const QString text = QString::fromLatin1(TestBytes(24, seed + 100).toHex());
        auto cipher = Keyed(kKey3);
        const QString encrypted = cipher->EncryptString(text);
        // The string form is Base64 over WTF-8. Decoding both layers gives the cipher's raw UTF-16
        // units, which may include unpaired surrogates.
        const QByteArray utf8 = QByteArray::fromBase64(encrypted.toLatin1().replace("\r\n", ""));
        const QString cipherText = Wtf8Decode(utf8);
        bool lone = false;
        for (qsizetype i = 0; i < cipherText.size(); ++i)
            if (cipherText.at(i).isSurrogate())
                lone = true;
        withSurrogates += lone;
        if (!lone) {
            // Without lone surrogates, WTF-8 and UTF-8 agree byte for byte.
            EXPECT_EQ(utf8, cipherText.toUtf8()) << "well-formed cipher text is plain UTF-8";
        }
        cipher->Reset();
        EXPECT_EQ(cipher->DecryptString(encrypted), text);
    }
    // At least one of the 40 seeds must produce a lone surrogate, so that the surrogate path is
    // exercised.
    EXPECT_GT(withSurrogates, 0);
}

TEST(Cipher, TextCodecKeepsSurrogates)
{
    const QString wellFormed = QStringLiteral("aé€😀");
    // Well-formed text has the same bytes in WTF-8 as in UTF-8.
    EXPECT_EQ(Wtf8Encode(wellFormed), wellFormed.toUtf8());
    EXPECT_EQ(Wtf8Decode(wellFormed.toUtf8()), wellFormed);
    const QString lone = QString(QChar(0xDC00)) + QChar(u'a') + QChar(0xD83D);
    // Each lone surrogate gets its own three-byte form, and the result decodes back to the same
    // units.
    EXPECT_EQ(Wtf8Encode(lone), QByteArray("\xED\xB0\x80" "a" "\xED\xA0\xBD"));
    EXPECT_EQ(Wtf8Decode(Wtf8Encode(lone)), lone);
    // Damaged bytes decode without failing.
    EXPECT_EQ(Wtf8Decode(QByteArray("\xC3", 1)), QString(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(Wtf8Decode(QByteArray("\xFF" "b")), QString(QChar(QChar::ReplacementCharacter)) + QChar(u'b'));
}

TEST(Cipher, StreamsPassThroughInChunks)
{
    // The sizes run from empty to past 8192 bytes. In CFB-8 mode the streamed output must equal a
    // single openssl pass, so where the reads split the data must not change the bytes.
    for (int size : {0, 100, 8192, 8193, 20000}) {
        SCOPED_TRACE(size);
        const QByteArray plain = TestBytes(size, 12);
        auto cipher = Keyed(kKey3, kIV);
        cipher->SetCipherMode(cmCFB8bit);
        QBuffer in, out;
        in.setData(plain);
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        // The return value is the number of bytes processed, here the full size.
        EXPECT_EQ(cipher->EncryptStream(in, out, quint32(size)), quint32(size));
        EXPECT_EQ(out.data(), OpenSslEnc(QStringLiteral("des-ede3-cfb8"), kKey3, kIV, plain));

        cipher->Reset();
        QBuffer back, clear;
        back.setData(out.data());
        back.open(QIODevice::ReadOnly);
        clear.open(QIODevice::WriteOnly);
        EXPECT_EQ(cipher->DecryptStream(back, clear, quint32(size)), quint32(size));
        EXPECT_EQ(clear.data(), plain);
    }
    // A short stream: the result counts what was read.
    auto cipher = Keyed(kKey3, kIV);
    QBuffer in, out;
    in.setData(TestBytes(10));
    in.open(QIODevice::ReadOnly);
    out.open(QIODevice::WriteOnly);
    EXPECT_EQ(cipher->EncryptStream(in, out, 9000), 10u);
    EXPECT_EQ(out.data().size(), 10);
}
