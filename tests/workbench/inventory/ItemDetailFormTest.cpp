// The item inventory window as a user meets it, on the ERP fixture: opened from the main window's
// action, an item opened, a store chosen, the on-hand rows with their details and kardex, the
// repairs from their buttons; failures that reach the exception display; loads that end late.
#include "InventoryFixture.h"

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "workbench/inventory/InventoryActions.h"
#include "workbench/inventory/ItemDetailForm.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

namespace {

class ItemDetailFormTest : public InventoryFixture {
public:
    std::unique_ptr<TFormMain> Main;
    TFormItemDetail* Form = nullptr;

    void SetUp() override
    {
        InventoryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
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
        // The pool threads read the hook: it is dropped once they are done.
        if (Form)
            WaitUntil([this] { return !Form->IsBusy(); });
        QThreadPool::globalInstance()->waitForDone();
        TFormItemDetail::LoadQueryHook = nullptr;
        Main.reset();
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
    EXPECT_EQ(Form->ItemEdit(QStringLiteral("Tax1"))->text(), QStringLiteral("$ 0.160000"));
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

    // Row 5's details and unit details come late; the user is already back on row 4.
    TFormItemDetail::LoadQueryHook = [](const QString& ASQL) {
        if (ASQL.contains(QStringLiteral("InventoryOnHandID=5")))
            QThread::msleep(700);
    };
    Form->ClientDataSet_IOH->Next();
    EXPECT_EQ(Form->CurrentOnHandID(), 5);
    Form->ClientDataSet_IOH->Prior();
    EXPECT_EQ(Form->CurrentOnHandID(), 4);
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(UnitDetailIDs(), QList<int>{7});
    EXPECT_EQ(Form->LastIOH_ID(), 4);

    // The row moves while its own load is being waited for: what was asked for row 5 is dropped
    // and row 4 loaded once that wait has ended.
    TFormItemDetail::LoadQueryHook = [](const QString&) { QThread::msleep(300); };
    QTimer::singleShot(50, Form, [this] { Form->ClientDataSet_IOH->Prior(); });
    Form->ClientDataSet_IOH->Next();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Form->CurrentOnHandID(), 4);
    EXPECT_EQ(UnitDetailIDs(), QList<int>{7});
    EXPECT_EQ(Form->LastIOH_ID(), 4);
    EXPECT_EQ(Form->ClientDataSet_Kardex->RecordCount(), 2);

    // And forward again, quickly, several times.
    TFormItemDetail::LoadQueryHook = [](const QString& ASQL) {
        QThread::msleep(ASQL.contains(QStringLiteral("InventoryOnHandID=4")) ? 400 : 50);
    };
    for (int i = 0; i < 3; ++i) {
        Form->ClientDataSet_IOH->Next();
        Form->ClientDataSet_IOH->Prior();
    }
    Form->ClientDataSet_IOH->Next();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(UnitDetailIDs(), QList<int>{8});
    EXPECT_EQ(Form->LastIOH_ID(), 5);
    EXPECT_TRUE(wrong.isEmpty()) << wrong.join(u'\n').toStdString();
}

TEST_F(ItemDetailFormTest, RefusesToCloseWhileALoadRuns)
{
    Open(QStringLiteral("CMB-001"));
    ChooseStore(QStringLiteral("MATRIZ CENTRO"));
    TFormItemDetail::LoadQueryHook = [](const QString&) { QThread::msleep(400); };
    auto* frame = qobject_cast<QMdiSubWindow*>(Form->parentWidget());
    ASSERT_TRUE(frame);
    bool closedWhileLoading = true;
    QTimer::singleShot(100, Form, [&] { closedWhileLoading = frame->close(); });
    Form->ClientDataSet_IOH->Next();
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
    Boxes->Shown.clear();
    Form->ButtonFixOnHand->click();
    ASSERT_TRUE(WaitUntil([this] { return !Form->IsBusy(); }));
    EXPECT_EQ(Boxes->Texts(), QStringList{InventoryRepairs::FixOnHandDoneText});
    EXPECT_EQ(Column(Form->cxGridOnHandView1, QStringLiteral("Quantity On Hand")),
              (QStringList{QStringLiteral("5.000000"), QStringLiteral("3.000000")}));
}

}  // namespace
