/*
 * Shows a prepared report's pages in a scrollable, zoomable view, prints them and exports them to
 * PDF. frxPrint sends a page range to a QPrinter and gives each sheet the paper size of its own
 * page. TfrxPreviewWidget stacks the pages vertically with gaps, caches their running tops, maps
 * the scroll position to a 1-based current page, and signals page and zoom changes. TfrxPreview
 * wraps the view with a tool bar, page spin box, zoom box and a notice of left-out objects, keeps
 * them in step through UpdateState, and runs printing and export under Guarded so errors end in a
 * message box. TfrxPreviewForm is the dialog that sizes itself to the screen and hosts one
 * TfrxPreview.
 */
#include "platform/report/preview/Preview.h"
#include "platform/report/preview/Progress.h"
#include "platform/ui/IconTheme.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QHash>
#include <QToolBar>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QWheelEvent>

// --- printing ----------------------------------------------------------------------------------------

void frxPrint(const TfrxReport& report, QPrinter* printer, int fromPage, int toPage, const std::function<bool(int, int)>& onPage)
{
    const QList<TfrxPreparedPage>& pages = report.PreparedPages();
    if (pages.isEmpty()) throw EfrxError(QStringLiteral("The report is not prepared"));
    // fromPage and toPage are 1-based, 0 meaning from the first or to the last page; toPage is cut
    // to the page count. Example: 5 pages, from 2, to 9 gives first 1 and last 4.
    const int first = fromPage > 0 ? fromPage - 1 : 0;
    const int last = toPage > 0 ? std::min<int>(toPage, pages.size()) - 1 : pages.size() - 1;
    // Each sheet takes the size of its own prepared page in millimetres with no margins, so pages
    // of different sizes print on matching paper.
    auto setLayout = [&](const TfrxPreparedPage& pg) {
        printer->setPageLayout(QPageLayout(QPageSize(QSizeF(pg.WidthMm, pg.HeightMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                                           QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    };
    // A start page beyond the report makes first greater than last: nothing is printed and the
    // painter is never started.
    if (first > last) return;
    // The first page's layout is set before QPainter::begin, since begin opens the first sheet
    // with the layout then in force.
    setLayout(pages[first]);
    // Full-page mode puts the painter's origin at the paper's corner rather than the printable
    // area, matching the zero margins.
    printer->setFullPage(true);
    QPainter painter;
    if (!painter.begin(printer)) throw EfrxError(QStringLiteral("Cannot start printing"));
    for (int i = first; i <= last; ++i) {
        // onPage gets the 0-based position within the range and the range's page count; returning
        // true cancels. Aborting before the throw discards the job instead of finishing it.
        if (onPage && onPage(i - first, last - first + 1)) {
            printer->abort();
            throw EfsCancelled(QStringLiteral("Printing was cancelled"));
        }
        // Later pages set their layout before newPage so the new sheet takes that page's size.
        if (i > first) {
            setLayout(pages[i]);
            printer->newPage();
        }
        // Pages are painted at the printer's resolution, so the report maps its own units to
        // device pixels.
        report.PaintPage(painter, i, printer->resolution());
    }
    painter.end();
}

// --- page view ---------------------------------------------------------------------------------------

TfrxPreviewWidget::TfrxPreviewWidget(QWidget* parent) : QAbstractScrollArea(parent)
{
    // The dark viewport shows around the white pages and in the gaps between them.
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
}

void TfrxPreviewWidget::SetReport(const TfrxReport* report)
{
    // Clearing the chosen page lets the new report's current page follow the scroll position.
    FReport = report;
    FCurrentPage = 0;
    Refresh();
}

void TfrxPreviewWidget::Refresh()
{
    // Dropping the tops cache makes Tops rebuild from the report's current pages.
    FTops.clear();
    if (FZoomMode != zmPercent) ApplyZoom(FitZoom());
    UpdateScrollBars();
    viewport()->update();
    // FLastPage is taken from the fresh state so later PageChanged signals fire only on a real
    // change.
    FLastPage = PageNo();
    emit PageChanged(FLastPage);
}

void TfrxPreviewWidget::ApplyZoom(double zoom)
{
    // Zoom is kept between 10 % and 800 %; an unchanged value returns early and emits nothing.
    zoom = std::clamp(zoom, 0.1, 8.0);
    if (zoom == FZoom) return;
    // The current page is read before the scale changes and scrolled back to its top once the new
    // ranges are set, so zooming keeps the same page in view.
    const int page = PageNo();
    FZoom = zoom;
    UpdateScrollBars();
    if (page > 0) SetPageNo(page);
    viewport()->update();
    emit ZoomChanged(FZoom);
}

void TfrxPreviewWidget::SetZoom(double zoom)
{
    // An explicit zoom leaves the fit modes, so later resizes no longer refit.
    FZoomMode = zmPercent;
    ApplyZoom(zoom);
}

void TfrxPreviewWidget::SetZoomMode(TZoomMode mode)
{
    FZoomMode = mode;
    // Percent mode keeps the zoom as it is; only the fit modes recompute it.
    if (mode != zmPercent) ApplyZoom(FitZoom());
}

// The zoom that fits the widest page (page width) or the tallest page as well (whole page) into
// the window.
double TfrxPreviewWidget::FitZoom() const
{
    double w = 0, h = 0;
    for (int i = 0; i < PageCount(); ++i) {
        w = std::max(w, FReport->PreparedPages()[i].Width);
        h = std::max(h, FReport->PreparedPages()[i].Height);
    }
    // Without pages, or with pages of no size, the zoom stays as it is.
    if (w <= 0 || h <= 0) return FZoom;
    // Page sizes are in units that become pixels through logicalDpiY/96, the same factor Scale
    // uses at 100 %.
    const double unit = logicalDpiY() / 96.0;
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With the vertical scroll bar hidden its width is reserved anyway, since fitting may make the
    // pages tall enough to show it; both spans keep at least 50 pixels. Example: viewport 1000
    // wide, hidden bar 16, widest page 800 units at 96 dpi gives (984 - 2*kGap)/800.
    const double availW = std::max(50, viewport()->width() + (verticalScrollBar()->isVisible() ? 0 : -scrollBar) - 2 * kGap);
    const double availH = std::max(50, viewport()->height() - 2 * kGap);
    const double byWidth = availW / (w * unit);
    if (FZoomMode == zmPageWidth) return byWidth;
    // Whole page takes the smaller of the two ratios so the widest and the tallest page both fit.
    return std::min(byWidth, availH / (h * unit));
}

int TfrxPreviewWidget::PageCount() const { return FReport ? FReport->PreparedPageCount() : 0; }

// Pixels per page unit: zoom 1.5 on a 144-dpi screen gives 2.25.
double TfrxPreviewWidget::Scale() const { return FZoom * logicalDpiY() / 96.0; }

const QList<double>& TfrxPreviewWidget::Tops() const
{
    const int n = PageCount();
    const TfrxPreparedPage* first = n > 0 ? &FReport->PreparedPages()[0] : nullptr;
    // FTops holds n+1 running sums of unscaled page heights, FTops[n] being the total; it is
    // rebuilt when the page count or the first page's address differs from when it was built.
    if (FTops.size() != n + 1 || FTopsFirst != first) {
        FTops.resize(n + 1);
        FTops[0] = 0;
        for (int i = 0; i < n; ++i) FTops[i + 1] = FTops[i] + FReport->PreparedPages()[i].Height;
        FTopsFirst = first;
    }
    return FTops;
}

double TfrxPreviewWidget::PageTop(int index) const
{
    const QList<double>& tops = Tops();
    // Each page has a gap above it, so page i starts at one gap plus i gaps plus the scaled
    // heights before it; PageTop(n) is thus the content height including the gap below the last
    // page. Example: kGap 10, scale 1, heights 100 and 200: page 1 starts at 10 + 100 + 10 = 120.
    return kGap + tops[std::clamp<int>(index, 0, tops.size() - 1)] * Scale() + index * kGap;
}

int TfrxPreviewWidget::PageIndexAt(double y) const
{
    // The last page whose top (less its gap) is at or above y.
    int lo = 0, hi = PageCount() - 1;
    while (lo < hi) {
        // Rounding mid up makes lo = mid always advance, so the loop ends. With no pages hi is -1
        // and 0 comes back, which callers guard against.
        const int mid = (lo + hi + 1) / 2;
        if (PageTop(mid) - kGap <= y) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

int TfrxPreviewWidget::PageNo() const
{
    // A page set through SetPageNo wins over the scroll position, because the scroll bar cannot
    // reach the top of pages near the end and would report an earlier page.
    if (FCurrentPage > 0 && FCurrentPage <= PageCount()) return FCurrentPage;
    return PageAtScroll();
}

int TfrxPreviewWidget::PageAtScroll() const
{
    const int n = PageCount();
    if (n == 0) return 0;
    // One pixel of slack absorbs the rounding in SetPageNo, so a page scrolled to by its rounded
    // top counts as current. The result is 1-based, 0 with no pages.
    return PageIndexAt(verticalScrollBar()->value() + 1) + 1;
}

void TfrxPreviewWidget::SetPageNo(int pageNo)
{
    const int n = PageCount();
    if (n == 0) return;
    // Out-of-range numbers are clamped: 0 becomes 1 and n+5 becomes n.
    pageNo = std::clamp(pageNo, 1, n);
    // FSettingPage keeps scrollContentsBy from clearing FCurrentPage during this scroll.
    FSettingPage = true;
    verticalScrollBar()->setValue(qRound(PageTop(pageNo - 1) - kGap));
    FSettingPage = false;
    // Set after scrolling, so the chosen page stays current even where setValue stopped at the
    // range's end.
    FCurrentPage = pageNo;
    if (pageNo != FLastPage) {
        FLastPage = pageNo;
        emit PageChanged(pageNo);
    }
}

void TfrxPreviewWidget::Print(QPrinter* printer) const
{
    // Without a report nothing happens; otherwise the printer is used as it is set up.
    if (FReport) frxPrint(*FReport, printer);
}

void TfrxPreviewWidget::UpdateScrollBars()
{
    const int n = PageCount();
    // Content height is PageTop past the last page; content width is the widest scaled page plus a
    // gap on each side.
    const double height = PageTop(n);
    double width = 0;
    for (int i = 0; i < n; ++i) width = std::max(width, FReport->PreparedPages()[i].Width * Scale() + 2 * kGap);
    const QSize vp = viewport()->size();
    // Each range runs to content size minus viewport size and never below 0, so content smaller
    // than the viewport does not scroll.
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
    // dpi/FZoom below equals the screen's logical dpi, the size the page is laid out at before the
    // painter scales it.
    const double dpi = k * 96.0;
    const QRectF visible(0, 0, viewport()->width(), viewport()->height());
    // Only the pages in sight.
    for (int i = n > 0 ? PageIndexAt(verticalScrollBar()->value()) : 0; i < n; ++i) {
        const TfrxPreparedPage& pg = FReport->PreparedPages()[i];
        const double w = pg.Width * k, h = pg.Height * k;
        // Pages narrower than the viewport are centred; wider ones start one gap from the left and
        // move with the horizontal scroll bar.
        const double x = std::max<double>(kGap, (viewport()->width() - w) / 2) - horizontalScrollBar()->value();
        const double y = PageTop(i) - verticalScrollBar()->value();
        // Pages come in top order, so the first one below the view ends the loop.
        if (y > visible.bottom()) break;
        const QRectF r(x, y, w, h);
        if (!r.intersects(visible)) continue;
        p.fillRect(r, Qt::white);
        p.setPen(Qt::gray);
        p.drawRect(r);
        p.save();
        // Clipping to the page's visible part keeps the report's drawing inside its page.
        p.setClipRect(r.intersected(visible));
        // The page is laid out once at the screen's 100 % and the drawing scaled: laying it out
        // again at the zoom's size would take the screen font's metrics at that size, which do
        // not scale with the page, and texts would no longer fit their boxes as they print.
        p.translate(r.topLeft());
        p.scale(FZoom, FZoom);
        FReport->PaintPage(p, i, dpi / FZoom);
        p.restore();
    }
}

void TfrxPreviewWidget::resizeEvent(QResizeEvent* event)
{
    // The base class resizes the viewport first, so fitting and ranges use the new size.
    QAbstractScrollArea::resizeEvent(event);
    if (FZoomMode != zmPercent) ApplyZoom(FitZoom());
    UpdateScrollBars();
}

void TfrxPreviewWidget::scrollContentsBy(int, int)
{
    // The view draws with the scroll offsets itself, so a scroll only needs a repaint.
    viewport()->update();
    if (FSettingPage) return;
    // A scroll by the user drops the chosen page, so PageNo follows the scroll position again.
    FCurrentPage = 0;
    const int page = PageNo();
    if (page != FLastPage) {
        FLastPage = page;
        emit PageChanged(page);
    }
}

void TfrxPreviewWidget::keyPressEvent(QKeyEvent* event)
{
    // The keys of a document viewer: Home and End go to the first and last page, Page Up and
    // Page Down one page back and forth.
    switch (event->key()) {
    case Qt::Key_Home: First(); break;
    case Qt::Key_End: Last(); break;
    case Qt::Key_PageUp: Prior(); break;
    case Qt::Key_PageDown: Next(); break;
    // Other keys go to the base class, which decides on acceptance.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void TfrxPreviewWidget::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+wheel zooms by 1.25 or 0.8, steps that undo each other, and switches to percent
        // mode.
        SetZoom(FZoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// --- tool bar ----------------------------------------------------------------------------------------

namespace {

// These texts are zoom box items and also the keywords ZoomTextEntered accepts.
const QString kWholePage = QStringLiteral("Whole page");
const QString kPageWidth = QStringLiteral("Page width");
// Zoom box items after the two fit modes carry their percent as item data.
const int kPercents[] = {25, 50, 75, 100, 150, 200, 300, 400};

}  // namespace

// The printer lives as long as the preview, so settings chosen in the print dialog carry over to
// the next print.
TfrxPreview::TfrxPreview(QWidget* parent) : QWidget(parent), FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FToolBar = new QToolBar(this);
    FToolBar->setObjectName(QStringLiteral("PreviewToolBar"));
    FToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FView = new TfrxPreviewWidget(this);
    FView->setObjectName(QStringLiteral("PreviewView"));
    FLeftOutNotice = new QLabel(this);
    FLeftOutNotice->setObjectName(QStringLiteral("LeftOutNotice"));
    FLeftOutNotice->setWordWrap(true);
    FLeftOutNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Plain text keeps object names from being read as markup.
    FLeftOutNotice->setTextFormat(Qt::PlainText);
    FLeftOutNotice->setMargin(6);
    FLeftOutNotice->setStyleSheet(QStringLiteral("QLabel { background: #fff4c2; color: #3d3000; }"));
    FLeftOutNotice->hide();
    layout->addWidget(FToolBar);
    layout->addWidget(FLeftOutNotice);
    // Only the page view stretches; tool bar and notice keep their natural height.
    layout->addWidget(FView, 1);

    // Icons of the desktop's theme; the style's own where the theme has none.
    auto action = [this](const QString& name, const QString& text, const QString& tip, QStyle::StandardPixmap icon, const QKeySequence& key) {
        static const QHash<QString, QStringList> themed = {
            {"ActionFirst", {"go-first-view", "go-first"}}, {"ActionPrior", {"go-previous-view", "go-previous"}},
            {"ActionNext", {"go-next-view", "go-next"}},    {"ActionLast", {"go-last-view", "go-last"}},
            {"ActionWholePage", {"zoom-fit-page", "zoom-fit-best"}}, {"ActionPageWidth", {"zoom-fit-width"}},
            {"ActionPrint", {"document-print"}},           {"ActionExportPDF", {"application-pdf", "document-export"}},
            {"ActionClose", {"dialog-close", "window-close"}}};
        // Theme names are looked up by the action's object name; SP_CustomBase marks actions with
        // no style fallback, which stay without an icon where the theme has none.
        QIcon themeIcon = ThemeIcon(themed.value(name));
        if (themeIcon.isNull() && icon != QStyle::SP_CustomBase) themeIcon = style()->standardIcon(icon);
        auto* a = new QAction(themeIcon, text, this);
        a->setObjectName(name);
        a->setToolTip(tip);
        if (!key.isEmpty()) a->setShortcut(key);
        // The actions are added to the preview itself and bound to it and its children, so their
        // shortcuts work wherever focus is inside the preview, with or without the tool bar.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(a);
        return a;
    };
    ActionFirst = action(QStringLiteral("ActionFirst"), QString(), QStringLiteral("First page"), QStyle::SP_MediaSkipBackward, QKeySequence(Qt::CTRL | Qt::Key_Home));
    // Plain Home and End join the Ctrl forms.
    ActionFirst->setShortcuts({QKeySequence(Qt::Key_Home), QKeySequence(Qt::CTRL | Qt::Key_Home)});
    ActionPrior = action(QStringLiteral("ActionPrior"), QString(), QStringLiteral("Previous page"), QStyle::SP_MediaSeekBackward, QKeySequence(Qt::Key_PageUp));
    ActionNext = action(QStringLiteral("ActionNext"), QString(), QStringLiteral("Next page"), QStyle::SP_MediaSeekForward, QKeySequence(Qt::Key_PageDown));
    ActionLast = action(QStringLiteral("ActionLast"), QString(), QStringLiteral("Last page"), QStyle::SP_MediaSkipForward, QKeySequence(Qt::CTRL | Qt::Key_End));
    ActionLast->setShortcuts({QKeySequence(Qt::Key_End), QKeySequence(Qt::CTRL | Qt::Key_End)});
    ActionWholePage = action(QStringLiteral("ActionWholePage"), kWholePage, QStringLiteral("Show the whole page"), QStyle::SP_CustomBase, QKeySequence());
    ActionPageWidth = action(QStringLiteral("ActionPageWidth"), kPageWidth, QStringLiteral("Fit the page width"), QStyle::SP_CustomBase, QKeySequence());
    ActionPrint = action(QStringLiteral("ActionPrint"), QStringLiteral("Print..."), QStringLiteral("Print the report"), QStyle::SP_CustomBase, QKeySequence(QKeySequence::Print));
    ActionExportPDF = action(QStringLiteral("ActionExportPDF"), QStringLiteral("Export to PDF..."), QStringLiteral("Save the report as a PDF file"),
                             QStyle::SP_DialogSaveButton, QKeySequence(Qt::CTRL | Qt::Key_E));
    ActionClose = action(QStringLiteral("ActionClose"), QStringLiteral("Close"), QStringLiteral("Close the preview"), QStyle::SP_DialogCloseButton, QKeySequence(Qt::Key_Escape));

    FPageEdit = new QSpinBox(this);
    FPageEdit->setObjectName(QStringLiteral("PageEdit"));
    FPageEdit->setToolTip(QStringLiteral("Page number"));
    // 0 to 0 until UpdateState knows the page count.
    FPageEdit->setRange(0, 0);
    // Without keyboard tracking the spin box reports a number on Enter or focus loss, not on each
    // typed digit.
    FPageEdit->setKeyboardTracking(false);
    FPageCount = new QLabel(this);
    FPageCount->setObjectName(QStringLiteral("PageCount"));
    FZoomBox = new QComboBox(this);
    FZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    FZoomBox->setToolTip(QStringLiteral("Zoom"));
    FZoomBox->setEditable(true);
    // Typed zoom values are not added as items.
    FZoomBox->setInsertPolicy(QComboBox::NoInsert);
    FZoomBox->addItem(kWholePage);
    FZoomBox->addItem(kPageWidth);
    for (int p : kPercents) FZoomBox->addItem(QStringLiteral("%1%").arg(p), p);
    FZoomBox->setMinimumContentsLength(10);

    FToolBar->addAction(ActionFirst);
    FToolBar->addAction(ActionPrior);
    FToolBar->addWidget(FPageEdit);
    FToolBar->addWidget(FPageCount);
    FToolBar->addAction(ActionNext);
    FToolBar->addAction(ActionLast);
    FToolBar->addSeparator();
    FToolBar->addWidget(FZoomBox);
    FToolBar->addAction(ActionWholePage);
    FToolBar->addAction(ActionPageWidth);
    FToolBar->addSeparator();
    FToolBar->addAction(ActionPrint);
    FToolBar->addAction(ActionExportPDF);
    FToolBar->addSeparator();
    FToolBar->addAction(ActionClose);

    connect(ActionFirst, &QAction::triggered, FView, &TfrxPreviewWidget::First);
    connect(ActionPrior, &QAction::triggered, FView, &TfrxPreviewWidget::Prior);
    connect(ActionNext, &QAction::triggered, FView, &TfrxPreviewWidget::Next);
    connect(ActionLast, &QAction::triggered, FView, &TfrxPreviewWidget::Last);
    connect(ActionWholePage, &QAction::triggered, this, [this] { FView->SetZoomMode(TfrxPreviewWidget::zmWholePage); });
    connect(ActionPageWidth, &QAction::triggered, this, [this] { FView->SetZoomMode(TfrxPreviewWidget::zmPageWidth); });
    connect(ActionPrint, &QAction::triggered, this, [this] { Guarded([this] { Print(); }); });
    connect(ActionExportPDF, &QAction::triggered, this, [this] { Guarded([this] { ExportToPDF(); }); });
    connect(ActionClose, &QAction::triggered, this, &TfrxPreview::CloseRequested);
    connect(FPageEdit, qOverload<int>(&QSpinBox::valueChanged), this, [this](int page) {
        // FUpdating marks values written by UpdateState, which must not scroll the view; page 0 is
        // the empty report's value.
        if (!FUpdating && page > 0) FView->SetPageNo(page);
    });
    connect(FZoomBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index == 0) FView->SetZoomMode(TfrxPreviewWidget::zmWholePage);
        else if (index == 1) FView->SetZoomMode(TfrxPreviewWidget::zmPageWidth);
        else FView->SetZoom(FZoomBox->itemData(index).toInt() / 100.0);
    });
    // Typed text is read once editing ends, by Enter or focus loss.
    connect(FZoomBox->lineEdit(), &QLineEdit::editingFinished, this, &TfrxPreview::ZoomTextEntered);
    connect(FView, &TfrxPreviewWidget::PageChanged, this, &TfrxPreview::UpdateState);
    connect(FView, &TfrxPreviewWidget::ZoomChanged, this, &TfrxPreview::UpdateState);
    UpdateState();
}

TfrxPreview::~TfrxPreview() = default;

void TfrxPreview::SetReport(const TfrxReport* report)
{
    FView->SetReport(report);
    UpdateState();
    UpdateLeftOutNotice();
}

void TfrxPreview::Refresh()
{
    FView->Refresh();
    UpdateState();
    UpdateLeftOutNotice();
}

void TfrxPreview::UpdateLeftOutNotice()
{
    // The pages alone cannot tell what is missing from them: the notice says it where one looks.
    const QStringList leftOut = Report() ? Report()->LeftOut() : QStringList();
    // At most ten entries are listed: 13 give ten bullet lines and "... and 3 more in the log".
    constexpr int kShown = 10;
    // A line names a few hundred objects at most (a sheet of labels laid out outside any band
    // names them all): the pages keep their room, the log keeps the whole line.
    constexpr int kShownLength = 240;
    QStringList lines{QStringLiteral("Not printed (the template keeps it):")};
    // Entries longer than kShownLength characters are cut and point to the log.
    for (int i = 0; i < leftOut.size() && i < kShown; ++i)
        lines << QStringLiteral("\u2022 ") + (leftOut[i].size() > kShownLength ? leftOut[i].left(kShownLength) + QStringLiteral(" ... (see the log)") : leftOut[i]);
    if (leftOut.size() > kShown) lines << QStringLiteral("... and %1 more in the log").arg(leftOut.size() - kShown);
    FLeftOutNotice->setText(lines.join(QLatin1Char('\n')));
    // The notice shows only when something was left out.
    FLeftOutNotice->setVisible(!leftOut.isEmpty());
}

void TfrxPreview::UpdateState()
{
    // FUpdating stops the spin box's valueChanged, fired by setValue below, from moving the view.
    FUpdating = true;
    const int n = FView->PageCount();
    const int page = FView->PageNo();
    // The range is set before the value since setValue clamps to it; an empty report shows 0 of 0.
    FPageEdit->setRange(n > 0 ? 1 : 0, n);
    FPageEdit->setValue(page);
    FPageEdit->setEnabled(n > 0);
    FPageCount->setText(QStringLiteral(" of %1 ").arg(n));
    ActionFirst->setEnabled(page > 1);
    ActionPrior->setEnabled(page > 1);
    ActionNext->setEnabled(page > 0 && page < n);
    ActionLast->setEnabled(page > 0 && page < n);
    ActionPrint->setEnabled(n > 0);
    ActionExportPDF->setEnabled(n > 0);
    // While the user types in the zoom box its text is left alone.
    if (!FZoomBox->lineEdit()->hasFocus()) {
        switch (FView->ZoomMode()) {
        case TfrxPreviewWidget::zmWholePage: FZoomBox->setCurrentIndex(0); break;
        case TfrxPreviewWidget::zmPageWidth: FZoomBox->setCurrentIndex(1); break;
        // Percent mode selects no item and shows the rounded zoom as text: 0.8 shows "80%".
        default: FZoomBox->setCurrentIndex(-1); FZoomBox->setEditText(QStringLiteral("%1%").arg(qRound(FView->Zoom() * 100)));
        }
    }
    FUpdating = false;
}

void TfrxPreview::ZoomTextEntered()
{
    const QString text = FZoomBox->currentText().trimmed();
    // Mode names match ignoring case; anything else is read as a number with an optional percent
    // sign, so "150 %" gives 1.5. Unreadable or non-positive values change nothing.
    if (text.compare(kWholePage, Qt::CaseInsensitive) == 0) FView->SetZoomMode(TfrxPreviewWidget::zmWholePage);
    else if (text.compare(kPageWidth, Qt::CaseInsensitive) == 0) FView->SetZoomMode(TfrxPreviewWidget::zmPageWidth);
    else {
        bool ok = false;
        const double percent = QString(text).remove(QLatin1Char('%')).trimmed().toDouble(&ok);
        if (ok && percent > 0) FView->SetZoom(percent / 100.0);
    }
    // The box then shows the zoom in force, once the edit no longer has focus.
    UpdateState();
}

void TfrxPreview::Guarded(const std::function<void()>& fn)
{
    // An Exception is shown titled with the window title, or "Preview" if it has none; a
    // std::exception always under "Preview". Other exception types pass on to the caller.
    try {
        fn();
    } catch (const Exception& e) {
        QMessageBox::critical(this, windowTitle().isEmpty() ? QStringLiteral("Preview") : windowTitle(), e.Message());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Preview"), QString::fromLocal8Bit(e.what()));
    }
}

bool TfrxPreview::Print()
{
    const TfrxReport* report = Report();
    // Throws rather than returning, so Guarded shows the reason.
    if (!report || report->PreparedPageCount() == 0) throw EfrxError(QStringLiteral("The report is not prepared"));
    const int n = report->PreparedPageCount();
    QPrintDialog dialog(FPrinter.get(), this);
    dialog.setMinMax(1, n);
    // Offers the dialog's current-page choice, answered below with the view's page.
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
    // A cancelled dialog returns false with nothing printed.
    if (dialog.exec() != QDialog::Accepted) return false;
    int from = 0, to = 0;
    // All pages leaves from and to at 0, which frxPrint reads as the whole report.
    switch (FPrinter->printRange()) {
    case QPrinter::PageRange:
        from = FPrinter->fromPage();
        to = FPrinter->toPage();
        break;
    case QPrinter::CurrentPage: from = to = FView->PageNo(); break;
    default: break;
    }
    // Cancelled on the way: what reached the printer is gone already, the rest is not sent.
    frxPrint(*report, FPrinter.get(), from, to, this);
    return true;
}

bool TfrxPreview::ExportToPDF()
{
    const TfrxReport* report = Report();
    if (!report || report->PreparedPageCount() == 0) throw EfrxError(QStringLiteral("The report is not prepared"));
    QFileDialog dialog(this, QStringLiteral("Export to PDF"), QString(), QStringLiteral("PDF files (*.pdf)"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    // A person chose the name here: an existing file is replaced only when the dialog's question
    // is answered with Yes.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (!ExportFileName.isEmpty()) {
        const QFileInfo proposed(ExportFileName);
        // The remembered name's folder is used only if it still exists; the file name is proposed
        // either way.
        if (proposed.dir().exists()) dialog.setDirectory(proposed.dir());
        dialog.selectFile(proposed.fileName());
    }
    // Cancel, or no file chosen, returns false with nothing written.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // ExportFileName changes only after this export returns; a thrown error keeps the old name.
    ExportToPDF(dialog.selectedFiles().constFirst());
    // The next export starts where this one went.
    ExportFileName = dialog.selectedFiles().constFirst();
    return true;
}

void TfrxPreview::ExportToPDF(const QString& fileName) const
{
    const TfrxReport* report = Report();
    if (!report) throw EfrxError(QStringLiteral("The report is not prepared"));
    // QSaveFile writes aside and replaces the target only on commit, so an error thrown before
    // that leaves any existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    // Cancelled: nothing is written, a file that was there stays as it was.
    if (!frxExportToPDF(*report, &file, PDFExportOptions, const_cast<TfrxPreview*>(this))) return;
    // A failing commit is reported the same way as a failed open, with the file's error text.
    if (!file.commit()) throw EFCreateError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

// --- window ------------------------------------------------------------------------------------------

TfrxPreviewForm::TfrxPreviewForm(const TfrxReport* report, QWidget* parent) : QDialog(parent), FPreview(new TfrxPreview(this))
{
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    // Adds maximize and minimize buttons to the dialog's frame.
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FPreview);
    // Sized for the screen: larger on a large one, never beyond its free area (frame included).
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Without a screen a 1024 by 800 area is assumed.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 800);
    // 16 by 40 pixels are kept for the window frame.
    const QSize room = available.size() - QSize(16, 40);
    // Example: free area 1920 by 1040 gives room 1904 by 1000; three fifths of the width and 17/20
    // of the height give 1142 by 850, larger than 960 by 760 and within room, so that is the size.
    const QSize size = QSize(960, 760).expandedTo(QSize(room.width() * 3 / 5, room.height() * 17 / 20)).boundedTo(room);
    resize(size);
    // Centred horizontally in the free area; vertically within the room left by the frame, never
    // above its top.
    move(available.left() + (available.width() - size.width()) / 2,
         available.top() + std::max(0, (room.height() - size.height()) / 2));
    FPreview->SetReport(report);
    // Close and Escape reject the dialog.
    connect(FPreview, &TfrxPreview::CloseRequested, this, &QDialog::reject);
}
