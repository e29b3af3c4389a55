// Lays a template's bands out over the bound data sets into prepared pages. A run reads the
// template into items once and compiles the script and the memo texts once; each pass lays out a
// fresh copy of those items, so script changes of one pass do not reach the next.
#include "platform/report/EngineCore.h"
#include "platform/report/LeftOut.h"

#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/core/ProgramEnding.h"

#include <cmath>

namespace {

constexpr double kEps = 0.01;

int DataLevel(TfrxBandKind k) { return k == TfrxBandKind::bkMasterData ? 0 : k == TfrxBandKind::bkDetailData ? 1 : 2; }

}  // namespace

// --- structure -----------------------------------------------------------------------------------------

void TfrxEngine::Collect(TfrxReportPage* page)
{
    QList<TfrxBand*> bands;
    // What is left out is told naming each object, once per template.
    QStringList outside;
    for (const auto& child : page->Children()) {
        auto* band = dynamic_cast<TfrxBand*>(child.get());
        if (!band) {
            if (dynamic_cast<TfrxView*>(child.get()))
                outside << frxObjectTitle(*child);
            else
                R.LogOnce(QStringLiteral("band:") + frxObjectTitle(*child),
                          QStringLiteral("%1: band class not printed by this engine (kept in the template)").arg(frxObjectTitle(*child)));
            continue;
        }
        if (band->Kind == TfrxBandKind::bkOtherBand) {
            R.LogOnce(QStringLiteral("band:") + frxObjectTitle(*band),
                      QStringLiteral("%1: band class not printed by this engine (kept in the template)").arg(frxObjectTitle(*band)));
            continue;
        }
        for (const auto& obj : band->Children())
            if (!dynamic_cast<TfrxView*>(obj.get()))
                R.LogOnce(QStringLiteral("object:") + frxObjectTitle(*obj),
                          QStringLiteral("%1: object class not drawn by this engine (kept in the template)").arg(frxObjectTitle(*obj)));
        bands.append(band);
    }
    if (!outside.isEmpty())
        R.LogOnce(QStringLiteral("outside:") + frxObjectTitle(*page),
                  QStringLiteral("%1: objects outside any band are not printed: %2").arg(frxObjectTitle(*page), outside.join(QStringLiteral(", "))));
    std::stable_sort(bands.begin(), bands.end(), [](TfrxBand* a, TfrxBand* b) { return a->Top < b->Top; });
    TfrxBand* pendingHeader = nullptr;
    QList<TfrxGroupHeader*> pendingGroups;
    QList<TDataBand*> open;  // data bands whose footers may still follow, outermost first
    TDataBand* lastByLevel[3] = {nullptr, nullptr, nullptr};
    for (TfrxBand* b : bands) {
        switch (b->Kind) {
        case TfrxBandKind::bkHeader: pendingHeader = b; break;
        case TfrxBandKind::bkGroupHeader: pendingGroups.append(static_cast<TfrxGroupHeader*>(b)); break;
        case TfrxBandKind::bkMasterData:
        case TfrxBandKind::bkDetailData:
        case TfrxBandKind::bkSubdetailData: {
            auto* band = static_cast<TfrxDataBand*>(b);
            auto d = std::make_unique<TDataBand>();
            d->Band = band;
            if (!band->DataSetName.isEmpty() || !band->DataSet.isEmpty()) {
                const QString name = band->DataSetName.isEmpty() ? band->DataSet : band->DataSetName;
                d->DataSet = R.FindDataSet(name);
                if (!d->DataSet && !band->DataSet.isEmpty()) d->DataSet = R.FindDataSet(band->DataSet);
                if (!d->DataSet) throw EfrxError(QStringLiteral("%1: data set \"%2\" is not bound to the report").arg(band->Name, name));
            }
            d->Header = pendingHeader;
            d->GroupHeaders = pendingGroups;
            for (int i = 0; i < pendingGroups.size(); ++i) d->GroupFooters.append(nullptr);
            pendingHeader = nullptr;
            pendingGroups.clear();
            const int level = DataLevel(band->Kind);
            // Bands of this level or deeper that are still open are finished now.
            while (!open.isEmpty() && DataLevel(open.last()->Band->Kind) >= level) open.removeLast();
            if (level > 0 && lastByLevel[level - 1]) lastByLevel[level - 1]->Details.append(d.get());
            else if (level > 0) throw EfrxError(QStringLiteral("%1: a detail band needs a master band above it").arg(band->Name));
            lastByLevel[level] = d.get();
            open.append(d.get());
            DataBands.push_back(std::move(d));
            break;
        }
        case TfrxBandKind::bkGroupFooter: {
            // Pairs with the innermost group header of the open bands that has none yet.
            bool placed = false;
            for (int i = open.size() - 1; i >= 0 && !placed; --i) {
                TDataBand* d = open[i];
                for (int g = d->GroupHeaders.size() - 1; g >= 0; --g)
                    if (!d->GroupFooters[g]) {
                        d->GroupFooters[g] = b;
                        placed = true;
                        break;
                    }
            }
            if (!placed) R.LogOnce(b->Name + QStringLiteral("@gf"), QStringLiteral("%1: group footer without a group header").arg(b->Name));
            break;
        }
        case TfrxBandKind::bkFooter:
            if (!open.isEmpty()) {
                open.last()->Footer = b;
                open.removeLast();
            }
            break;
        default: break;
        }
    }
}

void TfrxEngine::RegisterAggregates(TfrxReportPage* page, TfrxBand* firstMaster)
{
    static const QStringList names = {"sum", "count", "avg", "min", "max"};
    for (const auto& child : page->Children()) {
        auto* band = dynamic_cast<TfrxBand*>(child.get());
        if (!band) continue;
        // The data band an aggregate runs over when the call names none.
        TfrxBand* defaultData = IsDataBand(band->Kind) ? band : nullptr;
        for (const auto& d : DataBands) {
            bool owned = d->Footer == band || d->GroupFooters.contains(band) || d->Header == band;
            for (TfrxGroupHeader* g : d->GroupHeaders) owned = owned || g == band;
            if (owned) defaultData = d->Band;
        }
        if (!defaultData) defaultData = firstMaster;
        for (const auto& obj : band->Children()) {
            auto* memo = dynamic_cast<TfrxMemoView*>(obj.get());
            if (!memo || !memo->Compiled) continue;
            // Each memo has its own compiled text, so each band's aggregate is its own even when
            // its text is the same as another band's.
            for (const auto& seg : memo->Compiled->Segments) {
                if (!seg.IsExpr) continue;
                TfsScript::ForEachCall(seg.Expr, names, [&](const TfsNode* call, const QString& name, const QList<TfsExpr>& args) {
                    auto a = std::make_unique<TAggregate>();
                    a->Func = name;
                    a->OwnerBand = band;
                    a->DataBand = defaultData;
                    int bandArg = 1;
                    if (name == QLatin1String("count")) bandArg = 0;
                    else a->ValueExpr = args.value(0);
                    if (args.size() > bandArg) {
                        // The band argument names the data band the aggregate runs over.
                        TfsValue v;
                        try {
                            v = S.EvaluateValue(args[bandArg]);
                        } catch (const Exception&) {
                        }
                        if (auto* o = dynamic_cast<TfrxItemObject*>(v.Obj))
                            if (auto* b = dynamic_cast<TfrxBand*>(o->Item())) a->DataBand = b;
                    }
                    if (args.size() > bandArg + 1) {
                        try {
                            a->Flags = static_cast<int>(S.Evaluate(args[bandArg + 1]).ToInt64());
                        } catch (const Exception&) {
                        }
                    }
                    AggByCall.insert(call, a.get());
                    if (a->DataBand) AggByDataBand.insert(a->DataBand, a.get());
                    AggByOwner.insert(band, a.get());
                    Aggregates.push_back(std::move(a));
                });
            }
        }
    }
}

// --- pages and bands -----------------------------------------------------------------------------------

void TfrxEngine::NewPage(bool first)
{
    Pages.append(TfrxPreparedPage());
    CurPage = &Pages.last();
    CurPage->Width = Page->WidthUnits();
    CurPage->Height = Page->HeightUnits();
    CurPage->WidthMm = Page->PaperWidth;
    CurPage->HeightMm = Page->PaperHeight;
    CurPage->Landscape = Page->Landscape();
    ++PageNo;
    CurY = ContentTop = Page->TopMargin * fr_mm;
    PageBottom = Page->HeightUnits() - Page->BottomMargin * fr_mm;
    FirstOfPage = first;
    if (FooterPrints()) PageBottom -= PageFooter->Height;
    // Nothing fits on such a page: every band would get a page of its own.
    if (!(PageBottom - ContentTop > kEps)) {
        QString footer;
        if (FooterPrints()) footer = QStringLiteral(", page footer %1 mm").arg(frxFloatText(std::round(PageFooter->Height / fr_mm * 10) / 10));
        throw EfrxError(QStringLiteral("%1: the page has no room to print on (paper height %2 mm, top margin %3 mm, bottom margin %4 mm%5)")
                            .arg(Page->Name, frxFloatText(Page->PaperHeight), frxFloatText(Page->TopMargin), frxFloatText(Page->BottomMargin), footer));
    }
    // Nor on a page without width: everything would stand outside it.
    if (!(Page->WidthUnits() - (Page->LeftMargin + Page->RightMargin) * fr_mm > kEps))
        throw EfrxError(QStringLiteral("%1: the page has no room to print on (paper width %2 mm, left margin %3 mm, right margin %4 mm)")
                            .arg(Page->Name, frxFloatText(Page->PaperWidth), frxFloatText(Page->LeftMargin), frxFloatText(Page->RightMargin)));
    BodyTop = FreshTop = CurY;
    RunEvent(Page, Page->OnBeforePrint, "OnBeforePrint");
    const int pageIndex = static_cast<int>(Pages.size());
    const bool outerStart = InPageStart;
    InPageStart = true;
    const auto restore = Finally([this, outerStart] { InPageStart = outerStart; });
    TfrxBand* title = nullptr;
    if (first)
        for (const auto& c : Page->Children())
            if (auto* b = dynamic_cast<TfrxBand*>(c.get()); b && b->Kind == TfrxBandKind::bkReportTitle) title = b;
    double titleHeight = 0;
    // A title taller than the page continued on the next one, whose own start printed its bands.
    auto showTitle = [&] {
        const double top = CurY;
        ShowBand(title);
        titleHeight = CurY - top;
        return static_cast<int>(Pages.size()) == pageIndex;
    };
    if (title && Page->TitleBeforeHeader && !showTitle()) return;
    if (PageHeader && (!first || PageHeader->PrintOnFirstPage)) ShowBand(PageHeader);
    if (title && !Page->TitleBeforeHeader && !showTitle()) return;
    if (!first)
        for (TfrxBand* h : QList<TfrxBand*>(ReprintHeaders)) ShowBand(h);
    BodyTop = CurY;
    FreshTop = CurY - titleHeight;
}

void TfrxEngine::NewPageFromScript()
{
    // The script's main block and OnStartReport run before the report has begun a page: there is
    // none to end yet.
    if (!CurPage) throw EfsScriptError(QStringLiteral("Engine.NewPage: no page has begun yet"));
    EndPage();
    NewPage(false);
}

bool TfrxEngine::FooterPrints() const
{
    return PageFooter && PageFooter->Visible && (!FirstOfPage || PageFooter->PrintOnFirstPage);
}

void TfrxEngine::EndPage()
{
    if (PageFooter && (!FirstOfPage || PageFooter->PrintOnFirstPage)) {
        InPageFooter = true;
        CurY = Page->HeightUnits() - Page->BottomMargin * fr_mm - PageFooter->Height;
        ShowBand(PageFooter);
        InPageFooter = false;
    } else if (PageFooter) {
        // Not printed on this page: its totals start again on the next one all the same.
        for (auto it = AggByOwner.constFind(PageFooter); it != AggByOwner.constEnd() && it.key() == PageFooter; ++it)
            if (!((*it)->Flags & 2)) (*it)->Reset();
    }
    RunEvent(Page, Page->OnAfterPrint, "OnAfterPrint");
    if (R.OnProgress) R.OnProgress(PageNo);
}

QList<TAggregateState> TfrxEngine::SaveAggregates(TfrxBand* band) const
{
    QList<TAggregateState> states;
    for (auto it = AggByDataBand.constFind(band); it != AggByDataBand.constEnd() && it.key() == band; ++it)
        states.append({*it, (*it)->Sum, (*it)->Count, (*it)->MinV, (*it)->MaxV});
    return states;
}

void TfrxEngine::Accumulate(TfrxBand* band, bool visible)
{
    // Aggregates count the data rows as they are shown (invisible ones only when asked to).
    for (auto it = AggByDataBand.constFind(band); it != AggByDataBand.constEnd() && it.key() == band; ++it) {
        TAggregate* a = *it;
        if (!visible && !(a->Flags & 1)) continue;
        if (!a->ValueExpr) {
            ++a->Count;
            continue;
        }
        Variant v;
        try {
            v = S.Evaluate(a->ValueExpr);
        } catch (const Exception& e) {
            throw EfsScriptError(QStringLiteral("%1: %2").arg(band->Name, e.Message()));
        }
        if (v.IsNullOrEmpty()) continue;
        if (a->Func != QLatin1String("min") && a->Func != QLatin1String("max")) {
            long double d;
            if (v.IsString()) {
                if (!TryStrToFloat(v.RawString(), d) && !TryStrToFloat(v.RawString(), d, TFormatSettings::Invariant()))
                    throw EfsScriptError(QStringLiteral("%1: '%2' is not a number in %3").arg(band->Name, v.RawString(), a->Func.toUpper()));
            } else {
                d = v.ToExtended();
            }
            a->Sum += d;
        } else {
            if (a->Count == 0 || fsvar::Compare(v, a->MinV) < 0) a->MinV = v;
            if (a->Count == 0 || fsvar::Compare(v, a->MaxV) > 0) a->MaxV = v;
        }
        ++a->Count;
    }
}

void TfrxEngine::RestoreAggregates(const QList<TAggregateState>& states)
{
    for (const TAggregateState& s : states) {
        s.Agg->Sum = s.Sum;
        s.Agg->Count = s.Count;
        s.Agg->MinV = s.MinV;
        s.Agg->MaxV = s.MaxV;
    }
}

void TfrxEngine::CheckCancel()
{
    if (!Cancelled && ProgramEnding()) Cancelled = true;
    if (!Cancelled && R.OnCheckCancel) {
        // The owner is asked every few milliseconds, not for every band or statement.
        if (!CheckClock.isValid()) CheckClock.start();
        const qint64 now = CheckClock.elapsed();
        if (now - LastCheck >= 20) {
            LastCheck = now;
            if (R.OnCheckCancel()) Cancelled = true;
        }
    }
    if (Cancelled) throw EfsCancelled(ProgramEnding() ? QStringLiteral("Preparing the report was stopped: the program is ending")
                                                      : QStringLiteral("Preparing the report was cancelled"));
}

void TfrxEngine::BreakPage()
{
    if (Keep) throw TKeepBreak{Keep};
    EndPage();
    NewPage(false);
}

void TfrxEngine::ShowBand(TfrxBand* band)
{
    if (ShowOne(band)) ShowChildren(band);
}

void TfrxEngine::ShowChildren(TfrxBand* band)
{
    // A chain that comes back to a band it passed (a damaged or hand-edited template) would print
    // without end. A band naming itself has always been left alone.
    QList<TfrxBand*> chain{band};
    for (TfrxBand* b = band; !b->Child.isEmpty();) {
        auto* c = dynamic_cast<TfrxBand*>(Components.value(b->Child.toLower()));
        if (!c || c == b) return;
        if (chain.contains(c)) {
            QStringList names;
            for (TfrxBand* x : chain.mid(chain.indexOf(c))) names << x->Name;
            names << c->Name;
            throw EfrxError(QStringLiteral("%1: its child bands form a cycle (%2)").arg(band->Name, names.join(QLatin1String(" -> "))));
        }
        chain.append(c);
        if (!ShowOne(c)) return;
        b = c;
    }
}

bool TfrxEngine::ShowOne(TfrxBand* band)
{
    CheckCancel();
    RunEvent(band, band->OnBeforePrint, "OnBeforePrint");
    const bool visible = band->Visible;
    const TfrxBandKind kind = band->Kind;
    const bool pageBand = kind == TfrxBandKind::bkPageHeader || kind == TfrxBandKind::bkPageFooter;
    // Title, page header and reprinted headers alone are no content to leave the page for.
    if (visible && !pageBand && !InPageFooter && !InPageStart && band->StartNewPage && CurY > BodyTop + kEps) BreakPage();
    // A row counts on the page where it prints: when it moves to the next page, the totals of
    // this page's footer are taken without it.
    const QList<TAggregateState> before = SaveAggregates(band);
    Accumulate(band, visible);
    if (!visible) return false;
    QList<std::shared_ptr<TfrxPreparedObject>> objs;
    double h = RenderBand(band, objs);
    // Page-level bands neither move nor start pages (a reprinted header would print again and
    // again); only a title taller than the page continues on the next one.
    if (!InPageFooter && kind != TfrxBandKind::bkPageHeader && (!InPageStart || kind == TfrxBandKind::bkReportTitle)) {
        if (CurY + h > PageBottom + kEps && !band->AllowSplit && !InPageStart && CurY > FreshTop + kEps) {
            RestoreAggregates(before);
            BreakPage();
            Accumulate(band, true);
            // Page-dependent texts of this band are worked out again on the new page.
            objs.clear();
            h = RenderBand(band, objs);
        }
        // A band that may split, or that is taller than a whole page, continues on the next pages.
        if (CurY + h > PageBottom + kEps) h = SplitBand(band, objs, h, before);
    }
    Place(band, objs, h);
    RunEvent(band, band->OnAfterPrint, "OnAfterPrint");
    for (auto it = AggByOwner.constFind(band); it != AggByOwner.constEnd() && it.key() == band; ++it)
        if (!((*it)->Flags & 2) && !IsDataBand(kind) && kind != TfrxBandKind::bkReportSummary) (*it)->Reset();
    return true;
}

void TfrxEngine::Place(TfrxBand* band, const QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height)
{
    const double x0 = Page->LeftMargin * fr_mm + band->Left;
    for (const auto& o : objs) {
        o->Rect.translate(x0, CurY);
        CurPage->Objects.append(o);
    }
    CurY += height;
}

double TfrxEngine::SplitBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& objs, double height,
                             const QList<TAggregateState>& before)
{
    // A band taller than thousands of pages is a damaged size: it would fill the memory with pages.
    constexpr int kMaxPagesOfABand = 10000;
    const double whole = height;
    for (int part = 0;; ++part) {
        CheckCancel();
        const double avail = PageBottom - CurY;
        if (height <= avail + kEps) return height;
        if (part > kMaxPagesOfABand)
            throw EfrxError(QStringLiteral("%1: the band continues over more than %2 pages (%3 mm high)")
                                .arg(band->Name)
                                .arg(kMaxPagesOfABand)
                                .arg(frxFloatText(std::round(whole / fr_mm))));
        // On a page that has nothing more to give, what does not fit is cut at its bottom.
        const bool lastChance = part > 0 || CurY <= FreshTop + kEps;
        if (avail <= kEps && lastChance) return height;
        QList<std::shared_ptr<TfrxPreparedObject>> here, rest;
        struct TPush {
            double OldBottom, Left, Right, Push;
        };
        QList<TPush> pushes;
        for (const auto& o : objs) {
            const QRectF r = o->Rect;
            if (r.bottom() <= avail + kEps) {
                here.append(o);
                continue;
            }
            if (r.top() >= avail - kEps) {
                o->Rect.translate(0, -avail);
                rest.append(o);
                continue;
            }
            std::shared_ptr<TfrxPreparedObject> tail;
            if (o->SplitAt(avail - r.top(), tail)) {
                here.append(o);
                if (tail) {
                    tail->Rect.moveTop(0);
                    rest.append(tail);
                    pushes.append({r.bottom() - avail, r.left(), r.right(), tail->Rect.bottom() - (r.bottom() - avail)});
                }
            } else if (lastChance) {
                o->Rect.setHeight(avail - r.top());
                here.append(o);
            } else {
                // Kept whole on the next page.
                o->Rect.moveTop(0);
                rest.append(o);
                pushes.append({r.bottom() - avail, r.left(), r.right(), o->Rect.bottom() - (r.bottom() - avail)});
            }
        }
        if (part == 0 && here.isEmpty() && !InPageStart) {
            // Nothing of the band prints here: it moves whole, and its row counts on the page it
            // prints on, as for a band that may not split. Its texts are worked out there again.
            RestoreAggregates(before);
            BreakPage();
            Accumulate(band, true);
            objs.clear();
            height = RenderBand(band, objs);
            continue;
        }
        // What stood below a part that now starts higher up or grew moves down with it.
        double restHeight = std::max(0.0, height - avail);
        for (const auto& o : rest) {
            double shift = 0;
            for (const TPush& p : pushes)
                if (p.Push > kEps && o->Rect.top() >= p.OldBottom - kEps && o->Rect.left() < p.Right && p.Left < o->Rect.right())
                    shift = std::max(shift, p.Push);
            o->Rect.translate(0, shift);
            restHeight = std::max(restHeight, o->Rect.bottom());
        }
        Place(band, here, avail);
        BreakPage();
        objs = rest;
        height = restHeight;
    }
}

double TfrxEngine::RenderBand(TfrxBand* band, QList<std::shared_ptr<TfrxPreparedObject>>& out)
{
    struct TPlaced {
        TfrxPreparedObject* Obj;
        double Top, Bottom, Left, Right, Grow;
        int Mode;
    };
    QList<TPlaced> placed;
    for (const auto& child : band->Children()) {
        auto* view = dynamic_cast<TfrxView*>(child.get());
        if (!view) continue;
        // Script changes made while this object prints are undone afterwards.
        TfrxComponent* const outerObject = CurrentObject;
        std::unique_ptr<TfrxComponent> outerSaved = std::move(CurrentSaved);
        CurrentObject = view;
        const auto restore = Finally([&] {
            if (CurrentSaved) view->Assign(*CurrentSaved);
            CurrentSaved = std::move(outerSaved);
            CurrentObject = outerObject;
        });
        RunEvent(view, view->OnBeforePrint, "OnBeforePrint");
        if (view->Visible) {
            MemoValue = Variant();
            std::shared_ptr<TfrxPreparedObject> o = view->Prepare(*this, view->Bounds());
            if (auto* memo = dynamic_cast<const TfrxMemoView*>(view); memo && !memo->Highlights.isEmpty() && !ApplyHighlights(*memo, *o)) {
                RunEvent(view, view->OnAfterPrint, "OnAfterPrint");
                continue;
            }
            double grow = 0;
            int mode = TfrxMemoView::smDontStretch;
            if (auto* memo = dynamic_cast<const TfrxMemoView*>(view); memo && band->Stretched) {
                mode = memo->StretchMode;
                if (auto* text = dynamic_cast<TfrxPreparedText*>(o.get()); text && mode != TfrxMemoView::smDontStretch) {
                    const double need = text->NeededHeight();
                    grow = mode == TfrxMemoView::smActualHeight ? need - o->Rect.height() : std::max(0.0, need - o->Rect.height());
                }
            }
            const QRectF r = o->Rect;
            out.append(o);
            placed.append({o.get(), r.top(), r.bottom(), r.left(), r.right(), grow, mode});
        }
        RunEvent(view, view->OnAfterPrint, "OnAfterPrint");
    }
    if (!band->Stretched) return band->Height;
    // Objects below a growing object move down with it.
    for (TPlaced& p : placed) {
        double shift = 0;
        for (const TPlaced& q : placed)
            if (&q != &p && q.Grow > 0 && q.Bottom <= p.Top + kEps && q.Left < p.Right && p.Left < q.Right) shift = std::max(shift, q.Grow);
        p.Obj->Rect.translate(0, shift);
        p.Obj->Rect.setHeight(std::max(0.0, p.Obj->Rect.height() + p.Grow));
    }
    double bottom = band->Height;
    double designBottom = 0;
    for (const TPlaced& p : placed) designBottom = std::max(designBottom, p.Bottom);
    for (const TPlaced& p : placed) bottom = std::max(bottom, p.Obj->Rect.bottom() + std::max(0.0, band->Height - designBottom));
    // smMaxHeight objects reach the band's bottom.
    for (const TPlaced& p : placed)
        if (p.Mode == TfrxMemoView::smMaxHeight) p.Obj->Rect.setBottom(bottom);
    return bottom;
}

void TfrxEngine::RunDataBand(TDataBand* d)
{
    TfrxDataSource* ds = d->DataSet;
    // Rows without a data set are blank copies of the band: a count past what any report prints
    // would only exhaust the memory.
    constexpr int kMaxRowCount = 100000;
    if (!ds && d->Band->RowCount > kMaxRowCount)
        throw EfrxError(QStringLiteral("%1: RowCount %2 is beyond the %3 rows a band prints without a data set")
                            .arg(d->Band->Name).arg(d->Band->RowCount).arg(kMaxRowCount));
    const int n = ds ? ds->RecordCount() : std::max(0, d->Band->RowCount);
    // The rows the band's filter lets through.
    QList<int> rows;
    rows.reserve(n);
    TfsExpr filter;
    if (!d->Band->Filter.trimmed().isEmpty()) {
        try {
            filter = Expr(d->Band->Filter);
        } catch (const EfsScriptError& e) {
            throw EfsScriptError(QStringLiteral("%1: %2 in the filter").arg(d->Band->Name, e.Message()));
        }
    }
    for (int r = 0; r < n; ++r) {
        if (filter) {
            CheckCancel();
            if (ds) ds->MoveTo(r);
            try {
                if (!fsvar::ToBool(S.Evaluate(filter))) continue;
            } catch (const EfsCancelled&) {
                throw;
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(d->Band->Name, e.Message()));
            }
        }
        rows.append(r);
    }
    if (rows.isEmpty()) return;
    QList<Variant> prev, cur;
    const int groups = d->GroupHeaders.size();
    // A band that starts a new page takes the headers printed before it for its row (the column
    // header above the first row, the group headers that begin with it) along to the new page:
    // the break comes before them. Headers that open a page's content are part of its start, so
    // the band after them does not leave them alone there.
    const auto breakBeforeHeaders = [&](bool header, int from) {
        if (InPageStart || InPageFooter || CurY <= BodyTop + kEps) return;
        int lead = header ? 1 : 0;
        for (int g = from; g <= groups; ++g) {
            TfrxBand* b = g < groups ? static_cast<TfrxBand*>(d->GroupHeaders[g]) : d->Band;
            if (b->StartNewPage && b->Visible) {
                if (lead > 0) BreakPage();
                return;
            }
            ++lead;
        }
    };
    const auto showHeader = [&](TfrxBand* h) {
        const bool atStart = CurY <= BodyTop + kEps;
        const qsizetype page = Pages.size();
        ShowBand(h);
        if (atStart && Pages.size() == page) BodyTop = std::max(BodyTop, CurY);
    };
    if (d->Header) {
        breakBeforeHeaders(true, 0);
        showHeader(d->Header);
        if (d->Header->ReprintOnNewPage) ReprintHeaders.append(d->Header);
    }
    auto groupValues = [&](QList<Variant>& out) {
        out.clear();
        for (TfrxGroupHeader* g : d->GroupHeaders) {
            try {
                out.append(g->Condition.trimmed().isEmpty() ? Variant() : S.Evaluate(Expr(g->Condition)));
            } catch (const EfsCancelled&) {
                throw;
            } catch (const Exception& e) {
                throw EfsScriptError(QStringLiteral("%1: %2").arg(g->Name, e.Message()));
            }
        }
    };
    // The group this band keeps together, if any; after it was taken back, the row and the group
    // header to go on from, and the group start that is laid out where it stands.
    std::unique_ptr<TKeepState> keep;
    const auto dropKeep = Finally([&] {
        if (keep && Keep == keep.get()) Keep = nullptr;
    });
    int resumeGroup = -1, unkeptRow = -1, unkeptGroup = -1;
    int i = 0;
    while (i < rows.size()) {
        try {
            for (; i < rows.size(); ++i) {
                const int r = rows[i];
                if (ds) ds->MoveTo(r);
                RunEvent(d->Band, d->Band->OnAfterData, "OnAfterData");
                groupValues(cur);
                int from = groups;
                for (int g = 0; g < groups; ++g)
                    if (i == 0 || fsvar::Compare(cur[g], prev[g]) != 0 || cur[g].IsNull() != prev[g].IsNull()) {
                        from = g;
                        break;
                    }
                if (resumeGroup >= 0) {
                    from = resumeGroup;
                    resumeGroup = -1;
                }
                if (i > 0 || !d->Header) breakBeforeHeaders(false, from);
                for (int g = from; g < groups; ++g) {
                    TfrxGroupHeader* gh = d->GroupHeaders[g];
                    // A group kept together that starts below other content: its first page
                    // break takes it back and lays it out again on a new page.
                    if (gh->KeepTogether && !Keep && !(i == unkeptRow && g == unkeptGroup) && CurY > FreshTop + kEps) {
                        keep = SaveKeep(i, g, prev);
                        Keep = keep.get();
                    }
                    showHeader(gh);
                    if (gh->ReprintOnNewPage) ReprintHeaders.append(gh);
                }
                LineNo = i + 1;
                ShowBand(d->Band);
                for (TDataBand* det : d->Details) {
                    RunDataBand(det);
                    LineNo = i + 1;
                }
                if (ds) ds->MoveTo(r);
                if (groups > 0) {
                    // Which groups end here: look at the next row's values.
                    int close = groups;
                    if (i == rows.size() - 1) {
                        close = 0;
                    } else {
                        QList<Variant> next;
                        if (ds) ds->MoveTo(rows[i + 1]);
                        groupValues(next);
                        if (ds) ds->MoveTo(r);
                        for (int g = 0; g < groups; ++g)
                            if (fsvar::Compare(next[g], cur[g]) != 0 || next[g].IsNull() != cur[g].IsNull()) {
                                close = g;
                                break;
                            }
                    }
                    for (int g = groups - 1; g >= close; --g) {
                        ReprintHeaders.removeAll(d->GroupHeaders[g]);
                        if (d->GroupFooters[g]) ShowBand(d->GroupFooters[g]);
                        if (keep && keep->Group == g) {
                            // The kept group ended on the page it began on.
                            if (Keep == keep.get()) Keep = nullptr;
                            keep.reset();
                        }
                    }
                }
                prev = cur;
            }
        } catch (const TKeepBreak& b) {
            if (!keep || b.Keep != keep.get()) throw;
            Keep = nullptr;
            RestoreKeep(*keep);
            prev = keep->Prev;
            i = keep->Row;
            resumeGroup = keep->Group;
            if (keep->Phase == 1) {
                // Again from the top of a page of its own.
                BreakPage();
                keep->Phase = 2;
                Keep = keep.get();
            } else {
                // Taller than a page: back at its place, where it begins and continues over pages.
                unkeptRow = keep->Row;
                unkeptGroup = keep->Group;
                keep.reset();
            }
        }
    }
    ReprintHeaders.removeAll(d->Header);
    if (d->Footer) ShowBand(d->Footer);
}

std::unique_ptr<TKeepState> TfrxEngine::SaveKeep(int row, int group, const QList<Variant>& prev) const
{
    auto k = std::make_unique<TKeepState>();
    k->Row = row;
    k->Group = group;
    k->Prev = prev;
    k->PageCount = static_cast<int>(Pages.size());
    k->ObjectCount = static_cast<int>(CurPage->Objects.size());
    k->PageNo = PageNo;
    k->LineNo = LineNo;
    k->CurY = CurY;
    k->BodyTop = BodyTop;
    k->FreshTop = FreshTop;
    k->PageBottom = PageBottom;
    k->ContentTop = ContentTop;
    k->FirstOfPage = FirstOfPage;
    k->ReprintHeaders = ReprintHeaders;
    for (const auto& a : Aggregates) k->Aggregates.append({a.get(), a->Sum, a->Count, a->MinV, a->MaxV});
    k->Vars = PassVars;
    k->Globals = S.SaveGlobals();
    return k;
}

void TfrxEngine::RestoreKeep(const TKeepState& k)
{
    while (Pages.size() > k.PageCount) Pages.removeLast();
    CurPage = &Pages.last();
    while (CurPage->Objects.size() > k.ObjectCount) CurPage->Objects.removeLast();
    PageNo = k.PageNo;
    LineNo = k.LineNo;
    CurY = k.CurY;
    BodyTop = k.BodyTop;
    FreshTop = k.FreshTop;
    PageBottom = k.PageBottom;
    ContentTop = k.ContentTop;
    FirstOfPage = k.FirstOfPage;
    ReprintHeaders = k.ReprintHeaders;
    RestoreAggregates(k.Aggregates);
    PassVars = k.Vars;
    S.RestoreGlobals(k.Globals);
}

// --- passes ----------------------------------------------------------------------------------------------

void TfrxEngine::Pass()
{
    Work = Pristine->CloneTree();
    Components.clear();
    Proxies.clear();
    Aggregates.clear();
    AggByCall.clear();
    AggByDataBand.clear();
    AggByOwner.clear();
    DataBands.clear();
    Pages.clear();
    // Nothing of the last pass's pages and bands stands until this pass begins its first page.
    CurPage = nullptr;
    Page = nullptr;
    PageHeader = PageFooter = nullptr;
    ReprintHeaders.clear();
    PageNo = 0;
    LineNo = 0;
    PassVars = StartVars;
    Work->ForEach([this](TfrxComponent* c) {
        const QString name = c->Name.toLower();
        if (!name.isEmpty() && !Components.contains(name)) Components.insert(name, c);
    });
    MakeScriptObjects();

    try {
        S.Execute();
    } catch (const EfsScriptError& e) {
        // The main block belongs to no object or event: the message says where it ran.
        throw EfsScriptError(QStringLiteral("Report script, main block: %1").arg(e.Message()));
    }
    const TfrxNode* root = Work->Node();
    RunEvent(Work.get(), root->Prop(QStringLiteral("OnStartReport")), "OnStartReport");
    for (const auto& child : Work->Children()) {
        auto* page = dynamic_cast<TfrxReportPage*>(child.get());
        if (!page || !page->Visible) continue;
        Page = page;
        PageHeader = PageFooter = nullptr;
        TfrxBand* summary = nullptr;
        for (const auto& c : page->Children()) {
            auto* b = dynamic_cast<TfrxBand*>(c.get());
            if (!b) continue;
            if (b->Kind == TfrxBandKind::bkPageHeader) PageHeader = b;
            else if (b->Kind == TfrxBandKind::bkPageFooter) PageFooter = b;
            else if (b->Kind == TfrxBandKind::bkReportSummary) summary = b;
        }
        const size_t firstBand = DataBands.size();
        Collect(page);
        TfrxBand* firstMaster = nullptr;
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Band->Kind == TfrxBandKind::bkMasterData) {
                firstMaster = DataBands[i]->Band;
                break;
            }
        RegisterAggregates(page, firstMaster);
        NewPage(true);
        for (size_t i = firstBand; i < DataBands.size(); ++i)
            if (DataBands[i]->Band->Kind == TfrxBandKind::bkMasterData) RunDataBand(DataBands[i].get());
        if (summary) ShowBand(summary);
        EndPage();
    }
    RunEvent(Work.get(), root->Prop(QStringLiteral("OnStopReport")), "OnStopReport");
}

void TfrxEngine::Run()
{
    for (TfrxDataSource* ds : R.DataSets()) ds->Open();
    const TfrxNode* root = R.Root();
    // A first pass counts the pages when anything reads their total: a memo's text, the script, a
    // template variable, a highlight's condition, a value the owner set.
    const auto readsTotal = [](const QString& text) { return text.contains(QLatin1String("TotalPages"), Qt::CaseInsensitive); };
    bool needTotal = R.DoublePass();
    if (!needTotal)
        const_cast<TfrxNode*>(root)->ForEachElement([&](TfrxNode* n) {
            for (const auto& a : n->Attributes())
                if (!needTotal && readsTotal(a.second)) needTotal = true;
        });
    for (const Variant& v : R.VariableValues())
        if (!needTotal && v.IsString() && readsTotal(v.RawString())) needTotal = true;
    const QString lang = R.ScriptLanguage();
    const QString script = R.ScriptText();
    if (!lang.isEmpty() && lang.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) != 0 && !script.trimmed().isEmpty())
        throw EfrxError(QStringLiteral("Script language \"%1\" is not supported").arg(lang));
    // The script, the items and the memo texts are compiled once for both passes.
    try {
        S.SetLines(script);
    } catch (const EfsScriptError& e) {
        throw EfsScriptError(QStringLiteral("Report script: %1").arg(e.Message()));
    }
    Pristine = frxCreateItemTree(root);
    frxLogPropertiesNotApplied(R, *Pristine);
    Pristine->ForEach([this](TfrxComponent* c) {
        if (auto* memo = dynamic_cast<TfrxMemoView*>(c))
            memo->Compiled = Compile(memo->Text, memo->ExpressionDelimiters, memo->AllowExpressions, memo->Name);
    });
    TemplateVars = R.Variables();
    StartVars = R.VariableValues();
    if (needTotal) {
        FinalPass = false;
        TotalPages = 0;
        Pass();
        TotalPages = static_cast<int>(Pages.size());
    }
    FinalPass = true;
    Pass();
    Work.reset();
}

bool TfrxReport::PrepareReport()
{
    FPages.clear();
    TfrxEngine engine(*this);
    FScript->SetHost(&engine);
    FScript->SetStatementCheck([&engine] { engine.CheckCancel(); });
    {
        const auto unhost = Finally([this] {
            FScript->SetHost(nullptr);
            FScript->SetStatementCheck(nullptr);
        });
        // A report that fails to prepare keeps no pages.
        auto clear = Finally([this] { FPages.clear(); });
        try {
            engine.Run();
        } catch (const EfsCancelled&) {
            throw;
        } catch (const Exception&) {
            // A stop that reached the caller wrapped as another error is still a stop.
            if (engine.Cancelled) engine.CheckCancel();
            throw;
        }
        clear.Dismiss();
    }
    FPages = std::move(engine.Pages);
    FVariableValues = engine.PassVars;
    return true;
}
