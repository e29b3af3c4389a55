// The re-stamp window as a user meets it: opened from the main window's action, the connection
// chosen, the UUIDs pasted, Start; the window and the main window stay open while the run is on.
#include "CFDiToolsTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "support/MessageBoxes.h"
#include "connections/registry/Connections.h"
#include "support/TestFiles.h"
#include "common/log/Logger.h"
#include "workbench/cfdi/CFDiActions.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/cfdi/FormCFDiGlobalSustitution.h"
#include "workbench/cfdi/FormCFDiReStamp.h"
#include "workbench/cfdi/FormCFDiReprintPdf.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The re-stamp window of a main window, opened by its action.
TFormCFDiReStamp* OpenReStamp(TFormMain& AMain)
{
    // These checks use EXPECT rather than ASSERT because gtest's ASSERT macros only work in
    // functions returning void. This helper returns the form, so failures are recorded here and
    // each caller stops on a null result with its own ASSERT_TRUE.
    EXPECT_TRUE(AMain.ActionReStamp->isEnabled());
    EXPECT_EQ(AMain.ActionReStamp->text(), QStringLiteral("Retimbrado"));
    AMain.ActionReStamp->trigger();
    // findChild searches the main window's descendants, so the action must create the re-stamp
    // form as a child of the main window; a form opened anywhere else gives null here.
    auto* form = AMain.findChild<TFormCFDiReStamp*>();
    EXPECT_TRUE(form != nullptr);
    return form;
}

// Pastes through the clipboard with Ctrl+A then Ctrl+V, the keys a user would press. The focus is
// set first so the shortcuts reach the edit, and the select-all makes the paste replace whatever
// text was there before.
void Paste(QPlainTextEdit* AEdit, const QString& AText)
{
    QApplication::clipboard()->setText(AText);
    AEdit->setFocus();
    QTest::keyClick(AEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(AEdit, Qt::Key_V, Qt::ControlModifier);
}

// SetUp here does not call TCFDiToolsTest::SetUp. The tests that need the database and the PAC
// call it themselves and return early when it skips or fails. TearDown always runs the base
// TearDown.
class WindowTest : public TCFDiToolsTest {
protected:
    void SetUp() override
    {
        // Every message box the code under test raises goes to Boxes instead of a modal dialog, so
        // a test reads the texts afterwards and never blocks on a box.
        Boxes = std::make_shared<TAnsweringProvider>();
        MsgDlgProvider = Boxes;
        // Clearing before registering means the main window built in each test gets only the CFDi
        // actions, whatever an earlier test left registered.
        ClearMainActionRegistry();
        RegisterCFDiToolActions();
    }
    void TearDown() override
    {
        // Dropped before the registry is cleared so no later test reaches this fixture's answering
        // provider.
        MsgDlgProvider.reset();
        ClearMainActionRegistry();
        TCFDiToolsTest::TearDown();
    }
    std::shared_ptr<TAnsweringProvider> Boxes;
};

// Runs without the base SetUp, so only the global connection registry is used and nothing is
// stamped.
TEST_F(WindowTest, OpensWithTheConnectionsAndRefusesAStartWithoutOne)
{
    TFormMain main;
    main.show();
    TFormCFDiReStamp* form = OpenReStamp(main);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("CFDi Re-Stamp"));
    QStringList names;
    // The combo must list every registered connection's name in the registry's order, and no
    // connection is chosen at first (index -1).
    for (const auto& c : *GlobalConnections)
        names << c->Name();
    QStringList items;
    for (int i = 0; i < form->cmbConnections->count(); ++i)
        items << form->cmbConnections->itemText(i);
    EXPECT_EQ(items, names);
    EXPECT_EQ(form->cmbConnections->currentIndex(), -1);
    ASSERT_TRUE(form->Memo1);
    EXPECT_EQ(form->Memo1->toPlainText(), TCFDiReStamp::Description().join(QLatin1Char('\n')));
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_TRUE(form->MemoUUIDs->toPlainText().isEmpty());
    EXPECT_EQ(form->ButtonStart->text(), QStringLiteral("Start"));
    EXPECT_EQ(form->ButtonClose->text(), QStringLiteral("&Close"));

    // With a UUID but no connection, Start shows exactly one box. It writes nothing to the log and
    // leaves Start enabled for a retry.
    form->MemoUUIDs->setPlainText(kInvoiceUUID);
    QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
    EXPECT_EQ(Boxes->Texts(), QStringList{QStringLiteral("No ha seleccionado una conexión")});
    EXPECT_TRUE(form->MemoLog->toPlainText().isEmpty());
    EXPECT_TRUE(form->ButtonStart->isEnabled());

    // The close ends in a deferred delete, so the posted DeferredDelete events are flushed before
    // the QPointer is checked; the pointer becomes null only once the form is destroyed.
    const QPointer<TFormCFDiReStamp> guard(form);
    QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(WindowTest, ReStampsThePastedUUIDsAsAUserWould)
{
    // The fixture's SetUp skips the base SetUp, so it is called here; the test returns when the
    // environment skips it or setup hit a fatal failure.
    TCFDiToolsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Re-stamping the invoice cancels its old stamp first; the log later shows one "[OK] CFDi
    // Cancelled!" and row 1's VoidSignature must equal the acknowledgement for this stamp.
    const QString oldStamp = ErpFixture::InvoiceStampUUID;
    Pac->AcceptCancellation(oldStamp);
    // The PAC takes its time: the window keeps answering meanwhile.
    Pac->AcceptStamping(3, 1500);

    TFormMain main;
    main.show();
    TFormCFDiReStamp* form = OpenReStamp(main);
    ASSERT_TRUE(form);
    form->SetClock(FixedClock());
    // findText gives -1 for an unknown name, which leaves no connection, and the ASSERT then stops
    // the test.
    form->cmbConnections->setCurrentIndex(form->cmbConnections->findText(kErpConnection));
    ASSERT_TRUE(form->DBConnection());
    // Kept so the test can show that the run ends with the same connection it started with.
    TDataBaseConnection* connection = form->DBConnection();
    // Five lines: invoice, credit note, "no-es-un-uuid", an empty line and the unstamped document.
    // The trailing newline adds no sixth line, so the progress maximum is 5.
    Paste(form->MemoUUIDs, kInvoiceUUID + QStringLiteral("\n") + kCreditNoteUUID + QStringLiteral("\nno-es-un-uuid\n\n") + kUnstampedUUID
                               + QStringLiteral("\n"));

    // While the run is on: nothing to start, close or switch, and nothing closes.
    struct {
        // Each flag starts at the opposite of what the test expects. If the timer never fires
        // during the run, every check below fails.
        bool Seen = false;
        bool StartOn = true, CloseOn = true, ListOn = true, FormClosed = true, MainClosed = true;
    } during;
    // A zero-delay single shot only runs when the event loop turns. That happens inside the Start
    // click only if the run keeps processing events. close() returning false means the window
    // refused to close.
    QTimer::singleShot(0, form, [&] {
        during.Seen = form->IsRunning();
        during.StartOn = form->ButtonStart->isEnabled();
        during.CloseOn = form->ButtonClose->isEnabled();
        during.ListOn = form->cmbConnections->isEnabled();
        during.FormClosed = form->close();
        during.MainClosed = main.close();
    });
    QElapsedTimer clock;
    qint64 lastTick = -1, longestGap = 0;
    QTimer ticks;
    // Records the longest gap between 20 ms ticks, counted only while the run is on. A gap of a
    // second or more means the event loop was blocked while the PAC delayed its answers.
    QObject::connect(&ticks, &QTimer::timeout, form, [&] {
        if (!form->IsRunning())
            return;
        const qint64 now = clock.elapsed();
        if (lastTick >= 0)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticks.start(20);
    // The click returns only after the run has finished, so every check below sees the end state.
    QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
    ticks.stop();

    EXPECT_LT(longestGap, 1000) << "the window stood still while the PAC answered";
    EXPECT_TRUE(during.Seen);
    EXPECT_FALSE(during.StartOn);
    EXPECT_FALSE(during.CloseOn);
    EXPECT_FALSE(during.ListOn);
    EXPECT_FALSE(during.FormClosed);
    EXPECT_FALSE(during.MainClosed);
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->DBConnection(), connection);
    // Start, Close and the connection list are enabled again once the run ends.
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    EXPECT_TRUE(form->ButtonClose->isEnabled());
    EXPECT_TRUE(form->cmbConnections->isEnabled());
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();

    // The progress reached the end; every line was framed; the two lines without a document were
    // reported and the run went on.
    EXPECT_EQ(form->ProgressBar1->maximum(), 5);
    // All five lines were processed. The two that failed are the non-UUID line and the empty line,
    // each reported as "[ERROR] Not record found".
    EXPECT_EQ(form->ProgressBar1->value(), 5);
    EXPECT_EQ(form->ProgressBar1->text(), QStringLiteral("2 of 5 failed"));
    const QString log = form->MemoLog->toPlainText();
    const QStringList lines = log.split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("Process UUID: ")).size(), 5);
    // Each line is framed as "Process UUID: ", the line's text, a space and 46 asterisks. The
    // empty line therefore gives two spaces before the asterisks.
    EXPECT_TRUE(lines.contains(QStringLiteral("Process UUID: no-es-un-uuid ") + QString(46, QLatin1Char('*'))));
    EXPECT_TRUE(lines.contains(QStringLiteral("Process UUID:  ") + QString(46, QLatin1Char('*'))));
    EXPECT_EQ(lines.filter(QStringLiteral("[ERROR]")), (QStringList{"[ERROR] Not record found", "[ERROR] Not record found"}));
    EXPECT_EQ(lines.filter(QStringLiteral("[OK] CFDi Stamping!")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("[OK] CFDi Cancelled!")).size(), 1);

    // The three documents, stamped anew; the credit note relates to the invoice's new stamp.
    ASSERT_EQ(Pac->Issued().size(), 3);
    // Documents 1 to 3 were stamped in order, so document id takes the stamp at Issued()[id - 1].
    for (int id : {1, 2, 3}) {
        SCOPED_TRACE(id);
        const QString xml = Column(id, QStringLiteral("XML"));
        EXPECT_EQ(XmllintErrors(xml), QString());
        EXPECT_EQ(Column(id, QStringLiteral("StampUUID")), Pac->Issued()[id - 1]);
        EXPECT_EQ(Column(id, QStringLiteral("OriginalString")), XsltprocChain(xml));
        // at points just past the 8 characters of ` Sello="`. The signature is the text from there
        // up to the next quote, and it must verify against the stored original string.
        const qsizetype at = xml.indexOf(QStringLiteral(" Sello=\"")) + 8;
        EXPECT_TRUE(OpensslVerifies(Column(id, QStringLiteral("OriginalString")), xml.mid(at, xml.indexOf(u'"', at) - at)));
    }
    // Document 2, the credit note, must cite the invoice's new stamp, Issued()[0], not the old
    // one.
    EXPECT_TRUE(Column(2, QStringLiteral("XML")).contains(QStringLiteral("<cfdi:CfdiRelacionado UUID=\"%1\"/>").arg(Pac->Issued()[0])));
    EXPECT_EQ(Column(1, QStringLiteral("VoidSignature")), TPacStandIn::Acknowledgement(oldStamp));

    // No secret in the window, in the program's log files or in the tools' files.
    QStringList texts{log};
    // Each log file is decoded both as UTF-8 and as Latin-1, so a secret is found whichever
    // encoding the file was written in.
    const QMap<QString, QByteArray> files = LogFiles();
    for (const QByteArray& bytes : files)
        texts << QString::fromUtf8(bytes) << QString::fromLatin1(bytes);
    for (const QString& secret : FixtureSecrets())
        for (const QString& text : std::as_const(texts))
            EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    // The tools' files include the invoice's XML, named by the invoice UUID.
    EXPECT_TRUE(files.contains(kInvoiceUUID + QStringLiteral(".cfdi.xml")));

    if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS"))
        form->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("cfdi-restamp.png")));

    // A second run of the cancelled invoice is refused.
    const QByteArray invoice = RowPacket(1);
    Paste(form->MemoUUIDs, kInvoiceUUID);
    QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
    // The log holds only this run's frame and its error, so each run starts the window's log
    // afresh. The progress stops at 1 of 1.
    EXPECT_EQ(form->MemoLog->toPlainText(),
              QStringLiteral("Process UUID: ") + kInvoiceUUID + QLatin1Char(' ') + QString(46, QLatin1Char('*')) + QStringLiteral("\n[ERROR] CFDi Cancelled\n"));
    EXPECT_EQ(form->ProgressBar1->value(), 1);
    EXPECT_EQ(RowPacket(1), invoice);

    // Once the run is over, both windows close.
    const QPointer<TFormCFDiReStamp> guard(form);
    // Closing the main window once the run is over succeeds and also destroys the re-stamp form.
    EXPECT_TRUE(main.close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

// The tool window of an action of the main window.
template <class TForm>
TForm* OpenTool(TFormMain& AMain, QAction* AAction, const QString& AText)
{
    // Same checks as OpenReStamp, with EXPECT because the function returns a value. It also fixes
    // the clock and chooses the ERP connection, so every tool test starts the same way.
    EXPECT_TRUE(AAction->isEnabled());
    EXPECT_EQ(AAction->text(), AText);
    AAction->trigger();
    auto* form = AMain.findChild<TForm*>();
    EXPECT_TRUE(form != nullptr);
    if (form) {
        form->SetClock(FixedClock());
        form->cmbConnections->setCurrentIndex(form->cmbConnections->findText(kErpConnection));
        EXPECT_TRUE(form->DBConnection());
    }
    return form;
}

QString LogFileText(TLogLevel ALevel)
{
    // The file name comes from the level and the current time. A file that cannot be opened reads
    // as empty, so the caller's mid(size) then keeps the whole later text.
    QFile file(GlobalLogger->LogFileName(ALevel, QDateTime::currentDateTime()));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

TEST_F(WindowTest, TheSubstitutionWindowFramesItsRunAndKeepsItsLogInTheLogFile)
{
    TCFDiToolsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    Pac->AcceptCancellation(ErpFixture::GlobalInvoiceStampUUID);
    Pac->AcceptStamping(1, 500);
    TFormMain main;
    main.show();
    auto* form = OpenTool<TFormCFDiGlobalSustitution>(main, main.ActionSustitutionCFDiGlobal, QStringLiteral("Sustitución Facturas Globales"));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("CFDi Global Sustitution"));
    ASSERT_TRUE(form->Memo1);
    EXPECT_EQ(form->Memo1->toPlainText(), TCFDiGlobalSustitution::Description().join(QLatin1Char('\n')));
    // The lengths before the run are kept so that mid(size) later yields only what this run
    // appended.
    const QString tracking = LogFileText(llTracking);
    const QString errors = LogFileText(llError);

    // Two lines: the global invoice's document and a non-UUID, so one line succeeds and one fails.
    Paste(form->MemoUUIDs, ErpFixture::GlobalInvoiceDocumentUUID + QStringLiteral("\nno-es-un-uuid\n"));
    QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
    EXPECT_TRUE(form->ButtonStart->isEnabled());
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();

    const QStringList lines = form->MemoLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_GT(lines.size(), 4);
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"Starting process", ""}));
    // One of the two lines failed: the run does not end in the words, nor with the bar, of a run
    // without failures.
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{"", "Process completed with errors: 1 of 2 UUIDs failed", ""}));
    EXPECT_EQ(form->ProgressBar1->value(), 2);
    EXPECT_EQ(form->ProgressBar1->text(), QStringLiteral("1 of 2 failed"));
    // A run with failures recolours the bar's highlight away from the default palette; the reprint
    // test checks that a clean run keeps the default.
    EXPECT_NE(form->ProgressBar1->palette().color(QPalette::Highlight), QPalette().color(QPalette::Highlight));
    EXPECT_TRUE(lines.contains(QStringLiteral("Process UUID: ") + ErpFixture::GlobalInvoiceDocumentUUID + QStringLiteral(" [OK]")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[OK] CFDi Stamping!")));
    EXPECT_EQ(lines.filter(QStringLiteral("[ERROR]")), QStringList{QStringLiteral("[ERROR] El registro no existe")});
    ASSERT_EQ(Pac->Issued().size(), 1);

    // Every line also went to the program's log file; the refusal to the errors' file too.
    const QString tracked = LogFileText(llTracking).mid(tracking.size());
    // Each of these pieces of the window's log must also appear in the tracking file's new text.
    for (const QString& expected : {QStringLiteral("Starting process"), QStringLiteral("Process UUID: no-es-un-uuid "),
                                    QStringLiteral("[OK] CFDi Stamping!"), QStringLiteral("[ERROR] El registro no existe"), QStringLiteral("Process completed")})
        EXPECT_TRUE(tracked.contains(expected)) << expected.toStdString();
    EXPECT_TRUE(LogFileText(llError).mid(errors.size()).contains(QStringLiteral("El registro no existe")));
    for (const QString& secret : FixtureSecrets())
        EXPECT_FALSE(tracked.contains(secret)) << secret.toStdString();

    // The window's log starts again once it holds more than 3000 lines.
    form->MemoLog->clear();
    for (int i = 1; i <= TFormCFDiGlobalSustitution::MaxLogLines + 2; ++i)
        form->AddLog(QString::number(i));
    EXPECT_EQ(form->MemoLog->toPlainText(), QString::number(TFormCFDiGlobalSustitution::MaxLogLines + 2));

    // The screenshot run only happens when QTV_SCREENSHOTS names a folder.
    if (!qEnvironmentVariableIsEmpty("QTV_SCREENSHOTS")) {
        Paste(form->MemoUUIDs, ErpFixture::GlobalInvoiceDocumentUUID);
        QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
        form->grab().save(QDir(qEnvironmentVariable("QTV_SCREENSHOTS")).filePath(QStringLiteral("cfdi-substitution.png")));
    }
}

// The reprint's worker hands the render to the user-interface thread, where windows live.
TEST_F(WindowTest, TheReprintWindowStoresThePdf)
{
    TCFDiToolsTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    TFormMain main;
    main.show();
    auto* form = OpenTool<TFormCFDiReprintPdf>(main, main.ActionCFDiReprintPDF, QStringLiteral("CFDi - Reprint PDF"));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("CFDi Reprint PDF"));
    // The reprint window has no description memo, unlike the other two tools.
    EXPECT_EQ(form->Memo1, nullptr);
    Paste(form->MemoUUIDs, kInvoiceUUID + QStringLiteral("\n") + ErpFixture::PaymentCFDiUUID);
    QTest::mouseClick(form->ButtonStart, Qt::LeftButton);
    EXPECT_TRUE(Boxes->Shown.isEmpty()) << Boxes->Texts().join(u'\n').toStdString();
    const QStringList lines = form->MemoLog->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.filter(QStringLiteral("[OK] CFDi PDF Saved")).size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(form->ProgressBar1->value(), 2);
    // A run without failures shows as one.
    EXPECT_EQ(form->ProgressBar1->text(), QStringLiteral("100%"));
    EXPECT_EQ(form->ProgressBar1->palette().color(QPalette::Highlight), QPalette().color(QPalette::Highlight));
    for (int id : {1, 2}) {
        // Each stored PDF must begin with the "%PDF" header, and each row records -15 as its last
        // updating user.
        EXPECT_TRUE(Cnn->ExecuteScalar(QStringLiteral("SELECT PDF FROM CFDiFile WHERE ID={0}"), {Variant(id)}).ToBytes().startsWith("%PDF")) << id;
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT LastUpdateUserID FROM CFDiFile WHERE ID={0}"), {Variant(id)}).ToInt(), -15) << id;
    }
}

} // namespace
