/*
 * Sets up the surroundings the CFDI tool tests run in, and the outside checks they rely on. A
 * global gtest environment starts the program's modules in a temporary program folder. That
 * folder's settings file lists a SQLite "Demo" connection and, when a MySQL test server is
 * configured, the ERP connection. Relaunched with the QTV_CFDI_CHILD_* variables, the same binary
 * instead runs one UUID line through a tool inside that set-up and exits there. TPacStandIn
 * scripts an HTTPS test server's answers for stamping, cancellation, acknowledgement and SAT
 * status, and records what it stamped and cancelled under one mutex. TCFDiToolsTest installs the
 * fixture database, points its PAC rows at that server and clears earlier tool files before each
 * test.
 */
#include "CFDiToolsTestSupport.h"

#include "cfdi/pac/ServicePAC.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"
#include "platform/core/ProgramDir.h"
#include "support/DbTestServer.h"
#include "support/TestFiles.h"
#include "connections/registry/Connections.h"
#include "workbench/cfdi/CFDiActions.h"
#include "workbench/cfdi/CFDiGlobalSustitution.h"
#include "workbench/cfdi/CFDiReStamp.h"
#include "workbench/general/Startup.h"
#include "workbench/report/FrxFunctions.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <cstdlib>
#include <csignal>

namespace {

// The child's side of RunChildTool: one line through the tool, as the window runs it, each log
// line written to standard output at once (the parent reads them; it may kill the child anytime).
int RunAsChild()
{
    // Every value comes from the environment that TChildRun sets, so the child's SAT status
    // queries reach the parent's server and trust its CA.
    TServicePACSettings settings;
    settings.QueryCFDiAddress = QString::fromUtf8(qgetenv("QTV_CFDI_CHILD_SAT_URL"));
    settings.CAFile = QString::fromUtf8(qgetenv("QTV_CFDI_CHILD_CA_FILE"));
    settings.ConnectTimeOut = 5000;
    settings.TimeOut = 60000;
    SetServicePACSettings(settings);
    // Each line is flushed at once, so the parent can read everything logged before it sends
    // SIGKILL; output still sitting in the stdio buffer would be lost.
    class TPrintingLog : public ICFDiLog {
    public:
        void AddLog(const QString& AText) override
        {
            std::fprintf(stdout, "%s\n", AText.toUtf8().constData());
            std::fflush(stdout);
        }
    } log;
    try {
        // The connection is the ERP entry of the settings file in the parent's program folder,
        // which SetUp points QTV_PROGRAM_DIR at.
        const std::shared_ptr<TDataBaseConnection> cnn = GlobalConnections->GetItem(kErpConnection)->CreateDBConnection();
        cnn->SetParseQueryBeforeRun(true);
        cnn->SetNoUseParamsForExecute(true);
        const QString tool = QString::fromUtf8(qgetenv("QTV_CFDI_CHILD_TOOL"));
        std::unique_ptr<TCFDiToolOperation> operation;
        // Any other value of the variable, empty included, selects the re-stamp.
        if (tool == QLatin1String("substitution"))
            operation = std::make_unique<TCFDiGlobalSustitution>(*cnn, log, FixedClock());
        else
            operation = std::make_unique<TCFDiReStamp>(*cnn, log, FixedClock());
        // The list has the one UUID from the environment; each line it yields goes to the chosen
        // operation.
        RunCFDiUUIDs({QString::fromUtf8(qgetenv("QTV_CFDI_CHILD_UUID"))}, log, {}, [&](const QString& ALine) { operation->ProcessUUID(ALine); });
        cnn->Close();
    } catch (const std::exception& e) {
        log.AddLog(QStringLiteral("[CHILD] ") + CFDiErrorText(e));
        return 3;
    }
    return 0;
}

// The program's start-up as main runs it, in a program folder of its own whose settings file
// names the fixture database.
class TProgramEnvironment : public ::testing::Environment {
public:
    // This runs once per process, before any test, in both the parent and a child run.
    void SetUp() override
    {
        // A child run (RunChildTool) works in its parent's program folder, on its settings file.
        const QByteArray childDir = qgetenv("QTV_CFDI_CHILD_PROGRAM_DIR");
        // In child mode the same modules come up as in a normal run, and the process leaves
        // through std::_Exit. No test, TearDown, destructor or atexit handler runs in the child.
        if (!childDir.isEmpty()) {
            qputenv("QTV_PROGRAM_DIR", childDir);
            RegisterProgramModule({QStringLiteral("Vorn.FrxFunctions"), [] { InitializeFrxFunctions(); }, [] { FinalizeFrxFunctions(); }},
                                  QStringLiteral("Vorn.Common.Xml.Libxml2"));
            RegisterCFDiToolModules();
            InitializeProgramModules();
            std::_Exit(RunAsChild());
        }
        // The folder is deleted when FDir is reset in TearDown, after the modules that use it are
        // finalized.
        FDir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(FDir->isValid());
        qputenv("QTV_PROGRAM_DIR", FDir->path().toUtf8());
        // The ini text uses CRLF line ends. Without a MySQL server it holds only the "Demo" SQLite
        // connection, which is also the default.
        QString ini = QStringLiteral("[Connections]\r\nDemo=\r\n");
        TDbConnectOptions server;
        const bool mysql = ReadTestServer("QTV_TEST_MYSQL", server);
        // The ERP connection is listed only when the test server's options could be read;
        // otherwise the fixture tests have no ERP entry to use.
        if (mysql)
            ini += kErpConnection + QStringLiteral("=\r\n");
        ini += QStringLiteral("Default=Demo\r\n\r\n[Demo]\r\nDriver=SQLite\r\nDatabase=[blank]%1\r\n").arg(FDir->filePath(QStringLiteral("demo.db3")));
        if (mysql)
            ini += QStringLiteral("\r\n[%1]\r\nDriver=MySQL\r\nServer=[blank]%2\r\nPort=%3\r\nDatabase=[blank]%4\r\nUsername=[blank]%5\r\n"
                                  "Password=[blank]%6\r\n")
                       .arg(kErpConnection, server.Host)
                       .arg(server.Port)
                       .arg(kFixtureDatabase, server.User, server.Password);
        // The file is written before InitializeProgramModules, so modules that read settings at
        // start-up see it.
        WriteBytes(FDir->filePath(QStringLiteral("Vorn.QTV.ERP.SupportTools.ini")), ini.toUtf8());
        // As the program brings them up (workbench/ToolWindows.cpp): the report functions that the
        // PDF templates call, and the PAC clients.
        RegisterProgramModule({QStringLiteral("Vorn.FrxFunctions"), [] { InitializeFrxFunctions(); }, [] { FinalizeFrxFunctions(); }},
                              QStringLiteral("Vorn.Common.Xml.Libxml2"));
        // Modules are registered and then initialized in that order; both registration calls match
        // the child branch above.
        RegisterCFDiToolModules();
        InitializeProgramModules();
    }
    // Modules are finalized before the environment variable and the folder go, because they may
    // still use both.
    void TearDown() override
    {
        FinalizeProgramModules();
        qunsetenv("QTV_PROGRAM_DIR");
        FDir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

// Registering at static initialization puts the environment in place before main runs the tests;
// gtest owns the pointer.
[[maybe_unused]] ::testing::Environment* const ProgramEnvironment = ::testing::AddGlobalTestEnvironment(new TProgramEnvironment);

QString CertsFile(const QString& AName)
{
    return QDir(ErpFixtureCertsDir()).filePath(AName);
}

struct TTool {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

// ExitCode stays -1, with empty output, when the program does not start within 10 s or finish
// within 120 s. A crash also gives -1 rather than an exit code.
TTool Run(const QString& AProgram, const QStringList& AArguments)
{
    QProcess p;
    p.start(AProgram, AArguments);
    TTool r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000))
        return r;
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

} // namespace

// Two literal strings, then the key's password read from its file, then the first 60 Base64
// characters of the key file. That prefix catches the key appearing in Base64 form.
QStringList FixtureSecrets()
{
    return {QStringLiteral("pac-secreto"), QStringLiteral("token-de-prueba"),
            QString::fromUtf8(ReadBytes(CertsFile(QStringLiteral("EKU9003173C9.password")))).trimmed(),
            QString::fromLatin1(ReadBytes(CertsFile(QStringLiteral("EKU9003173C9.key"))).toBase64().left(60))};
}

// Every call returns the same instant, so documents and logs built from it compare equal between
// runs.
TDateTime FixedNow()
{
    return EncodeDateTime(2026, 6, 1, 12, 0, 0, 0);
}

// A clock is a callable; this one always yields FixedNow.
TCFDiClock FixedClock()
{
    return [] { return FixedNow(); };
}

// ---- the stand-in ---------------------------------------------------------------------------

TPacStandIn::TPacStandIn()
    : Server(THttpTestServer::Https)
{
    // Only the SAT query address goes into the process-wide settings. The stamping and
    // cancellation addresses reach the clients through the CFDiPAC rows, by way of Address.
    TServicePACSettings settings;
    settings.QueryCFDiAddress = Server.Url(QStringLiteral("/ConsultaCFDIService.svc"));
    settings.ConnectTimeOut = 5000;
    settings.TimeOut = 20000;
    settings.CAFile = THttpTestServer::CAFile();
    SetServicePACSettings(settings);
}

// This restores default-constructed settings, so later code no longer points at or trusts a server
// that is gone.
TPacStandIn::~TPacStandIn()
{
    SetServicePACSettings(TServicePACSettings());
}

void TPacStandIn::Address(TDataBaseConnection& ACnn) const
{
    // The statement has no WHERE clause, so every CFDiPAC row gets the server's two addresses.
    ACnn.Execute(QStringLiteral("UPDATE CFDiPAC SET URL={0:s}, CancellationURL={1:s}"), {Variant(StampUrl()), Variant(CancelUrl())});
}

void TPacStandIn::SetTimeOut(int AMilliseconds)
{
    // This is a read-modify-write of the process-wide settings; only TimeOut changes.
    TServicePACSettings settings = ServicePACSettings();
    settings.TimeOut = AMilliseconds;
    SetServicePACSettings(settings);
}

// One reply function is queued ACount times on "/stamp". Each request consumes one copy, so
// requests beyond ACount get whatever else the server is scripted to give.
void TPacStandIn::AcceptStamping(int ACount, int ADelayMs, std::function<void()> ABeforeAnswer)
{
    TScriptedAnswer answer;
    // The reply captures this, so the object must outlive any request the server answers with it.
    answer.Reply = [this, ADelayMs, ABeforeAnswer](const TRecordedRequest& ARequest) {
        if (ABeforeAnswer)
            ABeforeAnswer();
        // The body must be JSON holding document.content in Base64; a missing key or malformed
        // JSON makes nlohmann throw inside the reply.
        const auto body = nlohmann::json::parse(ARequest.Body.toStdString());
        const QByteArray content = QByteArray::fromBase64(QByteArray::fromStdString(body.at("document").at("content").get<std::string>()));
        TLibXml2Object document;
        document.Load(content);
        document.XPathInit();
        document.XPathRegisterNameSpace(QStringLiteral("cfdi"), QStringLiteral("http://www.sat.gob.mx/cfd/3"));
        // Addenda are deleted from the document before the stamp is added, so the returned
        // document carries none.
        for (const TXmlNode& addenda : document.SelectNodes(QStringLiteral("//cfdi:Addenda")).Item)
            addenda.Delete();
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString stamp =
            QStringLiteral("<tfd:TimbreFiscalDigital xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" "
                           "xsi:schemaLocation=\"http://www.sat.gob.mx/TimbreFiscalDigital "
                           "http://www.sat.gob.mx/sitio_internet/cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\" Version=\"1.1\" "
                           "UUID=\"%1\" FechaTimbrado=\"2026-06-01T10:00:05\" RfcProvCertif=\"SPR190613I52\" SelloCFD=\"%2\" "
                           "NoCertificadoSAT=\"30001000000500003416\" SelloSAT=\"%3\"/>")
                .arg(uuid, document.Root().GetAttribute(QStringLiteral("Sello")),
                     QString::fromLatin1(QUuid::createUuid().toRfc4122().repeated(16).toBase64()));
        // With Serie "A" and Folio "17" this is "A-17", the key StampsOf counts.
        const QString serieFolio = document.Root().GetAttribute(QStringLiteral("Serie")) + QLatin1Char('-') + document.Root().GetAttribute(QStringLiteral("Folio"));
        QString text = document.GetText();
        // The stamp is spliced into the serialized text. It goes before an existing closing
        // Complemento tag, or inside a new Complemento just before the closing Comprobante tag.
        // Either way it depends on the "cfdi" prefix appearing literally in the text.
        if (text.contains(QStringLiteral("</cfdi:Complemento>")))
            text.replace(QStringLiteral("</cfdi:Complemento>"), stamp + QStringLiteral("</cfdi:Complemento>"));
        else
            text.replace(QStringLiteral("</cfdi:Comprobante>"),
                         QStringLiteral("<cfdi:Complemento>") + stamp + QStringLiteral("</cfdi:Complemento></cfdi:Comprobante>"));
        {
            // The same lock guards the getters, so Issued, Stamped and StampsOf read consistent
            // maps.
            QMutexLocker lock(&FLock);
            FIssued.append(uuid);
            FStamped.insert(uuid, text.toUtf8());
            FSerieFolio.insert(uuid, serieFolio);
        }
        nlohmann::json answer{{"uuid", uuid.toStdString()}, {"content", text.toUtf8().toBase64().toStdString()}};
        // The answer carries status 201, with the new UUID and the stamped document in Base64.
        TScriptedAnswer stamped = JsonAnswer(QByteArray::fromStdString(answer.dump()), 201);
        stamped.DelayMs = ADelayMs;
        return stamped;
    };
    for (int i = 0; i < ACount; ++i)
        Server.Answer(QStringLiteral("/stamp"), answer);
}

QString TPacStandIn::Acknowledgement(const QString& AStampUUID)
{
    return QStringLiteral("<Acuse xmlns=\"http://cancelacfd.sat.gob.mx\" Fecha=\"2026-06-01T12:00:01\" RfcEmisor=\"EKU9003173C9\">"
                          "<Folios><UUID>%1</UUID><EstatusUUID>201</EstatusUUID></Folios></Acuse>")
        .arg(AStampUUID);
}

// The wrapper counts each time the queued answer is served, keyed by the upper-cased UUID.
// Cancellations upper-cases too, so the UUID's case does not matter.
TScriptedAnswer TPacStandIn::Counted(const QString& AStampUUID, const TScriptedAnswer& AAnswer)
{
    TScriptedAnswer answer;
    answer.Reply = [this, AStampUUID, AAnswer](const TRecordedRequest&) {
        QMutexLocker lock(&FLock);
        ++FCancellations[AStampUUID.toUpper()];
        return AAnswer;
    };
    return answer;
}

void TPacStandIn::AnswerCancellation(const QString& AStampUUID, bool AWithAcknowledgement)
{
    // Without an acknowledgement the field is present but holds an empty string.
    const nlohmann::json answer{
        {"acknowledgement", AWithAcknowledgement ? Acknowledgement(AStampUUID).toUtf8().toBase64().toStdString() : std::string()}};
    // The answer is queued on "/cancel/<uuid>/cancel" and counted for that UUID.
    Server.Answer(QStringLiteral("/cancel/%1/cancel").arg(AStampUUID), Counted(AStampUUID, JsonAnswer(QByteArray::fromStdString(answer.dump()))));
}

void TPacStandIn::AcceptCancellation(const QString& AStampUUID, const QString& ASatStatus, const QString& AEstado)
{
    // One cancellation answer and then one SAT status answer are queued, in the order the tool is
    // expected to ask for them.
    AnswerCancellation(AStampUUID);
    Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(ASatStatus, AEstado));
}

void TPacStandIn::AcceptCancellationWithoutAcknowledgement(const QString& AStampUUID, const QString& ASatStatus)
{
    AnswerCancellation(AStampUUID, false);
    Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(ASatStatus));
}

int TPacStandIn::Cancellations(const QString& AStampUUID) const
{
    QMutexLocker lock(&FLock);
    return FCancellations.value(AStampUUID.toUpper());
}

int TPacStandIn::StampsOf(const QString& ASerieFolio) const
{
    QMutexLocker lock(&FLock);
    // This counts the stamps whose recorded "Serie-Folio" equals the argument; it is 0 when none
    // match.
    return int(std::count(FSerieFolio.cbegin(), FSerieFolio.cend(), ASerieFolio));
}

void TPacStandIn::AnswerAcknowledgement(const QString& AStampUUID, bool AHasOne)
{
    // With an acknowledgement the message says "Cancelado" and the Base64 acuse element follows
    // it. Without one the message says "En proceso" and no such element is present.
    const QString acknowledgement =
        AHasOne ? QStringLiteral("<XMLAcuseB64>%1</XMLAcuseB64>").arg(QString::fromLatin1(Acknowledgement(AStampUUID).toUtf8().toBase64())) : QString();
    TScriptedAnswer answer;
    answer.ContentType = "text/xml; charset=utf-8";
    answer.Body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                 "<ConsultaCancelacionSUCResponse xmlns=\"http://tempuri.org/\"><ConsultaCancelacionSUCResult>"
                                 "<Estado>true</Estado><Mensaje>%1</Mensaje>%2</ConsultaCancelacionSUCResult></ConsultaCancelacionSUCResponse>"
                                 "</s:Body></s:Envelope>")
                      .arg(AHasOne ? QStringLiteral("Cancelado") : QStringLiteral("En proceso"), acknowledgement)
                      .toUtf8();
    // This is queued on the bare "/cancel" path, apart from the per-UUID cancellation paths.
    Server.Answer(QStringLiteral("/cancel"), answer);
}

QStringList TPacStandIn::Issued() const
{
    QMutexLocker lock(&FLock);
    return FIssued;
}

QByteArray TPacStandIn::Stamped(const QString& AStampUUID) const
{
    QMutexLocker lock(&FLock);
    return FStamped.value(AStampUUID);
}

// The status query gets an HTML body with an error status (503 by default), which is not the SOAP
// reply the client parses.
void TPacStandIn::FailSatQuery(int AStatus)
{
    TScriptedAnswer answer;
    answer.Status = AStatus;
    answer.ContentType = "text/html";
    answer.Body = "<html><body>Service Unavailable</body></html>";
    Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), answer);
}

QStringList TPacStandIn::Calls() const
{
    QStringList calls;
    // Each entry is "METHOD path", for example "POST /stamp", in the order the server recorded the
    // requests.
    for (const TRecordedRequest& r : Server.Requests())
        calls << QString::fromLatin1(r.Method + ' ' + r.Path);
    return calls;
}

TScriptedAnswer JsonAnswer(const QByteArray& ABody, int AStatus)
{
    TScriptedAnswer answer;
    answer.Status = AStatus;
    answer.ContentType = "application/json";
    answer.Body = ABody;
    return answer;
}

// The template uses %2 for Estado before %1 for EstatusCancelacion, but arg fills them by number,
// so each value lands in its own element.
TScriptedAnswer SatStatus(const QString& AEstatusCancelacion, const QString& AEstado)
{
    TScriptedAnswer answer;
    answer.Body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                 "<ConsultaResponse xmlns=\"http://tempuri.org/\"><ConsultaResult "
                                 "xmlns:a=\"http://schemas.datacontract.org/2004/07/Sat.Cfdi.Negocio.ConsultaCfdi.Servicio\" "
                                 "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                 "<a:CodigoEstatus>S - Comprobante obtenido satisfactoriamente.</a:CodigoEstatus>"
                                 "<a:EsCancelable>Cancelable sin aceptación</a:EsCancelable><a:Estado>%2</a:Estado>"
                                 "<a:EstatusCancelacion>%1</a:EstatusCancelacion></ConsultaResult></ConsultaResponse></s:Body></s:Envelope>")
                      .arg(AEstatusCancelacion, AEstado)
                      .toUtf8();
    return answer;
}

// ---- other runs --------------------------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before the clock, so a condition that already holds returns true at
    // once. The wait can overrun ATimeoutMs by one 20 ms pause plus one check.
    while (!ACondition()) {
        if (clock.elapsed() > ATimeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

TChildRun::TChildRun(const QString& ATool, const QString& AUUID, const TPacStandIn& APac)
{
    // The child inherits the parent's environment, plus the variables that RunAsChild and the
    // environment's SetUp read.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QTV_CFDI_CHILD_PROGRAM_DIR"), ProgramDir());
    env.insert(QStringLiteral("QTV_CFDI_CHILD_TOOL"), ATool);
    env.insert(QStringLiteral("QTV_CFDI_CHILD_UUID"), AUUID);
    env.insert(QStringLiteral("QTV_CFDI_CHILD_SAT_URL"), APac.Server.Url(QStringLiteral("/ConsultaCFDIService.svc")));
    env.insert(QStringLiteral("QTV_CFDI_CHILD_CA_FILE"), THttpTestServer::CAFile());
    FProcess.setProcessEnvironment(env);
    // The channels stay separate, so standard output carries only the child's log lines.
    FProcess.setProcessChannelMode(QProcess::SeparateChannels);
    // The child ends in the test environment's set-up, before any test; the filter only has to
    // name one test so that the set-up runs.
    FProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CFDiUUIDLinesTest.LinesAsTheListShowsThem")});
    FProcess.waitForStarted(10000);
}

TChildRun::~TChildRun()
{
    // A child still running when the object goes is killed, so it cannot outlive the test or keep
    // holding the database.
    if (FProcess.state() != QProcess::NotRunning)
        Kill();
}

void TChildRun::Kill()
{
    ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
    FProcess.waitForFinished(30000);
}

bool TChildRun::Finish(int ATimeoutMs)
{
    return FProcess.waitForFinished(ATimeoutMs);
}

QString TChildRun::Output()
{
    // readAllStandardOutput drains Qt's buffer, so FOut keeps earlier reads and each call returns
    // all output so far.
    FOut += FProcess.readAllStandardOutput();
    return QString::fromUtf8(FOut);
}

void EndOrphanSessions(TDataBaseConnection& ACnn, const QString& AUUID)
{
    TClientDataSet sessions;
    // These are the sessions on the fixture database whose state is 'User sleep', as a SLEEP
    // inside a trigger leaves them.
    sessions.SetData(ACnn.Select(QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST WHERE DB={0:s} AND STATE='User sleep'"),
                                 {Variant(kFixtureDatabase)}));
    for (sessions.First(); !sessions.Eof(); sessions.Next())
        ACnn.Execute(QStringLiteral("KILL %1").arg(sessions.FieldByName(QStringLiteral("ID"))->AsInteger()));
    // IS_USED_LOCK yields NULL once no session holds the named lock, which means the killed run's
    // claim on AUUID is gone.
    EXPECT_TRUE(WaitUntil([&] {
        return ACnn.ExecuteScalar(QStringLiteral("SELECT IS_USED_LOCK({0:s})"), {Variant(TCFDiClaim::LockName(AUUID))}).IsNullOrEmpty();
    })) << "the killed run's session still holds its claim";
}

// ---- the fixture ----------------------------------------------------------------------------

void TCFDiToolsTest::SetUp()
{
    QTV_REQUIRE_SHARED_FIXTURES();
    Definition = InstallErpFixture(kFixtureDatabase);
    if (!Definition)
        GTEST_FAIL() << kNoTestMySQL;
    Cnn = Definition->CreateDBConnection();
    Pac = std::make_unique<TPacStandIn>();
    // The fixture's PAC rows are pointed at this test's server before any tool reads them.
    Pac->Address(*Cnn);
    // The tools' files of earlier tests go; the program's log files stay.
    QDir logs(CFDiLogFolder());
    // Every entry except ".log" files is removed, directories recursively, hidden entries
    // included.
    for (const QString& name : logs.entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!name.endsWith(QLatin1String(".log"))) {
            if (QFileInfo(logs.filePath(name)).isDir())
                QDir(logs.filePath(name)).removeRecursively();
            else
                logs.remove(name);
        }
}

void TCFDiToolsTest::TearDown()
{
    Pac.reset();
    if (Cnn)
        Cnn->Close();
}

QByteArray TCFDiToolsTest::RowPacket(int AID)
{
    // The packet holds every column, so comparing two packets detects any change to the row.
    return Cnn->Select(QStringLiteral("SELECT * FROM CFDiDocument WHERE ID={0}"), {Variant(AID)});
}

std::unique_ptr<TClientDataSet> TCFDiToolsTest::Row(int AID)
{
    auto row = std::make_unique<TClientDataSet>();
    row->SetData(RowPacket(AID));
    return row;
}

QString TCFDiToolsTest::Column(int AID, const QString& AName)
{
    return Row(AID)->FieldByName(AName)->AsString();
}

void TCFDiToolsTest::Execute(const QString& AStatement, const TVariantList& AValues)
{
    Cnn->Execute(AStatement, AValues);
}

// ---- a full "Log" ------------------------------------------------------------------------------

TFullLogFolder::TFullLogFolder()
{
    FPath = QDir(ProgramDir() + QStringLiteral("Log")).absolutePath();
    QDir().mkpath(FPath);
    // The tmpfs is 256 KiB with mode 0700, and mounting it needs privileges. On failure FError
    // holds the errno text and FMounted stays false.
    if (::mount("tmpfs", QFile::encodeName(FPath).constData(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
        FError = QStringLiteral("cannot mount a small file system on \"%1\": %2").arg(FPath, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    FMounted = true;
}

TFullLogFolder::~TFullLogFolder()
{
    // A lazy detach unmounts even while files in it are still open.
    if (FMounted)
        ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
}

void TFullLogFolder::Fill(qint64 ALeft)
{
    // Filled to the last page, then given back down to what should be left.
    const QByteArray filler = QFile::encodeName(FPath + QStringLiteral("/.filler"));
    // The filler is hidden and Files leaves it out, so tests see only what the tools wrote.
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray page(4096, 'x');
    qint64 size = 0;
    // This writes 4096-byte pages until a write fails or writes nothing, which happens when the
    // tmpfs is full.
    for (;;) {
        const ssize_t n = ::write(fd, page.constData(), size_t(page.size()));
        if (n <= 0)
            break;
        size += n;
    }
    ::ftruncate(fd, size - ALeft);
    ::fsync(fd);
    ::close(fd);
}

QStringList TFullLogFolder::Files() const
{
    // Only files directly in the folder are listed, hidden ones included, with the filler taken
    // out.
    QStringList files = QDir(FPath).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(QStringLiteral(".filler"));
    return files;
}

// ---- oracles --------------------------------------------------------------------------------

QString SatFile(const QString& ARelative)
{
    return SatSourcePath(ARelative);
}

QString XmllintErrors(const QString& AXml)
{
    QTemporaryDir dir;
    const QString wrapper = dir.filePath(QStringLiteral("wrapper.xsd"));
    const QString file = dir.filePath(QStringLiteral("cfdi.xml"));
    // The wrapper schema imports the three SAT schemas, so a single xmllint run validates the
    // document, its stamp and any payments complement.
    WriteBytes(wrapper, QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"%1\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" schemaLocation=\"%2\"/>"
                                       "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"%3\"/>"
                                       "</xs:schema>")
                            .arg(SatFile(QStringLiteral("cfd/3/cfdv33.xsd")),
                                 SatFile(QStringLiteral("cfd/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd")),
                                 SatFile(QStringLiteral("cfd/Pagos/Pagos10.xsd")))
                            .toUtf8());
    WriteBytes(file, AXml.toUtf8());
    const TTool r = Run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), wrapper, file});
    // An empty result means valid; otherwise it reads "exit N: " followed by xmllint's standard
    // error. N is -1 when xmllint did not run or timed out.
    return r.ExitCode == 0 ? QString() : QStringLiteral("exit %1: %2").arg(r.ExitCode).arg(QString::fromUtf8(r.Err));
}

QString XsltprocChain(const QString& AXml)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cfdi.xml"));
    WriteBytes(file, AXml.toUtf8());
    // The XSLT output is the chain string; a failing exit code is reported as a test failure, and
    // whatever was printed is still returned.
    const TTool r = Run(QStringLiteral("xsltproc"), {SatFile(QStringLiteral("cfd/3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt")), file});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    return QString::fromUtf8(r.Out);
}

bool OpensslVerifies(const QString& AText, const QString& ASealBase64)
{
    QTemporaryDir dir;
    const QString pub = dir.filePath(QStringLiteral("pub.pem"));
    const QString data = dir.filePath(QStringLiteral("data.txt"));
    const QString sig = dir.filePath(QStringLiteral("seal.bin"));
    // The public key, in PEM form, is taken from the DER test certificate for dgst to verify with.
    const TTool key = Run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                                                      CertsFile(QStringLiteral("EKU9003173C9.cer")), QStringLiteral("-pubkey"), QStringLiteral("-noout")});
    EXPECT_EQ(key.ExitCode, 0) << key.Err.toStdString();
    WriteBytes(pub, key.Out);
    WriteBytes(data, AText.toUtf8());
    WriteBytes(sig, QByteArray::fromBase64(ASealBase64.toLatin1()));
    const TTool r = Run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"), pub,
                                                    QStringLiteral("-signature"), sig, data});
    // This is true only when openssl exits with 0 and prints "Verified OK".
    return r.ExitCode == 0 && r.Out.contains("Verified OK");
}

QMap<QString, QByteArray> LogFiles()
{
    QMap<QString, QByteArray> files;
    // Without the Subdirectories flag only files directly in "Log" are read, keyed by file name.
    QDirIterator it(ProgramDir() + QStringLiteral("Log"), QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QFileInfo(path).fileName(), ReadBytes(path));
    }
    return files;
}

QString FailingTrigger(const QString& AName, const QString& AEvent, const QString& ATable, const QString& ACondition)
{
    // For example, with the event "BEFORE UPDATE" and the condition "NEW.ID=1", that row's update
    // fails with "disco lleno".
    return QStringLiteral("CREATE TRIGGER %1 %2 ON %3 FOR EACH ROW BEGIN IF %4 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disco lleno'; "
                          "END IF; END")
        .arg(AName, AEvent, ATable, ACondition);
}

QString TCFDiToolsTest::ExpectTheOneStampKept()
{
    EXPECT_EQ(Pac->Issued().size(), 1);
    // The remaining checks return early once a count is wrong, so a failing test does not go on to
    // index into empty lists.
    if (Pac->Issued().size() != 1)
        return QString();
    const QString stamp = Pac->Issued().first();
    const QStringList errors = Log.Lines.filter(QStringLiteral("[ERROR]"));
    EXPECT_EQ(errors.size(), 1) << Log.Text().toStdString();
    if (errors.size() != 1)
        return stamp;
    EXPECT_TRUE(errors.first().contains(QStringLiteral("disco lleno"))) << errors.first().toStdString();
    EXPECT_TRUE(errors.first().contains(QStringLiteral("The stamped CFDi %1 is kept in \"%2\"").arg(stamp, CFDiStampedFileName(stamp))))
        << errors.first().toStdString();
    EXPECT_EQ(LogFiles().value(stamp + QStringLiteral(".cfdi.xml")), Pac->Stamped(stamp));
    return stamp;
}
