/*
 * Builds and runs a modal report-design dialog with tool bars of named actions, a Design tab (page
 * tabs, rulers, a scrolling canvas, an object inspector and data, report and function trees), a
 * Script tab and a Preview tab. The constructor must call BuildUi first, because the fill and page
 * methods then write into the widgets it creates. Once everything is in place, it snapshots the
 * document so that done() can tell real edits apart. FSelection is the shared selection state.
 * SetSelection normalises it, and Refresh trims it to the current page before pushing it to the
 * inspector, the report tree, the action states, the canvas and the rulers. Script edits stay in
 * the editor until CommitScript runs, which happens on leaving the Script tab, before a preview
 * and on closing.
 */
#include "platform/report/designer/Designer.h"
#include "platform/report/designer/DesignerPrivate.h"

#include "platform/report/preview/Preview.h"
#include "platform/report/preview/Progress.h"
#include "platform/ui/IconTheme.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Keeps the fitted zoom in step with the view the canvas scrolls in, and the rulers with it.
class TViewportWatcher : public QObject {
public:
    // The designer pointer is not owned. The watcher's Qt parent deletes it.
    TViewportWatcher(TfrxDesigner* d, QObject* parent) : QObject(parent), D(d) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize changes the room that the fit zoom modes measure against, so the fitted zoom is
        // recomputed and both rulers are repainted.
        if (event->type() == QEvent::Resize) {
            D->Canvas()->UpdateFitZoom();
            D->HorizontalRuler()->update();
            D->VerticalRuler()->update();
        }
        // The base filter returns false, so the resize still reaches the viewport itself.
        return QObject::eventFilter(watched, event);
    }

private:
    TfrxDesigner* D;
};

// Drops a leading "Tfrx" from the class name, for example "TfrxMasterData" gives "MasterData".
// Other class names are returned unchanged.
QString BandCaption(const TfrxNode* n)
{
    return n->ClassName().startsWith(QLatin1String("Tfrx")) ? n->ClassName().mid(4) : n->ClassName();
}

// Also drops a trailing "View". A memo named "Memo1" shows as "Memo1 (Memo)", and an unnamed one
// shows as just "Memo".
QString ObjectCaption(const TfrxNode* n)
{
    QString cls = BandCaption(n);
    if (cls.endsWith(QLatin1String("View"))) cls.chop(4);
    return n->ObjName().isEmpty() ? cls : QStringLiteral("%1 (%2)").arg(n->ObjName(), cls);
}

}  // namespace

// --- data tree --------------------------------------------------------------------------------

QMimeData* TfrxDataTree::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    // Only field items (those with a parent data set item) produce drag data, and the first of
    // them in the list wins. Dragging only data set items yields nullptr, so no drag starts.
    for (QTreeWidgetItem* item : items)
        if (item->parent()) {
            auto* mime = new QMimeData;
            // The private format carries the data set and field names separated by a newline, so a
            // drop target can split them back apart.
            mime->setData(QString::fromLatin1(frxFieldMimeType), (item->parent()->text(0) + QLatin1Char('\n') + item->text(0)).toUtf8());
            // Plain-text targets get the expression form, for example data set Customers and field
            // Name give [Customers."Name"].
            mime->setText(QStringLiteral("[%1.\"%2\"]").arg(item->parent()->text(0), item->text(0)));
            return mime;
        }
    return nullptr;
}

// --- designer ---------------------------------------------------------------------------------

TfrxDesigner::TfrxDesigner(TfrxReport* report, QWidget* parent) : QDialog(parent), FReport(report)
{
    setWindowTitle(QStringLiteral("Report Designer"));
    setModal(true);
    setSizeGripEnabled(true);
    UseDesktopIconTheme();
    BuildUi();
    FillDataTree();
    FillFunctionTree();
    FillPageTabs();
    ShowScript();
    SetCurrentPage(0);
    UpdateZoomBox();
    ReportUndecodablePictures();
    // The document as opened. done() compares against it, so an edit that is undone again does not
    // mark the report modified.
    FOpenedWith = FReport->Document().SaveToData();
    FWasModified = FReport->Modified();
    // Roomy where the screen allows, never beyond its free area (frame included).
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // Fallback free area when no screen is known.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1240, 820);
    // The frame allowance is taken off first. For example, a free area of 1366x728 bounds the size
    // to 1240x688.
    const QSize size = QSize(1240, 820).boundedTo(available.size() - QSize(16, 40));
    resize(size);
    // Centred horizontally. Vertically the 40-pixel frame allowance is also removed and the offset
    // is never negative. With 728 free and 688 used, the offset is (728-688-40)/2 = 0.
    move(available.left() + (available.width() - size.width()) / 2,
         available.top() + std::max(0, (available.height() - size.height() - 40) / 2));
}

TfrxDesigner::~TfrxDesigner()
{
    // The zoom box's editor gives up the focus while the tool bars are destroyed, and its signals
    // would then call back into a designer that is already gone.
    if (FZoomBox) {
        // Drops every connection from the zoom box to this designer, and the next line does the
        // same for its line edit.
        FZoomBox->disconnect(this);
        if (FZoomBox->lineEdit())
            FZoomBox->lineEdit()->disconnect(this);
    }
}

// Linear search of FActions by object name. Returns the first match, or nullptr when no action has
// that name.
QAction* TfrxDesigner::Action(const QString& name) const
{
    for (QAction* a : FActions)
        if (a->objectName() == name) return a;
    return nullptr;
}

// Lays the tool bars out in two rows on the host: the standard bar on top, then the insert and
// arrange bars side by side. FCanvas must already exist, because the clipboard actions are
// attached to it.
void TfrxDesigner::BuildToolBars(QWidget* host)
{
    auto* rows = new QVBoxLayout(host);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Every bar is also kept in FToolBars.
    auto makeBar = [this](const QString& name) {
        auto* bar = new QToolBar(name);
        bar->setObjectName(name);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bar->setIconSize(QSize(22, 22));
        FToolBars << bar;
        return bar;
    };
    // Each action is owned by the designer and recorded in FActions, so Action() and UpdateActions
    // can find it by object name. A null bar leaves the action off every tool bar, as with Select
    // All.
    auto add = [this](QToolBar* bar, const QString& name, const QString& caption, const QStringList& icons,
                      const std::function<void()>& fn, const QKeySequence& key = {}) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        if (!key.isEmpty()) a->setShortcut(key);
        SetActionIcon(a, icons);
        connect(a, &QAction::triggered, this, fn);
        if (bar) bar->addAction(a);
        FActions << a;
        return a;
    };

    QToolBar* standard = makeBar(QStringLiteral("DesignerToolBar"));
    QAction* undo = add(standard, QStringLiteral("ActionUndo"), QStringLiteral("Undo"), {"edit-undo"}, [this] { Undo(); }, QKeySequence::Undo);
    QAction* redo = add(standard, QStringLiteral("ActionRedo"), QStringLiteral("Redo"), {"edit-redo"}, [this] { Redo(); },
                        QKeySequence(Qt::CTRL | Qt::Key_Y));
    // Gives Redo two shortcuts, replacing the single one passed to add.
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    Q_UNUSED(undo);
    standard->addSeparator();
    // The clipboard keys belong to the page: elsewhere they edit text.
    QList<QAction*> canvasKeys;
    canvasKeys << add(standard, QStringLiteral("ActionCut"), QStringLiteral("Cut"), {"edit-cut"}, [this] { CutSelection(); }, QKeySequence::Cut);
    canvasKeys << add(standard, QStringLiteral("ActionCopy"), QStringLiteral("Copy"), {"edit-copy"}, [this] { CopySelection(); }, QKeySequence::Copy);
    canvasKeys << add(standard, QStringLiteral("ActionPaste"), QStringLiteral("Paste"), {"edit-paste"}, [this] { Paste(); }, QKeySequence::Paste);
    canvasKeys << add(standard, QStringLiteral("ActionDuplicate"), QStringLiteral("Duplicate"), {"edit-duplicate", "edit-copy"},
                      [this] { DuplicateSelection(); }, QKeySequence(Qt::CTRL | Qt::Key_D));
    canvasKeys << add(standard, QStringLiteral("ActionDelete"), QStringLiteral("Delete"), {"edit-delete"}, [this] { DeleteSelected(); },
                      QKeySequence::Delete);
    canvasKeys << add(nullptr, QStringLiteral("ActionSelectAll"), QStringLiteral("Select All"), {"edit-select-all"}, [this] { SelectAll(); },
                      QKeySequence::SelectAll);
    // With WidgetShortcut these keys fire only while the canvas has focus. The actions must be
    // added to the canvas for Qt to look their shortcuts up there.
    for (QAction* a : canvasKeys) {
        a->setShortcutContext(Qt::WidgetShortcut);
        FCanvas->addAction(a);
    }
    standard->addSeparator();
    add(standard, QStringLiteral("ActionNewPage"), QStringLiteral("New Page"), {"document-new"}, [this] { NewPage(); });
    // FPageIndex is read when the action fires, so the page deleted is whichever is current then.
    add(standard, QStringLiteral("ActionDeletePage"), QStringLiteral("Delete Page"), {"edit-delete-page", "document-close"},
        [this] { DeletePage(FPageIndex); });
    add(standard, QStringLiteral("ActionPageSetup"), QStringLiteral("Page Setup..."), {"document-page-setup", "document-properties"},
        [this] { PageSetup(); });
    standard->addSeparator();
    FZoomBox = new QComboBox;
    FZoomBox->setObjectName(QStringLiteral("ZoomBox"));
    FZoomBox->setEditable(true);
    // Typed text never becomes a new item, so the list keeps its seven entries. UpdateZoomBox and
    // ZoomTextEntered depend on "Whole page" and "Page width" staying at indices 0 and 1.
    FZoomBox->setInsertPolicy(QComboBox::NoInsert);
    FZoomBox->addItems({QStringLiteral("Whole page"), QStringLiteral("Page width"), QStringLiteral("50%"), QStringLiteral("75%"),
                        QStringLiteral("100%"), QStringLiteral("150%"), QStringLiteral("200%")});
    FZoomBox->setMinimumContentsLength(10);
    FZoomBox->setToolTip(QStringLiteral("Zoom"));
    standard->addWidget(FZoomBox);
    // Picking an entry and pressing Enter in the editor both go through ZoomTextEntered.
    connect(FZoomBox, &QComboBox::activated, this, [this] { ZoomTextEntered(); });
    connect(FZoomBox->lineEdit(), &QLineEdit::returnPressed, this, [this] { ZoomTextEntered(); });
    add(standard, QStringLiteral("ActionZoomPage"), QStringLiteral("Whole Page"), {"zoom-fit-page", "zoom-fit-best"},
        [this] {
            FCanvas->SetZoomMode(TfrxDesignCanvas::zmWholePage);
            // Also when the zoom stays: the box may hold a typed percentage.
            UpdateZoomBox();
        });
    add(standard, QStringLiteral("ActionZoomWidth"), QStringLiteral("Page Width"), {"zoom-fit-width"},
        [this] {
            FCanvas->SetZoomMode(TfrxDesignCanvas::zmPageWidth);
            UpdateZoomBox();
        });
    // Each step multiplies the zoom by 1.25, so 100% goes to 125% and then 156.25%. Zoom Out
    // divides by the same factor.
    add(standard, QStringLiteral("ActionZoomIn"), QStringLiteral("Zoom In"), {"zoom-in"}, [this] { FCanvas->SetZoom(FCanvas->Zoom() * 1.25); },
        QKeySequence::ZoomIn);
    add(standard, QStringLiteral("ActionZoomOut"), QStringLiteral("Zoom Out"), {"zoom-out"}, [this] { FCanvas->SetZoom(FCanvas->Zoom() / 1.25); },
        QKeySequence::ZoomOut);
    standard->addSeparator();
    // The trigger itself does nothing. The toggled signal drives SetShowGrid, which writes the
    // check state back only when it differs, so there is no loop.
    QAction* grid = add(standard, QStringLiteral("ActionShowGrid"), QStringLiteral("Show Grid"), {"view-grid", "show-grid"}, [] {});
    grid->setCheckable(true);
    grid->setChecked(FShowGrid);
    connect(grid, &QAction::toggled, this, &TfrxDesigner::SetShowGrid);
    QAction* snap = add(standard, QStringLiteral("ActionSnapToGrid"), QStringLiteral("Snap to Grid"), {"snap-to-grid", "kdenlive-snap", "snap"}, [] {});
    snap->setCheckable(true);
    snap->setChecked(FSnap);
    connect(snap, &QAction::toggled, this, &TfrxDesigner::SetSnapToGrid);
    standard->addSeparator();
    add(standard, QStringLiteral("ActionClose"), QStringLiteral("Close"), {"dialog-close", "window-close"}, [this] { accept(); });

    QToolBar* insert = makeBar(QStringLiteral("InsertToolBar"));
    auto* bandMenu = new QMenu(this);
    const QList<QPair<QString, QString>> bands = {
        {"Report Title", "TfrxReportTitle"}, {"Report Summary", "TfrxReportSummary"}, {"Page Header", "TfrxPageHeader"},
        {"Page Footer", "TfrxPageFooter"}, {"Header", "TfrxHeader"}, {"Footer", "TfrxFooter"},
        {"Master Data", "TfrxMasterData"}, {"Detail Data", "TfrxDetailData"}, {"Group Header", "TfrxGroupHeader"},
        {"Group Footer", "TfrxGroupFooter"}, {"Child", "TfrxChild"}};
    for (const auto& b : bands) {
        // Band entries insert at once and carry their class name in the action data. They are
        // collected in FInsertActions together with the object actions.
        QAction* a = bandMenu->addAction(b.first, this, [this, cls = b.second] { InsertBand(cls); });
        a->setData(b.second);
        FInsertActions << a;
    }
    auto* bandButton = new QToolButton(insert);
    bandButton->setObjectName(QStringLiteral("InsertBandButton"));
    bandButton->setText(QStringLiteral("Insert Band"));
    bandButton->setToolTip(QStringLiteral("Insert Band"));
    bandButton->setIcon(ThemeIcon({"insert-horizontal-rule", "insert-table"}));
    bandButton->setMenu(bandMenu);
    bandButton->setPopupMode(QToolButton::InstantPopup);
    insert->addWidget(bandButton);
    const struct {
        const char* Caption;
        const char* Class;
        QStringList Icons;
    } objects[] = {{"Memo", "TfrxMemoView", {"insert-text", "draw-text"}},
                   {"Picture", "TfrxPictureView", {"insert-image"}},
                   {"Line", "TfrxLineView", {"draw-line"}},
                   {"Shape", "TfrxShapeView", {"draw-rectangle"}},
                   {"Barcode", "TfrxBarcodeView", {"view-barcode"}},
                   {"2D Barcode", "TfrxBarcode2DView", {"view-barcode-qr"}},
                   {"System Text", "TfrxSysMemoView", {"insert-text-frame", "text-field"}}};
    for (const auto& o : objects) {
        const QString caption = QString::fromLatin1(o.Caption);
        const QString cls = QString::fromLatin1(o.Class);
        // Object names follow the class, for example "ActionInsertMemoView". The trigger only arms
        // the canvas with a class and a cross cursor. The object is placed by the next click on a
        // band.
        QAction* a = add(insert, QStringLiteral("ActionInsert") + cls.mid(4), caption, o.Icons, [this, cls, caption] {
            FCanvas->SetInsertClass(cls);
            FCanvas->setCursor(Qt::CrossCursor);
            FCanvas->setFocus();
            Status(QStringLiteral("Click on a band to place the %1").arg(caption.toLower()));
        });
        a->setData(cls);
        FInsertActions << a;
    }

    QToolBar* arrange = makeBar(QStringLiteral("ArrangeToolBar"));
    const struct {
        const char* Name;
        const char* Caption;
        QStringList Icons;
        TfrxAlign How;
    } aligns[] = {
        {"ActionAlignLeft", "Align Left Edges", {"align-horizontal-left"}, TfrxAlign::alLeft},
        {"ActionAlignHCenter", "Align Centres Horizontally", {"align-horizontal-center"}, TfrxAlign::alHCenter},
        {"ActionAlignRight", "Align Right Edges", {"align-horizontal-right"}, TfrxAlign::alRight},
        {"ActionAlignTop", "Align Top Edges", {"align-vertical-top"}, TfrxAlign::alTop},
        {"ActionAlignVCenter", "Align Centres Vertically", {"align-vertical-center"}, TfrxAlign::alVCenter},
        {"ActionAlignBottom", "Align Bottom Edges", {"align-vertical-bottom"}, TfrxAlign::alBottom},
        {nullptr, nullptr, {}, TfrxAlign::alLeft},
        {"ActionSameWidth", "Same Width", {"kdenlive-object-width", "resizecol"}, TfrxAlign::alSameWidth},
        {"ActionSameHeight", "Same Height", {"kdenlive-object-height", "resizerow"}, TfrxAlign::alSameHeight},
        {nullptr, nullptr, {}, TfrxAlign::alLeft},
        {"ActionSpaceHorz", "Space Evenly Across", {"distribute-horizontal-x", "distribute-horizontal"}, TfrxAlign::alSpaceHorz},
        {"ActionSpaceVert", "Space Evenly Down", {"distribute-vertical-y", "distribute-vertical"}, TfrxAlign::alSpaceVert},
    };
    for (const auto& a : aligns) {
        // A null Name in the table marks a separator.
        if (!a.Name) {
            arrange->addSeparator();
            continue;
        }
        add(arrange, QString::fromLatin1(a.Name), QString::fromLatin1(a.Caption), a.Icons, [this, how = a.How] { Align(how); });
    }
    arrange->addSeparator();
    add(arrange, QStringLiteral("ActionBringToFront"), QStringLiteral("Bring to Front"), {"object-order-front"}, [this] { BringToFront(); });
    add(arrange, QStringLiteral("ActionSendToBack"), QStringLiteral("Send to Back"), {"object-order-back"}, [this] { SendToBack(); });

    rows->addWidget(standard);
    auto* second = new QHBoxLayout;
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(0);
    second->addWidget(insert);
    // The arrange bar takes whatever width the insert bar leaves.
    second->addWidget(arrange, 1);
    rows->addLayout(second);
}

void TfrxDesigner::BuildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    // The canvas is created before the tool bars because BuildToolBars attaches the canvas-only
    // shortcuts to it.
    FCanvas = new TfrxDesignCanvas(this);
    auto* bars = new QWidget;
    BuildToolBars(bars);
    layout->addWidget(bars);

    FTabs = new QTabWidget(this);
    layout->addWidget(FTabs, 1);

    // Design tab: pages, rulers and canvas on the left; inspector and trees on the right.
    auto* split = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    FPageTabs = new QTabBar;
    FPageTabs->setExpanding(false);
    leftLayout->addWidget(FPageTabs);
    FScroll = new QScrollArea;
    FScroll->setWidget(FCanvas);
    FScroll->setBackgroundRole(QPalette::Dark);
    FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FHRuler = new TfrxRuler(Qt::Horizontal, this);
    FVRuler = new TfrxRuler(Qt::Vertical, this);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* corner = new QWidget;
    // Fills the cell where the rulers meet, so the rulers' origins line up with the scroll area's
    // top-left corner.
    corner->setFixedSize(TfrxRuler::kThickness, TfrxRuler::kThickness);
    grid->addWidget(corner, 0, 0);
    grid->addWidget(FHRuler, 0, 1);
    grid->addWidget(FVRuler, 1, 0);
    grid->addWidget(FScroll, 1, 1);
    leftLayout->addLayout(grid, 1);
    split->addWidget(left);
    // Watches the viewport rather than the scroll area, since the viewport's size is what the
    // canvas fits into. The designer owns the watcher.
    FScroll->viewport()->installEventFilter(new TViewportWatcher(this, this));
    // Scrolling moves the visible part of the page, so both rulers must redraw their offsets.
    for (QScrollBar* bar : {FScroll->horizontalScrollBar(), FScroll->verticalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            FHRuler->update();
            FVRuler->update();
        });
    // Zoom changes that start in the canvas itself also refresh the zoom box text and the rulers.
    connect(FCanvas, &TfrxDesignCanvas::ZoomChanged, this, [this] {
        UpdateZoomBox();
        FHRuler->update();
        FVRuler->update();
    });

    auto* right = new QSplitter(Qt::Vertical);
    auto* inspectorBox = new QWidget;
    auto* inspectorLayout = new QVBoxLayout(inspectorBox);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->addWidget(new QLabel(QStringLiteral("Object Inspector")));
    FInspector = new TfrxObjectInspector(this);
    inspectorLayout->addWidget(FInspector, 1);
    right->addWidget(inspectorBox);

    auto* sideTabs = new QTabWidget;
    sideTabs->setObjectName(QStringLiteral("SideTabs"));
    FDataTree = new TfrxDataTree;
    FDataTree->setHeaderHidden(true);
    FDataTree->setDragEnabled(true);
    FDataTree->setDragDropMode(QAbstractItemView::DragOnly);
    sideTabs->addTab(FDataTree, QStringLiteral("Data"));
    FReportTree = new QTreeWidget;
    FReportTree->setObjectName(QStringLiteral("ReportTree"));
    FReportTree->setHeaderHidden(true);
    FReportTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sideTabs->addTab(FReportTree, QStringLiteral("Report Tree"));
    auto* functions = new QWidget;
    auto* fnLayout = new QVBoxLayout(functions);
    fnLayout->setContentsMargins(0, 0, 0, 0);
    FFunctionTree = new QTreeWidget;
    FFunctionTree->setHeaderHidden(true);
    fnLayout->addWidget(FFunctionTree, 1);
    FFunctionHint = new QLabel;
    FFunctionHint->setWordWrap(true);
    FFunctionHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FFunctionHint->setMinimumHeight(48);
    fnLayout->addWidget(FFunctionHint);
    sideTabs->addTab(functions, QStringLiteral("Functions"));
    right->addWidget(sideTabs);
    right->setSizes({430, 330});
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({880, 340});
    FTabs->addTab(split, QStringLiteral("Design"));

    FScript = new QPlainTextEdit;
    FScript->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    FScript->setFont(mono);
    FTabs->addTab(FScript, QStringLiteral("Script"));

    auto* previewBox = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    FPreviewLabel = new QLabel;
    FPreviewLabel->setWordWrap(true);
    previewLayout->addWidget(FPreviewLabel);
    FPreview = new TfrxPreview;
    previewLayout->addWidget(FPreview, 1);
    // Closing the preview (Close, Escape) goes back to the page being designed.
    connect(FPreview, &TfrxPreview::CloseRequested, this, [this] { FTabs->setCurrentIndex(0); });
    FTabs->addTab(previewBox, QStringLiteral("Preview"));

    FStatus = new QLabel;
    FStatus->setObjectName(QStringLiteral("StatusLine"));
    layout->addWidget(FStatus);

    connect(FTabs, &QTabWidget::currentChanged, this, &TfrxDesigner::TabChanged);
    connect(FPageTabs, &QTabBar::currentChanged, this, [this](int i) {
        // Ignores -1 (no tabs) and the index already shown, so a repeated signal does not run
        // SetCurrentPage and clear the selection.
        if (i >= 0 && i != FPageIndex) SetCurrentPage(i);
    });
    connect(FFunctionTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        FFunctionHint->setText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
    connect(FReportTree, &QTreeWidget::itemSelectionChanged, this, [this] {
        // SyncReportTree sets FSyncingTree while it writes the tree selection, so that write-back
        // does not come back here as a user selection.
        if (FSyncingTree) return;
        QList<TfrxNode*> nodes;
        TfrxNode* page = nullptr;
        for (QTreeWidgetItem* item : FReportTree->selectedItems()) {
            // Items store their node pointer as a quintptr in UserRole. The root item stores none
            // and is skipped.
            auto* n = reinterpret_cast<TfrxNode*>(item->data(0, Qt::UserRole).value<quintptr>());
            if (!n) continue;
            if (frxIsPage(n)) page = n;
            else nodes << n;
        }
        // A selected page item decides which page to show. Otherwise the page of the last selected
        // node decides it. With no usable item, the current page stays.
        TfrxNode* target = page ? page : nodes.isEmpty() ? nullptr : frxPageOf(nodes.last());
        if (target && target != CurrentPage()) {
            const int index = static_cast<int>(Pages().indexOf(target));
            if (index >= 0) SetCurrentPage(index);
        }
        QList<TfrxNode*> onPage;
        // Only nodes on the now-current page are kept. Selecting just a page item therefore leaves
        // the selection empty, and Refresh then shows the page in the inspector.
        for (TfrxNode* n : nodes)
            if (frxPageOf(n) == CurrentPage()) onPage << n;
        SetSelection(onPage);
    });
    // A clipboard change can make Paste possible or impossible.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
}

// Rebuilds one top item per data set with its field names as children. Only the fields are
// drag-enabled, which matches what TfrxDataTree::mimeData accepts.
void TfrxDesigner::FillDataTree()
{
    FDataTree->clear();
    for (TfrxDataSource* ds : FReport->DataSets()) {
        auto* top = new QTreeWidgetItem(FDataTree, {ds->UserName()});
        top->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        for (const QString& f : ds->FieldNames()) {
            auto* item = new QTreeWidgetItem(top, {f});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
        }
    }
    FDataTree->expandAll();
}

// Adds script functions, optional aggregates and built-ins either to the tree's top level or under
// parent, grouped into category items. An empty category name becomes "Other".
void TfrxDesigner::FillFunctions(QTreeWidget* tree, QTreeWidgetItem* parent, TfsScript& script, bool withAggregates)
{
    QMap<QString, QTreeWidgetItem*> categories;
    auto category = [&](const QString& name) {
        // A reference into the map slot: the first request for a name creates the category item,
        // and later requests reuse it.
        QTreeWidgetItem*& c = categories[name];
        if (!c) {
            c = parent ? new QTreeWidgetItem(parent, {name}) : new QTreeWidgetItem(tree, {name});
            c->setFlags(Qt::ItemIsEnabled);
        }
        return c;
    };
    // What the memo editor inserts for an item: a function's name, and whether it takes arguments.
    auto mark = [](QTreeWidgetItem* item, const QString& name, bool args) {
        item->setData(0, Qt::UserRole + 1, QStringLiteral("function"));
        item->setData(0, Qt::UserRole + 2, name);
        item->setData(0, Qt::UserRole + 3, args);
    };
    for (const TfsFunctionInfo& f : script.Functions()) {
        auto* item = new QTreeWidgetItem(category(f.Category.isEmpty() ? QStringLiteral("Other") : f.Category), {f.Name});
        // UserRole holds the hint text shown under the function tree: the declaration, plus the
        // description on a new line when there is one.
        item->setData(0, Qt::UserRole, f.Description.isEmpty() ? f.Declaration : f.Declaration + QLatin1Char('\n') + f.Description);
        item->setToolTip(0, f.Declaration);
        // A function takes arguments when its declaration has "(" but no "()". For example,
        // "Abs(X)" gives true, while "Now()" and "Pi" give false.
        mark(item, f.Name, f.Declaration.contains(QLatin1Char('(')) && !f.Declaration.contains(QLatin1String("()")));
    }
    // FillFunctionTree always asks for these. They are listed under "Aggregate", and each is
    // marked as taking arguments.
    if (withAggregates) {
        const QList<QPair<QString, QString>> aggregates = {
            {"SUM", "SUM(Expression, Band): the sum of the expression over the band's rows"},
            {"COUNT", "COUNT(Band): the number of the band's rows"},
            {"AVG", "AVG(Expression, Band): the average of the expression over the band's rows"},
            {"MIN", "MIN(Expression, Band): the least value of the expression over the band's rows"},
            {"MAX", "MAX(Expression, Band): the greatest value of the expression over the band's rows"}};
        for (const auto& a : aggregates) {
            auto* item = new QTreeWidgetItem(category(QStringLiteral("Aggregate")), {a.first});
            item->setData(0, Qt::UserRole, a.second);
            item->setToolTip(0, a.second);
            mark(item, a.first, true);
        }
    }
    // Built-ins have only their name as the hint and are always marked as taking arguments.
    for (const QString& name : TfsScript::BuiltinFunctions()) {
        auto* item = new QTreeWidgetItem(category(QStringLiteral("Built-in")), {name});
        item->setData(0, Qt::UserRole, name);
        mark(item, name, true);
    }
    // Sorts by name under whichever item the entries were added to.
    if (parent) parent->sortChildren(0, Qt::AscendingOrder);
    else tree->sortItems(0, Qt::AscendingOrder);
}

void TfrxDesigner::FillFunctionTree()
{
    FFunctionTree->clear();
    FillFunctions(FFunctionTree, nullptr, FReport->Script(), true);
}

void TfrxDesigner::FillPageTabs()
{
    // Signals are blocked so that rebuilding the tabs does not call SetCurrentPage through
    // currentChanged.
    const QSignalBlocker block(FPageTabs);
    const QList<TfrxNode*> pages = Pages();
    while (FPageTabs->count() > pages.size()) FPageTabs->removeTab(FPageTabs->count() - 1);
    for (int i = 0; i < pages.size(); ++i) {
        const QString name = pages[i]->ObjName().isEmpty() ? QStringLiteral("Page%1").arg(i + 1) : pages[i]->ObjName();
        if (i < FPageTabs->count()) FPageTabs->setTabText(i, name);
        else FPageTabs->addTab(name);
    }
    FPageTabs->setCurrentIndex(FPageIndex);
}

void TfrxDesigner::FillReportTree()
{
    // Refilled only when pages, bands or objects change, so the tree keeps its scroll position.
    QString shape;
    // Builds each page's bands, sorted by Top, together with a shape string of pointers, names and
    // band classes. Any added, removed, renamed, re-classed or reordered node changes the string.
    const QList<TfrxNode*> pages = Pages();
    QList<QPair<TfrxNode*, QList<TfrxNode*>>> layout;
    for (TfrxNode* page : pages) {
        QList<TfrxNode*> bands;
        for (TfrxNode* b : page->Elements())
            if (frxIsBand(b)) bands << b;
        // A stable sort keeps document order for bands with equal Top.
        std::stable_sort(bands.begin(), bands.end(), [](const TfrxNode* a, const TfrxNode* b) {
            return a->PropFloat(QStringLiteral("Top")) < b->PropFloat(QStringLiteral("Top"));
        });
        layout.append({page, bands});
        shape += QStringLiteral("%1:%2;").arg(quintptr(page)).arg(page->ObjName());
        for (TfrxNode* b : bands) {
            shape += QStringLiteral("%1:%2:%3;").arg(quintptr(b)).arg(b->ObjName(), b->ClassName());
            for (TfrxNode* o : b->Elements())
                if (frxIsObject(o)) shape += QStringLiteral("%1:%2;").arg(quintptr(o)).arg(o->ObjName());
        }
    }
    // Same shape: the existing items still match, so nothing is rebuilt.
    if (shape == FReportTreeShape) return;
    FReportTreeShape = shape;
    // Blocked so that clearing and rebuilding do not fire the selection handler.
    const QSignalBlocker block(FReportTree);
    FReportTree->clear();
    auto* root = new QTreeWidgetItem(FReportTree, {QStringLiteral("Report")});
    root->setFlags(Qt::ItemIsEnabled);
    for (const auto& [page, bands] : layout) {
        // Unnamed pages show as "Page" here, while the page tabs number them.
        auto* p = new QTreeWidgetItem(root, {page->ObjName().isEmpty() ? QStringLiteral("Page") : page->ObjName()});
        p->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(page)));
        for (TfrxNode* b : bands) {
            auto* bi = new QTreeWidgetItem(p, {QStringLiteral("%1 (%2)").arg(b->ObjName(), BandCaption(b))});
            bi->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(b)));
            for (TfrxNode* o : b->Elements())
                if (frxIsObject(o)) {
                    auto* oi = new QTreeWidgetItem(bi, {ObjectCaption(o)});
                    oi->setData(0, Qt::UserRole, QVariant::fromValue(quintptr(o)));
                }
        }
    }
    FReportTree->expandAll();
}

// Mirrors FSelection into the report tree. The tree is refilled first so every selected node has
// an item. Both the flag and the signal blocker keep the handler out during the write.
void TfrxDesigner::SyncReportTree()
{
    FillReportTree();
    FSyncingTree = true;
    const QSignalBlocker block(FReportTree);
    FReportTree->clearSelection();
    QTreeWidgetItem* current = nullptr;
    for (QTreeWidgetItemIterator it(FReportTree); *it; ++it) {
        auto* n = reinterpret_cast<TfrxNode*>((*it)->data(0, Qt::UserRole).value<quintptr>());
        if (n && IsSelected(n)) {
            (*it)->setSelected(true);
            // Remembers the item of Selected() so the tree can scroll to it afterwards.
            if (n == Selected()) current = *it;
        }
    }
    if (current) FReportTree->scrollToItem(current);
    FSyncingTree = false;
}

int TfrxDesigner::ShowModal()
{
    return exec();
}

void TfrxDesigner::done(int result)
{
    // Commits the script first, so that script edits count in the comparison below.
    CommitScript();
    // Opening and looking changes nothing; an edit undone again leaves the template as it was.
    FReport->SetModified(FWasModified || FReport->Document().SaveToData() != FOpenedWith);
    QDialog::done(result);
}

void TfrxDesigner::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only on the first show, so canvas shortcuts work at once. Later shows leave the focus where
    // the user put it.
    if (!FFocused) {
        FFocused = true;
        FCanvas->setFocus(Qt::OtherFocusReason);
    }
}

double TfrxDesigner::Snap(double value) const
{
    // Without snapping, positions are rounded to two decimals, for example 12.3456 becomes 12.35.
    // With snapping, value/GridSize is rounded to the nearest whole number and multiplied back,
    // with halves rounding away from zero.
    if (!FSnap) return std::round(value * 100) / 100;
    return std::round(value / GridSize) * GridSize;
}

void TfrxDesigner::SetSnapToGrid(bool value)
{
    FSnap = value;
    // Also called from the action's toggled signal. Writing the check back only when it differs
    // stops the loop, and calls from code still keep the button in step.
    if (QAction* a = Action(QStringLiteral("ActionSnapToGrid")); a && a->isChecked() != value) a->setChecked(value);
}

void TfrxDesigner::SetShowGrid(bool value)
{
    FShowGrid = value;
    if (QAction* a = Action(QStringLiteral("ActionShowGrid")); a && a->isChecked() != value) a->setChecked(value);
    // Repaints so the grid appears or disappears at once.
    FCanvas->update();
}

TfrxNode* TfrxDesigner::CurrentPage() const
{
    const QList<TfrxNode*> pages = Pages();
    // nullptr when there are no pages or FPageIndex is out of range.
    return FPageIndex >= 0 && FPageIndex < pages.size() ? pages[FPageIndex] : nullptr;
}

void TfrxDesigner::SetCurrentPage(int index)
{
    const int n = static_cast<int>(Pages().size());
    // Clamped to the page list. With 3 pages, 5 becomes 2 and -1 becomes 0. With no pages, the
    // index is 0 and CurrentPage stays null.
    FPageIndex = n == 0 ? 0 : std::clamp(index, 0, n - 1);
    // The old selection belongs to another page, so it is dropped before Refresh and the signal
    // reports nothing selected.
    FSelection.clear();
    FillPageTabs();
    FCanvas->Relayout();
    FCanvas->UpdateFitZoom();
    Refresh();
    emit SelectionChanged(nullptr);
}

QList<TfrxNode*> TfrxDesigner::Bands() const
{
    // Bands in the page's element order, unsorted.
    QList<TfrxNode*> r;
    if (TfrxNode* page = CurrentPage())
        for (TfrxNode* n : page->Elements())
            if (frxIsBand(n)) r << n;
    return r;
}

QList<TfrxNode*> TfrxDesigner::SelectedObjects() const
{
    QList<TfrxNode*> r;
    for (TfrxNode* n : FSelection)
        if (frxIsObject(n)) r << n;
    return r;
}

void TfrxDesigner::Select(TfrxNode* node)
{
    SetSelection(node ? QList<TfrxNode*>{node} : QList<TfrxNode*>{});
}

// Keeps only bands and objects, dropping nulls and duplicates. When several remain, the objects
// win. For example, [band, memo1, memo2] gives [memo1, memo2], while [band1, band2] gives just
// [band2].
void TfrxDesigner::SetSelection(const QList<TfrxNode*>& nodes)
{
    // A band is selected alone; objects may be several.
    QList<TfrxNode*> r;
    for (TfrxNode* n : nodes)
        if (n && !r.contains(n) && (frxIsObject(n) || frxIsBand(n))) r << n;
    if (r.size() > 1) {
        QList<TfrxNode*> objs;
        for (TfrxNode* n : r)
            if (frxIsObject(n)) objs << n;
        r = objs.isEmpty() ? QList<TfrxNode*>{r.last()} : objs;
    }
    if (!r.isEmpty()) {
        // FLastBand follows the band of the last entry (or of its parent object) even when the
        // selection itself does not change.
        TfrxNode* b = frxIsBand(r.last()) ? r.last() : r.last()->Parent();
        if (frxIsBand(b)) FLastBand = b;
    }
    // The same list in the same order causes no refresh and no signal.
    if (r == FSelection) return;
    FSelection = r;
    Refresh();
    emit SelectionChanged(Selected());
}

void TfrxDesigner::ToggleSelected(TfrxNode* node)
{
    // Bands and other nodes replace the selection. Objects are toggled within the currently
    // selected objects, so a selected band is dropped.
    if (!frxIsObject(node)) {
        Select(node);
        return;
    }
    QList<TfrxNode*> r = SelectedObjects();
    if (r.contains(node)) r.removeAll(node);
    else r << node;
    SetSelection(r);
}

void TfrxDesigner::SelectAll()
{
    QList<TfrxNode*> r;
    // Every object on the current page's bands, taken in SortedBands order.
    for (TfrxNode* b : SortedBands())
        for (TfrxNode* o : b->Elements())
            if (frxIsObject(o)) r << o;
    SetSelection(r);
}

void TfrxDesigner::UpdateActions()
{
    // Returns early until BuildUi has created the canvas.
    if (!FCanvas) return;
    const int objs = static_cast<int>(SelectedObjects().size());
    auto enable = [this](const char* name, bool on) {
        if (QAction* a = Action(QString::fromLatin1(name))) a->setEnabled(on);
    };
    enable("ActionUndo", CanUndo());
    enable("ActionRedo", CanRedo());
    enable("ActionCut", objs > 0);
    enable("ActionCopy", objs > 0);
    enable("ActionDuplicate", objs > 0);
    enable("ActionPaste", CanPaste());
    enable("ActionDelete", !FSelection.isEmpty());
    // A page can be deleted only while another remains.
    enable("ActionDeletePage", Pages().size() > 1);
    for (const char* n : {"ActionAlignLeft", "ActionAlignHCenter", "ActionAlignRight", "ActionAlignTop", "ActionAlignVCenter",
                          "ActionAlignBottom", "ActionSameWidth", "ActionSameHeight"})
        enable(n, objs > 1);
    enable("ActionSpaceHorz", objs > 2);
    enable("ActionSpaceVert", objs > 2);
    enable("ActionBringToFront", objs > 0);
    enable("ActionSendToBack", objs > 0);
}

void TfrxDesigner::UpdateZoomBox()
{
    if (!FZoomBox) return;
    // Blocked so that setting the index does not trigger ZoomTextEntered.
    const QSignalBlocker block(FZoomBox);
    switch (FCanvas->ZoomMode()) {
    case TfrxDesignCanvas::zmWholePage: FZoomBox->setCurrentIndex(0); break;
    case TfrxDesignCanvas::zmPageWidth: FZoomBox->setCurrentIndex(1); break;
    // A fixed zoom shows no list item, only the rounded percentage. A zoom of 1.5625 shows "156%".
    default: FZoomBox->setCurrentIndex(-1); FZoomBox->setEditText(QStringLiteral("%1%").arg(std::lround(FCanvas->Zoom() * 100)));
    }
}

void TfrxDesigner::ZoomTextEntered()
{
    const int index = FZoomBox->currentIndex();
    const QString text = FZoomBox->currentText().trimmed();
    // A fit mode applies only while the text still equals its entry. Text edited while index 0 or
    // 1 is current is read as a number instead.
    if (index == 0 && text == FZoomBox->itemText(0)) FCanvas->SetZoomMode(TfrxDesignCanvas::zmWholePage);
    else if (index == 1 && text == FZoomBox->itemText(1)) FCanvas->SetZoomMode(TfrxDesignCanvas::zmPageWidth);
    else {
        QString t = text;
        // Removes every '%', so "150 %" reads as 150 and gives zoom 1.5. Text such as "abc", or
        // values of 0 or below, only produce a status message.
        t.remove(QLatin1Char('%'));
        bool ok = false;
        const double percent = t.trimmed().toDouble(&ok);
        if (ok && percent > 0) FCanvas->SetZoom(percent / 100);
        else Status(QStringLiteral("\"%1\" is not a zoom").arg(text));
    }
    // Always resynchronised, which also puts back the real zoom text after a rejected entry.
    UpdateZoomBox();
}

void TfrxDesigner::Refresh()
{
    // Returns early until BuildUi has created the canvas.
    if (!FCanvas) return;
    // Nodes that are no longer on the current page leave the selection.
    QList<TfrxNode*> kept;
    if (TfrxNode* page = CurrentPage())
        for (TfrxNode* n : FSelection) {
            bool onPage = false;
            // A node stays only when the page's ForEachElement visits it. The page itself never
            // stays. With no current page, the selection empties.
            page->ForEachElement([&](TfrxNode* e) { onPage = onPage || e == n; });
            if (onPage && n != page) kept << n;
        }
    FSelection = kept;
    // With nothing selected, the inspector shows the current page. Refresh emits no
    // SelectionChanged.
    FInspector->ShowNode(Selected() ? Selected() : CurrentPage());
    SyncReportTree();
    UpdateActions();
    FCanvas->update();
    FHRuler->update();
    FVRuler->update();
}

void TfrxDesigner::Status(const QString& text) { FStatus->setText(text); }

QString TfrxDesigner::StatusText() const { return FStatus->text(); }

// Strips "Tfrx" and "View" case-insensitively, and maps "ReportPage" to "Page". Then it counts up
// from 1 until the whole report has no object of that name, for example "TfrxMemoView" gives
// "Memo1", or "Memo2" if "Memo1" exists.
QString TfrxDesigner::UniqueName(const QString& className) const
{
    QString base = className;
    if (base.startsWith(QLatin1String("Tfrx"), Qt::CaseInsensitive)) base = base.mid(4);
    if (base.endsWith(QLatin1String("View"), Qt::CaseInsensitive)) base.chop(4);
    if (base.compare(QLatin1String("ReportPage"), Qt::CaseInsensitive) == 0) base = QStringLiteral("Page");
    for (int i = 1;; ++i) {
        const QString name = base + QString::number(i);
        if (!FReport->Root()->FindObject(name)) return name;
    }
}

void TfrxDesigner::RestoreDocument(const QByteArray& data)
{
    // Loading replaces the nodes, so the selection is remembered by name and every node pointer is
    // dropped before LoadFromData.
    QStringList selected;
    for (TfrxNode* n : FSelection) selected << n->ObjName();
    FSelection.clear();
    FLastBand = nullptr;
    FInspector->ShowNode(nullptr);
    FReport->Document().LoadFromData(data);
    ShowScript();
    const int n = static_cast<int>(Pages().size());
    // Keeps the page index inside the new page list, or at 0 when there are no pages.
    FPageIndex = std::clamp(FPageIndex, 0, std::max(0, n - 1));
    FillPageTabs();
    if (TfrxNode* page = CurrentPage())
        for (const QString& name : selected)
            if (TfrxNode* found = name.isEmpty() ? nullptr : page->FindObject(name); found && found != page) FSelection << found;
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(Selected());
}

bool TfrxDesigner::PageSetup()
{
    TfrxNode* page = CurrentPage();
    // Returns false when there is no page or the dialog is cancelled.
    if (!page) return false;
    TfrxPageSetupDialog dialog(PageSetupOf(page), this);
    if (dialog.exec() != QDialog::Accepted) return false;
    SetPageSetup(page, dialog.Setup());
    return true;
}

bool TfrxDesigner::EditMemo(TfrxNode* memo)
{
    // Returns false for a non-memo, on cancel, or when SetProperty rejects the text, in which case
    // its error goes to the status line.
    if (!frxIsMemo(memo)) return false;
    TfrxMemoEditor editor(FReport, memo->Prop(QStringLiteral("Text")), false, this);
    editor.setWindowTitle(QStringLiteral("Memo: %1").arg(memo->ObjName()));
    if (editor.exec() != QDialog::Accepted) return false;
    QString error;
    if (!SetProperty(memo, QStringLiteral("Text"), editor.Text(), &error)) {
        Status(error);
        return false;
    }
    return true;
}

void TfrxDesigner::ShowScript()
{
    // FScriptShown keeps the script exactly as stored. The editor shows it with LF line ends only.
    FScriptShown = FReport->ScriptText();
    FScript->setPlainText(QString(FScriptShown).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // What the editor holds before any edit: the script counts as changed only once this differs.
    FScriptEdited = frxEditorText(FScript);
}

void TfrxDesigner::CommitScript()
{
    if (!FScript) return;
    // Returns early before the editor exists, and when the text still matches the baseline, so tab
    // switches without an edit change nothing.
    const QString text = frxEditorText(FScript);
    if (text == FScriptEdited) return;
    BeginEdit();
    // Templates keep the script with CR LF line ends.
    FScriptShown = QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The baselines are updated before the report receives the script, all between BeginEdit and
    // EndEdit.
    FScriptEdited = text;
    FReport->SetScriptText(FScriptShown);
    EndEdit();
}

bool TfrxDesigner::ShowPreview()
{
    // Commits first, so the preview runs the script as currently edited.
    CommitScript();
    FPreviewError.clear();
    try {
        // A false result from preparation means cancelled. Exceptions are caught and turned into
        // the message shown above the preview. The report is handed to the preview in every case.
        if (!frxPrepareReport(*FReport, this)) FPreviewError = QStringLiteral("Preparing the report was cancelled.");
    } catch (const Exception& e) {
        FPreviewError = e.Message();
    } catch (const std::exception& e) {
        FPreviewError = QString::fromLocal8Bit(e.what());
    }
    FPreviewLabel->setText(FPreviewError);
    FPreviewLabel->setVisible(!FPreviewError.isEmpty());
    FPreview->SetReport(FReport);
    if (FTabs->currentIndex() != 2) {
        // Blocked so TabChanged does not run ShowPreview a second time.
        const QSignalBlocker block(FTabs);
        FTabs->setCurrentIndex(2);
    }
    // True only when preparation finished without an error or a cancel.
    return FPreviewError.isEmpty();
}

void TfrxDesigner::TabChanged(int index)
{
    // Tabs in the order they were added: 0 Design, 1 Script, 2 Preview. Leaving the script editor
    // commits it, entering Preview prepares the report, and returning to Design refreshes it.
    if (index != 1) CommitScript();
    if (index == 2) ShowPreview();
    if (index == 0) Refresh();
}

TfrxPreviewWidget* TfrxDesigner::Preview() const { return FPreview->View(); }

void TfrxDesigner::SetPDFExportOptions(const TfrxPDFExportOptions& options) { FPreview->PDFExportOptions = options; }

QImage TfrxDesigner::StoredPicture(const TfrxNode* obj)
{
    // Decodes the picture bytes stored in the object.
    return frxPictureFromBytes(frxStoredPictureBytes(obj));
}

void TfrxDesigner::ReportUndecodablePictures()
{
    // The template keeps the bytes; the user learns which pictures neither show nor print.
    QStringList found;
    // Collects "Name: error" for each picture object whose bytes fail to decode. The results are
    // joined with "; " and written to the status line only when there is at least one.
    FReport->Root()->ForEachElement([&](TfrxNode* n) {
        if (ObjectKindOf(n->ClassName()) != TfrxObjectKind::okPicture) return;
        const QString error = frxPictureError(frxStoredPictureBytes(n));
        if (!error.isEmpty()) found << QStringLiteral("%1: %2").arg(n->ObjName(), error);
    });
    if (!found.isEmpty()) Status(found.join(QStringLiteral("; ")));
}
