/*
 * Tests for the report window, driving a TTestFormReport directly inside the ReportEnvironment
 * fixture. That fixture supplies Path, Exec, ProcessEvents and an SQLite connection named "Shop"
 * whose Item and Sale tables the queries read. The tests cover the key input table and its
 * substitution into SQL, naming, adding and dropping data sets, the SQL editor following the
 * selection, the modified flag, the preview grid, running and resolving queries, key values kept
 * between windows, the designer hook, and main window actions. The static hooks BlobEditor and
 * Designer are replaced within a test and put back before it ends, so later tests get the real
 * dialogs.
 */
#include "ReportTestSupport.h"

#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "platform/ini/IniFile.h"
#include "platform/report/dataset/DBDataset.h"
#include "workbench/report/DataSetItem.h"

#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTableWidget>

namespace {

using FormReport = ReportEnvironment;

// Runs f and returns the Message of an Exception it throws, or an empty string when f returns
// normally; other exception types are not caught and fail the test.
QString ExceptionText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// A new window fills the key table before any template is read: date keys hold today's date in
// yyyy-MM-dd form, the receipt number holds "0" and the rest are empty.
TEST_F(FormReport, KeyInputsAtCreation)
{
    TTestFormReport form;
    const QStringList keys = form.KeyNames();
    // The count and the first and last names pin both the size and the order of the default key
    // list, so adding or reordering a default key changes these expectations.
    ASSERT_EQ(keys.size(), 39);
    EXPECT_EQ(keys.first(), "@SaleDocument.UUID");
    EXPECT_EQ(keys.last(), "@cfd.id");
    // Today's date is computed at run time, so the date-key checks hold on any day the test runs.
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    EXPECT_EQ(form.KeyValue("@Store.ID"), "");
    EXPECT_EQ(form.KeyValue("@receipt.num"), "0");
    EXPECT_EQ(form.KeyValue("@saleac.dte"), today);
    EXPECT_EQ(form.KeyValue("@pcikups.dte"), today);
    EXPECT_EQ(form.KeyValue("@register.reg_name"), "");
    // Keys are found without regard to case; an unknown key adds a row at the end.
    form.SetKeyValue("@STORE.id", "7");
    EXPECT_EQ(form.KeyValue("@Store.ID"), "7");
    EXPECT_EQ(form.KeyNames().size(), 39);
    form.SetKeyValue("@Extra.Key", "x");
    EXPECT_EQ(form.KeyNames().last(), "@Extra.Key");
    // Connections in registry order; the registry's default (without a "Default" key, the first)
    // is chosen.
    ASSERT_EQ(form.cmbConnections->count(), 2);
    EXPECT_EQ(form.cmbConnections->itemText(0), "Shop");
    EXPECT_EQ(form.cmbConnections->currentText(), "Shop");
    ASSERT_NE(form.DBCnn(), nullptr);
    EXPECT_EQ(form.cmbIds->count(), 12);
}

// ReplaceKeyInputs rewrites the SQL text with each key's current value, walking the key table from
// its first row to its last.
TEST_F(FormReport, ReplaceKeyInputsInRowOrder)
{
    TTestFormReport form;
    form.SetKeyValue("@Store.ID", "3");
    EXPECT_EQ(form.ReplaceKeyInputs("SELECT * FROM [Item] WHERE [StoreID]=@Store.ID"),
              "SELECT * FROM [Item] WHERE [StoreID]=3");
    // Exact, case-sensitive keys; "@payin.num" is replaced before a later key could match it.
    form.SetKeyValue("@payin.num", "12");
    // Lookup through SetKeyValue and KeyValue ignores case, but substitution does not, so the
    // upper-case spelling stays untouched in the SQL.
    EXPECT_EQ(form.ReplaceKeyInputs("@PAYIN.NUM @payin.num"), "@PAYIN.NUM 12");
    // A value between quotes stays inside them: its apostrophes are doubled (the connection is
    // SQLite, where a backslash is itself); a key in a comment stays as it is.
    form.SetKeyValue("@register.reg_name", "CAJA D'ORO\\1");
    // In C++ "\\1" is a single backslash; it passes through unchanged, and only the apostrophe is
    // doubled.
    EXPECT_EQ(form.ReplaceKeyInputs("WHERE [Name]='@register.reg_name' -- @register.reg_name"),
              "WHERE [Name]='CAJA D''ORO\\1' -- @register.reg_name");
}

// One row of the parameterised rename test: Existing captions are added in order through
// AddDataset and RenameDataSet, the last of them is renamed to NewCaption, and Expected is the
// caption that must result.
struct TRenameCase {
    QStringList Existing;  // captions before; the last one is renamed
    QString NewCaption;
    QString Expected;
};

class RenameDataSet : public ReportEnvironment, public ::testing::WithParamInterface<TRenameCase> {};

// A rename must reach four names at once: the list caption, the item's DataSetName, the client
// data set ("CDS_" prefix) and the report's dataset component ("FRX_" prefix).
TEST_P(RenameDataSet, UniqueNames)
{
    const TRenameCase& c = GetParam();
    TTestFormReport form;
    for (const QString& name : c.Existing) {
        form.AddDataset();
        form.RenameDataSet(form.DataSetCount() - 1, name);
    }
    const int last = form.DataSetCount() - 1;
    form.RenameDataSet(last, c.NewCaption);
    EXPECT_EQ(form.DataSetCaption(last), c.Expected);
    TDataSetItem* item = form.DataSetItem(last);
    EXPECT_EQ(item->DataSetName(), c.Expected);
    EXPECT_EQ(item->DataSet()->Name(), "CDS_" + c.Expected);
    EXPECT_EQ(item->frxDBDataset()->ComponentName(), "FRX_" + c.Expected);
    // No two entries share a name, whatever the letter case.
    QStringList lower;
    for (int row = 0; row < form.DataSetCount(); ++row)
        lower << form.DataSetCaption(row).toLower();
    lower.removeDuplicates();
    EXPECT_EQ(lower.size(), form.DataSetCount());
}

// Traces: "Sales Report!" loses its blank and sign. "sales2024" clashes with "Sales2024"
// regardless of case, so its trailing number is raised to 2025. "Items1" clashes, and the next
// candidate "Items2" is also taken, so it becomes "Items3". "items" has no number to raise, so "1"
// is appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameDataSet,
    ::testing::Values(
        TRenameCase{{"DataSet1"}, "Sales Report!", "SalesReport"},
        TRenameCase{{"Sales2024", "x"}, "sales2024", "sales2025"},
        // An unchanged caption keeps its name: the entry is not compared with itself.
        TRenameCase{{"DataSet1"}, "DataSet1", "DataSet1"},
        // The changed name is compared again with every other entry.
        TRenameCase{{"Items2", "Items1", "x"}, "Items1", "Items3"},
        TRenameCase{{"Items", "x"}, "items", "items1"}));

// " !?" cleans down to nothing, so the rename is refused with a message and the entry keeps its
// default name.
TEST_F(FormReport, RenameToNothingIsRefused)
{
    TTestFormReport form;
    form.AddDataset();
    EXPECT_FALSE(ExceptionText([&] { form.RenameDataSet(0, " !?"); }).isEmpty());
    EXPECT_EQ(form.DataSetCaption(0), "DataSet1");
    EXPECT_EQ(form.DataSetItem(0)->DataSetName(), "DataSet1");
}

// The committed editor text goes through the same cleaning as RenameDataSet, which is why "My
// Sales" comes back as "MySales".
TEST_F(FormReport, InPlaceEditRenames)
{
    TTestFormReport form;
    form.show();
    form.AddDataset();  // starts the in-place edit
    ProcessEvents();
    QWidget* editor = form.ListViewDataSets->viewport()->findChild<QWidget*>();
    ASSERT_NE(editor, nullptr);
    editor->setProperty("text", "My Sales");
    // Committing through the delegate's commitData slot copies the editor's text into the model,
    // as the view does when an edit ends.
    QMetaObject::invokeMethod(form.ListViewDataSets->itemDelegate(), "commitData", Q_ARG(QWidget*, editor));
    ProcessEvents();
    EXPECT_EQ(form.DataSetCaption(0), "MySales");
}

// With "DataSet2" already in use, the next default name is "DataSet3". The new entry becomes the
// selected row, and Drop removes that row both from the list and from the report's data sets.
TEST_F(FormReport, AddTakesTheNextFreeNumberAndDropRemoves)
{
    TTestFormReport form;
    form.AddDataset();
    form.RenameDataSet(0, "DataSet2");  // as a template could have named it
    form.AddDataset();
    EXPECT_EQ(form.DataSetCaption(1), "DataSet3");
    EXPECT_EQ(form.SelectedDataSetRow(), 1);
    EXPECT_EQ(form.frxReport()->DataSets().size(), 2);
    form.DropDataset();
    EXPECT_EQ(form.DataSetCount(), 1);
    EXPECT_EQ(form.frxReport()->DataSets().size(), 1);
    EXPECT_EQ(form.frxReport()->FindDataSet("DataSet3"), nullptr);
}

// The SQL memo edits whichever data set is selected. Its text is stored with \r\n line breaks and
// shown again with \n, and CanExecuteQuery stays false while the SQL is empty.
TEST_F(FormReport, SqlEditorFollowsTheSelection)
{
    TTestFormReport form;
    form.AddDataset();
    EXPECT_FALSE(form.CanExecuteQuery());
    form.MemoQuery->setPlainText("SELECT 1\nFROM x");
    EXPECT_EQ(form.DataSetItem(0)->SQL(), "SELECT 1\r\nFROM x");
    EXPECT_TRUE(form.CanExecuteQuery());
    form.AddDataset();
    EXPECT_EQ(form.MemoQuery->toPlainText(), "");
    form.SelectDataSet(0);
    EXPECT_EQ(form.MemoQuery->toPlainText(), "SELECT 1\nFROM x");
}

// What a user changes in the window is saved with the template, so it must make Save available;
// reading a template or moving between data sets changes nothing.
TEST_F(FormReport, WindowEditsMarkTheReportModified)
{
    // Each case builds two data sets, gives the first some SQL, selects it, and then clears the
    // modified flag, so only the case's own edit is measured.
    const struct {
        const char* Name;
        std::function<void(TTestFormReport&)> Edit;
        bool Modified;
    } cases[] = {
        {"add", [](TTestFormReport& f) { f.AddDataset(); }, true},
        {"drop", [](TTestFormReport& f) { f.DropDataset(); }, true},
        {"rename", [](TTestFormReport& f) { f.RenameDataSet(0, "Items"); }, true},
        {"type SQL", [](TTestFormReport& f) { f.MemoQuery->setPlainText("SELECT 2"); }, true},
        {"type identifier", [](TTestFormReport& f) { f.cmbIds->setEditText("RECEIPT"); }, true},
        {"select the other data set", [](TTestFormReport& f) { f.SelectDataSet(1); }, false},
        {"set a key", [](TTestFormReport& f) { f.SetKeyValue("@Store.ID", "2"); }, false},
    };
    for (const auto& c : cases) {
        TTestFormReport form;
        form.AddDataset();
        form.MemoQuery->setPlainText("SELECT 1");
        form.AddDataset();
        form.SelectDataSet(0);
        // Without this reset, the setup's adds and typing would already have marked the report
        // modified, and the false cases could never pass.
        form.frxReport()->SetModified(false);
        c.Edit(form);
        EXPECT_EQ(form.Modified(), c.Modified) << c.Name;
    }

    // Saving clears the flag, and reading the saved template back does not set it.
    TTestFormReport form;
    form.cmbIds->setEditText("RECEIPT");
    form.AddDataset();
    form.MemoQuery->setPlainText("SELECT 1");
    form.NextSaveName = Path("edits.fr3");
    form.Save();
    EXPECT_FALSE(form.Modified());
    TTestFormReport reopened;
    reopened.Open(Path("edits.fr3"));
    EXPECT_EQ(reopened.DataSetCount(), 1);
    EXPECT_FALSE(reopened.Modified());
}

// The value column of the key inputs stays readable at the window's smallest size.
TEST_F(FormReport, KeyValuesAreVisible)
{
    TTestFormReport form;
    form.resize(form.minimumSizeHint());
    form.show();
    ProcessEvents();
    // The key-name column is held at 190 and the value column keeps at least 150, and the viewport
    // is wide enough to show both at the minimum size.
    EXPECT_EQ(form.InputKeys->columnWidth(0), 190);
    EXPECT_GE(form.InputKeys->columnWidth(1), 150);
    EXPECT_GE(form.InputKeys->viewport()->width(), 190 + 150);
}

TEST_F(FormReport, PreviewGridIsReadOnlyWithARowIndicatorAndResizableRows)
{
    TTestFormReport form;
    // The grid follows the form's ClientDataSet, so a record appended straight to it appears as a
    // row without running any query.
    TClientDataSet* cds = form.ClientDataSet();
    cds->FieldDefs().Add("Name", ftString, 20);
    cds->CreateDataSet();
    cds->AppendRecord({"Cuaderno"});
    ASSERT_EQ(form.Grid()->Model()->rowCount(), 1);
    EXPECT_TRUE(form.Grid()->ReadOnly());
    QHeaderView* rows = form.Grid()->View()->verticalHeader();
    EXPECT_FALSE(rows->isHidden());
    EXPECT_EQ(rows->sectionResizeMode(0), QHeaderView::Interactive);
}

// Text columns (memos, and every SQLite TEXT column) show their text in the preview.
TEST_F(FormReport, PreviewGridShowsTextColumns)
{
    // Row 2 holds NULL in [Body] and an empty string in [Long]; both must show as empty cells.
    Exec("CREATE TABLE [Note] ([ID] INTEGER PRIMARY KEY, [Body] TEXT, [Long] CLOB, [Photo] BLOB)");
    Exec("INSERT INTO [Note] VALUES (1, 'primera nota', 'larga', X'0102'), (2, NULL, '', NULL)");
    TTestFormReport form;
    form.SelectConnection("Shop");
    form.AddDataset();
    form.MemoQuery->setPlainText("SELECT [Body], [Long], [Photo] FROM [Note] ORDER BY [ID]");
    form.ExecuteQuery();
    TDataSetModel* model = form.Grid()->Model();
    ASSERT_EQ(model->rowCount(), 2);
    // A column declared TEXT must arrive as a text blob type, which the grid shows as text rather
    // than as the blob marker.
    ASSERT_TRUE(IsTextBlobType(form.ClientDataSet()->FieldByName("Body")->DataType()));
    const auto cell = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    EXPECT_EQ(cell(0, 0), "primera nota");
    EXPECT_EQ(cell(0, 1), "larga");
    EXPECT_EQ(cell(0, 2), "(BLOB)");  // binary columns keep their marker and button
    EXPECT_EQ(cell(1, 0), "");
    EXPECT_EQ(cell(1, 1), "");
}

// No connection chosen (the settings name none that exists, or the user cleared it).
void ClearConnection(TFormReport& AForm)
{
    // Calling cmbConnectionsSelect after clearing the index makes the form act on the empty
    // choice, as it does when the user clears the box.
    AForm.cmbConnections->setCurrentIndex(-1);
    AForm.cmbConnectionsSelect();
}

TEST_F(FormReport, ExecuteQueryFiltersByKey)
{
    TTestFormReport form;
    ClearConnection(form);
    // With no connection chosen, ExecuteQuery refuses with this exact message before touching the
    // SQL.
    EXPECT_EQ(ExceptionText([&] { form.ExecuteQuery(); }), QString::fromUtf8("No ha seleccionado una conexión"));
    form.SelectConnection("Shop");
    ASSERT_NE(form.DBCnn(), nullptr);
    EXPECT_TRUE(form.DBCnn()->ParseQueryBeforeRun());
    form.AddDataset();
    form.MemoQuery->setPlainText("SELECT [ID], [Name], [Price], [Photo] FROM [Item]\nWHERE [StoreID]=@Store.ID ORDER BY [ID]");
    form.SetKeyValue("@Store.ID", "2");
    // @Store.ID is replaced by 2 before the statement runs, which leaves two of the Item rows.
    form.ExecuteQuery();
    TClientDataSet* cds = form.ClientDataSet();
    ASSERT_TRUE(cds->Active());
    EXPECT_EQ(cds->RecordCount(), 2);
    cds->First();
    EXPECT_EQ(cds->FieldByName("Name")->AsString(), "Cuaderno");
    EXPECT_EQ(form.Grid()->Model()->rowCount(), 2);
    EXPECT_EQ(form.Grid()->Model()->columnCount(), 4);
    EXPECT_FALSE(cds->ControlsDisabled());

    // The blob button of the preview opens the blob editor for that field.
    QString edited;
    // The hook is a static member, so the original is saved here and restored before any assertion
    // that could end the test early.
    const auto blobEditor = TFormReport::BlobEditor;
    TFormReport::BlobEditor = [&](TDataBaseConnection* cnn, TClientDataSet* ds, const QString& field) {
        EXPECT_EQ(cnn, form.DBCnn());
        EXPECT_EQ(ds, cds);
        edited = field;
    };
    ASSERT_TRUE(form.Grid()->OnBlobButtonClick);
    form.Grid()->OnBlobButtonClick("Photo");
    // The real dialog again for the tests after this one.
    TFormReport::BlobEditor = blobEditor;
    EXPECT_EQ(edited, "Photo");

    // A failing statement leaves the preview's controls enabled and reaches the caller.
    form.MemoQuery->setPlainText("SELECT * FROM [Missing]");
    // The earlier result set stays in cds; the check is that the failure still re-enables its
    // controls.
    EXPECT_FALSE(ExceptionText([&] { form.ExecuteQuery(); }).isEmpty());
    EXPECT_FALSE(cds->ControlsDisabled());
}

TEST_F(FormReport, ExecuteQueryLoadsAFileNamedInTheEditor)
{
    TTestFormReport form;
    form.SelectConnection("Shop");
    form.AddDataset();
    TClientDataSet source;
    source.CreateField("Code", ftString, 10);
    source.CreateDataSet();
    source.AppendRecord({"X1"});
    source.AppendRecord({"X2"});
    const QString file = Path("codes.xml");
    source.SaveToFile(file);
    // The memo text, once trimmed of its blanks and newline, names an existing file, so
    // ExecuteQuery loads that saved data set instead of sending SQL.
    form.MemoQuery->setPlainText("  " + file + "\n");
    form.ExecuteQuery();
    EXPECT_EQ(form.ClientDataSet()->RecordCount(), 2);
}

// ResolveDataSets checks every data set's SQL before running any of them. An empty one raises a
// message naming it and selects its row.
TEST_F(FormReport, ResolveDataSets)
{
    TTestFormReport form;
    form.AddDataset();
    form.AddDataset();
    ClearConnection(form);
    EXPECT_EQ(ExceptionText([&] { form.ResolveDataSets(); }), QString::fromUtf8("No ha seleccionado una conexión"));
    form.SelectConnection("Shop");
    form.SetKeyValue("@Store.ID", "1");
    form.SelectDataSet(0);
    form.MemoQuery->setPlainText("SELECT [Name] FROM [Item] WHERE [StoreID]=@Store.ID");
    form.SelectDataSet(1);
    form.MemoQuery->setPlainText("");
    // Row 0 is selected here, so the move to row 1 afterwards shows that ResolveDataSets selects
    // the failing entry itself.
    form.SelectDataSet(0);
    EXPECT_EQ(ExceptionText([&] { form.ResolveDataSets(); }), "Query from dataset \"DataSet2\" is empty.");
    EXPECT_EQ(form.SelectedDataSetRow(), 1);
    // Told before anything runs.
    EXPECT_FALSE(form.DataSetItem(0)->DataSet()->Active());

    // Row 1 is still selected, so this bad SQL goes to DataSet2; a failing statement again moves
    // the selection to the failing row.
    form.MemoQuery->setPlainText("SELECT nothing FROM [Nowhere]");
    form.SelectDataSet(0);
    EXPECT_FALSE(ExceptionText([&] { form.ResolveDataSets(); }).isEmpty());
    EXPECT_EQ(form.SelectedDataSetRow(), 1);

    form.SelectDataSet(1);
    form.MemoQuery->setPlainText("SELECT [Folio] FROM [Sale]");
    form.ResolveDataSets();
    EXPECT_EQ(form.DataSetItem(1)->DataSet()->RecordCount(), 2);
}

// Key values are kept in the settings file under "Parameter Values" when the window closes. Line
// breaks of either kind become single spaces, so "line one\r\nline two\nthree" is stored as "line
// one line two three".
TEST_F(FormReport, ParameterValuesSurviveTheWindow)
{
    {
        TTestFormReport form;
        form.SetKeyValue("@Store.ID", "2");
        form.SetKeyValue("@Custom.Key", "abc");
        form.SetKeyValue("@GroupIdentifier", "line one\r\nline two\nthree");
        form.close();
    }
    TIniFile ini(TFormReport::SettingsFileName());
    EXPECT_EQ(ini.ReadString("Parameter Values", "@GroupIdentifier"), "line one line two three");
    // Default values are written too, not only those the user changed.
    EXPECT_EQ(ini.ReadString("Parameter Values", "@receipt.num"), "0");
    TTestFormReport again;
    EXPECT_EQ(again.KeyValue("@Store.ID"), "2");
    EXPECT_EQ(again.KeyValue("@Custom.Key"), "abc");
    // A key that is not in the default list comes back as a row at the end of the table.
    EXPECT_EQ(again.KeyNames().last(), "@Custom.Key");
}

// OpenDesigner runs every data set before it calls the Designer hook, so DataSet1 already holds
// its five Item rows when the hook checks them.
TEST_F(FormReport, DesignerOpensAfterTheDataSetsResolve)
{
    TTestFormReport form;
    form.SelectConnection("Shop");
    form.AddDataset();
    form.MemoQuery->setPlainText("SELECT [Name] FROM [Item]");
    int shown = 0;
    // The hook is restored right after the call so that later tests see the real designer.
    auto saved = TFormReport::Designer;
    TFormReport::Designer = [&](TfrxReport* report, QWidget*) {
        ++shown;
        EXPECT_EQ(report->FindDataSet("DataSet1")->RecordCount(), 5);
    };
    EXPECT_TRUE(form.CanOpenDesigner());
    form.frxReport()->SetModified(false);
    form.OpenDesigner();
    TFormReport::Designer = saved;
    EXPECT_EQ(shown, 1);
    // A designer that changed nothing leaves nothing to save.
    EXPECT_FALSE(form.Modified());
}

}  // namespace

#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QMdiArea>

namespace {

// The main window's File and Report actions work on the active report window.
TEST_F(ReportEnvironment, MainWindowActionsReachTheReportWindow)
{
    // The action registry is cleared before and after the test, so windows registered here reach
    // no other test.
    ClearMainActionRegistry();
    RegisterReportWindow();
    {
        TFormMain main;
        main.show();
        IReportWindow* report = main.CreateReportWindow();
        ASSERT_NE(report, nullptr);
        // Processing events lets the MDI area activate the new window before ActiveReport is
        // compared with it.
        ProcessEvents();
        ASSERT_EQ(main.ActiveReport(), report);
        EXPECT_TRUE(report->CanOpenDesigner());
        // The main window's action is routed to the active report window, which adds a data set
        // and selects it.
        main.ActionDatasetAdd->trigger();
        ProcessEvents();
        EXPECT_EQ(report->DataSetCount(), 1);
        EXPECT_TRUE(report->HasSelectedDataSet());
    }
    ClearMainActionRegistry();
}

}  // namespace
