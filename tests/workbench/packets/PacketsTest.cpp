// The packet viewer and monitor on the offscreen platform, on packet files and folder trees
// made in temporary folders.
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/grid/DBGrid.h"
#include "workbench/main/MainWindow.h"
#include "workbench/packets/PacketActions.h"
#include "workbench/packets/PacketMonitorForm.h"
#include "workbench/packets/ReadPacketsForm.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, so MakeTree can write straight into nested paths such as B/sub;
// a failed open ends only this helper, and the file is closed when f leaves scope.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A store packet: ID, a name and an amount, three rows.
void MakePacket(TClientDataSet& cds, const QString& idName = QStringLiteral("ID"))
{
    // idName lets a test build a packet with no ID field, as the missing-ID test does with "Code";
    // the second row's amount is null, so the viewer must take a null currency value.
    cds.FieldDefs().Add(idName, ftInteger);
    cds.FieldDefs().Add(QStringLiteral("Name"), ftString, 30);
    cds.FieldDefs().Add(QStringLiteral("Amount"), ftCurrency);
    cds.CreateDataSet();
    cds.AppendRecord({1, QStringLiteral("uno"), Variant(Currency::FromDouble(1.5))});
    cds.AppendRecord({2, QStringLiteral("dos"), Variant::Null()});
    cds.AppendRecord({3, QStringLiteral("tres"), Variant(Currency::FromDouble(-7))});
}

// The parameter picks the file's form: true writes BinaryPacketFromDataSet's bytes, false the data
// set's own SaveToFile.
class PacketViewer : public ::testing::TestWithParam<bool> {};

TEST_P(PacketViewer, ShowsTheCountAndCopiesTheIds)
{
    const bool binary = GetParam();
    QTemporaryDir dir;
    TClientDataSet source;
    MakePacket(source);
    const QString file = dir.filePath(QStringLiteral("packet.12"));
    if (binary)
        WriteBytes(file, BinaryPacketFromDataSet(source));
    else
        source.SaveToFile(file);
    // Emptied first, so the text checked below can only have come from Open.
    QApplication::clipboard()->clear();

    TFormReadPackets form;
    form.Open(file);
    EXPECT_EQ(form.windowTitle(), file);
    EXPECT_EQ(form.StatusPanel0->text(), QStringLiteral("3 Records"));
    EXPECT_EQ(form.StatusPanel0->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    // On open the viewer copies the ID column, one value per line ending in CRLF: the rows 1, 2
    // and 3 give "1\r\n2\r\n3\r\n".
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1\r\n2\r\n3\r\n"));
    // The clipboard is not replaced in silence.
    EXPECT_EQ(form.StatusPanel2->text(), QStringLiteral("3 IDs copied to the clipboard"));
    EXPECT_EQ(form.cdsDataPacket->RecNo(), 1);
    EXPECT_EQ(form.StatusPanel1->text(), QStringLiteral("Rec No.: 1"));
    EXPECT_TRUE(form.DBGrid1->ReadOnly());
    EXPECT_EQ(form.DBGrid1->Model()->rowCount(), 3);
    // Row and column are zero-based here: row 2, column 1 is the third record's Name.
    EXPECT_EQ(form.DBGrid1->Model()->CellText(2, 1), QStringLiteral("tres"));
    // Moving the cursor must update panel 1, so the record number follows navigation and is not
    // only set by Open.
    form.cdsDataPacket->Last();
    EXPECT_EQ(form.StatusPanel1->text(), QStringLiteral("Rec No.: 3"));
}

// The name generator makes the two instances end in /Xml and /Binary rather than /0 and /1.
INSTANTIATE_TEST_SUITE_P(Formats, PacketViewer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Xml"; });

TEST(PacketViewerErrors, AFileWithoutIdFailsAndCloses)
{
    QTemporaryDir dir;
    TClientDataSet source;
    MakePacket(source, QStringLiteral("Code"));
    const QString file = dir.filePath(QStringLiteral("noid.3"));
    source.SaveToFile(file);
    // Made with new and shown, so the test can see that a failed Open both hides the form and
    // schedules its deletion; the QPointer turns null once it is deleted.
    auto* form = new TFormReadPackets();
    form->show();
    QPointer<TFormReadPackets> guard(form);
    // Set beforehand to show that a failed open leaves the clipboard as it was.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    try {
        form->Open(file);
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& e) {
        // The file and what the viewer needs, not the data set's inner name.
        EXPECT_EQ(e.Message(), TFormReadPackets::NoIDText.arg(file));
    }
    EXPECT_TRUE(guard.isNull() || !guard->isVisible());
    // Runs the pending deleteLater calls now, so the next check can require that the form is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

    // Every failure to read names the file: a missing one, and XML whose root is no packet.
    const QString missing = dir.filePath(QStringLiteral("missing.1"));
    const QString other = dir.filePath(QStringLiteral("other.2"));
    WriteBytes(other, "<?xml version=\"1.0\"?><ROWS><ROW ID=\"1\"/></ROWS>");
    // A missing file and XML whose root is ROWS must both produce a message that holds the path in
    // double quotes.
    for (const QString& path : {missing, other}) {
        TFormReadPackets viewer;
        QString message;
        try {
            viewer.Open(path);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_TRUE(message.contains(QStringLiteral("\"%1\"").arg(path))) << message.toStdString();
    }
}

TEST(PacketViewerErrors, EscapeCloses)
{
    auto* form = new TFormReadPackets();
    QPointer<TFormReadPackets> guard(form);
    form->show();
    QTest::keyClick(form, Qt::Key_Escape);
    // Escape closes the form through a deferred delete, flushed here so the guard can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// --- monitor ----------------------------------------------------------------------------------

class TTestMonitor : public TFormPacketMonitor {
public:
    QString Chosen;
    // An empty Chosen acts as a cancelled folder dialog and returns false, leaving the path alone.
    bool ExecuteFolderBrowser(QString& APath) override
    {
        if (Chosen.isEmpty())
            return false;
        APath = Chosen;
        return true;
    }
};

// root/top.5 and root/B/sub/deep.5 are not listed.
void MakeTree(const QString& root)
{
    // Only files directly inside the root's subfolders (A, B and later C) are listed; top.5 at the
    // root and B/sub/deep.5 two levels down are not. z.7 has 1025 bytes and y.txt 1024, so they
    // fall on either side of one kilobyte.
    WriteBytes(root + QStringLiteral("/top.5"), "x");
    WriteBytes(root + QStringLiteral("/B/z.7"), QByteArray(1025, 'z'));
    WriteBytes(root + QStringLiteral("/B/empty.3"), QByteArray());
    WriteBytes(root + QStringLiteral("/B/sub/deep.5"), "deep");
    WriteBytes(root + QStringLiteral("/A/y.txt"), QByteArray(1024, 'y'));
    WriteBytes(root + QStringLiteral("/A/x.12"), "x");
    WriteBytes(root + QStringLiteral("/A/big.123456789012345678901234"), "b");
}

// Joins columns 0, 1 and 3; the expected rows below show column 0 as the number after the last dot
// (0 when there is none or it is too long), and column 3 as the size rounded up to kilobytes: 1025
// bytes gives 2, 1024 gives 1 and 0 gives 0.
QStringList Rows(TFormPacketMonitor& m)
{
    QStringList rows;
    TClientDataSet* cds = m.cdsPackets;
    for (int r = 0; r < cds->RecordCount(); ++r)
        rows << QStringLiteral("%1 %2 %3").arg(cds->RecordValue(r, 0).ToString(), cds->RecordValue(r, 1).ToString(),
                                               cds->RecordValue(r, 3).ToString());
    return rows;
}

TEST(PacketMonitor, ListsTheFilesOneLevelDownSortedByName)
{
    QTemporaryDir dir;
    MakeTree(dir.path());
    TTestMonitor m;
    // Before any listing the path is the home folder, the rate is 5 seconds and the timer is still
    // off.
    EXPECT_EQ(m.edtPath->text(), QDir::homePath());
    EXPECT_EQ(m.cmbRefresh->currentText(), QStringLiteral("5 Seconds"));
    EXPECT_FALSE(m.Timer1->isActive());
    m.show();
    m.edtPath->setText(dir.path());
    // Return in the path box lists the folder and starts the timer at the chosen rate.
    QTest::keyClick(m.edtPath, Qt::Key_Return);
    // Folder A's files come before folder B's, each group in name order.
    EXPECT_EQ(Rows(m), (QStringList{QStringLiteral("0 big.123456789012345678901234 1"), QStringLiteral("12 x.12 1"),
                                    QStringLiteral("0 y.txt 1"), QStringLiteral("3 empty.3 0"),
                                    QStringLiteral("7 z.7 2")}));
    for (int r = 0; r < m.cdsPackets->RecordCount(); ++r)
        EXPECT_FALSE(m.cdsPackets->RecordIsNull(r, 2)) << "a time for every file";
    EXPECT_EQ(m.cdsPackets->RecNo(), 1);
    EXPECT_TRUE(m.Timer1->isActive());
    EXPECT_EQ(m.Timer1->interval(), 5000);
    // The footers: count of names, sum of sizes.
    EXPECT_EQ(m.DBGrid1->FooterText(1), QStringLiteral("5"));
    EXPECT_EQ(m.DBGrid1->FooterText(3), QStringLiteral("5"));
    EXPECT_EQ(m.DBGrid1->Model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Size (KB)"));

    // The timer picks up a new file.
    WriteBytes(dir.path() + QStringLiteral("/C/new.9"), QByteArray(4096 * 1024, 'n'));
    // A short interval lets the timer fire well within QTRY_COMPARE's wait.
    m.Timer1->setInterval(10);
    QTRY_COMPARE(m.cdsPackets->RecordCount(), 6);
    EXPECT_EQ(m.DBGrid1->FooterText(3), QStringLiteral("4,101"));
}

// A mistyped folder says so and empties the list (the old folder's rows would pass for its own);
// the timer goes on, so the folder is listed once it is there.
TEST(PacketMonitor, AMissingFolderIsSaidTheListEmptiedAndTheTimerKept)
{
    QTemporaryDir dir;
    MakeTree(dir.path());
    TTestMonitor m;
    m.show();
    m.edtPath->setText(dir.path());
    // RefreshData lists without a key press, giving a known five-row list before the bad paths.
    m.RefreshData();
    ASSERT_EQ(m.cdsPackets->RecordCount(), 5);
    EXPECT_FALSE(m.LabelStatus->isVisible());
    const QString gone = dir.filePath(QStringLiteral("later"));
    // An existing file gets the same missing-folder text as a path that does not exist; only an
    // empty path gets NoPathText.
    const QString file = dir.filePath(QStringLiteral("top.5"));  // a file, not a folder
    for (const QString& path : {gone, file, QString()}) {
        m.edtPath->setText(path);
        QTest::keyClick(m.edtPath, Qt::Key_Return);
        EXPECT_EQ(m.cdsPackets->RecordCount(), 0) << path.toStdString();
        EXPECT_TRUE(m.LabelStatus->isVisible());
        EXPECT_EQ(m.LabelStatus->text(),
                  path.isEmpty() ? TFormPacketMonitor::NoPathText : TFormPacketMonitor::NoFolderText.arg(path));
        EXPECT_TRUE(m.Timer1->isActive());
    }
    // The folder appears: the timer lists it and the notice goes.
    m.edtPath->setText(gone);
    // Refreshed while the folder is still missing, then the folder is created, so only the timer
    // can bring the row in.
    m.RefreshData();
    WriteBytes(gone + QStringLiteral("/S/p.4"), "x");
    m.Timer1->setInterval(10);
    QTRY_COMPARE(m.cdsPackets->RecordCount(), 1);
    EXPECT_FALSE(m.LabelStatus->isVisible());
}

TEST(PacketMonitor, RefreshRatesAndNoRefreshStaysOff)
{
    QTemporaryDir dir;
    MakeTree(dir.path());
    TTestMonitor m;
    m.show();
    m.edtPath->setText(dir.path());
    struct TCase {
        const char* Item;
        int Interval;
    } cases[] = {{"1 Second", 1000}, {"2 Seconds", 2000}, {"10 Seconds", 10000}, {"60 Seconds", 60000}};
    for (const TCase& c : cases) {
        // Emptied before each change, so five rows afterwards prove CmbRefreshChange refreshes at
        // once rather than only setting the interval.
        m.cdsPackets->EmptyDataSet();
        m.cmbRefresh->setCurrentText(QString::fromLatin1(c.Item));
        m.CmbRefreshChange();
        EXPECT_EQ(m.Timer1->interval(), c.Interval) << c.Item;
        EXPECT_TRUE(m.Timer1->isActive()) << c.Item;
        EXPECT_EQ(m.cdsPackets->RecordCount(), 5) << "refreshed at once on " << c.Item;
    }
    m.cmbRefresh->setCurrentText(QStringLiteral("No Refresh"));
    m.CmbRefreshChange();
    EXPECT_FALSE(m.Timer1->isActive());
    // A refresh by hand lists again but leaves the timer off.
    WriteBytes(dir.path() + QStringLiteral("/A/w.4"), "w");
    // w.4 added while the timer is off, so six rows can only come from the refresh by hand.
    QTest::keyClick(m.edtPath, Qt::Key_Return);
    EXPECT_EQ(m.cdsPackets->RecordCount(), 6);
    EXPECT_FALSE(m.Timer1->isActive());
    m.Chosen = dir.filePath(QStringLiteral("A"));
    // The browse sets the path to A and lists it: A holds only files and no subfolders, so nothing
    // is listed, and "No Refresh" still keeps the timer off.
    m.BtnBrowseClick();
    EXPECT_EQ(m.edtPath->text(), dir.filePath(QStringLiteral("A")));
    EXPECT_EQ(m.cdsPackets->RecordCount(), 0);
    EXPECT_FALSE(m.Timer1->isActive());
    // Cancelled browser: nothing changes.
    m.Chosen.clear();
    m.BtnBrowseClick();
    EXPECT_EQ(m.edtPath->text(), dir.filePath(QStringLiteral("A")));
    m.cmbRefresh->setCurrentText(QStringLiteral("3 Seconds"));
    // Choosing a rate again restarts the timer with that rate.
    m.CmbRefreshChange();
    EXPECT_TRUE(m.Timer1->isActive());
    EXPECT_EQ(m.Timer1->interval(), 3000);
}

// --- main window --------------------------------------------------------------------------------

class TTestMain : public TFormMain {
public:
    QString PacketFile;
    bool ExecuteOpenDialogReadPackets(QString& AFileName) override
    {
        // An empty PacketFile makes the override report a cancelled open dialog.
        AFileName = PacketFile;
        return !PacketFile.isEmpty();
    }
};

TEST(PacketActions, OpenChildWindowsFromTheMainWindow)
{
    // Cleared before and after, so the actions registered here neither depend on nor leak into
    // other tests.
    ClearMainActionRegistry();
    RegisterPacketActions();
    QTemporaryDir dir;
    TClientDataSet source;
    MakePacket(source);
    const QString file = dir.filePath(QStringLiteral("p.1"));
    source.SaveToFile(file);
    TTestMain main;
    main.show();
    ASSERT_TRUE(main.ActionPacketView->isEnabled());
    ASSERT_TRUE(main.ActionPacketMonitor->isEnabled());

    main.PacketFile = file;
    // The view action opens the viewer as the first MDI subwindow; the monitor then opens second,
    // maximized.
    main.ActionPacketView->trigger();
    ASSERT_EQ(main.MdiArea()->subWindowList().size(), 1);
    EXPECT_TRUE(qobject_cast<TFormReadPackets*>(main.MdiArea()->subWindowList()[0]->widget()));

    main.ActionPacketMonitor->trigger();
    ASSERT_EQ(main.MdiArea()->subWindowList().size(), 2);
    QMdiSubWindow* frame = main.MdiArea()->subWindowList()[1];
    EXPECT_TRUE(qobject_cast<TFormPacketMonitor*>(frame->widget()));
    EXPECT_TRUE(frame->isMaximized());
    ClearMainActionRegistry();
}

}  // namespace
