#include "platform/report/designer/Designer.h"

#include "platform/report/preview/Preview.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

const QString kRoleDataSet = QStringLiteral("dataset");

// Properties whose values are numbers; those in kIntegers must be whole.
const QStringList kNumbers = {"Left", "Top", "Width", "Height", "Font.Size", "Frame.Width", "GapX", "GapY",
                              "PaperWidth", "PaperHeight", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin",
                              "RowCount", "Font.Style", "Frame.Typ"};
const QStringList kIntegers = {"RowCount", "Font.Style", "Frame.Typ"};
const QStringList kColors = {"Font.Color", "Frame.Color", "Color"};

bool IsBand(const TfrxNode* n) { return n && BandKindOf(n->ClassName()) != TfrxBandKind::bkNone; }
bool IsPage(const TfrxNode* n) { return n && n->ClassName().compare(QLatin1String("TfrxReportPage"), Qt::CaseInsensitive) == 0; }

const QHash<QString, QStringList>& Enumerations()
{
    static const QHash<QString, QStringList> e = {
        {"halign", {"haLeft", "haRight", "haCenter", "haBlock"}},
        {"valign", {"vaTop", "vaBottom", "vaCenter"}},
        {"displayformat.kind", {"fkText", "fkNumeric", "fkDateTime", "fkBoolean"}},
        {"shape", {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiagonal1", "skDiagonal2"}},
        {"bartype", {"bcCode128", "bcCode39", "bcCodeEAN13", "bcCodeQR"}},
        {"orientation", {"poPortrait", "poLandscape"}},
        {"wordwrap", {"True", "False"}}, {"diagonal", {"True", "False"}}, {"showtext", {"True", "False"}},
        {"keepaspectratio", {"True", "False"}}, {"stretched", {"True", "False"}}, {"center", {"True", "False"}},
        {"stretchmode", {"smDontStretch", "smActualHeight", "smMaxHeight"}}};
    return e;
}

// Texts that may hold line breaks: a one-line editor would join their lines.
bool IsMultiLine(const QString& property)
{
    return property.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0 ||
           property.compare(QLatin1String("Expression"), Qt::CaseInsensitive) == 0 ||
           property.compare(QLatin1String("Condition"), Qt::CaseInsensitive) == 0;
}

// A combo box for properties with fixed choices, a text box for multi-line texts; a line elsewhere.
class TInspectorDelegate : public QStyledItemDelegate {
public:
    explicit TInspectorDelegate(TfrxObjectInspector* inspector) : QStyledItemDelegate(inspector), FInspector(inspector) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString prop = FInspector->item(index.row(), 0)->text();
        if (IsMultiLine(prop)) {
            auto* edit = new QPlainTextEdit(parent);
            edit->setTabChangesFocus(true);
            return edit;
        }
        const QStringList choices = FInspector->Choices(prop);
        if (choices.isEmpty()) return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        combo->addItems(choices);
        // A field the data set does not list yet (it may be filled later) can still be typed.
        combo->setEditable(prop.compare(QLatin1String("DataField"), Qt::CaseInsensitive) == 0);
        return combo;
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (qobject_cast<QPlainTextEdit*>(editor)) {
            // Room for a few lines of a memo's text.
            editor->setGeometry(option.rect.adjusted(0, 0, 0, std::max(0, 96 - option.rect.height())));
            return;
        }
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(editor)) {
            edit->setPlainText(index.data().toString().replace(QLatin1String("\r\n"), QLatin1String("\n")));
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const QString v = index.data().toString();
            const int i = combo->findText(v, Qt::MatchFixedString);
            if (i >= 0) combo->setCurrentIndex(i);
            else if (combo->isEditable()) combo->setEditText(v);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(editor)) {
            // Memo lines are kept with CR LF, as templates store them.
            model->setData(index, edit->toPlainText().replace(QLatin1Char('\n'), QLatin1String("\r\n")));
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combo->currentText());
            return;
        }
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    TfrxObjectInspector* FInspector;
};

}  // namespace

// --- data tree --------------------------------------------------------------------------------

QMimeData* TfrxDataTree::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    for (QTreeWidgetItem* item : items)
        if (item->parent()) {
            auto* mime = new QMimeData;
            mime->setData(QString::fromLatin1(frxFieldMimeType), (item->parent()->text(0) + QLatin1Char('\n') + item->text(0)).toUtf8());
            mime->setText(QStringLiteral("[%1.\"%2\"]").arg(item->parent()->text(0), item->text(0)));
            return mime;
        }
    return nullptr;
}

// --- inspector --------------------------------------------------------------------------------

TfrxObjectInspector::TfrxObjectInspector(TfrxDesigner* designer, QWidget* parent) : QTableWidget(0, 2, parent), FDesigner(designer)
{
    setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::AnyKeyPressed);
    setItemDelegateForColumn(1, new TInspectorDelegate(this));
    connect(this, &QTableWidget::itemChanged, this, &TfrxObjectInspector::ItemChanged);
}

QStringList TfrxObjectInspector::PropertyNames(const TfrxNode* node)
{
    if (!node) return {};
    if (IsPage(node))
        return {"Name", "PaperWidth", "PaperHeight", "Orientation", "LeftMargin", "RightMargin", "TopMargin", "BottomMargin"};
    if (IsBand(node)) {
        QStringList r = {"Name", "Top", "Height"};
        if (IsDataBand(BandKindOf(node->ClassName()))) r << "DataSetName" << "RowCount";
        if (BandKindOf(node->ClassName()) == TfrxBandKind::bkGroupHeader) r << "Condition";
        return r;
    }
    QStringList r = {"Name", "Left", "Top", "Width", "Height"};
    switch (ObjectKindOf(node->ClassName())) {
    case TfrxObjectKind::okMemo:
    case TfrxObjectKind::okSysMemo:
        r << "Text" << "Font.Name" << "Font.Size" << "Font.Style" << "Font.Color" << "HAlign" << "VAlign" << "WordWrap"
          << "StretchMode" << "Frame.Typ" << "Frame.Width" << "Frame.Color" << "Color" << "DataSetName" << "DataField"
          << "DisplayFormat.Kind" << "DisplayFormat.FormatStr";
        break;
    case TfrxObjectKind::okPicture:
        r << "DataSetName" << "DataField" << "KeepAspectRatio" << "Stretched" << "Center" << "Frame.Typ" << "Frame.Color";
        break;
    case TfrxObjectKind::okLine: r << "Diagonal" << "Frame.Width" << "Frame.Color"; break;
    case TfrxObjectKind::okShape: r << "Shape" << "Frame.Width" << "Frame.Color" << "Color"; break;
    case TfrxObjectKind::okBarcode:
    case TfrxObjectKind::okBarcode2D:
        r << "BarType" << "Expression" << "Text" << "DataSetName" << "DataField" << "ShowText" << "Font.Name" << "Font.Size";
        break;
    default: r << "Frame.Typ" << "Frame.Color" << "Color"; break;
    }
    return r;
}

QStringList TfrxObjectInspector::Choices(const QString& property) const
{
    const QString p = property.toLower();
    if (p == QLatin1String("datasetname")) {
        QStringList r = {QString()};
        for (TfrxDataSource* ds : FDesigner->Report()->DataSets()) r << ds->UserName();
        return r;
    }
    if (p == QLatin1String("datafield")) {
        if (!FNode) return {};
        TfrxDataSource* ds = FDesigner->Report()->FindDataSet(FNode->Prop(QStringLiteral("DataSetName"), FNode->Prop(QStringLiteral("DataSet"))));
        QStringList r = {QString()};
        if (ds) r << ds->FieldNames();
        return r;
    }
    return Enumerations().value(p);
}

void TfrxObjectInspector::ShowNode(TfrxNode* node)
{
    FNode = node;
    FFilling = true;
    const QStringList names = PropertyNames(node);
    setRowCount(static_cast<int>(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        auto* key = new QTableWidgetItem(names[i]);
        key->setFlags(Qt::ItemIsEnabled);
        setItem(i, 0, key);
        setItem(i, 1, new QTableWidgetItem(node->Prop(names[i])));
    }
    FFilling = false;
}

int TfrxObjectInspector::RowOf(const QString& property) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (item(i, 0)->text().compare(property, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QString TfrxObjectInspector::ValueOf(const QString& property) const
{
    const int r = RowOf(property);
    return r < 0 ? QString() : item(r, 1)->text();
}

void TfrxObjectInspector::ItemChanged(QTableWidgetItem* changed)
{
    if (FFilling || !FNode || changed->column() != 1) return;
    const QString prop = item(changed->row(), 0)->text();
    TfrxNode* node = FNode;
    const QString value = changed->text();
    // Refilling the table from inside its own change signal would pull the item away under the
    // view: the designer's refresh waits for the event loop.
    // The edit may be committed by the click that selects another object: it still belongs to
    // the node it was typed for, as long as that node is in the template.
    QTimer::singleShot(0, this, [this, node, prop, value] {
        bool alive = false;
        FDesigner->Report()->Root()->ForEachElement([&](TfrxNode* n) { alive = alive || n == node; });
        if (!alive) return;
        QString err;
        if (!FDesigner->SetProperty(node, prop, value, &err)) {
            FDesigner->Status(err);
            ShowNode(FDesigner->Selected());
        }
    });
}

// --- designer ---------------------------------------------------------------------------------

TfrxDesigner::TfrxDesigner(TfrxReport* report, QWidget* parent) : QDialog(parent), FReport(report)
{
    setWindowTitle(QStringLiteral("Report Designer"));
    setModal(true);
    setSizeGripEnabled(true);
    BuildUi();
    FillDataTree();
    FillFunctionTree();
    FillPageTabs();
    FScriptShown = FReport->ScriptText();
    FScript->setPlainText(QString(FScriptShown).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    SetCurrentPage(0);
    resize(1200, 800);
}

TfrxDesigner::~TfrxDesigner() = default;

void TfrxDesigner::BuildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);

    FUndoAction = bar->addAction(QStringLiteral("Undo"), this, &TfrxDesigner::Undo);
    FUndoAction->setShortcut(QKeySequence::Undo);
    FUndoAction->setEnabled(false);
    QAction* del = bar->addAction(QStringLiteral("Delete"), this, &TfrxDesigner::DeleteSelected);
    del->setShortcut(QKeySequence::Delete);
    del->setShortcutContext(Qt::WidgetShortcut);  // the canvas handles the key; the inspector keeps it for text
    bar->addSeparator();
    bar->addAction(QStringLiteral("New Page"), this, [this] { NewPage(); });
    bar->addAction(QStringLiteral("Delete Page"), this, [this] { DeletePage(FPageIndex); });
    bar->addSeparator();

    auto* bandMenu = new QMenu(this);
    const QList<QPair<QString, QString>> bands = {
        {"Report Title", "TfrxReportTitle"}, {"Report Summary", "TfrxReportSummary"}, {"Page Header", "TfrxPageHeader"},
        {"Page Footer", "TfrxPageFooter"}, {"Header", "TfrxHeader"}, {"Footer", "TfrxFooter"},
        {"Master Data", "TfrxMasterData"}, {"Detail Data", "TfrxDetailData"}, {"Group Header", "TfrxGroupHeader"},
        {"Group Footer", "TfrxGroupFooter"}, {"Child", "TfrxChild"}};
    for (const auto& b : bands) {
        QAction* a = bandMenu->addAction(b.first, this, [this, cls = b.second] { InsertBand(cls); });
        a->setData(b.second);
        FInsertActions << a;
    }
    auto* bandButton = new QToolButton(bar);
    bandButton->setText(QStringLiteral("Insert Band"));
    bandButton->setMenu(bandMenu);
    bandButton->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(bandButton);

    const QList<QPair<QString, QString>> objects = {
        {"Memo", "TfrxMemoView"}, {"Picture", "TfrxPictureView"}, {"Line", "TfrxLineView"}, {"Shape", "TfrxShapeView"},
        {"Barcode", "TfrxBarcodeView"}, {"2D Barcode", "TfrxBarcode2DView"}, {"System Text", "TfrxSysMemoView"}};
    for (const auto& o : objects) {
        QAction* a = bar->addAction(o.first, this, [this, cls = o.second, caption = o.first] {
            FCanvas->SetInsertClass(cls);
            FCanvas->setCursor(Qt::CrossCursor);
            Status(QStringLiteral("Click on a band to place the %1").arg(caption.toLower()));
        });
        a->setData(o.second);
        FInsertActions << a;
    }
    bar->addSeparator();
    QAction* snap = bar->addAction(QStringLiteral("Snap to Grid"));
    snap->setCheckable(true);
    snap->setChecked(FSnap);
    connect(snap, &QAction::toggled, this, [this](bool on) { FSnap = on; FCanvas->update(); });
    bar->addAction(QStringLiteral("Zoom In"), this, [this] { FCanvas->SetZoom(FCanvas->Zoom() * 1.25); });
    bar->addAction(QStringLiteral("Zoom Out"), this, [this] { FCanvas->SetZoom(FCanvas->Zoom() / 1.25); });
    bar->addSeparator();
    bar->addAction(QStringLiteral("Close"), this, &QDialog::accept);

    FTabs = new QTabWidget(this);
    layout->addWidget(FTabs, 1);

    // Design tab: pages and canvas on the left, inspector and trees on the right.
    auto* split = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    FPageTabs = new QTabBar;
    FPageTabs->setExpanding(false);
    leftLayout->addWidget(FPageTabs);
    FCanvas = new TfrxDesignCanvas(this);
    FScroll = new QScrollArea;
    FScroll->setWidget(FCanvas);
    FScroll->setBackgroundRole(QPalette::Dark);
    leftLayout->addWidget(FScroll, 1);
    split->addWidget(left);

    auto* right = new QSplitter(Qt::Vertical);
    auto* inspectorBox = new QWidget;
    auto* inspectorLayout = new QVBoxLayout(inspectorBox);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    inspectorLayout->addWidget(new QLabel(QStringLiteral("Object Inspector")));
    FInspector = new TfrxObjectInspector(this);
    inspectorLayout->addWidget(FInspector, 1);
    right->addWidget(inspectorBox);

    auto* sideTabs = new QTabWidget;
    FDataTree = new TfrxDataTree;
    FDataTree->setHeaderHidden(true);
    FDataTree->setDragEnabled(true);
    FDataTree->setDragDropMode(QAbstractItemView::DragOnly);
    sideTabs->addTab(FDataTree, QStringLiteral("Data"));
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
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({850, 330});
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
    layout->addWidget(FStatus);

    connect(FTabs, &QTabWidget::currentChanged, this, &TfrxDesigner::TabChanged);
    connect(FPageTabs, &QTabBar::currentChanged, this, [this](int i) {
        if (i >= 0 && i != FPageIndex) SetCurrentPage(i);
    });
    connect(FFunctionTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        FFunctionHint->setText(item ? item->data(0, Qt::UserRole).toString() : QString());
    });
}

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

void TfrxDesigner::FillFunctionTree()
{
    FFunctionTree->clear();
    QMap<QString, QTreeWidgetItem*> categories;
    auto category = [&](const QString& name) {
        QTreeWidgetItem*& c = categories[name];
        if (!c) {
            c = new QTreeWidgetItem(FFunctionTree, {name});
            c->setFlags(Qt::ItemIsEnabled);
        }
        return c;
    };
    for (const TfsFunctionInfo& f : FReport->Script().Functions()) {
        auto* item = new QTreeWidgetItem(category(f.Category.isEmpty() ? QStringLiteral("Other") : f.Category), {f.Name});
        item->setData(0, Qt::UserRole, f.Description.isEmpty() ? f.Declaration : f.Declaration + QLatin1Char('\n') + f.Description);
        item->setToolTip(0, f.Declaration);
    }
    for (const QString& name : TfsScript::BuiltinFunctions()) {
        auto* item = new QTreeWidgetItem(category(QStringLiteral("Built-in")), {name});
        item->setData(0, Qt::UserRole, name);
    }
    FFunctionTree->sortItems(0, Qt::AscendingOrder);
}

void TfrxDesigner::FillPageTabs()
{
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

int TfrxDesigner::ShowModal()
{
    return exec();
}

void TfrxDesigner::done(int result)
{
    CommitScript();
    // Whatever the user did, the owner treats the report as changed once the designer closes.
    FReport->SetModified(true);
    QDialog::done(result);
}

double TfrxDesigner::Snap(double value) const
{
    if (!FSnap) return std::round(value * 100) / 100;
    return std::round(value / GridSize) * GridSize;
}

TfrxNode* TfrxDesigner::CurrentPage() const
{
    const QList<TfrxNode*> pages = Pages();
    return FPageIndex >= 0 && FPageIndex < pages.size() ? pages[FPageIndex] : nullptr;
}

void TfrxDesigner::SetCurrentPage(int index)
{
    const int n = static_cast<int>(Pages().size());
    FPageIndex = n == 0 ? 0 : std::clamp(index, 0, n - 1);
    FSelected = nullptr;
    FillPageTabs();
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(nullptr);
}

QList<TfrxNode*> TfrxDesigner::Bands() const
{
    QList<TfrxNode*> r;
    if (TfrxNode* page = CurrentPage())
        for (TfrxNode* n : page->Elements())
            if (IsBand(n)) r << n;
    return r;
}

void TfrxDesigner::Select(TfrxNode* node)
{
    if (node == FSelected) return;
    FSelected = node;
    Refresh();
    emit SelectionChanged(node);
}

void TfrxDesigner::Refresh()
{
    if (FSelected && !CurrentPage()) FSelected = nullptr;
    FInspector->ShowNode(FSelected ? FSelected : CurrentPage());
    FUndoAction->setEnabled(CanUndo());
    FCanvas->update();
}

void TfrxDesigner::Status(const QString& text) { FStatus->setText(text); }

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

void TfrxDesigner::SaveUndo()
{
    if (!FUndoGrouped) PushUndo(FReport->Document().SaveToData());
}

void TfrxDesigner::PushUndo(const QByteArray& before)
{
    FUndo.append(before);
    while (FUndo.size() > kUndoLimit) FUndo.removeFirst();
    FUndoAction->setEnabled(true);
}

void TfrxDesigner::RestoreDocument(const QByteArray& data)
{
    const QString selected = FSelected ? FSelected->ObjName() : QString();
    FSelected = nullptr;
    FInspector->ShowNode(nullptr);
    FReport->Document().LoadFromData(data);
    FScriptShown = FReport->ScriptText();
    FScript->setPlainText(QString(FScriptShown).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    const int n = static_cast<int>(Pages().size());
    FPageIndex = std::clamp(FPageIndex, 0, std::max(0, n - 1));
    FillPageTabs();
    if (!selected.isEmpty())
        if (TfrxNode* page = CurrentPage())
            if (TfrxNode* found = page->FindObject(selected); found && found != page) FSelected = found;
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(FSelected);
}

void TfrxDesigner::Undo()
{
    if (FUndo.isEmpty()) return;
    RestoreDocument(FUndo.takeLast());
    Status(QStringLiteral("Undone"));
}

TfrxNode* TfrxDesigner::NewPage()
{
    SaveUndo();
    TfrxNode* root = FReport->Root();
    const QList<TfrxNode*> pages = Pages();
    const int at = pages.isEmpty() ? -1 : root->IndexOf(pages.last()) + 1;
    TfrxNode* page = root->AddElement(QStringLiteral("TfrxReportPage"), at);
    page->SetProp(QStringLiteral("Name"), UniqueName(QStringLiteral("TfrxReportPage")));
    page->SetProp(QStringLiteral("PaperWidth"), QStringLiteral("210"));
    page->SetProp(QStringLiteral("PaperHeight"), QStringLiteral("297"));
    page->SetProp(QStringLiteral("PaperSize"), QStringLiteral("9"));
    page->SetProp(QStringLiteral("Orientation"), QStringLiteral("poPortrait"));
    for (const char* m : {"LeftMargin", "RightMargin", "TopMargin", "BottomMargin"}) page->SetProp(QString::fromLatin1(m), QStringLiteral("10"));
    page->SetProp(QStringLiteral("Font.Name"), QStringLiteral("Arial"));
    page->SetProp(QStringLiteral("Font.Size"), QStringLiteral("10"));
    SetCurrentPage(static_cast<int>(Pages().size()) - 1);
    return page;
}

void TfrxDesigner::DeletePage(int index)
{
    const QList<TfrxNode*> pages = Pages();
    if (index < 0 || index >= pages.size()) return;
    if (pages.size() == 1) {
        Status(QStringLiteral("A report keeps at least one page"));
        return;
    }
    SaveUndo();
    FSelected = nullptr;
    FInspector->ShowNode(nullptr);
    FReport->Root()->TakeChild(pages[index]);
    SetCurrentPage(std::min(index, static_cast<int>(pages.size()) - 2));
}

TfrxNode* TfrxDesigner::InsertBand(const QString& className)
{
    TfrxNode* page = CurrentPage();
    if (!page || BandKindOf(className) == TfrxBandKind::bkNone) return nullptr;
    SaveUndo();
    double bottom = 0;
    for (TfrxNode* b : Bands()) bottom = std::max(bottom, b->PropFloat(QStringLiteral("Top")) + b->PropFloat(QStringLiteral("Height")));
    TfrxReportPage v;
    v.Read(page);
    TfrxNode* band = page->AddElement(className);
    band->SetProp(QStringLiteral("Name"), UniqueName(className));
    band->SetProp(QStringLiteral("Height"), frxFloatText(Snap(22.68) > 0 ? Snap(22.68) : 22.68));
    // Space above for the caption of the band.
    band->SetProp(QStringLiteral("Top"), frxFloatText(Snap(bottom + 20)));
    band->SetProp(QStringLiteral("Width"), frxFloatText(std::round((v.PaperWidth - v.LeftMargin - v.RightMargin) * fr_mm * 100) / 100));
    if (IsDataBand(BandKindOf(className))) band->SetProp(QStringLiteral("RowCount"), QStringLiteral("0"));
    FSelected = band;
    FCanvas->Relayout();
    Refresh();
    emit SelectionChanged(band);
    return band;
}

TfrxNode* TfrxDesigner::InsertObject(const QString& className, TfrxNode* band, const QPointF& pos)
{
    if (!IsBand(band) || ObjectKindOf(className) == TfrxObjectKind::okNone) return nullptr;
    SaveUndo();
    TfrxNode* obj = band->AddElement(className);
    obj->SetProp(QStringLiteral("Name"), UniqueName(className));
    const TfrxObjectKind kind = ObjectKindOf(className);
    double w = 94.49, h = 18.9;
    switch (kind) {
    case TfrxObjectKind::okPicture: w = h = 64; break;
    case TfrxObjectKind::okLine: h = 0; break;
    case TfrxObjectKind::okShape: h = 37.8; break;
    case TfrxObjectKind::okBarcode: w = 120; h = 56; break;
    case TfrxObjectKind::okBarcode2D: w = h = 96; break;
    default: break;
    }
    if (kind != TfrxObjectKind::okLine) {
        w = std::max(GridSize, Snap(w));
        h = std::max(GridSize, Snap(h));
    }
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
    FSelected = obj;
    Refresh();
    emit SelectionChanged(obj);
    return obj;
}

TfrxNode* TfrxDesigner::InsertField(const QString& dataSet, const QString& field, TfrxNode* band, const QPointF& pos)
{
    TfrxDataSource* ds = FReport->FindDataSet(dataSet);
    if (!ds) {
        Status(QStringLiteral("Unknown data set \"%1\"").arg(dataSet));
        return nullptr;
    }
    TfrxNode* memo = InsertObject(QStringLiteral("TfrxMemoView"), band, pos);
    if (!memo) return nullptr;
    memo->SetProp(QStringLiteral("Text"), QStringLiteral("[%1.\"%2\"]").arg(ds->UserName(), field));
    // The binding goes through SetProperty so the template's data-set list learns the data set;
    // the insert above already holds the undo step.
    FUndoGrouped = true;
    SetProperty(memo, QStringLiteral("DataSetName"), ds->UserName());
    SetProperty(memo, QStringLiteral("DataField"), field);
    FUndoGrouped = false;
    Refresh();
    return memo;
}

bool TfrxDesigner::SetProperty(TfrxNode* node, const QString& name, const QString& value, QString* error)
{
    auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (!node) return fail(QStringLiteral("Nothing is selected"));
    QString v = value;
    const auto inList = [&name](const QStringList& list) { return list.contains(name, Qt::CaseInsensitive); };
    if (inList(kNumbers)) {
        QString t = v.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) return fail(QStringLiteral("\"%1\" is not a valid number for %2").arg(value, name));
        if (inList(kIntegers) && d != std::floor(d)) return fail(QStringLiteral("%1 takes a whole number").arg(name));
        const bool mustBePositive = name.startsWith(QLatin1String("Paper"), Qt::CaseInsensitive) ||
                                    name.compare(QLatin1String("Font.Size"), Qt::CaseInsensitive) == 0;
        if (d < 0 || (mustBePositive && d <= 0)) return fail(QStringLiteral("%1 cannot be %2").arg(name, value.trimmed()));
        if ((name.compare(QLatin1String("Font.Style"), Qt::CaseInsensitive) == 0 ||
             name.compare(QLatin1String("Frame.Typ"), Qt::CaseInsensitive) == 0) && d > 15)
            return fail(QStringLiteral("%1 is a set of bits from 0 to 15").arg(name));
        v = frxFloatText(d);
    } else if (inList(kColors)) {
        QColor c;
        if (!frxTryParseColor(v, c)) return fail(QStringLiteral("\"%1\" is not a colour").arg(value));
        v = v.trimmed();
    } else if (name.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
        static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        v = v.trimmed();
        if (!ident.match(v).hasMatch()) return fail(QStringLiteral("\"%1\" is not a valid name").arg(value));
        TfrxNode* other = FReport->Root()->FindObject(v);
        if (other && other != node) return fail(QStringLiteral("The name \"%1\" is already used").arg(v));
    } else if (name.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0) {
        v = v.trimmed();
        if (!v.isEmpty()) {
            TfrxDataSource* ds = FReport->FindDataSet(v);
            if (!ds) return fail(QStringLiteral("Unknown data set \"%1\"").arg(v));
            v = ds->UserName();
        }
    } else {
        const QStringList choices = Enumerations().value(name.toLower());
        if (!choices.isEmpty()) {
            const int i = static_cast<int>(choices.indexOf(QRegularExpression(QStringLiteral("^%1$").arg(QRegularExpression::escape(v.trimmed())),
                                                                                QRegularExpression::CaseInsensitiveOption)));
            if (i < 0) return fail(QStringLiteral("%1 takes one of: %2").arg(name, choices.join(QStringLiteral(", "))));
            v = choices[i];
        }
    }
    if (node->HasProp(name) && node->Prop(name) == v) return true;
    if (!node->HasProp(name) && v.isEmpty()) return true;
    SaveUndo();
    node->SetProp(name, v);
    if (name.compare(QLatin1String("DataSetName"), Qt::CaseInsensitive) == 0) {
        TfrxDataSource* ds = v.isEmpty() ? nullptr : FReport->FindDataSet(v);
        if (!ds) {
            node->RemoveProp(QStringLiteral("DataSet"));
        } else {
            if (!ds->ComponentName().isEmpty()) node->SetProp(QStringLiteral("DataSet"), ds->ComponentName());
            else node->RemoveProp(QStringLiteral("DataSet"));
            // The template lists the data sets it uses; a newly bound one joins that list.
            TfrxNode* root = FReport->Root();
            TfrxNode* list = root->FirstElement(QStringLiteral("Datasets"));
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
    if (IsPage(node)) {
        FillPageTabs();
        FCanvas->Relayout();
    } else if (IsBand(node)) {
        FCanvas->Relayout();
    }
    Refresh();
    return true;
}

void TfrxDesigner::SetBounds(TfrxNode* node, const QRectF& rect)
{
    if (!node) return;
    SaveUndo();
    if (!IsBand(node)) {
        node->SetProp(QStringLiteral("Left"), frxFloatText(rect.left()));
        node->SetProp(QStringLiteral("Width"), frxFloatText(rect.width()));
    }
    node->SetProp(QStringLiteral("Top"), frxFloatText(rect.top()));
    node->SetProp(QStringLiteral("Height"), frxFloatText(rect.height()));
    Refresh();
}

void TfrxDesigner::DeleteSelected()
{
    if (!FSelected || !FSelected->Parent()) return;
    SaveUndo();
    TfrxNode* node = FSelected;
    FSelected = nullptr;
    FInspector->ShowNode(nullptr);
    node->Parent()->TakeChild(node);
    Refresh();
    emit SelectionChanged(nullptr);
}

void TfrxDesigner::CommitScript()
{
    const QString text = FScript->toPlainText();
    if (text == QString(FScriptShown).replace(QLatin1String("\r\n"), QLatin1String("\n"))) return;
    SaveUndo();
    // Templates keep the script with CR LF line ends.
    FScriptShown = QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    FReport->SetScriptText(FScriptShown);
}

bool TfrxDesigner::ShowPreview()
{
    CommitScript();
    FPreviewError.clear();
    try {
        FReport->PrepareReport();
    } catch (const Exception& e) {
        FPreviewError = e.Message();
    } catch (const std::exception& e) {
        FPreviewError = QString::fromLocal8Bit(e.what());
    }
    FPreviewLabel->setText(FPreviewError);
    FPreviewLabel->setVisible(!FPreviewError.isEmpty());
    FPreview->SetReport(FReport);
    if (FTabs->currentIndex() != 2) {
        const QSignalBlocker block(FTabs);
        FTabs->setCurrentIndex(2);
    }
    return FPreviewError.isEmpty();
}

void TfrxDesigner::TabChanged(int index)
{
    if (index != 1) CommitScript();
    if (index == 2) ShowPreview();
    if (index == 0) Refresh();
}

TfrxPreviewWidget* TfrxDesigner::Preview() const { return FPreview->View(); }

void TfrxDesigner::SetPDFExportOptions(const TfrxPDFExportOptions& options) { FPreview->PDFExportOptions = options; }

QImage TfrxDesigner::StoredPicture(const TfrxNode* obj)
{
    return frxPictureFromBytes(frxStoredPictureBytes(obj));
}
