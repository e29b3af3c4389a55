// The local-copy window as a user meets it: opened from the main window's action, a connection
// and a store chosen, a build started; the window stays open and responsive while the build runs,
// reports the end, and reports a failed build with its message.
#include "common/vcl/UtilVcl.h"
#include "platform/report/preview/Progress.h"
#include "support/MessageBoxes.h"
#include "support/CancelWhenStalled.h"
#include "support/TcpProxy.h"
#include "connections/engine/DataBaseConnection.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/QtPrinters.h"
#include "support/TimeScale.h"
#include "workbench/localdb/LocalDBActions.h"
#include "workbench/localdb/LocalDBForm.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The process's threads by their ids.
QSet<QString> ThreadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

class LocalDBWindow : public ::testing::Test {
protected:
    static inline std::shared_ptr<TConnection> Definition;
    QTemporaryDir Dir;
    std::shared_ptr<TAnsweringProvider> Boxes = std::make_shared<TAnsweringProvider>();

    static void SetUpTestSuite() { Definition = InstallErpFixture(QStringLiteral("qtv_wb_localdb_test")); }
    static void TearDownTestSuite() { Definition.reset(); }

    void SetUp() override
    {
        if (!Definition)
            GTEST_FAIL() << kNoTestMySQL;
        qputenv("QTV_PROGRAM_DIR", Dir.path().toUtf8());
        ASSERT_TRUE(UseTestConnections(Dir.filePath(QStringLiteral("connections.ini")), Definition));
        MsgDlgProvider = Boxes;
        ClearMainActionRegistry();
        RegisterLocalDBActions();
    }
    void TearDown() override
    {
        MsgDlgProvider.reset();
        GlobalConnections.reset();
        qunsetenv("QTV_PROGRAM_DIR");
    }
    static void Choose(QComboBox* box, const QString& text)
    {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    static bool WaitForEnd(TFormBuildLocalDB* form)
    {
        return QTest::qWaitFor([form] { return !form->IsRunning(); }, 120000);
    }
};

} // namespace

TEST_F(LocalDBWindow, BuildFromTheMainWindow)
{
    TFormMain main;
    main.show();
    ASSERT_TRUE(main.ActionBuildLocalDatabase->isEnabled());
    main.ActionBuildLocalDatabase->trigger();
    QPointer<TFormBuildLocalDB> form = main.findChild<TFormBuildLocalDB*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Build Local Database"));
    EXPECT_EQ(form->size(), QSize(649, 158));
    EXPECT_TRUE(form->LabelMain->text().isEmpty());
    EXPECT_TRUE(form->LabelDetail->text().isEmpty());
    EXPECT_EQ(form->cmbConnections->count(), 1);
    EXPECT_EQ(form->cmbConnections->itemText(0), Definition->Name());
    EXPECT_EQ(form->cmbDriver->currentText(), QStringLiteral("SQLite"));

    // Nothing starts without a store.
    form->Button1->click();
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormBuildLocalDB::NoStoreText});
    EXPECT_FALSE(form->IsRunning());

    // The replicated stores of the connection.
    Choose(form->cmbConnections, Definition->Name());
    ASSERT_EQ(form->cmbStores->count(), 2);
    EXPECT_EQ(form->cmbStores->itemText(0), QStringLiteral("1"));
    EXPECT_EQ(form->cmbStores->itemText(1), QStringLiteral("2"));

    Boxes->Shown.clear();
    Choose(form->cmbStores, QStringLiteral("1"));
    Choose(form->cmbDriver, QStringLiteral("MySQL"));
    form->Button1->click();
    ASSERT_TRUE(form->IsRunning());
    // What is being built cannot be changed under the build.
    for (QWidget* w : std::initializer_list<QWidget*>{form->Button1, form->cmbConnections, form->cmbStores, form->cmbDriver})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Closing is refused while the build runs, at once.
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_TRUE(WaitForEnd(form));
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormBuildLocalDB::DoneText});
    for (QWidget* w : std::initializer_list<QWidget*>{form->Button1, form->cmbConnections, form->cmbStores, form->cmbDriver})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form->LabelMain->text().startsWith(QStringLiteral("Table: "))) << form->LabelMain->text().toStdString();
    EXPECT_EQ(form->ProgressBarMain->maximum(), 185);
    EXPECT_GT(form->ProgressBarDetail->maximum(), 0);
    const QString base = QStringLiteral("qtv.db.%1.1").arg(Definition->Name());
    EXPECT_EQ(QDir(Dir.filePath(QStringLiteral("databases"))).entryList(QDir::Files),
              (QStringList{base + QStringLiteral(".sql"), base + QStringLiteral(".zip")}));

    // A build that fails tells why.
    auto cnn = Definition->CreateDBConnection();
    cnn->Execute(QStringLiteral("UPDATE VornTable SET FilterFieldStore = '../x' WHERE TableName = 'InventoryOnHand'"));
    Boxes->Shown.clear();
    form->Button1->click();
    ASSERT_TRUE(WaitForEnd(form));
    cnn->Execute(QStringLiteral("UPDATE VornTable SET FilterFieldStore = 'StoreID' WHERE TableName = 'InventoryOnHand'"));
    EXPECT_EQ(Boxes->Texts(),
              QStringList{QStringLiteral("Table \"InventoryOnHand\", file \"%1\": VornTable: the store column \"../x\" of the table "
                                         "\"InventoryOnHand\" is not a plain column name")
                              .arg(Dir.filePath(QStringLiteral("databases/") + base + QStringLiteral(".sql")))});
    EXPECT_TRUE(form->Button1->isEnabled());

    // Once the build has ended the window closes.
    EXPECT_TRUE(form->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST_F(LocalDBWindow, AWindowGoneBeforeTheBuildEndsIsLeftAlone)
{
    auto* form = new TFormBuildLocalDB();
    form->show();
    Choose(form->cmbConnections, Definition->Name());
    Choose(form->cmbStores, QStringLiteral("1"));
    const QSet<QString> before = ThreadIds();
    form->Button1->click();
    ASSERT_TRUE(form->IsRunning());
    const QSet<QString> started = ThreadIds() - before;
    ASSERT_FALSE(started.isEmpty()) << "the build started no thread";
    // Whatever removes the window (its owner going away), the worker neither waits for it nor
    // reaches it afterwards.
    QThread* worker = form->findChild<QThread*>();
    EXPECT_EQ(worker, nullptr);
    delete form;
    const QString zip = Dir.filePath(QStringLiteral("databases/qtv.db.%1.1.zip").arg(Definition->Name()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(zip); }, ScaledMs(120000)));
    // The verdict waits for the worker's end (its thread gone from /proc/self/task) and for what
    // it posted to be served, however late that comes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ThreadIds().intersects(started); }, ScaledMs(120000)))
        << "the build's thread did not end";
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Boxes->Shown.isEmpty());
}

TEST_F(LocalDBWindow, StoresOfATableSpelledInLowerCase)
{
    // A server that tells letter cases apart and names the table "store": the builder finds it,
    // and so must the store box.
    auto cnn = Definition->CreateDBConnection();
    const QString spelled = cnn->ExecuteScalar(QStringLiteral("SELECT @@lower_case_table_names")).ToString();
    if (spelled != QLatin1String("0"))
        GTEST_SKIP() << "the server keeps no letter case of table names (lower_case_table_names=" << spelled.toStdString() << ")";
    cnn->Execute(QStringLiteral("RENAME TABLE Store TO store"));
    struct TRenameBack {
        std::shared_ptr<TDataBaseConnection> Cnn;
        ~TRenameBack() { Cnn->Execute(QStringLiteral("RENAME TABLE store TO Store")); }
    } back{cnn};
    TFormBuildLocalDB form;
    form.show();
    Choose(form.cmbConnections, Definition->Name());
    ASSERT_EQ(form.cmbStores->count(), 2);
    EXPECT_EQ(form.cmbStores->itemText(0), QStringLiteral("1"));
    EXPECT_TRUE(Boxes->Shown.isEmpty());
}

// Choosing a connection lists its stores; a server that takes the connection and says nothing
// must not hold the program: the list waits behind a progress window whose Cancel ends it within
// seconds, naming the server, and the window stays usable.
TEST_F(LocalDBWindow, AServerSilentWhileTheStoresAreListedCanBeCancelled)
{
    TTcpProxy proxy(Definition->Port());
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    auto through = std::make_shared<TConnection>(*Definition);
    through->SetName(QStringLiteral("Stalled"));
    through->SetServer(QStringLiteral("127.0.0.1"));
    through->SetPort(proxy.Port());
    GlobalConnections->Add(through);

    TFormBuildLocalDB form;
    form.show();
    proxy.Stall(true);
    TCancelWhenStalled user([&] { return proxy.Connections() > 0; });
    Choose(form.cmbConnections, QStringLiteral("Stalled"));
    const qint64 afterCancel = user.Stop();
    proxy.Stall(false);
    ASSERT_GE(user.TicksAtStall, 0) << "no timer of the program ran while the window waited for the server";
    ASSERT_TRUE(user.SinceCancel.isValid()) << "no progress window offered Cancel while the server was silent";
    EXPECT_GE(user.Ticks, user.TicksAtStall + 15);
    EXPECT_LT(afterCancel, 5000);
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("127.0.0.1:%1").arg(proxy.Port())))
        << Boxes->Shown[0].Text.toStdString();
    EXPECT_EQ(form.cmbStores->count(), 0);
    // Usable: the connection of the fixture lists its stores.
    Boxes->Shown.clear();
    Choose(form.cmbConnections, Definition->Name());
    EXPECT_GT(form.cmbStores->count(), 0);
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    EXPECT_TRUE(form.close());
}
