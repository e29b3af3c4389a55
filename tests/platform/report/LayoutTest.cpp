// Page starts, child chains, bands that move to the next page and groups kept together, checked
// against totals the tests work out themselves from the rows they feed in.
#include "ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QMap>

namespace {

class ReportLayout : public ::testing::Test {
protected:
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
};

// One drawn item as the tests read it.
struct TShown {
    QString Name, Text;
    QRectF Rect;
    QStringList Lines;  // of a text: the lines it shows here
};

QList<QList<TShown>> ShownPages(const TfrxReport& report)
{
    QList<QList<TShown>> pages;
    for (const TfrxPreparedPage& page : report.PreparedPages()) {
        QList<TShown> items;
        for (const auto& o : page.Objects) {
            const auto* text = dynamic_cast<const TfrxPreparedText*>(o.get());
            items.append({o->Name, o->ShownText(), o->Rect, text ? text->Lines : QStringList()});
        }
        pages.append(items);
    }
    return pages;
}

QStringList TextsOf(const QList<TShown>& page, const QString& name)
{
    QStringList texts;
    for (const TShown& s : page)
        if (s.Name == name) texts << s.Text;
    return texts;
}

qint64 CentsOf(QString amount) { return qRound64(amount.remove(QLatin1Char(',')).toDouble() * 100); }

QString Money(qint64 cents) { return QStringLiteral("%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0')); }

// Sales rows: a number, a region and an amount in cents that the test sums itself.
struct TSale {
    int No;
    QString Region;
    qint64 Cents;
};

QList<TSale> Sales(const QList<std::pair<const char*, int>>& regions)
{
    QList<TSale> rows;
    int no = 0;
    for (const auto& [region, count] : regions)
        for (int i = 0; i < count; ++i) {
            ++no;
            rows.append({no, QString::fromLatin1(region), 1000 + (no * 7919) % 90000});
        }
    return rows;
}

void Bind(TfrxUserDataSet& ds, const QList<TSale>& rows)
{
    for (const TSale& s : rows) ds.AppendRow({Variant(s.No), Variant(s.Region), Variant(s.Cents / 100.0)});
}

// What every layout of the sales rows must keep: each row once and in order, each page footer the
// sum and count of the rows printed on its page, each subtotal and the grand total the sums of
// their rows. Rows are "Row <no>", amounts "Amt", subtotals "Sub", page totals "PageTotal",
// the grand total "Grand".
void ExpectTotalsMatchTheRows(const QList<QList<TShown>>& pages, const QList<TSale>& rows)
{
    QMap<QString, qint64> regionCents;
    QMap<QString, int> regionRows;
    qint64 grand = 0;
    for (const TSale& s : rows) {
        regionCents[s.Region] += s.Cents;
        ++regionRows[s.Region];
        grand += s.Cents;
    }
    int next = 0;
    QStringList subtotals;
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(QStringLiteral("page %1").arg(p + 1).toStdString());
        qint64 pageCents = 0;
        int pageRows = 0;
        for (const TShown& s : pages[p]) {
            if (s.Name == QLatin1String("Row")) {
                ASSERT_LT(next, rows.size()) << "a row printed twice";
                EXPECT_EQ(s.Text, QStringLiteral("Row %1").arg(rows[next].No));
                ++next;
                ++pageRows;
            } else if (s.Name == QLatin1String("Amt")) {
                pageCents += CentsOf(s.Text);
            } else if (s.Name == QLatin1String("Sub")) {
                subtotals << s.Text;
            }
        }
        const QStringList footer = TextsOf(pages[p], QStringLiteral("PageTotal"));
        ASSERT_EQ(footer.size(), 1);
        EXPECT_EQ(footer[0], QStringLiteral("Page %1 of %2: %3 n=%4").arg(p + 1).arg(pages.size()).arg(Money(pageCents)).arg(pageRows));
    }
    EXPECT_EQ(next, rows.size()) << "rows missing";
    QStringList expectedSubtotals;
    QStringList order;
    for (const TSale& s : rows)
        if (!order.contains(s.Region)) order << s.Region;
    for (const QString& r : order) expectedSubtotals << QStringLiteral("%1: %2 n=%3").arg(r, Money(regionCents[r])).arg(regionRows[r]);
    EXPECT_EQ(subtotals, expectedSubtotals);
    EXPECT_EQ(TextsOf(pages.last(), QStringLiteral("Grand")), QStringList{QStringLiteral("Grand %1").arg(Money(grand))});
}

// The sales layout: page header, region groups, rows, subtotals, page footer totals, summary.
// `groupHeader` holds the group header's extra attributes; `title` a report title band or nothing.
QByteArray SalesTemplate(const QString& groupHeader, const QString& title, const QString& pageHeaderText = QStringLiteral("Page [Page#]"),
                         const QString& script = QString(), const QString& rowEvent = QString(), double paperHeight = 80)
{
    return QStringLiteral(R"(<TfrxReport ScriptLanguage="PascalScript" ScriptText.Text="%6"><TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="%7" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
%2
<TfrxPageHeader Name="PH" Top="30" Height="16"><TfrxMemoView Name="PHText" Width="300" Height="16" Text="%3"/></TfrxPageHeader>
<TfrxGroupHeader Name="GH" Top="60" Height="16" Condition="S.&quot;Region&quot;" %1><TfrxMemoView Name="Region" Width="300" Height="16" Text="Region [S.&quot;Region&quot;]"/></TfrxGroupHeader>
<TfrxMasterData Name="MD" Top="90" Height="16" DataSetName="S" %4><TfrxMemoView Name="Row" Width="150" Height="16" Text="Row [S.&quot;No&quot;]"/><TfrxMemoView Name="Amt" Left="160" Width="100" Height="16" Text="[S.&quot;Amount&quot; #n0.00]"/>%5</TfrxMasterData>
<TfrxGroupFooter Name="GF" Top="120" Height="16"><TfrxMemoView Name="Sub" Width="300" Height="16" Text="[S.&quot;Region&quot;]: [SUM(&lt;S.&quot;Amount&quot;&gt;) #n0.00] n=[COUNT(MD)]"/></TfrxGroupFooter>
<TfrxReportSummary Name="RS" Top="150" Height="16"><TfrxMemoView Name="Grand" Width="300" Height="16" Text="Grand [SUM(&lt;S.&quot;Amount&quot;&gt;, MD) #n0.00]"/></TfrxReportSummary>
<TfrxPageFooter Name="PF" Top="180" Height="16"><TfrxMemoView Name="PageTotal" Width="300" Height="16" Text="Page [Page#] of [TotalPages#]: [SUM(&lt;S.&quot;Amount&quot;&gt;) #n0.00] n=[COUNT(MD)]"/></TfrxPageFooter>
</TfrxReportPage></TfrxReport>)")
        .arg(groupHeader, title, pageHeaderText, rowEvent.isEmpty() ? QString() : QStringLiteral("OnBeforePrint=\"%1\"").arg(rowEvent),
             script.isEmpty() ? QString() : QStringLiteral(R"(<TfrxMemoView Name="Counter" Left="270" Width="60" Height="16" Text="[n]"/>)"),
             script.isEmpty() ? QStringLiteral("begin&#13;&#10;end.") : script)
        .arg(paperHeight)
        .toUtf8();
}

int PageOf(const QList<QList<TShown>>& pages, const QString& name, const QString& text)
{
    for (int p = 0; p < pages.size(); ++p)
        for (const TShown& s : pages[p])
            if (s.Name == name && s.Text == text) return p;
    return -1;
}

}  // namespace

// Each region on its own page, its header repeated on the pages it continues on; the title and the
// page header alone are no reason to leave the first page, so the first region starts there.
TEST_F(ReportLayout, EachGroupOnItsOwnPageWithItsHeaderRepeated)
{
    const QString title = QStringLiteral(R"(<TfrxReportTitle Name="RT" Top="0" Height="20"><TfrxMemoView Name="Title" Width="300" Height="20" Text="Ventas"/></TfrxReportTitle>)");
    const struct {
        const char* Case;
        QString Title;
        QString PageHeader;
    } cases[] = {
        {"title and page numbers", title, QStringLiteral("Page [Page#] of [TotalPages#] [FormatDateTime('yyyy', Date)]")},
        {"page header only", QString(), QStringLiteral("Sales")},
    };
    const QList<TSale> rows = Sales({{"Centro", 12}, {"Norte", 2}, {"Sur", 30}, {"Oeste", 1}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        report.LoadFromData(SalesTemplate(QStringLiteral(R"(StartNewPage="True" ReprintOnNewPage="True")"), c.Title, c.PageHeader));
        TfrxUserDataSet s(QStringLiteral("S"), {"No", "Region", "Amount"});
        Bind(s, rows);
        report.AddDataSet(&s);
        ASSERT_TRUE(report.PrepareReport());
        const auto pages = ShownPages(report);
        ExpectTotalsMatchTheRows(pages, rows);
        // The first region on page 1; each next region first on a page of its own; each page with
        // rows begins with the header of their region.
        EXPECT_EQ(PageOf(pages, "Region", "Region Centro"), 0);
        QStringList firstRegionOfPage;
        for (const auto& page : pages) {
            const QStringList regions = TextsOf(page, QStringLiteral("Region"));
            firstRegionOfPage << regions.value(0);
            EXPECT_LE(regions.size(), 1) << "two regions on one page";
        }
        for (int p = 0; p < pages.size(); ++p) {
            const QStringList r = TextsOf(pages[p], QStringLiteral("Row"));
            if (r.isEmpty()) continue;
            const int no = r.first().mid(4).toInt();
            EXPECT_EQ(firstRegionOfPage[p], QStringLiteral("Region ") + rows[no - 1].Region) << "page " << p + 1;
        }
        // The 30 rows of Sur take more than one page.
        int surPages = 0;
        for (const auto& page : pages) surPages += TextsOf(page, QStringLiteral("Region")).contains(QStringLiteral("Region Sur"));
        EXPECT_GT(surPages, 1);
    }
}

// A child chain that comes back to a band it passed is an error naming its bands; a chain without
// one prints each band once per row, and a band naming itself is left alone as before.
TEST_F(ReportLayout, ChildBandCyclesAreErrors)
{
    const struct {
        const char* Case;
        const char* Bands;
        const char* Error;
        int PrintedPerRow;
    } cases[] = {
        {"two bands", R"(<TfrxMasterData Name="MD" Height="10" RowCount="2" Child="C1"/><TfrxChild Name="C1" Top="20" Height="10" Child="C2"/><TfrxChild Name="C2" Top="40" Height="10" Child="C1"/>)",
         "MD: its child bands form a cycle (C1 -> C2 -> C1)", 0},
        {"three bands back to the second", R"(<TfrxMasterData Name="MD" Height="10" RowCount="2" Child="C1"/><TfrxChild Name="C1" Top="20" Height="10" Child="C2"/><TfrxChild Name="C2" Top="40" Height="10" Child="C3"/><TfrxChild Name="C3" Top="60" Height="10" Child="c2"/>)",
         "MD: its child bands form a cycle (C2 -> C3 -> C2)", 0},
        {"back to the band itself", R"(<TfrxMasterData Name="MD" Height="10" RowCount="2" Child="C1"/><TfrxChild Name="C1" Top="20" Height="10" Child="MD"/>)",
         "MD: its child bands form a cycle (MD -> C1 -> MD)", 0},
        {"a chain", R"(<TfrxMasterData Name="MD" Height="10" RowCount="2" Child="C1"/><TfrxChild Name="C1" Top="20" Height="10" Child="C2"/><TfrxChild Name="C2" Top="40" Height="10"/>)",
         "", 3},
        {"a band naming itself", R"(<TfrxMasterData Name="MD" Height="10" RowCount="2" Child="C1"/><TfrxChild Name="C1" Top="20" Height="10" Child="C1"/>)",
         "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Each band shows its own name, so the test counts what printed.
        QString bands = QString::fromLatin1(c.Bands);
        static const QRegularExpression band(QStringLiteral(R"re(<(TfrxMasterData|TfrxChild) Name="(\w+)"([^/]*)/>)re"));
        bands.replace(band, QStringLiteral(R"re(<\1 Name="\2"\3><TfrxMemoView Name="M\2" Width="100" Height="10" Text="\2"/></\1>)re"));
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxPageHeader Name="PH" Height="10"><TfrxMemoView Name="Pg" Width="50" Height="10" Text="[Page#]"/></TfrxPageHeader>%1</TfrxReportPage></TfrxReport>)")
                                .arg(bands)
                                .toUtf8());
        if (*c.Error) {
            try {
                report.PrepareReport();
                FAIL() << "no error";
            } catch (const EfrxError& e) {
                EXPECT_EQ(e.Message(), QString::fromLatin1(c.Error));
            }
            EXPECT_EQ(report.PreparedPageCount(), 0);
            continue;
        }
        ASSERT_TRUE(report.PrepareReport());
        ASSERT_EQ(report.PreparedPageCount(), 1);
        int printed = 0;
        for (const auto& o : report.PreparedPages()[0].Objects) printed += o->Name != QLatin1String("Pg");
        EXPECT_EQ(printed, 2 * c.PrintedPerRow);
    }
}

// A band that may split but has no room left on a page moves whole to the next one, and its row
// counts in the page footer of the page it prints on; a band that splits counts where it begins.
TEST_F(ReportLayout, PageTotalsCountEachRowWhereItBegins)
{
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="60" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
<TfrxMasterData Name="MD" Height="18" DataSetName="N" AllowSplit="True" Stretched="True">
  <TfrxMemoView Name="Amt" Width="60" Height="18" Text="[N.&quot;Amount&quot; #n0.00]"/>
  <TfrxMemoView Name="Note" Left="70" Width="250" Height="18" StretchMode="smActualHeight" Text="[N.&quot;Text&quot;]"/>
</TfrxMasterData>
<TfrxReportSummary Name="RS" Top="60" Height="16"><TfrxMemoView Name="Grand" Width="300" Height="16" Text="Grand [SUM(&lt;N.&quot;Amount&quot;&gt;, MD) #n0.00]"/></TfrxReportSummary>
<TfrxPageFooter Name="PF" Top="100" Height="16"><TfrxMemoView Name="PageTotal" Width="300" Height="16" Text="[SUM(&lt;N.&quot;Amount&quot;&gt;) #n0.00] n=[COUNT(MD)]"/></TfrxPageFooter>
</TfrxReportPage></TfrxReport>)");
    TfrxUserDataSet notes(QStringLiteral("N"), {"Amount", "Text"});
    QStringList allLines;
    qint64 grand = 0;
    for (int i = 1; i <= 60; ++i) {
        const qint64 cents = 500 + (i * 3571) % 20000;
        grand += cents;
        QStringList lines;
        for (int l = 1; l <= 1 + (i * 7) % 4; ++l) lines << QStringLiteral("Nota %1 linea %2").arg(i, 2, 10, QLatin1Char('0')).arg(l);
        allLines << lines;
        notes.AppendRow({Variant(cents / 100.0), Variant(lines.join(QLatin1String("\r\n")))});
    }
    report.AddDataSet(&notes);
    ASSERT_TRUE(report.PrepareReport());
    const auto pages = ShownPages(report);
    ASSERT_GT(pages.size(), 4);
    const double body = report.PreparedPages()[0].Height - 5 * fr_mm - 16;
    QStringList shownLines;
    int movedWhole = 0, split = 0;
    for (int p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(QStringLiteral("page %1").arg(p + 1).toStdString());
        qint64 cents = 0;
        int rows = 0;
        double bottom = 0;
        for (const TShown& s : pages[p]) {
            if (s.Name == QLatin1String("Amt")) {
                cents += CentsOf(s.Text);
                ++rows;
            }
            if (s.Name == QLatin1String("Note")) shownLines << s.Lines;
            if (s.Name != QLatin1String("PageTotal")) bottom = std::max(bottom, s.Rect.bottom());
        }
        EXPECT_EQ(TextsOf(pages[p], QStringLiteral("PageTotal")), QStringList{QStringLiteral("%1 n=%2").arg(Money(cents)).arg(rows)});
        // How the page ended: the next one begins with the rest of a note, or with a new row
        // although room was left here.
        if (p + 1 < pages.size() && !pages[p + 1].isEmpty()) {
            if (pages[p + 1].first().Name == QLatin1String("Note")) ++split;
            else if (body - bottom > 1) ++movedWhole;
        }
    }
    EXPECT_GT(movedWhole, 0) << "no band moved whole: the case is not covered";
    EXPECT_GT(split, 0) << "no band split: the case is not covered";
    EXPECT_EQ(TextsOf(pages.last(), QStringLiteral("Grand")), QStringList{QStringLiteral("Grand %1").arg(Money(grand))});
    EXPECT_EQ(shownLines, allLines) << "every line of every note once, in order";
}

// A page with no room between its margins (and page footer) is an error naming the page.
TEST_F(ReportLayout, APageWithoutRoomIsAnError)
{
    const struct {
        const char* Page;
        const char* Footer;
        const char* Error;
    } cases[] = {
        {R"(PaperHeight="0")", "", "Page1: the page has no room to print on (paper height 0 mm, top margin 10 mm, bottom margin 10 mm)"},
        {R"(PaperHeight="20")", "", "Page1: the page has no room to print on (paper height 20 mm, top margin 10 mm, bottom margin 10 mm)"},
        {R"(PaperHeight="40" TopMargin="15" BottomMargin="5")", R"(<TfrxPageFooter Name="PF" Top="100" Height="75.6"/>)",
         "Page1: the page has no room to print on (paper height 40 mm, top margin 15 mm, bottom margin 5 mm, page footer 20 mm)"},
        // Nothing shows on a page without width: the PDF came out empty.
        {R"(PaperWidth="0")", "", "Page1: the page has no room to print on (paper width 0 mm, left margin 10 mm, right margin 10 mm)"},
        {R"(PaperWidth="15" LeftMargin="10" RightMargin="5")", "", "Page1: the page has no room to print on (paper width 15 mm, left margin 10 mm, right margin 5 mm)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Page);
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="Page1" %1><TfrxMasterData Name="MD" Height="16" RowCount="68"><TfrxMemoView Name="M" Width="50" Height="16" Text="x"/></TfrxMasterData>%2</TfrxReportPage></TfrxReport>)")
                                .arg(QLatin1String(c.Page), QLatin1String(c.Footer))
                                .toUtf8());
        try {
            report.PrepareReport();
            FAIL() << "no error";
        } catch (const EfrxError& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.Error));
        }
        EXPECT_EQ(report.PreparedPageCount(), 0);
    }
}

// KeepTogether: a group that does not fit where it starts but fits on a page moves whole to the
// next page; a group taller than a page starts where it stands. A counter the script keeps for the
// rows goes on without a gap, the totals follow the rows where they printed.
TEST_F(ReportLayout, GroupsKeptTogetherMoveWholeWhenTheyFitOnAPage)
{
    const QString script = QStringLiteral(
        "var&#13;&#10;  n: Integer;&#13;&#10;procedure MDOnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;  n := n + 1;&#13;&#10;end;&#13;&#10;begin&#13;&#10;  n := 0;&#13;&#10;end.");
    const QList<TSale> rows = Sales({{"A", 5}, {"B", 9}, {"C", 7}, {"D", 40}, {"E", 6}, {"F", 8}, {"G", 3}});
    TfrxReport report;
    report.LoadFromData(SalesTemplate(QStringLiteral(R"(KeepTogether="True")"), QString(), QStringLiteral("Page [Page#]"), script,
                                      QStringLiteral("MDOnBeforePrint"), 100));
    TfrxUserDataSet s(QStringLiteral("S"), {"No", "Region", "Amount"});
    Bind(s, rows);
    report.AddDataSet(&s);
    ASSERT_TRUE(report.PrepareReport());
    const auto pages = ShownPages(report);
    ExpectTotalsMatchTheRows(pages, rows);
    // Rows a page holds: (100 - 10) mm less page header and footer, 16 units a band.
    const int bandsPerPage = static_cast<int>((90 * fr_mm - 32) / 16);
    QMap<QString, int> count;
    QStringList order;
    for (const TSale& sale : rows) {
        if (!count.contains(sale.Region)) order << sale.Region;
        ++count[sale.Region];
    }
    int moved = 0;
    for (int g = 0; g < order.size(); ++g) {
        SCOPED_TRACE(order[g].toStdString());
        const int headerPage = PageOf(pages, "Region", QStringLiteral("Region ") + order[g]);
        int lastPage = -1;
        for (int p = 0; p < pages.size(); ++p)
            for (const TShown& x : pages[p])
                if (x.Name == QLatin1String("Sub") && x.Text.startsWith(order[g] + QLatin1String(": "))) lastPage = p;
        ASSERT_GE(headerPage, 0);
        ASSERT_GE(lastPage, 0);
        if (count[order[g]] + 2 <= bandsPerPage) {
            EXPECT_EQ(headerPage, lastPage) << "a group that fits on a page was cut";
        } else {
            EXPECT_GT(lastPage, headerPage);
            // It starts right below the group before it.
            if (g > 0) {
                int previousEnd = -1;
                for (int p = 0; p < pages.size(); ++p)
                    for (const TShown& x : pages[p])
                        if (x.Name == QLatin1String("Sub") && x.Text.startsWith(order[g - 1] + QLatin1String(": "))) previousEnd = p;
                EXPECT_EQ(headerPage, previousEnd) << "a group taller than a page was moved";
            }
        }
        if (g > 0 && headerPage > 0 && TextsOf(pages[headerPage], QStringLiteral("Region")).first() == QStringLiteral("Region ") + order[g] &&
            !TextsOf(pages[headerPage - 1], QStringLiteral("Sub")).isEmpty())
            ++moved;
    }
    EXPECT_GT(moved, 0) << "no group moved: the case is not covered";
    QStringList counters;
    for (const auto& page : pages) counters << TextsOf(page, QStringLiteral("Counter"));
    QStringList expected;
    for (int i = 1; i <= rows.size(); ++i) expected << QString::number(i);
    EXPECT_EQ(counters, expected);
}

namespace {

// Orders (master) with their lines (detail), grouped by region and city, under a column header;
// `groupRegion`, `groupCity` and `order` hold the extra attributes of the two group headers and the
// order band.
QByteArray OrdersTemplate(const QString& groupRegion, const QString& groupCity, const QString& order)
{
    return QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="100" PaperHeight="100" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
<TfrxReportTitle Name="RT" Top="0" Height="20"><TfrxMemoView Name="Title" Width="300" Height="20" Text="Ventas"/></TfrxReportTitle>
<TfrxPageHeader Name="PH" Top="30" Height="16"><TfrxMemoView Name="PHText" Width="300" Height="16" Text="Page [Page#] of [TotalPages#]"/></TfrxPageHeader>
<TfrxHeader Name="HD" Top="50" Height="16" ReprintOnNewPage="True"><TfrxMemoView Name="Cols" Width="300" Height="16" Text="Line  Amount"/></TfrxHeader>
<TfrxGroupHeader Name="GH1" Top="60" Height="16" Condition="O.&quot;Region&quot;" %1><TfrxMemoView Name="Region" Width="300" Height="16" Text="Region [O.&quot;Region&quot;]"/></TfrxGroupHeader>
<TfrxGroupHeader Name="GH2" Top="70" Height="16" Condition="O.&quot;City&quot;" %2><TfrxMemoView Name="City" Width="300" Height="16" Text="City [O.&quot;City&quot;]"/></TfrxGroupHeader>
<TfrxMasterData Name="MD" Top="90" Height="16" DataSetName="O" %3><TfrxMemoView Name="Order" Width="150" Height="16" Text="Order [O.&quot;No&quot;]"/></TfrxMasterData>
<TfrxDetailData Name="DD" Top="100" Height="16" DataSetName="L" Filter="&lt;L.&quot;Order&quot;&gt; = &lt;O.&quot;No&quot;&gt;"><TfrxMemoView Name="Row" Width="150" Height="16" Text="Line [L.&quot;Id&quot;]"/><TfrxMemoView Name="Amt" Left="160" Width="100" Height="16" Text="[L.&quot;Amount&quot; #n0.00]"/></TfrxDetailData>
<TfrxGroupFooter Name="GF2" Top="120" Height="16"><TfrxMemoView Name="CitySub" Width="300" Height="16" Text="[O.&quot;City&quot;]: [SUM(&lt;L.&quot;Amount&quot;&gt;, DD) #n0.00]"/></TfrxGroupFooter>
<TfrxGroupFooter Name="GF1" Top="130" Height="16"><TfrxMemoView Name="Sub" Width="300" Height="16" Text="[O.&quot;Region&quot;]: [SUM(&lt;L.&quot;Amount&quot;&gt;, DD) #n0.00]"/></TfrxGroupFooter>
<TfrxReportSummary Name="RS" Top="150" Height="16"><TfrxMemoView Name="Grand" Width="300" Height="16" Text="Grand [SUM(&lt;L.&quot;Amount&quot;&gt;, DD) #n0.00]"/></TfrxReportSummary>
<TfrxPageFooter Name="PF" Top="180" Height="16"><TfrxMemoView Name="PageTotal" Width="300" Height="16" Text="[SUM(&lt;L.&quot;Amount&quot;&gt;, DD) #n0.00] n=[COUNT(DD)]"/></TfrxPageFooter>
</TfrxReportPage></TfrxReport>)")
        .arg(groupRegion, groupCity, order)
        .toUtf8();
}

}  // namespace

// A band that starts a new page takes along the headers printed for its row (the column header
// above the first row, the group headers that begin with it): the first row prints on page 1, and
// no header is left at the bottom of a page while its rows begin on the next.
TEST_F(ReportLayout, HeadersGoWithTheRowThatStartsANewPage)
{
    struct TOrder {
        int No;
        QString Region, City;
    };
    struct TLine {
        int Id, Order;
        qint64 Cents;
    };
    QList<TOrder> orders;
    QList<TLine> lines;
    const QList<std::tuple<const char*, const char*, int>> cities = {{"A", "a1", 2}, {"A", "a2", 1}, {"B", "b1", 5}, {"B", "b2", 3},
                                                                     {"C", "c1", 1}, {"D", "d1", 9}, {"D", "d2", 2}, {"E", "e1", 1}};
    for (const auto& [region, city, count] : cities)
        for (int k = 0; k < count; ++k) {
            const int no = static_cast<int>(orders.size()) + 1;
            orders.append({no, QString::fromLatin1(region), QString::fromLatin1(city)});
            for (int l = 0; l < 1 + no % 3; ++l) {
                const int id = static_cast<int>(lines.size()) + 1;
                lines.append({id, no, 100 + (id * 7919) % 9000});
            }
        }
    const struct {
        const char* Case;
        const char* Region;
        const char* City;
        const char* Order;
    } cases[] = {
        {"each region on a page of its own", R"(StartNewPage="True" ReprintOnNewPage="True")", "", ""},
        {"each city on a page of its own", "", R"(StartNewPage="True")", ""},
        {"each city on a page of its own, regions kept together", R"(KeepTogether="True")", R"(StartNewPage="True" ReprintOnNewPage="True")", ""},
        {"each order on a page of its own", R"(ReprintOnNewPage="True")", "", R"(StartNewPage="True")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        report.LoadFromData(OrdersTemplate(QString::fromLatin1(c.Region), QString::fromLatin1(c.City), QString::fromLatin1(c.Order)));
        TfrxUserDataSet o(QStringLiteral("O"), {"No", "Region", "City"});
        for (const TOrder& x : orders) o.AppendRow({Variant(x.No), Variant(x.Region), Variant(x.City)});
        TfrxUserDataSet l(QStringLiteral("L"), {"Id", "Order", "Amount"});
        for (const TLine& x : lines) l.AppendRow({Variant(x.Id), Variant(x.Order), Variant(x.Cents / 100.0)});
        report.AddDataSet(&o);
        report.AddDataSet(&l);
        ASSERT_TRUE(report.PrepareReport());
        const auto pages = ShownPages(report);
        // Each line once and in order; each page footer the sum and count of the lines on its page;
        // each region's subtotal and the grand total the sums of their lines.
        QMap<QString, qint64> regionCents;
        qint64 grand = 0;
        for (const TLine& x : lines) {
            regionCents[orders[x.Order - 1].Region] += x.Cents;
            grand += x.Cents;
        }
        int next = 0;
        for (int p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(QStringLiteral("page %1").arg(p + 1).toStdString());
            qint64 cents = 0;
            int count = 0;
            for (const TShown& s : pages[p]) {
                if (s.Name == QLatin1String("Row")) {
                    ASSERT_LT(next, lines.size()) << "a line printed twice";
                    EXPECT_EQ(s.Text, QStringLiteral("Line %1").arg(lines[next++].Id));
                    ++count;
                } else if (s.Name == QLatin1String("Amt")) {
                    cents += CentsOf(s.Text);
                } else if (s.Name == QLatin1String("Sub")) {
                    const QString region = s.Text.section(QLatin1Char(':'), 0, 0);
                    EXPECT_EQ(s.Text, QStringLiteral("%1: %2").arg(region, Money(regionCents[region])));
                }
            }
            EXPECT_EQ(TextsOf(pages[p], QStringLiteral("PageTotal")), QStringList{QStringLiteral("%1 n=%2").arg(Money(cents)).arg(count)});
            EXPECT_EQ(TextsOf(pages[p], QStringLiteral("PHText")), QStringList{QStringLiteral("Page %1 of %2").arg(p + 1).arg(pages.size())});
        }
        EXPECT_EQ(next, lines.size()) << "lines missing";
        EXPECT_EQ(TextsOf(pages.last(), QStringLiteral("Grand")), QStringList{QStringLiteral("Grand %1").arg(Money(grand))});
        // The first order on the first page, and every group header first printed on the page of
        // its group's first order.
        EXPECT_EQ(PageOf(pages, "Order", "Order 1"), 0);
        for (const TOrder& x : orders) {
            if (x.No > 1 && orders[x.No - 2].City == x.City) continue;
            const int page = PageOf(pages, "Order", QStringLiteral("Order %1").arg(x.No));
            EXPECT_EQ(PageOf(pages, "City", QStringLiteral("City ") + x.City), page) << "city " << x.City.toStdString();
            if (x.No == 1 || orders[x.No - 2].Region != x.Region)
                EXPECT_EQ(PageOf(pages, "Region", QStringLiteral("Region ") + x.Region), page) << "region " << x.Region.toStdString();
        }
    }
}

// The total page count is worked out (a first pass) wherever the template reads it: in a memo's
// text, in a template variable, in a highlight's condition.
TEST_F(ReportLayout, TotalPagesAreKnownWhereverTheTemplateReadsThem)
{
    const struct {
        const char* Case;
        const char* Footer;
        const char* Variables;
    } cases[] = {
        {"memo text", R"(<TfrxMemoView Name="Of" Width="100" Height="16" Text="[Page#] / [TotalPages#]"/>)", ""},
        {"template variable", R"(<TfrxMemoView Name="Of" Width="100" Height="16" Text="[PageOf]"/>)",
         R"x(<Variables><item Name=" Pages"/><item Name="PageOf" Value="IntToStr(&lt;Page#&gt;) + ' / ' + IntToStr(&lt;TotalPages#&gt;)"/></Variables>)x"},
        {"highlight condition", R"(<TfrxMemoView Name="Of" Width="100" Height="16" Text="[Page#] / 4" Highlight.Condition="&lt;Page#&gt; = &lt;TotalPages#&gt;" Highlight.Visible="False"/>)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TfrxReport report;
        // 40 rows of 16 units on pages that hold 12 rows: 4 pages.
        report.LoadFromData(QStringLiteral(R"(<TfrxReport>%2<TfrxReportPage Name="P" PaperWidth="100" PaperHeight="70" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
<TfrxMasterData Name="MD" Height="16" RowCount="40"><TfrxMemoView Name="Row" Width="100" Height="16" Text="Row [Line#]"/></TfrxMasterData>
<TfrxPageFooter Name="PF" Top="100" Height="16">%1</TfrxPageFooter></TfrxReportPage></TfrxReport>)")
                                .arg(QLatin1String(c.Footer), QLatin1String(c.Variables))
                                .toUtf8());
        ASSERT_TRUE(report.PrepareReport());
        const auto pages = ShownPages(report);
        const int rowsPerPage = static_cast<int>((60 * fr_mm - 16) / 16);
        ASSERT_EQ(pages.size(), (40 + rowsPerPage - 1) / rowsPerPage);
        ASSERT_EQ(pages.size(), 4);
        for (int p = 0; p < pages.size(); ++p) {
            const QStringList shown = TextsOf(pages[p], QStringLiteral("Of"));
            if (QLatin1String(c.Case) == QLatin1String("highlight condition"))
                EXPECT_EQ(shown, p + 1 == pages.size() ? QStringList() : QStringList{QStringLiteral("%1 / 4").arg(p + 1)}) << "page " << p + 1;
            else
                EXPECT_EQ(shown, QStringList{QStringLiteral("%1 / 4").arg(p + 1)}) << "page " << p + 1;
        }
    }
}

// A page footer that is not to print on the first page leaves that page's room to its rows, and
// the totals of the next page's footer count that page's rows alone.
TEST_F(ReportLayout, PageFooterNotOnTheFirstPage)
{
    // Plain rows, and rows in groups kept together whose second group, taller than a page, is
    // tried on a page of its own before it is laid out where it begins, on the first page.
    for (const char* group : {"", R"(<TfrxGroupHeader Name="GH" Top="50" Height="16" Condition="S.&quot;Region&quot;" KeepTogether="True"><TfrxMemoView Name="Region" Width="300" Height="16" Text="Region [S.&quot;Region&quot;]"/></TfrxGroupHeader>)"}) {
        SCOPED_TRACE(*group ? "groups kept together" : "rows");
        TfrxReport report;
        report.LoadFromData(QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="70" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">%1
<TfrxMasterData Name="MD" Top="100" Height="16" DataSetName="S"><TfrxMemoView Name="Row" Width="150" Height="16" Text="Row [S.&quot;No&quot;]"/><TfrxMemoView Name="Amt" Left="160" Width="100" Height="16" Text="[S.&quot;Amount&quot; #n0.00]"/></TfrxMasterData>
<TfrxPageFooter Name="PF" Top="200" Height="32" PrintOnFirstPage="False"><TfrxMemoView Name="PageTotal" Width="300" Height="16" Text="[SUM(&lt;S.&quot;Amount&quot;&gt;) #n0.00] n=[COUNT(MD)]"/></TfrxPageFooter>
</TfrxReportPage></TfrxReport>)").arg(QLatin1String(group)).toUtf8());
        const QList<TSale> rows = *group ? Sales({{"A", 3}, {"B", 40}}) : Sales({{"A", 40}});
        TfrxUserDataSet s(QStringLiteral("S"), {"No", "Region", "Amount"});
        Bind(s, rows);
        report.AddDataSet(&s);
        QStringList log;
        report.OnLog = [&log](const QString& m) { log << m; };
        ASSERT_TRUE(report.PrepareReport());
        const auto pages = ShownPages(report);
        ASSERT_GT(pages.size(), 2);
        const int bandsOnFirst = static_cast<int>(TextsOf(pages[0], QStringLiteral("Row")).size() + TextsOf(pages[0], QStringLiteral("Region")).size());
        EXPECT_EQ(bandsOnFirst, static_cast<int>(60 * fr_mm / 16)) << "the first page holds as many bands as its whole body";
        EXPECT_EQ(TextsOf(pages[0], QStringLiteral("PageTotal")), QStringList());
        int next = 0;
        for (int p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(QStringLiteral("page %1").arg(p + 1).toStdString());
            qint64 cents = 0;
            int count = 0;
            for (const TShown& x : pages[p])
                if (x.Name == QLatin1String("Row")) {
                    EXPECT_EQ(x.Text, QStringLiteral("Row %1").arg(rows[next].No));
                    cents += rows[next++].Cents;
                    ++count;
                }
            if (p > 0) EXPECT_EQ(TextsOf(pages[p], QStringLiteral("PageTotal")), QStringList{QStringLiteral("%1 n=%2").arg(Money(cents)).arg(count)});
        }
        EXPECT_EQ(next, rows.size());
        EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
    }
}
