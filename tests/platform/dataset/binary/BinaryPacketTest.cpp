// Binary client data-set packets: read by hand-laid bytes, written and read back field-exact,
// loaded through the data set's ordinary packet loading, and refused cleanly when malformed.
#include "platform/core/DateUtils.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Little-endian bytes laid out by hand, independent of the writer.
struct TBytes {
    // Holds the bytes built so far. Each appender adds to the end and returns the builder, so
    // calls chain.
    QByteArray B;
    // Appends the sizeof(T) bytes of v as they lie in memory, so the template argument sets the
    // width: quint16 writes 2 bytes, qint32 writes 4.
    template <class T> TBytes& N(T v)
    {
        B.append(reinterpret_cast<const char*>(&v), sizeof(T));
        return *this;
    }
    // Writes a name as one length byte followed by its characters, with no terminator, so "ID"
    // takes 3 bytes. The length is cut to 8 bits.
    TBytes& S(const char* s)
    {
        N<quint8>(static_cast<quint8>(std::strlen(s)));
        B.append(s);
        return *this;
    }
    // Appends bytes unchanged, embedded NULs included, such as the terminator inside the ORIGIN
    // value.
    TBytes& Raw(const QByteArray& b)
    {
        B += b;
        return *this;
    }
};

// Two fields, ID (i4) and Name (string of 10, 1-byte lengths), three rows; the second name is null.
QByteArray HandMadePacket()
{
    TBytes h;
    // Header by offset: bytes 0-3 hold the signature, 4-7 the value 2, 8-9 the field count 2,
    // 10-13 the record count 3 and 14-17 the value 1. Bytes 18-19 are a placeholder for the header
    // size, filled in below.
    h.N<quint32>(0xBDE01996u).N<quint32>(2).N<quint16>(2).N<qint32>(3).N<quint32>(1).N<quint16>(0);
    // The ID descriptor starts at offset 20 with 3 bytes of name, then four 16-bit words: 4, 1, 4
    // and 0. The second word sits at offset 25, where the malformed cases write other type codes.
    // The last word is the attribute count, 0.
    h.S("ID").N<quint16>(4).N<quint16>(1).N<quint16>(4).N<quint16>(0);  // required
    // The Name descriptor starts at offset 31 with 5 bytes of name, then 1 at offset 36 (which a
    // malformed case turns into 3), then 0x49, 0 and an attribute count of 2. WIDTH and ORIGIN
    // below therefore belong to this field.
    h.S("Name").N<quint16>(1).N<quint16>(9 | 0x40).N<quint16>(0).N<quint16>(2);
    // Each attribute is a name, a 16-bit byte length, a 16-bit code and the value bytes. WIDTH
    // carries 10, which becomes the size of Name.
    h.S("WIDTH").N<quint16>(2).N<quint16>(2).N<quint16>(10);
    // The 11 bytes include the terminating NUL, yet Origin reads back as the 10 characters of
    // items.Name.
    h.S("ORIGIN").N<quint16>(11).N<quint16>(9).Raw(QByteArray("items.Name\0", 11));
    // This entry follows the field descriptors and reads back as the first packet parameter, the
    // pair LCID and "2058".
    h.S("LCID").N<quint16>(4).N<quint16>(2).N<quint32>(2058);
    // The header is every byte written so far, and its total goes into the placeholder at offset
    // 18 so that the rows start right after it.
    const quint16 size = static_cast<quint16>(h.B.size());
    std::memcpy(h.B.data() + 18, &size, 2);
    // rows: state, status bits (2 per field), values
    h.N<quint8>(0).N<quint8>(0x00).N<qint32>(1).N<quint8>(3).Raw("ab\xe9");
    // In row 2, 0x04 sets the second 2-bit group, which belongs to Name. Name is therefore null,
    // and no bytes follow for it.
    h.N<quint8>(0).N<quint8>(0x04).N<qint32>(2);
    // Row 3 has state 4 and a Name of length 0, which is an empty text that is present, not a
    // null.
    h.N<quint8>(4).N<quint8>(0x00).N<qint32>(3).N<quint8>(0);
    return h.B;
}

TEST(BinaryPacket, ReadsAHandLaidPacket)
{
    const QByteArray packet = HandMadePacket();
    ASSERT_TRUE(IsBinaryPacket(packet));
    TClientDataSet cds;
    cds.SetData(packet);
    ASSERT_EQ(cds.RecordCount(), 3);
    TField* id = cds.FieldByName(QStringLiteral("ID"));
    TField* name = cds.FieldByName(QStringLiteral("Name"));
    EXPECT_EQ(id->DataType(), ftInteger);
    EXPECT_TRUE(id->Required);
    EXPECT_EQ(name->DataType(), ftString);
    EXPECT_EQ(name->Size(), 10);
    EXPECT_EQ(name->Origin, QStringLiteral("items.Name"));
    EXPECT_EQ(cds.PacketParams().value(0).first, QStringLiteral("LCID"));
    EXPECT_EQ(cds.PacketParams().value(0).second, QStringLiteral("2058"));
    QStringList ids, names;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        ids << id->AsString();
        names << (name->IsNull() ? QStringLiteral("<null>") : name->AsString());
    }
    EXPECT_EQ(ids, (QStringList{"1", "2", "3"}));
    // Texts are in the ANSI code page; an empty text is not a null.
    EXPECT_EQ(names, (QStringList{QStringLiteral("ab\u00e9"), QStringLiteral("<null>"), QString()}));
    cds.Last();
    // The state byte 4 of the last row shows up as its update status.
    EXPECT_EQ(cds.UpdateStatus(), usInserted);
}

// Builds one field of each type, plus a field whose name holds a space, then three rows: ordinary
// values, nulls everywhere except the required I4, and values at the edges of their types. Rows
// are given by field index, so adding or moving a field def shifts every index used below.
void MakeAllTypes(TClientDataSet& cds)
{
    auto& d = cds.FieldDefs();
    d.Add(QStringLiteral("S"), ftString, 10).Origin = QStringLiteral("t.S");
    d.Add(QStringLiteral("W"), ftWideString, 20);
    d.Add(QStringLiteral("FC"), ftFixedChar, 3);
    d.Add(QStringLiteral("G"), ftGuid, 38);
    d.Add(QStringLiteral("I1"), ftShortint);
    d.Add(QStringLiteral("I2"), ftSmallint);
    // The last argument marks I4 as required. The round trip checks this flag, and the nulls row
    // still sets I4.
    d.Add(QStringLiteral("I4"), ftInteger, 0, true);
    d.Add(QStringLiteral("AI"), ftAutoInc);
    d.Add(QStringLiteral("I8"), ftLargeint);
    d.Add(QStringLiteral("U1"), ftByte);
    d.Add(QStringLiteral("U2"), ftWord);
    d.Add(QStringLiteral("U4"), ftLongWord);
    d.Add(QStringLiteral("B"), ftBoolean);
    d.Add(QStringLiteral("F"), ftFloat);
    d.Add(QStringLiteral("R4"), ftSingle);
    d.Add(QStringLiteral("R10"), ftExtended);
    d.Add(QStringLiteral("C"), ftCurrency);
    auto& bcd = d.Add(QStringLiteral("BCD"), ftBCD, 4);
    bcd.Precision = 18;
    auto& fmt = d.Add(QStringLiteral("FMT"), ftFMTBcd, 6);
    fmt.Precision = 24;
    d.Add(QStringLiteral("D"), ftDate);
    d.Add(QStringLiteral("T"), ftTime);
    d.Add(QStringLiteral("DT"), ftDateTime);
    d.Add(QStringLiteral("TS"), ftTimeStamp);
    d.Add(QStringLiteral("M"), ftMemo);
    d.Add(QStringLiteral("WM"), ftWideMemo);
    d.Add(QStringLiteral("BL"), ftBlob);
    d.Add(QStringLiteral("GR"), ftGraphic);
    d.Add(QStringLiteral("VB"), ftVarBytes, 8);
    d.Add(QStringLiteral("BY"), ftBytes, 4);
    d.Add(QStringLiteral("Odd name"), ftInteger);
    cds.CreateDataSet();
    // Provider flags on a field must survive the packet along with the data.
    cds.FieldByName(QStringLiteral("I8"))->ProviderFlags = TProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    // Two packet parameters, which the XML comparison expects back in this order.
    cds.PacketParams().append({QStringLiteral("LCID"), QStringLiteral("2058")});
    cds.PacketParams().append({QStringLiteral("DEFAULT_ORDER"), QStringLiteral("7")});

    QByteArray blob;
    // 700 bytes, more than a one-byte length can count. Because 7 and 256 share no factor, the
    // first 256 values of i*7 cut to 8 bits already cover every byte value.
    for (int i = 0; i < 700; ++i)
        blob += static_cast<char>(i * 7);
    // Values follow field order. -9007199254740993 is the negative of 2^53+1, which a double
    // cannot hold, so I8 must be kept as an integer. 4294967295 is the largest 32-bit unsigned
    // value, used for U4.
    cds.AppendRecord({QStringLiteral("ñandú"), QStringLiteral("中文 text"), QStringLiteral("abc"),
                      QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), -128, -32768, 2147483647, 5,
                      Variant(static_cast<long long>(-9007199254740993LL)), 255, 65535, Variant(4294967295ULL), true,
                      1.0 / 3.0, 0.25, Variant(static_cast<long double>(1.1L)), Variant(Currency::FromDouble(-12.3456)),
                      Variant(static_cast<long double>(-123456.789L)), Variant(static_cast<long double>(0.000001L)),
                      EncodeDate(2024, 2, 29), EncodeTime(23, 59, 59, 999), EncodeDateTime(2023, 12, 31, 18, 30, 15, 250),
                      EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), QStringLiteral("line 1\r\nline 2 \u00e1"),
                      QStringLiteral("wide \u4e2d"), blob, QByteArray("\x89PNG", 4), QByteArray("\x00\x01\x02", 3),
                      QByteArray("\xff\xfe\xfd\xfc", 4), 42});
    // Every field null but the required one.
    TVariantList nulls;
    for (int i = 0; i < cds.FieldCount(); ++i)
        nulls << Variant::Null();
    // Index 6 is I4, the required field.
    nulls[6] = 7;
    cds.AppendRecord(nulls);
    // A text longer than 255 bytes needs a wider length; values at the edges of their types.
    TVariantList edge = nulls;
    // Index 0 is S, given 300 characters, past what a one-byte length counts.
    edge[0] = QString(300, u'x');
    // The smallest 32-bit int, spelled this way because 2147483648 does not fit in an int.
    edge[6] = -2147483647 - 1;
    edge[12] = false;
    edge[13] = 0.0;
    edge[17] = Variant(static_cast<long double>(0.0L));
    // The dates run from 1 January of year 1 (D) to the last second of 9999 (DT), with midnight
    // for T.
    edge[19] = EncodeDate(1, 1, 1);
    edge[20] = EncodeTime(0, 0, 0, 0);
    edge[21] = EncodeDateTime(9999, 12, 31, 23, 59, 59, 0);
    // Index 23 is the memo M, given an empty text.
    edge[23] = QString();
    cds.AppendRecord(edge);
}

TEST(BinaryPacket, RoundTripGivesTheSameXmlPacket)
{
    TClientDataSet source;
    MakeAllTypes(source);
    const QByteArray binary = BinaryPacketFromDataSet(source);
    ASSERT_TRUE(IsBinaryPacket(binary));

    TClientDataSet copy;
    // The binary packet is read through LoadFromStream from a memory buffer, so stream loading
    // must recognise the binary format without being told.
    QBuffer buf;
    buf.setData(binary);
    buf.open(QIODevice::ReadOnly);
    copy.LoadFromStream(&buf);
    ASSERT_EQ(copy.RecordCount(), 3);
    // The copy's XML must match the source's character for character. This covers metadata,
    // parameters and all three rows at once.
    EXPECT_EQ(QString::fromUtf8(copy.Data()), QString::fromUtf8(source.Data()));
    // Field by field too, so a failure names the value.
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < source.FieldCount(); ++i)
            EXPECT_TRUE(copy.RecordValue(row, i) == source.RecordValue(row, i) ||
                        (copy.RecordValue(row, i).IsNullOrEmpty() && source.RecordValue(row, i).IsNullOrEmpty()))
                << "row " << row << " field " << source.Fields(i)->FieldName().toStdString() << ": "
                << copy.RecordValue(row, i).ToString().toStdString() << " vs "
                << source.RecordValue(row, i).ToString().toStdString();
    EXPECT_EQ(copy.FieldByName(QStringLiteral("BCD"))->Precision(), 18);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("BCD"))->Size(), 4);
    EXPECT_EQ(copy.FieldByName(QStringLiteral("S"))->Origin, QStringLiteral("t.S"));
    EXPECT_TRUE(copy.FieldByName(QStringLiteral("I4"))->Required);
}

TEST(BinaryPacket, LoadFromFileDetectsEitherFormat)
{
    QTemporaryDir dir;
    TClientDataSet source;
    MakeAllTypes(source);
    const QString xmlFile = dir.filePath(QStringLiteral("p.xml"));
    // The binary file's name has no XML extension. Both loads must still give the same XML packet.
    const QString binFile = dir.filePath(QStringLiteral("p.12"));
    source.SaveToFile(xmlFile);
    QFile f(binFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(BinaryPacketFromDataSet(source));
    f.close();
    TClientDataSet a, b;
    a.LoadFromFile(xmlFile);
    b.LoadFromFile(binFile);
    EXPECT_EQ(a.Data(), b.Data());
}

TEST(BinaryPacket, MalformedPacketsAreRefusedNotMisread)
{
    const QByteArray packet = HandMadePacket();
    // Every cut short of the whole packet fails with the packet error (the signature kept).
    for (int cut = 4; cut < packet.size(); ++cut) {
        TClientDataSet cds;
        try {
            cds.SetData(packet.left(cut));
            ADD_FAILURE() << "a packet cut at " << cut << " bytes was read";
        } catch (const EDBClient& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Invalid binary data packet"))) << e.Message().toStdString();
        }
        EXPECT_FALSE(cds.Active());
    }
    // Each case overwrites bytes at a known offset of the hand-made packet: 10 is the record
    // count, 25 is the second descriptor word of ID, and 36 is the first descriptor word of Name.
    struct TCase {
        const char* Name;
        int Offset;
        QByteArray Bytes;
    } cases[] = {
        {"huge record count", 10, QByteArray("\xff\xff\xff\x7f", 4)},
        {"negative record count", 10, QByteArray("\xff\xff\xff\xff", 4)},
        {"unknown field type", 25, QByteArray("\x1f\x00", 2)},
        {"nested table", 25, QByteArray("\x0e\x00", 2)},
        {"varying length of 3 bytes", 36, QByteArray("\x03\x00", 2)},
    };
    for (const TCase& c : cases) {
        QByteArray bad = packet;
        // The same number of bytes is swapped in, so the packet keeps its length.
        bad.replace(c.Offset, c.Bytes.size(), c.Bytes);
        TClientDataSet cds;
        EXPECT_THROW(cds.SetData(bad), EDBClient) << c.Name;
    }
}

TEST(BinaryPacket, NestedDataSetsAreNotWritten)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    auto& nested = cds.FieldDefs().Add(QStringLiteral("Lines"), ftDataSet);
    nested.ChildDefs().Add(QStringLiteral("X"), ftInteger);
    cds.CreateDataSet();
    // A nested data-set field makes the binary writer throw EDBClient instead of writing the
    // packet.
    EXPECT_THROW(BinaryPacketFromDataSet(cds), EDBClient);
}

}  // namespace
