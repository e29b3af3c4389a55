/*
 * Shows the prepared pages of a report one below the other in a scroll area, kGap pixels apart and
 * centred across the viewport, scaled by the zoom times the screen's logical DPI over 96. The
 * current page is read from the vertical scroll position. The exception is a page that SetPageNo
 * asked for but the scroll range could not bring to the top; that page is kept in FCurrentPage.
 * FSettingPage lets SetPageNo scroll without scrollContentsBy dropping that request. PageChanged
 * fires only when the page differs from FLastPage, except in Refresh.
 */
#include "platform/report/Preview.h"

#include "platform/report/Report.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

TfrxPreviewWidget::TfrxPreviewWidget(QWidget* parent) : QAbstractScrollArea(parent)
{
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
}

void TfrxPreviewWidget::SetReport(const TfrxReport* report)
{
    FReport = report;
    FCurrentPage = 0;
    Refresh();
}

void TfrxPreviewWidget::Refresh()
{
    UpdateScrollBars();
    viewport()->update();
    // Refresh always emits, so that listeners get the page number again after the report was
    // prepared anew.
    FLastPage = PageNo();
    emit PageChanged(FLastPage);
}

void TfrxPreviewWidget::SetZoom(double zoom)
{
    // Read before the zoom changes, because PageTop depends on Scale; SetPageNo then puts the same
    // page back at the top.
    const int page = PageNo();
    FZoom = std::clamp(zoom, 0.1, 8.0);
    UpdateScrollBars();
    if (page > 0) SetPageNo(page);
    viewport()->update();
}

int TfrxPreviewWidget::PageCount() const { return FReport ? FReport->PreparedPageCount() : 0; }

// At zoom 1.5 and a logical DPI of 96 this gives 1.5 pixels per layout unit.
double TfrxPreviewWidget::Scale() const { return FZoom * logicalDpiY() / 96.0; }

double TfrxPreviewWidget::PageTop(int index) const
{
    double y = kGap;
    // Example at scale 1 with pages 1000 units high: index 2 starts at 10 + 2 × 1010 = 2030.
    for (int i = 0; i < index; ++i) y += FReport->PreparedPages()[i].Height * Scale() + kGap;
    return y;
}

int TfrxPreviewWidget::PageNo() const
{
    if (FCurrentPage > 0 && FCurrentPage <= PageCount()) return FCurrentPage;
    return PageAtScroll();
}

int TfrxPreviewWidget::PageAtScroll() const
{
    const int n = PageCount();
    if (n == 0) return 0;
    // Searching from the last page down returns the last page whose gap begins at or above the
    // scroll value. The +1 absorbs the rounding SetPageNo applies when it scrolls.
    const double y = verticalScrollBar()->value() + 1;
    for (int i = n - 1; i >= 0; --i)
        if (PageTop(i) - kGap <= y) return i + 1;
    return 1;
}

void TfrxPreviewWidget::SetPageNo(int pageNo)
{
    const int n = PageCount();
    if (n == 0) return;
    pageNo = std::clamp(pageNo, 1, n);
    // setValue calls scrollContentsBy at once; the flag keeps that call from clearing the
    // requested page.
    FSettingPage = true;
    // The scroll bar clamps the value to its range, so a page near the end may stop below the top.
    verticalScrollBar()->setValue(qRound(PageTop(pageNo - 1) - kGap));
    FSettingPage = false;
    FCurrentPage = pageNo;
    if (pageNo != FLastPage) {
        FLastPage = pageNo;
        emit PageChanged(pageNo);
    }
}

void TfrxPreviewWidget::Print(QPrinter* printer) const
{
    if (FReport) FReport->Print(printer);
}

void TfrxPreviewWidget::UpdateScrollBars()
{
    const int n = PageCount();
    // Height starts with the gap above the first page; width is the widest page plus a gap on each
    // side.
    double height = kGap, width = 0;
    for (int i = 0; i < n; ++i) {
        height += FReport->PreparedPages()[i].Height * Scale() + kGap;
        width = std::max(width, FReport->PreparedPages()[i].Width * Scale() + 2 * kGap);
    }
    const QSize vp = viewport()->size();
    // The range is the content size minus the viewport and never goes below zero.
    verticalScrollBar()->setRange(0, std::max(0, qRound(height) - vp.height()));
    verticalScrollBar()->setPageStep(vp.height());
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setRange(0, std::max(0, qRound(width) - vp.width()));
    horizontalScrollBar()->setPageStep(vp.width());
}

void TfrxPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int n = PageCount();
    const double k = Scale();
    const double dpi = k * 96.0;
    const QRectF visible(0, 0, viewport()->width(), viewport()->height());
    for (int i = 0; i < n; ++i) {
        const TfrxPreparedPage& pg = FReport->PreparedPages()[i];
        const double w = pg.Width * k, h = pg.Height * k;
        // A page narrower than the viewport is centred; otherwise it sits kGap from the left, then
        // shifts by the horizontal scroll.
        const double x = std::max<double>(kGap, (viewport()->width() - w) / 2) - horizontalScrollBar()->value();
        const double y = PageTop(i) - verticalScrollBar()->value();
        const QRectF r(x, y, w, h);
        if (!r.intersects(visible)) continue;
        p.fillRect(r, Qt::white);
        p.setPen(Qt::gray);
        p.drawRect(r);
        p.save();
        p.setClipRect(r.intersected(visible));
        // PaintPage divides dpi by 96 again, so the page is drawn at exactly k.
        FReport->PaintPage(p, i, dpi, r.topLeft());
        p.restore();
    }
}

void TfrxPreviewWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TfrxPreviewWidget::scrollContentsBy(int, int)
{
    viewport()->update();
    if (FSettingPage) return;
    // A scroll by the user drops the requested page, so the page is read from the scroll position
    // again.
    FCurrentPage = 0;
    const int page = PageNo();
    if (page != FLastPage) {
        FLastPage = page;
        emit PageChanged(page);
    }
}

void TfrxPreviewWidget::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Each notch multiplies the zoom by 1.25 or 0.8; SetZoom clamps the result.
        SetZoom(FZoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}
