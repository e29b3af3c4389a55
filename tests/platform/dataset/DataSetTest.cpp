// The data set's cursor, states, change log, filters, index and notifications.
#include "platform/core/DateUtils.h"
#include "platform/dataset/ClientDataSet.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// ID, Name, Amount, Day; five rows.
void MakeItems(TClientDataSet& ds)
{
    // The last argument marks ID as required, so posting a row without it fails, as the errors
    // test shows.
    ds.FieldDefs().Add("ID", ftInteger, 0, true);
    ds.FieldDefs().Add("Name", ftString, 30);
    ds.FieldDefs().Add("Amount", ftFloat);
    ds.FieldDefs().Add("Day", ftDate);
    ds.CreateDataSet();
    ds.AppendRecord({1, "Camisa", 10.5, EncodeDate(2024, 1, 1)});
    ds.AppendRecord({2, "camión", 20.0, EncodeDate(2024, 2, 1)});
    // Row 3 has a Null Amount, and row 4 has an empty Name and a Null Day. Filters, Locate and the
    // index rely on these gaps.
    ds.AppendRecord({3, "Zapato", Variant::Null(), EncodeDate(2024, 3, 1)});
    ds.AppendRecord({4, "", 5.0, Variant::Null()});
    ds.AppendRecord({5, "O'Brien 50%", -1.0, EncodeDate(2023, 12, 31)});
    // Merging makes the five rows the unchanged base, so ChangeCount starts at 0 and later edits
    // count as modifications, not inserts.
    ds.MergeChangeLog();
    ds.First();
}

// Walks the visible rows from First to Eof and leaves the cursor on the last row with Eof set,
// which later checks rely on.
QList<int> Ids(TClientDataSet& ds)
{
    QList<int> ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids << ds.FieldByName("ID")->AsInteger();
    return ids;
}

TEST(DataSet, CursorWalksAndLocates)
{
    TClientDataSet ds;
    MakeItems(ds);
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(Ids(ds), (QList<int>{1, 2, 3, 4, 5}));
    // After Ids the cursor stays on the last row, so RecNo is 5 while Eof is true.
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 5);
    ds.First();
    EXPECT_TRUE(ds.Bof());
    // Prior on the first row does not move, leaving RecNo at 1.
    ds.Prior();
    EXPECT_EQ(ds.RecNo(), 1);
    ds.SetRecNo(3);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);

    // Case-insensitive matching folds accented letters too, so "CAMIÓN" finds "camión" in row 2,
    // while the exact search on the next line fails.
    EXPECT_TRUE(ds.Locate("Name", Variant("CAMIÓN"), loCaseInsensitive));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_FALSE(ds.Locate("Name", Variant("CAMIÓN")));
    EXPECT_EQ(ds.RecNo(), 2);  // a failed search does not move
    // A partial key matches by prefix, so "Zap" finds "Zapato".
    EXPECT_TRUE(ds.Locate("Name", Variant("Zap"), loPartialKey));
    EXPECT_EQ(ds.RecNo(), 3);
    // Several fields are named with ";" and matched against a list of values in the same order.
    // The empty string matches row 4's empty Name, not a Null.
    EXPECT_TRUE(ds.Locate("ID;Name", TVariantList{4, ""}));
    EXPECT_EQ(ds.RecNo(), 4);
    // A Null key finds the first row whose field is Null.
    EXPECT_TRUE(ds.Locate("Amount", Variant::Null()));
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.Lookup("ID", {5}, "Name").ToString(), "O'Brien 50%");
    // Lookup gives Null when no row matches.
    EXPECT_TRUE(ds.Lookup("ID", {9}, "Name").IsNull());
}

TEST(DataSet, EmptyDataSetIsBothEnds)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("A", ftInteger);
    ds.CreateDataSet();
    // With no rows the cursor is at both ends and on record 0, and fields read as Null and
    // AsInteger as 0. Delete has nothing to remove and throws.
    EXPECT_TRUE(ds.IsEmpty());
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 0);
    EXPECT_TRUE(ds.FieldByName("A")->IsNull());
    EXPECT_EQ(ds.FieldByName("A")->AsInteger(), 0);
    EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSet, EditPostCancelAndInsertPosition)
{
    TClientDataSet ds;
    MakeItems(ds);
    ds.SetRecNo(2);
    ds.Edit();
    EXPECT_EQ(ds.State(), dsEdit);
    ds.FieldByName("Name")->SetAsString("Camión grande");
    // Cancel discards the pending edit, restoring the value read before Edit.
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), QString::fromUtf8("camión"));
    ds.Edit();
    ds.FieldByName("Amount")->SetAsFloat(99.5);
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("Amount")->AsFloat(), 99.5);
    // Because the change log was merged in MakeItems, the posted row counts as modified, and
    // OldValue still gives the value it had before the edit.
    EXPECT_EQ(ds.UpdateStatus(), usModified);
    EXPECT_EQ(ds.FieldByName("Amount")->OldValue().ToDouble(), 20.0);

    ds.SetRecNo(2);
    // Insert places the new row before the current one, so ID 10 takes position 2 and the former
    // row 2 moves down.
    ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    ds.FieldByName("ID")->SetAsInteger(10);
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(Ids(ds), (QList<int>{1, 10, 2, 3, 4, 5}));

    // Moving the cursor posts a pending edit, as the platform does.
    ds.First();
    ds.Edit();
    ds.FieldByName("Name")->SetAsString("Saco");
    // Next posts the pending edit before moving, so the new name is still there after returning to
    // the first row.
    ds.Next();
    ds.First();
    EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Saco");
}

TEST(DataSet, ErrorsOfStatesAndFields)
{
    TClientDataSet ds;
    ds.SetName("cdsItems");
    MakeItems(ds);
    struct Case {
        const char* Name;
        std::function<void()> Run;
        const char* Message;
    };
    // The cases run in order on one data set, and each starts from the state the previous one
    // left. The failed Post leaves the new row in insert mode and the "abc" edit stays open, hence
    // the Cancel calls. Messages are prefixed with the data set's name.
    const std::vector<Case> cases = {
        {"set in browse", [&] { ds.FieldByName("Name")->SetAsString("x"); }, "cdsItems: Dataset not in edit or insert mode"},
        {"missing field", [&] { ds.FieldByName("Nope"); }, "cdsItems: Field 'Nope' not found"},
        {"required", [&] { ds.Append(); ds.Post(); }, "cdsItems: Field 'ID' must have a value"},
        {"bad number", [&] { ds.Cancel(); ds.Edit(); ds.FieldByName("ID")->SetAsString("abc"); }, "'abc' is not a valid integer value"},
        {"bad filter", [&] { ds.Cancel(); ds.SetFilter("Name = "); ds.SetFiltered(true); }, "Filter expression"},
        {"unknown filter field", [&] { ds.SetFilter("Nope = 1"); }, "Field 'Nope' not found"},
    };
    for (const Case& c : cases) {
        try {
            c.Run();
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const Exception& e) {
            // Matching a substring lets a case check just part of a longer message.
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Message))) << c.Name << ": " << e.Message().toStdString();
        }
    }
    // Clears the filter left by the last case before checking that a read-only data set refuses
    // Edit and Append.
    ds.SetFilter("");
    ds.SetReadOnly(true);
    EXPECT_THROW(ds.Edit(), EDatabaseError);
    EXPECT_THROW(ds.Append(), EDatabaseError);
}

TEST(DataSet, DeleteKeepsCursorAndLogs)
{
    TClientDataSet ds;
    MakeItems(ds);
    ds.Last();
    // Deleting the last row moves the cursor to the new last row, ID 4. Deleting a middle row
    // moves it to the row that followed, ID 3 at position 2.
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 4);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 4);
    ds.SetRecNo(2);
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    // Each delete is one logged change, and the appended row below makes three.
    EXPECT_EQ(ds.ChangeCount(), 2);
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(6);
    ds.Post();
    EXPECT_EQ(ds.UpdateStatus(), usInserted);
    EXPECT_EQ(ds.ChangeCount(), 3);

    // CancelUpdates undoes all logged changes, bringing back both deleted rows and removing the
    // appended one.
    ds.CancelUpdates();
    EXPECT_EQ(Ids(ds), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(ds.ChangeCount(), 0);

    ds.First();
    ds.Delete();
    // Merging accepts the delete into the base data, so it can no longer be cancelled and the
    // count is back to 0.
    ds.MergeChangeLog();
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.EmptyDataSet();
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_TRUE(ds.IsEmpty());
}

struct FilterCase {
    const char* Expression;
    QList<int> Expected;
};

TEST(DataSet, FilterExpressions)
{
    // In these cases a Null fails every comparison, so row 3 is missing from "Amount > 10.25" and
    // row 4 from the Day comparison. In LIKE, "%" matches any run and "_" one character. A quote
    // inside a literal is doubled, and brackets may surround a field name. A date field compares
    // with a year-month-day string, and an empty filter passes every row.
    const std::vector<FilterCase> cases = {
        {"ID = 2", {2}},
        {"ID <> 2", {1, 3, 4, 5}},
        {"ID >= 4", {4, 5}},
        {"ID < 2 OR ID > 4", {1, 5}},
        {"ID > 1 AND ID < 4", {2, 3}},
        {"NOT (ID > 1)", {1}},
        {"Amount IS NULL", {3}},
        {"Amount IS NOT NULL AND Amount < 6", {4, 5}},
        {"Name = ''", {4}},
        {"Name LIKE 'C%'", {1}},
        {"Name LIKE '%a%o'", {3}},
        {"Name LIKE '_ami%'", {1, 2}},
        {"Name LIKE '%50\%'", {5}},
        {"Name = 'O''Brien 50%'", {5}},
        {"[Name] <> 'Zapato' AND (ID = 3 OR ID = 5)", {5}},
        {"Amount > 10.25", {1, 2}},
        {"Amount = -1", {5}},
        {"Day > '2024-01-15'", {2, 3}},
        {"Day IS NULL", {4}},
        {"", {1, 2, 3, 4, 5}},
    };
    TClientDataSet ds;
    MakeItems(ds);
    for (const FilterCase& c : cases) {
        ds.SetFilter(QString::fromUtf8(c.Expression));
        ds.SetFiltered(true);
        EXPECT_EQ(Ids(ds), c.Expected) << c.Expression;
        // RecordCount counts only the rows the filter lets through.
        EXPECT_EQ(ds.RecordCount(), c.Expected.size()) << c.Expression;
        ds.SetFiltered(false);
    }
    // With case-insensitive filtering, 'c%' matches both "Camisa" and "camión".
    ds.SetFilterCaseInsensitive(true);
    ds.SetFilter("Name LIKE 'c%'");
    ds.SetFiltered(true);
    EXPECT_EQ(Ids(ds), (QList<int>{1, 2}));
    // A posted record that no longer passes leaves the view.
    ds.First();
    ds.Edit();
    ds.FieldByName("Name")->SetAsString("Bota");
    // Posting applies the filter again, so row 1, renamed to "Bota", leaves the view.
    ds.Post();
    EXPECT_EQ(Ids(ds), (QList<int>{2}));
}

TEST(DataSet, IndexFieldNamesOrdersStably)
{
    TClientDataSet ds;
    MakeItems(ds);
    ds.SetIndexFieldNames("Amount");
    // After the Null of row 3, the amounts ascend: -1 (ID 5), 5 (ID 4), 10.5 (ID 1), 20 (ID 2).
    EXPECT_EQ(Ids(ds), (QList<int>{3, 5, 4, 1, 2}));  // Null first
    ds.SetIndexFieldNames("Day;ID");
    // Day sorts first, with row 4's Null Day leading and 2023-12-31 next, and ID would only break
    // ties.
    EXPECT_EQ(Ids(ds), (QList<int>{4, 5, 1, 2, 3}));
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(0);
    ds.FieldByName("Day")->SetAsDateTime(EncodeDate(2024, 1, 15));
    ds.Post();
    // A posted row goes to its place in the index order: the new row's date falls after 2024-01-01
    // and before 2024-02-01, making it the fourth row.
    EXPECT_EQ(ds.RecNo(), 4);
    ds.SetIndexFieldNames("");
    // Without an index the rows return to their stored order, with the appended row last.
    EXPECT_EQ(Ids(ds), (QList<int>{1, 2, 3, 4, 5, 0}));
}

TEST(DataSet, NotificationsRespectDisableControls)
{
    TClientDataSet ds;
    MakeItems(ds);
    QSignalSpy scroll(&ds, &TClientDataSet::AfterScroll);
    QSignalSpy inserted(&ds, &TClientDataSet::RowsInserted);
    QSignalSpy removed(&ds, &TClientDataSet::RowsRemoved);
    QSignalSpy changed(&ds, &TClientDataSet::RecordChanged);
    QSignalSpy reset(&ds, &TClientDataSet::DataReset);
    ds.Next();
    EXPECT_EQ(scroll.count(), 1);
    ds.AppendRecord({6, "x"});
    ASSERT_EQ(inserted.count(), 1);
    // The first argument is the new row's position counted from zero: five rows already exist, so
    // the sixth is at 5.
    EXPECT_EQ(inserted.at(0).at(0).toInt(), 5);
    ds.Edit();
    ds.FieldByName("Name")->SetAsString("y");
    ds.Post();
    // EXPECT_GE allows more than one RecordChanged for the single post.
    EXPECT_GE(changed.count(), 1);
    ds.Delete();
    EXPECT_EQ(removed.count(), 1);

    inserted.clear();
    reset.clear();
    // While controls are disabled, appends raise no per-row signals, and EnableControls then sends
    // a single DataReset for all of them.
    ds.DisableControls();
    for (int i = 0; i < 3; ++i)
        ds.AppendRecord({100 + i});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    ds.EnableControls();
    EXPECT_EQ(reset.count(), 1);
}

TEST(DataSet, NestedDataSetFollowsParent)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("ID", ftInteger);
    // The nested field's child definitions give the detail data set one Qty column.
    ds.FieldDefs().Add("Lines", ftDataSet).ChildDefs().Add("Qty", ftInteger);
    ds.CreateDataSet();
    // The nested data set shows only the rows under the parent's current record, as the counts
    // below show.
    TClientDataSet* lines = static_cast<TDataSetField*>(ds.FieldByName("Lines"))->NestedDataSet();
    for (int id = 1; id <= 3; ++id) {
        ds.Append();
        ds.FieldByName("ID")->SetAsInteger(id);
        for (int q = 0; q < id; ++q)
            lines->AppendRecord({id * 10 + q});
        ds.Post();
    }
    ds.First();
    EXPECT_EQ(lines->RecordCount(), 1);
    ds.Next();
    EXPECT_EQ(lines->RecordCount(), 2);
    lines->Last();
    EXPECT_EQ(lines->FieldByName("Qty")->AsInteger(), 21);
    // Cancelling an appended parent drops the rows added under it.
    ds.Append();
    lines->AppendRecord({99});
    // Cancel removes the appended parent together with the 99 row added under it.
    ds.Cancel();
    ds.Last();
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 3);
    EXPECT_EQ(lines->RecordCount(), 3);
    // Deleting the parent takes its rows along; the others stay.
    ds.Delete();
    EXPECT_EQ(lines->RecordCount(), 2);
    // EmptyDataSet on the detail clears only the current parent's rows (ID 2), and ID 1 keeps its
    // one row.
    lines->EmptyDataSet();
    ds.First();
    EXPECT_EQ(lines->RecordCount(), 1);
    ds.Next();
    EXPECT_EQ(lines->RecordCount(), 0);
}

TEST(DataSet, BulkLoadConvertsValues)
{
    TClientDataSet ds;
    ds.FieldDefs().Add("I", ftInteger);
    ds.FieldDefs().Add("S", ftString, 10);
    ds.FieldDefs().Add("D", ftDateTime);
    ds.FieldDefs().Add("C", ftCurrency);
    ds.CreateDataSet();
    // Rows added between BeginBulkLoad and EndBulkLoad are not logged as changes, and the cursor
    // ends on the first row.
    ds.BeginBulkLoad(1000);
    for (int i = 0; i < 1000; ++i)
        ds.AppendRow(TVariantList{i, QString::number(i), TDateTime(45000.5), i % 2 ? Variant(1.25) : Variant::Null()});
    ds.EndBulkLoad();
    EXPECT_EQ(ds.RecordCount(), 1000);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.ChangeCount(), 0);
    ds.SetRecNo(1000);
    EXPECT_EQ(ds.FieldByName("I")->AsInteger(), 999);
    EXPECT_EQ(ds.FieldByName("S")->AsString(), "999");
    // Row 1000 holds i = 999, which is odd, so C is 1.25, stored as 12500 ten-thousandths. Row 1
    // holds i = 0 and a Null.
    EXPECT_EQ(ds.FieldByName("C")->AsCurrency().Raw, 12500);
    ds.SetRecNo(1);
    EXPECT_TRUE(ds.FieldByName("C")->IsNull());
}

TEST(DataSet, PersistentFieldsAndParams)
{
    TClientDataSet ds;
    // Fields created before CreateDataSet become persistent, and CreateDataSet makes one field
    // definition from each.
    TField* f = ds.CreateField("Code", ftString, 5);
    ds.CreateField("Qty", ftInteger);
    EXPECT_EQ(f->Name, "Code");
    ds.CreateDataSet();
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    ds.AppendRecord({"A1", 3});
    ds.Close();
    EXPECT_EQ(ds.FieldCount(), 2);  // persistent fields survive closing
    // Reopening keeps the persistent fields but not the rows.
    ds.CreateDataSet();
    EXPECT_TRUE(ds.IsEmpty());

    TParams params;
    params.CreateParam(ftInteger, "StoreID").SetValue(7);
    params.AddParam("Name").SetValue(Variant("x"));
    // Parameter names match without regard to case.
    EXPECT_EQ(params.ParamByName("storeid").AsInteger(), 7);
    // A parameter added by name takes its type from its value, so a string gives ftWideString.
    EXPECT_EQ(params.ParamByName("Name").DataType, ftWideString);
    EXPECT_THROW(params.ParamByName("Other"), EDatabaseError);
    EXPECT_EQ(FieldTypeName(ftBoolean), "ftBoolean");
    // The enum's numeric values are checked so they stay fixed.
    EXPECT_EQ(static_cast<int>(ftWideString), 24);
    EXPECT_EQ(static_cast<int>(ftLargeint), 25);
    EXPECT_EQ(static_cast<int>(ftSingle), 51);
}
}  // namespace
