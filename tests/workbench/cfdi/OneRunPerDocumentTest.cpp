// One run per document: a second run on a document another run is working on (another thread with
// its own connection, another program, another window of this one) is refused with the document
// named, and the PAC stamps and cancels it once. The tools' windows: one of each at a time.
#include "CFDiToolsTestSupport.h"

#include "common/vcl/UtilVcl.h"
#include "support/DbTestServer.h"
#include "support/MessageBoxes.h"
#ifdef QTV_TEST_RECORDING
#include "support/RecordingConnection.h"
#endif
#include "workbench/cfdi/CFDiActions.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/cfdi/FormCFDiGlobalSustitution.h"
#include "workbench/cfdi/FormCFDiReStamp.h"
#include "workbench/main/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

const QString kPaymentUUID = QStringLiteral("a8115b9b-d07c-5703-a815-53747d86d95e");

class OneRunPerDocumentTest : public TCFDiToolsTest {
protected:
    void SetUp() override
    {
        TCFDiToolsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The payment's customer gets no mail: these runs are about the stamps.
        Execute(QStringLiteral("UPDATE Address SET Email1=NULL"));
    }

    // The tool that takes a line of the kind ("restamp" takes payments too).
    static std::unique_ptr<TCFDiToolOperation> Tool(const QString& AKind, TDataBaseConnection& ACnn, ICFDiLog& ALog)
    {
        ACnn.SetParseQueryBeforeRun(true);
        ACnn.SetNoUseParamsForExecute(true);
        if (AKind == QLatin1String("substitution"))
            return std::make_unique<TCFDiGlobalSustitution>(ACnn, ALog, FixedClock());
        return std::make_unique<TCFDiReStamp>(ACnn, ALog, FixedClock());
    }
    // A line through a tool on a connection of its own, as another window would run it.
    QStringList RunLine(const QString& AKind, const QString& ALine)
    {
        const std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
        TRecordingLog log;
        const std::unique_ptr<TCFDiToolOperation> tool = Tool(AKind, *cnn, log);
        RunCFDiUUIDs({ALine}, log, {}, [&](const QString& AUUID) { tool->ProcessUUID(AUUID); });
        cnn->Close();
        return log.Lines;
    }
    // The refusal a second run logs for the document.
    static QString Refusal(const QString& ATable, const QString& AUUID)
    {
        return QStringLiteral("[ERROR] The %1 %2 is being processed by another run").arg(ATable, AUUID);
    }
};

// Two runs at once in one program, each on its own connection: the second, started while the PAC
// takes its time over the first one's stamp, is refused; the first finishes alone.
TEST_F(OneRunPerDocumentTest, ASecondRunOnADocumentIsRefusedWhileTheFirstWorks)
{
    const struct {
        const char* Name;
        QString Kind;
        QString Line, SecondLine; // the second run types the UUID otherwise
        QString Table;
        QString Cancelled; // the stamp the first run cancels, if any
        QString SerieFolio;
    } cases[] = {
        {"a payment", QStringLiteral("restamp"), kPaymentUUID, kPaymentUUID.toUpper(), QStringLiteral("OnAccountPayment"), QString(),
         QStringLiteral("A-17")},
        {"a re-stamp", QStringLiteral("restamp"), kInvoiceUUID, kInvoiceUUID + QStringLiteral(" "), QStringLiteral("CFDiDocument"),
         ErpFixture::InvoiceStampUUID, QStringLiteral("A-15")},
        // The key's next folio after the payment's 17.
        {"a substitution", QStringLiteral("substitution"), ErpFixture::GlobalInvoiceDocumentUUID, ErpFixture::GlobalInvoiceDocumentUUID,
         QStringLiteral("CFDiDocument"), ErpFixture::GlobalInvoiceStampUUID, QStringLiteral("A-18")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
        if (!c.Cancelled.isEmpty())
            Pac->AcceptCancellation(c.Cancelled);
        Pac->AcceptStamping(2, 2000);
        QStringList first;
        std::thread worker([&] { first = RunLine(c.Kind, c.Line); });
        const bool waiting = WaitUntil([&] { return Pac->Calls().contains(QStringLiteral("POST /stamp")); });
        const QStringList second = waiting ? RunLine(c.Kind, c.SecondLine) : QStringList();
        worker.join();
        ASSERT_TRUE(waiting) << first.join(u'\n').toStdString();

        const QStringList refused = second.filter(QStringLiteral("[ERROR]"));
        ASSERT_EQ(refused.size(), 1) << second.join(u'\n').toStdString();
        EXPECT_TRUE(refused.first().startsWith(Refusal(c.Table, c.Line))) << refused.first().toStdString();
        EXPECT_FALSE(first.join(u'\n').contains(QStringLiteral("[ERROR]"))) << first.join(u'\n').toStdString();
        EXPECT_EQ(Pac->Issued().size(), 1);
        EXPECT_EQ(Pac->StampsOf(c.SerieFolio), 1);
        if (!c.Cancelled.isEmpty()) {
            EXPECT_EQ(Pac->Cancellations(c.Cancelled), 1);
        }
    }
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiOnAccountPayment WHERE Folio='17'")).ToInt(), 1);
}

// The claim holds between programs: a run of another process that waits for its stamp keeps this
// one off the payment; the other run finishes it, once.
TEST_F(OneRunPerDocumentTest, ARunOfAnotherProgramKeepsThisOneOff)
{
    Pac->AcceptStamping(2, 3000);
    TChildRun child(QStringLiteral("restamp"), kPaymentUUID, *Pac);
    ASSERT_TRUE(WaitUntil([&] { return Pac->Calls().contains(QStringLiteral("POST /stamp")); })) << child.Output().toStdString();
    const QStringList second = RunLine(QStringLiteral("restamp"), kPaymentUUID);
    ASSERT_TRUE(child.Finish());
    EXPECT_EQ(child.ExitCode(), 0);
    const QStringList refused = second.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(refused.size(), 1) << second.join(u'\n').toStdString();
    EXPECT_TRUE(refused.first().startsWith(Refusal(QStringLiteral("OnAccountPayment"), kPaymentUUID))) << refused.first().toStdString();
    EXPECT_TRUE(child.Output().contains(QStringLiteral("[OK] Guardado en base de datos"))) << child.Output().toStdString();
    EXPECT_EQ(Pac->Issued().size(), 1);
    EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM CFDiOnAccountPayment WHERE Folio='17'")).ToInt(), 1);
    // Once the other run is done, the payment is this run's again (and has its CFDI).
    EXPECT_EQ(RunLine(QStringLiteral("restamp"), kPaymentUUID).filter(QStringLiteral("[ERROR]")),
              QStringList{QStringLiteral("[ERROR] El registro ya cuenta con CFDi")});
}

// Two windows of one tool on one document, as two users (or one window started twice) would run
// them: while the first waits for the PAC, the second's Start is refused for that document, and
// the PAC gets one stamp request in all.
TEST_F(OneRunPerDocumentTest, TwoWindowsOnOneDocumentStampItOnce)
{
    const struct {
        const char* Name;
        std::function<TFormCFDiTool*()> Open;
        QString UUID;
        QString Cancelled;
    } cases[] = {
        {"two re-stamp windows on A-16", [] { return new TFormCFDiReStamp(); }, kUnstampedUUID, QString()},
        {"two substitution windows on A-14", [] { return new TFormCFDiGlobalSustitution(); }, ErpFixture::GlobalInvoiceDocumentUUID,
         ErpFixture::GlobalInvoiceStampUUID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
        if (!c.Cancelled.isEmpty())
            Pac->AcceptCancellation(c.Cancelled);
        Pac->AcceptStamping(2, 2000);
        std::unique_ptr<TFormCFDiTool> windows[] = {std::unique_ptr<TFormCFDiTool>(c.Open()), std::unique_ptr<TFormCFDiTool>(c.Open())};
        for (auto& w : windows) {
            w->SetClock(FixedClock());
            w->show();
            w->cmbConnections->setCurrentIndex(w->cmbConnections->findText(kErpConnection));
            ASSERT_TRUE(w->DBConnection());
            w->MemoUUIDs->setPlainText(c.UUID);
        }
        // The second Start comes while the first window's run waits for the PAC's answer.
        bool clicked = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, windows[1].get(), [&] {
            if (clicked || !Pac->Calls().contains(QStringLiteral("POST /stamp")))
                return;
            clicked = true;
            QTest::mouseClick(windows[1]->ButtonStart, Qt::LeftButton);
        });
        poll.start(20);
        QTest::mouseClick(windows[0]->ButtonStart, Qt::LeftButton);
        poll.stop();
        ASSERT_TRUE(clicked);

        const QString first = windows[0]->MemoLog->toPlainText();
        const QString second = windows[1]->MemoLog->toPlainText();
        EXPECT_FALSE(first.contains(QStringLiteral("[ERROR]"))) << first.toStdString();
        EXPECT_TRUE(second.contains(Refusal(QStringLiteral("CFDiDocument"), c.UUID))) << second.toStdString();
        EXPECT_FALSE(second.contains(QStringLiteral("[Resumed]"))) << second.toStdString();
        EXPECT_EQ(windows[1]->ProgressBar1->text(), QStringLiteral("1 of 1 failed"));
        EXPECT_EQ(Pac->Calls().filter(QStringLiteral("POST /stamp")).size(), 1);
        EXPECT_EQ(Pac->Issued().size(), 1);
        if (!c.Cancelled.isEmpty()) {
            EXPECT_EQ(Pac->Cancellations(c.Cancelled), 1);
        }
    }
}

// One window per tool: the action's second click brings the open window forward instead of
// opening another; once it is closed the action opens a new one.
TEST_F(OneRunPerDocumentTest, OneWindowPerToolAndTheSecondClickBringsItForward)
{
    const auto boxes = std::make_shared<TAnsweringProvider>();
    MsgDlgProvider = boxes;
    ClearMainActionRegistry();
    RegisterCFDiToolActions();
    {
        TFormMain main;
        main.show();
        const struct {
            const char* Name;
            QAction* Action;
            std::function<int()> Open;
        } cases[] = {
            {"re-stamp", main.ActionReStamp, [&] { return int(main.findChildren<TFormCFDiReStamp*>().size()); }},
            {"substitution", main.ActionSustitutionCFDiGlobal, [&] { return int(main.findChildren<TFormCFDiGlobalSustitution*>().size()); }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            c.Action->trigger();
            c.Action->trigger();
            EXPECT_EQ(c.Open(), 1);
        }
        auto* form = main.findChild<TFormCFDiReStamp*>();
        ASSERT_TRUE(form);
        form->showMinimized();
        main.ActionReStamp->trigger();
        EXPECT_FALSE(form->isMinimized());
        const QPointer<TFormCFDiReStamp> guard(form);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(guard.isNull());
        main.ActionReStamp->trigger();
        EXPECT_EQ(main.findChildren<TFormCFDiReStamp*>().size(), 1);
    }
    ClearMainActionRegistry();
    MsgDlgProvider.reset();
}

// The server's named lock is what keeps a run of another workstation (another program folder, so
// another "Log") off the document: a session that holds it refuses the claim, which otherwise
// holds it for the length of the run and gives it back.
TEST_F(OneRunPerDocumentTest, TheServersLockKeepsOtherWorkstationsOff)
{
    const QString name = TCFDiClaim::LockName(kInvoiceUUID);
    EXPECT_EQ(name, QStringLiteral("qtv.cfdi.") + kInvoiceUUID);
    const std::shared_ptr<TDataBaseConnection> cnn = Definition->CreateDBConnection();
    const auto holder = [&] { return Cnn->ExecuteScalar(QStringLiteral("SELECT IS_USED_LOCK({0:s})"), {Variant(name)}); };
    const int session = cnn->ExecuteScalar(QStringLiteral("SELECT CONNECTION_ID()")).ToInt();
    {
        const TCFDiClaim claim(*cnn, QStringLiteral("CFDiDocument"), kInvoiceUUID.toUpper());
        EXPECT_EQ(holder().ToInt(), session);
    }
    EXPECT_TRUE(holder().IsNullOrEmpty());

    // Another workstation's run holds it.
    ASSERT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT GET_LOCK({0:s}, 0)"), {Variant(name)}).ToInt(), 1);
    QString refused;
    try {
        const TCFDiClaim claim(*cnn, QStringLiteral("CFDiDocument"), kInvoiceUUID);
    } catch (const Exception& e) {
        refused = e.Message();
    }
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The CFDiDocument %1 is being processed by another run").arg(kInvoiceUUID))) << refused.toStdString();
    Cnn->ExecuteScalar(QStringLiteral("SELECT RELEASE_LOCK({0:s})"), {Variant(name)});
    cnn->Close();
}

// The run's database session ends while the PAC works on the cancellation (the server was restarted,
// or an administrator ended it): the server gives the claim back with it, and another workstation
// takes the document. The run's next statement opens a new session, which holds no claim: the run
// notices before its next step at the PAC and stops there; the stamp is made once, by the run after.
TEST_F(OneRunPerDocumentTest, ARunWhoseClaimEndedWithItsSessionStopsBeforeThePac)
{
    const QString stamp = ErpFixture::InvoiceStampUUID;
    const QString name = TCFDiClaim::LockName(kInvoiceUUID);
    std::atomic<bool> go{false};
    TScriptedAnswer held;
    held.Reply = [&go, stamp](const TRecordedRequest&) {
        WaitUntil([&go] { return go.load(); }, 60000);
        return JsonAnswer(QStringLiteral(R"({"acknowledgement": "%1"})").arg(QString::fromLatin1(TPacStandIn::Acknowledgement(stamp).toUtf8().toBase64())).toUtf8());
    };
    Pac->Server.Answer(QStringLiteral("/cancel/%1/cancel").arg(stamp), held);
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado sin aceptación")));
    Pac->AcceptStamping(2);
    QStringList first;
    std::thread worker([&] { first = RunLine(QStringLiteral("restamp"), kInvoiceUUID); });
    const bool asked = WaitUntil([&] { return Pac->Calls().contains(QStringLiteral("PUT /cancel/%1/cancel").arg(stamp)); });
    const int session = Cnn->ExecuteScalar(QStringLiteral("SELECT IS_USED_LOCK({0:s})"), {Variant(name)}).ToInt();
    if (session != 0)
        Execute(QStringLiteral("KILL %1").arg(session));
    // Another workstation's run takes the document once the server has given the claim back.
    const bool taken = WaitUntil([&] { return Cnn->ExecuteScalar(QStringLiteral("SELECT GET_LOCK({0:s}, 0)"), {Variant(name)}).ToInt() == 1; });
    go = true;
    worker.join();
    ASSERT_TRUE(asked) << first.join(u'\n').toStdString();
    ASSERT_NE(session, 0);
    ASSERT_TRUE(taken);
    const QStringList errors = first.filter(QStringLiteral("[ERROR]"));
    ASSERT_EQ(errors.size(), 1) << first.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[ERROR] The CFDiDocument %1 is no longer this run's").arg(kInvoiceUUID))) << errors.first().toStdString();
    EXPECT_TRUE(Pac->Issued().isEmpty());
    EXPECT_EQ(Pac->Calls().filter(QStringLiteral("/cancel")).size(), 1);

    // That run done, the document is finished once, without a second cancellation.
    Cnn->ExecuteScalar(QStringLiteral("SELECT RELEASE_LOCK({0:s})"), {Variant(name)});
    Pac->Server.ClearRequests();
    const QStringList again = RunLine(QStringLiteral("restamp"), kInvoiceUUID);
    EXPECT_TRUE(again.filter(QStringLiteral("[ERROR]")).isEmpty()) << again.join(u'\n').toStdString();
    EXPECT_TRUE(Pac->Calls().filter(QStringLiteral("/cancel")).isEmpty()) << Pac->Calls().join(u' ').toStdString();
    EXPECT_EQ(Pac->Issued().size(), 1);
}

#ifdef QTV_TEST_RECORDING
// SQL Server's application lock, as the server receives it (no SQL Server runs here).
TEST(CFDiClaimTest, TheLockStatementsOfSqlServer)
{
    const QString uuid = QStringLiteral("E5B583CE-23A2-5097-AA9A-71A77C20E689 ");
    const QString resource = QStringLiteral("'qtv.cfdi.e5b583ce-23a2-5097-aa9a-71a77c20e689'");
    const QString lock = QStringLiteral("SET NOCOUNT ON; DECLARE @Result int; EXEC @Result = sp_getapplock @Resource = %1, @LockMode = 'Exclusive', "
                                        "@LockOwner = 'Session', @LockTimeout = 0; SELECT CASE WHEN @Result >= 0 THEN 1 ELSE 0 END")
                             .arg(resource);
    const QString held = QStringLiteral("SELECT CASE WHEN APPLOCK_MODE('public', %1, 'Session') = 'Exclusive' THEN 1 ELSE 0 END").arg(resource);
    const QString release = QStringLiteral("EXEC sp_releaseapplock @Resource = %1, @LockOwner = 'Session'").arg(resource);
    for (const int answer : {1, 0}) {
        SCOPED_TRACE(answer);
        TRecordingConnection cnn(QStringLiteral("MSSQL"), QStringLiteral("Claims"));
        cnn.SetParseQueryBeforeRun(true);
        cnn.SetNoUseParamsForExecute(true);
        cnn.Rec().Answer(QStringLiteral("sp_getapplock"), {RecordedColumn(QString(), TDbColumnType::Integer)}, {{Variant(answer)}});
        cnn.Rec().Answer(QStringLiteral("APPLOCK_MODE"), {RecordedColumn(QString(), TDbColumnType::Integer)}, {{Variant(1)}});
        bool taken = false;
        try {
            const TCFDiClaim claim(cnn, QStringLiteral("CFDiDocument"), uuid);
            taken = true;
            // Still this session's before a step at the PAC.
            claim.Confirm();
        } catch (const Exception&) {
        }
        EXPECT_EQ(taken, answer == 1);
        const QStringList sent = answer == 1 ? QStringList{lock, held, release} : QStringList{lock};
        EXPECT_EQ(cnn.Rec().Sent, sent);
    }
    EXPECT_TRUE(TCFDiClaim::LockStatement(drSQLite).isEmpty());
}
#endif

// The same against a real SQL Server, when QTV_TEST_MSSQL names one.
TEST(CFDiClaimTest, SqlServersApplicationLockHasOneHolder)
{
    TDbConnectOptions options;
    if (!ReadTestServer("QTV_TEST_MSSQL", options))
        GTEST_SKIP() << "QTV_TEST_MSSQL is not set: no SQL Server to test against";
    const std::shared_ptr<TConnection> definition = TestDefinition(QStringLiteral("ClaimsMSSQL"), QStringLiteral("MSSQL"), options);
    const std::shared_ptr<TDataBaseConnection> first = definition->CreateDBConnection();
    const std::shared_ptr<TDataBaseConnection> second = definition->CreateDBConnection();
    const QString name = TCFDiClaim::LockName(kInvoiceUUID);
    const auto take = [&](TDataBaseConnection& ACnn) { return ACnn.ExecuteScalar(TCFDiClaim::LockStatement(drMSSQL), {Variant(name)}).ToInt(); };
    const auto held = [&](TDataBaseConnection& ACnn) { return ACnn.ExecuteScalar(TCFDiClaim::HeldStatement(drMSSQL), {Variant(name)}).ToInt(); };
    {
        const TCFDiClaim claim(*first, QStringLiteral("CFDiDocument"), kInvoiceUUID);
        EXPECT_EQ(take(*second), 0);
        EXPECT_EQ(held(*first), 1);
        EXPECT_EQ(held(*second), 0);
        claim.Confirm();
    }
    EXPECT_EQ(take(*second), 1);
    second->Execute(TCFDiClaim::ReleaseStatement(drMSSQL), {Variant(name)});
    first->Close();
    second->Close();
}

} // namespace
