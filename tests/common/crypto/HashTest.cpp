// The digests against published answers and openssl dgst, and their class contract.
#include <QBuffer>
#include <gtest/gtest.h>

#include "Oracle.h"
#include "common/crypto/Hash.h"
#include "platform/core/AnsiCodePage.h"

namespace {

// One row per concrete digest: its class object, the id and algorithm name the class must report,
// the digest length in bits, and the name openssl dgst knows it by, so each loop below checks
// every class against its own expected values and the oracle.
struct THashCase {
    const THashClass* Class;
    int Id;
    const char* Algorithm;
    // In bits; FinalBytes returns this divided by eight bytes, e.g. 128 gives 16 for MD5.
    int HashSize;
    const char* OpenSslName;
};

const THashCase kHashes[] = {
    {&TMD5::Class, 16, "MD5", 128, "md5"},
    {&TSHA1::Class, 2, "SHA1", 160, "sha1"},
    {&TSHA256::Class, 28, "SHA256", 256, "sha256"},
};

// One-shot digest through the class factory: Init, the whole array in one UpdateStr call, then
// FinalBytes. The piecewise and stream tests compare against it.
QByteArray Digest(const THashClass& cls, const QByteArray& data)
{
    auto hash = cls.Create();
    hash->Init();
    hash->UpdateStr(data);
    return hash->FinalBytes();
}

} // namespace

// Init turns Initialized on and FinalBytes turns it off again, so a digest is usable only between
// the two. The abstract base class reports -1, an empty name and a failing self-test.
TEST(Hash, ClassContract)
{
    for (const THashCase& c : kHashes) {
        SCOPED_TRACE(c.Algorithm);
        EXPECT_EQ(c.Class->GetId(), c.Id);
        EXPECT_EQ(c.Class->GetAlgorithm(), QString::fromLatin1(c.Algorithm));
        EXPECT_EQ(c.Class->GetHashSize(), c.HashSize);
        EXPECT_TRUE(c.Class->SelfTest());
        auto hash = c.Class->Create();
        EXPECT_EQ(hash->Id(), c.Id);
        EXPECT_EQ(hash->Algorithm(), QString::fromLatin1(c.Algorithm));
        EXPECT_EQ(hash->HashSize(), c.HashSize);
        EXPECT_FALSE(hash->Initialized());
        hash->Init();
        EXPECT_TRUE(hash->Initialized());
        // Finalising right after Init digests empty input; its length must be HashSize/8 bytes,
        // e.g. 20 for SHA1's 160 bits.
        EXPECT_EQ(hash->FinalBytes().size(), c.HashSize / 8);
        EXPECT_FALSE(hash->Initialized());
    }
    // The base class is checked apart because it has no digest to compare, which is why it is not
    // in kHashes.
    EXPECT_EQ(THash::Class.GetId(), -1);
    EXPECT_EQ(THash::Class.GetAlgorithm(), QString());
    EXPECT_EQ(THash::Class.GetHashSize(), -1);
    EXPECT_FALSE(THash::Class.SelfTest());
}

TEST(Hash, PublishedAnswers)
{
    const struct {
        const THashClass* Class;
        QByteArray Input;
        const char* Hex;
    } cases[] = {
        {&TMD5::Class, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {&TMD5::Class, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {&TMD5::Class, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {&TSHA1::Class, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {&TSHA1::Class, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {&TSHA256::Class, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {&TSHA256::Class, "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input.toStdString());
        // Compared as lower-case hex because QByteArray::toHex writes lower-case digits.
        EXPECT_EQ(Digest(*c.Class, c.Input).toHex(), QByteArray(c.Hex));
    }
    // A million "a": many blocks through the same state.
    const QByteArray million(1000000, 'a');
    EXPECT_EQ(Digest(TSHA1::Class, million).toHex(), QByteArray("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
    EXPECT_EQ(Digest(TSHA256::Class, million).toHex(),
              QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}

// Lengths around the padding boundaries, fed at once, byte by byte and in uneven pieces.
TEST(Hash, MatchesOpenSslAcrossBlockBoundaries)
{
    // Lengths around the 64-byte block: 55 is the longest input whose 0x80 byte and 8-byte length
    // still fit in one final block, 56 and 57 force an extra padding block, and 63 to 65 and 119
    // to 129 straddle the end of one and two blocks.
    const int lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    for (const THashCase& c : kHashes) {
        for (int length : lengths) {
            SCOPED_TRACE(std::string(c.Algorithm) + " length " + std::to_string(length));
            // Seeding with the length gives every length different content, so a digest cannot
            // match another length's by accident.
            const QByteArray data = TestBytes(length, unsigned(length));
            const QByteArray expected = OpenSslDigest(QString::fromLatin1(c.OpenSslName), data);
            EXPECT_EQ(Digest(*c.Class, data).toHex(), expected.toHex());

            // Second pass, one byte per Update call, so the partial-block buffer is filled and
            // flushed on every call.
            auto hash = c.Class->Create();
            hash->Init();
            for (char byte : data)
                hash->Update(&byte, 1);
            EXPECT_EQ(hash->FinalBytes().toHex(), expected.toHex());

            // The third pass reuses the object after FinalBytes, so Init must reset every part of
            // the state.
            hash->Init();
            // Pieces follow piece*3%17+1 from 1, giving 1, 4, 13, 6, 2, 7, 5, 16, 15, and stay
            // between 1 and 17, so block edges fall at varying offsets. std::min trims the last
            // piece to what remains.
            for (int pos = 0, piece = 1; pos < length; pos += piece, piece = piece * 3 % 17 + 1)
                hash->Update(data.constData() + pos, quint32(std::min(piece, length - pos)));
            EXPECT_EQ(hash->FinalBytes().toHex(), expected.toHex());
        }
    }
}

// UpdateStr on a QString hashes its UTF-16 code units as bytes, not a Latin-1 or UTF-8 form of the
// text, so "abc" is hashed as six bytes.
TEST(Hash, TextIsHashedAsUtf16CodeUnits)
{
    TSHA256 hash;
    hash.Init();
    hash.UpdateStr(QStringLiteral("abc"));
    const QByteArray wide = hash.FinalBytes();
    EXPECT_EQ(wide, OpenSslDigest(QStringLiteral("sha256"), QByteArray("a\0b\0c\0", 6)));
    // The QByteArray overload takes the bytes as given, so the two overloads give different
    // digests for the same letters.
    EXPECT_NE(wide, Digest(TSHA256::Class, "abc"));

    // Characters beyond Latin-1 and surrogate pairs: the raw little-endian units.
    const QString text = QStringLiteral("ñ€😀");
    hash.Init();
    hash.UpdateStr(text);
    // The emoji is a surrogate pair: text.size() counts it as two units, so it contributes four
    // bytes.
    const QByteArray units(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(hash.FinalBytes(), OpenSslDigest(QStringLiteral("sha256"), units));
}

// Update before Init, a second Final and Update after Burn each throw EHash. Burn leaves the
// object uninitialized, just as Final does.
TEST(Hash, UseOutsideInitAndFinalIsRefused)
{
    for (const THashCase& c : kHashes) {
        SCOPED_TRACE(c.Algorithm);
        auto hash = c.Class->Create();
        QByteArray digest(c.HashSize / 8, '\0');
        // try/catch rather than EXPECT_THROW, so the exception's Message and ClassName can be
        // checked too.
        try {
            hash->Update("x", 1);
            FAIL() << "Update before Init";
        } catch (const EHash& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Hash not initialized"));
            EXPECT_EQ(e.ClassName(), QStringLiteral("EHash"));
        }
        hash->Init();
        // Final writes into a caller buffer, which was allocated above at HashSize/8 bytes.
        hash->Final(digest.data());
        EXPECT_THROW(hash->Final(digest.data()), EHash);
        hash->Init();
        hash->Update("x", 1);
        hash->Burn();
        EXPECT_FALSE(hash->Initialized());
        EXPECT_THROW(hash->Update("x", 1), EHash);

        // Init restarts a hash in progress.
        hash->Init();
        hash->Update("garbage", 7);
        hash->Init();
        hash->Update("abc", 3);
        EXPECT_EQ(hash->FinalBytes(), Digest(*c.Class, "abc"));
    }
}

namespace {

// Records the size of every read the hash makes.
class TCountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Each maxSize requested, in order. With the device opened Unbuffered these are the hash's own
    // requests, not QIODevice read-ahead.
    std::vector<qint64> Reads;

protected:
    // readData is the device's low-level hook, so recording here sees every chunk the hash asks
    // for.
    qint64 readData(char* data, qint64 maxSize) override
    {
        Reads.push_back(maxSize);
        return QBuffer::readData(data, maxSize);
    }
};

} // namespace

TEST(Hash, UpdateStreamReadsInChunksFromTheCurrentPosition)
{
    const QByteArray data = TestBytes(20000);
    const struct {
        quint32 Size;
        std::vector<qint64> Reads;
    } cases[] = {{0, {}}, {100, {100}}, {8192, {8192}}, {8193, {8192, 1}}, {16384 + 5, {8192, 8192, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        TCountingBuffer stream;
        stream.setData(data);
        stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Starting at offset 10 shows that UpdateStream reads from the current position instead of
        // seeking to the start; the expected digest covers data.mid(10, Size).
        stream.seek(10);
        TSHA1 hash;
        hash.Init();
        hash.UpdateStream(stream, c.Size);
        EXPECT_EQ(stream.Reads, c.Reads);
        EXPECT_EQ(hash.FinalBytes(), Digest(TSHA1::Class, data.mid(10, c.Size)));
    }
    // A short stream feeds what it has.
    QBuffer stream;
    stream.setData(data.left(300));
    stream.open(QIODevice::ReadOnly);
    TMD5 hash;
    hash.Init();
    // 9000 bytes are asked of a 300-byte stream. The hash takes the 300 that are there, raises no
    // error, and the digest equals that of those 300 alone.
    hash.UpdateStream(stream, 9000);
    EXPECT_EQ(hash.FinalBytes(), Digest(TMD5::Class, data.left(300)));
}

namespace {

// Reaches the bit counter to check the carry without hashing half a gigabyte.
class TCounterSHA256 : public TSHA256 {
public:
    // Writes the protected length words directly, so a test can start from a count just below the
    // 32-bit limit.
    void SetCount(uint32_t hi, uint32_t lo) { LenHi = hi; LenLo = lo; }
    uint32_t Hi() const { return LenHi; }
    uint32_t Lo() const { return LenLo; }
};

} // namespace

TEST(Hash, BitCountCarriesIntoHighWord)
{
    TCounterSHA256 hash;
    hash.Init();
    // 0xFFFFFFF0 is 16 below 2^32. Four bytes add 32 bits, so the low word wraps to 0x10 and 1
    // carries into the high word.
    hash.SetCount(0, 0xFFFFFFF0u);
    hash.Update("abcd", 4);
    EXPECT_EQ(hash.Hi(), 1u);
    EXPECT_EQ(hash.Lo(), 0x10u);
}
