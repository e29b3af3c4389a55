// The CFDI tools' common set-up: the run over the UUID list, the error texts, the two forms of the
// engine callback with their files, and the PAC and key settings read from the fixture's rows.
#include "CFDiToolsTestSupport.h"

#include "cfdi/pac/ServicePAC.h"
#include "cfdi/pac/ServicePACProviders.h"
#include "common/bre/BusinessRuleException.h"
#include "platform/core/AnsiCodePage.h"
#include "platform/core/ProgramDir.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Each case gives the pasted text and the lines CFDiUUIDLines must return. One trailing line break
// adds no line, but a second one adds an empty line ("A\n\n" gives "A" and ""). CR LF and a lone
// CR both split lines, and blanks inside a line are kept as typed.
TEST(CFDiUUIDLinesTest, LinesAsTheListShowsThem)
{
    const struct {
        const char* Text;
        QStringList Lines;
    } cases[] = {
        {"", {}},
        {"A", {"A"}},
        {"A\n", {"A"}},
        {"A\n\n", {"A", ""}},
        {"\n", {""}},
        {"A\r\nB\rC", {"A", "B", "C"}},
        {" A \n\nB", {" A ", "", "B"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFDiUUIDLines(QString::fromLatin1(c.Text)), c.Lines) << c.Text;
}

// The run's frame, its progress and its going on after every kind of failure.
TEST(RunCFDiUUIDsTest, FramesEveryLineAndGoesOnAfterFailures)
{
    // TRecordingLog keeps every logged line in Lines, which the expectations below compare whole.
    TRecordingLog log;
    QStringList events;
    TCFDiRunEvents run;
    // Started receives the run's maximum. With no lines it still reports 1, as the first
    // expectation shows.
    run.Started = [&](int AMaximum) { events << QStringLiteral("started %1").arg(AMaximum); };
    run.Stepped = [&] { events << QStringLiteral("step"); };
    run.Finished = [&] { events << QStringLiteral("finished"); };
    // Each frame header is "Process UUID: ", the line, a space and these 46 asterisks, so an empty
    // line gives two spaces before the stars.
    const QString stars(46, QLatin1Char('*'));

    // An empty list must never call the operation; the FAIL inside the lambda would fail the test
    // if it did. Only Started and Finished fire, and nothing is logged.
    RunCFDiUUIDs({}, log, run, [](const QString&) { FAIL() << "no line, no operation"; });
    EXPECT_EQ(events, (QStringList{"started 1", "finished"}));
    EXPECT_TRUE(log.Lines.isEmpty());

    events.clear();
    QStringList seen;
    // Five lines that end in different ways: a plain Exception, a business-rule exception, a
    // thrown int, and two that succeed. Each later line must still be processed after a failure.
    RunCFDiUUIDs({QStringLiteral("A"), QString(), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}, log, run,
                 [&](const QString& AUUID) {
                     seen << AUUID;
                     if (AUUID.isEmpty())
                         throw Exception(QStringLiteral("Password=hunter2 refused"));
                     if (AUUID == QLatin1String("B"))
                         throw EBusinessRuleException(QStringLiteral("Solicitud rechazada"));
                     if (AUUID == QLatin1String("C"))
                         throw 42;
                     log.AddLog(QStringLiteral("done ") + AUUID);
                 });
    EXPECT_EQ(seen, (QStringList{"A", "", "B", "C", "D"}));
    // There is one Stepped per line, five in all, between Started with the count and Finished.
    EXPECT_EQ(events, (QStringList{"started 5", "step", "step", "step", "step", "step", "finished"}));
    // Every line gets its header, then either its own output or one [ERROR] line, then an empty
    // separator line.
    EXPECT_EQ(log.Lines, (QStringList{"Process UUID: A " + stars, "done A", "",
                                      "Process UUID:  " + stars, "[ERROR] Password=******** refused", "",
                                      "Process UUID: B " + stars, "[ERROR] Solicitud rechazada", "",
                                      "Process UUID: C " + stars, "[ERROR] Unknown exception", "",
                                      "Process UUID: D " + stars, "done D", ""}));
}

// ---- the callbacks --------------------------------------------------------------------------

TEST(CFDiCallbackTest, LogFormLogsRequestsAndResponsesMasked)
{
    TRecordingLog log;
    const TCallback callback = CFDiLogCallback(log);
    // Kind 5 without text and kind 3, the stamped document, leave nothing in this log. Only kinds
    // 1, 2 and 4 appear in the expectation.
    callback(5, QString(), 0);
    // The password element's content and the JSON token value become eight asterisks. The rest, CR
    // LF pairs included, is logged as sent after a "[Request]" or "[Response]" prefix and CR LF.
    callback(1, QStringLiteral("POST /stamp\r\n\r\n<usuario>u</usuario><password>pac-secreto</password>"), 0);
    callback(2, QStringLiteral("HTTP/1.1 200 OK\r\n\r\n{\"token\": \"token-de-prueba\"}"), 0);
    callback(3, QStringLiteral("<cfdi:Comprobante/>"), 0);
    // Kind 4 is logged under the same "[Response]" prefix as kind 2.
    callback(4, QStringLiteral("fault"), 0);
    EXPECT_EQ(log.Lines, (QStringList{"[Request] \r\nPOST /stamp\r\n\r\n<usuario>u</usuario><password>********</password>",
                                      "[Response] \r\nHTTP/1.1 200 OK\r\n\r\n{\"token\": \"********\"}",
                                      "[Response] \r\nfault"}));
}

// What the PAC stamped goes to a file of its own, named by the stamp, before the inner callback;
// a file of the name is never replaced; a text without a readable stamp is kept all the same.
TEST(CFDiCallbackTest, TheStampedTextIsKeptUnderItsStampFirstAndNeverReplaced)
{
    const QString stamp = QStringLiteral("0A1B2C3D-1111-4222-8333-944455566677");
    // Builds a stamped document that differs only in its description, which holds non-ASCII
    // characters so the kept file can be compared as UTF-8. The TimbreFiscalDigital UUID is the
    // stamp that names the file.
    const auto stamped = [&](const QString& AExtra) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
                              "Version=\"3.3\" Descripcion=\"Año %1 — ñ\"><cfdi:Complemento><tfd:TimbreFiscalDigital "
                              "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" UUID=\"%2\"/></cfdi:Complemento></cfdi:Comprobante>")
            .arg(AExtra, stamp);
    };
    // Emptying the log folder first means the first case finds no file under the stamp's name.
    QDir(CFDiLogFolder()).removeRecursively();
    // The callback records the stamp in this progress. Each case reads it back through a fresh
    // TCFDiProgress for the same tool and row.
    TCFDiProgress progress(QStringLiteral("test"), QStringLiteral("row-1"));
    const auto kept = std::make_shared<TCFDiKeptStamp>();
    QStringList seen; // what the inner callback saw, and whether the file was there by then
    // The inner callback logs its kind and whether the stamp's file existed when it ran. "3 1"
    // therefore proves the file is written before the inner callback is called.
    const TCallback callback = CFDiKeepStampCallback(
        [&](int AKind, const QString&, int) { seen << QStringLiteral("%1 %2").arg(AKind).arg(QFileInfo::exists(CFDiStampedFileName(stamp))); },
        kept, &progress);

    // The three answers arrive in order. The first creates the file, the same bytes again reuse
    // it, and different bytes under the same stamp go to ".2.cfdi.xml", so the first file is never
    // overwritten.
    const struct {
        const char* Name;
        QString Text;
        QString File; // the name it is kept under
    } cases[] = {
        {"the first answer", stamped(QStringLiteral("uno")), CFDiStampedFileName(stamp)},
        {"the same bytes again", stamped(QStringLiteral("uno")), CFDiStampedFileName(stamp)},
        {"other bytes under the same stamp", stamped(QStringLiteral("dos")), CFDiLogFileName(stamp, QStringLiteral(".2.cfdi.xml"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        seen.clear();
        callback(3, c.Text, int(c.Text.size()));
        EXPECT_EQ(seen, QStringList{QStringLiteral("3 1")});
        EXPECT_EQ(kept->StampUUID, stamp);
        EXPECT_EQ(kept->FileName, c.File);
        EXPECT_EQ(kept->Error, QString());
        EXPECT_EQ(ReadBytes(c.File), c.Text.toUtf8());
        // The Stamp value is read back from disk by a new progress object, not from the one the
        // callback was given.
        EXPECT_EQ(TCFDiProgress(QStringLiteral("test"), QStringLiteral("row-1")).Value(QStringLiteral("Stamp")), stamp);
    }
    // After all three cases, the stamp's main file still holds the first answer's bytes.
    EXPECT_EQ(ReadBytes(CFDiStampedFileName(stamp)), stamped(QStringLiteral("uno")).toUtf8());

    // Requests and answers pass through untouched; a text without a stamp is kept under a name of its own.
    seen.clear();
    // A request is passed to the inner callback unchanged. The stamp's file still exists from
    // above, hence "1 1".
    callback(1, QStringLiteral("request"), 7);
    EXPECT_EQ(seen, QStringList{QStringLiteral("1 1")});
    // "<sin timbre/>" carries no stamp UUID, so StampUUID is cleared and the text goes to a file
    // whose name starts "unread-stamp-".
    callback(3, QStringLiteral("<sin timbre/>"), 13);
    EXPECT_TRUE(kept->StampUUID.isEmpty());
    EXPECT_TRUE(QFileInfo(kept->FileName).fileName().startsWith(QStringLiteral("unread-stamp-"))) << kept->FileName.toStdString();
    EXPECT_EQ(ReadBytes(kept->FileName), QByteArray("<sin timbre/>"));
    // Clear removes the progress file from disk.
    progress.Clear();
    EXPECT_FALSE(QFileInfo::exists(progress.FileName()));
}

// A folder that cannot be written: the failure is noted for the run, never thrown into the PAC
// client, and the inner callback still runs.
TEST(CFDiCallbackTest, AStampThatCannotBeKeptIsReportedNotThrown)
{
    // "Log" is a file: no folder can be made there, whoever runs the test.
    const QString folder = ProgramDir() + QStringLiteral("Log");
    const QString aside = ProgramDir() + QStringLiteral("Log.aside");
    // The real Log folder is moved aside while a file takes its name. Both steps are undone right
    // after the call, before any expectation can stop the test.
    QDir().rename(folder, aside);
    WriteBytes(folder, "no es carpeta");
    const auto kept = std::make_shared<TCFDiKeptStamp>();
    int inner = 0;
    // With a null progress, this callback records the stamp in kept only.
    const TCallback callback = CFDiKeepStampCallback([&](int, const QString&, int) { ++inner; }, kept, nullptr);
    const QString text = QStringLiteral("<r xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\"><tfd:TimbreFiscalDigital UUID=\"X-1\"/></r>");
    // The write failure must not escape the callback; it is stored in kept->Error instead.
    EXPECT_NO_THROW(callback(3, text, int(text.size())));
    QFile::remove(folder);
    QDir().rename(aside, folder);
    EXPECT_EQ(inner, 1);
    // Even unwritten, the stamp UUID and the whole text are held in TCFDiKeptStamp, so the run can
    // still report them.
    EXPECT_EQ(kept->StampUUID, QStringLiteral("X-1"));
    EXPECT_EQ(kept->Xml, text);
    EXPECT_TRUE(kept->Error.startsWith(QStringLiteral("Cannot write"))) << kept->Error.toStdString();
    // The run's error then says where the document is instead: in the log.
    try {
        // When the step after stamping throws, AfterCFDiStamp rethrows with the step's own message
        // first. CR LF and a sentence naming the stamp and saying it could not be kept follow.
        AfterCFDiStamp(*kept, [] { throw Exception(QStringLiteral("disco lleno")); });
        // Reached only if AfterCFDiStamp returns without throwing.
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("disco lleno\r\nThe PAC stamped the CFDi X-1 and it could not be kept"))) << e.Message().toStdString();
    }
}

TEST(CFDiCallbackTest, FileFormWritesOneFilePerKindInItsEncoding)
{
    // Removing earlier .txt and .xml files lets the count of "uuid-1" files below be exact.
    QDir logs(CFDiLogFolder());
    for (const QString& name : logs.entryList({QStringLiteral("*.txt"), QStringLiteral("*.xml")}, QDir::Files))
        logs.remove(name);
    TRecordingLog log;
    // This form writes one file per kind, each named after the UUID given: request, response and
    // stamped document.
    const TCallback callback = CFDiFileCallback(QStringLiteral("uuid-1"), log);
    callback(5, QString(), 0);
    // Line feeds are written as CR LF, the password element is masked, and the text is encoded
    // with AnsiEncode.
    callback(1, QStringLiteral("POST /x\nContraseña: <password>pac-secreto</password> ñ\n"), 0);
    callback(2, QStringLiteral("first answer"), 0);
    // Kind 4 goes to the same response file as kind 2 and replaces it. Its CR LF stays, and a
    // final CR LF is added.
    callback(4, QStringLiteral("fault: año\r\nline two"), 0);
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cfdi:Comprobante Descripcion=\"Ω € ñ\"/>\n");
    // Kind 3 is written as the UTF-8 bytes it declares, not in the ANSI encoding of the text
    // files.
    callback(3, xml, 0);

    EXPECT_EQ(ReadBytes(CFDiLogFileName(QStringLiteral("uuid-1"), QStringLiteral(".request.txt"))),
              AnsiEncode(u"POST /x\r\nContraseña: <password>********</password> ñ\r\n"));
    // The failed answer's body replaced the answer before it.
    EXPECT_EQ(ReadBytes(CFDiLogFileName(QStringLiteral("uuid-1"), QStringLiteral(".response.txt"))),
              AnsiEncode(u"fault: año\r\nline two\r\n"));
    // The stamped document in the UTF-8 it declares, byte for byte.
    EXPECT_EQ(ReadBytes(CFDiLogFileName(QStringLiteral("uuid-1"), QStringLiteral(".cfdi.xml"))), xml.toUtf8());
    // Exactly three files exist: kind 5 wrote none.
    EXPECT_EQ(logs.entryList({QStringLiteral("uuid-1*")}, QDir::Files).size(), 3);

    // A name from a pasted line never leaves the folder.
    EXPECT_EQ(CFDiLogFileName(QStringLiteral("../x/y"), QStringLiteral(".cfdi.xml")), CFDiLogFolder() + QStringLiteral(".._x_y.cfdi.xml"));
    // A name made only of ".." with no suffix comes out as "___", still directly inside the log
    // folder.
    EXPECT_EQ(CFDiLogFileName(QStringLiteral(".."), QString()), CFDiLogFolder() + QStringLiteral("___"));
}

// ---- LoadPACAndKey --------------------------------------------------------------------------

class LoadPACAndKeyTest : public TCFDiToolsTest {};

// A tool operation whose ProcessUUID does nothing, so the base class's LoadPACAndKey can be called
// on its own.
class TSetupOperation : public TCFDiToolOperation {
public:
    using TCFDiToolOperation::TCFDiToolOperation;
    void ProcessUUID(const QString&) override {}
};

TEST_F(LoadPACAndKeyTest, FindsThePACAndTheKeysAndDecryptsTheSecrets)
{
    // The certificate, key and password files from the fixture's certificates folder are what the
    // engine must hold after each successful load. The password is trimmed of surrounding
    // whitespace.
    const QByteArray certificate = ReadBytes(QDir(ErpFixtureCertsDir()).filePath(QStringLiteral("EKU9003173C9.cer")));
    const QByteArray key = ReadBytes(QDir(ErpFixtureCertsDir()).filePath(QStringLiteral("EKU9003173C9.key")));
    const QString password = QString::fromUtf8(ReadBytes(QDir(ErpFixtureCertsDir()).filePath(QStringLiteral("EKU9003173C9.password")))).trimmed();
    // ExpectedPAC 0 means LoadPACAndKey must throw the Error text. Each Prepare runs on the shared
    // rows and is not undone, so the last case also has the disabled key. A named PAC is used even
    // when disabled; none, or an unknown one, falls back to the store's enabled PAC 1.
    const struct {
        const char* Name;
        int PACID, StoreID, DocumentType;
        const char* Prepare; // a statement run first
        int ExpectedPAC;     // 0: an error
        const char* Error;
    } cases[] = {
        {"the PAC of the row", 2, 1, 30, "", 2, ""},
        {"a disabled PAC named by the row", 3, 1, 30, "", 3, ""},
        {"no PAC: the store's enabled one", 0, 1, 99, "", 1, ""},
        {"an unknown PAC: the store's enabled one", 77, 1, 30, "", 1, ""},
        {"a store without PAC and keys", 0, 2, 99, "", 0, "No se han configurado juego de llaves criptograficas para la tienda 2 y documento 99"},
        {"a disabled key", 1, 1, 30, "UPDATE CFDiKey SET Enabled=0", 0,
         "No se han configurado juego de llaves criptograficas para la tienda 1 y documento 30"},
        {"no enabled PAC anywhere", 0, 1, 30, "UPDATE CFDiPAC SET Enabled=0", 0, "No existe PAC activo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty Prepare is skipped by testing its first character.
        if (*c.Prepare)
            Execute(QString::fromLatin1(c.Prepare));
        TSetupOperation operation(*Cnn, Log);
        TCFDEngine engine;
        QString error;
        try {
            // On success, error stays empty, matching the empty Error of every case that expects a
            // PAC.
            operation.LoadPACAndKey(engine, c.PACID, c.StoreID, c.DocumentType);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, QString::fromUtf8(c.Error));
        if (c.ExpectedPAC == 0)
            continue;
        const TPAC& pac = engine.PAC();
        EXPECT_EQ(pac.ID, c.ExpectedPAC);
        EXPECT_EQ(pac.Name, c.ExpectedPAC == 1 ? QStringLiteral("Diverza") : c.ExpectedPAC == 2 ? QStringLiteral("SolucionFactible") : QStringLiteral("Sifei"));
        EXPECT_EQ(pac.Wsdl, Pac->StampUrl());
        EXPECT_EQ(pac.CancellationWsdl, Pac->CancelUrl());
        EXPECT_EQ(pac.User, QStringLiteral("usuario"));
        EXPECT_TRUE(pac.QueryCFDiWsdl.isEmpty());
        // Only PAC 1's fields are checked in detail: the user, passwords and client code come back
        // in clear text.
        if (c.ExpectedPAC == 1) {
            EXPECT_EQ(pac.UUID, QStringLiteral("8c59fa91-9f41-5de8-a6e0-66829763b90f"));
            EXPECT_EQ(pac.Password, QStringLiteral("pac-secreto"));
            EXPECT_EQ(pac.CancellationPassword, QStringLiteral("pac-secreto"));
            EXPECT_EQ(pac.IdCliente, QStringLiteral("pac-codigo"));
            EXPECT_EQ(pac.CancellationUser, QStringLiteral("usuario"));
            EXPECT_EQ(pac.VendorLib, QStringLiteral("SAT.PAC.Diverza.dll"));
        }
        // Whichever PAC is chosen, the engine gets version 3.3, the fixture's key ID, certificate,
        // private key, password and token.
        EXPECT_EQ(engine.Version(), QStringLiteral("3.3"));
        EXPECT_EQ(engine.CFDiKeyID(), ErpFixture::KeyID);
        EXPECT_EQ(engine.PublicKey(), certificate);
        EXPECT_EQ(engine.PrivateKey(), key);
        EXPECT_EQ(engine.PasswordPrivateKey(), password);
        EXPECT_EQ(engine.Token(), QStringLiteral("token-de-prueba"));
    }
}

// The request and response files of a real exchange show no secret: a SOAP provider's
// cancellation sends the PAC's password, the key file and its password.
TEST_F(LoadPACAndKeyTest, RequestFilesOfARealCancellationHoldNoSecret)
{
    // Renaming PAC 1 switches LoadPACAndKey to a SOAP provider, which the assertion below confirms
    // before anything is sent.
    Execute(QStringLiteral("UPDATE CFDiPAC SET Name='SolucionFactible' WHERE ID=1"));
    TSetupOperation operation(*Cnn, Log);
    TCFDEngine engine;
    operation.LoadPACAndKey(engine, 1, 1, 30);
    ASSERT_EQ(engine.PAC().Name, QStringLiteral("SolucionFactible"));
    // Row 1's XML column is the document the engine cancels.
    engine.SetXML(Column(1, QStringLiteral("XML")));
    // Each request file as it was written: the SAT's query replaces the cancellation's.
    QList<QByteArray> requests;
    const TCallback files = CFDiFileCallback(QStringLiteral("secret-check"), Log);
    // Each request file is read back as soon as it is written, since the next request overwrites
    // it.
    engine.SetCallback([&](int AKind, const QString& AText, int ALength) {
        files(AKind, AText, ALength);
        if (AKind == 1)
            requests << ReadBytes(CFDiLogFileName(QStringLiteral("secret-check"), QStringLiteral(".request.txt")));
    });
    // The scripted reply accepts the cancellation with status 200 and an empty acknowledgement.
    TScriptedAnswer answer;
    answer.Body = QStringLiteral("<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                                 "<ns:cancelarResponse xmlns:ns=\"%1\" xmlns:ax=\"%2\"><ns:return><ax:status>200</ax:status>"
                                 "<ax:mensaje>ok</ax:mensaje><ax:acuseSat></ax:acuseSat></ns:return></ns:cancelarResponse>"
                                 "</soapenv:Body></soapenv:Envelope>")
                      .arg(PACNamespaces::SolucionFactibleCancelacion(), PACNamespaces::SolucionFactibleCancelacionXsd())
                      .toUtf8();
    Pac->Server.Answer(QStringLiteral("/cancel"), answer);
    Pac->Server.Answer(QStringLiteral("/ConsultaCFDIService.svc"), SatStatus(QStringLiteral("Cancelado sin aceptación")));
    engine.ProcessCancel();

    // Two requests: the cancellation, then the SAT query. The last one read still matches the file
    // as it stands.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests.last(), ReadBytes(CFDiLogFileName(QStringLiteral("secret-check"), QStringLiteral(".request.txt"))));
    const QByteArray request = requests.first();
    // The first request must be the cancellation, which carries the contrasenaCSD element.
    ASSERT_TRUE(request.contains("contrasenaCSD")) << request.constData();
    // The wire carried them all but the token, which this provider does not send.
    const QByteArray wire = Pac->Requests().first().Body;
    // Every fixture secret but the token must be on the wire. This keeps the check below from
    // passing merely because a secret was never sent.
    for (const QString& secret : FixtureSecrets()) {
        if (secret != QLatin1String("token-de-prueba")) {
            ASSERT_TRUE(wire.contains(secret.toUtf8())) << secret.toStdString();
        }
    }
    // None of those secrets may appear in the request file written for that same exchange.
    for (const QString& secret : FixtureSecrets())
        EXPECT_FALSE(request.contains(secret.toUtf8())) << secret.toStdString();
}

} // namespace
