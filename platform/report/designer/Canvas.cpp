#include "platform/report/designer/Designer.h"

#include <QKeyEvent>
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
    asFrame = true;
    const std::unique_ptr<TfrxComponent> item = frxCreateItem(obj);
    const auto* view = dynamic_cast<const TfrxView*>(item.get());
    if (!view) return nullptr;
    TDesignContext context;
    std::shared_ptr<TfrxPreparedObject> o = view->Prepare(context, rect);
    const auto* picture = dynamic_cast<const TfrxPreparedPicture*>(o.get());
    if (dynamic_cast<const TfrxPreparedFrame*>(o.get()) || (picture && picture->Image.isNull())) return nullptr;
    asFrame = false;
    return o;
}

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

}  // namespace

TfrxDesignCanvas::TfrxDesignCanvas(TfrxDesigner* designer, QWidget* parent) : QWidget(parent), FDesigner(designer)
{
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Dark);
}

void TfrxDesignCanvas::SetZoom(double zoom)
{
    FZoom = std::clamp(zoom, 0.25, 4.0);
    Relayout();
}

QSize TfrxDesignCanvas::sizeHint() const
{
    TfrxNode* page = FDesigner->CurrentPage();
    if (!page) return QSize(200, 200);
    const TfrxReportPage v = PageOf(page);
    return QSize(qCeil(v.WidthUnits() * FZoom + 2 * kOffset), qCeil(v.HeightUnits() * FZoom + 2 * kOffset));
}

void TfrxDesignCanvas::Relayout()
{
    setFixedSize(sizeHint());
    update();
}

QPointF TfrxDesignCanvas::ToWidget(const QPointF& u) const { return QPointF(kOffset + u.x() * FZoom, kOffset + u.y() * FZoom); }
QPointF TfrxDesignCanvas::ToPage(const QPointF& w) const { return QPointF((w.x() - kOffset) / FZoom, (w.y() - kOffset) / FZoom); }

QRectF TfrxDesignCanvas::BandRect(const TfrxNode* band) const
{
    TfrxNode* page = FDesigner->CurrentPage();
    const TfrxReportPage v = page ? PageOf(page) : TfrxReportPage();
    double w = band->PropFloat(QStringLiteral("Width"));
    if (w <= 0) w = (v.PaperWidth - v.LeftMargin - v.RightMargin) * fr_mm;
    return QRectF(v.LeftMargin * fr_mm + band->PropFloat(QStringLiteral("Left")), v.TopMargin * fr_mm + band->PropFloat(QStringLiteral("Top")),
                  w, band->PropFloat(QStringLiteral("Height")));
}

QRectF TfrxDesignCanvas::ObjectRect(const TfrxNode* obj) const
{
    if (BandKindOf(obj->ClassName()) != TfrxBandKind::bkNone) return BandRect(obj);
    const QPointF origin = obj->Parent() ? BandRect(obj->Parent()).topLeft() : QPointF();
    return QRectF(origin.x() + obj->PropFloat(QStringLiteral("Left")), origin.y() + obj->PropFloat(QStringLiteral("Top")),
                  obj->PropFloat(QStringLiteral("Width")), obj->PropFloat(QStringLiteral("Height")));
}

TfrxNode* TfrxDesignCanvas::ObjectAt(const QPointF& widget) const
{
    const QPointF u = ToPage(widget);
    const double tol = 3 / FZoom;  // lines have no area
    const QList<TfrxNode*> bands = FDesigner->Bands();
    for (auto b = bands.crbegin(); b != bands.crend(); ++b) {
        const QList<TfrxNode*> objs = (*b)->Elements();
        for (auto o = objs.crbegin(); o != objs.crend(); ++o)
            if (ObjectKindOf((*o)->ClassName()) != TfrxObjectKind::okNone && ObjectRect(*o).adjusted(-tol, -tol, tol, tol).contains(u))
                return *o;
    }
    return BandAt(widget);
}

TfrxNode* TfrxDesignCanvas::BandAt(const QPointF& widget) const
{
    const QPointF u = ToPage(widget);
    const QList<TfrxNode*> bands = FDesigner->Bands();
    for (auto b = bands.crbegin(); b != bands.crend(); ++b)
        if (BandRect(*b).contains(u)) return *b;
    return nullptr;
}

QList<QRectF> TfrxDesignCanvas::HandleRects(const QRectF& r) const
{
    const double s = 3;
    auto at = [s](double x, double y) { return QRectF(x - s, y - s, 2 * s, 2 * s); };
    const double cx = r.center().x(), cy = r.center().y();
    return {at(r.left(), r.top()), at(cx, r.top()), at(r.right(), r.top()), at(r.right(), cy),
            at(r.right(), r.bottom()), at(cx, r.bottom()), at(r.left(), r.bottom()), at(r.left(), cy)};
}

int TfrxDesignCanvas::HandleAt(const QPointF& widget) const
{
    TfrxNode* sel = FDesigner->Selected();
    if (!sel) return -1;
    const QRectF u = ObjectRect(sel);
    const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
    const QList<QRectF> hs = HandleRects(w);
    const bool band = BandKindOf(sel->ClassName()) != TfrxBandKind::bkNone;
    for (int i = 0; i < hs.size(); ++i) {
        if (band && i != 5) continue;  // a band only grows or shrinks at its bottom edge
        if (hs[i].adjusted(-2, -2, 2, 2).contains(widget)) return i;
    }
    return -1;
}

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
    for (TfrxNode* band : FDesigner->Bands()) PaintBand(p, band);
    // Selection handles.
    if (TfrxNode* sel = FDesigner->Selected()) {
        const QRectF u = ObjectRect(sel);
        const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
        p.setPen(QPen(QColor(0x20, 0x60, 0xC0), 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(w);
        const bool band = BandKindOf(sel->ClassName()) != TfrxBandKind::bkNone;
        const QList<QRectF> hs = HandleRects(w);
        p.setPen(Qt::black);
        for (int i = 0; i < hs.size(); ++i)
            if (!band || i == 5) p.fillRect(hs[i], Qt::black);
    }
}

void TfrxDesignCanvas::PaintBand(QPainter& p, TfrxNode* band)
{
    const QRectF u = BandRect(band);
    const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
    p.fillRect(w, BandColor(BandKindOf(band->ClassName())));
    p.setPen(QPen(QColor(0xA0, 0xA0, 0xA0), 1));
    p.drawLine(w.bottomLeft(), w.bottomRight());
    // Grid dots help with placing; only when they are far enough apart to read.
    if (FDesigner->SnapToGrid() && TfrxDesigner::GridSize * FZoom >= 6) {
        p.setPen(QColor(0xC8, 0xC8, 0xC8));
        const double step = TfrxDesigner::GridSize * 4 * FZoom;
        for (double y = w.top(); y < w.bottom(); y += step)
            for (double x = w.left(); x < w.right(); x += step) p.drawPoint(QPointF(x, y));
    }
    for (TfrxNode* obj : band->Elements())
        if (ObjectKindOf(obj->ClassName()) != TfrxObjectKind::okNone) PaintObject(p, band, obj);
    // The band's caption: class and name, and the data set of a data band.
    QString caption = band->ClassName().mid(4) + QStringLiteral(": ") + band->ObjName();
    if (IsDataBand(BandKindOf(band->ClassName())) && !band->Prop(QStringLiteral("DataSetName")).isEmpty())
        caption += QStringLiteral(" (%1)").arg(band->Prop(QStringLiteral("DataSetName")));
    QFont f = font();
    f.setPointSizeF(7);
    p.setFont(f);
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.drawText(QRectF(w.left(), w.top() - 11, w.width(), 11), Qt::AlignLeft | Qt::AlignBottom | Qt::TextDontClip, caption);
}

void TfrxDesignCanvas::PaintObject(QPainter& p, TfrxNode*, TfrxNode* obj)
{
    const QRectF u = ObjectRect(obj);
    bool asFrame = false;
    const std::shared_ptr<TfrxPreparedObject> item = DesignItem(obj, u, asFrame);
    if (item) {
        p.save();
        p.translate(kOffset, kOffset);
        p.scale(FZoom, FZoom);
        p.setRenderHint(QPainter::Antialiasing, true);
        item->Paint(p, 1.0);
        p.restore();
    }
    // Outline of every object, so frameless memos can be found.
    const QRectF w(ToWidget(u.topLeft()), ToWidget(u.bottomRight()));
    if (!dynamic_cast<const TfrxPreparedLine*>(item.get())) {
        p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(w);
    }
    if (asFrame) {
        QFont f = font();
        f.setPointSizeF(7);
        p.setFont(f);
        p.setPen(Qt::darkGray);
        p.drawText(w, Qt::AlignCenter | Qt::TextWordWrap, obj->ClassName().mid(4) + QLatin1Char('\n') + obj->ObjName());
    }
}

void TfrxDesignCanvas::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    if (event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    if (!FInsertClass.isEmpty()) {
        TfrxNode* band = BandAt(pos);
        if (!band) {
            FDesigner->Status(QStringLiteral("Click inside a band to place the object"));
            return;
        }
        const QString cls = FInsertClass;
        FInsertClass.clear();
        unsetCursor();
        FDesigner->InsertObject(cls, band, ToPage(pos) - BandRect(band).topLeft());
        return;
    }
    FDrag = dgNone;
    FChanged = false;
    FHandle = HandleAt(pos);
    if (FHandle < 0) {
        FDesigner->Select(ObjectAt(pos));
        if (!FDesigner->Selected()) return;
    }
    TfrxNode* sel = FDesigner->Selected();
    FDrag = FHandle >= 0 ? dgResize : dgMove;
    FPressPage = ToPage(pos);
    FOrigRect = QRectF(sel->PropFloat(QStringLiteral("Left")), sel->PropFloat(QStringLiteral("Top")),
                       sel->PropFloat(QStringLiteral("Width")), sel->PropFloat(QStringLiteral("Height")));
    FBefore = FDesigner->Report()->Document().SaveToData();
}

void TfrxDesignCanvas::mouseMoveEvent(QMouseEvent* event)
{
    TfrxNode* sel = FDesigner->Selected();
    if (FDrag == dgNone || !sel || !(event->buttons() & Qt::LeftButton)) {
        if (FDrag == dgNone && FInsertClass.isEmpty()) {
            const int h = HandleAt(event->position());
            static const Qt::CursorShape shapes[] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                                                     Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};
            if (h >= 0) setCursor(shapes[h]);
            else unsetCursor();
        }
        return;
    }
    const QPointF d = ToPage(event->position()) - FPressPage;
    const bool band = BandKindOf(sel->ClassName()) != TfrxBandKind::bkNone;
    const bool line = ObjectKindOf(sel->ClassName()) == TfrxObjectKind::okLine;
    QRectF r = FOrigRect;
    if (FDrag == dgMove) {
        if (!band) r.moveLeft(FDesigner->Snap(FOrigRect.left() + d.x()));
        r.moveTop(std::max(0.0, FDesigner->Snap(FOrigRect.top() + d.y())));
    } else {
        double l = FOrigRect.left(), t = FOrigRect.top(), rt = FOrigRect.right(), b = FOrigRect.bottom();
        if (FHandle == 0 || FHandle == 6 || FHandle == 7) l = FDesigner->Snap(l + d.x());
        if (FHandle == 2 || FHandle == 3 || FHandle == 4) rt = FDesigner->Snap(rt + d.x());
        if (FHandle == 0 || FHandle == 1 || FHandle == 2) t = FDesigner->Snap(t + d.y());
        if (FHandle == 4 || FHandle == 5 || FHandle == 6) b = FDesigner->Snap(b + d.y());
        // Lines may be flat; other objects keep at least one grid step.
        const double minSize = line ? 0 : TfrxDesigner::GridSize;
        if (rt - l < minSize) {
            if (FHandle == 0 || FHandle == 6 || FHandle == 7) l = rt - minSize;
            else rt = l + minSize;
        }
        if (b - t < minSize) {
            if (FHandle == 0 || FHandle == 1 || FHandle == 2) t = b - minSize;
            else b = t + minSize;
        }
        r = QRectF(QPointF(l, t), QPointF(rt, b));
    }
    if (r == QRectF(sel->PropFloat(QStringLiteral("Left")), sel->PropFloat(QStringLiteral("Top")),
                    sel->PropFloat(QStringLiteral("Width")), sel->PropFloat(QStringLiteral("Height"))))
        return;
    if (!band) {
        sel->SetProp(QStringLiteral("Left"), frxFloatText(r.left()));
        sel->SetProp(QStringLiteral("Width"), frxFloatText(r.width()));
    }
    sel->SetProp(QStringLiteral("Top"), frxFloatText(r.top()));
    sel->SetProp(QStringLiteral("Height"), frxFloatText(r.height()));
    FChanged = true;
    update();
}

void TfrxDesignCanvas::mouseReleaseEvent(QMouseEvent*)
{
    if (FDrag != dgNone && FChanged) {
        FDesigner->PushUndo(FBefore);
        FDesigner->Refresh();
    }
    FDrag = dgNone;
    FChanged = false;
    FBefore.clear();
}

void TfrxDesignCanvas::keyPressEvent(QKeyEvent* event)
{
    TfrxNode* sel = FDesigner->Selected();
    switch (event->key()) {
    case Qt::Key_Escape:
        if (!FInsertClass.isEmpty()) {
            FInsertClass.clear();
            unsetCursor();
            return;
        }
        break;
    case Qt::Key_Delete: FDesigner->DeleteSelected(); return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (sel) {
            const double step = (event->modifiers() & Qt::ShiftModifier) || !FDesigner->SnapToGrid() ? 1 : TfrxDesigner::GridSize;
            const double dx = event->key() == Qt::Key_Left ? -step : event->key() == Qt::Key_Right ? step : 0;
            const double dy = event->key() == Qt::Key_Up ? -step : event->key() == Qt::Key_Down ? step : 0;
            const bool band = BandKindOf(sel->ClassName()) != TfrxBandKind::bkNone;
            QRectF r(sel->PropFloat(QStringLiteral("Left")), sel->PropFloat(QStringLiteral("Top")),
                     sel->PropFloat(QStringLiteral("Width")), sel->PropFloat(QStringLiteral("Height")));
            r.translate(band ? 0 : dx, dy);
            if (r.top() < 0) r.moveTop(0);
            FDesigner->SetBounds(sel, r);
            return;
        }
        break;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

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
