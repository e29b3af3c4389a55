// The data-set toolbox over real in-memory data sets.
#include "common/datasets/DataSets.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/DateUtils.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Three rows of ID and Name, positioned on the first row, so tests that read or edit start on ID
// 1, "uno".
std::unique_ptr<TClientDataSet> Items()
{
    auto ds = NewClientDataSet();
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("Name", ftString, 20);
    ds->CreateDataSet();
    ds->AppendRecord({1, "uno"});
    ds->AppendRecord({2, "dos"});
    ds->AppendRecord({3, "tres"});
    ds->First();
    return ds;
}

// The session data set is created active and empty. The checks go by position, so the field order
// is part of what is tested.
TEST(DataSets, SessionDataSetHasTheSixFieldsInOrder)
{
    auto ds = CreateSessionDataSet();
    ASSERT_TRUE(ds->Active());
    EXPECT_TRUE(ds->IsEmpty());
    const QStringList names = {"ComputerID", "StoreID", "Machine", "UserID", "UserAuthID", "Register"};
    const QList<TFieldType> types = {ftString, ftInteger, ftWideString, ftInteger, ftInteger, ftWideString};
    const QList<int> sizes = {2000, 0, 30, 0, 0, 36};
    ASSERT_EQ(ds->FieldCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ds->Fields(i)->FieldName(), names[i]);
        // Both the field's component Name and its FieldName must equal the column name.
        EXPECT_EQ(ds->Fields(i)->Name, names[i]);
        EXPECT_EQ(ds->Fields(i)->DataType(), types[i]);
        EXPECT_EQ(ds->Fields(i)->Size(), sizes[i]);
    }
}

// CreateField doubles the given size for a wide string (10 becomes 20), keeps it for a plain
// string, and reports 0 for an integer. Other types throw before any field is added.
TEST(DataSets, CreateFieldSizesAndRefusals)
{
    auto ds = NewClientDataSet();
    EXPECT_EQ(CreateField(ds.get(), ftWideString, "W", fkData, 10)->Size(), 20);
    EXPECT_EQ(CreateField(ds.get(), ftString, "S", fkData, 10)->Size(), 10);
    EXPECT_EQ(CreateField(ds.get(), ftInteger, "I", fkData, 10)->Size(), 0);
    try {
        CreateField(ds.get(), ftBoolean, "B", fkData, 0);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Field type \"ftBoolean\" not supported in CreateField method");
    }
    // The refused boolean leaves no field behind, so the data set opens with just the three
    // accepted fields.
    EXPECT_EQ(ds->FindField("B"), nullptr);
    ds->CreateDataSet();
    EXPECT_EQ(ds->FieldCount(), 3);
}

// With the flag true, the nested ftDataSet definition is skipped and two fields result. With
// false, "Lines" is created along with its child field, which is reached through NestedDataSet.
TEST(DataSets, CreateFieldsFromDefsWithAndWithoutNested)
{
    TFieldDefs defs;
    defs.Add("A", ftInteger);
    defs.Add("B", ftString, 5);
    defs.Add("Lines", ftDataSet).ChildDefs().Add("Q", ftFloat);
    auto flat = NewClientDataSet();
    CreateFieldsFromDefs(flat.get(), defs, true);
    flat->CreateDataSet();
    EXPECT_EQ(flat->FieldCount(), 2);
    auto nested = NewClientDataSet();
    CreateFieldsFromDefs(nested.get(), defs, false);
    nested->CreateDataSet();
    ASSERT_EQ(nested->FieldCount(), 3);
    TClientDataSet* lines = static_cast<TDataSetField*>(nested->FieldByName("Lines"))->NestedDataSet();
    EXPECT_NE(lines->FindField("Q"), nullptr);
}

// Adding a definition to an open data set that holds rows reopens it: it stays active but loses
// its rows.
TEST(DataSets, AddFieldDefReopensEmptyAndSkipsExisting)
{
    auto ds = Items();
    AddFieldDef(ds.get(), "Extra", ftFloat, 0);
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->FieldCount(), 3);
    // The name match ignores case, so "extra" adds nothing: the count stays 3 and the first type,
    // ftFloat, stays.
    AddFieldDef(ds.get(), "extra", ftString, 5);
    EXPECT_EQ(ds->FieldCount(), 3);
    EXPECT_EQ(ds->FieldByName("Extra")->DataType(), ftFloat);
}

// FindFieldEx matches a field's name or its Origin, both ignoring case. A fragment of the origin
// such as "Code" gives nullptr.
TEST(DataSets, FindFieldsByNameOrOrigin)
{
    auto ds = NewClientDataSet();
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("ItemCode", ftString, 10).Origin = "Item.Code";
    ds->CreateDataSet();
    EXPECT_EQ(FindFieldEx(ds.get(), "itemcode")->FieldName(), "ItemCode");
    EXPECT_EQ(FindFieldEx(ds.get(), "ITEM.CODE")->FieldName(), "ItemCode");
    EXPECT_EQ(FindFieldEx(ds.get(), "Code"), nullptr);
    // The data set's name starts the message of FieldByNameEx's error.
    ds->SetName("cdsItem");
    try {
        FieldByNameEx(ds.get(), "Missing");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "cdsItem: Field 'Missing' not found");
    }
    QList<TField*> list;
    // GetFieldList splits on semicolons, trims the blanks around each name and resolves each one
    // by name or origin. One unknown name throws, even when no list is passed.
    GetFieldList(ds.get(), &list, " ID ; Item.Code ");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1]->FieldName(), "ItemCode");
    EXPECT_THROW(GetFieldList(ds.get(), nullptr, "ID;Nope"), EDatabaseError);
}

TEST(DataSets, SeveralFieldsAtOnce)
{
    auto ds = Items();
    // One variant per semicolon-separated name, in the same order; a single name still gives a
    // one-item list.
    const TVariantList two = GetFieldValues(ds.get(), "ID;Name");
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].ToInt(), 1);
    EXPECT_EQ(two[1].ToString(), "uno");
    const TVariantList one = GetFieldValues(ds.get(), "Name");
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].ToString(), "uno");

    // The record must be in edit state first. SetFieldValues takes a list for several names or a
    // lone variant for one name.
    ds->Edit();
    SetFieldValues(ds.get(), "ID;Name", TVariantList{10, "diez"});
    SetFieldValues(ds.get(), "Name", Variant("once"));
    ds->Post();
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 10);
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), "once");
    // The platform's state error passes through unchanged.
    EXPECT_THROW(SetFieldValues(ds.get(), "Name", Variant("x")), EDatabaseError);
}

// SetDefaultValues fills a new record by name and type: "uuid" gets an upper-case GUID text (read
// back as "UUID"), RecordStatusID 1, a wide string an empty non-null value, a float 0, a boolean a
// non-null value and a date-time about now. The memo stays null.
TEST(DataSets, DefaultValuesByNameAndType)
{
    auto ds = NewClientDataSet();
    ds->FieldDefs().Add("uuid", ftString, 36);
    ds->FieldDefs().Add("RecordStatusID", ftInteger);
    ds->FieldDefs().Add("Name", ftWideString, 10);
    ds->FieldDefs().Add("Qty", ftFloat);
    ds->FieldDefs().Add("Flag", ftBoolean);
    ds->FieldDefs().Add("When", ftDateTime);
    ds->FieldDefs().Add("Notes", ftMemo);
    ds->CreateDataSet();
    ds->Append();
    // Taken before the call, so the date-time default can be checked as no earlier than this, with
    // a tolerance of 1e-6 days.
    const TDateTime before = Now();
    SetDefaultValues(ds.get());
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(ds->FieldByName("UUID")->AsString()).hasMatch());
    EXPECT_EQ(ds->FieldByName("RecordStatusID")->AsInteger(), 1);
    EXPECT_FALSE(ds->FieldByName("Name")->IsNull());
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), "");
    EXPECT_EQ(ds->FieldByName("Qty")->AsFloat(), 0.0);
    EXPECT_FALSE(ds->FieldByName("Flag")->IsNull());
    EXPECT_GE(ds->FieldByName("When")->AsDateTime().Val, before.Val - 1e-6);
    EXPECT_TRUE(ds->FieldByName("Notes")->IsNull());
    ds->Post();
}

// CopyFieldValues copies the source's current record into the destination's matching fields. The
// nested rows are replaced, not appended to, and the result is the number of fields copied.
TEST(DataSets, CopyFieldValuesReplacesNestedRecords)
{
    auto make = [] {
        auto ds = NewClientDataSet();
        ds->FieldDefs().Add("ID", ftInteger);
        ds->FieldDefs().Add("Lines", ftDataSet).ChildDefs().Add("Q", ftInteger);
        ds->CreateDataSet();
        return ds;
    };
    auto src = make();
    src->Append();
    src->FieldByName("ID")->SetAsInteger(7);
    TClientDataSet* srcLines = static_cast<TDataSetField*>(src->FieldByName("Lines"))->NestedDataSet();
    for (int q : {1, 2, 3})
        srcLines->AppendRecord({q});
    src->Post();

    auto dst = make();
    dst->Append();
    TClientDataSet* dstLines = static_cast<TDataSetField*>(dst->FieldByName("Lines"))->NestedDataSet();
    for (int q : {10, 20, 30, 40, 50})
        dstLines->AppendRecord({q});
    dst->Post();
    dst->Edit();
    EXPECT_EQ(CopyFieldValues(dst.get(), src.get()), 2);
    dst->Post();
    EXPECT_EQ(dst->FieldByName("ID")->AsInteger(), 7);
    ASSERT_EQ(dstLines->RecordCount(), 3);
    QList<int> qs;
    for (dstLines->First(); !dstLines->Eof(); dstLines->Next())
        qs << dstLines->FieldByName("Q")->AsInteger();
    EXPECT_EQ(qs, (QList<int>{1, 2, 3}));

    // Fields without a counterpart are skipped.
    auto other = NewClientDataSet();
    other->FieldDefs().Add("Other", ftInteger);
    other->FieldDefs().Add("id", ftInteger);
    other->CreateDataSet();
    other->Append();
    // Only "id" matches ID, ignoring case, so the count is 1 and "Other" is left untouched.
    EXPECT_EQ(CopyFieldValues(other.get(), src.get()), 1);
    EXPECT_EQ(other->FieldByName("id")->AsInteger(), 7);
}

TEST(DataSets, LoadFromStringKeepsUnicodeAndReadsAnsi)
{
    auto ds = NewClientDataSet();
    // The packet declares a Unicode string field, so the characters outside Latin-1 in the row
    // must survive the load.
    const QString packet = QString::fromUtf8(
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"N\" fieldtype=\"string.uni\" WIDTH=\"100\"/></FIELDS><PARAMS/></METADATA>"
        "<ROWDATA><ROW N=\"Niño ✓ Ω 中\"/></ROWDATA></DATAPACKET>");
    LoadFromString(ds.get(), packet);
    EXPECT_EQ(ds->FieldByName("N")->AsString(), QString::fromUtf8("Niño ✓ Ω 中"));
    // A packet text saved by another data set, held one byte per character, round trips too.
    auto again = NewClientDataSet();
    LoadFromString(again.get(), QString::fromUtf8(ds->Data()));
    EXPECT_EQ(again->FieldByName("N")->AsString(), QString::fromUtf8("Niño ✓ Ω 中"));
    // An empty text is not a packet and throws EDBClient.
    EXPECT_THROW(LoadFromString(again.get(), QString()), EDBClient);
}

TEST(DataSets, FiltersFromTemplates)
{
    auto ds = Items();
    // ApplyFilter puts the values into the {0} marks. A template that is blank after trimming, as
    // in the next call, turns filtering off, and all three rows come back.
    ApplyFilter(ds.get(), "ID > {0}", {1});
    EXPECT_TRUE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 2);
    ApplyFilter(ds.get(), "  {0}  ", {""});
    EXPECT_FALSE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 3);
    // The value "dos" is given to the {0:s} mark, and the filter keeps the one row with that name,
    // on which the data set then stands.
    FilterFormat(ds.get(), "Name = {0:s}", {"dos"});
    EXPECT_TRUE(ds->Filtered());
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName("ID")->AsInteger(), 2);
}

TEST(DataSets, SmallHelpers)
{
    struct RoundCase {
        Extended Value;
        int Decimals;
        Extended Expected;
    };
    // Halves round away from zero: 2.345 gives 2.35, -2.5 gives -3, and 1.005 gives 1.01 even
    // though the binary value of 1.005 lies just below it.
    const RoundCase rounds[] = {{2.345, 2, 2.35L}, {-2.345, 2, -2.35L}, {2.5, 0, 3}, {-2.5, 0, -3},
                                {1.005, 2, 1.01L}, {0.0, 3, 0}, {123.4564, 3, 123.456L}};
    for (const RoundCase& c : rounds)
        EXPECT_NEAR(static_cast<double>(RoundDecimals(c.Value, c.Decimals)), static_cast<double>(c.Expected), 1e-12)
            << static_cast<double>(c.Value) << " " << c.Decimals;

    // Upper-case hex, two digits per byte; an empty array gives an empty text.
    EXPECT_EQ(BytesToHexStr(QByteArray("\x00\xab\xff", 3)), "00ABFF");
    EXPECT_EQ(BytesToHexStr(QByteArray()), "");

    // RequireValue returns the named member of a JSON object. A missing key, or a value that is
    // not an object, throws Exception, and the message quotes the key.
    const nlohmann::json obj = {{"Total", 12.5}, {"Name", "x"}};
    EXPECT_EQ(RequireValue(obj, "Total").get<double>(), 12.5);
    try {
        RequireValue(obj, "Missing");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith("\"")) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("Missing"));
        EXPECT_TRUE(e.Message().endsWith("\" not found in JSON Object"));
    }
    EXPECT_THROW(RequireValue(nlohmann::json::array(), "Total"), Exception);

    // A folio is empty only with no prefix and no number; either one makes it non-empty, and Clean
    // empties it again.
    TCustomFolio folio;
    EXPECT_TRUE(folio.IsEmpty());
    folio.Prefix = "A";
    EXPECT_FALSE(folio.IsEmpty());
    folio.Prefix.clear();
    folio.Number = 3;
    EXPECT_FALSE(folio.IsEmpty());
    folio.Clean();
    EXPECT_TRUE(folio.IsEmpty());
}
}  // namespace
