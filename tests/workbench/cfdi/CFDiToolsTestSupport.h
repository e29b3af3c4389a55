#pragma once
// The CFDI tools' surroundings for tests: the program's own start-up (every module, the PAC
// clients' one included) in a program folder of its own whose settings file names the ERP fixture
// ("ERP", beside a "Demo" SQLite connection), the ERP fixture on the loopback MariaDB server, a
// loopback HTTPS stand-in that plays the PAC (Diverza's REST service, which the fixture's PAC 1
// is) and the SAT's status service, a log sink that records, a fixed clock, and the outside tools
// that judge the documents (xmllint, xsltproc, openssl).
#include "connections/engine/DataBaseConnection.h"
#include "platform/dataset/ClientDataSet.h"
#include "support/DbTestServer.h"
#include "support/ErpFixture.h"
#include "support/HttpTestServer.h"
#include "support/SharedFiles.h"
#include "workbench/cfdi/CFDiTools.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The database of this test program (one per shard, TestDatabaseName) and the settings file's
// connection to it.
inline const QString kFixtureDatabase = TestDatabaseName(QStringLiteral("qtv_wb_cfdi_test"));
inline const QString kErpConnection = QStringLiteral("ERP");

// Row UUIDs of the documents the re-stamp works on (tests/fixtures/erp/README.md).
inline const QString kInvoiceUUID = ErpFixture::InvoiceDocumentUUID;       // 1: A-15, stamped
inline const QString kCreditNoteUUID = ErpFixture::CreditNoteDocumentUUID; // 2: NC-1 of A-15, unstamped
inline const QString kUnstampedUUID = ErpFixture::UnstampedDocumentUUID;   // 3: A-16, unstamped, no PAC

// The fixture's secrets in clear, which no log, window or request file may show: the PAC's
// password, the token, the key's password and the key itself. (The PAC's client code is an
// account name the requests carry, no secret.)
QStringList FixtureSecrets();

// A log sink that keeps every text.
class TRecordingLog : public ICFDiLog {
public:
    void AddLog(const QString& AText) override { Lines.append(AText); }
    QString Text() const { return Lines.join(QLatin1Char('\n')); }
    QStringList Lines;
};

// The clock of the tests: 2026-06-01 12:00:00, within the test certificate's validity.
TDateTime FixedNow();
TCFDiClock FixedClock();
// FixedNow two hours earlier, as the re-stamped documents carry it.
inline const QString kReDated = QStringLiteral("2026-06-01T10:00:00");

// The PAC and the SAT on one loopback HTTPS server. The PAC clients' settings point the SAT's
// status query at it and trust its CA while it lives.
class TPacStandIn {
public:
    TPacStandIn();
    ~TPacStandIn();

    THttpTestServer Server;
    QString StampUrl() const { return Server.Url(QStringLiteral("/stamp")); }
    QString CancelUrl() const { return Server.Url(QStringLiteral("/cancel")); }
    // The PAC rows of the fixture addressed at the stand-in.
    void Address(TDataBaseConnection& ACnn) const;
    // The total time-out of the PAC clients made from now on.
    void SetTimeOut(int AMilliseconds);

    // Stamps the next ACount documents it is sent: the document back with a stamp (a new UUID, the
    // document's seal as SelloCFD), without the provider's addenda; each answer after ADelayMs.
    // ABeforeAnswer, when given, runs as each request arrives, before it is answered.
    void AcceptStamping(int ACount = 1, int ADelayMs = 0, std::function<void()> ABeforeAnswer = {});
    // Accepts the cancellation of the stamp with an acknowledgement, then the SAT says ASatStatus
    // (and AEstado) to the status query that follows.
    void AcceptCancellation(const QString& AStampUUID, const QString& ASatStatus = QStringLiteral("Cancelado sin aceptación"),
                            const QString& AEstado = QStringLiteral("Cancelado"));
    // Accepts the cancellation without giving an acknowledgement; the SAT then says ASatStatus.
    void AcceptCancellationWithoutAcknowledgement(const QString& AStampUUID, const QString& ASatStatus = QStringLiteral("Cancelado sin aceptación"));
    // Accepts the next cancellation of the stamp (with an acknowledgement or without), scripting
    // nothing for the SAT.
    void AnswerCancellation(const QString& AStampUUID, bool AWithAcknowledgement = true);
    // How many cancellations of the stamp the stand-in accepted (through the three calls above).
    int Cancellations(const QString& AStampUUID) const;
    // How many documents of that series and folio it stamped ("A-17").
    int StampsOf(const QString& ASerieFolio) const;
    // Answers the next request for the acknowledgement of a cancellation (the Ekomercio SUC
    // service, at the PAC's cancellation address): with the stamp's acknowledgement, or without
    // one yet.
    void AnswerAcknowledgement(const QString& AStampUUID, bool AHasOne);
    // The acknowledgement the stand-in gives for a stamp.
    static QString Acknowledgement(const QString& AStampUUID);
    // The stamp UUIDs issued, in order.
    QStringList Issued() const;
    // The stamped document's bytes as the stand-in answered them for a stamp.
    QByteArray Stamped(const QString& AStampUUID) const;
    // Answers the SAT's status query with an HTTP error (the PAC's cancellation went through).
    void FailSatQuery(int AStatus = 503);
    QList<TRecordedRequest> Requests() const { return Server.Requests(); }
    // "METHOD path" of every request, in order.
    QStringList Calls() const;

private:
    TScriptedAnswer Counted(const QString& AStampUUID, const TScriptedAnswer& AAnswer);
    mutable QMutex FLock;
    QStringList FIssued;
    QMap<QString, QByteArray> FStamped;
    QMap<QString, QString> FSerieFolio; // stamp -> "Serie-Folio" of the document it stamped
    QMap<QString, int> FCancellations;
};

// The scripted answers of the stand-in.
TScriptedAnswer JsonAnswer(const QByteArray& ABody, int AStatus = 200);
TScriptedAnswer SatStatus(const QString& AEstatusCancelacion, const QString& AEstado = QStringLiteral("Cancelado"));

class TCFDiToolsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:

    // SELECT * of the CFDiDocument row as a packet: equal packets, equal rows.
    QByteArray RowPacket(int AID);
    std::unique_ptr<TClientDataSet> Row(int AID);
    QString Column(int AID, const QString& AName);
    void Execute(const QString& AStatement, const TVariantList& AValues = {});
    // After a run whose one stamp could not be stored: the PAC issued exactly one stamp, the run
    // logged one error naming the injected failure ("disco lleno") and the file the stamp is kept
    // in, and that file holds the PAC's bytes. Returns the stamp's UUID (empty when none was issued).
    QString ExpectTheOneStampKept();

    std::shared_ptr<TConnection> Definition;
    std::shared_ptr<TDataBaseConnection> Cnn;
    std::unique_ptr<TPacStandIn> Pac;
    TRecordingLog Log;
};

// ---- other runs --------------------------------------------------------------------------------

// Waits, up to ATimeoutMs, until ACondition holds; false when it never did.
bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 30000);

// A run of a tool in a child process of this test program (the same binary, started with the
// environment that makes it run one line and end): the re-stamp (which takes payments too) or
// the substitution, on the line AUUID, in this program's folder and against the stand-in's SAT.
// Its log lines arrive on its standard output. Killed (SIGKILL) when still running at the end.
class TChildRun {
public:
    TChildRun(const QString& ATool, const QString& AUUID, const TPacStandIn& APac);
    ~TChildRun();
    // SIGKILL, then waits for it to be gone.
    void Kill();
    // Waits for the end of a run left alone; false when it did not end in time.
    bool Finish(int ATimeoutMs = 60000);
    int ExitCode() const { return FProcess.exitCode(); }
    QString Output();

private:
    QProcess FProcess;
    QByteArray FOut;
};

// Ends the server sessions of the fixture database that a killed child left waiting in a statement
// (a trigger's SLEEP), as an administrator would; then waits until none holds the claim on AUUID.
void EndOrphanSessions(TDataBaseConnection& ACnn, const QString& AUUID);

// A tmpfs of a few hundred kilobytes mounted on the program's "Log" for the object's life (what was
// in "Log" is hidden meanwhile); Fill leaves only so many bytes free. Mounted is false, with the
// reason in Error, where the test cannot mount one (the test then skips).
class TFullLogFolder {
public:
    TFullLogFolder();
    ~TFullLogFolder();
    void Fill(qint64 ALeft);
    bool Mounted() const { return FMounted; }
    const QString& Error() const { return FError; }
    // What the folder holds besides the filler.
    QStringList Files() const;

private:
    QString FPath;
    QString FError;
    bool FMounted = false;
};

// ---- oracles --------------------------------------------------------------------------------

// A file of the SAT's tree (../shared/sat).
QString SatFile(const QString& ARelative);
// xmllint's verdict on the document against the SAT's 3.3, stamp 1.1 and payments 1.0 schemas;
// empty when valid.
QString XmllintErrors(const QString& AXml);
// xsltproc's chain string of the 3.3 document.
QString XsltprocChain(const QString& AXml);
// openssl's verdict on a Base64 seal over the text with the test certificate's key.
bool OpensslVerifies(const QString& AText, const QString& ASealBase64);
// Every file of the program's "Log" folder and its bytes.
QMap<QString, QByteArray> LogFiles();
// A trigger that raises "disco lleno" (SQLSTATE 45000) on the table's event when the condition holds.
QString FailingTrigger(const QString& AName, const QString& AEvent, const QString& ATable, const QString& ACondition);
