/*
 * Draws a report page in the designer and turns mouse, key and drop input on it into edits of the
 * template. Positions are kept in page units. ToWidget and ToPage convert them using the zoom and
 * a fixed offset; bands sit inside the page margins, and objects are placed relative to their
 * band. A press chooses a drag mode: resize on a handle or band edge, a pending move on an object
 * or caption, or a rubber band elsewhere. Moves apply that mode live to node properties from the
 * rectangles saved at the press, and release commits it with an undo snapshot when the document
 * changed. The rulers map millimetres through the canvas so their marks line up with the page.
 */
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerPrivate.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QtMath>

namespace {

// The designer shows what the template stores where printing evaluates expressions.
class TDesignContext : public TfrxPrepareContext {
public:
    QString MemoText(const TfrxMemoView& memo) override
    {
        // A memo bound only to a field shows its bracketed reference: data set "Orders" with field
        // "Total" gives [Orders."Total"].
        if (memo.Text.isEmpty() && !memo.DataField.isEmpty()) return QStringLiteral("[%1.\"%2\"]").arg(memo.DataSetRef(), memo.DataField);
        return memo.Text;
    }
    // Expressions are only known at run time: the stored sample text stands in for them.
    QString BarcodeData(const TfrxBarCodeView& barcode) override
    {
        return barcode.Text.isEmpty() ? QStringLiteral("12345678") : barcode.Text;
    }
    QImage Picture(const TfrxPictureView& picture) override { return picture.StoredPicture; }
};

// What the canvas draws for an object: the engine's display item, from the template alone. Null
// (with asFrame) for an object the canvas shows as its outline and caption.
std::shared_ptr<TfrxPreparedObject> DesignItem(const TfrxNode* obj, const QRectF& rect, bool& asFrame)
{
    // Until a paintable prepared item is found, the object is to be drawn as an outline with its
    // caption.
    asFrame = true;
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(obj);
    const auto* view = dynamic_cast<const TfrxView*>(item.get());
    if (!view) return nullptr;
    TDesignContext context;
    std::shared_ptr<TfrxPreparedObject> o = view->Prepare(context, rect);
    const auto* picture = dynamic_cast<const TfrxPreparedPicture*>(o.get());
    // A prepared frame or a picture with an empty image has nothing to paint here.
    if (dynamic_cast<const TfrxPreparedFrame*>(o.get()) || (picture && picture->Image.isNull())) return nullptr;
    asFrame = false;
    return o;
}

// Page settings are read from the node on each call, so edits to the page show at once.
TfrxReportPage PageOf(const TfrxNode* node)
{
    TfrxReportPage page;
    page.Read(node);
    return page;
}

QColor BandColor(TfrxBandKind kind)
{
    switch (kind) {
    case TfrxBandKind::bkMasterData:
    case TfrxBandKind::bkDetailData:
    case TfrxBandKind::bkSubdetailData: return QColor(0xE8, 0xF0, 0xFF);
    case TfrxBandKind::bkGroupHeader:
    case TfrxBandKind::bkGroupFooter: return QColor(0xE8, 0xFF, 0xE8);
    case TfrxBandKind::bkPageHeader:
    case TfrxBandKind::bkPageFooter: return QColor(0xF6, 0xF6, 0xF6);
    default: return QColor(0xFF, 0xF8, 0xE8);
    }
}

QString BandCaptionText(const TfrxNode* band)
{
    // The class name loses its first four characters, and data bands and group headers add their
    // data set or condition, for example "MasterData: MasterData1 (Orders)".
    QString caption = band->ClassName().mid(4) + QStringLiteral(": ") + band->ObjName();
    if (IsDataBand(BandKindOf(band->ClassName())) && !band->Prop(QStringLiteral("DataSetName")).isEmpty())
        caption += QStringLiteral(" (%1)").arg(band->Prop(QStringLiteral("DataSetName")));
    if (BandKindOf(band->ClassName()) == TfrxBandKind::bkGroupHeader && !band->Prop(QStringLiteral("Condition")).isEmpty())
        caption += QStringLiteral(" [%1]").arg(band->Prop(QStringLiteral("Condition")));
    return caption;
}

QFont CaptionFont(const QFont& base)
{
    QFont f = base;
    f.setPointSizeF(7);
    return f;
}

// Height in widget pixels of the caption tab drawn just above each band; it does not scale with
// the zoom.
constexpr double kCaptionHeight = 12;

}  // namespace

TfrxDesignCanvas::TfrxDesignCanvas(TfrxDesigner* designer, QWidget* parent) : QWidget(parent), FDesigner(designer)
{
    setObjectName(QStringLiteral("DesignCanvas"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Dark);
}

void TfrxDesignCanvas::SetZoom(double zoom)
{
    FZoomMode = zmPercent;
    SetZoomValue(zoom);
}

void TfrxDesignCanvas::SetZoomValue(double zoom)
{
    // Zoom is clamped to 0.25..4.0. Layout is redone every time, but ZoomChanged fires only when
    // the clamped value differs.
    const double z = std::clamp(zoom, 0.25, 4.0);
    const bool changed = z != FZoom;
    FZoom = z;
    Relayout();
    if (changed) emit ZoomChanged(FZoom);
}

void TfrxDesignCanvas::SetZoomMode(TZoomMode mode)
{
    FZoomMode = mode;
    UpdateFitZoom();
    // This emits even when the fitted value stayed the same.
    emit ZoomChanged(FZoom);
}

void TfrxDesignCanvas::UpdateFitZoom()
{
    if (FZoomMode == zmPercent) return;
    TfrxNode* page = FDesigner->CurrentPage();
    QScrollArea* scroll = FDesigner->CanvasScroll();
    if (!page || !scroll) return;
    const TfrxReportPage v = PageOf(page);
    const QSize view = scroll->viewport()->size();
    // Fits the page, plus the offset on both sides and 2 spare pixels, into the viewport.
    // Page-width mode uses the width ratio; the other fit mode uses the smaller of the two ratios.
    const double byWidth = (view.width() - 2 * kOffset - 2) / v.WidthUnits();
    const double byHeight = (view.height() - 2 * kOffset - 2) / v.HeightUnits();
    SetZoomValue(FZoomMode == zmPageWidth ? byWidth : std::min(byWidth, byHeight));
}

QSize TfrxDesignCanvas::sizeHint() const
{
    TfrxNode* page = FDesigner->CurrentPage();
    if (!page) return QSize(200, 200);
    const TfrxReportPage v = PageOf(page);
    // The page scaled by the zoom, plus the offset on each side, rounded up.
    return QSize(qCeil(v.WidthUnits() * FZoom + 2 * kOffset), qCeil(v.HeightUnits() * FZoom + 2 * kOffset));
}

void TfrxDesignCanvas::Relayout()
{
    // A fixed size makes the enclosing scroll area scroll the canvas rather than shrink it.
    setFixedSize(sizeHint());
    update();
}

// ToWidget and ToPage are inverses: at zoom 2, page x = 10 lands at kOffset + 20.
QPointF TfrxDesignCanvas::ToWidget(const QPointF& u) const { return QPointF(kOffset + u.x() * FZoom, kOffset + u.y() * FZoom); }
QPointF TfrxDesignCanvas::ToPage(const QPointF& w) const { return QPointF((w.x() - kOffset) / FZoom, (w.y() - kOffset) / FZoom); }

QRectF TfrxDesignCanvas::BandRect(const TfrxNode* band) const
{
    TfrxNode* page = FDesigner->CurrentPage();
    // Without a current page, a default-constructed page's margins are used.
    const TfrxReportPage v = page ? PageOf(page) : TfrxReportPage();
    double w = band->PropFloat(QStringLiteral("Width"));
    // A band with no width spans the paper between the margins, converted from millimetres with
    // fr_mm.
    if (w <= 0) w = (v.PaperWidth - v.LeftMargin - v.RightMargin) * fr_mm;
    return QRectF(v.LeftMargin * fr_mm + band->PropFloat(QStringLiteral("Left")), v.TopMargin * fr_mm + band->PropFloat(QStringLiteral("Top")),
                  w, band->PropFloat(QStringLiteral("Height")));
}

QRectF TfrxDesignCanvas::ObjectRect(const TfrxNode* obj) const
{
    if (frxIsBand(obj)) return BandRect(obj);
    // Left and Top are relative to the parent band's top-left, so moving a band carries its
    // objects along.
    const QPointF origin = obj->Parent() ? BandRect(obj->Parent()).topLeft() : QPointF();
    return QRectF(origin.x() + obj->PropFloat(QStringLiteral("Left")), origin.y() + obj->PropFloat(QStringLiteral("Top")),
                  obj->PropFloat(QStringLiteral("Width")), obj->PropFloat(QStringLiteral("Height")));
}

QRectF TfrxDesignCanvas::BandCaptionRect(const TfrxNode* band) const
{
    const QRectF u = BandRect(band);
    const QPointF tl = ToWidget(u.topLeft());
    // The tab is as wide as its caption plus 10 pixels, and sits kCaptionHeight above the band's
    // top.
    const double width = QFontMetricsF(CaptionFont(font())).horizontalAdvance(BandCaptionText(band)) + 10;
    return QRectF(tl.x(), tl.y() - kCaptionHeight, width, kCaptionHeight);
}

TfrxNode* TfrxDesignCanvas::ObjectAt(const QPointF& widget) const
{
    const QPointF u = ToPage(widget);
    const double tol = 3 / FZoom;  // lines have no area
    const QList<TfrxNode*> bands = FDesigner->Bands();
    // Bands and objects are searched last to first, the reverse of paint order, so the item drawn
    // on top wins. If no object is hit, the band under the point is returned.
    for (auto b = bands.crbegin(); b != bands.crend(); ++b) {
        const QList<TfrxNode*> objs = (*b)->Elements();
        for (auto o = objs.crbegin(); o != objs.crend(); ++o)
            if (frxIsObject(*o) && ObjectRect(*o).adjusted(-tol, -tol, tol, tol).contains(u)) return *o;
    }
    return BandAt(widget);
}

TfrxNode* TfrxDesignCanvas::BandAt(const QPointF& widget) const { return BandAtPage(ToPage(widget)); }

TfrxNode* TfrxDesignCanvas::BandAtPage(const QPointF& u) const
{
    const QList<TfrxNode*> bands = FDesigner->Bands();
    for (auto b = bands.crbegin(); b != bands.crend(); ++b)
        if (BandRect(*b).contains(u)) return *b;
    return nullptr;
}

TfrxNode* TfrxDesignCanvas::BandEdgeAt(const QPointF& widget) const
{
    for (TfrxNode* b : FDesigner->Bands()) {
        const QRectF u = BandRect(b);
        const QPointF bl = ToWidget(u.bottomLeft()), br = ToWidget(u.bottomRight());
        // A hit counts within 2.5 widget pixels of a band's bottom line, anywhere across its
        // width.
        if (std::abs(widget.y() - bl.y()) <= 2.5 && widget.x() >= bl.x() && widget.x() <= br.x()) return b;
    }
    return nullptr;
}

QList<QRectF> TfrxDesignCanvas::HandleRects(const QRectF& r) const
{
    const double s = 3;
    auto at = [s](double x, double y) { return QRectF(x - s, y - s, 2 * s, 2 * s); };
    const double cx = r.center().x(), cy = r.center().y();
    // Handle indices run clockwise from top-left: 0 top-left, 1 top, 2 top-right, 3 right, 4
    // bottom-right, 5 bottom, 6 bottom-left, 7 left. ApplyDrag and the cursor table depend on this
    // order.
    return {at(r.left(), r.top()), at(cx, r.top()), at(r.right(), r.top()), at(r.right(), cy),
            at(r.right(), r.bottom()), at(cx, r.bottom()), at(r.left(), r.bottom()), at(r.left(), cy)};
}

int TfrxDesignCanvas::HandleAt(const QPointF& widget, TfrxNode** node) const
{
    // The primary object's handles first: they are drawn on top.
    QList<TfrxNode*> sel = FDesigner->Selection();
    std::reverse(sel.begin(), sel.end());
    for (TfrxNode* n : sel) {
        const QRectF u = ObjectRect(n);
        const QList<QRectF> hs = HandleRects(QRectF(ToWidget(u.topLeft()), ToWidget(u.bottomRight())));
        const bool band = frxIsBand(n);
        for (int i = 0; i < hs.size(); ++i) {
            if (band && i != 5) continue;  // a band only grows or shrinks at its bottom edge
            if (hs[i].adjusted(-2, -2, 2, 2).contains(widget)) {
                if (node) *node = n;
                return i;
            }
        }
    }
    return -1;
}

// --- painting -------------------------------------------------------------------------------------

void TfrxDesignCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    TfrxNode* page = FDesigner->CurrentPage();
    if (!page) return;
    const TfrxReportPage v = PageOf(page);
    const QRectF paper(ToWidget(QPointF(0, 0)), ToWidget(QPointF(v.WidthUnits(), v.HeightUnits())));
    p.fillRect(paper, Qt::white);
    p.setPen(Qt::gray);
    p.drawRect(paper);
    // Margins.
    p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1, Qt::DashLine));
    p.drawRect(QRectF(ToWidget(QPointF(v.LeftMargin * fr_mm, v.TopMargin * fr_mm)),
                      ToWidget(QPointF(v.WidthUnits() - v.RightMargin * fr_mm, v.HeightUnits() - v.BottomMargin * fr_mm))));
    // Bands are drawn first, then the selection frames over them.
    for (TfrxNode* band : FDesigner->Bands()) PaintBand(p, band);
    // Selection: the primary node's handles filled, the others' hollow.
    const QList<TfrxNode*>& sel = FDesigner->Selection();
    for (TfrxNode* n : sel) {
        const QRectF u = ObjectRect(n);
        const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
        p.setPen(QPen(QColor(0x20, 0x60, 0xC0), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(w);
        const bool band = frxIsBand(n);
        const bool primary = n == FDesigner->Selected();
        const QList<QRectF> hs = HandleRects(w);
        p.setPen(QPen(primary ? Qt::black : QColor(0x20, 0x60, 0xC0), 1));
        p.setBrush(primary ? QBrush(Qt::black) : QBrush(Qt::white));
        for (int i = 0; i < hs.size(); ++i)
            if (!band || i == 5) p.drawRect(hs[i]);
    }
    if (FDrag == dgRubber && !FRubber.isEmpty()) {
        p.setPen(QPen(QColor(0x20, 0x60, 0xC0), 1, Qt::DashLine));
        p.setBrush(QColor(0x20, 0x60, 0xC0, 0x28));
        p.drawRect(FRubber);
    }
}

void TfrxDesignCanvas::PaintGrid(QPainter& p, const QRectF& w)
{
    // Dots on the grid, or on every fourth line where the grid would be too dense to read.
    double step = TfrxDesigner::GridSize * FZoom;
    // A grid step under 6 pixels spaces the dots four steps apart; if that is still under 6
    // pixels, no dots are drawn.
    if (step < 6) step *= 4;
    if (step < 6) return;
    p.setPen(QColor(0xB8, 0xB8, 0xC8));
    for (double y = w.top(); y <= w.bottom(); y += step)
        for (double x = w.left(); x <= w.right(); x += step) p.drawPoint(QPointF(x, y));
}

void TfrxDesignCanvas::PaintBand(QPainter& p, TfrxNode* band)
{
    const QRectF u = BandRect(band);
    const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
    const QColor color = BandColor(BandKindOf(band->ClassName()));
    p.fillRect(w, color);
    if (FDesigner->ShowGrid()) PaintGrid(p, w);
    p.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 1));
    p.drawLine(w.bottomLeft(), w.bottomRight());
    // Objects paint over the band fill and grid, and the caption tab is drawn last so objects do
    // not cover it.
    for (TfrxNode* obj : band->Elements())
        if (frxIsObject(obj)) PaintObject(p, obj);
    // The band's caption tab: class, name, data set; dragging it moves the band.
    const QRectF tab = BandCaptionRect(band);
    p.fillRect(tab, color.darker(108));
    p.setFont(CaptionFont(font()));
    p.setPen(QColor(0x50, 0x50, 0x50));
    p.drawText(tab.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, BandCaptionText(band));
}

void TfrxDesignCanvas::PaintObject(QPainter& p, TfrxNode* obj)
{
    const QRectF u = ObjectRect(obj);
    bool asFrame = false;
    const std::shared_ptr<TfrxPreparedObject> item = DesignItem(obj, u, asFrame);
    if (item) {
        p.save();
        // The prepared item paints in page units, so the painter is offset and scaled here instead
        // of converting the item's coordinates.
        p.translate(kOffset, kOffset);
        p.scale(FZoom, FZoom);
        p.setRenderHint(QPainter::Antialiasing, true);
        item->Paint(p, 1.0);
        p.restore();
    }
    // Outline of every object, so frameless memos can be found.
    const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
    // Prepared lines get no dotted rectangle.
    if (!dynamic_cast<const TfrxPreparedLine*>(item.get())) {
        p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(w);
    }
    if (asFrame) {
        p.setFont(CaptionFont(font()));
        p.setPen(Qt::darkGray);
        QString caption = obj->ClassName().mid(4) + QLatin1Char('\n') + obj->ObjName();
        // A stored picture the program cannot read says so where it would show.
        if (ObjectKindOf(obj->ClassName()) == TfrxObjectKind::okPicture && !frxPictureError(frxStoredPictureBytes(obj)).isEmpty())
            caption += QStringLiteral("\n(picture cannot be decoded)");
        p.drawText(w, Qt::AlignCenter | Qt::TextWordWrap, caption);
    }
}

// --- mouse ----------------------------------------------------------------------------------------

void TfrxDesignCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        TfrxNode* n = ObjectAt(pos);
        // Right-press selects the hit only when it is not already selected, so the context menu
        // acts on an existing multi-selection.
        if (n && !FDesigner->IsSelected(n)) FDesigner->Select(n);
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // In insert mode, a click in a band places one object of FInsertClass at the click's offset
    // inside the band and leaves insert mode. A click outside every band keeps insert mode and
    // shows a hint.
    if (!FInsertClass.isEmpty()) {
        TfrxNode* band = BandAt(pos);
        if (!band) {
            FDesigner->Status(QStringLiteral("Click inside a band to place the object"));
            return;
        }
        const QString cls = FInsertClass;
        FInsertClass.clear();
        unsetCursor();
        FDesigner->Status(QString());
        FDesigner->InsertObject(cls, band, ToPage(pos) - BandRect(band).topLeft());
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    FDrag = dgNone;
    FChanged = false;
    FPressWidget = pos;
    FPressPage = ToPage(pos);
    FPressBand = nullptr;
    FDragNode = nullptr;
    FDragNodes.clear();
    FOrigRects.clear();
    FBandTops.clear();
    // start saves each node's rectangle and a document snapshot for undo. ApplyDrag recomputes
    // every move from these originals rather than adding up deltas.
    auto start = [this](TDrag drag, TfrxNode* node, const QList<TfrxNode*>& nodes) {
        FDrag = drag;
        FDragNode = node;
        FDragNodes = nodes;
        for (TfrxNode* n : nodes) FOrigRects << frxOwnRect(n);
        FBefore = FDesigner->Report()->Document().SaveToData();
        if (frxIsBand(node) && drag == dgResize) {
            // The bands below a band that grows or shrinks follow its bottom edge.
            const double bottom = frxOwnRect(node).bottom();
            for (TfrxNode* b : FDesigner->Bands())
                if (b != node && b->PropFloat(QStringLiteral("Top")) >= bottom - 0.01) FBandTops.append({b, b->PropFloat(QStringLiteral("Top"))});
        }
    };
    TfrxNode* handleNode = nullptr;
    // Shift skips handles and band edges, so a shift-press only toggles or starts a rubber band.
    FHandle = shift ? -1 : HandleAt(pos, &handleNode);
    if (FHandle >= 0) {
        // A band handle resizes that band alone, while an object handle resizes every selected
        // object together.
        start(dgResize, handleNode, frxIsBand(handleNode) ? QList<TfrxNode*>{handleNode} : FDesigner->SelectedObjects());
        return;
    }
    if (TfrxNode* b = shift ? nullptr : BandEdgeAt(pos)) {
        FDesigner->Select(b);
        FHandle = 5;
        start(dgResize, b, {b});
        return;
    }
    for (TfrxNode* b : FDesigner->Bands())
        if (BandCaptionRect(b).contains(pos)) {
            FDesigner->Select(b);
            // A caption press selects the band, and a move starts only once the mouse travels 3
            // pixels.
            start(dgPending, b, {b});
            return;
        }
    TfrxNode* hit = ObjectAt(pos);
    if (frxIsObject(hit)) {
        if (shift) {
            // Shift-click toggles the object without starting a drag.
            FDesigner->ToggleSelected(hit);
            return;
        }
        if (!FDesigner->IsSelected(hit)) FDesigner->Select(hit);
        start(dgPending, hit, FDesigner->SelectedObjects());
        return;
    }
    // A band's body or the paper around: a rubber band; a click selects the band.
    FPressBand = hit;
    // FPressBand is null when the press lies outside every band; a click-sized rubber then calls
    // Select(nullptr).
    FRubberAdds = shift;
    FRubber = QRectF(pos, pos);
    FDrag = dgRubber;
}

void TfrxDesignCanvas::ApplyDrag(const QPointF& widget)
{
    const QPointF d = ToPage(widget) - FPressPage;
    // The anchor is the pressed node's index, or 0 when it is not among the dragged nodes.
    const qsizetype anchor = std::max<qsizetype>(0, FDragNodes.indexOf(FDragNode));
    const QRectF a = FOrigRects.value(anchor);
    if (FDrag == dgMove) {
        if (frxIsBand(FDragNode)) {
            // A moved band's Top is snapped and kept at 0 or more.
            FDragNode->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, FDesigner->Snap(a.top() + d.y()))));
        } else {
            // The pressed object lands on the grid; the others keep their distance to it.
            const double dx = FDesigner->Snap(a.left() + d.x()) - a.left();
            const double dy = FDesigner->Snap(a.top() + d.y()) - a.top();
            for (int i = 0; i < FDragNodes.size(); ++i) {
                FDragNodes[i]->SetProp(QStringLiteral("Left"), frxUnitText(FOrigRects[i].left() + dx));
                FDragNodes[i]->SetProp(QStringLiteral("Top"), frxUnitText(FOrigRects[i].top() + dy));
            }
        }
    } else if (FDrag == dgResize) {
        const bool line = ObjectKindOf(FDragNode->ClassName()) == TfrxObjectKind::okLine;
        double l = a.left(), t = a.top(), rt = a.right(), b = a.bottom();
        const int h = FHandle;
        // Handles 0, 6 and 7 move the left edge, 2, 3 and 4 the right, 0, 1 and 2 the top, and 4,
        // 5 and 6 the bottom. Corners move two edges; side handles move one.
        if (h == 0 || h == 6 || h == 7) l = FDesigner->Snap(l + d.x());
        if (h == 2 || h == 3 || h == 4) rt = FDesigner->Snap(rt + d.x());
        if (h == 0 || h == 1 || h == 2) t = FDesigner->Snap(t + d.y());
        if (h == 4 || h == 5 || h == 6) b = FDesigner->Snap(b + d.y());
        // Lines may be flat; other objects keep at least one grid step.
        const double minSize = line ? 0 : TfrxDesigner::GridSize;
        // When the dragged edge comes closer than minSize to the fixed edge, it is held at minSize
        // from it.
        if (rt - l < minSize) {
            if (h == 0 || h == 6 || h == 7) l = rt - minSize;
            else rt = l + minSize;
        }
        if (b - t < minSize) {
            if (h == 0 || h == 1 || h == 2) t = b - minSize;
            else b = t + minSize;
        }
        if (frxIsBand(FDragNode)) {
            FDragNode->SetProp(QStringLiteral("Height"), frxUnitText(b - t));
            for (const auto& [band, top] : FBandTops)
                band->SetProp(QStringLiteral("Top"), frxUnitText(top + (b - t) - a.height()));
            Relayout();
        } else {
            // Every selected object takes the same change of each edge.
            const double dl = l - a.left(), dt = t - a.top(), dr = rt - a.right(), db = b - a.bottom();
            for (int i = 0; i < FDragNodes.size(); ++i) {
                const QRectF o = FOrigRects[i];
                const double min = ObjectKindOf(FDragNodes[i]->ClassName()) == TfrxObjectKind::okLine ? 0 : TfrxDesigner::GridSize;
                // Each object keeps its own minimum: a line may shrink to 0, other objects not
                // below GridSize.
                const double w = std::max(min, o.width() - dl + dr), hh = std::max(min, o.height() - dt + db);
                FDragNodes[i]->SetProp(QStringLiteral("Left"), frxUnitText(o.left() + dl));
                FDragNodes[i]->SetProp(QStringLiteral("Top"), frxUnitText(o.top() + dt));
                FDragNodes[i]->SetProp(QStringLiteral("Width"), frxUnitText(w));
                FDragNodes[i]->SetProp(QStringLiteral("Height"), frxUnitText(hh));
            }
        }
    }
    // FChanged is recomputed on every move, so dragging back to the start counts as no change.
    FChanged = false;
    for (int i = 0; i < FDragNodes.size() && !FChanged; ++i) FChanged = frxOwnRect(FDragNodes[i]) != FOrigRects[i];
    for (const auto& [band, top] : FBandTops) FChanged = FChanged || band->PropFloat(QStringLiteral("Top")) != top;
    update();
}

void TfrxDesignCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    // With no drag under way, or with the button up, motion only updates the cursor over handles,
    // band edges and captions.
    if (FDrag == dgNone || !(event->buttons() & Qt::LeftButton)) {
        if (FDrag == dgNone && FInsertClass.isEmpty()) {
            // Cursor shapes in HandleRects order: diagonal at corners, vertical at the top and
            // bottom, horizontal at the sides.
            static const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                                     Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
            const int h = HandleAt(pos, nullptr);
            bool onCaption = false;
            for (TfrxNode* b : FDesigner->Bands()) onCaption = onCaption || BandCaptionRect(b).contains(pos);
            if (h >= 0) setCursor(shapes[h]);
            else if (BandEdgeAt(pos)) setCursor(Qt::SizeVerCursor);
            else if (onCaption) setCursor(Qt::SizeAllCursor);
            else unsetCursor();
        }
        return;
    }
    if (FDrag == dgPending) {
        // A motion of under 3 pixels (Manhattan distance) from the press still counts as a click.
        if ((pos - FPressWidget).manhattanLength() < 3) return;
        FDrag = dgMove;
    }
    if (FDrag == dgRubber) {
        FRubber = QRectF(FPressWidget, pos).normalized();
        update();
        return;
    }
    ApplyDrag(pos);
}

void TfrxDesignCanvas::FinishDrag()
{
    TfrxDesigner* d = FDesigner;
    if (FDrag == dgRubber) {
        const QRectF rubber = FRubber;
        FDrag = dgNone;
        // A rubber under 3 pixels in both directions counts as a click.
        if (rubber.width() < 3 && rubber.height() < 3) {
            if (!FRubberAdds) d->Select(FPressBand);
        } else {
            // With Shift the rubber adds to the selection. An object is picked when its widget
            // rectangle, grown by a pixel, touches the rubber.
            QList<TfrxNode*> picked = FRubberAdds ? d->SelectedObjects() : QList<TfrxNode*>{};
            for (TfrxNode* b : d->SortedBands())
                for (TfrxNode* o : b->Elements()) {
                    if (!frxIsObject(o) || picked.contains(o)) continue;
                    const QRectF u = ObjectRect(o);
                    if (rubber.intersects(QRectF(ToWidget(u.topLeft()), ToWidget(u.bottomRight())).adjusted(-1, -1, 1, 1))) picked << o;
                }
            d->SetSelection(picked);
        }
        update();
        return;
    }
    if (FDrag == dgPending) {
        // A click on one of several selected objects selects it alone.
        if (FDragNodes.size() > 1 && frxIsObject(FDragNode)) d->Select(FDragNode);
    } else if ((FDrag == dgMove || FDrag == dgResize) && FChanged) {
        if (FDrag == dgMove && frxIsBand(FDragNode)) {
            d->StackBands();
        } else if (FDrag == dgMove) {
            // An object let go over another band moves into it.
            for (TfrxNode* o : FDragNodes) {
                const QRectF u = ObjectRect(o);
                // The target band is the one under the object's centre, or else under its top-left
                // corner. The object keeps its page position as a new offset, clamped to 0.
                TfrxNode* band = BandAtPage(u.center());
                if (!band) band = BandAtPage(u.topLeft());
                if (band && band != o->Parent()) {
                    const QPointF at = u.topLeft() - BandRect(band).topLeft();
                    band->AddChild(o->Parent()->TakeChild(o));
                    o->SetProp(QStringLiteral("Left"), frxUnitText(std::max(0.0, at.x())));
                    o->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, at.y())));
                } else {
                    // An object that stays in its band but was dragged past its band's left or top
                    // edge is put back at 0.
                    if (o->PropFloat(QStringLiteral("Left")) < 0) o->SetProp(QStringLiteral("Left"), QStringLiteral("0"));
                    if (o->PropFloat(QStringLiteral("Top")) < 0) o->SetProp(QStringLiteral("Top"), QStringLiteral("0"));
                }
            }
        }
        // Undo is pushed only when the saved document differs from the press snapshot.
        if (d->Report()->Document().SaveToData() != FBefore) d->PushUndo(FBefore);
        Relayout();
        d->Refresh();
    }
    FDrag = dgNone;
}

void TfrxDesignCanvas::CancelDrag()
{
    FDrag = dgNone;
    FChanged = false;
    FDragNodes.clear();
    FOrigRects.clear();
    FBandTops.clear();
    FBefore.clear();
    update();
}

void TfrxDesignCanvas::mouseReleaseEvent(QMouseEvent*)
{
    // FinishDrag commits the drag; CancelDrag then resets all drag state and drops the snapshot,
    // in every case.
    FinishDrag();
    CancelDrag();
}

void TfrxDesignCanvas::focusOutEvent(QFocusEvent* event)
{
    // A dialog that takes the focus ends a rubber band; a move already made is kept.
    if (FDrag == dgRubber) CancelDrag();
    QWidget::focusOutEvent(event);
}

void TfrxDesignCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    CancelDrag();
    TfrxNode* hit = ObjectAt(event->position());
    // Only memos open an editor on double-click.
    if (frxIsMemo(hit)) FDesigner->EditMemo(hit);
}

void TfrxDesignCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    TfrxNode* hit = ObjectAt(event->pos());
    if (frxIsMemo(hit)) {
        menu.addAction(QStringLiteral("Edit Text..."), this, [this, hit] { FDesigner->EditMemo(hit); });
        menu.addSeparator();
    }
    // A null entry adds a separator, and names the designer returns no action for are skipped.
    static const char* const names[] = {"ActionCut", "ActionCopy", "ActionPaste", "ActionDuplicate", "ActionDelete", nullptr, "ActionBringToFront",
                                        "ActionSendToBack", nullptr, "ActionSelectAll"};
    for (const char* name : names) {
        if (!name) menu.addSeparator();
        else if (QAction* a = FDesigner->Action(QString::fromLatin1(name))) menu.addAction(a);
    }
    menu.exec(event->globalPos());
}

void TfrxDesignCanvas::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape first leaves insert mode, then clears the selection, and only otherwise reaches
        // the base class.
        if (!FInsertClass.isEmpty()) {
            FInsertClass.clear();
            unsetCursor();
            return;
        }
        if (!FDesigner->Selection().isEmpty()) {
            FDesigner->Select(nullptr);
            return;
        }
        break;
    case Qt::Key_Delete: FDesigner->DeleteSelected(); return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!FDesigner->Selection().isEmpty()) {
            // A grid step, or one unit with Ctrl (or without snapping); Shift sizes instead.
            const double step = (mods & Qt::ControlModifier) || !FDesigner->SnapToGrid() ? 1 : TfrxDesigner::GridSize;
            // Only one of dx and dy is non-zero, and its sign follows the arrow.
            const double dx = event->key() == Qt::Key_Left ? -step : event->key() == Qt::Key_Right ? step : 0;
            const double dy = event->key() == Qt::Key_Up ? -step : event->key() == Qt::Key_Down ? step : 0;
            if (mods & Qt::ShiftModifier) FDesigner->ResizeSelection(dx, dy);
            else FDesigner->MoveSelection(dx, dy);
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

// --- fields dropped from the data tree --------------------------------------------------------------

void TfrxDesignCanvas::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(frxFieldMimeType))) event->acceptProposedAction();
}

void TfrxDesignCanvas::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(frxFieldMimeType)) && BandAt(event->position()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TfrxDesignCanvas::dropEvent(QDropEvent* event)
{
    // The payload is text split on newlines. Anything other than exactly two parts, or a drop
    // outside a band, is refused; otherwise the two parts go to InsertField in order.
    const QStringList parts = QString::fromUtf8(event->mimeData()->data(QString::fromLatin1(frxFieldMimeType))).split(QLatin1Char('\n'));
    TfrxNode* band = BandAt(event->position());
    if (parts.size() != 2 || !band) {
        FDesigner->Status(QStringLiteral("Drop the field inside a band"));
        event->ignore();
        return;
    }
    FDesigner->InsertField(parts[0], parts[1], band, ToPage(event->position()) - BandRect(band).topLeft());
    event->acceptProposedAction();
}

// --- rulers ---------------------------------------------------------------------------------------------

TfrxRuler::TfrxRuler(Qt::Orientation orientation, TfrxDesigner* designer, QWidget* parent)
    : QWidget(parent), FOrientation(orientation), FDesigner(designer)
{
    setObjectName(orientation == Qt::Horizontal ? QStringLiteral("HorizontalRuler") : QStringLiteral("VerticalRuler"));
    if (orientation == Qt::Horizontal) setFixedHeight(kThickness);
    else setFixedWidth(kThickness);
}

QSize TfrxRuler::sizeHint() const { return QSize(kThickness, kThickness); }

double TfrxRuler::PositionOf(double mm) const
{
    const TfrxDesignCanvas* c = FDesigner->Canvas();
    // Millimetres go through the canvas and the window into this ruler's coordinates, so the marks
    // follow scrolling, zoom and the canvas offset.
    const QPointF w = c->ToWidget(QPointF(mm * fr_mm, mm * fr_mm));
    const QPointF inWindow = c->mapTo(window(), w);
    const QPointF origin = mapTo(window(), QPointF(0, 0));
    return FOrientation == Qt::Horizontal ? inWindow.x() - origin.x() : inWindow.y() - origin.y();
}

void TfrxRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    TfrxNode* page = FDesigner->CurrentPage();
    if (!page) return;
    TfrxReportPage v;
    v.Read(page);
    const bool horz = FOrientation == Qt::Horizontal;
    const double length = horz ? v.PaperWidth : v.PaperHeight;
    const double m0 = horz ? v.LeftMargin : v.TopMargin;
    const double m1 = length - (horz ? v.RightMargin : v.BottomMargin);
    auto span = [&](double a, double b) {
        const double pa = PositionOf(a), pb = PositionOf(b);
        return horz ? QRectF(pa, 0, pb - pa, height()) : QRectF(0, pa, width(), pb - pa);
    };
    // The paper white, the margins grey, the selection's extent blue.
    p.fillRect(span(0, length), QColor(0xE4, 0xE4, 0xE4));
    p.fillRect(span(m0, m1), Qt::white);
    for (TfrxNode* n : FDesigner->Selection()) {
        const QRectF u = FDesigner->Canvas()->ObjectRect(n);
        // The selection's extent is converted back to millimetres; a zero-width extent still shows
        // as 0.3 mm.
        const double a = (horz ? u.left() : u.top()) / fr_mm, b = (horz ? u.right() : u.bottom()) / fr_mm;
        p.fillRect(span(a, std::max(b, a + 0.3)), QColor(0xB8, 0xD0, 0xF0));
    }
    const double mmPixels = PositionOf(1) - PositionOf(0);
    // Labels use the first of 10, 20, 50 or 100 mm that is at least 28 pixels apart. At 2 pixels
    // per mm, 20 is chosen (40 pixels); if none fits, 10 is kept.
    int labelStep = 10;
    for (int s : {10, 20, 50, 100})
        if (s * mmPixels >= 28) {
            labelStep = s;
            break;
        }
    QFont f = font();
    f.setPointSizeF(7);
    p.setFont(f);
    p.setPen(QColor(0x40, 0x40, 0x40));
    const int thick = horz ? height() : width();
    for (int mm = 0; mm <= static_cast<int>(length); ++mm) {
        const bool ten = mm % 10 == 0, five = mm % 5 == 0;
        // One-millimetre marks need at least 3 pixels per mm and five-millimetre marks at least
        // 1.2; ten-millimetre marks are always drawn.
        if (!ten && !five && mmPixels < 3) continue;
        if (!ten && mmPixels < 1.2) continue;
        const double pos = PositionOf(mm);
        const bool labelled = mm % labelStep == 0;
        // A labelled mark runs across the ruler, its number beside it; the others are short.
        const int tick = labelled ? thick : ten ? thick / 2 : five ? thick / 3 : thick / 5;
        if (horz) p.drawLine(QPointF(pos, thick - tick), QPointF(pos, thick));
        else p.drawLine(QPointF(thick - tick, pos), QPointF(thick, pos));
        if (labelled) {
            const QString label = QString::number(mm);
            if (horz) p.drawText(QRectF(pos + 2, 0, 40, thick / 2 + 2), Qt::AlignLeft | Qt::AlignVCenter, label);
            else p.drawText(QRectF(2, pos + 1, thick - 2, 12), Qt::AlignLeft | Qt::AlignTop, label);
        }
    }
    p.setPen(QColor(0xA0, 0xA0, 0xA0));
    if (horz) p.drawLine(0, height() - 1, width(), height() - 1);
    else p.drawLine(width() - 1, 0, width() - 1, height());
}
