// Values that must come back exactly as they went in: exact decimals and texts with control
// characters through fields, XML and binary packets; filters and Locate on ISO date-times.
#include "platform/core/DateUtils.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

namespace {

// Loads a packet into a fresh data set through SetData. The tests pass it both XML and binary
// packets, so the copy depends only on the packet bytes.
std::unique_ptr<TClientDataSet> Reloaded(const QByteArray& packet)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->SetData(packet);
    return ds;
}

// Every character an XML 1.0 document cannot carry, around a pair that it can.
QString HostileText()
{
    // Builds these pieces in order: all 32 code units below 0x20, including NUL, tab, LF and CR;
    // the literal text "&#1; ", which must come back as those five characters and not as U+0001;
    // the noncharacters U+FFFE and U+FFFF; a lone high surrogate; a valid pair; and a lone low
    // surrogate.
    QString s;
    for (char16_t c = 0; c < 0x20; ++c)
        s += QChar(c);
    s += QStringLiteral("&#1; ");
    s += QChar(char16_t(0xFFFE));
    s += QChar(char16_t(0xFFFF));
    s += QChar(char16_t(0xD800));  // a half of a pair, alone
    s += QString::fromUtf8("𝄞");    // a whole pair
    // It comes after the complete pair, so nothing before it can pair with it and it stays alone.
    s += QChar(char16_t(0xDC00));
    return s;
}

} // namespace

TEST(ExactDecimals, FieldsAndPacketsKeepEveryDigit)
{
    TClientDataSet ds;
    // For the decimal kinds, the size argument is the number of digits after the point and
    // Precision is the total number of digits. Price holds 18 digits with 4 decimals, and Wide
    // holds 38 with 10.
    TFieldDef& price = ds.FieldDefs().Add(QStringLiteral("Price"), ftFMTBcd, 4);
    price.Precision = 18;
    TFieldDef& wide = ds.FieldDefs().Add(QStringLiteral("Wide"), ftFMTBcd, 10);
    wide.Precision = 38;
    TFieldDef& fixed = ds.FieldDefs().Add(QStringLiteral("Qty"), ftBCD, 4);
    fixed.Precision = 18;
    ds.CreateDataSet();
    // Each row fills Price, Wide and Qty in that order. The first row uses every digit each field
    // allows (14+4 for Price, 28+10 for Wide). The second row gives one unit in the last decimal
    // place of Wide and of Qty.
    const QString values[][3] = {
        {QStringLiteral("12345678901234.5678"), QStringLiteral("1234567890123456789012345678.9012345678"),
         QStringLiteral("-99999999999999.9999")},
        {QStringLiteral("-99999999999999.9999"), QStringLiteral("-0.0000000001"), QStringLiteral("0.0001")},
    };
    for (const auto& row : values) {
        ds.Append();
        ds.FieldByName(QStringLiteral("Price"))->SetAsString(row[0]);
        ds.FieldByName(QStringLiteral("Wide"))->SetAsString(row[1]);
        // Qty goes through SetValue with a text Variant instead of SetAsString, so both entry
        // points must keep every digit.
        ds.FieldByName(QStringLiteral("Qty"))->SetValue(Variant(row[2]));
        ds.Post();
    }
    ds.First();
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Price"))->AsString(), values[0][0]);
    ds.FieldByName(QStringLiteral("Price"))->DisplayFormat = QStringLiteral("#,##0.0000");
    // The value has 18 significant digits, more than a double keeps exactly. The grouping and the
    // four decimals must therefore be applied to the decimal itself for the last digit to survive.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Price"))->DisplayText(), QStringLiteral("12,345,678,901,234.5678"));

    const QByteArray xml = ds.Data();
    // The XML metadata names FMTBcd "fixedFMT" and BCD "fixed". DECIMALS comes from the field size
    // and WIDTH from Precision.
    EXPECT_TRUE(xml.contains(R"(attrname="Price" fieldtype="fixedFMT" DECIMALS="4" WIDTH="18")")) << xml.constData();
    EXPECT_TRUE(xml.contains(R"(attrname="Qty" fieldtype="fixed" DECIMALS="4" WIDTH="18")")) << xml.constData();
    EXPECT_TRUE(xml.contains(R"(Price="12345678901234.5678" Wide="1234567890123456789012345678.9012345678")"))
        << xml.constData();

    // The same checks run on the XML packet and on the binary packet of the same data set.
    for (const QByteArray& packet : {xml, BinaryPacketFromDataSet(ds)}) {
        auto copy = Reloaded(packet);
        ASSERT_EQ(copy->RecordCount(), 2);
        EXPECT_EQ(copy->FieldByName(QStringLiteral("Price"))->DataType(), ftFMTBcd);
        // Reading back must restore Precision and size from the packet.
        EXPECT_EQ(copy->FieldByName(QStringLiteral("Price"))->Precision(), 18);
        EXPECT_EQ(copy->FieldByName(QStringLiteral("Price"))->Size(), 4);
        for (int r = 0; r < 2; ++r)
            for (int f = 0; f < 3; ++f)
                EXPECT_EQ(copy->RecordValue(r, f).ToString(), values[r][f]) << r << " " << f;
    }
    // A text with two decimal points is rejected with EConvertError.
    EXPECT_THROW(ds.FieldByName(QStringLiteral("Price"))->SetAsString(QStringLiteral("12.3.4")), EConvertError);
}

TEST(PacketTexts, ControlCharactersComeBackFromXmlAndBinaryPackets)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Name"), ftWideString, 80);
    ds.FieldDefs().Add(QStringLiteral("Ansi"), ftString, 80);
    ds.FieldDefs().Add(QStringLiteral("Notes"), ftWideMemo);
    ds.CreateDataSet();
    const QString hostile = HostileText();
    QString ansi;
    // The 8-bit field gets the controls from 1 to 0x1F. NUL is tested alone in the memo of the
    // second record.
    for (char16_t c = 1; c < 0x20; ++c)
        ansi += QChar(c);
    // A text that already holds private-use characters of plane 15.
    const QString privateUse = QString::fromUtf8("\xF3\xB0\x80\x81 x") + QChar(char16_t(7));
    ds.AppendRecord({hostile, ansi, privateUse});
    // The second record carries tab and CR LF in the 8-bit field and a memo made of a single NUL.
    ds.AppendRecord({QStringLiteral("plain"), QStringLiteral("a\tb\r\nc"), QString(QChar(char16_t(0)))});

    const QByteArray xml = ds.Data();
    // Control characters are written as numeric character references, starting with those for 0, 1
    // and 2 at the head of the hostile name.
    EXPECT_TRUE(xml.contains("&#0;&#1;&#2;")) << "written as character references";
    for (const QByteArray& packet : {xml, BinaryPacketFromDataSet(ds)}) {
        auto copy = Reloaded(packet);
        ASSERT_EQ(copy->RecordCount(), 2);
        // Every code unit must come back in the same order, including the lone surrogates and the
        // noncharacters.
        EXPECT_EQ(copy->RecordValue(0, 0).ToString(), hostile);
        EXPECT_EQ(copy->RecordValue(0, 1).ToString(), ansi);
        EXPECT_EQ(copy->RecordValue(0, 2).ToString(), privateUse);
        EXPECT_EQ(copy->RecordValue(1, 1).ToString(), QStringLiteral("a\tb\r\nc"));
        EXPECT_EQ(copy->RecordValue(1, 2).ToString(), QString(QChar(char16_t(0))));
    }
    // A packet read as text (the packet viewer's way) gives the same.
    TClientDataSet fromText;
    // The UTF-8 packet is decoded to a QString first, so loading from text must read the same
    // character references as loading from bytes.
    fromText.LoadFromXmlText(QString::fromUtf8(xml));
    EXPECT_EQ(fromText.RecordValue(0, 0).ToString(), hostile);
}

TEST(PacketDates, DatesWithoutAFourDigitYearAreRefusedByName)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Stamp"), ftDateTime);
    ds.CreateDataSet();
    // Taken as days, 1614834367 is about 1614834367 / 365.25 ≈ 4.4 million years, so its year has
    // far more than four digits.
    ds.AppendRecord({Variant(TDateTime(1614834367.0))});  // a Unix time taken for days
    try {
        // Writing the packet must throw rather than produce a date text.
        ds.Data();
        FAIL() << "a packet that cannot be read again was written";
    } catch (const EDBClient& e) {
        // The error names the field in quotes, so the bad column can be found.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("'Stamp'"))) << e.Message().toStdString();
    }
}

TEST(Filters, IsoDateTimeLiteralsKeepTheirTime)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("Stamp"), ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("Amount"), ftFMTBcd, 4).Precision = 18;
    ds.CreateDataSet();
    // Record 1 is midnight of 2021-03-04, record 2 is 05:06:07 that day and record 3 is one second
    // later. The first two amounts differ by 0.0001, well under the spacing of doubles near 1.2e13
    // (about 0.002), so the amount cases pass only if amounts are compared as exact decimals.
    ds.AppendRecord({1, Variant(EncodeDate(2021, 3, 4)), QStringLiteral("12345678901234.5678")});
    ds.AppendRecord({2, Variant(EncodeDateTime(2021, 3, 4, 5, 6, 7, 0)), QStringLiteral("12345678901234.5679")});
    ds.AppendRecord({3, Variant(EncodeDateTime(2021, 3, 4, 5, 6, 8, 0)), QStringLiteral("0.1")});

    // The cases show four things: a date-only literal means midnight, not the whole day; a space
    // or a 'T' may separate date and time; ".000" milliseconds are accepted; and amounts match
    // whether written bare or quoted.
    const struct {
        const char* filter;
        QList<int> ids;
    } cases[] = {
        {"Stamp = '2021-03-04 05:06:07'", {2}},
        {"Stamp = '2021-03-04T05:06:07'", {2}},
        {"Stamp = '2021-03-04'", {1}},
        {"Stamp > '2021-03-04 05:06:07'", {3}},
        {"Stamp <= '2021-03-04 05:06:07.000'", {1, 2}},
        {"Amount = 12345678901234.5678", {1}},
        {"Amount > 12345678901234.5678", {2}},
        {"Amount = '12345678901234.5679'", {2}},
        {"Amount = 0.1", {3}},
    };
    for (const auto& c : cases) {
        // The filter text is replaced on each pass. The loop from First to Eof visits only the
        // records the filter lets through.
        ds.SetFilter(QString::fromLatin1(c.filter));
        ds.SetFiltered(true);
        QList<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << ds.FieldByName(QStringLiteral("ID"))->AsInteger();
        EXPECT_EQ(ids, c.ids) << c.filter;
    }
    // Filtering is turned off, so Locate searches all three records.
    ds.SetFiltered(false);
    // Locate on the date-time field takes the same ISO text. It must land on record 2, not on the
    // midnight record 1.
    ASSERT_TRUE(ds.Locate(QStringLiteral("Stamp"), Variant(QStringLiteral("2021-03-04 05:06:07"))));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
    // The quoted amount must match record 2 exactly, not record 1, which differs only by 0.0001.
    ASSERT_TRUE(ds.Locate(QStringLiteral("Amount"), Variant(QStringLiteral("12345678901234.5679"))));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 2);
}
