// The item window's waits against a MariaDB server that says nothing (a loopback proxy of the
// test's own accepts the connection and passes nothing on): the window keeps painting,
// refuses to close, and its Cancel ends the wait within seconds with a message naming the server;
// once the server answers again the same item opens.
#include "InventoryFixture.h"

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
