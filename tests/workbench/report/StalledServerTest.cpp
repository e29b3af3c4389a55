// The report window against a MariaDB server that stops answering (a loopback proxy of the test's
// own passes nothing more once the query is on its way): the window keeps painting while the
// query waits, Cancel in its progress window ends the query within seconds, the message names the
// server, and the next query runs once the server answers again.
#include "ReportTestSupport.h"

#include "connections/engine/DataBaseConnection.h"
#include "connections/registry/Connections.h"
#include "platform/core/Guard.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "platform/report/preview/Progress.h"
#include "support/DbTestServer.h"
#include "support/MessageBoxes.h"
#include "support/ModalDialogs.h"
#include "support/CancelWhenStalled.h"
#include "support/TcpProxy.h"
#include "workbench/dialogs/BlobEditForm.h"
#include "workbench/report/DataSetItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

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

        bool refusedToClose = false;
        // The window goes on painting for a while; then the user presses Cancel.
        TCancelWhenStalled user(
            [&] {
                if (!Proxy->WaitForClientBytes("SLEEP(30)", 0))
                    return false;
                // The query is on its way: the server says nothing more from here on.
                Proxy->Stall(true);
                return true;
            },
            [&] { refusedToClose = !form.close() && form.isVisible(); });
        QElapsedTimer clock;
        clock.start();
        if (preview) {
            form.DataSetItem(0)->SetSQL(form.MemoQuery->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
            EXPECT_FALSE(form.ResolveDataSets());
        } else {
            form.ExecuteQuery();
        }
        const qint64 afterCancel = user.Stop();
        Proxy->Stall(false);
        ASSERT_GE(user.TicksAtStall, 0) << "the query never reached the server";
        ASSERT_TRUE(user.SinceCancel.isValid()) << "the query ended before Cancel, after " << clock.elapsed() << " ms";
        // The window painted and answered while the server was silent, and would not close.
        EXPECT_GE(user.Ticks, user.TicksAtStall + 15);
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

// After a query cancelled on a silent server, the window's connection serves the next work that
// is not a query of the window's own: the blob dialog of the preview runs its statement.
TEST_F(StalledServer, ACancelDoesNotStayOnTheWindowsConnection)
{
    TDbConnectOptions server;
    ASSERT_TRUE(TestMySQLOptions(QStringLiteral("qtv_wb_report_stall"), server));
    auto direct = GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->CreateDBConnection();
    direct->Execute(QStringLiteral("DROP TABLE IF EXISTS BlobItem"));
    direct->Execute(QStringLiteral("CREATE TABLE BlobItem (ID INT PRIMARY KEY, Photo BLOB)"));
    direct->Execute(QStringLiteral("INSERT INTO BlobItem VALUES (1, X'01')"));
    direct->Close();

    TTestFormReport form;
    form.show();
    form.SelectConnection(QStringLiteral("Tienda 12"));
    form.AddDataset();
    form.MemoQuery->setPlainText(QStringLiteral("SELECT [ID], [Photo] FROM [BlobItem]"));
    form.ExecuteQuery();
    ASSERT_EQ(form.ClientDataSet()->RecordCount(), 1);

    // A query on a silent server, cancelled by the user.
    QTimer watcher;
    bool cancelled = false;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!Proxy->WaitForClientBytes("SLEEP(30)", 0))
            return;
        Proxy->Stall(true);
        if (TfrxProgress* progress = ShownProgress(); progress && !cancelled) {
            cancelled = true;
            progress->CancelButton()->click();
        }
    });
    watcher.start(10);
    form.MemoQuery->setPlainText(QStringLiteral("SELECT SLEEP(30) AS [Slept]"));
    form.ExecuteQuery();
    watcher.stop();
    Proxy->Stall(false);
    ASSERT_TRUE(cancelled) << "the query ended before Cancel";
    ASSERT_EQ(Boxes->Shown.size(), 1);
    Boxes->Shown.clear();

    // The preview still shows the blob: its dialog's statement runs on the window's connection.
    ASSERT_TRUE(form.Grid()->OnBlobButtonClick);
    auto executed = AnswerNextDialog<TFormBlobEditModal>([](TFormBlobEditModal* dialog) {
        dialog->Memo1->setPlainText(QStringLiteral("UPDATE BlobItem SET Photo = X'0A0B' WHERE ID = 1"));
        dialog->BtnExecute->click();
        // A refused statement leaves the dialog open.
        if (dialog->isVisible())
            dialog->reject();
    });
    form.Grid()->OnBlobButtonClick(QStringLiteral("Photo"));
    ASSERT_TRUE(*executed);
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Shown[0].Text.toStdString();
    direct = GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->CreateDBConnection();
    EXPECT_EQ(direct->ExecuteScalar(QStringLiteral("SELECT HEX(Photo) FROM BlobItem WHERE ID = 1")).ToString().toStdString(),
              "0A0B");
    form.frxReport()->SetModified(false);
}

// The blob dialog's statement on a server that does not answer it (another session holds the
// table): the program keeps painting behind a progress window whose Cancel ends the wait within
// seconds; the dialog stays open and says that the server may have run the statement; once the
// table is free, the statement runs.
TEST_F(StalledServer, TheBlobDialogsStatementCanBeCancelled)
{
    // Bounded, so that a wait on the window's thread ends the test rather than hangs it.
    GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->SetUserParamValue(QStringLiteral("ReadWriteTimeout"), QStringLiteral("8"));
    auto direct = GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->CreateDBConnection();
    direct->Execute(QStringLiteral("DROP TABLE IF EXISTS BlobItem"));
    direct->Execute(QStringLiteral("CREATE TABLE BlobItem (ID INT PRIMARY KEY, Photo BLOB)"));
    direct->Execute(QStringLiteral("INSERT INTO BlobItem VALUES (1, X'01')"));
    direct->Close();

    TTestFormReport form;
    form.show();
    form.SelectConnection(QStringLiteral("Tienda 12"));
    form.AddDataset();
    form.MemoQuery->setPlainText(QStringLiteral("SELECT [ID], [Photo] FROM [BlobItem]"));
    form.ExecuteQuery();
    ASSERT_EQ(form.ClientDataSet()->RecordCount(), 1);
    Boxes->Shown.clear();

    const QString update = QStringLiteral("UPDATE BlobItem SET Photo = X'0A0B' WHERE ID = 1");
    // Another session holds the table: the server takes the statement and says nothing more.
    const std::shared_ptr<TDataBaseConnection> holder = GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->CreateDBConnection();
    holder->Execute(QStringLiteral("LOCK TABLES BlobItem WRITE"));
    auto release = Finally([&] { holder->Execute(QStringLiteral("UNLOCK TABLES")); });
    // Seen from another thread, whatever the window's thread is doing.
    std::atomic<bool> stalled{false};
    std::thread staller([&] { stalled = Proxy->WaitForClientBytes("UPDATE BlobItem", 20000); });
    TCancelWhenStalled user([&] { return stalled.load(); });
    qint64 afterCancel = -1;
    bool keptOpen = false;
    auto answered = AnswerNextDialog<TFormBlobEditModal>([&](TFormBlobEditModal* dialog) {
        dialog->Memo1->setPlainText(update);
        dialog->BtnExecute->click();
        afterCancel = user.SinceCancelMs();
        keptOpen = dialog->isVisible();
        dialog->reject();
    });
    form.Grid()->OnBlobButtonClick(QStringLiteral("Photo"));
    staller.join();
    user.Stop();
    release.Dismiss();
    holder->Execute(QStringLiteral("UNLOCK TABLES"));
    ASSERT_TRUE(*answered);
    ASSERT_GE(user.TicksAtStall, 0) << "the statement never reached the server";
    ASSERT_TRUE(user.SinceCancel.isValid()) << "no progress window offered Cancel while the server was silent";
    EXPECT_GE(user.Ticks, user.TicksAtStall + 15);
    EXPECT_GE(afterCancel, 0);
    EXPECT_LT(afterCancel, 5000);
    EXPECT_TRUE(keptOpen);
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(ProxyServer())) << Boxes->Shown[0].Text.toStdString();
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("may have"))) << Boxes->Shown[0].Text.toStdString();

    // The table is free: the same statement runs and the dialog closes.
    Boxes->Shown.clear();
    bool accepted = false;
    answered = AnswerNextDialog<TFormBlobEditModal>([&](TFormBlobEditModal* dialog) {
        dialog->Memo1->setPlainText(update);
        dialog->BtnExecute->click();
        accepted = dialog->result() == QDialog::Accepted && !dialog->isVisible();
        if (dialog->isVisible())
            dialog->reject();
    });
    form.Grid()->OnBlobButtonClick(QStringLiteral("Photo"));
    ASSERT_TRUE(*answered);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Shown[0].Text.toStdString();
    direct = GlobalConnections->GetItem(QStringLiteral("Tienda 12"))->CreateDBConnection();
    EXPECT_EQ(direct->ExecuteScalar(QStringLiteral("SELECT HEX(Photo) FROM BlobItem WHERE ID = 1")).ToString().toStdString(),
              "0A0B");
    form.frxReport()->SetModified(false);
}
