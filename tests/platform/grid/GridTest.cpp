// The data-aware grid on the offscreen platform: cell texts per type and format, the model
// following the data set, footers under their columns, the blob button and the cursor sync.
#include "platform/core/DateUtils.h"
#include "platform/core/FormatSettings.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One cell check: the field type, the value stored (null leaves the field unset), the
// DisplayFormat, and the text the model must show; Name also becomes the case's test name.
struct TCellCase {
    const char* Name;
    TFieldType Type;
    Variant Value;
    QString Format;
    QString Expected;
};

class GridCells : public ::testing::TestWithParam<TCellCase> {};

TEST_P(GridCells, ShowsTheTextOfTheValue)
{
    // Fixed locale settings for the test: dates show as 09/03/2024 and number grouping uses ',' as
    // in 1,234,567.
    TFormatSettingsScope scope(TFormatSettings::SpanishMexico());
    const TCellCase& c = GetParam();
    TClientDataSet cds;
    // Only the string case needs a size; 20 holds "abc".
    cds.FieldDefs().Add(QStringLiteral("V"), c.Type, c.Type == ftString ? 20 : 0);
    cds.CreateDataSet();
    cds.FieldByName(QStringLiteral("V"))->DisplayFormat = c.Format;
    cds.Append();
    // Leaving null unassigned separates empty cells from filled ones: an empty blob shows
    // "(Blob)", one with data "(BLOB)", and memos likewise.
    if (!c.Value.IsNullOrEmpty())
        cds.FieldByName(QStringLiteral("V"))->SetValue(c.Value);
    cds.Post();
    TDataSetModel model;
    model.SetDataSet(&cds);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), c.Expected) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Types, GridCells,
    ::testing::Values(
        TCellCase{"string", ftString, Variant(QStringLiteral("abc")), QString(), QStringLiteral("abc")},
        TCellCase{"null string", ftString, Variant::Null(), QString(), QString()},
        TCellCase{"integer", ftInteger, Variant(1234), QString(), QStringLiteral("1234")},
        TCellCase{"integer formatted", ftInteger, Variant(1234567), QStringLiteral("#,##0"), QStringLiteral("1,234,567")},
        TCellCase{"float formatted", ftFloat, Variant(2.5), QStringLiteral("0.00"), QStringLiteral("2.50")},
        TCellCase{"decimal", ftFMTBcd, Variant(QStringLiteral("-12345678901234567890.1234")), QString(),
                  QStringLiteral("-12345678901234567890.1234")},
        TCellCase{"decimal formatted", ftFMTBcd, Variant(QStringLiteral("12345678901234567890.1234")),
                  QStringLiteral("#,##0.00"), QStringLiteral("12,345,678,901,234,567,890.12")},
        TCellCase{"date formatted", ftDateTime, Variant(EncodeDateTime(2024, 3, 9, 14, 5, 0, 0)),
                  QStringLiteral("yyyy-mm-dd hh:nn"), QStringLiteral("2024-03-09 14:05")},
        TCellCase{"date", ftDate, Variant(EncodeDate(2024, 3, 9)), QString(), QStringLiteral("09/03/2024")},
        TCellCase{"blob with data", ftBlob, Variant(QByteArray("\x01\x02", 2)), QString(), QStringLiteral("(BLOB)")},
        TCellCase{"empty blob", ftBlob, Variant::Null(), QString(), QStringLiteral("(Blob)")},
        TCellCase{"memo with text", ftMemo, Variant(QStringLiteral("hola")), QString(), QStringLiteral("(MEMO)")},
        TCellCase{"empty memo", ftMemo, Variant::Null(), QString(), QStringLiteral("(Memo)")}),
    [](const auto& info) {
        // gtest case names take only letters, digits and '_', so "null string" becomes
        // null_string; the unsigned char cast keeps isalnum defined for bytes above 127.
        std::string s = info.param.Name;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    });

// Three rows shared by several tests: FileSize sums to 1500 + 2000 + 1 = 3501, the third FileName
// is null, and only the second row has a Picture.
void MakeFiles(TClientDataSet& cds)
{
    cds.FieldDefs().Add(QStringLiteral("StoreID"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("FileName"), ftString, 250);
    cds.FieldDefs().Add(QStringLiteral("FileSize"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("Picture"), ftBlob);
    cds.CreateDataSet();
    cds.AppendRecord({12, QStringLiteral("a.12"), 1500, Variant::Null()});
    cds.AppendRecord({7, QStringLiteral("b.7"), 2000, Variant(QByteArray("x"))});
    cds.AppendRecord({0, Variant::Null(), 1, Variant::Null()});
}

TEST(Grid, ModelFollowsInsertsEditsDeletesAndClose)
{
    TClientDataSet cds;
    MakeFiles(cds);
    TDataSetModel model;
    model.SetDataSet(&cds);
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("FileName"));

    cds.AppendRecord({5, QStringLiteral("c.5"), 10, Variant::Null()});
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.CellText(3, 1), QStringLiteral("c.5"));

    cds.First();
    cds.Edit();
    cds.FieldByName(QStringLiteral("FileName"))->SetAsString(QStringLiteral("z.12"));
    cds.Post();
    EXPECT_EQ(model.CellText(0, 1), QStringLiteral("z.12"));

    // Delete removes the current record, the first one just edited, so b.7 moves up to row 0.
    cds.Delete();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.CellText(0, 1), QStringLiteral("b.7"));

    // With controls disabled the model hears nothing while the set is emptied; the count of 0
    // after EnableControls shows it catches up on re-enable.
    cds.DisableControls();
    cds.EmptyDataSet();
    cds.EnableControls();
    EXPECT_EQ(model.rowCount(), 0);

    // A closed data set gives no rows, and CellText on a row that does not exist returns an empty
    // string rather than failing.
    cds.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.CellText(0, 0), QString());
}

TEST(Grid, FootersFollowTheirColumnsAndTheData)
{
    TFormatSettingsScope scope(TFormatSettings::SpanishMexico());
    TClientDataSet cds;
    MakeFiles(cds);
    TDBGrid grid;
    grid.SetDataSet(&cds);
    // SetColumns picks and orders the shown fields with their titles, so FileSize becomes grid
    // column 0 whatever its place in the data set.
    grid.SetColumns({{QStringLiteral("FileSize"), QStringLiteral("Size (KB)")},
                     {QStringLiteral("FileName"), QStringLiteral("Name")}});
    EXPECT_FALSE(grid.FooterVisible());
    // Summaries are matched to columns by field name, not by list order: FooterText(0) is the
    // FileSize sum formatted "#,##0" as 3,501, FooterText(1) counts the two non-null FileNames,
    // and a column index past the last gives empty text.
    grid.SetFooterSummaries({{QStringLiteral("FileName"), skCount, QString()},
                             {QStringLiteral("FileSize"), skSum, QStringLiteral("#,##0")}});
    EXPECT_TRUE(grid.FooterVisible());
    EXPECT_EQ(grid.Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Size (KB)"));
    // Sums take every row; counts skip empty values.
    EXPECT_EQ(grid.FooterText(0), QStringLiteral("3,501"));
    EXPECT_EQ(grid.FooterText(1), QStringLiteral("2"));
    EXPECT_EQ(grid.FooterText(2), QString());

    // Footers follow the data: the new row adds 1000 (4,501) and a third FileName, and deleting it
    // as the last record brings the sum back.
    cds.AppendRecord({1, QStringLiteral("d.1"), 1000, Variant::Null()});
    EXPECT_EQ(grid.FooterText(0), QStringLiteral("4,501"));
    EXPECT_EQ(grid.FooterText(1), QStringLiteral("3"));
    cds.Last();
    cds.Delete();
    EXPECT_EQ(grid.FooterText(0), QStringLiteral("3,501"));
}

TEST(Grid, SumsOfExactColumnsKeepEveryDigit)
{
    TFormatSettingsScope scope(TFormatSettings::SpanishMexico());
    const QString format = QStringLiteral("#,##0.000000;-#,##0.000000");
    struct TCase {
        const char* Name;
        TFieldType Type;
        QList<Variant> Values;
        QString Expected;
    };
    // Each expected sum is exact: 98765432109876.543211 + 12345678901234.444468 =
    // 111111111011110.987679 with the null skipped, and the second pair leaves exactly 0.01.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so only an integer sum yields the
    // final ...994.
    const QList<TCase> cases{
        {"exact decimals past 10^12", ftFMTBcd,
         {Variant(TBcd::Parse(u"98765432109876.543211")), Variant(TBcd::Parse(u"12345678901234.444468")), Variant::Null()},
         QStringLiteral("111,111,111,011,110.987679")},
        {"exact decimals that cancel to a cent", ftFMTBcd,
         {Variant(TBcd::Parse(u"9999999999999.999999")), Variant(TBcd::Parse(u"-9999999999999.989999"))},
         QStringLiteral("0.010000")},
        {"large integers", ftLargeint,
         {Variant(qint64(9007199254740993)), Variant(qint64(1))},
         QStringLiteral("9,007,199,254,740,994.000000")},
        {"binary numbers keep their binary sum", ftFloat, {Variant(0.5), Variant(0.25)}, QStringLiteral("0.750000")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TClientDataSet cds;
        // Six matches the six decimals in the values, and Precision 32 leaves room for their
        // fifteen integer digits.
        TFieldDef& def = cds.FieldDefs().Add(QStringLiteral("Amount"), c.Type, c.Type == ftFMTBcd ? 6 : 0);
        if (c.Type == ftFMTBcd)
            def.Precision = 32;
        cds.CreateDataSet();
        for (const Variant& v : c.Values)
            cds.AppendRecord({v});
        TDBGrid grid;
        grid.SetDataSet(&cds);
        grid.SetColumns({{QStringLiteral("Amount"), QStringLiteral("Amount")}});
        grid.SetFooterSummaries({{QStringLiteral("Amount"), skSum, format}});
        EXPECT_EQ(grid.FooterText(0), c.Expected);
    }
}

TEST(Grid, KeepsTheCursorAndTheCurrentRowTogether)
{
    TClientDataSet cds;
    MakeFiles(cds);
    TDBGrid grid;
    // Sized and shown so the view has real geometry; the cursor checks run only once the window is
    // exposed.
    grid.resize(500, 300);
    cds.First();
    grid.SetDataSet(&cds);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    EXPECT_EQ(grid.View()->currentIndex().row(), 0);

    // RecNo counts from 1 and rows from 0: record 3 is row 2, and selecting row 1 in the view
    // moves the data set to record 2.
    cds.SetRecNo(3);
    EXPECT_EQ(grid.View()->currentIndex().row(), 2);

    grid.View()->setCurrentIndex(grid.Model()->index(1, 0));
    EXPECT_EQ(cds.RecNo(), 2);

    // Walking with the controls off leaves the grid where it was.
    cds.DisableControls();
    // The walk ends at Eof, yet the view keeps row 1, the row selected before it.
    cds.First();
    while (!cds.Eof())
        cds.Next();
    EXPECT_EQ(grid.View()->currentIndex().row(), 1);
    cds.EnableControls();
}

TEST(Grid, BlobButtonCallsBackWithTheFieldOnItsRecord)
{
    TClientDataSet cds;
    MakeFiles(cds);
    TDBGrid grid;
    grid.resize(600, 300);
    grid.SetDataSet(&cds);
    QString clicked;
    int recNo = 0;
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    // No handler, no button.
    EXPECT_TRUE(grid.BlobButtonRect(grid.Model()->index(0, 3)).isEmpty());
    // The handler reads RecNo at click time, so recNo shows which record the data set was on when
    // the callback ran.
    grid.OnBlobButtonClick = [&](const QString& name) {
        clicked = name;
        recNo = cds.RecNo();
    };
    // Row 1 must be current before asking for the rect, since a cell off the current row gives an
    // empty one.
    grid.View()->setCurrentIndex(grid.Model()->index(1, 3));
    const QRect r = grid.BlobButtonRect(grid.Model()->index(1, 3));
    ASSERT_FALSE(r.isEmpty());
    EXPECT_TRUE(grid.BlobButtonRect(grid.Model()->index(1, 1)).isEmpty()) << "not on a text column";
    EXPECT_TRUE(grid.BlobButtonRect(grid.Model()->index(0, 3)).isEmpty()) << "only on the current row";
    // Clicking the rect's center calls back with the field name, and RecNo 2 is the record behind
    // row 1.
    QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(clicked, QStringLiteral("Picture"));
    EXPECT_EQ(recNo, 2);
}

// The button opens the blob dialog, which saves and loads binary contents: memo texts get none.
TEST(Grid, BlobButtonOnlyOnBinaryColumns)
{
    // Fields are added in table order, so each case's index is also its grid column.
    const struct {
        const char* Name;
        TFieldType Type;
        int Size;
        bool Button;
    } cases[] = {
        {"Bytes", ftBytes, 4, true},    {"VarBytes", ftVarBytes, 8, true}, {"Blob", ftBlob, 0, true},
        {"Graphic", ftGraphic, 0, true}, {"Memo", ftMemo, 0, false},       {"WideMemo", ftWideMemo, 0, false},
        {"Text", ftString, 10, false},   {"Number", ftInteger, 0, false},
    };
    TClientDataSet cds;
    for (const auto& c : cases)
        cds.FieldDefs().Add(QString::fromLatin1(c.Name), c.Type, c.Size);
    cds.CreateDataSet();
    // One posted record with every field null: the button depends on the column's type, not on
    // whether it holds data.
    cds.Append();
    cds.Post();
    TDBGrid grid;
    grid.resize(900, 200);
    grid.SetDataSet(&cds);
    // An empty handler suffices; with none, no column shows a button.
    grid.OnBlobButtonClick = [](const QString&) {};
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    for (int column = 0; column < int(std::size(cases)); ++column) {
        const QModelIndex index = grid.Model()->index(0, column);
        // Each column's cell is made current before its check, since only the current row carries
        // a button.
        grid.View()->setCurrentIndex(index);
        EXPECT_EQ(!grid.BlobButtonRect(index).isEmpty(), cases[column].Button) << cases[column].Name;
    }
}

// Columns without a width show their whole title and texts, within a limit; a given width stays.
TEST(Grid, ColumnsFitTheirTexts)
{
    TClientDataSet cds;
    cds.FieldDefs().Add(QStringLiteral("ID"), ftInteger);
    cds.FieldDefs().Add(QStringLiteral("Description"), ftString, 60);
    cds.FieldDefs().Add(QStringLiteral("Notes"), ftString, 2000);
    cds.FieldDefs().Add(QStringLiteral("Code"), ftString, 10);
    cds.CreateDataSet();
    // One row whose Description is wider than its title, and 400 characters of Notes to test the
    // width cap.
    cds.AppendRecord({1, QStringLiteral("Refresco de cola en botella de vidrio 600 ml"), QString(400, QLatin1Char('x')),
                      QStringLiteral("A1")});
    TDBGrid grid;
    grid.SetDataSet(&cds);
    // An empty column list shows every field of the data set, with widths fitted to title and
    // text.
    grid.SetColumns({});
    QTableView* view = grid.View();
    const QFontMetrics metrics(view->font());
    EXPECT_GT(view->columnWidth(1), metrics.horizontalAdvance(cds.FieldByName("Description")->AsString()));
    EXPECT_LT(view->columnWidth(0), view->columnWidth(1));
    EXPECT_GE(view->columnWidth(0), metrics.horizontalAdvance(QStringLiteral("ID")));
    EXPECT_LE(view->columnWidth(2), 320) << "a long text does not push the others out of sight";

    // The fourth member is a width: Code keeps the 90 given, while ID, given none, is fitted and
    // comes out narrower.
    grid.SetColumns({{QStringLiteral("Code"), QString(), Qt::Alignment(), 90}, {QStringLiteral("ID"), QString()}});
    EXPECT_EQ(view->columnWidth(0), 90);
    EXPECT_LT(view->columnWidth(1), 90);
}

TEST(Grid, ReadOnlyAlignmentAndHeights)
{
    TClientDataSet cds;
    MakeFiles(cds);
    TDBGrid grid;
    grid.SetDataSet(&cds);
    EXPECT_TRUE(grid.ReadOnly());
    EXPECT_FALSE(grid.Model()->flags(grid.Model()->index(0, 1)) & Qt::ItemIsEditable);
    // Column 0 is the integer StoreID, which aligns right by default; the vertical centring stays
    // when SetColumnsAlignment changes only the horizontal part.
    EXPECT_EQ(grid.Model()->data(grid.Model()->index(0, 0), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);
    grid.SetColumnsAlignment(Qt::AlignHCenter);
    EXPECT_EQ(grid.Model()->data(grid.Model()->index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignHCenter | Qt::AlignVCenter);
    // Rows take their height from the vertical header's default section size, the header from its
    // own height.
    grid.SetRowHeight(25);
    grid.SetHeaderHeight(25);
    EXPECT_EQ(grid.View()->verticalHeader()->defaultSectionSize(), 25);
    EXPECT_EQ(grid.View()->horizontalHeader()->height(), 25);

    grid.SetReadOnly(false);
    const QModelIndex size = grid.Model()->index(0, 2);
    ASSERT_TRUE(grid.Model()->flags(size) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.Model()->flags(grid.Model()->index(0, 3)) & Qt::ItemIsEditable) << "blobs are not typed in";
    // A valid text is parsed for the integer field and stored in record 0's FileSize.
    EXPECT_TRUE(grid.Model()->setData(size, QStringLiteral("99")));
    EXPECT_EQ(cds.RecordValue(0, 2).ToInt(), 99);
    QString error;
    // Connected after the good edit so only the failing one can set error.
    QObject::connect(grid.Model(), &TDataSetModel::EditError, [&](const QString& m) { error = m; });
    // Text the field cannot take makes setData return false and emit EditError; the edit is
    // dropped, the data set is back in browse state and the stored 99 remains.
    EXPECT_FALSE(grid.Model()->setData(size, QStringLiteral("not a number")));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(cds.State(), dsBrowse);
    EXPECT_EQ(cds.RecordValue(0, 2).ToInt(), 99);
}

}  // namespace
