// Runs that stopped part way, as users meet them, across the three tools that stamp: a run killed
// while the SAT is asked, a "Log" that cannot be written (before the run, or once the PAC has
// cancelled, or just as a folio is kept), a progress file that does not read. Each time: what the
// PAC did is never done twice, nothing is lost, and a later run finishes the document.
#include "CFDiToolsTestSupport.h"

#include "common/xml/LibXml2Object.h"
#include "platform/core/ProgramDir.h"
#include "support/TcpProxy.h"
#include "support/TestFiles.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"
#include "workbench/cfdi/CFDiReStamp.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <thread>

namespace {

const QString kPaymentUUID = QStringLiteral("a8115b9b-d07c-5703-a815-53747d86d95e");
const QString GlobalUUID = ErpFixture::GlobalInvoiceDocumentUUID;
const QString GlobalStamp = ErpFixture::GlobalInvoiceStampUUID;

class RunsThatStoppedTest : public TCFDiToolsTest {
protected:
    void SetUp() override
    {
        TCFDiToolsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The payment's customer gets no mail: these runs are about stamps, cancellations, folios.
        Execute(QStringLiteral("UPDATE Address SET Email1=NULL"));
    }

    // One line through a tool ("restamp", which takes payments too, or "substitution") on a
    // connection of its own, as the window runs it; Log gets the lines inside the frame.
    void Run(const QString& AKind, const QString& ALine, const std::shared_ptr<TConnection>& AThrough = {})
    {
        const std::shared_ptr<TDataBaseConnection> cnn = (AThrough ? AThrough : Definition)->CreateDBConnection();
        cnn->SetParseQueryBeforeRun(true);
        cnn->SetNoUseParamsForExecute(true);
        TRecordingLog run;
        std::unique_ptr<TCFDiToolOperation> tool;
        if (AKind == QLatin1String("substitution"))
            tool = std::make_unique<TCFDiGlobalSustitution>(*cnn, run, FixedClock());
        else
            tool = std::make_unique<TCFDiReStamp>(*cnn, run, FixedClock());
        RunCFDiUUIDs({ALine}, run, {}, [&](const QString& AUUID) { tool->ProcessUUID(AUUID); });
        cnn->Close();
        Log.Lines += run.Lines.mid(1, run.Lines.size() - 2);
    }
    QStringList Errors() const { return Log.Lines.filter(QStringLiteral("[ERROR]")); }
    int Scalar(const QString& ASql) { return Cnn->ExecuteScalar(ASql).ToInt(); }
    // The rows a refused run must leave as they were.
    QByteArray Snapshot()
    {
        QByteArray all;
        for (const char* sql : {"SELECT * FROM CFDiDocument ORDER BY ID", "SELECT * FROM CFDiFile ORDER BY ID", "SELECT * FROM CFDiKey",
                                "SELECT * FROM CFDiOnAccountPayment ORDER BY ID", "SELECT * FROM OnAccountPayment ORDER BY ID",
                                "SELECT * FROM SaleDocument ORDER BY ID"})
            all += Cnn->Select(QString::fromLatin1(sql));
        return all;
    }
    // A run that finished what an earlier one left: no error, no cancellation sent again (the one
    // of ACancelled, if any, made once in all), one stamp, with the folio A-17, the key at 17.
    void ExpectFinishedWithA17(const QString& ACancelled)
    {
        EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
        EXPECT_EQ(Pac->Calls().filter(QStringLiteral("/cancel")).size(), 0);
        EXPECT_EQ(Pac->Issued().size(), 1);
        EXPECT_EQ(Pac->StampsOf(QStringLiteral("A-17")), 1);
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
        if (!ACancelled.isEmpty()) {
            EXPECT_EQ(Pac->Cancellations(ACancelled), 1);
        }
    }
    void NewPac()
    {
        Pac.reset();
        Pac = std::make_unique<TPacStandIn>();
        Pac->Address(*Cnn);
    }
};

// The three documents that go to the PAC, as the tables below name them.
struct TDocument {
    const char* Name;
    QString Kind;       // the tool
    QString UUID;       // the line
    QString Cancelled;  // the stamp its run cancels first, if any
    QString Progress;   // its progress file's tool
};
const TDocument Invoice{"a stamped invoice", QStringLiteral("restamp"), kInvoiceUUID, ErpFixture::InvoiceStampUUID, QStringLiteral("restamp")};
const TDocument Payment{"a payment", QStringLiteral("restamp"), kPaymentUUID, QString(), QStringLiteral("payment")};
const TDocument Global{"a global invoice", QStringLiteral("substitution"), GlobalUUID, GlobalStamp, QStringLiteral("substitution")};

// A run killed while the SAT is asked about the cancellation the PAC just accepted: the next run
// asks the SAT only, never the PAC to cancel again, and finishes the document.
TEST_F(RunsThatStoppedTest, ARunKilledWhileTheSatIsAskedNeverCancelsAgain)
{
    for (const TDocument& d : {Invoice, Global}) {
        SCOPED_TRACE(d.Name);
        NewPac();
        Pac->AnswerCancellation(d.Cancelled);
        // The PAC's answer comes; the SAT's does not (before the run is killed).
        TScriptedAnswer slow = SatStatus(QStringLiteral("Cancelado sin aceptación"));
        slow.DelayMs = 120000;
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), slow);
        {
            TChildRun child(d.Kind, d.UUID, *Pac);
            ASSERT_TRUE(WaitUntil([&] { return Pac->Calls().contains(QStringLiteral("POST /ConsultaCFDIService.svc")); })) << child.Output().toStdString();
            child.Kill();
        }
        EndOrphanSessions(*Cnn, d.UUID);
        const QByteArray before = Snapshot();
        EXPECT_EQ(Pac->Cancellations(d.Cancelled), 1);

        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado sin aceptación")));
        Pac->AcceptStamping();
        Run(d.Kind, d.UUID);
        EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
        EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[Resumed] The PAC cancelled the CFDi in an earlier run; asking the SAT for its status...")));
        EXPECT_EQ(Pac->Calls(), (QStringList{"POST /ConsultaCFDIService.svc", "POST /stamp"}));
        EXPECT_EQ(Pac->Cancellations(d.Cancelled), 1);
        EXPECT_EQ(Pac->Issued().size(), 1);
        EXPECT_NE(Snapshot(), before);
        EXPECT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT VoidSignature FROM CFDiDocument WHERE UUID={0:s}"), {Variant(d.UUID)}).ToString(),
                  TPacStandIn::Acknowledgement(d.Cancelled));
    }
}

// "Log" turns into something that cannot keep the progress just as the PAC cancels: the
// acknowledgement still reaches the row (the SAT confirmed the cancellation) and is never asked for
// twice; when the SAT has not confirmed it, the error says the PAC cancelled and the log shows the
// acknowledgement, and the row stays as it was.
TEST_F(RunsThatStoppedTest, TheAcknowledgementSurvivesALogThatFailsAfterTheCancellation)
{
    const struct {
        const char* Name;
        TDocument Document;
        QString SatStatus;
        bool Recorded;     // the row has the acknowledgement after the first run
        bool Finished;     // the first run stamped the replacement
    } cases[] = {
        {"the re-stamp", Invoice, QStringLiteral("Cancelado sin aceptación"), true, true},
        // The substitute's folio must be kept before it is committed: the run stops there.
        {"the substitution", Global, QStringLiteral("Cancelado sin aceptación"), true, false},
        {"the re-stamp, the SAT not done yet", Invoice, QStringLiteral("En proceso"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCFDiToolsTest::TearDown();
        TCFDiToolsTest::SetUp();
        Execute(QStringLiteral("UPDATE Address SET Email1=NULL"));
        Log.Lines.clear();
        const QString progress = CFDiLogFileName(c.Document.UUID, QLatin1Char('.') + c.Document.Progress + QStringLiteral(".progress"));
        // The stand-in takes the progress file's place with a folder as it cancels.
        const nlohmann::json acknowledgement{{"acknowledgement", TPacStandIn::Acknowledgement(c.Document.Cancelled).toUtf8().toBase64().toStdString()}};
        std::atomic<int> cancellations{0};
        TScriptedAnswer cancel;
        cancel.Reply = [progress, acknowledgement, &cancellations](const TRecordedRequest&) {
            ++cancellations;
            QFile::remove(progress);
            QDir().mkpath(progress);
            return JsonAnswer(QByteArray::fromStdString(acknowledgement.dump()));
        };
        Pac->Server.Answer(QStringLiteral("/cancel/%1/cancel").arg(c.Document.Cancelled), cancel);
        Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(c.SatStatus));
        Pac->AcceptStamping();
        const QByteArray before = Snapshot();
        Run(c.Document.Kind, c.Document.UUID);
        const QString ack = TPacStandIn::Acknowledgement(c.Document.Cancelled);
        const QString stored = Cnn->ExecuteScalar(QStringLiteral("SELECT VoidSignature FROM CFDiDocument WHERE UUID={0:s}"), {Variant(c.Document.UUID)}).ToString();
        EXPECT_EQ(stored, c.Recorded ? ack : QString());
        EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[Acuse] ") + ack)) << Log.Text().toStdString();
        EXPECT_EQ(Pac->Issued().size(), c.Finished ? 1 : 0) << Log.Text().toStdString();
        if (c.Finished) {
            EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
            EXPECT_FALSE(Log.Lines.filter(QStringLiteral("[WARNING] Cannot write \"%1\"").arg(progress)).isEmpty()) << Log.Text().toStdString();
        } else {
            ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
            EXPECT_TRUE(Errors().first().contains(c.Recorded ? progress : QStringLiteral("The PAC cancelled the CFDi %1").arg(c.Document.Cancelled)))
                << Errors().first().toStdString();
        }
        if (!c.Recorded) {
            EXPECT_EQ(Snapshot(), before);
        }
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 16);

        // With "Log" right again, a recorded cancellation is finished without the PAC's.
        if (!c.Recorded)
            continue;
        QDir(progress).removeRecursively();
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Pac->AcceptStamping();
        Run(c.Document.Kind, c.Document.UUID);
        if (c.Finished) {
            EXPECT_EQ(Errors(), QStringList{QStringLiteral("[ERROR] CFDi Cancelled")});
        } else {
            EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
            EXPECT_EQ(Pac->Calls(), QStringList{QStringLiteral("POST /stamp")});
        }
        EXPECT_EQ(cancellations, 1);
        EXPECT_EQ(Pac->Issued().size(), 1);
    }
}

// The folio's progress is written before the folio is committed: when it cannot be written (the
// progress file's name is taken by a folder just as the key gives the folio out), the folio goes
// back to the key and nothing goes to the PAC; the next run takes that same folio and stamps once.
TEST_F(RunsThatStoppedTest, AFolioIsNeverLostToALogThatCannotBeWritten)
{
    for (const TDocument& d : {Payment, Global}) {
        SCOPED_TRACE(d.Name);
        TCFDiToolsTest::TearDown();
        TCFDiToolsTest::SetUp();
        Execute(QStringLiteral("UPDATE Address SET Email1=NULL"));
        Log.Lines.clear();
        // The key's update waits for a lock this test holds, so that the folder comes in between.
        ASSERT_EQ(Cnn->ExecuteScalar(QStringLiteral("SELECT GET_LOCK('qtv.test.folio', 0)")).ToInt(), 1);
        Execute(QStringLiteral("CREATE TRIGGER CFDiKeyHeld BEFORE UPDATE ON CFDiKey FOR EACH ROW BEGIN "
                               "IF NEW.FolioCurrent <> OLD.FolioCurrent THEN DO GET_LOCK('qtv.test.folio', 300); END IF; END"));
        if (!d.Cancelled.isEmpty())
            Pac->AcceptCancellation(d.Cancelled);
        const QString progress = CFDiLogFileName(d.UUID, QLatin1Char('.') + d.Progress + QStringLiteral(".progress"));
        std::thread run([&] { Run(d.Kind, d.UUID); });
        const bool held = WaitUntil([&] {
            return Cnn->ExecuteScalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB={0:s} AND STATE='User lock'"),
                                      {Variant(kFixtureDatabase)})
                       .ToInt()
                   == 1;
        });
        QFile::remove(progress);
        QDir().mkpath(progress);
        Cnn->ExecuteScalar(QStringLiteral("SELECT RELEASE_LOCK('qtv.test.folio')"));
        run.join();
        ASSERT_TRUE(held) << Log.Text().toStdString();
        ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("Cannot write \"%1\"").arg(progress))) << Errors().first().toStdString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 16);
        EXPECT_TRUE(Pac->Issued().isEmpty());

        Execute(QStringLiteral("DROP TRIGGER CFDiKeyHeld"));
        QDir(progress).removeRecursively();
        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Pac->AcceptStamping();
        Run(d.Kind, d.UUID);
        ExpectFinishedWithA17(d.Cancelled);
    }
}

// The server commits the folio a run took and the answer to that COMMIT never reaches the run (a
// proxy cuts the connection): the run cannot tell whether the key gave the folio out, so it keeps
// the folio in the document's progress and says so. The next run finds the folio given out to
// nobody else and uses it: one stamp, with that folio, and no folio lost.
TEST_F(RunsThatStoppedTest, AFolioWhoseCommitAnswerWasLostStaysTheDocuments)
{
    for (const TDocument& d : {Payment, Global}) {
        SCOPED_TRACE(d.Name);
        TCFDiToolsTest::TearDown();
        TCFDiToolsTest::SetUp();
        Execute(QStringLiteral("UPDATE Address SET Email1=NULL"));
        Log.Lines.clear();
        TTcpProxy proxy(Definition->Port());
        ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
        auto through = std::make_shared<TConnection>(*Definition);
        through->SetServer(QStringLiteral("127.0.0.1"));
        through->SetPort(proxy.Port());
        if (!d.Cancelled.isEmpty())
            Pac->AcceptCancellation(d.Cancelled);
        // The first transaction either tool commits is the folio's (the substitution's cancellation
        // is written on its own). The statement's own packet, not a "READ COMMITTED" of the session.
        proxy.CutAfterAnswerTo(QByteArray("\x03" "COMMIT", 7));
        Run(d.Kind, d.UUID, through);
        ASSERT_TRUE(proxy.Cut()) << Log.Text().toStdString();
        ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("outcome is unknown"))) << Errors().first().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("A17"))) << Errors().first().toStdString();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT FolioCurrent FROM CFDiKey WHERE ID=1")), 17);
        EXPECT_TRUE(Pac->Issued().isEmpty());
        EndOrphanSessions(*Cnn, d.UUID);

        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Pac->AcceptStamping();
        Run(d.Kind, d.UUID);
        EXPECT_TRUE(Log.Lines.contains(QStringLiteral("[Resumed] Folio A17 taken in an earlier run"))) << Log.Text().toStdString();
        ExpectFinishedWithA17(d.Cancelled);
    }
}

// The server stores the stamped document (the re-stamped row, the substitute's rows) and the answer
// to that COMMIT never reaches the run: the error says the outcome is unknown and where the stamp
// is kept. The next run finds it stored and neither stamps nor stores it again.
TEST_F(RunsThatStoppedTest, AStampWhoseStoringCommitAnswerWasLostIsNeverStampedAgain)
{
    for (const TDocument& d : {Invoice, Global}) {
        SCOPED_TRACE(d.Name);
        TCFDiToolsTest::TearDown();
        TCFDiToolsTest::SetUp();
        Log.Lines.clear();
        TTcpProxy proxy(Definition->Port());
        ASSERT_NE(proxy.Port(), 0) << "the proxy could not listen on loopback";
        auto through = std::make_shared<TConnection>(*Definition);
        through->SetServer(QStringLiteral("127.0.0.1"));
        through->SetPort(proxy.Port());
        Pac->AcceptCancellation(d.Cancelled);
        // Every COMMIT before the stamp (the substitution's folio) goes through.
        Pac->AcceptStamping(1, 0, [&proxy] { proxy.CutAfterAnswerTo(QByteArray("\x03" "COMMIT", 7)); });
        Run(d.Kind, d.UUID, through);
        ASSERT_TRUE(proxy.Cut()) << Log.Text().toStdString();
        ASSERT_EQ(Pac->Issued().size(), 1);
        const QString stamp = Pac->Issued().first();
        ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("outcome is unknown"))) << Errors().first().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("The stamped CFDi %1 is kept in \"%2\"").arg(stamp, CFDiStampedFileName(stamp))))
            << Errors().first().toStdString();
        EndOrphanSessions(*Cnn, d.UUID);
        const QByteArray stored = Snapshot();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM CFDiDocument WHERE StampUUID='%1'").arg(stamp)), 1);

        Log.Lines.clear();
        Pac->Server.ClearRequests();
        Run(d.Kind, d.UUID);
        EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
        EXPECT_TRUE(Pac->Calls().isEmpty());
        EXPECT_EQ(Snapshot(), stored);
        EXPECT_EQ(Pac->Cancellations(d.Cancelled), 1);
        EXPECT_EQ(Pac->Issued().size(), 1);
        EXPECT_TRUE(QDir(CFDiLogFolder()).entryList({QStringLiteral("*.progress")}, QDir::Files).isEmpty());
    }
}

// A "Log" that cannot keep anything (a file in the folder's place) refuses each document before
// anything irreversible, naming the folder: no cancellation, no folio, no stamp, no row changed.
// Once "Log" is right again the same line goes through, once.
TEST_F(RunsThatStoppedTest, ALogThatCannotBeWrittenRefusesTheDocumentNamingTheFolder)
{
    const QString folder = ProgramDir() + QStringLiteral("Log");
    for (const TDocument& d : {Invoice, Payment, Global}) {
        SCOPED_TRACE(d.Name);
        NewPac();
        const QByteArray before = Snapshot();
        Log.Lines.clear();
        QDir().rename(folder, folder + QStringLiteral(".aside"));
        WriteBytes(folder, "no es carpeta");
        Run(d.Kind, d.UUID);
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".aside"), folder);
        ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Errors().first().startsWith(QStringLiteral("[ERROR] The folder \"%1/\" cannot be written (").arg(folder))) << Errors().first().toStdString();
        EXPECT_TRUE(Pac->Calls().isEmpty());
        EXPECT_EQ(Snapshot(), before);

        if (!d.Cancelled.isEmpty())
            Pac->AcceptCancellation(d.Cancelled);
        Pac->AcceptStamping();
        Log.Lines.clear();
        Run(d.Kind, d.UUID);
        EXPECT_TRUE(Errors().isEmpty()) << Log.Text().toStdString();
        EXPECT_EQ(Pac->Issued().size(), 1);
    }
}

// A full disk under "Log": the check before anything irreversible refuses the document, naming
// the folder; nothing is stamped and the folio stays the key's.
TEST_F(RunsThatStoppedTest, AFullLogRefusesTheDocumentBeforeAnything)
{
    const QByteArray before = Snapshot();
    {
        TFullLogFolder full;
        if (!full.Mounted())
            GTEST_SKIP() << full.Error().toStdString();
        full.Fill(4096);
        Pac->AcceptStamping();
        Run(Payment.Kind, Payment.UUID);
        EXPECT_TRUE(full.Files().isEmpty()) << full.Files().join(u' ').toStdString();
    }
    ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
    EXPECT_TRUE(Errors().first().startsWith(QStringLiteral("[ERROR] The folder \"%1\" cannot be written (Cannot write ").arg(CFDiLogFolder())))
        << Errors().first().toStdString();
    EXPECT_TRUE(Errors().first().contains(QStringLiteral("No space left on device"))) << Errors().first().toStdString();
    EXPECT_TRUE(Pac->Calls().isEmpty());
    EXPECT_EQ(Snapshot(), before);
}

// A progress file that exists and does not read stops its document with a message naming it and
// the stamped documents it names; nothing reaches the PAC, nothing is written.
TEST_F(RunsThatStoppedTest, ADamagedProgressStopsItsDocument)
{
    const QString stamp = QStringLiteral("0A1B2C3D-1111-4222-8333-944455566677");
    const QString kept = KeepCFDiStampedXml(stamp, QStringLiteral("<kept/>"));
    for (const TDocument& d : {Invoice, Payment, Global}) {
        SCOPED_TRACE(d.Name);
        const QString file = CFDiLogFileName(d.UUID, QLatin1Char('.') + d.Progress + QStringLiteral(".progress"));
        const QByteArray whole = CFDiProgressBytes({{QStringLiteral("Stamp"), stamp}, {QStringLiteral("StampFile"), kept}});
        WriteBytes(file, whole.left(whole.size() - 3));
        const QByteArray before = Snapshot();
        Log.Lines.clear();
        Run(d.Kind, d.UUID);
        ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
        EXPECT_TRUE(Errors().first().startsWith(QStringLiteral("[ERROR] The progress file \"%1\" cannot be read (").arg(file))) << Errors().first().toStdString();
        EXPECT_TRUE(Errors().first().contains(QStringLiteral("\"%1\"").arg(kept))) << Errors().first().toStdString();
        EXPECT_TRUE(Pac->Calls().isEmpty());
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(ReadBytes(file), whole.left(whole.size() - 3));
    }
}

// A progress file edited by hand that still reads as JSON but whose folio is no folio (nothing the
// tools write): the document stops with the message that names the file; no folio "0" or "17x" is
// ever sealed and sent.
TEST_F(RunsThatStoppedTest, AProgressEditedByHandStopsItsDocument)
{
    const struct {
        const char* Name;
        QMap<QString, QString> Values;
        QString Reason;
    } edits[] = {
        {"folio 0", {{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("0")}},
         QStringLiteral("its member \"Folio\" is no folio number")},
        {"a folio with letters", {{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("17x")}},
         QStringLiteral("its member \"Folio\" is no folio number")},
        {"a PAC that is no number",
         {{QStringLiteral("Serial"), QStringLiteral("A")}, {QStringLiteral("Folio"), QStringLiteral("17")}, {QStringLiteral("PACID"), QStringLiteral("uno")}},
         QStringLiteral("its member \"PACID\" is no whole number")},
    };
    for (const TDocument& d : {Payment, Global}) {
        for (const auto& e : edits) {
            SCOPED_TRACE(std::string(d.Name) + ", " + e.Name);
            const QString file = CFDiLogFileName(d.UUID, QLatin1Char('.') + d.Progress + QStringLiteral(".progress"));
            QJsonObject object;
            for (auto it = e.Values.cbegin(); it != e.Values.cend(); ++it)
                object.insert(it.key(), it.value());
            const QByteArray bytes = QJsonDocument(object).toJson();
            WriteBytes(file, bytes);
            if (!d.Cancelled.isEmpty())
                Pac->AcceptCancellation(d.Cancelled);
            Pac->AcceptStamping();
            const QByteArray before = Snapshot();
            Log.Lines.clear();
            Pac->Server.ClearRequests();
            Run(d.Kind, d.UUID);
            ASSERT_EQ(Errors().size(), 1) << Log.Text().toStdString();
            EXPECT_TRUE(Errors().first().startsWith(QStringLiteral("[ERROR] The progress file \"%1\" cannot be read (%2)").arg(file, e.Reason)))
                << Errors().first().toStdString();
            EXPECT_TRUE(Pac->Calls().isEmpty()) << Pac->Calls().join(u' ').toStdString();
            EXPECT_EQ(Snapshot(), before);
            EXPECT_EQ(ReadBytes(file), bytes);
            QFile::remove(file);
            NewPac();
        }
    }
}

} // namespace
