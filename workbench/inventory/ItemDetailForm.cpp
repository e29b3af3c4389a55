/*
 * Shows one item of a chosen database connection and, store by store, its on-hand rows with their
 * details, unit details and kardex, and runs repairs on the current on-hand row. Open reads the
 * item and the store list on a pool thread through RunInBackground; choosing a store loads its
 * on-hand rows, and each scroll of the on-hand data set loads that row's details, unit details and
 * kardex through FLoader, whose request numbers let results of an older request be dropped.
 * TBusyScope counts nested waits in FBusy, disables FContent and shows Cancel, while FIsLoading,
 * FRowLoading and FRowPending keep the scroll handler from starting loads at the wrong time. Each
 * repair runs on a new connection through RunRepair and is followed by a reload of the store or of
 * the current row.
 */
#include "workbench/inventory/ItemDetailForm.h"

#include "common/util/Util.h"
#include "common/vcl/UtilVcl.h"
#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "common/bre/BusinessRuleException.h"
#include "platform/core/Guard.h"
#include "platform/db/DbDriver.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "workbench/dialogs/ProcessingForm.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/ItemDetailQueries.h"
#include "workbench/main/ExceptionDisplay.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Activity indicator and collapsible panel

TActivityIndicator::TActivityIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ActivityIndicator"));
    setFixedSize(22, 22);
    // The timer moves the drawing on by one of twelve frames every 40 ms, so a full turn of the
    // dots takes 12 × 40 = 480 ms.
    FTimer = new QTimer(this);
    FTimer->setInterval(40);
    connect(FTimer, &QTimer::timeout, this, [this] {
        // Wraps at 12 so that FFrame always names one of the twelve dots drawn by paintEvent.
        FFrame = (FFrame + 1) % 12;
        update();
    });
}

int TActivityIndicator::FrameDelay() const { return FTimer->interval(); }

// Returns early on an unchanged value, so repeated calls from nested busy scopes do not restart
// the running timer.
void TActivityIndicator::SetAnimate(bool AValue)
{
    if (FAnimate == AValue)
        return;
    FAnimate = AValue;
    if (AValue)
        FTimer->start();
    else
        FTimer->stop();
    // Repaints at once, so that a stopped indicator is cleared: paintEvent draws nothing while
    // FAnimate is false.
    update();
}

void TActivityIndicator::paintEvent(QPaintEvent*)
{
    // When stopped the widget keeps its fixed 22×22 place in the strip but stays blank.
    if (!FAnimate)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::Highlight);
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // Alpha grows with the dot's distance behind the current frame: with FFrame 3, dot 3 gets
        // 0.15, dot 4 gets 0.15 + 0.85/11 ≈ 0.23 and dot 2 (distance 11) gets 1.0, so the faintest
        // dot moves one place forward on each tick.
        c.setAlphaF(0.15 + 0.85 * (((i - FFrame + 12) % 12) / 11.0));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Twelve dots 30 degrees apart on a circle of radius 7 around the centre; with a dot
        // radius of 2 they reach 9 pixels out, inside the 11 of half the widget.
        const double angle = i * 30.0 * M_PI / 180.0;
        p.drawEllipse(QPointF(7.0 * std::cos(angle), 7.0 * std::sin(angle)), 2.0, 2.0);
    }
}

// The header button folds and unfolds the content, which takes all spare height of the panel's own
// layout (stretch 1).
TCollapsiblePanel::TCollapsiblePanel(const QString& ACaption, QWidget* AContent, QWidget* parent)
    : QWidget(parent), FContent(AContent)
{
    FHeader = new QToolButton(this);
    FHeader->setText(ACaption);
    FHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FHeader->setArrowType(Qt::DownArrow);
    FHeader->setAutoRaise(true);
    FHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont bold = FHeader->font();
    bold.setBold(true);
    FHeader->setFont(bold);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(FHeader);
    layout->addWidget(FContent, 1);
    connect(FHeader, &QToolButton::clicked, this, [this] { SetCollapsed(!FCollapsed); });
}

// Does not compare with the old state, so calling it again with the same value simply reapplies
// visibility, arrow and stretch.
void TCollapsiblePanel::SetCollapsed(bool AValue)
{
    FCollapsed = AValue;
    FContent->setVisible(!AValue);
    FHeader->setArrowType(AValue ? Qt::RightArrow : Qt::DownArrow);
    // A folded panel gives its room to the others.
    setSizePolicy(QSizePolicy::Preferred, AValue ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    // Only a panel that sits in its parent's QBoxLayout gets its stretch changed; the Inventory
    // tab adds its three panels with stretch 1, so a folded one drops to 0 and the open ones share
    // its height.
    if (QWidget* p = parentWidget(); p && p->layout()) {
        const int index = p->layout()->indexOf(this);
        if (auto* box = qobject_cast<QBoxLayout*>(p->layout()); box && index >= 0)
            box->setStretch(index, AValue ? 0 : 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Busy scope: the window waits for a load or a repair

class TFormItemDetail::TBusyScope {
public:
    // Scopes nest: only the outermost one (FBusy going from 0 to 1) disables the content,
    // remembers the focused widget of this window and shows Cancel; inner ones only keep the
    // indicator turning.
    explicit TBusyScope(TFormItemDetail* AForm) : FForm(AForm)
    {
        if (FForm->FBusy++ == 0) {
            QWidget* focus = QApplication::focusWidget();
            if (focus && FForm->isAncestorOf(focus))
                FFocus = focus;
            // Nothing in the window may start other work while this one waits; Cancel ends it.
            FForm->FContent->setEnabled(false);
            // FCancelSaid is cleared together with the cancels, so RaiseWaitFailure shows the
            // cancel message once again for this new wait.
            FForm->FLoader->Cancels()->Reset();
            FForm->FCancelSaid = false;
            FForm->ButtonCancel->setEnabled(true);
            FForm->ButtonCancel->show();
        }
        // Every scope, outer or nested, sets the indicator turning.
        FForm->ActivityIndicator->SetAnimate(true);
    }
    ~TBusyScope()
    {
        if (--FForm->FBusy == 0) {
            // Loads nobody waits for (a row's details) may still be on their way: the window
            // refuses to close until they come, so Cancel stays for them.
            FForm->ButtonCancel->setVisible(FForm->IsBusy());
            FForm->FContent->setEnabled(true);
            // The remembered widget may have been deleted meanwhile (the QPointer is then null) or
            // disabled by other code; focus is only given back to one that still exists and is
            // enabled.
            if (FFocus && FFocus->isEnabled())
                FFocus->setFocus();
        }
        // Follows IsBusy rather than FBusy, so loads still under way keep the indicator turning
        // after the last scope ends.
        FForm->ActivityIndicator->SetAnimate(FForm->IsBusy());
    }
    // Copying is removed because a copy would decrement FBusy a second time in its destructor.
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TFormItemDetail* FForm;
    QPointer<QWidget> FFocus;
};

// ---------------------------------------------------------------------------------------------
// The window

namespace {

// Rows read on a pool thread for the window's thread, which takes them over (MoveDataSet) and frees
// the data set; the pool thread leaves it alone once it has handed it over.
template <typename... TArgs>
std::unique_ptr<TClientDataSet> ReadForWindow(TDataBaseConnection& ACnn, const TArgs&... AArgs)
{
    auto rows = std::make_unique<TClientDataSet>();
    ACnn.SelectInto(*rows, AArgs...);
    // The data set is created on the pool thread and so belongs to it; moving it from that thread,
    // as Qt requires, hands it to the window's thread before it is returned.
    rows->moveToThread(qApp->thread());
    return rows;
}

// The item's text fields on the General tab, in order: field name and caption.
const QList<QPair<QString, QString>>& ItemTextFields()
{
    // Built once, on the first call; MakeGeneralTab relies on the order, taking entries 0 and 1
    // for the top rows and splitting the remaining 18 into two columns.
    static const QList<QPair<QString, QString>> fields{
        {QStringLiteral("Code"), QStringLiteral("Code")},
        {QStringLiteral("Description"), QStringLiteral("Description")},
        {QStringLiteral("ItemType.Name"), QStringLiteral("Item Type")},
        {QStringLiteral("Unit.Name"), QStringLiteral("Unit")},
        {QStringLiteral("SaleUnit.Name"), QStringLiteral("Sale Unit")},
        {QStringLiteral("AdditionalOnHandUnit.Name"), QStringLiteral("Additional On Hand Unit")},
        {QStringLiteral("ItemStatus.Name"), QStringLiteral("Item Status")},
        {QStringLiteral("Manufacturer.Name"), QStringLiteral("Manufacturer")},
        {QStringLiteral("FixedCategory1.Name"), QStringLiteral("Fixed Category 1")},
        {QStringLiteral("FixedCategory2.Name"), QStringLiteral("Fixed Category 2")},
        {QStringLiteral("FixedCategory3.Name"), QStringLiteral("Fixed Category 3")},
        {QStringLiteral("FixedCategory4.Name"), QStringLiteral("Fixed Category 4")},
        {QStringLiteral("FixedCategory5.Name"), QStringLiteral("Fixed Category 5")},
        {QStringLiteral("FixedCategory6.Name"), QStringLiteral("Fixed Category 6")},
        {QStringLiteral("CategoryBranch.Name"), QStringLiteral("Category Branch")},
        {QStringLiteral("RecordStatus.Name"), QStringLiteral("Record Status")},
        {QStringLiteral("Price"), QStringLiteral("Price")},
        {QStringLiteral("Tax1"), QStringLiteral("Tax 1")},
        {QStringLiteral("Tax2"), QStringLiteral("Tax 2")},
        {QStringLiteral("Tax3"), QStringLiteral("Tax 3")},
    };
    return fields;
}

// The item's flags on the General tab.
const QList<QPair<QString, QString>>& ItemFlagFields()
{
    // Twelve flags, which MakeGeneralTab lays out four to a row in three rows.
    static const QList<QPair<QString, QString>> fields{
        {QStringLiteral("ItemStatus.ToSale"), QStringLiteral("Item Status To Sale")},
        {QStringLiteral("ToSale"), QStringLiteral("To Sale")},
        {QStringLiteral("ApplyTax1"), QStringLiteral("Apply Tax 1")},
        {QStringLiteral("ApplyTax2"), QStringLiteral("Apply Tax 2")},
        {QStringLiteral("ApplyTax3"), QStringLiteral("Apply Tax 3")},
        {QStringLiteral("UseCombination"), QStringLiteral("Use Combination")},
        {QStringLiteral("UseSerial"), QStringLiteral("Use Serial")},
        {QStringLiteral("UseBatch"), QStringLiteral("Use Batch")},
        {QStringLiteral("UseCustomsDeclaration"), QStringLiteral("Use Customs Declaration")},
        {QStringLiteral("UseMultiUnit"), QStringLiteral("Use Multi Unit")},
        {QStringLiteral("AllowZeroPrice"), QStringLiteral("Allow Zero Price")},
        {QStringLiteral("SerialInfoOptional"), QStringLiteral("Serial Info Optional")},
    };
    return fields;
}

// The value of the current record as an exact decimal; false when there is none.
bool CurrentDecimal(const TClientDataSet* ADataSet, const QString& AFieldName, TBcd& AValue)
{
    // Returns false for an inactive or empty data set, a missing field or a NULL value, leaving
    // AValue untouched; UpdateRepairButtons then keeps Reassign Series disabled.
    if (!ADataSet->Active() || ADataSet->IsEmpty())
        return false;
    const TField* f = ADataSet->FindField(AFieldName);
    if (!f || f->IsNull())
        return false;
    AValue = f->AsBCD();
    return true;
}

}  // namespace

// The data sets are made before MakeInventoryTab, which hands them to its grids, and both tabs are
// built before the connects and the event filters, which use the buttons and the store box created
// there.
TFormItemDetail::TFormItemDetail(QWidget* parent, TItemDetailLoader::TQueryHook AQueryHook) : QWidget(parent)
{
    // The loader is a child of the window, so it is destroyed with it.
    FLoader = new TItemDetailLoader(std::move(AQueryHook), this);
    setObjectName(QStringLiteral("FormItemDetail"));
    setWindowTitle(QStringLiteral("Item Detail"));
    // Every number format of the program shows six decimals from here on.
    DisplayDecimals = 6;

    ClientDataSet_Item = new TClientDataSet(this);
    ClientDataSet_Item->SetName(QStringLiteral("ClientDataSet_Item"));
    ClientDataSet_IOH = new TClientDataSet(this);
    ClientDataSet_IOH->SetName(QStringLiteral("ClientDataSet_IOH"));
    ClientDataSet_IOHD = new TClientDataSet(this);
    ClientDataSet_IOHD->SetName(QStringLiteral("ClientDataSet_IOHD"));
    ClientDataSet_IOHUD = new TClientDataSet(this);
    ClientDataSet_IOHUD->SetName(QStringLiteral("ClientDataSet_IOHUD"));
    ClientDataSet_Kardex = new TClientDataSet(this);
    ClientDataSet_Kardex->SetName(QStringLiteral("ClientDataSet_Kardex"));

    // ---- top strip ----
    cmbConnections = new QComboBox(this);
    cmbConnections->setObjectName(QStringLiteral("cmbConnections"));
    // Editable with NoInsert: typed text never becomes an entry; ButtonOpenClick looks the typed
    // name up among the global connections.
    cmbConnections->setEditable(true);
    cmbConnections->setInsertPolicy(QComboBox::NoInsert);
    cmbConnections->setMinimumWidth(220);
    EditItemCode = new QLineEdit(this);
    EditItemCode->setObjectName(QStringLiteral("EditItemCode"));
    EditItemCode->setMinimumWidth(180);
    ButtonOpen = new QPushButton(QStringLiteral("Open"), this);
    ButtonOpen->setObjectName(QStringLiteral("ButtonOpen"));

    auto* top = new QHBoxLayout();
    auto* connectionColumn = new QVBoxLayout();
    connectionColumn->addWidget(new QLabel(QStringLiteral("QTV Database Connection"), this));
    connectionColumn->addWidget(cmbConnections);
    auto* codeColumn = new QVBoxLayout();
    codeColumn->addWidget(new QLabel(QStringLiteral("Item Code"), this));
    codeColumn->addWidget(EditItemCode);
    top->addLayout(connectionColumn);
    top->addLayout(codeColumn);
    top->addWidget(ButtonOpen, 0, Qt::AlignBottom);
    top->addStretch();

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    TabGeneral = new QWidget();
    TabGeneral->setObjectName(QStringLiteral("TabGeneral"));
    TabInventory = new QWidget();
    TabInventory->setObjectName(QStringLiteral("TabInventory"));
    PageControl->addTab(TabGeneral, QStringLiteral("General"));
    PageControl->addTab(TabInventory, QStringLiteral("Inventory"));
    MakeGeneralTab();
    MakeInventoryTab();

    // Everything but the Cancel button lives in FContent, so TBusyScope can disable the whole
    // window while Cancel stays clickable.
    FContent = new QWidget(this);
    FContent->setObjectName(QStringLiteral("Content"));
    auto* content = new QVBoxLayout(FContent);
    content->setContentsMargins(0, 0, 0, 0);
    content->addLayout(top);
    content->addWidget(PageControl, 1);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setToolTip(QStringLiteral("Ends the wait for the database"));
    // Hidden until the outermost busy scope shows it.
    ButtonCancel->hide();
    auto* cancelRow = new QHBoxLayout();
    cancelRow->addStretch();
    cancelRow->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FContent, 1);
    layout->addLayout(cancelRow);
    resize(1200, 720);

    ActionCopyGrid = new QAction(QStringLiteral("Copy"), this);
    ActionCopyGrid->setObjectName(QStringLiteral("ActionCopyGrid"));
    ActionCopyGrid->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    // The shortcut works whenever the focus is anywhere inside this window, not only on one grid.
    ActionCopyGrid->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(ActionCopyGrid);

    connect(ButtonOpen, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonOpenClick(); }); });
    // This click arrives while another handler waits in WaitFor's event loop, so it only signals
    // the cancel and starts no work of its own.
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    connect(EditItemCode, &QLineEdit::returnPressed, this, [this] { GuardedCall([this] { ButtonOpenClick(); }); });
    connect(ButtonLoadKardex, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonLoadKardexClick(); }); });
    connect(ButtonFixInventory, &QPushButton::clicked, this,
            [this] { GuardedCall([this] { ButtonFixInventoryClick(); }); });
    connect(ButtonFixOnHand, &QPushButton::clicked, this, [this] { GuardedCall([this] { ButtonFixOnHandClick(); }); });
    connect(ButtonFixDecimalAmounts, &QPushButton::clicked, this,
            [this] { GuardedCall([this] { ButtonFixDecimalAmountsClick(); }); });
    connect(ButtonReassignSeries, &QPushButton::clicked, this,
            [this] { GuardedCall([this] { ButtonReassignSeriesClick(); }); });
    connect(ActionCopyGrid, &QAction::triggered, this, [this] { GuardedCall([this] { ActionCopyGridExecute(); }); });
    // Scrolling the on-hand rows loads the row's data; scrolling a detail or a kardex row only
    // re-evaluates Reassign Series and Fix Decimal Amounts, which depend on the current row of
    // each.
    connect(ClientDataSet_IOH, &TClientDataSet::AfterScroll, this,
            [this] { GuardedCall([this] { ClientDataSet_IOHAfterScroll(); }); });
    connect(ClientDataSet_IOHD, &TClientDataSet::AfterScroll, this, [this] { UpdateRepairButtons(); });
    connect(ClientDataSet_Kardex, &TClientDataSet::AfterScroll, this, [this] { UpdateRepairButtons(); });
    // Enter in the connection box moves on, as Tab does; in the store box it loads the store. An
    // editable box hands its keys to its line edit and back, so both are watched and the key
    // taken where it arrives first.
    for (QObject* o : {static_cast<QObject*>(cmbConnections), static_cast<QObject*>(cmbConnections->lineEdit()),
                       static_cast<QObject*>(ComboBoxStore), static_cast<QObject*>(ComboBoxStore->lineEdit())})
        o->installEventFilter(this);

    // ---- FormCreate ----
    FIsLoading = false;
    // FLastIOH_ID 0 means that no on-hand row is loaded, so the first scroll after a load always
    // fetches its data.
    FLastIOH_ID = 0;
    PageControl->setCurrentWidget(TabGeneral);
    // Both tabs stay unusable until an item has been opened.
    PageControl->setEnabled(false);
    if (GlobalConnections)
        for (const std::shared_ptr<TConnection>& c : *GlobalConnections)
            cmbConnections->addItem(c->Name());
    // No connection is preselected: Open refuses an empty name.
    cmbConnections->setCurrentIndex(-1);
}

TFormItemDetail::~TFormItemDetail() = default;

void TFormItemDetail::MakeGeneralTab()
{
    auto* grid = new QGridLayout();
    int row = 0;
    // The lambda reads row by reference, so each caller sets row before calling it; the edit is
    // also filed under its field name in FItemEdits, which ShowItem walks.
    auto addEdit = [&](const QString& AField, const QString& ACaption, int AColumn) {
        auto* edit = new QLineEdit(TabGeneral);
        edit->setObjectName(QStringLiteral("Edit_") + AField);
        edit->setReadOnly(true);
        FItemEdits.insert(AField, edit);
        grid->addWidget(new QLabel(ACaption, TabGeneral), row, AColumn);
        grid->addWidget(edit, row, AColumn + 1);
    };
    const auto& texts = ItemTextFields();
    // Code and Description across the top, the rest in two columns.
    addEdit(texts[0].first, texts[0].second, 0);
    ++row;
    addEdit(texts[1].first, texts[1].second, 0);
    ++row;
    EditLargeDescription = new QPlainTextEdit(TabGeneral);
    EditLargeDescription->setObjectName(QStringLiteral("Edit_LargeDescription"));
    EditLargeDescription->setReadOnly(true);
    EditLargeDescription->setFixedHeight(60);
    grid->addWidget(new QLabel(QStringLiteral("Large Description"), TabGeneral), row, 0);
    grid->addWidget(EditLargeDescription, row, 1, 1, 3);
    ++row;
    const int first = row;
    for (int i = 2; i < texts.size(); ++i) {
        const int index = i - 2;
        // With 20 entries half is (20 − 1) / 2 = 9: fields 2 to 10 go down column 0 and fields 11
        // to 19 down column 2, both on rows first to first + 8.
        const int half = (texts.size() - 1) / 2;
        row = first + (index < half ? index : index - half);
        addEdit(texts[i].first, texts[i].second, index < half ? 0 : 2);
    }
    row = first + (texts.size() - 1) / 2 + 1;
    auto* flags = new QGridLayout();
    int n = 0;
    for (const auto& [field, caption] : ItemFlagFields()) {
        auto* check = new QCheckBox(caption, TabGeneral);
        check->setObjectName(QStringLiteral("Check_") + field);
        // Three states, so that ShowItem can show a NULL or a value other than 0 and 1 as
        // partially checked.
        check->setTristate(true);
        // Read-only: shown, never changed here.
        check->setAttribute(Qt::WA_TransparentForMouseEvents);
        check->setFocusPolicy(Qt::NoFocus);
        FItemChecks.insert(field, check);
        // n / 4 picks the row and n % 4 the column: flag 5 lands in row 1, column 1.
        flags->addWidget(check, n / 4, n % 4);
        ++n;
    }
    grid->addLayout(flags, row, 0, 1, 4);
    // Columns 1 and 3 hold the edits, so they take the spare width while the captions keep their
    // size.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    auto* layout = new QVBoxLayout(TabGeneral);
    layout->addLayout(grid);
    layout->addStretch();
}

void TFormItemDetail::MakeInventoryTab()
{
    ComboBoxStore = new QComboBox(TabInventory);
    ComboBoxStore->setObjectName(QStringLiteral("ComboBoxStore"));
    ComboBoxStore->setEditable(true);
    ComboBoxStore->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxStore->setMinimumWidth(220);
    // The box shows upper case, as its entries do.
    connect(ComboBoxStore->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& AText) {
        const QString upper = AText.toUpper();
        if (upper != AText) {
            const int pos = ComboBoxStore->lineEdit()->cursorPosition();
            ComboBoxStore->lineEdit()->setText(upper);
            ComboBoxStore->lineEdit()->setCursorPosition(pos);
        }
    });
    EditWarehouse = new QLineEdit(TabInventory);
    EditWarehouse->setObjectName(QStringLiteral("EditWarehouse"));
    EditWarehouse->setReadOnly(true);
    EditWarehouse->setMinimumWidth(180);
    ButtonLoadKardex = new QPushButton(QStringLiteral("Kardex"), TabInventory);
    ButtonLoadKardex->setObjectName(QStringLiteral("ButtonLoadKardex"));
    ActivityIndicator = new TActivityIndicator(TabInventory);
    ButtonFixInventory = new QPushButton(QStringLiteral("Fix Inventory"), TabInventory);
    ButtonFixInventory->setObjectName(QStringLiteral("ButtonFixInventory"));
    // Starts hidden and disabled; nothing in this file shows it.
    ButtonFixInventory->setVisible(false);
    ButtonFixInventory->setEnabled(false);
    ButtonFixOnHand = new QPushButton(QStringLiteral("Fix On Hand"), TabInventory);
    ButtonFixOnHand->setObjectName(QStringLiteral("ButtonFixOnHand"));
    // Nothing to fix before an item and a store are chosen.
    ButtonFixOnHand->setEnabled(false);
    ButtonFixDecimalAmounts = new QPushButton(QStringLiteral("Fix Decimal Amounts"), TabInventory);
    ButtonFixDecimalAmounts->setObjectName(QStringLiteral("ButtonFixDecimalAmounts"));
    ButtonFixDecimalAmounts->setEnabled(false);
    ButtonReassignSeries = new QPushButton(QStringLiteral("Reassign Series"), TabInventory);
    ButtonReassignSeries->setObjectName(QStringLiteral("ButtonReassignSeries"));
    ButtonReassignSeries->setEnabled(false);

    auto* strip = new QHBoxLayout();
    strip->addWidget(new QLabel(QStringLiteral("Store:"), TabInventory));
    strip->addWidget(ComboBoxStore);
    strip->addWidget(new QLabel(QStringLiteral("Warehouse:"), TabInventory));
    strip->addWidget(EditWarehouse);
    strip->addWidget(ButtonLoadKardex);
    strip->addWidget(ActivityIndicator);
    strip->addStretch();
    strip->addWidget(ButtonFixInventory);
    strip->addWidget(ButtonFixOnHand);
    strip->addWidget(ButtonFixDecimalAmounts);
    strip->addWidget(ButtonReassignSeries);

    cxGridOnHandView1 = MakeGrid(QStringLiteral("cxGridOnHandView1"), ClientDataSet_IOH);
    cxGridOnHandDetailView1 = MakeGrid(QStringLiteral("cxGridOnHandDetailView1"), ClientDataSet_IOHD, true);
    cxGridOnHandUnitDetailView1 = MakeGrid(QStringLiteral("cxGridOnHandUnitDetailView1"), ClientDataSet_IOHUD);
    cxGridKardexView1 = MakeGrid(QStringLiteral("cxGridKardexView1"), ClientDataSet_Kardex, true);

    auto* panels = new QWidget(TabInventory);
    auto* panelsLayout = new QVBoxLayout(panels);
    panelsLayout->setContentsMargins(0, 0, 0, 0);
    PanelOnHand = new TCollapsiblePanel(QStringLiteral("On Hand"), cxGridOnHandView1, panels);
    PanelOnHandDetail = new TCollapsiblePanel(QStringLiteral("On Hand Detail"), cxGridOnHandDetailView1, panels);
    PanelOnHandUnitDetail =
        new TCollapsiblePanel(QStringLiteral("On Hand Unit Detail"), cxGridOnHandUnitDetailView1, panels);
    panelsLayout->addWidget(PanelOnHand, 1);
    panelsLayout->addWidget(PanelOnHandDetail, 1);
    panelsLayout->addWidget(PanelOnHandUnitDetail, 1);
    // The unit detail panel starts folded, giving its height to the other two.
    PanelOnHandUnitDetail->SetCollapsed(true);

    auto* kardex = new QWidget(TabInventory);
    auto* kardexLayout = new QVBoxLayout(kardex);
    kardexLayout->setContentsMargins(0, 0, 0, 0);
    LabelKardex = new QLabel(QStringLiteral("Kardex"), kardex);
    LabelKardex->setObjectName(QStringLiteral("LabelKardex"));
    LabelKardex->setAlignment(Qt::AlignCenter);
    QFont bold = LabelKardex->font();
    bold.setBold(true);
    LabelKardex->setFont(bold);
    kardexLayout->addWidget(LabelKardex);
    kardexLayout->addWidget(cxGridKardexView1, 1);

    auto* splitter = new QSplitter(Qt::Horizontal, TabInventory);
    splitter->addWidget(panels);
    splitter->addWidget(kardex);
    // Stretch factors 2 and 3 give the panels two fifths and the kardex three fifths of any extra
    // width.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    auto* layout = new QVBoxLayout(TabInventory);
    layout->addLayout(strip);
    layout->addWidget(splitter, 1);
}

bool TFormItemDetail::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Both the combo box and its line edit are watched; returning true consumes the key so the box
    // does not also act on it.
    if (AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (AWatched == cmbConnections || AWatched == cmbConnections->lineEdit()) {
                TUtilVcl::KeyboardTabEvent();
                return true;
            }
            if (AWatched == ComboBoxStore || AWatched == ComboBoxStore->lineEdit()) {
                // Enter in the store box does what the Kardex button does, through the same
                // guarded call.
                GuardedCall([this] { ButtonLoadKardexClick(); });
                return true;
            }
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TFormItemDetail::closeEvent(QCloseEvent* e)
{
    // The pool threads still deliver into the window.
    if (IsBusy()) {
        // The window stays open while IsBusy holds; the user has to wait for the loads to arrive
        // or press Cancel.
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
}

// Each call makes a new database connection that the caller holds through the shared pointer;
// read-uncommitted isolation lets reads see rows that other transactions have not committed yet.
std::shared_ptr<TDataBaseConnection> TFormItemDetail::CreateConnection(TConnection& ADefinition)
{
    std::shared_ptr<TDataBaseConnection> cnn = ADefinition.CreateDBConnection();
    cnn->SetParseQueryBeforeRun(true);
    cnn->SetNoUseParamsForExecute(true);
    cnn->SetTransactionIsolationLevel(tilReadUnCommitted);
    return cnn;
}

std::shared_ptr<TDataBaseConnection> TFormItemDetail::CreateConnection(const QString& AName)
{
    // Throws when no global connection list exists or it has no entry of that name.
    const std::shared_ptr<TConnection> definition = GlobalConnections ? GlobalConnections->GetItem(AName) : nullptr;
    if (!definition)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(AName));
    return CreateConnection(*definition);
}

// NULL or empty gives an empty text.
QString TFormItemDetail::TaxRateText(const Variant& ARate)
{
    if (ARate.IsNullOrEmpty())
        return QString();
    // The rate as a fraction (0.16) shown in percent, exactly: the point moved two places.
    const TBcd percent = TBcd::Parse(BcdOf(ARate).ToString() + QStringLiteral("e2"));
    return percent.ToString() + QStringLiteral(" %");
}

std::shared_ptr<TConnection> TFormItemDetail::Definition() const
{
    // FDefinition is reset at the start of ButtonOpenClick and set only at its successful end, so
    // every action after a failed open throws here.
    if (!FDefinition)
        throw Exception(QStringLiteral("No item is open"));
    return FDefinition;
}

int TFormItemDetail::CurrentOnHandID() const
{
    // 0 stands for "no current row"; every caller treats it as nothing to do.
    if (!ClientDataSet_IOH->Active() || ClientDataSet_IOH->IsEmpty())
        return 0;
    const TField* f = ClientDataSet_IOH->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsInteger() : 0;
}

// Runs a nested event loop until the queued completion sets the flag; other events, including a
// Cancel click or a scroll of the grids, are handled meanwhile, which is why the busy scope
// disables the content.
void TFormItemDetail::WaitFor(const bool& ADone)
{
    while (!ADone)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TFormItemDetail::CancelClick()
{
    // Disabled at once so that a single wait is cancelled only once; the failure of the
    // interrupted query then reaches its waiters.
    ButtonCancel->setEnabled(false);
    FLoader->Cancels()->Cancel();
}

void TFormItemDetail::RaiseWaitFailure(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        // Any error other than a database cancel, or any error while Cancel was not pressed, is
        // rethrown unchanged.
        if (!FLoader->Cancels()->Cancelled() || DbErrorKind(e) != TDbErrorKind::Cancelled)
            throw;
        const auto* ex = dynamic_cast<const Exception*>(&e);
        const QString message = ex ? ex->Message() : QString::fromLocal8Bit(e.what());
        // One wait may end several loads at once, as LoadOnHandRow starts three; FCancelSaid makes
        // the cancel message show only once per busy period.
        if (!FCancelSaid) {
            FCancelSaid = true;
            TUtilVcl::MsgInformationDlg(message, 0, windowTitle());
        }
        // Code 2: the display shows nothing more, the waiters' clean-up runs as for any failure.
        throw EBusinessRuleException(2, message);
    }
}

void TFormItemDetail::RunInBackground(const std::function<void()>& AWork)
{
    // The busy scope lasts until the work has ended, so the window stays disabled for the whole
    // run.
    TBusyScope busy(this);
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    // The flags live in shared pointers held by both sides, and AWork is copied into the task, so
    // the pool thread never refers to this stack frame by itself; callers that capture by
    // reference rely on this method not returning before the work ends.
    QThreadPool::globalInstance()->start([AWork, done, error] {
        std::exception_ptr e;
        try {
            AWork();
        } catch (...) {
            e = std::current_exception();
        }
        // Always reported, so the waiter always ends.
        QMetaObject::invokeMethod(
            qApp,
            [done, error, e] {
                *error = e;
                *done = true;
            },
            Qt::QueuedConnection);
    });
    WaitFor(*done);
    if (*error)
        RaiseWaitFailure(*error);
}

void TFormItemDetail::LoadQuery(TDBGrid* AView, TClientDataSet* ADataSet, bool AWait, const QString& ASQL)
{
    const std::shared_ptr<TConnection> definition = Definition();
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::exception_ptr>();
    // Set before the load so the indicator turns even when no busy scope surrounds this call.
    ActivityIndicator->SetAnimate(true);
    // The loader is the window's child: once the window is gone nothing is delivered.
    FLoader->Load(definition, ASQL, ADataSet == ClientDataSet_Kardex,
                  [this, done, error, AView, ADataSet, AWait](TClientDataSet* ARows, std::exception_ptr AError,
                                                              bool ACurrent) {
                      *done = true;
                      // done is set before the staleness check, so that a waiter for a request
                      // that was replaced still returns, without data and without error.
                      ActivityIndicator->SetAnimate(IsBusy());
                      if (!IsBusy())
                          ButtonCancel->hide();
                      // Asked for before a newer request: it belongs to another row.
                      if (!ACurrent)
                          return;
                      try {
                          if (AError)
                              std::rethrow_exception(AError);
                          // The rows are taken over by the window's data set and made read-only,
                          // since the grids only show them; First then puts the cursor on the
                          // first record.
                          ADataSet->MoveDataSet(*ARows);
                          ADataSet->SetReadOnly(true);
                          SetupGridView(AView);
                          ADataSet->First();
                      } catch (...) {
                          // A waiting caller receives the failure once WaitFor returns; otherwise
                          // nobody waits, so it is shown here, with a database cancel first turned
                          // into the once-only message by RaiseWaitFailure.
                          if (AWait) {
                              *error = std::current_exception();
                          } else {
                              try {
                                  RaiseWaitFailure(std::current_exception());
                              } catch (...) {
                                  ShowException(std::current_exception());
                              }
                          }
                      }
                  });
    if (AWait) {
        WaitFor(*done);
        if (*error)
            RaiseWaitFailure(*error);
    }
}

// With no item row every edit is cleared and every check box shows partially checked.
void TFormItemDetail::ShowItem()
{
    const bool has = ClientDataSet_Item->Active() && !ClientDataSet_Item->IsEmpty();
    for (auto it = FItemEdits.cbegin(); it != FItemEdits.cend(); ++it) {
        const TField* f = has ? ClientDataSet_Item->FindField(it.key()) : nullptr;
        // A tax is a rate, not an amount.
        const bool tax = it.key() == QLatin1String("Tax1") || it.key() == QLatin1String("Tax2") ||
                         it.key() == QLatin1String("Tax3");
        // Tax1 to Tax3 are shown as percentages through TaxRateText (0.16 as 16 %); every other
        // field uses its display text, which for Price follows PriceFormat.
        it.value()->setText(!f ? QString() : tax ? TaxRateText(f->Value()) : f->DisplayText());
        it.value()->setCursorPosition(0);
    }
    const TField* large = has ? ClientDataSet_Item->FindField(QStringLiteral("LargeDescription")) : nullptr;
    EditLargeDescription->setPlainText(large ? large->AsString() : QString());
    for (auto it = FItemChecks.cbegin(); it != FItemChecks.cend(); ++it) {
        const TField* f = has ? ClientDataSet_Item->FindField(it.key()) : nullptr;
        Qt::CheckState state = Qt::PartiallyChecked;
        // 1 is checked, 0 unchecked, and NULL or any other value partially checked.
        if (f && !f->IsNull())
            state = f->AsInteger() == 1 ? Qt::Checked : (f->AsInteger() == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
        it.value()->setCheckState(state);
    }
}

void TFormItemDetail::ButtonOpenClick()
{
    // Both fields are checked before anything is cleared, so a refused open leaves the previous
    // item on screen.
    const QString name = cmbConnections->currentText().trimmed();
    if (name.isEmpty()) {
        TUtilVcl::MsgWarningDlg(ConnectionRequiredText);
        cmbConnections->setFocus();
        return;
    }
    if (EditItemCode->text().trimmed().isEmpty()) {
        TUtilVcl::MsgWarningDlg(ItemCodeRequiredText);
        EditItemCode->setFocus();
        return;
    }
    // The code as typed: codes may hold blanks.
    const QString code = EditItemCode->text();

    PageControl->setCurrentWidget(TabGeneral);
    PageControl->setEnabled(false);
    EditWarehouse->clear();
    // Open stays disabled during the load so that two opens cannot overlap; the guard below
    // enables it again on success and on failure.
    for (QPushButton* b : {ButtonReassignSeries, ButtonFixDecimalAmounts, ButtonFixOnHand, ButtonOpen})
        b->setEnabled(false);
    FIsLoading = true;
    // Another item starts over: nothing of the last one stays on the Inventory tab.
    FLoader->NewRequest();
    FDefinition.reset();
    FItemID = 0;
    FWarehouseID = 0;
    FLastIOH_ID = 0;
    FStores.clear();
    FSelectedStore = -1;
    ComboBoxStore->clear();
    for (TClientDataSet* ds : {ClientDataSet_Item, ClientDataSet_IOH, ClientDataSet_IOHD, ClientDataSet_IOHUD,
                               ClientDataSet_Kardex})
        ds->Close();
    ShowItem();

    // On failure the tab control stays disabled: there is nothing to show.
    const auto loaded = Finally([this] {
        FIsLoading = false;
        ButtonOpen->setEnabled(true);
    });
    // Looked up here, on the window's thread, so that an unknown name throws before any background
    // work starts.
    const std::shared_ptr<TConnection> definition = GlobalConnections ? GlobalConnections->GetItem(name) : nullptr;
    if (!definition)
        throw Exception(QStringLiteral("Connection \"%1\" not found").arg(name));
    std::unique_ptr<TClientDataSet> item;
    std::unique_ptr<TClientDataSet> stores;
    // The connection is registered with the loader's cancels for the duration of the work and
    // deregistered even when a read fails.
    const std::shared_ptr<TItemDetailCancels> cancels = FLoader->Cancels();
    RunInBackground([&] {
        const std::shared_ptr<TDataBaseConnection> cnn = CreateConnection(*definition);
        cancels->Attach(cnn);
        const auto detach = Finally([&] { cancels->Detach(cnn); });
        // Both reads happen in one transaction; if either throws, the guard rolls it back, and
        // Commit runs only after both have succeeded.
        cnn->StartTransaction();
        auto rollback = Finally([&cnn] { cnn->Rollback(); });
        item = ReadForWindow(*cnn, ItemDetailSql::Item(), TVariantList{Variant(code)});
        stores = ReadForWindow(*cnn, ItemDetailSql::Stores());
        cnn->Commit();
        rollback.Dismiss();
    });
    ClientDataSet_Item->MoveDataSet(*item);
    ClientDataSet_Item->SetReadOnly(true);
    ClientDataSet_Item->First();
    // An unknown code gives an empty item set and FItemID 0, which the repair handlers treat as
    // nothing to fix.
    const TField* id = ClientDataSet_Item->IsEmpty() ? nullptr : ClientDataSet_Item->FieldByName(QStringLiteral("ID"));
    FItemID = id && !id->IsNull() ? id->AsInteger() : 0;

    TClientDataSet& storeList = *stores;
    for (storeList.First(); !storeList.Eof(); storeList.Next()) {
        const TField* warehouse = storeList.FieldByName(QStringLiteral("MainWarehouseID"));
        // FStores and the combo box entries are appended in the same order, so a box index is also
        // an index into FStores; a NULL MainWarehouseID is stored as 0.
        FStores.append({storeList.FieldByName(QStringLiteral("ID"))->AsInteger(),
                        warehouse->IsNull() ? 0 : warehouse->AsInteger(),
                        storeList.FieldByName(QStringLiteral("Warehouse.Name"))->AsString()});
        // Names are shown in upper case, matching the upper-casing of typed text in the store box.
        ComboBoxStore->addItem(storeList.FieldByName(QStringLiteral("Name"))->AsString().toUpper());
    }
    ComboBoxStore->setCurrentIndex(-1);
    FDefinition = definition;

    PageControl->setEnabled(true);
    // The display format is set before ShowItem so that the price edit shows it.
    if (TField* f = ClientDataSet_Item->FindField(QStringLiteral("Price")))
        f->DisplayFormat = PriceFormat;
    ShowItem();
}

void TFormItemDetail::ButtonLoadKardexClick()
{
    // The entry whose text equals the box's, in any letter case.
    FSelectedStore = ComboBoxStore->findText(ComboBoxStore->currentText(), Qt::MatchFixedString);
    if (FSelectedStore >= 0 && ComboBoxStore->currentIndex() != FSelectedStore)
        ComboBoxStore->setCurrentIndex(FSelectedStore);
    LoadStore();
    // The popup may be open when Enter arrives in the box; it is closed after the load.
    ComboBoxStore->hidePopup();
}

void TFormItemDetail::LoadStore()
{
    if (FSelectedStore < 0 || FSelectedStore >= FStores.size())
        return;
    // A copy, since FStores may be cleared while the load waits in the event loop.
    const TStore store = FStores[FSelectedStore];
    EditWarehouse->setText(store.Warehouse);
    EditWarehouse->setCursorPosition(0);
    LoadOnHand(FItemID, store.WarehouseID);
    // Fixes the current on-hand row: there must be one.
    ButtonFixOnHand->setEnabled(FItemID != 0 && ClientDataSet_IOH->Active() && !ClientDataSet_IOH->IsEmpty());
}

// Closing the row's data sets leaves CurrentDecimal with nothing to read, so UpdateRepairButtons
// disables Reassign Series until new rows arrive.
void TFormItemDetail::ClearRowData()
{
    for (TClientDataSet* ds : {ClientDataSet_IOHD, ClientDataSet_IOHUD, ClientDataSet_Kardex})
        ds->Close();
    UpdateRepairButtons();
}

void TFormItemDetail::LoadOnHand(int AItemID, int AWarehouseID)
{
    FLastIOH_ID = 0;
    // Results still on their way for the previous store or row are dropped from here on.
    FLoader->NewRequest();
    ClientDataSet_IOH->Close();
    ClearRowData();
    // Throws before any load starts when no item is open.
    Definition();
    FIsLoading = true;
    {
        const auto loaded = Finally([this] { FIsLoading = false; });
        TBusyScope busy(this);
        // FIsLoading stays set while this waits, so the scrolls caused by the callback's First
        // load no row; FWarehouseID changes only when the load succeeds.
        LoadQuery(cxGridOnHandView1, ClientDataSet_IOH, true,
                  TUtil::FormatSQL(ItemDetailSql::OnHand(), {AItemID, AWarehouseID}));
        FWarehouseID = AWarehouseID;
    }
    // By now FIsLoading is clear, so this First runs with the scroll handler able to load the
    // first row's data.
    if (ClientDataSet_IOH->Active())
        ClientDataSet_IOH->First();
}

void TFormItemDetail::ClientDataSet_IOHAfterScroll()
{
    if (FIsLoading)
        return;
    const int id = CurrentOnHandID();
    // A row load waits in the event loop, so a scroll made during it re-enters here; a scroll to
    // the same row with nothing pending is ignored.
    if (FRowLoading) {
        if (!FRowPending && id == FRowLoadingID)
            return;
        // What the load under way brings belongs to the row it was asked for; the row changed, so
        // it is dropped and the current row loaded when that load has ended.
        FLoader->NewRequest();
        // The pending flag makes the loop below load again after the current load returns: moving
        // from row 5 to row 7 during the load of row 5 drops row 5's results and then loads row 7.
        FRowPending = true;
        ClearRowData();
        return;
    }
    // A row already loaded is not fetched again; ReloadCurrentRow clears FLastIOH_ID to force a
    // new load.
    if (id == 0 || id == FLastIOH_ID)
        return;
    FRowLoading = true;
    // A failed row ends the loop; the buttons follow what is loaded either way.
    const auto loaded = Finally([this] {
        FRowLoading = false;
        UpdateRepairButtons();
    });
    do {
        FRowPending = false;
        FRowLoadingID = CurrentOnHandID();
        LoadOnHandRow(FRowLoadingID);
    } while (FRowPending && CurrentOnHandID() != 0);
}

void TFormItemDetail::LoadOnHandRow(int AOnHandID)
{
    // The request number taken here tells at the end whether a newer request has replaced this
    // one.
    const quint64 request = FLoader->NewRequest();
    ClearRowData();
    TBusyScope busy(this);
    // The details and unit details load without waiting; only the kardex load below is waited for.
    LoadQuery(cxGridOnHandDetailView1, ClientDataSet_IOHD, false, TUtil::FormatSQL(ItemDetailSql::Details(), {AOnHandID}));
    LoadQuery(cxGridOnHandUnitDetailView1, ClientDataSet_IOHUD, false,
              TUtil::FormatSQL(ItemDetailSql::UnitDetails(), {AOnHandID}));
    {
        // The row is not loaded: what its other queries bring is dropped, the one failure shown.
        auto drop = Finally([this, request] {
            if (request == FLoader->Request()) {
                FLoader->NewRequest();
                ClearRowData();
            }
        });
        LoadQuery(cxGridKardexView1, ClientDataSet_Kardex, true,
                  TUtil::FormatSQL(ItemDetailSql::Kardex(), {FItemID, FWarehouseID}));
        drop.Dismiss();
    }
    // FLastIOH_ID is set only when no newer request has started, so a row whose results were
    // dropped is loaded again next time.
    if (request == FLoader->Request())
        FLastIOH_ID = AOnHandID;
}

void TFormItemDetail::ReloadCurrentRow()
{
    FLastIOH_ID = 0;
    ClientDataSet_IOHAfterScroll();
}

void TFormItemDetail::UpdateRepairButtons()
{
    // Reassign Series and Fix Decimal Amounts apply only to items whose UseSerial flag is exactly
    // 1.
    const TField* useSerial = ClientDataSet_Item->Active() && !ClientDataSet_Item->IsEmpty()
                                  ? ClientDataSet_Item->FindField(QStringLiteral("UseSerial"))
                                  : nullptr;
    const bool serial = useSerial && !useSerial->IsNull() && useSerial->AsInteger() == 1;
    TBcd detail;
    TBcd kardex;
    // Reassign Series needs the current detail row to hold exactly 1 and the current kardex row to
    // show exactly −1: an outgoing unit that can move onto a serial in stock.
    const bool reassign = serial && CurrentDecimal(ClientDataSet_IOHD, QStringLiteral("Quantity"), detail) &&
                          detail == TBcd::FromInt64(1) &&
                          CurrentDecimal(ClientDataSet_Kardex, KardexFields::Quantity, kardex) &&
                          kardex == TBcd::FromInt64(-1);
    ButtonReassignSeries->setEnabled(reassign);
    ButtonFixDecimalAmounts->setEnabled(serial);
}

// A new connection for each repair, with no transaction open; the repairs of InventoryRepairs open
// their own on it, and Cancel can reach it while it is registered with the cancels.
void TFormItemDetail::RunRepair(const std::function<void(TDataBaseConnection&)>& ARepair)
{
    const std::shared_ptr<TConnection> definition = Definition();
    const std::shared_ptr<TItemDetailCancels> cancels = FLoader->Cancels();
    RunInBackground([&] {
        const std::shared_ptr<TDataBaseConnection> cnn = CreateConnection(*definition);
        cancels->Attach(cnn);
        const auto detach = Finally([&] { cancels->Detach(cnn); });
        ARepair(*cnn);
    });
}

void TFormItemDetail::ButtonFixInventoryClick()
{
    const int onHandID = CurrentOnHandID();
    if (FItemID == 0 || onHandID == 0)
        return;
    // Asked before anything is read or disabled, so a refusal changes nothing.
    if (TUtilVcl::MsgQuestionDlg(FixInventoryQuestion) != IDYES)
        return;
    TInventoryRebuildTarget target;
    target.OnHandID = onHandID;
    const TField* combination = ClientDataSet_IOH->FindField(QStringLiteral("ItemCombinationID"));
    // A NULL combination is passed on as 0.
    target.ItemCombinationID = combination && !combination->IsNull() ? combination->AsInteger() : 0;
    target.WarehouseID = FWarehouseID;
    target.ItemID = FItemID;
    const std::shared_ptr<TConnection> definition = Definition();

    ButtonFixInventory->setEnabled(false);
    std::exception_ptr failure;
    try {
        TBusyScope busy(this);
        // Shown at once; only the run's end closes it. A child of the disabled window starts
        // disabled: the dialog is enabled again, so it reads as working.
        QPointer<TFormProcessing> dialog = new TFormProcessing(this);
        dialog->setEnabled(true);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        // These callbacks may be called from the pool thread; each only queues a call onto the
        // dialog's thread.
        auto report = [dialog](const QString& AText, int APosition, int ACount) {
            QMetaObject::invokeMethod(
                dialog.data(),
                [dialog, AText, APosition, ACount] {
                    if (dialog)
                        dialog->UpdateProgress(AText, APosition, ACount);
                },
                Qt::QueuedConnection);
        };
        auto done = [dialog] {
            QMetaObject::invokeMethod(
                dialog.data(),
                [dialog] {
                    if (dialog)
                        dialog->Done();
                },
                Qt::QueuedConnection);
        };
        try {
            RunInBackground([&] {
                TInventoryRebuild rebuild(CreateConnection(*definition), target, report, done);
                rebuild.Run();
                // A failure the rebuild keeps in Failure() is taken over here, like one thrown by
                // the run or by the wait.
                failure = rebuild.Failure();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        // The dialog is closed and deleted whether the run succeeded or not.
        if (dialog) {
            dialog->SetIsDone(true);
            dialog->close();
            delete dialog.data();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The button comes back even when ShowException or LoadStore throws.
    const auto enable = Finally([this] { ButtonFixInventory->setEnabled(true); });
    if (failure)
        ShowException(failure);
    // The whole store is reloaded after the rebuild, failed or not, so the grids show what the
    // database now holds.
    LoadStore();
}

void TFormItemDetail::ButtonFixOnHandClick()
{
    using namespace InventoryRepairs;
    const int onHandID = CurrentOnHandID();
    if (FItemID == 0 || onHandID == 0)
        return;
    // Six decimals, the precision TOnHandCheck compares at.
    auto number = [](const TBcd& AValue) { return AValue.ToFixed(6); };
    auto nothing = [&number](const TOnHandCheck& ACheck) {
        TUtilVcl::MsgInformationDlg(
            TUtil::FormatSQL(FixOnHandNothingText, {ACheck.OnHandID, number(ACheck.QuantityOnHand)}), 0,
            FixOnHandCaption);
    };
    // Read first, so that the question says what will change, or that nothing would.
    TOnHandCheck check;
    // The check runs as a repair of its own on a fresh connection and writes nothing.
    RunRepair([&check, onHandID](TDataBaseConnection& ACnn) { check = CheckOnHand(ACnn, onHandID); });
    if (!check.NeedsFix()) {
        nothing(check);
        return;
    }
    // Example: a row holding 10.000000 whose movements add up to 8.000000 asks whether to set
    // 8.000000; {2} appears twice in the text, filled by the same value.
    QString question = TUtil::FormatSQL(
        FixOnHandQuestion, {check.OnHandID, number(check.QuantityOnHand), number(check.QuantityItemUnit)});
    // The unit line is added only when the row has exactly one unit detail without a detail and it
    // differs from the sums.
    if (check.UnitDiffers())
        question += TUtil::FormatSQL(FixOnHandUnitQuestion,
                                     {check.UnitDetailID, number(check.UnitQuantity), number(check.Quantity),
                                      number(check.UnitQuantityItemUnit), number(check.QuantityItemUnit)});
    if (TUtilVcl::MsgQuestionDlg(question, 0, FixOnHandCaption) != IDYES)
        return;
    TOnHandCheck fixed;
    // FixOnHand checks again inside its own transaction and writes only when that check still
    // finds a difference.
    RunRepair([&fixed, onHandID](TDataBaseConnection& ACnn) { fixed = FixOnHand(ACnn, onHandID); });
    // Somebody else may have put it right in the meantime.
    if (!fixed.NeedsFix()) {
        nothing(fixed);
        return;
    }
    TUtilVcl::MsgInformationDlg(FixOnHandDoneText, 0, FixOnHandCaption);
    // The store is reloaded, because the corrected quantity is shown in the on-hand grid.
    ButtonLoadKardexClick();
}

void TFormItemDetail::ButtonFixDecimalAmountsClick()
{
    const int onHandID = CurrentOnHandID();
    QList<InventoryRepairs::TKardexMovement> kardex;
    // Field indexes are looked up once, then each record is read by position; with no kardex
    // loaded the list is empty.
    if (ClientDataSet_Kardex->Active()) {
        const int id = ClientDataSet_Kardex->FieldByName(QStringLiteral("ID"))->Index();
        const int table = ClientDataSet_Kardex->FieldByName(QStringLiteral("TableName"))->Index();
        const int serial = ClientDataSet_Kardex->FieldByName(QStringLiteral("Serial"))->Index();
        const int quantity = ClientDataSet_Kardex->FieldByName(KardexFields::Quantity)->Index();
        // TableName is trimmed, and Quantity kept as the kardex shows it, negative for sales, as
        // TKardexMovement expects.
        for (int r = 0; r < ClientDataSet_Kardex->RecordCount(); ++r)
            kardex.append({ClientDataSet_Kardex->RecordValue(r, table).ToString().trimmed(),
                           ClientDataSet_Kardex->RecordValue(r, id).ToInt(),
                           ClientDataSet_Kardex->RecordValue(r, serial).ToString(),
                           ClientDataSet_Kardex->RecordValue(r, quantity)});
    }
    // No question is asked before this repair; the list is copied into the task, since the kardex
    // data set may change while it waits.
    RunRepair([onHandID, kardex](TDataBaseConnection& ACnn) {
        InventoryRepairs::FixDecimalAmounts(ACnn, onHandID, kardex);
    });
    TUtilVcl::MsgInformationDlg(InventoryRepairs::FixDecimalAmountsDoneText);
    // The current row is loaded again so that its grids show the changed quantities.
    ReloadCurrentRow();
}

void TFormItemDetail::ButtonReassignSeriesClick()
{
    // Both a kardex row and a detail row must be current: the first names the movement to move,
    // the second the serial it moves to.
    if (!ClientDataSet_Kardex->Active() || ClientDataSet_Kardex->IsEmpty() || !ClientDataSet_IOHD->Active() ||
        ClientDataSet_IOHD->IsEmpty())
        return;
    InventoryRepairs::TKardexMovement movement;
    movement.TableName = ClientDataSet_Kardex->FieldByName(QStringLiteral("TableName"))->AsString().trimmed();
    movement.ID = ClientDataSet_Kardex->FieldByName(QStringLiteral("ID"))->AsInteger();
    movement.Serial = ClientDataSet_Kardex->FieldByName(QStringLiteral("Serial"))->AsString();
    movement.Quantity = ClientDataSet_Kardex->FieldByName(KardexFields::Quantity)->Value();
    const int detailID = ClientDataSet_IOHD->FieldByName(QStringLiteral("ID"))->AsInteger();
    const QString detailSerial = ClientDataSet_IOHD->FieldByName(QStringLiteral("Serial"))->AsString();
    const int onHandID = CurrentOnHandID();

    // Fills {0} with the movement's serial, {1} with its ID and {2} with the serial of the chosen
    // detail.
    const QString question =
        TUtil::FormatSQL(InventoryRepairs::ReassignSeriesQuestion, {movement.Serial, movement.ID, detailSerial});
    if (TUtilVcl::MsgQuestionDlg(question) != IDYES)
        return;
    // ReassignSeries raises an error and rolls back when the serial the movement names does not
    // hold a negative quantity.
    RunRepair([onHandID, detailID, movement](TDataBaseConnection& ACnn) {
        InventoryRepairs::ReassignSeries(ACnn, onHandID, detailID, movement);
    });
    TUtilVcl::MsgInformationDlg(InventoryRepairs::ReassignSeriesDoneText);
    ReloadCurrentRow();
}
