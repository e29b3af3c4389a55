// The report window against a MariaDB server that stops answering (a loopback proxy of the test's
// own passes nothing more once the query is on its way): the window keeps painting while the
// query waits, Cancel in its progress window ends the query within seconds, the message names the
// server, and the next query runs once the server answers again.
#include "ReportTestSupport.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/report/preview/Progress.h"
#include "support/DbTestServer.h"
#include "support/MessageBoxes.h"
#include "support/TcpProxy.h"
#include "workbench/report/DataSetItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

class StalledServer : public ReportEnvironment {
protected:
    std::unique_ptr<TTcpProxy> Proxy;
    std::shared_ptr<TAnsweringProvider> Boxes = std::make_shared<TAnsweringProvider>();

    void SetUp() override
    {
        ReportEnvironment::SetUp();
        TDbConnectOptions server;
        if (!TestMySQLOptions(QStringLiteral("qtv_wb_report_stall"), server))
            GTEST_FAIL() << kNoTestMySQL;
        Proxy = std::make_unique<TTcpProxy>(server.Port);
        ASSERT_NE(Proxy->Port(), 0) << "the proxy could not listen on loopback";
        server.Host = QStringLiteral("127.0.0.1");
        server.Port = Proxy->Port();
        server.Extra.remove(QStringLiteral("Socket"));
        GlobalConnections->Add(TestDefinition(QStringLiteral("Tienda 12"), QStringLiteral("MySQL"), server));
        MsgDlgProvider = Boxes;
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        Proxy.reset();
        ReportEnvironment::TearDown();
    }
    QString ProxyServer() const { return QStringLiteral("127.0.0.1:%1").arg(Proxy->Port()); }
};

// The progress window of the report window's queries, once it shows.
TfrxProgress* ShownProgress()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TfrxProgress*>(w); p && p->isVisible())
            return p;
    return nullptr;
}

}  // namespace

TEST_F(StalledServer, CancelEndsAQueryOnASilentServerWithinSeconds)
{
    for (const bool preview : {false, true}) {
        SCOPED_TRACE(preview ? "the data sets of a preview" : "Execute SQL Query");
        Boxes->Shown.clear();
        TTestFormReport form;
        form.show();
        form.SelectConnection(QStringLiteral("Tienda 12"));
        form.AddDataset();
        form.MemoQuery->setPlainText(QStringLiteral("SELECT SLEEP(30) AS [Slept]"));

        int ticks = 0;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
        heartbeat.start(20);
        int ticksAtStall = -1;
        bool refusedToClose = false;
        QElapsedTimer sinceCancel;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (ticksAtStall < 0 && Proxy->WaitForClientBytes("SLEEP(30)", 0)) {
                // The query is on its way: the server says nothing more from here on.
                Proxy->Stall(true);
                ticksAtStall = ticks;
                return;
            }
            TfrxProgress* progress = ShownProgress();
            // The window goes on painting for a while; then the user presses Cancel.
            if (ticksAtStall >= 0 && progress && !sinceCancel.isValid() && ticks >= ticksAtStall + 15) {
                refusedToClose = !form.close() && form.isVisible();
                sinceCancel.start();
                progress->CancelButton()->click();
            }
        });
        watcher.start(10);
        QElapsedTimer clock;
        clock.start();
        if (preview) {
            form.DataSetItem(0)->SetSQL(form.MemoQuery->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
            EXPECT_FALSE(form.ResolveDataSets());
        } else {
            form.ExecuteQuery();
        }
        const qint64 afterCancel = sinceCancel.isValid() ? sinceCancel.elapsed() : -1;
        watcher.stop();
        heartbeat.stop();
        Proxy->Stall(false);
        ASSERT_GE(ticksAtStall, 0) << "the query never reached the server";
        ASSERT_TRUE(sinceCancel.isValid()) << "the query ended before Cancel, after " << clock.elapsed() << " ms";
        // The window painted and answered while the server was silent, and would not close.
        EXPECT_GE(ticks, ticksAtStall + 15);
        EXPECT_TRUE(refusedToClose);
        EXPECT_FALSE(form.IsQuerying());
        EXPECT_LT(afterCancel, 5000);
        EXPECT_LT(clock.elapsed(), 25000);
        // Said once, naming the server; no error was logged for the user's own choice.
        ASSERT_EQ(Boxes->Shown.size(), 1);
        EXPECT_TRUE(Boxes->Shown[0].Text.contains(ProxyServer())) << Boxes->Shown[0].Text.toStdString();
        EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("cancelled"))) << Boxes->Shown[0].Text.toStdString();
        EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, MB_ICONINFORMATION);

        // The server answers again: the next query runs on the same window.
        form.MemoQuery->setPlainText(QStringLiteral("SELECT 7 AS [Seven]"));
        form.ExecuteQuery();
        ASSERT_TRUE(form.ClientDataSet()->Active());
        EXPECT_EQ(form.ClientDataSet()->FieldByName(QStringLiteral("Seven"))->AsInteger(), 7);
        form.frxReport()->SetModified(false);
    }
}
