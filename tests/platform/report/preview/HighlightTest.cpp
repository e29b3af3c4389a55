// Conditional highlights as a user sees them: negative amounts red and bold on yellow, zero
// quantities left out, large ones blue on silver, alike in the preview, the PDF and on paper.
#include "../ReportTestUtil.h"

#include "platform/core/FormatSettings.h"
#include "platform/report/preview/Preview.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>

namespace {

// Amt keeps one highlight as its properties; Qty keeps two as the items of its Highlights element.
const QByteArray kTemplate = R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="120" LeftMargin="5" RightMargin="5" TopMargin="5" BottomMargin="5">
<TfrxMasterData Name="MD" Height="24" DataSetName="S">
  <TfrxMemoView Name="Amt" Width="150" Height="24" Font.Size="14" Text="[S.&quot;Amount&quot; #n0.00]" Highlight.Font.Charset="1" Highlight.Font.Color="255" Highlight.Font.Height="-19" Highlight.Font.Name="Arial" Highlight.Font.Style="1" Highlight.Condition="Value &lt; 0" Highlight.Color="65535"/>
  <TfrxMemoView Name="Qty" Left="170" Width="100" Height="24" Font.Size="14" DataSetName="S" DataField="Qty">
    <Highlights>
      <item Condition="Value = 0" Visible="False"/>
      <item Condition="&lt;S.&quot;Qty&quot;&gt; &gt; 10" Font.Color="16711680" Fill.BackColor="12632256"/>
    </Highlights>
  </TfrxMemoView>
</TfrxMasterData>
</TfrxReportPage></TfrxReport>)";

struct TRow {
    double Amount;
    int Qty;
};
const QList<TRow> kRowsData = {{125.5, 3}, {-12.25, 0}, {40, 12}, {-0.5, 1}, {0, 25}, {980.75, 0}};

bool Red(QColor c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; }
bool Yellow(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() < 90; }
bool Blue(QColor c) { return c.blue() > 180 && c.red() < 90 && c.green() < 90; }
bool Silver(QColor c) { return std::abs(c.red() - 192) < 8 && std::abs(c.green() - 192) < 8 && std::abs(c.blue() - 192) < 8; }

// How many pixels of the kind lie inside the item's box (layout units) on a page image at `dpi`.
int Count(const QImage& image, const QRectF& box, double dpi, bool (*kind)(QColor))
{
    const double k = dpi / 96.0;
    const QRect r = QRectF(box.left() * k, box.top() * k, box.width() * k, box.height() * k).toRect().intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += kind(image.pixelColor(x, y));
    return n;
}

QImage FirstPageOfPdf(const QString& pdf, int dpi)
{
    const QString base = pdf + QStringLiteral(".page");
    RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, base});
    return QImage(base + QStringLiteral(".png"));
}

class ReportHighlights : public ::testing::Test {
protected:
    void SetUp() override
    {
        FReport.LoadFromData(kTemplate);
        for (const TRow& r : kRowsData) FData.AppendRow({Variant(r.Amount), Variant(r.Qty)});
        FReport.AddDataSet(&FData);
        ASSERT_TRUE(FReport.PrepareReport());
        ASSERT_EQ(FReport.PreparedPageCount(), 1);
    }
    // Checks one rendering of the page: the boxes of the prepared items in it show their colours.
    void ExpectColours(const QImage& image, double dpi, const QString& where)
    {
        SCOPED_TRACE(where.toStdString());
        ASSERT_FALSE(image.isNull());
        int amount = 0, qty = 0;
        for (const auto& o : FReport.PreparedPages()[0].Objects) {
            if (o->Name == QLatin1String("Amt")) {
                const TRow& row = kRowsData[amount++];
                SCOPED_TRACE(QStringLiteral("amount %1").arg(row.Amount).toStdString());
                const bool negative = row.Amount < 0;
                EXPECT_EQ(Count(image, o->Rect, dpi, Red) > 5, negative);
                EXPECT_EQ(Count(image, o->Rect, dpi, Yellow) > o->Rect.width() * o->Rect.height() * dpi / 96 * dpi / 96 / 2, negative);
            }
            if (o->Name == QLatin1String("Qty")) {
                while (kRowsData[qty].Qty == 0) ++qty;
                const TRow& row = kRowsData[qty++];
                SCOPED_TRACE(QStringLiteral("quantity %1").arg(row.Qty).toStdString());
                EXPECT_EQ(Count(image, o->Rect, dpi, Blue) > 5, row.Qty > 10);
                EXPECT_EQ(Count(image, o->Rect, dpi, Silver) > o->Rect.width() * o->Rect.height() * dpi / 96 * dpi / 96 / 2, row.Qty > 10);
            }
        }
        EXPECT_EQ(amount, kRowsData.size());
    }
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
    TfrxReport FReport;
    TfrxUserDataSet FData{QStringLiteral("S"), {"Amount", "Qty"}};
    QTemporaryDir FDir;
};

}  // namespace

TEST_F(ReportHighlights, PreparedItemsCarryWhatTheConditionsAsk)
{
    QStringList amounts, quantities;
    for (const auto& o : FReport.PreparedPages()[0].Objects) {
        const auto* t = dynamic_cast<const TfrxPreparedText*>(o.get());
        ASSERT_NE(t, nullptr);
        if (t->Name == QLatin1String("Amt"))
            amounts << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(t->Text, t->FontColor.name(), QString::number(t->FontStyle), QString::number(t->FontSize),
                                t->Fill.isValid() ? t->Fill.name() : QStringLiteral("none"));
        if (t->Name == QLatin1String("Qty")) quantities << QStringLiteral("%1 %2 %3").arg(t->Text, t->FontColor.name(), t->Fill.isValid() ? t->Fill.name() : QStringLiteral("none"));
    }
    // The highlight's font is 19 pixels high: 14.25 points.
    EXPECT_EQ(amounts, (QStringList{"125.50 #000000 0 14 none", "-12.25 #ff0000 1 14.25 #ffff00", "40.00 #000000 0 14 none",
                                    "-0.50 #ff0000 1 14.25 #ffff00", "0.00 #000000 0 14 none", "980.75 #000000 0 14 none"}));
    // Zero quantities are not printed at all.
    EXPECT_EQ(quantities, (QStringList{"3 #000000 none", "12 #0000ff #c0c0c0", "1 #000000 none", "25 #0000ff #c0c0c0"}));
}

TEST_F(ReportHighlights, PreviewPdfAndPrintDrawThemAlike)
{
    // The PDF, read back by a tool we did not write.
    const QString pdf = FDir.filePath(QStringLiteral("report.pdf"));
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        FReport.ExportToPDF(&f);
    }
    ExpectColours(FirstPageOfPdf(pdf, 96), 96, QStringLiteral("PDF"));
    const QString text = Squeeze(RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
    EXPECT_TRUE(text.contains(QStringLiteral("-12.25"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(" 0\n"))) << text.toStdString();

    // Printed on a PDF printer.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(FDir.filePath(QStringLiteral("printed.pdf")));
    frxPrint(FReport, &printer);
    ExpectColours(FirstPageOfPdf(printer.outputFileName(), 96), 96, QStringLiteral("print"));

    // The preview's page view at 100 %: the page drawn where the view puts it.
    TfrxPreviewWidget view;
    view.SetReport(&FReport);
    view.resize(500, 600);
    view.SetZoom(1.0);
    view.show();
    QApplication::processEvents();
    const QImage shown = view.viewport()->grab().toImage();
    // Find the page's top-left corner: the first white pixel row and column.
    QPoint corner(-1, -1);
    for (int y = 0; y < shown.height() && corner.y() < 0; ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixelColor(x, y) == QColor(Qt::white)) {
                corner = QPoint(x, y);
                break;
            }
    ASSERT_GE(corner.x(), 0);
    const QImage page = shown.copy(QRect(corner, shown.size()));
    ExpectColours(page, 96 * shown.devicePixelRatio(), QStringLiteral("preview"));
}
