// The designer's edits of the template: inserting, placing, setting properties, arranging,
// the clipboard of objects, page setup. Each public edit is one step for undo.
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerPrivate.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// Room above a band for its caption.
constexpr double kBandGap = 20;

// Groups edits into one undo step: the constructor raises the designer's edit depth and the
// destructor lowers it, so every return path of an edit closes its step. Scopes nested inside
// other scopes fold into the outermost one. Copying is deleted so that one scope can never end an
// edit twice.
class TEditScope {
public:
    explicit TEditScope(TfrxDesigner* d) : D(d) { D->BeginEdit(); }
    ~TEditScope() { D->EndEdit(); }
    TEditScope(const TEditScope&) = delete;
    TEditScope& operator=(const TEditScope&) = delete;

private:
    // The designer whose edit depth this scope raised; the scope does not own it.
    TfrxDesigner* D;
};

TfrxBandKind KindOf(const TfrxNode* band) { return BandKindOf(band->ClassName()); }

// Zero-sized objects (lines) still take a little room.
QRectF Solid(QRectF r)
{
    if (r.width() < 0.5) r.setWidth(0.5);
    if (r.height() < 0.5) r.setHeight(0.5);
    return r;
}

// Uses the band's own Width when it is positive. Otherwise it takes the page's printable width:
// paper width minus the left and right margins, scaled by fr_mm. Without a page, a non-positive
// width is returned as it was read.
double BandWidth(const TfrxNode* band, const TfrxNode* page)
{
    double w = band->PropFloat(QStringLiteral("Width"));
    if (w <= 0 && page) {
        TfrxReportPage v;
        v.Read(page);
        w = (v.PaperWidth - v.LeftMargin - v.RightMargin) * fr_mm;
    }
    return w;
}

// The same Arial 10 that NewPage and InsertObject write into the template, so measured widths
// match what the memo will print.
QFont DefaultFont()
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(10);
    return f;
}

// Text widths at the layout's 96 units per inch.
double TextWidth(const QFont& font, const QString& text)
{
    // 3780 dots per metre is 96 dots per inch (3780 × 0.0254 ≈ 96.0), so advances come out in
    // layout units whatever the screen is. The image is built once, on the first call.
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    return QFontMetricsF(font, &device).horizontalAdvance(text);
}

// Uses its own 96-dpi image, built the same way, so field widths estimated from character counts
// use the same units as TextWidth.
double AverageCharWidth(const QFont& font)
{
    static QImage device = [] {
        QImage img(1, 1, QImage::Format_ARGB32);
        img.setDotsPerMeterX(3780);
        img.setDotsPerMeterY(3780);
        return img;
    }();
    return QFontMetricsF(font, &device).averageCharWidth();
}

// Rounds up to a whole number of grid steps. Subtracting 1e-9 keeps a value already on the grid
// from going up a step through floating-point error: 2.3 steps becomes 3 steps, and exactly 2
// steps stays 2.
double CeilToGrid(double v) { return std::ceil(v / TfrxDesigner::GridSize - 1e-9) * TfrxDesigner::GridSize; }

// A band spans the page across, so only its Top and Height are written; its Left and Width stay as
// they were.
void SetRect(TfrxNode* n, const QRectF& r, bool band)
{
    if (!band) {
        n->SetProp(QStringLiteral("Left"), frxUnitText(r.left()));
        n->SetProp(QStringLiteral("Width"), frxUnitText(r.width()));
    }
    n->SetProp(QStringLiteral("Top"), frxUnitText(r.top()));
    n->SetProp(QStringLiteral("Height"), frxUnitText(r.height()));
}

}  // namespace

// --- undo and redo --------------------------------------------------------------------------------

void TfrxDesigner::BeginEdit()
{
    // Only the outermost BeginEdit takes the snapshot of the document; nested calls just raise the
    // depth.
    if (FEditDepth++ == 0) FEditBefore = FReport->Document().SaveToData();
}

void TfrxDesigner::EndEdit()
{
    // An EndEdit with no open edit is ignored. Only the outermost EndEdit compares the document
    // with the snapshot, so an edit that changed nothing adds no undo step and leaves the modified
    // flag alone.
    if (FEditDepth == 0 || --FEditDepth > 0) return;
    if (FReport->Document().SaveToData() != FEditBefore) PushUndo(FEditBefore);
    FEditBefore.clear();
    UpdateActions();
}

// Once the list passes kUndoLimit, the oldest steps are dropped. Any new edit clears the redo
// list, because those states no longer follow from the present one.
void TfrxDesigner::PushUndo(const QByteArray& before)
{
    FUndo.append(before);
    while (FUndo.size() > kUndoLimit) FUndo.removeFirst();
    FRedo.clear();
    FReport->SetModified(true);
    UpdateActions();
}

void TfrxDesigner::Undo()
{
    // CommitScript runs before the undo list is checked. If it records a step, that step is the
    // one undone.
    CommitScript();
    if (FUndo.isEmpty()) return;
    // The present state goes onto the redo list before the restore, so Redo can return to it.
    FRedo.append(FReport->Document().SaveToData());
    RestoreDocument(FUndo.takeLast());
    Status(QStringLiteral("Undone"));
}

void TfrxDesigner::Redo()
{
    if (FRedo.isEmpty()) return;
    // Appends to FUndo directly rather than through PushUndo, so the rest of the redo list
    // survives.
    FUndo.append(FReport->Document().SaveToData());
    RestoreDocument(FRedo.takeLast());
    Status(QStringLiteral("Redone"));
}

// --- pages and bands ------------------------------------------------------------------------------

TfrxNode* TfrxDesigner::NewPage()
{
    // All the properties of the new page land in one undo step.
    TEditScope edit(this);
    TfrxNode* root = FReport->Root();
    const QList<TfrxNode*> pages = Pages();
    // The page goes right after the last existing page among the root's children, so other
    // children keep their place. With no pages, -1 is passed as the position.
    const int at = pages.isEmpty() ? -1 : root->IndexOf(pages.last()) + 1;
    TfrxNode* page = root->AddElement(QStringLiteral("TfrxReportPage"), at);
    page->SetProp(QStringLiteral("Name"), UniqueName(QStringLiteral("TfrxReportPage")));
    page->SetProp(QStringLiteral("PaperWidth"), QStringLiteral("210"));
    page->SetProp(QStringLiteral("PaperHeight"), QStringLiteral("297"));
    page->SetProp(QStringLiteral("PaperSize"), QStringLiteral("9"));
    page->SetProp(QStringLiteral("Orientation"), QStringLiteral("poPortrait"));
    // All four margins start at 10.
    for (const char* m : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"}) page->SetProp(QString::fromLatin1(m), QStringLiteral("10"));
    page->SetProp(QStringLiteral("Font.Name"), QStringLiteral("Arial"));
    page->SetProp(QStringLiteral("Font.Size"), QStringLiteral("10"));
    // The new page is the last one in Pages(), so it becomes the current page.
    SetCurrentPage(static_cast<int>(Pages().size()) - 1);
    return page;
}

// An index out of range is ignored without a message. The last remaining page is refused before
// any undo step opens.
void TfrxDesigner::DeletePage(int index)
{
    const QList<TfrxNode*> pages = Pages();
    if (index < 0 || index >= pages.size()) return;
    if (pages.size() == 1) {
        Status(QStringLiteral("A report keeps at least one page"));
        return;
    }
    TEditScope edit(this);
    // The selection and the inspector are cleared before the page leaves the tree, so neither is
    // left pointing at its nodes.
    FSelection.clear();
    FInspector->ShowNode(nullptr);
    // The subtree returned by TakeChild is not kept, so the page and everything on it are
    // destroyed here.
    FReport->Root()->TakeChild(pages[index]);
    // The current page keeps the same index, or becomes the new last one. Example with 3 pages:
    // deleting index 2 selects min(2, 1) = 1; deleting index 0 selects 0.
    SetCurrentPage(std::min(index, static_cast<int>(pages.size()) - 2));
}

// Bands in order of their tops. The sort is stable, so bands with equal tops keep their order in
// the document.
QList<TfrxNode*> TfrxDesigner::SortedBands() const
{
    QList<TfrxNode*> r = Bands();
    std::stable_sort(r.begin(), r.end(), [](const TfrxNode* a, const TfrxNode* b) {
        return a->PropFloat(QStringLiteral("Top")) < b->PropFloat(QStringLiteral("Top"));
    });
    return r;
}

// Walks up from the data band and returns the first header it meets. If another data band comes
// first, that band owns the header, so the result is null. Example: for Header, MasterData,
// DetailData, the search from DetailData meets MasterData and returns null. A band not in the list
// gives indexOf -1, and the loop never runs.
TfrxNode* TfrxDesigner::HeaderBandOf(const TfrxNode* dataBand) const
{
    if (!dataBand || !IsDataBand(KindOf(dataBand))) return nullptr;
    const QList<TfrxNode*> sorted = SortedBands();
    // The engine gives a data band the last header above it that no other data band took.
    for (qsizetype i = sorted.indexOf(const_cast<TfrxNode*>(dataBand)) - 1; i >= 0; --i) {
        const TfrxBandKind k = KindOf(sorted[i]);
        if (k == TfrxBandKind::bkHeader) return sorted[i];
        if (IsDataBand(k)) return nullptr;
    }
    return nullptr;
}

// Moves each band whose top lies at or below from, with 0.01 of tolerance, except the band passed
// as except. A negative delta pulls bands up, but no top goes below 0.
void TfrxDesigner::ShiftBandsBelow(TfrxNode* page, double from, double delta, const TfrxNode* except)
{
    if (!page || delta == 0) return;
    for (TfrxNode* b : page->Elements())
        if (frxIsBand(b) && b != except && b->PropFloat(QStringLiteral("Top")) >= from - 0.01)
            b->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, b->PropFloat(QStringLiteral("Top")) + delta)));
}

void TfrxDesigner::StackBands()
{
    // Bands print in the order of their tops: after a band moved, the ones it now overlaps
    // make way below it.
    QList<TfrxNode*> sorted = SortedBands();
    // -1 means no band has been seen yet, so the topmost band is never moved.
    double bottom = -1;
    for (TfrxNode* b : sorted) {
        const double top = b->PropFloat(QStringLiteral("Top"));
        // A band that starts above the bottom of the band before it is pushed to that bottom plus
        // kBandGap, snapped. The bottom is then read back from the new top, so the push carries on
        // down. Example: A at top 0 with height 40, and B at top 30: B moves to Snap(60).
        if (bottom >= 0 && top < bottom - 0.01) b->SetProp(QStringLiteral("Top"), frxUnitText(Snap(bottom + kBandGap)));
        bottom = b->PropFloat(QStringLiteral("Top")) + b->PropFloat(QStringLiteral("Height"));
    }
}

// Inserts a band of the given class, placed according to its kind among the page's bands. An
// unknown class or no current page returns null before any undo step opens.
TfrxNode* TfrxDesigner::InsertBand(const QString& className)
{
    TfrxNode* page = CurrentPage();
    const TfrxBandKind kind = BandKindOf(className);
    if (!page || kind == TfrxBandKind::bkNone) return nullptr;
    TEditScope edit(this);
    const QList<TfrxNode*> sorted = SortedBands();
    const qsizetype n = sorted.size();
    // The data band the new band belongs to: the selected one, the one of the selected object,
    // else the first master band of the page.
    TfrxNode* data = nullptr;
    // Prefers the selected band, or the band that holds the selected object, as long as it is a
    // data band.
    if (TfrxNode* sel = Selected()) {
        TfrxNode* b = frxIsBand(sel) ? sel : sel->Parent();
        if (frxIsBand(b) && IsDataBand(KindOf(b))) data = b;
    }
    // Without a selection to go by, the first master band from the top is used, then any data
    // band.
    for (qsizetype i = 0; !data && i < n; ++i)
        if (KindOf(sorted[i]) == TfrxBandKind::bkMasterData) data = sorted[i];
    for (qsizetype i = 0; !data && i < n; ++i)
        if (IsDataBand(KindOf(sorted[i]))) data = sorted[i];
    const qsizetype d = data ? sorted.indexOf(data) : -1;
    auto kindAt = [&](qsizetype i) { return KindOf(sorted[i]); };
    // The summary and the page footer stay last.
    qsizetype tail = n;
    while (tail > 0 && (kindAt(tail - 1) == TfrxBandKind::bkReportSummary || kindAt(tail - 1) == TfrxBandKind::bkPageFooter)) --tail;
    // By default the new band goes at tail, which is just above the run of summaries and page
    // footers at the bottom.
    qsizetype at = tail;
    switch (kind) {
    // A report title goes to the very top.
    case TfrxBandKind::bkReportTitle: at = 0; break;
    case TfrxBandKind::bkPageHeader:
        // A page header goes below any report titles.
        at = 0;
        while (at < n && kindAt(at) == TfrxBandKind::bkReportTitle) ++at;
        break;
    case TfrxBandKind::bkHeader:
        if (d >= 0) {
            // A header goes above the data band and above the group headers right over it, so the
            // group headers stay between the header and the data. Example: for Header,
            // GroupHeader, GroupHeader, MasterData, at becomes the index of the first GroupHeader.
            at = d;
            while (at > 0 && kindAt(at - 1) == TfrxBandKind::bkGroupHeader) --at;
        }
        break;
    case TfrxBandKind::bkGroupHeader:
        // A group header goes directly above the data band, below any headers.
        if (d >= 0) at = d;
        break;
    case TfrxBandKind::bkGroupFooter:
    case TfrxBandKind::bkFooter:
        if (d >= 0) {
            // A footer goes after the data band and the children, detail and subdetail bands that
            // follow it. A Footer also passes the group footers. Example: for MasterData at index
            // 2, then Child, DetailData, GroupFooter, a GroupFooter is placed at 5 and a Footer at
            // 6.
            at = d + 1;
            while (at < n && (kindAt(at) == TfrxBandKind::bkChild || kindAt(at) == TfrxBandKind::bkDetailData ||
                              kindAt(at) == TfrxBandKind::bkSubdetailData ||
                              (kind == TfrxBandKind::bkFooter && kindAt(at) == TfrxBandKind::bkGroupFooter)))
                ++at;
        }
        break;
    case TfrxBandKind::bkChild:
        // A child band goes right under the selected band. With no band selected, it falls back to
        // tail.
        if (Selected() && frxIsBand(Selected())) at = sorted.indexOf(Selected()) + 1;
        break;
    case TfrxBandKind::bkReportSummary:
        // A summary goes before the page footers at the end.
        at = n;
        while (at > 0 && kindAt(at - 1) == TfrxBandKind::bkPageFooter) --at;
        break;
    case TfrxBandKind::bkPageFooter: at = n; break;
    default: break;
    }
    // The default height is snapped to the grid, unless snapping gives 0.
    const double height = Snap(22.68) > 0 ? Snap(22.68) : 22.68;
    double top;
    // Among the bands, the new band takes the top of the band now at position at, and that band
    // and all below it move down by height + kBandGap to make room. At the end, it goes below the
    // lowest bottom plus the gap.
    if (at < n) {
        top = sorted[at]->PropFloat(QStringLiteral("Top"));
        ShiftBandsBelow(page, top, height + kBandGap, nullptr);
    } else {
        double bottom = 0;
        for (TfrxNode* b : sorted) bottom = std::max(bottom, b->PropFloat(QStringLiteral("Top")) + b->PropFloat(QStringLiteral("Height")));
        top = Snap(bottom + kBandGap);
    }
    TfrxReportPage v;
    v.Read(page);
    TfrxNode* band = page->AddElement(className);
    band->SetProp(QStringLiteral("Name"), UniqueName(className));
    band->SetProp(QStringLiteral("Height"), frxFloatText(height));
    band->SetProp(QStringLiteral("Top"), frxUnitText(top));
    // The width is the printable width rounded to hundredths.
    band->SetProp(QStringLiteral("Width"), frxFloatText(std::round((v.PaperWidth - v.LeftMargin - v.RightMargin) * fr_mm * 100) / 100));
    // A new data band starts with RowCount 0.
    if (IsDataBand(kind)) band->SetProp(QStringLiteral("RowCount"), QStringLiteral("0"));
    FSelection = {band};
    // The band changes the page's geometry, so the layout is redone before the repaint.
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(band);
    return band;
}

// --- objects ------------------------------------------------------------------------------------------

TfrxNode* TfrxDesigner::InsertObject(const QString& className, TfrxNode* band, const QPointF& pos)
{
    // Both checks come before the edit scope, so a refused insert leaves no undo step.
    if (!frxIsBand(band) || ObjectKindOf(className) == TfrxObjectKind::okNone) return nullptr;
    TEditScope edit(this);
    TfrxNode* obj = band->AddElement(className);
    obj->SetProp(QStringLiteral("Name"), UniqueName(className));
    const TfrxObjectKind kind = ObjectKindOf(className);
    // Default sizes by kind. A line has height 0, so it is drawn across.
    double w = 94.49, h = 18.9;
    switch (kind) {
    case TfrxObjectKind::okPicture: w = h = 64; break;
    case TfrxObjectKind::okLine: h = 0; break;
    case TfrxObjectKind::okShape: h = 37.8; break;
    case TfrxObjectKind::okBarcode: w = 120; h = 56; break;
    case TfrxObjectKind::okBarcode2D: w = h = 96; break;
    default: break;
    }
    // Every kind except a line is snapped and made at least one grid cell; a line keeps its raw
    // width and zero height.
    if (kind != TfrxObjectKind::okLine) {
        w = std::max(GridSize, Snap(w));
        h = std::max(GridSize, Snap(h));
    }
    // The position is snapped and kept non-negative. It is not clamped to the band's size.
    obj->SetProp(QStringLiteral("Left"), frxFloatText(std::max(0.0, Snap(pos.x()))));
    obj->SetProp(QStringLiteral("Top"), frxFloatText(std::max(0.0, Snap(pos.y()))));
    obj->SetProp(QStringLiteral("Width"), frxFloatText(w));
    obj->SetProp(QStringLiteral("Height"), frxFloatText(h));
    switch (kind) {
    case TfrxObjectKind::okMemo:
    case TfrxObjectKind::okSysMemo:
        obj->SetProp(QStringLiteral("Font.Name"), QStringLiteral("Arial"));
        obj->SetProp(QStringLiteral("Font.Size"), QStringLiteral("10"));
        obj->SetProp(QStringLiteral("Font.Style"), QStringLiteral("0"));
        obj->SetProp(QStringLiteral("Font.Color"), QStringLiteral("0"));
        // A system memo starts with the page number expression; a plain memo starts empty.
        obj->SetProp(QStringLiteral("Text"), kind == TfrxObjectKind::okSysMemo ? QStringLiteral("[Page#]") : QString());
        break;
    case TfrxObjectKind::okLine:
        obj->SetProp(QStringLiteral("Color"), QStringLiteral("0"));
        obj->SetProp(QStringLiteral("Frame.Typ"), QStringLiteral("4"));
        break;
    case TfrxObjectKind::okShape: obj->SetProp(QStringLiteral("Shape"), QStringLiteral("skRectangle")); break;
    case TfrxObjectKind::okBarcode:
        obj->SetProp(QStringLiteral("BarType"), QStringLiteral("bcCode128"));
        obj->SetProp(QStringLiteral("Expression"), QString());
        // Barcodes start with sample text so that they draw something before an expression is set.
        obj->SetProp(QStringLiteral("Text"), QStringLiteral("12345678"));
        obj->SetProp(QStringLiteral("ShowText"), QStringLiteral("True"));
        break;
    case TfrxObjectKind::okBarcode2D:
        obj->SetProp(QStringLiteral("BarType"), QStringLiteral("bcCodeQR"));
        obj->SetProp(QStringLiteral("Expression"), QString());
        obj->SetProp(QStringLiteral("Text"), QStringLiteral("12345678"));
        obj->SetProp(QStringLiteral("ShowText"), QStringLiteral("False"));
        break;
    default: break;
    }
    // The new object becomes the only selection.
    FSelection = {obj};
    Refresh();
    emit SelectionChanged(obj);
    return obj;
}

QSizeF TfrxDesigner::FieldMemoSize(TfrxDataSource* ds, const QString& field) const
{
    const QFont font = DefaultFont();
    double w = 0;
    // The widest of the values the data set holds (the first rows of it); without rows, the
    // field's declared width, long texts cut to a usual width the user widens when needed.
    const int rows = std::min(ds->RecordCount(), 200);
    if (rows > 0) {
        // The data set's current row is remembered and restored after the scan, so measuring does
        // not move its cursor. A negative row is not restored.
        const int keep = ds->CurrentRow();
        try {
            for (int r = 0; r < rows; ++r) {
                ds->MoveTo(r);
                w = std::max(w, TextWidth(font, ds->DisplayText(field)));
            }
        } catch (const Exception&) {
            // Any exception while reading rows drops the measured width, and the declared field
            // width is used instead.
            w = 0;
        }
        if (keep >= 0) ds->MoveTo(keep);
    }
    if (w <= 0) {
        const int chars = ds->FieldDisplayWidth(field);
        // The declared width is capped at 40 average characters. A field with no declared width
        // gets 94.49.
        w = chars > 0 ? std::min(chars, 40) * AverageCharWidth(font) : 94.49;
    }
    // At least the width of "0000", plus 6 units of padding, and both sides are rounded up to the
    // grid. Example: if the widest value is 50, the width becomes CeilToGrid(56).
    w = std::max(w, TextWidth(font, QStringLiteral("0000"))) + 6;
    return QSizeF(CeilToGrid(w), CeilToGrid(18.9));
}

// Finds a place in the band where a rectangle of the given size overlaps none of its objects
// except those in ignore. The asked-for position is tried first, then the nearest grid point, and
// as a last resort a row below everything, growing the band.
QPointF TfrxDesigner::FreePlace(TfrxNode* band, const QSizeF& size, const QPointF& pos, const QList<TfrxNode*>& ignore)
{
    if (!frxIsBand(band)) return pos;
    QList<QRectF> taken;
    for (TfrxNode* o : band->Elements())
        if (frxIsObject(o) && !ignore.contains(o)) taken << Solid(frxOwnRect(o));
    // The band's width bounds positions across; its Height bounds them down.
    const double bandW = BandWidth(band, frxPageOf(band));
    const double bandH = band->PropFloat(QStringLiteral("Height"));
    const double w = size.width(), h = size.height();
    auto isFree = [&](double x, double y) {
        const QRectF r = Solid(QRectF(x, y, w, h));
        for (const QRectF& t : taken)
            if (r.intersects(t)) return false;
        return true;
    };
    // The asked-for position is snapped and clamped inside the band. An object wider or taller
    // than the band clamps to 0.
    const double px = std::clamp(Snap(pos.x()), 0.0, std::max(0.0, bandW - w));
    const double py = std::clamp(Snap(pos.y()), 0.0, std::max(0.0, bandH - h));
    if (isFree(px, py)) return QPointF(px, py);
    // The nearest free place, in the row asked for before any other row.
    bool found = false;
    QPointF best;
    double bestScore = 0;
    // Scans grid points from the band's corner. The row distance weighs 10000 times the column
    // distance, so a spot in the asked-for row wins. Example: with py = 0 and px = 100, (40, 0)
    // scores 60 and (100, 8) scores 80000.
    for (double y = 0; y + h <= bandH + 1e-6; y += GridSize)
        for (double x = 0; x + w <= bandW + 1e-6; x += GridSize) {
            if (!isFree(x, y)) continue;
            const double score = std::abs(y - py) * 10000 + std::abs(x - px);
            if (!found || score < bestScore) {
                found = true;
                bestScore = score;
                best = QPointF(x, y);
            }
        }
    if (found) return best;
    // The band is full: below its objects, and the band grows to hold it.
    double bottom = 0;
    for (const QRectF& t : taken) bottom = std::max(bottom, t.bottom());
    // Nowhere is free: the rectangle goes at px, under the lowest object's bottom rounded up to
    // the grid.
    const double y = CeilToGrid(bottom);
    if (y + h > bandH) {
        // The band only grows when the rectangle would stick out. The growth has its own undo
        // scope, which folds into the caller's scope when there is one.
        TEditScope edit(this);
        band->SetProp(QStringLiteral("Height"), frxUnitText(y + h));
        // Bands from the band's old bottom (Top + bandH) move down by the amount it grew.
        ShiftBandsBelow(frxPageOf(band), band->PropFloat(QStringLiteral("Top")) + bandH, y + h - bandH, band);
        FCanvas->Relayout();
    }
    return QPointF(px, y);
}

TfrxNode* TfrxDesigner::InsertField(const QString& dataSet, const QString& field, TfrxNode* band, const QPointF& pos)
{
    // An unknown data set is reported in the status line and nothing changes.
    TfrxDataSource* ds = FReport->FindDataSet(dataSet);
    if (!ds) {
        Status(QStringLiteral("Unknown data set \"%1\"").arg(dataSet));
        return nullptr;
    }
    if (!frxIsBand(band)) return nullptr;
    TEditScope edit(this);
    QSizeF size = FieldMemoSize(ds, field);
    // Only a data band has a header, so only a data band gets a caption.
    TfrxNode* header = HeaderBandOf(band);
    // A column is as wide as its caption at least.
    if (header) size.setWidth(std::max(size.width(), CeilToGrid(TextWidth(DefaultFont(), field) + 6)));
    // The column is never wider than the band.
    size.setWidth(std::min(size.width(), BandWidth(band, frxPageOf(band))));
    const QPointF place = FreePlace(band, size, pos);
    // InsertObject applies its own default size and snapping. The exact place and the measured
    // size are written over them afterwards.
    TfrxNode* memo = InsertObject(QStringLiteral("TfrxMemoView"), band, place);
    if (!memo) return nullptr;
    memo->SetProp(QStringLiteral("Left"), frxUnitText(place.x()));
    memo->SetProp(QStringLiteral("Top"), frxUnitText(place.y()));
    memo->SetProp(QStringLiteral("Width"), frxUnitText(size.width()));
    memo->SetProp(QStringLiteral("Height"), frxUnitText(size.height()));
    // The memo's text is the field reference [UserName."field"].
    memo->SetProp(QStringLiteral("Text"), QStringLiteral("[%1.\"%2\"]").arg(ds->UserName(), field));
    // The binding goes through SetProperty so the template's data-set list learns the data set.
    SetProperty(memo, QStringLiteral("DataSetName"), ds->UserName());
    SetProperty(memo, QStringLiteral("DataField"), field);
    // A data band without a data set prints no rows: it takes the field's.
    if (IsDataBand(KindOf(band)) && band->Prop(QStringLiteral("DataSetName")).isEmpty() && band->Prop(QStringLiteral("DataSet")).isEmpty()) {
        SetProperty(band, QStringLiteral("DataSetName"), ds->UserName());
        Status(QStringLiteral("%1 now prints the rows of %2").arg(band->ObjName(), ds->UserName()));
    }
    if (header) {
        // The caption goes into the header at the column's x, preferring the header's top row.
        const QPointF at = FreePlace(header, size, QPointF(place.x(), 0));
        TfrxNode* caption = InsertObject(QStringLiteral("TfrxMemoView"), header, at);
        caption->SetProp(QStringLiteral("Left"), frxUnitText(at.x()));
        caption->SetProp(QStringLiteral("Top"), frxUnitText(at.y()));
        caption->SetProp(QStringLiteral("Width"), frxUnitText(size.width()));
        caption->SetProp(QStringLiteral("Height"), frxUnitText(size.height()));
        caption->SetProp(QStringLiteral("Text"), field);
    }
    // InsertObject selected the caption last, so the selection is set back to the data memo.
    FSelection = {memo};
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(memo);
    return memo;
}

// --- properties -----------------------------------------------------------------------------------------

bool TfrxDesigner::SetProperty(TfrxNode* node, const QString& name, const QString& value, QString* error)
{
    // Writes the message into error when the caller passed one, and returns false.
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (!node) return fail(QStringLiteral("Nothing is selected"));
    QString v = value;
    // For a band, Kind changes the element's class instead of a property. The name matches
    // case-insensitively, with or without the Tfrx prefix, and only as a whole name. Example:
    // "masterdata" finds "MasterData" and gives "TfrxMasterData".
    if (name.compare(QLatin1String("Kind"), Qt::CaseInsensitive) == 0 && frxIsBand(node)) {
        QString kind = v.trimmed();
        if (kind.startsWith(QLatin1String("Tfrx"), Qt::CaseInsensitive)) kind = kind.mid(4);
        const qsizetype i = frxBandKindNames().indexOf(QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(kind)),
                                                                          QRegularExpression::CaseInsensitiveOption));
        if (i < 0) return fail(QStringLiteral("Kind takes one of: %1").arg(frxBandKindNames().join(QStringLiteral(", "))));
        const QString cls = QStringLiteral("Tfrx") + frxBandKindNames()[i];
        // A band that already has that kind succeeds without an undo step.
        if (cls == node->ClassName()) return true;
        TEditScope edit(this);
        node->SetName(cls);
        // A band that becomes a data band gets RowCount 0 if it has none; its other properties
        // stay.
        if (IsDataBand(BandKindOf(cls)) && !node->HasProp(QStringLiteral("RowCount"))) node->SetProp(QStringLiteral("RowCount"), QStringLiteral("0"));
        FCanvas->Relayout();
        Refresh();
        return true;
    }
    if (frxListed(frxNumberProps(), name)) {
        QString t = v.trimmed();
        // A comma is accepted as the decimal separator: "1,5" is read as 1.5. The stored text is
        // rewritten by frxFloatText.
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) return fail(QStringLiteral("\"%1\" is not a valid number for %2").arg(value, name));
        // Integer properties refuse fractions such as 2.5.
        if (frxListed(frxIntegerProps(), name) && d != std::floor(d)) return fail(QStringLiteral("%1 takes a whole number").arg(name));
        // No number may be negative. Paper sizes and Font.Size must also be above 0.
        const bool mustBePositive = name.startsWith(QLatin1String("Paper"), Qt::CaseInsensitive) ||
                                    name.compare(QLatin1String("Font.Size"), Qt::CaseInsensitive) == 0;
        if (d < 0 || (mustBePositive && d <= 0)) return fail(QStringLiteral("%1 cannot be %2").arg(name, value.trimmed()));
        // Font.Style and Frame.Typ are sets of four bits, so values above 15 are refused.
        if ((name.compare(QLatin1String("Font.Style"), Qt::CaseInsensitive) == 0 ||
             name.compare(QLatin1String("Frame.Typ"), Qt::CaseInsensitive) == 0) && d > 15)
            return fail(QStringLiteral("%1 is a set of bits from 0 to 15").arg(name));
        v = frxFloatText(d);
    } else if (frxListed(frxColorProps(), name)) {
        QColor c;
        // frxTryParseColor only checks the text. What is stored is the trimmed text as typed, not
        // the parsed colour.
        if (!frxTryParseColor(v, c)) return fail(QStringLiteral("\"%1\" is not a colour").arg(value));
        v = v.trimmed();
    } else if (frxListed(frxBooleanProps(), name)) {
        const QString t = v.trimmed();
        // Any casing of true or false is stored as True or False.
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) v = QStringLiteral("True");
        else if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) v = QStringLiteral("False");
        else return fail(QStringLiteral("%1 is True or False").arg(name));
    } else if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        v = v.trimmed();
        if (!ident.match(v).hasMatch()) return fail(QStringLiteral("\"%1\" is not a valid name").arg(value));
        // Names must be unique in the whole report. Giving a node the name it already has passes.
        TfrxNode* other = FReport->Root()->FindObject(v);
        if (other && other != node) return fail(QStringLiteral("The name \"%1\" is already used").arg(v));
    } else if (name.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0) {
        v = v.trimmed();
        // An empty value unbinds the node. Any other value must name a known data set and is
        // stored as that data set's UserName.
        if (!v.isEmpty()) {
            TfrxDataSource* ds = FReport->FindDataSet(v);
            if (!ds) return fail(QStringLiteral("Unknown data set \"%1\"").arg(v));
            v = ds->UserName();
        }
    } else if (name.compare(QLatin1String("Font"), Qt::CaseInsensitive) == 0) {
        // The whole font is refused here; SetFontOnSelection sets its parts.
        return fail(QStringLiteral("The font is chosen in the font dialog"));
    } else {
        // Enumerations are looked up by the lowercase property name. The value matches
        // case-insensitively and is stored in the list's spelling. A property that has no list
        // keeps its text unchanged.
        const QStringList choices = frxEnumerations().value(name.toLower());
        if (!choices.isEmpty()) {
            const qsizetype i = choices.indexOf(QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(v.trimmed())),
                                                                   QRegularExpression::CaseInsensitiveOption));
            if (i < 0) return fail(QStringLiteral("%1 takes one of: %2").arg(name, choices.join(QStringLiteral(", "))));
            v = choices[i];
        }
    }
    // An unchanged value succeeds with no undo step. So does clearing a property that is not
    // there, which keeps an empty property from being added.
    if (node->HasProp(name) && node->Prop(name) == v) return true;
    if (!node->HasProp(name) && v.isEmpty()) return true;
    TEditScope edit(this);
    // The old geometry is read before SetProp so the shift below can use it. Example: a band at
    // top 100 going from height 40 to 60 moves the bands at 140 and below down by 20.
    const double oldHeight = node->PropFloat(QStringLiteral("Height"));
    const double oldBottom = node->PropFloat(QStringLiteral("Top")) + oldHeight;
    node->SetProp(name, v);
    if (frxIsBand(node) && name.compare(QLatin1String("Height"), Qt::CaseInsensitive) == 0)
        ShiftBandsBelow(frxPageOf(node), oldBottom, node->PropFloat(QStringLiteral("Height")) - oldHeight, node);
    if (name.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0) {
        TfrxDataSource* ds = v.isEmpty() ? nullptr : FReport->FindDataSet(v);
        if (!ds) {
            // DataSet follows DataSetName: it is removed on unbinding or when the data set has no
            // component name.
            node->RemoveProp(QStringLiteral("DataSet"));
        } else {
            if (!ds->ComponentName().isEmpty()) node->SetProp(QStringLiteral("DataSet"), ds->ComponentName());
            else node->RemoveProp(QStringLiteral("DataSet"));
            // The template lists the data sets it uses; a newly bound one joins that list.
            TfrxNode* root = FReport->Root();
            TfrxNode* list = root->FirstElement(QStringLiteral("Datasets"));
            // The Datasets list is created as the root's first child when it is missing.
            if (!list) list = root->AddElement(QStringLiteral("Datasets"), 0);
            bool listed = false;
            for (TfrxNode* item : list->Elements())
                if (item->Prop(QStringLiteral("DataSetName"), item->Prop(QStringLiteral("DataSet"))).compare(ds->UserName(), Qt::CaseInsensitive) == 0)
                    listed = true;
            if (!listed) {
                TfrxNode* item = list->AddElement(QStringLiteral("item"));
                if (!ds->ComponentName().isEmpty()) item->SetProp(QStringLiteral("DataSet"), ds->ComponentName());
                item->SetProp(QStringLiteral("DataSetName"), ds->UserName());
            }
        }
    }
    // Pages refill the page tabs and redo the layout; bands redo the layout; objects only repaint.
    if (frxIsPage(node)) {
        FillPageTabs();
        FCanvas->Relayout();
    } else if (frxIsBand(node)) {
        FCanvas->Relayout();
    }
    Refresh();
    return true;
}

bool TfrxDesigner::SetPropertyOnSelection(const QString& name, const QString& value, QString* error)
{
    QList<TfrxNode*> targets;
    // With nothing selected, the property goes to the current page.
    if (FSelection.isEmpty()) targets << CurrentPage();
    else if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) targets << Selected();
    else
        for (TfrxNode* n : FSelection)
            if (n == Selected() || frxListed(TfrxObjectInspector::PropertyNames(n), name)) targets << n;
    // The primary object decides: when it refuses the value, nothing changes.
    targets.removeAll(Selected());
    // The primary object is set first, so if it refuses the value the loop stops before any other
    // node is touched.
    if (Selected()) targets.prepend(Selected());
    // The whole selection changes in one undo step.
    TEditScope edit(this);
    for (TfrxNode* n : targets)
        if (n && !SetProperty(n, name, value, error)) return false;
    return true;
}

void TfrxDesigner::SetFontOnSelection(const QFont& font)
{
    QList<TfrxNode*> targets;
    // Only nodes whose inspector lists a Font property take the font.
    for (TfrxNode* n : FSelection)
        if (frxListed(TfrxObjectInspector::PropertyNames(n), QStringLiteral("Font"))) targets << n;
    if (targets.isEmpty()) return;
    TEditScope edit(this);
    // QFont gives a negative pointSizeF when it was set in pixels; 10 is used then.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // Style bits: bold 1, italic 2, underline 4, strikeout 8. Bold with underline gives 5.
    const int style = (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0) | (font.strikeOut() ? 8 : 0);
    for (TfrxNode* n : targets) {
        n->SetProp(QStringLiteral("Font.Name"), font.family());
        // A template that gives the height keeps it in step, for readers that go by it.
        if (n->HasProp(QStringLiteral("Font.Height")))
            n->SetProp(QStringLiteral("Font.Height"), QString::number(-std::llround(size * 96.0 / 72.0)));
        // Font.Size is written when the node already has it, or when it has no Font.Height, so a
        // template that uses only the height is not given a size.
        if (n->HasProp(QStringLiteral("Font.Size")) || !n->HasProp(QStringLiteral("Font.Height")))
            n->SetProp(QStringLiteral("Font.Size"), frxUnitText(size));
        n->SetProp(QStringLiteral("Font.Style"), QString::number(style));
    }
    Refresh();
}

// --- placing and arranging ----------------------------------------------------------------------------

void TfrxDesigner::SetBounds(TfrxNode* node, const QRectF& rect)
{
    // For a band, only Top and Height are taken from rect, because SetRect ignores the rest.
    if (!node) return;
    TEditScope edit(this);
    const bool band = frxIsBand(node);
    const QRectF old = frxOwnRect(node);
    SetRect(node, rect, band);
    if (band) {
        // A change in height shifts the bands below the band's old bottom; a change in top
        // restacks the bands by their tops.
        if (old.height() != rect.height()) ShiftBandsBelow(frxPageOf(node), old.bottom(), rect.height() - old.height(), node);
        if (old.top() != rect.top()) StackBands();
        FCanvas->Relayout();
    }
    Refresh();
}

void TfrxDesigner::MoveSelection(double dx, double dy)
{
    if (FSelection.isEmpty()) return;
    TEditScope edit(this);
    for (TfrxNode* n : FSelection) {
        QRectF r = frxOwnRect(n);
        const bool band = frxIsBand(n);
        // Bands only move up and down. Objects move both ways, clamped so they stay at or past 0.
        r.translate(band ? 0 : dx, dy);
        if (r.left() < 0) r.moveLeft(0);
        if (r.top() < 0) r.moveTop(0);
        SetRect(n, r, band);
        // Bands are restacked after each band moves, so later bands in the selection are read
        // after earlier ones have made way.
        if (band) StackBands();
    }
    FCanvas->Relayout();
    Refresh();
}

void TfrxDesigner::ResizeSelection(double dw, double dh)
{
    if (FSelection.isEmpty()) return;
    TEditScope edit(this);
    for (TfrxNode* n : FSelection) {
        const QRectF old = frxOwnRect(n);
        // Nothing shrinks below one grid cell, except lines, which may reach 0.
        const double minSize = ObjectKindOf(n->ClassName()) == TfrxObjectKind::okLine ? 0 : GridSize;
        QRectF r = old;
        r.setWidth(std::max(minSize, old.width() + dw));
        r.setHeight(std::max(minSize, old.height() + dh));
        SetRect(n, r, frxIsBand(n));
        // A band's change in height moves the bands under its old bottom by the same amount.
        if (frxIsBand(n)) ShiftBandsBelow(frxPageOf(n), old.bottom(), r.height() - old.height(), n);
    }
    FCanvas->Relayout();
    Refresh();
}

void TfrxDesigner::Align(TfrxAlign how)
{
    const QList<TfrxNode*> objs = SelectedObjects();
    const bool spacing = how == TfrxAlign::alSpaceHorz || how == TfrxAlign::alSpaceVert;
    // Aligning needs at least two objects; spacing needs at least three.
    if (objs.size() < (spacing ? 3 : 2)) {
        Status(spacing ? QStringLiteral("Select three objects or more to space them evenly")
                       : QStringLiteral("Select two objects or more to align them"));
        return;
    }
    // The reference is the primary selection when that is an object; otherwise it is the last
    // selected object.
    TfrxNode* ref = frxIsObject(Selected()) ? Selected() : objs.last();
    // Across: page positions (bands share the page's width); down: positions in each one's band.
    auto bandLeft = [this](const TfrxNode* o) { return FCanvas->BandRect(o->Parent()).left(); };
    auto absLeft = [&](const TfrxNode* o) { return bandLeft(o) + o->PropFloat(QStringLiteral("Left")); };
    auto setLeftAbs = [&](TfrxNode* o, double x) { o->SetProp(QStringLiteral("Left"), frxUnitText(std::max(0.0, x - bandLeft(o)))); };
    auto setTop = [](TfrxNode* o, double y) { o->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, y))); };
    // The reference's own rectangle, relative to its band; its top and bottom drive the vertical
    // cases.
    const QRectF r = frxOwnRect(ref);
    const double refLeft = absLeft(ref);
    TEditScope edit(this);
    switch (how) {
    case TfrxAlign::alLeft:
        for (TfrxNode* o : objs) setLeftAbs(o, refLeft);
        break;
    case TfrxAlign::alRight:
        // Right edges match: left = reference left + reference width − own width.
        for (TfrxNode* o : objs) setLeftAbs(o, refLeft + r.width() - o->PropFloat(QStringLiteral("Width")));
        break;
    case TfrxAlign::alHCenter:
        for (TfrxNode* o : objs) setLeftAbs(o, refLeft + (r.width() - o->PropFloat(QStringLiteral("Width"))) / 2);
        break;
    case TfrxAlign::alTop:
        for (TfrxNode* o : objs) setTop(o, r.top());
        break;
    case TfrxAlign::alBottom:
        for (TfrxNode* o : objs) setTop(o, r.bottom() - o->PropFloat(QStringLiteral("Height")));
        break;
    case TfrxAlign::alVCenter:
        for (TfrxNode* o : objs) setTop(o, r.top() + (r.height() - o->PropFloat(QStringLiteral("Height"))) / 2);
        break;
    case TfrxAlign::alSameWidth:
        for (TfrxNode* o : objs) o->SetProp(QStringLiteral("Width"), frxUnitText(r.width()));
        break;
    case TfrxAlign::alSameHeight:
        for (TfrxNode* o : objs) o->SetProp(QStringLiteral("Height"), frxUnitText(r.height()));
        break;
    case TfrxAlign::alSpaceHorz: {
        QList<TfrxNode*> sorted = objs;
        // Sorted by page left. The first left and the last right stay; the free width between them
        // is split evenly. Example: three objects 20 wide at 0, 30 and 100 span 0 to 120 with 60
        // of width, so the gap is 30 and the lefts become 0, 50 and 100.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const TfrxNode* a, const TfrxNode* b) { return absLeft(a) < absLeft(b); });
        double widths = 0;
        for (TfrxNode* o : sorted) widths += o->PropFloat(QStringLiteral("Width"));
        const double first = absLeft(sorted.first());
        const double last = absLeft(sorted.last()) + sorted.last()->PropFloat(QStringLiteral("Width"));
        const double gap = (last - first - widths) / (sorted.size() - 1);
        double x = first;
        for (TfrxNode* o : sorted) {
            setLeftAbs(o, x);
            x += o->PropFloat(QStringLiteral("Width")) + gap;
        }
        break;
    }
    case TfrxAlign::alSpaceVert: {
        QList<TfrxNode*> sorted = objs;
        // Uses each object's Top within its own band, even when the objects are in different
        // bands.
        std::stable_sort(sorted.begin(), sorted.end(), [](const TfrxNode* a, const TfrxNode* b) {
            return a->PropFloat(QStringLiteral("Top")) < b->PropFloat(QStringLiteral("Top"));
        });
        double heights = 0;
        for (TfrxNode* o : sorted) heights += o->PropFloat(QStringLiteral("Height"));
        const double first = sorted.first()->PropFloat(QStringLiteral("Top"));
        const double last = sorted.last()->PropFloat(QStringLiteral("Top")) + sorted.last()->PropFloat(QStringLiteral("Height"));
        const double gap = (last - first - heights) / (sorted.size() - 1);
        double y = first;
        for (TfrxNode* o : sorted) {
            setTop(o, y);
            y += o->PropFloat(QStringLiteral("Height")) + gap;
        }
        break;
    }
    }
    Refresh();
}

void TfrxDesigner::BringToFront()
{
    const QList<TfrxNode*> objs = SelectedObjects();
    if (objs.isEmpty()) return;
    TEditScope edit(this);
    // In their present order, so that several keep their stacking among themselves.
    QList<TfrxNode*> ordered = objs;
    // Objects that share a parent are sorted by their index in it. Each one is then moved to the
    // end of its parent's children, so the one that was highest ends up last, drawn on top.
    std::stable_sort(ordered.begin(), ordered.end(), [](const TfrxNode* a, const TfrxNode* b) {
        return a->Parent() == b->Parent() && a->Parent()->IndexOf(a) < b->Parent()->IndexOf(b);
    });
    for (TfrxNode* o : ordered) {
        TfrxNode* parent = o->Parent();
        parent->AddChild(parent->TakeChild(o));
    }
    Refresh();
}

void TfrxDesigner::SendToBack()
{
    const QList<TfrxNode*> objs = SelectedObjects();
    if (objs.isEmpty()) return;
    TEditScope edit(this);
    QList<TfrxNode*> ordered = objs;
    // Sorted by descending index. Each one goes before its parent's first element child, so the
    // one that was lowest ends up first. Children that are not elements keep their place ahead of
    // it.
    std::stable_sort(ordered.begin(), ordered.end(), [](const TfrxNode* a, const TfrxNode* b) {
        return a->Parent() == b->Parent() && a->Parent()->IndexOf(a) > b->Parent()->IndexOf(b);
    });
    for (TfrxNode* o : ordered) {
        TfrxNode* parent = o->Parent();
        std::unique_ptr<TfrxNode> taken = parent->TakeChild(o);
        // When the parent has no element children, the object is appended.
        int first = parent->ChildCount();
        for (int i = 0; i < parent->ChildCount(); ++i)
            if (parent->Child(i)->IsElement()) {
                first = i;
                break;
            }
        parent->AddChild(std::move(taken), first);
    }
    Refresh();
}

void TfrxDesigner::MoveToBand(TfrxNode* obj, TfrxNode* band, const QPointF& pos)
{
    if (!frxIsObject(obj) || !frxIsBand(band) || !obj->Parent()) return;
    TEditScope edit(this);
    // The object changes parent only when the band differs. The position is taken as relative to
    // the new band and kept non-negative.
    if (obj->Parent() != band) band->AddChild(obj->Parent()->TakeChild(obj));
    obj->SetProp(QStringLiteral("Left"), frxUnitText(std::max(0.0, pos.x())));
    obj->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, pos.y())));
    // An object moved onto a page that is not shown leaves the selection.
    if (frxPageOf(band) != CurrentPage()) FSelection.removeAll(obj);
    Refresh();
}

void TfrxDesigner::DeleteSelected()
{
    if (FSelection.isEmpty()) return;
    TEditScope edit(this);
    const QList<TfrxNode*> nodes = FSelection;
    // The selection is copied and cleared first, so nothing refers to the nodes while they are
    // removed.
    FSelection.clear();
    FInspector->ShowNode(nullptr);
    for (TfrxNode* node : nodes) {
        // Skips nodes already taken out of the tree.
        if (!node->Parent()) continue;
        if (frxIsBand(node)) {
            // The bands below close the gap.
            const QList<TfrxNode*> sorted = SortedBands();
            const qsizetype i = sorted.indexOf(node);
            const double top = node->PropFloat(QStringLiteral("Top"));
            TfrxNode* page = node->Parent();
            node->Parent()->TakeChild(node);
            if (i >= 0 && i + 1 < sorted.size()) {
                const double next = sorted[i + 1]->PropFloat(QStringLiteral("Top"));
                ShiftBandsBelow(page, next, top - next, nullptr);
            }
            // FLastBand is cleared so PasteBand never offers a band that has been removed.
            if (FLastBand == node) FLastBand = nullptr;
        } else {
            node->Parent()->TakeChild(node);
        }
    }
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(nullptr);
}

// --- clipboard -----------------------------------------------------------------------------------------

void TfrxDesigner::CopySelection()
{
    // Only objects are copied, never bands.
    const QList<TfrxNode*> objs = SelectedObjects();
    if (objs.isEmpty()) {
        Status(QStringLiteral("Select the objects to copy"));
        return;
    }
    TfrxDocument doc;
    doc.Reset(QStringLiteral("TfrxClipboard"));
    // Clones go into a document whose root is TfrxClipboard, serialised under frxObjectsMimeType.
    // The clipboard takes ownership of the QMimeData.
    for (TfrxNode* o : objs) doc.Root()->AddChild(o->Clone());
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(frxObjectsMimeType), doc.SaveToData());
    QApplication::clipboard()->setMimeData(mime);
    UpdateActions();
}

void TfrxDesigner::CutSelection()
{
    if (SelectedObjects().isEmpty()) return;
    // The copy is made before the edit scope opens. The selection is then narrowed to objects, so
    // selected bands are not deleted.
    CopySelection();
    TEditScope edit(this);
    FSelection = SelectedObjects();
    DeleteSelected();
}

TfrxNode* TfrxDesigner::PasteBand() const
{
    // The paste goes to the selected band, or the band of the selected object, then the last band
    // used if it is still on the page, else the topmost band.
    if (TfrxNode* sel = Selected()) {
        if (frxIsBand(sel)) return sel;
        if (frxIsBand(sel->Parent())) return sel->Parent();
    }
    const QList<TfrxNode*> bands = SortedBands();
    if (FLastBand && bands.contains(FLastBand)) return FLastBand;
    return bands.isEmpty() ? nullptr : bands.first();
}

bool TfrxDesigner::CanPaste() const
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // Pasting needs both report objects on the clipboard and a band to take them.
    return mime && mime->hasFormat(QString::fromLatin1(frxObjectsMimeType)) && PasteBand();
}

QList<TfrxNode*> TfrxDesigner::Paste()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(QString::fromLatin1(frxObjectsMimeType))) {
        Status(QStringLiteral("The clipboard holds no report objects"));
        return {};
    }
    TfrxNode* band = PasteBand();
    if (!band) {
        Status(QStringLiteral("Insert a band to paste into"));
        return {};
    }
    // A paste keeps the objects' positions when they fit the band.
    return PasteNodes(mime->data(QString::fromLatin1(frxObjectsMimeType)), band, true);
}

QList<TfrxNode*> TfrxDesigner::DuplicateSelection()
{
    const QList<TfrxNode*> objs = SelectedObjects();
    if (objs.isEmpty()) return {};
    TEditScope edit(this);
    // Each band's objects are copied into that band, beside themselves.
    QList<TfrxNode*> bands;
    for (TfrxNode* o : objs)
        if (!bands.contains(o->Parent())) bands << o->Parent();
    QList<TfrxNode*> made;
    for (TfrxNode* band : bands) {
        TfrxDocument doc;
        doc.Reset(QStringLiteral("TfrxClipboard"));
        for (TfrxNode* o : objs)
            if (o->Parent() == band) doc.Root()->AddChild(o->Clone());
        // keepPlace is false here, so FreePlace moves each copy group next to its originals.
        made << PasteNodes(doc.SaveToData(), band, false);
    }
    FSelection = made;
    Refresh();
    emit SelectionChanged(Selected());
    return made;
}

QList<TfrxNode*> TfrxDesigner::PasteNodes(const QByteArray& data, TfrxNode* band, bool keepPlace)
{
    TfrxDocument doc;
    try {
        // Data that does not load is reported in the status line and nothing is pasted.
        doc.LoadFromData(data);
    } catch (const Exception& e) {
        Status(e.Message());
        return {};
    }
    QList<TfrxNode*> elements;
    // Only object elements from the root are pasted; anything else is skipped.
    for (TfrxNode* e : doc.Root()->Elements())
        if (frxIsObject(e)) elements << e;
    if (elements.isEmpty()) return {};
    TEditScope edit(this);
    QRectF group;
    // The bounding box of all the pasted objects, with lines given a little room.
    for (TfrxNode* e : elements) group = group.isNull() ? Solid(frxOwnRect(e)) : group.united(Solid(frxOwnRect(e)));
    // The objects keep their positions only when asked to, when the whole group fits the band, and
    // when it overlaps no object already there.
    bool free = keepPlace && group.right() <= BandWidth(band, frxPageOf(band)) + 0.01 && group.bottom() <= band->PropFloat(QStringLiteral("Height")) + 0.01;
    for (TfrxNode* o : band->Elements())
        for (TfrxNode* e : elements)
            if (free && frxIsObject(o) && Solid(frxOwnRect(o)).intersects(Solid(frxOwnRect(e)))) free = false;
    QPointF offset;
    // Otherwise the whole group moves by one offset, to a free place for the group's size, so the
    // objects keep their layout among themselves.
    if (!free) offset = FreePlace(band, group.size(), group.topLeft()) - group.topLeft();
    QList<TfrxNode*> made;
    for (TfrxNode* e : elements) {
        std::unique_ptr<TfrxNode> copy = e->Clone();
        // Names are unique in a report: copies of named objects take new ones.
        copy->ForEachElement([this](TfrxNode* n) {
            // A copy is renamed only when its name is already in the report. Each copy is added
            // before the next one is checked, so two pasted copies never share a name.
            if (!n->ObjName().isEmpty() && FReport->Root()->FindObject(n->ObjName())) n->SetProp(QStringLiteral("Name"), UniqueName(n->ClassName()));
        });
        const QRectF r = frxOwnRect(copy.get());
        copy->SetProp(QStringLiteral("Left"), frxUnitText(std::max(0.0, r.left() + offset.x())));
        copy->SetProp(QStringLiteral("Top"), frxUnitText(std::max(0.0, r.top() + offset.y())));
        made << band->AddChild(std::move(copy));
    }
    // The pasted objects are selected only when the band is on the page shown.
    if (frxPageOf(band) == CurrentPage()) FSelection = made;
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(Selected());
    return made;
}

// --- page setup -------------------------------------------------------------------------------------

TfrxPageSetup TfrxDesigner::PageSetupOf(const TfrxNode* page) const
{
    TfrxPageSetup s;
    // A null page gives a default-built TfrxPageSetup.
    if (!page) return s;
    TfrxReportPage v;
    v.Read(page);
    s.PaperWidth = v.PaperWidth;
    s.PaperHeight = v.PaperHeight;
    s.Landscape = v.Landscape();
    s.LeftMargin = v.LeftMargin;
    s.RightMargin = v.RightMargin;
    s.TopMargin = v.TopMargin;
    s.BottomMargin = v.BottomMargin;
    // PaperSize is read as stored, and is 256 when the page has none.
    s.PaperSize = page->PropInt(QStringLiteral("PaperSize"), 256);
    return s;
}

void TfrxDesigner::SetPageSetup(TfrxNode* page, const TfrxPageSetup& s)
{
    // A null page or a paper size that is not positive is ignored, with no undo step.
    if (!page || s.PaperWidth <= 0 || s.PaperHeight <= 0) return;
    const TfrxPageSetup old = PageSetupOf(page);
    // The printable widths before and after, used to find the bands that spanned the page.
    const double oldWidth = (old.PaperWidth - old.LeftMargin - old.RightMargin) * fr_mm;
    const double newWidth = (s.PaperWidth - s.LeftMargin - s.RightMargin) * fr_mm;
    TEditScope edit(this);
    page->SetProp(QStringLiteral("PaperWidth"), frxUnitText(s.PaperWidth));
    page->SetProp(QStringLiteral("PaperHeight"), frxUnitText(s.PaperHeight));
    page->SetProp(QStringLiteral("PaperSize"), QString::number(s.PaperSize));
    page->SetProp(QStringLiteral("Orientation"), s.Landscape ? QStringLiteral("poLandscape") : QStringLiteral("poPortrait"));
    page->SetProp(QStringLiteral("LeftMargin"), frxUnitText(s.LeftMargin));
    page->SetProp(QStringLiteral("RightMargin"), frxUnitText(s.RightMargin));
    page->SetProp(QStringLiteral("TopMargin"), frxUnitText(s.TopMargin));
    page->SetProp(QStringLiteral("BottomMargin"), frxUnitText(s.BottomMargin));
    // Bands that spanned the printable width keep spanning it.
    for (TfrxNode* b : page->Elements())
        if (frxIsBand(b) && (!b->HasProp(QStringLiteral("Width")) || std::abs(b->PropFloat(QStringLiteral("Width")) - oldWidth) < 1))
            b->SetProp(QStringLiteral("Width"), frxUnitText(newWidth));
    FillPageTabs();
    FCanvas->Relayout();
    Refresh();
}

// Renames a data set across the whole template and returns how many attribute values changed. An
// empty name or a report without a root gives 0.
int frxRenameDataSet(TfrxReport& report, const QString& oldName, const QString& newName)
{
    if (oldName.isEmpty() || newName.isEmpty() || !report.Root()) return 0;
    // A reference is the name followed by ."field": [Old."Field"], <Old."Field">, SUM(<Old."X">).
    const QRegularExpression reference(QStringLiteral("(?<![A-Za-z0-9_])%1(?=\\s*\\.\\s*\")").arg(QRegularExpression::escape(oldName)),
                                       QRegularExpression::CaseInsensitiveOption);
    // A DataSet attribute may hold either the data set's name or its component name with the FRX_
    // prefix; each is renamed in its own form.
    const QString oldComponent = QStringLiteral("FRX_") + oldName;
    int changed = 0;
    report.Root()->ForEachElement([&](TfrxNode* node) {
        for (TfrxNode::TAttribute& attribute : node->Attributes()) {
            QString value = attribute.second;
            if (attribute.first.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0) {
                if (value.trimmed().compare(oldName, Qt::CaseInsensitive) == 0) value = newName;
            } else if (attribute.first.compare(QLatin1String("DataSet"), Qt::CaseInsensitive) == 0) {
                if (value.trimmed().compare(oldName, Qt::CaseInsensitive) == 0) value = newName;
                else if (value.trimmed().compare(oldComponent, Qt::CaseInsensitive) == 0) value = QStringLiteral("FRX_") + newName;
            } else if (value.contains(oldName, Qt::CaseInsensitive)) {
                value.replace(reference, newName);
            }
            // An attribute is counted only when its value actually changed.
            if (value != attribute.second) {
                attribute.second = value;
                ++changed;
            }
        }
    });
    return changed;
}
