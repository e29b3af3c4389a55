/*
 * Exercises TUtil::Zip and TUtil::UnZip. Archives made by Zip must read back byte for byte and
 * must pass the system unzip and zipinfo tools as a single deflated entry. UnZip must read the
 * first entry of an archive written by zip and raise EZipException on damaged input. Deflate and
 * HandMadeZip use zlib to build one-entry archives by hand, so that the headers can claim sizes
 * that differ from what the data inflates to. The limit tests run UnZip on these inside
 * TPeakMemory::GrowthOf and check both the refusal message and the memory growth.
 */
#include "common/util/Util.h"
#include "platform/core/Exception.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include "support/PeakMemory.h"

#include <zlib.h>

namespace {

QByteArray SampleContent()
{
    QByteArray content;
    // 20000 short, highly repetitive lines, so the data compresses well; the round-trip test
    // expects better than 4:1.
    for (int i = 0; i < 20000; ++i)
        content += "<Concepto Importe=\"" + QByteArray::number(i * 7 % 1000) + ".00\"/>\n";
    // Appended with an explicit length because the literal begins with a NUL. The trailing
    // non-text bytes make the round trip cover binary data, not only text.
    content.append("\x00\xFF\x7F", 3);
    return content;
}

// The tool's output; exitCode is -1 when it did not start or did not end normally.
QString RunTool(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    // The short-circuit skips the wait for the finish when the process never started. Both
    // timeouts are in milliseconds.
    const bool ran = p.waitForStarted(30000) && p.waitForFinished(60000);
    if (exitCode)
        *exitCode = ran && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Both streams are joined so that an assertion message shows whatever the tool printed, error
    // text included.
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

TEST(Zip, RoundTripsThroughOneDeflatedEntry)
{
    // Covers a large input, a single byte and an empty array, so an entry with no data must also
    // round-trip.
    for (const QByteArray& content : {SampleContent(), QByteArray("x"), QByteArray()}) {
        const QByteArray archive = TUtil::Zip(content);
        // Every archive must begin with the ZIP local file header signature.
        ASSERT_TRUE(archive.startsWith("PK\x03\x04"));
        EXPECT_EQ(TUtil::UnZip(archive), content);
    }
    EXPECT_LT(TUtil::Zip(SampleContent()).size(), SampleContent().size() / 4);
}

TEST(Zip, ArchiveIsWhatUnzipExpects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.zip"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The inner scope closes the file before unzip reads it, so all bytes are on disk.
        f.write(TUtil::Zip(SampleContent()));
    }
    int rc = 0;
    const QString test = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path}, &rc);
    // unzip is a part that scripts/test installs (scripts/deps): without it the test fails.
    ASSERT_NE(rc, -1) << "unzip did not run (Debian's package 'unzip'): " << test.toStdString();
    EXPECT_EQ(rc, 0) << test.toStdString();
    const QString info = RunTool(QStringLiteral("zipinfo"), {QStringLiteral("-v"), path}, &rc);
    ASSERT_EQ(rc, 0) << "zipinfo (Debian's package 'unzip'): " << info.toStdString();
    // Zip names its single entry "file.zip"; the unzip -p call below extracts it by that name.
    EXPECT_TRUE(info.contains(QStringLiteral("file.zip"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("compression method:")) && info.contains(QStringLiteral("deflated")))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("central directory contains 1 entry."))) << info.toStdString();
    QProcess p;
    // -p writes the entry's bytes to standard output, which must equal the input exactly, binary
    // tail included.
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QStringLiteral("file.zip")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput(), SampleContent());
}

TEST(Zip, ReadsTheFirstEntryOfAnArchiveFromAnotherTool)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"first.txt", "second.txt"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("content of ") + name);
    }
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // zip runs in the temporary directory, so the entries are stored under bare names and
    // "first.txt" comes first.
    p.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("both.zip"), QStringLiteral("first.txt"),
                                    QStringLiteral("second.txt")});
    // zip is a part that scripts/test installs (scripts/deps): without it the test fails.
    ASSERT_TRUE(p.waitForStarted(30000)) << "zip did not start (Debian's package 'zip')";
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        << "zip failed: " << p.readAllStandardError().toStdString();
    QFile archive(dir.filePath(QStringLiteral("both.zip")));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // UnZip returns only the first entry; the second one is not read back.
    EXPECT_EQ(TUtil::UnZip(archive.readAll()), QByteArray("content of first.txt"));
}

TEST(Zip, BytesThatAreNoArchiveRaise)
{
    QByteArray corrupt = TUtil::Zip(SampleContent());
    // XOR with 0x55 flips bits of the byte a third of the way into the archive, damaging it
    // without changing its length.
    corrupt[corrupt.size() / 3] = char(corrupt[corrupt.size() / 3] ^ 0x55);
    // Inputs: nothing, plain text, a valid archive cut to 20 bytes (shorter than the 30 fixed
    // bytes of a local header), and the damaged archive.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a zip at all"), TUtil::Zip("x").left(20), corrupt}) {
        EXPECT_THROW(TUtil::UnZip(bytes), EZipException) << bytes.size();
    }
}

// Raw deflate of AChunk repeated ACount times, and the CRC-32 of what it inflates to.
struct TDeflated {
    // Raw deflate output with no zlib header or trailer, as it sits inside a ZIP entry.
    QByteArray Bytes;
    // CRC-32 of all the uncompressed input, the value stored in the ZIP headers.
    quint32 Crc = 0;
    // Uncompressed length: AChunk.size() times ACount.
    quint64 Size = 0;
};

TDeflated Deflate(const QByteArray& AChunk, int ACount)
{
    TDeflated result;
    z_stream z{};
    // Negative window bits make zlib write raw deflate, as ZIP needs; 15 bits and memLevel 9 are
    // zlib's largest settings.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // One 1 MiB output window, reused for every deflate call; what each call produces is appended
    // to result.Bytes.
    QByteArray out(1 << 20, '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < ACount; ++i) {
        // The same chunk is fed ACount times. A 1 MiB chunk of zeros repeated 512 times thus
        // streams 512 MiB through zlib without ever holding it in memory.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AChunk.constData()));
        z.avail_in = uInt(AChunk.size());
        // Only the last chunk is sent with Z_FINISH, which ends the stream.
        const int flush = i + 1 == ACount ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            rc = deflate(&z, flush);
            result.Bytes.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        // The CRC is carried across chunks, giving the CRC of the whole repeated input.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(AChunk.constData()), uInt(AChunk.size()));
        result.Size += quint64(AChunk.size());
    }
    deflateEnd(&z);
    result.Crc = quint32(crc);
    return result;
}

void Put16(QByteArray& AOut, quint16 AValue)
{
    // ZIP stores integers little-endian: low byte first.
    AOut.append(char(AValue & 0xff)).append(char(AValue >> 8));
}

void Put32(QByteArray& AOut, quint32 AValue)
{
    Put16(AOut, quint16(AValue & 0xffff));
    Put16(AOut, quint16(AValue >> 16));
}

void Put64(QByteArray& AOut, quint64 AValue)
{
    Put32(AOut, quint32(AValue & 0xffffffffu));
    Put32(AOut, quint32(AValue >> 32));
}

// A one-entry archive "cfdi.xml" written by hand, whose headers claim AClaimedSize (in ZIP64
// fields when AZip64) whatever the deflated bytes hold.
QByteArray HandMadeZip(const TDeflated& AData, quint64 AClaimedSize, bool AZip64)
{
    const QByteArray name("cfdi.xml");
    QByteArray extra;
    // ZIP64 extended information extra field: header ID 1 and 16 data bytes, followed by the
    // uncompressed and then the compressed size as 64-bit values.
    if (AZip64) {
        Put16(extra, 0x0001);
        Put16(extra, 16);
        Put64(extra, AClaimedSize);
        Put64(extra, quint64(AData.Bytes.size()));
    }
    // With ZIP64, the 32-bit size fields hold 0xffffffff, which tells a reader to take the sizes
    // from the extra field.
    const quint32 size32 = AZip64 ? 0xffffffffu : quint32(AClaimedSize);
    const quint32 comp32 = AZip64 ? 0xffffffffu : quint32(AData.Bytes.size());
    // Version needed to extract: 45 for ZIP64, 20 for plain deflate.
    const quint16 version = AZip64 ? 45 : 20;
    QByteArray zip;
    // Local file header fields: signature, version, flags 0, method 8 (deflate), modification time
    // and date, CRC, both sizes, name and extra lengths. The name, the extra field and the data
    // follow.
    Put32(zip, 0x04034b50);
    Put16(zip, version);
    Put16(zip, 0);
    Put16(zip, 8);
    Put16(zip, 0);
    Put16(zip, 0x21);
    Put32(zip, AData.Crc);
    Put32(zip, comp32);
    Put32(zip, size32);
    Put16(zip, quint16(name.size()));
    Put16(zip, quint16(extra.size()));
    zip += name + extra + AData.Bytes;
    // The central directory starts right after the single entry; its offset and size go into the
    // end record.
    const quint32 directoryAt = quint32(zip.size());
    // Central directory header: the local fields plus version made by, comment length, disk
    // number, internal and external attributes, and local header offset 0, since the entry begins
    // the archive.
    Put32(zip, 0x02014b50);
    Put16(zip, version);
    Put16(zip, version);
    Put16(zip, 0);
    Put16(zip, 8);
    Put16(zip, 0);
    Put16(zip, 0x21);
    Put32(zip, AData.Crc);
    Put32(zip, comp32);
    Put32(zip, size32);
    Put16(zip, quint16(name.size()));
    Put16(zip, quint16(extra.size()));
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 0);
    Put32(zip, 0);
    Put32(zip, 0);
    zip += name + extra;
    const quint32 directorySize = quint32(zip.size()) - directoryAt;
    // End of central directory record: disk numbers 0, one entry on this disk and one in total,
    // directory size and offset, no comment.
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, directorySize);
    Put32(zip, directoryAt);
    Put16(zip, 0);
    return zip;
}

// Archives from outside claim or hold more than any stamped document: refused with EZipException
// while memory stays bounded, whether the header tells the truth or not.
TEST(Zip, EntriesPastTheLimitAreRefusedWithMemoryBounded)
{
    // Growth is measured from the peak resident size, which must be reset first; where that cannot
    // be done, the test is skipped.
    if (!TPeakMemory::Available())
        GTEST_SKIP() << "the peak resident size cannot be reset here (/proc/self/clear_refs)";
    const TDeflated small = Deflate("<cfdi:Comprobante/>", 1);
    // 512 chunks of 1 MiB zeros inflate to 536870912 bytes, yet they deflate to under 1 MiB, as
    // the next assertion checks.
    const TDeflated bomb = Deflate(QByteArray(1 << 20, '\0'), 512); // 512 MiB of zeros
    ASSERT_LT(bomb.Bytes.size(), 1 << 20);
    // The first two cases must be refused with a message citing the claimed size (2^45 =
    // 35184372088832, or the true 512 MiB). The last two claim a harmless 1000 bytes, so the
    // refusal must report what the entry inflates to.
    const struct {
        const char* Name;
        QByteArray Archive;
        QString Says;
    } cases[] = {
        {"ZIP64 entry claiming 2^45 bytes", HandMadeZip(small, quint64(1) << 45, true), QStringLiteral("claims 35184372088832 bytes")},
        {"entry claiming its true 512 MiB", HandMadeZip(bomb, bomb.Size, false), QStringLiteral("claims 536870912 bytes")},
        {"entry claiming 1000 bytes that inflates to 512 MiB", HandMadeZip(bomb, 1000, false), QStringLiteral("inflates to")},
        {"ZIP64 entry claiming 1000 bytes that inflates to 512 MiB", HandMadeZip(bomb, 1000, true), QStringLiteral("inflates to")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QString message;
        // GrowthOf reports how far peak memory rose while the lambda ran. The exception is caught
        // inside, so the measurement completes and the message is kept.
        const qint64 growth = TPeakMemory::GrowthOf([&] {
            try {
                TUtil::UnZip(c.Archive);
            } catch (const EZipException& e) {
                message = e.Message();
            }
        });
        EXPECT_TRUE(message.contains(c.Says)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("\"cfdi.xml\""))) << message.toStdString();
        // The message must also name the entry in quotes and cite the value of
        // TUtil::UnZipMaxSize.
        EXPECT_TRUE(message.contains(QString::number(TUtil::UnZipMaxSize))) << message.toStdString();
        // Where Meaningful() holds, growth must stay below three times the limit, far under the
        // 512 MiB the bomb inflates to.
        if (TPeakMemory::Meaningful())
            EXPECT_LT(growth, 3 * TUtil::UnZipMaxSize) << growth;
    }
    // The hand-made archive itself is sound: within its claim it reads back.
    EXPECT_EQ(TUtil::UnZip(HandMadeZip(small, small.Size, true)), QByteArray("<cfdi:Comprobante/>"));
}

TEST(Zip, AnEntryOfExactlyTheLimitIsRead)
{
    // The second argument of UnZip is the size limit. An entry of exactly 5000 bytes passes at
    // 5000 and throws at 4999.
    const QByteArray content = SampleContent().left(5000);
    EXPECT_EQ(TUtil::UnZip(TUtil::Zip(content), 5000), content);
    EXPECT_THROW(TUtil::UnZip(TUtil::Zip(content), 4999), EZipException);
    // A header that claims less than the entry holds does not let it past the limit.
    const TDeflated deflated = Deflate(content, 1);
    // Claiming the true size reads back at limit 5000. Claiming only 100 bytes still throws at
    // 4999, so the limit holds for the inflated bytes and not only for the header.
    EXPECT_EQ(TUtil::UnZip(HandMadeZip(deflated, content.size(), false), 5000), content);
    EXPECT_THROW(TUtil::UnZip(HandMadeZip(deflated, 100, false), 4999), EZipException);
}

}  // namespace
