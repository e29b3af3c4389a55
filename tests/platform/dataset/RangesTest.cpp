// Values a field's type cannot hold, and structures no sender makes, are refused when a packet is
// read, naming the field; nothing wraps round to another value.
#include "platform/core/DateUtils.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

QByteArray OneFieldPacket(const char* type, const char* value)
{
    return QByteArray(R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS><FIELD attrname="F" )") +
           type + R"(/></FIELDS><PARAMS/></METADATA><ROWDATA><ROW F=")" + value + R"("/></ROWDATA></DATAPACKET>)";
}

// The packet with the first copy of `from`'s bytes changed into `to`'s.
template <typename T>
QByteArray Patched(QByteArray packet, T from, T to)
{
    const QByteArray a(reinterpret_cast<const char*>(&from), sizeof(T));
    const QByteArray b(reinterpret_cast<const char*>(&to), sizeof(T));
    const qsizetype at = packet.indexOf(a);
    if (at >= 0) packet.replace(at, a.size(), b);
    return packet;
}

void ExpectRefused(const QByteArray& packet, const QString& fragment)
{
    TClientDataSet ds;
    try {
        ds.SetData(packet);
        ADD_FAILURE() << "no error; loaded " << ds.RecordValue(0, 0).ToString().toStdString();
    } catch (const EDBClient& e) {
        EXPECT_TRUE(e.Message().contains(fragment)) << e.Message().toStdString();
    }
    EXPECT_FALSE(ds.Active());
}

}  // namespace

TEST(PacketRanges, ValuesBeyondTheFieldTypeAreRefusedByName)
{
    const struct {
        const char* Type;
        const char* Value;
        const char* Loaded;  // nullptr: refused
    } cases[] = {
        {R"(fieldtype="r8" SUBTYPE="Money")", "1e20", nullptr},
        {R"(fieldtype="r8" SUBTYPE="Money")", "-922337203685478", nullptr},
        {R"(fieldtype="r8" SUBTYPE="Money")", "inf", nullptr},
        {R"(fieldtype="r8" SUBTYPE="Money")", "nan", nullptr},
        {R"(fieldtype="r8" SUBTYPE="Money")", "922337203685477", "922337203685477"},
        {R"(fieldtype="r8" SUBTYPE="Money")", "-12.5", "-12.5"},
        {R"(fieldtype="i4")", "99999999999", nullptr},
        {R"(fieldtype="i4")", "2147483648", nullptr},
        {R"(fieldtype="i4")", "-2147483648", "-2147483648"},
        {R"(fieldtype="i4" SUBTYPE="Autoinc")", "4294967296", nullptr},
        {R"(fieldtype="i2")", "32768", nullptr},
        {R"(fieldtype="i2")", "-32768", "-32768"},
        {R"(fieldtype="ui2")", "-1", nullptr},
        {R"(fieldtype="i1")", "128", nullptr},
        {R"(fieldtype="ui1")", "255", "255"},
        {R"(fieldtype="ui4")", "4294967296", nullptr},
        {R"(fieldtype="i8")", "99999999999999999999", nullptr},
        {R"(fieldtype="i8")", "9223372036854775807", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Type) + " " + c.Value);
        const QByteArray packet = OneFieldPacket(c.Type, c.Value);
        if (c.Loaded) {
            TClientDataSet ds;
            ds.SetData(packet);
            EXPECT_EQ(ds.RecordValue(0, 0).ToString(), QString::fromLatin1(c.Loaded));
        } else {
            ExpectRefused(packet, QStringLiteral("Value '%1' for field 'F'").arg(QString::fromLatin1(c.Value)));
        }
    }
}

// The binary packet carries Money and date-times as doubles: one beyond the type's range is
// refused as the XML packet's text is.
TEST(PacketRanges, BinaryPacketsAreCheckedAlike)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Amount"), ftCurrency);
    ds.FieldDefs().Add(QStringLiteral("Stamp"), ftDateTime);
    ds.CreateDataSet();
    const TDateTime stamp = EncodeDateTime(2024, 5, 17, 10, 30, 0, 0);
    ds.AppendRecord({Variant(Currency::FromDouble(123.25)), Variant(stamp)});
    const QByteArray packet = BinaryPacketFromDataSet(ds);
    {
        TClientDataSet copy;
        copy.SetData(packet);
        EXPECT_EQ(copy.RecordValue(0, 0).ToString(), QStringLiteral("123.25"));
    }
    const QByteArray money = Patched(packet, 123.25, 1e20);
    ASSERT_NE(money, packet);
    ExpectRefused(money, QStringLiteral("for field 'Amount'"));

    const double ms = std::round((stamp.Val + 693594.0) * 86400000.0);
    for (double bad : {1e300 * 86400000.0, -86400000.0 * 5, 3652060.0 * 86400000.0}) {
        SCOPED_TRACE(bad);
        const QByteArray when = Patched(packet, ms, bad);
        ASSERT_NE(when, packet);
        ExpectRefused(when, QStringLiteral("beyond the years 1 to 9999"));
    }
}

// Nested data sets deeper than any sender makes are refused quickly with a clear error.
TEST(PacketRanges, DeepNestingIsRefused)
{
    auto nested = [](int depth) {
        QByteArray fields;
        for (int i = 0; i < depth; ++i) fields += R"(<FIELD attrname="N" fieldtype="nested"><FIELDS>)";
        fields += R"(<FIELD attrname="V" fieldtype="i4"/>)";
        for (int i = 0; i < depth; ++i) fields += R"(</FIELDS></FIELD>)";
        return R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)" + fields +
               R"(</FIELDS><PARAMS/></METADATA><ROWDATA/></DATAPACKET>)";
    };
    ExpectRefused(nested(4000), QStringLiteral("nested data sets go deeper than"));
    ExpectRefused(nested(40), QStringLiteral("nested data sets go deeper than"));
    TClientDataSet ds;
    ds.SetData(nested(5));
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.FieldByName(QStringLiteral("N"))->DataType(), ftDataSet);
}

// A filter typed or pasted by anyone: nesting beyond reason is a clear error, not a crash; the
// data set stays usable and a sane filter still works.
TEST(PacketRanges, DeepFiltersAreRefused)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.CreateDataSet();
    for (int id = 1; id <= 3; ++id) ds.AppendRecord({id});
    const QString chain = QStringLiteral("ID = 1") + QStringLiteral(" OR ID = 1").repeated(100000);
    const QString filters[] = {
        QString(100000, u'(') + QStringLiteral("ID = 1") + QString(100000, u')'),
        QStringLiteral("NOT ").repeated(100000) + QStringLiteral("ID = 1"),
        chain,
        QStringLiteral("(ID = 1 AND ").repeated(20000) + QStringLiteral("ID = 1") + QString(20000, u')'),
    };
    for (const QString& f : filters) {
        SCOPED_TRACE(f.left(40).toStdString());
        try {
            ds.SetFilter(f);
            ds.SetFiltered(true);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("nested too deeply"))) << e.Message().toStdString();
        }
        ds.SetFiltered(false);
        ds.SetFilter(QString());
    }
    ds.SetFilter(QStringLiteral("ID = 1") + QStringLiteral(" OR ID = 3").repeated(100));
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 2);
}

// Two fields of one name, one of them of a kind this program keeps as written: the packet written
// from the loaded data set names each attribute once and loads again.
TEST(PacketRanges, FieldsOfOneNameWriteAPacketThatLoads)
{
    const QByteArray packet = R"(<DATAPACKET Version="2.0"><METADATA><FIELDS>)"
                              R"(<FIELD attrname="V" fieldtype="bin.hex" SUBTYPE="Bin;ary" WIDTH="16"/>)"
                              R"(<FIELD attrname="V" fieldtype="bin.hex" SUBTYPE="Binary" WIDTH="16"/>)"
                              R"(</FIELDS></METADATA><ROWDATA/></DATAPACKET>)";
    TClientDataSet ds;
    ds.SetData(packet);
    const QByteArray written = ds.Data();
    TClientDataSet again;
    ASSERT_NO_THROW(again.SetData(written)) << written.constData();
    EXPECT_EQ(again.FieldCount(), ds.FieldCount());
}
