// The item window's waits against a MariaDB server that says nothing (a loopback proxy of the
// test's own accepts the connection and passes nothing on): the window keeps painting,
// refuses to close, and its Cancel ends the wait within seconds with a message naming the server;
// once the server answers again the same item opens.
#include "InventoryFixture.h"

#include "platform/core/Guard.h"
#include "support/TcpProxy.h"
#include "workbench/inventory/ItemDetailForm.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

class ItemWaits : public InventoryFixture {};

}  // namespace

TEST_F(ItemWaits, CancelEndsAWaitOnASilentServer)
{
    TTcpProxy proxy(Definition->Port());
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    auto through = std::make_shared<TConnection>(*Definition);
    through->SetName(QStringLiteral("Stalled"));
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());
    GlobalConnections->Add(through);

    TFormItemDetail form;
    form.show();
    form.cmbConnections->setEditText(QStringLiteral("Stalled"));
    form.EditItemCode->setText(QStringLiteral("CMB-001"));

    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);
    int ticksAtStall = -1;
    bool cancelShown = false;
    bool refusedToClose = false;
    QElapsedTimer sinceCancel;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (ticksAtStall < 0 && proxy.Connections() > 0) {
            ticksAtStall = ticks;
            return;
        }
        if (ticksAtStall >= 0 && !sinceCancel.isValid() && ticks >= ticksAtStall + 15) {
            cancelShown = form.ButtonCancel->isVisible() && form.ButtonCancel->isEnabled();
            refusedToClose = !form.close() && form.isVisible();
            sinceCancel.start();
            QTest::mouseClick(form.ButtonCancel, Qt::LeftButton);
        }
    });
    watcher.start(10);
    QElapsedTimer clock;
    clock.start();
    proxy.Stall(true);
    form.ButtonOpen->click();
    const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
    watcher.stop();
    heartbeat.stop();
    proxy.Stall(false);
    ASSERT_GE(ticksAtStall, 0) << "the item window never reached the server";
    ASSERT_TRUE(sinceCancel.isValid()) << "the wait ended before Cancel, after " << clock.elapsed() << " ms";
    EXPECT_GE(ticks, ticksAtStall + 15);
    EXPECT_TRUE(cancelShown);
    EXPECT_TRUE(refusedToClose);
    EXPECT_LT(afterCancel, 5000);
    // Said once, naming the server; the tabs stay off, as after any failed Open.
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("127.0.0.1:%1").arg(proxy.Port())))
        << Boxes->Shown[0].Text.toStdString();
    EXPECT_FALSE(form.IsBusy());
    EXPECT_FALSE(form.ButtonCancel->isVisible());
    EXPECT_FALSE(form.PageControl->isEnabled());
    EXPECT_TRUE(form.ButtonOpen->isEnabled());

    // The server answers again: the same item opens.
    Boxes->Shown.clear();
    form.ButtonOpen->click();
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_NE(form.ItemID(), 0);
    EXPECT_TRUE(form.PageControl->isEnabled());
    EXPECT_TRUE(form.close());
}

// A row's details are not waited for: when they are still on their way after the kardex has come
// (their table locked by another session), the window keeps offering Cancel for as long as it
// refuses to close, and Cancel ends that load too.
TEST_F(ItemWaits, CancelStaysWhileARowsDetailsStillLoad)
{
    TFormItemDetail form;
    form.show();
    form.cmbConnections->setEditText(QStringLiteral("ERP"));
    form.EditItemCode->setText(QStringLiteral("CMB-001"));
    form.ButtonOpen->click();
    ASSERT_NE(form.ItemID(), 0);
    ASSERT_TRUE(Boxes->Shown.isEmpty());

    // Another session holds the details' table: their query waits, the kardex does not.
    const std::shared_ptr<TDataBaseConnection> locker = Definition->CreateDBConnection();
    locker->Execute(QStringLiteral("LOCK TABLES InventoryOnHandDetail WRITE"));
    auto unlock = Finally([&] { locker->Execute(QStringLiteral("UNLOCK TABLES")); });
    form.ComboBoxStore->setEditText(QStringLiteral("MATRIZ CENTRO"));
    form.ButtonLoadKardex->click();
    ASSERT_TRUE(form.ClientDataSet_Kardex->Active()) << "the kardex did not load";
    ASSERT_GT(form.PendingLoads(), 0) << "the details came despite the lock";
    EXPECT_FALSE(form.CloseRefusal().isEmpty());
    EXPECT_FALSE(form.close());
    // What the refusal points at is there.
    ASSERT_TRUE(form.ButtonCancel->isVisible());
    ASSERT_TRUE(form.ButtonCancel->isEnabled());

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form.ButtonCancel, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !form.IsBusy(); }, 10000)) << "Cancel did not end the details' load";
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(form.ButtonCancel->isVisible());
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("cancelled"))) << Boxes->Shown[0].Text.toStdString();
    EXPECT_TRUE(form.close());
}
