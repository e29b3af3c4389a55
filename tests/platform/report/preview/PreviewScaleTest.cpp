// The preview shows what prints at every zoom: each text sits in its box as it does on a page
// painted at a printer's resolution; and the keys of a document viewer page through.
#include "platform/core/FormatSettings.h"
#include "platform/report/preview/Preview.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

namespace {

// A left-aligned memo, a right-aligned figure and a centred title, each filling most of its box.
const QByteArray kTexts = R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="120" PaperHeight="50" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5"><TfrxReportTitle Name="T" Height="120"><TfrxMemoView Name="Memo" Left="0" Top="0" Width="260" Height="24" Font.Name="DejaVu Sans" Font.Size="12" Text="Page 1 of 1 Matriz Centro"/><TfrxMemoView Name="Figure" Left="0" Top="40" Width="200" Height="24" Font.Name="DejaVu Sans" Font.Size="12" HAlign="haRight" Text="1,234,567.89"/><TfrxMemoView Name="Title" Left="0" Top="80" Width="300" Height="24" Font.Name="DejaVu Sans" Font.Size="11" Font.Style="1" HAlign="haCenter" Text="Ventas por sucursal"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)";

// Where the ink of a text lies across its box, as fractions of the box's width.
struct TInk {
    double Left = -1, Right = -1;
};

TInk InkIn(const QImage& image, const QRectF& box)
{
    int minX = INT_MAX, maxX = -1;
    const int x0 = std::max(0, qCeil(box.left())), x1 = std::min(image.width(), qFloor(box.right()));
    const int y0 = std::max(0, qCeil(box.top())), y1 = std::min(image.height(), qFloor(box.bottom()));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (qGray(image.pixel(x, y)) < 170) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    if (maxX < 0) return {};
    return {(minX - box.left()) / box.width(), (maxX + 1 - box.left()) / box.width()};
}

class PreviewScale : public ::testing::Test {
protected:
    void SetUp() override
    {
        FReport.LoadFromData(kTexts);
        ASSERT_TRUE(FReport.PrepareReport());
        ASSERT_EQ(FReport.PreparedPageCount(), 1);
    }
    TFormatSettingsScope FFs{TFormatSettings::Invariant()};
    TfrxReport FReport;
};

}  // namespace

TEST_F(PreviewScale, TextsSitInTheirBoxesAsTheyPrintAtEveryZoom)
{
    // The page as a printer gets it: four times the screen's resolution.
    const double printScale = 4;
    const QImage printed = FReport.PageImage(0, 96 * printScale).convertToFormat(QImage::Format_RGB32);
    const TfrxPreparedPage& page = FReport.PreparedPages()[0];
    QList<std::shared_ptr<TfrxPreparedObject>> texts;
    for (const auto& o : page.Objects)
        if (std::dynamic_pointer_cast<TfrxPreparedText>(o)) texts << o;
    ASSERT_EQ(texts.size(), 3);

    TfrxPreviewWidget view;
    view.resize(1000, 520);
    view.SetReport(&FReport);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const struct {
        const char* Name;
        double Zoom;  // 0: whole page
        QSize Window;
    } zooms[] = {{"whole page in a small window", 0, QSize(380, 260)},
                 {"whole page in a large window", 0, QSize(1000, 520)},
                 {"50 %", 0.5, QSize(1000, 520)},
                 {"75 %", 0.75, QSize(1000, 520)},
                 {"100 %", 1, QSize(1000, 520)},
                 {"150 %", 1.5, QSize(1000, 520)},
                 {"200 %", 2, QSize(1000, 520)}};
    for (const auto& z : zooms) {
        SCOPED_TRACE(z.Name);
        view.resize(z.Window);
        QApplication::processEvents();
        if (z.Zoom == 0) view.SetZoomMode(TfrxPreviewWidget::zmWholePage);
        else view.SetZoom(z.Zoom);
        if (z.Zoom == 0 && z.Window.width() < 500) {
            EXPECT_LT(view.Zoom(), 0.9) << "the small window shows the page smaller";
        }
        view.First();
        view.horizontalScrollBar()->setValue(0);
        QApplication::processEvents();
        const QImage shot = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double k = view.Zoom() * view.logicalDpiY() / 96.0;
        const QPointF origin(std::max<double>(10, (view.viewport()->width() - page.Width * k) / 2), 10);
        for (const auto& o : texts) {
            const QString name = std::static_pointer_cast<TfrxPreparedText>(o)->Text;
            SCOPED_TRACE(name.toStdString());
            const QRectF onScreen(origin + o->Rect.topLeft() * k, o->Rect.size() * k);
            const QRectF onPaper(o->Rect.topLeft() * printScale, o->Rect.size() * printScale);
            const TInk want = InkIn(printed, onPaper);
            const TInk got = InkIn(shot, onScreen);
            ASSERT_GE(want.Left, 0);
            ASSERT_GE(got.Left, 0) << "no text shown";
            // A pixel or two of the screen's rounding, and no more.
            const double slack = 0.02 + 2.5 / onScreen.width();
            EXPECT_NEAR(got.Left, want.Left, slack) << "right edge " << got.Right << " vs " << want.Right;
            EXPECT_NEAR(got.Right, want.Right, slack) << "left edge " << got.Left << " vs " << want.Left;
        }
    }
}

// Home and End go to the first and last page, Page Up and Page Down one page back and forth, with
// the focus in the page view.
TEST(PreviewKeys, HomeEndPageUpPageDownMoveThroughPages)
{
    TFormatSettingsScope fs{TFormatSettings::Invariant()};
    TfrxReport report;
    report.LoadFromData(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="100" PaperHeight="80" LeftMargin="5" TopMargin="5" RightMargin="5" BottomMargin="5"><TfrxMasterData Name="MD" Height="20" RowCount="60"><TfrxMemoView Name="M" Width="200" Height="20" Text="Row [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)");
    ASSERT_TRUE(report.PrepareReport());
    const int pages = report.PreparedPageCount();
    ASSERT_GT(pages, 3);
    TfrxPreviewForm form(&report);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    TfrxPreviewWidget* view = form.Preview()->View();
    view->setFocus();
    const struct {
        Qt::Key Key;
        int Page;
    } steps[] = {{Qt::Key_End, pages}, {Qt::Key_PageUp, pages - 1}, {Qt::Key_Home, 1},
                 {Qt::Key_PageDown, 2}, {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2}, {Qt::Key_Home, 1}};
    for (const auto& s : steps) {
        QTest::keyClick(view, s.Key);
        EXPECT_EQ(view->PageNo(), s.Page) << QKeySequence(s.Key).toString().toStdString();
        EXPECT_EQ(form.Preview()->PageEdit()->value(), s.Page);
    }
    EXPECT_TRUE(form.isVisible());
}
