// The item inventory window as a user meets it, on the ERP fixture: opened from the main window's
// action, an item opened, a store chosen, the on-hand rows with their details and kardex, the
// repairs from their buttons; failures that reach the exception display; loads that end late.
#include "InventoryFixture.h"

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "workbench/dialogs/ProcessingForm.h"
#include "workbench/inventory/InventoryActions.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Where the window's queries wait on their pool threads until the test lets them on: a query whose
// text holds a closed key waits at that key (the pool thread blocks, the window keeps running), and
// the next kardex query first has an action of the test run on the window's thread, which the
// window handles while it waits for that kardex. Verdicts then follow from the order the test sets,
// never from how long anything takes.
class TQueryGates {
public:
    static constexpr int Deadline = 20000;  // ms a query waits at most; then the test has failed

    void Close(const QString& AKey)
    {
        std::lock_guard lock(FMutex);
        FClosed.insert(AKey);
    }
    void Open(const QString& AKey)
    {
        std::lock_guard lock(FMutex);
        FClosed.remove(AKey);
        FChanged.notify_all();
    }
    void OpenAll()
    {
        std::lock_guard lock(FMutex);
        FClosed.clear();
        FAtKardex = nullptr;
        FChanged.notify_all();
    }
    // The next kardex query runs AAction on the object's thread, and goes on once it has run.
    void AtNextKardex(QObject* AContext, std::function<void()> AAction)
    {
        std::lock_guard lock(FMutex);
        FContext = AContext;
        FAtKardex = std::move(AAction);
    }
    // Queries waiting at the key now.
    int Waiting(const QString& AKey) const
    {
        std::lock_guard lock(FMutex);
        return FWaiting.value(AKey);
    }
    int TimedOut() const { return FTimedOut; }

    // The hook of the window's loader (called on the pool threads).
    void Pass(const QString& ASQL)
    {
        std::unique_lock lock(FMutex);
        if (ASQL.contains(QStringLiteral("UNION ALL")) && FAtKardex) {
            std::function<void()> action = std::exchange(FAtKardex, nullptr);
            QPointer<QObject> context(FContext);
            lock.unlock();
            if (context)
                QMetaObject::invokeMethod(context.data(), action, Qt::BlockingQueuedConnection);
            lock.lock();
        }
        QString key;
        for (const QString& closed : std::as_const(FClosed))
            if (ASQL.contains(closed))
                key = closed;
        if (key.isEmpty())
            return;
        ++FWaiting[key];
        if (!FChanged.wait_for(lock, std::chrono::milliseconds(Deadline), [&] { return !FClosed.contains(key); }))
            ++FTimedOut;
        --FWaiting[key];
    }

private:
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    QSet<QString> FClosed;
    QMap<QString, int> FWaiting;
    QPointer<QObject> FContext;
    std::function<void()> FAtKardex;
    std::atomic<int> FTimedOut{0};
};

class ItemDetailFormTest : public InventoryFixture {
public:
    std::unique_ptr<TFormMain> Main;
    TFormItemDetail* Form = nullptr;
    std::shared_ptr<TQueryGates> Gates = std::make_shared<TQueryGates>();

    // The window the action opened makes way for one whose queries pass the test's gates.
    void UseGatedWindow()
    {
        // Queries held at a gate keep their pool threads: leave room for the ones that must run.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(32, QThread::idealThreadCount()));
        auto* form = new TFormItemDetail(nullptr, [gates = Gates](const QString& ASQL) { gates->Pass(ASQL); });
        QWidget* old = Form->parentWidget();
        Main->AddChildWindow(form)->resize(1440, 780);
        old->close();
        Form = form;
    }

    void SetUp() override
    {
        InventoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The program folder: the rebuild's statement files go to its "Log".
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        ClearMainActionRegistry();
        RegisterInventoryActions();
        Main = std::make_unique<TFormMain>();
        Main->resize(1500, 900);
        Main->show();
        ASSERT_TRUE(Main->ActionItemDetail->isEnabled());
        Main->ActionItemDetail->trigger();
        Form = Main->findChild<TFormItemDetail*>();
        ASSERT_TRUE(Form);
        Form->parentWidget()->resize(1440, 780);
    }
    void TearDown() override
    {
        // Nothing waits at a gate once the test is over.
        Gates->OpenAll();
        if (Form)
            WaitUntil([this] { return !Form->IsBusy(); });
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
        EXPECT_EQ(Gates->TimedOut(), 0) << "a query waited at its gate until the deadline";
        TInventoryRebuild::SetStartHook(nullptr);
        Main.reset();
        qunsetenv("QTV_PROGRAM_DIR");
        ClearMainActionRegistry();
        InventoryFixture::TearDown();
    }

    void Open(const QString& ACode)
    {
        Form->cmbConnections->setEditText(QStringLiteral("ERP"));
        Form->EditItemCode->setText(ACode);
        QTest::keyClick(Form->EditItemCode, Qt::Key_Return);
    }
    // Types the store as a user would (in any case) and presses Enter; waits for every load.
    void ChooseStore(const QString& AName)
    {
        Form->PageControl->setCurrentWidget(Form->TabInventory);
        Form->ComboBoxStore->lineEdit()->setText(AName);
        QTest::keyClick(Form->ComboBoxStore->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    }
    static QStringList Column(TDBGrid* AGrid, const QString& AField)
    {
        QStringList texts;
        const int c = AGrid->Model()->ColumnOfField(AField);
        for (int r = 0; r < AGrid->Model()->rowCount(); ++r)
            texts << AGrid->Model()->CellText(r, c);
        return texts;
    }
    static QString Footer(TDBGrid* AGrid, const QString& AField)
    {
        return AGrid->FooterText(AGrid->Model()->ColumnOfField(AField));
    }
    // Clicks a row of the grid, as a user would.
    static void ClickRow(TDBGrid* AGrid, const QString& AField, const QString& AText)
    {
        const int c = AGrid->Model()->ColumnOfField(AField);
        for (int r = 0; r < AGrid->Model()->rowCount(); ++r)
            if (AGrid->Model()->CellText(r, c) == AText) {
                QTableView* view = AGrid->View();
                view->scrollTo(AGrid->Model()->index(r, c));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(AGrid->Model()->index(r, c)).center());
                return;
            }
        ADD_FAILURE() << "no row with " << AText.toStdString();
    }
    // SER-001's ledger in warehouse 1 (sale|inventory document|detail|serial|quantity|on hand
    // before|cost|average), by ID.
    QStringList Ledger()
    {
        TClientDataSet ds;
        ds.SetData(Cnn->Select(QStringLiteral(
            "SELECT CONCAT_WS('|', COALESCE(SaleDocumentID, 0), COALESCE(InventoryDocumentID, 0), "
            "InventoryOnHandDetailID, Serial, Quantity, QuantityOnHand, LastCost, AverageCost) FROM InventoryActivity "
            "WHERE ItemID=1 AND WarehouseID=1 ORDER BY ID")));
        QStringList rows;
        for (ds.First(); !ds.Eof(); ds.Next())
            rows << ds.Fields(0)->AsString();
        return rows;
    }
    // The rebuild's statement files in the program folder's "Log", with their paths.
    QStringList StatementFiles() const
    {
        const QDir log(Dir.filePath(QStringLiteral("Log")));
        QStringList files;
        for (const QString& name : log.entryList({QStringLiteral("fix.inventory.*")}, QDir::Files, QDir::Name))
            files << log.filePath(name);
        return files;
    }
    // The IDs of the unit details shown.
    QList<int> UnitDetailIDs() const
    {
        QList<int> ids;
        TClientDataSet* ds = Form->ClientDataSet_IOHUD;
        if (!ds->Active())
            return ids;
        for (int r = 0; r < ds->RecordCount(); ++r)
            ids << ds->RecordValue(r, ds->FieldByName(QStringLiteral("ID"))->Index()).ToInt();
        return ids;
    }
};

TEST_F(ItemDetailFormTest, OpenAnItemChooseAStoreAndSeeItsInventory)
{
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Item Detail"));
    EXPECT_FALSE(Form->PageControl->isEnabled());
    EXPECT_FALSE(Form->ButtonFixOnHand->isEnabled());
    EXPECT_FALSE(Form->ButtonFixInventory->isVisibleTo(Form));
    EXPECT_FALSE(Form->ButtonFixInventory->isEnabled());
    EXPECT_EQ(Form->cmbConnections->count(), 1);
    EXPECT_EQ(Form->cmbConnections->itemText(0), QStringLiteral("ERP"));
    EXPECT_TRUE(Form->PanelOnHandUnitDetail->Collapsed());
    EXPECT_EQ(Form->ActivityIndicator->FrameDelay(), 40);

    // Both values are required.
    Form->EditItemCode->setText(QStringLiteral("SER-001"));
    Form->ButtonOpen->click();
    Form->cmbConnections->setEditText(QStringLiteral("ERP"));
    Form->EditItemCode->setText(QStringLiteral("   "));
    Form->ButtonOpen->click();
    EXPECT_EQ(Boxes->Texts(), (QStringList{TFormItemDetail::ConnectionRequiredText, TFormItemDetail::ItemCodeRequiredText}));
    EXPECT_FALSE(Form->PageControl->isEnabled());
    Boxes->Shown.clear();

    Open(QStringLiteral("SER-001"));
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_TRUE(Form->PageControl->isEnabled());
    EXPECT_EQ(Form->PageControl->currentWidget(), Form->TabGeneral);
    EXPECT_EQ(Form->ItemID(), ErpFixture::SerialItemID);
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Code"))->text(), QStringLiteral("SER-001"));
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Description"))->text(), QStringLiteral("Taladro inalámbrico Ω-20V"));
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Manufacturer.Name"))->text(), QStringLiteral("Fábrica 'La Ñ'"));
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Price"))->text(), QStringLiteral("$ 2,499.990000"));
    // A rate, not an amount.
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Tax1"))->text(), QStringLiteral("16 %"));
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Tax2"))->text(), QString());
    EXPECT_EQ(Form->ItemCheck(QStringLiteral("UseSerial"))->checkState(), Qt::Checked);
    EXPECT_EQ(Form->ItemCheck(QStringLiteral("UseBatch"))->checkState(), Qt::Unchecked);
    EXPECT_EQ(Form->ItemCheck(QStringLiteral("ApplyTax2"))->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(Form->ItemCheck(QStringLiteral("ItemStatus.ToSale"))->checkState(), Qt::Checked);
    // Replicated stores only, by name; the warehouse box waits for a store.
    ASSERT_EQ(Form->ComboBoxStore->count(), 2);
    EXPECT_EQ(Form->ComboBoxStore->itemText(0), QStringLiteral("MATRIZ CENTRO"));
    EXPECT_EQ(Form->ComboBoxStore->itemText(1), QStringLiteral("SUCURSAL NIÑOS HÉROES"));
    EXPECT_TRUE(Form->EditWarehouse->text().isEmpty());
    EXPECT_FALSE(Form->ButtonFixOnHand->isEnabled());

    ChooseStore(QStringLiteral("sucursal niños héroes"));
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_EQ(Form->EditWarehouse->text(), QStringLiteral("Almacén Sucursal"));
    EXPECT_EQ(Form->WarehouseID(), 2);
    EXPECT_TRUE(Form->ButtonFixOnHand->isEnabled());
    EXPECT_EQ(Form->LastIOH_ID(), 6);
    EXPECT_FALSE(Form->ActivityIndicator->Animate());

    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("ID")), QStringList{QStringLiteral("6")});
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")), QStringList{QStringLiteral("0.500000")});
    EXPECT_EQ(Footer(Form->cxGridOnHandView1, QStringLiteral("ID")), QStringLiteral("Rows: 1"));
    EXPECT_EQ(Footer(Form->cxGridOnHandView1, QStringLiteral("Last Cost")), QStringLiteral("1,500.000000"));

    EXPECT_EQ(Column(Form->cxGridOnHandDetailView1, QStringLiteral("Serial")),
              (QStringList{QStringLiteral("SN-1001"), QStringLiteral("SN-1002"), QStringLiteral("SN-1003")}));
    EXPECT_EQ(Column(Form->cxGridOnHandDetailView1, QStringLiteral("Quantity On Hand")),
              (QStringList{QStringLiteral("-1.000000"), QStringLiteral("1.000000"), QStringLiteral("0.500000")}));
    EXPECT_EQ(Footer(Form->cxGridOnHandDetailView1, QStringLiteral("Quantity On Hand")), QStringLiteral("0.500000"));
    EXPECT_EQ(Footer(Form->cxGridOnHandDetailView1, QStringLiteral("ID")), QStringLiteral("Rows: 3"));
    EXPECT_EQ(Column(Form->cxGridOnHandDetailView1, QStringLiteral("Unit")).value(0), QStringLiteral("Pieza"));
    EXPECT_EQ(Form->ClientDataSet_IOHUD->RecordCount(), 0);

    // The kardex by date: two receipts, the sale of SN-1001 and half of SN-1003.
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Serial")),
              (QStringList{QStringLiteral("SN-1002"), QStringLiteral("SN-1003"), QStringLiteral("SN-1001"),
                           QStringLiteral("SN-1003")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Quantity")),
              (QStringList{QStringLiteral("1.000000"), QStringLiteral("1.000000"), QStringLiteral("-1.000000"),
                           QStringLiteral("-0.500000")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Kardex")),
              (QStringList{QStringLiteral("1.000000"), QStringLiteral("2.000000"), QStringLiteral("1.000000"),
                           QStringLiteral("0.500000")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Kardex On Hand")),
              (QStringList{QStringLiteral("1.000000"), QStringLiteral("2.000000"), QStringLiteral("1.000000"),
                           QStringLiteral("0.500000")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Kardex Total Cost")),
              (QStringList{QStringLiteral("1,500.000000"), QStringLiteral("3,000.000000"), QStringLiteral("1,500.000000"),
                           QStringLiteral("750.000000")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Document")).value(2), QStringLiteral("Venta"));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Concept")).value(0), QStringLiteral("Compra"));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("TableName")).value(2), QStringLiteral("SaleDocumentDetail"));
    // Sums under the amounts, none under the running totals.
    EXPECT_EQ(Footer(Form->cxGridKardexView1, QStringLiteral("Quantity")), QStringLiteral("0.500000"));
    EXPECT_EQ(Footer(Form->cxGridKardexView1, QStringLiteral("Total Cost")), QStringLiteral("750.000000"));
    EXPECT_EQ(Footer(Form->cxGridKardexView1, QStringLiteral("Kardex")), QString());
    EXPECT_EQ(Footer(Form->cxGridKardexView1, QStringLiteral("ID")), QStringLiteral("Rows: 4"));

    // Reassign Series needs a serial in stock and an outgoing unit picked.
    EXPECT_TRUE(Form->ButtonFixDecimalAmounts->isEnabled());
    EXPECT_FALSE(Form->ButtonReassignSeries->isEnabled());
    ClickRow(Form->cxGridOnHandDetailView1, QStringLiteral("Serial"), QStringLiteral("SN-1002"));
    EXPECT_FALSE(Form->ButtonReassignSeries->isEnabled());
    ClickRow(Form->cxGridKardexView1, QStringLiteral("Quantity"), QStringLiteral("-1.000000"));
    EXPECT_TRUE(Form->ButtonReassignSeries->isEnabled());

    if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS")) {
        Form->PanelOnHandUnitDetail->SetCollapsed(false);
        QApplication::processEvents();
        // The offscreen screen is small: the window itself is grabbed at a working size.
        QWidget* frame = Form->parentWidget();
        const QSize size = frame->size();
        frame->resize(1400, 760);
        QApplication::processEvents();
        frame->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("item-detail.png")));
        frame->resize(size);
        Form->PanelOnHandUnitDetail->SetCollapsed(true);
    }

    // Copy: the focused grid, every row, with its captions.
    Form->cxGridKardexView1->View()->setFocus();
    ASSERT_TRUE(WaitUntil([this] { return Form->cxGridKardexView1->View()->hasFocus(); }, 2000));
    Form->ActionCopyGrid->trigger();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ID\tDocument\tConcept\tDocument ID\tFolio\tCreation Date\tQuantity\tKardex\t")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("\tS2-0001\t")));
    EXPECT_TRUE(lines[5].isEmpty());

    // The General tab of another item, and the store chosen anew.
    Open(QStringLiteral("PLN-001"));
    EXPECT_FALSE(Form->ButtonFixOnHand->isEnabled());
    EXPECT_FALSE(Form->ClientDataSet_IOH->Active());
    EXPECT_FALSE(Form->ClientDataSet_Kardex->Active());
    ChooseStore(QStringLiteral("Matriz Centro"));
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")), QStringList{QStringLiteral("9.000000")});
    // The cancelled sale is not a movement.
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Kardex")),
              (QStringList{QStringLiteral("10.000000"), QStringLiteral("7.000000")}));
    EXPECT_EQ(UnitDetailIDs(), QList<int>{6});
    EXPECT_FALSE(Form->ButtonFixDecimalAmounts->isEnabled());
}

TEST_F(ItemDetailFormTest, AnUnknownItemOrStoreShowsNothing)
{
    Open(QStringLiteral("NO-EXISTE"));
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_TRUE(Form->PageControl->isEnabled());
    EXPECT_EQ(Form->ItemID(), 0);
    EXPECT_EQ(Form->ComboBoxStore->count(), 2);
    EXPECT_TRUE(Form->ItemEdit(QStringLiteral("Code"))->text().isEmpty());
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    EXPECT_EQ(Form->ClientDataSet_IOH->RecordCount(), 0);
    // There is no item to fix.
    EXPECT_FALSE(Form->ButtonFixOnHand->isEnabled());

    // A store box text that matches no entry: nothing happens.
    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("MATRIZ"));
    EXPECT_TRUE(Form->EditWarehouse->text().isEmpty());
    EXPECT_FALSE(Form->ClientDataSet_IOH->Active());
    EXPECT_TRUE(Boxes->Shown.isEmpty());
}

TEST_F(ItemDetailFormTest, FixOnHandNeedsAnOnHandRow)
{
    // LOT-001 has no on-hand row in the branch's warehouse: nothing to fix there.
    Open(QStringLiteral("LOT-001"));
    ChooseStore(QStringLiteral("SUCURSAL NIÑOS HÉROES"));
    ASSERT_TRUE(Form->ClientDataSet_IOH->Active());
    EXPECT_EQ(Form->ClientDataSet_IOH->RecordCount(), 0);
    EXPECT_FALSE(Form->ButtonFixOnHand->isEnabled());
    // Reached anyway (a shortcut, a stale state): no repair runs and no box comes up.
    const QByteArray before = DumpInventory();
    Form->ButtonFixOnHandClick();
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_EQ(DumpInventory(), before);

    // Its own store has one.
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    EXPECT_EQ(Form->ClientDataSet_IOH->RecordCount(), 1);
    EXPECT_TRUE(Form->ButtonFixOnHand->isEnabled());
}

TEST_F(ItemDetailFormTest, DetailAndKardexRowsHaveCheckBoxes)
{
    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    struct TCase {
        const char* Name;
        TDBGrid* Grid;
        bool CheckBoxes;
    };
    const QList<TCase> cases{
        {"on hand", Form->cxGridOnHandView1, false},
        {"details", Form->cxGridOnHandDetailView1, true},
        {"unit details", Form->cxGridOnHandUnitDetailView1, false},
        {"kardex", Form->cxGridKardexView1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QHeaderView* header = c.Grid->View()->verticalHeader();
        // The row indicator (the unit details' panel starts collapsed, its grid is hidden with it).
        EXPECT_FALSE(header->isHidden());
        EXPECT_EQ(header->objectName() == QLatin1String("RowCheckBoxes"), c.CheckBoxes);
        if (!c.CheckBoxes)
            continue;
        QItemSelectionModel* selection = c.Grid->View()->selectionModel();
        ASSERT_GE(c.Grid->Model()->rowCount(), 2);
        selection->clearSelection();
        // A click on a row's box adds that row and keeps the others; a second click takes it out.
        auto clickBox = [header](int ARow) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->width() / 2, header->sectionViewportPosition(ARow) + header->sectionSize(ARow) / 2));
        };
        clickBox(0);
        clickBox(1);
        EXPECT_EQ(selection->selectedRows().size(), 2);
        EXPECT_TRUE(selection->isRowSelected(0, {}));
        EXPECT_TRUE(selection->isRowSelected(1, {}));
        clickBox(0);
        EXPECT_FALSE(selection->isRowSelected(0, {}));
        EXPECT_TRUE(selection->isRowSelected(1, {}));
        // The boxes show it: the two rows' indicators differ while one is ticked, and match once
        // both are.
        auto section = [header](int ARow) {
            return header->viewport()
                ->grab(QRect(0, header->sectionViewportPosition(ARow), header->width(), header->sectionSize(ARow)))
                .toImage();
        };
        EXPECT_NE(section(0), section(1));
        clickBox(0);
        EXPECT_EQ(section(0), section(1));
    }
}

TEST_F(ItemDetailFormTest, AFailingOpenIsShownAndLeavesTheTabsDisabled)
{
    std::shared_ptr<TConnection> broken = ErpFixtureDefinition(QStringLiteral("qtv_no_such_database"));
    broken->SetName(QStringLiteral("Broken"));
    GlobalConnections->Add(broken);
    Form->cmbConnections->setEditText(QStringLiteral("Broken"));
    Form->EditItemCode->setText(QStringLiteral("SER-001"));
    Form->ButtonOpen->click();
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("qtv_no_such_database"))) << Boxes->Shown[0].Text.toStdString();
    EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONERROR);
    EXPECT_FALSE(Form->PageControl->isEnabled());
    EXPECT_TRUE(Form->ButtonOpen->isEnabled());
    EXPECT_FALSE(Form->IsLoading());
    EXPECT_FALSE(Form->IsBusy());

    Boxes->Shown.clear();
    Form->cmbConnections->setEditText(QStringLiteral("Nowhere"));
    Form->ButtonOpen->click();
    EXPECT_EQ(Boxes->Texts(), QStringList{QStringLiteral("Connection \"Nowhere\" not found")});
    EXPECT_FALSE(Form->PageControl->isEnabled());

    // The same window opens the item once the connection is right.
    Boxes->Shown.clear();
    Open(QStringLiteral("SER-001"));
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_TRUE(Form->PageControl->isEnabled());
}

TEST_F(ItemDetailFormTest, AFailingLoadEndsItsWaitAndIsShown)
{
    Open(QStringLiteral("PLN-001"));
    // The kardex reads the concepts: without them its query fails on the pool thread.
    Exec(QStringLiteral("RENAME TABLE DocumentConcept TO DocumentConceptAway"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    Exec(QStringLiteral("RENAME TABLE DocumentConceptAway TO DocumentConcept"));
    ASSERT_EQ(Boxes->Shown.size(), 1) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("DocumentConcept"))) << Boxes->Shown[0].Text.toStdString();
    // Cleaned up: the window usable, nothing half loaded, the row to be loaded again.
    EXPECT_TRUE(Form->isEnabled());
    EXPECT_FALSE(Form->ActivityIndicator->Animate());
    EXPECT_EQ(Form->LastIOH_ID(), 0);
    EXPECT_FALSE(Form->ClientDataSet_Kardex->Active());
    EXPECT_FALSE(Form->ClientDataSet_IOHD->Active());
    EXPECT_EQ(Form->ClientDataSet_IOH->RecordCount(), 1);

    Boxes->Shown.clear();
    Form->ButtonLoadKardex->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_EQ(Form->LastIOH_ID(), 3);
    EXPECT_EQ(Form->ClientDataSet_Kardex->RecordCount(), 2);

    // Loads nobody waits for report their own failure; the kardex still arrives.
    Boxes->Shown.clear();
    Exec(QStringLiteral("RENAME TABLE Unit TO UnitAway"));
    Form->ButtonLoadKardex->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    Exec(QStringLiteral("RENAME TABLE UnitAway TO Unit"));
    EXPECT_EQ(Boxes->Shown.size(), 2) << Boxes->Texts().join(u'\n').toStdString();
    for (const TShownMessage& m : Boxes->Shown)
        EXPECT_TRUE(m.Text.contains(QStringLiteral("Unit"))) << m.Text.toStdString();
    EXPECT_EQ(Form->ClientDataSet_Kardex->RecordCount(), 2);
    EXPECT_EQ(Form->LastIOH_ID(), 3);
}

TEST_F(ItemDetailFormTest, RapidRowChangesNeverShowAnotherRowsData)
{
    // CMB-001 in store 1: on-hand rows 4 and 5, with unit details 7 and 8.
    const QMap<int, int> onHandOfUnit{{7, 4}, {8, 5}};
    UseGatedWindow();
    Open(QStringLiteral("CMB-001"));
    QStringList wrong;
    // Whatever reaches the unit-detail grid must belong to the selected on-hand row.
    QObject::connect(Form->ClientDataSet_IOHUD, &TClientDataSet::AfterOpen, Form, [&] {
        for (int id : UnitDetailIDs())
            if (onHandOfUnit.value(id) != Form->CurrentOnHandID())
                wrong << QStringLiteral("unit %1 shown on row %2").arg(id).arg(Form->CurrentOnHandID());
    });
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    ASSERT_EQ(Form->ClientDataSet_IOH->RecordCount(), 2);
    EXPECT_EQ(UnitDetailIDs(), QList<int>{7});

    // Row 5's details and unit details come late: the user is already back on row 4, which is
    // loaded in full before they arrive.
    Gates->Close(QStringLiteral("InventoryOnHandID=5"));
    Form->ClientDataSet_IOH->Next();
    EXPECT_EQ(Form->CurrentOnHandID(), 5);
    ASSERT_TRUE(WaitUntil([this] { return Gates->Waiting(QStringLiteral("InventoryOnHandID=5")) == 2; }));
    Form->ClientDataSet_IOH->Prior();
    EXPECT_EQ(Form->CurrentOnHandID(), 4);
    ASSERT_TRUE(WaitUntil([this] { return Form->PendingLoads() == 2 && UnitDetailIDs() == QList<int>{7}; }));
    Gates->Open(QStringLiteral("InventoryOnHandID=5"));
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(UnitDetailIDs(), QList<int>{7});
    EXPECT_EQ(Form->LastIOH_ID(), 4);

    // The row moves while its own kardex is being waited for: what was asked for row 5 is dropped
    // and row 4 loaded once that wait has ended.
    Gates->AtNextKardex(Form, [this] { Form->ClientDataSet_IOH->Prior(); });
    Form->ClientDataSet_IOH->Next();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Form->CurrentOnHandID(), 4);
    EXPECT_EQ(UnitDetailIDs(), QList<int>{7});
    EXPECT_EQ(Form->LastIOH_ID(), 4);
    EXPECT_EQ(Form->ClientDataSet_Kardex->RecordCount(), 2);

    // And forward and back several times while row 4's details and unit details are held: each
    // change waits for its kardex only, and row 4's late rows arrive when row 5 is the one shown.
    Gates->Close(QStringLiteral("InventoryOnHandID=4"));
    for (int i = 0; i < 3; ++i) {
        Form->ClientDataSet_IOH->Next();
        Form->ClientDataSet_IOH->Prior();
    }
    Form->ClientDataSet_IOH->Next();
    ASSERT_TRUE(WaitUntil([this] { return Gates->Waiting(QStringLiteral("InventoryOnHandID=4")) == 6; }));
    ASSERT_TRUE(WaitUntil([this] { return Form->PendingLoads() == 6 && UnitDetailIDs() == QList<int>{8}; }));
    Gates->Open(QStringLiteral("InventoryOnHandID=4"));
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(UnitDetailIDs(), QList<int>{8});
    EXPECT_EQ(Form->LastIOH_ID(), 5);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}

TEST_F(ItemDetailFormTest, RefusesToCloseWhileALoadRuns)
{
    UseGatedWindow();
    Open(QStringLiteral("CMB-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    auto* frame = qobject_cast<QMdiSubWindow*>(Form->parentWidget());
    ASSERT_TRUE(frame);
    // Closed while the next row's kardex is on its way.
    bool tried = false;
    bool closedWhileLoading = true;
    Gates->AtNextKardex(Form, [&] {
        tried = true;
        closedWhileLoading = frame->close();
    });
    Form->ClientDataSet_IOH->Next();
    EXPECT_TRUE(tried);
    EXPECT_FALSE(closedWhileLoading);
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    QPointer<TFormItemDetail> form(Form);
    EXPECT_TRUE(frame->close());
    Form = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST_F(ItemDetailFormTest, RepairsFromTheirButtons)
{
    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("SUCURSAL NIÑOS HÉROES"));

    // Reassign Series: SN-1001's sale goes to SN-1002, after the question.
    ClickRow(Form->cxGridOnHandDetailView1, QStringLiteral("Serial"), QStringLiteral("SN-1002"));
    ClickRow(Form->cxGridKardexView1, QStringLiteral("Quantity"), QStringLiteral("-1.000000"));
    ASSERT_TRUE(Form->ButtonReassignSeries->isEnabled());
    Boxes->Answers = {IDNO};
    Form->ButtonReassignSeries->click();
    EXPECT_EQ(Boxes->Texts(),
              QStringList{QStringLiteral("La serie: \"SN-1001\" del movimiento ID: \"5\", será reemplazada con la serie: "
                                         "\"SN-1002\". ¿Estás seguro de continuar?")});
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Serial FROM SaleDocumentDetail WHERE ID=5")), QStringLiteral("SN-1001"));
    Boxes->Shown.clear();
    Form->ButtonReassignSeries->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    ASSERT_EQ(Boxes->Shown.size(), 2) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_EQ(Boxes->Shown[1].Text, InventoryRepairs::ReassignSeriesDoneText);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT Serial FROM SaleDocumentDetail WHERE ID=5")), QStringLiteral("SN-1002"));
    // Reloaded: both serials at 0 now.
    EXPECT_EQ(Column(Form->cxGridOnHandDetailView1, QStringLiteral("Quantity On Hand")),
              (QStringList{QStringLiteral("0.000000"), QStringLiteral("0.000000"), QStringLiteral("0.500000")}));
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Serial")).value(2), QStringLiteral("SN-1002"));

    // Fix Decimal Amounts: the half sale becomes one unit.
    Boxes->Shown.clear();
    Form->ButtonFixDecimalAmounts->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Boxes->Texts(), QStringList{InventoryRepairs::FixDecimalAmountsDoneText});
    EXPECT_EQ(Column(Form->cxGridKardexView1, QStringLiteral("Quantity")).value(3), QStringLiteral("-1.000000"));
    EXPECT_EQ(Form->LastIOH_ID(), 6);

    // A refused repair: a business-rule warning, no success box, the window usable.
    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    const QByteArray before = DumpInventory();
    ClickRow(Form->cxGridOnHandDetailView1, QStringLiteral("Serial"), QStringLiteral("SN-0001"));
    ClickRow(Form->cxGridKardexView1, QStringLiteral("Quantity"), QStringLiteral("-1.000000"));
    ASSERT_TRUE(Form->ButtonReassignSeries->isEnabled());
    Boxes->Shown.clear();
    Form->ButtonReassignSeries->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    ASSERT_EQ(Boxes->Shown.size(), 2) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_EQ(Boxes->Shown[1].Text, InventoryRepairs::NegativeSerialText);
    EXPECT_EQ(Boxes->Shown[1].Flags & 0xF0, MB_ICONWARNING);
    EXPECT_TRUE(Form->isEnabled());
    EXPECT_TRUE(Form->PageControl->isEnabled());
    EXPECT_EQ(DumpInventory(), before);

    // Fix On Hand: each combination its own total, the grid reloaded.
    Open(QStringLiteral("CMB-001"));
    ChooseStore(QStringLiteral("SUCURSAL NIÑOS HÉROES"));
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")),
              (QStringList{QStringLiteral("5.000000"), QStringLiteral("1.000000")}));
    ClickRow(Form->cxGridOnHandView1, QStringLiteral("ID"), QStringLiteral("8"));
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    // Combination 2 says 1 and moved 2 + 1 (and a line without quantity): the question says what
    // changes, before anything is written; "No" writes nothing.
    const QString question =
        QStringLiteral("The on-hand row ID 8 holds 1.000000 and its movements add up to 3.000000.\n\nSet its quantity "
                       "on hand to 3.000000?\nIts unit row ID 13 changes too: quantity 1.000000 to 3.000000, in the "
                       "item's unit 1.000000 to 3.000000.");
    const QByteArray unfixed = DumpInventory();
    Boxes->Shown.clear();
    Boxes->Answers = {IDNO};
    Form->ButtonFixOnHand->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Boxes->Texts(), QStringList{question});
    EXPECT_EQ(DumpInventory(), unfixed);

    Boxes->Shown.clear();
    Form->ButtonFixOnHand->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Boxes->Texts(), (QStringList{question, InventoryRepairs::FixOnHandDoneText}));
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")),
              (QStringList{QStringLiteral("5.000000"), QStringLiteral("3.000000")}));

    // Now the row agrees with its movements: no question, nothing written, and the window says so.
    ClickRow(Form->cxGridOnHandView1, QStringLiteral("ID"), QStringLiteral("8"));
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    const QByteArray fixed = DumpInventory();
    Boxes->Shown.clear();
    Form->ButtonFixOnHand->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_EQ(Boxes->Shown[0].Text,
              QStringLiteral("Nothing to fix: the on-hand row ID 8 holds 3.000000, the sum of its movements."));
    EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONINFORMATION);
    EXPECT_EQ(DumpInventory(), fixed);
}

// Sets a flag when a progress dialog is shown (read on the rebuild's thread).
class TProgressShown : public QObject {
public:
    std::atomic<bool> Shown{false};
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Show && qobject_cast<TFormProcessing*>(AWatched))
            Shown = true;
        return false;
    }
};

TEST_F(ItemDetailFormTest, FixInventoryRestoresTheRowBehindTheProgressDialog)
{
    // SER-001 in warehouse 1: a wrong on-hand quantity and average, its sale pointing to SN-0002's
    // detail instead of SN-0003's, and the ledger row of SN-0002's receipt deleted.
    const QStringList ledger = Ledger();
    ASSERT_EQ(ledger.size(), 4);
    Exec(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=5, AverageCost=99 WHERE ID=1"));
    Exec(QStringLiteral("UPDATE SaleDocumentDetail SET InventoryOnHandDetailID=2, InventoryOnHandDetailUUID="
                        "(SELECT UUID FROM InventoryOnHandDetail WHERE ID=2) WHERE ID=1"));
    Exec(QStringLiteral("DELETE FROM InventoryActivity WHERE ID=5"));

    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")), QStringList{QStringLiteral("5.000000")});
    EXPECT_FALSE(Form->ButtonFixInventory->isVisibleTo(Form));
    EXPECT_FALSE(Form->ButtonFixInventory->isEnabled());

    // "No" starts nothing.
    Boxes->Answers = {IDNO};
    Form->ButtonFixInventoryClick();
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormItemDetail::FixInventoryQuestion});
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(QuantityOnHand AS CHAR) FROM InventoryOnHand WHERE ID=1")), QStringLiteral("5.000000"));
    EXPECT_EQ(StatementFiles(), QStringList());

    // While the run works: the dialog is already up when it starts, modal; the window is off and
    // refuses to close.
    TProgressShown shown;
    qApp->installEventFilter(&shown);
    auto* frame = qobject_cast<QMdiSubWindow*>(Form->parentWidget());
    ASSERT_TRUE(frame);
    bool shownAtStart = false;
    bool modal = false;
    bool formEnabled = true;
    bool closed = true;
    TInventoryRebuild::SetStartHook([&] {
        shownAtStart = shown.Shown;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                const TFormProcessing* dialog = Form->findChild<TFormProcessing*>();
                modal = dialog && dialog->isVisible() && dialog->windowModality() == Qt::ApplicationModal;
                // The window's inputs are off (only its Cancel answers).
                formEnabled = Form->PageControl->isEnabled() || Form->ButtonOpen->isEnabled();
                closed = frame->close();
            },
            Qt::BlockingQueuedConnection);
    });
    Boxes->Shown.clear();
    {
        TGeneralLog log(*Cnn);
        Form->ButtonFixInventoryClick();
        qApp->removeEventFilter(&shown);
        EXPECT_TRUE(shownAtStart);
        EXPECT_TRUE(modal);
        EXPECT_FALSE(formEnabled);
        EXPECT_FALSE(closed);
        EXPECT_EQ(Boxes->Texts(), QStringList{TFormItemDetail::FixInventoryQuestion});
        EXPECT_EQ(Form->findChild<TFormProcessing*>(), nullptr);

        // Every change in one transaction; the file holds exactly the statements of the script.
        const QStringList session = log.SessionOf(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=0"));
        auto first = [&session](const QString& APrefix) {
            for (qsizetype i = 0; i < session.size(); ++i)
                if (session[i].startsWith(APrefix))
                    return i;
            return qsizetype(-1);
        };
        const qsizetype start = first(QStringLiteral("START TRANSACTION"));
        const qsizetype zero = first(QStringLiteral("UPDATE InventoryOnHand SET QuantityOnHand=0"));
        const qsizetype link = first(QStringLiteral("UPDATE `SaleDocumentDetail` SET InventoryOnHandDetailID=3"));
        const qsizetype onHand = first(QStringLiteral("UPDATE `InventoryOnHand` SET"));
        const qsizetype commit = first(QStringLiteral("COMMIT"));
        ASSERT_TRUE(start >= 0 && zero > start && link > zero && onHand > link && commit > onHand)
            << session.join(u'\n').toStdString();
        EXPECT_EQ(session.count(QStringLiteral("COMMIT")), 1);
        EXPECT_EQ(session.filter(QStringLiteral("ROLLBACK")), QStringList());
        // The replication trigger's own statement is logged after the on-hand row's.
        const QStringList script =
            session.mid(onHand + 1, commit - onHand - 1).filter(QRegularExpression(QStringLiteral("^(?!UPDATE Vorn )")));
        ASSERT_EQ(script.size(), 1) << script.join(u'\n').toStdString();
        ASSERT_EQ(StatementFiles().size(), 1);
        QFile f(StatementFiles().first());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The log leaves out the last statement's ";".
        EXPECT_EQ(QString::fromLatin1(f.readAll()), FileOfWhatRan({script.first() + QStringLiteral(";")}));
        EXPECT_EQ(script.first().count(QStringLiteral("\r\n")), 2);
    }

    // Restored: the quantities, the sale's link, and a ledger with the same rows as before.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', QuantityOnHand, AverageCost, LastUpdateUserID) FROM "
                                    "InventoryOnHand WHERE ID=1")),
              QStringLiteral("2.000000|1500.000000|-5"));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CONCAT_WS('|', SDD.InventoryOnHandDetailID, SDD.InventoryOnHandDetailUUID = "
                                    "IOHD.UUID) FROM SaleDocumentDetail SDD JOIN InventoryOnHandDetail IOHD ON "
                                    "IOHD.ID=3 WHERE SDD.ID=1")),
              QStringLiteral("3|1"));
    EXPECT_EQ(Ledger(), ledger);
    // The grids show it; the button stays out of sight.
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")), QStringList{QStringLiteral("2.000000")});
    EXPECT_FALSE(Form->ButtonFixInventory->isVisibleTo(Form));
    EXPECT_TRUE(Form->isEnabled());
    // Free to close once the reloaded row's details have arrived.
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_TRUE(frame->close());
    Form = nullptr;
}

TEST_F(ItemDetailFormTest, FixInventoryFailingHalfWayChangesNothingAndSaysWhy)
{
    // SER-001 in warehouse 1: SN-0002's receipt linked to SN-0001 (written at once by the run), then
    // a receipt of a serial that has no detail.
    Exec(QStringLiteral("UPDATE InventoryDocumentDetail SET InventoryOnHandDetailID=1, InventoryOnHandDetailUUID="
                        "(SELECT UUID FROM InventoryOnHandDetail WHERE ID=1) WHERE ID=2"));
    Exec(QStringLiteral("INSERT INTO InventoryDocumentDetail (ID, UUID, CreationDate, InventoryDocumentID, ItemID, "
                        "WarehouseID, UnitID, Quantity, QuantityItemUnit, Cost, Serial, Batch, CustomsInfo) VALUES "
                        "(90, 'idd-90', '2024-02-03 10:00:00', 1, 1, 1, 1, 1, 1, 1500, 'SN-0099', '', '')"));
    Open(QStringLiteral("SER-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    const QByteArray before = DumpInventory();
    ASSERT_FALSE(before.isEmpty());

    Boxes->Shown.clear();
    Form->ButtonFixInventoryClick();
    ASSERT_EQ(Boxes->Shown.size(), 2) << Boxes->Texts().join(u'\n').toStdString();
    EXPECT_EQ(Boxes->Shown[1].Text, QStringLiteral("La referencia de serie/lote no existe\r\nID: 90"));
    EXPECT_EQ(Boxes->Shown[1].Flags & 0xF0, MB_ICONWARNING);
    EXPECT_EQ(DumpInventory(), before);
    EXPECT_EQ(StatementFiles(), QStringList());
    EXPECT_EQ(Form->findChild<TFormProcessing*>(), nullptr);
    EXPECT_TRUE(Form->isEnabled());
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")), QStringList{QStringLiteral("2.000000")});
}

TEST(ItemDetailTaxTest, ATaxRateIsShownInPercent)
{
    struct TCase {
        Variant Rate;
        const char* Text;
    };
    const QList<TCase> cases{
        {Variant(TBcd::Parse(QStringLiteral("0.160000"))), "16 %"},
        {Variant(TBcd::Parse(QStringLiteral("0.08"))), "8 %"},
        {Variant(TBcd::Parse(QStringLiteral("0.106667"))), "10.6667 %"},
        {Variant(TBcd()), "0 %"},
        {Variant(0.16), "16 %"},
        {Variant::Null(), ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TFormItemDetail::TaxRateText(c.Rate), QLatin1String(c.Text)) << c.Text;
}

}  // namespace
