// The install window without a database server: the schema file at creation, the skip list kept
// in the settings file and the registry, a failing install reaching the exception display, and the
// progress that the install's thread hands to the window.
#include "InstallFixture.h"
#include "platform/report/preview/Progress.h"
#include "support/CancelWhenStalled.h"
#include "support/TcpProxy.h"
#include "workbench/install/InstallDBActions.h"
#include "workbench/main/MainWindow.h"

#include <QAction>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

class WindowTest : public InstallFixture {
public:
    QString LocalDb;
    QString OtherDb;

    // Two SQLite connections: "Local" (tables Customer, Item, Store) with a stored skip list, and
    // "Other" (table Warehouse).
    void StartWithSQLite(const QString& skipTables = QStringLiteral("A,,B"))
    {
        LocalDb = ProgramFile(QStringLiteral("local.db"));
        OtherDb = ProgramFile(QStringLiteral("other.db"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("sqlite3"),
                                    {LocalDb, QStringLiteral("CREATE TABLE Customer(ID INT); CREATE TABLE Item(ID INT); "
                                                             "CREATE TABLE Store(ID INT);")}),
                  0);
        ASSERT_EQ(QProcess::execute(QStringLiteral("sqlite3"), {OtherDb, QStringLiteral("CREATE TABLE Warehouse(ID INT);")}), 0);
        WriteSchema(QStringLiteral("<schema version=\"2.3.0.1\"><table name=\"Version\"/><table name=\"Item\"/></schema>"));
        StartProgram(QStringLiteral("; hand-written\r\n[Connections]\r\nLocal=1\r\nOther=2\r\n\r\n"
                                    "[Local]\r\nDriver=SQLite\r\nDatabase=[blank]%1\r\nSkipTables=%3\r\n; kept\r\n\r\n"
                                    "[Other]\r\nDriver=SQLite\r\nDatabase=[blank]%2\r\n")
                         .arg(LocalDb, OtherDb, skipTables)
                         .toUtf8());
    }
    QString StoredSkipTables(const QString& connection) const
    {
        return GlobalConnections->GetItem(connection)->UserParamValue(QStringLiteral("SkipTables"));
    }
};

TEST_F(WindowTest, CreationShowsTheSchemaVersionAndTheConnections)
{
    struct Case {
        const char* Schema;
        QString Version;
    };
    const QList<Case> cases{
        {"<schema version=\"3.12.0.7\"><table name=\"Item\"/></schema>", QStringLiteral("Schema version: 3.12.0.7")},
        {"<schema><table name=\"Item\"/></schema>", QStringLiteral("Schema version: ")},
    };
    StartWithSQLite();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Schema);
        Boxes->Shown.clear();
        WriteSchema(QString::fromUtf8(c.Schema));
        TFormInstallDB form;
        form.show();
        EXPECT_FALSE(form.CreateError());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Install/Update Database"));
        EXPECT_EQ(form.size(), QSize(649, 325));
        EXPECT_EQ(form.lblSchemaVersion->text(), c.Version);
        EXPECT_EQ(Items(form.cmbConnections), (QStringList{QStringLiteral("Local"), QStringLiteral("Other")}));
        // The progress text starts empty.
        EXPECT_TRUE(form.lblProgress->text().isEmpty());
        EXPECT_TRUE(Boxes->Texts().isEmpty());
        EXPECT_EQ(form.LastItemIndex(), -1);
        EXPECT_TRUE(form.Button1->isEnabled());
        EXPECT_TRUE(form.close());
    }
}

// Without the schema file the window cannot install: the action names the missing file and opens
// no window (none is left behind the next one).
TEST_F(WindowTest, AMissingSchemaFileOpensNoWindow)
{
    StartWithSQLite();
    const QString path = ProgramFile(SchemaFileName);
    QFile::remove(path);
    ClearMainActionRegistry();
    RegisterInstallDBActions();
    TFormMain main;
    main.show();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Boxes->Shown.clear();
        main.ActioniInstallDB->trigger();
        EXPECT_EQ(Boxes->Texts(), QStringList{QStringLiteral("schema file not found: \"%1\"").arg(path)});
        EXPECT_EQ(main.findChild<TFormInstallDB*>(), nullptr);
    }
    EXPECT_TRUE(LogText("ERROR").contains(QStringLiteral("schema file not found")));

    // With the file in place the window opens.
    WriteSchema(QStringLiteral("<schema version=\"1.0\"><table name=\"Item\"/></schema>"));
    Boxes->Shown.clear();
    main.ActioniInstallDB->trigger();
    EXPECT_TRUE(Boxes->Texts().isEmpty());
    ASSERT_NE(main.findChild<TFormInstallDB*>(), nullptr);
    EXPECT_TRUE(main.findChild<TFormInstallDB*>()->isVisible());
    ClearMainActionRegistry();
}

// A SQLite connection cannot be installed: Start says what the install needs and runs nothing.
TEST_F(WindowTest, StartOnASQLiteConnectionSaysWhatIsNeeded)
{
    StartWithSQLite();
    TFormInstallDB form;
    form.show();
    Choose(form, QStringLiteral("Local"));
    Boxes->Shown.clear();
    form.Button1->click();
    EXPECT_EQ(Boxes->Texts(), QStringList{TFormInstallDB::SQLiteText.arg(QStringLiteral("Local"))});
    EXPECT_FALSE(form.IsRunning());
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.lblProgress->text().isEmpty());
}

TEST_F(WindowTest, TheSkipListIsKeptInTheConnectionsSectionAndInTheRegistry)
{
    StartWithSQLite();
    const QByteArray started = ReadBytes(SettingsFile());
    TFormInstallDB form;
    form.show();
    QApplication::setActiveWindow(&form);

    Choose(form, QStringLiteral("Local"));
    EXPECT_EQ(form.LastItemIndex(), 0);
    EXPECT_EQ(Items(form.ComboBoxTables), (QStringList{"Customer", "Item", "Store"}));
    // "A,,B": three entries, the middle one empty, none ticked.
    ASSERT_EQ(form.SkipTables(), (QStringList{"A", "", "B"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form.CheckListBoxSkipTables->item(i)->checkState(), Qt::Unchecked);

    // A name that is not in the table box adds nothing; the box's own spelling is kept; once only.
    struct AddCase {
        const char* Typed;
        QStringList List;
    };
    const QList<AddCase> adds{
        {"Nope", {"A", "", "B"}},
        {"item", {"A", "", "B", "Item"}},
        {"ITEM", {"A", "", "B", "Item"}},
        {"Ite", {"A", "", "B", "Item"}},
    };
    for (const AddCase& a : adds) {
        SCOPED_TRACE(a.Typed);
        form.ComboBoxTables->setEditText(QString::fromUtf8(a.Typed));
        QTest::mouseClick(form.ButtonAdd, Qt::LeftButton);
        EXPECT_EQ(form.SkipTables(), a.List);
    }
    const QString withItem = QStringLiteral("A,,B,Item");
    EXPECT_EQ(StoredSkipTables(QStringLiteral("Local")), withItem);
    QByteArray expected = started;
    expected.replace("SkipTables=A,,B\r\n", "SkipTables=A,,B,Item\r\n");
    EXPECT_EQ(ReadBytes(SettingsFile()), expected);

    // Return in the table box adds the table and starts nothing.
    QSignalSpy starts(form.Button1, &QPushButton::clicked);
    form.ComboBoxTables->setFocus();
    form.ComboBoxTables->setEditText(QString());
    QTest::keyClicks(form.ComboBoxTables, QStringLiteral("Store"));
    QTest::keyClick(form.ComboBoxTables, Qt::Key_Return);
    QTest::keyClick(form.ComboBoxTables->lineEdit(), Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(starts.count(), 0);
    EXPECT_EQ(form.SkipTables(), (QStringList{"A", "", "B", "Item", "Store"}));
    EXPECT_EQ(Items(form.ComboBoxTables), (QStringList{"Customer", "Item", "Store"}));
    EXPECT_TRUE(Boxes->Shown.isEmpty());

    // Drop takes the ticked entries, the empty one included.
    form.CheckListBoxSkipTables->item(0)->setCheckState(Qt::Checked);
    form.CheckListBoxSkipTables->item(1)->setCheckState(Qt::Checked);
    form.CheckListBoxSkipTables->item(3)->setCheckState(Qt::Checked);
    QTest::mouseClick(form.ButtonDrop, Qt::LeftButton);
    EXPECT_EQ(form.SkipTables(), (QStringList{"B", "Store"}));
    EXPECT_EQ(StoredSkipTables(QStringLiteral("Local")), QStringLiteral("B,Store"));
    expected = started;
    expected.replace("SkipTables=A,,B\r\n", "SkipTables=B,Store\r\n");
    EXPECT_EQ(ReadBytes(SettingsFile()), expected);

    // Another connection shows its own lists; the first one's come back from the registry.
    Choose(form, QStringLiteral("Other"));
    EXPECT_EQ(Items(form.ComboBoxTables), QStringList{"Warehouse"});
    EXPECT_TRUE(form.SkipTables().isEmpty());
    Choose(form, QStringLiteral("local"));
    EXPECT_EQ(form.LastItemIndex(), 0);
    EXPECT_EQ(form.SkipTables(), (QStringList{"B", "Store"}));

    // Dropping everything writes an empty value.
    for (int i = 0; i < form.CheckListBoxSkipTables->count(); ++i)
        form.CheckListBoxSkipTables->item(i)->setCheckState(Qt::Checked);
    form.DropSkipTables();
    EXPECT_EQ(StoredSkipTables(QStringLiteral("Local")), QString());
    expected = started;
    expected.replace("SkipTables=A,,B\r\n", "SkipTables=\r\n");
    EXPECT_EQ(ReadBytes(SettingsFile()), expected);
    EXPECT_TRUE(Boxes->Shown.isEmpty());
}

TEST_F(WindowTest, ABoxTextThatNamesNoConnectionSavesNothing)
{
    StartWithSQLite();
    TFormInstallDB form;
    form.show();
    Choose(form, QStringLiteral("Local"));
    const QByteArray before = ReadBytes(SettingsFile());
    for (const QString& text : {QStringLiteral("Nobody"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        // Typed without leaving the box: the lists still show Local's.
        form.cmbConnections->setEditText(text);
        form.ComboBoxTables->setEditText(QStringLiteral("Item"));
        form.AddSkipTable();
        form.CheckListBoxSkipTables->item(0)->setCheckState(Qt::Checked);
        form.DropSkipTables();
        EXPECT_EQ(ReadBytes(SettingsFile()), before);
        EXPECT_EQ(StoredSkipTables(QStringLiteral("Local")), QStringLiteral("A,,B"));
        EXPECT_EQ(GlobalConnections->Count(), 2);
    }
    EXPECT_TRUE(Boxes->Shown.isEmpty());
    // Leaving the box with such a text empties the lists.
    form.cmbConnections->setEditText(QStringLiteral("Nobody"));
    form.LoadSkipTables();
    EXPECT_EQ(form.LastItemIndex(), -1);
    EXPECT_EQ(form.ComboBoxTables->count(), 0);
    EXPECT_EQ(form.CheckListBoxSkipTables->count(), 0);
}

TEST_F(WindowTest, AFailedInstallReachesTheExceptionDisplayAndTheWindowStaysUsable)
{
    StartWithSQLite();
    TFormInstallDB form;
    form.show();

    struct Case {
        QString Connection;
        QString Message;
        int Icon;
    };
    const QList<Case> cases{
        {QString(), QStringLiteral("The connection name is a required value."), MB_ICONWARNING},
        {QStringLiteral("Nobody"), QStringLiteral("Connection \"Nobody\" not found"), MB_ICONERROR},
        // Only SQL Server and MySQL are installed: said before anything runs.
        {QStringLiteral("Local"), TFormInstallDB::SQLiteText.arg(QStringLiteral("Local")), MB_ICONWARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message.toStdString());
        Boxes->Shown.clear();
        form.cmbConnections->setEditText(c.Connection);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        ASSERT_EQ(Boxes->Shown.size(), 1);
        EXPECT_EQ(Boxes->Shown[0].Text, c.Message);
        EXPECT_EQ(Boxes->Shown[0].Flags & 0xF0, c.Icon);
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.IsRunning());
        for (QWidget* w : {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.Button2),
                           static_cast<QWidget*>(form.ButtonAdd), static_cast<QWidget*>(form.cmbConnections)})
            EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());
    }
    EXPECT_TRUE(LogText("ERROR").contains(QStringLiteral("Connection \"Nobody\" not found")));
    // Still usable: the skip list loads and the window closes.
    Choose(form, QStringLiteral("Local"));
    EXPECT_EQ(form.ComboBoxTables->count(), 3);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(WindowTest, ProgressKeepsTheBarInItsRangeAndThrottlesLongSteps)
{
    StartWithSQLite();
    TFormInstallDB form;
    form.show();

    // Where the bar goes for (maximum, position): the range ends at maximum - 1.
    struct Case {
        int Max, Position, BarMax, Value;
    };
    const QList<Case> cases{
        {10, 3, 9, 3}, {10, 10, 9, 9}, {67, 0, 66, 0}, {2, 1, 1, 1}, {1, 0, 1, 0}, {0, 5, 1, 1}, {5, -2, 4, 0},
    };
    TCreateUpdateDataBaseEvent event = form.ProgressEvent();
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, %2").arg(c.Max).arg(c.Position).toStdString());
        event(c.Max, c.Position, QStringLiteral("step %1").arg(c.Position));
        QCoreApplication::processEvents();
        EXPECT_EQ(form.ProgressBar->minimum(), 0);
        EXPECT_EQ(form.ProgressBar->maximum(), c.BarMax);
        EXPECT_EQ(form.ProgressBar->value(), c.Value);
        EXPECT_EQ(form.lblProgress->text(), QStringLiteral("step %1").arg(c.Position));
    }

    // Calls from the install's thread, counted as they reach the window.
    struct TCounter : QObject {
        int Calls = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MetaCall)
                ++Calls;
            return false;
        }
    } counter;
    form.installEventFilter(&counter);
    auto fromWorker = [](const TCreateUpdateDataBaseEvent& ev, int max, int calls) {
        std::unique_ptr<QThread> t(QThread::create([&] {
            for (int i = 0; i < calls; ++i)
                ev(max, i, QStringLiteral("row %1").arg(i));
        }));
        t->start();
        t->wait();
        QCoreApplication::processEvents();
    };
    // Up to 1000 every call is shown.
    fromWorker(form.ProgressEvent(), 500, 200);
    EXPECT_EQ(counter.Calls, 200);
    EXPECT_EQ(form.lblProgress->text(), QStringLiteral("row 199"));
    // Above 1000 the first call, then at most one a second.
    counter.Calls = 0;
    event = form.ProgressEvent();
    fromWorker(event, 5000, 200);
    EXPECT_EQ(counter.Calls, 1);
    EXPECT_EQ(form.lblProgress->text(), QStringLiteral("row 0"));
    QThread::msleep(1100);
    fromWorker(event, 5000, 200);
    EXPECT_EQ(counter.Calls, 2);
    form.removeEventFilter(&counter);
}

}  // namespace

// Choosing a connection lists its tables; a server that takes the connection and says nothing
// must not hold the program: the listing waits behind a progress window whose Cancel ends it
// within seconds, naming the server, and the window stays usable with its stored skip list.
TEST_F(WindowTest, AServerSilentWhileTheTablesAreListedCanBeCancelled)
{
    TDbConnectOptions server;
    if (!ReadTestServer("QTV_TEST_MYSQL", server))
        GTEST_FAIL() << kNoTestMySQL;
    TTcpProxy proxy(server.Port);
    ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
    WriteSchema(QStringLiteral("<schema version=\"2.3.0.1\"><table name=\"Version\"/><table name=\"Item\"/></schema>"));
    StartProgram(QByteArray("[Connections]\r\nStalled=1\r\n\r\n") +
                 MySQLSection(QStringLiteral("Stalled"), QStringLiteral("qtv_wb_install_stall"), proxy.Port()) +
                 QByteArray("SkipTables=Item\r\n"));
    TFormInstallDB form;
    form.show();

    // The server takes the connection and says nothing.
    proxy.Stall(true);
    TCancelWhenStalled user([&] { return proxy.Connections() > 0; });
    Choose(form, QStringLiteral("Stalled"));
    const qint64 afterCancel = user.Stop();
    proxy.Stall(false);
    ASSERT_GE(user.TicksAtStall, 0) << "no timer of the program ran while the window waited for the server";
    ASSERT_TRUE(user.SinceCancel.isValid()) << "no progress window offered Cancel while the server was silent";
    EXPECT_GE(user.Ticks, user.TicksAtStall + 15);
    EXPECT_LT(afterCancel, 5000);
    ASSERT_EQ(Boxes->Shown.size(), 1);
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("127.0.0.1:%1").arg(proxy.Port())))
        << Boxes->Shown[0].Text.toStdString();
    EXPECT_TRUE(Boxes->Shown[0].Text.contains(QStringLiteral("cancelled"))) << Boxes->Shown[0].Text.toStdString();
    // The stored skip list is shown; nothing else of the window changed.
    EXPECT_EQ(form.SkipTables(), QStringList{QStringLiteral("Item")});
    EXPECT_EQ(StoredSkipTables(QStringLiteral("Stalled")), QStringLiteral("Item"));
    EXPECT_TRUE(form.cmbConnections->isEnabled());
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}
