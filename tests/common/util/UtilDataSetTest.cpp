/*
 * Feeds one JSON object into a client dataset's current record with TUtil::JSONToDataSet and
 * checks each field type's conversion: integer text to integers, decimal text to currency, ISO
 * text to date-time, hex text to bytes, and the text "null" or a JSON null to a null field. Fields
 * absent from the object keep their value, keys without a field are ignored, and names must match
 * exactly.
 */
#include "common/util/Util.h"
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldDefs.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(JSONToDataSet, FillsFieldsByNameAndType)
{
    TFormatSettings comma;
    comma.DecimalSeparator = u',';
    comma.ThousandSeparator = u'.';
    TFormatSettingsScope scope(comma);  // JSON numbers use "." whatever the locale

    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("Big"), ftLargeint);
    ds.FieldDefs().Add(QStringLiteral("BadInt"), ftSmallint);
    ds.FieldDefs().Add(QStringLiteral("Name"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("Price"), ftCurrency);
    ds.FieldDefs().Add(QStringLiteral("Qty"), ftFloat);
    ds.FieldDefs().Add(QStringLiteral("When"), ftDateTime);
    ds.FieldDefs().Add(QStringLiteral("Raw"), ftBlob);
    ds.FieldDefs().Add(QStringLiteral("Keep"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("NullText"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("NullJson"), ftInteger);
    ds.FieldDefs().Add(QStringLiteral("name"), ftString, 20);
    // Append opens the record that JSONToDataSet fills; the test posts it only at the end.
    ds.CreateDataSet();
    ds.Append();
    ds.FieldByName(QStringLiteral("Keep"))->SetAsString(QStringLiteral("kept"));
    ds.FieldByName(QStringLiteral("NullText"))->SetAsString(QStringLiteral("x"));
    ds.FieldByName(QStringLiteral("NullJson"))->SetAsInteger(5);

    const nlohmann::json obj = nlohmann::json::parse(R"({
        "ID": "42", "Big": 9000000000, "BadInt": "abc", "Name": "Ñandú", "Price": "12.3456",
        "Qty": 2.5, "When": "2021-03-04T05:06:07.089", "Raw": "00fFa1", "NullText": "null",
        "NullJson": null, "Unknown": "ignored"})");
    TUtil::JSONToDataSet(obj, &ds);

    EXPECT_EQ(ds.FieldByName(QStringLiteral("ID"))->AsInteger(), 42);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Big"))->AsLargeInt(), 9000000000LL);
    // Text that is no integer gives 0 rather than an error.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("BadInt"))->AsInteger(), 0);
    EXPECT_EQ(ds.Fields(3)->AsString(), QString::fromUtf8("Ñandú"));
    // Currency keeps four implied decimals as a raw integer: "12.3456" becomes 123456.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Price"))->AsCurrency().Raw, 123456);
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Qty"))->AsFloat(), 2.5);
    EXPECT_EQ(TUtil::StrDbDateTimeMilliSeconds(ds.FieldByName(QStringLiteral("When"))->AsDateTime()),
              QStringLiteral("2021-03-04 05:06:07.089"));
    // Hex letters are read in either case: "00fFa1" gives the bytes 00 FF A1.
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Raw"))->AsBytes(), QByteArray("\x00\xFF\xA1", 3));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("Keep"))->AsString(), QStringLiteral("kept"));
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("NullText"))->IsNull());
    EXPECT_TRUE(ds.FieldByName(QStringLiteral("NullJson"))->IsNull());
    // Names match exactly: "name" has no pair of its own.
    EXPECT_TRUE(ds.Fields(11)->IsNull());
    ds.Post();
    EXPECT_EQ(ds.RecordCount(), 1);
}

}  // namespace
